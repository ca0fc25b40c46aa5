// The sectioned calibration-memory parser: a header of 16-bit section
// offsets (revisions 1 to 4) in the memory image or in a host-supplied
// system-configuration block; one section parser per present section,
// chosen from the registry by the section's version; getters forwarding to
// them; the distortion and extrinsic records the sections fill.
//
// Every block is parsed with its length: a section whose offset lies past
// the block, or whose version reads past it, is refused ("ERR: ...
// section ... out of range") and its kind stays absent. The parser never
// writes a block: the distortion-offset and sensor-calibration-address
// overrides of two module families are kept here.
#pragma once

#include "camera/nvm_parser_base.h"
#include "camera/nvm_sections.h"

class CNVMParserDualCamera : public CNVMParserBase {
 public:
  // The parser for a supported sensor (the memory parsed at once), or null.
  static CNVMParserBase* IsSupported(char const* name, CObject* parent, void const* nvm, size_t size,
                                     uint32_t sensorId);
  // Whether a sensor id is supported on a board.
  static bool SensorSupported(uint32_t sensorId, uint32_t boardId);
  // The board id where the image has no environment (tests).
  static void BoardIdSet(uint32_t id) { sBoardId = id; }
  // The board: the environment's, or the one set where there is none.
  static uint32_t BoardId();

  CNVMParserDualCamera(char const* name, CObject* parent, void const* nvm, size_t size);
  ~CNVMParserDualCamera() override;

  int Info() const override;
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;

  uint32_t GetBuildInfoCameraProject() override;
  uint32_t GetBuildInfoProjectVersion() override;
  uint32_t GetBuildInfoIntegratorPlantCode() override;
  uint32_t GetBuildInfoCameraBuild() override;
  uint32_t GetBuildInfoConfigNumber() override;
  uint32_t GetBuildInfoIRCF() override;
  uint32_t GetBuildInfoSubstrate() override;
  uint32_t GetBuildInfoSensor() override;
  uint32_t GetBuildInfoActuator() override;
  uint32_t GetBuildInfoLens() override;
  uint32_t GetBuildInfoDriver() override;
  uint32_t GetBuildInfoFlex() override;
  uint32_t GetBuildInfoStiffener() override;
  uint32_t GetBuildInfoPPPYWW() override;
  uint32_t GetBuildInfoDSSSS() override;
  uint32_t GetBuildInfoEEEERX() override;
  uint32_t GetBuildInfoDorvaneSensor() override;
  uint32_t GetBuildInfoAPS() override;
  uint32_t UpdateModuleBuildInfo(sCImageSensorModuleInfo* info) override;
  uint32_t GetABSColorCal(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) override;
  uint32_t GetAFLimits(uint16_t* a, uint16_t* b) override;
  uint32_t GetAFPeakLimits(uint16_t* a, uint16_t* b, uint16_t* c) override;
  uint32_t GetLSC(uint8_t* out) override;
  uint32_t GetLSCRevision(uint8_t* out) override;
  uint8_t const* GetFocusPixelGainMap() override { return mGainTable.Pointer(); }
  uint8_t const* GetFocusPixelXtalk() override { return mXtalkMap.Pointer(); }
  uint32_t GetFocusPixelXtalkAddress() override;
  uint32_t GetColorCalOverride(uint16_t* a, uint16_t* b, uint16_t* c, uint16_t* d) override;
  uint32_t GetDualColorReCalData(sDualColorReCalData* out) override;
  uint32_t GetOISCalData(sOisCalData* d) override;
  uint32_t GetAPSCalData(sApsCalData* d, eLensApsCalibrationSource source) override;
  // 1 for a null output, no distortion section, or a record no section filled.
  uint32_t GetDistortionCalData(sDistortionCalData* d) override;
  uint32_t GetExtBaseCalData(sExtBaseCalData* d) override;
  uint32_t GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) override;
  uint32_t GetD50HermitDefectCount() override;
  uint32_t GetDarkHermitDefectCount() override;
  uint32_t GetD50HermitDefecList(uint8_t* out) override;
  uint32_t GetDarkHermitDefecList(uint8_t* out) override;
  uint32_t ParseNVMData(void const* nvm) override;
  uint32_t ParseSyscfgData(void const* block) override;
  uint32_t ParseFdrData(void const* block) override { return ParseSyscfgData(block); }
  // Walks the header of a block this parser holds (the memory image or
  // the copied system-configuration payload); 0 in every case.
  virtual uint32_t ParseData(void const* block);

  // A host system-configuration block at `hostAddress`: a 36-byte prefix
  // whose word at 32 is the payload size, then the payload. Refused (1,
  // "ERR:") unless the whole block lies in the window shared with the host
  // and the size is 52 bytes to 64 KiB; else the payload is copied into the
  // parser's own buffer and parsed (0).
  uint32_t SyscfgLoad(uint64_t hostAddress);
  // The block whose host address boot argument 18 gives; 1 without one.
  uint32_t SyscfgFromBootArg();
  static constexpr size_t kSyscfgPrefix = 36, kSyscfgMin = 52, kSyscfgMax = 64 * 1024;

  // What parsing decided instead of writing the block.
  uint16_t DistortionOffsetOverride() const { return mDistortionOverride; }
  uint16_t SensorCalAddressGet() const { return mSensorCalAddress; }
  CNVMParserSectionBase* SectionParser(eNvmSectionKind kind) const { return kind < kNvmKinds ? mParser[kind] : nullptr; }
  bool HeaderRecorded(int revision) const { return revision >= 1 && revision <= 4 && mHeader[revision - 1]; }
  void ShowExtBaseData() const;

 private:
  static uint32_t sBoardId;
  struct Field;
  nvm::Image BlockOf(void const* block) const;
  // The section at `offset` of `block`, or an empty image ("ERR:").
  nvm::Image SectionAt(nvm::Image const& block, size_t offset, char const* tag) const;
  void WalkEarly(nvm::Image const& block, int revision);
  void WalkModule(nvm::Image const& block);
  void WalkDualHeader(nvm::Image const& block, size_t at);
  bool CreateEarly(eNvmSectionKind kind, nvm::Image const& block, uint16_t offset, char const* tag, uint8_t version,
                   int revision, bool skipExisting);
  void Keep(eNvmSectionKind kind, CNVMParserSectionBase* made);
  void Replace(eNvmSectionKind kind, CNVMParserSectionBase* made, bool printOld);
  void AfterExtrinsic();
  void AfterDistortion();
  void Pointer(nvm::Block& slot, nvm::Image const& block, uint16_t offset, size_t skip, char const* what);
  bool Already(eNvmSectionKind kind, int revision) const;
  // The sensor-calibration address field, with one module family's rewrite.
  void SensorCalAddressTake(uint16_t offset);
  void Error(unsigned long line, char const* format, ...) const __attribute__((format(printf, 3, 4)));

  bool mHeader[4] = {};
  nvm::Image mHeaderV1;
  CNVMParserSectionBase* mParser[kNvmKinds] = {};
  nvm::Block mDefectMap, mGainTable, mXtalkMap, mDualHeader;
  sDistortionCalData mDist{};
  sExtBaseCalData mExt{};
  uint8_t* mSyscfg = nullptr;
  size_t mSyscfgSize = 0;
  uint16_t mDistortionOverride = 0;
  uint16_t mSensorCalAddress = 0;
};
