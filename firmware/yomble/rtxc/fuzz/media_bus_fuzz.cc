// Media-bus messages of any content: the decoder accepts only messages that
// lie inside the bytes received, with at most 8 buffers, a payload that fits
// what a receiver reads and a terminated ping text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "yomble/rtxc/media_bus_format.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  // A copy of exactly the bytes given, so a read past them is caught.
  std::vector<uint8_t> bytes(data, data + size);
  uint32_t const n = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
  mediabus::Message m;
  if (mediabus::DecodeMessage(bytes.data(), n, &m) != mediabus::Decoded::kOk) return 0;
  if (m.header.length > n || m.header.length > mediabus::kMaxMessage) std::abort();
  if (m.header.command == mediabus::kBufMsg && m.header.answer == 0) {
    if (m.bufMsg.count > mediabus::kMaxBuffers) std::abort();
    if (m.payloadLength > mediabus::kMaxPayload) std::abort();
    if (m.payloadLength != 0 && m.payload + m.payloadLength > bytes.data() + n) std::abort();
  }
  if (m.header.command == mediabus::kPing && std::memchr(m.ping.text, 0, sizeof m.ping.text) == nullptr) std::abort();
  return 0;
}
