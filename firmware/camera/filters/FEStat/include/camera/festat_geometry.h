// Window geometry of the front-end statistics filter: how a rectangle in
// input coordinates (pixels of the statistics input before the pre-ISP
// crop) becomes a window of the statistics domain (crop-relative, scaled
// by the 16.16 factors after decimation, aligned and kept inside the
// frame with the margins the AF and AWB blocks need), and how a face from
// the region-of-interest service becomes the AWB face window.
//
// Everything is computed signed in 64 bits: a frame smaller than a
// margin, or a window wider than the frame, never wraps.
#pragma once

#include <cstdint>

#include "camera/ic_base.h"  // sBTRect

// What the windows are mapped with.
struct sFEStatGeometry {
  sBTRect crop;                   // all zero: no crop
  uint32_t inputWidth, inputHeight;
  uint32_t sx, sy;                // 16.16, decimation already applied
};

// A window of the statistics domain.
struct sFEStatWindow {
  int64_t x, y, w, h;
};

// A rectangle relative to the crop: the origin kept at least 8 pixels
// inside the crop's far edges and never before its start, the far edges at
// least 8 and at most the crop's size.
sBTRect FEStatAdjustForCrop(sBTRect const& in, sBTRect const& crop);

// The crop applies when it is set and differs from the input size.
bool FEStatCropApplies(sFEStatGeometry const& g);

// An AF window: aligned to 4, at least 12 pixels from the left edge and 4
// from the top, at least 12 pixels left on the right and 58 below. A
// limit that would be negative (a frame smaller than the window and its
// margins) does not shrink the window, and the origin stays >= 0.
sFEStatWindow FEStatAFWindow(sFEStatGeometry const& g, sBTRect const& r);

// An AWB window (the face windows): the height first limited to nine
// tenths of the crop's height, aligned to 4 and kept inside the frame.
sFEStatWindow FEStatAWBWindow(sFEStatGeometry const& g, sBTRect const& r);

// The face-size flag's hysteresis on the face window's diagonal: modes 1
// and 2 clear it at <= 582 and set it at >= 614, mode 0 at <= 164 and
// >= 189; in between, and in other modes, it keeps its value.
bool FEStatFaceSizeFlag(double diagonal, uint32_t mode, bool previous);

// The AWB face window from a face normalised to 0..1 in a frame of W x H
// pixels, grown by `scale` / 4096 around its centre and kept inside the
// frame. Returns false (nothing written) for a value that is not finite
// or lies outside 0..1.
bool FEStatAWBFaceWindow(float const face[4], uint32_t W, uint32_t H, uint32_t scale, sBTRect* out);

// A window of `percent` of the face window's size centred on it; false
// when either size would be 0.
bool FEStatFaceSubWindow(sBTRect const& face, uint32_t percent, sBTRect* out);
