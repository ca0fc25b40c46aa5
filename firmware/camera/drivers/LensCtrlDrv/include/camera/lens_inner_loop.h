// The actuators' inner position loops are switched by one table-driven
// machine, the same for the focus servo and the stabiliser: its states,
// events and transitions, with each owner's three actions.
#pragma once

#include <array>
#include <cstdint>

#include "yomble/rtxc/fsm.h"

namespace lensinner {

// States.
enum : uint32_t { kIdle = 0, kIdleEnabled = 1, kOpen = 16, kClosed = 17, kSettling = 18 };
// Events.
enum : uint32_t { kEvStop = 0, kEvStart = 1, kEvOn = 2, kEvSettled = 3, kEvOff = 4 };

// The machine's rows: enable on the way into settling, disable on the way
// back to open, close once settled.
constexpr std::array<sCFSMElem, 25> Rows(char const* name, tCFSMActionFn enable, tCFSMActionFn disable,
                                         tCFSMActionFn close) {
  return {{
      FSMBegin(name),
      FSMState(kIdle, "InnerLoopIdle", nullptr, nullptr),
      FSMTransition(kEvOn, nullptr, kIdleEnabled, nullptr, nullptr),
      FSMTransition(kEvOff, nullptr, kIdle, nullptr, nullptr),
      FSMTransition(kEvStart, nullptr, kOpen, nullptr, nullptr),
      FSMState(kIdleEnabled, "InnerLoopIdleEnabled", nullptr, nullptr),
      FSMTransition(kEvOn, nullptr, kIdleEnabled, nullptr, nullptr),
      FSMTransition(kEvOff, nullptr, kIdle, nullptr, nullptr),
      FSMTransition(kEvStart, nullptr, kSettling, nullptr, enable),
      FSMTransition(kEvSettled, nullptr, kIdleEnabled, nullptr, nullptr),
      FSMState(kOpen, "InnerLoopOpen", nullptr, nullptr),
      FSMTransition(kEvOn, nullptr, kSettling, nullptr, enable),
      FSMTransition(kEvOff, nullptr, kOpen, nullptr, nullptr),
      FSMTransition(kEvStop, nullptr, kIdle, nullptr, nullptr),
      FSMTransition(kEvSettled, nullptr, kOpen, nullptr, nullptr),
      FSMState(kSettling, "InnerLoopSettling", nullptr, nullptr),
      FSMTransition(kEvOn, nullptr, kSettling, nullptr, nullptr),
      FSMTransition(kEvOff, nullptr, kOpen, nullptr, disable),
      FSMTransition(kEvStop, nullptr, kIdleEnabled, nullptr, nullptr),
      FSMTransition(kEvSettled, nullptr, kClosed, nullptr, close),
      FSMState(kClosed, "InnerLoopClosed", nullptr, nullptr),
      FSMTransition(kEvOn, nullptr, kClosed, nullptr, nullptr),
      FSMTransition(kEvOff, nullptr, kOpen, nullptr, disable),
      FSMTransition(kEvStop, nullptr, kIdleEnabled, nullptr, nullptr),
      FSMEnd(),
  }};
}

}  // namespace lensinner
