// The table of contact paths of one trackpad, brought up to date from each
// contact frame: departed paths cleared, every contact routed to its path,
// new contacts, touches, palms and the contacts on the diving button (the
// half of the surface that works as the button) counted, and the fastest
// finger's speed found.
#pragma once

#include <array>
#include <memory>

#include "HIDParserPath.h"
#include "HIDTimeState.h"
#include "kelvo/hid/HIDEvent.h"

namespace wencor {

class HIDPathStateBasic : public HIDTimeState {
 public:
  // Slot i + 1 holds the contact with digitizer index i; slot 0 is never
  // searched by path id, so indices -1 to 13 have a slot.
  static constexpr int kPathCount = 15;
  static constexpr int kFirstPathID = 1;
  static constexpr int kLastPathID = 14;

  HIDPathStateBasic(float height, float width);

  // Advances the frame clock and updates the table; answers true.
  bool unpackContactFrame(const kelvo::hid::HIDEvent* event, double t);
  // Digitizer children of the event.
  static int32_t getNumberOfContacts(const kelvo::hid::HIDEvent* event);

  HIDParserPath* getParserPath(int32_t slot);
  // The first path of slots 1 to 14 whose current contact carries `id`.
  HIDParserPath* getParserPathforPathID(int32_t id);
  const HIDParserPath* getParserPathforPathID(int32_t id) const;
  bool anyNewContact() const { return numNewContacts_ > 0; }
  bool calculateCentroidOfPaths(HIDPoint* out) const;
  int32_t countFingersOnDivingButton();
  void updateFastestFingerSpeed();

  int32_t numNewContacts() const { return numNewContacts_; }
  int32_t numNonEdgeTouches() const { return numNonEdgeTouches_; }
  int32_t numTouches() const { return numTouches_; }
  int32_t lastNumTouches() const { return lastNumTouches_; }
  int32_t numPalms() const { return numPalms_; }
  int32_t bottomDivingPathIndex() const { return bottomDivingPathIndex_; }
  int32_t numFingersOnDivingButton() const { return numFingersOnDivingButton_; }
  int32_t numEdgeTouchesOnDivingButton() const { return numEdgeTouchesOnDivingButton_; }
  float dampedSpeedOfFastestFinger() const { return dampedSpeedOfFastestFinger_; }
  HIDPoint dampedVelocityOfFastestFinger() const { return dampedVelocityOfFastestFinger_; }
  float maxFingerSpeed() const { return maxFingerSpeed_; }
  uint32_t currentlyTouchedZones() const { return currentlyTouchedZones_; }

 protected:
  // The touching finger-or-resting path that carries `id`, or null.
  const HIDParserPath* touchingFingerPath(int32_t id) const;

 private:
  void clearExistingPathLiftoffsAndMasks(const kelvo::hid::HIDEvent& event);
  void expandAndFilterPackedContacts(const kelvo::hid::HIDEvent& event);

  std::array<std::unique_ptr<HIDParserPath>, kPathCount> paths_;
  int32_t numNewContacts_ = 0;
  int32_t numNonEdgeTouches_ = 0;
  int32_t numTouches_ = 0;
  int32_t lastNumTouches_ = 0;
  int32_t numPalms_ = 0;
  int32_t bottomDivingPathIndex_ = 0;
  int32_t numFingersOnDivingButton_ = 0;
  int32_t numEdgeTouchesOnDivingButton_ = 0;
  float dampedSpeedOfFastestFinger_ = 0;
  HIDPoint dampedVelocityOfFastestFinger_;
  float maxFingerSpeed_ = 0;
  uint32_t currentlyTouchedZones_ = 0;
};

// The digitizer children of an event, by position; other children are skipped.
template <typename F>
void forEachContact(const kelvo::hid::HIDEvent& event, F&& f) {
  for (const kelvo::hid::HIDEventRef& child : event.children()) {
    if (child->conformsTo(kelvo::hid::kHIDEventTypeDigitizer)) f(*child);
  }
}

}  // namespace wencor
