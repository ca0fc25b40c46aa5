// The fixed-layout calibration-memory parsers: an indexed header of 16-bit
// block offsets, each block starting with a revision byte, in seven
// successive layouts. CNVMParserV1 knows the first; each later class runs
// its parent's constructor, adds its own views, and each getter answers
// from the newest layout the module carries, falling back to the parent's.
//
// Every view is made only when the bytes its layout reads lie inside the
// image the parser was given ("ERR: section %s out of range" otherwise);
// the parser never writes the image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/nvm_formats.h"
#include "camera/nvm_records.h"
#include "yomble/object.h"

struct sCImageSensorModuleInfo;

class CNVMParserV1 : public CObject {
 public:
  // The value the host's debug tool passes to have the dumps write their
  // raw byte maps.
  static constexpr uint64_t kDebugConfirm = 0x4E564D44554D5021ull;

  CNVMParserV1(char const* name, CObject* parent, void const* nvm, size_t size);
  ~CNVMParserV1() override = default;

  unsigned long SpecialFn(unsigned long long code, unsigned long long mode, unsigned long long confirm,
                          unsigned long long extra) override;
  int Info() const override;

  virtual void ParseDistCalData();
  virtual void ParseExtBaseCalData();
  virtual void ParseDistChartData(sDistortionChartC3* chart, int index);
  virtual uint32_t GetRevision();
  virtual uint32_t GetBuildInfoCameraProject();
  virtual uint32_t GetBuildInfoProjectVersion();
  virtual uint32_t GetBuildInfoIntegratorPlantCode();
  virtual uint32_t GetBuildInfoCameraBuild();
  virtual uint32_t GetBuildInfoConfigNumber();
  virtual uint32_t GetBuildInfoIRCF();
  virtual uint32_t GetBuildInfoSubstrate();
  virtual uint32_t GetBuildInfoSensor();
  virtual uint32_t GetBuildInfoActuator();
  virtual uint32_t GetBuildInfoLens();
  virtual uint32_t GetBuildInfoDriver();
  virtual uint32_t GetBuildInfoDorvaneSensor();
  virtual uint32_t GetBuildInfoAPS();
  virtual uint32_t GetBuildInfoFlex();
  virtual uint32_t GetBuildInfoStiffener();
  virtual uint32_t GetBuildInfoPPPYWW();
  virtual uint32_t GetBuildInfoDSSSS();
  virtual uint32_t GetBuildInfoEEEERX();
  virtual uint32_t UpdateModuleBuildInfo(sCImageSensorModuleInfo* info);
  // A B/G, D50 B/G, A R/G, D50 R/G in 14-fraction-bit units.
  virtual uint32_t GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG);
  virtual uint32_t GetAFLimits(uint16_t* first, uint16_t* second);
  virtual uint32_t GetAFPeakLimits(uint16_t* first, uint16_t* second);
  virtual uint32_t GetDualColorReCalData(sDualColorReCalData* out);
  // Copies the 660 shading bytes; 1 when the block's check code is there
  // and matches, else 0.
  virtual uint32_t GetLSC(uint8_t* out);
  virtual uint8_t const* GetFocusPixelGainMap();
  virtual uint8_t const* GetFocusPixelXtalk();
  virtual uint32_t GetFocusPixelXtalkAddress();
  // The stabilisation calibration; always 0.
  virtual uint32_t GetOISCalData(sOisCalData* ois);
  // The position-sensing calibration; always 0.
  virtual uint32_t GetAPSCalData(sApsCalData* aps);
  // 1 for a null output or a record no layout filled (version 0).
  virtual uint32_t GetDistortionCalData(sDistortionCalData* out);
  virtual uint32_t GetExtBaseCalData(sExtBaseCalData* out);
  virtual uint32_t GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid);
  virtual void GetAPSCalFromColorAFCal(sApsCalData*) {}

  static uint8_t ComputeCRC8(uint8_t const* data, size_t length, uint8_t poly) {
    return nvm::ComputeCRC8(data, length, poly);
  }
  static float Float16ToFloat32(tagRCAM_FLOAT_16 v) { return nvm::Float16ToFloat32(v); }
  static float Float24ToFloat32(tagRCAM_FLOAT_24 v) { return nvm::Float24ToFloat32(v); }
  static float Fixed8_8ToFloat32(int16_t v) { return nvm::Fixed8_8ToFloat32(v); }

  void ShowExtBaseData() const;
  void ShowDistortionData(void const* data, int chart) const;
  void CStyleByteMapDump(void const* data, int length, char const* name) const;

  sDistortionCalData const& DistortionRecord() const { return mDist; }
  sExtBaseCalData const& ExtrinsicRecord() const { return mExt; }
  bool IndexedLayout() const { return mIndexed; }

 protected:
  // A view of `size` bytes at `offset`; refused (with an error line naming
  // it) when they do not fit in the image.
  nvm::Block View(char const* name, size_t offset, size_t size) const;
  // The u16 header (or dual-header) word at `at` of the image.
  uint16_t Word(size_t at) const { return mImage.U16(at); }
  // The revision byte at `offset`. The fixed extrinsic block at 1116 of a
  // camera build 0x40 with revision 1 reads as 2: the upgrade is kept here,
  // never written into the caller's image.
  uint8_t RevisionAt(size_t offset) const;
  uint8_t ExtRevision() const;
  bool ExtBlockSet(size_t offset);
  void Error(unsigned long line, char const* format, ...) const __attribute__((format(printf, 3, 4)));
  bool WideSide();
  void ShowIdentity(nvm::Block const& build) const;
  void ShowLensHead(sDistortionCalData const& d, char const* indent, char const* side) const;
  void DistortionByteMaps(bool wide) const;
  // Offsets of the header; distortion and re-calibration words of a dual
  // header (-1 when it is missing, below -1 not shown); the DualHeader
  // line shows `dualHeader` instead of header word 26 when it is -1 or more.
  void ShowOffsets(int distortion, int reCal, bool secondDump, int dualHeader = -2) const;
  void ShowViews(int layout) const;
  uint16_t ColourValue(uint16_t nvmValue) const;
  void ColourFrom(nvm::Block const& block, uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) const;
  uint32_t PeakLimitsFrom(nvm::Block const& block, bool project25Only, uint16_t* first, uint16_t* second);
  void LimitsFrom(nvm::Block const& block, bool project25Only, uint16_t* first, uint16_t* second);
  void DistLensSecond(nvm::Block const& block, uint32_t version);
  void ChartSecond(nvm::Block const& block, sDistortionChartC3* chart, int index) const;
  // The stabilisation block of layout `version` (1 to 7) into `ois`.
  struct OisItems {
    nvm::Block const& dorvane;
    nvm::Block const& reCal;
    nvm::Block const& colorAF;
  };
  void OisDecode(sOisCalData* ois, int version, OisItems const& items);
  // The position-sensing common block of layout `version` (2 to 7).
  void ApsCommon(sApsCalData* aps, int version, nvm::Block const& common);
  // ApsCommon's steps, in order.
  void ApsRegisters(sApsCalData* aps, int version, nvm::Block const& common);
  void ApsFields(sApsCalData* aps, int version, nvm::Block const& common);
  void ApsSensitivities(sApsCalData* aps, int version, nvm::Block const& common);
  void ApsInteraction(sApsCalData* aps, int version, nvm::Block const& common);
  void ApsDistortion(sApsCalData* aps, int version, nvm::Block const& common);
  void ApsIdentity(sApsCalData* aps, int version, nvm::Block const& common);
  // False, with an error line and *out left, when the charts allow no fit.
  bool ApsChartFitSag(sApsCalData* aps, int offset, float* out);
  void ApsSagRule(sApsCalData* aps);
  void ColourViewSag(sApsCalData* aps, nvm::Block const& colour);

  nvm::Image mImage;
  bool mIndexed = false;
  sDistortionCalData mDist{};
  sExtBaseCalData mExt{};

  // First layout.
  nvm::Block pBuildInfo1, pColorAFCal1, pOverrideColorAFCal, pColorShading, pDefectMap, pFPCGainTable,
      pFPCXTalkMap, pDorvaneCal1, pAPSWideCal, pAPSTeleCal, pDualCamera, pDorvaneReCal1, pDualHeader1,
      pExtBaseCal, pFPDC, pDistCal1;
  bool mFixedExtPromoted = false;
  // Second layout.
  nvm::Block pDualHeader2, pBuildInfo2, pColorAFCal2, pDorvaneCal2, pAPSCommonCal2, pDorvaneReCal2,
      pDualColorReCal2, pDistCal2;
  // Third.
  nvm::Block pAPSCommonCal3, pDorvaneReCal3, pDistCalV5;
  // Fourth.
  nvm::Block pColorAFCal4, pDorvaneCal4, pAPSCommonCal4, pDualColorReCal4, pDorvaneReCal4;
  float mFactor[4] = {1.0f, 1.0f, 1.0f, 1.0f};  // A R/G, A B/G, D50 R/G, D50 B/G
  // Sixth and seventh.
  nvm::Block pAPSCommonCal6, pDualHeader6, pDualHeader7, pColorAFCal7, pDorvaneCal7, pAPSCommonCal7;
  uint8_t mOverride5 = 0, mOverride6 = 0, mOverride7 = 0;

  // Block sizes: the bytes each layout's readers take.
  static constexpr size_t kBuildInfo = 28, kColorAF1 = 20, kColorAF2 = 24, kColorAF4 = 62, kOverride = 14,
                          kDualOverride = 10, kShading = 664, kPointerOnly = 1, kDorvane = 0x56,
                          kDorvaneQuad = 0x86, kDorvane7 = 0x76, kReCal = 8, kReCalQuad = 0x3C,
                          kAPSWide = 0x108, kAPSTele = 0xFE, kAPSCommon2 = 0x101, kAPSCommon3 = 0x12A,
                          kDualHeader = 16, kLegacyDualHeader = 12, kDualColor2 = 14, kDualColor4 = 8,
                          kExt1 = 5, kExt2 = 80, kFPDC = 58, kDist1 = 417, kDist2 = 401, kDist5 = 442,
                          kDualCamera = 26;
  static constexpr size_t kLegacyDual = 1008, kReCalFixed = 1104, kExtFixed = 1116;
};

class CNVMParserV2 : public CNVMParserV1 {
 public:
  CNVMParserV2(char const* name, CObject* parent, void const* nvm, size_t size);
  int Info() const override;
  void ParseDistCalData() override;
  void ParseExtBaseCalData() override;
  void ParseDistChartData(sDistortionChartC3* chart, int index) override;
  uint32_t GetBuildInfoCameraProject() override;
  uint32_t GetBuildInfoProjectVersion() override;
  uint32_t GetBuildInfoIntegratorPlantCode() override;
  uint32_t GetBuildInfoCameraBuild() override;
  uint32_t GetBuildInfoConfigNumber() override;
  uint32_t GetBuildInfoIRCF() override;
  uint32_t GetBuildInfoSubstrate() override;
  uint32_t GetBuildInfoActuator() override;
  uint32_t GetBuildInfoLens() override;
  uint32_t GetBuildInfoDriver() override;
  uint32_t GetBuildInfoDorvaneSensor() override;
  uint32_t GetBuildInfoAPS() override;
  uint32_t GetBuildInfoFlex() override;
  uint32_t GetBuildInfoStiffener() override;
  uint32_t GetBuildInfoPPPYWW() override;
  uint32_t GetBuildInfoDSSSS() override;
  uint32_t GetBuildInfoEEEERX() override;
  uint32_t GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) override;
  uint32_t GetAFLimits(uint16_t* first, uint16_t* second) override;
  uint32_t GetAFPeakLimits(uint16_t* first, uint16_t* second) override;
  uint32_t GetDualColorReCalData(sDualColorReCalData* out) override;
  uint32_t GetOISCalData(sOisCalData* ois) override;
  uint32_t GetAPSCalData(sApsCalData* aps) override;
};

class CNVMParserV3 : public CNVMParserV2 {
 public:
  CNVMParserV3(char const* name, CObject* parent, void const* nvm, size_t size);
  int Info() const override;
  void ParseDistCalData() override;
  void ParseDistChartData(sDistortionChartC3* chart, int index) override;
  uint32_t GetOISCalData(sOisCalData* ois) override;
  uint32_t GetAPSCalData(sApsCalData* aps) override;
  void GetAPSCalFromColorAFCal(sApsCalData* aps) override;
};

class CNVMParserV4 : public CNVMParserV3 {
 public:
  CNVMParserV4(char const* name, CObject* parent, void const* nvm, size_t size);
  int Info() const override;
  uint32_t GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) override;
  uint32_t GetAFLimits(uint16_t* first, uint16_t* second) override;
  uint32_t GetAFPeakLimits(uint16_t* first, uint16_t* second) override;
  uint32_t GetDualColorReCalData(sDualColorReCalData* out) override;
  uint32_t GetOISCalData(sOisCalData* ois) override;
  uint32_t GetAPSCalData(sApsCalData* aps) override;
  void GetAPSCalFromColorAFCal(sApsCalData* aps) override;
  float CorrectionFactor(int k) const { return mFactor[k]; }

 protected:
  // The block's colour values with the correction factors of the module.
  void CorrectedColourFrom(nvm::Block const& block, uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG);
};

class CNVMParserV5 : public CNVMParserV4 {
 public:
  CNVMParserV5(char const* name, CObject* parent, void const* nvm, size_t size);
  int Info() const override;
  uint32_t GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) override;
  uint8_t OverrideFlag() const { return mOverride5; }

 protected:
  // The colour override block that a dual header's word 8-9 points at,
  // when its first byte has bit 1 set.
  bool DualOverride(nvm::Block const& dual, uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG);
};

class CNVMParserV6 : public CNVMParserV5 {
 public:
  CNVMParserV6(char const* name, CObject* parent, void const* nvm, size_t size);
  int Info() const override;
  uint32_t GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) override;
  uint32_t GetAPSCalData(sApsCalData* aps) override;
};

class CNVMParserV7 : public CNVMParserV6 {
 public:
  CNVMParserV7(char const* name, CObject* parent, void const* nvm, size_t size);
  int Info() const override;
  uint32_t GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) override;
  uint32_t GetAFLimits(uint16_t* first, uint16_t* second) override;
  uint32_t GetAFPeakLimits(uint16_t* first, uint16_t* second) override;
  uint32_t GetOISCalData(sOisCalData* ois) override;
  uint32_t GetAPSCalData(sApsCalData* aps) override;
  void GetAPSCalFromColorAFCal(sApsCalData* aps) override;
  uint32_t GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) override;
};
