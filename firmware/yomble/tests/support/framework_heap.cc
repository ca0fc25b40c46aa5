// Test main support: gives every framework test binary one framework heap,
// set up before any test runs (framework objects live in that heap).
#include <gtest/gtest.h>

#include <vector>

#include "bsp/heap.h"

namespace {

class FrameworkHeap : public ::testing::Environment {
 public:
  void SetUp() override {
    memory_.resize(64 << 20);
    _yombleHeapInit(memory_.data(), memory_.size());
  }

 private:
  std::vector<uint8_t> memory_;
};

[[maybe_unused]] auto* const gHeap = ::testing::AddGlobalTestEnvironment(new FrameworkHeap);

}  // namespace
