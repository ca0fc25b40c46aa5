#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/wallet/sharing_request.h"

namespace kelvo::wallet {

inline constexpr int64_t kPaymentAuthorizationStatusSuccess = 0;
inline constexpr int64_t kPaymentAuthorizationStatusFailure = 1;

struct PaymentAuthorizationResult {
  int64_t status = kPaymentAuthorizationStatusFailure;
};

using PaymentAuthorizationHandler = std::function<void(PaymentAuthorizationResult)>;

// What the payment sheet asks the user to authorise.
class PaymentRequest {
 public:
  // The request that shares `request`'s credential; none when the sharing
  // request has no pass.
  static std::shared_ptr<PaymentRequest> forSharingRequest(const SharingRequest& request);

  std::string passUniqueID;
  std::string recipientName;
  std::string externalizedAuthenticationContext;
};

struct Payment {};

class PaymentAuthorizationCoordinator;

class PaymentAuthorizationCoordinatorDelegate {
 public:
  virtual ~PaymentAuthorizationCoordinatorDelegate() = default;
  virtual void paymentAuthorizationCoordinatorDidAuthorizePayment(PaymentAuthorizationCoordinator& coordinator,
                                                                  const Payment& payment,
                                                                  PaymentAuthorizationHandler handler) = 0;
  virtual void paymentAuthorizationCoordinatorDidFinish(PaymentAuthorizationCoordinator& coordinator) = 0;
};

class PaymentAuthorizationCoordinatorPrivateDelegate {
 public:
  virtual ~PaymentAuthorizationCoordinatorPrivateDelegate() = default;
  // The user authorised with the shared authentication context; the handler
  // takes the outcome of the work that the authorisation allowed.
  virtual void paymentAuthorizationCoordinatorDidAuthorizeContext(PaymentAuthorizationCoordinator& coordinator,
                                                                  PaymentAuthorizationHandler handler) = 0;
};

// Runs the system payment sheet. Delegate calls arrive on the main queue.
// The user's side is driven from outside: `userAuthorizes` calls the private
// delegate and, once its handler is answered, the sheet finishes;
// `userCancels` finishes at once.
class PaymentAuthorizationCoordinator : public std::enable_shared_from_this<PaymentAuthorizationCoordinator> {
 public:
  // None without a payment request.
  static std::shared_ptr<PaymentAuthorizationCoordinator> create(std::shared_ptr<PaymentRequest> request);
  // The sheet on screen, if any.
  static std::shared_ptr<PaymentAuthorizationCoordinator> presented();

  explicit PaymentAuthorizationCoordinator(std::shared_ptr<PaymentRequest> request) : request_(std::move(request)) {}

  void setDelegate(std::weak_ptr<PaymentAuthorizationCoordinatorDelegate> delegate) { delegate_ = std::move(delegate); }
  void setPrivateDelegate(std::weak_ptr<PaymentAuthorizationCoordinatorPrivateDelegate> delegate) {
    privateDelegate_ = std::move(delegate);
  }

  void presentWithCompletion(std::function<void(bool)> completion);
  void dismissWithCompletion(std::function<void()> completion);

  const PaymentRequest& request() const { return *request_; }
  // What the handler answered, once it has.
  const std::optional<PaymentAuthorizationResult>& result() const { return result_; }

  void userAuthorizes();
  void userCancels();

 private:
  void finish();

  std::shared_ptr<PaymentRequest> request_;
  std::weak_ptr<PaymentAuthorizationCoordinatorDelegate> delegate_;
  std::weak_ptr<PaymentAuthorizationCoordinatorPrivateDelegate> privateDelegate_;
  std::optional<PaymentAuthorizationResult> result_;
  bool finished_ = false;
};

}  // namespace kelvo::wallet
