#include "kelvo/wallet/sharing_request.h"

#include <gtest/gtest.h>

#include "kelvo/wallet/hex.h"

namespace {

using namespace kelvo::wallet;

SharingRequest sample() {
  SharingRequest request;
  request.passIdentifier = "P1";
  request.credential = {"cred-1", "carKey"};
  request.pass = std::make_shared<PaymentPass>(PaymentPass{"P1", "Issuer Co", std::nullopt});
  return request;
}

std::shared_ptr<SharingRequest> roundTrip(const kelvo::ArchiveObject& object) {
  auto bytes = kelvo::archive(object);
  if (!bytes) return nullptr;
  auto decoded = kelvo::unarchive(*bytes, SharingRequest::archiveClasses());
  return decoded ? SharingRequest::fromArchiveObject(*decoded) : nullptr;
}

TEST(KelvoWalletSharingArchive, ARequestSurvivesArchiveAndHexButNotItsPass) {
  SharingRequest request = sample();
  request.recipientIdentifier = "+15550101";
  request.recipientName = "Anna B.";
  auto bytes = kelvo::archive(request.archiveObject());
  ASSERT_TRUE(bytes.has_value());
  auto fromHex = dataFromHexString(hexStringFromData(*bytes));
  ASSERT_TRUE(fromHex.has_value());
  auto decoded = kelvo::unarchive(*fromHex, SharingRequest::archiveClasses());
  ASSERT_TRUE(decoded.has_value());
  auto back = SharingRequest::fromArchiveObject(*decoded);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->passIdentifier, "P1");
  EXPECT_EQ(back->credential, request.credential);
  EXPECT_EQ(back->recipientIdentifier, "+15550101");
  EXPECT_EQ(back->recipientName, "Anna B.");
  EXPECT_EQ(back->pass, nullptr);
  auto bare = roundTrip(sample().archiveObject());
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->recipientIdentifier, std::nullopt);
}

TEST(KelvoWalletSharingArchive, ObjectsOfTheWrongShapeAreNoRequest) {
  using kelvo::ArchiveObject;
  using kelvo::Value;
  const auto without = [](const char* key) {
    ArchiveObject object = sample().archiveObject();
    object.encode(key, Value());
    return object;
  };
  const auto with = [](const char* key, Value value) {
    ArchiveObject object = sample().archiveObject();
    object.encode(key, std::move(value));
    return object;
  };
  ArchiveObject credentialWithoutKind("Credential");
  credentialWithoutKind.encode("identifier", Value::str("cred-1"));
  ArchiveObject badCredential = sample().archiveObject();
  badCredential.encodeObject("credential", credentialWithoutKind);
  ArchiveObject otherClass("Payment");
  otherClass.encode("passIdentifier", Value::str("P1"));

  const std::pair<const char*, ArchiveObject> cases[] = {
      {"no pass identifier", without("passIdentifier")},
      {"no credential", without("credential")},
      {"pass identifier of another type", with("passIdentifier", Value::i64(1))},
      {"recipient of another type", with("recipientIdentifier", Value::data(kelvo::Bytes{1}))},
      {"credential without kind", badCredential},
      {"another class", otherClass},
  };
  for (const auto& [name, object] : cases) {
    EXPECT_EQ(SharingRequest::fromArchiveObject(object), nullptr) << name;
    EXPECT_EQ(roundTrip(object), nullptr) << name;
  }
}

}  // namespace
