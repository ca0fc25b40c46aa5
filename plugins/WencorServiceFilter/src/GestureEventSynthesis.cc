// HIDGestureParser: the frame's gesture decision turned into HID events.
#include "HIDGestureParser.h"
#include "HIDScaleEvent.h"
#include "Logging.h"

namespace wencor {

using namespace kelvo::hid;

namespace {

constexpr const char* kCreate =
    "-[HIDGestureParser createGestureEvents:handMotion:handEvent:pointerEvent:gestureEvent:dispatcher:"
    "tapToClickEnabled:twoFingersSecondaryClickEnabled:]";
constexpr const char* kCancel = "-[HIDGestureParser cancelScrollMayBegin:pointerEvent:]";

// The format must hold exactly one %s, which takes the kCreate name; gesture names are therefore
// spelled out in the format itself.
void logGesture(const char* format) { LoggingServiceFilter().notice(format, kCreate); }

}  // namespace

HIDEventRef HIDGestureParser::parseHandGesturesCreateHIDEvents(HIDHandStatistics& h, HIDHandMotion& m,
                                                                const HIDEventRef& handEvent,
                                                                const HIDDispatchHandler& dispatcher,
                                                                bool tapToClickEnabled,
                                                                bool twoFingersSecondaryClickEnabled,
                                                                const HIDEvent& frame) {
  // Without a hand event the frame's own timestamp and sender go on the
  // pointer event, so that what the pointer service gets is never undated.
  const HIDEvent& source = handEvent ? *handEvent : frame;
  HIDEventRef pointer = HIDEvent::pointerEvent(source.timestamp(), 0, 0, 0, 0, 0);
  pointer->setSenderID(source.senderID());
  pointer->setIntegerValue(kHIDEventFieldPointerButtonMask, h.currentButtonState);
  if (handEvent) {
    // The decision must come first: it sets currentGesture, prevGesture, prevPhase and the motion
    // deltas that createGestureEvents reads.
    parseGesture(h, m);
    return createGestureEvents(h, m, handEvent, pointer, dispatcher, tapToClickEnabled,
                               twoFingersSecondaryClickEnabled);
  }
  // Everything was removed: one childless pointer event, then consumed frames.
  if (h.palmsRemoved && !h.werePalmsRemoved) return pointer;
  return nullptr;
}

// Adds the button change, then lets the current gesture's helper add its events. A helper that
// answers null leaves the pointer event to the common ending below, which still delivers the hand
// event. The hand event must not be null, since its timestamp is read first.
HIDEventRef HIDGestureParser::createGestureEvents(HIDHandStatistics& h, HIDHandMotion& m, const HIDEventRef& e,
                                                  const HIDEventRef& p, const HIDDispatchHandler& dispatcher,
                                                  bool tapToClickEnabled, bool twoFingersSecondaryClickEnabled) {
  const uint64_t ts = e->timestamp();
  const HIDMotionVector& motion = m.motionDeltas;
  // This runs before the gesture helpers, so a button change is the first child and is kept even
  // when the helper answers null.
  appendButtonEvent(h, p, ts, twoFingersSecondaryClickEnabled);

  // Each gesture's events, or null where the gesture adds none.
  HIDEventRef made;
  // Helpers may rewrite currentGesture and currentPhase. Those values are what the next
  // parseGesture call saves as the previous gesture and phase, so they decide whether the next
  // frame begins, continues or ends a gesture.
  switch (currentGesture) {
    case kGesturePointer: made = pointerGestureEvents(h, e, p, motion); break;
    case kGestureScroll: made = scrollGestureEvents(h, e, p, motion, ts); break;
    case kGestureScale:
    case kGestureRotate: made = scaleOrRotationEvents(h, e, p, motion, ts); break;
    case kGestureOneFingerTap:
    case kGestureTwoFingerTap:
      made = tapEvents(e, p, ts, dispatcher, tapToClickEnabled, twoFingersSecondaryClickEnabled);
      break;
    case kGestureNone: made = gestureEndEvents(h, e, p, ts); break;
    default: break;
  }
  if (made) return made;

  // Anything else: a scroll that may have begun and was abandoned is cancelled.
  if (currentPhase == 0 && prevPhase == kHIDEventPhaseMayBegin) {
    // parseGesture sets the phase back to 0 when the fingers leave, which is how a scroll that was
    // announced but never begun is noticed here.
    cancelScrollMayBegin(h, *p);
    // Leaving the phase at 0 would lose the fact that this scroll was closed by a cancel.
    currentPhase = kHIDEventPhaseCancelled;
  }
  p->appendChild(e);
  return p->children().empty() ? nullptr : p;
}

// Reports changes of the button state only. For example, going from 0 to 1 with two fingers close
// together sends mask 2 if secondary click is enabled; going back to 0 sends mask 0, whatever the
// press was.
void HIDGestureParser::appendButtonEvent(HIDHandStatistics& h, const HIDEventRef& p, uint64_t ts,
                                         bool twoFingersSecondaryClickEnabled) {
  if (h.currentButtonState == h.lastButtonState) return;
  uint32_t mask = static_cast<uint32_t>(h.currentButtonState);
  // A click with two fingers close together is a secondary click.
  if (h.twoFingersClose && twoFingersSecondaryClickEnabled && mask == 1) mask = 2;
  HIDEventRef button = HIDScaleEvent::statefulButtonEvent(ts, mask, 0);
  // A release is reported only after a press was, so receivers do not get an unmatched one.
  if (mask == 0 && !button_down) return;
  p->appendChild(button);
  // Any pressed mask is a press, so that its release is reported too.
  if (h.currentButtonState != 0) {
    logGesture("%s GESTURE BUTTON PRESSED");
    button_down = true;
  } else {
    logGesture("%s GESTURE BUTTON RELEASED");
    button_down = false;
  }
}

// Pointer motion travels in the pointer event's own X and Y fields, not in a child event as
// scroll, scale and rotation do.
HIDEventRef HIDGestureParser::pointerGestureEvents(HIDHandStatistics& h, const HIDEventRef& e, const HIDEventRef& p,
                                                   const HIDMotionVector& motion) {
  p->setDoubleValue(kHIDEventFieldPointerX, motion.x);
  p->setDoubleValue(kHIDEventFieldPointerY, motion.y);
  p->appendChild(e);
  // Only the first pointer frame gets here. A scroll still announced as possible is closed now,
  // because the hand has turned out to be pointing.
  if (prevGesture != kGesturePointer) {
    cancelScrollMayBegin(h, *p);
    logGesture("%s GESTURE POINTER BEGAN");
  }
  return p;
}

// Chooses the scroll's phase from the previous gesture and this frame's motion. A new scroll
// without motion is announced as may-begin; with motion, or if already announced, it begins; a
// running scroll reports only frames that move.
HIDEventRef HIDGestureParser::scrollGestureEvents(HIDHandStatistics& h, const HIDEventRef& e, const HIDEventRef& p,
                                                  const HIDMotionVector& motion, uint64_t ts) {
  HIDEventRef scroll = HIDEvent::scrollEvent(ts, motion.x, motion.y, 0, 0);
  p->appendChild(e);
  const bool still = motion.x == 0 && motion.y == 0;
  // None or pointer before this frame means that no scroll is running yet.
  if (prevGesture <= kGesturePointer) {
    if (still && currentPhase != kHIDEventPhaseMayBegin) {
      // An earlier announcement is cancelled before a new one is made, so two are not left open at
      // once.
      cancelScrollMayBegin(h, *p);
      currentPhase = kHIDEventPhaseMayBegin;
      // With the gesture back at none, the next frame that scrolls takes this branch again and can
      // send the began phase. Left at scroll, it would report a change to a scroll that never
      // began.
      currentGesture = kGestureNone;
      logGesture("%s GESTURE SCROLL MAY BEGIN");
      scroll_may_begin = true;
      scroll->setPhase(kHIDEventPhaseMayBegin);
    } else {
      currentPhase = kHIDEventPhaseBegan;
      logGesture("%s GESTURE SCROLL BEGAN");
      // The began event takes over the announcement, so there is nothing left to cancel.
      scroll_may_begin = false;
      scroll->setPhase(kHIDEventPhaseBegan);
    }
    p->appendChild(scroll);
  } else if (!still) {
    // A frame without motion skips this step and leaves the phase alone, but the hand event is
    // still sent.
    currentPhase = kHIDEventPhaseChanged;
    scroll->setPhase(kHIDEventPhaseChanged);
    p->appendChild(scroll);
  }
  return p;
}

HIDEventRef HIDGestureParser::scaleOrRotationEvents(HIDHandStatistics& h, const HIDEventRef& e, const HIDEventRef& p,
                                                    const HIDMotionVector& motion, uint64_t ts) {
  const bool scale = currentGesture == kGestureScale;
  const float amount = scale ? motion.scale : motion.rotate;
  // Without an amount there is no scale or rotation event; the caller's common ending sends the
  // hand event alone.
  if (amount == 0) return nullptr;
  HIDEventRef event =
      scale ? HIDScaleEvent::scaleEvent(ts, 0, 0, amount, 0) : HIDScaleEvent::rotationEvent(ts, 0, 0, amount, 0);
  // The reference picks the flag of the gesture at hand, so one piece of code serves both and each
  // keeps its own begun state.
  bool& active = scale ? scale_active : rotation_active;
  // The flag matters when fingers swing between the two. In the order scale, rotate, scale, the
  // third frame finds scale_active still set and reports a change, not a second beginning.
  if (prevGesture == currentGesture || active) {
    currentPhase = kHIDEventPhaseChanged;
  } else {
    cancelScrollMayBegin(h, *p);
    currentPhase = kHIDEventPhaseBegan;
    logGesture(scale ? "%s GESTURE SCALE BEGAN" : "%s GESTURE ROTATE BEGAN");
  }
  active = true;
  event->setPhase(currentPhase);
  p->appendChild(e);
  p->appendChild(event);
  return p;
}

// Turns one recognized tap into a press and a release. The press is dispatched at once, and the
// release is left in the returned pointer event. Answers null when the settings do not allow this
// tap as a click.
HIDEventRef HIDGestureParser::tapEvents(const HIDEventRef& e, const HIDEventRef& p, uint64_t ts,
                                        const HIDDispatchHandler& dispatcher, bool tapToClickEnabled,
                                        bool twoFingersSecondaryClickEnabled) {
  const bool two = currentGesture == kGestureTwoFingerTap;
  if (!tapToClickEnabled || (two && !twoFingersSecondaryClickEnabled)) return nullptr;
  HIDEventRef tap = HIDScaleEvent::statefulButtonEvent(ts, two ? 2 : 1, 0);
  p->appendChild(e);
  p->appendChild(tap);
  // The press goes out at once, as its own copy: this pointer event then
  // carries the release, and whoever keeps the press must not see it change.
  if (dispatcher) dispatcher(p->deepCopy());
  HIDScaleEvent::setStatefulButtonMask(*tap, 0);
  logGesture(two ? "%s GESTURE 2F TAP" : "%s GESTURE 1F TAP");
  // The click is complete, so the next frame must start from no gesture and no phase.
  currentGesture = kGestureNone;
  currentPhase = 0;
  return p;
}

// Runs on frames without a current gesture and closes what the previous ones left open. Answers
// null when no end event is due, even if a pointer gesture has just ended: that only records a
// time and a log line.
HIDEventRef HIDGestureParser::gestureEndEvents(HIDHandStatistics& h, const HIDEventRef& e, const HIDEventRef& p,
                                               uint64_t ts) {
  const double now = h.currentTimestamp();
  if (prevGesture == kGesturePointer) {
    logGesture("%s GESTURE POINTER ENDED");
    h.setTimeofSwipeEnd(now);
  }
  // A scroll that was merely announced gets a cancel and not an end, so the may-begin phase is
  // excluded.
  if (prevGesture == kGestureScroll && currentPhase != kHIDEventPhaseMayBegin) {
    currentPhase = kHIDEventPhaseEnded;
    HIDEventRef end = HIDEvent::scrollEvent(ts, 0, 0, 0, 0);
    end->setPhase(kHIDEventPhaseEnded);
    p->appendChild(e);
    p->appendChild(end);
    h.setTimeofScrollEnd(now);
    logGesture("%s GESTURE END SCROLL");
    return p;
  }
  HIDEventRef scaleEnd, rotationEnd;
  // The flags also catch a gesture that was not the latest one. After scale and then rotate,
  // prevGesture names only rotate, yet scale_active is still set and both ends go out in one
  // pointer event.
  if (prevGesture == kGestureScale || scale_active) {
    currentPhase = kHIDEventPhaseEnded;
    scaleEnd = HIDScaleEvent::scaleEvent(ts, 0, 0, 0, 0);
    scaleEnd->setPhase(kHIDEventPhaseEnded);
    h.setTimeofScaleEnd(now);
    scale_active = false;
    logGesture("%s GESTURE END SCALE");
  }
  if (prevGesture == kGestureRotate || rotation_active) {
    currentPhase = kHIDEventPhaseEnded;
    rotationEnd = HIDScaleEvent::rotationEvent(ts, 0, 0, 0, 0);
    rotationEnd->setPhase(kHIDEventPhaseEnded);
    h.setTimeofRotateEnd(now);
    rotation_active = false;
    logGesture("%s GESTURE END ROTATION");
  }
  if (!scaleEnd && !rotationEnd) return nullptr;
  p->appendChild(e);
  p->appendChild(scaleEnd);
  p->appendChild(rotationEnd);
  return p;
}

// Closes an announced scroll at most once: the flag is cleared at the end, so further calls do
// nothing until scrollGestureEvents announces another.
void HIDGestureParser::cancelScrollMayBegin(HIDHandStatistics& h, HIDEvent& pointerEvent) {
  if (!scroll_may_begin) return;
  HIDEventRef cancel = HIDEvent::scrollEvent(pointerEvent.timestamp(), 0, 0, 0, 0);
  cancel->setPhase(kHIDEventPhaseCancelled);
  pointerEvent.appendChild(cancel);
  h.setTimeofScrollEnd(h.currentTimestamp());
  LoggingServiceFilter().notice("%s GESTURE SCROLL CANCELLED", kCancel);
  scroll_may_begin = false;
}

}  // namespace wencor
