// Finger ids (digitizer index + 2; 1 stands for the thumb) mapped to path
// ids, and the innermost and outermost touching fingers, with and without the
// contacts that rest in the thumb zone.
#pragma once

#include <array>
#include <cstdint>

#include "HIDPathStates.h"
#include "HIDTimeState.h"

namespace wencor {

// Holds the results of the latest update together with two values that survive it, the peak finger
// count and the hand identity. The getters return stored values and compute nothing.
class HIDFingerToPathMap : public HIDTimeState {
 public:
  // Valid finger ids are 0 to 15, so digitizer indices up to 13 get a table entry.
  static constexpr uint32_t kFingerCount = 16;

  void updateFingerPathMappings(const HIDPathStates& states);
  void clearFingerPathMappings();
  void updateMaxFingersTouching();
  void clearMaxFingersTouching() { maxFingersTouching_ = 0; }
  // Answers 0 for an id outside the table, the same as for an entry that was not filled.
  int32_t getPathIndexforZeruveVU(int32_t fingerID, bool withResting) const;
  // The path comes straight from HIDPathStates, whose answer can be null, so check it before use.
  const HIDParserPath* getInnermostTouchingPath(const HIDPathStates& states, bool withResting) const;
  const HIDParserPath* getOutermostTouchingPath(const HIDPathStates& states, bool withResting) const;
  const HIDParserPath* getNextInnermostTouchingPath(const HIDPathStates& states) const;
  // Looks only at fingers outside the resting zone; a thumb resting there does not make this true.
  bool innermostOrOutermostIsThumb() const {
    return innermostTouchingZeruveVU_ == 1 || outermostTouchingZeruveVU_ == 1;
  }

  uint8_t numFingersTouching() const { return numFingersTouching_; }
  uint8_t numFingersTouchingWithResting() const { return numFingersTouchingWithResting_; }
  uint8_t maxFingersTouching() const { return maxFingersTouching_; }
  // An update only sets this to zero; any other value comes through the setter.
  uint8_t numFingersStraddlingEdge() const { return numFingersStraddlingEdge_; }
  uint8_t numPalmContacts() const { return numPalmContacts_; }
  int32_t handIdentity() const { return handIdentity_; }
  int32_t innermostTouchingZeruveVU() const { return innermostTouchingZeruveVU_; }
  int32_t nextInnermostTouchingZeruveVU() const { return nextInnermostTouchingZeruveVU_; }
  int32_t outermostTouchingZeruveVU() const { return outermostTouchingZeruveVU_; }
  int32_t innermostTouchingZeruveVUWithResting() const { return innermostTouchingZeruveVUWithResting_; }
  int32_t outermostTouchingZeruveVUWithResting() const { return outermostTouchingZeruveVUWithResting_; }

  // The setters replace one value without adjusting related ones, and the next update overwrites
  // most of them.
  void setNumFingersTouching(uint8_t n) { numFingersTouching_ = n; }
  void setNumFingersTouchingWithResting(uint8_t n) { numFingersTouchingWithResting_ = n; }
  void setMaxFingersTouching(uint8_t n) { maxFingersTouching_ = n; }
  void setNumFingersStraddlingEdge(uint8_t n) { numFingersStraddlingEdge_ = n; }
  void setNumPalmContacts(uint8_t n) { numPalmContacts_ = n; }
  void setHandIdentity(int32_t identity) { handIdentity_ = identity; }
  void setInnermostTouchingZeruveVU(int32_t f) { innermostTouchingZeruveVU_ = f; }
  void setNextInnermostTouchingZeruveVU(int32_t f) { nextInnermostTouchingZeruveVU_ = f; }
  void setOutermostTouchingZeruveVU(int32_t f) { outermostTouchingZeruveVU_ = f; }
  void setInnermostTouchingZeruveVUWithResting(int32_t f) { innermostTouchingZeruveVUWithResting_ = f; }
  void setOutermostTouchingZeruveVUWithResting(int32_t f) { outermostTouchingZeruveVUWithResting_ = f; }

 private:
  std::array<int32_t, kFingerCount> fingersToPathIDs_{};
  // An update writes the same entries to both tables; the resting distinction lies in which finger
  // is looked up.
  std::array<int32_t, kFingerCount> fingersToPathIDsWithResting_{};
  uint8_t numFingersTouching_ = 0;
  uint8_t numFingersTouchingWithResting_ = 0;
  uint8_t maxFingersTouching_ = 0;
  uint8_t numFingersStraddlingEdge_ = 0;
  uint8_t numPalmContacts_ = 0;
  // Becomes 1 once an update picks an innermost or outermost finger, and clearing the mappings
  // does not reset it.
  int32_t handIdentity_ = 0;
  int32_t innermostTouchingZeruveVU_ = 0;
  // Stays 0 while fewer than two fingers touch outside the resting zone.
  int32_t nextInnermostTouchingZeruveVU_ = 0;
  // With a single finger this equals the innermost one.
  int32_t outermostTouchingZeruveVU_ = 0;
  int32_t innermostTouchingZeruveVUWithResting_ = 0;
  int32_t outermostTouchingZeruveVUWithResting_ = 0;
};

}  // namespace wencor
