/*
 * Tests the payment sheet, the two sharing services and the authentication context. The sheet and
 * the services deliver their answers through queues, so a test acts, checks that nothing has
 * arrived yet where that matters, and then calls RunUntilIdle before it looks at the outcome.
 * Callbacks write into the test's own locals by reference, so the queues must be drained before
 * those go out of scope.
 */
#include "kelvo/wallet/authorization.h"

#include <gtest/gtest.h>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/Testing.h"
#include "kelvo/wallet/authentication_context.h"
#include "kelvo/wallet/sharing.h"

namespace {

using namespace kelvo::wallet;

// Records the order of the sheet's calls and answers an authorisation with `answer`, success by
// default. Resetting `answer` leaves the handler uncalled.
struct SheetDelegate : PaymentAuthorizationCoordinatorDelegate, PaymentAuthorizationCoordinatorPrivateDelegate {
  std::vector<std::string> calls;
  std::optional<PaymentAuthorizationResult> answer{PaymentAuthorizationResult{kPaymentAuthorizationStatusSuccess}};
  // Combined with each recorded call, so a single call off the main queue turns it false for good.
  bool onMain = true;

  // Needed only to satisfy the interface: the sheets in these tests authorise through the private
  // delegate below.
  void paymentAuthorizationCoordinatorDidAuthorizePayment(PaymentAuthorizationCoordinator&, const Payment&,
                                                          PaymentAuthorizationHandler) override {}
  void paymentAuthorizationCoordinatorDidFinish(PaymentAuthorizationCoordinator&) override {
    onMain = onMain && kelvo::DispatchQueue::onMain();
    calls.push_back("finish");
  }
  void paymentAuthorizationCoordinatorDidAuthorizeContext(PaymentAuthorizationCoordinator&,
                                                          PaymentAuthorizationHandler handler) override {
    onMain = onMain && kelvo::DispatchQueue::onMain();
    calls.push_back("authorize");
    if (answer) handler(*answer);
  }
};

class KelvoWalletAuthorization : public ::testing::Test {
 protected:
  // The services are singletons, so without this reset the calls recorded by one test would add to
  // the counts that another one checks.
  void SetUp() override { kelvo::ResetRuntime(); }

  // Puts up a sheet for a small sharing request. The pass is required, because forSharingRequest
  // answers null without one. The coordinator is handed weak pointers, so the test must keep its
  // own reference to the delegate.
  std::shared_ptr<PaymentAuthorizationCoordinator> present(const std::shared_ptr<SheetDelegate>& delegate) {
    SharingRequest request;
    request.pass = std::make_shared<PaymentPass>(PaymentPass{"P1", "Issuer Co", "Issuer Co Model X"});
    request.recipientName = "Anna B.";
    auto coordinator = PaymentAuthorizationCoordinator::create(PaymentRequest::forSharingRequest(request));
    coordinator->setDelegate(std::weak_ptr<PaymentAuthorizationCoordinatorDelegate>(delegate));
    coordinator->setPrivateDelegate(std::weak_ptr<PaymentAuthorizationCoordinatorPrivateDelegate>(delegate));
    coordinator->presentWithCompletion(nullptr);
    return coordinator;
  }
};

TEST_F(KelvoWalletAuthorization, NoPassMeansNoPaymentRequestAndNoSheet) {
  SharingRequest request;
  EXPECT_EQ(PaymentRequest::forSharingRequest(request), nullptr);
  EXPECT_EQ(PaymentAuthorizationCoordinator::create(nullptr), nullptr);
}

// Follows one sheet from approval to dismissal. The success answer brings the finish call, but the
// sheet remains the presented one until it is dismissed.
TEST_F(KelvoWalletAuthorization, AnAuthorisedSheetFinishesAfterItsHandlerIsAnswered) {
  auto delegate = std::make_shared<SheetDelegate>();
  auto sheet = present(delegate);
  EXPECT_EQ(PaymentAuthorizationCoordinator::presented(), sheet);
  EXPECT_EQ(sheet->request().passUniqueID, "P1");
  sheet->userAuthorizes();
  EXPECT_TRUE(delegate->calls.empty());  // delegate calls come on the main queue
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"authorize", "finish"}));
  EXPECT_TRUE(delegate->onMain);
  ASSERT_TRUE(sheet->result().has_value());
  EXPECT_EQ(sheet->result()->status, kPaymentAuthorizationStatusSuccess);
  sheet->dismissWithCompletion(nullptr);
  EXPECT_EQ(PaymentAuthorizationCoordinator::presented(), nullptr);
}

TEST_F(KelvoWalletAuthorization, AnUnansweredHandlerKeepsTheSheetUpUntilCancelled) {
  auto delegate = std::make_shared<SheetDelegate>();
  // With no answer the delegate returns without calling its handler, so the user's approval alone
  // must not finish the sheet.
  delegate->answer.reset();
  auto sheet = present(delegate);
  sheet->userAuthorizes();
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, std::vector<std::string>{"authorize"});
  sheet->userCancels();
  // A second cancel must not add a second "finish".
  sheet->userCancels();
  kelvo::RunUntilIdle();
  EXPECT_EQ(delegate->calls, (std::vector<std::string>{"authorize", "finish"}));
}

TEST_F(KelvoWalletAuthorization, SharingAnswersFromFixtureStateOnItsOwnQueue) {
  // The third entry has no session identifier and is dropped, which is why two receipts are
  // expected below.
  ASSERT_TRUE(kelvo::ServiceState::load(kelvo::testing::ParseText(R"({
      "wallet.credentialSharing": {"answers": {"receipts": [
          {"invitationIdentifier": "inv-p", "sharingSessionIdentifier": {"#uuid": "00000000-0000-0000-0000-000000000001"}},
          {"invitationIdentifier": "inv-w", "sharingSessionIdentifier": {"#uuid": "00000000-0000-0000-0000-000000000002"}, "forWatch": true},
          {"invitationIdentifier": "no session"}]}},
      "wallet.webService": {"answers": {"addReceiptsResult": 3}}})")));
  SharingRequest request;
  request.credential = {"cred-1", "carKey"};
  std::vector<SharingReceipt> receipts;
  // Starts as true so that the later EXPECT_FALSE also fails if the completion never runs.
  bool answeredOnMain = true;
  AccessCredentialManager::shared().sendSharingInvitation(
      request, "lactx", [&](std::vector<SharingReceipt> got, std::optional<WalletError> error) {
        answeredOnMain = kelvo::DispatchQueue::onMain();
        EXPECT_FALSE(error.has_value());
        receipts = std::move(got);
      });
  // The answer has been read already, but its completion is still waiting in the queue.
  EXPECT_TRUE(receipts.empty());
  kelvo::RunUntilIdle();
  EXPECT_FALSE(answeredOnMain);
  ASSERT_EQ(receipts.size(), 2u);
  EXPECT_EQ(receipts[0].invitationIdentifier, "inv-p");
  EXPECT_FALSE(receipts[0].forWatch);
  EXPECT_TRUE(receipts[1].forWatch);
  ASSERT_EQ(AccessCredentialManager::shared().sent().size(), 1u);
  EXPECT_EQ(AccessCredentialManager::shared().sent()[0].externalizedAuthenticationContext, "lactx");

  long result = 0;
  WebServiceTargetDevice::shared().addSharingReceipts(receipts, request.credential, [&](long r) { result = r; });
  kelvo::RunUntilIdle();
  EXPECT_EQ(result, 3);
  ASSERT_EQ(WebServiceTargetDevice::shared().stored().size(), 2u);
  // Each stored pair starts with the identifier of the credential passed in, not with one from the
  // receipt.
  EXPECT_EQ(WebServiceTargetDevice::shared().stored()[0].first, "cred-1");
}

TEST_F(KelvoWalletAuthorization, AnUnavailableSharingServiceAnswersAnError) {
  // The code and text given here must come back unchanged in the WalletError.
  kelvo::ServiceState::setUnavailable(AccessCredentialManager::kService, "receipts", {7, "declined"});
  std::optional<WalletError> error;
  AccessCredentialManager::shared().sendSharingInvitation(
      SharingRequest{}, "", [&](std::vector<SharingReceipt>, std::optional<WalletError> e) { error = e; });
  // Starts at 0 so that the expected -1 shows that the completion ran. No addReceiptsResult is set
  // in this test, and -1 is the fallback for that.
  long result = 0;
  WebServiceTargetDevice::shared().addSharingReceipts({}, {}, [&](long r) { result = r; });
  kelvo::RunUntilIdle();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, 7);
  EXPECT_EQ(error->message, "declined");
  EXPECT_EQ(result, -1);
}

TEST_F(KelvoWalletAuthorization, AnInvalidatedContextNoLongerExternalises) {
  AuthenticationContext first;
  AuthenticationContext second;
  EXPECT_FALSE(first.externalizedContext().empty());
  // Compared while both contexts are still valid, because an invalidated one answers an empty
  // string. Two contexts must never share an externalised form.
  EXPECT_NE(first.externalizedContext(), second.externalizedContext());
  first.invalidate();
  EXPECT_TRUE(first.isInvalidated());
  EXPECT_EQ(first.externalizedContext(), "");
}

}  // namespace
