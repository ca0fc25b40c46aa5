/*
 * Loads contacts as text into the service state and checks what a lookup finds, with the runtime
 * reset before each test so that no state carries over.
 */
#include "kelvo/contacts/contact_store.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"

namespace {

using namespace kelvo::contacts;

class KelvoContacts : public ::testing::Test {
 protected:
  void SetUp() override { kelvo::ResetRuntime(); }
};

TEST_F(KelvoContacts, FindsByAddressAndFillsOnlyTheAskedKeys) {
  ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(R"({"contacts": {"answers": {"contacts": [
      {"identifier": "c1", "givenName": "Anna", "familyName": "Berg", "nickname": "Annie",
       "addresses": ["+15550101", "anna@example.com"]}]}}})")));
  ContactStore store;
  auto anna = store.contactForAddress("anna@example.com", {kGivenNameKey});
  ASSERT_TRUE(anna.has_value());
  EXPECT_EQ(anna->identifier, "c1");
  EXPECT_EQ(anna->givenName, "Anna");
  // The state holds this name and the nickname, but only the given name was asked for.
  EXPECT_EQ(anna->familyName, "");
  EXPECT_EQ(anna->nickname, "");
  EXPECT_EQ(anna->addresses.size(), 2u);
  EXPECT_FALSE(store.contactForAddress("nobody@example.com", {kGivenNameKey}).has_value());
}

TEST_F(KelvoContacts, UnsetOrMalformedContactsFindNobody) {
  // The first lookup runs before any load and so meets unset state. The second meets an entry that
  // is a number, addresses given as bare text and a list without text, and passes over each
  // without a match.
  ContactStore store;
  EXPECT_FALSE(store.contactForAddress("anna@example.com", {kGivenNameKey}).has_value());
  ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(
      R"({"contacts": {"answers": {"contacts": [7, {"addresses": "anna@example.com"}, {"addresses": [1]}]}}})")));
  EXPECT_FALSE(store.contactForAddress("anna@example.com", {kGivenNameKey}).has_value());
}

}  // namespace
