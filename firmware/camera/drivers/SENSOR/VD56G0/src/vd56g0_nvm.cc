// The VD56G0 module's calibration memory as the family reads it: the
// module record and the single-plane lens shading.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "bsp/heap.h"
#include "camera/pdaf_isp.h"
#include "camera/pdaf_sensor.h"
#include "camera/vd56g0.h"
#include "yomble/logger.h"

namespace {

constexpr uint32_t kColumns = 9;
// The first gain of each grid and the checksum behind both.
constexpr uint32_t kOldGrid = 467, kNewGrid = 485, kChecksum = 566;

uint8_t LowByte(double v) { return static_cast<uint8_t>(static_cast<int32_t>(v)); }

}  // namespace

uint32_t CImageSensorVD56G0::ModuleInfoGet() {
  NVMDataLoadFromSensor(0, kNvmBytes);
  if (!mpNvmData || !mpModuleInfo) return 1;
  uint8_t const* m = mpNvmData;
  sCImageSensorModuleInfo& r = *mpModuleInfo;
  r = {};
  SerialNumberString(mSerial, sizeof mSerial, m + 0x1AF);
  std::memcpy(r.serial, mSerial, sizeof r.serial);
  r.year = static_cast<uint16_t>(mSerial[3] - '0' + 2010);
  r.week = static_cast<uint16_t>((mSerial[4] - '0') * 10 + mSerial[5] - '0');
  r.day = static_cast<uint16_t>(mSerial[6] - '0');
  r.integrator = static_cast<uint16_t>(m[0x19F] >> 2);
  r.integratorFlag = 1;
  r.lens = static_cast<uint16_t>(m[0x1A6] >> 5);
  r.lensFlag = r.lens != 0;
  r.irFilter = static_cast<uint16_t>(m[0x1A2] >> 5);
  r.irFilterFlag = r.irFilter != 0;
  r.word24 = 0x10001;
  r.driverWords[0] = m[0x1A0];                       // the module build
  r.revision = static_cast<uint16_t>((m[0x1A4] >> 2) & 7);  // the sensor version
  std::memcpy(r.identity, m + 0xD4, sizeof r.identity);     // the unique id
  if (mPdpPreset) {
    // Blocks A (0x237, 384 bytes) and B (0x3B7, 72 bytes) of the memory.
    int16_t scratch[289];
    PDAF::GetPDPPreset_QN_VD56G0_1x1HV(m + 0x237, 384, m + 0x3B7, 72, 0, scratch, mPdpPreset);
  }
  return 0;
}

void CImageSensorVD56G0::PdpPresetCreate() {
  if (!mPdpPreset) mPdpPreset = static_cast<PDAF::ISP::PDP*>(_yombleCalloc(1, sizeof(PDAF::ISP::PDP)));
}

void CImageSensorVD56G0::GetBasicModuleInfo(bool* focus, bool* stabilisation, uint32_t* type, bool* flash) {
  if (focus) *focus = false;
  if (stabilisation) *stabilisation = true;
  if (type) *type = 1;
  if (flash) *flash = true;
}

uint32_t CImageSensorVD56G0::ShadingRevisionOffset() const {
  return mpNvmData && (mpNvmData[0x19C] & 0x0E) >= 10 ? 0x1C0 : 0x1C3;
}

void CImageSensorVD56G0::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (!mpNvmData) return;
  bool const grid9 = mpNvmData[ShadingRevisionOffset()] >= 2;
  if (!grid9 && ModuleBuildGet() > 0x4F) return;
  if (columns) *columns = kColumns;
  if (rows) *rows = grid9 ? 9 : 11;
  if (size) *size = grid9 ? 324 : 396;
}

void CImageSensorVD56G0::PerModuleLSCGet(uint8_t* valid, uint8_t* data, float* x, float* y) {
  if (!mpNvmData) {
    if (valid) *valid = 0;
    return;
  }
  uint8_t const* m = mpNvmData;
  uint32_t const at = ShadingRevisionOffset();
  CLogger::Print("CImageSensorVD56G0::%s lscRev %x\n", "PerModuleLSCGet", static_cast<unsigned>(at));
  bool const grid9 = m[at] >= 2;
  if (!grid9 && ModuleBuildGet() > 0x4F) {
    if (valid) *valid = 0;
    return;
  }
  uint32_t const rows = grid9 ? 9 : 11, n = kColumns * rows, first = grid9 ? kNewGrid : kOldGrid;
  uint8_t plane[kColumns * 11];
  std::memcpy(plane, m + first, n);
  if (grid9) {
    // Each corner from its diagonal inner neighbour.
    static constexpr uint32_t kCorner[4][2] = {{0, 10}, {8, 16}, {72, 64}, {80, 70}};
    for (auto const& c : kCorner) {
      double const inner = plane[c[1]];
      plane[c[0]] = LowByte(inner + (plane[c[0]] - inner) * 0.1238 / 0.104 + 0.5);
    }
  } else {
    // The first and last entries of the outer rows, from the two
    // neighbouring entries of the row inside.
    for (uint32_t const row : {0u, rows - 1}) {
      uint32_t const inner = row == 0 ? 1 : rows - 2;
      for (uint32_t const col : {0u, kColumns - 1}) {
        double const a = plane[inner * kColumns + (col == 0 ? 1 : 7)];
        double const b = plane[inner * kColumns + (col == 0 ? 0 : 8)];
        double const p = a + (b - a) * 0.0248 / 0.1238;
        uint8_t& e = plane[row * kColumns + col];
        e = LowByte(p + (e - p) * 0.099 / 0.0792 + 0.5);
      }
    }
  }
  if (data)
    for (uint32_t k = 0; k < 4; ++k) std::memcpy(data + k * n, plane, n);
  if (x && y) PerModuleComputeUniformLSCGridPos(kColumns, static_cast<uint8_t>(rows), 0.005f, 0.995f, 0.005f, 0.995f, x, y);
  uint8_t sum = 0;
  for (uint32_t k = 0; k < n; ++k) sum = static_cast<uint8_t>(sum + m[first + k]);
  if (valid) *valid = static_cast<uint8_t>(m[kChecksum] == static_cast<uint8_t>(-sum));
}

unsigned long CImageSensorVD56G0::ModulePrint() const {
  if (!mpNvmData || !mpModuleInfo) return 0;
  uint8_t const* m = mpNvmData;
  sCImageSensorModuleInfo const& r = *mpModuleInfo;
  CLogger::Print("nvm version: %x\n", m[0x19C]);
  CLogger::Print("moduleSerialNumString: %17s\n", mSerial);
  CLogger::Print("moduleYear: %d\n", r.year);
  CLogger::Print("moduleWorkWeek: %02d\n", r.week);
  CLogger::Print("moduleDayofWeek: %d\n", r.day);
  CLogger::Print("moduleIRFilterID: 0x%04x\n", r.irFilter);
  CLogger::Print("moduleIntegrator: 0x%04x\n", r.integrator);
  CLogger::Print("moduleLensID: 0x%04x\n", r.lens);
  CLogger::Print("moduleBuild: 0x%04x\n", m[0x1A0]);
  CLogger::Print("sensor ver: 0x%04x\n", r.revision);
  char uid[17];
  for (uint32_t k = 0; k < 8; ++k) std::snprintf(uid + 2 * k, 3, "%02x", m[0xD4 + k]);
  CLogger::Print("sensor SN: %s\n", uid);
  uint8_t const build = m[0x1A0];
  if (build == 0x40) {
    CLogger::Print("optical center: %d, %d\n", (m[0x1CE] << 4) + (m[0x1CF] >> 4), ((m[0x1CF] & 0x0F) << 8) + m[0x1D0]);
    CLogger::Print("EFL: %d\n", m[0x1D1] << 2 | (m[0x1D2] >> 7) << 1 | m[0x1D3] >> 7);
    CLogger::Print("sensor cal temp: %d\n", m[0x1D2] & 0x7F);
    CLogger::Print("lens cal temp: %d\n", m[0x1D3] & 0x7F);
  }
  if (build == 0x50) return 0;
  uint32_t const bar = uint32_t{m[0x1C4]} << 24 | uint32_t{m[0x1C5]} << 16 | uint32_t{m[0x1C6]} << 8 | m[0x1C7];
  char text[9];
  std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(bar));
  CLogger::Print("bar code: %s\n", text);
  return bar;
}
