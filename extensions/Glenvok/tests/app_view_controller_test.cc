/*
 * Drives the controller through whole sends and taps, with the services answering from a JSON
 * text. A send test composes a message, starts the send, lets the presented sheet authorise or
 * cancel, drains the queues, and then reads the collected answers, the message and the log. The
 * transcript tests build on the same setup but show a received message and tap its bubble.
 * Services, notices, opened URLs and log are shared by the whole process, so SetUp resets the
 * runtime, and loops that count entries reset again for their cases.
 */
#include <gtest/gtest.h>

#include "ZQSubcredentialInvitationMessagesAppViewController.h"
#include "kelvo/foundation/Archive.h"
#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/foundation/TextForm.h"
#include "kelvo/urls/workspace.h"
#include "kelvo/wallet/hex.h"
#include "kelvo/wallet/log.h"
#include "kelvo/wallet/notice.h"

namespace {

using namespace glenvok;
using namespace kelvo::messaging;
namespace wallet = kelvo::wallet;

// The expectations below repeat these values: pass P1, the phone receipt inv-p ending in a1, the
// watch receipt inv-w ending in b2, and the contact Bob Lund. A receipt without forWatch counts as
// the phone's. Tests that need another answer replace a single key after loading.
constexpr const char* kFixture = R"({
  "wallet.passLibrary": {"answers": {
    "passes": [{"uniqueID": "P1", "organizationName": "Issuer Co", "localizedDescription": "Issuer Co Model X"}],
    "addablePassKinds": ["carKey"]}},
  "wallet.credentialSharing": {"answers": {"receipts": [
    {"invitationIdentifier": "inv-p", "sharingSessionIdentifier": {"#uuid": "00000000-0000-0000-0000-0000000000a1"}},
    {"invitationIdentifier": "inv-w", "sharingSessionIdentifier": {"#uuid": "00000000-0000-0000-0000-0000000000b2"},
     "forWatch": true}]}},
  "wallet.webService": {"answers": {"addReceiptsResult": 0}},
  "contacts": {"answers": {"contacts": [
    {"identifier": "c1", "givenName": "Bob", "familyName": "Lund", "addresses": ["+15550101"]}]}}
})";

// Must equal the contact's address in the JSON above, because the expected recipient name is found
// through it.
constexpr const char* kRecipient = "+15550101";

// Fills in only what the compose side knows. The pass object and the recipient are left empty, so
// a test can see that the controller adds them. P1 is the one pass the library holds; another
// identifier leads to a refusal.
wallet::SharingRequest request(const char* passIdentifier = "P1") {
  wallet::SharingRequest r;
  r.passIdentifier = passIdentifier;
  r.credential = {"cred-1", "carKey"};
  return r;
}

// A message as the compose service leaves it in the composer.
std::shared_ptr<Message> composed(std::optional<std::string> dataString) {
  wallet::InvitationMessage invitation;
  // The data string is the hex text of an archived sharing request. The two invitations below
  // start without identifiers, so one found after a send must have come from a receipt.
  invitation.setDataString(std::move(dataString));
  invitation.setPhoneInvitation(wallet::SharingInvitation{"Issuer Co", "Model X", false});
  invitation.setWatchInvitation(wallet::SharingInvitation{"Issuer Co", "Model X", true});
  invitation.message()->layout = LiveLayout{{"body", "Wallet"}};
  return invitation.message();
}

// Turns an archive into the hex text that a message carries. The refusal cases use it to wrap a
// readable archive with the wrong content, which gets past the hex check and fails later, in
// decoding.
std::string archivedHex(const kelvo::ArchiveObject& object) {
  return wallet::hexStringFromData(*kelvo::archive(object));
}

// A call without arguments lands here, since the other overload has no default. Passing
// std::nullopt or a string picks the other one, which takes the data string as it is.
std::shared_ptr<Message> composed(const wallet::SharingRequest& r = request()) {
  return composed(archivedHex(r.archiveObject()));
}

// Sets only the last byte, so uuid(0xa1) equals the session identifier ending in 00a1 in the JSON.
kelvo::UuidBytes uuid(uint8_t last) {
  kelvo::UuidBytes bytes{};
  bytes[15] = last;
  return bytes;
}

std::shared_ptr<Conversation> conversation(std::vector<std::string> recipients) {
  auto c = std::make_shared<Conversation>();
  c->recipientAddresses = std::move(recipients);
  return c;
}

// Returns the lines of one category in the order they were logged, which lets tests compare whole
// sequences.
std::vector<std::string> credentialLog() {
  return kelvo::LogSink::messages(wallet::kWalletLogSubsystem, "credential");
}

// Matches a complete line, not a part of one, so a changed suffix such as canOpen: 0 against
// canOpen: 1 is noticed.
bool logged(const std::string& line) {
  const auto lines = credentialLog();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class GlenvokSend : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before the load, so the answers go into a runtime that holds nothing from
    // the test before.
    kelvo::ResetRuntime();
    ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(kFixture)));
  }

  // Starts a send; `answers` collects what the completion said.
  void validate(const std::shared_ptr<Message>& message, std::vector<std::string> recipients = {kRecipient}) {
    controller->validateMessageForSending(message, conversation(std::move(recipients)), "",
                                          [this](bool send) { answers.push_back(send); });
  }

  // Acts on the sheet presented at the moment, which after two sends is the newer one. Draining
  // the queues carries the send through sharing, receipts and the sheet's finish, so callers can
  // check results right away. A failed assertion here leaves only this helper, and the calling
  // test goes on.
  void authorize() {
    auto sheet = wallet::PaymentAuthorizationCoordinator::presented();
    ASSERT_NE(sheet, nullptr);
    sheet->userAuthorizes();
    kelvo::RunUntilIdle();
  }

  // Held by shared_ptr because the controller gives out weak references to itself, and because one
  // test drops it in the middle of a send.
  std::shared_ptr<ZQSubcredentialInvitationMessagesAppViewController> controller =
      std::make_shared<ZQSubcredentialInvitationMessagesAppViewController>();
  // One entry per completion call, in order. Empty means a send is still held, and an extra entry
  // would reveal a send answered twice.
  std::vector<bool> answers;
};

TEST_F(GlenvokSend, ASentInvitationCarriesItsIdentifiersAndNoRequest) {
  auto message = composed();
  validate(message);
  EXPECT_TRUE(answers.empty());  // held until the sheet finishes
  // The pointer is kept because presented() returns null once the sheet has finished, while the
  // result is read only then.
  auto sheet = wallet::PaymentAuthorizationCoordinator::presented();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->request().passUniqueID, "P1");
  // Bob Lund is shortened to the given name and the family name's initial.
  EXPECT_EQ(sheet->request().recipientName, "Bob L.");
  EXPECT_FALSE(sheet->request().externalizedAuthenticationContext.empty());
  authorize();

  EXPECT_EQ(answers, std::vector<bool>{true});
  EXPECT_EQ(sheet->result()->status, wallet::kPaymentAuthorizationStatusSuccess);
  EXPECT_EQ(wallet::PaymentAuthorizationCoordinator::presented(), nullptr);
  // Reads the invitation back from the message itself, which proves that the changes were written
  // into what gets sent and not just into the controller's own object.
  auto sent = wallet::InvitationMessage::fromMessage(message);
  ASSERT_NE(sent, nullptr);
  // The request data must be gone before the message leaves, since it describes the sender's
  // credential and the recipient needs only the identifiers.
  EXPECT_EQ(sent->dataString(), std::nullopt);
  EXPECT_EQ(sent->status(), 0);
  EXPECT_EQ(sent->phoneInvitation(),
            (wallet::SharingInvitation{"Issuer Co", "Model X", false, "inv-p", uuid(0xa1)}));
  EXPECT_EQ(sent->watchInvitation(), (wallet::SharingInvitation{"Issuer Co", "Model X", true, "inv-w", uuid(0xb2)}));

  const auto& shared = wallet::AccessCredentialManager::shared().sent();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].request.passIdentifier, "P1");
  // The composed request names the pass only by identifier, so this object was looked up in the
  // pass library during the send.
  ASSERT_NE(shared[0].request.pass, nullptr);
  EXPECT_EQ(shared[0].request.pass->organizationName, "Issuer Co");
  EXPECT_EQ(shared[0].request.recipientIdentifier, kRecipient);
  EXPECT_EQ(shared[0].request.recipientName, "Bob L.");
  // Sharing uses the very context that the sheet was given, so the user's authorisation of the
  // sheet covers the sharing call.
  EXPECT_EQ(shared[0].externalizedAuthenticationContext, sheet->request().externalizedAuthenticationContext);
  const auto& stored = wallet::WebServiceTargetDevice::shared().stored();
  // One stored entry for each of the two receipts, and the first is filed under the credential's
  // identifier.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].first, "cred-1");

  // The full list is compared, so an added, missing or moved line fails the test. It also pins the
  // order of steps: receipts are handled before the sheet finishes, and the identifiers go into
  // the message after that.
  const std::vector<std::string> expected = {
      "Validate message for sending and present Prenta sheet",
      "Got authorization starting to share.",
      "Sharing succeeded with receipts: <private>",
      "Added receipts to target device: 0",
      "Authorization did finish",
      "<private>: phoneInvitationIdentifier: <private>",
      "<private>: watchInvitationIdentifier: <private>",
  };
  EXPECT_EQ(credentialLog(), expected);
}

TEST_F(GlenvokSend, PhoneOnlyReceiptsLeaveTheWatchInvitationAlone) {
  // Neither receipt has forWatch, so both are phone receipts: "old" is stored first and inv-p then
  // replaces it.
  kelvo::ServiceState::set(wallet::AccessCredentialManager::kService, "receipts", kelvo::testing::ParseText(R"([
      {"invitationIdentifier": "old", "sharingSessionIdentifier": {"#uuid": "00000000-0000-0000-0000-000000000001"}},
      {"invitationIdentifier": "inv-p", "sharingSessionIdentifier": {"#uuid": "00000000-0000-0000-0000-0000000000a1"}}])"));
  auto message = composed();
  validate(message);
  authorize();
  EXPECT_EQ(answers, std::vector<bool>{true});
  auto sent = wallet::InvitationMessage::fromMessage(message);
  EXPECT_EQ(sent->phoneInvitation()->identifier, "inv-p");  // the later receipt wins
  EXPECT_EQ(sent->phoneInvitation()->sharingSessionIdentifier, uuid(0xa1));
  // Equal to the invitation as composed, so a missing watch receipt neither removes it nor gives
  // it a blank identifier.
  EXPECT_EQ(sent->watchInvitation(), (wallet::SharingInvitation{"Issuer Co", "Model X", true}));
  EXPECT_FALSE(logged("<private>: watchInvitationIdentifier: <private>"));
}

TEST_F(GlenvokSend, EveryRefusalAnswersFalseAtOnceWithoutASheet) {
  // Archives without trouble and has a pass identifier, but under another class name, so decoding
  // has to check the class as well.
  kelvo::ArchiveObject otherClass("Payment");
  otherClass.encode("passIdentifier", kelvo::Value::str("P1"));
  // Has the right class name but lacks the credential, which decoding must reject as incomplete.
  kelvo::ArchiveObject noCredential("SharingRequest");
  noCredential.encode("passIdentifier", kelvo::Value::str("P1"));
  // A data string is present here, yet it does not parse as an invitation. That has to end like
  // absent request data.
  auto notAnInvitation = std::make_shared<Message>();
  notAnInvitation->dataString = "{}";

  struct Case {
    const char* name;
    std::shared_ptr<Message> message;
    std::vector<std::string> recipients;
    // Null where the log line ends in the decoder's own text; then only the fixed beginning of the
    // line is compared.
    const char* line;
  };
  // The cases follow the order of the checks. "0g" has a character that is not a hex digit and
  // "abc" has an odd length, so neither yields bytes. "00ff10" does yield three bytes and fails
  // one step later, in decoding. P9 decodes well but is not in the pass library, so no
  // authorisation can be built for it.
  const Case cases[] = {
      {"group", composed(), {kRecipient, "+15550102"}, "ZirEru is not available in group conversations"},
      {"no data", composed(std::nullopt), {kRecipient}, "Error: Sharing Request Data is nil. Cannot send invitation"},
      {"bad hex", composed(std::string("0g")), {kRecipient}, "Error: Sharing Request Data is nil. Cannot send invitation"},
      {"odd hex", composed(std::string("abc")), {kRecipient}, "Error: Sharing Request Data is nil. Cannot send invitation"},
      {"not an invitation", notAnInvitation, {kRecipient}, "Error: Sharing Request Data is nil. Cannot send invitation"},
      {"no message", nullptr, {kRecipient}, "Error: Sharing Request Data is nil. Cannot send invitation"},
      {"not an archive", composed(std::string("00ff10")), {kRecipient}, nullptr},
      {"another class", composed(archivedHex(otherClass)), {kRecipient}, nullptr},
      {"missing fields", composed(archivedHex(noCredential)), {kRecipient}, nullptr},
      {"no recipient", composed(), {}, "Error: Conversation has no recipient. Cannot send invitation"},
      {"unknown pass", composed(request("P9")), {kRecipient},
       "Error: No authorization for the pass of the sharing request. Cannot send invitation"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Needed for every case because exactly two log lines are expected below. The controller is
    // not replaced, so a refusal must also leave nothing behind that would disturb the next send.
    kelvo::ResetRuntime();
    ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(kFixture)));
    answers.clear();
    const auto before = c.message ? c.message->dataString : std::nullopt;
    validate(c.message, c.recipients);
    // Checked before the queues run, which shows that a refusal answers within the call itself.
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(wallet::PaymentAuthorizationCoordinator::presented(), nullptr);
    const auto lines = credentialLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Validate message for sending and present Prenta sheet");
    if (c.line) {
      EXPECT_EQ(lines[1], c.line);
    } else {
      EXPECT_TRUE(lines[1].starts_with("Error: Sharing Request could not be decoded: ")) << lines[1];
    }
    if (c.message) {
      EXPECT_EQ(c.message->dataString, before);
    }
    // Running the queues now would bring out a late second answer or a sharing call started in
    // spite of the refusal.
    kelvo::RunUntilIdle();
    EXPECT_EQ(answers.size(), 1u);
    EXPECT_TRUE(wallet::AccessCredentialManager::shared().sent().empty());
  }
}

TEST_F(GlenvokSend, AGroupConversationGetsTheNotice) {
  validate(composed(), {kRecipient, "+15550102"});
  const auto& notices = wallet::NoticeCenter::shared().presented();
  ASSERT_EQ(notices.size(), 1u);
  // Compared as a whole below, so the fields not set here must keep their defaults in the
  // presented notice too.
  wallet::SystemNotice expected;
  expected.doNotDismissOnUnlock = true;
  expected.allowMenuButtonDismissal = true;
  expected.message = "A key can be shared with one person at a time.";
  expected.defaultButton = "OK";
  EXPECT_EQ(notices[0], expected);
  // The send was already answered when the notice appeared. Pressing its button must not answer it
  // again.
  EXPECT_TRUE(wallet::NoticeCenter::shared().pressDefaultButton());
  EXPECT_EQ(answers, std::vector<bool>{false});
}

TEST_F(GlenvokSend, AFailedSharingSendsNothing) {
  struct Case { const char* name; bool unavailable; const char* receipts; };
  // An unreachable service and an empty receipt list both count as failed sharing. With only a
  // watch receipt the sharing succeeds and the sheet reports success, but the message is still
  // held back because no phone identifier was stored.
  const Case cases[] = {
      {"error", true, nullptr},
      {"no receipts", false, "[]"},
      {"only a watch receipt", false,
       R"([{"invitationIdentifier": "inv-w", "sharingSessionIdentifier": {"#uuid": "00000000-0000-0000-0000-0000000000b2"}, "forWatch": true}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::ResetRuntime();
    ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(kFixture)));
    if (c.unavailable) {
      kelvo::ServiceState::setUnavailable(wallet::AccessCredentialManager::kService, "receipts", {3, "declined"});
    } else {
      kelvo::ServiceState::set(wallet::AccessCredentialManager::kService, "receipts",
                               kelvo::testing::ParseText(c.receipts));
    }
    answers.clear();
    auto message = composed();
    const auto before = message->dataString;
    validate(message);
    auto sheet = wallet::PaymentAuthorizationCoordinator::presented();
    authorize();
    EXPECT_EQ(answers, std::vector<bool>{false});
    // Identifiers and request removal are written only for a send that goes through, so the
    // message stays exactly as composed.
    EXPECT_EQ(message->dataString, before);
    EXPECT_TRUE(logged("<private>: No invitationIdentifier. Message not send"));
    // The unavailable case has a null receipts pointer, so that flag must be tested first;
    // building a std::string from null is undefined.
    if (!c.unavailable && std::string(c.receipts) != "[]") {
      EXPECT_EQ(sheet->result()->status, wallet::kPaymentAuthorizationStatusSuccess);
    } else {
      EXPECT_EQ(sheet->result()->status, wallet::kPaymentAuthorizationStatusFailure);
      EXPECT_TRUE(logged("Sharing failed with error: <private>"));
    }
  }
}

// No authorisation means no sharing call, so the answer comes from the sheet's finish alone.
TEST_F(GlenvokSend, ACancelledSheetAnswersFalse) {
  auto message = composed();
  validate(message);
  wallet::PaymentAuthorizationCoordinator::presented()->userCancels();
  kelvo::RunUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(wallet::AccessCredentialManager::shared().sent().empty());
}

// The first send leaves inv-p in the controller and the second gets no receipts. If the fields
// were not cleared between sends, the second message would find the old identifier and go out with
// it.
TEST_F(GlenvokSend, ALaterFailedSendNeverShipsTheEarlierInvitation) {
  validate(composed());
  authorize();
  ASSERT_EQ(answers, std::vector<bool>{true});
  kelvo::ServiceState::set(wallet::AccessCredentialManager::kService, "receipts", kelvo::testing::ParseText("[]"));
  auto second = composed();
  validate(second);
  authorize();
  EXPECT_EQ(answers, (std::vector<bool>{true, false}));
  auto invitation = wallet::InvitationMessage::fromMessage(second);
  EXPECT_EQ(invitation->phoneInvitation()->identifier, std::nullopt);
  // Still pending and still holding its request data, as a message that was never completed should
  // be.
  EXPECT_EQ(invitation->status(), wallet::kInvitationMessageStatusPending);
  EXPECT_TRUE(invitation->dataString().has_value());
}

TEST_F(GlenvokSend, ANewSendAnswersAnAbandonedOneAndIgnoresItsSheet) {
  validate(composed());
  auto first = wallet::PaymentAuthorizationCoordinator::presented();
  auto message = composed();
  validate(message);
  // The abandoned send is answered as soon as the new one starts, before either sheet has been
  // used.
  EXPECT_EQ(answers, std::vector<bool>{false});
  auto second = wallet::PaymentAuthorizationCoordinator::presented();
  ASSERT_NE(second, first);
  first->userAuthorizes();  // the old sheet still reaches its delegate
  kelvo::RunUntilIdle();
  // The old sheet gets a failure instead of silence. Its authorisation and its finish must not
  // touch the newer send, so the answers are unchanged and nothing has been shared.
  EXPECT_EQ(first->result()->status, wallet::kPaymentAuthorizationStatusFailure);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(wallet::AccessCredentialManager::shared().sent().empty());
  authorize();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));
  EXPECT_EQ(wallet::InvitationMessage::fromMessage(message)->phoneInvitation()->identifier, "inv-p");
}

TEST_F(GlenvokSend, ServiceAnswersTouchTheSendOnlyOnTheMainQueue) {
  validate(composed());
  wallet::PaymentAuthorizationCoordinator::presented()->userAuthorizes();
  // Hold the main queue once the sharing call is out: the service's answer
  // arrives on its own queue and must wait for the main queue.
  kelvo::DispatchQueue::main()->async([] { kelvo::DispatchQueue::main()->suspend(); });
  kelvo::RunUntilIdle();
  // The sharing call has been made, yet its success is not logged and the send is not answered:
  // the result is waiting for the main queue instead of being handled on the service's queue.
  EXPECT_EQ(wallet::AccessCredentialManager::shared().sent().size(), 1u);
  EXPECT_TRUE(logged("Got authorization starting to share."));
  EXPECT_FALSE(logged("Sharing succeeded with receipts: <private>"));
  EXPECT_TRUE(answers.empty());
  // Releases the waiting result; the rest of the send then runs to its normal end.
  kelvo::DispatchQueue::main()->resume();
  kelvo::RunUntilIdle();
  EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(GlenvokSend, AControllerGoneWhileSharingFailsTheSheetAndTheSend) {
  auto message = composed();
  validate(message);
  auto sheet = wallet::PaymentAuthorizationCoordinator::presented();
  sheet->userAuthorizes();
  // Queued behind the work that the authorisation has already put on the main queue, so the
  // controller goes away while sharing is under way. Its destructor answers the send false.
  kelvo::DispatchQueue::main()->async([this] { controller.reset(); });
  kelvo::RunUntilIdle();
  // The sheet must be answered even though the controller is gone, or it would wait for a result
  // that can no longer come.
  EXPECT_EQ(sheet->result()->status, wallet::kPaymentAuthorizationStatusFailure);
  EXPECT_EQ(answers, std::vector<bool>{false});
  EXPECT_TRUE(message->dataString.has_value());
}

// A sheet that asks without a handler: nothing to answer, nothing stored,
// and the send is answered false when the sheet finishes.
TEST_F(GlenvokSend, AnAuthorizationWithoutAHandlerStoresNothing) {
  struct Case { const char* name; bool sharingFails; bool otherSheet; };
  const Case cases[] = {
      {"shared", false, false},
      {"sharing fails", true, false},
      {"a sheet of no send", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelvo::ResetRuntime();
    ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(kFixture)));
    if (c.sharingFails) {
      kelvo::ServiceState::setUnavailable(wallet::AccessCredentialManager::kService, "receipts", {3, "declined"});
    }
    answers.clear();
    auto message = composed();
    const auto before = message->dataString;
    validate(message);
    auto sheet = wallet::PaymentAuthorizationCoordinator::presented();
    ASSERT_NE(sheet, nullptr);
    auto other = wallet::PaymentAuthorizationCoordinator::create(std::make_shared<wallet::PaymentRequest>());
    ASSERT_NE(other, nullptr);
    // Called directly because a presented sheet brings its own handler. The last case passes a
    // sheet that belongs to no send and must be ignored without sharing.
    controller->paymentAuthorizationCoordinatorDidAuthorizeContext(c.otherSheet ? *other : *sheet, nullptr);
    kelvo::RunUntilIdle();
    // The send's own sheet does start sharing without a handler, and the failing case counts too,
    // since the call is recorded before its answer is known.
    EXPECT_EQ(wallet::AccessCredentialManager::shared().sent().size(), c.otherSheet ? 0u : 1u);
    EXPECT_TRUE(answers.empty());
    sheet->userCancels();
    kelvo::RunUntilIdle();
    // In the first case the sharing worked, but its receipts were not kept, so the finish finds no
    // phone identifier and answers false.
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(message->dataString, before);
    EXPECT_EQ(wallet::InvitationMessage::fromMessage(message)->phoneInvitation()->identifier, std::nullopt);
  }
}

TEST_F(GlenvokSend, NoIdentifierAddressOrReceiptReachesTheLog) {
  validate(composed());
  authorize();
  auto received = composed();
  auto invitation = wallet::InvitationMessage::fromMessage(received);
  // Gives the received invitation an identifier, so the tap below takes the path that logs about
  // opening it.
  invitation->setPhoneInvitation(wallet::SharingInvitation{"Issuer Co", "Model X", false, "inv-p", uuid(1)});
  controller->setPresentationStyle(PresentationStyle::Transcript);
  auto c = conversation({kRecipient});
  c->selectedMessage = received;
  controller->willBecomeActiveWithConversation(c);
  controller->messageBubbleViewController->didTapMessage();
  ASSERT_FALSE(kelvo::LogSink::entries().empty());
  // Goes through the entries of all subsystems, and checks the full text as well as the public
  // one, so marking a value private is not enough if the value itself is still recorded.
  for (const auto& entry : kelvo::LogSink::entries()) {
    for (const char* secret : {"inv-p", "inv-w", kRecipient, "Bob", "lactx", "00000000-0000"}) {
      EXPECT_EQ(entry.message.find(secret), std::string::npos) << entry.message;
      EXPECT_EQ(entry.publicMessage.find(secret), std::string::npos) << entry.publicMessage;
    }
  }
}

// Inherits the setup, the controller and the JSON answers, and adds what is needed on the
// receiving side.
class GlenvokTranscript : public GlenvokSend {
 protected:
  // A received message as the recipient's device shows it.
  std::shared_ptr<Message> received(std::optional<std::string> phoneIdentifier,
                                    std::optional<std::string> watchIdentifier, bool isFromMe = false) {
    // Starts without request data and takes status 0 below, matching what a completed send leaves
    // in a message.
    auto message = composed(std::nullopt);
    auto invitation = wallet::InvitationMessage::fromMessage(message);
    invitation->setPhoneInvitation(wallet::SharingInvitation{"Issuer Co", "Model X", false, phoneIdentifier});
    invitation->setWatchInvitation(wallet::SharingInvitation{"Issuer Co", "Model X", true, watchIdentifier});
    invitation->setStatus(0);
    // The setters above write through to the message, so the copy has to be made after them to
    // contain their values. The sender flag is then set on the copy, which is what the controller
    // is shown.
    auto delivered = message->deliveredCopy();
    delivered->isFromMe = isFromMe;
    return delivered;
  }

  void show(const std::shared_ptr<Message>& message, PresentationStyle style = PresentationStyle::Transcript) {
    // The style is set before activation because activation reads it to choose the child
    // controller.
    controller->setPresentationStyle(style);
    auto c = conversation({kRecipient});
    c->selectedMessage = message;
    controller->willBecomeActiveWithConversation(c);
  }

  // Also checks that requests were marked sensitive and carried no options, so tests that compare
  // the URLs cover this as well.
  std::vector<std::string> openedURLs() {
    std::vector<std::string> urls;
    for (const auto& request : kelvo::urls::ApplicationWorkspace::defaultWorkspace().requests()) {
      EXPECT_TRUE(request.sensitive);
      EXPECT_TRUE(request.options.empty());
      urls.push_back(request.url);
    }
    return urls;
  }
};

TEST_F(GlenvokTranscript, ContentSizeFollowsTheOfferedWidth) {
  struct Case { double offered; Size size; };
  // The offered height is 999 throughout and has no effect on the results.
  const Case cases[] = {{0, {230, 189}}, {400, {300, 235}}, {401, {301, 236}}, {2, {2, 41}}};
  for (const auto& c : cases) {
    EXPECT_EQ(controller->contentSizeThatFits({c.offered, 999}), c.size) << c.offered;
  }
}

TEST_F(GlenvokTranscript, TheTranscriptStyleShowsTheBubbleAsAChild) {
  // Set before activation, so that the bubble can be seen to take over the parent's full bounds
  // when it is installed.
  controller->view()->setFrame(Rect::make(0, 0, 300, 190));
  show(received("inv-p", std::nullopt));
  auto bubble = controller->messageBubbleViewController;
  ASSERT_NE(bubble, nullptr);
  ASSERT_EQ(controller->childViewControllers().size(), 1u);
  EXPECT_EQ(controller->childViewControllers()[0], bubble);
  EXPECT_EQ(bubble->movedToParent(), controller.get());
  EXPECT_FALSE(bubble->isFromMe);
  EXPECT_EQ(bubble->bubbleView->contentInset, AppExtensionViewController::balloonMaskEdgeInsets());
  EXPECT_EQ(bubble->view()->frame(), Rect::make(0, 0, 300, 190));
  EXPECT_EQ(bubble->bubbleView->frame(), Rect::make(0, 0, 300, 190));
  EXPECT_EQ(bubble->view()->autoresizingMask, autoresizing::kFlexibleWidth | autoresizing::kFlexibleHeight);
  // The last subview lies on top, so nothing in the parent covers the bubble.
  EXPECT_EQ(controller->view()->subviews().back(), bubble->view());
  EXPECT_TRUE(logged("Glenvok Extension: Will become active with conversation: <private>, recipientAddresses:<private>"));
  EXPECT_TRUE(logged("Create view controller for transcript presentation style in conversation: <private>"));
  EXPECT_TRUE(logged("Present view controller: <private>"));
}

TEST_F(GlenvokTranscript, OtherStylesAndNonInvitationsShowNothing) {
  show(received("inv-p", std::nullopt), PresentationStyle::Expanded);
  // The log shows the style's numeric value. This activation installs nothing, so the final checks
  // hold for both attempts.
  EXPECT_TRUE(logged("Unhandled presentation style: 1"));
  auto plain = std::make_shared<Message>();
  plain->dataString = "hello";
  show(plain);
  EXPECT_TRUE(logged("Error: Selected message carries no invitation. No bubble shown"));
  EXPECT_EQ(controller->messageBubbleViewController, nullptr);
  EXPECT_TRUE(controller->childViewControllers().empty());
}

TEST_F(GlenvokTranscript, TappingAReceivedInvitationOpensTheWallet) {
  struct Case { const char* name; std::optional<std::string> phone; std::optional<std::string> watch; const char* url; };
  // The phone identifier becomes identifier and the watch one remoteIdentifier, which is left out
  // when absent. Letters, digits and - . _ ~ stay as they are, and other characters are
  // percent-encoded: in "a&b=c" the & turns into %26 and the = into %3D, so they cannot be read as
  // separators of the query.
  const Case cases[] = {
      {"both", "inv-p", "inv-w", "Gorlap://invitation/?identifier=inv-p&remoteIdentifier=inv-w"},
      {"phone only", "inv-p", std::nullopt, "Gorlap://invitation/?identifier=inv-p"},
      {"unreserved", "A-z_0.9~", std::nullopt, "Gorlap://invitation/?identifier=A-z_0.9~"},
      {"needs encoding", "a&b=c", "x#/y z", "Gorlap://invitation/?identifier=a%26b%3Dc&remoteIdentifier=x%23%2Fy%20z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The opened URLs and the log are cleared for each case, or the URL of an earlier case would
    // still be in the list.
    kelvo::urls::ApplicationWorkspace::defaultWorkspace().reset();
    kelvo::LogSink::clear();
    show(received(c.phone, c.watch));
    controller->messageBubbleViewController->didTapMessage();
    EXPECT_EQ(openedURLs(), std::vector<std::string>{c.url});
    EXPECT_TRUE(logged("Open subcredential invitation with phoneInvitationIdentifier: <private>"));
    // The line about the watch must appear exactly when there is a watch identifier, so its
    // absence is checked as well.
    EXPECT_EQ(logged("Open subcredential invitation with watchInvitationIdentifier: <private>"), c.watch.has_value());
    EXPECT_TRUE(wallet::NoticeCenter::shared().presented().empty());
  }
}

TEST_F(GlenvokTranscript, AnInvitationThatCannotBeOpenedGetsTheNotice) {
  struct Case { const char* name; std::optional<std::string> phone; bool canAdd; const char* line; };
  // canOpen reports only whether the device can add car keys. The second case therefore logs 1 and
  // still fails, because the phone identifier is missing and the watch identifier alone does not
  // open anything.
  const Case cases[] = {
      {"no car keys here", "inv-p", false,
       "Fail to open subcredential invitation with phoneInvitationIdentifier: <private>, canOpen: 0"},
      {"no phone identifier", std::nullopt, true,
       "Fail to open subcredential invitation with phoneInvitationIdentifier: <private>, canOpen: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    wallet::NoticeCenter::shared().reset();
    // An empty list stands for a device that cannot add car keys. It is replaced on every pass, so
    // the second case does not inherit the first one's answer.
    kelvo::ServiceState::set(wallet::PassLibrary::kService, "addablePassKinds",
                             c.canAdd ? kelvo::testing::ParseText(R"(["carKey"])") : kelvo::Value::array({}));
    show(received(c.phone, "inv-w"));
    controller->messageBubbleViewController->didTapMessage();
    EXPECT_TRUE(openedURLs().empty());
    EXPECT_TRUE(logged(c.line));
    const auto& notices = wallet::NoticeCenter::shared().presented();
    ASSERT_EQ(notices.size(), 1u);
    wallet::SystemNotice expected;
    expected.doNotDismissOnUnlock = true;
    expected.allowMenuButtonDismissal = true;
    expected.header = "Cannot Open Invitation";
    expected.message = "Open this invitation in Wallet on a device that supports shared keys.";
    expected.defaultButton = "OK";
    EXPECT_EQ(notices[0], expected);
  }
}

// The tap is dropped without a notice, since the sender's own invitation is not an error.
TEST_F(GlenvokTranscript, MyOwnInvitationDoesNotOpen) {
  show(received("inv-p", "inv-w", true));
  EXPECT_TRUE(controller->messageBubbleViewController->isFromMe);
  controller->messageBubbleViewController->didTapMessage();
  EXPECT_TRUE(openedURLs().empty());
  EXPECT_TRUE(wallet::NoticeCenter::shared().presented().empty());
}

}  // namespace
