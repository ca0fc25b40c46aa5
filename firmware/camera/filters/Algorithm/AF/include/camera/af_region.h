// The focus region of a channel and its AF windows in other domains: the
// region the contrast focus is judged on (the face window, the host's
// floating window, or the union of the weighted windows) as sensor-raw
// rectangles, each window in thousandths of the raw frame and of the
// pyramid image, and the window layout.
#pragma once

#include <cstdint>

#include "camera/af_engine.h"
#include "camera/fe_stats_header.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"

struct sAFRegionState {
  sProcWindowRect focusRoi[3];  // [0] the region, [1] the matrix window or [0], [2] 0 or [0]
  sProcWindowRect prevFocusRoi;
  int16_t afWinNorm[16][4] = {};  // thousandths of the raw frame
  uint16_t pyrX[16] = {}, pyrY[16] = {}, pyrW[16] = {}, pyrH[16] = {};
  uint16_t bAFWinGrid15 = 0, bAFWinFace = 0, bAFWinGrid16 = 0;
};

struct sAFRegionFrame {
  _FE_3A_Stats_Wendo const* stats = nullptr;
  bool statsScaling = false;
  uint32_t frameId = 0;
  unsigned long channel = 0;
  uint32_t pdafStatus = 0;    // of the previous phase-detection result
  uint32_t focusNowType = 0;  // 1 or 2: a host-given region
  bool blurMUsable = false;
};

// Statistics window (x, y, size word) to a raw rectangle.
sProcWindowRect AFStatsWindowToRaw(CProcWindowService* pws, sAFRegionFrame const& f, int32_t x, int32_t y,
                                   uint32_t size, uint32_t frameId);
void AFComputeFocusRoi(CProcWindowService* pws, sAFRegionFrame const& f, CAFAFE& engine, sAFRegionState& r);
// `shared` (the shared focus record, may be null) gets the 16 window
// rectangles in thousandths.
void AFUpdatePyrAFWin(CProcWindowService* pws, sAFRegionFrame const& f, uint8_t* shared, sAFRegionState& r);
// A raw rectangle in thousandths of the raw frame (W x H): each value
// x 1000 / W (or H) + 0.5, truncated. False when the size is 0.
bool AFRawToThousandths(sProcWindowRect const& r, sProcWindowSize const& raw, uint16_t out[4]);
// Draws up to three focus rectangles (thousandths of the raw frame) into
// display 2 of the region-of-interest overlay, colours 8, 13 and 17; a
// rectangle that maps to nothing takes the one drawn before it moved by
// 10 pixels and shrunk by 20. False (nothing drawn) without either
// service or without the frame's raw or display size.
bool AFRecordFocusRoi(CProcWindowService* pws, CROIService* roi, unsigned long channel, uint32_t frameId,
                      sCIspRectNormalized const rects[3]);
