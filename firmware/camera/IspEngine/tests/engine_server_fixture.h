// The engine's server world for kernel tests: the engine as the
// configurator makes it (shadows, server, shared slots, a client with a
// callback on source 57), the PMU with domain 5's loss, a job hook with the
// outputs of the engine tests' sources, and the records of jobs run and
// done.
#pragma once

#include <vector>

#include "camera/camera_services.h"
#include "camera/isp_engine.h"
#include "camera/isp_fd_reg_config.h"
#include "camera/isp_operation.h"
#include "engine_fixture.h"
#include "isp/pmu.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/pools.h"

namespace camera_engine_testing {

using Client = CIspEngineClientWendo;

struct Done {
  uint32_t value, source, slot, a;
};

class CameraEngineServer : public EngineTest {
 protected:
  CameraEngineServer() {
    hw.Plug(isp::kPmu, pmu);
    // Domain 5 holds the registers and tables of sections 21-28 in both
    // banks: lost when it goes off, and an access while it is off is a
    // violation the bank records.
    for (uint32_t s = 21; s <= 28; ++s) {
      sIspSection const& sec = isp_map::kSections[s];
      for (isp::PipeBank* b : {&hw.pipe0, &hw.pipe1}) {
        for (uint32_t k = 0; k < sec.segmentCount; ++k)
          b->AddDomainRange(isp_map::kSegments[sec.segments[k]].first, isp_map::kSegments[sec.segments[k]].size);
        for (uint32_t k = 0; k < sec.tableCount; ++k) b->AddDomainTable(isp_map::kTables[sec.tables[k]].port);
      }
    }
    pmu.SetObserver([this](unsigned domain, bool on) {
      if (domain != 5) return;
      // Where in the write log the domain went off and came back.
      (on ? domainOnAt : domainOffAt).push_back(hw.log().Size());
      if (!on) ++domainLosses;
      for (isp::PipeBank* b : {&hw.pipe0, &hw.pipe1}) b->SetDomainPowered(on);
    });
    // A job writes its outputs: the job number into the vision pipe's
    // first result register of the bank it ran from.
    hw.sources.SetJobHook([this](unsigned source, unsigned job, uint32_t go) {
      isp::PipeBank& b = (go >> 1 & 1) ? hw.pipe1 : hw.pipe0;
      if (source == 29) b.Poke<uint32_t>(0x603EC, 0x100 + job);
      // The face detector's variance result word (not banked).
      if (detectorVariance) hw.faceDetectorCore.Poke<uint32_t>(0x7020, detectorVariance + job);
      // The key-point pass's results.
      if (source == 30) {
        b.Poke<uint32_t>(0x64110, 0xAB);
        b.Poke<uint32_t>(0x640FC, 0xCD);
        for (uint32_t i = 0; i < 25; ++i) b.Poke<uint32_t>(0x64098 + 4 * i, 0x500 + i);
      }
      // The CV pipe's statistics: channel c, register k = 0x240DC + 4c + 12k.
      if (source == 26)
        for (uint32_t c = 0; c < 3; ++c)
          for (uint32_t k = 0; k < 6; ++k) b.Poke<uint32_t>(0x240DC + 4 * c + 12 * k, 0x1000 * job + 0x10 * c + k);
      // What section 25's table 97 holds while the job runs.
      if (source == 36) table97.push_back(b.TableWord(isp_map::kTables[97].port, 0, 9));
      ran.push_back({source, go >> 1 & 1, h.core.Now()});
    });
    hw.sources.SetDelay(24000);  // 1 ms of the core's clock
  }

  // The engine as the configurator makes it: shadows, server, shared
  // slots, a client with a callback on source 57. The server's task ends
  // on kernel ticks, so the tear-down runs outside the body.
  template <typename F>
  void WithServer(F body, int ticks = 0) {
    h.Run([this, body] {
      MakeServer();
      if (HasFatalFailure()) return;
      body(*server, *client);
    });
    // Kernel ticks for bodies that wait with a time-out.
    for (int k = 0; k < ticks; ++k) h.Tick();
    h.Do([this] {
      CSemaphorePool::instance->Return(sema);
      delete client;
      Client::DestroyShared();
      if (detectorBuffers) CIspFDRegConfigWendo::Destroy();
      delete server;
      configAfterServer = CConfigDrv::Existing();
      delete CConfigDrv::Instance(nullptr);
      delete power;
      CIspHWRegConfigWendo::Destroy();
      IspSetSharedMemory(nullptr, nullptr);
      delete isr;
      finished = true;
    });
    for (int k = 0; k < 10 && !finished; ++k) h.Tick();
    EXPECT_TRUE(finished);
    // Nothing reached domain 5's registers or tables while it was off.
    for (isp::PipeBank* b : {&hw.pipe0, &hw.pipe1})
      for (isp::PioViolation const& v : b->DomainViolations())
        ADD_FAILURE() << b->name() << ": " << v.what << " at 0x" << std::hex << v.address;
  }
  // The server world WithServer runs its body on, made on the kernel (a
  // fuzzer keeps one for all its inputs: the register shadow's start-up
  // reads every section back through the PIO engine).
  void MakeServer() {
    yomble::testing::CaptureLogger();
    IspSetSharedMemory(&EngineWorld::Alloc, &EngineWorld::Free);
    isr = new CISRManager("ISR", nullptr, 4);
    ASSERT_TRUE(CIspHWRegConfigWendo::Init(2, 8));
    power = new CPowerControlServiceWendo;
    ASSERT_TRUE(power->SetPMUBaseAddress(isp::kPmu));
    power->PowerServiceEnable(1);
    ASSERT_TRUE(power->PowerControl(5, true));
    server = new CIspEngineServerWendo("IspEngServerWendo", nullptr, 46);
    if (detectorBuffers) {
      ASSERT_TRUE(CIspFDRegConfigWendo::Init(detectorBuffers));
    }
    ASSERT_TRUE(Client::InitShared(4));
    client = new Client("OpWendo", nullptr, 0);
    sema = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(client->InterruptRegister(57, &Record, this), 0u);
    client->Unmask(57);
  }
  static int Record(void* self, uint32_t value, uint32_t source, uint32_t slot, uint32_t a) {
    auto* t = static_cast<CameraEngineServer*>(self);
    t->done.push_back({value, source, slot, a});
    KS_signal(t->sema);
    return 0;
  }
  // A run that never finishes, then its late completion and the next run:
  // `run` returns the operation's result, `own` the word the next run's job
  // leaves in the caller's record.
  template <typename Run, typename Own>
  void TimeOutThenLate(unsigned source, Run run, Own own) {
    hw.sources.SetNeverDone(source, true);
    results.push_back(run());
    hw.sources.SetNeverDone(source, false);
    hw.sources.Finish(source);  // the late completion
    results.push_back(run());
    results.push_back(own());
  }
  // What TimeOutThenLate saw: timed out, then done with the job's own word.
  void ExpectTimeOutThenOwn(uint32_t word) {
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], CIspOperationWendo::kTimedOut);
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(results[2], word);
  }
  std::vector<uint32_t> results;
  void WaitFor(size_t n) {
    while (done.size() < n) KS_wait(sema);
  }

  isp::Pmu pmu{isp::kPmu};
  struct Ran {
    unsigned source, bank;
    uint64_t done;  // the core's counter at the job's end
  };
  // No register of `section` in the bank a job ran from was written while
  // the job ran: from its go to the acknowledgement of its done (in the
  // write log's order; the virtual clock does not move while code runs).
  void ExpectNoWriteDuringJobs(uint32_t section) {
    std::vector<isp::RegisterWrite> const log = hw.log().Entries();
    uint64_t const go = isp::kPipe0 + isp::IspSources::kGo + 4 * (ran.at(0).source - 14);
    sIspSection const& sec = isp_map::kSections[section];
    size_t job = 0, checked = 0;
    for (size_t i = 0; i < log.size(); ++i) {
      if (log[i].address != go || !(log[i].value & 1)) continue;
      ASSERT_LT(job, ran.size());
      uint64_t const bank = ran[job++].bank ? isp::kPipe1 : isp::kPipe0;
      for (size_t j = i + 1; j < log.size() && log[j].address != isp::kPipe0 + isp::IspSources::kDone; ++j, ++checked)
        for (uint32_t k = 0; k < sec.segmentCount; ++k) {
          sIspSegment const& g = isp_map::kSegments[sec.segments[k]];
          EXPECT_FALSE(log[j].address >= bank + g.first && log[j].address <= bank + g.last)
              << "job " << job << ": 0x" << std::hex << log[j].address << " written while it ran";
        }
    }
    EXPECT_EQ(job, ran.size());
    EXPECT_GT(checked, 0u);  // the other bank's loads fell inside a job
  }
  // Nothing wrote a register or a table port of sections 21-28 (domain 5)
  // in either bank while the domain was off: from each loss to the next
  // power-on in the write log.
  void ExpectNoWriteWhileDomainFiveOff() {
    std::vector<isp::RegisterWrite> const log = hw.log().Entries();
    auto inDomain = [](uint64_t address) {
      for (uint64_t bank : {isp::kPipe0, isp::kPipe1}) {
        if (address < bank || address >= bank + isp::kPipeSize) continue;
        uint64_t const at = address - bank;
        for (uint32_t s = 21; s <= 28; ++s) {
          sIspSection const& sec = isp_map::kSections[s];
          for (uint32_t k = 0; k < sec.segmentCount; ++k) {
            sIspSegment const& g = isp_map::kSegments[sec.segments[k]];
            if (at >= g.first && at <= g.last) return true;
          }
          for (uint32_t k = 0; k < sec.tableCount; ++k) {
            uint32_t const port = isp_map::kTables[sec.tables[k]].port;
            if (at == port || at == port + 4) return true;
          }
        }
      }
      return false;
    };
    ASSERT_FALSE(domainOffAt.empty());
    for (size_t k = 0; k < domainOffAt.size(); ++k) {
      size_t end = log.size();
      for (size_t on : domainOnAt)
        if (on >= domainOffAt[k]) {
          end = on;
          break;
        }
      for (size_t i = domainOffAt[k]; i < end && i < log.size(); ++i)
        EXPECT_FALSE(inDomain(log[i].address)) << "0x" << std::hex << log[i].address << " written with domain 5 off";
    }
  }
  std::vector<Ran> ran;
  std::vector<Done> done;
  unsigned domainLosses = 0;
  std::vector<size_t> domainOffAt, domainOnAt;
  std::vector<uint32_t> table97;
  // The face detector's register pool the engine is made with (0: none),
  // and the variance a job leaves in the detector's results (0: none).
  uint32_t detectorBuffers = 0;
  uint32_t detectorVariance = 0;
  SEMA sema = 0;
  CISRManager* isr = nullptr;
  CPowerControlServiceWendo* power = nullptr;
  CIspEngineServerWendo* server = nullptr;
  CConfigDrv* configAfterServer = nullptr;  // the configuration driver left once the server is gone
  Client* client = nullptr;
  bool finished = false;
};

}  // namespace camera_engine_testing
