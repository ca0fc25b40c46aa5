// Messages on IO_T2H of any id, size and content, in a shared memory of
// 8 KiB: each is served or refused as a fault, never read or written
// outside shared memory (the sanitizers watch), and a message the server
// answers with a fault says why.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/camera/t2h_server.h"

namespace {
constexpr uint64_t kBase = 0x1000000;
constexpr size_t kShared = 0x2000;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 8) return 0;
  uint32_t offset, length;
  std::memcpy(&offset, data, 4);
  std::memcpy(&length, data + 4, 4);
  std::vector<uint8_t> memory(kShared, 0);
  std::memcpy(memory.data(), data + 8, size - 8 < kShared ? size - 8 : kShared);
  // Buffers the calls name stay in the window or outside it, as the
  // input says; the folder does not exist, so no file is touched.
  host::camera::T2HServer server(
      [&](uint64_t a, uint64_t n) -> uint8_t* {
        if (a < kBase || n > kShared || a - kBase > kShared - n) return nullptr;
        return memory.data() + (a - kBase);
      },
      "/nonexistent/camera-fixtures");
  server.ScriptResult(0x21, 7);
  host::camera::T2HServer::Outcome const o = server.Serve(kBase + offset % (kShared + 64), length % (kShared + 64));
  if (o.text.empty()) std::abort();
  if (o.fault && server.Faults() != 1) std::abort();
  return 0;
}
