// The last stage of the pipeline: prepares the frame's hand event, decides
// the gesture the hand makes (pointer, scroll, scale, rotation, taps) and
// turns the decision into HID events.
//
// All gesture state, including the button, scroll, scale and rotation flags
// and the hand-event preparation's tables, belongs to one parser, so that
// two trackpads in one process do not interleave.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "HIDHandMotion.h"
#include "HIDHandStatistics.h"
#include "kelvo/hid/HIDEvent.h"

namespace wencor {

using HIDDispatchHandler = std::function<void(const kelvo::hid::HIDEventRef&)>;

enum HIDGesture : int32_t {
  kGestureNone = 0,
  kGesturePointer = 1,
  kGestureScroll = 2,
  kGestureScale = 3,
  kGestureRotate = 4,
  kGestureOneFingerTap = 5,
  kGestureTwoFingerTap = 6,
};

class HIDGestureParser {
 public:
  // Hand event preparation: drops non-finger contacts, renumbers them, flips
  // the vertical axis, keeps lifted contacts at their last position and
  // stamps the frame counter. Answers the event, or null when nothing is left.
  kelvo::hid::HIDEventRef prepareHandEventforUI(HIDHandStatistics& stats, const kelvo::hid::HIDEventRef& handEvent);

  // The per-frame decision.
  void parseGesture(HIDHandStatistics& stats, HIDHandMotion& motion);
  static void quantizeMotion(HIDHandMotion& motion);
  bool tapHasValidTimingAndStrength(const HIDHandStatistics& stats, const HIDHandMotion& motion,
                                    bool withAdjacentFinger) const;

  // Event synthesis: the frame's pointer event, or null when the frame is
  // consumed. `frame` is the contact frame the hand event came from; its
  // timestamp and sender go on the pointer event even when no hand event is left.
  kelvo::hid::HIDEventRef parseHandGesturesCreateHIDEvents(HIDHandStatistics& stats, HIDHandMotion& motion,
                                                           const kelvo::hid::HIDEventRef& handEvent,
                                                           const HIDDispatchHandler& dispatcher,
                                                           bool tapToClickEnabled,
                                                           bool twoFingersSecondaryClickEnabled,
                                                           const kelvo::hid::HIDEvent& frame);
  kelvo::hid::HIDEventRef createGestureEvents(HIDHandStatistics& stats, HIDHandMotion& motion,
                                              const kelvo::hid::HIDEventRef& handEvent,
                                              const kelvo::hid::HIDEventRef& pointerEvent,
                                              const HIDDispatchHandler& dispatcher, bool tapToClickEnabled,
                                              bool twoFingersSecondaryClickEnabled);
  void cancelScrollMayBegin(HIDHandStatistics& stats, kelvo::hid::HIDEvent& pointerEvent);
  // The steps of createGestureEvents: the button's press or release, then
  // the current gesture's events (null where it adds none).
  void appendButtonEvent(HIDHandStatistics& stats, const kelvo::hid::HIDEventRef& pointerEvent, uint64_t timestamp,
                         bool twoFingersSecondaryClickEnabled);
  kelvo::hid::HIDEventRef pointerGestureEvents(HIDHandStatistics& stats, const kelvo::hid::HIDEventRef& handEvent,
                                               const kelvo::hid::HIDEventRef& pointerEvent,
                                               const HIDMotionVector& motion);
  kelvo::hid::HIDEventRef scrollGestureEvents(HIDHandStatistics& stats, const kelvo::hid::HIDEventRef& handEvent,
                                              const kelvo::hid::HIDEventRef& pointerEvent,
                                              const HIDMotionVector& motion, uint64_t timestamp);
  kelvo::hid::HIDEventRef scaleOrRotationEvents(HIDHandStatistics& stats, const kelvo::hid::HIDEventRef& handEvent,
                                                const kelvo::hid::HIDEventRef& pointerEvent,
                                                const HIDMotionVector& motion, uint64_t timestamp);
  kelvo::hid::HIDEventRef tapEvents(const kelvo::hid::HIDEventRef& handEvent,
                                    const kelvo::hid::HIDEventRef& pointerEvent, uint64_t timestamp,
                                    const HIDDispatchHandler& dispatcher, bool tapToClickEnabled,
                                    bool twoFingersSecondaryClickEnabled);
  // Ends the pointer, scroll, scale and rotation gestures the frame left.
  kelvo::hid::HIDEventRef gestureEndEvents(HIDHandStatistics& stats, const kelvo::hid::HIDEventRef& handEvent,
                                           const kelvo::hid::HIDEventRef& pointerEvent, uint64_t timestamp);

  uint16_t currentPhase = 0;
  uint16_t prevPhase = 0;
  int32_t currentGesture = kGestureNone;
  int32_t prevGesture = kGestureNone;

  bool button_down = false;
  bool scroll_may_begin = false;
  bool scale_active = false;
  bool rotation_active = false;

 private:
  static constexpr int kPreparedPositions = 5;
  uint32_t counter_ = 0;
  std::array<double, kPreparedPositions> prev_x_{};
  std::array<double, kPreparedPositions> prev_y_{};
  std::array<int32_t, kPreparedPositions> prev_finger_{1, 0, 0, 0, 0};
  double hand_prev_x_ = 0;
  double hand_prev_y_ = 0;
};

}  // namespace wencor
