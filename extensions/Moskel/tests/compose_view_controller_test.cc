/*
 * Tests the compose controller directly, without a host process or devices around it. A fake
 * presenter records the reported results, and the pass library is answered from a small text
 * loaded into the shared service state. Tests send a request through the controller, then read the
 * invitation back from its composer or trigger the composer's result. The last test covers the
 * application and its delegate instead.
 */
#include <gtest/gtest.h>

#include "MoskelApplication.h"
#include "ZQServiceSubcredentialMessageComposeViewController.h"
#include "kelvo/foundation/Archive.h"
#include "kelvo/foundation/Log.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/wallet/hex.h"
#include "kelvo/wallet/invitation.h"
#include "kelvo/wallet/log.h"

namespace {

using namespace moskel;
using namespace kelvo::messaging;
namespace wallet = kelvo::wallet;

// Keeps every reported result in order, so tests can check the number of reports as well as their
// values.
struct Presenter : wallet::SubcredentialMessageComposeHost {
  std::vector<bool> results;
  void messageComposeViewControllerDidFinishWithResult(bool sent) override { results.push_back(sent); }
};

class MoskelCompose : public ::testing::Test {
 protected:
  void SetUp() override {
    kelvo::ResetRuntime();
    // P1 is a payment pass with an issuer and a description. P2 exists but is not a payment pass,
    // which makes it a different route to an invitation without issuer than an unknown identifier.
    ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(R"({"wallet.passLibrary": {"answers": {"passes": [
        {"uniqueID": "P1", "organizationName": "Issuer Co", "localizedDescription": "Issuer Co Model X"},
        {"uniqueID": "P2", "paymentPass": false}]}}})")));
    controller->setRemoteViewControllerProxy(presenter);
  }

  std::shared_ptr<wallet::InvitationMessage> compose(const char* passIdentifier) {
    auto request = std::make_shared<wallet::SharingRequest>();
    request->passIdentifier = passIdentifier;
    request->credential = {"cred-1", "carKey"};
    bool completed = false;
    // The lambda refers to a local variable, which works because the controller calls the handler
    // before setSharingRequest returns. The check below holds it to that.
    controller->setSharingRequest(request, [&] { completed = true; });
    EXPECT_TRUE(completed);
    return wallet::InvitationMessage::fromMessage(controller->messageComposeViewController->message);
  }

  std::shared_ptr<ZQServiceSubcredentialMessageComposeViewController> controller =
      ZQServiceSubcredentialMessageComposeViewController::create();
  // The controller holds the presenter only weakly, so this pointer is what keeps it alive during
  // a test.
  std::shared_ptr<Presenter> presenter = std::make_shared<Presenter>();
};

TEST_F(MoskelCompose, BuildsTheInvitationMessageAndPresentsTheComposer) {
  auto invitation = compose("P1");
  ASSERT_NE(invitation, nullptr);
  EXPECT_EQ(controller->presentedViewController(), controller->messageComposeViewController.get());
  EXPECT_TRUE(controller->lastPresentationAnimated());
  EXPECT_EQ(invitation->status(), wallet::kInvitationMessageStatusPending);
  EXPECT_EQ(invitation->phoneInvitation(), (wallet::SharingInvitation{"Issuer Co", "Model X", false}));
  EXPECT_EQ(invitation->watchInvitation(), (wallet::SharingInvitation{"Issuer Co", "Model X", true}));
  EXPECT_EQ(invitation->message()->layout,
            (MessageLayout{LiveLayout{{"Open this invitation in Wallet on a device that supports shared keys.", "Wallet"}}}));

  ASSERT_TRUE(invitation->dataString().has_value());
  auto data = wallet::dataFromHexString(*invitation->dataString());
  ASSERT_TRUE(data.has_value());
  // Decodes the hexadecimal text and unarchives it with the classes a sharing request allows, to
  // show that the request survives the round trip and not merely that some data is there.
  auto archived = kelvo::unarchive(*data, wallet::SharingRequest::archiveClasses());
  ASSERT_TRUE(archived.has_value());
  auto request = wallet::SharingRequest::fromArchiveObject(*archived);
  ASSERT_NE(request, nullptr);
  EXPECT_EQ(request->passIdentifier, "P1");
  EXPECT_EQ(request->credential, (wallet::Credential{"cred-1", "carKey"}));

  // The whole list is compared, so an extra line in this category fails the test too, as does an
  // invitation logged in the clear.
  const std::vector<std::string> expected = {"Compose message with invitation for phone: <private>",
                                             "Compose message with invitation for watch: <private>"};
  EXPECT_EQ(kelvo::LogSink::messages(wallet::kWalletLogSubsystem, "general"), expected);
}

TEST_F(MoskelCompose, AMissingPassStillComposesWithoutIssuer) {
  // P9 is not in the library and P2 is not a payment pass. Both runs share one controller, so the
  // second also shows that an earlier message does not get in the way.
  for (const char* pass : {"P9", "P2"}) {
    auto invitation = compose(pass);
    ASSERT_NE(invitation, nullptr) << pass;
    EXPECT_EQ(invitation->phoneInvitation(), (wallet::SharingInvitation{std::nullopt, std::nullopt, false})) << pass;
    EXPECT_EQ(invitation->watchInvitation(), (wallet::SharingInvitation{std::nullopt, std::nullopt, true})) << pass;
    EXPECT_TRUE(invitation->dataString().has_value());
  }
}

TEST_F(MoskelCompose, NoRequestGivesAMessageWithoutData) {
  // Both arguments are null: the composer must still receive a message, and the missing handler
  // must not be called.
  controller->setSharingRequest(nullptr, nullptr);
  auto invitation = wallet::InvitationMessage::fromMessage(controller->messageComposeViewController->message);
  ASSERT_NE(invitation, nullptr);
  EXPECT_EQ(invitation->dataString(), std::nullopt);
}

TEST_F(MoskelCompose, OnlyASentMessageReportsTrue) {
  struct Case { MessageComposeResult result; bool sent; };
  const Case cases[] = {
      {MessageComposeResult::Sent, true}, {MessageComposeResult::Cancelled, false}, {MessageComposeResult::Failed, false}};
  for (const auto& c : cases) {
    // Composes again each time, because the previous result dismissed the composer. Checking the
    // last result here and the total of 3 at the end shows that each case reports once.
    compose("P1");
    controller->messageComposeViewControllerDidFinishWithResult(*controller->messageComposeViewController, c.result);
    EXPECT_EQ(controller->presentedViewController(), nullptr);
    EXPECT_TRUE(controller->lastPresentationAnimated());
    ASSERT_FALSE(presenter->results.empty());
    EXPECT_EQ(presenter->results.back(), c.sent);
  }
  EXPECT_EQ(presenter->results.size(), 3u);
}

TEST_F(MoskelCompose, TheComposerReportsToTheController) {
  compose("P1");
  // Goes through the composer itself, so it fails if create() does not connect the delegate. The
  // previous test calls the delegate method directly and would not notice.
  controller->messageComposeViewController->userCancels();
  EXPECT_EQ(presenter->results, std::vector<bool>{false});
}

TEST_F(MoskelCompose, DisplayPropertiesAndInterfaces) {
  controller->setDisplayPropertiesWithScreenSize({390, 844}, 3);
  EXPECT_EQ(wallet::displayProperties().screenSize, (Size{390, 844}));
  EXPECT_EQ(wallet::displayProperties().scale, 3);
  // The size and scale are readable in the log, since the size is marked public and the scale is a
  // plain number.
  EXPECT_EQ(kelvo::LogSink::messages(wallet::kWalletLogSubsystem, "general"),
            std::vector<std::string>{"Setting display properties with screenSize={390, 844} scale=3"});
  EXPECT_EQ(controller->exportedInterface(), wallet::subcredentialMessageComposeServiceInterface());
  EXPECT_EQ(controller->remoteViewControllerInterface(), wallet::subcredentialMessageComposeHostInterface());
  EXPECT_TRUE(controller->shouldAutorotate());
  // The presenter reads the toolkit's orientation mask: portrait alone is bit 1.
  EXPECT_EQ(controller->supportedInterfaceOrientations(), 2ul);
}

TEST_F(MoskelCompose, TheApplicationFollowsTheStatusBarOverride) {
  MoskelApplication application;
  // Without an override the height comes from the base class.
  EXPECT_EQ(application.statusBarHeight(), 20);
  application.statusBarHeightOverride = 44.5;
  EXPECT_EQ(application.statusBarHeight(), 44.5);
  application.statusBarHeightOverride = 0.1;
  // 0.1 has no exact binary form, so passing through single precision changes it and a comparison
  // with the double 0.1 would fail. 44.5 is exact in both and comes back unchanged.
  EXPECT_EQ(application.statusBarHeight(), static_cast<double>(0.1f));
  EXPECT_FALSE(application.shouldBackgroundMainThreadOnSuspendedLaunch());

  MoskelAppDelegate delegate;
  EXPECT_TRUE(delegate.applicationWillFinishLaunchingWithOptions(application, {}));
  // The text colour is set in the first launch step, so it is checked after that call.
  EXPECT_EQ(SettingsListAppearance::textColor(), Color::label());
  EXPECT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(application, {}));
}

}  // namespace
