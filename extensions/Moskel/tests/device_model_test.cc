#include "device_model.h"

#include <gtest/gtest.h>

namespace {

using moskel::deviceModelFromDescription;

TEST(MoskelDeviceModel, DropsTheIssuerAndOneWhitespaceCharacter) {
  struct Case { const char* issuer; std::optional<std::string> description; std::optional<std::string> model; };
  const Case cases[] = {
      {"Issuer Co", "Issuer Co Model X", "Model X"},
      {"Issuer", "Issuer X", "X"},
      {"Issuer", "Issuer\tX", "X"},
      {"Issuer", "Issuer\xC2\xA0X", "X"},          // no-break space
      {"Issuer", "Issuer\xE3\x80\x80X", "X"},      // ideographic space
      {"Issuer", "Issuer  X", " X"},               // only one character goes
      {"Issuer", "Issuer ", "Issuer "},            // only the issuer and one space
      {"Issuer", "IssuerX", "IssuerX"},            // no whitespace after the issuer
      {"Issuer", "Issuer\nX", "Issuer\nX"},        // a line break is not whitespace here
      {"Issuer", "Other X", "Other X"},
      {"Issuer", "Iss", "Iss"},
      {"", " X", "X"},
      {"", " ", " "},
      {"Issuer", std::nullopt, std::nullopt},
      {"\xC3\x89", "\xC3\x89 \xF0\x9F\x9A\x97", "\xF0\x9F\x9A\x97"},  // lengths in UTF-16 units
      {"Issuer", "Issuer \xFF", "Issuer \xFF"},  // not UTF-8: shown whole
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deviceModelFromDescription(c.issuer, c.description), c.model)
        << "issuer='" << c.issuer << "' description='" << c.description.value_or("<none>") << "'";
  }
}

}  // namespace
