#include "kelvo/wallet/authentication_context.h"

namespace kelvo::wallet {

namespace {

unsigned nextContextNumber() {
  static unsigned number = 0;
  return ++number;
}

}  // namespace

AuthenticationContext::AuthenticationContext() : token_("lactx-" + std::to_string(nextContextNumber())) {}

std::string AuthenticationContext::externalizedContext() const { return invalidated_ ? "" : token_; }

}  // namespace kelvo::wallet
