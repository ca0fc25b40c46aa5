// The IMX505's calibration memory (96 pages through the page window), the
// sectioned parser and the system-configuration block of boot argument 18,
// the module record, serial number, defect categories and their mapping
// into each configuration, and the lens-shading grid.
#include <cstring>

#include "bsp/heap.h"
#include "camera/imx505.h"
#include "camera/nvm_parser_base.h"
#include "camera/nvm_parser_dual.h"
#include "rtxc/rtxc.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

namespace {

constexpr float kLscX[CImageSensorIMX505::kLscColumns] = {0.01f, 0.03f, 0.05f, 0.08f, 0.12f, 0.18f, 0.26f,
                                                          0.34f, 0.42f, 0.50f, 0.58f, 0.66f, 0.74f, 0.82f,
                                                          0.88f, 0.92f, 0.95f, 0.97f, 0.99f};
constexpr float kLscY[CImageSensorIMX505::kLscRows] = {0.01f, 0.03f, 0.06f, 0.10f, 0.14f, 0.26f, 0.38f, 0.50f,
                                                       0.62f, 0.74f, 0.86f, 0.90f, 0.94f, 0.97f, 0.99f};

// The module identity bytes of the record (0x0FCE is not one of them).
constexpr uint32_t kLscRevisionAt = 133;  // the module record's shading-revision byte

constexpr uint16_t kIdentity[8] = {0x0FCC, 0x0FCD, 0x0FCF, 0x0FD0, 0x0FD1, 0x0FD2, 0x0FD3, 0x0FD4};

}  // namespace

void CImageSensorIMX505::NVMDataLoadFromSensor(uint32_t offset, uint32_t length) {
  if (IsExternalNVMDataLoaded(offset, length) || mNvmLoaded || !mpNvmData) return;
  unsigned int arg = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(0, &arg) != 0) arg = 0;
  uint8_t header[kNvmPageBytes] = {};
  NvmHeaderRead(header);
  // Error correction off for an image stored without it, or by boot
  // argument 0 bit 0.
  uint8_t mode = header[0] == 0xFE && header[1] == 0x00 ? 0x29 : 0x21;
  if (arg & 1) {
    Outputter()("ECC_OFF camFWArg0 (505): 0x%x\n", arg);
    mode = 0x29;
  }
  RegOneByteUpdate(0x3300, mode);
  // Whole pages or four bytes at a time; a page not ready leaves the image
  // not counted as loaded.
  NvmPagesRead(offset, length);
}

uint32_t CImageSensorIMX505::ModuleInfoGet() {
  KS_delay(0, 40);
  uint8_t revision = 0, revision2 = 0;
  RegRead(0x0008, &revision, 1);
  RegRead(0x0002, &revision2, 1);
  mChipRevision = revision & 0x0F;
  mChipRevision2 = revision2;
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  m.revision = static_cast<uint16_t>(revision2 << 8 | mChipRevision);
  NVMDataLoadFromSensor(0, kNvmBytes);
  mLinkFreqCount = kLinkRates;
  if (!mpParser) {
    char name[kNameSize];
    NameAppend(name, "NVMV2");
    mpParser = static_cast<CNVMParserDualCamera*>(
        CNVMParserDualCamera::IsSupported(name, this, mpNvmData, mNvmSize, kChip));
    if (mpParser && !mSyscfgTaken505) SyscfgTake();
    ModuleInfoGet_New();
  }
  mHsOutputLevel = BoardSwing();
  if (mpParser) {
    uint8_t r = 0;
    static_cast<CNVMParserBase*>(mpParser)->GetLSCRevision(&r);
    mLscRevision = r & 0x1F;
  }
  // The record's shading-revision byte (the previous revision without a
  // parser).
  m.tail[kLscRevisionAt - 92] = mLscRevision;
  LoadDefectTable();
  return 0;
}

void CImageSensorIMX505::SyscfgTake() {
  unsigned int address = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(18, &address) != 0 || address == 0) return;
  // The parser takes the block only inside the shared window and with a
  // length it can hold, copying it once ("Parse syscfg data").
  mSyscfgTaken505 = mpParser->SyscfgLoad(address) == 0;
}

void CImageSensorIMX505::ModuleInfoGet_New() {
  sCImageSensorModuleInfo& m = *mpModuleInfo;
  CNVMParserBase* p = mpParser;
  if (p) p->UpdateModuleBuildInfo(&m);
  m.year = m.week = m.day = 0;
  m.actuatorFlag = m.lensFlag = 1;
  m.word24 = 0x10001;
  if (p && mpAps) p->GetAPSCalData(mpAps, static_cast<eLensApsCalibrationSource>(0));
  for (uint32_t k = 0; k < 8; ++k) m.identity[k] = NvmByte(kIdentity[k]);
  m.flag64 = 1;
  uint16_t a = 0, b = 0, c = 0, d = 0;
  if (p) p->GetABSColorCal(&a, &b, &c, &d);
  m.colorCal[0] = c, m.colorCal[1] = a, m.colorCal[2] = d, m.colorCal[3] = b;
  if (p && mpColorReCal) {
    p->GetDualColorReCalData(mpColorReCal);
    CNVMParserBase::DualColorReCalStore(&m, *mpColorReCal);
  }
  getSensorSerialNumString();
  std::memcpy(m.serial, mSerial, sizeof m.serial);
  if (p) {
    uint16_t const build = static_cast<uint16_t>((p->GetBuildInfoCameraBuild() & 0xFF) << 8 |
                                                 (p->GetBuildInfoConfigNumber() & 0xFF));
    std::memcpy(m.driverWords + CNVMParserBase::kModuleBuildWord, &build, 2);
  }
  m.year = mSerial[3] & 0x0F;
  m.week = static_cast<uint16_t>((mSerial[4] & 0x0F) * 10 + (mSerial[5] & 0x0F));
  m.day = mSerial[6] & 0x0F;
}

uint32_t CImageSensorIMX505::getSensorSerialNumString() {
  // The parser's three build words (zeros without one) in base 34: six,
  // five and six characters, then the check character.
  CNVMParserBase* p = mpParser;
  return SerialNumberFromWords(mSerial, sizeof mSerial, p ? p->GetBuildInfoPPPYWW() : 0, p ? p->GetBuildInfoDSSSS() : 0,
                               p ? p->GetBuildInfoEEEERX() : 0);
}

uint32_t CImageSensorIMX505::GetProjectID() {
  if (!mpParser) return 0;
  return static_cast<uint32_t>(static_cast<int8_t>(static_cast<CNVMParserBase*>(mpParser)->GetBuildInfoCameraProject()));
}

uint32_t CImageSensorIMX505::GetProjectVer() {
  if (!mpParser) return 0;
  return static_cast<uint32_t>(static_cast<int8_t>(static_cast<CNVMParserBase*>(mpParser)->GetBuildInfoProjectVersion()));
}

float CImageSensorIMX505::GetFixedPinHoleFocalLength(bool& valid) {
  if (!mpAps) return 0.0f;
  valid = true;
  return mpAps->aps_PFL_T;
}

uint32_t CImageSensorIMX505::DistCalDataGet(sDistortionCalData* out) const {
  return mpParser ? static_cast<CNVMParserBase*>(mpParser)->GetDistortionCalData(out) : 1;
}

uint32_t CImageSensorIMX505::ExtBaseCalDataGet(sExtBaseCalData* out) const {
  return mpParser ? static_cast<CNVMParserBase*>(mpParser)->GetExtBaseCalData(out) : 1;
}

// -- Defects ------------------------------------------------------------------

void CImageSensorIMX505::LoadDefectTable() {
  // Categories 11 and 12: the parser's tagged lists, copied into buffers
  // of their own (none without a parser).
  uint8_t d50[kTaggedBytes] = {}, dark[kTaggedBytes] = {};
  sTaggedDefects tagged[2] = {};
  if (CNVMParserBase* p = mpParser) {
    p->GetD50HermitDefecList(d50);
    p->GetDarkHermitDefecList(dark);
    tagged[0] = {d50, kTaggedBytes, p->GetD50HermitDefectCount()};
    tagged[1] = {dark, kTaggedBytes, p->GetDarkHermitDefectCount()};
  }
  DefectCategoriesLoad(40, 228, tagged);
}

uint32_t CImageSensorIMX505::StaticDefectTableGet(uint32_t index, sCImageSensorStaticDefecTableInfo* info,
                                                  uint32_t* count, sCIspStaticDPCData* entries) const {
  if (count) *count = 0;
  if (info) *info = {};
  sCImageSensorConfig const* c = ConfigGet(index);
  sReadOut const* row = ReadOutRow(index);
  if (!c || !row) return 1;
  if (!mDefectCount) return 0;
  // The list is in image coordinates: the read-out starts counted from the
  // array's margins of 32 columns and 184 rows.
  sReadOutWindow const w = {static_cast<int16_t>(row->xStart - kMarginX), static_cast<int16_t>(row->yStart - kMarginY),
                            static_cast<int16_t>(row->cropX), static_cast<int16_t>(row->cropY)};
  return DefectsForConfig(mDefects, mDefectCount, *c, w, mPackedDefects, mDefectCount + 16, info, count, entries);
}

// -- Lens shading -------------------------------------------------------------

void CImageSensorIMX505::PerModuleLSCInfoGet(uint8_t* columns, uint8_t* rows, uint16_t* size) {
  if (columns) *columns = kLscColumns;
  if (rows) *rows = kLscRows;
  if (size) *size = kLscBytes;
}

void CImageSensorIMX505::PerModuleLSCGet(uint8_t* revision, uint8_t* data, float* x, float* y) {
  if (x && y) {
    std::memcpy(x, kLscX, sizeof kLscX);
    std::memcpy(y, kLscY, sizeof kLscY);
  }
  if (!mpParser) {
    if (revision) *revision = 0;
    return;
  }
  uint32_t const r = data ? static_cast<CNVMParserBase*>(mpParser)->GetLSC(data) : 0;
  if (revision) *revision = static_cast<uint8_t>(r);
  if (!data) return;
  // Each corner's nodes re-estimated from their neighbours by planar
  // extrapolation (byte arithmetic), outermost last.
  struct Corner {
    int r, c, dr, dc;
  } const corners[4] = {{0, 0, 1, 1}, {0, 18, 1, -1}, {14, 0, -1, 1}, {14, 18, -1, -1}};
  for (uint32_t ch = 0; ch < 4; ++ch) {
    uint8_t* g = data + ch * kLscChannel;
    auto at = [&](int row, int col) -> uint8_t& { return g[row * static_cast<int>(kLscColumns) + col]; };
    for (Corner const& k : corners) {
      int const nodes[5][2] = {
          {k.r + 2 * k.dr, k.c}, {k.r + k.dr, k.c + k.dc}, {k.r + k.dr, k.c}, {k.r, k.c + k.dc}, {k.r, k.c}};
      for (auto const& n : nodes)
        at(n[0], n[1]) = static_cast<uint8_t>(at(n[0] + k.dr, n[1]) + at(n[0], n[1] + k.dc) -
                                              at(n[0] + k.dr, n[1] + k.dc));
    }
  }
}
