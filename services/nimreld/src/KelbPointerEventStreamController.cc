/*
 * Passes UI events on to registered observers, sorted into pointer and non-pointer events.
 * Observers are held weakly, so registering does not keep them alive. The list exists only while
 * it has entries, which lets event handling return early when nobody listens.
 */
#include "nimreld/KelbPointerEventStreamController.h"

#include <algorithm>

namespace nimreld {

kelvo::hid::HIDEventRef FindPointerEvent(const kelvo::hid::HIDEventRef& event) {
  return kelvo::hid::HIDEventFindFirst(event, kelvo::hid::kHIDEventTypePointer);
}

void KelbPointerEventStreamController::addPointerEventStreamObserver(
    const std::shared_ptr<KelbPointerEventStreamProviderObserving>& observer) {
  if (!observers_) observers_.emplace();
  // A set: an observer added twice is held, and called, once.
  bool held = std::any_of(observers_->begin(), observers_->end(),
                          [&](const auto& weak) { return weak.lock() == observer; });
  if (!held) observers_->push_back(observer);
}

// Also sweeps out observers that have since been destroyed, whichever one was named.
void KelbPointerEventStreamController::removePointerEventStreamObserver(
    const KelbPointerEventStreamProviderObserving* observer) {
  if (!observers_) return;
  std::erase_if(*observers_, [&](const auto& weak) {
    auto strong = weak.lock();
    return !strong || strong.get() == observer;
  });
  if (observers_->empty()) observers_.reset();
}

void KelbPointerEventStreamController::handleEvent(const kelvo::ui::Event& event) {
  if (!event.hidEvent || !observers_) return;
  kelvo::hid::HIDEventRef pointerEvent = FindPointerEvent(event.hidEvent);
  // Strong references are collected first, so a callback may add or remove observers without
  // disturbing this loop, and none is destroyed before its turn. One removed during delivery still
  // receives the current event.
  std::vector<std::shared_ptr<KelbPointerEventStreamProviderObserving>> snapshot;
  for (const auto& weak : *observers_) {
    if (auto observer = weak.lock()) snapshot.push_back(std::move(observer));
  }
  for (const auto& observer : snapshot) {
    if (pointerEvent) {
      observer->pointerEventStreamProviderDidReceivePointerEvent(*this, pointerEvent);
    } else {
      observer->pointerEventStreamProviderDidReceiveNonPointerEvent(*this, event.hidEvent);
    }
  }
}

}  // namespace nimreld
