/*
 * Hands out two logs of one subsystem, each a function-local static built on first use.
 */
#include "kelvo/wallet/log.h"

namespace kelvo::wallet {

const kelvo::Log& credentialLog() {
  static const kelvo::Log log(kWalletLogSubsystem, "credential");
  return log;
}

const kelvo::Log& generalLog() {
  static const kelvo::Log log(kWalletLogSubsystem, "general");
  return log;
}

}  // namespace kelvo::wallet
