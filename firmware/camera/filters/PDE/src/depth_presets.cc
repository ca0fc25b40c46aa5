// The preset table: built once, on first use, from the rows of
// data/depth_cfg_presets.def over the values every preset shares.
#include <cstddef>

#include "pde/depth_inputs.h"
#include "pde/regs_update.h"

namespace pde {
namespace {

// Holds only what differs between presets; Build supplies the rest. The rows are initialised by
// position, so the member order must match the argument order of PDE_PRESET.
struct PresetRow {
  uint8_t id;
  int window;  // 5: the -5/5, -6/6 windows; 15: all -15/15
  uint16_t gms70;
  uint8_t gms72, gms73;
  uint8_t b7C, b7D, b7E, b7F;
  double scale, nearest, step0;
  uint16_t outWidth, outHeight;
  int16_t marginX, marginY;
  uint16_t flags[6];  // flag byte offsets, 0 ends the list
  uint32_t rg4[8];
  uint32_t rgFields[7];
};

// These wrappers let a list with commas travel through PDE_PRESET as a single argument, since the
// preprocessor would split a bare braced list at each comma.
#define PDE_FLAGS(...) {__VA_ARGS__}
#define PDE_RG4(...) {__VA_ARGS__}
#define PDE_RGF(...) {__VA_ARGS__}
#define PDE_PRESET(id, win, g70, g72, g73, a, b, c, d, s, zn, st, ow, oh, mx, my, flags, rg4, rgf) \
  {id, win, g70, g72, g73, a, b, c, d, s, zn, st, ow, oh, mx, my, flags, rg4, rgf},
constexpr PresetRow kRows[] = {
#include "depth_cfg_presets.def"
};
#undef PDE_PRESET
#undef PDE_FLAGS
#undef PDE_RG4
#undef PDE_RGF
static_assert(sizeof(kRows) / sizeof(kRows[0]) == kDepthCfgPresetCount);

// Stores three int16 values side by side, two bytes apart, in the order centre, edge, corner.
void SetTriple(PCEDepthConfig& c, uint32_t offset, int16_t centre, int16_t edge, int16_t corner) {
  SetField<int16_t>(c, offset, centre);
  SetField<int16_t>(c, offset + 2, edge);
  SetField<int16_t>(c, offset + 4, corner);
}

void Build(PresetRow const& row, PCEDepthConfig& c) {
  // Clearing first matters: any field not written below, including rows' unused flags, must read
  // as 0.
  std::memset(&c, 0, sizeof c);
  SetField<uint32_t>(c, cfg::kFormat, 4);
  // Step windows, then the eight limit triples: pairs (low, high).
  int16_t w = int16_t(row.window);
  // Only the pair at 0x034 and 0x03A is widened: window 5 gives -6/6 there and -5/5 elsewhere,
  // while window 15 gives -15/15 throughout.
  int16_t wide = row.window == 5 ? int16_t(6) : w;
  SetTriple(c, cfg::kStepWindows0, int16_t(-w), int16_t(-w), int16_t(-w));
  SetTriple(c, cfg::kStepWindows1, w, w, w);
  SetTriple(c, 0x028, int16_t(-w), int16_t(-w), int16_t(-w));
  SetTriple(c, 0x02E, w, w, w);
  SetTriple(c, 0x034, int16_t(-wide), int16_t(-wide), int16_t(-wide));
  SetTriple(c, 0x03A, wide, wide, wide);
  SetTriple(c, 0x040, int16_t(-w), int16_t(-w), int16_t(-w));
  SetTriple(c, 0x046, w, w, w);
  // 0x04C and 0x052 stay 0.
  for (uint32_t i = 0; i < 4; ++i) SetField<int16_t>(c, cfg::kSizeMult + 2 * i, 1);
  uint16_t const gms[8] = {10, 542, 10, 646, 10, 542, 10, 646};
  for (uint32_t i = 0; i < 8; ++i) SetField<uint16_t>(c, cfg::kGmsWindows + 2 * i, gms[i]);
  SetField<uint16_t>(c, cfg::kGmsParam, row.gms70);
  c.bytes[cfg::kGmsByte72] = row.gms72;
  c.bytes[cfg::kGmsByte73] = row.gms73;
  SetField<uint32_t>(c, cfg::kRgThreshold, 0xFFFFFFFF);
  c.bytes[cfg::kScoreA] = row.b7C;
  c.bytes[cfg::kRgByte7D] = row.b7D;
  c.bytes[cfg::kRgByte7E] = row.b7E;
  c.bytes[cfg::kRgByte7F] = row.b7F;
  c.bytes[cfg::kScoreB] = 101;
  SetField<double>(c, cfg::kWinXmin, -200.0);
  SetField<double>(c, cfg::kWinXmax, 200.0);
  SetField<double>(c, cfg::kWinYmin, -30.0);
  SetField<double>(c, cfg::kWinYmax, 30.0);
  SetField<double>(c, cfg::kScale, row.scale);
  SetField<double>(c, cfg::kNearest, row.nearest);
  SetField<double>(c, cfg::kFarthest, 5000.0);
  SetField<double>(c, cfg::kStep0, row.step0);
  SetField<double>(c, cfg::kStep1, 0.25);
  SetField<double>(c, cfg::kExtraX, 0.5);
  SetField<double>(c, cfg::kExtraY, 0.5);
  SetField<uint16_t>(c, cfg::kOutWidth, row.outWidth);
  SetField<uint16_t>(c, cfg::kOutHeight, row.outHeight);
  SetField<uint16_t>(c, cfg::kRefWidth, 1920);
  SetField<uint16_t>(c, cfg::kRefHeight, 1080);
  SetField<double>(c, cfg::kWorkWidth, 360.0);
  SetField<double>(c, cfg::kWorkHeight, 640.0);
  SetField<int16_t>(c, cfg::kMarginX, row.marginX);
  SetField<int16_t>(c, cfg::kMarginY, row.marginY);
  SetField<int16_t>(c, cfg::kShifts, -212);
  SetField<int16_t>(c, cfg::kShifts + 2, 0);
  SetField<uint32_t>(c, 0x10C, 0x200000);
  // Write channels the IR and stereo jobs use: 1 (depth), 5 (GMS points),
  // 8 and 9 (DX, DY).
  SetField<uint16_t>(c, cfg::kOutputMask, 0x0322);
  c.bytes[0x119] = 1;
  c.bytes[0x11A] = 1;
  c.bytes[0x11D] = 32;
  // Unused places in the list are zero and get skipped, so offset 0 cannot be switched on this
  // way. The loop runs after the shared bytes above, and a flag naming one of them replaces its
  // value with 1.
  for (uint16_t f : row.flags) {
    if (f != 0) c.bytes[f] = 1;
  }
  c.bytes[cfg::kBlockSize] = 16;
  c.bytes[cfg::kPsbOn] = 1;
  SetField<double>(c, cfg::kPhaseOffset, 0.0);
  c.bytes[cfg::kPresetId] = row.id;
  for (uint32_t i = 0; i < 8; ++i) SetField<uint32_t>(c, cfg::kRg4Bit + 4 * i, row.rg4[i]);
  for (uint32_t i = 0; i < 7; ++i) SetField<uint32_t>(c, cfg::kRgFields + 4 * i, row.rgFields[i]);
}

struct PresetTable {
  PCEDepthConfig presets[kDepthCfgPresetCount];
  PresetTable() {
    // Each preset lands at the index given by its own id, not by its row position. Rows may stand
    // in any order, but their ids must be distinct and below kDepthCfgPresetCount to fill the
    // whole table.
    for (auto const& row : kRows) Build(row, presets[row.id]);
  }
};

}  // namespace

PCEDepthConfig const* DepthConfigPreset(unsigned id) {
  // A function-local static is initialised once even with concurrent first callers, and it lives
  // until the program ends, so returned pointers stay valid. An id out of range returns null,
  // though the table gets built on that call too.
  static PresetTable const table;
  if (id >= kDepthCfgPresetCount) return nullptr;
  return &table.presets[id];
}

}  // namespace pde
