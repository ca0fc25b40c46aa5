// The engine's server side against the ISP model: three jobs on one
// section ping-pong between the banks with the third waiting in its FIFO;
// domain 5 goes off when the last job of sections 21-28 is done and on
// again, with the tables loaded again, for the next; the client's
// interrupt registry and routing; requests the server refuses.
#include <cstring>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "engine_server_fixture.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/bundle_format.h"

namespace {

using camera_engine_testing::CameraEngineServer;
using camera_engine_testing::Client;

TEST_F(CameraEngineServer, ThreeJobsOnOneSectionPingPongBetweenTheBanks) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    uint32_t slots[3];
    for (uint32_t k = 0; k < 3; ++k) {
      slots[k] = Client::TakeSlot();
      ASSERT_LT(slots[k], 4u);
      Client::ppReqList[slots[k]]->WriteRegValue(0x60000, 0xA0 + k);
      // Source 29 (vision pipe 1) owns section 30.
      ASSERT_EQ(client.SourceGo(29, slots[k], Client::kNoManager, 10 + k, 0, 0, false), 0u);
    }
    // The first runs from bank 0, the second is loaded into bank 1 and waits
    // for the section, the third waits in its FIFO for a bank.
    EXPECT_EQ(server.loads, 2u);
    EXPECT_EQ(server.Waiting(0), 1u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x60000), 0xA0u);
    EXPECT_EQ(hw.pipe1.Peek<uint32_t>(0x60000), 0xA1u);
    WaitFor(3);
    ASSERT_EQ(ran.size(), 3u);
    EXPECT_EQ(ran[0].bank, 0u);
    EXPECT_EQ(ran[1].bank, 1u);
    EXPECT_EQ(ran[2].bank, 0u);  // bank 0 was free again first
    EXPECT_EQ(server.loads, 3u);
    for (uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(done[k].source, 57u);
      EXPECT_EQ(done[k].value, 1u << 15);  // source 29's done bit
      EXPECT_EQ(done[k].slot, slots[k]);
      EXPECT_EQ(done[k].a, 10 + k);
      // Each job's results came back into its own shadow.
      EXPECT_EQ(Client::ppReqList[slots[k]]->Word(0x603EC), 0x100 + k);
      Client::ReturnSlot(slots[k]);
    }
    EXPECT_EQ(server.Waiting(0), 0u);
    EXPECT_TRUE(hw.pio0.Violations().empty());
    ExpectNoWriteDuringJobs(30);
  });
}

// A stalled PIO engine: the job's registers do not reach its bank, so the
// job is not run (the loads fail after the engine's time-out instead of
// waiting for ever), its banks go back and its client hears value 0; once
// the engine completes again the next job loads and runs.
TEST_F(CameraEngineServer, AJobWhoseLoadStallsIsNotRunAndItsClientHearsZero) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    uint32_t const slot = Client::TakeSlot();
    ASSERT_LT(slot, 4u);
    Client::ppReqList[slot]->WriteRegValue(0x60000, 0xA5);
    hw.pio0.Hold(true);
    ASSERT_EQ(client.SourceGo(29, slot, Client::kNoManager, 7, 0, 0, false), 0u);
    WaitFor(1);
    EXPECT_EQ(done[0].value, 0u);
    EXPECT_EQ(done[0].slot, slot);
    EXPECT_EQ(done[0].a, 7u);
    EXPECT_EQ(server.loads, 0u);
    EXPECT_TRUE(ran.empty());
    EXPECT_FALSE(server.InFlight(29 - 14));
    while (hw.pio0.Release(32)) (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);
    hw.pio0.Hold(false);
    ASSERT_EQ(client.SourceGo(29, slot, Client::kNoManager, 8, 0, 0, false), 0u);
    WaitFor(2);
    EXPECT_EQ(done[1].value, 1u << 15);
    EXPECT_EQ(done[1].a, 8u);
    ASSERT_EQ(ran.size(), 1u);
    EXPECT_EQ((ran[0].bank ? hw.pipe1 : hw.pipe0).Peek<uint32_t>(0x60000), 0xA5u);
    Client::ReturnSlot(slot);
  }, 5000);
  EXPECT_NE(yomble::testing::Captured().find(
                "ERR: [IspEngServerWendo] slot 0: the job's registers did not reach bank 0, the job is not run\n"),
            std::string::npos);
}

// An operation whose registers stall in the PIO engine is not run: its run
// fails at once when the engine refuses the job (value 0), owing no late
// completion, so the next run, on an engine that completes again, runs.
TEST_F(CameraEngineServer, AnOperationTheEngineDidNotRunFailsAndTheNextRuns) {
  WithServer([&](CIspEngineServerWendo&, Client&) {
    using Cv = CIspOperationCvPipeWendo;
    void* pio = EngineWorld::Alloc(Cv::GetPIOMemroySize(nullptr, nullptr), 0);
    Cv::Config c{};
    c.inputWidth = 320, c.inputHeight = 240, c.inputFormat = 2, c.outWidth = 160, c.outHeight = 120;
    Cv op("CvPipe0", nullptr, &c, pio, Cv::GetPIOMemroySize(nullptr, nullptr));
    CIspOperationRuntimeResourceWendo r;
    ASSERT_TRUE(r.Acquire(&Cv::ISRCvPipeDone));
    sCIspBuffer buffer{};
    for (uint32_t k = 0; k < 3; ++k) buffer.planes[k] = {0x40100000u + 0x10000 * k, 0, 320, 240, 320, 0, 0};
    hw.pio0.Hold(true);
    unsigned const jobs = hw.sources.Jobs(26);
    EXPECT_EQ(op.Operate(r, buffer), CIspOperationWendo::kFailed);
    EXPECT_EQ(hw.sources.Jobs(26), jobs);
    EXPECT_EQ(r.late, 0u);
    while (hw.pio0.Release(32)) (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);
    hw.pio0.Hold(false);
    EXPECT_EQ(op.Operate(r, buffer), 0u);
    EXPECT_EQ(hw.sources.Jobs(26), jobs + 1);
    r.Release();
    // The resize and key-point pass fails after its 1 s (its done callback
    // is not only the resource's), owing no late completion either.
    using Rk = CIspOperationResKeyWendo;
    uint32_t const size = Rk::GetPIOMemroySize(nullptr, nullptr);
    Rk::Config k{};
    k.inputWidth = 640, k.inputHeight = 480;
    Rk keys("ResKey", nullptr, &k, EngineWorld::Alloc(size, 0), size);
    CIspOperationRuntimeResourceWendo rk;
    ASSERT_TRUE(rk.Acquire(&Rk::ISRKeyProcDone));
    sCIspBufferPlane in{0x40200000, 0, 64, 32, 128, 4, 0};
    sCIspBufferPlane const* buffers[] = {&in};
    hw.pio0.Hold(true);
    EXPECT_EQ(keys.Operate(rk, buffers, 1), CIspOperationWendo::kFailed);
    EXPECT_EQ(rk.late, 0u);
    while (hw.pio0.Release(32)) (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);
    hw.pio0.Hold(false);
    unsigned const passes = hw.sources.Jobs(30);
    EXPECT_EQ(keys.Operate(rk, buffers, 1), 0u);
    EXPECT_EQ(hw.sources.Jobs(30), passes + 1);
    rk.Release();
  }, 2000);
  std::string const log = yomble::testing::Captured();
  EXPECT_NE(log.find("the job is not run"), std::string::npos);
  EXPECT_EQ(log.find("CvPipe timeout"), std::string::npos);
  EXPECT_NE(log.find("ERR: ResKey the pass was not run\n"), std::string::npos);
}

// A request whose FIFO already holds one waits behind it, first in first
// out, even when it could load at once (source 24 holds no section).
TEST_F(CameraEngineServer, ARequestQueuesBehindItsFifoEvenWhenItCouldLoad) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    uint32_t slots[4];
    for (uint32_t k = 0; k < 3; ++k) {
      slots[k] = Client::TakeSlot();
      ASSERT_EQ(client.SourceGo(29, slots[k], Client::kNoManager, 10 + k, 0, 0, false), 0u);
    }
    ASSERT_EQ(server.Waiting(0), 1u);
    slots[3] = Client::TakeSlot();
    ASSERT_LT(slots[3], 4u);
    ASSERT_EQ(client.SourceGo(24, slots[3], Client::kNoManager, 13, 0, 0, false), 0u);
    EXPECT_EQ(server.Waiting(0), 2u);
    EXPECT_EQ(hw.sources.Jobs(24), 0u);
    EXPECT_EQ(server.loads, 2u);
    WaitFor(4);
    EXPECT_EQ(hw.sources.Jobs(24), 1u);
    EXPECT_EQ(server.loads, 4u);
    EXPECT_EQ(server.Waiting(0), 0u);
    for (uint32_t slot : slots) Client::ReturnSlot(slot);
  });
}

// A bank update starts up to two waiting requests from FIFO 1 (one from
// every other FIFO); the server and its loop are the service's users
// 'SERV' and 'EXEC'; the companding table's twelve registers start with
// their toggles clear.
TEST_F(CameraEngineServer, ABankUpdateStartsTwoFromFifoOne) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    CIspHwResourceServiceWendo& s = server.service;
    EXPECT_EQ(s.users[0].tag, 0x53455256u);
    EXPECT_EQ(s.users[1].tag, 0x45584543u);
    uint32_t const kCompanding[12] = {0x7C174, 0x7C1B4, 0x7C1F0, 0x7C22C, 0x7C268, 0x7C3E4,
                                      0x7C4C8, 0x7C604, 0x7C648, 0x7C684, 0x7C6C0, 0x7C6FC};
    for (uint32_t k = 0; k < 12; ++k) {
      EXPECT_EQ(server.companding[k].offset, kCompanding[k]) << k;
      EXPECT_EQ(server.companding[k].value, 0u) << k;
    }
    // Both banks of section 30 held by another user: two requests of queue
    // 1 wait in FIFO 1 (the second, without sections, behind the first).
    uint32_t const holder = s.RegisterOneUser({0x484F4C44, 0, 0, nullptr});
    uint8_t const section = 30;
    uint8_t banks[2];
    ASSERT_TRUE(s.AcquireBanks(&section, 1, &banks[0], holder, false, false));
    ASSERT_TRUE(s.AcquireBanks(&section, 1, &banks[1], holder, false, false));
    uint32_t const a = Client::TakeSlot(), b = Client::TakeSlot();
    ASSERT_EQ(client.SourceGo(29, a, Client::kNoManager, 1, 0, 1, false), 0u);
    ASSERT_EQ(client.SourceGo(24, b, Client::kNoManager, 2, 0, 1, false), 0u);
    EXPECT_EQ(server.Waiting(1), 2u);
    EXPECT_EQ(server.loads, 0u);
    // Bank 0 comes back: both start.
    server.SendRegisterBankUpdate(&section, 1, &banks[0]);
    EXPECT_EQ(server.Waiting(1), 0u);
    EXPECT_EQ(server.loads, 2u);
    WaitFor(2);
    s.ReleaseBanks(&section, 1, &banks[1], holder);
    s.UnRegisterOneUser(holder);
    Client::ReturnSlot(a);
    Client::ReturnSlot(b);
  });
}

// What the server, its loop and the hardware state tell a debug reader
// while one job runs from bank 0, a second waits in bank 1 for its section
// and a third waits in its FIFO for a bank; the section flags for the
// server's users.
std::string infoText;
int InfoInto(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = vsnprintf(line, sizeof line, format, args);
  va_end(args);
  infoText += line;
  return n;
}

TEST_F(CameraEngineServer, InfoShowsRequestsJobsInFlightAndTheSectionsState) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    uint32_t slots[3];
    for (uint32_t k = 0; k < 3; ++k) {
      slots[k] = Client::TakeSlot();
      ASSERT_EQ(client.SourceGo(29, slots[k], Client::kNoManager, 10 + k, 0, 0, false), 0u);
    }
    infoText.clear();
    server.Info(&InfoInto);
    char expected[160];
    snprintf(expected, sizeof expected,
             "  out = 2, avail = 78\n  conn, req, user src = %d %u 12 29\n  out = 1, avail = 159\n"
             "  No 15 source, bank = 29 0 \n",
             static_cast<int>(client.connection), slots[2]);
    EXPECT_NE(infoText.find(expected), std::string::npos) << infoText;
    infoText.clear();
    server.service.state.Info(&InfoInto);
    for (char const* line : {"sectionState[30] = 1\n", "sectionState[29] = 0\n", "bankState[30][0] = 1\n",
                             "bankState[30][1] = 1\n", "bankState[31][0] = 0\n", "sectionPowerState[21] = 0\n"})
      EXPECT_NE(infoText.find(line), std::string::npos) << line;
    WaitFor(3);
    for (uint32_t slot : slots) Client::ReturnSlot(slot);
    infoText.clear();
    server.Info(&InfoInto);
    EXPECT_NE(infoText.find("  out = 0, avail = 80\n  out = 0, avail = 160\n"), std::string::npos) << infoText;
    server.SetSectionVirtualization(41, true);
    server.SetSectionVirtualization(42, true);  // past the last: nothing
    EXPECT_TRUE(server.CheckSectionVirtualized(41));
    EXPECT_FALSE(server.CheckSectionVirtualized(40));
    EXPECT_FALSE(server.CheckSectionVirtualized(42));
    EXPECT_NE(CIspEngineServerWendo::mutexCmpnDma, 0);
    CIspEngineServerWendo::lockCmpnReq();
    CIspEngineServerWendo::unlockCmpnReq();
  });
  EXPECT_EQ(CIspEngineServerWendo::mutexCmpnDma, 0);
}

TEST_F(CameraEngineServer, DomainFiveGoesOffWhenIdleAndTheTablesAreLoadedAgain) {
  WithServer([this](CIspEngineServerWendo&, Client& client) {
    uint32_t const slot = Client::TakeSlot();
    CIspHWRegConfigWendo* job = Client::ppReqList[slot];
    uint32_t table[64];
    for (uint32_t k = 0; k < 64; ++k) table[k] = 0x9700 + k;
    ASSERT_EQ(job->AccessTable(97, table, 64, 0, 0, true), 0u);
    unsigned const requests = pmu.Requests(5);
    // Source 36 owns section 25 (domain 5).
    ASSERT_EQ(client.SourceGo(36, slot, Client::kNoManager, 1, 0, 0, false), 0u);
    WaitFor(1);
    uint32_t const port = isp_map::kTables[97].port;
    // Done and idle: domain 5 is off and the bank lost the table.
    EXPECT_FALSE(pmu.On(5));
    EXPECT_EQ(pmu.Requests(5), requests + 1);
    EXPECT_EQ(domainLosses, 1u);
    EXPECT_EQ(hw.pipe0.TableWord(port, 0, 5), 0u);
    // The next job of section 25 powers it on first and loads the table again.
    ASSERT_EQ(client.SourceGo(36, slot, Client::kNoManager, 2, 0, 0, false), 0u);
    EXPECT_TRUE(pmu.On(5) || done.size() == 2);
    WaitFor(2);
    EXPECT_EQ(pmu.Requests(5), requests + 3);  // on, then off again after the job
    // Both jobs ran with the table in their bank.
    EXPECT_EQ(table97, (std::vector<uint32_t>{0x9709, 0x9709}));
    EXPECT_EQ(domainLosses, 2u);
    ExpectNoWriteWhileDomainFiveOff();
    Client::ReturnSlot(slot);
  });
}

// Domain 5's power-off names its eight sections, 21 to 28, for the banks
// to drop; it is refused while any of them or a bank of them is owned or
// the domain is already off, and for any other domain.
TEST_F(CameraEngineServer, DomainFivesPowerOffNamesSections21To28) {
  WithServer([this](CIspEngineServerWendo&, Client&) {
    CIspHWStateWendo state("state", nullptr, 2);
    uint32_t count = 9;
    EXPECT_EQ(state.PowerOffOneDomain(2, count), nullptr);
    EXPECT_EQ(count, 0u);
    uint8_t const* list = state.PowerOffOneDomain(1, count);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(count, 8u);
    for (uint32_t k = 0; k < 8; ++k) EXPECT_EQ(list[k], 21u + k) << k;
    EXPECT_FALSE(pmu.On(5));
    EXPECT_EQ(state.PowerOffOneDomain(1, count), nullptr);  // already off
    state.PowerOnSection(20);  // not of the domain: stays off
    EXPECT_FALSE(pmu.On(5));
    state.PowerOnSection(28);
    EXPECT_TRUE(pmu.On(5));
  });
}

// A free section or bank is owned by 'UNKN'; the domain's power-off marks
// sections 21 to 28 off (20 and 29 keep power) and section 21 powers it on
// again.
TEST_F(CameraEngineServer, TheDomainsSectionsAreMarkedOffAndFreeIsUnknown) {
  WithServer([this](CIspEngineServerWendo&, Client&) {
    CIspHWStateWendo state("state", nullptr, 2);
    for (uint32_t s = 0; s < CIspHWStateWendo::kSections; ++s) {
      EXPECT_EQ(state.sectionOwner[s], 0x554E4B4Eu) << s;
      for (uint32_t b = 0; b < 2; ++b) EXPECT_EQ(state.bankOwner[s * CIspHWStateWendo::kBanks + b], 0x554E4B4Eu) << s;
    }
    uint32_t count = 0;
    ASSERT_NE(state.PowerOffOneDomain(1, count), nullptr);
    for (uint32_t s = 20; s <= 29; ++s) EXPECT_EQ(state.powerOff[s], s >= 21 && s <= 28 ? 1u : 0u) << s;
    state.PowerOnSection(21);
    EXPECT_TRUE(pmu.On(5));
    for (uint32_t s = 21; s <= 28; ++s) EXPECT_EQ(state.powerOff[s], 0u) << s;
  });
}

TEST_F(CameraEngineServer, RequestsTheServerRefuses) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    uint32_t const slot = Client::TakeSlot();
    struct Case {
      char const* name;
      uint32_t source, slot, manager;
    } const cases[] = {{"source 43", 43, slot, Client::kNoManager},
                       {"slot past the last", 29, 4, Client::kNoManager},
                       {"manager past the last", 29, slot, 8}};
    for (auto const& c : cases)
      EXPECT_EQ(client.SourceGo(c.source, c.slot, c.manager, 0, 0, 0, false), 0xFFFFFFFFu) << c.name;
    // Asked to dump: a refused request makes no dump, nor one without a
    // manager (the dump is the manager's DMAs and actions).
    for (auto const& c : cases) {
      EXPECT_EQ(client.SourceGo(c.source, c.slot, c.manager, 0, 0, 0, true), 0xFFFFFFFFu) << c.name;
      EXPECT_EQ(client.dumpBundle, nullptr) << c.name;
    }
    // A queue past the last FIFO; a source that cannot be started.
    EXPECT_EQ(client.SourceGo(29, slot, Client::kNoManager, 0, 2, 0, false), 0u);
    EXPECT_NE(yomble::testing::Captured().find("past the last FIFO"), std::string::npos);
    EXPECT_EQ(client.SourceGo(0, slot, Client::kNoManager, 0, 0, 0, false), 0u);
    EXPECT_NE(yomble::testing::Captured().find("data source 0 cannot be started"), std::string::npos);
    // A job whose DMA values did not all fit its action does not run.
    CISPLogicalDMAManagerWendo* m = client.Manager(0);
    m->DisableAllDMABySection(30);
    m->action->actionCount = m->action->maxActions - 1;
    EXPECT_EQ(client.SourceGo(29, slot, 0, 7, 0, 0, false), 0u);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].value, 0u);
    EXPECT_EQ(done[0].a, 7u);
    EXPECT_NE(yomble::testing::Captured().find("the job is not run"), std::string::npos);
    EXPECT_EQ(hw.sources.Jobs(29), 0u);
    // Nothing was left reserved: the next job runs.
    EXPECT_EQ(client.SourceGo(29, slot, Client::kNoManager, 8, 0, 0, false), 0u);
    WaitFor(2);
    EXPECT_EQ(done[1].value, 1u << 15);
    EXPECT_EQ(server.Waiting(0), 0u);
    Client::ReturnSlot(slot);
  });
}

// Two jobs of a source without sections: the second waits for the first
// (it would otherwise take the running job's slot).
TEST_F(CameraEngineServer, AJobOfASourceInFlightWaitsEvenWithoutSections) {
  WithServer([this](CIspEngineServerWendo&, Client& client) {
    uint32_t const a = Client::TakeSlot(), b = Client::TakeSlot();
    ASSERT_EQ(client.SourceGo(24, a, Client::kNoManager, 1, 0, 0, false), 0u);
    ASSERT_EQ(client.SourceGo(24, b, Client::kNoManager, 2, 0, 0, false), 0u);
    EXPECT_EQ(hw.sources.Jobs(24), 1u);
    WaitFor(2);
    EXPECT_EQ(hw.sources.Jobs(24), 2u);
    EXPECT_EQ(done[0].slot, a);
    EXPECT_EQ(done[0].a, 1u);
    EXPECT_EQ(done[1].slot, b);
    EXPECT_EQ(done[1].a, 2u);
    Client::ReturnSlot(a);
    Client::ReturnSlot(b);
  });
}

// A CV-pipe operation (pipe 0: source 26, section 34) run through the
// client: its two packets and DMAs in the bank, its statistics read back
// into the caller's record; a run that does not finish in 100 ms reported
// with the engine's state, and its late completion taken before the next.
TEST_F(CameraEngineServer, CvPipeRunsAndATimeOutIsReported) {
  WithServer([&](CIspEngineServerWendo&, Client&) {
    using Cv = CIspOperationCvPipeWendo;
    void* pio = EngineWorld::Alloc(Cv::GetPIOMemroySize(nullptr, nullptr), 0);
    Cv::Config c{};
    c.inputWidth = 320, c.inputHeight = 240, c.inputFormat = 2, c.outWidth = 160, c.outHeight = 120;
    c.enable = 1, c.xSize = 100, c.ySize = 50;
    Cv op("CvPipe0", nullptr, &c, pio, Cv::GetPIOMemroySize(nullptr, nullptr));
    EXPECT_EQ(op.source, 26u);
    CIspOperationRuntimeResourceWendo r;
    ASSERT_TRUE(r.Acquire(&Cv::ISRCvPipeDone));
    auto* record = static_cast<uint8_t*>(EngineWorld::Alloc(72, 0));
    sCIspBuffer buffer{};
    for (uint32_t k = 0; k < 3; ++k) buffer.planes[k] = {0x40100000u + 0x10000 * k, 0, 320, 240, 320, 0, 0};
    buffer.planes[3].address = reinterpret_cast<uint64_t>(record);
    EXPECT_EQ(op.Operate(r, buffer), 0u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x24004), 320u | 240u << 16);  // block A word 1
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x2402C), 160u | 120u << 16);  // block B word 1
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x340), 33u);                  // pipe select
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78240) & 1, 1u);             // DMA 195 enabled
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78250), 0x40100000u);        // its address
    uint32_t first = 0;
    std::memcpy(&first, record + 4, 4);  // channel 1, register k0
    EXPECT_EQ(first, 0x10u);
    // Never done: the run times out after 100 ms with the engine's state.
    TimeOutThenLate(26, [&] { return op.Operate(r, buffer); }, [&] {
      std::memcpy(&first, record + 4, 4);
      return first;
    });
    r.Release();
  }, 120);
  ExpectTimeOutThenOwn(0x2000u + 0x10);  // the third job's own statistics
  std::string const log = yomble::testing::Captured();
  EXPECT_NE(log.find("CvPipe timeout after 100ms"), std::string::npos);
  EXPECT_NE(log.find("CvPipe srcDoneIrqEn"), std::string::npos);
  // Then the configuration, field by field.
  for (char const* line : {"ERR: pipeId = 0\n", "ERR: inputWidth = 320\n", "ERR: inputHeight = 240\n",
                           "ERR: inputFormat = 2\n", "ERR: outWidth = 160\n", "ERR: outHeight = 120\n",
                           "ERR: enable = 1\n", "ERR: xSize = 100\n", "ERR: ySize = 50\n", "ERR: validValMax[2] = 0\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
}

// The PIO memory each operation asks of its user (register image, then
// tables), and a block one byte short refused: nothing is written into it.
TEST_F(CameraEngineServer, EachOperationsPioMemoryAndABlockOneByteShort) {
  WithServer([&](CIspEngineServerWendo&, Client&) {
    uint32_t reg = 0, table = 0;
    EXPECT_EQ(CIspOperationCvPipeWendo::GetPIOMemroySize(&reg, &table), 640u);
    EXPECT_EQ(reg, 384u);
    EXPECT_EQ(table, 256u);
    EXPECT_EQ(CIspOperationResKeyWendo::GetPIOMemroySize(&reg, &table), 960u);
    EXPECT_EQ(CIspOperationResKeyWendo::sharedMemorySize(), 960u);
    EXPECT_EQ(reg, 704u);
    EXPECT_EQ(table, 256u);
    EXPECT_EQ(CIspOperationVisPipeWendo::GetPIOMemroySize(&reg, &table), 5952u);
    EXPECT_EQ(reg, 5696u);
    EXPECT_EQ(table, 256u);
    CIspOperationCvPipeWendo::Config c{};
    c.inputWidth = 320, c.inputHeight = 240, c.outWidth = 160, c.outHeight = 120;
    auto* pio = static_cast<uint8_t*>(EngineWorld::Alloc(640, 0));
    std::memset(pio, 0xEE, 640);
    yomble::testing::Clear();
    CIspOperationCvPipeWendo shortOne("CvShort", nullptr, &c, pio, 639);
    EXPECT_NE(yomble::testing::Captured().find("PIO memory of 639 bytes is too small"), std::string::npos);
    EXPECT_EQ(pio[0], 0xEE);
    EXPECT_EQ(shortOne.source, 255u);
    CIspOperationCvPipeWendo whole("CvWhole", nullptr, &c, pio, 640);
    EXPECT_EQ(whole.source, 26u);
    // Set up again through CommonInit, for pipe 1; the record cleared whole.
    c.pipeId = 1;
    whole.CommonInit(c);
    EXPECT_EQ(whole.source, 27u);
    std::memset(&c, 0xEE, sizeof c);
    CIspOperationCvPipeWendo::resetConfig(c);
    uint8_t const* bytes = reinterpret_cast<uint8_t const*>(&c);
    for (size_t k = 0; k < sizeof c; ++k) ASSERT_EQ(bytes[k], 0u) << k;
  });
}

// The resize and key-point pass as the engine's first scenario runs it:
// the run-time resource, the operation's packets into a bank, its DMAs
// from the buffers' slots, the job on source 30, the results back.
TEST_F(CameraEngineServer, AResizeAndKeyPointPassRunsThroughTheEngine) {
  WithServer([&](CIspEngineServerWendo&, Client&) {
    using Rk = CIspOperationResKeyWendo;
    uint32_t const size = Rk::GetPIOMemroySize(nullptr, nullptr);
    EXPECT_EQ(size, 960u);
    Rk::Config c{};
    c.inputWidth = 640, c.inputHeight = 480;
    c.controlA = 1u << 9;  // resize only: one packet
    Rk resizeOnly("ResKey", nullptr, &c, EngineWorld::Alloc(size, 0), size);
    EXPECT_EQ(resizeOnly.packets, 1u);
    c.controlA = 0;
    for (uint32_t k = 0; k < 65; ++k) c.keyPoints[k] = static_cast<uint8_t>(k);
    Rk op("ResKey", nullptr, &c, EngineWorld::Alloc(size, 0), size);
    EXPECT_EQ(op.packets, 3u);
    CIspOperationRuntimeResourceWendo r;
    ASSERT_TRUE(r.Acquire(&Rk::ISRKeyProcDone));
    auto* record = static_cast<uint32_t*>(EngineWorld::Alloc(27 * 4, 0));
    sCIspBufferPlane in{0x40200002, 0, 64, 32, 128, 4, 0};  // 64n + 2, 2 bytes a pixel
    sCIspBufferPlane line{0x40300000, 0, 100, 3, 100, 4, 2};
    sCIspBufferPlane result{reinterpret_cast<uint64_t>(record), 0, 0, 0, 0, 0, 6};
    sCIspBufferPlane const* buffers[] = {&in, &line, &result};
    ASSERT_EQ(op.Operate(r, buffers, 3), 0u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x64000), 640u | 480u << 16);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x64028 + 4 * 7), 7u);  // the key-point table
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x330), 31u);           // pipe select 20
    CISPLogicalDMAWendo const* d182 = r.manager->dmas[182];
    EXPECT_EQ(d182->address, 0x40200000u);
    EXPECT_EQ(d182->x, 1u);
    CISPLogicalDMAWendo const* d183 = r.manager->dmas[183];
    EXPECT_EQ(d183->width, 300u);
    EXPECT_EQ(d183->height, 1u);
    EXPECT_EQ(d183->stride, 320u);
    EXPECT_EQ(d183->size, 80u);
    EXPECT_EQ(record[0], 0xABu);
    EXPECT_EQ(record[1], 0xCDu);
    EXPECT_EQ(record[2 + 1], 0x505u);  // transposed: element 5a + b = grid 5b + a
    EXPECT_EQ(record[2 + 5], 0x501u);
    // An address that does not split into whole pixels: refused, not run.
    unsigned const jobs = hw.sources.Jobs(30);
    in.address = 0x40200003;
    EXPECT_EQ(op.Operate(r, buffers, 3), CIspOperationWendo::kFailed);
    in.address = 0x40200000, in.format = 9;  // a format the engine does not take: code 0 (1 byte), taken
    EXPECT_EQ(op.Operate(r, buffers, 3), 0u);
    EXPECT_EQ(hw.sources.Jobs(30), jobs + 1);
    EXPECT_NE(yomble::testing::Captured().find("leftOver % pixelSize == 0"), std::string::npos);
    // DMA 183's one line must fit its 16-bit stride once rounded up to 64.
    struct {
      uint32_t width, height;
      bool taken;
    } const lines[] = {{1023, 64, true}, {65473, 1, false}, {256, 256, false}, {0x10000, 0x10000, false}};
    for (auto const& k : lines) {
      line.width = k.width, line.height = k.height;
      unsigned const before = hw.sources.Jobs(30);
      EXPECT_EQ(op.Operate(r, buffers, 3), k.taken ? 0u : CIspOperationWendo::kFailed) << k.width << " x " << k.height;
      EXPECT_EQ(hw.sources.Jobs(30), before + (k.taken ? 1u : 0u)) << k.width << " x " << k.height;
      if (k.taken) {
        EXPECT_EQ(d183->stride, 65472u);
      }
    }
    EXPECT_NE(yomble::testing::Captured().find("a line of 65473 pixels does not fit DMA 183"), std::string::npos);
    // Never done: the pass times out after 1 s with the engine's state, and
    // its late completion is taken before the next pass waits for its own.
    line.width = 100, line.height = 3;
    size_t const ended = ran.size();
    TimeOutThenLate(30, [&] { return op.Operate(r, buffers, 3); },
                    [&] { return static_cast<uint32_t>(ran.size() - ended); });
    r.Release();
  }, 1100);
  ExpectTimeOutThenOwn(2u);  // the late job and the next pass's own had ended
  std::string const log = yomble::testing::Captured();
  EXPECT_NE(log.find("ERR: ResKey timeout after 1000ms 5\n"), std::string::npos);
  EXPECT_NE(log.find("ERR: ResKey BusySrc"), std::string::npos);
}

// A pass of vision pipe 1 (source 29, section 30): two packets, four with
// the phase-detection block; DMAs 179 and 181 from the buffers; the MMS
// results into the second output's record; a table too long refused; a
// run without its done reported after 100 ms.
TEST_F(CameraEngineServer, VisionPipeOnePassesAndItsTimeOut) {
  WithServer([&](CIspEngineServerWendo&, Client&) {
    using Vis = CIspOperationVisPipeWendo;
    uint32_t const size = Vis::GetPIOMemroySize(nullptr, nullptr);
    EXPECT_EQ(size, 5952u);
    static Vis::Config c;
    std::memset(&c, 0, sizeof c);
    auto put = [](uint32_t offset, uint32_t v) { std::memcpy(c.bytes + offset, &v, 4); };
    put(0, 2), put(4, 640), put(8, 480);
    put(Vis::kRecord, 8);            // mode
    put(Vis::kRecord + 52, 1);       // the second output (MMS)
    Vis op("VisPipe1", nullptr, &c, EngineWorld::Alloc(size, 0), size);
    EXPECT_EQ(op.packets, 2u);
    put(Vis::kRecord + 64, 1);       // the phase-detection block
    put(Vis::kRecord + 72, 4);
    Vis withPdp("VisPipe1", nullptr, &c, EngineWorld::Alloc(size, 0), size);
    EXPECT_EQ(withPdp.packets, 4u);
    put(Vis::kRecord + 72, Vis::kMaxTableWords + 1);
    EXPECT_FALSE(withPdp.setConfig(c));
    CIspOperationRuntimeResourceWendo r;
    ASSERT_TRUE(r.Acquire(&Vis::ISRVisPipeDone));
    auto* record = static_cast<uint8_t*>(EngineWorld::Alloc(24, 0));
    sCIspBufferPlane in{0x40200002, 0, 640, 480, 1280, 4, 0};
    sCIspBufferPlane out{0x40400000, 0, 320, 240, 320, 0, 0};
    sCIspBufferPlane mms{reinterpret_cast<uint64_t>(record), 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(op.Operate(r, in, out, &mms), 0u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x60000), 640u | 480u << 16);
    EXPECT_EQ(r.manager->dmas[179]->x, 1u);
    EXPECT_EQ(r.manager->dmas[179]->format, 4u);
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x78468) & 1, 1u);  // DMA 179 enabled in the bank
    uint32_t first = 0;
    std::memcpy(&first, record, 4);
    EXPECT_EQ(first, 0x100u);
    in.format = 2;  // not supported
    EXPECT_EQ(op.Operate(r, in, out, &mms), CIspOperationWendo::kFailed);
    in.format = 4;
    TimeOutThenLate(29, [&] { return op.Operate(r, in, out, &mms); }, [&] {
      std::memcpy(&first, record, 4);
      return first;
    });
    r.Release();
  }, 120);
  ExpectTimeOutThenOwn(0x102u);
  std::string const log = yomble::testing::Captured();
  EXPECT_NE(log.find("VisPipe timeout after 100ms"), std::string::npos);
  EXPECT_NE(log.find("VisPipe pdp1(0)"), std::string::npos);
  EXPECT_NE(log.find("does not fit the PIO block"), std::string::npos);
}

// The vision pipe's record as a user builds it (reset, a resize, the
// statistics window, the defect-correction block), worked by hand, then one
// pass from it: the resize and window words in pipe 1's registers and the
// statistics the pass leaves read back into the second output's record.
TEST(VisionPipeRecord, ResetResizeStatisticsAndDefectCorrection) {
  using Vis = CIspOperationVisPipeWendo;
  static Vis::Config c;
  std::memset(&c, 0xA5, sizeof c);
  auto word = [](uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, c.bytes + offset, 4);
    return v;
  };
  Vis::configReset(c);
  for (uint32_t r : {12u, Vis::kRecord}) {
    EXPECT_EQ(word(r), 8u);
    EXPECT_EQ(word(r + 8), 1u);
    EXPECT_EQ(word(r + 52), 0u);
    EXPECT_EQ(word(r + 64), 0u);
  }
  EXPECT_EQ(word(0), 0u);
  EXPECT_EQ(word(11640), 0u);

  // A 300 x 300 crop at (100.5, 20.25) of a 1104 x 1312 image into 128 x 128:
  // ratio 2.34375 (16.16 153600, inverse 27962), start in 1/8 pixel 804, 162.
  struct Case {
    char const* name;
    Vis::ResizeUser in;
    Vis::Resize want;
    bool taken;
  } const cases[] = {
      {"a reduction", {1104, 1312, 128, 128, 100.5f, 20.25f, 300.0f, 300.0f},
       {1104, 1312, 128, 128, 804, 162, 153600, 153600, 27962, 27962, 1, 1}, true},
      {"an enlargement on one axis only", {216, 256, 128, 128, 0.0f, 0.0f, 64.0f, 256.0f},
       {216, 256, 128, 128, 0, 0, 32768, 131072, 131072, 32768, 1, 1}, true},
      {"the same size", {128, 128, 128, 128, 0.0f, 0.0f, 128.0f, 128.0f},
       {128, 128, 128, 128, 0, 0, 65536, 65536, 65536, 65536, 0, 0}, true},
      {"a negative offset", {128, 128, 128, 128, -3.0f, 1.0f, 128.0f, 64.0f},
       {128, 128, 128, 128, 0, 8, 65536, 32768, 65536, 131072, 0, 0}, true},
      // Nothing to divide by, or no inverse: refused, all clear.
      {"no output width", {128, 128, 0, 128, 1.0f, 1.0f, 128.0f, 64.0f}, {}, false},
      {"no output height", {128, 128, 128, 0, 1.0f, 1.0f, 128.0f, 64.0f}, {}, false},
      {"no crop width", {128, 128, 128, 128, 1.0f, 1.0f, 0.0f, 64.0f}, {}, false},
      {"no crop height", {128, 128, 128, 128, 1.0f, 1.0f, 128.0f, 0.0f}, {}, false},
      {"a negative crop", {128, 128, 128, 128, 1.0f, 1.0f, -128.0f, 64.0f}, {}, false},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    Vis::Resize z;
    EXPECT_EQ(Vis::getResizeConfig(z, k.in), k.taken);
    EXPECT_EQ(z.xStart, k.want.xStart);
    EXPECT_EQ(z.yStart, k.want.yStart);
    EXPECT_EQ(z.xStep, k.want.xStep);
    EXPECT_EQ(z.yStep, k.want.yStep);
    EXPECT_EQ(z.xInverseStep, k.want.xInverseStep);
    EXPECT_EQ(z.yInverseStep, k.want.yInverseStep);
    EXPECT_EQ(z.ratioX, k.want.ratioX);
    EXPECT_EQ(z.ratioY, k.want.ratioY);
    EXPECT_EQ(z.outputWidth, k.want.outputWidth);
    EXPECT_EQ(z.outputHeight, k.want.outputHeight);
    EXPECT_EQ(z.inputWidth, k.want.inputWidth);
  }

  Vis::Resize z;
  Vis::getResizeConfig(z, cases[0].in);
  Vis::configRes(c, z, true);
  EXPECT_EQ(word(0), 2u);
  EXPECT_EQ(word(4), 1104u);
  EXPECT_EQ(word(8), 1312u);
  uint32_t const r = Vis::kRecord;
  uint32_t const want[] = {8, 0, 0, 1, 1, 128, 128, 804, 162, 153600, 153600, 27962, 27962};
  for (uint32_t k = 0; k < 13; ++k) EXPECT_EQ(word(r + 4 * k), want[k]) << k;
  Vis::configMms(c, {1u | 10u << 1 | 20u << 13, 100u | 90u << 12, 0x0FFFu << 16}, true);
  EXPECT_EQ(word(r + 52), 1u | 10u << 1 | 20u << 13);
  EXPECT_EQ(word(r + 56), 100u | 90u << 12);
  EXPECT_EQ(word(r + 60), 0x0FFF0000u);
  EXPECT_EQ(word(12 + 52), 0u);  // pipe 0's window untouched

  uint32_t controls[Vis::kPdpWords], table[4] = {11, 12, 13, 14};
  for (uint32_t k = 0; k < Vis::kPdpWords; ++k) controls[k] = 0x100 + k;
  EXPECT_FALSE(Vis::configPdp(c, controls, table, Vis::kMaxTableWords + 1));
  EXPECT_EQ(word(r + 64), 0u);
  EXPECT_FALSE(Vis::configPdp(c, controls, nullptr, 4));
  ASSERT_TRUE(Vis::configPdp(c, controls, table, 4));
  EXPECT_EQ(word(r + 64), 1u);
  EXPECT_EQ(word(r + 72), 4u);
  EXPECT_EQ(word(r + 76 + 4 * 68), 0x100u + 68);
  EXPECT_EQ(word(r + 588 + 12), 14u);
}

// A result read back without a context changes nothing; only the resize
// and key-point pass reports it, from debug level 10.
TEST_F(CameraEngineServer, ANullReadbackContextIsReportedByTheKeyPointPassFromLevelTen) {
  WithServer([&](CIspEngineServerWendo&, Client&) {
    uint32_t const size = CIspOperationVisPipeWendo::GetPIOMemroySize(nullptr, nullptr);
    void* pio = EngineWorld::Alloc(size, 0);
    CIspOperationCvPipeWendo cv("Cv", nullptr, nullptr, pio, size);
    CIspOperationResKeyWendo key("Key", nullptr, nullptr, pio, size);
    CIspOperationVisPipeWendo vis("Vis", nullptr, nullptr, pio, size);
    struct {
      CIspOperationWendo* op;
      int level;
      bool reported;
    } const cases[] = {{&key, 10, true}, {&key, 9, false}, {&cv, 30, false}, {&vis, 30, false}};
    for (auto const& k : cases) {
      k.op->DbgLevelSet(k.level);
      yomble::testing::Clear();
      k.op->ReadAllResultFromHW(0, nullptr);
      k.op->ReadAllResultFromHW(1, nullptr);
      EXPECT_EQ(yomble::testing::Captured().find("Readback context is null\n") != std::string::npos, k.reported)
          << k.op->Name() << " at " << k.level;
    }
  });
}

TEST_F(CameraEngineServer, VisionPipePassFromAUsersRecord) {
  // The pass leaves its statistics in bank 0's result registers.
  hw.sources.SetJobHook([this](unsigned source, unsigned, uint32_t) {
    if (source != 29) return;
    hw.pipe0.Poke<uint32_t>(0x603EC, 12000);          // samples
    hw.pipe0.Poke<uint32_t>(0x603F0, 3u | 900u << 16);  // least, greatest
    hw.pipe0.Poke<uint32_t>(0x603F4, 0x89ABCDEF);       // sum
    hw.pipe0.Poke<uint32_t>(0x603F8, 0x1);
    hw.pipe0.Poke<uint32_t>(0x603FC, 0x2);              // sum of squares
    hw.pipe0.Poke<uint32_t>(0x60400, 0x3);
  });
  WithServer([&](CIspEngineServerWendo&, Client&) {
    using Vis = CIspOperationVisPipeWendo;
    uint32_t const size = Vis::GetPIOMemroySize(nullptr, nullptr);
    static Vis::Config c;
    Vis::configReset(c);
    Vis::Resize z;
    Vis::getResizeConfig(z, {1104, 1312, 128, 128, 100.5f, 20.25f, 300.0f, 300.0f});
    Vis::configRes(c, z, true);
    Vis::configMms(c, {1u | 10u << 1 | 20u << 13, 100u | 90u << 12, 0x0FFFu << 16}, true);
    uint32_t controls[Vis::kPdpWords] = {};
    for (uint32_t k = 0; k < Vis::kPdpWords; ++k) controls[k] = 0x100 + k;
    uint32_t const table[2] = {0x77, 0x78};
    ASSERT_TRUE(Vis::configPdp(c, controls, table, 2));
    Vis op("Attn", nullptr, nullptr, EngineWorld::Alloc(size, 0), size);
    ASSERT_TRUE(op.setConfig(c));
    EXPECT_EQ(op.packets, 4u);
    // The table's packet carries the whole table to its port, the entries
    // past the record's two as 0.
    auto const* tablePacket = reinterpret_cast<uint64_t const*>(op.pio + 4 * 3);
    EXPECT_EQ(tablePacket[1] >> 32, Vis::kMaxTableWords * 4);
    EXPECT_EQ(op.pio[267], 0x78u);
    EXPECT_EQ(op.pio[268], 0u);
    EXPECT_EQ(op.flags & 2, 2);  // the statistics output
    CIspOperationRuntimeResourceWendo r;
    ASSERT_TRUE(r.Acquire(&Vis::ISRVisPipeDone));
    auto* record = static_cast<uint8_t*>(EngineWorld::Alloc(24, 0));
    sCIspBufferPlane in{0x40200000, 0, 1104, 1312, 2208, 5, 0};
    sCIspBufferPlane out{0x40400000, 0, 128, 128, 256, 5, 0};
    sCIspBufferPlane mms{reinterpret_cast<uint64_t>(record), 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(op.Operate(r, in, out, &mms), 0u);
    auto reg = [&](uint32_t word) { return hw.pipe0.Peek<uint32_t>(0x6002C + 4 * (word - 18)); };
    EXPECT_EQ(hw.pipe0.Peek<uint32_t>(0x60000), 1104u | 1312u << 16);
    EXPECT_EQ(reg(245), 128u | 128u << 16);
    EXPECT_EQ(reg(246), 804u);
    EXPECT_EQ(reg(247), 162u);
    EXPECT_EQ(reg(248), 153600u);
    EXPECT_EQ(reg(251), 27962u);
    EXPECT_EQ(reg(243), 1u << 4 | 1u << 5);
    EXPECT_EQ(reg(255), 10u | 20u << 16);
    EXPECT_EQ(reg(256), 100u | 90u << 16);
    EXPECT_EQ(reg(257), 0x0FFF0000u);
    EXPECT_EQ(reg(19), 0x101u);  // the defect-correction controls
    uint32_t back[Vis::kPdpWords];
    Vis::ReadPdpControls(back);
    EXPECT_EQ(back[1], 0x101u);
    EXPECT_EQ(back[68], 0x100u + 68);
    uint32_t count;
    uint64_t sum, squares;
    std::memcpy(&count, record, 4);
    std::memcpy(&sum, record + 8, 8);
    std::memcpy(&squares, record + 16, 8);
    EXPECT_EQ(count, 12000u);
    EXPECT_EQ(sum, 0x189ABCDEFull);
    EXPECT_EQ(squares, 0x300000002ull);
    r.Release();
  });
}

// A server outliving the configuration driver (a graph torn down driver
// first) leaves no new driver behind: one made by its destruction would stay
// registered on an interrupt manager that is gone, and the next graph would
// find it and register nothing of its own.
// A slot's face-detector record goes with a source routed to the
// detector (destination 571): its section 1 is loaded into the bank of
// section 28 (destination 589), and the detector's results come back into
// it after the job. A source routed to 589 alone loads none of it and gets
// no results back.
TEST_F(CameraEngineServer, ARequestRoutedToTheDetectorCarriesItsDetectorRecord) {
  detectorBuffers = 5;  // the default image and one record for each of the four slots
  detectorVariance = 0x5A00;
  WithServer([this](CIspEngineServerWendo&, Client& client) {
    for (uint32_t k = 0; k < 4; ++k) ASSERT_NE(Client::ppFDReqList[k], nullptr) << k;
    EXPECT_EQ(CIspFDRegConfigWendo::pRegPool->Free(), 0u);
    uint32_t const slot = Client::TakeSlot();
    CIspFDRegConfigWendo* record = Client::ppFDReqList[slot];
    // Image byte 0x130 is word 12 of the banked words (0x300 in bank 0,
    // 0x400 in bank 1).
    record->image[0x130 / 4] = 0x014F0010;
    client.DataDestinationConfig(29, 589, slot);
    client.DataDestinationConfig(29, 571, slot);
    ASSERT_EQ(client.SourceGo(29, slot, Client::kNoManager, 1, 0, 0, false), 0u);
    WaitFor(1);
    EXPECT_EQ(hw.faceDetector.Peek<uint32_t>(ran.at(0).bank ? 0x430 : 0x330), 0x014F0010u);
    EXPECT_EQ(record->Word(0x220), 0x5A00u);  // the first job's variance
    // Routed to 589 alone: the detector keeps what it had.
    client.DataDestinationConfig(29, 0, slot);
    client.DataDestinationConfig(29, 589, slot);
    record->image[0x130 / 4] = 0xB2;
    ASSERT_EQ(client.SourceGo(29, slot, Client::kNoManager, 2, 0, 0, false), 0u);
    WaitFor(2);
    EXPECT_NE(hw.faceDetector.Peek<uint32_t>(0x330), 0xB2u);
    EXPECT_NE(hw.faceDetector.Peek<uint32_t>(0x430), 0xB2u);
    EXPECT_EQ(hw.faceDetectorCore.Peek<uint32_t>(0x7020), 0x5A01u);
    EXPECT_EQ(record->Word(0x220), 0x5A00u);
    Client::ReturnSlot(slot);
  });
}

// A client's own shadows come from the pools' free buffers after the
// request slots took theirs, named as its last logical DMA manager; the
// register shadow only when asked for, the detector's always. A pool with
// no free buffer leaves the shadow out instead of waiting for one.
TEST_F(CameraEngineServer, AClientsOwnShadowsTakeFreeBuffersAndNeverWaitForOne) {
  detectorBuffers = 6;  // the default image, four slots and one more
  WithServer([](CIspEngineServerWendo&, Client& fixture) {
    CIspBufferPool* const registers = CIspHWRegConfigWendo::pRegPool;
    CIspBufferPool* const detector = CIspFDRegConfigWendo::pRegPool;
    EXPECT_NE(fixture.OwnFDShadow(), nullptr);  // the sixth detector buffer
    EXPECT_EQ(fixture.OwnShadow(), nullptr);
    EXPECT_EQ(detector->Free(), 0u);
    uint32_t const free = registers->Free();
    ASSERT_GT(free, 0u);
    {
      Client flow("Flow", nullptr, 2, true);
      ASSERT_NE(flow.OwnShadow(), nullptr);
      EXPECT_STREQ(flow.OwnShadow()->Name(), "Flow_Reg9");
      auto* image = static_cast<CIspHWRegConfigWendo*>(CIspHWRegConfig::pDefaultHWRegValue);
      EXPECT_EQ(flow.OwnShadow()->Word(0x5EC), image->Word(0x5EC));  // a copy of the default image
      EXPECT_EQ(registers->Free(), free - 1);
      EXPECT_EQ(flow.OwnFDShadow(), nullptr);  // the detector's pool is empty
    }
    EXPECT_EQ(registers->Free(), free);
    std::vector<CIspBuffer*> taken;
    while (CIspBuffer* b = registers->TryGet()) taken.push_back(b);
    {
      Client late("Late", nullptr, 0, true);
      EXPECT_EQ(late.OwnShadow(), nullptr);
    }
    for (CIspBuffer* b : taken) b->Release();
  });
}

TEST_F(CameraEngineServer, TheServerGoneAfterTheConfigurationDriverLeavesNoDriverBehind) {
  WithServer([](CIspEngineServerWendo&, Client&) {
    ASSERT_NE(CConfigDrv::Existing(), nullptr);
    delete CConfigDrv::Existing();
  });
  EXPECT_EQ(configAfterServer, nullptr);
}

TEST_F(CameraEngineServer, ClientCallbacksAndRouting) {
  WithServer([](CIspEngineServerWendo& server, Client& client) {
    // 16 callbacks per source (one is taken by the fixture on 57).
    auto cb = [](void*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; };
    std::vector<uint32_t> handles;
    for (int k = 0; k < 16; ++k) handles.push_back(client.InterruptRegister(20, cb, nullptr));
    for (uint32_t k = 0; k < 16; ++k) EXPECT_EQ(handles[k], 20u << 8 | (k + 1)) << k;
    EXPECT_EQ(client.InterruptRegister(20, cb, nullptr), 0u);
    client.InterruptUnregister(handles[5]);
    client.InterruptUnregister(0x1234);  // not registered: nothing
    EXPECT_EQ(client.InterruptRegister(20, cb, nullptr), handles[5]);
    EXPECT_EQ(client.InterruptRegister(99, cb, nullptr), 0u);
    EXPECT_EQ(client.InterruptRegister(98, cb, nullptr), 98u << 8 | 1);  // the last source
    // The request slots' shadows, one a slot.
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(Client::ppReqList[k]->Name(), "IEC_Reg" + std::to_string(k));
    // Called only while unmasked: two unmasks and a mask leave it on.
    static int calls = 0;
    uint32_t const h = client.InterruptRegister(
        21, [](void*, uint32_t, uint32_t, uint32_t, uint32_t) { return ++calls; }, nullptr);
    ASSERT_NE(h, 0u);
    Client::ISRCallbackWithSource(&client, 21, 1, 0, 0);
    EXPECT_EQ(calls, 0);
    client.Unmask(21);
    client.Unmask(21);
    client.Mask(21);
    Client::ISRCallbackWithSource(&client, 21, 1, 0, 0);
    EXPECT_EQ(calls, 1);
    // Routing: destination 576 flags sections 15 and 17; 0 restores the own.
    uint32_t const slot = Client::TakeSlot();
    Client::sRouting const& r = Client::pReqInfo[slot];
    EXPECT_EQ(r.flags[29][30], 1u);
    client.DataDestinationConfig(29, 576, slot);
    EXPECT_EQ(r.flags[29][15], 1u);
    EXPECT_EQ(r.flags[29][17], 1u);
    EXPECT_EQ(r.high[29] & 1u << 2, 1u << 2);
    client.DataDestinationConfig(29, 0, slot);
    EXPECT_EQ(r.flags[29][15], 0u);
    EXPECT_EQ(r.flags[29][30], 1u);
    // Destination 0 clears low bits 0 and 4-17 (destinations 560-573) and
    // keeps the high mask.
    client.DataDestinationConfig(29, 560, slot);
    client.DataDestinationConfig(29, 573, slot);
    client.DataDestinationConfig(29, 0, slot);
    EXPECT_EQ(r.low[29] & 0x3FFF1u, 0u);
    EXPECT_EQ(r.high[29] & 1u << 2, 1u << 2);
    // Source 42 is the last routed.
    EXPECT_EQ(client.DataDestinationConfig(42, 576, slot), 0u);
    EXPECT_EQ(r.flags[42][15], 1u);
    client.DataDestinationConfig(42, 0, slot);
    // The aliases set their destination's bit and flag no section; the
    // destination id itself flags its section. A small value other than
    // an alias sets bit (value - 560) mod 32 and flags nothing.
    struct {
      uint32_t destination;
      bool high;
      uint32_t bit;
      int section;  // flagged after, -1 for none
    } const routes[] = {
        {574, true, 0, 31},   {4, false, 10, -1}, {8, false, 11, -1},  {128, true, 15, -1}, {256, true, 10, -1},
        {566, false, 10, 39}, {589, true, 15, 28}, {2, false, 18, -1},
    };
    for (auto const& c : routes) {
      client.DataDestinationConfig(29, 0, slot);
      EXPECT_EQ(client.DataDestinationConfig(29, c.destination, slot), 0u) << c.destination;
      EXPECT_EQ(((c.high ? r.high[29] : r.low[29]) >> c.bit) & 1u, 1u) << c.destination;
      EXPECT_EQ(r.low[29] & 1u, 0u) << c.destination;
      int flagged = 0;
      for (uint32_t s = 0; s < 42; ++s) flagged += s != 30 && r.flags[29][s];
      EXPECT_EQ(flagged, c.section < 0 ? 0 : 1) << c.destination;
      if (c.section >= 0) {
        EXPECT_EQ(r.flags[29][c.section], 1u) << c.destination;
      }
    }
    client.DataDestinationConfig(29, 0, slot);
    EXPECT_EQ(client.DataDestinationConfig(29, 16, slot), 0u);
    EXPECT_EQ(r.high[29] & (1u << 2 | 1u << 4 | 1u << 5), 1u << 2 | 1u << 4 | 1u << 5);
    EXPECT_EQ(r.flags[29][15] | r.flags[29][20] | r.flags[29][21], 0u);
    // On a source never routed: exactly those three.
    ASSERT_EQ(r.high[28], 0u);
    EXPECT_EQ(client.DataDestinationConfig(28, 16, slot), 0u);
    EXPECT_EQ(r.high[28], 1u << 2 | 1u << 4 | 1u << 5);
    client.DataDestinationConfig(29, 0, slot);
    EXPECT_EQ(client.DataDestinationConfig(43, 576, slot), 0xFFFFFFFFu);
    EXPECT_EQ(client.DataDestinationConfig(29, 576, 4), 0xFFFFFFFFu);
    // An operation naming a section past the engine's, more sections than
    // a request holds, or a count without a list is refused unsent.
    uint32_t const past[2] = {3, 42};
    uint32_t const many[43] = {};
    CIspHWRegConfigWendo* const op = Client::ppReqList[slot];
    EXPECT_EQ(client.StartAnOperatoin(op, 29, past, 2, Client::kNoManager, 0, nullptr, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(client.StartAnOperatoin(op, 29, many, 43, Client::kNoManager, 0, nullptr, 0, 0), 0xFFFFFFFFu);
    EXPECT_EQ(client.StartAnOperatoin(op, 29, nullptr, 1, Client::kNoManager, 0, nullptr, 0, 0), 0xFFFFFFFFu);
    Client::ReturnSlot(slot);
    // Sources-done bits 0 and 3 reach the owners of sources 14 and 17.
    CIspHwResourceServiceWendo& s = server.service;
    uint32_t const user = s.RegisterOneUser({0x54455354, 0, 0, nullptr});
    s.SourceGo(user, 14, 0);
    s.SourceGo(user, 17, 1);
    uint32_t per[CIspHwResourceServiceWendo::kUsers] = {};
    s.SourcesDone(1u | 1u << 3, per);
    EXPECT_EQ(per[user], 9u);
    EXPECT_EQ(s.OwnerOf(14), CIspHwResourceServiceWendo::kNone);
    s.UnRegisterOneUser(user);
  });
}

// Every callback of an unmasked source runs, the most recently registered
// first, with its own context and the value, source and two words given.
TEST_F(CameraEngineServer, ClientCallbacksRunNewestFirstWithTheirArguments) {
  WithServer([](CIspEngineServerWendo&, Client& client) {
    struct Call {
      void* context;
      uint32_t value, source, a, b;
      bool operator==(Call const&) const = default;
    };
    static std::vector<Call> calls;
    calls.clear();
    auto cb = [](void* context, uint32_t value, uint32_t source, uint32_t a, uint32_t b) {
      calls.push_back({context, value, source, a, b});
      return 0;
    };
    int first = 0, second = 0, third = 0;
    uint32_t const h1 = client.InterruptRegister(40, cb, &first);
    uint32_t const h2 = client.InterruptRegister(40, cb, &second);
    uint32_t const h3 = client.InterruptRegister(40, cb, &third);
    ASSERT_NE(h1 & h2 & h3, 0u);
    client.Unmask(40);
    EXPECT_TRUE(Client::ISRCallbackWithSource(&client, 40, 0x81, 5, 9));
    EXPECT_EQ(calls, (std::vector<Call>{{&third, 0x81, 40, 5, 9}, {&second, 0x81, 40, 5, 9}, {&first, 0x81, 40, 5, 9}}));
    // The middle one gone, the others keep their order.
    calls.clear();
    client.InterruptUnregister(h2);
    Client::ISRCallbackWithSource(&client, 40, 2, 3, 4);
    EXPECT_EQ(calls, (std::vector<Call>{{&third, 2, 40, 3, 4}, {&first, 2, 40, 3, 4}}));
    // Masked again: none runs.
    calls.clear();
    client.Mask(40);
    Client::ISRCallbackWithSource(&client, 40, 2, 3, 4);
    EXPECT_TRUE(calls.empty());
  });
}

// A request asked to dump with a manager replaces the last dump with a
// "PipeDump" bundle of 500 files whose data area is the used sections' DMA
// total and 1 MiB (the host world has no block for it: the refusal names
// the bundle and its size); a request not asked to dump leaves it alone.
TEST_F(CameraEngineServer, ADumpIsMadeOnlyWhenAskedAndKeptUntilTheNext) {
  WithServer([this](CIspEngineServerWendo&, Client& client) {
    uint32_t const slot = Client::TakeSlot();
    client.DataDestinationConfig(29, 589, slot);  // sections 28 and 30
    CISPLogicalDMAManagerWendo* const m = client.Manager(0);
    uint64_t const dma = m->GetWholeDMASizeBySection(28) + m->GetWholeDMASizeBySection(30);
    ASSERT_EQ(client.SourceGo(29, slot, 0, 1, 0, 0, true), 0u);
    WaitFor(1);
    CBundle* const dump = client.dumpBundle;
    ASSERT_NE(dump, nullptr);
    EXPECT_STREQ(dump->Name(), "PipeDump");
    std::string line = "bundle PipeDump: no block for ";
    line += std::to_string(dumpbundle::BlockSize(3, 500, static_cast<uint32_t>(dma + 0x100000)));
    line += " bytes";
    EXPECT_NE(yomble::testing::Captured().find(line), std::string::npos) << line;
    ASSERT_EQ(client.SourceGo(29, slot, Client::kNoManager, 2, 0, 0, false), 0u);
    WaitFor(2);
    EXPECT_EQ(client.dumpBundle, dump);
    // Asked again without a manager: the old dump goes, no new one is made.
    ASSERT_EQ(client.SourceGo(29, slot, Client::kNoManager, 3, 0, 0, true), 0u);
    WaitFor(3);
    EXPECT_EQ(client.dumpBundle, nullptr);
    Client::ReturnSlot(slot);
  });
}

// Requests whose sections another user holds wait in the loop's FIFOs
// (queue index + 2 x group index). Only a finished job retries them: up to
// three from FIFO 1, then one from each other FIFO in the FIFOs' order.
TEST_F(CameraEngineServer, AFinishedJobStartsThreeFromLoopFifoOneThenOneAFifo) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    CIspHwResourceServiceWendo& s = server.service;
    uint32_t const holder = s.RegisterOneUser({0x484F4C44, 0, 0, nullptr});
    uint8_t const held[] = {29, 30, 34, 35, 41};
    ASSERT_TRUE(s.AcquireSections(held, 5, holder, false, false));
    uint32_t const slot = Client::TakeSlot();
    hw.sources.SetNeverDone(24, true);
    ASSERT_EQ(client.SourceGo(24, slot, Client::kNoManager, 0, 0, 0, false), 0u);  // no sections: runs
    struct {
      uint32_t source, group, queue;
    } const waiting[] = {
        {28, 0, 1}, {29, 0, 1}, {27, 0, 1},  // FIFO 1
        {39, 0, 3},                          // FIFO 3
        {26, 1, 0},                          // FIFO 2
    };
    for (auto const& w : waiting)
      ASSERT_EQ(client.SourceGo(w.source, slot, Client::kNoManager, w.source, w.group, w.queue, false), 0u)
          << w.source;
    EXPECT_EQ(server.loads, 6u);  // every one loaded into a bank
    EXPECT_TRUE(ran.empty());
    // Released sections start nothing by themselves.
    s.ReleaseSections(held, 5, holder);
    EXPECT_EQ(hw.sources.Jobs(28), 0u);
    hw.sources.SetNeverDone(24, false);
    hw.sources.Finish(24);
    WaitFor(6);
    std::vector<unsigned> order;
    for (Ran const& r : ran) order.push_back(r.source);
    EXPECT_EQ(order, (std::vector<unsigned>{24, 28, 29, 27, 26, 39}));
    // The five started at once, on the one completion.
    for (size_t k = 2; k < ran.size(); ++k) EXPECT_EQ(ran[k].done, ran[1].done) << ran[k].source;
    // They finished together and were reported in the done bits' order
    // (slots 12-16 before 25), each with its own bit.
    std::vector<uint32_t> reported;
    for (auto const& d : done) {
      reported.push_back(d.a);
      EXPECT_EQ(d.value, 1u << ((d.a ? d.a : 24) - 14)) << d.a;
    }
    EXPECT_EQ(reported, (std::vector<uint32_t>{0, 26, 27, 28, 29, 39}));
    s.UnRegisterOneUser(holder);
    Client::ReturnSlot(slot);
  });
}

// Jobs of slots 8, 11, 12 and 17 that finish together are reported in the
// done bits' order: 0-8, then 12-16, then 9-11, then 17 on; while they wait
// for their sections each holds one of the loop's 160 records, the running
// job none; a done bit of a slot not in flight changes nothing.
TEST_F(CameraEngineServer, DoneBitsFinishTheirSlotsZeroToEightTwelveToSixteenThenNineToEleven) {
  WithServer([this](CIspEngineServerWendo& server, Client& client) {
    CIspHwResourceServiceWendo& s = server.service;
    uint32_t const holder = s.RegisterOneUser({0x484F4C44, 0, 0, nullptr});
    uint32_t const slot = Client::TakeSlot();
    // Sources 22, 25 and 31 routed to sections 2, 4 and 6; source 26 owns 34.
    ASSERT_EQ(client.DataDestinationConfig(22, 560, slot), 0u);
    ASSERT_EQ(client.DataDestinationConfig(25, 561, slot), 0u);
    ASSERT_EQ(client.DataDestinationConfig(31, 562, slot), 0u);
    uint8_t const held[] = {2, 4, 6, 34};
    ASSERT_TRUE(s.AcquireSections(held, 4, holder, false, false));
    hw.sources.SetNeverDone(24, true);
    ASSERT_EQ(client.SourceGo(24, slot, Client::kNoManager, 24, 0, 0, false), 0u);  // no sections: runs
    uint32_t const waiting[] = {31, 25, 26, 22};  // loop FIFOs 0-3
    for (uint32_t k = 0; k < 4; ++k)
      ASSERT_EQ(client.SourceGo(waiting[k], slot, Client::kNoManager, waiting[k], 0, k, false), 0u) << waiting[k];
    EXPECT_EQ(server.loads, 5u);
    infoText.clear();
    server.Info(&InfoInto);
    EXPECT_NE(infoText.find("  out = 4, avail = 156\n  No 10 source, bank = 24 0 \n"), std::string::npos) << infoText;
    s.ReleaseSections(held, 4, holder);
    // A done bit of a source that nothing runs (17, slot 3) finishes nothing
    // and starts none of the waiting.
    CIspEngineServerWendo::SourceDoneISR2(&server, 1u << 3, static_cast<eRivuInterruptSource>(57));
    hw.sources.SetNeverDone(24, false);
    hw.sources.Finish(24);
    WaitFor(5);
    std::vector<uint32_t> reported;
    for (auto const& d : done) {
      reported.push_back(d.a);
      EXPECT_EQ(d.value, 1u << (d.a - 14)) << d.a;
    }
    EXPECT_EQ(reported, (std::vector<uint32_t>{24, 22, 26, 25, 31}));
    for (size_t k = 2; k < ran.size(); ++k) EXPECT_EQ(ran[k].done, ran[1].done) << ran[k].source;
    s.UnRegisterOneUser(holder);
    Client::ReturnSlot(slot);
  });
}

// The resource service's users: a refused reservation with notify signals
// the user's notify semaphore at the next release (once); with wait the
// caller sleeps on its own semaphore until a release lets it in, and while
// it waits the same user is refused at once elsewhere; the done bits of a
// user's sources reach its interrupt buffer as one record each, with a
// signal of its event semaphore, and a full buffer drops the record and
// marks the overflow.
struct Waiter {
  static CIspHwResourceServiceWendo* service;
  static uint32_t user;
  static uint8_t bank;
  static int result;
  static void Run() {
    uint8_t const section = 5;
    result = service->AcquireBanks(&section, 1, &bank, user, true, false) ? 1 : 0;
  }
};
CIspHwResourceServiceWendo* Waiter::service = nullptr;
uint32_t Waiter::user = 0;
uint8_t Waiter::bank = 0xFF;
int Waiter::result = -1;

TEST_F(CameraEngineServer, ReservationsWaitOrNotifyAndDoneRecordsReachTheUsersBuffer) {
  WithServer([](CIspEngineServerWendo& server, Client&) {
    CIspHwResourceServiceWendo& s = server.service;
    SEMA const notify = IspSemaTake(), event = IspSemaTake();
    uint32_t const a = s.RegisterOneUser({0x41414141, 0, 0, nullptr});
    uint32_t const b = s.RegisterOneUser({0x42424242, notify, 0, nullptr});
    ASSERT_LT(a, CIspHwResourceServiceWendo::kUsers);
    ASSERT_LT(b, CIspHwResourceServiceWendo::kUsers);
    EXPECT_EQ(s.users[b].tag, 0x42424242u);
    EXPECT_NE(s.users[b].own, 0);
    uint8_t const section = 5;
    uint8_t bank0 = 0xFF, bank1 = 0xFF, other = 0xFF;
    ASSERT_TRUE(s.AcquireBanks(&section, 1, &bank0, a, false, false));
    ASSERT_TRUE(s.AcquireBanks(&section, 1, &bank1, a, false, false));
    EXPECT_EQ(bank0, 0u);
    EXPECT_EQ(bank1, 1u);
    // Refused with notify: the next release signals b's semaphore, once.
    KS_pend(notify);
    EXPECT_FALSE(s.AcquireBanks(&section, 1, &other, b, false, true));
    EXPECT_EQ(s.users[b].notifyWanted, 1u);
    s.ReleaseBanks(&section, 1, &bank1, a);
    EXPECT_EQ(KS_inqsema(notify), SEMA_DONE);
    EXPECT_EQ(s.users[b].notifyWanted, 0u);
    KS_pend(notify);
    ASSERT_TRUE(s.AcquireBanks(&section, 1, &bank1, a, false, false));
    s.ReleaseBanks(&section, 1, &bank1, a);
    EXPECT_NE(KS_inqsema(notify), SEMA_DONE);
    ASSERT_TRUE(s.AcquireBanks(&section, 1, &bank1, a, false, false));
    // Refused without notify: no mark.
    EXPECT_FALSE(s.AcquireBanks(&section, 1, &other, b, false, false));
    EXPECT_EQ(s.users[b].notifyWanted, 0u);
    // With wait: b sleeps in its own task until a's release.
    Waiter::service = &s;
    Waiter::user = b;
    static uint64_t stack[1024];
    TASK const t = KS_alloc_task();
    ASSERT_NE(t, 0);
    KS_deftask(t, 10, stack, sizeof stack, &Waiter::Run);
    KS_execute(t);
    EXPECT_EQ(Waiter::result, -1);
    EXPECT_EQ(s.users[b].waiting, 1u);
    // While it waits, b is refused at once, even for a free section.
    uint8_t const free = 6;
    EXPECT_FALSE(s.AcquireSections(&free, 1, b, false, false));
    EXPECT_EQ(s.state.sectionOwner[6], CIspHWStateWendo::kFree);
    s.ReleaseBanks(&section, 1, &bank0, a);
    EXPECT_EQ(Waiter::result, 1);
    EXPECT_EQ(Waiter::bank, 0u);
    EXPECT_EQ(s.users[b].waiting, 0u);
    EXPECT_EQ(s.state.bankOwner[5 * CIspHWStateWendo::kBanks + 0], b);
    s.ReleaseBanks(&section, 1, &bank0, b);
    s.ReleaseBanks(&section, 1, &bank1, a);
    // Done records: bits 0 and 3 for the owners of sources 14 and 17.
    CInterruptBuffer ring("ring", nullptr, 2);
    uint32_t const c = s.RegisterOneUser({0x43434343, 0, event, &ring});
    s.SourceGo(c, 14, 0);
    s.SourceGo(c, 17, 1);
    s.SourceGo(c, 20, 1);
    KS_pend(event);
    uint32_t per[CIspHwResourceServiceWendo::kUsers] = {};
    s.SourcesDone(1u | 1u << 3 | 1u << 6, per);
    EXPECT_EQ(per[c], 1u | 1u << 3 | 1u << 6);
    EXPECT_EQ(KS_inqsema(event), SEMA_DONE);
    ASSERT_EQ(ring.writeIndex, 2u);
    EXPECT_EQ(ring.writeCount, 2u);
    EXPECT_EQ(ring.errorCode, 1u);  // the third found the ring full
    CIspHwResourceServiceWendo::sDoneRecord records[2];
    std::memcpy(records, ring.ring, sizeof records);
    EXPECT_EQ(records[0].source, 57u);
    EXPECT_EQ(records[0].value, 1u);
    EXPECT_EQ(records[1].source, 57u);
    EXPECT_EQ(records[1].value, 8u);
    EXPECT_EQ(records[1].word, 0u);
    // An unregistered user is ignored.
    s.UnRegisterOneUser(c);
    s.SourceGo(c, 14, 0);
    EXPECT_EQ(s.OwnerOf(14), CIspHwResourceServiceWendo::kNone);
    EXPECT_FALSE(s.AcquireBanks(&section, 1, &other, c, false, true));
    for (uint32_t u : {a, b}) s.UnRegisterOneUser(u);
    IspSemaGive(notify);
    IspSemaGive(event);
  });
}

}  // namespace
