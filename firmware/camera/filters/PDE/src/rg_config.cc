// The RG block: output grid, region of interest, camera-1 column window,
// mode constants, lane mask, thresholds and weight ramps.
#include <cmath>

#include "pde/regs_update_impl.h"
#include "yomble/logger.h"

namespace {

namespace cfg = pde::cfg;

// The midpoints of sixteen equal steps, (2k + 1) / 32 to four decimals: 1/32 gives 0.0312. Entries
// k and 15 - k add up to 1.
constexpr double kRampA[16] = {0.0312, 0.0938, 0.1562, 0.2188, 0.2812, 0.3438, 0.4062, 0.4688,
                               0.5312, 0.5938, 0.6562, 0.7188, 0.7812, 0.8438, 0.9062, 0.9688};
// Each midpoint x of the ramp above bent to x / (2 - x), so every entry lies below its partner in
// kRampA: 0.0312 becomes 0.0159, 0.9688 becomes 0.9394.
constexpr double kRampB[16] = {0.0159, 0.0492, 0.0847, 0.1228, 0.1636, 0.2075, 0.2549, 0.3061,
                               0.3617, 0.4222, 0.4884, 0.561,  0.641,  0.7297, 0.8286, 0.9394};

}  // namespace

// Reads cam0, cam1, the margins and the block scores, so these must be set before the call. Some
// later writes change bits written earlier here, so the order counts. Returns 0 on every path.
int RegsUpdateImpl::ProduceRgConfig() {
  pde::RegView r = R();
  uint32_t const W = cam0.width, H = cam0.height;
  uint32_t const W1 = cam1.width, H1 = cam1.height, W1o = cam1.fullWidth;
  uint32_t const w = W / 2, h = H / 2;
  unsigned const preset = PresetId();

  r.SetBit(0x09040, 0, true);
  r.SetBits(0x09040, 1, 6, 0);
  // A height of 384 gives 22. Below 32 the signed difference is negative and the mask keeps its
  // low seven bits.
  r.SetBits(0x09040, 8, 7, (int64_t(H / 16) - 2) & 127);
  r.SetBit(0x09040, 16, true);
  r.SetBits(0x09040, 17, 6, 0);
  r.SetBits(0x09040, 24, 7, (int64_t(W / 16) - 2) & 127);
  r.SetBits(0x090B0, 0, 10, 0);
  r.SetBits(0x090B0, 16, 10, (int64_t(w) - 8) & 1023);
  r.SetBits(0x090B4, 0, 10, 0);
  r.SetBits(0x090B4, 16, 10, (int64_t(h) - 8) & 1023);
  r.SetBits(0x090B8, 0, 10, int64_t(w) - 1);
  r.SetBits(0x090B8, 16, 10, int64_t(h) - 1);
  if (CfgByte(cfg::kRgFullWidth) == 0) {
    double const cs = CfgF64(cfg::kScale);
    // The margins count unscaled columns, so both ends are scaled, the last rounded up and the
    // first down to keep partly covered columns. At 0.8, with 655 columns and margins 6 and 9, the
    // window runs from 4 to 516.
    r.SetBits(0x090C0, 16, 11, Fx(std::ceil(cs * (double(W1o) - marginRight - 1)), 0));
    r.SetBits(0x090C0, 0, 11, Fx(std::floor(cs * marginLeft), 0));
  } else {
    r.SetBits(0x090C0, 0, 11, 0);
    r.SetBits(0x090C0, 16, 11, int64_t(W1) - 1);
  }
  r.SetBits(0x090C4, 0, 11, 0);
  r.SetBits(0x090C4, 16, 11, int64_t(H1) - 1);
  r.SetBit(0x09044, 7, true);
  r.SetBits(0x09264, 0, 11, 0);
  r.SetBits(0x09264, 16, 11, int64_t(w) - 1);
  r.SetBits(0x09268, 0, 11, 0);
  r.SetBits(0x09268, 16, 11, int64_t(h) - 1);
  r.SetByte(0x090A1, blockScoreA);
  r.SetByte(0x090A4, CfgByte(cfg::kRgByte7D));
  r.SetBits(0x090A8, 0, 8, blockScoreB);
  r.SetBits(0x090A8, 16, 8, CfgByte(cfg::kRgByte7E));
  r.SetBits(0x090A8, 24, 8, CfgByte(cfg::kRgByte7F));
  for (uint32_t k = 0; k < 8; ++k) r.SetBits(0x090E4, 4 * k, 4, CfgU32(cfg::kRg4Bit + 4 * k));
  r.SetBits(0x090F8, 0, 3, CfgU32(cfg::kRgFields));
  r.SetBits(0x090F8, 4, 2, CfgU32(cfg::kRgFields + 4));
  r.SetBits(0x090F8, 8, 1, CfgU32(cfg::kRgFields + 8));
  r.SetBits(0x090FC, 0, 9, CfgU32(cfg::kRgFields + 12));
  r.SetBits(0x090FC, 9, 1, CfgU32(cfg::kRgFields + 16));
  r.SetBits(0x090FC, 16, 5, CfgU32(cfg::kRgFields + 20));
  r.SetBits(0x090FC, 24, 5, CfgU32(cfg::kRgFields + 24));

  // Mode words: the first matching row.
  uint32_t m58, m5C, m60, m64;
  uint8_t m68 = 0x59;
  if (CfgByte(cfg::kCameraPair) == 1) {
    m58 = 0x002E000B, m5C = 0x01500068, m60 = 0x29000540, m64 = 0xE000B800, m68 = 0x45;
    // SetWord replaces the whole word, so bits 1 to 7 are read first and merged back.
    uint32_t const keep = r.Word(0x090AC) & 0xFEu;
    r.SetWord(0x090AC, (0x0A0F7801u & ~0xFEu) | keep);
    r.SetBit(0x090A0, 16, true);
  } else if (CfgByte(cfg::kSwapped) == 1) {
    m58 = 0x015802AB, m5C = 0x01940164, m60 = 596, m64 = 0;
  } else if (preset == 1 || preset == 4 || preset == 6 || preset == 8) {
    // The same four presets take the threshold of 160 below.
    m58 = 0x01580003, m5C = 0x01940164, m60 = 596, m64 = 0;
  } else {
    m58 = 0x015A0003, m5C = 0x01960166, m60 = 598, m64 = 0;
  }
  r.SetWord(0x09058, m58);
  r.SetWord(0x0905C, m5C);
  r.SetWord(0x09060, m60);
  r.SetWord(0x09064, m64);
  r.SetByte(0x09068, m68);

  // Lane mask: n lanes centred in sixteen. The arithmetic holds for n up to
  // 16; a larger block size is taken as 16.
  uint32_t n = CfgByte(cfg::kBlockSize);
  if (n > 16) {
    CLogger::Print("WRN: RegsUpdate: block size %u above 16, lane mask of 16\n", n);
    n = 16;
  }
  uint32_t const pad = (16 - n) / 2;
  for (uint32_t e = 0; e < 16; ++e) {
    // Fourteen lanes give pad 1: entries 1 to 14 hold 0x7FFE, entries 0 and 15 zero. Sixteen give
    // pad 0 and 0xFFFF throughout.
    uint32_t v = (e < pad || e >= 16 - pad) ? 0 : ((((1u << n) - 1u) << pad) & 0xFFFFu);
    r.SetHalf(0x09280 + 2 * e, uint16_t(v));
  }

  // Thresholds and ramps.
  r.SetBits(0x09194, 0, 16, 0xFFFF);
  uint32_t threshold = 200;
  static constexpr uint32_t kThresholds[8] = {160, 200, 200, 160, 200, 160, 200, 160};
  // Preset 0 and presets above 8 keep 200.
  if (preset >= 1 && preset <= 8) threshold = kThresholds[preset - 1];
  r.SetBits(0x09198, 0, 9, threshold);
  for (uint32_t k = 0; k < 16; ++k) r.SetWord(0x091C0 + 4 * k, CfgU32(cfg::kRgThreshold));
  double const* ramp = CfgByte(cfg::kRampSelect) != 0 ? kRampB : kRampA;
  for (uint32_t k = 0; k < 16; ++k) {
    // A weight of 1.0 would be 8192, so the largest entry, 0.9688, comes to about 7936 and fits
    // the 14 bits. All four banks get the same ramp.
    int64_t v = Fx(ramp[k] * 8192, 0);
    for (uint32_t base : {0x09300u, 0x09340u, 0x09380u, 0x093C0u}) r.SetBits(base + 4 * k, 0, 14, v);
  }

  // Final mode bits.
  if (CfgByte(cfg::kCameraPair) == 1) {
    r.SetHalf(0x09008, 0x0D6B);
    r.SetBit(0x09130, 8, false);
  }
  r.SetBits(0x090EC, 16, 16, 1);
  r.SetBit(0x090A0, 20, CfgByte(cfg::kSwapped) != 0);
  if (CameraPair()) {
    r.SetBit(0x090A4, 28, true);
    r.SetBit(0x1B024, 2, true);
    r.SetBit(0x1B028, 2, true);
    r.SetBits(0x1B02C, 4, 2, 1);
    // Must follow the write of this bit from kSwapped above, which would clear it for a pair that
    // is not swapped.
    r.SetBit(0x090A0, 20, true);
  }
  return 0;
}
