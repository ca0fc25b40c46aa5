// Person metering: a person the region service found (its box and head
// box) placed on the statistics' 24 x 32 luma thumbnail, and the luma and
// area of a backlit person there (a head brighter than the person's upper
// half, a dark strip beyond the head), which the exposure weighs like a
// face when no face is seen.
#pragma once

#include <cstdint>

struct _sWindowtem {
  float x, y, width, height;
};

// One person region as the engine meters it: the region count and the
// frame the regions were found in, the person's orientation (0 upright,
// 1-3 the rotations in turn), the person box and head box as fractions of
// the thumbnail area, the person box as the record gave it (fractions of
// the processing window) and whether a head was found.
struct sCAEPersonRegion {
  uint32_t frame = 0, count = 0, orientation = 0;
  _sWindowtem person{}, head{};
  _sWindowtem rawPerson{};
  uint8_t headPresent = 0;
};

// The processing window a region was found in: its output size (pixels),
// a region already mapped into its absolute domain, the offset and size
// of the crop in front of the statistics.
struct sCAEBodyWindow {
  int64_t x = 0, y = 0, width = 0, height = 0;  // the region in the window's absolute pixels
  int64_t offsetX = 0, offsetY = 0;
  int64_t cropWidth = 0, cropHeight = 0;
};

// A region of the processing window in statistics coordinates, then as
// fractions of the thumbnail area (origin xOff, yOff, size width x height
// in statistics pixels); the statistics' scales are 16.16, less their
// shifts. An area of width or height 0 gives 0, 0, 0, 0.
void MapBodyRectToThunmbnail(int xOff, int yOff, int width, int height, uint8_t shiftX, uint8_t shiftY,
                             uint32_t scaleX, uint32_t scaleY, sCAEBodyWindow const& window, _sWindowtem* out);

// The person's luma (tile-luma scale) and area (a fraction of the window,
// weighted by how much of the head region is dark) from the luma thumbnail
// (pixel (r, c) the u16 at (32 r + c) x stride + 3). Both 0 when no head
// was found, the scene is not a backlit person, or `count` is below 1.
void estimateBodyAve(uint16_t const* thumb, uint32_t stride, sCAEPersonRegion const* roi, int count, int* luma,
                     float* area);

// The person-mode guard on a subject's weight w (1024 scale): the blend
// of scene mean M and subject luma L against the blend of key target T and
// face target F kept between 80 and 240 times the subject's share.
int32_t AEPersonGuard(int32_t w, int32_t M, int32_t L, int32_t T, int32_t F);
