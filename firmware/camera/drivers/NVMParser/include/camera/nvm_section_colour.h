// The colour sections of the sectioned calibration memory: colour and
// focus (plain versions 3 to 5, header-format-2 versions 1 and 2), the
// colour override, lens shading (plain 33 and 34, format-2 versions 1 to
// 3) and the dual colour re-calibration. Each keeps its owner, the
// sectioned parser, for build information and the colour override.
#pragma once

#include "camera/nvm_sections.h"

class CNVMParserBase;

class CNVMParserColorAFCalV3 : public CNVMParserColorAFCalBase {
 public:
  static constexpr size_t kSize = 62;
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  uint32_t GetABSColorCal(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) override;
  uint32_t GetAFLimits(uint16_t* first, uint16_t* second) override;
  uint32_t GetAFPeakLimits(uint16_t* first, uint16_t* second, uint16_t* third) override;
  uint32_t GetAPSCalFromColorAFCal(sApsCalData* aps) override;
  void GetOISCalFromColorAFCal(sOisCalData* ois) override;
  int Info() const override;

  CNVMParserColorAFCalV3(char const* name, CObject* parent, nvm::Block const& section, bool formatTwo = false,
                         uint8_t formatTwoVersion = 0);

 protected:
  uint32_t Project() const;
  bool mFormatTwo;
  uint8_t mFormatTwoVersion;
};

// Plain versions 4 and 5 decode as version 3 (only their creation lines
// differ); the format-2 versions 1 and 2 have their own offsets.
namespace nvm_colour {
CNVMParserSectionBase* CreateColorAFCalV4(char const* name, CObject* parent, nvm::Image const& section);
CNVMParserSectionBase* CreateColorAFCalV5(char const* name, CObject* parent, nvm::Image const& section);
CNVMParserSectionBase* CreateColorAFCalH2V1(char const* name, CObject* parent, nvm::Image const& section);
CNVMParserSectionBase* CreateColorAFCalH2V2(char const* name, CObject* parent, nvm::Image const& section);
// The colour kinds' lists for header revision 1 to 4.
sNVMParserList ColourList(eNvmSectionKind kind, int revision);
}  // namespace nvm_colour

class CNVMParserOverrideCal : public CNVMParserOverrideCalBase {
 public:
  static constexpr size_t kSize = 10;
  template <bool FormatTwo>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  uint32_t GetColorCalOverride(uint16_t* aBG, uint16_t* d50BG, uint16_t* aRG, uint16_t* d50RG) override;
  int Info() const override;
  using CNVMParserOverrideCalBase::CNVMParserOverrideCalBase;
};

class CNVMParserColorShading : public CNVMParserColorShadingBase {
 public:
  enum Form : uint8_t { kV1, kV2, kH2V1, kH2V2, kH2V3 };
  template <Form F>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  uint32_t GetLSC(uint8_t* out) override;
  uint32_t GetLSCRevision(uint8_t* revision) override;
  int Info() const override;
  // The table's length and the bytes the check code covers (from byte 2).
  size_t TableBytes() const;
  size_t CrcBytes() const;

  CNVMParserColorShading(char const* name, CObject* parent, nvm::Block const& section, Form form)
      : CNVMParserColorShadingBase(name, parent, section), mForm(form) {}

 private:
  static CNVMParserSectionBase* Make(Form form, char const* name, CObject* parent, nvm::Image const& section);
  Form mForm;
};

class CNVMParserColorReCal : public CNVMParserColorReCalBase {
 public:
  template <bool FormatTwo>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  uint32_t GetDualColorReCalData(sDualColorReCalData* out) override;
  int Info() const override;
  CNVMParserColorReCal(char const* name, CObject* parent, nvm::Block const& section, bool formatTwo)
      : CNVMParserColorReCalBase(name, parent, section), mFormatTwo(formatTwo) {}

 private:
  bool mFormatTwo;
};
