// Register images of the ISP's phase-detection blocks, generated from a
// `PDAF::Sensor` and a crop: the phase-detect pixel processor (PDP), and
// the phase-detect correction (PDC) with its crosstalk corrector (FPX),
// focus-pixel corrector (FPC) and phase-pixel extractor (AFE); and the
// geometry of the extracted data for the pixel engine.
//
// The records are hardware images: byte offsets and bit positions are the
// hardware's. Each generator rewrites the fields it names and keeps every
// other bit as the caller passed it, unless a step clears it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/pdaf_geometry.h"
#include "camera/pdaf_sensor.h"

namespace PDAF {

namespace PixelEngine {
// The engine's view of the crop (120 bytes at context byte 12).
struct Geometry {
  // Where one input part's data lie (48 bytes).
  struct AFE {
    uint32_t rowElements;  // elements per row of the FPC data
    uint32_t elementRows;
    uint32_t x0, y0, x1, y1;  // the window in elements, ends exclusive
    int32_t classStart;       // gain class of the first element of the first row set
    int32_t classStart2;      // ... of the second row set
    uint32_t windowMode;
    uint32_t afeOffset;  // byte offset of the window's first AFE element
    uint32_t afePitchEven, afePitchOdd;
  };
  uint32_t patternKind;
  int32_t columns, rows;  // phase-detection samples across and down the crop
  int32_t tileColumns, tileRows;
  uint16_t tilesX, tilesY;
  AFE parts[2];
};
static_assert(sizeof(Geometry::AFE) == 48);
static_assert(sizeof(Geometry) == 120);
}  // namespace PixelEngine

namespace ISP {

// Word images with the hardware's byte offsets.
template <size_t Bytes>
struct Image {
  static constexpr size_t kBytes = Bytes;
  uint32_t word[Bytes / 4];

  uint32_t& At(size_t byteOffset) { return word[byteOffset / 4]; }
  uint32_t At(size_t byteOffset) const { return word[byteOffset / 4]; }
  // Bits [lsb, lsb + width) of the word at `byteOffset`, the rest kept.
  void Field(size_t byteOffset, uint32_t lsb, uint32_t width, uint32_t value) {
    uint32_t const mask = (width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u)) << lsb;
    At(byteOffset) = (At(byteOffset) & ~mask) | ((value << lsb) & mask);
  }
  uint32_t Get(size_t byteOffset, uint32_t lsb, uint32_t width) const {
    uint32_t const mask = width >= 32 ? 0xFFFFFFFFu : ((1u << width) - 1u);
    return (At(byteOffset) >> lsb) & mask;
  }
  // A 16-bit field at an even byte offset.
  void Half(size_t byteOffset, uint32_t value) { Field(byteOffset & ~size_t{3}, (byteOffset & 2) * 8, 16, value); }
  uint32_t Half(size_t byteOffset) const { return Get(byteOffset & ~size_t{3}, (byteOffset & 2) * 8, 16); }
};

struct PDP : Image<4856> {
  struct Input {
    Rect crop;  // full-resolution sensor pixels
    int32_t binX, binY;
    uint16_t phaseWeights;  // non-zero: gain slots by the patterns' Bayer phase weights
    int16_t blackLevel;
    int16_t oisShiftX, oisShiftY;
    int16_t distance;  // the current focus distance
    uint8_t enable;
    uint8_t forceBinned;
    uint8_t distanceCorrection;
    uint8_t oisCorrection;
  };

  static constexpr size_t kControl = 0, kGainTables = 20, kGainTableBytes = 289 * 4;
  static constexpr size_t kSitesA = 4652, kSitesB = 4716, kSitesC = 4780;
  static constexpr size_t kStepX = 4844, kStepY = 4848, kOrigin = 4852;

  // Without a calibration unit (or descriptor) the bypass image: bypass
  // bit set, unity gains (said once in the log).
  void Gen(Sensor const& sensor, Input const& in);
};
static_assert(sizeof(PDP::Input) == 40);
static_assert(offsetof(PDP::Input, enable) == 34);
static_assert(sizeof(PDP) == 4856);

struct FPX : Image<5204> {
  struct Input {
    int32_t x, y, binX, binY;
    uint8_t correction;
    uint8_t tables;
  };
  static constexpr size_t kTables = 4;

  void Gen(Sensor const& sensor, Input const& in);
  void GenTables(SensorUnit const* unit);
  void GenBypass();
};

struct FPC : Image<836> {
  struct Input {
    Rect crop;
    int32_t binX, binY;
    uint8_t bayerPhase;
    uint8_t pad[3];
    uint32_t frameLevel;
    uint16_t gain1, gain2;  // 8.8
    uint32_t gain3;         // 8.8
    uint16_t wbFirst, wbGreen, wbSecond;
    uint8_t option;
    uint8_t siteList;
    uint8_t smoothing;  // non-zero: smoothing for every descriptor
  };
  static constexpr size_t kThresholds = 4, kKernel0 = 136, kKernel1 = 236, kKernel2 = 336, kTransposed = 436;
  static constexpr size_t kBlend = 536, kSmoothing = 544, kPixelCount = 568, kPatterns = 600, kCrop = 824;

  void Gen(Sensor const& sensor, Input const& in, uint32_t const* noise);
  void GenBypass();
};
static_assert(offsetof(FPC::Input, frameLevel) == 28);
static_assert(offsetof(FPC::Input, wbFirst) == 40);
static_assert(offsetof(FPC::Input, smoothing) == 48);

struct AFE : Image<640> {
  struct Input {
    Rect crop;
    int32_t binX, binY;
    uint32_t frameLevel;
    uint16_t blackLevel;
    uint16_t noiseStep;
    uint8_t secondWindow;  // AFE option one: extract the region-of-interest window
    uint8_t bufferSize;    // AFE option two: give the extracted data's size
    uint8_t pad[2];
    Rect roi;
    uint16_t referenceSelector;
    uint16_t edgeAlignment;
    uint16_t marginX, marginY;
    uint32_t bytesPerPixel;
    uint32_t bufferAlignment;
  };
  static constexpr size_t kWindow0 = 4, kWindow1 = 8, kSize = 372, kExtraction = 376;

  void Gen(Sensor const& sensor, Input const& in, uint32_t const* noise);
  void GenBypass();
};
static_assert(offsetof(AFE::Input, roi) == 36);
static_assert(offsetof(AFE::Input, bytesPerPixel) == 60);
static_assert(sizeof(AFE::Input) == 68);

struct PDC {
  struct Input {
    Rect crop;
    int32_t binX, binY;
    uint8_t bayerPhase;
    uint8_t pad0[3];
    uint32_t frameLevel;
    uint32_t noiseA, noiseB, noiseGain;  // 16.16
    uint16_t gain1, gain2;               // 8.8; their product scales the signal term
    uint32_t gain3;                      // 8.8, for the FPC
    uint16_t blackLevel;
    uint16_t noiseStep;
    uint16_t wbFirst, wbGreen, wbSecond;
    uint8_t fpxCorrection;
    uint8_t fpcOption;
    uint8_t fpcSiteList;
    uint8_t afeSecondWindow, afeBufferSize;
    uint8_t afeOn;
    Rect afeRoi;
    uint16_t afeReferenceSelector;
  };

  FPX fpx;
  FPC fpc;
  AFE afe;
  uint32_t noise[65];  // noise standard deviation x 64 at 65 signal levels

  void Gen(Sensor const& sensor, Input const& in);
  void GenBypass();
};
static_assert(offsetof(PDC::Input, noiseA) == 32);
static_assert(offsetof(PDC::Input, gain3) == 48);
static_assert(offsetof(PDC::Input, wbFirst) == 56);
static_assert(offsetof(PDC::Input, fpxCorrection) == 62);
static_assert(offsetof(PDC::Input, afeOn) == 67);
static_assert(offsetof(PDC::Input, afeRoi) == 68);
static_assert(offsetof(PDC::Input, afeReferenceSelector) == 84);
static_assert(offsetof(PDC, fpc) == 5204);
static_assert(offsetof(PDC, afe) == 6040);
static_assert(offsetof(PDC, noise) == 6680);
static_assert(sizeof(PDC) == 6940);

// The largest outputs of the PDC for a sensor record: the first (FPC) and
// second (AFE) output sizes over its whole read-out window with every
// optional part on, which a frame's window inside it never exceeds. Zero
// for a record without phase-detect pixels (or without memory to work in).
void PDCLargestOutputs(Sensor const& sensor, uint32_t* fpc, uint32_t* afe);

}  // namespace ISP

// The geometry of the extracted data of up to two input parts for a crop.
// `layout` 0 and 1 carry AFE data.
void GetPixelEngineInputGeometryForCrop(SensorDescr const* descr, uint32_t layout, uint32_t windowMode,
                                        Rect const& crop, Rect const windows[2], Rect const afeWindows[2],
                                        PixelEngine::Geometry::AFE parts[2]);

}  // namespace PDAF
