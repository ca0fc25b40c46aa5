// The dual-stream state machine: what each of the two front ends does
// (stopped, streaming, streaming through DMA, standby, raw reprocessing)
// and the actions that start or stop one stream as the other allows. The
// table is data; the framework's state machine runs it with the
// controller as context.
#include <cstring>

#include "camera/ds_controller_pluv.h"
#include "yomble/rtxc/fsm.h"

namespace dsfsm {

// Every transition, by source state (the order of the states' listing).
sTransition const kTable[kTransitions] = {
    {0, 0, 1, "Ch0StartEvent"}, {0, 3, 2, "Ch1StartEvent"}, {0, 10, 3, "Ch0StartEventDMA"},
    {0, 11, 4, "Ch1StartEventDMA"}, {0, 6, 11, "Ch0RawStartEvent"}, {0, 8, 12, "Ch1RawStartEvent"},
    {11, 1, 0, "Ch0StopEvent"}, {11, 7, 0, "Ch0StopEvent"}, {11, 3, 13, "Ch1StartEventInRawCh0Event"},
    {11, 8, 17, "Ch1RawStartEvent"},
    {12, 4, 0, "Ch1StopEvent"}, {12, 9, 0, "Ch1StopEvent"}, {12, 0, 14, "Ch0StartEventInRawCh1Event"},
    {12, 6, 17, "Ch0RawStartEvent"},
    {1, 1, 0, "Ch0StopEvent"}, {1, 2, 5, "Ch0StopEvent"}, {1, 3, 10, "Ch1StartEventDual"},
    {1, 11, 10, "Ch1StartEventDual"}, {1, 12, 1, "Ch0ContextSwitchEvent"}, {1, 8, 14, "Ch1RawStartInCh0Event"},
    {2, 4, 0, "Ch1StopEvent"}, {2, 5, 6, "Ch1StopEvent"}, {2, 0, 10, "Ch0StartEventDual"},
    {2, 10, 10, "Ch0StartEventDual"}, {2, 13, 2, "Ch1ContextSwitchEvent"}, {2, 6, 13, "Ch0RawStartInCh1Event"},
    {3, 1, 0, "Ch0StopEvent"}, {3, 2, 5, "Ch0StopEvent"}, {3, 3, 10, "Ch1StartEventDual"},
    {3, 11, 10, "Ch1StartEventDual"}, {3, 12, 3, "Ch0ContextSwitchEvent"}, {3, 8, 14, "Ch1RawStartInCh0Event"},
    {4, 4, 0, "Ch1StopEvent"}, {4, 5, 6, "Ch1StopEvent"}, {4, 0, 10, "Ch0StartEventDual"},
    {4, 10, 10, "Ch0StartEventDual"}, {4, 13, 4, "Ch1ContextSwitchEvent"}, {4, 6, 13, "Ch0RawStartInCh1Event"},
    {5, 1, 0, "Ch0StopEvent"}, {5, 0, 1, "Ch0StartEvent"}, {5, 3, 7, "Ch1StartEvent"},
    {5, 6, 11, "Ch0Standby2RawEvent"}, {5, 8, 16, "Ch1RawStartInS0Event"},
    {6, 4, 0, "Ch1StopEvent"}, {6, 3, 2, "Ch1StartEvent"}, {6, 0, 8, "Ch0StartEvent"},
    {6, 8, 12, "Ch1Standby2RawEvent"}, {6, 6, 15, "Ch0RawStartInS1Event"},
    {10, 1, 2, "Ch0StopEventDual"}, {10, 4, 1, "Ch1StopEventDual"}, {10, 12, 10, "Ch0ContextSwitchEvent"},
    {10, 13, 10, "Ch1ContextSwitchEvent"}, {10, 2, 7, "Ch0StopEventDual"}, {10, 5, 8, "Ch1StopEventDual"},
    {7, 1, 2, "Ch0StopEvent"}, {7, 0, 10, "Ch0StartEventDual"}, {7, 6, 13, "Ch0RawStartInS0R1Event"},
    {7, 5, 9, "Ch1StopEvent"}, {7, 4, 2, "Ch1StopEvent"},
    {8, 4, 1, "Ch1StopEvent"}, {8, 3, 10, "Ch1StartEventDual"}, {8, 8, 14, "Ch1RawStartInS1R0Event"},
    {8, 2, 9, "Ch0StopEvent"}, {8, 1, 5, "Ch0StopEvent"},
    {9, 1, 5, "Ch0StopEvent"}, {9, 4, 2, "Ch1StopEvent"}, {9, 0, 8, "Ch0StartEvent"}, {9, 3, 7, "Ch1StartEvent"},
    {9, 6, 15, "Ch0Standby2RawEvent"}, {9, 8, 16, "Ch1Standby2RawEvent"},
    {13, 1, 2, "Ch0StopEventDual"}, {13, 7, 2, "Ch0StopEventDual"}, {13, 4, 11, "Ch1StopEvent"},
    {13, 5, 15, "Ch1StopEvent"},
    {14, 4, 1, "Ch1StopEventDual"}, {14, 9, 1, "Ch1StopEventDual"}, {14, 1, 12, "Ch0StopEvent"},
    {14, 2, 16, "Ch0StopEvent"},
    {15, 1, 6, "Ch0StopEvent"}, {15, 7, 6, "Ch0StopEvent"}, {15, 3, 13, "Ch1StartEventInRawCh0Event"},
    {15, 4, 11, "Ch1StopEvent"}, {15, 8, 17, "Ch1RawStartEvent"},
    {16, 4, 5, "Ch1StopEvent"}, {16, 9, 5, "Ch1StopEvent"}, {16, 0, 14, "Ch0StartEventInRawCh1Event"},
    {16, 1, 12, "Ch0StopEvent"}, {16, 6, 17, "Ch0RawStartEvent"},
    {17, 1, 12, "Ch0StopEvent"}, {17, 7, 12, "Ch0StopEvent"}, {17, 4, 11, "Ch1StopEvent"},
    {17, 9, 11, "Ch1StopEvent"},
};

int Destination(int state, int event) {
  for (sTransition const& t : kTable)
    if (t.state == state && t.event == event) return t.destination;
  return -1;
}

}  // namespace dsfsm

namespace {

CDSControllerPluv* Self(void* context) { return static_cast<CDSControllerPluv*>(context); }

// One framework action per name of the table.
#define DS_ACTIONS(X)                                                                                           \
  X(Ch0StartEvent) X(Ch1StartEvent) X(Ch0StartEventDMA) X(Ch1StartEventDMA) X(Ch0RawStartEvent)                 \
  X(Ch1RawStartEvent) X(Ch1StartEventInRawCh0Event) X(Ch0StartEventInRawCh1Event) X(Ch1StartEventDual)         \
  X(Ch0StartEventDual) X(Ch1RawStartInCh0Event) X(Ch0RawStartInCh1Event) X(Ch1RawStartInS0Event)               \
  X(Ch0RawStartInS1Event) X(Ch0Standby2RawEvent) X(Ch1Standby2RawEvent) X(Ch0RawStartInS0R1Event)               \
  X(Ch1RawStartInS1R0Event) X(Ch0StopEvent) X(Ch1StopEvent) X(Ch0StopEventDual) X(Ch1StopEventDual)             \
  X(Ch0ContextSwitchEvent) X(Ch1ContextSwitchEvent)
#define DS_ACTION_FN(name) \
  int name(void* context) { return Self(context)->RunAction(#name); }
DS_ACTIONS(DS_ACTION_FN)
#undef DS_ACTION_FN

struct sNamedAction {
  char const* name;
  tCFSMActionFn fn;
};
#define DS_ACTION_ROW(name) {#name, name},
sNamedAction const kActions[] = {DS_ACTIONS(DS_ACTION_ROW)};
#undef DS_ACTION_ROW

tCFSMActionFn ActionFn(char const* name) {
  for (sNamedAction const& a : kActions)
    if (std::strcmp(a.name, name) == 0) return a.fn;
  return nullptr;
}

char const* const kStateNames[dsfsm::kStates] = {
    "S0_STOP_S1_STOP", "S0_STREAM", "S1_STREAM", "S0_DMA", "S1_DMA", "S0_STANDBY", "S1_STANDBY",
    "S0_STANDBY_S1_STREAM", "S0_STREAM_S1_STANDBY", "S0_STANDBY_S1_STANDBY", "S0_STREAM_S1_STREAM", "S0_RAW",
    "S1_RAW", "S0_RAW_S1_STREAM", "S0_STREAM_S1_RAW", "S0_RAW_S1_STANDBY", "S0_STANDBY_S1_RAW", "S0_RAW_S1_RAW"};
char const* const kEventNames[dsfsm::kEvents] = {
    "S0_START", "S0_STOP", "S0_STOP_STANDBY", "S1_START", "S1_STOP", "S1_STOP_STANDBY", "S0_RAW_START",
    "S0_RAW_STOP", "S1_RAW_START", "S1_RAW_STOP", "S0_DMA_START", "S1_DMA_START", "S0_CONTEXT_SWITCH",
    "S1_CONTEXT_SWITCH"};

// The framework's table: begin, each state with its transitions, end.
sCFSMElem const* MachineTable() {
  static sCFSMElem elems[2 + dsfsm::kStates + dsfsm::kTransitions];
  static bool built = false;
  if (!built) {
    unsigned n = 0;
    elems[n++] = FSMBegin("fsmDSC");
    for (int s = 0; s < dsfsm::kStates; ++s) {
      elems[n++] = FSMState(static_cast<uint32_t>(s), kStateNames[s], nullptr, nullptr);
      for (dsfsm::sTransition const& t : dsfsm::kTable)
        if (t.state == s)
          elems[n++] = FSMTransition(static_cast<uint32_t>(t.event), kEventNames[t.event],
                                     static_cast<uint32_t>(t.destination), kStateNames[t.destination],
                                     ActionFn(t.action));
    }
    elems[n++] = FSMEnd();
    built = true;
  }
  return elems;
}

}  // namespace

void CDSControllerPluv::MachineCreate() {
  if (!fsm && CFSM::instance) fsm = CFSM::instance->Create(MachineTable(), "fsmDSC", this, 0, 10, 16, 10);
}

void CDSControllerPluv::ResetMachine() {
  // State 0 without running any action: a fresh machine.
  if (!fsm || !CFSM::instance) return;
  CFSM::instance->Delete(fsm);
  fsm = nullptr;
  MachineCreate();
}

int CDSControllerPluv::FsmState() const { return fsm ? CFSM::Get(fsm) : -1; }

int CDSControllerPluv::Post(int event) {
  if (!fsm) return -1;
  fsmResult = eCFSMNoTransition;
  auto const done = [](void* context, int status) { Self(context)->fsmResult = status; };
  if (CFSM::PostCallback(fsm, event, done) != 0) return -1;
  return fsmResult;
}

void CDSControllerPluv::ContextSwitchNotificaiton(unsigned long c, void const* params) {
  if (c >= ChannelCount()) return;
  uint64_t value = 0;
  if (params) std::memcpy(&value, params, sizeof value);
  pluv[c].contextSwitchParams = value;
  if (!fsm) return;
  // Channels 0 and 3 share front end 0; 1 and 2 front end 1.
  bool const s0 = OnStream0(c);
  auto const rejected0 = [](void* context, int status) {
    if (status) Self(context)->Ports()->Call("CICBase", "ISPConfigured", {Self(context)->stream0Channel, 0});
  };
  auto const rejected1 = [](void* context, int status) {
    if (status) Self(context)->Ports()->Call("CICBase", "ISPConfigured", {Self(context)->stream1Channel, 0});
  };
  CFSM::PostCallback(fsm, s0 ? dsfsm::kS0ContextSwitch : dsfsm::kS1ContextSwitch,
                     s0 ? static_cast<tCFSMCallback>(rejected0) : static_cast<tCFSMCallback>(rejected1));
}

int CDSControllerPluv::RunAction(char const* action) {
  unsigned long const c = currentChannel;
  sDSCChannelInfo* r = Channel(c);
  if (!r || !action || !*action) return -1;
  sDSCChannelInfoPluv& p = pluv[c];
  auto const is = [action](char const* name) { return std::strcmp(action, name) == 0; };
  auto const capture = [](unsigned long ch, int mode) {
    return CICBase::StreamingModeSet(ch, mode, true);
  };
  auto const flowStart = [this, c](int mode) { return static_cast<int>(Port("CImageFlow", "ChannelStart", {c, static_cast<uint64_t>(mode)})); };
  // A start: the configuration and the flow in `flowMode`, or from
  // standby the capture resumed in `captureMode`.
  auto const start = [&](int flowMode, int captureMode) {
    if (!p.standby) {
      ChannelConfigurationApply(r);
      return flowStart(flowMode);
    }
    int const s = capture(c, captureMode);
    p.standby = 0;
    return s;
  };
  auto const rawStart = [&](int flowMode) {
    RawReprocessConfigurationApply(r);
    return flowStart(flowMode);
  };
  auto const stop = [&]() {
    // The action's result is its last call's.
    if (p.standbyRequest) {
      capture(c, 0);
      p.standby = 1;
    } else {
      Port("CImageFlow", "ChannelStop", {c});
      p.standby = 0;
    }
    if (p.motionHistoryRunning) p.motionHistoryRunning = 0;  // its stop does nothing more
    // A started filter stops whether or not the host has it enabled: its
    // reference frames are sized for this stream, not the next.
    if (p.tfEnabled || p.tfReference) TemporalFilterStop(c, r->sensorFrameRect.width, r->sensorFrameRect.height);
    return static_cast<int>(Port("CImageFlow", "ImageCaptureLocalRawOutDisable", {c}));
  };
  // The peer stream's channel after a dual stop: its capture to 0 and
  // back to 4 when it streams the normal way.
  auto const peerRestart = [&](unsigned long peer) {
    uint32_t const t = pluv[peer].selectedFlowType;
    if (t == 0 || t == 2) {
      capture(peer, 0);
      return capture(peer, 4);
    }
    return 0;
  };

  if (is("Ch0StartEvent") || is("Ch1StartEvent")) return start(2, 4);
  if (is("Ch0StartEventDMA") || is("Ch1StartEventDMA")) {
    ChannelConfigurationApply(r);
    return flowStart(1);
  }
  if (is("Ch0RawStartEvent") || is("Ch1RawStartEvent")) return rawStart(5);
  if (is("Ch1StartEventInRawCh0Event") || is("Ch0StartEventInRawCh1Event")) return start(1, 1);
  if (is("Ch1StartEventDual")) {
    if (pluv[stream0Channel].selectedFlowType != 3) capture(stream0Channel, 1);
    return start(1, 1);
  }
  if (is("Ch0StartEventDual")) {
    if (pluv[stream1Channel].selectedFlowType != 3) capture(stream1Channel, 1);
    return start(1, 1);
  }
  if (is("Ch1RawStartInCh0Event")) {
    capture(stream0Channel, 1);
    return rawStart(5);
  }
  if (is("Ch0RawStartInCh1Event")) {
    capture(stream1Channel, 1);
    return rawStart(5);
  }
  if (is("Ch1RawStartInS0Event") || is("Ch0RawStartInS1Event")) {
    RawReprocessConfigurationApply(r);
    return capture(c, 5);
  }
  if (is("Ch0Standby2RawEvent") || is("Ch1Standby2RawEvent")) {
    p.standby = 0;
    return 0;
  }
  if (is("Ch0RawStartInS0R1Event")) {
    int const s = capture(stream1Channel, 1);
    p.standby = 0;
    return s;
  }
  if (is("Ch1RawStartInS1R0Event")) {
    int const s = capture(stream0Channel, 1);
    p.standby = 0;
    return s;
  }
  if (is("Ch0StopEvent") || is("Ch1StopEvent")) return stop();
  if (is("Ch0StopEventDual")) {
    stop();
    return peerRestart(stream1Channel);
  }
  if (is("Ch1StopEventDual")) {
    stop();
    return peerRestart(stream0Channel);
  }
  if (is("Ch0ContextSwitchEvent"))
    return ContextSwitchNotificaitonProcess(stream0Channel, pluv[stream0Channel].contextSwitchParams);
  if (is("Ch1ContextSwitchEvent"))
    return ContextSwitchNotificaitonProcess(stream1Channel, pluv[stream1Channel].contextSwitchParams);
  return -1;
}
