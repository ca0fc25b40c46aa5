// The distortion sections ("DistCal": format 1 version 5, format 2
// versions 1, 2, 3, 4, 6, 9 and 10) and the extrinsic sections ("Ext":
// format 1 version 2, format 2 versions 2 to 7). One class per kind
// decodes every version by its form.
#pragma once

#include "camera/nvm_sections.h"

class CNVMParserDistCal : public CNVMParserDistCalBase {
 public:
  enum Form : uint8_t { kV5, kH2V1, kH2V2, kH2V3, kH2V4, kH2V6, kH2V9, kH2V10 };
  template <Form F>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  // The bytes a version reads (and its debug dump prints).
  static size_t SizeOf(Form form);

  // Version 5: record 0xC305 with four charts; the others: 0xC306 with
  // the output sizes by project and board. 1 for no record.
  uint32_t ParseDistCalData(sDistortionCalData* record) override;
  // Chart 0 to 3 of a version-5 section; 1 when nothing is written (no
  // chart record, another index, a format-2 section).
  uint32_t ParseDistChartData(sDistortionChartC3* chart, int index) override;
  uint32_t GetAPSCalData(sApsCalData* aps) override;
  int Info() const override;
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;
  Form FormGet() const { return mForm; }

  CNVMParserDistCal(char const* name, CObject* parent, nvm::Block const& section, Form form)
      : CNVMParserDistCalBase(name, parent, section), mForm(form) {}

 private:
  static CNVMParserSectionBase* Make(Form form, char const* name, CObject* parent, nvm::Image const& section);
  // Versions 4, 9 and 10: 288 bytes, project 53 known.
  bool ShortFamily() const { return mForm == kH2V4 || mForm == kH2V9 || mForm == kH2V10; }
  void ParseH2(sDistortionCalDataC306& d) const;
  void PixelSize(sDistortionCalDataC306& d, uint32_t project, size_t at) const;
  Form mForm;
};

class CNVMParserExtCal : public CNVMParserExtCalBase {
 public:
  enum Form : uint8_t { kV2, kH2V2, kH2V3, kH2V4, kH2V5, kH2V6, kH2V7 };
  template <Form F>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  static size_t SizeOf(Form form);

  // Version 2: record 0x9020; the others: 0x9030 with both slots in the
  // firmware's axis convention. 1 for no record.
  uint32_t ParseExtBaseCalData(sExtBaseCalData* record) override;
  uint32_t GetAPSCalData(sApsCalData* aps) override;
  uint8_t GetModelNumber() override { return mForm == kV2 ? 0 : mSection.U8(11); }
  void PrintData() override;
  uint32_t GetSectionSize() override;
  // False only for a version-7 section whose module serial differs from
  // the build information; such a section is still parsed and used.
  bool Valid() override;
  int Info() const override;
  unsigned long SpecialFn(unsigned long long a, unsigned long long b, unsigned long long c,
                          unsigned long long d) override;

  CNVMParserExtCal(char const* name, CObject* parent, nvm::Block const& section, Form form)
      : CNVMParserExtCalBase(name, parent, section), mForm(form) {}

 private:
  static CNVMParserSectionBase* Make(Form form, char const* name, CObject* parent, nvm::Image const& section);
  struct Places {
    size_t tele, wide, deflDt, efl, temp, refTemp;  // 0: not in this version
  };
  Places PlacesOf() const;
  void Warn(char const* where) const;
  Form mForm;
};

namespace nvm_dist {
// The distortion and extrinsic lists for header revision 1 to 4.
sNVMParserList DistList(eNvmSectionKind kind, int revision);
}  // namespace nvm_dist
