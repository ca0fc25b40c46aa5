// What the codec controllers' tests and fuzzers share: the host's memory as
// the image reaches it (one buffer at a base address, copies counted), and
// the reader that takes a fuzzer's bytes big-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "videoencoder/host_memory.h"

namespace davev_common_test {

struct HostBuffer : davev_common::HostMemoryPort {
  HostBuffer(uint32_t base, uint32_t size, uint8_t fill = 0) : base(base), bytes(size, fill) {}
  uint32_t base;
  std::vector<uint8_t> bytes;
  uint32_t copies = 0;
  // The buffer's bytes at `address` when all `size` of them lie in it.
  uint8_t* At(uint64_t address, uint64_t size) {
    return address >= base && address - base <= bytes.size() && size <= bytes.size() - (address - base)
               ? &bytes[address - base]
               : nullptr;
  }
  bool CopyToHost(uint32_t address, const uint8_t* data, uint32_t size) override {
    uint8_t* to = At(address, size);
    if (!to) return false;
    std::memcpy(to, data, size);
    ++copies;
    return true;
  }
  bool CopyFromHost(uint32_t address, uint8_t* data, uint32_t size) override {
    const uint8_t* from = At(address, size);
    if (!from) return false;
    std::memcpy(data, from, size);
    return true;
  }
  bool Shared(uint32_t address, uint64_t size) override { return At(address, size) != nullptr; }
};

// Takes the fuzzer's bytes, zeros once they run out.
struct FuzzBytes {
  const uint8_t* d;
  size_t left;
  uint32_t Take(size_t n) {
    uint32_t v = 0;
    for (size_t i = 0; i < n && left > 0; ++i, --left) v = v << 8 | *d++;
    return v;
  }
};

}  // namespace davev_common_test
