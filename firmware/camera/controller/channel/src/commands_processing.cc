// Channel commands of groups 0x08 (crop read-back, colour calibration),
// 0x0A (lens shading, tone curve, noise reduction, bracketing tuning),
// 0x10 (highlight recovery), 0x20 (local tone mapping), 0xC0 (exposure
// tiles) and 0xC3 (tone curve, HDR ratio). Some answer from the channel
// record; the others hand the payload to one processing block
// (camera/channel_components.h, `CProcessingBlocks`). Offsets are the
// record's; the payload starts at 12.
#include <cinttypes>
#include <cstring>
#include <initializer_list>

#include "camera/channel_commands.h"
#include "camera/channel_components.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/ic_base.h"
#include "yomble/logger.h"

using namespace channel_commands;

#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

constexpr int kRefused = -1;

int Block(sChannelCommand const& m, char const* block, char const* op, std::initializer_list<int64_t> args,
          uint32_t* out = nullptr, unsigned outCount = 0, bool wait = true) {
  return CProcessingBlocks::Call(m.c, block, op, args.begin(), static_cast<unsigned>(args.size()), out, outCount,
                                 nullptr, 0, wait);
}
int Accepted(sChannelCommand&) { return 0; }

// Crops: a scaler's crop and the frame it is taken in.
int CropGet(sChannelCommand& m) {
  sBTRect const& crop = m.r->scalerCrop[Rd16(m.q + 4) == CISP_CMD_CH_CROP_SCL1_GET ? 1 : 0];
  sBTRect const& frame = m.r->sensorFrameRect;
  uint32_t const words[8] = {crop.x, crop.y, crop.width, crop.height, frame.x, frame.y, frame.width, frame.height};
  for (int k = 0; k < 8; ++k) Wr32(m.q + 12 + 4 * k, words[k]);
  Trace(m, 0, false, "   CROP <- [%d, %d][%d, %d] within [%d, %d][%d, %d]", static_cast<int>(crop.x),
        static_cast<int>(crop.y), static_cast<int>(crop.width), static_cast<int>(crop.height),
        static_cast<int>(frame.x), static_cast<int>(frame.y), static_cast<int>(frame.width),
        static_cast<int>(frame.height));
  return 0;
}

// Colour calibration: 2^28 / gain kept to 16 bits (a gain of 0 gives 0).
int ColorCalSet(sChannelCommand& m) {
  for (int k = 0; k < 2; ++k) {
    uint16_t const gain = Rd16(m.q + 12 + 2 * k);
    m.r->commands.inverseGain[k] = gain ? static_cast<uint16_t>(0x10000000u / gain) : 0;
  }
  return 0;
}
int ColorCalGet(sChannelCommand& m) {
  sCICHwInfo info;
  int const status = CICBase::HwInfoGet(m.c, &info, false);
  std::memset(m.q + 12, 0, 8);
  if (info.colorCalPresent) {
    Wr32(m.q + 12, info.colorCalWord);
    Wr16(m.q + 16, info.colorCalGain[0]);
    Wr16(m.q + 18, info.colorCalGain[1]);
  }
  return status;
}
void OverrideSet(sChannelCommandState::sOverride& o, uint8_t const* p, uint8_t valid) {
  for (int k = 0; k < 4; ++k) o.values[k] = Rd16(p + 2 * k);
  o.valid = valid;
}
void OverrideGet(sChannelCommandState::sOverride const& o, uint8_t* p) {
  for (int k = 0; k < 4; ++k) Wr16(p + 2 * k, o.values[k]);
  p[8] = o.valid;
}
int IdealSet(sChannelCommand& m) {
  OverrideSet(m.r->commands.idealColorCal, m.q + 12, 1);
  return 0;
}
int IdealGet(sChannelCommand& m) {
  OverrideGet(m.r->commands.idealColorCal, m.q + 12);
  return 0;
}
int AbsGet(sChannelCommand& m) {
  sCICHwInfo info;
  int const status = CICBase::HwInfoGet(m.c, &info, false);
  if (m.r->commands.absColorCalOverride.valid) {
    OverrideGet(m.r->commands.absColorCalOverride, m.q + 12);
  } else {
    std::memset(m.q + 12, 0, 9);
    if (info.colorCalPresent) {
      Wr32(m.q + 12, info.absColorCal[0]);
      Wr32(m.q + 16, info.absColorCal[1]);
      m.q[20] = info.absColorCalByte;
    }
  }
  return status;
}
int AbsOverride(sChannelCommand& m) {
  OverrideSet(m.r->commands.absColorCalOverride, m.q + 12, m.q[20] != 0);
  return 0;
}

// Lens shading and the tone curve's histogram.
int HistogramEnable(sChannelCommand& m) { return Block(m, "CToneCurve", "HistogramOutputEnable", {m.q[12] != 0}); }
int FullResLsc(sChannelCommand& m) {
  auto& t = m.r->commands.fullResLscTable;
  t.valid = 1;
  t.values[0] = Rd16(m.q + 16), t.values[1] = Rd16(m.q + 18), t.values[2] = Rd16(m.q + 12), t.values[3] = Rd16(m.q + 14);
  return 0;
}
int AlsEnable(sChannelCommand& m) { return Block(m, "CLSC", "ALSEnableSet", {1, Rd32(m.q + 12), 1}); }
int AlsDisable(sChannelCommand& m) { return Block(m, "CLSC", "ALSEnableSet", {0, 1, 1}); }
int AlsMode(sChannelCommand& m) {
  uint8_t const v = m.q[12];
  return Block(m, "CLSC", "ALSCOperationModeSet", {v == 1 || v == 2 ? v : 0, 1});
}
int AlsCct(sChannelCommand& m) { return Block(m, "CLSC", "ALSManualCCTSet", {Rd32(m.q + 12), Rd32(m.q + 16), 1}); }
// The polynomial tables: four tables of at most four s64 coefficients
// (a table above 3 or more than four coefficients is refused).
constexpr uint8_t kPolyTables = 4, kPolyCoefficients = 4;
int PolySet(sChannelCommand& m) {
  uint8_t const table = m.q[12], n = m.q[16];
  if (table >= kPolyTables || n > kPolyCoefficients || 24u + 8u * n > m.length) {
    CMD_ERR("[%s] CH = 0x%lx: polynomial table %u with %u coefficients refused\n", m.msc->Name(), m.c, table, n);
    return kRefused;
  }
  uint8_t coefficients[8 * kPolyCoefficients] = {};
  std::memcpy(coefficients, m.q + 24, 8u * n);
  int64_t const args[3] = {table, n, Rd32(m.q + 20)};
  return CProcessingBlocks::Call(m.c, "CLSC", "ALSPolynomialTableSet", args, 3, nullptr, 0, coefficients, 8u * n);
}
int PolyGet(sChannelCommand& m) {
  uint8_t const table = m.q[12];
  if (table >= kPolyTables) {
    CMD_ERR("[%s] CH = 0x%lx: polynomial table %u refused\n", m.msc->Name(), m.c, table);
    return kRefused;
  }
  uint8_t coefficients[8 * kPolyCoefficients] = {};
  uint32_t out[2] = {};
  int64_t const args[1] = {table};
  int const status = CProcessingBlocks::Call(m.c, "CLSC", "ALSPolynomialTableGet", args, 1, out, 2, coefficients,
                                             sizeof coefficients);
  uint8_t const n = static_cast<uint8_t>(out[0] < kPolyCoefficients ? out[0] : kPolyCoefficients);
  m.q[16] = n;
  Wr32(m.q + 20, out[1]);
  std::memcpy(m.q + 24, coefficients, 8u * n);
  return status;
}
int AlsTestPattern(sChannelCommand& m) { return Block(m, "CLSC", "ALSTestPatternSet", {m.q[12] == 1 ? 1 : 0, 1}); }
int AlsCctLimit(sChannelCommand& m) { return Block(m, "CLSC", "ALSCCTLimitSet", {Rd32(m.q + 12), Rd32(m.q + 16), 1}); }
int LscSource(sChannelCommand& m) { return CICBase::LSCTableSourceSet(m.c, m.q[12]); }
// Posted to the lens-shading filter without waiting.
int AlsSuspend(sChannelCommand& m) { return Block(m, "CLSC", "ALSSuspend", {1}, nullptr, 0, false); }
int AlsResume(sChannelCommand& m) { return Block(m, "CLSC", "ALSResume", {1}, nullptr, 0, false); }
int ModulationEnable(sChannelCommand& m) { return Block(m, "CLSC", "LSCModulationEnableSet", {m.q[12], 1}); }
int ModulationSuspend(sChannelCommand& m) {
  return Block(m, "CLSC", "LSCModulationSuspendSet", {m.q[12], 1}, nullptr, 0, false);
}
int SqrtToneCurve(sChannelCommand& m) { return Block(m, "CAlgoControl", "SqrtToneCurveEnable", {m.q[12] != 0}); }
int AlsFastmode(sChannelCommand& m) { return Block(m, "CLSC", "ALSFastmodeEnable", {m.q[12], 1}); }
int FlashLsc(sChannelCommand& m) { return Block(m, "CLSC", "FlashLSCEnable", {m.q[12], 1}); }

// Noise reduction. MBNR in mode 1 needs the flow graph's buffers first;
// without them MBNR is not enabled and the flow graph's status is the
// command's.
int MbnrEnable(sChannelCommand& m) {
  uint32_t const useCase = Rd32(m.q + 12), mode = Rd32(m.q + 16);
  uint8_t const chroma = m.q[20];
  Print(m, "ch=%ld,mbnrMode=%d,useCase=%d,enChrom=%d\n", static_cast<long>(m.c), static_cast<int>(mode),
        static_cast<int>(useCase), static_cast<int>(chroma));
  if (mode == 1) {
    int const buffers = Block(m, "CImageFlow", "RequestMBNRBuffers", {m.r->feOutputSize[0], m.r->feOutputSize[1]});
    if (buffers != 0) return buffers;
  }
  return Block(m, "CAlgoControl", "MBNREnable", {mode, chroma != 0, useCase});
}
// One call per enabled level (0..4) with its pair.
int MbnrConfig(sChannelCommand& m) {
  uint32_t const useCase = Rd32(m.q + 12);
  int status = 0;
  for (int i = 0; i < 5; ++i)
    if (m.q[26 + i]) status = Block(m, "CAlgoControl", "MBNRConfig", {m.q[16 + 2 * i], m.q[17 + 2 * i], i, useCase});
  return status;
}
int MbnrConfigGet(sChannelCommand& m) {
  int status = 0;
  for (int useCase = 0; useCase < 3; ++useCase) {
    int64_t const args[1] = {useCase};
    status = CProcessingBlocks::Call(m.c, "CAlgoControl", "MBNRConfigGet", args, 1, nullptr, 0, m.q + 12 + 16 * useCase,
                                     16);
  }
  return status;
}
int RnfSet(sChannelCommand& m) { return Block(m, "CAlgoControl", "RNFStrengthSet", {m.q[16], Rd32(m.q + 12)}); }
int RnfGet(sChannelCommand& m) {
  uint32_t strength = 0;
  int const status = Block(m, "CAlgoControl", "RNFStrengthGet", {Rd32(m.q + 12)}, &strength, 1);
  m.q[16] = static_cast<uint8_t>(strength);
  return status;
}

// Bracketing tuning: at most the record's 21 entries of 52 bytes; the
// count, the entries and the pool type as one tuning record (u32 count,
// the entries, u32 pool type: 1,100 bytes) to the frame history (its
// status not used), then to the algorithm control, whose status is the
// command's.
constexpr uint32_t kTuningEntries = 21, kTuningEntry = 52, kTuningPoolType = 16 + kTuningEntries * kTuningEntry;
int BracketingTuning(sChannelCommand& m) {
  uint8_t const count = m.q[12];
  uint32_t const pool = Rd32(m.q + kTuningPoolType);
  if (count > kTuningEntries) {
    CMD_ERR("[%s] CH = 0x%lx: %u bracketing tuning entries, the record holds %u\n", m.msc->Name(), m.c, count,
            kTuningEntries);
    return kRefused;
  }
  Print(m, "PreBracketing buffer pool type %u bracketCount %u\n", pool, static_cast<unsigned>(count));
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t const* e = m.q + 16 + kTuningEntry * i;
    CLogger::Log("tuning sh %d rnf %d lce %d hr %d t %d pdc %d fpc %d mbnr %d %d %d %d %d %d %d %d %d %d %d %d %d bl %d "
                 "ltm %d %d\n",
                 e[0], e[1], e[2], e[3], static_cast<int>(Rd32(e + 4)), e[42], e[43], static_cast<int>(Rd32(e + 20)),
                 static_cast<int>(Rd32(e + 24)), e[28], e[32], e[33], e[34], e[35], e[36], e[37], e[38], e[39], e[40],
                 e[41], e[44], static_cast<int>(Rd32(e + 48)), e[45]);
  }
  // The tuning record: the count, the entries, the pool type.
  uint8_t info[CTimeMachine::kBracketingTuningBytes] = {};
  uint32_t const count32 = count;
  std::memcpy(info, &count32, 4);
  std::memcpy(info + 4, m.q + 16, kTuningEntries * kTuningEntry);
  std::memcpy(info + sizeof info - 4, &pool, 4);
  CTimeMachine::BracketingTuningSet(m.c, info, sizeof info);
  return CProcessingBlocks::Call(m.c, "CAlgoControl", "BracketingTuningSet", nullptr, 0, nullptr, 0, info, sizeof info);
}

// Highlight recovery on the white-balance filter: nothing (0) on a channel
// without one.
int HrSuspend(sChannelCommand& m) {
  return m.r->commands.awbFilter ? Block(m, "CAWBBase", "HRUpdateSuspend", {m.word & 0xFFFF, 1}) : 0;
}
int HrResume(sChannelCommand& m) {
  return m.r->commands.awbFilter ? Block(m, "CAWBBase", "HRUpdateResume", {m.word & 0xFFFF, 1}) : 0;
}
int HrParams(sChannelCommand& m) {
  if (!m.r->commands.awbFilter) return 0;
  int64_t const args[2] = {m.word & 0xFFFF, 1};
  return CProcessingBlocks::Call(m.c, "CAWBBase", "HRParamSet", args, 2, nullptr, 0, m.q, m.length);
}

// The LTM's RGB tone curve: the LTM told, the algorithm control's status;
// an adapting, unsuspended tone curve hands over to (or takes back from)
// the LTM.
// Every step runs; the first failure (a step nothing serves among them)
// is the command's.
int LtmRgbToneCurve(sChannelCommand& m, bool on) {
  int status = Block(m, "CLTM", "EnableRGBToneCurve", {on});
  auto fold = [&status](int s) {
    if (status == 0) status = s;
  };
  fold(Block(m, "CAlgoControl", "LTMRGBToneCurveEnable", {on}));
  bool const adapting = m.r->commands.toneCurveEnabled && !m.r->commands.toneCurveSuspended;
  if (on) {
    if (!adapting) return status;
    fold(Block(m, "CToneCurve", "UpdateSuspend", {1}));
    fold(Block(m, "CLTM", "StartRGBToneCurve", {}));
    return status;
  }
  if (adapting) fold(Block(m, "CToneCurve", "UpdateResume", {1}));
  fold(Block(m, "CLTM", "StopRGBToneCurve", {}));
  return status;
}
// Tone-curve adaptation: the tone curve's updates, or the LTM's RGB tone
// curve while it has it.
int ToneCurveEnable(sChannelCommand& m, bool on) {
  m.r->commands.toneCurveEnabled = on;
  if (!m.r->ltmRgbToneCurveEnabled) return Block(m, "CToneCurve", on ? "UpdateResume" : "UpdateSuspend", {1});
  return Block(m, "CLTM", on ? "StartRGBToneCurve" : "StopRGBToneCurve", {});
}
// `ltmRunning` follows only a start or stop that succeeded.
int LtmStart(sChannelCommand& m) {
  int const status = Block(m, "CLTM", "Start", {});
  if (status == 0) m.r->ltmRunning = 1;
  if (m.r->ltmRgbToneCurveEnabled) LtmRgbToneCurve(m, true);
  return status;
}
int LtmStop(sChannelCommand& m) {
  if (m.r->ltmRgbToneCurveEnabled) LtmRgbToneCurve(m, false);
  int const status = Block(m, "CLTM", "Stop", {});
  if (status == 0) m.r->ltmRunning = 0;
  return status;
}
int LtmMode(sChannelCommand& m) {
  uint16_t const mode = Rd16(m.q + 12);
  int status = 0;
  if (mode <= 4) Block(m, "CLTM", "ModeSet", {mode});
  Trace(m, status, true, "   LTM Mode Set [%u]", static_cast<unsigned>(mode));
  return status;
}
int LtmRgbEnable(sChannelCommand& m) {
  bool const on = m.q[12] != 0;
  int const status = LtmRgbToneCurve(m, on);
  m.r->ltmRgbToneCurveEnabled = on;
  return status;
}
int LtmHlg(sChannelCommand& m) {
  Block(m, "CLTM", "EnableHLGGammaCurve", {m.q[12] != 0});
  return 0;
}
// The exposure tiles' weights: the bytes from +24 to the end of the
// record, handed with their size.
int TileWeights(sChannelCommand& m) {
  int64_t const args[3] = {Rd32(m.q + 16), Rd32(m.q + 20), 1};
  return CProcessingBlocks::Call(m.c, "CAEVelmor", "TileWeightsSet", args, 3, nullptr, 0, m.q + 24, m.length - 24);
}
int AdaptationStart(sChannelCommand& m) { return ToneCurveEnable(m, true); }
int AdaptationStop(sChannelCommand& m) { return ToneCurveEnable(m, false); }
int CurveSet(sChannelCommand& m) {
  return Block(m, "CToneCurve", "CurveParamSet",
               {static_cast<int16_t>(Rd16(m.q + 12)), static_cast<int16_t>(Rd16(m.q + 14)),
                static_cast<int16_t>(Rd16(m.q + 16)), static_cast<int16_t>(Rd16(m.q + 18)),
                static_cast<int16_t>(Rd16(m.q + 20))});
}
int CurveGet(sChannelCommand& m) {
  uint32_t out[5] = {};
  int const status = Block(m, "CToneCurve", "CurveParamGet", {}, out, 5);
  for (int k = 0; k < 5; ++k) Wr16(m.q + 12 + 2 * k, static_cast<uint16_t>(out[k]));
  return status;
}
// While the LTM drives the RGB tone curve the host cannot suspend or
// resume the tone curve: answered with success, nothing changed.
int CurveUpdate(sChannelCommand& m, bool suspend) {
  if (m.r->ltmRgbToneCurveEnabled && m.r->ltmRunning) return 0;
  int const status = Block(m, "CToneCurve", suspend ? "UpdateSuspend" : "UpdateResume", {1});
  m.r->commands.toneCurveSuspended = suspend;
  return status;
}
int CurveSuspend(sChannelCommand& m) { return CurveUpdate(m, true); }
int CurveResume(sChannelCommand& m) { return CurveUpdate(m, false); }
int HdrProperty(sChannelCommand& m) {
  uint16_t const id = Rd16(m.q + 4);
  uint32_t const property = id == CISP_CMD_VELMOR_CH_HDRRATIO_CLIPSCORE_IIRSTRENGTH_SET                   ? 0xA41
                            : id == CISP_CMD_VELMOR_CH_HDRRATIO_HIGHLIGHTCLIP_DETECTION_SENSITIVITY_SET ? 0xA42
                                                                                                       : 0xA51;
  return Block(m, "CToneCurve", "PropertyWrite", {property, Rd32(m.q + 12), -1});
}

}  // namespace

sChannelCommandCase const kProcessingCases[] = {
    {CISP_CMD_CH_CROP_GET, 44, CropGet},
    {CISP_CMD_CH_CROP_SCL1_GET, 44, CropGet},
    {CISP_CMD_CH_BPC_START, 12, Accepted},
    {CISP_CMD_CH_BPC_STOP, 12, Accepted},
    {CISP_CMD_CH_COLOR_CAL_DATA_SET, 16, ColorCalSet},
    {CISP_CMD_CH_COLOR_CAL_DATA_GET, 20, ColorCalGet},
    {CISP_CMD_CH_COLOR_CAL_IDEAL_SET, 20, IdealSet},
    {CISP_CMD_CH_COLOR_CAL_IDEAL_GET, 21, IdealGet},
    {CISP_CMD_CH_COLOR_CAL_ABS_GET, 21, AbsGet},
    {CISP_CMD_CH_COLOR_CAL_ABS_OVERRIDE, 21, AbsOverride},
    {CISP_CMD_CH_TONE_CURVE_CUSTOM_SET, 12, Accepted},
    {CISP_CMD_CH_COLOR_LSC_START, 12, Accepted},
    {CISP_CMD_CH_COLOR_LSC_STOP, 12, Accepted},
    {CISP_CMD_CH_NOISE_REDUCTION_SET, 12, Accepted},
    {CISP_CMD_CH_HISTOGRAM_ENABLE, 13, HistogramEnable},
    {CISP_CMD_CH_COLOR_FULL_RES_LSC_TABLE_SET, 20, FullResLsc},
    {CISP_CMD_CH_ALS_ENABLE, 16, AlsEnable},
    {CISP_CMD_CH_ALS_DISABLE, 12, AlsDisable},
    {CISP_CMD_CH_ALS_MODE_SET, 13, AlsMode},
    {CISP_CMD_CH_ALS_CCT_MANUAL, 20, AlsCct},
    {CISP_CMD_CH_ALS_POLYNOMIAL_SET, 24, PolySet},
    {CISP_CMD_CH_ALS_POLYNOMIAL_GET, 56, PolyGet},
    {CISP_CMD_CH_ALS_TEST_PATTERN_SET, 13, AlsTestPattern},
    {CISP_CMD_CH_COLOR_LSC_IDEAL_TABLE_SET, 12, Accepted},
    {CISP_CMD_CH_ALS_CCT_LIMIT_SET, 20, AlsCctLimit},
    {CISP_CMD_CH_TONE_CURVE_CUSTOM_BRACKETING_SET, 12, Accepted},
    {CISP_CMD_CH_MANUAL_BPC_GAIN_THRESHOLD_SET, 12, Accepted},
    {CISP_CMD_CH_COLOR_LSC_TABLE_SOURCE_SET, 13, LscSource},
    {CISP_CMD_CH_ALS_SUSPEND, 12, AlsSuspend},
    {CISP_CMD_CH_ALS_RESUME, 12, AlsResume},
    {CISP_CMD_CH_LSC_MODULATION_ENABLE_SET, 13, ModulationEnable},
    {CISP_CMD_CH_LSC_MODULATION_SUSPEND_SET, 13, ModulationSuspend},
    {CISP_CMD_CH_ALS2_PROFILE_SET, 12, Accepted},
    {CISP_CMD_CH_SQRT_TONECURVE_ENABLE, 13, SqrtToneCurve},
    {CISP_CMD_CH_MBNR_ENABLE, 21, MbnrEnable},
    {CISP_CMD_CH_MBNR_CONFIG, 31, MbnrConfig},
    {CISP_CMD_CH_MBNR_CONFIG_GET, 60, MbnrConfigGet},
    {CISP_CMD_CH_RNF_STRENGTH_SET, 17, RnfSet},
    {CISP_CMD_CH_RNF_STRENGTH_GET, 17, RnfGet},
    {CISP_CMD_CH_BRACKETING_TUNING_SET, kTuningPoolType + 4, BracketingTuning},
    {CISP_CMD_CH_ALS_FASTMODE_ENABLE, 13, AlsFastmode},
    {CISP_CMD_CH_FLASH_LSC_ENABLE, 13, FlashLsc},
    {CISP_CMD_CH_HR_UPDATE_SUSPEND, 12, HrSuspend},
    {CISP_CMD_CH_HR_UPDATE_RESUME, 12, HrResume},
    {CISP_CMD_CH_HR_PARAMS_SET, 12, HrParams},
    {CISP_CMD_CH_LTM_START, 12, LtmStart},
    {CISP_CMD_CH_LTM_STOP, 12, LtmStop},
    {CISP_CMD_CH_LTM_MODE_SET, 14, LtmMode},
    {CISP_CMD_CH_LTM_RGB_TONE_CURVE_ENABLE, 13, LtmRgbEnable},
    {CISP_CMD_CH_LTM_HLG_GAMMA_CURVE_ENABLE, 13, LtmHlg},
    {CISP_CMD_VELMOR_CH_TILE_WEIGHT_SET, 24, TileWeights},
    {CISP_CMD_VELMOR_CH_COLOR_LSC_IDEAL_TABLE_SET, 12, Accepted},
    {CISP_CMD_VELMOR_CH_TONE_CURVE_ADAPTATION_START, 12, AdaptationStart},
    {CISP_CMD_VELMOR_CH_TONE_CURVE_ADAPTATION_STOP, 12, AdaptationStop},
    {CISP_CMD_VELMOR_CH_TONE_CURVE_PARAM_SET, 22, CurveSet},
    {CISP_CMD_VELMOR_CH_TONE_CURVE_PARAM_GET, 22, CurveGet},
    {CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_SUSPEND, 12, CurveSuspend},
    {CISP_CMD_VELMOR_CH_TONE_CURVE_UPDATE_RESUME, 12, CurveResume},
    {CISP_CMD_VELMOR_CH_HDRRATIO_CLIPSCORE_IIRSTRENGTH_SET, 16, HdrProperty},
    {CISP_CMD_VELMOR_CH_HDRRATIO_HIGHLIGHTCLIP_DETECTION_SENSITIVITY_SET, 16, HdrProperty},
    {CISP_CMD_VELMOR_CH_HDRRATIO_MANUAL_SET, 16, HdrProperty},
};
size_t const kProcessingCaseCount = sizeof kProcessingCases / sizeof kProcessingCases[0];

int CDSController::LTMRGBToneCurveEnable(sDSCChannelInfo* r, bool on) {
  sChannelCommand m{this, r, nullptr, 0, r->channel, static_cast<uint32_t>(r->channel), nullptr};
  return LtmRgbToneCurve(m, on);
}
