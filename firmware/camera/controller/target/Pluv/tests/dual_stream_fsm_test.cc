// The dual-stream state machine: every (state, event) pair against the
// table written out as a matrix, then the machine on the framework with
// the controller's actions: dual start and stop, standby and resume, raw
// reprocessing on the channel asked for, context switches routed by front
// end, a stop back to state 0 without actions, the single-stream path and
// a failing action that leaves the state.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/ds_controller_pluv.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/recorder.h"
#include "kernel_harness.h"
#include "recording_ports.h"
#include "yomble/rtxc/fsm.h"

namespace {

using camera::fakes::Recorder;
using yomble::testing::KernelHarness;

// Destinations by state (rows) and event (columns 0-13); -1: none.
constexpr int N = -1;
constexpr int kMatrix[dsfsm::kStates][dsfsm::kEvents] = {
    /* 0 */ {1, N, N, 2, N, N, 11, N, 12, N, 3, 4, N, N},
    /* 1 */ {N, 0, 5, 10, N, N, N, N, 14, N, N, 10, 1, N},
    /* 2 */ {10, N, N, N, 0, 6, 13, N, N, N, 10, N, N, 2},
    /* 3 */ {N, 0, 5, 10, N, N, N, N, 14, N, N, 10, 3, N},
    /* 4 */ {10, N, N, N, 0, 6, 13, N, N, N, 10, N, N, 4},
    /* 5 */ {1, 0, N, 7, N, N, 11, N, 16, N, N, N, N, N},
    /* 6 */ {8, N, N, 2, 0, N, 15, N, 12, N, N, N, N, N},
    /* 7 */ {10, 2, N, N, 2, 9, 13, N, N, N, N, N, N, N},
    /* 8 */ {N, 5, 9, 10, 1, N, N, N, 14, N, N, N, N, N},
    /* 9 */ {8, 5, N, 7, 2, N, 15, N, 16, N, N, N, N, N},
    /* 10 */ {N, 2, 7, N, 1, 8, N, N, N, N, N, N, 10, 10},
    /* 11 */ {N, 0, N, 13, N, N, N, 0, 17, N, N, N, N, N},
    /* 12 */ {14, N, N, N, 0, N, 17, N, N, 0, N, N, N, N},
    /* 13 */ {N, 2, N, N, 11, 15, N, 2, N, N, N, N, N, N},
    /* 14 */ {N, 12, 16, N, 1, N, N, N, N, 1, N, N, N, N},
    /* 15 */ {N, 6, N, 13, 11, N, N, 6, 17, N, N, N, N, N},
    /* 16 */ {14, 12, N, N, 5, N, 17, N, N, 5, N, N, N, N},
    /* 17 */ {N, 12, N, N, 11, N, N, 12, N, 11, N, N, N, N},
};

TEST(DualStreamMachine, EveryStateAndEventAgreesWithTheTable) {
  int transitions = 0;
  for (int s = 0; s < dsfsm::kStates; ++s)
    for (int e = 0; e < dsfsm::kEvents; ++e) {
      EXPECT_EQ(dsfsm::Destination(s, e), kMatrix[s][e]) << "state " << s << " event " << e;
      transitions += kMatrix[s][e] != N;
    }
  EXPECT_EQ(transitions, dsfsm::kTransitions);
  // The four full stops out of standby states that leave the pattern.
  EXPECT_EQ(dsfsm::Destination(7, 4), 2);
  EXPECT_EQ(dsfsm::Destination(9, 4), 2);
  EXPECT_EQ(dsfsm::Destination(8, 1), 5);
  EXPECT_EQ(dsfsm::Destination(9, 1), 5);
  // Each pair is listed once.
  for (int i = 0; i < dsfsm::kTransitions; ++i)
    for (int j = i + 1; j < dsfsm::kTransitions; ++j)
      EXPECT_FALSE(dsfsm::kTable[i].state == dsfsm::kTable[j].state && dsfsm::kTable[i].event == dsfsm::kTable[j].event)
          << i << " " << j;
}

// A controller with its machine on the framework's registry, channels 0-3
// with flow type 0 (the normal path) unless a test says otherwise.
struct Rig : PortsRig {
  CDSControllerPluv msc{"MSC", nullptr, false, nullptr, 4, false, false, 0, &ports};
  // Every channel's capture reports a sensor while the rig lives.
  uint8_t present[4];
  Rig() {
    msc.MachineCreate();
    for (unsigned long c = 0; c < 4; ++c) {
      msc.Pluv(c)->selectedFlowType = 0;
      present[c] = camera::fakes::Capture::hwInfo[c].sensorPresent;
      camera::fakes::Capture::hwInfo[c].sensorPresent = 1;
    }
  }
  ~Rig() {
    for (unsigned long c = 0; c < 4; ++c) camera::fakes::Capture::hwInfo[c].sensorPresent = present[c];
  }
  // The capture's streaming modes set since the last reset, in order.
  static std::vector<std::string> Modes() { return CallsOf({"CICBase::StreamingModeSet"}); }
};

TEST(DualStreamMachine, TwoStreamsStartTogetherAndTheSecondResumesAfterTheFirstStops) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    EXPECT_EQ(rig.msc.FsmState(), 0);
    EXPECT_EQ(rig.msc.ChannelStart(0), 0);
    EXPECT_EQ(rig.msc.FsmState(), 1);
    EXPECT_TRUE(Called("CImageFlow::ChannelStart(0, 2)"));
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelStart(1), 0);
    EXPECT_EQ(rig.msc.FsmState(), 10);
    // Stream 0 goes to the dual mode, then stream 1 starts on the second path.
    EXPECT_EQ(Rig::Modes(), (std::vector<std::string>{"CICBase::StreamingModeSet(0, 1, true)"}));
    EXPECT_TRUE(Called("CImageFlow::ChannelStart(1, 1)"));
    // Its configuration applied first: outputs, crops, defect tables.
    EXPECT_TRUE(Called("Trace::Post(430)"));
    EXPECT_TRUE(Called("Trace::Post(431)"));
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelStop(0, false), 0);
    EXPECT_EQ(rig.msc.FsmState(), 2);
    EXPECT_TRUE(Called("CImageFlow::ChannelStop(0)"));
    EXPECT_EQ(Rig::Modes(), (std::vector<std::string>{"CICBase::StreamingModeSet(1, 0, true)",
                                                      "CICBase::StreamingModeSet(1, 4, true)"}));
    EXPECT_EQ(rig.msc.Channel(0)->channelStarted, 0);
    EXPECT_EQ(rig.msc.Channel(1)->channelStarted, 1);
  });
}

TEST(DualStreamMachine, StandbyKeepsTheFlowAndAStartResumesTheCapture) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc.ChannelStart(0);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelStop(0, true), 0);
    EXPECT_EQ(rig.msc.FsmState(), 5);
    EXPECT_FALSE(Called("CImageFlow::ChannelStop(0)"));
    EXPECT_EQ(Rig::Modes(), (std::vector<std::string>{"CICBase::StreamingModeSet(0, 0, true)"}));
    EXPECT_EQ(rig.msc.Pluv(0)->standby, 1);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.ChannelStart(0), 0);
    EXPECT_EQ(rig.msc.FsmState(), 1);
    EXPECT_EQ(Rig::Modes(), (std::vector<std::string>{"CICBase::StreamingModeSet(0, 4, true)"}));
    EXPECT_FALSE(Called("Trace::Post(430)"));
    EXPECT_EQ(rig.msc.Pluv(0)->standby, 0);
    // Stop() brings the machine back to 0 without actions, and stops the
    // flow of a channel left in standby.
    rig.msc.ChannelStop(0, true);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.Stop(), 0);
    EXPECT_EQ(rig.msc.FsmState(), 0);
    EXPECT_EQ(CallsOf({"CImageFlow::"}), (std::vector<std::string>{"CImageFlow::ChannelStop(0)", "CImageFlow::Stop()"}));
    EXPECT_TRUE(Rig::Modes().empty());
  });
}

TEST(DualStreamMachine, RawReprocessingRunsOnTheChannelItIsAskedFor) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    // Channel 0 was the last started and stopped; the raw start is for 3.
    rig.msc.ChannelStart(0);
    rig.msc.ChannelStop(0, false);
    ASSERT_EQ(rig.msc.FsmState(), 0);
    Recorder::Instance().Reset();
    EXPECT_EQ(rig.msc.RawReprocessEnable(3, true), 0);
    EXPECT_EQ(rig.msc.FsmState(), 11);
    EXPECT_TRUE(Called("CImageFlow::ChannelStart(3, 5)"));
    EXPECT_FALSE(Called("CImageFlow::ChannelStart(0, 5)"));
    EXPECT_TRUE(Called("CSystemConfigurator::LoadRawReprocessingTunables(3)"));
    EXPECT_EQ(rig.msc.Pluv(3)->selectedFlowType, 0u);
    EXPECT_EQ(rig.msc.RawReprocessEnable(3, false), 0);
    EXPECT_EQ(rig.msc.FsmState(), 0);
    EXPECT_TRUE(Called("CSystemConfigurator::UnloadRawReprocessingTunables(3)"));
    // A channel past the last is refused before the machine.
    EXPECT_EQ(rig.msc.RawReprocessEnable(4, true), -1);
    EXPECT_EQ(rig.msc.FsmState(), 0);
  });
}

TEST(DualStreamMachine, ContextSwitchesGoToTheirFrontEndAndARejectionIsReported) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    uint64_t const params = 0x1122334455667788ull;
    // State 0 has no context switch: the capture hears the ISP is not
    // configured.
    rig.msc.ContextSwitchNotificaiton(0, &params);
    EXPECT_EQ(rig.msc.FsmState(), 0);
    EXPECT_TRUE(Called("CICBase::ISPConfigured(0, 0)"));
    // Channel 3 is on front end 0: its switch is stream 0's.
    rig.msc.ChannelStart(3);
    ASSERT_EQ(rig.msc.FsmState(), 1);
    Recorder::Instance().Reset();
    rig.msc.ContextSwitchNotificaiton(3, &params);
    EXPECT_EQ(rig.msc.FsmState(), 1);
    EXPECT_EQ(CallsOf({"CICBase::ISPConfigured"}), (std::vector<std::string>{"CICBase::ISPConfigured(3, 1)"}));
    EXPECT_EQ(rig.msc.Pluv(3)->contextSwitchParams, params);
    // Channel 2 is on front end 1, which does not stream: rejected.
    Recorder::Instance().Reset();
    rig.msc.ContextSwitchNotificaiton(2, &params);
    EXPECT_EQ(CallsOf({"CICBase::ISPConfigured"}), (std::vector<std::string>{"CICBase::ISPConfigured(1, 0)"}));
    rig.msc.ContextSwitchNotificaiton(9, &params);  // no such channel: nothing
    EXPECT_EQ(rig.msc.FsmState(), 1);
  });
}

TEST(DualStreamMachine, StartEventsFollowTheFlowTypeAndFrontEnd) {
  struct Case {
    unsigned long channel;
    uint32_t type;
    int state;
    unsigned long stream0, stream1;
  } const cases[] = {
      {0, 0, 1, 0, 1}, {0, 1, 3, 0, 1}, {3, 0, 1, 3, 1}, {3, 3, 3, 3, 1},
      {1, 0, 2, 0, 1}, {2, 3, 4, 0, 2}, {2, 2, 2, 0, 2}, {1, 1, 4, 0, 1},
  };
  for (Case const& c : cases) {
    KernelHarness h;
    h.Run([&] {
      Rig rig;
      // A configured channel: its start keeps the flow type it has.
      rig.msc.Channel(c.channel)->selectedConfig = 0;
      rig.msc.Pluv(c.channel)->selectedFlowType = c.type;
      EXPECT_EQ(rig.msc.ChannelStart(c.channel), 0);
      EXPECT_EQ(rig.msc.FsmState(), c.state) << c.channel << " type " << c.type;
      EXPECT_EQ(rig.msc.stream0Channel, c.stream0);
      EXPECT_EQ(rig.msc.stream1Channel, c.stream1);
    });
  }
}

TEST(DualStreamMachine, StopsToStandbyAndRefusalsLeaveTheState) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    rig.msc.ChannelStart(1);
    ASSERT_EQ(rig.msc.FsmState(), 2);
    EXPECT_EQ(rig.msc.ChannelStop(1, true), 0);
    EXPECT_EQ(rig.msc.FsmState(), 6);
    // A stop of a stream that is not running is no transition (status 1,
    // the host's "not accepted").
    EXPECT_EQ(rig.msc.ChannelStop(0, false), 1);
    EXPECT_EQ(rig.msc.FsmState(), 6);
    // A failing flow start fails the action: the state stays.
    Recorder::Instance().Script("CImageFlow::ChannelStart", {7});
    EXPECT_EQ(rig.msc.ChannelStart(0), eCFSMActionFailed);
    EXPECT_EQ(rig.msc.FsmState(), 6);
    EXPECT_EQ(rig.msc.ChannelStart(7), -1);
  });
}

// A stop ends the channel's temporal filter, enabled or only started (the
// host's disable keeps its reference frames), and the local raw output
// last, whose status is the stop's.
TEST(DualStreamMachine, AStopEndsTheTemporalFilterAndLastTheLocalRawOutput) {
  struct Case {
    char const* name;
    uint8_t enabled;
    uint64_t reference;
    bool standby;
    std::vector<std::string> calls;
  } const cases[] = {
      {"enabled", 1, 0x1000, false,
       {"CImageFlow::ChannelStop(0)", "CAlgoControlNoiClrProc::TFEnable(0, 0, 1)", "CImageFlow::CTFBufferFree(0)",
        "CImageFlow::ImageCaptureLocalRawOutDisable(0)"}},
      {"started, disabled by the host", 0, 0x1000, false,
       {"CImageFlow::ChannelStop(0)", "CImageFlow::CTFBufferFree(0)", "CImageFlow::ImageCaptureLocalRawOutDisable(0)"}},
      {"started, into standby", 0, 0x1000, true,
       {"CImageFlow::CTFBufferFree(0)", "CImageFlow::ImageCaptureLocalRawOutDisable(0)"}},
      {"never started", 0, 0, false, {"CImageFlow::ChannelStop(0)", "CImageFlow::ImageCaptureLocalRawOutDisable(0)"}},
  };
  for (Case const& k : cases) {
    KernelHarness h;
    h.Run([&k] {
      Rig rig;
      ASSERT_EQ(rig.msc.ChannelStart(0), 0);
      rig.msc.Pluv(0)->tfEnabled = k.enabled;
      rig.msc.Pluv(0)->tfReference = k.reference;
      Recorder::Instance().Reset();
      Recorder::Instance().Script("CImageFlow::ImageCaptureLocalRawOutDisable", {3});
      EXPECT_EQ(rig.msc.ChannelStop(0, k.standby), eCFSMActionFailed) << k.name;
      EXPECT_EQ(rig.msc.FsmState(), 1) << k.name;  // the failed action leaves the state
      EXPECT_EQ(CallsOf({"CImageFlow::ChannelStop", "CImageFlow::CTFBufferFree", "CAlgoControlNoiClrProc::TFEnable",
                         "CImageFlow::ImageCaptureLocalRawOutDisable"}),
                k.calls)
          << k.name;
      EXPECT_EQ(rig.msc.Pluv(0)->tfEnabled, 0) << k.name;
      EXPECT_EQ(rig.msc.Pluv(0)->tfReference, 0u) << k.name;
    });
  }
}

TEST(DualStreamMachine, TheSingleStreamPathRunsTheActionsDirectly) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Recorder::Instance().Default("CSystemConfigurator::SingleStreamGet", 1);
    EXPECT_EQ(rig.msc.ChannelStart(0), 0);
    EXPECT_EQ(rig.msc.FsmState(), 0);
    EXPECT_TRUE(Called("CImageFlow::ChannelStart(0, 1)"));
    EXPECT_EQ(rig.msc.ChannelStop(0, false), 0);
    EXPECT_TRUE(Called("CImageFlow::ChannelStop(0)"));
    EXPECT_EQ(rig.msc.FsmState(), 0);
  });
}

// Without a configurator the port answers its failure (all ones): that is
// no single-stream byte, so the start and stop go through the machine.
TEST(DualStreamMachine, WithoutAConfiguratorTheMachineRuns) {
  KernelHarness h;
  h.Run([] {
    Rig rig;
    Recorder::Instance().Default("CSystemConfigurator::SingleStreamGet", 0xFFFFFFFFu);
    EXPECT_EQ(rig.msc.ChannelStart(0), 0);
    EXPECT_NE(rig.msc.FsmState(), 0);
    EXPECT_EQ(rig.msc.ChannelStop(0, false), 0);
  });
}

}  // namespace
