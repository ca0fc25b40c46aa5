// Channel commands of groups 0x03 and 0x83: the channel's white-balance
// filter. Offsets are the record's; the payload starts at 12. The frame
// runs none of them on a channel without the filter. Setters run at once
// (the run-now flag); a read writes its answer only when the filter gave
// one.
#include <cstring>

#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/sensor_tuning_param.h"
#include "camera/shared_services.h"
#include "yomble/logger.h"

using namespace channel_commands;

// A macro and not a function, so that __LINE__ is the line of the handler that fails.
#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

// The status of a command turned down here, before the filter is called. The scheme handlers
// return 1 for a scheme out of range instead.
constexpr int kRefused = -1;
constexpr bool kNow = true;

// Start and stop go through the channel's controller (m.msc), not straight to the filter as most
// handlers here do.
int AWBStart(sChannelCommand& m) { return m.msc->AWBEnable(m.c, true); }
int AWBStop(sChannelCommand& m) { return m.msc->AWBEnable(m.c, false); }

int CctGet(sChannelCommand& m) {
  uint32_t cct = 0;
  int const status = CAWBBase::CurrentCCTGet(m.c, &cct);
  if (status == 0) Wr32(m.q + 12, cct);
  return status;
}

// The manual records, handed on whole from +12.
int CctManual(sChannelCommand& m) {
  // The 8 bytes are the two words the trace reads back, the temperature at +12 and the tag at +16.
  // They end at byte 20, the length the case table gives this command.
  int const status = CAWBBase::RecordSet(m.c, "ManualCCTSet", m.q + 12, 8, kNow);
  Trace(m, status, true, "   AWB CCT Manual %u, tag %u", Rd32(m.q + 12), Rd32(m.q + 16));
  return status;
}

int SecondGainManual(sChannelCommand& m) {
  // All 16 bytes go to the filter whether the first word enables or disables. That word is looked
  // at here only for the trace, where anything but 0 reads as enabled.
  int const status = CAWBBase::RecordSet(m.c, "Manual2ndGainSet", m.q + 12, 16, kNow);
  Trace(m, status, true, "   AWB 2nd Gain Manual %s", Rd32(m.q + 12) ? "enabled" : "disabled");
  return status;
}

int FlashGainSet(sChannelCommand& m) { return CAWBBase::RecordSet(m.c, "GainsUnderFlashSet", m.q + 12, 6, kNow); }

int WbGainSet(sChannelCommand& m) {
  // Four words: R, G, B and the tag, in the order the trace prints them.
  int const status = CAWBBase::RecordSet(m.c, "ManualWBGainSet", m.q + 12, 16, kNow);
  Trace(m, status, true, "   AWB Manual WB Gain [R 0x%x, G 0x%x, B 0x%x] tag %u, ", Rd32(m.q + 12), Rd32(m.q + 16),
        Rd32(m.q + 20), Rd32(m.q + 24));
  return status;
}

int ColorCalGainSet(sChannelCommand& m) {
  int const status = CAWBBase::RecordSet(m.c, "ManualColorCalGainSet", m.q + 12, 8, kNow);
  Trace(m, status, true, "   AWB Manual ColorCal Gain [rg 0x%x, bg 0x%x]", Rd32(m.q + 12), Rd32(m.q + 16));
  return status;
}

// Bracketing: at most eight values, all inside the record.
int BracketingSet(sChannelCommand& m) {
  uint32_t const count = Rd32(m.q + 12);
  // An empty list is not an error: the command ends with status 0 and disposition 2, and the
  // filter is not called.
  if (count == 0) {
    *m.disposition = 2;
    return 0;
  }
  // The limit on count has to be tested first. 4 * count is 32-bit arithmetic, so a count of
  // 0x40000000 would wrap to 0 and pass the length test alone. With the count bounded, the second
  // test is exact: a record of 24 bytes has room for two values, and a count of 3 needs 28 and is
  // refused.
  if (count > CAWBBase::kBracketingValues || 16 + 4 * count > m.length) {
    CMD_ERR("[%s] CH = 0x%lx %u bracketing values in a record of %u bytes\n", m.msc->Name(), m.c, count, m.length);
    return kRefused;
  }
  CAWBBase::sAWBBracketingParams params;
  params.count = count;
  // Values are read one by one from +16, 4 bytes apart; the test above keeps both the reads and
  // the writes to params in bounds.
  for (uint32_t k = 0; k < count; ++k) params.values[k] = Rd32(m.q + 16 + 4 * k);
  return CAWBBase::BracketingParamsSet(m.c, &params, kNow);
}

int SecondGainGet(sChannelCommand& m) {
  uint32_t r = 0, g = 0, b = 0;
  // The three gains are gathered in locals first, so the record gets all of them or none.
  int const status = CAWBBase::Current2ndGainGet(m.c, &r, &g, &b);
  if (status == 0) {
    Wr32(m.q + 12, r);
    Wr32(m.q + 16, g);
    Wr32(m.q + 20, b);
  }
  return status;
}

int CctRangeGet(sChannelCommand& m) {
  uint32_t lo = 0, hi = 0;
  int const status = CAWBBase::ManualCCTRangeGet(m.c, &lo, &hi);
  if (status == 0) {
    Wr32(m.q + 12, lo);
    Wr32(m.q + 16, hi);
  }
  return status;
}

// The filter's update and the algorithm control's own suspension; the
// latter's status is the command's.
int UpdateSuspendResume(sChannelCommand& m) {
  // Both ids share this handler, and the id at +4 tells them apart. Whatever is not the suspend id
  // counts as a resume, so no third id may be routed here without changing this test.
  bool const suspend = Rd16(m.q + 4) == CISP_CMD_CH_AWB_UPDATE_SUSPEND;
  if (suspend)
    CAWBBase::UpdateSuspend(m.c, kNow);
  else
    CAWBBase::UpdateResume(m.c, kNow);
  // Reached on both branches and with the same flag, so the filter and the algorithm control are
  // always switched the same way, the filter first.
  return CAlgoControl::SuspendAWB(m.c, suspend);
}

int SchemeSet(sChannelCommand& m) {
  // Schemes run from 0 to 4; a larger one never reaches the filter.
  if (m.q[12] > 4) return 1;
  return CAWBBase::SchemeSet(m.c, m.q[12]);
}

int SchemeGet(sChannelCommand& m) {
  uint32_t scheme = 0;
  int const status = CAWBBase::SchemeGet(m.c, &scheme);
  if (status != 0) return status;
  // The range is tested on the full 32-bit answer, before the cast. After it, a scheme of 256
  // would have become 0 and looked valid.
  if (scheme > 4) return 1;
  m.q[12] = static_cast<uint8_t>(scheme);
  return 0;
}

// Takes a whole word, and any bit set in it enables the filter, unlike the setter below, which
// hands on its single byte unchanged.
int TemporalCoherence(sChannelCommand& m) { return CAWBBase::TemporalCoherenceFilterSet(m.c, Rd32(m.q + 12) != 0); }

int SuspendUponStableSet(sChannelCommand& m) { return CAWBBase::SuspendUponAEStableSet(m.c, m.q[12]); }

int SuspendUponStableGet(sChannelCommand& m) {
  uint8_t value = 0;
  int const status = CAWBBase::SuspendUponAEStableGet(m.c, &value);
  m.q[12] = value;
  return status;
}

// The lux clip, as the channel's tuning adjusts it (in the record too);
// a channel past 3, which the registry has no entry for, or one without a
// tuning, sends the host's value.
int LuxClipSet(sChannelCommand& m) {
  uint16_t clip = Rd16(m.q + 12);
  CTuningParamService* registry = CTuningParamService::instance;
  if (registry && m.c < CTuningParamService::kChannels)
    if (CSensorTuningParam* tuning = registry->TuningParam(m.c)) {
      // The adjustment works on clip in place. The record is rewritten before the filter is
      // called, so it holds the adjusted value even when the set then fails.
      tuning->CCMLuxClipAdjust(&clip);
      Wr16(m.q + 12, clip);
    }
  return CAWBBase::CCMLuxClipSet(m.c, clip);
}

int ColorspaceSet(sChannelCommand& m) {
  // Any value but 1 and 2 falls back to 0 and is not refused: 3 and 255 both select 0. The record
  // keeps the host's byte.
  uint8_t const space = m.q[12] == 1 || m.q[12] == 2 ? m.q[12] : 0;
  return CAWBBase::RgbColorspaceSet(m.c, space);
}

int ColorspaceGet(sChannelCommand& m) {
  uint32_t space = 0;
  int const status = CAWBBase::RgbColorspaceGet(m.c, &space);
  // A space above 2 is not copied: the record keeps the byte it came with, and the status is still
  // the filter's.
  if (status == 0 && space <= 2) m.q[12] = static_cast<uint8_t>(space);
  return status;
}

int StableGet(sChannelCommand& m) {
  uint8_t stable = 0;
  int const status = CAWBBase::StableGet(m.c, &stable);
  if (status == 0) m.q[12] = stable;
  // Traced on failure too; stable then shows its initial 0 unless the filter changed it.
  Trace(m, status, false, "   AWB Stable Get [%u]  %s", stable, Failed(status));
  return status;
}

// Fixed records handed on whole (their size from +12; 0: the rest of the
// record, whose length the filter checks against its own), and records
// the filter fills, copied out only when it answers.
constexpr sNamedOp kRecords[] = {
    {CISP_CMD_VELMOR_CH_AWB_2D_CCM_SET, "CCM2DCoefficientSet", 108},
    {CISP_CMD_VELMOR_CH_AWB_MIX_LIGHTING_X_LOC_SET, "MixLightingXLocSet", 6},
    {CISP_CMD_VELMOR_CH_AWB_MIX_LIGHTING_CCM_SET, "MixLightingCCMSet", 18},
    {CISP_CMD_VELMOR_CH_AWB_TILE_STATS_Y_THRESHOLD_SET, "TileStatsYThresholdSet", 4},
    {CISP_CMD_VELMOR_CH_AWB_RATIO_SPACE_2ND_GAIN_THRESHOLD_SET, "RatioSpace2ndGainThresholdSet", 4},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_TRIM_FILTER_V_SET, "HistogramTrimFilterVSet", 26},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_TRIM_FILTER_H_SET, "HistogramTrimFilterHSet", 6},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_TRIM_SCALE_PROFILE_SET, "HistogramTrimScaleProfileSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_FLASH_PROJECTION_CONFIG_SET, "FlashProjectionConfigSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET, "SlaveCameraColorMatchingModelSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET, "SlaveCameraColorConfigSet", 0},
};
int RecordSetCmd(sChannelCommand& m) {
  // The row gives the operation's name and size, and it is used without a test. Each id that the
  // case table sends to this handler therefore needs a row in kRecords.
  sNamedOp const* e = FindOp(kRecords, Rd16(m.q + 4));
  // A fixed size ties to the case table: 108 bytes from +12 need the 120 given there. With size 0
  // the length decides, so a record of 14 bytes hands on 2. The lengths in the table are all above
  // 12, which keeps the subtraction from wrapping.
  return CAWBBase::RecordSet(m.c, e->operation, m.q + 12, e->size ? e->size : m.length - 12, kNow);
}

// Sizes are the bytes of each answer. The largest, 80, is also the size of the buffer in
// RecordGetCmd, so a longer answer needs a larger buffer there.
constexpr sNamedOp kGets[] = {
    {CISP_CMD_VELMOR_CH_AWB_PRE_CCM_GAIN_GET, "PreCCMGainGet", 12},
    {CISP_CMD_VELMOR_CH_AWB_CCM_GET, "CCMGet", 36},
    {CISP_CMD_VELMOR_CH_AWB_CALIBRATION_MATRIX_GET, "CalibrationMatrixGet", 80},
};
int RecordGetCmd(sChannelCommand& m) {
  sNamedOp const* e = FindOp(kGets, Rd16(m.q + 4));
  // The filter fills this buffer and not the record, so a failed read leaves the host's bytes as
  // they were.
  uint8_t local[80] = {};
  int const status = CAWBBase::RecordGet(m.c, e->operation, local, e->size);
  if (status == 0) std::memcpy(m.q + 12, local, e->size);
  return status;
}

// Entry lists: the count at +12 (a byte for the histogram weights), the
// entries from +16, the rest of the record their room.
constexpr sNamedOp kLists[] = {
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, "HistogramWeightSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, "ProjectionPointSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, "HistogramXToCCTLutSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_POST_TINT_PARAM_SET, "PostTintParamSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_SKIN_TO_WHITE_LUT_SET, "SkinToWhiteLutSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, "DaylightProjectionPointSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_SNOWSCENE_PROJECTION_POINT_SET, "SnowSceneProjectionPointSet", 0},
    {CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET, "SlaveCameraListColorMatchingModelSet", 0},
};
int EntriesSetCmd(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  // The one white-balance id the frame lets through: it checks the filter
  // itself.
  if (!m.r->commands.awbFilter) return 0;
  // The histogram weights use one byte, so +13 to +15 are ignored: bytes 05 FF FF FF count as 5
  // there. The other lists read all four bytes as the count. The entries start at +16 either way.
  uint32_t const count = id == CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET ? m.q[12] : Rd32(m.q + 12);
  // The filter gets the count as the host gave it, along with the room in bytes. The table's
  // length of 16 keeps the room from wrapping below zero; a record of just 16 bytes gives a room
  // of 0.
  return CAWBBase::EntriesSet(m.c, FindOp(kLists, id)->operation, count, m.q + 16, m.length - 16);
}

}  // namespace

// Each row pairs an id with the record length its handler relies on and the handler. The handlers
// use their fixed offsets without testing the length, so one that reaches further needs a larger
// number here: SecondGainGet writes up to +23 and has 24. For the bracketing values and the entry
// lists the 16 covers only the part up to the entries, and the rest is worked out from m.length. A
// new id for RecordSetCmd, RecordGetCmd or EntriesSetCmd also needs a row in that handler's own
// list.
sChannelCommandCase const kWhiteBalanceCases[] = {
    {CISP_CMD_VELMOR_CH_AWB_2D_CCM_SET, 120, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_MIX_LIGHTING_X_LOC_SET, 18, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_MIX_LIGHTING_CCM_SET, 30, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_TILE_STATS_Y_THRESHOLD_SET, 16, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_RATIO_SPACE_2ND_GAIN_THRESHOLD_SET, 16, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_TRIM_FILTER_V_SET, 38, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_TRIM_FILTER_H_SET, 18, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_TRIM_SCALE_PROFILE_SET, 14, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_FLASH_PROJECTION_CONFIG_SET, 16, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_MATCHING_MODEL_SET, 16, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_COLOR_CONFIG_SET, 16, RecordSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_PRE_CCM_GAIN_GET, 24, RecordGetCmd},
    {CISP_CMD_VELMOR_CH_AWB_CCM_GET, 48, RecordGetCmd},
    {CISP_CMD_VELMOR_CH_AWB_CALIBRATION_MATRIX_GET, 92, RecordGetCmd},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_WEIGHT_SET, 16, EntriesSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_PROJECTION_POINT_SET, 16, EntriesSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_HISTOGRAM_X_TO_CCT_LUT_SET, 16, EntriesSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_POST_TINT_PARAM_SET, 16, EntriesSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_SKIN_TO_WHITE_LUT_SET, 16, EntriesSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_DAYLIGHT_PROJECTION_POINT_SET, 16, EntriesSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_SNOWSCENE_PROJECTION_POINT_SET, 16, EntriesSetCmd},
    {CISP_CMD_VELMOR_CH_AWB_SLAVE_CAMERA_LIST_COLOR_MATCHING_MODEL_SET, 16, EntriesSetCmd},
    {CISP_CMD_CH_AWB_START, 12, AWBStart},
    {CISP_CMD_CH_AWB_STOP, 12, AWBStop},
    {CISP_CMD_CH_AWB_CCT_GET, 16, CctGet},
    {CISP_CMD_CH_AWB_CCT_MANUAL, 20, CctManual},
    {CISP_CMD_CH_AWB_BRACKETING_PARAMS_SET, 16, BracketingSet},
    {CISP_CMD_CH_AWB_2ND_GAIN_MANUAL, 28, SecondGainManual},
    {CISP_CMD_CH_AWB_2ND_GAIN_GET, 24, SecondGainGet},
    {CISP_CMD_CH_AWB_FLASH_GAIN_SET, 18, FlashGainSet},
    {CISP_CMD_CH_AWB_UPDATE_SUSPEND, 12, UpdateSuspendResume},
    {CISP_CMD_CH_AWB_UPDATE_RESUME, 12, UpdateSuspendResume},
    {CISP_CMD_CH_AWB_MANUAL_WB_GAIN_SET, 28, WbGainSet},
    {CISP_CMD_CH_AWB_MANUAL_CCT_RANGE_GET, 20, CctRangeGet},
    {CISP_CMD_CH_AWB_MANUAL_COLORCAL_GAIN_SET, 20, ColorCalGainSet},
    {CISP_CMD_VELMOR_CH_AWB_SCHEME_SET, 13, SchemeSet},
    {CISP_CMD_VELMOR_CH_AWB_SCHEME_GET, 13, SchemeGet},
    {CISP_CMD_VELMOR_CH_AWB_TEMPORAL_COHERENCE_FILTER_SET, 16, TemporalCoherence},
    {CISP_CMD_VELMOR_CH_AWB_SUSPEND_UPON_AE_STABLE_SET, 13, SuspendUponStableSet},
    {CISP_CMD_VELMOR_CH_AWB_SUSPEND_UPON_AE_STABLE_GET, 13, SuspendUponStableGet},
    {CISP_CMD_VELMOR_CH_AWB_CCM_LUX_CLIP_SET, 14, LuxClipSet},
    {CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_SET, 13, ColorspaceSet},
    {CISP_CMD_VELMOR_CH_AWB_RGB_COLORSPACE_GET, 13, ColorspaceGet},
    {CISP_CMD_VELMOR_CH_AWB_STABLE_GET, 13, StableGet},
};
// Taken from the array itself, so it follows when rows are added or removed.
size_t const kWhiteBalanceCaseCount = sizeof kWhiteBalanceCases / sizeof kWhiteBalanceCases[0];
