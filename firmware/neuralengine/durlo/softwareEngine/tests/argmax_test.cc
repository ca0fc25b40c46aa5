/*
 * Drives the reduction through the kernel table with small hand-built tensors and checks the
 * indices it writes. The cases cover ties, signedness, NaN, strided layouts, refused
 * configurations and profiler counts. Each test creates a World first, whose list of stops shows
 * whether a check failed; accepted runs must leave it empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "durlo/sw_engine_ops.h"
#include "durlo/sys_util.h"
#include "durlo_testing.h"
#include "capture.h"

namespace {

using durlo::testing::World;

// Dims and strides must have equal length, at most 16, since one loop indexes both. The descriptor
// stores just the address, so the data must outlive its use.
CDurloTensor Tensor(void const* data, uint16_t type, std::vector<uint32_t> dims, std::vector<uint32_t> strides) {
  CDurloTensor t{};
  t.address = reinterpret_cast<uintptr_t>(data);
  t.dataType = type;
  t.rank = static_cast<uint32_t>(dims.size());
  for (size_t k = 0; k < dims.size(); ++k) {
    t.dims[k] = dims[k];
    t.strides[k] = strides[k];
  }
  return t;
}

// The parameters live on this stack frame, which is enough because the kernel runs to its end
// before the call returns. The defaults describe a valid request, so a refusal case changes just
// the argument it tests.
int Reduce(CDurloTensor in, CDurloTensor out, uint32_t axis, uint32_t axes = 1, uint32_t tensors = 2) {
  sReduceParams params{};
  params.numAxes = axes;
  params.axes[0] = axis;
  sSwEngineOpConfig cfg{};
  cfg.opType = 1;
  cfg.params = &params;
  cfg.numTensors = tensors;
  cfg.input = in;
  cfg.output = out;
  return OpComputeKernelMap::kernels[1](&cfg);
}

TEST(DurloArgmax, OneAxisByElementType) {
  World w;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    char const* what;
    uint16_t type;
    std::vector<uint8_t> bytes;
    uint32_t expect;
  };
  auto u32 = [](std::vector<uint32_t> v) {
    std::vector<uint8_t> b(v.size() * 4);
    memcpy(b.data(), v.data(), b.size());
    return b;
  };
  auto f32 = [](std::vector<float> v) {
    std::vector<uint8_t> b(v.size() * 4);
    memcpy(b.data(), v.data(), b.size());
    return b;
  };
  // Expected indices follow from the start value and the strict comparison. For i8, 0x80, 0xFF,
  // 0xF0 and 0x81 are all below 0, so the index stays 0. For float, 1e-38 is still below the start
  // of about 1.175e-38 and also gives 0.
  const Case cases[] = {
      {"u32 first maximum wins", kDurloU32, u32({3, 7, 7, 1}), 1},
      {"u32 all zero", kDurloU32, u32({0, 0, 0, 0}), 0},
      {"u32 last", kDurloU32, u32({1, 2, 3, 0xFFFFFFFF}), 3},
      {"i8 all negative", kDurloI8, {0x80, 0xFF, 0xF0, 0x81}, 0},
      {"i8 signed compare", kDurloI8, {0xFF, 0x05, 0x80, 0x7F}, 3},
      {"u8 unsigned compare", kDurloU8, {0x05, 0xFF, 0x80, 0x7F}, 1},
      {"float non-positive", kDurloF32, f32({0.f, -1.f, -0.f, -3.f}), 0},
      {"float NaN ignored", kDurloF32, f32({nan, 2.f, nan, 1.f}), 1},
      {"float tiny positive loses to the start", kDurloF32, f32({1e-39f, 0.f, 1e-38f, 0.f}), 0},
  };
  for (const Case& c : cases) {
    const uint32_t esz = (c.type == kDurloU8 || c.type == kDurloI8) ? 1 : 4;
    const uint16_t outType = c.type == kDurloF32 ? kDurloF32 : kDurloU32;
    // The fill pattern is no valid index, so a kernel that wrote nothing would fail the
    // comparison.
    uint32_t out = 0xDEADBEEF;
    EXPECT_EQ(Reduce(Tensor(c.bytes.data(), c.type, {4}, {esz}), Tensor(&out, outType, {1}, {4}), 0), 0) << c.what;
    if (c.type == kDurloF32) {
      float f;
      // The output word holds the bits of a float, so it is copied into one before comparing;
      // index 1 reads as 1.0.
      memcpy(&f, &out, 4);
      EXPECT_EQ(f, static_cast<float>(c.expect)) << c.what;
    } else {
      EXPECT_EQ(out, c.expect) << c.what;
    }
  }
  EXPECT_TRUE(w.stops.empty());
}

TEST(DurloArgmax, TwoDimensionsEitherAxisThroughStrides) {
  World w;
  // 3 rows of 4: row r, column c at r * 16 + c * 4.
  const uint32_t in[12] = {1, 9, 3, 4, 8, 2, 8, 0, 5, 5, 9, 1};
  uint32_t rows[3] = {};
  // Dimension 0 is the column, so reducing axis 0 scans each row. The rows {1, 9, 3, 4}, {8, 2, 8,
  // 0} and {5, 5, 9, 1} peak at 1, 0 and 2, the tie between the 8s going to the first.
  ASSERT_EQ(Reduce(Tensor(in, kDurloU32, {4, 3}, {4, 16}), Tensor(rows, kDurloU32, {1, 3}, {4, 4}), 0), 0);
  EXPECT_EQ(std::vector<uint32_t>(rows, rows + 3), (std::vector<uint32_t>{1, 0, 2}));
  uint32_t cols[4] = {};
  // Axis 1 scans down the columns {1, 8, 5}, {9, 2, 5}, {3, 8, 9} and {4, 0, 1}. The output keeps
  // rank 2 with a size of 1 on the reduced axis, as the ranks must match.
  ASSERT_EQ(Reduce(Tensor(in, kDurloU32, {4, 3}, {4, 16}), Tensor(cols, kDurloU32, {4, 1}, {4, 16}), 1), 0);
  EXPECT_EQ(std::vector<uint32_t>(cols, cols + 4), (std::vector<uint32_t>{1, 0, 2, 0}));
  uint32_t untouched = 77;
  ASSERT_EQ(Reduce(Tensor(in, kDurloU32, {4, 3}, {4, 16}), Tensor(&untouched, kDurloU32, {1, 0}, {4, 4}), 0), 0);
  EXPECT_EQ(untouched, 77u);  // last dimension 0: nothing written
  EXPECT_TRUE(w.stops.empty());
}

TEST(DurloArgmax, RefusedConfigurationsStop) {
  World w;
  const uint32_t in[8] = {};
  const uint8_t bytes[24] = {0, 0, 0, 0, 0, 0, 9};
  uint32_t out = 0;
  struct Case {
    char const* what;
    CDurloTensor in, out;
    uint32_t axis, axes, tensors;
    char const* message;  // null: accepted
  } cases[] = {
      {"three tensors", Tensor(in, 2, {4}, {4}), Tensor(&out, 2, {1}, {4}), 0, 1, 3, nullptr},
      {"two axes", Tensor(in, 2, {4}, {4}), Tensor(&out, 2, {1}, {4}), 0, 2, 2, "Reduce operaation only on 1 axes"},
      {"axis past the rank", Tensor(in, 2, {4}, {4}), Tensor(&out, 2, {1}, {4}), 1, 1, 2, "Invalid axes"},
      {"ranks differ", Tensor(in, 2, {4, 2}, {4, 16}), Tensor(&out, 2, {1}, {4}), 0, 1, 2,
       "input/output dimension should be equal"},
      {"u32 into float", Tensor(in, 2, {4}, {4}), Tensor(&out, 9, {1}, {4}), 0, 1, 2, "unsuppoorted reduce data types"},
      {"u32 stride 6", Tensor(in, 2, {4}, {6}), Tensor(&out, 2, {1}, {4}), 0, 1, 2,
       "reduce stride not a multiple of base type size"},
  };
  for (const Case& c : cases) {
    // Cleared for each case, so a count of exactly one stop belongs to that case alone.
    w.stops.clear();
    yomble::testing::Clear();
    const int rc = Reduce(c.in, c.out, c.axis, c.axes, c.tensors);
    EXPECT_EQ(rc, -1) << c.what;
    ASSERT_EQ(w.stops.size(), 1u) << c.what;
    // A null message marks the case whose text is looked for in the stop list instead of the log.
    if (c.message != nullptr) {
      EXPECT_NE(yomble::testing::Captured().find(c.message), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(w.stops[0], "req.numTensors == 2");
    }
  }
  // The same stride of 6 on a byte input is accepted.
  w.stops.clear();
  out = 0;
  // The scan reads bytes 0, 6, 12 and 18, which hold 0, 9, 0 and 0.
  EXPECT_EQ(Reduce(Tensor(bytes, 0, {4}, {6}), Tensor(&out, 2, {1}, {4}), 0), 0);
  EXPECT_EQ(out, 1u);  // bytes[6] = 9
  EXPECT_TRUE(w.stops.empty());
}

TEST(DurloArgmax, ProfilerNodesSpanTheWalk) {
  World w;
  static char const* names[] = {"amaxStart", "amaxOutloop", "amaxInnerloop"};
  CProfileUtility profiler(names, 3);
  swe::SetProfiler(&profiler);
  const uint32_t in[4] = {3, 7, 7, 1};
  uint32_t out[2] = {};
  // The rows {3, 7} and {7, 1} give 1 and 0. The whole-call and outer-walk nodes start once each,
  // while the inner node starts once per row.
  ASSERT_EQ(Reduce(Tensor(in, kDurloU32, {2, 2}, {4, 8}), Tensor(out, kDurloU32, {1, 2}, {4, 4}), 0), 0);
  // The kernels keep the raw pointer, so it is cleared before the local profiler goes out of
  // scope.
  swe::SetProfiler(nullptr);
  EXPECT_EQ(profiler.node(0).count, 1u);
  EXPECT_EQ(profiler.node(1).count, 1u);
  EXPECT_EQ(profiler.node(2).count, 2u);  // one inner scan per output element
  EXPECT_EQ(out[0], 1u);
  EXPECT_EQ(out[1], 0u);
}

}  // namespace
