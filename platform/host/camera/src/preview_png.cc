/*
 * Turns a luma plane and an optional interleaved chroma plane into RGB and wraps that as a PNG
 * file, without a compression library. WritePreviewPng runs the whole path: PreviewToRgb converts
 * the pixels, EncodePng puts the rows into stored deflate blocks, and Chunk frames each part with
 * its length and Crc32.
 */
#include "host/camera/preview_png.h"

#include <algorithm>
#include <fstream>

namespace host::camera {

namespace {

// The CRC's tables for eight bytes a step: table[0] is the byte-at-a-time
// table of the reflected polynomial 0xEDB88320; table[k][b] is the CRC of
// byte b followed by k zero bytes, so eight bytes fold in with eight
// lookups and no dependency between them.
struct CrcTables {
  uint32_t t[8][256];
  constexpr CrcTables() : t{} {
    for (uint32_t b = 0; b < 256; ++b) {
      uint32_t crc = b;
      // The subtraction gives all ones when the low bit is set and zero otherwise, which selects
      // the polynomial without a branch.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
      t[0][b] = crc;
    }
    // Each table appends one zero byte to the one before it and looks up t[0] at arbitrary places,
    // so t[0] must be complete first.
    for (uint32_t b = 0; b < 256; ++b)
      for (int k = 1; k < 8; ++k) t[k][b] = (t[k - 1][b] >> 8) ^ t[0][t[k - 1][b] & 0xFF];
  }
};
constexpr CrcTables kCrc;

}  // namespace

uint32_t Crc32(uint8_t const* p, size_t n, uint32_t crc) {
  // Inverted here and again on return, so passing an earlier result as crc continues it over the
  // next bytes.
  crc = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t const lo = crc ^ (uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24);
    // The first byte has seven more after it and so uses table 7; the eighth uses table 0.
    crc = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^ kCrc.t[4][lo >> 24] ^
          kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^ kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]];
  }
  for (size_t i = 0; i < n; ++i) crc = (crc >> 8) ^ kCrc.t[0][(crc ^ p[i]) & 0xFF];
  return ~crc;
}

namespace {

void Be32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

void Chunk(std::vector<uint8_t>& out, char const* type, std::vector<uint8_t> const& data) {
  Be32(out, static_cast<uint32_t>(data.size()));
  // An index, not a pointer, because the inserts may move the buffer. The CRC covers the type and
  // the data but not the length.
  size_t const start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  Be32(out, Crc32(out.data() + start, out.size() - start));
}

uint8_t Clamp(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

std::vector<uint8_t> PreviewToRgb(uint8_t const* luma, uint32_t lumaStride, uint8_t const* chroma,
                                  uint32_t chromaStride, uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      int const c = luma[size_t{y} * lumaStride + x] - 16;
      // Each 2 x 2 block shares one pair. With an odd width the last column still reads both
      // bytes, so a chroma row must hold the width rounded up to even. Without chroma the result
      // is grey.
      uint8_t const* uv = chroma ? chroma + size_t{y / 2} * chromaStride + (x / 2) * 2 : nullptr;
      int const d = uv ? uv[0] - 128 : 0, e = uv ? uv[1] - 128 : 0;
      uint8_t* p = &rgb[(size_t{y} * width + x) * 3];
      // Video range to full range: luma 16 gives 0, and 235 gives (298 * 219 + 128) >> 8 = 255.
      p[0] = Clamp((298 * c + 409 * e + 128) >> 8);
      p[1] = Clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
      p[2] = Clamp((298 * c + 516 * d + 128) >> 8);
    }
  return rgb;
}

std::vector<uint8_t> EncodePng(std::vector<uint8_t> const& rgb, uint32_t width, uint32_t height) {
  static constexpr uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> out(kSignature, kSignature + 8), header;
  Be32(header, width);
  Be32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
  Chunk(out, "IHDR", header);
  // The rows, each after its filter byte 0, in stored deflate blocks.
  std::vector<uint8_t> raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back(0);
    // The caller must supply width * height * 3 bytes; the size of rgb is not checked here.
    raw.insert(raw.end(), rgb.begin() + size_t{y} * width * 3, rgb.begin() + size_t{y + 1} * width * 3);
  }
  std::vector<uint8_t> z = {0x78, 0x01};
  // A stored block's length has 16 bits, so 100,000 bytes become blocks of 65,535 and 34,465, only
  // the second marked final. An empty image still gets one final block.
  for (size_t at = 0; at < raw.size() || at == 0;) {
    size_t const n = std::min<size_t>(65535, raw.size() - at);
    z.push_back(at + n == raw.size() ? 1 : 0);
    z.insert(z.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(~n), uint8_t(~n >> 8)});
    z.insert(z.end(), raw.begin() + at, raw.begin() + at + n);
    at += n;
    if (raw.empty()) break;
  }
  // Adler-32, reduced modulo 65521 once every 5552 bytes: the most that
  // keep b within 32 bits.
  uint32_t a = 1, b = 0;
  for (size_t at = 0; at < raw.size();) {
    size_t const end = std::min(raw.size(), at + 5552);
    for (; at < end; ++at) {
      a += raw[at];
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  // The checksum is taken over the raw rows, not the block headers, and is stored high byte first.
  Be32(z, (b << 16) | a);
  Chunk(out, "IDAT", z);
  Chunk(out, "IEND", {});
  return out;
}

bool WritePreviewPng(std::string const& path, uint8_t const* luma, uint32_t lumaStride, uint8_t const* chroma,
                     uint32_t chromaStride, uint32_t width, uint32_t height) {
  std::vector<uint8_t> const png =
      EncodePng(PreviewToRgb(luma, lumaStride, chroma, chromaStride, width, height), width, height);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<char const*>(png.data()), static_cast<std::streamsize>(png.size()));
  // A failed open leaves the stream in a failed state that the write does not clear, so this one
  // test reports it too.
  return static_cast<bool>(out);
}

}  // namespace host::camera
