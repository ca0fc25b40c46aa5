/*
 * Rebuilds, from the current path states, the tables that lead from a finger id to a path id,
 * along with the finger counts and the innermost and outermost fingers. An update clears the old
 * results and then walks the path ids in ascending order. Lookups go from a chosen finger to its
 * path id and from there to the path, so they need an update made from the same states. In the
 * tables and the chosen fingers, 0 stands for unset.
 */
#include "HIDFingerToPathMap.h"

namespace wencor {

namespace {

// "member is 0 or f is below it", as one unsigned comparison.
bool unsetOrAbove(int32_t member, int32_t f) {
  // For member 0 the subtraction wraps to the largest unsigned value, so the test holds. For
  // member 3 it holds for f = 2 (2 >= 2) but not for f = 3 (2 >= 3).
  return static_cast<uint32_t>(member) - 1u >= static_cast<uint32_t>(f);
}

bool unsetOrBelow(int32_t member, int32_t f) {
  return member == 0 || static_cast<uint32_t>(f) > static_cast<uint32_t>(member);
}

}  // namespace

// The largest finger count and the hand identity are left alone, because they outlast a single
// update.
void HIDFingerToPathMap::clearFingerPathMappings() {
  fingersToPathIDs_ = {};
  fingersToPathIDsWithResting_ = {};
  innermostTouchingZeruveVU_ = nextInnermostTouchingZeruveVU_ = outermostTouchingZeruveVU_ = 0;
  innermostTouchingZeruveVUWithResting_ = outermostTouchingZeruveVUWithResting_ = 0;
  numFingersTouching_ = numFingersTouchingWithResting_ = numFingersStraddlingEdge_ = numPalmContacts_ = 0;
}

void HIDFingerToPathMap::updateFingerPathMappings(const HIDPathStates& states) {
  clearFingerPathMappings();
  for (int32_t p = HIDPathStateBasic::kFirstPathID; p <= HIDPathStateBasic::kLastPathID; ++p) {
    const HIDParserPath* path = states.getParserPathforPathID(p);
    // A slot whose contact carries a different path id does not describe this path and is skipped.
    if (!path || path->currentContact().path_id != p) continue;
    const int32_t f = path->currentContact().finger_id;
    // The unsigned comparison rejects negative ids too. Such a contact gets no table entry but is
    // still counted below. If two paths share a finger id, the higher path id wins.
    if (static_cast<uint32_t>(f) < kFingerCount) {
      fingersToPathIDs_[f] = p;
      fingersToPathIDsWithResting_[f] = p;
    }
    if (path->isPalmContact()) {
      ++numPalmContacts_;
    } else if (path->isTouching() && !path->isRestingInThumbZone()) {
      ++numFingersTouching_;
      // The old innermost finger moves to second place before it is replaced. Fingers arriving as
      // 3, 2, 4 give innermost 3, then 2 with 3 next, and finally outermost 4.
      if (unsetOrAbove(innermostTouchingZeruveVU_, f)) {
        nextInnermostTouchingZeruveVU_ = innermostTouchingZeruveVU_;
        innermostTouchingZeruveVU_ = f;
        handIdentity_ = 1;
      } else if (unsetOrAbove(nextInnermostTouchingZeruveVU_, f)) {
        nextInnermostTouchingZeruveVU_ = f;
        handIdentity_ = 1;
      }
      if (unsetOrBelow(outermostTouchingZeruveVU_, f)) {
        outermostTouchingZeruveVU_ = f;
        handIdentity_ = 1;
      }
    }
    if (path->isTouching() && !path->isPalmContact()) {
      // Contacts resting in the thumb zone count here, but palms do not.
      ++numFingersTouchingWithResting_;
      if (unsetOrAbove(innermostTouchingZeruveVUWithResting_, f)) innermostTouchingZeruveVUWithResting_ = f;
      if (unsetOrBelow(outermostTouchingZeruveVUWithResting_, f)) outermostTouchingZeruveVUWithResting_ = f;
    }
  }
  updateMaxFingersTouching();
}

// Keeps the peak while fingers stay down: after two fingers, lifting one leaves it at 2. It is
// cleared once no finger outside the resting zone touches.
void HIDFingerToPathMap::updateMaxFingersTouching() {
  if (numFingersTouching_ > maxFingersTouching_) {
    maxFingersTouching_ = numFingersTouching_;
  } else if (numFingersTouching_ == 0) {
    clearMaxFingersTouching();
  }
}

int32_t HIDFingerToPathMap::getPathIndexforZeruveVU(int32_t fingerID, bool withResting) const {
  if (static_cast<uint32_t>(fingerID) >= kFingerCount) return 0;
  return withResting ? fingersToPathIDsWithResting_[fingerID] : fingersToPathIDs_[fingerID];
}

const HIDParserPath* HIDFingerToPathMap::getInnermostTouchingPath(const HIDPathStates& states,
                                                                 bool withResting) const {
  const int32_t f = withResting ? innermostTouchingZeruveVUWithResting_ : innermostTouchingZeruveVU_;
  return states.getParserPathforPathID(getPathIndexforZeruveVU(f, withResting));
}

const HIDParserPath* HIDFingerToPathMap::getOutermostTouchingPath(const HIDPathStates& states,
                                                                 bool withResting) const {
  const int32_t f = withResting ? outermostTouchingZeruveVUWithResting_ : outermostTouchingZeruveVU_;
  return states.getParserPathforPathID(getPathIndexforZeruveVU(f, withResting));
}

const HIDParserPath* HIDFingerToPathMap::getNextInnermostTouchingPath(const HIDPathStates& states) const {
  return states.getParserPathforPathID(getPathIndexforZeruveVU(nextInnermostTouchingZeruveVU_, false));
}

}  // namespace wencor
