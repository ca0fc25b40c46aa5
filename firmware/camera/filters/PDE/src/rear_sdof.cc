// The rear camera pair's fixed register set (4:3, patched for 16:9) and the
// fit of the camera-0 rectification to the configured input size.
#include <cmath>

#include "pde/regs_update_impl.h"

namespace {

// value replaces the whole 32-bit word at the byte offset.
struct RegWord {
  uint32_t offset, value;
};

// The tuned set for the rear pair: inputs 640 x 480 and 672 x 480, RG grid
// 320 x 240. The words not listed take their reset values with the preset
// over them.
constexpr RegWord kRearSet[] = {
    {0x000B0, 0x01E00280}, {0x000C4, 0x01E002A0}, {0x01000, 0x40000001}, {0x02000, 0x40000001},
    {0x0100C, 0x000EFA7F}, {0x01010, 0x001DF27F}, {0x01024, 0x000EF800}, {0x0200C, 0x000EFA9F},
    {0x02010, 0x001DF29F}, {0x02024, 0x000EF800}, {0x09040, 0x26011C01}, {0x090B0, 0x01380000},
    {0x090B4, 0x00E80000}, {0x090B8, 0x00EF013F}, {0x090C0, 0x029F0000}, {0x090C4, 0x01DF0000},
    {0x09268, 0x00EF0000}, {0x15000, 0x0412143F}, {0x15024, 0x00F00014}, {0x1502C, 0x00F00014},
    {0x17000, 0x003C70A2}, {0x17008, 0x00EF013F}, {0x19000, 0x00007023}, {0x19008, 0x00EF013F},
    {0x1E05C, 0x01E00280}, {0x1E084, 0x01E002A0}, {0x1F090, 0x00F00140}, {0x1F0C0, 0x00F000A0},
    {0x1F1E0, 0x00F00140}, {0x1F210, 0x00F00140}, {0x1F240, 0x00F000A0},
};

// The 16:9 patch: inputs 640 x 360 and 672 x 360, RG grid 320 x 180.
constexpr RegWord kPatch169[] = {
    {0x0100C, 0x000B3A7F}, {0x01010, 0x0016727F}, {0x0200C, 0x000B3A9F}, {0x02010, 0x0016729F},
    {0x01024, 0x000B3800}, {0x02024, 0x000B3800}, {0x000B0, 0x01680280}, {0x000C4, 0x016802A0},
    {0x09040, 0x26011401}, {0x090B4, 0x00AC0000}, {0x090B8, 0x00B3013F}, {0x090C4, 0x01670000},
    {0x09268, 0x00B30000}, {0x10008, 0x00016800}, {0x10020, 0x00016800}, {0x10010, 0x001E5800},
    {0x10028, 0x001E5800}, {0x10018, 0x0001A800}, {0x10030, 0x0001A800}, {0x10034, 0x00000400},
    {0x10038, 0x00000400}, {0x1003C, 0x00000400}, {0x10040, 0x00000400}, {0x17008, 0x00B3013F},
    {0x19008, 0x00B3013F}, {0x15024, 0x00A00014}, {0x1502C, 0x00A00014}, {0x1904C, 0x00000400},
    {0x19070, 0x00000400}, {0x19048, 0x00000400}, {0x1906C, 0x00000400}, {0x19044, 0x007600BC},
    {0x1903C, 0x0056009C}, {0x19040, 0x078A0744}, {0x19068, 0x00003D00}, {0x19058, 0x00002D00},
    {0x19060, 0x0007C300}, {0x1E05C, 0x01680280}, {0x1E084, 0x016802A0}, {0x1F090, 0x00B40140},
    {0x1F1E0, 0x00B40140}, {0x1F210, 0x00B40140}, {0x1F0C0, 0x00B400A0}, {0x1F240, 0x00B400A0},
};

template <size_t N>
void WriteAll(pde::RegView& r, RegWord const (&set)[N]) {
  // Words go out in table order, and a table written later overrides an earlier one, which is how
  // the 16:9 patch works.
  for (auto const& w : set) r.SetWord(w.offset, w.value);
}

}  // namespace

// Lays three layers, each over the last: reset values, preset, tuned set. In another order the
// reset or the preset could wipe tuned words, among them 0x090B0 and 0x090B4, which
// RegsUpdate_RearSdofScaleRgs reads back.
void RegsUpdate_RearSdofWobrey(DSIFixedPoint::glimraRegs_t* regs) {
  // The whole image is laid afresh: the tables an earlier computation made
  // from its calibration (inputs, RG, prediction, DSC, rectification) must
  // not stay in the rear pair's fixed set.
  glimraResetValues(regs);
  PresetTreslo(regs);
  pde::RegView r(regs);
  WriteAll(r, kRearSet);
}

// Scales the RG grid to the work size and centres it in the reference image. It takes the grid
// size from the registers, so the fixed set and any patch must be in place first. If a result is
// not finite it returns false before writing any register.
bool RegsUpdate_RearSdofScaleRgs(PCEDepthConfig const* config, DSIFixedPoint::glimraRegs_t* regs) {
  pde::RegView r(regs);
  double const Wt = pde::Field<uint16_t>(*config, pde::cfg::kRefWidth);
  double const Ht = pde::Field<uint16_t>(*config, pde::cfg::kRefHeight);
  double const Wi = pde::Field<double>(*config, pde::cfg::kWorkWidth);
  double const Hi = pde::Field<double>(*config, pde::cfg::kWorkHeight);
  int32_t const x0 = r.SignedBits(0x090B0, 0, 10), x1 = r.SignedBits(0x090B0, 16, 10);
  int32_t const y0 = r.SignedBits(0x090B4, 0, 10), y1 = r.SignedBits(0x090B4, 16, 10);
  // With 0x01380000 at 0x090B0, x0 is 0 and x1 is 312, so cols is 320. 0x00E80000 gives 240 rows,
  // and the 16:9 patch's 0x00AC0000 gives 180.
  int32_t const cols = x1 - x0 + 8, rows = y1 - y0 + 8;
  // The larger ratio makes the scaled grid cover the work size both ways: 640 x 480 over 320 x 240
  // gives 2, while over 320 x 180 the height decides with 2.67.
  double const s = std::fmax(Wi / cols, Hi / rows);
  // Half of what the scaled grid leaves over centres it. With s = 2, x0 = 0, cols = 320 and Wt =
  // 640, nothing is left over and ox is 7.
  double const ox = (3.5 - x0) * s + (Wt - s * cols) * 0.5;
  double const oy = (3.5 - y0) * s + (Ht - s * rows) * 0.5;
  if (!std::isfinite(s) || !std::isfinite(ox) || !std::isfinite(oy)) return false;
  int64_t const s24 = pde::FixedRound(s, 24), s17 = pde::FixedRound(s, 17);
  for (uint32_t off : {0x19098u, 0x190A8u, 0x190F4u, 0x19104u}) r.SetBits(off, 0, 26, s24);
  for (uint32_t off : {0x190A0u, 0x190FCu}) r.SetBits(off, 0, 25, pde::FixedRound(ox, 12));
  for (uint32_t off : {0x190ACu, 0x19108u}) r.SetBits(off, 0, 25, pde::FixedRound(oy, 12));
  for (uint32_t off : {0x1902Cu, 0x19030u, 0x19034u, 0x19038u}) {
    r.SetBits(off, 0, 11, cols / 2);
    r.SetBits(off, 16, 11, rows / 2);
  }
  for (uint32_t i = 0; i < 8; ++i) r.SetBits(0x19214 + 0x20 * i, 0, 23, s17);
  r.SetBits(0x1903C, 0, 10, cols / 2);
  r.SetBits(0x1903C, 16, 10, rows / 2);
  r.SetBits(0x19090, 0, 11, 0x7F6);
  r.SetBits(0x19090, 16, 11, int64_t(Wt) + 9);
  r.SetBits(0x19054, 0, 18, int64_t(Wt) / 2);
  r.SetBits(0x19058, 0, 18, int64_t(Ht) / 2);
  // These fields take the last index, not a count: a width of 640 is written as 639.
  r.SetBits(0x19008, 0, 10, int64_t(Wt) - 1);
  r.SetBits(0x19008, 16, 10, int64_t(Ht) - 1);
  r.SetBits(0x19000, 0, 3, 3);
  return true;
}

// Presets other than 14 and 15 return 0 with the registers untouched. For 15 the patch must
// precede the scale fit, because it changes the row count the fit reads back.
int RegsUpdateImpl::ProduceRearSDoFConfig() {
  unsigned const preset = PresetId();
  if (preset != 14 && preset != 15) return 0;
  RegsUpdate_RearSdofWobrey(regs);
  if (preset == 15) {
    pde::RegView r = R();
    WriteAll(r, kPatch169);
  }
  return RegsUpdate_RearSdofScaleRgs(config, regs) ? 0 : kRegsNotFinite;
}
