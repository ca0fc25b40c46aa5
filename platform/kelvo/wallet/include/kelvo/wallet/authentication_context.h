#pragma once

#include <string>

namespace kelvo::wallet {

// A user-authentication context: one authentication (passcode, biometrics)
// that several system calls share through its externalised form.
class AuthenticationContext {
 public:
  AuthenticationContext();

  // The token another process uses to reuse this authentication; empty once
  // the context is invalidated.
  std::string externalizedContext() const;
  void invalidate() { invalidated_ = true; }
  bool isInvalidated() const { return invalidated_; }

 private:
  std::string token_;
  bool invalidated_ = false;
};

}  // namespace kelvo::wallet
