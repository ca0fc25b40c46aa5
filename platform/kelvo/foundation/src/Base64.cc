/*
 * Converts bytes to Base64 text and back, three bytes against four characters. Encoding fills a
 * short last group with '='. Decoding is strict: a wrong length, a foreign character or misplaced
 * padding gives nullopt rather than a partial result, while empty text gives an empty vector.
 */
#include "kelvo/foundation/Base64.h"

namespace kelvo {

static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::span<const uint8_t> bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t w = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
    out += kAlphabet[w >> 18 & 63];
    out += kAlphabet[w >> 12 & 63];
    out += kAlphabet[w >> 6 & 63];
    out += kAlphabet[w & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t w = bytes[i] << 16;
    out += kAlphabet[w >> 18 & 63];
    out += kAlphabet[w >> 12 & 63];
    out += "==";
  } else if (rest == 2) {
    uint32_t w = bytes[i] << 16 | bytes[i + 1] << 8;
    out += kAlphabet[w >> 18 & 63];
    out += kAlphabet[w >> 12 & 63];
    out += kAlphabet[w >> 6 & 63];
    out += '=';
  }
  return out;
}

static int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding counts only at the end of the last group. A '=' elsewhere reaches sextet, which
    // returns -1, so the text is rejected.
    if (last && text[i + 3] == '=') pad = text[i + 2] == '=' ? 2 : 1;
    uint32_t w = 0;
    for (int k = 0; k < 4; ++k) {
      // Padded places count as zero bits: "QQ==" gives w = 0x410000 and the single byte 0x41,
      // while "QR==" leaves 0x1000 in the spare bits and fails below.
      int s = k >= 4 - pad ? 0 : sextet(text[i + k]);
      if (s < 0) return std::nullopt;
      w = w << 6 | static_cast<uint32_t>(s);
    }
    out.push_back(static_cast<uint8_t>(w >> 16));
    if (pad < 2) out.push_back(static_cast<uint8_t>(w >> 8));
    if (pad < 1) out.push_back(static_cast<uint8_t>(w));
    // Spare bits of a padded group must be zero, so every text has one form.
    if ((pad == 1 && (w & 0xFF) != 0) || (pad == 2 && (w & 0xFFFF) != 0)) return std::nullopt;
  }
  return out;
}

}  // namespace kelvo
