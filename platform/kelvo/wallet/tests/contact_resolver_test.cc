/*
 * Checks the display name chosen for a handle, from the contact lookup through to the redacted
 * text.
 */
#include "kelvo/wallet/contact_resolver.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"

namespace {

using namespace kelvo::wallet;

TEST(KelvoWalletContacts, RecipientNamesNeverShowTheWholeHandle) {
  kelvo::ResetRuntime();
  ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(R"({"contacts": {"answers": {"contacts": [
      {"identifier": "c1", "givenName": "Anna", "familyName": "Berg", "addresses": ["+15550101"]},
      {"identifier": "c2", "givenName": "Cem", "addresses": ["cem@example.com"]},
      {"identifier": "c3", "familyName": "Only", "addresses": ["only@example.com"]}]}}})")));
  PeerContactResolver resolver(std::make_shared<kelvo::contacts::ContactStore>(),
                               CounterpartHandleFormatter::requiredContactKeys());
  struct Case { const char* handle; const char* name; };
  // A given name wins, with the family name cut to an initial. The contact with only a family name
  // is redacted like an unknown handle. "+15550199" matches no contact and keeps two characters at
  // each end, giving "+1", three bullets and "99"; "123" is too short for that and becomes bullets
  // alone.
  const Case cases[] = {
      {"+15550101", "Anna B."},
      {"cem@example.com", "Cem"},
      {"only@example.com", "o\u2022\u2022\u2022@example.com"},
      {"dora@example.com", "d\u2022\u2022\u2022@example.com"},
      {"+15550199", "+1\u2022\u2022\u202299"},
      {"123", "\u2022\u2022\u2022"},
      {"", "\u2022\u2022\u2022"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CounterpartHandleFormatter::redactedDisplayName(c.handle, resolver.contactForHandle(c.handle)), c.name)
        << c.handle;
  }
}

}  // namespace
