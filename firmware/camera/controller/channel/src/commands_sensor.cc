// Channel commands of group 0x05: the channel's image sensor, through its
// capture. Offsets are the record's; the payload starts at 12.
#include <cstring>

#include "camera/channel_commands.h"
#include "camera/cisp_command.h"
#include "camera/ds_controller.h"
#include "camera/lens_service.h"
#include "camera/lpdp.h"
#include "camera/power_supply.h"
#include "camera/system_configurator.h"
#include "yomble/logger.h"

using namespace channel_commands;

#define CMD_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

namespace {

constexpr int kRefused = -1;

int FrameRateSet(sChannelCommand& m) {
  uint16_t const rate = Rd16(m.q + 12);
  int status = 0;
  if (m.r->selectedConfig == 0xFFFF)
    *m.disposition = 2;  // no configuration: nothing to set
  else
    status = CICBase::ManualFrameRateSet(m.c, rate, 2, true);
  Trace(m, status, true, "   Sensor Frame rate Set [%u]", rate);
  return status;
}

int NvmGet(sChannelCommand& m) {
  // The bytes the host asks for (+12) from +20, never more than the record holds.
  uint32_t const asked = Rd32(m.q + 12), size = asked < m.length - 20 ? asked : m.length - 20;
  uint32_t got = 0;
  int const status = CICBase::DeviceNVMGet(m.c, 0, m.q + 20, size, &got);
  Wr32(m.q + 16, got > size ? size : got);
  return status;
}

int NvmReload(sChannelCommand& m) { return CICBase::DeviceNVMReload(m.c, 0, Rd32(m.q + 12), Rd32(m.q + 16)); }

int TestPattern(sChannelCommand& m) {
  uint16_t const pattern = Rd16(m.q + 14);
  int const status = CICBase::TestPatternConfig(m.c, Rd16(m.q + 12), pattern, true);
  Trace(m, status, true, "   Sensor Test Pattern Config [%d]", pattern);
  return status;
}

int WarmStartup(sChannelCommand& m) { return CICBase::WarmStartupSet(m.c, Rd16(m.q + 12) != 0, true); }

int CustomSettings(sChannelCommand& m) {
  // 64 register addresses at +14, their values at +142.
  uint16_t const count = Rd16(m.q + 12);
  if (count > 64) {
    CMD_ERR("[%s] CH = 0x%lx %u custom registers, 64 at most\n", m.msc->Name(), m.c, count);
    return kRefused;
  }
  return CICBase::SensorCustomSettingsSet(m.c, count, m.q + 14, m.q + 142);
}

int TemperatureGet(sChannelCommand& m) {
  int16_t temperature = 0;
  int const status = CICBase::SensorTemperatureGet(m.c, &temperature);
  Wr32(m.q + 12, static_cast<uint32_t>(static_cast<int32_t>(temperature)));
  Trace(m, status, true, "   Sensor Temperature Get [%d]", temperature);
  return status;
}

// The module's lens-shading grid. 0x0507 gives its size: +12 the columns
// (x count), +13 the rows (y count), +14 the bytes (0, 0, 0 without a
// grid). The grid stays in the firmware, as no record has room for it:
// 0x0508 gives the sensor's check of it (+12: 1 when it passes, else 0;
// +13 is written 0), 0x0511 its nodes' positions (+12 the x count, +16 the
// columns' positions, 19 at most, +92 the rows', 15 at most, +152 the y
// count). A channel whose sensor keeps no grid fails 0x0508 and 0x0511
// with the flag and counts 0; so does one whose grid has more nodes than
// 0x0511's record holds.
constexpr uint8_t kLscRecordColumns = 19, kLscRecordRows = 15;

int LscInfoGet(sChannelCommand& m) {
  uint16_t c = 0;
  int const status = CICBase::SensorPerModuleLSCInfoGet(m.c, m.q + 12, m.q + 13, &c);
  Wr16(m.q + 14, c);
  return status;
}

// The grid's size when the channel's sensor keeps one (whose nodes'
// positions fit 0x0511's record when `positions`); else kRefused (with an
// "ERR:" line) or the capture's failure.
int LscSize(sChannelCommand& m, bool positions, uint8_t* columns, uint8_t* rows) {
  uint16_t size = 0;
  int const status = CICBase::SensorPerModuleLSCInfoGet(m.c, columns, rows, &size);
  if (status != 0) return status;
  if (size == 0 || *columns == 0 || *rows == 0) {
    CMD_ERR("[%s] CH = 0x%lx the sensor keeps no shading grid\n", m.msc->Name(), m.c);
    return kRefused;
  }
  if (positions && (*columns > kLscRecordColumns || *rows > kLscRecordRows)) {
    CMD_ERR("[%s] CH = 0x%lx a shading grid of %u x %u nodes, %u x %u at most\n", m.msc->Name(), m.c,
            unsigned{*columns}, unsigned{*rows}, unsigned{kLscRecordColumns}, unsigned{kLscRecordRows});
    return kRefused;
  }
  return 0;
}

int LscGet(sChannelCommand& m) {
  uint8_t columns = 0, rows = 0, valid = 0;
  int status = LscSize(m, false, &columns, &rows);
  if (status == 0) status = CICBase::SensorPerModuleLSCGet(m.c, &valid, nullptr, nullptr, nullptr);
  m.q[12] = status == 0 ? valid : 0;
  m.q[13] = 0;
  return status;
}

int LscGridGet(sChannelCommand& m) {
  uint8_t columns = 0, rows = 0, valid = 0;
  float x[kLscRecordColumns] = {}, y[kLscRecordRows] = {};
  int status = LscSize(m, true, &columns, &rows);
  if (status == 0) status = CICBase::SensorPerModuleLSCGet(m.c, &valid, nullptr, x, y);
  if (status != 0) {
    columns = rows = 0;
    std::memset(x, 0, sizeof x);
    std::memset(y, 0, sizeof y);
  }
  m.q[12] = columns;
  std::memcpy(m.q + 16, x, sizeof x);
  std::memcpy(m.q + 92, y, sizeof y);
  m.q[152] = rows;
  return status;
}

int BlcSuspend(sChannelCommand& m) { return CICBase::SensorBLCUpdateSuspend(m.c); }
int BlcResume(sChannelCommand& m) { return CICBase::SensorBLCUpdateResume(m.c); }

int Install(sChannelCommand& m) {
  uint32_t const sensor = Rd32(m.q + 12);
  int const status = CICBase::SensorInstall(m.c, sensor);
  if (status == 0) m.r->sensorId = sensor;
  return status;
}

int HdrRatio(sChannelCommand& m) { return CICBase::SensorHdrRatioSet(m.c, Rd16(m.q + 12)); }

int BinningMode(sChannelCommand& m) {
  uint16_t const mode = Rd16(m.q + 12);
  uint32_t const type = (mode >= 4 && mode <= 6) ? 1 : (mode >= 7 && mode <= 9) ? 4 : 2;
  return CICBase::SensorBinningModeSet(m.c, type);
}

int Sideband(sChannelCommand& m) { return CICBase::SensorEnableSideband(m.c, m.q[12], 1); }

int LensCalibration(sChannelCommand& m) {
  // The lens service takes (and gives) the calibration; without one there
  // is nothing to do, and the command succeeds.
  CLensService* lens = CLensService::instance;
  if (!lens) return 0;
  return lens->SetLensCalibrationInfo(static_cast<unsigned>(m.c), m.q, m.length) == 0 ? 0 : kRefused;
}

int LensCalibrationGet(sChannelCommand& m) {
  // The lens service keeps the calibration of four lenses: a channel past
  // 3 has none to give.
  CLensService* lens = CLensService::instance;
  if (!lens) return m.c < 4 ? 0 : kRefused;
  return m.c < 4 && lens->GetLensCalibrationInfo(static_cast<unsigned>(m.c), m.q, m.length) == 0 ? 0 : kRefused;
}

int ConfigCreate(sChannelCommand& m) {
  return CICBase::CreateNewConfig(m.c, m.q[12], Rd16(m.q + 14), Rd16(m.q + 16), Rd16(m.q + 18), Rd16(m.q + 20));
}

int DynamicBlcEnable(sChannelCommand& m) { return CICBase::DynamicBLCEnable(m.c, m.q[12] != 0); }
int DynamicBlcConfig(sChannelCommand& m) { return CICBase::DynamicBLCConfig(m.c, m.q[12] != 0, m.q[13]); }
int BlcReadEnable(sChannelCommand& m) { return CICBase::SensorBLCReadEnable(m.c, m.q[12] != 0); }
int PowerOn(sChannelCommand& m) { return CICBase::SensorPowerOnCmd(m.c); }
int PowerOff(sChannelCommand& m) { return CICBase::SensorPowerOffCmd(m.c); }

int DefectInfoGet(sChannelCommand& m) {
  uint32_t count = 0;
  int const status = CICBase::SensorDefectTableGet(m.c, Rd32(m.q + 12), &count, nullptr, 0);
  Wr32(m.q + 16, count);
  return status;
}

int DefectGet(sChannelCommand& m) {
  // The list from +16, never past the record.
  uint32_t count = 0;
  return CICBase::SensorDefectTableGet(m.c, Rd32(m.q + 12), &count, m.q + 16, m.length - 16);
}

int HsOutputLevel(sChannelCommand& m) { return CICBase::SensorHsOutputLevelSet(m.c, Rd16(m.q + 12)); }

int ReceiverTuning(sChannelCommand& m) {
  CSystemConfigurator* cfg = CSystemConfigurator::instance;
  uint32_t const count = Rd32(m.q + 12);
  // The values from +16, all inside the record, no more than the receiver
  // takes.
  if (!cfg || !cfg->LPDPInstanceGet() || count > (m.length - 16) / 4 || count > CLPDP::kMaxTuningValues)
    return kRefused;
  return cfg->LPDPInstanceGet()->ReceiverTuningSet(reinterpret_cast<uint32_t const*>(m.q + 16), count);
}

// The secure sensor's key exchange. The key and the extra bytes are never
// logged, and the local copy is cleared after use.
int PublicKey(sChannelCommand& m) {
  uint32_t const op = Rd32(m.q + 12);
  if (op > 4) return 0;
  uint32_t keyLength = Rd32(m.q + 16);
  if (keyLength > CICBase::kPublicKeyMax && op != 2) {
    CMD_ERR("[%s] CH = 0x%lx key of %u bytes, %u at most\n", m.msc->Name(), m.c, keyLength, CICBase::kPublicKeyMax);
    return kRefused;
  }
  uint8_t* key = m.q + 20;
  uint64_t const value = Rd64(m.q + 148);
  uint8_t extra[32] = {};
  int status = 0;
  switch (op) {
    case 0:
      keyLength = CICBase::kPublicKeyMax;
      status = CICBase::SensorPublicKey(m.c, true, key, &keyLength, 0, extra, 8);
      if (keyLength > CICBase::kPublicKeyMax) keyLength = CICBase::kPublicKeyMax;
      Wr32(m.q + 16, keyLength);
      Wr32(m.q + 188, uint32_t{extra[0]} << 24 | uint32_t{extra[1]} << 16 | uint32_t{extra[2]} << 8 | extra[3]);
      Wr32(m.q + 192, uint32_t{extra[4]} << 24 | uint32_t{extra[5]} << 16 | uint32_t{extra[6]} << 8 | extra[7]);
      break;
    case 1: status = CICBase::SensorPublicKey(m.c, false, key, &keyLength, 0, nullptr, 0); break;
    case 2: status = CICBase::SensorPublicKey(m.c, false, nullptr, nullptr, value, nullptr, 0); break;
    case 3: status = CICBase::SensorPublicKey(m.c, false, key, &keyLength, value, nullptr, 0); break;
    case 4:
      std::memcpy(extra, m.q + 156, 16);
      std::memcpy(extra + 16, m.q + 172, 16);
      status = CICBase::SensorPublicKey(m.c, false, key, &keyLength, value, extra, 32);
      break;
  }
  volatile uint8_t* wipe = extra;
  for (size_t k = 0; k < sizeof extra; ++k) wipe[k] = 0;
  return status;
}

int FpdcGet(sChannelCommand& m) {
  int const status = CICBase::SensorFPDCGet(m.c, m.q, m.length);
  if (m.msc->printEnabled)
    CLogger::Print("[%s] CISP_CMD_CH_SENSOR_FPDC_GET CH = 0x%x rev %u valid %u %s\n", m.msc->Name(),
                   static_cast<unsigned>(m.c), Rd32(m.q + 12), Rd32(m.q + 16), Failed(status));
  return status;
}

int StreamStandby(sChannelCommand& m) {
  int const status = CICBase::SensorStreamingStandby(m.c, m.q[12]);
  if (m.msc->printEnabled)
    CLogger::Print("[%s] CISP_CMD_CH_SENSOR_STREAM_PAUSE CH = 0x%x enabled %u, %s\n", m.msc->Name(),
                   static_cast<unsigned>(m.c), m.q[12], Failed(status));
  return status;
}

}  // namespace

sChannelCommandCase const kSensorCases[] = {
    {CISP_CMD_CH_SENSOR_FRAME_RATE_SET, 14, FrameRateSet},
    {CISP_CMD_CH_SENSOR_NVM_GET, 20, NvmGet},
    {CISP_CMD_CH_SENSOR_NVM_RELOAD, 20, NvmReload},
    {CISP_CMD_CH_SENSOR_TEST_PATTERN_CONFIG, 16, TestPattern},
    {CISP_CMD_CH_SENSOR_WARM_STARTUP_CONFIG, 14, WarmStartup},
    {CISP_CMD_CH_SENSOR_CUSTOM_SETTING_CONFIG, 206, CustomSettings},
    {CISP_CMD_CH_SENSOR_TEMPERATURE_GET, 16, TemperatureGet},
    {CISP_CMD_CH_SENSOR_PERMODULE_LSC_INFO_GET, 16, LscInfoGet},
    {CISP_CMD_CH_SENSOR_PERMODULE_LSC_GET, 14, LscGet},
    {CISP_CMD_CH_SENSOR_BLC_UPDATE_SUSPEND, 12, BlcSuspend},
    {CISP_CMD_CH_SENSOR_BLC_UPDATE_RESUME, 12, BlcResume},
    {CISP_CMD_CH_SENSOR_INSTALL, 16, Install},
    {CISP_CMD_CH_SENSOR_HDR_RATIO_SET, 14, HdrRatio},
    {CISP_CMD_CH_SENSOR_BINNING_MODE_SET, 14, BinningMode},
    {CISP_CMD_CH_SENSOR_SIDEBAND_ENABLE_SET, 13, Sideband},
    {CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_SET, 12, LensCalibration},
    {CISP_CMD_CH_SENSOR_CONFIGURATION_CREATE, 22, ConfigCreate},
    {CISP_CMD_CH_SENSOR_PERMODULE_LSC_GRID_GET, 153, LscGridGet},
    {CISP_CMD_CH_DYNAMIC_BLC_ENABLE, 13, DynamicBlcEnable},
    {CISP_CMD_CH_DYNAMIC_BLC_CONFIG, 14, DynamicBlcConfig},
    {CISP_CMD_CH_SENSOR_BLC_READ_ENABLE, 13, BlcReadEnable},
    {CISP_CMD_CH_SENSOR_POWER_ON, 12, PowerOn},
    {CISP_CMD_CH_SENSOR_POWER_OFF, 12, PowerOff},
    {CISP_CMD_CH_SENSOR_STATIC_DPC_INFO_GET, 20, DefectInfoGet},
    {CISP_CMD_CH_SENSOR_STATIC_DPC_GET, 16, DefectGet},
    {CISP_CMD_CH_SENSOR_LENS_CALIBRATION_DATA_GET, 12, LensCalibrationGet},
    {CISP_CMD_CH_SENSOR_HS_OUTPUT_LEVEL_SET, 14, HsOutputLevel},
    {CISP_CMD_CH_LPDP_HS_RECEIVER_TUNING_SET, 16, ReceiverTuning},
    {CISP_CMD_CH_SENSOR_PUBLIC_KEY, 196, PublicKey},
    {CISP_CMD_CH_SENSOR_FPDC_GET, 20, FpdcGet},
    {CISP_CMD_CH_SENSOR_STREAM_STANDBY, 13, StreamStandby},
};
size_t const kSensorCaseCount = sizeof kSensorCases / sizeof kSensorCases[0];
