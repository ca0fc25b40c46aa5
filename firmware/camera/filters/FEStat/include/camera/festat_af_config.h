// The AF part of the statistics block programmed once per frame from the
// sensor's AF-statistics tuning record: sum and output modes, enables,
// clips, the AF look-up table, and the coefficient sets of the band-pass
// and IIR banks chosen by the frame's AF gain.
#pragma once

#include <cstdint>

#include "camera/fe_stats_drv.h"
#include "camera/fe_stats_header.h"

class CSensorTuningParam;
class CTuningParamService;
struct sFEStatFrameMeta;

// The tuning record's size: everything up to the last vertical-IIR entry.
constexpr uint32_t kFEStatAFRecordSize = 2444 + 8 * 44;
constexpr uint32_t kFEStatAFClipDefault = 0xFF9C;

// The frame's AF gain: the product of the three 16-bit frame gains >> 16,
// at most max(cap, capMin).
uint32_t FEStatAFGain(uint16_t const gain[3], uint32_t cap, uint32_t capMin);

// The first of `count` entries (each `stride` bytes, gain low and high
// first) whose range holds the low 16 bits of `gain`; 0 when none does.
uint32_t FEStatAFBankByGain(uint8_t const* bank, uint32_t stride, uint32_t count, uint32_t gain);

struct sFEStatAFFrame {
  uint32_t gain;       // FEStatAFGain
  uint8_t clipMode;    // 1: the record's clip thresholds
  uint8_t clipKeep;    // set: the default clips
};

// Clears the header's six bank indices and selects the AF input; then,
// with a record of at least kFEStatAFRecordSize bytes, programs the whole
// AF configuration. Returns 0, or -1 (only the input selected) without a
// record or with a short one.
int FEStatConfigAFStats(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, uint8_t const* record, uint32_t length,
                        sFEStatAFFrame const& frame);

// The band-pass filters of both banks made a pass-through, thresholds 0.
void FEStatAFPassThroughBandPass(CFEStatsDrvWendo* d);

// The built-in gradient kernels in the 2D filters; colour space 1 takes
// the difference kernels when `afFilterMode` is 2 (and is programmed first).
void FEStatAFBayerYFilter(CFEStatsDrvWendo* d, uint32_t afFilterMode);

// The tuning object of a frame's sensor (`tuningId`; a frame that names
// none, 0, takes the one of the filter's `channel`); null without the
// service or without such a tuning.
CSensorTuningParam* FEStatFrameTuning(CTuningParamService const* tuning, uint32_t tuningId, unsigned long channel);

// A frame's AF set-up from its record's flags: nothing while
// `afConfigHold` is set; the AF input and look-up table off while
// `afConfigEnable` is clear; else the whole configuration from the
// AF-statistics record of the frame's sensor (`tuningId`; a record that
// names none, 0, takes the tuning object of the filter's `channel`), then
// the pass-through band-pass filters when `afQuolbinOverride` is set.
// Returns 0, or -1 without a driver, without the tuning service, without a
// tuning object for the sensor or when it has no record (then only the
// input is selected).
int FEStatAFFrameProcess(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, sFEStatFrameMeta const& frame,
                         CTuningParamService const* tuning, unsigned long channel);
