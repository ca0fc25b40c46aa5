#include "camera/sensor_tuning_chips.h"

#include <cstddef>
#include <initializer_list>

#include "camera/af_estimator_config.h"
#include "yomble/rtxc/environment.h"

namespace {

bool In(uint32_t v, std::initializer_list<uint32_t> set) {
  for (uint32_t x : set)
    if (x == v) return true;
  return false;
}

uint32_t Board() { return CEnvironment::instance ? CEnvironment::instance->BoardId() : 0; }

// The boards with the static colour table.
bool StaticClutBoard() { return In(Board(), {0x90, 0x91, 0x95, 0x96, 0x9C, 0x9D}); }

uint32_t Cap(uint32_t* cap, uint32_t value) {
  if (cap) *cap = value;
  return 0;
}

uint32_t Limits(int* low, int* high) {
  if (low) *low = 256;
  if (high) *high = 1024;
  return 0;
}

// Exposure-value minus of the flow types 1, 3 and 4.
uint16_t EvMinus(uint32_t type) { return In(type, {1, 3, 4}) ? 362 : 256; }

void Flag(bool* on, bool value) {
  if (on) *on = value;
}

void Decimation(uint8_t* h, uint8_t* v, bool on) {
  if (h) *h = on ? 1 : 0;
  if (v) *v = on ? 1 : 0;
}

uint32_t const* Isp(uint32_t* block, uint32_t w01, uint32_t w2) {
  block[0] = block[1] = w01;
  block[2] = w2;
  return block;
}

struct Crop {
  bool a, b;
  uint16_t c, d, e, f;
};
constexpr Crop kNone = {false, false, 0, 0, 0, 0}, kWide = {true, true, 0, 16, 0, 8}, kTele = {false, true, 0, 0, 0, 8},
               kBinned = {false, true, 0, 0, 8, 8}, kSifr = {true, true, 0, 16, 16, 0};
void CropOut(Crop const& o, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e, uint16_t* f) {
  if (a) *a = o.a;
  if (b) *b = o.b;
  if (c) *c = o.c;
  if (d) *d = o.d;
  if (e) *e = o.e;
  if (f) *f = o.f;
}

constexpr uint32_t kLux674[2] = {674, 5}, kLux604[2] = {604, 6};
constexpr uint32_t kLsc303[8] = {2, 128, 50, 10, 0, 256, 32, 0}, kLsc314[8] = {2, 128, 70, 20, 0, 256, 32, 0},
                   kLsc343[8] = {2, 128, 37, 8, 0, 256, 32, 0}, kLsc354[8] = {2, 128, 52, 15, 0, 256, 32, 0};
constexpr CSensorTuningParam::sLSCLuxModulation kLscLux405 = {2, 1.0f, 20.0f, 0, 0.05f, 1.0f, 0};

uint32_t Estimator(float* out, float value) {
  if (!out) return 0;
  *out = value;
  return 1;
}

// The focus estimator's configuration of the chips that give one: the
// master's range 3.95-4.08 and the slave's `slaveMin`-`slaveMax`.
uint32_t EstimatorConfig(MasterSlaveAFEstimatorConfigParams* p, float slaveMin, float slaveMax) {
  if (!p) return 0;
  p->configWord = 1;
  p->modePolicy = 1;
  p->masterNoiseVar = 6.25e-6f, p->slaveNoiseVar = 8.1e-5f;
  p->slopeProcessNoise = 1.5e-6f, p->offsetProcessNoise = 1e-7f;
  p->slopeModeExitVar = 0.012f, p->slopeModeEnterVar = 2e-5f;
  p->minSlopeVar = 1e-4f, p->minOffsetVar = 1.606e-5f;
  p->maxSlopeVar = 0.02f, p->maxOffsetVar = 0.0025f;
  p->masterMin = 3.95f, p->masterMax = 4.08f, p->slaveMin = slaveMin, p->slaveMax = slaveMax;
  p->initialSlope = 2.72f, p->initialOffset = -4.2f;
  p->masterRef = 0.0f, p->slaveRef = 0.0f;
  p->gate = 9.0f;
  p->windowLength = 3;
  p->windowVarThreshold = 1e-4f, p->windowVarFactor = 2.0f;
  return 1;
}

// The total gain in 8.8 of a frame's three gains, taken in 64 bits.
uint32_t TotalGain(CSensorTuningParam::sSNFFrame const& f) {
  uint64_t const g = (uint64_t{f.gain[0]} * f.gain[1] * f.gain[2]) >> 16;
  return g > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(g);
}

// The knob of the noise filter between 140 at 32x and 180 at 64x.
void Knob(CSensorTuningParam::sSNFFrame const* frame, bool still, bool videoFlag, uint8_t& knob) {
  if (!frame) return;
  if (videoFlag) {
    if (In(frame->mode, {2, 3, 7, 8})) knob = 128;
    return;
  }
  if (!frame->flag[2] && !still) return;
  uint32_t const g = TotalGain(*frame);
  if (g <= 8192)
    knob = 140;
  else if (g >= 16384)
    knob = 180;
  else
    knob = static_cast<uint8_t>(((16384 - g) * 140 + (g - 8192) * 180) / 8192);
}


// Sharpening strengths of a class: words 8-11 and 15 (0: not written),
// and words 14 and 15 when c and d are both non-zero (0: none).
struct Sharpening {
  uint16_t w8, w9, w10, w11, w15;
  uint16_t both14, both15;
};
void SharpeningWord(CSensorTuningParam::sIspNrSharpeningTuning* t, unsigned k, uint16_t value) {
  if (!value || k >= CSensorTuningParam::sIspNrSharpeningTuning::kWords) return;
  t->bytes[2 * k] = static_cast<uint8_t>(value);
  t->bytes[2 * k + 1] = static_cast<uint8_t>(value >> 8);
}
void Sharpen(CSensorTuningParam::sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
             Sharpening const& s) {
  if (!t || a || b) return;
  SharpeningWord(t, 8, s.w8);
  SharpeningWord(t, 9, s.w9);
  SharpeningWord(t, 10, s.w10);
  SharpeningWord(t, 11, s.w11);
  SharpeningWord(t, 15, s.w15);
  if (c && d) {
    SharpeningWord(t, 14, s.both14);
    SharpeningWord(t, 15, s.both15);
  }
}

// The high-resolution detail and false-colour records of the chips that
// have their own (one set: equal contents), and the second pair of the
// IMX353 on board 0xA2.
constexpr uint16_t kChipHrdOn[CSensorTuningParam::kHrdWords] = {256,  4096, 128, 65408, 65408, 133, 4099, 46,
                                                                4096, 0,    0,   0,     0,     4096, 0};
constexpr uint16_t kChipHrdOff[CSensorTuningParam::kHrdWords] = {1,    4096, 128, 65408, 65408, 133, 4099, 46,
                                                                 4096, 0,    0,   0,     0,     4096, 0};
constexpr uint16_t kChipHrdOnA2[CSensorTuningParam::kHrdWords] = {256,  3584, 128, 65408, 65408, 133, 4099, 46,
                                                                  4096, 0,    0,   0,     0,     4096, 0};
constexpr uint16_t kChipHrdOffA2[CSensorTuningParam::kHrdWords] = {1,    3584, 128, 65408, 65408, 133, 4099, 46,
                                                                   4096, 0,    0,   0,     0,     4096, 0};
constexpr uint16_t kChipRvf[CSensorTuningParam::kRvfWords] = {1, 65531, 4091, 86, 65406, 0, 4096, 0, 0};
uint16_t const* Hrd(bool on) { return on ? kChipHrdOn : kChipHrdOff; }

// The lens-shading polynomial sets A, B and C.
constexpr double kPolynomial[3][7] = {
    {3.4510227613, 0.7926376561, 9.737988311, -34.7825917456, 28.1501924265, 0.4996014907, 0.500408801},
    {3.19102355, -0.4211922757, 11.3805367795, -29.3999764067, 19.9358449546, 0.4994020496, 0.5021188022},
    {3.2272025634, -0.5149875995, 10.9709797456, -28.082748284, 19.2270389059, 0.4997717301, 0.5028267217}};
// The set of a configuration from a class's list; later ones take C.
template <size_t N>
void Polynomial(uint8_t const (&list)[N], uint16_t config, double* coefficients) {
  if (!coefficients) return;
  double const* set = kPolynomial[config < N ? list[config] : 2];
  for (int k = 0; k < 7; ++k) coefficients[k] = set[k];
}
}  // namespace

// -- IMX229 ------------------------------------------------------------------------

uint32_t CSensorTuningParamIMX229::MaxGainCap(int, uint32_t* cap) { return Cap(cap, 8192); }
uint32_t const* CSensorTuningParamIMX229::LuxCalcParams() const { return kLux604; }

// -- IMX303, IMX313 --------------------------------------------------------------

uint32_t CSensorTuningParamIMX303::MaxGainCap(int config, uint32_t* cap) {
  return Cap(cap, In(static_cast<uint32_t>(config), {0, 1, 7}) ? 20480 : 4096);
}
uint32_t CSensorTuningParamIMX303::ExposureLimit(int* low, int* high) { return Limits(low, high); }
uint16_t CSensorTuningParamIMX303::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX303::LuxCalcParams() const { return kLux674; }
uint32_t const* CSensorTuningParamIMX303::LSCModulationTable() const { return kLsc303; }
void CSensorTuningParamIMX303::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  // Configurations 0-7; later ones take C.
  static constexpr uint8_t kSets[8] = {0, 0, 1, 1, 2, 2, 1, 0};
  Polynomial(kSets, config, coefficients);
}
void CSensorTuningParamIMX303::DynamicBLCSettingGet(uint16_t config, bool* on) {
  Flag(on, In(config, {0, 1, 2, 4, 5, 6}));
}
void CSensorTuningParamIMX303::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) {
  Decimation(h, v, force || In(config, {3, 4, 5, 6}) || config > 7);
}
bool CSensorTuningParamIMX303::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX303::IspConfigurationParamGet(uint16_t config) const {
  return Isp(configBlock, In(config, {0, 1, 2, 7}) ? 1 : 0, In(config, {2, 3, 6}) ? 3 : 1);
}
void CSensorTuningParamIMX303::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  CropOut(config == 1 ? kWide : config == 2 || config == 3 ? kTele : kNone, a, b, c, d, e, f);
}

void CSensorTuningParamIMX303::Padding(uint16_t w, uint16_t h, uint16_t zoom, bool board11, uint16_t* x, uint16_t* y) {
  // A zoom below 1x counts as 1x; an empty size gives the base's answer.
  if (!w || !h) {
    if (x) *x = 0;
    if (y) *y = 0;
    return;
  }
  double const z = (zoom < 1024 ? 1024 : zoom) / 1024.0;
  double const ratio = static_cast<double>(w) / h;
  uint32_t px = 0, py = 0;
  if (z < 1.5) {
    uint16_t p = static_cast<uint16_t>(static_cast<uint32_t>(w / z) + 470);
    uint16_t q = static_cast<uint16_t>(static_cast<uint32_t>(h / z) + 570);
    double const pq = q ? static_cast<double>(p) / q : ratio;
    if (pq < ratio)
      p = static_cast<uint16_t>(ratio * q);
    else if (pq > ratio)
      q = static_cast<uint16_t>(p / ratio);
    px = p < w ? p : w;
    py = q < h ? q : h;
  } else if (z < 2.0) {
    uint32_t const s = static_cast<uint32_t>(w / z);
    px = s > 2486 ? s : 2486;
    uint32_t const n = static_cast<uint32_t>((1.0 - 1.0 / z) * 1512);
    py = n > 521 ? 2082 : 2603 - n;
  } else {
    px = static_cast<uint32_t>(w / z * 1.3);
    py = static_cast<uint32_t>(h / z * 1.5);
  }
  if (board11) {
    uint32_t const bx = static_cast<uint32_t>(px * 1.1), by = static_cast<uint32_t>(py * 1.1);
    px = bx < w ? bx : w;
    py = by < h ? by : h;
  }
  if (x) *x = static_cast<uint16_t>(px);
  if (y) *y = static_cast<uint16_t>(py);
}

// The limits from the padding of 1.5x and above, without the board's
// widening; a padding wider or taller than the image (a small image at
// the floors of 2486 and 2082) leaves no room: 0.
void CSensorTuningParamIMX303::CropLimit(uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x, uint16_t* y) {
  uint32_t const z = zoom < 1024 ? 1024 : zoom;
  if (!w || !h) {
    if (x) *x = 0xFFFF;
    if (y) *y = 0xFFFF;
    return;
  }
  if (z < 1536) {
    if (x) *x = 0;
    if (y) *y = 0;
    return;
  }
  uint16_t px = 0, py = 0;
  Padding(w, h, static_cast<uint16_t>(z), false, &px, &py);
  if (x) *x = static_cast<uint16_t>(px < w ? (w - px) / 2 : 0);
  if (y) *y = static_cast<uint16_t>(py < h ? (h - py) / 2 : 0);
}

void CSensorTuningParamIMX303::FusionPaddingRequirementGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom,
                                                           uint16_t* x, uint16_t* y) {
  if (mode != 1) return CSensorTuningParam::FusionPaddingRequirementGet(mode, w, h, zoom, x, y);
  Padding(w, h, zoom, false, x, y);
}
void CSensorTuningParamIMX303::SensorCropLimitGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x,
                                                  uint16_t* y) {
  if (mode != 1) return CSensorTuningParam::SensorCropLimitGet(mode, w, h, zoom, x, y);
  CropLimit(w, h, zoom, x, y);
}
uint32_t CSensorTuningParamIMX303::MSEstimatorDefaultSlopeGet(float* slope) { return Estimator(slope, 2.72f); }
uint32_t CSensorTuningParamIMX303::MSEstimatorDefaultOffsetGet(float* offset) { return Estimator(offset, -4.2f); }
uint32_t CSensorTuningParamIMX303::MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* p) {
  return EstimatorConfig(p, 6.51f, 6.75f);
}

uint32_t CSensorTuningParamIMX313::MaxGainCap(int config, uint32_t* cap) {
  return Cap(cap, In(static_cast<uint32_t>(config), {0, 1, 7}) ? 16384 : 4096);
}
void CSensorTuningParamIMX313::SNFKnobAdjust(sSNFFrame const* frame, bool still, uint8_t& knob) {
  Knob(frame, still, frame && frame->flag[0], knob);
}
bool CSensorTuningParamIMX313::EnableStaticCLUT() { return In(Board(), {0x90, 0x91}); }
void CSensorTuningParamIMX313::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  constexpr Crop k3 = {false, true, 0, 0, 16, 8};
  CropOut(config == 1 || config == 2 ? kTele : config == 3 ? k3 : kNone, a, b, c, d, e, f);
}

// -- IMX314, IMX354 -----------------------------------------------------------------

namespace {
// The IMX314 and IMX354 share these answers.
void StatDecimation314(uint16_t config, uint8_t* h, uint8_t* v) {
  if (h) *h = config == 4 ? 1 : 0;
  if (v) *v = 0;
}
uint32_t const* Isp314(uint32_t* block, uint16_t config) {
  return config < 4 ? Isp(block, 1, 1) : config == 4 ? Isp(block, 0, 1) : Isp(block, 0, 3);
}
// Configuration 0 takes set A, 1 set B, any other C.
constexpr uint8_t kPolynomialSetAB[2] = {0, 1};
}  // namespace

uint32_t CSensorTuningParamIMX314::MaxGainCap(int, uint32_t* cap) { return Cap(cap, 24576); }
uint16_t CSensorTuningParamIMX314::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX314::LSCModulationTable() const { return kLsc314; }
void CSensorTuningParamIMX314::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  Polynomial(kPolynomialSetAB, config, coefficients);
}
void CSensorTuningParamIMX314::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool) {
  StatDecimation314(config, h, v);
}
bool CSensorTuningParamIMX314::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX314::IspConfigurationParamGet(uint16_t config) const {
  return Isp314(configBlock, config);
}

uint32_t CSensorTuningParamIMX354::MaxGainCap(int, uint32_t* cap) { return Cap(cap, 24576); }
uint16_t CSensorTuningParamIMX354::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX354::LSCModulationTable() const { return kLsc354; }
void CSensorTuningParamIMX354::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  // Configurations 0-3; later ones take C.
  static constexpr uint8_t kSets[4] = {0, 1, 2, 1};
  Polynomial(kSets, config, coefficients);
}
void CSensorTuningParamIMX354::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool) {
  StatDecimation314(config, h, v);
}
bool CSensorTuningParamIMX354::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX354::IspConfigurationParamGet(uint16_t config) const {
  return Isp314(configBlock, config);
}

// -- IMX343, IMX353, IMX356 --------------------------------------------------------

uint32_t CSensorTuningParamIMX343::MaxGainCap(int config, uint32_t* cap) {
  return Cap(cap, In(static_cast<uint32_t>(config), {0, 1, 7}) ? 20480 : 4096);
}
uint32_t CSensorTuningParamIMX343::ExposureLimit(int* low, int* high) { return Limits(low, high); }
uint16_t CSensorTuningParamIMX343::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX343::LuxCalcParams() const { return kLux674; }
uint32_t const* CSensorTuningParamIMX343::LSCModulationTable() const { return kLsc343; }
void CSensorTuningParamIMX343::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  // Configurations 0-8; later ones take C.
  static constexpr uint8_t kSets[9] = {0, 0, 1, 2, 1, 1, 2, 2, 0};
  Polynomial(kSets, config, coefficients);
}
void CSensorTuningParamIMX343::DynamicBLCSettingGet(uint16_t config, bool* on) {
  Flag(on, In(config, {0, 1, 2, 6, 7, 8}) || (In(config, {4, 5}) && Board() == 0xAE));
}
void CSensorTuningParamIMX343::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) {
  Decimation(h, v, force || config == 3 || config > 5);
}
bool CSensorTuningParamIMX343::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX343::IspConfigurationParamGet(uint16_t config) const {
  return Isp(configBlock, In(config, {0, 1, 2, 4, 5}) ? 1 : 0, In(config, {3, 6, 7}) || config > 8 ? 3 : 1);
}
void CSensorTuningParamIMX343::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  bool const wide = config == 0 || config == 1 || (config == 6 && Board() == 0xAE);
  CropOut(wide ? kWide : config == 2 ? kTele : config == 3 ? kBinned : kNone, a, b, c, d, e, f);
}
void CSensorTuningParamIMX343::FusionPaddingRequirementGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom,
                                                           uint16_t* x, uint16_t* y) {
  if (mode > 1) return CSensorTuningParam::FusionPaddingRequirementGet(mode, w, h, zoom, x, y);
  CSensorTuningParamIMX303::Padding(w, h, zoom, Board() == 0xA2, x, y);
}
void CSensorTuningParamIMX343::SensorCropLimitGet(uint16_t mode, uint16_t w, uint16_t h, uint16_t zoom, uint16_t* x,
                                                  uint16_t* y) {
  if (mode > 1) return CSensorTuningParam::SensorCropLimitGet(mode, w, h, zoom, x, y);
  CSensorTuningParamIMX303::CropLimit(w, h, zoom, x, y);
}
uint32_t CSensorTuningParamIMX343::MSEstimatorDefaultSlopeGet(float* slope) { return Estimator(slope, 2.72f); }
uint32_t CSensorTuningParamIMX343::MSEstimatorDefaultOffsetGet(float* offset) {
  return Estimator(offset, Board() == 0xA2 ? -4.8f : -4.2f);
}
uint32_t CSensorTuningParamIMX343::MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* p) {
  return Board() == 0xA2 ? EstimatorConfig(p, 5.95f, 6.15f) : EstimatorConfig(p, 6.51f, 6.75f);
}

uint32_t CSensorTuningParamIMX353::MaxGainCap(int config, uint32_t* cap) {
  return Cap(cap, config == 0 || config == 1 ? 16384 : 4096);
}
void CSensorTuningParamIMX353::SNFKnobAdjust(sSNFFrame const* frame, bool still, uint8_t& knob) {
  Knob(frame, still, frame && (frame->flag[0] || frame->flag[1]), knob);
}
void CSensorTuningParamIMX353::DynamicBLCSettingGet(uint16_t config, bool* on) {
  Flag(on, In(config, {0, 1, 2, 6, 7, 8, 9}));
}
void CSensorTuningParamIMX353::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  // Configurations 0-9; later ones take C.
  static constexpr uint8_t kSets[10] = {0, 1, 1, 2, 0, 0, 1, 0, 2, 1};
  Polynomial(kSets, config, coefficients);
}
void CSensorTuningParamIMX353::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) {
  Decimation(h, v, force || config == 3 || config == 8);
}
bool CSensorTuningParamIMX353::EnableStaticCLUT() { return In(Board(), {0x90, 0x91}); }
uint32_t const* CSensorTuningParamIMX353::IspConfigurationParamGet(uint16_t config) const {
  return config == 3 || config == 8 ? Isp(configBlock, 0, 3) : Isp(configBlock, 1, 1);
}
void CSensorTuningParamIMX353::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  CropOut(config == 1 || config == 2   ? kWide
          : config == 3                ? kBinned
          : config == 7 || config == 9 ? kSifr
                                       : kNone,
          a, b, c, d, e, f);
}
void CSensorTuningParamIMX356::DynamicBLCSettingGet(uint16_t config, bool* on) {
  Flag(on, In(config, {0, 1, 2, 5, 6, 7, 8, 9}));
}

// -- IMX403 ------------------------------------------------------------------------

uint32_t CSensorTuningParamIMX403::MaxGainCap(int config, uint32_t* cap) {
  return Cap(cap, In(static_cast<uint32_t>(config), {0, 1, 7}) ? 20480 : 4096);
}
uint32_t CSensorTuningParamIMX403::ExposureLimit(int* low, int* high) { return Limits(low, high); }
uint16_t CSensorTuningParamIMX403::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX403::LuxCalcParams() const { return kLux674; }
uint32_t const* CSensorTuningParamIMX403::LSCModulationTable() const { return kLsc343; }
void CSensorTuningParamIMX403::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  // Configurations 0-7; later ones take C.
  static constexpr uint8_t kSets[8] = {0, 1, 0, 0, 2, 1, 2, 1};
  Polynomial(kSets, config, coefficients);
}
void CSensorTuningParamIMX403::DynamicBLCSettingGet(uint16_t config, bool* on) {
  Flag(on, In(config, {0, 1, 2, 5, 6, 7}));
}
void CSensorTuningParamIMX403::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) {
  Decimation(h, v, force || !In(config, {0, 1, 2, 3, 5, 7, 8}));
}
bool CSensorTuningParamIMX403::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX403::IspConfigurationParamGet(uint16_t config) const {
  bool const other = config == 4 || config == 6 || config > 8;
  return Isp(configBlock, other ? 0 : 1, other ? 3 : 1);
}
void CSensorTuningParamIMX403::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  constexpr Crop kFull = {true, true, 0, 16, 8, 8};
  if (Board() == 0xC4 && In(config, {0, 1, 3, 7})) return CropOut(kNone, a, b, c, d, e, f);
  CropOut(In(config, {0, 2, 3})        ? kFull
          : config == 1 || config == 7 ? kSifr
          : config == 4                ? kBinned
                                       : kNone,
          a, b, c, d, e, f);
}
uint32_t CSensorTuningParamIMX403::MSEstimatorDefaultSlopeGet(float* slope) { return Estimator(slope, 2.72f); }
uint32_t CSensorTuningParamIMX403::MSEstimatorDefaultOffsetGet(float* offset) {
  return Estimator(offset, In(Board(), {0xA2, 0xA4}) ? -4.8f : -4.2f);
}
uint32_t CSensorTuningParamIMX403::MSEstimatorConfigGet(MasterSlaveAFEstimatorConfigParams* p) {
  return In(Board(), {0xA2, 0xA4}) ? EstimatorConfig(p, 5.95f, 6.15f) : EstimatorConfig(p, 6.51f, 6.75f);
}

// -- IMX405 ------------------------------------------------------------------------

uint32_t CSensorTuningParamIMX405::MaxGainCap(int config, uint32_t* cap) {
  constexpr uint32_t kCaps[9] = {20480, 20480, 20480, 20480, 4096, 4096, 4096, 4096, 20480};
  return Cap(cap, config >= 0 && config < 9 ? kCaps[config] : 4096);
}
uint32_t CSensorTuningParamIMX405::ExposureLimit(int* low, int* high) { return Limits(low, high); }
uint16_t CSensorTuningParamIMX405::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX405::LuxCalcParams() const { return kLux674; }
uint32_t const* CSensorTuningParamIMX405::LSCModulationTable() const { return kLsc343; }
void CSensorTuningParamIMX405::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  // Configurations 0-8; later ones take C.
  static constexpr uint8_t kSets[9] = {0, 0, 0, 0, 1, 1, 2, 2, 0};
  Polynomial(kSets, config, coefficients);
}
CSensorTuningParam::sLSCLuxModulation const* CSensorTuningParamIMX405::LSCLuxModulationTable() const {
  return &kLscLux405;
}
void CSensorTuningParamIMX405::DynamicBLCSettingGet(uint16_t config, bool* on) { Flag(on, config <= 4 || config == 8); }
void CSensorTuningParamIMX405::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) {
  Decimation(h, v, force || config == 6 || config == 7);
}
bool CSensorTuningParamIMX405::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX405::IspConfigurationParamGet(uint16_t config) const {
  return config == 6 || config == 7 ? Isp(configBlock, 0, 3) : Isp(configBlock, 1, 1);
}
void CSensorTuningParamIMX405::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  CropOut(config <= 5 ? kWide : config == 6 ? kBinned : kNone, a, b, c, d, e, f);
}

// -- IMX505 ------------------------------------------------------------------------

namespace {
constexpr CSensorTuningParam::sLSCLuxModulation kLscLux505 = {2, 60.0f, 120.0f, 0, 0.05f, 1.0f, 0};
// The lens-shading polynomial: configurations 0-7 choose A, B, C, C, B,
// C, B, B, any later one C.
constexpr uint8_t kPolynomialSet505[8] = {0, 1, 2, 2, 1, 2, 1, 1};
}  // namespace

uint32_t CSensorTuningParamIMX505::MaxGainCap(int config, uint32_t* cap) {
  constexpr uint32_t kCaps[8] = {20480, 20480, 20480, 4096, 20480, 20480, 4096, 20480};
  return Cap(cap, config >= 0 && config < 8 ? kCaps[config] : 4096);
}
uint32_t CSensorTuningParamIMX505::ExposureLimit(int* low, int* high) { return Limits(low, high); }
uint16_t CSensorTuningParamIMX505::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX505::LuxCalcParams() const { return kLux674; }
uint32_t const* CSensorTuningParamIMX505::LSCModulationTable() const { return kLsc343; }
CSensorTuningParam::sLSCLuxModulation const* CSensorTuningParamIMX505::LSCLuxModulationTable() const {
  return &kLscLux505;
}
void CSensorTuningParamIMX505::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  Polynomial(kPolynomialSet505, config, coefficients);
}
void CSensorTuningParamIMX505::DynamicBLCSettingGet(uint16_t config, bool* on) {
  Flag(on, In(config, {0, 1, 2, 4, 5, 6, 7}));
}
void CSensorTuningParamIMX505::StatDecimationGet(uint16_t config, uint16_t, uint8_t* h, uint8_t* v, bool force) {
  Decimation(h, v, force || config == 3 || config == 6);
}
bool CSensorTuningParamIMX505::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX505::IspConfigurationParamGet(uint16_t config) const {
  return config == 3 || config == 6 ? Isp(configBlock, 0, 3) : Isp(configBlock, 1, 1);
}
void CSensorTuningParamIMX505::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  CropOut(config == 3 || config == 6 ? kBinned : config <= 7 ? kWide : kNone, a, b, c, d, e, f);
}

// -- OV9762 ------------------------------------------------------------------------

uint32_t CSensorTuningParamOV9762::MaxGainCap(int, uint32_t* cap) { return Cap(cap, 8192); }
void CSensorTuningParamOV9762::ZeroBiasGet(uint16_t* bias, uint32_t* scaled) {
  if (bias) *bias = 1024;
  if (scaled) *scaled = 0x1FC00;
}
uint32_t const* CSensorTuningParamOV9762::LuxCalcParams() const {
  static constexpr uint32_t kLux735[2] = {735, 5};
  return kLux735;
}

// -- Sharpening strengths, detail and false-colour records ----------------------

void CSensorTuningParamIMX229::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
                                                  float) {
  Sharpen(t, a, b, c, d, {368, 328, 348, 360, 352, 432, 448});
}
void CSensorTuningParamIMX314::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
                                                  float) {
  Sharpen(t, a, b, c, d, {368, 328, 332, 342, 316, 432, 426});
}
void CSensorTuningParamIMX353::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
                                                  float f) {
  // Word 15 falls from 354 at f = 0.6 to 330 at f = 1.0; a value that is
  // not a number counts as the low end.
  uint16_t w15 = 354;
  if (f >= 1.0f)
    w15 = 330;
  else if (f > 0.6f)
    w15 = static_cast<uint16_t>(256 + static_cast<uint8_t>(98.0f - (f - 0.6f) * 24.0f / 0.4f + 0.5f));
  Sharpen(t, a, b, c, d, {368, 342, 352, 0, w15, 0, 0});
}
void CSensorTuningParamIMX403::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
                                                  float) {
  Sharpen(t, a, b, c, d, {368, 328, 352, 0, 0, 0, 0});
}
void CSensorTuningParamIMX405::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
                                                  float) {
  Sharpen(t, a, b, c, d, {368, 352, 352, 0, 340, 432, 448});
}
void CSensorTuningParamIMX505::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
                                                  float) {
  Sharpen(t, a, b, c, d, {368, 352, 352, 0, 352, 432, 448});
}

uint16_t const* CSensorTuningParamIMX313::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX313::RVFSetting() const { return kChipRvf; }
uint16_t const* CSensorTuningParamIMX354::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX354::RVFSetting() const { return kChipRvf; }
uint16_t const* CSensorTuningParamIMX353::HRDSetting(bool on) const {
  if (Board() == 0xA2) return on ? kChipHrdOnA2 : kChipHrdOffA2;
  return Hrd(on);
}
uint16_t const* CSensorTuningParamIMX353::RVFSetting() const { return kChipRvf; }
uint16_t const* CSensorTuningParamIMX356::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX403::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX403::RVFSetting() const { return kChipRvf; }
uint16_t const* CSensorTuningParamIMX405::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX405::RVFSetting() const { return kChipRvf; }
uint16_t const* CSensorTuningParamIMX505::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX505::RVFSetting() const { return kChipRvf; }

// -- IMX414 ------------------------------------------------------------------------

namespace {
// The lens-shading polynomial of configurations 0-8; later ones take C.
constexpr uint8_t kPolynomialSet414[9] = {0, 0, 1, 2, 0, 1, 2, 2, 0};
}  // namespace

uint32_t CSensorTuningParamIMX414::MaxGainCap(int, uint32_t* cap) { return Cap(cap, 24576); }
uint16_t CSensorTuningParamIMX414::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX414::LSCModulationTable() const { return kLsc314; }
void CSensorTuningParamIMX414::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  Polynomial(kPolynomialSet414, config, coefficients);
}
bool CSensorTuningParamIMX414::EnableStaticCLUT() { return StaticClutBoard(); }
uint32_t const* CSensorTuningParamIMX414::IspConfigurationParamGet(uint16_t config) const {
  return Isp(configBlock, In(config, {2, 6, 7}) ? 0 : 1, 1);
}
void CSensorTuningParamIMX414::IspNrSharpeningGet(sIspNrSharpeningTuning* t, bool a, bool b, uint32_t c, uint32_t d,
                                                  float) {
  Sharpen(t, a, b, c, d, {368, 332, 352, 368, 348, 432, 480});
}
uint16_t const* CSensorTuningParamIMX414::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX414::RVFSetting() const { return kChipRvf; }

// -- IMX514 ------------------------------------------------------------------------

namespace {
constexpr CSensorTuningParam::sLSCLuxModulation kLscLux514 = {2, 1.0f, 20.0f, 0, 0.35f, 1.0f, 0};
}  // namespace

uint32_t CSensorTuningParamIMX514::MaxGainCap(int, uint32_t* cap) { return Cap(cap, 24576); }
uint16_t CSensorTuningParamIMX514::EVMinusGet(uint32_t type) { return EvMinus(type); }
uint32_t const* CSensorTuningParamIMX514::LSCModulationTable() const { return kLsc314; }
CSensorTuningParam::sLSCLuxModulation const* CSensorTuningParamIMX514::LSCLuxModulationTable() const {
  return &kLscLux514;
}
void CSensorTuningParamIMX514::LSCPolynomialCoeffGet(uint16_t config, double* coefficients) {
  Polynomial(kPolynomialSetAB, config, coefficients);
}
void CSensorTuningParamIMX514::DynamicBLCSettingGet(uint16_t, bool* on) { Flag(on, true); }
void CSensorTuningParamIMX514::SensorCropUseCaseGet(bool* on) { Flag(on, true); }
uint32_t const* CSensorTuningParamIMX514::IspConfigurationParamGet(uint16_t config) const {
  return Isp(configBlock, config == 3 || config == 7 ? 0 : 1, 1);
}
void CSensorTuningParamIMX514::CropOptionGet(uint16_t config, bool* a, bool* b, uint16_t* c, uint16_t* d, uint16_t* e,
                                             uint16_t* f) {
  constexpr Crop kSifr514 = {true, true, 0, 8, 16, 0}, kOther514 = {true, true, 0, 8, 8, 8};
  CropOut(In(config, {4, 5, 6}) ? kSifr514 : config == 3 || config == 7 ? kBinned : kOther514, a, b, c, d, e, f);
}
uint16_t const* CSensorTuningParamIMX514::HRDSetting(bool on) const { return Hrd(on); }
uint16_t const* CSensorTuningParamIMX514::RVFSetting() const { return kChipRvf; }

// -- VD56G0, IMX590 ------------------------------------------------------------------

uint32_t CSensorTuningParamVD56G0::MaxGainCap(int, uint32_t* cap) { return Cap(cap, 256); }
uint32_t const* CSensorTuningParamIMX590::IspConfigurationParamGet(uint16_t) const { return Isp(configBlock, 0, 3); }
