// What the reporters work out once per process and keep: the build flags,
// the battery serial number. The runtime's reset clears it, so each test
// starts as a fresh process would.
#pragma once

#include <optional>
#include <string>

#include "kelvo/foundation/Value.h"
#include "kelvo/services/Services.h"

namespace tallvik {

struct ProcessState {
  std::optional<bool> isBetaBuild;
  std::optional<bool> isInternalInstall;
  std::optional<kelvo::Value> batterySerialNumber;
  std::optional<std::string> motionCoprocessorName;
  // Optional frameworks: unset until first asked; then loaded or not.
  std::optional<std::optional<kelvo::services::FrameworkLibrary>> biometricFramework;
  std::optional<std::optional<kelvo::services::FrameworkLibrary>> nfcFramework;
  std::optional<std::optional<kelvo::services::FrameworkLibrary>> wifiManager;
};

ProcessState& Process();

}  // namespace tallvik
