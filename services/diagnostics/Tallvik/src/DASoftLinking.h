// Optional platform frameworks (biometric, near-field), loaded on first use
// and remembered for the process.
#pragma once

#include <string_view>

#include "kelvo/foundation/Value.h"

namespace tallvik {

class DASoftLinking {
 public:
  static bool isBiometricFrameworkAvailable();
  static kelvo::Value biometricClass(std::string_view name);
  static bool isNfcFrameworkAvailable();
  static kelvo::Value nfcClass(std::string_view name);
};

}  // namespace tallvik
