/*
 * Computes waits, crop, strip layout and input rectangle from plain numbers, adapts the strip
 * matrices and writes the host records. The functions keep no state between calls; waiting and
 * sample counting go through callbacks. Both record writers pass through one placement check
 * before they touch the host's buffer.
 */
#include "camera/vis_ctrl_math.h"

#include <cmath>
#include <cstring>

// A lag of 3.2 ms gives 1 sample and 5 - 3 = 2 ms; 10 ms gives k = 2, so 3 samples and 15 ms,
// capped to 10. The negated test also turns a NaN into no wait.
sVisWaitPlan VisMotionWaitPlan(double lagMs) {
  if (!(lagMs >= 0)) return {0, 0};
  sVisWaitPlan p;
  if (lagMs <= 4.5) {
    p = {1, uint32_t(5 - std::trunc(lagMs))};
  } else {
    uint32_t const k = uint32_t(std::trunc(lagMs / 4.5));
    p = {k + 1, 5 * k + 5};
  }
  if (p.firstWaitMs > 10) p.firstWaitMs = 10;
  return p;
}

uint32_t VisWaitForMotion(sVisWaitPlan const& plan, uint32_t (*newSamples)(void*), void (*delayMs)(void*, uint32_t),
                          void* context) {
  if (!plan.samplesNeeded) return 0;
  uint32_t total = plan.firstWaitMs;
  if (total) delayMs(context, total);
  // The first wait counts towards the 10 ms, so a plan of 10 never polls, while one of 2 can reach
  // 7.
  for (int extra = 0; extra < 5 && total < 10 && newSamples(context) < plan.samplesNeeded; ++extra) {
    delayMs(context, 1);
    ++total;
  }
  return total;
}

namespace {
bool InCropRange(double r) { return r > 0 && r < 0.5; }
}  // namespace

double VisCropFactor(double cropRatio) { return InCropRange(cropRatio) ? 1 + cropRatio : 1.1; }
double VisMarginRatio(double cropRatio) { return InCropRange(cropRatio) ? cropRatio / 2 : 0.05; }

void VisStripGeometry(uint32_t modeWord, int sliceOverride, int stepExponentOverride, uint32_t inputHeight,
                      int* slices, int* stripStep) {
  bool const small = ((modeWord >> 8) & 0xFF) <= 114;
  *slices = small ? 6 : (modeWord > 0x7800 ? 1 : 2);
  *stripStep = small ? 32 : 128;
  if (sliceOverride > 0) *slices = sliceOverride;
  // Exponents 1 to 10 are accepted. The loop below then widens the step: 32 x 48 = 1536 rows do
  // not cover 2160, so 32 becomes 64.
  if (stepExponentOverride > 0 && stepExponentOverride < 11) *stripStep = 1 << stepExponentOverride;
  while (uint64_t(*stripStep) * kVisMaxStrips < inputHeight && *stripStep < (1 << 20)) *stripStep *= 2;
}

sVisRect VisValidInputRect(uint32_t frameWidth, uint32_t frameHeight, uint32_t gdcWidth, uint32_t gdcHeight) {
  if (!gdcWidth || !gdcHeight) return {0, 0, int32_t(frameWidth), int32_t(frameHeight)};
  uint64_t w = gdcWidth;
  if (uint64_t(gdcHeight) * 16 / 9 < w) w = uint64_t(gdcHeight) * 16 / 9;
  if (w > frameWidth) w = frameWidth;
  w = w / 16 * 16;
  uint64_t h = w * 9 / 16;
  // Height limits here: frame 1920x1000 with description 1920x1080 gives width 1777, cut to 1776,
  // height 999 and x = 72.
  if (h > frameHeight) {
    h = frameHeight;
    w = h * 16 / 9 / 16 * 16;
    h = w * 9 / 16;
  }
  return {int32_t((frameWidth - w) / 2), int32_t((frameHeight - h) / 2), int32_t(w), int32_t(h)};
}

void VisHallFlagsOnModeChange(int previousMode, int newMode, bool* reset, bool* raw) {
  auto hallMode = [](int m) { return m == 2 || m == 5 || m == 9; };
  *reset = hallMode(previousMode) && !hallMode(newMode);
  *raw = hallMode(newMode);
}

// Works in place, margins first, so they are divided too: identity with margins 96 and 54 and
// scale 4/3 gets the first row 0.75, 0, 72.
uint32_t VisWarperTransforms(float transforms[][9], uint32_t strips, double marginH, double marginV, double scale) {
  if (strips > kVisWarperStrips) strips = kVisWarperStrips;
  double const s = scale != 0 ? scale : 1.0;
  for (uint32_t k = 0; k < strips; ++k) {
    float* T = transforms[k];
    // T M: the third column gains T's first two columns times the margins.
    for (int r = 0; r < 3; ++r) T[r * 3 + 2] = float(T[r * 3 + 2] + T[r * 3] * marginH + T[r * 3 + 1] * marginV);
    for (int c = 0; c < 3; ++c) T[c] = float(T[c] / s);
  }
  return strips;
}

namespace {

uint8_t* Place(uint8_t* host, uint64_t hostLength, uint32_t offset, uint32_t size, int* status) {
  if (!host || offset == 0) {
    *status = 1;
    return nullptr;
  }
  // The sum is made in 64 bits, so a large offset cannot wrap round and pass.
  if (offset % 4 != 0 || uint64_t(offset) + size > hostLength) {
    *status = -1;
    return nullptr;
  }
  *status = 0;
  return host + offset;
}

void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

int VisWriteStateRecord(uint8_t* host, uint64_t hostLength, uint32_t offset, bool enabled, bool active,
                        uint8_t const options[kVisOptionRecord]) {
  int status;
  uint8_t* p = Place(host, hostLength, offset, kVisStateRecordSize, &status);
  if (!p) return status;
  Put32(p, 4);
  Put32(p + 4, (enabled ? 1u : 0u) | (active ? 2u : 0u));
  std::memcpy(p + 8, options, kVisOptionRecord);
  return 0;
}

int VisWriteTransformRecord(uint8_t* host, uint64_t hostLength, uint32_t offset, float const transforms[][9],
                            uint32_t strips) {
  int status;
  uint8_t* p = Place(host, hostLength, offset, kVisTransformRecordSize, &status);
  if (!p) return status;
  if (strips > kVisMaxStrips) strips = kVisMaxStrips;
  Put32(p, 4);
  Put32(p + 4, strips);
  // Clearing the whole table leaves zeros behind the last strip copied.
  std::memset(p + 8, 0, kVisMaxStrips * 9 * 4);
  if (strips) std::memcpy(p + 8, transforms, size_t(strips) * 9 * 4);
  return 0;
}
