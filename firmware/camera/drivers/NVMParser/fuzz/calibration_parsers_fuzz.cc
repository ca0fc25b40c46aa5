// Calibration memories as a sensor driver hands them to the parsers: any
// bytes, any length, through every fixed layout, the project variant and
// the sectioned parser (with a system-configuration block), every getter
// and dump. Every input must end with the sanitizers quiet,
// the records of a known version, and the image unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "bsp/heap.h"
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
