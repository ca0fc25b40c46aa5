// The position-sensing (APS common) calibration sections: format 1
// versions 6, 7, 8, 9 and 16, format 2 versions 1, 2, 3, 7, 16 to 18 and
// 19. One class decodes every version: the version's form picks its base
// layout (6, 7, format-2 2, 3 or 19) and the additions of its chain.
#pragma once

#include "camera/nvm_sections.h"

class CNVMParserBase;

class CNVMParserAPSComCal : public CNVMParserAPSComCalBase {
 public:
  enum Form : uint8_t { kV6, kV7, kV8, kV9, kV16, kH2V1, kH2V2, kH2V3, kH2V7, kH2V16, kH2V17, kH2V18, kH2V19 };
  template <Form F>
  static CNVMParserSectionBase* Create(char const* name, CObject* parent, nvm::Image const& section);
  // The bytes a version reads (its highest byte + 1).
  static size_t SizeOf(Form form);

  // 0 in every version (format 2 version 1 fills nothing); 1 for no record.
  uint32_t GetAPSCalData(sApsCalData* aps) override;
  int Info() const override;
  Form FormGet() const { return mForm; }

  CNVMParserAPSComCal(char const* name, CObject* parent, nvm::Block const& section, Form form)
      : CNVMParserAPSComCalBase(name, parent, section), mForm(form) {}

 private:
  static CNVMParserSectionBase* Make(Form form, char const* name, CObject* parent, nvm::Image const& section);
  // The base layout of the form: 0 (version 6), 1 (7), 2 (format-2 2),
  // 3 (format-2 3), 4 (format-2 19).
  int Layout() const;
  bool FormatTwo() const { return mForm >= kH2V1; }
  size_t At(int field) const;
  void Registers(sApsCalData& a, uint32_t project) const;
  void ProjectRulesV6(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build) const;
  void ProjectRulesV7(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build, uint32_t plant) const;
  void ProjectRulesH2(sApsCalData& a, uint32_t project, uint32_t version) const;
  void Fields(sApsCalData& a) const;
  void EndValues(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build, uint32_t plant) const;
  void Interaction(sApsCalData& a, uint32_t project, uint32_t version, uint32_t build) const;
  // One run of six (set A, A2, B or B2) into `to` from element `first`.
  void Run(float* to, int set) const;
  void Visco(sApsCalData& a, size_t at) const;
  Form mForm;
};

namespace nvm_aps {
// The APS common lists for header revision 1 to 4.
sNVMParserList ApsList(int revision);
}  // namespace nvm_aps
