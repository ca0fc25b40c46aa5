#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::wallet {

// The credential a pass holds in the secure element (a car key, say).
struct Credential {
  std::string identifier;
  std::string kind;
  bool operator==(const Credential&) const = default;
};

struct PaymentPass {
  std::string uniqueID;
  std::optional<std::string> organizationName;
  std::optional<std::string> localizedDescription;
};

// A pass in the library; only payment passes carry shareable credentials.
struct Pass {
  std::string uniqueID;
  std::shared_ptr<PaymentPass> paymentPass;
};

// What kind of pass a device is asked whether it can add.
struct SecureElementPassConfiguration {
  std::string kind;
  // The wallet's default configuration for a car key.
  static SecureElementPassConfiguration defaultCarKeyConfiguration() { return {"carKey"}; }
};

// The wallet's pass library. It answers from the fixture state of the
// service "wallet.passLibrary":
//   "passes": [{"uniqueID": s, "organizationName"?: s, "localizedDescription"?: s,
//               "paymentPass"?: bool (default true)}, ...]
//   "addablePassKinds": [s, ...]  (kinds of secure-element pass the device can add)
// An unset question means no passes, and no kind can be added.
class PassLibrary {
 public:
  static constexpr const char* kService = "wallet.passLibrary";

  std::shared_ptr<Pass> passWithUniqueID(const std::string& uniqueID) const;
  bool canAddSecureElementPass(const SecureElementPassConfiguration& configuration) const;
};

}  // namespace kelvo::wallet
