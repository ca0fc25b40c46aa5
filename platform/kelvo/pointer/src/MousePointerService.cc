#include "kelvo/pointer/MousePointerService.h"

#include <cstdio>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"

namespace kelvo::pointer {
namespace {

std::string pointText(const ContextRelativePoint& p) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.2f, %.2f) in %u", p.point.x, p.point.y, p.contextID);
  return text;
}

}  // namespace

void Invalidatable::invalidate() {
  if (!onInvalidate_) return;
  auto onInvalidate = std::move(onInvalidate_);
  onInvalidate_ = nullptr;
  onInvalidate();
}

MousePointerService& MousePointerService::shared() {
  static MousePointerService* service = [] {
    auto* s = new MousePointerService();
    OnRuntimeReset([s] { s->reset(); });
    return s;
  }();
  return *service;
}

void MousePointerService::reset() {
  calls_.clear();
  preferences_.reset();
  observers_.clear();
  hitTestAnswer_ = nullptr;
  assertions_ = 0;
  globalMouseEvents_ = 0;
}

InvalidatableRef MousePointerService::requestGlobalMouseEventsForDisplay(const std::optional<std::string>&,
                                                                         uint32_t targetContextID) {
  calls_.push_back("global mouse events for context " + std::to_string(targetContextID));
  ++globalMouseEvents_;
  return std::make_shared<Invalidatable>([this] {
    if (globalMouseEvents_ > 0) --globalMouseEvents_;
  });
}

InvalidatableRef MousePointerService::addGlobalDevicePreferencesObserver(
    std::weak_ptr<MousePointerDevicePreferencesObserver> observer) {
  observers_.push_back(observer);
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
}

void MousePointerService::setContextRelativePointerPosition(const ContextRelativePoint& target,
                                                            const std::optional<ContextRelativePoint>& velocity,
                                                            const std::optional<std::string>&, double rate,
                                                            int32_t pid) {
  char text[200];
  std::snprintf(text, sizeof text, "glide to %s, velocity %s, rate %.8f, pid %d", pointText(target).c_str(),
                velocity ? pointText(*velocity).c_str() : "none", rate, pid);
  calls_.push_back(text);
}

void MousePointerService::getHitTestContextsAtPoint(
    const ContextRelativePoint& point, const std::optional<std::vector<HitTestClientContext>>& additional,
    const std::optional<std::string>&,
    std::function<void(std::vector<HitTestClientContext>, std::vector<ui::Point>)> completion) {
  calls_.push_back("hit test at " + pointText(point) + (additional ? " with the system cursor context" : ""));
  HitTestAnswer answer = hitTestAnswer_ ? hitTestAnswer_(point) : HitTestAnswer{};
  DispatchQueue::main()->async([completion, answer] { completion(answer.first, answer.second); });
}

InvalidatableRef MousePointerService::acquireButtonDownPointerRepositionAssertionForReason(
    const std::string& reason, const ContextRelativePoint& point, const std::optional<std::string>&, int32_t pid) {
  calls_.push_back("assertion " + reason + " at " + pointText(point) + ", pid " + std::to_string(pid));
  ++assertions_;
  return std::make_shared<Invalidatable>([this] {
    if (assertions_ > 0) --assertions_;
  });
}

}  // namespace kelvo::pointer
