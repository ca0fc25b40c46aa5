// The host's side of the sensor tuning and module data: sequences of the
// capture's black-level properties (0xC00-0xC02 and ids next to them,
// counts small and huge) with offset queries between them, a module
// description against a mapping, and a defect list to pack. Every input
// must end with the sanitizers quiet, the curve within its count, and the
// packed list sorted with at most one row marker.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/heap.h"
#include "camera/image_sensor.h"
#include "camera/sensor_tuning_param.h"

namespace {

uint32_t Take32(uint8_t const*& p, uint8_t const* end) {
  uint32_t v = 0;
  for (int k = 0; k < 4 && p < end; ++k) v = v << 8 | *p++;
  return v;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), true);
  (void)once;
  uint8_t const* p = data;
  uint8_t const* const end = data + size;
  if (size < 1) return 0;

  {
    CSensorTuningParam tuning;
    sBLCTuningCurvePoint const curve{3, {256, 512, 1024}, {-4, 4, 20}};
    for (int step = 0; step < 64 && p < end; ++step) {
      uint8_t const op = *p++;
      uint32_t const id = 0xBFF + (op & 3);  // 0xBFF, 0xC00, 0xC01, 0xC02
      uint32_t value = (op & 4) ? Take32(p, end) : (p < end ? *p++ : 0);
      // Keep most counts small so that curves get loaded and used.
      if (id == CSensorTuningParam::kPropertyCount && !(op & 8)) value &= 0x3F;
      if (op & 0x10) {
        tuning.PropertyRead(id, &value);
      } else {
        tuning.PropertyWrite(id, value);
      }
      Check(!tuning.BlcOverride() || tuning.BlcCount() > 0);
      (void)tuning.BLCOffsetAdjustmentGet(Take32(p, end) & 0xFFFF, (op & 0x20) ? &curve : nullptr);
    }
  }

  // A module description of the input's bytes against a mapping the input
  // gives: never more than the mapping holds past its header.
  if (end - p >= 8) {
    uint32_t const mapped = Take32(p, end) & 0xFFF;
    std::vector<uint8_t> raw(sSensorModuleDeviceData::kHeader + 16, 0);
    std::memcpy(raw.data(), p, static_cast<size_t>(end - p) < raw.size() ? static_cast<size_t>(end - p) : raw.size());
    auto const* module = reinterpret_cast<sSensorModuleDeviceData const*>(raw.data());
    int64_t const bytes = CImageSensor::ModuleImageBytes(module, mapped);
    Check(mapped < sSensorModuleDeviceData::kHeader ? bytes == -1
                                                      : bytes >= 0 && bytes <= mapped - sSensorModuleDeviceData::kHeader &&
                                                            bytes <= int64_t{module->imageLength});
  }

  // The defect packer over the rest as (col, row) pairs.
  std::vector<sSensorDefect> defects;
  while (end - p >= 4) {
    uint16_t const col = static_cast<uint16_t>(p[0] << 8 | p[1]), row = static_cast<uint16_t>(p[2] << 8 | p[3]);
    defects.push_back({col, row});
    p += 4;
  }
  std::vector<uint32_t> out(defects.size() / 2 + 2);
  uint32_t const n = CImageSensor::PackDefects(defects.data(), static_cast<uint32_t>(defects.size()), out.data(),
                                               static_cast<uint32_t>(out.size()));
  Check(n <= out.size());
  uint32_t markers = 0;
  for (uint32_t k = 0; k < n; ++k) {
    Check(out[k] <= 0xFFFFFF);
    markers += out[k] == CImageSensor::kDefectRowMarker;
  }
  Check(markers <= 1);
  return 0;
}
