// The platform's mouse pointer service, as the pointer service uses it: the
// global mouse event stream, device preferences, pointer positioning and
// glides, hit-testing and the button-down reposition assertion. The stand-in
// records every call as a line of text, answers hit tests by script and
// delivers its answers on the main queue.
//
// It also plays the platform's part of the global mouse event stream: the
// HID event system hands it every pointer event of a mouse or trackpad; it
// moves the pointer by the event's relative motion, hit-tests where the
// pointer lands, and delivers the event with its attributes to the
// application that asked for the stream (through the shell, on the main
// queue). A glide moves the pointer on a 120 Hz clock, each step delivered
// the same way. While a button-down reposition assertion is held, a button
// going down puts the pointer on the latest held assertion's point.
// Context-relative points are taken as screen points.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/hid/HIDEvent.h"
#include "kelvo/pointer/PointerEventAttributes.h"

namespace kelvo::pointer {

// A handle whose invalidation ends what it stands for.
class Invalidatable {
 public:
  explicit Invalidatable(std::function<void()> onInvalidate) : onInvalidate_(std::move(onInvalidate)) {}
  ~Invalidatable() { invalidate(); }
  Invalidatable(const Invalidatable&) = delete;
  Invalidatable& operator=(const Invalidatable&) = delete;
  void invalidate();
  bool isValid() const { return static_cast<bool>(onInvalidate_); }

 private:
  std::function<void()> onInvalidate_;
};
using InvalidatableRef = std::shared_ptr<Invalidatable>;

struct MousePointerDevicePreferences {
  float pointerAccelerationFactor = 1;
};

class MousePointerDevicePreferencesObserver {
 public:
  virtual ~MousePointerDevicePreferencesObserver() = default;
  virtual void mousePointerGlobalDevicePreferencesDidChange(const MousePointerDevicePreferences& preferences) = 0;
};

// A spring animation of the pointer (type 1) or a timed one (type 0).
struct PointerAnimationParameters {
  int64_t animationType = 1;
  double delay = 0, duration = 0.5, mass = 1, stiffness = 300, damping = 30;
  int64_t curve = 0;
};

class MousePointerService {
 public:
  using HitTestAnswer = std::pair<std::vector<HitTestClientContext>, std::vector<ui::Point>>;

  static MousePointerService& shared();

  InvalidatableRef requestGlobalMouseEventsForDisplay(const std::optional<std::string>& display,
                                                      uint32_t targetContextID);
  std::optional<MousePointerDevicePreferences> globalDevicePreferences() const { return preferences_; }
  InvalidatableRef addGlobalDevicePreferencesObserver(std::weak_ptr<MousePointerDevicePreferencesObserver> observer);
  void setContextRelativePointerPosition(const ContextRelativePoint& point, const std::optional<std::string>& display,
                                         const std::optional<PointerAnimationParameters>& animation, int32_t pid);
  void setContextRelativePointerPosition(const ContextRelativePoint& target,
                                         const std::optional<ContextRelativePoint>& initialVelocity,
                                         const std::optional<std::string>& display, double decelerationRate,
                                         int32_t pid);
  void getHitTestContextsAtPoint(const ContextRelativePoint& point,
                                 const std::optional<std::vector<HitTestClientContext>>& additionalContexts,
                                 const std::optional<std::string>& display,
                                 std::function<void(std::vector<HitTestClientContext>, std::vector<ui::Point>)> completion);
  InvalidatableRef acquireButtonDownPointerRepositionAssertionForReason(const std::string& reason,
                                                                       const ContextRelativePoint& point,
                                                                       const std::optional<std::string>& display,
                                                                       int32_t pid);

  // The platform's side of the event stream: a pointer event of a device
  // (`source`), whose x and y are relative motion.
  void handleHIDPointerEvent(const hid::HIDEventRef& event, PointerEventSource source);
  ui::Point pointerPosition() const { return position_; }
  bool isGliding() const { return glideTimer_ != nullptr; }

  // The test side.
  const std::vector<std::string>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }
  void setGlobalDevicePreferences(std::optional<MousePointerDevicePreferences> preferences);
  void setPointerPosition(ui::Point position) { position_ = position; }
  void setHitTestAnswer(std::function<HitTestAnswer(const ContextRelativePoint&)> answer) {
    hitTestAnswer_ = std::move(answer);
  }
  size_t heldRepositionAssertionCount() const { return assertions_.size(); }
  bool globalMouseEventsRequested() const { return globalMouseEvents_ > 0; }
  void reset();

 private:
  std::vector<std::string> calls_;
  std::optional<MousePointerDevicePreferences> preferences_;
  std::vector<std::weak_ptr<MousePointerDevicePreferencesObserver>> observers_;
  std::function<HitTestAnswer(const ContextRelativePoint&)> hitTestAnswer_;
  // Held button-down reposition assertions, oldest first: a press moves the
  // pointer to the latest one's point.
  struct RepositionAssertion {
    uint64_t id;
    ui::Point point;
  };
  std::vector<RepositionAssertion> assertions_;
  uint64_t nextAssertionID_ = 0;
  uint32_t buttons_ = 0;  // the button mask of the last pointer event
  size_t globalMouseEvents_ = 0;
  uint32_t targetContextID_ = 0;
  ui::Point position_;
  PointerEventSource lastSource_ = kPointerEventSourceMouse;
  // The glide under way: where it ends and the fraction of velocity kept per ms.
  ui::Point glideTarget_;
  double glideRate_ = 0;
  TimerRef glideTimer_;

  void startGlide(ui::Point target, double rate);
  void stopGlide();
  void glideStep();
  void deliver(const hid::HIDEventRef& event, int64_t fingerDownCount, ui::Point relativeMotion);
};

}  // namespace kelvo::pointer
