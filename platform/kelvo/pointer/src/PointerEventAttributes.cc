/*
 * Attaches attributes to HID events from outside, in a table keyed by event address. Setting
 * attributes first drops entries whose event has died, and reading checks that the entry still
 * belongs to the very event asked about.
 */
#include "kelvo/pointer/PointerEventAttributes.h"

#include <map>

namespace kelvo::pointer {
namespace {

struct Attached {
  std::weak_ptr<hid::HIDEvent> event;
  PointerEventAttributes attributes;
};

// Keyed by address; an entry whose event is gone is stale and dropped, so a
// reused address never inherits another event's attributes.
std::map<const hid::HIDEvent*, Attached>& table() {
  static std::map<const hid::HIDEvent*, Attached> attached;
  return attached;
}

}  // namespace

std::string HitTestClientContext::description() const {
  return "<HitTestClientContext pid=" + std::to_string(pid) + " contextID=" + std::to_string(contextID) + ">";
}

void SetPointerEventAttributes(const hid::HIDEventRef& event, const PointerEventAttributes& attributes) {
  if (!event) return;
  auto& attached = table();
  std::erase_if(attached, [](const auto& entry) { return entry.second.event.expired(); });
  // Replaces attributes set earlier for the same event. The entry holds the event weakly, so it
  // doesn't prolong its life.
  attached[event.get()] = Attached{event, attributes};
}

PointerEventAttributes PointerEventAttributesForEvent(const hid::HIDEventRef& event) {
  if (!event) return {};
  auto& attached = table();
  auto it = attached.find(event.get());
  // Covers the time between an event's death and the next purge, when a new event may sit at the
  // old address.
  if (it == attached.end() || it->second.event.lock() != event) return {};
  return it->second.attributes;
}

int64_t TouchingContacts(const hid::HIDEventRef& event) {
  int64_t n = 0;
  for (const hid::HIDEventRef& child : event->children()) {
    if (!child->conformsTo(hid::kHIDEventTypeDigitizer)) continue;
    // Contacts are grandchildren: the event's digitizer children hold them, and other children are
    // skipped.
    for (const hid::HIDEventRef& contact : child->children()) {
      n += contact->integerValue(hid::kHIDEventFieldDigitizerTouch) != 0;
    }
  }
  return n;
}

}  // namespace kelvo::pointer
