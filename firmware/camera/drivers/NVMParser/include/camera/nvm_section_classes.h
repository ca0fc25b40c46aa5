// The section classes held so far: build information (header format 1
// version 2, format 2 versions 1 and 2), dual and multi build information,
// focus-pixel defect correction and multi-camera defect tagging.
#pragma once

#include "camera/nvm_sections.h"

// Build information, header format 1 version 2: one byte per code.
class CNVMParserBuildInfoV2 : public CNVMParserBuildInfoBase {
 public:
  // The highest byte an accessor below reads is 27, so 28 bytes cover them all. Moving a field
  // past byte 27 means raising this too.
  static constexpr size_t kSize = 28;
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  int Info() const override;
  uint32_t GetBuildInfoCameraProject() override { return mSection.U8(2); }
  uint32_t GetBuildInfoProjectVersion() override { return mSection.U8(3); }
  // The code sits in the top five bits, so a byte of 0x2B gives 5; the low three bits are dropped.
  uint32_t GetBuildInfoIntegratorPlantCode() override { return mSection.U8(4) >> 3; }
  uint32_t GetBuildInfoCameraBuild() override { return mSection.U8(5); }
  uint32_t GetBuildInfoConfigNumber() override { return mSection.U8(6); }
  uint32_t GetBuildInfoIRCF() override { return mSection.U8(18); }
  // The same byte as the IRCF code: in this layout the two accessors cannot differ.
  uint32_t GetBuildInfoSubstrate() override { return mSection.U8(18); }
  uint32_t GetBuildInfoSensor() override { return mSection.U8(20); }
  // Only the top three bits count, giving 0 to 7: 0xA5 yields 5. The lens code in the next byte is
  // packed the same way.
  uint32_t GetBuildInfoActuator() override { return mSection.U8(21) >> 5; }
  uint32_t GetBuildInfoLens() override { return mSection.U8(22) >> 5; }
  uint32_t GetBuildInfoDriver() override { return mSection.U8(23); }
  uint32_t GetBuildInfoDorvaneSensor() override { return mSection.U8(24); }
  uint32_t GetBuildInfoAPS() override { return mSection.U8(25); }
  uint32_t GetBuildInfoFlex() override { return mSection.U8(26); }
  uint32_t GetBuildInfoStiffener() override { return mSection.U8(27); }
  // This and the next two fields run without a gap, most significant byte first: bytes 7-10, 11-13
  // and 14-17, ending right before the code at 18.
  uint32_t GetBuildInfoPPPYWW() override { return mSection.BE32(7); }
  uint32_t GetBuildInfoDSSSS() override { return mSection.BE24(11); }
  uint32_t GetBuildInfoEEEERX() override { return mSection.BE32(14); }

 protected:
  using CNVMParserBuildInfoBase::CNVMParserBuildInfoBase;
};

// Build information, header format 2 versions 1 and 2: a 16-bit project
// and part words whose top four bits are the code.
class CNVMParserBuildInfo_H2V1 : public CNVMParserBuildInfoBase {
 public:
  // The last part word starts at 37 and takes two bytes, so the section ends after byte 38.
  static constexpr size_t kSize = 39;
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  int Info() const override;
  // The project takes two bytes here, which pushes the fields up to the EEEERX word one byte
  // further than in the one-byte layout above.
  uint32_t GetBuildInfoCameraProject() override { return mSection.U16(2); }
  uint32_t GetBuildInfoProjectVersion() override { return mSection.U8(4); }
  uint32_t GetBuildInfoIntegratorPlantCode() override { return mSection.U8(5) >> 3; }
  uint32_t GetBuildInfoCameraBuild() override { return mSection.U8(6); }
  uint32_t GetBuildInfoConfigNumber() override { return mSection.U8(7); }
  uint32_t GetBuildInfoPPPYWW() override { return mSection.BE32(8); }
  uint32_t GetBuildInfoDSSSS() override { return mSection.BE24(12); }
  uint32_t GetBuildInfoEEEERX() override { return mSection.BE32(15); }
  // From here each part has a two-byte word of its own, so the offsets step by two, and the
  // substrate no longer shares the IRCF's code.
  uint32_t GetBuildInfoIRCF() override { return Code(19); }
  uint32_t GetBuildInfoSubstrate() override { return Code(21); }
  uint32_t GetBuildInfoSensor() override { return Code(23); }
  uint32_t GetBuildInfoActuator() override { return Code(25); }
  uint32_t GetBuildInfoLens() override { return Code(27); }
  uint32_t GetBuildInfoDriver() override { return Code(29); }
  uint32_t GetBuildInfoDorvaneSensor() override { return Code(31); }
  uint32_t GetBuildInfoAPS() override { return Code(33); }
  uint32_t GetBuildInfoFlex() override { return Code(35); }
  uint32_t GetBuildInfoStiffener() override { return Code(37); }

 protected:
  using CNVMParserBuildInfoBase::CNVMParserBuildInfoBase;
  // Keeps bits 12 to 15, so the result is 0 to 15: a word of 0x3A7F gives 3. The low twelve bits
  // are discarded.
  uint32_t Code(size_t at) const { return mSection.U16(at) >> 12; }
};

// Inherits the size, the offsets and Info unchanged; only the creation function is its own. A
// change to an offset in the base therefore changes both versions.
class CNVMParserBuildInfo_H2V2 : public CNVMParserBuildInfo_H2V1 {
 public:
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);

 protected:
  using CNVMParserBuildInfo_H2V1::CNVMParserBuildInfo_H2V1;
};

// Dual (header format 1) and multi (format 2) build information: the
// calibration posture byte and a configuration byte.
class CNVMParserMultiBuildInfo : public CNVMParserDualBuildInfoBase {
 public:
  // Describes one variant as data, so a single class can serve several section versions without a
  // subclass for each.
  struct Layout {
    char const* className;
    bool dual;
    // Byte offsets of the two values, not the values themselves.
    size_t posture, config;
  };
  // Takes the layout ahead of the usual three arguments, so its signature differs from the other
  // creation functions and a caller has to supply the layout first.
  static CNVMParserSectionBase* Create(Layout const& layout, char const* name, CObject* parent,
                                       nvm::Image const& section);
  uint32_t ParseDistCalData(sDistortionCalData* d) override;
  int Info() const override;

 private:
  // Private, so objects come only from the class's own members, such as Create.
  CNVMParserMultiBuildInfo(Layout const& layout, char const* name, CObject* parent, nvm::Block const& section)
      : CNVMParserDualBuildInfoBase(name, parent, section), mLayout(layout) {}
  // Held by reference, not copied: the layout must outlive the parser, so it must not be a
  // temporary.
  Layout const& mLayout;
};

// Focus-pixel defect correction: version, CRC-8 of bytes 2-57, fourteen
// words (formats 1 and 3).
class CNVMParserFPDCV1 : public CNVMParserFPDCBase {
 public:
  // One version byte, one CRC byte and 14 x 4 = 56 coefficient bytes make 58.
  static constexpr size_t kSize = 58;
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  uint32_t GetCoeffs(uint32_t* version, uCIspFPDCCoeff* coefficients, uint32_t* crcValid) override;
  int Info() const override;

 protected:
  // The label lets a derived format reuse this class under its own text. Only the pointer is kept,
  // so the text must live as long as the parser.
  CNVMParserFPDCV1(char const* name, CObject* parent, nvm::Block const& section, char const* label)
      : CNVMParserFPDCBase(name, parent, section), mLabel(label) {}
  char const* mLabel;
};

// Shares the size, GetCoeffs and Info with the class above, so a change to the decoding there
// reaches both formats.
class CNVMParserFPDC_H3V1 : public CNVMParserFPDCV1 {
 public:
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);

 protected:
  using CNVMParserFPDCV1::CNVMParserFPDCV1;
};

// Multi-camera defect tagging: two 19-byte lists with their counts.
class CNVMParserMultiDPCTagging_H2V1 : public CNVMParserMultiDPCTaggingBase {
 public:
  // The second count is at byte 26; one count byte and a 19-byte list directly after it end at 27
  // + 19 = 46.
  static constexpr size_t kSize = 46, kList = 19;
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  uint32_t GetD50HermitDefectCount() override { return mSection.U8(4); }
  uint32_t GetDarkHermitDefectCount() override { return mSection.U8(26); }
  uint8_t* GetD50HermitDefecList(uint8_t* out) override;
  uint8_t* GetDarkHermitDefecList(uint8_t* out) override;
  int Info() const override;

 protected:
  using CNVMParserMultiDPCTaggingBase::CNVMParserMultiDPCTaggingBase;
};
