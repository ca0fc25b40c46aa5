// The capture's zoom and processing windows as the controller sets them:
// rectangles A and B, the seven processing windows (a crop rectangle each,
// an output size for windows 0 to 4, two derived rectangles (0, 0, width,
// height) for windows 1 to 3), the 1x front-end crop, the full-size
// scaler's window and the zoom records waiting for the next frame. Each
// frame the capture publishes its windows to the processing-window
// service.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"

struct sProcWindowRect;
struct sProcWindowSize;

struct sICWindowSize {
  uint32_t width = 0, height = 0;
};

// A zoom record (the controller's): nine group flags, then the groups.
struct sICZoomParam {
  uint8_t flags[9] = {};
  sBTRect rectA, rectB, window0;
  sICWindowSize size0;
  sBTRect windows13[3];
  sICWindowSize sizes13[3];
  sBTRect derived13[3];
  sBTRect windows56[2];
  sBTRect window4;
  sICWindowSize size4;
  sBTRect derived13b[3];
  uint8_t whole = 0, mode = 0;
  uint8_t state[4] = {};
  uint32_t zoomValue = 0;
};

class CICWindows {
 public:
  static constexpr uint32_t kWindows = 7;
  struct sWindow {
    sBTRect rect;
    sICWindowSize size;
    sBTRect derived[2];
  };

  // Window above 6: nothing (false). A null rectangle skips the rectangle;
  // a null size ends after it (windows 5 and 6 take no size, and a null
  // rectangle ends theirs).
  bool ProcWindowSizeSet(uint32_t window, sBTRect const* rect, sICWindowSize const* size);
  // The record's groups whose flags are set wait for the next frame (the
  // whole record instead when its flag says so); the mode is kept.
  void ProcessZoomUpdate(sICZoomParam const& z);
  // When the zoom record's updates are pending (its ninth flag), each
  // pending group becomes current: rectangle A; rectangle B; window 0's
  // rectangle and size; the rectangles of windows 1 to 3 with their second
  // derived rectangles; windows 5 and 6; window 4's rectangle and size; the
  // sizes of windows 1 to 3; their first derived rectangles. The zoom
  // state is copied and every pending flag cleared. True when applied.
  bool PendingApply();
  // The frame's processing-window sets as the service takes them (15
  // rectangles, 13 sizes): rectangles 0 to 8 are A, B and windows 0, 1, 2,
  // 3, 5, 6 and 4; sizes 1 to 4 and 7 those of windows 0 to 4. A mask bit
  // is set only for a rectangle or size the capture holds (not zero-sized),
  // so a window the controller recorded for the channel is not published
  // over with an empty one. The other entries are left as they are.
  void ProcWindowSets(sProcWindowRect* crops, sProcWindowSize* sizes, uint32_t* cropMask,
                      uint32_t* sizeMask) const;
  // The full-size scaler's window and output size, copied into window 0.
  void FullSizeScalerSet(sBTRect const& rect, uint16_t width, uint16_t height);
  void FrontEndCropSet(sBTRect const& rect) { fesCrop = rect; }
  // The main rectangle the sensor's read-out follows: (0, 0, width,
  // height) when the windows are initialised, rectangle A whenever a zoom
  // record makes a non-empty one current; either flags it changed until
  // the change is applied.
  void MainInit(uint32_t width, uint32_t height) {
    main = sBTRect{0, 0, width, height};
    mainChanged = true;
  }
  sBTRect const& Main() const { return main; }
  bool MainChanged() const { return mainChanged; }
  void MainChangeDone() { mainChanged = false; }
  void BankOpModeSet(uint32_t mode) { bankOpMode = mode; }

  sWindow const& Window(uint32_t k) const { return windows[k < kWindows ? k : 0]; }
  sBTRect const& RectA() const { return rectA; }
  sBTRect const& RectB() const { return rectB; }
  uint8_t const* ZoomState() const { return zoomState; }
  sBTRect const& FrontEndCrop() const { return fesCrop; }
  sBTRect const& FullSizeScaler() const { return fscl; }
  uint32_t BankOpMode() const { return bankOpMode; }
  // The pending zoom: its groups' flags (0-8), the whole record and its flag.
  sICZoomParam const& Pending() const { return pending; }
  bool PendingFlag(unsigned k) const { return k < 9 && pendingFlags[k]; }
  bool PendingWhole() const { return pendingWhole; }
  uint8_t Mode() const { return mode; }

 private:
  sWindow windows[kWindows];
  sBTRect rectA, rectB;
  sBTRect main;
  bool mainChanged = false;
  uint8_t zoomState[4] = {};
  sBTRect fesCrop, fscl;
  uint32_t bankOpMode = 0;
  sICZoomParam pending;
  uint8_t pendingFlags[9] = {};
  bool pendingWhole = false;
  uint8_t mode = 0;
};
