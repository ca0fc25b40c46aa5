// The scene of a channel: up to three focus regions set from the
// region-of-interest manager, the region to measure next, the results of
// each finished chunk kept and turned into per-category histograms,
// merged, smoothed over time (following a changed distribution quickly),
// and read as the defocus estimates the controller decides on.
#pragma once

#include <cstdint>

#include "camera/pdaf_controller.h"
#include "camera/pdaf_roi.h"

namespace PDAF {

struct SceneInfo {
  uint32_t lensPosition = 0xFFFFFFFFu;  // none since the last clear
  Histogram category[3], innerCategory[3];
  float objectBlend = 0;
  Histogram merged, smoothed, mergedInner, smoothedInner;
  SceneDefocus estimates[3] = {};
};

class Scene {
 public:
  struct InFocusRoi {
    RoiType type;
    int32_t index;
    Rect region, focus, third;
  };

  Scene();
  virtual ~Scene();
  Scene(Scene const&) = delete;
  Scene& operator=(Scene const&) = delete;

  void clear();
  void setRegion(int index, Sensor const& sensor, Rect const& clip, Rect const& roi, RoiType type, bool reset);
  // Mode 0 or 1 (the tuning's combination rows); others set no limits.
  void setRegions(Sensor const& sensor, int32_t intent, unsigned int mode, Rect const& visible,
                  ROIManager const& manager, Rect& focusRect);
  Region* getNextRegionToUpdate(Rect const& area);
  // A finished run: `u` is the task's own copy of the update header (its
  // region id), `context` the run's context, `frame` the frame it measured.
  void update(FocusTuning const& tuning, int32_t intent, Update const& u, PixelEngine::Context const& context,
              FrameInfo const& frame, bool weightMap, bool ignoreUpdates);
  void updateInfo(int32_t intent, FrameInfo const& frame, float defocusOffset, unsigned int flare, float meanDefocus,
                  int percentile, bool cleanSparse, bool adaptiveFilter, bool applyOffset, unsigned long estimate,
                  bool brightEstimate, SceneInfo& info);
  void updateInFocusROI();
  void info(unsigned long channel) const;

  static void fillHistograms(bool innerOnly, unsigned long estimate, Region const* regions, Histogram* h);
  static void temporalFilter(float s, float o, bool adaptive, Histogram const& source, Histogram& target);
  static void estimateDefocus(float offset, float p, float q, float meanDefocus, int percentile, unsigned int flare,
                              RoiType type, unsigned int selector, Histogram const& inner, Histogram const& hist,
                              SceneDefocus& out);
  // The percentile of the intent at a lux (-1: the truncated average).
  static int Percentile(int32_t intent, uint32_t lux);

  uint32_t logMask = 0;
  Region regions[3];
  SceneInfo mainInfo, corrInfo;
  int32_t objectSize[2] = {}, smoothedObjectSize[2] = {};
  int32_t objectStability = 0;
  InFocusRoi inFocusRoi = {};
  int32_t histoIirOverride = -1;

 private:
  void updateObjectSize();
};

}  // namespace PDAF
