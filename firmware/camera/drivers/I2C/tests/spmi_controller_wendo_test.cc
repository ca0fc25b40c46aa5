// The newest generation's SPMI controller on the controller's register
// model over the ISP's SPMI bus 0: set-up writes, transfers through the
// request and response FIFOs, the slaves' interrupt lines and their
// semaphores, faults, a full request queue, a broken response, a late
// response, polling and access before the blocks are known.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "board/camera_board.h"
#include "camera/spmi_controller.h"
#include "capture.h"
#include "isp/spmi_controller.h"
#include "isp_rig.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using camera::testing::IspRig;

constexpr uint64_t kBase = isp::kSpmiControllerBase, kConf = isp::kSpmiConfig;

class CameraSpmiWendo : public ::testing::Test {
 protected:
  CameraSpmiWendo()
      : model(0, rig.hw.spmi[0], [this](bool level) { rig.h.core.SetLineLevel(isp::kSpmiLine, level); }),
        conf("spmi-conf", kConf, isp::kSpmiConfigSize) {
    rig.bus.Attach(model.base(), model);
    rig.bus.Attach(conf.base(), conf);
    rig.hw.spmi[0].Attach(5, &slave);
  }
  void With(std::function<void(CSpmiControllerWendo&)> body) {
    rig.Run([&] {
      yomble::testing::CaptureLogger();
      mark = yomble::testing::Captured().size();
      auto spmi = std::make_unique<CSpmiControllerWendo>("Spmi00", nullptr, kConf, kBase, 25, 20);
      KS_delay(0, 1);
      body(*spmi);
    });
  }
  std::string Log() const { return yomble::testing::Captured().substr(mark); }

  IspRig rig;
  isp::SpmiController model;
  isp::RegisterBlock conf;
  isp::SpmiRegisterSlave slave;
  size_t mark = 0;
};

TEST_F(CameraSpmiWendo, SetUpRoutesTheControllerAndResetsItsVectors) {
  With([&](CSpmiControllerWendo& spmi) {
    EXPECT_TRUE(spmi.SpmiHwOK());
    EXPECT_EQ(spmi.ControllerIndex(), 0);
    EXPECT_EQ(conf.Peek<uint32_t>(0x34), 1u);
    EXPECT_EQ(model.Peek<uint32_t>(0x028), 0u);
    EXPECT_EQ(model.Peek<uint32_t>(0x000), 1u);
    EXPECT_EQ(model.Peek<uint32_t>(0x090), 1u);
    EXPECT_EQ(model.Resets(0), 1u);
    // Fault vectors 0xC4-0xDF and the response vector 0xC0 on, the rest off.
    for (unsigned i = 0; i < 9; ++i)
      EXPECT_EQ(model.EnableWord(0, i), i == 6 ? 0xFFFFFFF1u : 0u) << i;
    EXPECT_NE(Log().find("Spmi00: ConfigAndBaseAddressSet Wendo conf"), std::string::npos);
    EXPECT_EQ(spmi.IRQGetVector(), CSpmiControllerWendo::kNoVector);
    // Standby and active.
    EXPECT_EQ(spmi.Standby(true), 0);
    EXPECT_EQ(spmi.State(), 1u);
    EXPECT_EQ(spmi.Standby(false), 0);
    EXPECT_EQ(spmi.State(), 2u);
    EXPECT_EQ(spmi.Suspend(), 0);
    EXPECT_EQ(spmi.State(), 0u);
    // Another pair of bases: both are needed.
    EXPECT_EQ(spmi.ConfigAndBaseAddressSet(0, kBase), 1);
    EXPECT_EQ(spmi.ConfigAndBaseAddressSet(kConf, 0), 1);
    EXPECT_NE(Log().find("Spmi00:ConfigAndBaseAddressSet Invalid nullptr address param"), std::string::npos);
    EXPECT_EQ(spmi.RegBase(), kBase);
  });
}

// The controller's own interrupt line at the platform's interrupt manager:
// unmasked by the controller's task once its handler is on the line (a
// controller built by a task above its own finds no handler at set-up and
// leaves the line masked until its task starts), unmasked by a set-up once
// the handler is there, masked again by the destructor.
struct LateBuild {
  board::InterruptController* irqc;
  std::unique_ptr<CSpmiControllerWendo> spmi;
  bool masked_after_setup = false;
  bool done = false;
};

void BuildLate() {
  auto* b = static_cast<LateBuild*>(KS_inqtask_arg(0));
  b->spmi = std::make_unique<CSpmiControllerWendo>("Spmi01", nullptr, kConf, kBase, isp::kSpmiLine, 60);
  b->masked_after_setup = b->irqc->ExternalMasked(isp::kSpmiLine);
  b->done = true;
}

TEST_F(CameraSpmiWendo, TheControllersLineIsUnmaskedWhileItServes) {
  board::InterruptController irqc;
  ASSERT_TRUE(rig.bus.Attach(CPlatformISRManager::kBase, irqc));
  std::vector<bool> masked;
  LateBuild late{&irqc, nullptr};
  rig.Run([&] {
    auto* isr = new CPlatformISRManager("ISR", nullptr);
    masked.push_back(irqc.ExternalMasked(isp::kSpmiLine));
    auto spmi = std::make_unique<CSpmiControllerWendo>("Spmi00", nullptr, kConf, kBase, isp::kSpmiLine, 20);
    KS_delay(0, 1);
    masked.push_back(irqc.ExternalMasked(isp::kSpmiLine));
    isr->Mask(isp::kSpmiLine);
    EXPECT_EQ(spmi->ConfigAndBaseAddressSet(kConf, kBase), 0);
    masked.push_back(irqc.ExternalMasked(isp::kSpmiLine));
    spmi.reset();
    masked.push_back(irqc.ExternalMasked(isp::kSpmiLine));
    CTaskPool::instance->Spawn("SpmiBuild", 10, 4096, &BuildLate, &late, false);
    KS_delay(0, 2);
    EXPECT_TRUE(late.done);
    masked.push_back(late.masked_after_setup);
    masked.push_back(irqc.ExternalMasked(isp::kSpmiLine));
    late.spmi.reset();
    delete isr;
  });
  rig.bus.Detach(irqc);
  EXPECT_EQ(masked, (std::vector<bool>{true, false, false, true, true, false}));
}

TEST_F(CameraSpmiWendo, TransfersGoThroughTheFifosAndReadBackTheSlave) {
  With([&](CSpmiControllerWendo& spmi) {
    uint8_t data[20];
    for (int k = 0; k < 20; ++k) data[k] = static_cast<uint8_t>(0xA0 + k);
    uint8_t const a16[2] = {0x12, 0x00}, a8[1] = {0x40};
    EXPECT_EQ(spmi.Write(5, a16, 2, data, 20, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(slave.Get(0x1213), 0xB3);
    uint8_t back[20] = {};
    EXPECT_EQ(spmi.Read(5, a16, 2, back, 20, CIOController::kDefaultTimeout), 0);
    EXPECT_EQ(std::string(back, back + 20), std::string(data, data + 20));
    // Five data bytes: the command word and two data words, the second
    // holding only the fifth byte.
    size_t const before = model.RequestWords().size();
    EXPECT_EQ(spmi.Write(5, a8, 1, data, 5, 10), 0);
    auto const words = model.RequestWords();
    ASSERT_EQ(words.size() - before, 3u);
    EXPECT_EQ(words[before] & 0xFF, 0x04u);
    EXPECT_EQ(words[before + 1], 0xA3A2A1A0u);
    EXPECT_EQ(words[before + 2], 0x000000A4u);
    EXPECT_EQ(slave.Get(0x44), 0xA4);
    // A register read and register writes.
    slave.Set(0x1F, 0x5A);
    uint8_t const r1f[1] = {0x1F};
    uint8_t b = 0;
    EXPECT_EQ(spmi.Read(5, r1f, 1, &b, 1, 10), 0);
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(spmi.Write(5, uint16_t{0x0300}, uint16_t{0xBEEF}, 0), 0);
    EXPECT_EQ(slave.Get(0x0300), 0xBE);
    EXPECT_EQ(slave.Get(0x0301), 0xEF);
    EXPECT_EQ(spmi.FreeHandles(), CSpmiController::kHandles);
    EXPECT_EQ(spmi.PendingCount(), 0u);
    EXPECT_EQ(model.ResponseWords(0), 0u);
  });
}

TEST_F(CameraSpmiWendo, EachLineKeepsUpToFourSemaphoresInOrder) {
  With([&](CSpmiControllerWendo& spmi) {
    long const s[5] = {101, 102, 103, 104, 105};
    EXPECT_EQ(spmi.ExternalInterruptSemaRegister(9, 21, s[0]), 0);
    EXPECT_EQ(spmi.ExternalInterruptSemaRegister(9, 21, s[0]), 0);  // a duplicate: logged, kept once
    EXPECT_NE(Log().find("dup IRQ 21 idx 0"), std::string::npos);
    EXPECT_EQ(spmi.LineSemas(21)[1], 0);
    for (int k = 1; k < 4; ++k) EXPECT_EQ(spmi.ExternalInterruptSemaRegister(9, 21, s[k]), 0);
    EXPECT_EQ(spmi.ExternalInterruptSemaRegister(9, 21, s[4]), 1);
    EXPECT_NE(Log().find("IRQ 21 SEMA list full!"), std::string::npos);
    EXPECT_EQ(spmi.ExternalInterruptSemaRegister(9, 21, s[1]), 1);  // a full row refuses before the duplicate
    EXPECT_EQ(Log().find("dup IRQ 21 idx 1"), std::string::npos);
    EXPECT_EQ(spmi.LineSlave(21), 9);
    EXPECT_EQ(model.EnableWord(0, 0), 1u << 21);
    // The first of four out: the others move up in order; the vector stays on.
    EXPECT_EQ(spmi.ExternalInterruptSemaUnregister(21, s[0]), 0);
    EXPECT_EQ(spmi.LineSemas(21)[0], s[1]);
    EXPECT_EQ(spmi.LineSemas(21)[1], s[2]);
    EXPECT_EQ(spmi.LineSemas(21)[2], s[3]);
    EXPECT_EQ(spmi.LineSemas(21)[3], 0);
    EXPECT_EQ(model.EnableWord(0, 0), 1u << 21);
    EXPECT_EQ(spmi.ExternalInterruptSemaUnregister(21, s[4]), 1);  // not on the line
    for (int k = 1; k < 4; ++k) EXPECT_EQ(spmi.ExternalInterruptSemaUnregister(21, s[k]), 0);
    EXPECT_EQ(model.EnableWord(0, 0), 0u);
    // Line 0xC5: vector 0xE5, enable word 7 bit 5.
    EXPECT_EQ(CSpmiControllerWendo::LineVector(0xC5), 0xE5u);
    EXPECT_EQ(spmi.ExternalInterruptSemaRegister(9, 0xC5, s[0]), 0);
    EXPECT_EQ(model.EnableWord(0, 7), 1u << 5);
    // A reset empties every line.
    EXPECT_EQ(spmi.Reset(), 0);
    EXPECT_EQ(spmi.LineSemas(0xC5)[0], 0);
    EXPECT_EQ(model.EnableWord(0, 7), 0u);
    // Vectors out of range are not touched.
    EXPECT_FALSE(spmi.IRQEnableVector(0x120, true));
    spmi.IRQClearVector(0x200);
    EXPECT_EQ(model.EnableWord(0, 8), 0u);
    // In range: the enable argument comes back; the last vector is word 8's bit 31.
    EXPECT_TRUE(spmi.IRQEnableVector(0x11F, true));
    EXPECT_EQ(model.EnableWord(0, 8), 1u << 31);
    EXPECT_FALSE(spmi.IRQEnableVector(0x11F, false));
    EXPECT_EQ(model.EnableWord(0, 8), 0u);
  });
}

TEST_F(CameraSpmiWendo, TheSharedGroupStaysOnUntilItsLastUserLeaves) {
  With([&](CSpmiControllerWendo& spmi) {
    spmi.ExternalInterruptEnable(3, true);
    EXPECT_EQ(model.Peek<uint32_t>(0x040), 1u << 3);
    spmi.ExternalInterruptEnable(0, false);
    spmi.ExternalInterruptEnable(0, false);
    EXPECT_EQ(model.Peek<uint32_t>(0x040), 0xF0008u);
    spmi.ExternalInterruptDisable(0, false);
    EXPECT_EQ(model.Peek<uint32_t>(0x040), 0xF0008u);
    spmi.ExternalInterruptDisable(0, false);
    EXPECT_EQ(model.Peek<uint32_t>(0x040), 1u << 3);
    spmi.ExternalInterruptDisable(0, false);  // one too many: nothing
    spmi.ExternalInterruptDisable(3, true);
    EXPECT_EQ(model.Peek<uint32_t>(0x040), 0u);
    spmi.SetClockPause(2, 7);
    EXPECT_EQ(model.Peek<uint32_t>(0x058), 7u);
    // A setting past the sixteenth would land on the controller enable at 0x090.
    spmi.SetClockPause(16, 0);
    EXPECT_EQ(model.Peek<uint32_t>(0x090), 1u);
    // The debug level: the previous one comes back.
    int const before = spmi.DbgLevelSet(30);
    EXPECT_EQ(spmi.DbgLevelSet(before), 30);
  });
}

TEST_F(CameraSpmiWendo, FaultsFullQueuesAndBrokenResponsesFailTheTransfer) {
  With([&](CSpmiControllerWendo& spmi) {
    uint8_t const a[1] = {0x30};
    uint8_t d[2] = {};
    // No slave 6: a fault on vector 0xC5, the read times out.
    EXPECT_EQ(spmi.Read(6, a, 1, d, 2, 10), 2);
    KS_delay(0, 2);
    EXPECT_NE(Log().find("FAULT! Type 0x1 cmdId 0x21 slaveId 0x6 addr 0x30 err 0x1"), std::string::npos);
    EXPECT_EQ(spmi.LastFaultIndex(), 1);
    // A full request queue: five tries, then 1.
    model.SetRequestQueueFull(true);
    EXPECT_EQ(spmi.Read(5, a, 1, d, 2, 10), 1);
    EXPECT_NE(Log().find("RO_QUEUE full! queue status 0x1000200"), std::string::npos);
    EXPECT_NE(Log().find(", tries 5.\n"), std::string::npos);
    model.SetRequestQueueFull(false);
    // A response without its data word: dropped, the read times out.
    model.TruncateNextResponse();
    EXPECT_EQ(spmi.Read(5, a, 1, d, 2, 10), 2);
    EXPECT_NE(Log().find("ext word missing! header 0x000521 rsp_ent 1 expected 2"), std::string::npos);
    EXPECT_EQ(model.ResponseWords(0), 0u);
    // Nothing left: a dequeue says the queue is empty and takes nothing.
    CSpmiResponse none;
    EXPECT_EQ(spmi.ResponseDequeue(&none), 1);
    EXPECT_NE(Log().find("Spmi00:ResponseDequeue Response queue empty\n"), std::string::npos) << Log();
    EXPECT_EQ(spmi.FreeHandles(), CSpmiController::kHandles);
    EXPECT_EQ(spmi.PendingCount(), 0u);
    // Afterwards the controller serves again.
    slave.Set(0x30, 0x42);
    EXPECT_EQ(spmi.Read(5, a, 1, d, 1, 10), 0);
    EXPECT_EQ(d[0], 0x42);
  });
}

TEST_F(CameraSpmiWendo, ALateResponseIsUnexpectedAndFaultsDrainOnReset) {
  With([&](CSpmiControllerWendo& spmi) {
    slave.Set(0x30, 0x77);
    uint8_t const a[1] = {0x30};
    uint8_t abandoned[2] = {0, 0};
    model.HoldResponses(true);
    EXPECT_EQ(spmi.Read(5, a, 1, abandoned, 2, 10), 2);
    EXPECT_EQ(spmi.PendingCount(), 0u);
    model.HoldResponses(false);
    model.ReleaseResponses();
    KS_delay(0, 2);
    EXPECT_EQ(abandoned[0], 0);
    EXPECT_NE(Log().find("Unexpected response! cmdId 0x20"), std::string::npos);
    // A fault of kind 0 with its extension word, and one without: a reset
    // drains and counts them.
    model.QueueFault(0x00300521u, true, 0x8005u, 0x120);
    model.QueueFault(0x00300521u, false, 0, 0x120);
    EXPECT_EQ(spmi.DrainFaultQueue(true), 0);
    EXPECT_EQ(spmi.FaultCount(), 2u);
    EXPECT_NE(Log().find("ext word missing! header 0x300521 fault_ent 1"), std::string::npos);
    EXPECT_NE(Log().find("err 0x5"), std::string::npos);
    // A lone fault of kind 0: its two entries are the fault and its
    // extension, which is read with it, not left to pass for a next fault.
    model.QueueFault(0x00300521u, true, 0x8006u, 0x120);
    EXPECT_EQ(spmi.DrainFaultQueue(true), 0);
    EXPECT_EQ(spmi.FaultCount(), 3u);
    EXPECT_NE(Log().find("err 0x6"), std::string::npos);
    EXPECT_EQ(Log().find("fault_ent 2"), std::string::npos);
    // The count is the one the information prints, and a reset clears it
    // after draining (nothing is queued now).
    spmi.CObject::Info(&CLogger::Print);
    EXPECT_NE(Log().find("  m_faultCount = 3\n"), std::string::npos) << Log();
    EXPECT_EQ(spmi.Reset(), 0);
    EXPECT_EQ(spmi.FaultCount(), 0u);
    model.QueueFault(0x00300521u, true, 0x8007u, 0x120);
    EXPECT_EQ(spmi.Reset(), 0);
    EXPECT_EQ(spmi.FaultCount(), 0u);
    EXPECT_NE(Log().find("err 0x7"), std::string::npos);
  });
}

TEST_F(CameraSpmiWendo, PollingWaitsForAResponseOrGivesUp) {
  With([&](CSpmiControllerWendo& spmi) {
    EXPECT_EQ(spmi.PollWait(3), 2);
    EXPECT_NE(Log().find("Spmi00:PollWait Exceeds maximum tries while waiting!"), std::string::npos);
    EXPECT_EQ(spmi.PollWait(0), 1);  // no waiting, nothing there
    // A response waiting: taken at once (unexpected: nobody asked).
    model.SetRequestQueueFull(false);
    model.HoldResponses(true);
    uint8_t const a[1] = {0x30};
    uint8_t d[1] = {};
    EXPECT_EQ(spmi.Read(5, a, 1, d, 1, 10), 2);
    model.HoldResponses(false);
    // The line stays quiet: the response vector off while it is released.
    spmi.IRQEnableVector(CSpmiController::kResponseVector, false);
    model.ReleaseResponses();
    EXPECT_EQ(model.ResponseWords(0), 2u);
    EXPECT_EQ(spmi.PollWait(0), 1);  // unmatched
    EXPECT_NE(Log().find("Unexpected response!"), std::string::npos);
    EXPECT_EQ(model.ResponseWords(0), 0u);
  });
}

TEST(CameraSpmiWendoUnmapped, RegistersAreNotTouchedBeforeBothBlocksAreKnown) {
  IspRig rig;
  rig.Run([&] {
    yomble::testing::CaptureLogger();
    size_t const mark = yomble::testing::Captured().size();
    {
      CSpmiControllerWendo spmi("Spmi00", nullptr, 0, 0, 30, 20);
      EXPECT_FALSE(spmi.SpmiHwOK());
      EXPECT_EQ(spmi.ControllerIndex(), 0xFF);
      EXPECT_EQ(spmi.RegRead(kBase, 0x400), 0u);
      spmi.RegWrite(kBase, 0x090, 1);
      EXPECT_EQ(spmi.IRQGetVector(), CSpmiControllerWendo::kNoVector);
    }
    std::string const log = yomble::testing::Captured().substr(mark);
    EXPECT_NE(log.find("Spmi00:ConfigAndBaseAddressSet Invalid nullptr address param"), std::string::npos);
    EXPECT_NE(log.find("Spmi00: RegWrite SPMI unmapped, skip!"), std::string::npos);
  });
}

}  // namespace
