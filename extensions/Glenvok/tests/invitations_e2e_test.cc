// The invitation programs as the platform runs them: Moskel loaded as the
// compose view service, Glenvok as the messaging extension on the sender's
// and on the recipient's device.
#include <gtest/gtest.h>

#include "invitation_devices.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/urls/workspace.h"
#include "kelvo/wallet/hex.h"
#include "kelvo/wallet/invitation.h"
#include "kelvo/wallet/notice.h"
#include "kelvo/wallet/sharing.h"

namespace {

using namespace kelvo::messaging;
namespace wallet = kelvo::wallet;

// Both the address the recipient's device is created with and the one messages are sent to. The
// first test also searches the log for it, as text that must not appear there.
constexpr const char* kRecipient = "+15550101";

class InvitationsEndToEnd : public ::testing::Test {
 protected:
  // The services, log, notices and workspace are shared by the whole process, so the reset comes
  // first and the fixture's answers are loaded before the devices are created.
  // RefusedAndFailedSendsReportFalse calls this again for each case, which replaces the devices as
  // well.
  void SetUp() override {
    kelvo::ResetRuntime();
    ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::LoadText(INVITATIONS_FIXTURE)));
    std::string error;
    devices = InvitationDevices::create({MOSKEL_BUNDLE, GLENVOK_BUNDLE, "anna@example.com", kRecipient}, &error);
    ASSERT_NE(devices, nullptr) << error;
  }

  // Starts the flow on the sender's side. The credential is the same each time, so the pass
  // identifier alone decides what the pass library can supply for the invitation.
  void compose(const char* passIdentifier) {
    auto request = std::make_shared<wallet::SharingRequest>();
    request->passIdentifier = passIdentifier;
    request->credential = {"cred-1", "carKey"};
    devices->composeInvitation(request, {390, 844}, 3);
  }

  // Reads the invitation back out of the composer's message. It is null when no composer is
  // showing, so callers check it before use.
  std::shared_ptr<wallet::InvitationMessage> composedInvitation() {
    auto composer = devices->composer();
    return composer ? wallet::InvitationMessage::fromMessage(composer->message) : nullptr;
  }

  std::vector<std::string> openedURLs() {
    std::vector<std::string> urls;
    for (const auto& request : kelvo::urls::ApplicationWorkspace::defaultWorkspace().requests()) urls.push_back(request.url);
    return urls;
  }

  std::unique_ptr<InvitationDevices> devices;
};

// What the bubble shows and where, as one line to compare.
std::string describeBubble(const TranscriptBubble& bubble) {
  // The helper walks the view tree by position, so it depends on the order in which the extension
  // adds its subviews. The card is the first child two levels below the controller's view, and its
  // siblings are the parts read further down. A missing level makes at() throw.
  const auto& view = bubble.controller->view();
  const auto* card = view->subviews().at(0)->subviews().at(0)->subviews().at(0).get();
  // The cast is unchecked, so it may be applied to labels only.
  const auto text = [](const View* v) { return static_cast<const Label*>(v)->text; };
  const auto frame = [](const View* v) {
    const Rect r = v->frame();
    // Coordinates are cut to whole numbers, so 74.5 would print as 74 and differences below one
    // point do not show.
    return "(" + std::to_string(int(r.origin.x)) + "," + std::to_string(int(r.origin.y)) + " " + std::to_string(int(r.size.width)) +
           "x" + std::to_string(int(r.size.height)) + ")";
  };
  const auto& parts = view->subviews().at(0)->subviews().at(0)->subviews();
  std::string line = std::to_string(int(bubble.size.width)) + "x" + std::to_string(int(bubble.size.height)) +
                     " card" + frame(card);
  // Index 0 is the card, already printed, and index 1 is left out of the line. From index 2 on
  // each part is taken to be a label, so another kind of view added there would break the cast in
  // text.
  for (size_t i = 2; i < parts.size(); ++i) line += " '" + text(parts[i].get()) + "'" + frame(parts[i].get());
  return line;
}

// Follows one invitation through composing, authorising, delivery, drawing and tapping. Each stage
// uses what the one before it left behind, so the blocks cannot be reordered.
TEST_F(InvitationsEndToEnd, ComposeSendShowAndOpen) {
  compose("P1");
  auto composed = composedInvitation();
  ASSERT_NE(composed, nullptr);
  EXPECT_EQ(composed->phoneInvitation(), (wallet::SharingInvitation{"Issuer Co", "Model X", false}));
  EXPECT_EQ(composed->watchInvitation(), (wallet::SharingInvitation{"Issuer Co", "Model X", true}));
  ASSERT_TRUE(composed->dataString().has_value());
  EXPECT_TRUE(wallet::dataFromHexString(*composed->dataString()).has_value());
  EXPECT_EQ(composed->status(), wallet::kInvitationMessageStatusPending);

  devices->userSends({kRecipient});
  ASSERT_NE(devices->sheet(), nullptr);
  EXPECT_EQ(devices->sheet()->request().recipientName, "Bob L.");
  // Sending only brings up the sheet. The presenter hears nothing until the user authorises, and
  // then gets a single true.
  EXPECT_TRUE(devices->composeResults().empty());
  devices->userAuthorizes();
  EXPECT_EQ(devices->composeResults(), std::vector<bool>{true});
  EXPECT_EQ(devices->composer(), nullptr);
  EXPECT_EQ(devices->sheet(), nullptr);

  ASSERT_EQ(devices->recipientDevice().inbox().size(), 1u);
  auto received = wallet::InvitationMessage::fromMessage(devices->recipientDevice().inbox()[0]);
  ASSERT_NE(received, nullptr);
  // The archived request does not reach the recipient. The message arrives without data and with
  // status 0 instead of pending, and its two invitations now carry identifiers.
  EXPECT_EQ(received->dataString(), std::nullopt);
  EXPECT_EQ(received->status(), 0);
  EXPECT_EQ(received->phoneInvitation()->identifier, "inv-p");
  EXPECT_EQ(received->watchInvitation()->identifier, "inv-w");
  EXPECT_EQ(received->message()->layout,
            (MessageLayout{LiveLayout{{"Open this invitation in Wallet on a device that supports shared keys.", "Wallet"}}}));

  // Both sides draw the bubble; the recipient's is inset by the balloon tail.
  auto mine = devices->showOnSender(0);
  ASSERT_NE(mine.controller, nullptr);
  // The side margins mirror each other: 18 left and 230-18-188=24 right here, 24 left and
  // 300-24-258=18 right for the recipient. Inside the card the labels keep 10 from each edge and
  // 20 between them, so each is (188-20-20)/2=74 wide, and (258-20-20)/2=109 on the other side.
  EXPECT_EQ(describeBubble(mine),
            "230x189 card(18,18 188x113) 'Issuer Co'(28,28 74x15) 'Model X'(122,28 74x15)"
            " 'View Key Invitation'(18,145 188x15) 'Wallet'(18,160 188x15)");
  auto theirs = devices->showOnRecipient(400);
  ASSERT_NE(theirs.controller, nullptr);
  EXPECT_EQ(describeBubble(theirs),
            "300x235 card(24,18 258x159) 'Issuer Co'(34,28 109x15) 'Model X'(163,28 109x15)"
            " 'View Key Invitation'(24,191 258x15) 'Wallet'(24,206 258x15)");

  // A tap on the sender's own bubble also returns true but opens nothing. It has to be checked
  // before the recipient's tap, because the workspace's request list keeps growing.
  EXPECT_TRUE(MessagesApp::tap(mine));
  EXPECT_TRUE(openedURLs().empty());
  EXPECT_TRUE(MessagesApp::tap(theirs));
  // The phone invitation's identifier goes into identifier and the watch's into remoteIdentifier.
  EXPECT_EQ(openedURLs(), std::vector<std::string>{"Gorlap://invitation/?identifier=inv-p&remoteIdentifier=inv-w"});
  EXPECT_TRUE(wallet::NoticeCenter::shared().presented().empty());

  // Comes last so that it covers what was logged during the entire flow. Identifiers, addresses
  // and the recipient's name must not show up in any message.
  for (const auto& entry : kelvo::LogSink::entries()) {
    for (const char* secret : {"inv-p", "inv-w", kRecipient, "anna@example.com", "Bob"}) {
      EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.message;
    }
  }
}

// Two recipients are refused before a sheet appears. The composer stays open, so the presenter
// gets its false only once the user cancels.
TEST_F(InvitationsEndToEnd, AGroupConversationIsRefusedWithANotice) {
  compose("P1");
  devices->userSends({kRecipient, "+15550102"});
  EXPECT_EQ(devices->sheet(), nullptr);
  ASSERT_NE(devices->composer(), nullptr);
  EXPECT_TRUE(devices->composer()->lastSendRefused());
  ASSERT_EQ(wallet::NoticeCenter::shared().presented().size(), 1u);
  EXPECT_EQ(wallet::NoticeCenter::shared().presented()[0].message, "A key can be shared with one person at a time.");
  devices->userCancelsComposer();
  EXPECT_EQ(devices->composeResults(), std::vector<bool>{false});
  EXPECT_TRUE(devices->recipientDevice().inbox().empty());
}

TEST_F(InvitationsEndToEnd, ARecipientThatCannotAddCarKeysGetsTheNotice) {
  compose("P1");
  devices->userSends({kRecipient});
  devices->userAuthorizes();
  // Changed after the send, so the sender's half runs with the fixture's normal answers and only
  // the recipient's tap meets the empty list.
  kelvo::ServiceState::set(wallet::PassLibrary::kService, "addablePassKinds", kelvo::Value::array({}));
  auto theirs = devices->showOnRecipient(0);
  // The tap still counts as handled; the refusal shows in the notice and in the absence of an
  // opened URL.
  EXPECT_TRUE(MessagesApp::tap(theirs));
  EXPECT_TRUE(openedURLs().empty());
  ASSERT_EQ(wallet::NoticeCenter::shared().presented().size(), 1u);
  EXPECT_EQ(wallet::NoticeCenter::shared().presented()[0].header, "Cannot Open Invitation");
}

TEST_F(InvitationsEndToEnd, RefusedAndFailedSendsReportFalse) {
  struct Case { const char* name; const char* pass; bool declineSharing; bool authorize; bool deliveryFails; };
  const Case cases[] = {
      {"unknown pass", "P9", false, false, false},
      {"sharing declined", "P1", true, true, false},
      {"sheet cancelled", "P1", false, false, false},
      {"delivery fails", "P1", false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh start for each case keeps a declined service or a failing delivery from leaking into
    // the next one, and empties the list of compose results. The case's own settings must
    // therefore follow this call.
    SetUp();
    if (c.declineSharing) {
      kelvo::ServiceState::setUnavailable(wallet::AccessCredentialManager::kService, "receipts", {1, "declined"});
    }
    devices->senderDevice().setDeliveryFails(c.deliveryFails);
    compose(c.pass);
    devices->userSends({kRecipient});
    if (c.authorize) {
      devices->userAuthorizes();
    } else {
      devices->userCancelsSheet();
    }
    // Some failures may leave the composer open, and cancelling it then ends the flow. Either way
    // exactly one false must have been reported, not one for the failure and another for the
    // cancel.
    if (devices->composer()) devices->userCancelsComposer();
    EXPECT_EQ(devices->composeResults(), std::vector<bool>{false});
    EXPECT_TRUE(devices->recipientDevice().inbox().empty());
  }
}

TEST(InvitationsHosting, BundlesOfTheWrongKindAreRefused) {
  struct Case { const char* name; std::string extension; std::string composeService; const char* error; };
  const Case cases[] = {
      {"compose service as extension", MOSKEL_BUNDLE, MOSKEL_BUNDLE, "not a messaging extension"},
      {"no such extension", "/nonexistent/Glenvok.bundle", MOSKEL_BUNDLE, "not a bundle folder"},
      {"extension as compose service", GLENVOK_BUNDLE, GLENVOK_BUNDLE, "not a compose view service"},
      {"no such compose service", GLENVOK_BUNDLE, "/nonexistent/Moskel.bundle", "not a bundle folder"},
  };
  for (const auto& c : cases) {
    kelvo::ResetRuntime();
    std::string error;
    // The compose service goes first here, while Case lists the extension first. In each case one
    // of the bundles is unsuitable, and the error has to contain the reason; other text around it
    // is allowed.
    auto devices = InvitationDevices::create({c.composeService, c.extension, "anna@example.com", kRecipient}, &error);
    EXPECT_EQ(devices, nullptr) << c.name;
    EXPECT_NE(error.find(c.error), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
