// World files of the diagnostics host: any text is parsed, and a world
// loads or is refused with a reason, never a crash.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kelvo/diag/Host.h"
#include "kelvo/foundation/TextForm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::optional<kelvo::Value> world =
      kelvo::parseText(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!world) return 0;
  std::string error;
  if (!kelvo::diag::LoadWorld(*world, &error) && error.empty()) __builtin_trap();
  kelvo::diag::LoadWorld(kelvo::Value(), nullptr);
  return 0;
}
