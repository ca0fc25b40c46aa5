/*
 * Turns a frame's metadata and the sensor's tuning record into one AF-statistics set-up of the
 * driver. The frame step finds the tuning object, works out a limited total gain and hands the
 * record's bytes to templates bound to the real driver port. The record is read by fixed byte
 * offsets, so the assertions stop the build when the struct and the offsets part.
 */
#include "camera/festat_af_config.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "camera/frame_meta.h"
#include "camera/shared_services.h"
#include "camera/sensor_tuning_param.h"

using festat_af::k2DBank;
using festat_af::kBP1;
using festat_af::kBP2;
using festat_af::kHIIR;
using festat_af::kHorzBank;
using festat_af::kVIIR;
using festat_af::Rd32;

// The sensor's record is the one these offsets read.
static_assert(sizeof(sAfStatsConfig) == kFEStatAFRecordSize, "the AF-statistics record's size");
static_assert(offsetof(sAfStatsConfig, afLumaWeights) == 20 && offsetof(sAfStatsConfig, afClipHorz) == 28 &&
                  offsetof(sAfStatsConfig, afCamYOutFlags) == 40 && offsetof(sAfStatsConfig, afLut) == 48,
              "the AF-statistics record's words");
static_assert(offsetof(sAfStatsConfig, horz) == kHorzBank && offsetof(sAfStatsConfig, twoD) == k2DBank &&
                  offsetof(sAfStatsConfig, ybpA) == kBP1 && offsetof(sAfStatsConfig, ybpB) == kBP2 &&
                  offsetof(sAfStatsConfig, iirH) == kHIIR && offsetof(sAfStatsConfig, iirV) == kVIIR,
              "the AF-statistics record's banks");
static_assert(offsetof(sAfStatsHorzSet, thd) == 16 && offsetof(sAfStats2DSet, thdBayerY) == 44 &&
                  offsetof(sAfStatsBand, v) == 24 && offsetof(sAfStatsBand, thd) == 32 &&
                  offsetof(sAfStatsIIRBand, thd) == 20,
              "the AF-statistics entries' fields");

// Three 16-bit factors need 48 bits, hence the 64-bit product: 512, 256 and 256 give 33554432 >>
// 16 = 512. The limit is the larger of the two caps, so with both 0 the gain is 0.
uint32_t FEStatAFGain(uint16_t const g[3], uint32_t cap, uint32_t capMin) {
  uint64_t const product = (uint64_t{g[0]} * g[1] * g[2]) >> 16;
  return static_cast<uint32_t>(std::min<uint64_t>(product, std::max(cap, capMin)));
}

// An entry starts with its lowest and highest gain, both inclusive, and the first match wins. No
// match gives entry 0, so the caller cannot tell the two apart.
uint32_t FEStatAFBankByGain(uint8_t const* bank, uint32_t stride, uint32_t count, uint32_t gain) {
  uint32_t const g = gain & 0xFFFF;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t const* e = bank + i * stride;
    if (Rd32(e) <= g && g <= Rd32(e + 4)) return i;
  }
  return 0;
}

int MetaDataProcessConfigAFStats(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, uint8_t const* r, uint32_t length,
                                 sFEStatAFFrame const& f) {
  return FEStatConfigAFStatsOn<sFEStatAFDrvPort>(d, h, r, length, f);
}

void MetaDataProcessConfigAFQuolbinOverride(CFEStatsDrvWendo* d) { FEStatAFPassThroughBandPassOn<sFEStatAFDrvPort>(d); }

void MetaDataProcessAFBayerYFilter(CFEStatsDrvWendo* d, uint32_t mode) {
  FEStatAFBayerYFilterOn<sFEStatAFDrvPort>(d, mode);
}

CSensorTuningParam* FEStatFrameTuning(CTuningParamService const* tuning, uint32_t tuningId, unsigned long channel) {
  if (!tuning) return nullptr;
  return tuningId ? tuning->TuningParamsByID(tuningId) : tuning->TuningParam(channel);
}

// A hold comes before the enable test and leaves the driver as it is, while a frame without AF
// set-up switches the input selection and the table off. Without a tuning object the cap stays 0,
// and gainCapMin alone limits the gain.
int FEStatAFFrameProcess(CFEStatsDrvWendo* d, _FE_3A_Stats_Wendo* h, sFEStatFrameMeta const& f,
                         CTuningParamService const* tuning, unsigned long channel) {
  if (!d) return -1;
  if (f.afConfigHold) return 0;
  if (!f.afConfigEnable) {
    d->AFInSelSet(0);
    d->AFLutEnable(false);
    return 0;
  }
  CSensorTuningParam* const t = FEStatFrameTuning(tuning, f.tuningId, channel);
  sAfStatsConfig const* const record = t ? t->GetAfStatsConfig() : nullptr;
  uint32_t cap = 0;
  if (t) (void)t->MaxGainCap(f.sensorModeIndex, &cap);
  sFEStatAFFrame const frame{FEStatAFGain(f.afFrameGain, cap, f.gainCapMin), f.afClipMode, f.afClipKeep};
  int const status = MetaDataProcessConfigAFStats(d, h, reinterpret_cast<uint8_t const*>(record),
                                                  record ? sizeof *record : 0, frame);
  // The override applies with or without the record's set-up.
  if (f.afQuolbinOverride) MetaDataProcessConfigAFQuolbinOverride(d);
  return status;
}
