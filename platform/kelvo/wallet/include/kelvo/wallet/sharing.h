#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelvo/foundation/Dispatch.h"
#include "kelvo/foundation/Value.h"
#include "kelvo/wallet/sharing_request.h"

namespace kelvo::wallet {

// What the sharing service answers for each device of the recipient that
// got an invitation.
struct SharingReceipt {
  std::string invitationIdentifier;
  kelvo::UuidBytes sharingSessionIdentifier{};
  bool forWatch = false;

  std::string description() const;
};

struct WalletError {
  int64_t code = 0;
  std::string message;

  std::string description() const;
};

using SharingCompletion = std::function<void(std::vector<SharingReceipt>, std::optional<WalletError>)>;

// Sends sharing invitations through the wallet's credential service. The
// answer arrives later on the service's own queue, not on the main queue. It
// comes from the fixture state of the service "wallet.credentialSharing":
//   "receipts": [{"invitationIdentifier": s, "sharingSessionIdentifier": uuid,
//                 "forWatch"?: bool}, ...]
// and an unavailable "receipts" answers its code and text as the error.
class AccessCredentialManager {
 public:
  static constexpr const char* kService = "wallet.credentialSharing";

  struct SentInvitation {
    SharingRequest request;
    std::string externalizedAuthenticationContext;
  };

  static AccessCredentialManager& shared();

  void sendSharingInvitation(const SharingRequest& request, const std::string& externalizedAuthenticationContext,
                             SharingCompletion completion);

  // Every invitation sent so far, in order.
  const std::vector<SentInvitation>& sent() const { return sent_; }
  void reset() { sent_.clear(); }

 private:
  AccessCredentialManager();
  kelvo::DispatchQueueRef queue_;
  std::vector<SentInvitation> sent_;
};

// The wallet web service's record of the device that holds a credential.
// Answers on the web service's own queue, with the result that the fixture
// state of the service "wallet.webService" gives for "addReceiptsResult"
// (an integer), or -1 when it is unavailable.
class WebServiceTargetDevice {
 public:
  static constexpr const char* kService = "wallet.webService";

  static WebServiceTargetDevice& shared();

  void addSharingReceipts(const std::vector<SharingReceipt>& receipts, const Credential& credential,
                          std::function<void(long)> completion);

  // Receipts stored so far, by credential identifier.
  const std::vector<std::pair<std::string, SharingReceipt>>& stored() const { return stored_; }
  void reset() { stored_.clear(); }

 private:
  WebServiceTargetDevice();
  kelvo::DispatchQueueRef queue_;
  std::vector<std::pair<std::string, SharingReceipt>> stored_;
};

}  // namespace kelvo::wallet
