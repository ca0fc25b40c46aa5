// A dump bundle laid out in a test's own block with guard bytes behind it,
// read back with the host's bundle reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/yomble/bundle_reader.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/bundle_format.h"

namespace camera_engine_testing {

class DumpBlock {
 public:
  static constexpr uint32_t kGuard = 256;
  DumpBlock(uint32_t directories, uint32_t files, uint64_t data)
      : size(dumpbundle::BlockSize(directories, files, static_cast<uint32_t>(data))),
        memory(size + kGuard, 0xEE),
        bundle_(directories, files, memory.data(), size, "test", 4) {}
  CBundle* bundle() { return &bundle_; }
  bool GuardIntact() const {
    for (uint32_t k = 0; k < kGuard; ++k)
      if (memory[size + k] != 0xEE) return false;
    return true;
  }
  bool Read(host::yomble::Bundle* out) const {
    std::string error;
    bool const ok = host::yomble::ReadBundle(memory.data(), size, out, &error);
    EXPECT_TRUE(ok) << error;
    return ok;
  }

 private:
  uint64_t size;
  std::vector<uint8_t> memory;
  CBundle bundle_;
};

}  // namespace camera_engine_testing
