// The sectioned calibration-memory parser: support by sensor and board,
// the header walks of revisions 1 to 4, the overrides of later blocks, the
// host's system-configuration block, and the getters.
#include "camera/nvm_parser_dual.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "camera/nvm_section_classes.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/environment.h"

uint32_t CNVMParserDualCamera::sBoardId = 0;

namespace {

constexpr char kFile[] = "CNVMParserDualCamera";

// What each kind prints: its member name for the already-created texts
// and its name for the no-match and override texts.
struct KindText {
  char const* member;
  char const* name;
  bool overridable;  // revision-4 lookups replace an existing parser
};
constexpr KindText kKind[kNvmKinds] = {
    {"pNVMParserBuildInfo", "BuildInfo", true},       {"pNVMParserColorAFCal", "ColorAFCal", false},
    {"pNVMParserOverrideCal", "OverrideCal", false},  {"pNVMParserColorShading", "ColorShading", false},
    {"pNVMParserAPSComCal", "AFCal", true},           {"pNVMParserDorvaneCal", "DorvaneCal", false},
    {"pNVMParserDorvaneReCal", "DorvaneReCal", true}, {"pNVMParserColorReCal", "ColorReCal", true},
    {"pNVMParserMultiBuildInfo", "MultiBuildInfo", true}, {"pNVMParserExtCal", "ExtCal", true},
    {"pNVMParserDistCal", "DistCal", true},           {"pNVMParserFPDC", "FPDC", false},
    {"pNVMParserMultiDPCTagging", "MultiDPCTagging", true}, {"pNVMParserOisZCal", "OisZCal", false},
};

enum Transform : uint8_t { kWhole, kShift2, kShift2Low5, kLow7, kShift4 };

uint8_t VersionOf(uint8_t first, Transform t) {
  switch (t) {
    case kShift2:
      return first >> 2;
    case kShift2Low5:
      return (first >> 2) & 0x1F;
    case kLow7:
      return first & 0x7F;
    case kShift4:
      return first >> 4;
    default:
      return first;
  }
}

// One header field: the kind (or a pointer field), its offset, tag and
// version transform.
enum Special : uint8_t { kSection, kGainTable, kXtalkMap, kDefectMap, kDualHeaderField, kSensorCal };
struct HeaderField {
  Special special;
  eNvmSectionKind kind;
  uint8_t offset;
  char const* tag;
  Transform transform;
};

constexpr HeaderField kRevision1[] = {
    {kSection, kNvmBuildInfo, 6, "BldInfo", kWhole},      {kSection, kNvmColorAFCal, 8, "ClrAFCal", kWhole},
    {kSection, kNvmColorShading, 12, "ClrShade", kShift2}, {kDefectMap, kNvmKinds, 16, "", kWhole},
    {kSection, kNvmFPDC, 28, "FPDCInfo", kWhole},          {kSection, kNvmAPSComCal, 24, "APSCal", kWhole},
    {kSection, kNvmDorvaneCal, 22, "VuskCal", kLow7},      {kGainTable, kNvmKinds, 18, "", kWhole},
    {kXtalkMap, kNvmKinds, 20, "", kWhole},                {kDualHeaderField, kNvmKinds, 26, "", kWhole},
};
constexpr HeaderField kRevision23[] = {
    {kSection, kNvmBuildInfo, 6, "BldInfo", kWhole},
    {kSection, kNvmColorAFCal, 8, "ClrAFCal", kWhole},
    {kSection, kNvmOverrideCal, 38, "OvrdCal", kShift2},
    {kSection, kNvmColorShading, 10, "ClrShade", kShift2Low5},
    {kSection, kNvmAPSComCal, 24, "APSCal", kWhole},
    {kSection, kNvmDorvaneCal, 14, "VuskCal", kLow7},
    {kSection, kNvmExtCal, 22, "Ext", kWhole},
    {kSection, kNvmDistCal, 26, "DistCal", kWhole},
    {kSection, kNvmDorvaneReCal, 16, "VuskReCal", kShift4},
    {kSection, kNvmColorReCal, 18, "ClrReCal", kWhole},
    {kGainTable, kNvmKinds, 30, "", kWhole},
    {kXtalkMap, kNvmKinds, 32, "", kWhole},
    {kSection, kNvmFPDC, 44, "FPDCInfo", kWhole},  // revision 3 only
    {kSection, kNvmDualBuildInfo, 20, "MultiBld", kWhole},
    {kSection, kNvmMultiDPCTagging, 34, "MultiDPCTag", kWhole},
    {kSensorCal, kNvmKinds, 40, "", kWhole},  // revision 3 only
};
constexpr HeaderField kRevision4[] = {
    {kSection, kNvmBuildInfo, 9, "BldInfo", kWhole},
    {kSection, kNvmColorAFCal, 11, "ClrAFCal", kWhole},
    {kSection, kNvmOverrideCal, 39, "OvrdCal", kShift2},
    {kSection, kNvmColorShading, 13, "ClrShade", kShift2Low5},
    {kSection, kNvmOisZCal, 37, "VuskZCal", kWhole},
    {kSection, kNvmDorvaneCal, 17, "VuskCal", kLow7},
    {kSection, kNvmAPSComCal, 29, "AFCal", kWhole},
    {kSection, kNvmExtCal, 25, "Ext", kWhole},
    {kSection, kNvmDistCal, 31, "DistCal", kWhole},
    {kSection, kNvmDorvaneReCal, 19, "VuskReCal", kShift4},
    {kSection, kNvmColorReCal, 21, "ClrReCal", kWhole},
    {kGainTable, kNvmKinds, 43, "", kWhole},
    {kXtalkMap, kNvmKinds, 45, "", kWhole},
    {kSection, kNvmFPDC, 41, "FPDCInfo", kWhole},
    {kSection, kNvmDualBuildInfo, 23, "MultiBld", kWhole},
    {kSection, kNvmMultiDPCTagging, 35, "MultiDPCTag", kWhole},
    {kSensorCal, kNvmKinds, 49, "", kWhole},
};
constexpr HeaderField kDual1[] = {
    {kSection, kNvmDualBuildInfo, 2, "DualBld", kWhole}, {kSection, kNvmColorReCal, 6, "ClrReCal", kWhole},
    {kSection, kNvmOverrideCal, 8, "OvrdCal", kShift2},  {kSection, kNvmDorvaneReCal, 10, "VuskReCal", kShift4},
    {kSection, kNvmExtCal, 12, "Ext", kWhole},           {kSection, kNvmDistCal, 14, "DistCal", kWhole},
};

template <typename T>
T* As(CNVMParserSectionBase* p) {
  return static_cast<T*>(p);
}

}  // namespace

// ---------------------------------------------------------------- support

bool CNVMParserDualCamera::SensorSupported(uint32_t id, uint32_t board) {
  if (id == 0x337 || id == 0x403 || id == 0x503 || id == 0x505) return true;
  if (id == 0x353 || id == 0x356 || id == 0x372)
    return board == 164 || board == 172 || board == 173 || board == 175 || board == 194 || board == 195;
  return false;
}

uint32_t CNVMParserDualCamera::BoardId() {
  return CEnvironment::instance ? CEnvironment::instance->BoardId() : sBoardId;
}

CNVMParserBase* CNVMParserDualCamera::IsSupported(char const* name, CObject* parent, void const* nvm, size_t size,
                                                  uint32_t sensorId) {
  CLogger::Print("\n");
  CLogger::Print("CNVMParserDualCamera::IsSupported()\n");
  CLogger::Print("IsSupported() sensorID = %04x\n", sensorId);
  char edited[kNameSize];
  snprintf(edited, sizeof edited, "%s", name ? name : "");
  if (char* at = std::strstr(edited, "SensorNVM")) snprintf(at, sizeof edited - static_cast<size_t>(at - edited), "NVM");
  uint32_t const board = BoardId();
  CNVMParserDualCamera* made = nullptr;
  bool const supported = SensorSupported(sensorId, board);
  if (supported) {
    made = new CNVMParserDualCamera(edited, parent, nvm, size);
    if (made) made->ParseNVMData(nvm);
  }
  CLogger::Print("supported = %d pNVMParserV2 = %p\n", supported ? 1 : 0, static_cast<void*>(made));
  CLogger::Print("\n");
  return made;
}

CNVMParserDualCamera::CNVMParserDualCamera(char const* name, CObject* parent, void const* nvm, size_t size)
    : CNVMParserBase(name, parent, nvm, size) {
  std::memset(&mDist, 0, sizeof mDist);
  std::memset(&mExt, 0, sizeof mExt);
}

CNVMParserDualCamera::~CNVMParserDualCamera() {
  for (CNVMParserSectionBase*& p : mParser) {
    delete p;
    p = nullptr;
  }
  _yombleFree(mSyscfg);
}

void CNVMParserDualCamera::Error(unsigned long line, char const* format, ...) const {
  va_list args;
  va_start(args, format);
  nvm::ErrorLine(DbgLevelGet(), kFile, line, format, args);
  va_end(args);
}

// ---------------------------------------------------------------- parsing entries

nvm::Image CNVMParserDualCamera::BlockOf(void const* block) const {
  if (block && block == mImage.Data()) return mImage;
  if (block && block == mSyscfg) return nvm::Image(mSyscfg, mSyscfgSize);
  return nvm::Image();
}

uint32_t CNVMParserDualCamera::ParseNVMData(void const* nvm) {
  uint8_t const rev = mImage.U8(2);
  if (rev >= 1 && rev <= 4)
    mHeader[rev - 1] = true;
  else
    CLogger::Print("NVM header revision invalid\n");
  if (rev == 1) mHeaderV1 = mImage;
  return ParseData(nvm);
}

uint32_t CNVMParserDualCamera::ParseSyscfgData(void const* block) {
  uint8_t const rev = mImage.U8(2);
  if (rev >= 1 && rev <= 4) {
    if (!mHeader[rev - 1]) CLogger::Print("NVM header and syscfg header V%d miss match\n", rev);
  } else {
    CLogger::Print("syscfg header revision invalid\n");
  }
  return ParseData(block);
}

uint32_t CNVMParserDualCamera::ParseData(void const* data) {
  nvm::Image const block = BlockOf(data);
  if (data && !block.Data()) {
    Error(__LINE__, "%s: %s: block of unknown length refused", Name(), "ParseData");
    return 0;
  }
  uint8_t const rev = block.U8(2);
  if (rev >= 1 && rev <= 3) WalkEarly(block, rev);
  if (rev == 4) WalkModule(block);
  return 0;
}

uint32_t CNVMParserDualCamera::SyscfgLoad(uint64_t hostAddress) {
  auto refuse = [&](char const* why) {
    Error(__LINE__, "%s: syscfg block at 0x%llx refused: %s", Name(), static_cast<unsigned long long>(hostAddress), why);
    return 1u;
  };
  if (!IOProcessorRangeValid(hostAddress, kSyscfgPrefix)) return refuse("outside the shared window");
  auto const* prefix = reinterpret_cast<uint8_t const*>(static_cast<uintptr_t>(hostAddress));
  yombleCacheInvalidate(prefix, kSyscfgPrefix);
  uint32_t const size = nvm::Image(prefix, kSyscfgPrefix).U32(32);
  if (size < kSyscfgMin || size > kSyscfgMax) return refuse("size out of range");
  if (!IOProcessorRangeValid(hostAddress, kSyscfgPrefix + size)) return refuse("outside the shared window");
  if (mSyscfg) return refuse("one block already parsed");
  mSyscfg = static_cast<uint8_t*>(_yombleMalloc(size));
  if (!mSyscfg) return refuse("no memory");
  yombleCacheInvalidate(prefix + kSyscfgPrefix, size);
  std::memcpy(mSyscfg, prefix + kSyscfgPrefix, size);
  mSyscfgSize = size;
  CLogger::Print("Parse syscfg data\n");
  ParseSyscfgData(mSyscfg);
  return 0;
}

uint32_t CNVMParserDualCamera::SyscfgFromBootArg() {
  unsigned int address = 0;
  if (!CEnvironment::instance || CEnvironment::instance->BootArg(18, &address) != 0) return 1;
  return SyscfgLoad(address);
}

// ---------------------------------------------------------------- walks

nvm::Image CNVMParserDualCamera::SectionAt(nvm::Image const& block, size_t offset, char const* tag) const {
  if (offset >= block.Size()) {
    Error(__LINE__, "section %s out of range\n", tag);
    return nvm::Image();
  }
  return nvm::Image(block.Data() + offset, block.Size() - offset);
}

void CNVMParserDualCamera::SensorCalAddressTake(uint16_t offset) {
  mSensorCalAddress = offset;
  if (GetBuildInfoCameraProject() == 44 && GetBuildInfoProjectVersion() == 16 && GetBuildInfoCameraBuild() == 0x30 &&
      (GetBuildInfoConfigNumber() == 0x61 || GetBuildInfoConfigNumber() == 0x72) &&
      GetBuildInfoIntegratorPlantCode() == 11 && offset == 0x0C10) {
    mSensorCalAddress = 0x0CC0;
    CLogger::Print("Overwrite SENSOR CAL address from 0x0C10 to 0x0CC0\n");
  }
}

bool CNVMParserDualCamera::Already(eNvmSectionKind kind, int revision) const {
  if (!mParser[kind]) return false;
  CLogger::Print(kind == kNvmMultiDPCTagging ? "%s class is lready created\n"
                 : revision == 2 && kind != kNvmDualBuildInfo ? "%s calss already created\n"
                                                              : "%s class already created\n",
                 kKind[kind].member);
  return true;
}

void CNVMParserDualCamera::Keep(eNvmSectionKind kind, CNVMParserSectionBase* made) {
  mParser[kind] = made;
  if (kind == kNvmExtCal) AfterExtrinsic();
}

void CNVMParserDualCamera::Replace(eNvmSectionKind kind, CNVMParserSectionBase* made, bool printOld) {
  if (!made->Valid()) {
    CLogger::Log(kind == kNvmBuildInfo ? "%s: %s override inval ABORT!\n" : "%s: %s override inval keep original\n",
                 Name(), kKind[kind].member);
    delete made;
    return;
  }
  CLogger::Log("%s: %s override existing instance\n", Name(), kKind[kind].member);
  if (printOld && kind == kNvmExtCal) As<CNVMParserExtCalBase>(mParser[kind])->PrintData();
  delete mParser[kind];
  Keep(kind, made);
}

void CNVMParserDualCamera::AfterExtrinsic() {
  if (auto* ext = As<CNVMParserExtCalBase>(mParser[kNvmExtCal])) ext->ParseExtBaseCalData(&mExt);
}

void CNVMParserDualCamera::AfterDistortion() {
  auto* dist = As<CNVMParserDistCalBase>(mParser[kNvmDistCal]);
  auto* ext = As<CNVMParserExtCalBase>(mParser[kNvmExtCal]);
  if (dist && ext)
    dist->ModelNumberSet(ext->GetModelNumber());
  else
    Error(__LINE__, "%s: %s: Unknown ExtCal model number", Name(), "ParseData");
  if (!dist) return;
  dist->ParseDistCalData(&mDist);
  if (mDualHeader)
    if (auto* dual = As<CNVMParserDualBuildInfoBase>(mParser[kNvmDualBuildInfo])) dual->ParseDistCalData(&mDist);
}

void CNVMParserDualCamera::Pointer(nvm::Block& slot, nvm::Image const& block, uint16_t offset, size_t skip,
                                   char const* what) {
  if (slot) {
    CLogger::Print("%s address already assigned\n", what);
    return;
  }
  slot = nvm::Block(block, offset + skip, 1);
  if (!slot) Error(__LINE__, "section %s out of range\n", what);
}

bool CNVMParserDualCamera::CreateEarly(eNvmSectionKind kind, nvm::Image const& block, uint16_t offset, char const* tag,
                                       uint8_t version, int revision, bool skipExisting) {
  if (skipExisting && Already(kind, revision)) return false;
  nvm::Image const section = SectionAt(block, offset, tag);
  if (!section.Data()) return false;
  CLogger::Print("%s Revision 0x%02x\n", tag, version);
  char suffix[kNameSize];
  bool const plainName = revision == 1 || (revision == 3 && kind == kNvmFPDC);
  snprintf(suffix, sizeof suffix, plainName ? "%sV%u" : "%s_H2V%u", tag, version);
  CNVMParserSectionBase* made = LookupByVersion(this, suffix, version, NvmSectionList(kind, revision), section);
  if (!made) return false;
  if (mParser[kind]) {
    // Only the revision-1 dual header skips the test: its section replaces.
    delete mParser[kind];
  }
  Keep(kind, made);
  return true;
}

void CNVMParserDualCamera::WalkDualHeader(nvm::Image const& block, size_t at) {
  if (mDualHeader) {
    CLogger::Print("pDualHeader address already assigned\n");
    return;
  }
  mDualHeader = nvm::Block(block, at, 16);
  if (!mDualHeader) {
    Error(__LINE__, "section %s out of range\n", "pDualHeader");
    return;
  }
  CLogger::Print("pDualHeader->Revision 0x%02x\n", mDualHeader.U8(0));
  for (HeaderField const& f : kDual1) {
    uint16_t const offset = mDualHeader.U16(f.offset);
    if (f.kind == kNvmColorReCal) CLogger::Print("pDualHeader->dual_header_Address_ColorReCal %04x\n", offset);
    if (f.kind == kNvmOverrideCal) CLogger::Print("pDualHeader->dual_header_Address_OverrideCal %04x\n", offset);
    if (f.kind == kNvmDorvaneReCal) CLogger::Print("pDualHeader->dual_header_Address_DorvaneReCal %04x\n", offset);
    if (offset == 0) continue;
    uint8_t const version = VersionOf(block.U8(offset), f.transform);
    CreateEarly(f.kind, block, offset, f.tag, version, 1, false);
    if (f.kind == kNvmDistCal) AfterDistortion();
  }
}

void CNVMParserDualCamera::WalkEarly(nvm::Image const& block, int revision) {
  HeaderField const* fields = revision == 1 ? kRevision1 : kRevision23;
  size_t const count = revision == 1 ? sizeof kRevision1 / sizeof *kRevision1 : sizeof kRevision23 / sizeof *kRevision23;
  for (size_t k = 0; k < count; ++k) {
    HeaderField const& f = fields[k];
    if (revision == 2 && (f.offset == 44 || f.offset == 40)) continue;  // revision-3 fields
    uint16_t offset = block.U16(f.offset);
    if (f.kind == kNvmDistCal && revision == 2 && offset == 0 && GetBuildInfoCameraProject() == 40 &&
        GetBuildInfoProjectVersion() == 16 && (GetBuildInfoCameraBuild() & 0xF0) == 0x40 &&
        GetBuildInfoIntegratorPlantCode() == 2) {
      mDistortionOverride = 0x0826;
      offset = mDistortionOverride;
      CLogger::Print("Overriding header_Address_DISTORTION to 0x%04x\n", offset);
    }
    if (offset == 0) continue;
    switch (f.special) {
      case kDefectMap:
        if (mDefectMap) {
          mDefectMap = nvm::Block();
          CLogger::Print("pDefectMap address already assigned\n");
        } else {
          mDefectMap = nvm::Block(block, offset, 1);
        }
        continue;
      case kGainTable:
        Pointer(mGainTable, block, offset, revision == 1 ? 0 : 2, "pFPCGainTable");
        continue;
      case kXtalkMap:
        Pointer(mXtalkMap, block, offset, revision == 1 ? 0 : 2, "pFPCXTalkMap");
        continue;
      case kDualHeaderField:
        WalkDualHeader(block, offset);
        return;
      case kSensorCal:
        SensorCalAddressTake(offset);
        continue;
      default:
        break;
    }
    uint8_t version = VersionOf(block.U8(offset), f.transform);
    if (revision == 1 && f.kind == kNvmColorAFCal && version == 1 && block.U8(offset + 1) == '#') {
      CLogger::Print("%s hack for C5052 QJ-R\n", "ParseData");
      if (GetBuildInfoCameraProject() == 35 && GetBuildInfoProjectVersion() == 27 &&
          GetBuildInfoIntegratorPlantCode() == 2 && GetBuildInfoCameraBuild() == 80 &&
          GetBuildInfoConfigNumber() == 82) {
        CLogger::Print("%s Forcing V4 version of ColorAFCal parser\n", "ParseData");
        version = 4;
      } else {
        CLogger::Print("Unexpected build info for ColorAFCal\n");
      }
    }
    if (revision == 2 && f.kind == kNvmDorvaneReCal) {
      if (version == 0) {
        CLogger::Log("%s: %s: hack for C5.0 QL module\n", Name(), "ParseData");
        if (GetBuildInfoCameraProject() == 44 && GetBuildInfoCameraBuild() == 80) {
          CLogger::Print("%s Forcing V4 version of DorvaneReCal parser\n", Name());
          version = 4;
        } else {
          CLogger::Print("Unexpected build info for DorvaneReCal on project %#x\n", GetBuildInfoCameraProject());
        }
      }
      if (GetBuildInfoCameraProject() == 40) continue;
    }
    if (revision == 2 && f.kind == kNvmExtCal && mParser[kNvmExtCal]) {
      nvm::Image const section = SectionAt(block, offset, f.tag);
      char suffix[kNameSize];
      snprintf(suffix, sizeof suffix, "%s_H2V%u", f.tag, version);
      if (CNVMParserSectionBase* made =
              section.Data() ? LookupByVersion(this, suffix, version, NvmSectionList(f.kind, 2), section) : nullptr)
        Replace(kNvmExtCal, made, true);
      continue;
    }
    bool const created = CreateEarly(f.kind, block, offset, f.tag, version, revision, true);
    if (revision == 2 && f.kind == kNvmBuildInfo)
      CLogger::Print("received build info revision %d project id %d\n", block.U8(offset),
                     mParser[kNvmBuildInfo] ? GetBuildInfoCameraProject() : 0);
    if (revision == 2 && f.kind == kNvmExtCal && created)
      CLogger::Print("create header_Address_MULTI_EXTRINSIC_CAL for revision %d\n", block.U8(offset));
    if (f.kind == kNvmDistCal) AfterDistortion();
  }
}

void CNVMParserDualCamera::WalkModule(nvm::Image const& block) {
  uint16_t const key = block.U16(4);
  uint8_t const format = block.U8(6);
  for (HeaderField const& f : kRevision4) {
    uint16_t const offset = block.U16(f.offset);
    if (offset == 0) continue;
    if (f.special == kGainTable || f.special == kXtalkMap) {
      Pointer(f.special == kGainTable ? mGainTable : mXtalkMap, block, offset, 2,
              f.special == kGainTable ? "pFPCGainTable" : "pFPCXTalkMap");
      continue;
    }
    if (f.special == kSensorCal) {
      SensorCalAddressTake(offset);
      continue;
    }
    eNvmSectionKind const kind = f.kind;
    bool const overridable = kKind[kind].overridable;
    if (!overridable && Already(kind, 4)) continue;
    nvm::Image const section = SectionAt(block, offset, f.tag);
    CNVMParserSectionBase* made = nullptr;
    if (section.Data())
      made = LookupSectionParser(this, f.tag, key, format, VersionOf(block.U8(offset), f.transform),
                                 NvmSectionList(kind, 4), section);
    if (!made) {
      Error(__LINE__, "%s: %s: No matching %s parser", Name(), "ParseData", kKind[kind].name);
    } else if (!mParser[kind]) {
      Keep(kind, made);
    } else {
      Replace(kind, made, false);
    }
    if (kind == kNvmDistCal) AfterDistortion();
  }
}
