// What the neural-accelerator and detection fuzzers share: the camera
// fuzzers' input reader (zeros past the input's end), a failed test
// assertion of the worlds they drive taken as a finding, and the check of
// an invariant that names its line.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "camera/fuzz_input.h"

namespace nuvofuzz {

// Their seeds give words high byte first (`WordHighFirst`).
using Reader = camera::fuzzing::Reader;

class AbortOnFailure : public ::testing::EmptyTestEventListener {
  void OnTestPartResult(::testing::TestPartResult const& r) override {
    if (!r.failed()) return;
    std::fprintf(stderr, "%s:%d %s\n", r.file_name() ? r.file_name() : "?", r.line_number(), r.summary());
    std::abort();
  }
};

// Installs the listener once per process.
inline void AbortOnTestFailures() {
  static bool const once = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new AbortOnFailure);
    return true;
  }();
  (void)once;
}

}  // namespace nuvofuzz

#define NUVO_FUZZ_CHECK(ok)                                                      \
  do {                                                                           \
    if (!(ok)) {                                                                 \
      std::fprintf(stderr, "invariant broken: %s (line %d)\n", #ok, __LINE__);   \
      std::abort();                                                              \
    }                                                                            \
  } while (0)
