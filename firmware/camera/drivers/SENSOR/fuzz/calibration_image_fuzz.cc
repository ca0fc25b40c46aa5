// Calibration images as a host's module description hands them to the
// serial-link and MIPI chip drivers (no bus: the image is never read from
// a sensor): the IMX343's twelve defect bit streams, the IMX314's map and
// seven classes, the IMX229's two mirrored lists, the IMX303's and
// IMX313's nine sections and lens-calibration records, the IMX405's
// packed categories and lens shading, the IMX403's image, the IMX505's
// sectioned memory through the parser (tagged defect lists, the 19 x 15
// grid and its corners) and the OV9762's two mirrored lists and grid, each
// then mapped into every configuration, and the IMX343's and IMX403's lens
// shading grids. Every input must end with the sanitizers quiet,
// the lists within their capacities and each configuration's pixels
// inside its output.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/imx229.h"
#include "camera/imx303.h"
#include "camera/imx313.h"
#include "camera/imx314.h"
#include "camera/imx343.h"
#include "camera/imx403.h"
#include "camera/imx405.h"
#include "camera/imx505.h"
#include "camera/ov9762.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// The description of `size` image bytes from the input (the rest zero).
std::vector<uint8_t> Description(uint8_t const* data, size_t size, uint32_t length) {
  std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader + length);
  auto* m = reinterpret_cast<sSensorModuleDeviceData*>(raw.data());
  m->imageLength = length;
  std::memcpy(raw.data() + sSensorModuleDeviceData::kHeader, data, size < length ? size : length);
  return raw;
}

// The IMX303 as a real (not simulated) sensor.
struct Imx303 : CImageSensorIMX303 {
  Imx303(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module)
      : CImageSensorIMX303(name, parent, bus, module, false) {}
};

// The IMX405 as a real sensor.
struct Imx405 : CImageSensorIMX405 {
  Imx405(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module)
      : CImageSensorIMX405(name, parent, bus, module, false) {}
};

// The IMX505 as a real sensor.
struct Imx505 : CImageSensorIMX505 {
  Imx505(char const* name, CObject* parent, CSMBusController* bus, sSensorModuleDeviceData const* module)
      : CImageSensorIMX505(name, parent, bus, module, false) {}
};

// The IMX505's grid through the parser, whatever its sections hold.
void LensRecords(CImageSensorIMX505& chip) {
  uint8_t revision = 9, table[CImageSensorIMX505::kLscBytes];
  float x[CImageSensorIMX505::kLscColumns], y[CImageSensorIMX505::kLscRows];
  chip.PerModuleLSCGet(&revision, table, x, y);
  Check(revision <= 1);
  Check(chip.getSensorSerialNumString() <= 1);
}

// The OV9762's grid and serial field.
void LensRecords(CImageSensorOV9762& chip) {
  uint8_t valid = 9, table[CImageSensorOV9762::kLscBytes];
  float x[13], y[9];
  chip.PerModuleLSCGet(&valid, table, x, y);
  Check(valid <= 1);
  chip.getSensorSerialNumString();
  Check(std::memchr(chip.SerialGet(), 0, 18) != nullptr);
}

// The IMX405's shading grid of either size, its validity a flag.
void LensRecords(CImageSensorIMX405& chip) {
  uint8_t valid = 9, table[884];
  float x[17], y[13];
  chip.PerModuleLSCGet(&valid, table, x, y);
  Check(valid <= 1);
  sDistortionCalData distortion;
  Check(chip.DistCalDataGet(&distortion) == 1);  // no system-configuration block here
}

// The lens records of the IMX303 line come out whole and the serial
// field is terminated.
void LensRecords(CImageSensorIMX303& chip) {
  sOisCalData ois;
  sImx303ApsCalData aps;
  sDistortionCalData distortion;
  sExtBaseCalData ext;
  Check(chip.OisCalDataGet(&ois) == 0);
  chip.ApsCalDataGet(&aps);
  chip.DistCalDataGet(&distortion);
  if (chip.ExtBaseCalDataGet(&ext) == 0) {
    sExtBaseUT e;
    std::memcpy(&e, &ext, sizeof e);
    Check(std::memchr(e.ombrel_SN, 0, sizeof e.ombrel_SN) != nullptr);
  }
  uint8_t valid = 0, table[660];
  chip.PerModuleLSCGet(&valid, table, nullptr, nullptr);
  Check(valid <= 1);
}
void LensRecords(CImageSensor&) {}

// The IMX343 line's shading grid (the IMX403's too) in buffers of the size
// the driver says, whatever either layout holds: nothing past them
// written, a check of 0 or 1.
void LensRecords(CImageSensorIMX343& chip) {
  uint8_t columns = 0, rows = 0;
  uint16_t size = 0;
  chip.PerModuleLSCInfoGet(&columns, &rows, &size);
  Check(size <= nvm::kLscTableMax && size == 4u * columns * rows);
  std::vector<uint8_t> table(size + 1u, 0xA5);
  std::vector<float> x(columns + 1u, -1.0f), y(rows + 1u, -1.0f);
  uint8_t valid = 9;
  chip.PerModuleLSCGet(&valid, table.data(), x.data(), y.data());
  Check(valid <= 1 && table[size] == 0xA5 && x[columns] == -1.0f && y[rows] == -1.0f);
}

template <typename Driver>
void Run(uint8_t const* data, size_t size, uint32_t length, uint32_t capacity) {
  std::vector<uint8_t> raw = Description(data, size, length);
  auto const* module = reinterpret_cast<sSensorModuleDeviceData const*>(raw.data());
  Driver chip("ICSensor", nullptr, nullptr, module);
  chip.ModuleInfoGet();
  Check(chip.DefectCountGet() <= capacity);
  sCIspStaticDPCData records[512];
  for (uint32_t config = 0; config < chip.ConfigCountGet() + 2; ++config) {
    uint32_t count = 0;
    sCImageSensorStaticDefecTableInfo info{};
    uint32_t const s = chip.StaticDefectTableGet(config, nullptr, &count, records);
    sCImageSensorConfig const* c = chip.ConfigGet(config);
    Check(s != 0 || c != nullptr);
    Check(count <= chip.DefectCountGet());
    for (uint32_t k = 0; k < count; ++k) Check(records[k].row < c->height && records[k].col < c->width);
    chip.StaticDefectTableGet(config, &info, &count, nullptr);
    Check(info.entries <= chip.DefectCountGet() + 1);
  }
  LensRecords(chip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  if (size < 1) return 0;
  // The first byte picks the chip; the rest is the image.
  uint8_t const which = data[0] % 9;
  ++data;
  --size;
  if (which == 0) Run<CImageSensorIMX343>(data, size, 4096, CImageSensorIMX343::kDefectCapacity);
  if (which == 1) Run<CImageSensorIMX314>(data, size, 2176, CImageSensorIMX314::kDefectCapacity);
  if (which == 2) Run<CImageSensorIMX229>(data, size, 768, CImageSensorIMX229::kDefectCapacity);
  if (which == 3) Run<Imx303>(data, size, 4096, CImageSensorIMX303::kDefectCapacity);
  if (which == 4) Run<CImageSensorIMX313>(data, size, 4096, CImageSensorIMX303::kDefectCapacity);
  if (which == 5) Run<Imx405>(data, size, 6144, CImageSensorIMX405::kDefectCapacity);
  if (which == 6) Run<CImageSensorIMX403>(data, size, 6144, CImageSensorIMX343::kDefectCapacity);
  if (which == 7) Run<Imx505>(data, size, 6144, CImageSensorIMX405::kDefectCapacity);
  if (which == 8) Run<CImageSensorOV9762>(data, size, 1024, CImageSensorOV9762::kDefectCapacity);
  return 0;
}
