/*
 * Answers for the credential service and the wallet web service from service state. Both
 * singletons work alike: the call is recorded and its result read at once on the caller's thread,
 * and only the completion is queued on the service's own serial queue. Changing the service state
 * after a call therefore does not alter an answer already queued. The records grow with the calls
 * until reset.
 */
#include "kelvo/wallet/sharing.h"

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Runtime.h"
#include "kelvo/foundation/ServiceState.h"
#include "kelvo/foundation/TextForm.h"

namespace kelvo::wallet {

namespace {

// Reads the scripted receipts; a malformed entry is left out.
std::vector<SharingReceipt> receiptsFrom(const Value& list) {
  std::vector<SharingReceipt> receipts;
  for (size_t i = 0; i < list.count(); ++i) {
    const Value entry = list.at(i);
    const std::string* identifier = entry.get("invitationIdentifier").string();
    const UuidBytes* session = entry.get("sharingSessionIdentifier").uuid();
    // Both identifiers are required, while forWatch falls back to false. Three entries of which
    // one has no session give two receipts, in their original order.
    if (!identifier || !session) continue;
    receipts.push_back({*identifier, *session, entry.get("forWatch").asBool().value_or(false)});
  }
  return receipts;
}

// The comma expression registers the reset during static initialisation and yields true merely to
// initialise the constant.
const bool kResetsWithRuntime = (OnRuntimeReset([] {
                                   AccessCredentialManager::shared().reset();
                                   WebServiceTargetDevice::shared().reset();
                                 }),
                                 true);

}  // namespace

std::string SharingReceipt::description() const {
  return "<SharingReceipt invitationIdentifier=" + invitationIdentifier +
         " sharingSessionIdentifier=" + formatUuid(sharingSessionIdentifier) + " forWatch=" + (forWatch ? "1" : "0") +
         ">";
}

std::string WalletError::description() const {
  return "<WalletError code=" + std::to_string(code) + " message=" + message + ">";
}

AccessCredentialManager::AccessCredentialManager()
    : queue_(DispatchQueue::serial("com.velmor.wallet.credential-sharing")) {}

AccessCredentialManager& AccessCredentialManager::shared() {
  static AccessCredentialManager manager;
  return manager;
}

void AccessCredentialManager::sendSharingInvitation(const SharingRequest& request,
                                                    const std::string& externalizedAuthenticationContext,
                                                    SharingCompletion completion) {
  // Recorded before the answer is looked at, so a declined request appears in sent() too.
  sent_.push_back({request, externalizedAuthenticationContext});
  const Answer answer = ServiceState::answer(kService, "receipts");
  std::vector<SharingReceipt> receipts;
  std::optional<WalletError> error;
  if (answer.available()) {
    receipts = receiptsFrom(answer.value());
  } else {
    error = WalletError{answer.error().code, answer.error().text};
  }
  // Captured by value because this function may return before the block runs. The receipts are
  // empty whenever an error is set.
  queue_->async([completion = std::move(completion), receipts, error] { completion(receipts, error); });
}

WebServiceTargetDevice::WebServiceTargetDevice() : queue_(DispatchQueue::serial("com.velmor.wallet.web-service")) {}

WebServiceTargetDevice& WebServiceTargetDevice::shared() {
  static WebServiceTargetDevice device;
  return device;
}

void WebServiceTargetDevice::addSharingReceipts(const std::vector<SharingReceipt>& receipts,
                                                const Credential& credential, std::function<void(long)> completion) {
  // Stored whatever the result turns out to be, and without looking for duplicates: adding the
  // same receipt twice stores it twice.
  for (const auto& receipt : receipts) stored_.emplace_back(credential.identifier, receipt);
  const long result = ServiceState::value(kService, "addReceiptsResult").asInt().value_or(-1);
  queue_->async([completion = std::move(completion), result] { completion(result); });
}

}  // namespace kelvo::wallet
