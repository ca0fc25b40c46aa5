#include "DASoftLinking.h"

#include "ProcessState.h"
#include "kelvo/services/Services.h"

namespace tallvik {

namespace {

using Loaded = std::optional<std::optional<kelvo::services::FrameworkLibrary>>;

const std::optional<kelvo::services::FrameworkLibrary>& Framework(Loaded& cache, const char* name) {
  if (!cache) cache = kelvo::services::LoadFramework(name);
  return *cache;
}

}  // namespace

bool DASoftLinking::isBiometricFrameworkAvailable() {
  return Framework(Process().biometricFramework, "biometric").has_value();
}

kelvo::Value DASoftLinking::biometricClass(std::string_view name) {
  const auto& f = Framework(Process().biometricFramework, "biometric");
  return f ? f->classNamed(name) : kelvo::Value();
}

bool DASoftLinking::isNfcFrameworkAvailable() { return Framework(Process().nfcFramework, "nfc").has_value(); }

kelvo::Value DASoftLinking::nfcClass(std::string_view name) {
  const auto& f = Framework(Process().nfcFramework, "nfc");
  return f ? f->classNamed(name) : kelvo::Value();
}

}  // namespace tallvik
