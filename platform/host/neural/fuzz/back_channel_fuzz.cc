// What the host decodes from the image: back-channel records at any
// address and size, the trace buffer's array, and command replies of any
// length. Every request must be refused or served inside the host's memory.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/neural/nuvo_host.h"

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static std::vector<uint8_t> memory(8192);
  static host::neural::FileStore files = [] {
    host::neural::FileStore f;
    f.Put("a", std::vector<uint8_t>(300, 1));
    return f;
  }();
  if (size < 8) return 0;
  std::fill(memory.begin(), memory.end(), 0);
  memcpy(memory.data(), data + 8, size - 8 < memory.size() ? size - 8 : memory.size());
  uint32_t address, length;
  memcpy(&address, data, 4);
  memcpy(&length, data + 4, 4);
  host::neural::BackChannelHost host(
      [](uint64_t physical, uint64_t n) -> uint8_t* {
        if (physical < 0x1000 || n > memory.size() || physical - 0x1000 > memory.size() - n) return nullptr;
        return memory.data() + (physical - 0x1000);
      },
      &files);
  host.Handle(0x1000 + address % 8192, length % 4096);
  host::neural::ReadTraceBuffer(memory.data(), 8192 / 144);
  std::vector<uint8_t> reply(data + 8, data + size);
  host::neural::DescribeReply(reply, length % 512);
  return 0;
}
