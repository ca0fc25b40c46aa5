#include "hex.h"

#include "nand_log.h"

namespace tallvik::nand {
namespace {

uint8_t Digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  NandLog("unrecognized hex character: %c", c);
  return 0;
}

}  // namespace

uint8_t hexStringToByte(std::string_view text) {
  uint8_t v = 0;
  for (char c : text.substr(0, 2)) v = static_cast<uint8_t>(v << 4 | Digit(c));
  return v;
}

uint32_t hexStringToInt32(std::string_view text) {
  text = text.substr(0, 8);
  uint32_t v = 0;
  for (size_t i = 0; i < text.size(); i += 2) v = v << 8 | hexStringToByte(text.substr(i, 2));
  return v;
}

}  // namespace tallvik::nand
