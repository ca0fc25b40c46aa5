// The flash white-point projection: the possible white points of a
// dual-LED flash modelled as an ellipse in CIE 1931 xy (its centre, size
// and orientation polynomials in the LEDs' mix), the illuminant estimate
// clamped into it and blended towards it with a weight that grows with the
// flash's share of the light; the LEDs' own colour matrix blended into the
// CCM when the configuration asks for it.
#pragma once

#include <cstdint>

// The engine's own configuration: 108 floats then two flags.
//   0..8 matrix A (raw (R/G, 1, B/G) to XYZ), 9..17 matrix B (XYZ to raw),
//   18..47 six LED-CCM terms of five coefficients (k0 + k1/x + k2 x + k3/y
//   + k4 y), 48..83 six degree-5 polynomials in the mix (highest power
//   first: centre x, centre y, a, b, cosine, sine), 84..107 four
//   three-point curves (brightness ratio, distance, exponent, LED mix).
struct sDualLEDsWhitePointProjectionConfig {
  static constexpr unsigned kA = 0, kB = 9, kTerms = 18, kPoly = 48, kRatio = 84, kDistance = 90, kExponent = 96,
                            kMix = 102, kFloats = 108;
  float v[kFloats];
  uint8_t allRatios;  // use all three brightness ratios
  uint8_t blendCCM;
  uint8_t pad[2];
};
static_assert(sizeof(sDualLEDsWhitePointProjectionConfig) == 436);

// A module's measured white points of its two LEDs: (c0, c1) the first's
// R/G and B/G, the second's raw colour (1, 1/c2, c3/c2). The same 20 bytes
// as the strobe driver's per-module LED calibration (its type word is the
// module and valid bytes, its four words the floats), read as white
// balance reads them.
struct sAWBLEDCalibration {
  uint8_t module;
  uint8_t valid;
  uint8_t pad[2];
  float c[4];
};
static_assert(sizeof(sAWBLEDCalibration) == 20);

// The flash LED types white balance tells apart: 0 and 1 classic, 2 deep
// red, 3 dual flash, 6 the display, 7 the narrow ellipse, 9 to 11 the
// host's configuration; 4, 5, 8 and above 11 keep the last configuration.
constexpr uint32_t kAWBFlashLEDDisplay = 6;

// The host's configuration record (442 bytes): 84 words of 16.16 (A, B,
// the terms, then the polynomials' coefficients by power, 5 down to 0, in
// the order centre x, centre y, a, b, cosine, sine), four curve blocks of
// 26 bytes from 336 (u8 count, pad, s16 x[6], s16 y[6] in 2.14), the two
// flags at 440 and 441.
struct sAWBFlashProjectionRecord {
  static constexpr uint32_t kBytes = 442, kCurves = 336, kCurveBytes = 26, kAllRatios = 440, kBlendCCM = 441;
  // Converts `record` into `config`: a curve's points beyond its count
  // keep their values.
  static void Convert(uint8_t const* record, sDualLEDsWhitePointProjectionConfig* config);
};

class CDualLEDsWhitePointProjector {
 public:
  CDualLEDsWhitePointProjector();
  virtual ~CDualLEDsWhitePointProjector() = default;

  // The built-in configuration of a type (null: the type keeps the last).
  static sDualLEDsWhitePointProjectionConfig const* BuiltIn(uint32_t type);
  // A three-point curve at `v`, clamped to 0..1.
  static float Curve(float const* points, float v);

  void ParamInit(float scale, float mix, uint32_t type, sAWBLEDCalibration const* calibration,
                 sDualLEDsWhitePointProjectionConfig const* custom);
  // w1..w3 the flash parameters, w4..w6 the scene lux values; the gain
  // ratios (G/R, G/B) in and out, the LEDs' gains out, the CCM blended in
  // place, the weight out.
  void WhitePointProject(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4, uint32_t w5, uint32_t w6, float* gainR,
                         float* gainB, float* ledGainR, float* ledGainB, float ccm[9], float* weight) const;

  sDualLEDsWhitePointProjectionConfig const* Config() const { return config; }
  float centreX = 0, centreY = 0, a = 0, b = 0, cosine = 1, sine = 0;
  float mix = 0, scale = 0;

 private:
  sDualLEDsWhitePointProjectionConfig const* config;
};
