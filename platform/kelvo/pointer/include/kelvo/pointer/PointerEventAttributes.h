// What the mouse pointer service attaches to every pointer event it delivers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/hid/HIDEvent.h"
#include "kelvo/ui/Geometry.h"

namespace kelvo::pointer {

// A point relative to one layer context.
struct ContextRelativePoint {
  ui::Point point;
  uint32_t contextID = 0;
  friend bool operator==(const ContextRelativePoint&, const ContextRelativePoint&) = default;
};

// A process and one of its layer contexts, as hit-testing finds them.
struct HitTestClientContext {
  int32_t pid = 0;
  uint32_t contextID = 0;
  friend bool operator==(const HitTestClientContext&, const HitTestClientContext&) = default;
  std::string description() const;
};

enum PointerEventSource : int64_t {
  kPointerEventSourceMouse = 11,
  kPointerEventSourceTrackpad = 12,
};

// Bit of `options`: the event belongs to the high-frequency position mode.
inline constexpr uint64_t kPointerEventOptionHighFrequency = 1 << 4;

struct PointerEventAttributes {
  int64_t source = kPointerEventSourceMouse;
  int64_t fingerDownCount = 0;
  std::vector<HitTestClientContext> hitTestContexts;  // the platform's order
  uint64_t options = 0;
  uint32_t token = 0;  // the layer context the event was delivered to
  double acceleratedRelativePositionX = 0;
  double acceleratedRelativePositionY = 0;
};

// Attaches attributes to a pointer event, and reads them back (the defaults
// for an event that carries none). The attributes live as long as the event.
void SetPointerEventAttributes(const hid::HIDEventRef& event, const PointerEventAttributes& attributes);
PointerEventAttributes PointerEventAttributesForEvent(const hid::HIDEventRef& event);

// The contacts touching the surface, from the digitizer children of a
// pointer event: its finger-down count.
int64_t TouchingContacts(const hid::HIDEventRef& event);

}  // namespace kelvo::pointer
