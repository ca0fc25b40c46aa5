/*
 * Hands out numbered authentication tokens and withholds them after invalidation.
 */
#include "kelvo/wallet/authentication_context.h"

#include "kelvo/foundation/Runtime.h"

namespace kelvo::wallet {

namespace {

unsigned& contextNumber() {
  static unsigned number = 0;
  return number;
}

// Numbering restarts on a runtime reset, so the next context is "lactx-1" again and tokens are
// unique only between resets.
const bool kResetsWithRuntime = (OnRuntimeReset([] { contextNumber() = 0; }), true);

}  // namespace

AuthenticationContext::AuthenticationContext() : token_("lactx-" + std::to_string(++contextNumber())) {}

std::string AuthenticationContext::externalizedContext() const { return invalidated_ ? "" : token_; }

}  // namespace kelvo::wallet
