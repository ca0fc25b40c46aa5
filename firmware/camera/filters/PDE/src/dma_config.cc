// How the engine reads its inputs and writes its outputs: control words,
// input geometry, read and write descriptors and the write-channel table.
// Write channels are named by their descriptor block address.
#include <cmath>

#include "pde/gms_fit.h"
#include "pde/regs_update_impl.h"
#include "yomble/logger.h"

namespace {

namespace cfg = pde::cfg;
using pde::RegView;

// Write-channel descriptor blocks.
constexpr uint32_t kWriteDepth = 0x1F040;    // mask bit 0
constexpr uint32_t kWriteOut = 0x1F070;      // mask bit 1
constexpr uint32_t kWriteHalf = 0x1F0A0;     // mask bit 2
constexpr uint32_t kWriteTiledA = 0x1F0D0;   // mask bit 3
constexpr uint32_t kWriteTiledB = 0x1F100;   // mask bit 3
constexpr uint32_t kWritePoints = 0x1F130;   // mask bit 5
constexpr uint32_t kWriteDx = 0x1F1C0;       // mask bit 8
constexpr uint32_t kWriteDy = 0x1F1F0;       // mask bit 9
constexpr uint32_t kWriteLevel2 = 0x1F220;   // mask bit 10
// The two read blocks are 0x28 bytes apart. Literal offsets further down fall inside them: 0x1E04C
// is kRead0 + 0x0C and 0x1E074 is kRead1 + 0x0C.
constexpr uint32_t kRead0 = 0x1E040, kRead1 = 0x1E068;

// Rounds up, so a partly used unit counts as whole: 1300 bytes need 21 units of 64. The divisor
// must not be zero.
uint32_t CeilDiv(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

void WriteSize(RegView& r, uint32_t block, int64_t width, int64_t height) {
  r.SetBits(block + 0x20, 0, 14, width);
  r.SetBits(block + 0x20, 16, 14, height);
}

// Address and stride both count units of 64 bytes in fields that start at bit 6, so the register
// ends up holding the byte value: 20 units read as 1280. The low six address bits are dropped,
// hence addresses must be multiples of 64.
void WriteChannel(RegView& r, uint32_t block, uint32_t address, int64_t width, int64_t height, uint32_t stride) {
  r.SetBit(block, 0, true);
  r.SetBits(block + 0x14, 6, 26, address >> 6);
  WriteSize(r, block, width, height);
  r.SetBits(block + 0x18, 6, 24, stride);
}

// The output channels of mask bits 1, 2, 0 and 5 with the depth size.
void OutputChannels(RegView& r, uint16_t mask, uint32_t Wo, uint32_t Ho) {
  // The enable bits in 0x1A000 do not follow the mask numbering here: mask bit 1 sets enable bit 0
  // and mask bit 0 sets enable bit 1.
  if (mask & (1u << 1)) {
    WriteChannel(r, kWriteOut, 0x02800000, Wo, Ho, CeilDiv(2 * Wo, 64));
    r.SetBit(0x1A000, 0, true);
  }
  if (mask & (1u << 2)) {
    WriteChannel(r, kWriteHalf, 0x04600000, Wo / 2, Ho, CeilDiv(Wo, 64));
    r.SetBit(0x1A000, 2, true);
  }
  if (mask & (1u << 0)) {
    WriteChannel(r, kWriteDepth, 0x03200000, Wo, Ho, CeilDiv(2 * Wo, 64));
    r.SetBit(0x1A000, 1, true);
  }
  if (mask & (1u << 5)) {
    // A single line of 8000 with a stride of 1000 units, or 64000 bytes, whatever the depth size
    // is.
    WriteChannel(r, kWritePoints, 0x03C00000, 8000, 1, 1000);
    r.SetBit(0x1A000, 5, true);
  }
}

// Sets enables only. For mask bit 3 the sizes and strides are written separately, by TiledChannels
// or by the rear path itself.
void TiledBits(RegView& r, uint16_t mask) {
  if (mask & (1u << 3)) {
    r.SetBit(0x1A000, 3, true);
    r.SetBit(0x1A02C, 0, true);
  }
  if (mask & (1u << 4)) {
    r.SetBit(0x1A000, 4, true);
    r.SetBit(0x1A030, 0, true);
  }
}

// The half-size channels of mask bits 8, 9 and 10.
void HalfChannels(RegView& r, uint16_t mask, uint32_t Wh, uint32_t Hh) {
  if (mask & (1u << 8)) {
    WriteChannel(r, kWriteDx, 0x01E00000, Wh, Hh, CeilDiv(2 * Wh, 64));
    r.SetBit(0x1A000, 8, true);
  }
  if (mask & (1u << 9)) {
    WriteChannel(r, kWriteDy, 0x05000000, Wh, Hh, CeilDiv(2 * Wh, 64));
    r.SetBit(0x1A000, 9, true);
  }
  if (mask & (1u << 10)) {
    WriteChannel(r, kWriteLevel2, 0x05A00000, Wh / 2, Hh, CeilDiv(Wh, 64));
    r.SetBit(0x1A000, 10, true);
  }
}

// With fp16 the words 0x1A014 and 0x1A024 keep their earlier content; only the other branch writes
// them.
void WriteTable(RegView& r, bool fp16) {
  if (!fp16) {
    r.SetBits(0x1A008, 0, 2, 0);
    r.SetBits(0x1A018, 0, 2, 0);
    r.SetBits(0x1A00C, 24, 2, 1);
    r.SetBits(0x1A01C, 24, 2, 2);
    r.SetBits(0x1A014, 0, 16, 0x1FFF);
    r.SetBits(0x1A024, 0, 16, 0);
  } else {
    r.SetBits(0x1A008, 0, 2, 3);
    r.SetBits(0x1A018, 0, 2, 3);
    r.SetBits(0x1A00C, 24, 2, 2);
    r.SetBits(0x1A01C, 24, 2, 2);
  }
}

// Read blocks are laid out differently from write blocks: address at 0x10, stride at 0x14 and size
// at 0x1C, against 0x14, 0x18 and 0x20. The helpers of the two kinds are not interchangeable.
void ReadStride(RegView& r, uint32_t block, uint32_t units) { r.SetBits(block + 0x14, 6, 24, units); }
void ReadSize(RegView& r, uint32_t block, int64_t width, int64_t height) {
  r.SetBits(block + 0x1C, 0, 14, width);
  r.SetBits(block + 0x1C, 16, 14, height);
}
void ReadAddress(RegView& r, uint32_t block, uint32_t address) { r.SetBits(block + 0x10, 6, 26, address >> 6); }

// The input geometry and the two read channels: camera Y at full size on
// read channel 0, camera X at working size on read channel 1 with g lines
// packed into one.
void InputChannels(RegsUpdateImpl const& u, RegView& r, CamParams const& X, CamParams const& Y) {
  uint32_t const Wx = X.width, Hx = X.height, Wy0 = Y.fullWidth, Hy0 = Y.fullHeight;
  r.SetWord(0x000C4, (Wx & 0xFFFF) | (Hx << 16));
  r.SetWord(0x000B0, (Wy0 & 0xFFFF) | (Hy0 << 16));
  // Provisional: InputBitDepth writes the real mode into this field and must therefore run later.
  r.SetBits(0x00074, 0, 4, 0);
  r.SetBits(0x00078, 0, 4, 0xD);
  r.SetBit(0x00078, 7, false);
  r.SetBit(0x0003C, 0, u.runFlag != 0);
  r.SetBit(0x00040, 0, u.runFlag != 0);
  for (uint32_t off = 0x00044; off <= 0x00054; off += 4) r.SetBit(off, 0, false);
  r.SetBits(0x00000, 0, 2, 0);
  for (uint32_t off : {0x1B024u, 0x1B028u}) {
    r.SetBit(off, 0, false);
    r.SetBit(off, 2, false);
  }
  ReadSize(r, kRead0, Wy0, Hy0);
  ReadAddress(r, kRead0, 0x00A00000);
  r.SetBit(kRead0, 0, true);
  ReadStride(r, kRead0, CeilDiv(uint32_t(u.inputLineSize), 64));
  r.SetBit(kRead0 + 0x0C, 16, !u.packFlagA);
  uint32_t const halfX = Wx / 2;
  // L is the shortest length that is a multiple of both a line and 64 bytes, so g lines join
  // without padding. For a width of 720 a line takes 360 bytes, L is 2880, g is 8 and the stride
  // 45 units; a height of 1280 becomes 160 rows.
  uint32_t const L = Algo::Lcm(halfX, 64);
  uint32_t const g = halfX == 0 ? 0 : L / halfX;
  uint32_t const rows = g == 0 ? 0 : uint16_t(Hx) / uint16_t(g);
  r.SetBit(kRead1, 0, true);
  ReadSize(r, kRead1, int64_t(g) * (Wx / 4), rows);
  r.SetBits(0x1E074, 8, 9, 0x104);
  ReadAddress(r, kRead1, 0x01400000);
  ReadStride(r, kRead1, L / 64);
}

// The input's bit depth into read channel 0 and the input mode: false
// (nothing written) for a depth the engine does not take.
bool InputBitDepth(RegsUpdateImpl const& u, RegView& r) {
  // The modes come in pairs, the even one for packFlagB set and the odd one for clear. Depths 12
  // to 15 share one channel code and differ only in mode; 11 is refused.
  uint32_t code, mode;
  switch (u.inputBits) {
    case 10: code = 1, mode = u.packFlagB ? 0 : 1; break;
    case 12: code = 4, mode = u.packFlagB ? 4 : 5; break;
    case 13: code = 4, mode = u.packFlagB ? 6 : 7; break;
    case 14: code = 4, mode = u.packFlagB ? 8 : 9; break;
    case 15: code = 4, mode = u.packFlagB ? 10 : 11; break;
    default:
      CLogger::Print("Input bits %d is not supported!\n", u.inputBits);
      return false;
  }
  r.SetBits(kRead0 + 0x0C, 8, 8, code);
  r.SetBits(0x00074, 0, 4, mode);
  return true;
}

// Mask bit 3: the two tiled channels.
void TiledChannels(RegsUpdateImpl const& u, RegView& r, uint16_t mask, CamParams const& X) {
  if (!(mask & (1u << 3))) return;
  uint32_t const Wx = X.width, Hx = X.height;
  // Only enables, sizes and strides are set for these two channels; their address fields are not
  // touched here.
  for (uint32_t block : {kWriteTiledA, kWriteTiledB}) r.SetBit(block, 0, true);
  WriteSize(r, kWriteTiledB, Wx / 4, Hx);
  r.SetBits(kWriteTiledB + 0x18, 6, 24, CeilDiv(Wx / 2, 64));
  WriteSize(r, kWriteTiledA, u.usedWidth / 4, u.usedHeight);
  r.SetBits(kWriteTiledA + 0x18, 6, 24, CeilDiv(u.usedWidth / 2, 64));
}

// Presets 12 and 13: a stereo pair of inputs.
void StereoPairInputs(RegsUpdateImpl& u, RegView& r, CamParams const& X, CamParams const& Y) {
  uint32_t const Wx = X.width, Hx = X.height, Wy0 = Y.fullWidth, Hy0 = Y.fullHeight;
  // Rounds the width up to a multiple of 16, so 1000 becomes 1008. This function replaces input
  // geometry that InputChannels has already written, so it has to run after it.
  uint32_t const ws = CeilDiv(Wx, 16) * 16;
  r.SetWord(0x000C4, (ws & 0xFFFF) | (Hx << 16));
  r.SetBits(0x00078, 0, 4, 0xD);
  r.SetBit(0x00078, 7, true);
  // The field starts at bit 2, which makes the width 4 * ws: sixteen lines of ws / 4 joined into
  // one. The row count is divided by 16 to match, and the stride is 16 * ws / 2 bytes, or 126
  // units for 1008.
  r.SetBits(kRead1 + 0x1C, 2, 12, ws);
  r.SetBits(kRead1 + 0x1C, 16, 14, (Hx & ~15u) / 16);
  ReadStride(r, kRead1, CeilDiv(ws, 8));
  r.SetBit(kWriteTiledA, 0, true);
  double const rs = u.shiftParams.resampleScale;
  // Scaled size rounded up to a multiple of 8, then packed as on the read side: 750 becomes 752,
  // lines of 376 bytes repeat after 3008, so g2 is 8 and the stride 47 units. Here the line count
  // rounds up, so a partial group still gets a line.
  uint32_t const wa = uint32_t(u.Fx(std::ceil(rs * Wy0 / 8) * 8, 0));
  uint32_t const ha = uint32_t(u.Fx(std::ceil(rs * Hy0 / 8) * 8, 0));
  uint32_t const L2 = Algo::Lcm(wa / 2, 64);
  uint32_t const g2 = wa / 2 == 0 ? 0 : L2 / (wa / 2);
  int64_t const lines = g2 == 0 ? 0 : u.Fx(std::ceil(float(ha) / float(g2)), 0);
  WriteSize(r, kWriteTiledA, int64_t(g2) * (wa / 4), lines);
  r.SetBits(kWriteTiledA + 0x18, 6, 24, L2 / 64);
  r.SetBit(0x1A02C, 0, true);
  // Takes back the enables TiledBits sets for mask bit 4, leaving just the first tiled channel
  // switched on in these words.
  r.SetBit(0x1A030, 0, false);
  r.SetBit(0x1A000, 4, false);
}

// Preset 11: the reduced pipeline, one input.
void ReducedPipeline(RegsUpdateImpl& u, RegView& r) {
  // The work height serves as line length and the work width as line count. With 640 and 360, the
  // fields at 0x0200C get 639 and 359, since they hold size minus one.
  double const A = u.CfgF64(cfg::kWorkHeight), B = u.CfgF64(cfg::kWorkWidth);
  int64_t const Ai = u.Fx(std::trunc(A), 0), Bi = u.Fx(std::trunc(B), 0);
  r.SetBits(0x01000, 29, 3, 2);
  r.SetBit(0x01000, 0, true);
  r.SetBits(0x02000, 29, 3, 1);
  r.SetBit(0x02000, 0, false);
  r.SetBits(0x0200C, 0, 11, pde::WrapAdd(Ai, -1));
  r.SetBits(0x0200C, 11, 11, pde::WrapAdd(Bi, -1));
  r.SetBits(0x02024, 11, 11, pde::WrapAdd(Bi, -1));
  r.SetBits(0x02024, 0, 11, 0);
  r.SetBits(0x02010, 0, 12, pde::WrapAdd(Ai, -1));
  r.SetBits(0x02010, 12, 12, pde::WrapAdd(Bi, -1));
  int64_t const phase = u.Fx(-93206.75555555554, 0);
  r.SetBits(0x02014, 0, 30, phase);
  r.SetBits(0x02018, 0, 30, phase);
  r.SetBits(0x0201C, 0, 18, 131072);
  r.SetBits(0x02020, 0, 18, 131072);
  // The taps are symmetric and add up to 16383, so changing one alone shifts the filter's overall
  // gain. Both filter banks get the same set.
  static constexpr uint16_t kLowPass[7] = {72, 885, 3965, 6539, 3965, 885, 72};
  for (uint32_t j = 0; j < 7; ++j) {
    r.SetHalf(0x02034 + 2 * j, kLowPass[j]);
    r.SetHalf(0x02044 + 2 * j, kLowPass[j]);
  }
  r.SetBit(0x01800, 12, true);
  r.SetBit(0x01800, 17, true);
  r.SetBit(0x090A4, 28, false);
  r.SetBit(0x02800, 12, true);
  r.SetBit(0x02800, 17, false);
  r.SetBit(0x1B024, 0, false);
  r.SetBit(0x1B024, 2, true);
  r.SetBit(0x1B028, 2, false);
  r.SetBit(0x1B028, 0, true);
  r.SetWord(0x000B0, 0);
  r.SetBit(0x0003C, 0, false);
  r.SetBit(0x00040, 0, u.runFlag != 0);
  // Turns read channel 0 off again and clears the words InputChannels filled for it, which leaves
  // channel 1 as the sole input.
  r.SetBit(kRead0, 0, false);
  r.SetWord(0x1E04C, 0);
  r.SetWord(0x1E054, 0);
  r.SetWord(0x1E05C, 0);
  r.SetWord(0x000C4, uint32_t(Ai & 0xFFFF) | (uint32_t(Bi) << 16));
  r.SetBit(kRead1, 0, true);
  // Any input other than 10-bit with packFlagA counts two bytes per sample, so a line of 640 needs
  // 20 units. The packed case takes its stride from inputLineSize.
  if (!u.packFlagA || u.inputBits != 10) {
    r.SetBits(0x00078, 0, 4, 0xF);
    r.SetBits(0x1E074, 8, 9, 0x104);
    ReadSize(r, kRead1, Ai, Bi);
    ReadStride(r, kRead1, uint32_t(u.Fx(std::ceil(2 * A / 64), 0)));
  } else {
    r.SetBits(0x1E074, 8, 9, 0x001);
    r.SetBits(0x00078, 0, 4, 1);
    ReadSize(r, kRead1, Ai, Bi);
    ReadStride(r, kRead1, CeilDiv(uint32_t(u.inputLineSize), 64));
  }
  r.SetBit(0x00078, 7, false);
  // Sixteen lines are joined into one again, with the axes exchanged: 360 rounds up to 368, giving
  // a width of 1472, 640 / 16 = 40 rows and a stride of 46 units.
  int64_t const wb = u.Fx(std::ceil(B / 16) * 16, 0);
  r.SetBit(kWriteTiledB, 0, true);
  WriteSize(r, kWriteTiledB, pde::WrapMul(4, wb), Ai / 16);
  r.SetBit(kWriteTiledB + 0x28, 0, true);
  r.SetBits(kWriteTiledB + 0x14, 6, 26, 0x01E00000 >> 6);
  r.SetBits(kWriteTiledB + 0x18, 6, 24, u.Fx(std::ceil(double(wb) * 8 / 64), 0));
  r.SetBit(0x1A02C, 0, false);
  r.SetBit(0x1A030, 0, true);
  // Clears the output enables set by the earlier steps, including the 0x103 in 0x1A07C, so that
  // bit 4 alone remains among these fields. Running this before those steps would switch the
  // outputs back on.
  for (uint32_t off : {0x1A000u, 0x1A07Cu, 0x1A080u, 0x1A084u}) {
    r.SetBits(off, 0, 6, 0);
    r.SetBits(off, 8, 3, 0);
  }
  r.SetBit(0x1A000, 4, true);
  r.SetBit(0x1A07C, 4, true);
}

}  // namespace

// Writes the general setup first and lets presets 11, 12 and 13 overwrite parts of it, so the
// order of calls matters. An unsupported bit depth returns -1 with the input geometry and write
// table already changed.
int RegsUpdateImpl::ProduceDmaConfig() {
  RegView r = R();
  bool const pair = CameraPair();
  bool const swapped = CfgByte(cfg::kSwapped) != 0;
  unsigned const preset = PresetId();
  uint16_t const mask = CfgU16(cfg::kOutputMask);
  // The cameras' roles: X read at working size, Y at full size.
  CamParams const& X = (!pair && !swapped) ? cam1 : cam0;
  // The swap flag counts only when there is no camera pair; with a pair, X is always cam0.
  CamParams const& Y = (!pair && !swapped) ? cam0 : cam1;
  InputChannels(*this, r, X, Y);
  WriteTable(r, fp16);
  if (!InputBitDepth(*this, r)) return -1;
  TiledChannels(*this, r, mask, X);
  HalfChannels(r, mask, cam0.width / 2, cam0.height / 2);
  uint32_t Wo = registrationCam.width, Ho = registrationCam.height;
  if (CfgByte(cfg::kOutputFromConfig) != 0) {
    Wo = CfgU16(cfg::kOutWidth);
    Ho = CfgU16(cfg::kOutHeight);
  }
  OutputChannels(r, mask, Wo, Ho);
  TiledBits(r, mask);
  r.SetBit(0x1C000, 0, false);
  // Adds bits 0, 1 and 8 and keeps the others.
  r.SetWord(0x1A07C, r.Word(0x1A07C) | 0x103);
  if (preset == 12 || preset == 13) {
    StereoPairInputs(*this, r, X, Y);
  } else if (preset == 11) {
    ReducedPipeline(*this, r);
  } else {
    r.SetBit(0x1A07C, 4, false);
  }
  return 0;
}

// Takes its sizes from registers instead of the camera parameters, so 0x000B0, 0x000C4, 0x090B8
// and 0x19008 must hold their final values before this runs. It writes read addresses but no read
// sizes or strides.
int RegsUpdateImpl::ProduceRearSDoFDmaConfig() {
  RegView r = R();
  uint16_t const mask = CfgU16(cfg::kOutputMask);
  for (uint32_t off = 0x00044; off <= 0x00054; off += 4) r.SetBit(off, 0, false);
  r.SetBit(0x0003C, 0, runFlag != 0);
  r.SetBit(0x00040, 0, runFlag != 0);
  r.SetBits(0x00000, 0, 2, 0);
  ReadAddress(r, kRead0, 0x00A00000);
  ReadAddress(r, kRead1, 0x01400000);
  // Unlike WriteTable, both branches write 0x1A014 and 0x1A024, so nothing from an earlier setup
  // survives in these fields.
  if (!fp16) {
    r.SetBits(0x1A024, 0, 16, 0);
    r.SetBits(0x1A018, 0, 2, 0);
    r.SetBits(0x1A008, 0, 2, 0);
    r.SetBits(0x1A01C, 24, 2, 2);
    r.SetBits(0x1A00C, 24, 2, 1);
    r.SetBits(0x1A014, 0, 16, 0x1FFF);
  } else {
    r.SetBits(0x1A018, 0, 2, 3);
    r.SetBits(0x1A008, 0, 2, 3);
    r.SetBits(0x1A01C, 24, 2, 0);
    r.SetBits(0x1A00C, 24, 2, 1);
    r.SetBits(0x1A024, 0, 16, 0xFFFF);
    r.SetBits(0x1A014, 0, 16, 0xFFFF);
  }
  if (mask & (1u << 3)) {
    // The halves are read as signed 16-bit numbers, and a width that is not positive gets stride 0
    // instead of a huge unsigned one. A width of 1920 gives 960 and a stride of 15 units.
    int32_t const w0 = int16_t(r.Bits(0x000B0, 0, 16)) / 2, h0 = int16_t(r.Bits(0x000B0, 16, 16)) / 2;
    int32_t const w1 = int16_t(r.Bits(0x000C4, 0, 16)) / 2, h1 = int16_t(r.Bits(0x000C4, 16, 16)) / 2;
    r.SetBit(kWriteTiledA, 0, true);
    r.SetBit(kWriteTiledB, 0, true);
    WriteSize(r, kWriteTiledA, w0, h0);
    r.SetBits(kWriteTiledA + 0x18, 6, 24, w0 > 0 ? CeilDiv(uint32_t(w0), 64) : 0);
    WriteSize(r, kWriteTiledB, w1, h1);
    r.SetBits(kWriteTiledB + 0x18, 6, 24, w1 > 0 ? CeilDiv(uint32_t(w1), 64) : 0);
  }
  // The size fields hold size - 1 in 10 bits, read unsigned: a 640-wide
  // output (639) is not a negative size.
  uint32_t const Wr = r.Bits(0x090B8, 0, 10) + 1, Hr = r.Bits(0x090B8, 16, 10) + 1;
  HalfChannels(r, mask, Wr, Hr);
  uint32_t const Wo = r.Bits(0x19008, 0, 10) + 1, Ho = r.Bits(0x19008, 16, 10) + 1;
  OutputChannels(r, mask, Wo, Ho);
  TiledBits(r, mask);
  r.SetBit(0x1C000, 0, false);
  r.SetWord(0x1A07C, r.Word(0x1A07C) | 0x103);
  return 0;
}

int RegsUpdateImpl::ProduceDrConfig() {
  // With a camera pair the registers stay as they are, and the result is still 0.
  if (CameraPair()) return 0;
  RegView r = R();
  r.SetBits(0x01800, 20, 12, 0xFFF);
  r.SetBits(0x01800, 0, 3, 3);
  r.SetBits(0x02800, 0, 3, 3);
  return 0;
}
