/*
 * Builds HID events and reads, copies, prints and searches them. An event is a type, a timestamp
 * and options with a map of numbered fields and a list of child events, so a whole gesture can
 * travel as one tree. The factories go through create and then fill fields numbered from the
 * type's field base. Copying, printing and searching recurse into the children, so a child list
 * must not lead back to an ancestor.
 */
#include "kelvo/hid/HIDEvent.h"

#include <algorithm>
#include <cstdio>

#include "target/arith.h"

namespace kelvo::hid {

HIDEvent::HIDEvent(uint32_t type, uint64_t timestamp, uint32_t options)
    : type_(type), timestamp_(timestamp), options_(options) {}

HIDEventRef HIDEvent::create(uint32_t type, uint64_t timestamp, uint32_t options) {
  return std::make_shared<HIDEvent>(type, timestamp, options);
}

namespace {

// Stores x, y and z as doubles in three consecutive fields, at offsets 0, 1 and 2 from the type's
// base.
HIDEventRef axisEvent(uint32_t type, uint64_t timestamp, double x, double y, double z, uint32_t options) {
  HIDEventRef event = HIDEvent::create(type, timestamp, options);
  event->setDoubleValue(HIDEventFieldBase(type) + 0, x);
  event->setDoubleValue(HIDEventFieldBase(type) + 1, y);
  event->setDoubleValue(HIDEventFieldBase(type) + 2, z);
  return event;
}

}  // namespace

HIDEventRef HIDEvent::pointerEvent(uint64_t timestamp, double x, double y, double z, uint32_t buttonMask,
                                   uint32_t options) {
  HIDEventRef event = axisEvent(kHIDEventTypePointer, timestamp, x, y, z, options);
  event->setIntegerValue(kHIDEventFieldPointerButtonMask, buttonMask);
  return event;
}

HIDEventRef HIDEvent::scrollEvent(uint64_t timestamp, double x, double y, double z, uint32_t options) {
  return axisEvent(kHIDEventTypeScroll, timestamp, x, y, z, options);
}

HIDEventRef HIDEvent::scaleEvent(uint64_t timestamp, double x, double y, double z, uint32_t options) {
  return axisEvent(kHIDEventTypeScale, timestamp, x, y, z, options);
}

HIDEventRef HIDEvent::rotationEvent(uint64_t timestamp, double x, double y, double z, uint32_t options) {
  return axisEvent(kHIDEventTypeRotation, timestamp, x, y, z, options);
}

HIDEventRef HIDEvent::translationEvent(uint64_t timestamp, double x, double y, double z, uint32_t options) {
  return axisEvent(kHIDEventTypeTranslation, timestamp, x, y, z, options);
}

HIDEventRef HIDEvent::buttonEvent(uint64_t timestamp, uint32_t buttonMask, uint32_t buttonNumber, bool down,
                                  uint32_t options) {
  HIDEventRef event = create(kHIDEventTypeButton, timestamp, options);
  event->setIntegerValue(kHIDEventFieldButtonMask, buttonMask);
  event->setIntegerValue(kHIDEventFieldButtonNumber, buttonNumber);
  event->setIntegerValue(kHIDEventFieldButtonState, down ? 1 : 0);
  return event;
}

// An unset field reads as 0, so a caller cannot tell it from a stored 0.
int64_t HIDEvent::integerValue(uint32_t field) const {
  auto it = fields_.find(field);
  if (it == fields_.end()) return 0;
  // A plain static_cast would be undefined for NaN or a value outside int64_t, such as 1e19.
  return it->second.isDouble ? target::SatCast<int64_t>(it->second.real) : it->second.integer;
}

double HIDEvent::doubleValue(uint32_t field) const {
  auto it = fields_.find(field);
  if (it == fields_.end()) return 0;
  // Integers beyond 2^53 may be rounded: 9007199254740993 reads as 9007199254740992.
  return it->second.isDouble ? it->second.real : static_cast<double>(it->second.integer);
}

// The last setter decides the stored form: an integer 2 written over a double 1.5 replaces the
// whole Field.
void HIDEvent::setIntegerValue(uint32_t field, int64_t value) { fields_[field] = Field{false, value, 0}; }

void HIDEvent::setDoubleValue(uint32_t field, double value) { fields_[field] = Field{true, 0, value}; }

void HIDEvent::appendChild(HIDEventRef child) {
  // Null children are dropped here because deepCopy and describe dereference each child unchecked.
  if (child) children_.push_back(std::move(child));
}

// Compares addresses, not contents, and looks only at direct children.
bool HIDEvent::removeChild(const HIDEvent* child) {
  auto it = std::find_if(children_.begin(), children_.end(),
                         [child](const HIDEventRef& c) { return c.get() == child; });
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

// The copy shares no node with the source. The sender id and phase are not constructor arguments,
// so they are set by hand, and a new member would need the same.
HIDEventRef HIDEvent::deepCopy() const {
  HIDEventRef copy = create(type_, timestamp_, options_);
  copy->senderID_ = senderID_;
  copy->phase_ = phase_;
  copy->fields_ = fields_;
  copy->children_.reserve(children_.size());
  for (const HIDEventRef& child : children_) copy->children_.push_back(child->deepCopy());
  return copy;
}

std::string HIDEvent::description() const {
  std::string out;
  describe(out, 0);
  return out;
}

void HIDEvent::describe(std::string& out, int depth) const {
  char line[160];
  // An empty string padded to depth * 2 makes the indent, four spaces at depth 2.
  std::snprintf(line, sizeof line, "%*stype %u ts %llu sender %llu phase 0x%x options %u", depth * 2, "", type_,
                static_cast<unsigned long long>(timestamp_), static_cast<unsigned long long>(senderID_), phase_,
                options_);
  out += line;
  for (const auto& [number, field] : fields_) {
    if (field.isDouble) {
      std::snprintf(line, sizeof line, " 0x%x=%g", number, field.real);
    } else {
      std::snprintf(line, sizeof line, " 0x%x=%lld", number, static_cast<long long>(field.integer));
    }
    out += line;
  }
  // Ends this event's line before its children add theirs.
  out += '\n';
  for (const HIDEventRef& child : children_) child->describe(out, depth + 1);
}

// Depth-first with the event itself tested before its children; the result is the node in the
// tree, not a copy.
HIDEventRef HIDEventFindFirst(const HIDEventRef& event, uint32_t type) {
  if (!event) return nullptr;
  if (event->conformsTo(type)) return event;
  for (const HIDEventRef& child : event->children()) {
    if (HIDEventRef found = HIDEventFindFirst(child, type)) return found;
  }
  return nullptr;
}

}  // namespace kelvo::hid
