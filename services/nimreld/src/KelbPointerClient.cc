#include "nimreld/KelbPointerClient.h"

#include <random>

#include "kelvo/foundation/TextForm.h"

namespace nimreld {

std::string KelbPointerClient::description() const {
  return "<KelbPointerClient " + kelvo::formatUuid(uniqueIdentifier_) + " pid " + std::to_string(pid()) + ">";
}

kelvo::UuidBytes MakeUniqueIdentifier() {
  // Identifiers only need to differ; a fixed seed keeps runs repeatable.
  static std::mt19937_64 generator(0x6e696d72656c64);
  kelvo::UuidBytes bytes;
  for (size_t i = 0; i < bytes.size(); i += 8) {
    uint64_t word = generator();
    for (size_t j = 0; j < 8; ++j) bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // variant 1
  return bytes;
}

}  // namespace nimreld
