// One face-detection result as the processing filters take it: the frame's
// descriptor (13 words) and up to ten face records of 104 bytes. The
// descriptor's words 4 and 5 are the size of the window the faces are
// measured in, word 6 the face count.
#pragma once

#include <cstddef>
#include <cstdint>

struct sCIspFDProcDescr {
  static constexpr unsigned kWidth = 4, kHeight = 5, kCount = 6;
  uint32_t words[13];
};
static_assert(sizeof(sCIspFDProcDescr) == 52, "face descriptor");

// One face: its rectangle in the window's pixels first.
struct sCIspFDProcFaceDescr {
  int32_t x, y;
  uint32_t width, height;
  uint16_t confidence;
  uint8_t pad18[2];
  uint32_t angle;  // degrees, the integer part
  uint32_t id;
  uint8_t reserved[76];
};
static_assert(sizeof(sCIspFDProcFaceDescr) == 104 && offsetof(sCIspFDProcFaceDescr, angle) == 20,
              "a face record is 104 bytes");

constexpr unsigned kFDProcMaxFaces = 10;
