// Calibration memories as a sensor driver hands them to the parsers: any
// bytes, any length, through every fixed layout, the project variant and
// the sectioned parser (with a system-configuration block), every getter
// and dump; and any bytes as one section of any class of the position-
// sensing, stabilisation, distortion and extrinsic kinds, under a module
// of a chosen project, with its records handed to the distortion driver
// and the host's queries. Every input must end with the sanitizers quiet,
// the records of a known version, and the image unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bsp/heap.h"
#include "camera/distortion_queries.h"
#include "camera/image_sensor.h"
#include "camera/nvm_parser_dual.h"
#include "camera/nvm_parser_fixed.h"
#include "camera/nvm_parser_wexto.h"
#include "yomble/iop_channel.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

int Quiet(char const*, ...) { return 0; }

std::unique_ptr<CNVMParserV1> Make(int which, uint8_t const* image, size_t size) {
  switch (which) {
    case 0:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserV1("FuzzNVM", nullptr, image, size));
    case 1:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserV2("FuzzNVM", nullptr, image, size));
    case 2:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserV3("FuzzNVM", nullptr, image, size));
    case 3:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserV4("FuzzNVM", nullptr, image, size));
    case 4:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserV5("FuzzNVM", nullptr, image, size));
    case 5:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserV6("FuzzNVM", nullptr, image, size));
    case 6:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserV7("FuzzNVM", nullptr, image, size));
    default:
      return std::unique_ptr<CNVMParserV1>(new CNVMParserWextoV1("FuzzNVM", nullptr, image, size));
  }
}

// The sectioned parser over the image, then the image's second half as a
// host system-configuration block through a window.
void Sectioned(std::vector<uint8_t> const& image) {
  std::unique_ptr<CNVMParserBase> p(
      CNVMParserDualCamera::IsSupported("FuzzSensorNVMV2", nullptr, image.data(), image.size(), 0x337));
  Check(p != nullptr);
  auto* dual = static_cast<CNVMParserDualCamera*>(p.get());
  size_t const half = image.size() / 2;
  IOProcessorWindowSet(reinterpret_cast<uintptr_t>(image.data()), image.size());
  dual->SyscfgLoad(reinterpret_cast<uintptr_t>(image.data()) + half);
  IOProcessorWindowSet(0, 0);
  sCImageSensorModuleInfo info{};
  p->UpdateModuleBuildInfo(&info);
  uint32_t version, crc;
  uCIspFPDCCoeff coefficients;
  p->GetFPDCCoeffs(&version, &coefficients, &crc);
  uint8_t lsc[nvm::kLscTableMax];
  p->GetLSC(lsc);
  uint8_t revision = 0;
  p->GetLSCRevision(&revision);
  uint16_t c[4];
  p->GetABSColorCal(&c[0], &c[1], &c[2], &c[3]);
  p->GetAFLimits(&c[0], &c[1]);
  p->GetAFPeakLimits(&c[0], &c[1], &c[2]);
  sDualColorReCalData recal{};
  p->GetDualColorReCalData(&recal);
  Check(recal.mode <= 2);
  uint8_t list[19];
  p->GetD50HermitDefecList(list);
  p->GetDarkHermitDefecList(list);
  sOisCalData ois{};
  p->GetOISCalData(&ois);
  sApsCalData aps{};
  p->GetAPSCalData(&aps, kApsSourceDefault);
  sDistortionCalData d{};
  p->GetDistortionCalData(&d);
  if (p->GetDistortionCalData(&d) == 0) Check(d.version != 0);
  p->Info();
  p->SpecialFn(0, 0, 0, 0);
}

// A sensor handing over the records a section filled.
struct Records : CDistortionRecordSource {
  sDistortionCalData dist{};
  sExtBaseCalData ext{};
  bool hasDist = false, hasExt = false;
  uint32_t DistCalDataGet(sDistortionCalData* out) override {
    if (!hasDist) return 1;
    *out = dist;
    return 0;
  }
  uint32_t ExtBaseCalDataGet(sExtBaseCalData* out) override {
    if (!hasExt) return 1;
    *out = ext;
    return 0;
  }
};

// One section of the kind and row `how` picks, over `bytes` (any length),
// its parent a revision-2 module of the project `how` picks.
void Section(uint8_t how, uint8_t module, std::vector<uint8_t> const& bytes) {
  static constexpr eNvmSectionKind kKinds[5] = {kNvmAPSComCal, kNvmDorvaneCal, kNvmDorvaneReCal, kNvmDistCal,
                                                kNvmExtCal};
  static constexpr uint8_t kProjects[16] = {0x17, 0x18, 0x19, 0x1a, 0x23, 0x24, 0x2c, 0x36,
                                            40,   44,   53,   54,   35,   25,   0x40, 60};
  static constexpr uint8_t kVersions[4] = {0x10, 0x19, 0x1b, 0x0e};
  static constexpr uint8_t kBuilds[4] = {0x30, 0x50, 0x51, 0x31};
  std::vector<uint8_t> memory(128, 0);
  memory[0] = 0xFE, memory[2] = 2, memory[6] = 0x40;
  memory[0x40] = 2, memory[0x42] = kProjects[module & 15], memory[0x44] = kVersions[(module >> 4) & 3];
  memory[0x45] = static_cast<uint8_t>(((module >> 6) & 1 ? 11 : 2) << 3), memory[0x46] = kBuilds[(how >> 6) & 3];
  std::unique_ptr<CNVMParserBase> parent(
      CNVMParserDualCamera::IsSupported("FuzzSensorNVMV2", nullptr, memory.data(), memory.size(), 0x337));
  Check(parent != nullptr);
  sNVMParserList const list = NvmSectionList(kKinds[(how >> 3) % 5], 4);
  Check(list.count > 0);
  uint32_t const wanted = (how & 7u) + 8u * ((module >> 7) & 1u);
  sNVMParserListEntry const& row = list.rows[wanted < list.count ? wanted : (how & 7u) % list.count];
  nvm::Image const image(bytes.empty() ? nullptr : bytes.data(), bytes.size());
  std::unique_ptr<CNVMParserSectionBase> made(row.Create("FuzzSection", parent.get(), image));
  if (!made) return;
  made->Info();
  made->Valid();
  made->SpecialFn(0, 0, 0, 0);
  made->SpecialFn(0, 0, 0, 1);
  sApsCalData aps{};
  sOisCalData ois{};
  Records records;
  switch (kKinds[(how >> 3) % 5]) {
    case kNvmAPSComCal:
      Check(static_cast<CNVMParserAPSComCalBase*>(made.get())->GetAPSCalData(&aps) == 0);
      break;
    case kNvmDorvaneCal: {
      auto* cal = static_cast<CNVMParserDorvaneCalBase*>(made.get());
      Check(cal->GetOISCalData(&ois, -1.0f) == 0);
      Check(cal->GetOISCalData(&ois, bytes.size() > 2 ? static_cast<float>(bytes[2]) / 64.0f : 0.0f) == 0);
      Check(cal->GetAPSCalData(&aps) == 0);
      break;
    }
    case kNvmDorvaneReCal: {
      auto* reCal = static_cast<CNVMParserDorvaneReCalBase*>(made.get());
      reCal->GetFudgeFactor();
      Check(reCal->GetOISCalData(&ois, nullptr) == 0);
      Check(reCal->GetAPSCalData(&aps) == 0);
      break;
    }
    case kNvmDistCal: {
      auto* dist = static_cast<CNVMParserDistCalBase*>(made.get());
      dist->ModelNumberSet(module & 3);
      Check(dist->ParseDistCalData(&records.dist) == 0);
      Check(records.dist.version == 0xC305 || records.dist.version == 0xC306);
      for (int k = -1; k < 6; ++k) dist->ParseDistChartData(&records.dist.chart[k < 0 || k > 4 ? 0 : k], k);
      Check(dist->GetAPSCalData(&aps) == 0);
      records.hasDist = true;
      break;
    }
    default: {
      auto* ext = static_cast<CNVMParserExtCalBase*>(made.get());
      Check(ext->ParseExtBaseCalData(&records.ext) == 0);
      Check(records.ext.version == 0x9020 || records.ext.version == 0x9030);
      if (records.ext.version == 0x9030) Check(records.ext.slots.extrinsicModel == 3);
      Check(ext->GetAPSCalData(&aps) == 0);
      ext->GetModelNumber();
      ext->GetSectionSize();
      ext->PrintData();
      records.hasExt = true;
      records.dist.version = 0xC306;
      records.hasDist = true;
      break;
    }
  }
  // The records through the distortion driver and the host's queries.
  if (!records.hasDist) return;
  CDistDrv driver("FuzzDistDrv", nullptr);
  driver.ConfigIndexSet(module & 3);
  for (uint32_t lens = 0; lens < 4; ++lens)
    driver.SetCalibrationData(lens, &records.dist, records.hasExt ? &records.ext : nullptr);
  CDistortionRecordSource* sensors[2] = {&records, &records};
  sCICCmdDistortionInfo info;
  Check(DistortionInfoGet(module & 1, sensors, &driver, &info) == 0);
  std::vector<uint8_t> cal(sizeof(sDistortionCalData)), ext(sizeof(sExtBaseCalData)), params(kDistortionParamsSize);
  sCICCmdDistortionData const out{cal.data(), cal.size(), ext.data(), ext.size(), params.data(), params.size()};
  Check(DistortionDataGet(module & 1, sensors, &driver, &out) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> heap(8 << 20);
  static bool const once = (_yombleHeapInit(heap.data(), heap.size()), CObject::infoOutputterDefault = Quiet, true);
  (void)once;
  if (size < 1) return 0;
  // The first byte picks the parser (bits 0-2) and whether the image gets
  // the indexed header's first two bytes (bit 3); the rest is the image,
  // kept in a buffer of exactly its length so any read past it is caught.
  uint8_t const select = data[0];
  std::vector<uint8_t> image(data + 1, data + size);
  if ((select & 8) && image.size() >= 2) image[0] = 0xFE, image[1] = 0x00;
  if ((select & 7) == 7 && (select & 0x10) && image.size() >= 5) image[0] = (select & 0x20) ? 0xF3 : 0x14, image[4] = 'P';
  std::vector<uint8_t> const before = image;
  if ((select & 0xC0) == 0xC0) {
    // Section mode: two further bytes pick the class and the module.
    if (image.size() < 2) return 0;
    std::vector<uint8_t> const bytes(image.begin() + 2, image.end());
    Section(image[0], image[1], bytes);
    return 0;
  }
  if (select & 0x40) {
    Sectioned(image);
    Check(image == before);
    return 0;
  }
  auto p = Make(select & 7, image.empty() ? nullptr : image.data(), image.size());

  sCImageSensorModuleInfo info{};
  p->UpdateModuleBuildInfo(&info);
  uint16_t v[4];
  p->GetABSColorCal(&v[0], &v[1], &v[2], &v[3]);
  p->GetAFLimits(&v[0], &v[1]);
  p->GetAFPeakLimits(&v[0], &v[1]);
  sDualColorReCalData dual{};
  p->GetDualColorReCalData(&dual);
  Check(dual.mode <= 2);
  uint8_t lsc[660];
  Check(p->GetLSC(lsc) <= 1);
  uint8_t const* gain = p->GetFocusPixelGainMap();
  uint8_t const* xtalk = p->GetFocusPixelXtalk();
  for (uint8_t const* q : {gain, xtalk}) Check(!q || (q >= image.data() && q < image.data() + image.size()));
  uint32_t version, crc;
  uCIspFPDCCoeff coefficients;
  Check(p->GetFPDCCoeffs(&version, &coefficients, &crc) == 0 && crc <= 1);
  sOisCalData ois{};
  Check(p->GetOISCalData(&ois) == 0);
  sApsCalData aps{};
  Check(p->GetAPSCalData(&aps) == 0);
  sDistortionCalData d{};
  if (p->GetDistortionCalData(&d) == 0) Check(d.version >= 0xC302 && d.version <= 0xC305);
  sExtBaseCalData e{};
  if (p->GetExtBaseCalData(&e) == 0) Check(e.version == 0x9010 || e.version == 0x9020 || e.version == 0x6550);
  p->Info();
  p->SpecialFn(0, 0, CNVMParserV1::kDebugConfirm, 0);
  p->SpecialFn(0, 1, CNVMParserV1::kDebugConfirm, 0);
  Check(image == before);
  return 0;
}
