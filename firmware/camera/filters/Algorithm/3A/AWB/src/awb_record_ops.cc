#include "camera/awb_record_ops.h"

#include <cstring>

#include "camera/awb_filter.h"

namespace {

constexpr sAWBRecordOp kOps[] = {
    {"ManualCCTSet", kAWBCmdManualCCTSet, 8},
    {"ManualWBGainSet", kAWBCmdManualWBGainSet, 16},
    {"ManualColorCalGainSet", kAWBCmdManualColorCalGainSet, 8},
    {"GainsUnderFlashSet", kAWBCmdGainsUnderFlashSet, 6},
    {"Manual2ndGainSet", kAWBCmdManual2ndGainSet, 16},
    {"SensorCalBiasSet", kAWBCmdSensorCalBiasSet, 8},
    {"SensorCalBiasChannelSet", kAWBCmdSensorCalBiasChannelSet, 8},
    {"SensorCalIdealChannelSet", kAWBCmdSensorCalIdealChannelSet, 8},
    {"MultiSensorColorCalAbsSet", kAWBCmdMultiSensorColorCalAbsSet, 8},
    {"PreflashRunCntSet", kAWBCmdPreflashRunCntSet, 2},
    {"CCM2DCoefficientSet", kAWBCmdCCM2DCoefficientSet, 108},
    {"MixLightingXLocSet", kAWBCmdMixLightingXLocSet, 6},
    {"MixLightingCCMSet", kAWBCmdMixLightingCCMSet, 18},
    {"TileStatsYThresholdSet", kAWBCmdTileStatsYThresholdSet, 4},
    {"RatioSpace2ndGainThresholdSet", kAWBCmdRatioSpace2ndGainThresholdSet, 4},
    {"HistogramTrimFilterVSet", kAWBCmdHistogramTrimFilterVSet, 26},
    {"HistogramTrimFilterHSet", kAWBCmdHistogramTrimFilterHSet, 6},
    {"HistogramTrimScaleProfileSet", kAWBCmdHistogramTrimScaleProfileSet, 64},
    // The flash configuration and the secondary cameras' model and colour
    // configuration are handed over in the caller's memory.
    {"FlashProjectionConfigSet", kAWBCmdFlashProjectionConfigSet, 0},
    {"SlaveCameraColorMatchingModelSet", kAWBCmdSlaveCameraColorMatchingModelSet, 0},
    {"SlaveCameraColorConfigSet", kAWBCmdSlaveCameraColorConfigSet, 0},
};

}  // namespace

sAWBRecordOp const* AWBRecordOpFind(char const* operation) {
  if (!operation) return nullptr;
  for (sAWBRecordOp const& o : kOps)
    if (std::strcmp(o.operation, operation) == 0) return &o;
  return nullptr;
}

unsigned int AWBRecordPost(CAWBVelmor* awb, unsigned long c, sAWBRecordOp const& op, uint8_t const* data,
                           uint32_t size, bool run) {
  if (!awb) return kAMFRefused;
  if (op.size == 0) {
    sAWBHostEntries const h{size, size, data};
    return awb->CmdPost3A(op.id, c, true, &h, sizeof h, -1);
  }
  // The filter reads the record from a buffer of the command's own.
  uint8_t buffer[128] = {};
  if (!data || size < op.size || op.size > sizeof buffer) return kAMFRefused;
  std::memcpy(buffer, data, op.size);
  return awb->CmdPost3A(op.id, c, run, buffer, op.size, -1);
}
