/*
 * Keeps one on-screen pointer position for the process and turns device motion, direct moves and
 * timed glides into pointer events. Each of those paths updates position_ first and then calls
 * deliver(), which reads position_ and lastSource_, attaches attributes and queues the event on
 * the main queue while a request for global mouse events is held. Clients hold what they asked for
 * as Invalidatable handles, and invalidating a handle undoes that one request. The pointer and
 * hit-test requests also append a line of text to calls_, whether or not the request then has an
 * effect.
 */
#include "kelvo/pointer/MousePointerService.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/hid/HIDTimebase.h"
#include "kelvo/ui/Accessibility.h"
#include "kelvo/ui/Application.h"

namespace kelvo::pointer {
namespace {

// A huge coordinate can need more than 96 characters; snprintf then cuts the text short and still
// terminates it.
std::string pointText(const ContextRelativePoint& p) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.2f, %.2f) in %u", p.point.x, p.point.y, p.contextID);
  return text;
}

// The pointer stays on the screen.
ui::Point OnScreen(ui::Point p) {
  // Both edges are inclusive. std::clamp lets a NaN through, so callers test their input with
  // AllFinite before they come here.
  const ui::Size bounds = ui::Screen::main().referenceBounds;
  return {std::clamp(p.x, 0.0, bounds.width), std::clamp(p.y, 0.0, bounds.height)};
}

// The timer period of a glide, about 8.33 ms; glideStep() also uses it to work out how much
// distance one step keeps.
constexpr double kGlideStepSeconds = 1.0 / 120;
// A glide ends when less than this much of it is left, in points.
constexpr double kGlideEndDistance = 0.5;

}  // namespace

// Runs the callback at most once. It is moved out and cleared before the call, so a second
// invalidate(), even one made from inside the callback, returns at the first line.
void Invalidatable::invalidate() {
  if (!onInvalidate_) return;
  auto onInvalidate = std::move(onInvalidate_);
  onInvalidate_ = nullptr;
  onInvalidate();
}

// The service is created on first use and not deleted here, so the `this` held by handles and by
// the glide timer stays valid. A runtime reset empties the object instead of replacing it.
MousePointerService& MousePointerService::shared() {
  static MousePointerService* service = [] {
    auto* s = new MousePointerService();
    OnRuntimeReset([s] { s->reset(); });
    return s;
  }();
  return *service;
}

// nextAssertionID_ is left alone on purpose of uniqueness: ids go on rising, so a handle from
// before the reset can't remove an assertion acquired after it.
void MousePointerService::reset() {
  calls_.clear();
  preferences_.reset();
  observers_.clear();
  hitTestAnswer_ = nullptr;
  assertions_.clear();
  buttons_ = 0;
  globalMouseEvents_ = 0;
  targetContextID_ = 0;
  position_ = {};
  lastSource_ = kPointerEventSourceMouse;
  stopGlide();
}

// Requests are counted, but there is one target context and the latest request sets it. With two
// requests held, invalidating either leaves the count at 1: events go on, still marked with the
// later context.
InvalidatableRef MousePointerService::requestGlobalMouseEventsForDisplay(const std::optional<std::string>&,
                                                                         uint32_t targetContextID) {
  calls_.push_back("global mouse events for context " + std::to_string(targetContextID));
  ++globalMouseEvents_;
  targetContextID_ = targetContextID;
  return std::make_shared<Invalidatable>([this] {
    // reset() may have zeroed the count while a handle was still out; the test keeps that handle
    // from taking it past zero.
    if (globalMouseEvents_ > 0) --globalMouseEvents_;
  });
}

InvalidatableRef MousePointerService::addGlobalDevicePreferencesObserver(
    std::weak_ptr<MousePointerDevicePreferencesObserver> observer) {
  observers_.push_back(observer);
  // The raw pointer serves only for comparing addresses and is not dereferenced, so the handle
  // doesn't keep the observer alive. Entries whose observer is gone are dropped in the same pass.
  auto* raw = observer.lock().get();
  return std::make_shared<Invalidatable>([this, raw] {
    std::erase_if(observers_, [raw](const auto& weak) {
      auto strong = weak.lock();
      return !strong || strong.get() == raw;
    });
  });
}

void MousePointerService::setGlobalDevicePreferences(std::optional<MousePointerDevicePreferences> preferences) {
  preferences_ = preferences;
  // Loops over a copy, because an observer may add or remove observers from its callback and so
  // change observers_. Observers get default preferences when there are none, while preferences_
  // keeps the difference.
  for (const auto& weak : std::vector(observers_)) {
    if (auto observer = weak.lock()) observer->mousePointerGlobalDevicePreferencesDidChange(preferences.value_or(
        MousePointerDevicePreferences{}));
  }
}

void MousePointerService::setContextRelativePointerPosition(const ContextRelativePoint& point,
                                                            const std::optional<std::string>&,
                                                            const std::optional<PointerAnimationParameters>& animation,
                                                            int32_t pid) {
  char text[200];
  std::snprintf(text, sizeof text, "move to %s, %s, pid %d", pointText(point).c_str(),
                animation ? ("spring " + std::to_string(int(animation->stiffness)) + "/" +
                             std::to_string(int(animation->damping)))
                                .c_str()
                          : "no animation",
                pid);
  calls_.push_back(text);
  // The stand-in moves the pointer at once, whatever the animation.
  stopGlide();
  // By now the call is recorded and a running glide has ended, so a point that isn't finite still
  // has those two effects but moves nothing and sends no event.
  if (!ui::AllFinite(point.point)) return;
  position_ = OnScreen(point.point);
  deliver(hid::HIDEvent::pointerEvent(hid::HIDTimebaseNow(), position_.x, position_.y, 0, 0, 0), 0, {0, 0});
}

// Starts a glide rather than a jump. The target point and the rate drive it; the velocity and pid
// go only into the recorded text.
void MousePointerService::setContextRelativePointerPosition(const ContextRelativePoint& target,
                                                            const std::optional<ContextRelativePoint>& velocity,
                                                            const std::optional<std::string>&, double rate,
                                                            int32_t pid) {
  char text[200];
  std::snprintf(text, sizeof text, "glide to %s, velocity %s, rate %.8f, pid %d", pointText(target).c_str(),
                velocity ? pointText(*velocity).c_str() : "none", rate, pid);
  calls_.push_back(text);
  startGlide(target.point, rate);
}

void MousePointerService::getHitTestContextsAtPoint(
    const ContextRelativePoint& point, const std::optional<std::vector<HitTestClientContext>>& additional,
    const std::optional<std::string>&,
    std::function<void(std::vector<HitTestClientContext>, std::vector<ui::Point>)> completion) {
  calls_.push_back("hit test at " + pointText(point) + (additional ? " with the system cursor context" : ""));
  // The answer is taken at once but handed over through the main queue, so the completion isn't
  // called directly from here. With no hitTestAnswer_ set, both lists are empty.
  HitTestAnswer answer = hitTestAnswer_ ? hitTestAnswer_(point) : HitTestAnswer{};
  DispatchQueue::main()->async([completion, answer] { completion(answer.first, answer.second); });
}

InvalidatableRef MousePointerService::acquireButtonDownPointerRepositionAssertionForReason(
    const std::string& reason, const ContextRelativePoint& point, const std::optional<std::string>&, int32_t pid) {
  calls_.push_back("assertion " + reason + " at " + pointText(point) + ", pid " + std::to_string(pid));
  const uint64_t id = ++nextAssertionID_;
  // The newest assertion is last, and a button press uses the last one. With A then B held, a
  // press goes to B's point; once B is invalidated, it goes to A's.
  assertions_.push_back({id, point.point});
  return std::make_shared<Invalidatable>([this, id] {
    std::erase_if(assertions_, [id](const RepositionAssertion& a) { return a.id == id; });
  });
}

}  // namespace kelvo::pointer

namespace kelvo::pointer {

void MousePointerService::handleHIDPointerEvent(const hid::HIDEventRef& event, PointerEventSource source) {
  if (!event || !event->conformsTo(hid::kHIDEventTypePointer)) return;
  // On entry the X and Y fields hold relative motion; before delivery the same fields are
  // overwritten with the absolute position. An event must therefore pass through here once, or its
  // position would be read as motion.
  const ui::Point motion{event->doubleValue(hid::kHIDEventFieldPointerX), event->doubleValue(hid::kHIDEventFieldPointerY)};
  if (!ui::AllFinite(motion)) return;
  const int64_t fingers = TouchingContacts(event);
  // The user takes the pointer back from a glide by moving or touching.
  if (fingers > 0 || motion.x != 0 || motion.y != 0) stopGlide();
  position_ = OnScreen({position_.x + motion.x, position_.y + motion.y});
  // A button going down while a reposition assertion is held puts the
  // pointer on the assertion's point.
  const auto buttons = static_cast<uint32_t>(event->integerValue(hid::kHIDEventFieldPointerButtonMask));
  // True when some bit is set now that was clear before: a mask going from 01 to 11 is a press,
  // from 11 to 01 is not. buttons_ must be updated after this test.
  const bool pressed = (buttons & ~buttons_) != 0;
  buttons_ = buttons;
  if (pressed && !assertions_.empty() && ui::AllFinite(assertions_.back().point)) {
    stopGlide();
    position_ = OnScreen(assertions_.back().point);
  }
  lastSource_ = source;
  event->setDoubleValue(hid::kHIDEventFieldPointerX, position_.x);
  event->setDoubleValue(hid::kHIDEventFieldPointerY, position_.y);
  deliver(event, fingers, motion);
}

// Needs position_ to be final, since the hit test uses it. The relative motion is the motion
// before clamping: at x = 0 a motion of -30 leaves the pointer there but is still reported as -30.
void MousePointerService::deliver(const hid::HIDEventRef& event, int64_t fingerDownCount, ui::Point relativeMotion) {
  if (globalMouseEvents_ == 0) return;
  PointerEventAttributes attributes;
  attributes.source = lastSource_;
  attributes.fingerDownCount = fingerDownCount;
  if (hitTestAnswer_) attributes.hitTestContexts = hitTestAnswer_({position_, targetContextID_}).first;
  attributes.token = targetContextID_;
  attributes.acceleratedRelativePositionX = relativeMotion.x;
  attributes.acceleratedRelativePositionY = relativeMotion.y;
  SetPointerEventAttributes(event, attributes);
  // The closure's reference keeps the event alive until it is sent, and with it the attributes
  // attached above.
  DispatchQueue::main()->async([event] { ui::Workspace::shared().sendEvent(ui::Event{event}); });
}

void MousePointerService::startGlide(ui::Point target, double rate) {
  // Written as a negated range so that a NaN rate is refused too. Refused input also ends a glide
  // already under way.
  if (!(rate > 0 && rate < 1) || !ui::AllFinite(target)) {
    stopGlide();
    return;
  }
  glideTarget_ = OnScreen(target);
  glideRate_ = rate;
  // A running timer is kept, so a new target bends the current glide from wherever the pointer is
  // now.
  if (!glideTimer_) glideTimer_ = Timer::scheduled(kGlideStepSeconds, true, [this](Timer&) { glideStep(); });
}

void MousePointerService::stopGlide() {
  if (glideTimer_) glideTimer_->invalidate();
  glideTimer_ = nullptr;
}

void MousePointerService::glideStep() {
  // The velocity keeps `rate` of itself per millisecond, so the distance
  // left shrinks by the same factor.
  const double kept = std::pow(glideRate_, kGlideStepSeconds * 1000);
  // At a rate of 0.99, kept is 0.99^8.33, about 0.92, so 100 points left become about 92 after one
  // step. Under half a point the rest is set to zero, which puts the pointer exactly on the
  // target.
  ui::Point left{(glideTarget_.x - position_.x) * kept, (glideTarget_.y - position_.y) * kept};
  const bool done = std::hypot(left.x, left.y) < kGlideEndDistance;
  if (done) left = {0, 0};
  position_ = {glideTarget_.x - left.x, glideTarget_.y - left.y};
  if (done) stopGlide();
  deliver(hid::HIDEvent::pointerEvent(hid::HIDTimebaseNow(), position_.x, position_.y, 0, 0, 0), 0, {0, 0});
}

}  // namespace kelvo::pointer
