// The project-variant fixed layout: a 30-byte build-information header, a
// distortion block at 1440 in the family's offset fixed point, and an
// extrinsic block at 1056 (layout byte 0x14, tele) or a marker block at
// 1024 (layout byte 0xF3, wide). No colour, focus, shading, OIS or APS
// calibration.
#pragma once

#include "camera/nvm_parser_fixed.h"

class CNVMParserWextoV1 : public CNVMParserV1 {
 public:
  // Whether a memory is of this layout: first byte 0x14 or 0xF3, byte 4 'P'.
  static bool Recognises(void const* nvm, size_t size);
  // The offset fixed-point value of `bytes` big-endian bytes with `integer`
  // and `fraction` bits, around `nominal` (single precision up to 4 bytes).
  static double OffsetFixed(uint8_t const* data, int bytes, int integer, int fraction, double nominal);

  CNVMParserWextoV1(char const* name, CObject* parent, void const* nvm, size_t size);

  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  int Info() const override;
  void ParseDistCalData() override;
  void ParseExtBaseCalData() override;
  void ParseDistChartData(sDistortionChartC3* chart, int index) override;
  uint32_t GetRevision() override { return mHeader.U8(0); }
  uint32_t GetBuildInfoCameraProject() override { return mHeader.U8(1); }
  uint32_t GetBuildInfoProjectVersion() override { return mHeader.U8(2); }
  uint32_t GetBuildInfoIntegratorPlantCode() override { return mHeader.U8(3) >> 3; }
  uint32_t GetBuildInfoCameraBuild() override { return mHeader.U8(4); }
  uint32_t GetBuildInfoConfigNumber() override { return mHeader.U8(5); }
  uint32_t GetBuildInfoIRCF() override { return mHeader.U8(6); }
  uint32_t GetBuildInfoSubstrate() override { return mHeader.U8(6); }
  uint32_t GetBuildInfoSensor() override { return mHeader.U8(8); }
  uint32_t GetBuildInfoActuator() override { return mHeader.U8(9) >> 5; }
  uint32_t GetBuildInfoLens() override { return mHeader.U8(10) >> 5; }
  uint32_t GetBuildInfoDriver() override { return mHeader.U8(11); }
  uint32_t GetBuildInfoDorvaneSensor() override { return mHeader.U8(12); }
  uint32_t GetBuildInfoAPS() override { return mHeader.U8(13); }
  uint32_t GetBuildInfoFlex() override { return mHeader.U8(14); }
  uint32_t GetBuildInfoStiffener() override { return mHeader.U8(15); }
  uint32_t GetBuildInfoPPPYWW() override { return mHeader.BE32(19); }
  uint32_t GetBuildInfoDSSSS() override { return mHeader.BE24(23); }
  uint32_t GetBuildInfoEEEERX() override { return mHeader.BE32(26); }
  // This layout holds none of these: 0, nothing written.
  uint32_t GetABSColorCal(uint16_t*, uint16_t*, uint16_t*, uint16_t*) override { return 0; }
  uint32_t GetAFLimits(uint16_t*, uint16_t*) override { return 0; }
  uint32_t GetAFPeakLimits(uint16_t*, uint16_t*) override { return 0; }
  uint32_t GetLSC(uint8_t*) override { return 0; }
  uint32_t GetOISCalData(sOisCalData*) override { return 0; }
  uint32_t GetAPSCalData(sApsCalData*) override { return 0; }

  void ShowDistortionData(void const* data, int chart) const;
  void ShowExtBaseData() const;
  bool Wide() const { return mMarker.Valid(); }

 private:
  static constexpr size_t kHeader = 30, kExtrinsicAt = 1056, kExtrinsic = 4, kMarkerAt = 1024, kDistortionAt = 1440,
                          kDistortion = 498;
  double Field(size_t at, int bytes, int integer, int fraction, double nominal = 0.0) const;
  void Orders(size_t at, int count, void* out) const;

  nvm::Block mHeader, mExtrinsic, mMarker, mDistortion;
  double mNominalFocal = 6.6;
};
