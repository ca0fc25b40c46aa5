// Turns each application event into a pointer event (the first type-17 HID
// event of its tree) or a non-pointer event, for its observers.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "kelvo/hid/HIDEvent.h"
#include "kelvo/ui/Event.h"

namespace nimreld {

class KelbPointerEventStreamProviding;

class KelbPointerEventStreamProviderObserving {
 public:
  virtual ~KelbPointerEventStreamProviderObserving() = default;
  virtual void pointerEventStreamProviderDidReceivePointerEvent(KelbPointerEventStreamProviding& provider,
                                                                const kelvo::hid::HIDEventRef& pointerEvent) = 0;
  virtual void pointerEventStreamProviderDidReceiveNonPointerEvent(KelbPointerEventStreamProviding& provider,
                                                                   const kelvo::hid::HIDEventRef& event) = 0;
};

class KelbPointerEventStreamProviding {
 public:
  virtual ~KelbPointerEventStreamProviding() = default;
  virtual void addPointerEventStreamObserver(const std::shared_ptr<KelbPointerEventStreamProviderObserving>& o) = 0;
  virtual void removePointerEventStreamObserver(const KelbPointerEventStreamProviderObserving* o) = 0;
};

// The first pointer event of the tree, depth first, or null.
kelvo::hid::HIDEventRef FindPointerEvent(const kelvo::hid::HIDEventRef& event);

class KelbPointerEventStreamController final : public KelbPointerEventStreamProviding {
 public:
  // Observers are held weakly: one that goes away drops out.
  void addPointerEventStreamObserver(const std::shared_ptr<KelbPointerEventStreamProviderObserving>& o) override;
  void removePointerEventStreamObserver(const KelbPointerEventStreamProviderObserving* o) override;
  void handleEvent(const kelvo::ui::Event& event);

 private:
  // Exists only while it has members.
  std::optional<std::vector<std::weak_ptr<KelbPointerEventStreamProviderObserving>>> observers_;
};

}  // namespace nimreld
