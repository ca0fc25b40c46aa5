/*
 * Tests the hex helpers and the invitation's round trip through a message's data string. The
 * invitation tests write through one InvitationMessage and read through another, so what they
 * compare has passed through the text form.
 */
#include "kelvo/wallet/invitation.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/wallet/hex.h"

namespace {

using namespace kelvo::wallet;

TEST(KelvoWalletHex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(hexStringFromData({0x00, 0x1f, 0xab, 0xff}), "001fabff");
  EXPECT_EQ(hexStringFromData({}), "");
  // An optional result keeps two outcomes apart: empty text decodes to zero bytes, while bad text
  // gives none.
  struct Case { const char* text; std::optional<kelvo::Bytes> data; };
  const Case cases[] = {
      {"001fabff", kelvo::Bytes{0x00, 0x1f, 0xab, 0xff}},
      {"001FABFF", kelvo::Bytes{0x00, 0x1f, 0xab, 0xff}},
      {"", kelvo::Bytes{}},
      {"abc", std::nullopt},     // odd length
      {"zz", std::nullopt},      // not hex
      {"0x10", std::nullopt},
      {"12 4", std::nullopt},
      {"-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(dataFromHexString(c.text), c.data) << c.text;
}

// Makes identifiers that differ only in the last byte, the rest being zero.
kelvo::UuidBytes session(uint8_t last) {
  kelvo::UuidBytes bytes{};
  bytes[15] = last;
  return bytes;
}

TEST(KelvoWalletInvitation, FieldsTravelInTheUnderlyingMessage) {
  kelvo::ResetRuntime();
  InvitationMessage composed;
  EXPECT_EQ(composed.status(), kInvitationMessageStatusPending);
  composed.setDataString("0a0b");
  // The phone invitation has all its fields set and the watch invitation leaves two out, so both
  // written and omitted keys are covered.
  composed.setPhoneInvitation(SharingInvitation{"Issuer Co", "Model X", false, "inv-p", session(1)});
  composed.setWatchInvitation(SharingInvitation{"Issuer Co", "Model X", true, std::nullopt, std::nullopt});
  composed.setStatus(0);

  auto delivered = composed.message()->deliveredCopy();
  auto read = InvitationMessage::fromMessage(delivered);
  ASSERT_NE(read, nullptr);
  // The reader must wrap the very message it was given, not a copy; the write further down depends
  // on that.
  EXPECT_EQ(read->message(), delivered);
  EXPECT_EQ(read->dataString(), "0a0b");
  EXPECT_EQ(read->phoneInvitation(), composed.phoneInvitation());
  EXPECT_EQ(read->watchInvitation(), composed.watchInvitation());
  EXPECT_EQ(read->status(), 0);

  // Clearing the data through the wrapper must rewrite the delivered message, so a second wrapper
  // made from it finds none.
  read->setDataString(std::nullopt);
  auto again = InvitationMessage::fromMessage(delivered);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->dataString(), std::nullopt);
}

TEST(KelvoWalletInvitation, MalformedDataStringsAreNoInvitation) {
  // The smallest accepted text. The object cases below each depart from it in one respect, such as
  // version 2 or a status of true.
  const char* valid = R"({"kind":"com.velmor.wallet.invitation","version":1,"status":1})";
  const char* cases[] = {
      "",
      "not text form",
      "[]",
      R"({"kind":"other","version":1,"status":1})",
      R"({"kind":"com.velmor.wallet.invitation","version":2,"status":1})",
      R"({"kind":"com.velmor.wallet.invitation","version":1})",
      R"({"kind":"com.velmor.wallet.invitation","version":1,"status":"1"})",
      R"({"kind":"com.velmor.wallet.invitation","version":1,"status":true})",
      R"({"kind":"com.velmor.wallet.invitation","version":1,"status":1,"data":7})",
      R"({"kind":"com.velmor.wallet.invitation","version":1,"status":1,"phone":[]})",
      R"({"kind":"com.velmor.wallet.invitation","version":1,"status":1,"phone":{"issuer":"x"}})",
      R"({"kind":"com.velmor.wallet.invitation","version":1,"status":1,"watch":{"forWatch":true,"identifier":5}})",
      R"({"kind":"com.velmor.wallet.invitation","version":1,"status":1,"phone":{"forWatch":false,"sharingSessionIdentifier":"x"}})",
  };
  for (const char* text : cases) {
    auto message = std::make_shared<kelvo::messaging::Message>();
    message->dataString = text;
    EXPECT_EQ(InvitationMessage::fromMessage(message), nullptr) << text;
  }
  auto message = std::make_shared<kelvo::messaging::Message>();
  // A new message has no data string at all, unlike the first case, where the string exists but is
  // empty.
  EXPECT_EQ(InvitationMessage::fromMessage(message), nullptr);
  EXPECT_EQ(InvitationMessage::fromMessage(nullptr), nullptr);
  message->dataString = valid;
  // Shows that the refusals above come from the texts and not from the way the message is set up.
  EXPECT_NE(InvitationMessage::fromMessage(message), nullptr);
}

}  // namespace
