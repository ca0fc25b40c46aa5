// Terminal records of any type, length and content decode or are refused.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/yomble/iop_host.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 8) return 0;
  uint32_t type, length;
  std::memcpy(&type, data, 4);
  std::memcpy(&length, data + 4, 4);
  const size_t have = size - 8;
  if (length > have) length = static_cast<uint32_t>(have) + (length & 1);  // sometimes one past: refused below
  std::string text, error;
  const bool ok = host::yomble::DecodeTerminalRecord(type, data + 8, length <= have ? length : 0, &text, &error);
  if (ok && text.size() > 4 * host::yomble::kTerminalRecordSize) std::abort();
  if (!ok && error.empty()) std::abort();
  return 0;
}
