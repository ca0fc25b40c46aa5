// The sensor-shift stabilisation sections ("VuskCal": format 1 versions 4
// to 6, format 2 versions 5 to 10, 16 and 17) and their re-calibration
// ("VuskReCal": both formats' version 4). One class decodes every
// stabilisation version: each runs its base version's steps, then its own.
#pragma once

#include "camera/nvm_sections.h"

class CNVMParserDorvaneCal : public CNVMParserDorvaneCalBase {
 public:
  enum Form : uint8_t { kV4, kV5, kV6, kH2V5, kH2V6, kH2V7, kH2V8, kH2V9, kH2V10, kH2V16, kH2V17 };
  template <Form F>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  // The bytes a version reads (its highest byte + 1).
  static size_t SizeOf(Form form);

  // 0 with the record filled; 1 for no record. `fudge` is the
  // re-calibrated fudge factor, or -1.0 for the section's own.
  uint32_t GetOISCalData(sOisCalData* rec, float fudge) override;
  // The hall bias register (bytes 2 and 3, big-endian) into `oisBiasReg`.
  uint32_t GetAPSCalData(sApsCalData* aps) override;
  int Info() const override;

  CNVMParserDorvaneCal(char const* name, CObject* parent, nvm::Block const& section, Form form);

 private:
  static CNVMParserSectionBase* Make(Form form, char const* name, CObject* parent, nvm::Image const& section);
  bool FormatOne() const { return mForm <= kV6; }
  uint32_t Project() const;
  // The steps of format 2 version 5 (format 1 version 4 with its
  // differences), then the additions of each version.
  void Base(sOisCalData& r, float fudge) const;
  void FormatOneAdditions(sOisCalData& r) const;
  void Quad8(sOisCalData& r) const;
  // The four end stops from hall readings at `hall` (and drive codes at
  // `drive`, or the corner drive codes when 0) into `stops`.
  void Stops(sOisCalData& r, uint8_t iterations, bool linear, size_t hall, size_t drive, int32_t* stops) const;
  void ViscoOne(sOisCalData& r, size_t at, size_t temp) const;
  void ViscoTwo(sOisCalData& r, size_t tau1, size_t tau2, size_t res) const;
  uint8_t IterationsByProject(char const* step) const;
  Form mForm;
};

class CNVMParserDorvaneReCal : public CNVMParserDorvaneReCalBase {
 public:
  static constexpr size_t kSize = 8;
  template <bool FormatTwo>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  // The re-calibrated neutral position over the one the section computed,
  // by the section's alignment (bit 1 of byte 0); 1 for no record.
  uint32_t GetOISCalData(sOisCalData* rec, CNVMParserDorvaneCalBase* cal) override;
  uint32_t GetAPSCalData(sApsCalData*) override { return 0; }
  // The re-calibrated fudge factor (bit 2 of byte 0), else -1.0.
  float GetFudgeFactor() const override;
  int Info() const override;
  using CNVMParserDorvaneReCalBase::CNVMParserDorvaneReCalBase;
};

namespace nvm_vusk {
// The stabilisation and re-calibration lists for header revision 1 to 4.
sNVMParserList VuskList(eNvmSectionKind kind, int revision);
}  // namespace nvm_vusk
