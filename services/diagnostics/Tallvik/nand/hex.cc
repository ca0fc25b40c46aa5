/*
 * Reads hex text from the left, shifting in four bits per digit and eight bits per pair, with an
 * unknown character counted as 0.
 */
#include "hex.h"

#include "kelvo/foundation/Strings.h"
#include "nand_log.h"

namespace tallvik::nand {
namespace {

uint8_t Digit(char c) {
  const int value = kelvo::hexDigitValue(c);
  if (value >= 0) return static_cast<uint8_t>(value);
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
  // "1a2b3" is read as 1a, 2b and 3, which gives 0x1a2b03.
  for (size_t i = 0; i < text.size(); i += 2) v = v << 8 | hexStringToByte(text.substr(i, 2));
  return v;
}

}  // namespace tallvik::nand
