// The interface of the sectioned calibration-memory parser family: every
// getter with the default a parser keeps when its memory has no such data
// (status 0 data produced, 1 none), over an image of a known length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/nvm_formats.h"
#include "camera/nvm_records.h"
#include "yomble/object.h"

struct sCImageSensorModuleInfo;

class CNVMParserBase : public CObject {
 public:
  // `nvm` is the sensor driver's calibration image of `size` bytes; it is
  // not copied and must outlive the parser.
  CNVMParserBase(char const* name, CObject* parent, void const* nvm, size_t size);
  ~CNVMParserBase() override = default;

  int Info() const override;

  virtual uint32_t GetBuildInfoCameraProject() { return 0; }
  virtual uint32_t GetBuildInfoProjectVersion() { return 0; }
  virtual uint32_t GetBuildInfoIntegratorPlantCode() { return 0; }
  virtual uint32_t GetBuildInfoCameraBuild() { return 0; }
  virtual uint32_t GetBuildInfoConfigNumber() { return 0; }
  virtual uint32_t GetBuildInfoIRCF() { return 0; }
  virtual uint32_t GetBuildInfoSubstrate() { return 0; }
  virtual uint32_t GetBuildInfoSensor() { return 0; }
  virtual uint32_t GetBuildInfoActuator() { return 0; }
  virtual uint32_t GetBuildInfoLens() { return 0; }
  virtual uint32_t GetBuildInfoDriver() { return 0; }
  virtual uint32_t GetBuildInfoFlex() { return 0; }
  virtual uint32_t GetBuildInfoStiffener() { return 0; }
  virtual uint32_t GetBuildInfoPPPYWW() { return 0; }
  virtual uint32_t GetBuildInfoDSSSS() { return 0; }
  virtual uint32_t GetBuildInfoEEEERX() { return 0; }
  virtual uint32_t GetBuildInfoDorvaneSensor() { return 0; }
  virtual uint32_t GetBuildInfoAPS() { return 0; }
  virtual uint32_t UpdateModuleBuildInfo(sCImageSensorModuleInfo*) { return 1; }
  virtual uint32_t GetABSColorCal(uint16_t*, uint16_t*, uint16_t*, uint16_t*) { return 1; }
  virtual uint32_t GetAFLimits(uint16_t*, uint16_t*) { return 1; }
  virtual uint32_t GetAFPeakLimits(uint16_t*, uint16_t*, uint16_t*) { return 1; }
  // GetLSC answers whether a checked grid was copied: a parser without a
  // shading grid answers 0 (no grid), never 1.
  virtual uint32_t GetLSC(uint8_t*) { return 0; }
  virtual uint32_t GetLSCRevision(uint8_t*) { return 1; }
  virtual uint8_t const* GetFocusPixelGainMap() { return nullptr; }
  virtual uint8_t const* GetFocusPixelXtalk() { return nullptr; }
  virtual uint32_t GetFocusPixelXtalkAddress() { return 0; }
  virtual uint32_t GetColorCalOverride(uint16_t*, uint16_t*, uint16_t*, uint16_t*) { return 0; }
  virtual uint32_t GetDualColorReCalData(sDualColorReCalData*) { return 1; }
  virtual uint32_t GetOISCalData(sOisCalData*) { return 1; }
  virtual uint32_t GetAPSCalData(sApsCalData*, eLensApsCalibrationSource) { return 1; }
  virtual uint32_t GetDistortionCalData(sDistortionCalData*) { return 1; }
  virtual uint32_t GetExtBaseCalData(sExtBaseCalData*) { return 1; }
  // Without a focus-pixel defect section: zeroes whatever was given; 0
  // when all three pointers were given, else 1.
  virtual uint32_t GetFPDCCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) {
    return FPDCDefaults(version, coefficients, crcValid);
  }
  // The answer of a parser without FPDC data (both families).
  static uint32_t FPDCDefaults(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid);
  virtual uint32_t GetD50HermitDefectCount() { return 0; }
  virtual uint32_t GetDarkHermitDefectCount() { return 0; }
  virtual uint32_t GetD50HermitDefecList(uint8_t* out) = 0;
  virtual uint32_t GetDarkHermitDefecList(uint8_t* out) = 0;
  virtual uint32_t ParseNVMData(void const* nvm) = 0;
  virtual uint32_t ParseSyscfgData(void const* block) = 0;
  virtual uint32_t ParseFdrData(void const* block) = 0;

  // Writes the six build-information fields of the module record from
  // `parser`'s getters (plant, actuator, lens, IR-cut filter, driver,
  // camera build, each cut to 16 bits). Shared by both families.
  template <typename Parser>
  static void ModuleBuildInfoWrite(Parser& parser, sCImageSensorModuleInfo* info);
  static void ModuleBuildInfoStore(sCImageSensorModuleInfo* info, uint32_t const values[6]);
  // Where the module record keeps what the parsers give beyond its own
  // fields: driver and camera build (16-bit words at these bytes of the
  // driver words), the two focus limits after them, and the dual colour
  // re-calibration as five 32-bit words at the start of the tail.
  static constexpr size_t kModuleDriverWord = 4, kModuleBuildWord = 6, kModuleAFLimitWord = 8;
  // The colour values, focus limits (the second 2047 when it reads 0) and
  // the dual colour re-calibration into the module record.
  static void ModuleCalibrationStore(sCImageSensorModuleInfo* info, uint16_t const colour[4],
                                     uint16_t const limits[2], sDualColorReCalData const& dual);
  // The dual colour re-calibration alone (all 20 bytes) into the module
  // record, for the drivers that decode its section themselves.
  static void DualColorReCalStore(sCImageSensorModuleInfo* info, sDualColorReCalData const& dual);

  // Debug output of `count` bytes as a C array named `name` (no name: the
  // bytes alone).
  void CStyleByteMapDump(void const* data, int count, char const* name) const;
  static void CStyleByteMapDump(tOutputter out, void const* data, int count, char const* name);

  // The extrinsic record's lines at the base-body offsets, whatever the
  // version ("         transX = %.16f" ...).
  static void ExtBaseLines(tOutputter out, sExtBaseCalData const& record);
  // A distortion record's lens fields (chart 0, with the posture line when
  // `posture` is 0 or more and the lens-temperature terms when asked) or
  // one chart record (chart: its distance), prefixed "wide_" or "tele_".
  static void DistortionLines(tOutputter out, void const* data, int chart, bool wide, int posture,
                              bool lensTemperature);
  static void LensHeadLines(tOutputter out, sDistortionCalData const& d, char const* indent, char const* side);
  // The record's lens body (1,664 bytes) and its five charts as byte maps.
  static void DistortionByteMaps(tOutputter out, sDistortionCalData const& record, bool wide);

  // The third distortion layout (record 0xC305), shared by the fixed
  // layouts and the version-5 distortion section: lens head, the four
  // approximations, the APS line, the lens-temperature tail, the charts at
  // 400, 700, 1000 and 2000 mm (the 1500-mm chart untouched).
  static void DistortionThirdLayout(nvm::Block const& block, sDistortionCalData& record);
  static void DistortionChartThird(nvm::Block const& block, sDistortionChartC3* chart, int index);
  // What the APS record takes from a third-layout block: focal length,
  // chart z-estimates and focus codes (the 1000-mm chart standing in for
  // 1500 mm), the dynamic-distortion line.
  static void ApsFromDistortionThird(nvm::Block const& block, sApsCalData* aps);
  // The sag of the charts' straight-line fit, shared by the fixed layouts
  // and the colour sections: the charts at 400, 700, 1000 and 2000 mm, each
  // code less offset against its z-estimate; twice the intercept less
  // pAps_B_zPos. False, with *out left, when the charts allow no fit.
  static bool ChartFitSag(sApsCalData const& aps, int offset, float* out);
  // The second extrinsic layout (record 0x9020, 80 bytes), shared by the
  // fixed layouts and the version-2 extrinsic section.
  static void ExtrinsicSecondLayout(nvm::Block const& block, sExtBaseCalData& record);

  nvm::Image const& ImageGet() const { return mImage; }

 protected:
  nvm::Image mImage;
};

template <typename Parser>
void CNVMParserBase::ModuleBuildInfoWrite(Parser& parser, sCImageSensorModuleInfo* info) {
  uint32_t const values[6] = {parser.GetBuildInfoIntegratorPlantCode(), parser.GetBuildInfoActuator(),
                              parser.GetBuildInfoLens(),                parser.GetBuildInfoIRCF(),
                              parser.GetBuildInfoDriver(),              parser.GetBuildInfoCameraBuild()};
  ModuleBuildInfoStore(info, values);
}
