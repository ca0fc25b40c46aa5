// Where phase-detection focus looks: the default and the user (tap)
// regions, the detectors' objects tracked from frame to frame, and the
// regions of interest of a frame with the focus rectangle that bounds them.
#pragma once

#include <cstdint>

#include "camera/pdaf_region.h"

namespace PDAF {

// A third intent no tuning record enables (beside INTENT_VIDEO, INTENT_PHOTO).
constexpr uint32_t INTENT_RESERVED = 2;

// One category's object tuning for one intent (44 bytes of the focus
// tuning's object block).
struct ObjectTuning {
  int32_t minArea;  // 2147483647 turns the category off
  uint8_t addDefault, constrain, scale, reserved;
  CurvePoint sizeLimit[4];
  uint8_t areaFraction, tolerance;
  uint8_t reserved2[2];
};
static_assert(sizeof(ObjectTuning) == 44);
ObjectTuning GetObjectTuning(FocusTuning const& tuning, uint32_t category, uint32_t intent);

// Object tracking: from minAge on an object is valid; the overlap with
// its previous rectangle (percent) gives the smoothing weight and the age
// step.
struct TrackingParams {
  int32_t minAge, maxAge;
  CurvePoint smoothing[5];
  CurvePoint ageStep[5];
};
static_assert(sizeof(TrackingParams) == 88);
TrackingParams const& GetTrackingParams(uint32_t intent, uint32_t category);

class ROIManager {
 public:
  struct Roi {
    RoiType type;
    uint8_t reserved[3];
    int32_t x, y, width, height;
    uint32_t value;  // carried unchanged (a detector's confidence)
    bool usable;
    uint8_t reserved2[3];
  };
  struct Object {
    Roi roi;
    int32_t age;
    bool valid, suppressed;
    uint8_t reserved[2];
  };
  static constexpr int kMaxObjects = 10;

  ROIManager();
  virtual ~ROIManager() = default;

  // At most `maxRois` (at least 1) regions into `out`, and their bounding
  // focus rectangle; `mode` picks the combination limits (0 or 1, other
  // values: no limits).
  int get(FocusTuning const& tuning, unsigned int mode, Rect const& visible, int maxRois, Roi* out,
          Rect& focusRect) const;
  Roi getDefault(Vector2 const& minSize, Vector2 const& maxSize, Rect const& visible) const;
  static int combineRois(Rect const& visible, Vector2 const& margins, Vector2 const& limits, int n, Roi* rois,
                         Rect& focusRect);
  void setObjects(int n, Roi const* rois);
  void applyObjectSizeConstraint(FocusTuning const& tuning);

  uint64_t channel = 0;
  uint32_t intent = INTENT_PHOTO;
  Roi defaultRoi = {};
  Roi userRoi = {};
  Object objects[kMaxObjects] = {};
  uint32_t categoryMask = 1;
  Rect visible = {};
  MiniMap miniMap;
};

}  // namespace PDAF
