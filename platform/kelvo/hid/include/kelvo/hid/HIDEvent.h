// Events of the HID event system.
//
// An event has a type number, a timestamp in timebase ticks, the identifier
// of the service that sent it, an ordered list of child events, a phase, the
// options it was made with, and numbered fields. A field's number is the event
// type x 65,536 + the field's index; a field holds an integer or a double and
// reads back what was written. Reading an absent field gives 0; reading a
// double field as an integer rounds toward zero and saturates (NaN gives 0).
//
// Events are shared by reference (`HIDEventRef`). An event handed from one
// process to another is a deep copy (`deepCopy`), so what a receiver keeps is
// never changed by the sender afterwards.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::hid {

class HIDEvent;
using HIDEventRef = std::shared_ptr<HIDEvent>;

// Event types both the drivers and the applications use.
enum HIDEventType : uint32_t {
  kHIDEventTypeButton = 2,
  kHIDEventTypeTranslation = 4,
  kHIDEventTypeRotation = 5,
  kHIDEventTypeScroll = 6,
  kHIDEventTypeScale = 7,
  kHIDEventTypeDigitizer = 11,
  kHIDEventTypePointer = 17,
};

constexpr uint32_t HIDEventFieldBase(uint32_t type) { return type << 16; }

// Field numbers (type x 65,536 + index).
enum HIDEventField : uint32_t {
  kHIDEventFieldButtonMask = 0x20000,
  kHIDEventFieldButtonNumber = 0x20001,
  kHIDEventFieldButtonState = 0x20004,

  // Translation, rotation, scroll and scale carry x, y, z at indices 0 to 2.
  kHIDEventFieldTranslationX = 0x40000,
  kHIDEventFieldTranslationY = 0x40001,
  kHIDEventFieldTranslationZ = 0x40002,
  kHIDEventFieldRotationX = 0x50000,
  kHIDEventFieldRotationY = 0x50001,
  kHIDEventFieldRotationZ = 0x50002,
  kHIDEventFieldScrollX = 0x60000,
  kHIDEventFieldScrollY = 0x60001,
  kHIDEventFieldScrollZ = 0x60002,
  kHIDEventFieldScaleX = 0x70000,
  kHIDEventFieldScaleY = 0x70001,
  kHIDEventFieldScaleZ = 0x70002,

  // A digitizer event is a contact frame; each contact is one of its children.
  kHIDEventFieldDigitizerX = 0xB0000,  // normalised 0 to 1
  kHIDEventFieldDigitizerY = 0xB0001,  // normalised 0 to 1
  kHIDEventFieldDigitizerButtonMask = 0xB0003,
  kHIDEventFieldDigitizerType = 0xB0004,  // transducer type
  kHIDEventFieldDigitizerIndex = 0xB0005,
  kHIDEventFieldDigitizerIdentity = 0xB0006,
  kHIDEventFieldDigitizerEventMask = 0xB0007,
  kHIDEventFieldDigitizerTouch = 0xB0009,
  kHIDEventFieldDigitizerGenerationCount = 0xB001B,

  kHIDEventFieldPointerX = 0x110000,
  kHIDEventFieldPointerY = 0x110001,
  kHIDEventFieldPointerZ = 0x110002,
  kHIDEventFieldPointerButtonMask = 0x110003,
};

// Transducer types of a digitizer contact.
enum HIDDigitizerTransducerType : int64_t {
  kHIDDigitizerTransducerTypeFinger = 2,
  kHIDDigitizerTransducerTypeHand = 3,
};

// Bits of a digitizer event's event mask.
enum HIDDigitizerEventMask : int64_t {
  kHIDDigitizerEventRange = 1 << 0,
  kHIDDigitizerEventTouch = 1 << 1,
  kHIDDigitizerEventPosition = 1 << 2,
  kHIDDigitizerEventResting = 0x200,
};

// Phase bits of continuous gestures.
enum HIDEventPhase : uint32_t {
  kHIDEventPhaseUndefined = 0,
  kHIDEventPhaseBegan = 1,
  kHIDEventPhaseChanged = 2,
  kHIDEventPhaseEnded = 4,
  kHIDEventPhaseCancelled = 8,
  kHIDEventPhaseMayBegin = 0x80,
};

class HIDEvent {
 public:
  HIDEvent(uint32_t type, uint64_t timestamp, uint32_t options = 0);

  // An empty event of the given type.
  static HIDEventRef create(uint32_t type, uint64_t timestamp, uint32_t options = 0);
  // Factories of the event system.
  static HIDEventRef pointerEvent(uint64_t timestamp, double x, double y, double z, uint32_t buttonMask,
                                  uint32_t options);
  static HIDEventRef scrollEvent(uint64_t timestamp, double x, double y, double z, uint32_t options);
  static HIDEventRef scaleEvent(uint64_t timestamp, double x, double y, double z, uint32_t options);
  static HIDEventRef rotationEvent(uint64_t timestamp, double x, double y, double z, uint32_t options);
  static HIDEventRef translationEvent(uint64_t timestamp, double x, double y, double z, uint32_t options);
  static HIDEventRef buttonEvent(uint64_t timestamp, uint32_t buttonMask, uint32_t buttonNumber, bool down,
                                 uint32_t options);

  uint32_t type() const { return type_; }
  bool conformsTo(uint32_t type) const { return type_ == type; }
  uint64_t timestamp() const { return timestamp_; }
  void setTimestamp(uint64_t timestamp) { timestamp_ = timestamp; }
  uint64_t senderID() const { return senderID_; }
  void setSenderID(uint64_t sender) { senderID_ = sender; }
  uint32_t phase() const { return phase_; }
  void setPhase(uint32_t phase) { phase_ = phase; }
  uint32_t options() const { return options_; }

  int64_t integerValue(uint32_t field) const;
  double doubleValue(uint32_t field) const;
  void setIntegerValue(uint32_t field, int64_t value);
  void setDoubleValue(uint32_t field, double value);
  bool hasField(uint32_t field) const { return fields_.count(field) != 0; }

  // Children keep the order in which they were appended.
  const std::vector<HIDEventRef>& children() const { return children_; }
  void appendChild(HIDEventRef child);
  // Removes the first child that is `child` (by identity); false if none is.
  bool removeChild(const HIDEvent* child);

  // A copy of the event and, recursively, of its children.
  HIDEventRef deepCopy() const;

  // One line per event, children indented below their parent; fields in
  // increasing number. Used in logs and test messages.
  std::string description() const;

 private:
  struct Field {
    bool isDouble = false;
    int64_t integer = 0;
    double real = 0;
  };
  void describe(std::string& out, int depth) const;

  uint32_t type_;
  uint64_t timestamp_;
  uint64_t senderID_ = 0;
  uint32_t phase_ = kHIDEventPhaseUndefined;
  uint32_t options_;
  std::map<uint32_t, Field> fields_;
  std::vector<HIDEventRef> children_;
};

// The first event of the given type in the event's tree, depth first, or null.
HIDEventRef HIDEventFindFirst(const HIDEventRef& event, uint32_t type);

}  // namespace kelvo::hid
