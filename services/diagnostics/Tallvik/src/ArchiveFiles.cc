#include "ArchiveFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Log.h"
#include "kelvo/diag/DiagLog.h"

namespace tallvik {
namespace {

using Buffer = std::vector<uint8_t>;

// One ustar member: a 512-byte header, the data, padding to 512 bytes.
void AddTarMember(Buffer& tar, const std::string& name, const Buffer& data) {
  std::array<char, 512> h{};
  std::snprintf(h.data(), 100, "%s", name.substr(0, 99).c_str());
  std::snprintf(h.data() + 100, 8, "%07o", 0644);
  std::snprintf(h.data() + 108, 8, "%07o", 0);
  std::snprintf(h.data() + 116, 8, "%07o", 0);
  std::snprintf(h.data() + 124, 12, "%011llo", static_cast<unsigned long long>(data.size()));
  std::snprintf(h.data() + 136, 12, "%011o", 0);
  h[156] = '0';
  std::memcpy(h.data() + 257, "ustar", 6);
  std::memcpy(h.data() + 263, "00", 2);
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 8, "%06o", sum);
  h[155] = ' ';
  tar.insert(tar.end(), h.begin(), h.end());
  tar.insert(tar.end(), data.begin(), data.end());
  tar.resize((tar.size() + 511) / 512 * 512, 0);
}

uint32_t Crc32(const Buffer& data) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

// A gzip stream of stored (uncompressed) deflate blocks.
Buffer Gzip(const Buffer& data) {
  Buffer out = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 3};
  size_t at = 0;
  do {
    const size_t n = std::min<size_t>(data.size() - at, 65535);
    const bool last = at + n == data.size();
    out.push_back(last ? 1 : 0);
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.push_back(static_cast<uint8_t>(~n));
    out.push_back(static_cast<uint8_t>(~n >> 8));
    out.insert(out.end(), data.begin() + at, data.begin() + at + n);
    at += n;
  } while (at < data.size());
  const uint32_t crc = Crc32(data);
  const auto size = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(crc >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  return out;
}

}  // namespace

std::optional<std::string> archiveFiles(const std::vector<std::string>& files, const std::string& nameTemplate,
                                        std::string* error) {
  auto fail = [&](const char* format, const std::string& reason) -> std::optional<std::string> {
    Log0().error(format, reason);
    if (error) *error = reason;
    return std::nullopt;
  };
  Buffer tar;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("ERROR finding log(s): %@", "cannot read " + path);
    const Buffer data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    AddTarMember(tar, path.substr(path.find_last_of('/') + 1), data);
  }
  tar.resize(tar.size() + 1024, 0);  // end-of-archive blocks
  const Buffer archive = Gzip(tar);

  std::string path = kelvo::diag::TemporaryDirectory() + "/" + nameTemplate + "-XXXXXX.tar.gz";
  const int fd = mkstemps(path.data(), 7);  // O_CREAT | O_EXCL, mode 0600
  if (fd < 0) return fail("ERROR archiving logs: %@", std::strerror(errno));
  size_t written = 0;
  while (written < archive.size()) {
    const ssize_t n = write(fd, archive.data() + written, archive.size() - written);
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool closed = close(fd) == 0;
  if (written != archive.size() || !closed) {
    unlink(path.c_str());
    return fail("ERROR archiving logs: %@", "short write to " + path);
  }
  return path;
}

}  // namespace tallvik
