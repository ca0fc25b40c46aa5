/*
 * Runs a payment sheet from presentation to its finish call. User actions and handler answers are
 * queued on the main queue, where the sheet records a result and tells its delegate that it
 * finished. Queued blocks hold the sheet weakly, so one released in the meantime gets no further
 * calls. Finishing does not take the sheet off screen; dismissal does that.
 */
#include "kelvo/wallet/authorization.h"

#include "kelvo/foundation/Dispatch.h"

namespace kelvo::wallet {

namespace {

std::weak_ptr<PaymentAuthorizationCoordinator>& presentedSheet() {
  static std::weak_ptr<PaymentAuthorizationCoordinator> sheet;
  return sheet;
}

}  // namespace

std::shared_ptr<PaymentRequest> PaymentRequest::forSharingRequest(const SharingRequest& request) {
  if (!request.pass) return nullptr;
  auto payment = std::make_shared<PaymentRequest>();
  payment->passUniqueID = request.pass->uniqueID;
  payment->recipientName = request.recipientName.value_or("");
  return payment;
}

std::shared_ptr<PaymentAuthorizationCoordinator> PaymentAuthorizationCoordinator::create(
    std::shared_ptr<PaymentRequest> request) {
  if (!request) return nullptr;
  return std::make_shared<PaymentAuthorizationCoordinator>(std::move(request));
}

std::shared_ptr<PaymentAuthorizationCoordinator> PaymentAuthorizationCoordinator::presented() {
  return presentedSheet().lock();
}

void PaymentAuthorizationCoordinator::presentWithCompletion(std::function<void(bool)> completion) {
  // Held weakly, so being presented does not keep a sheet alive; its creator must own it through a
  // shared_ptr.
  presentedSheet() = weak_from_this();
  if (completion) DispatchQueue::main()->async([completion] { completion(true); });
}

void PaymentAuthorizationCoordinator::dismissWithCompletion(std::function<void()> completion) {
  // A sheet presented later may have taken the slot, and dismissing the earlier one must not clear
  // it.
  if (presentedSheet().lock().get() == this) presentedSheet().reset();
  if (completion) DispatchQueue::main()->async(completion);
}

void PaymentAuthorizationCoordinator::userAuthorizes() {
  if (finished_ || result_) return;
  std::weak_ptr<PaymentAuthorizationCoordinator> weak = weak_from_this();
  DispatchQueue::main()->async([weak] {
    auto sheet = weak.lock();
    if (!sheet) return;
    auto delegate = sheet->privateDelegate_.lock();
    // With nobody to do the authorised work, the sheet finishes and its result stays empty.
    if (!delegate) {
      sheet->finish();
      return;
    }
    // The handler may be answered from any queue; the sheet shows the
    // outcome and then finishes on the main queue.
    delegate->paymentAuthorizationCoordinatorDidAuthorizeContext(*sheet, [weak](PaymentAuthorizationResult result) {
      DispatchQueue::main()->async([weak, result] {
        auto sheet = weak.lock();
        // Checked again here because a handler can be called more than once; the first answer to
        // reach the main queue wins.
        if (!sheet || sheet->result_) return;
        sheet->result_ = result;
        sheet->finish();
      });
    });
  });
}

void PaymentAuthorizationCoordinator::userCancels() {
  std::weak_ptr<PaymentAuthorizationCoordinator> weak = weak_from_this();
  DispatchQueue::main()->async([weak] {
    if (auto sheet = weak.lock()) sheet->finish();
  });
}

void PaymentAuthorizationCoordinator::finish() {
  if (finished_) return;
  // Set before the delegate runs, so a cancel and an answer that both arrive still give one finish
  // call.
  finished_ = true;
  if (auto delegate = delegate_.lock()) delegate->paymentAuthorizationCoordinatorDidFinish(*this);
}

}  // namespace kelvo::wallet
