// Check codes over arbitrary bytes (a camera module's storage is outside
// the image's control): nothing reads or writes beyond the buffers, a
// repaired single error checks clean, and base-34 writes only its digits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bsp/checkcodes.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t code8 = data[0];
  const uint16_t code16 = static_cast<uint16_t>(data[1] | (data[2] << 8));
  std::vector<uint8_t> bytes(data + 3, data + size);
  (void)CRC32(bytes.data(), bytes.size());
  int r8 = eccCheck8(bytes.data(), bytes.size(), code8);
  if (r8 > 0) {
    uint8_t c = code8;
    if (eccFix8(bytes.data(), bytes.size(), &c, r8) == 1 && eccCheck8(bytes.data(), bytes.size(), c) != 0) abort();
  }
  int r16 = eccCheck16(bytes.data(), bytes.size(), code16);
  if (r16 > 0) {
    uint16_t c = code16;
    if (eccFix16(bytes.data(), bytes.size(), &c, r16) == 1 && eccCheck16(bytes.data(), bytes.size(), c) != 0) abort();
  }
  char out[40];
  std::memset(out, '#', sizeof(out));
  const size_t capacity = data[0] % 33;
  int n = stringDecodeBase34(bytes.data(), bytes.size(), out, capacity);
  if (n > static_cast<int>(capacity) || (n >= 0 && out[n] != '#')) abort();
  (void)MGB2(static_cast<int>(code16) - 0x8000);
  return 0;
}
