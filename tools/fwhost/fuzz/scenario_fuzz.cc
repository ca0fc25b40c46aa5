// fwhost scenario files as a user might write them: any text is parsed,
// and a malformed line is refused with its number, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fwhost::Scenario scenario;
  std::string error;
  if (!fwhost::ParseScenario(text, &scenario, &error) && error.rfind("line ", 0) != 0) __builtin_trap();
  return 0;
}
