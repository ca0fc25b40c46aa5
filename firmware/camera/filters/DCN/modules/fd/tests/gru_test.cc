// The GRU layer against a double reference of the same equations, its
// size checks and its start-from-zero rule. Tolerance 2e-5 absolute (gate
// sums of up to 250 products of values below 0.1, then sigmoid and tanh).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/fd/fw_detector_gru.h"
#include "camera/fd/fw_detector_kernels.h"
#include "capture.h"
#include "fd_fixture.h"

namespace {

using namespace fd;

// The plain matrices w, u and b feed the double reference, while the packed copies wp and up hold
// the same values in the order the kernels read. The buffers handed to the layer hold addresses
// inside these vectors, so resizing a vector would leave them dangling.
struct Weights {
  uint32_t in, hidden;
  // Row-major (inputs x hidden) and (hidden x hidden), and their packed copies.
  std::vector<float> w[3], u[3], b[3], wp[3], up[3];

  Weights(uint32_t in_, uint32_t hidden_, uint32_t seed) : in(in_), hidden(hidden_) {
    fdtest::Random rnd(seed);
    for (int g = 0; g < 3; ++g) {
      w[g] = rnd.Floats(int64_t{in} * hidden);
      u[g] = rnd.Floats(int64_t{hidden} * hidden);
      b[g] = rnd.Floats(hidden);
      // Weights shrink to below 0.1 in size so that gate sums stay around 1, where sigmoid and
      // tanh are still steep. Sums far from 0 would flatten both and hide errors. Biases keep the
      // full range.
      for (float& v : w[g]) v *= 0.1f;
      for (float& v : u[g]) v *= 0.1f;
      wp[g].resize(w[g].size());
      up[g].resize(u[g].size());
      PackSgemmB(static_cast<int32_t>(in), static_cast<int32_t>(hidden), w[g].data(), wp[g].data());
      PackSgemmB(static_cast<int32_t>(hidden), static_cast<int32_t>(hidden), u[g].data(), up[g].data());
    }
  }
  // Packing changes the order of the elements but not their number, so the views still state the
  // logical shape, inputs x hidden, which start compares.
  FwDetectorBuffer W(int g) { return FwDetectorBuffer::Floats(wp[g].data(), in, hidden); }
  FwDetectorBuffer U(int g) { return FwDetectorBuffer::Floats(up[g].data(), hidden, hidden); }
  FwDetectorBuffer B(int g) { return FwDetectorBuffer::Floats(b[g].data(), 1, hidden); }
};

// Gates in the order reset, update, candidate (0, 1, 2), as start takes
// input weights (r, z, c), recurrent weights (r, z, c), biases (r, z, c).
bool Start(FwDetectorGru& gru, FwDetectorGruConfigInternal const& cfg, Weights& w, FwDetectorBuffer scratch) {
  return gru.start(cfg, w.W(0), w.W(1), w.W(2), w.U(0), w.U(1), w.U(2), w.B(0), w.B(1), w.B(2), scratch);
}

// The same layer in double: r = sig(x Wr + br + h Ur), z likewise,
// c = tanh(x Wc + bc + (r h) Uc), h = z h + (1 - z) c.
std::vector<double> Reference(Weights const& w, std::vector<float> const& x, uint32_t m, uint32_t steps) {
  // x holds m rows of K features and has no step index: every step reads the same input, and only
  // h changes between steps.
  uint32_t const H = w.hidden, K = w.in;
  std::vector<double> h(size_t{m} * H, 0.0);
  auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
  for (uint32_t t = 0; t < steps; ++t) {
    // The new state goes to a separate vector because each candidate below still reads all of the
    // old row hi; writing in place would mix new units into it.
    std::vector<double> next(h.size());
    for (uint32_t i = 0; i < m; ++i) {
      double const* hi = &h[size_t{i} * H];
      std::vector<double> g[3];
      for (int q = 0; q < 3; ++q) {
        g[q].assign(H, 0.0);
        for (uint32_t j = 0; j < H; ++j) {
          g[q][j] = w.b[q][j];
          for (uint32_t k = 0; k < K; ++k) g[q][j] += double{x[size_t{i} * K + k]} * w.w[q][size_t{k} * H + j];
        }
      }
      std::vector<double> r(H), z(H);
      for (uint32_t j = 0; j < H; ++j) {
        double rs = g[0][j], zs = g[1][j];
        // At step 0 h is all zero, so the recurrent sums would add nothing and are skipped.
        if (t > 0)
          for (uint32_t k = 0; k < H; ++k) rs += hi[k] * w.u[0][size_t{k} * H + j], zs += hi[k] * w.u[1][size_t{k} * H + j];
        r[j] = sig(rs);
        z[j] = sig(zs);
      }
      // This needs its own loop: the candidate of one unit uses r[k] of every unit, so all reset
      // gates must be finished first.
      for (uint32_t j = 0; j < H; ++j) {
        double c = g[2][j];
        if (t > 0)
          for (uint32_t k = 0; k < H; ++k) c += r[k] * hi[k] * w.u[2][size_t{k} * H + j];
        // z is the share of the old state that is kept. With h = 0 and z = 0.5, the first step
        // gives 0.5 x tanh(c).
        next[size_t{i} * H + j] = z[j] * hi[j] + (1.0 - z[j]) * std::tanh(c);
      }
    }
    h = next;
  }
  return h;
}

TEST(FdGru, OneStepOfTheFaceDetectorsSizesAgreesWithTheReference) {
  Weights w(128, 250, 5);
  fdtest::Random rnd(9);
  std::vector<float> x = rnd.Floats(56 * 128);
  // Hidden values lie within -1 and 1, so an output left at -9 fails the comparison.
  std::vector<float> scratch(250000 / 4), out(8 * 7 * 250, -9.0f);
  FwDetectorGru gru;
  FwDetectorGruConfigInternal const cfg{7, 8, 1};
  ASSERT_TRUE(Start(gru, cfg, w, FwDetectorBuffer::Floats(scratch.data(), 1, 250000 / 4)));
  FwDetectorBuffer output = FwDetectorBuffer::Floats(out.data(), 8, 7 * 250);
  // Each of the 8 rows holds 7 cells of 128 features side by side. The reference reads the same
  // memory as 56 rows of 128.
  ASSERT_TRUE(gru.process(FwDetectorBuffer::Floats(x.data(), 8, 7 * 128), &output));
  std::vector<double> const ref = Reference(w, x, 56, 1);
  for (size_t i = 0; i < ref.size(); ++i) ASSERT_NEAR(out[i], ref[i], 2e-5) << i;
  // The reset gate and the recurrent weights play no part in one step;
  // the hidden state starts at 0 again on the next call.
  for (int g = 0; g < 3; ++g)
    for (float& v : w.up[g]) v = 1e30f;
  for (float& v : w.b[0]) v = -1e30f;
  std::vector<float> again(out.size(), 0.0f);
  FwDetectorBuffer second = FwDetectorBuffer::Floats(again.data(), 8, 7 * 250);
  ASSERT_TRUE(gru.process(FwDetectorBuffer::Floats(x.data(), 8, 7 * 128), &second));
  // Exact equality is meant. A hidden value left over from the first call, multiplied by 1e30,
  // would push the update gate to 0 or 1 and change the result.
  EXPECT_EQ(again, out);
}

TEST(FdGru, TwoStepsCarryTheHiddenStateThroughTheRecurrentWeights) {
  Weights w(6, 10, 21);
  fdtest::Random rnd(22);
  std::vector<float> x = rnd.Floats(3 * 2 * 6);
  std::vector<float> scratch(FwDetectorGru::ScratchNeed(6, 10, 3, 2) / 4);
  std::vector<float> out0(2 * 3 * 10), out1(2 * 3 * 10);
  FwDetectorGru gru;
  ASSERT_TRUE(Start(gru, {3, 2, 2}, w, FwDetectorBuffer::Floats(scratch.data(), 1, static_cast<uint32_t>(scratch.size()))));
  // One output buffer per step, each 2 rows of 3 cells x 10 hidden units.
  FwDetectorBuffer outputs[2] = {FwDetectorBuffer::Floats(out0.data(), 2, 30), FwDetectorBuffer::Floats(out1.data(), 2, 30)};
  ASSERT_TRUE(gru.process(FwDetectorBuffer::Floats(x.data(), 2, 18), outputs));
  std::vector<double> const one = Reference(w, x, 6, 1), two = Reference(w, x, 6, 2);
  // The tolerance is ten times tighter than above, as a gate sums at most 6 + 10 products here.
  for (size_t i = 0; i < one.size(); ++i) {
    EXPECT_NEAR(out0[i], one[i], 2e-6) << i;
    EXPECT_NEAR(out1[i], two[i], 2e-6) << i;
  }
  // Guards against a second step that merely repeats the first.
  EXPECT_NE(out0, out1);
}

TEST(FdGru, SizesThatDoNotFitAreRefused) {
  yomble::testing::CaptureLogger();
  Weights w(128, 250, 5);
  std::vector<float> scratch(250000 / 4 + 1);
  FwDetectorGruConfigInternal const cfg{7, 8, 1};
  FwDetectorGru gru;
  struct Case {
    uint32_t bytes;
    bool ok;
  } const scratchCases[] = {{249999, false}, {250000, true}};
  for (Case const& c : scratchCases) {
    yomble::testing::Clear();
    // Described as bytes, the buffer can be exactly one byte short; a float view could only shrink
    // by 4.
    FwDetectorBuffer s{reinterpret_cast<uintptr_t>(scratch.data()), 1, c.bytes, c.bytes, kFormatU8, 1.0f, 0.0f};
    EXPECT_EQ(Start(gru, cfg, w, s), c.ok) << c.bytes;
    if (!c.ok) {
      EXPECT_NE(yomble::testing::Snapshot().find("GRU scratch buffer too small (249999 < 250000)!\n"), std::string::npos);
    }
  }
  FwDetectorBuffer const s = FwDetectorBuffer::Floats(scratch.data(), 1, 250000 / 4);
  // Weight and bias shapes that disagree.
  FwDetectorBuffer shortW = w.W(1);
  // Only the shape stated by the view changes, by one; the data behind it stays as it was.
  shortW.rows = 127;
  FwDetectorBuffer wideU = w.U(2);
  wideU.cols = 251;
  FwDetectorBuffer shortB = w.B(2);
  shortB.cols = 249;
  // Each entry has one wrong shape among right ones. This local type hides the helper function of
  // the same name, hence the :: in the later call.
  struct Start {
    FwDetectorBuffer wz, uc, bc;
    char const* message;
  } const starts[] = {{shortW, w.U(2), w.B(2), "Weight sizes mismatch!"},
                      {w.W(1), wideU, w.B(2), "Weight sizes mismatch!"},
                      {w.W(1), w.U(2), shortB, "Bias sizes mismatch!"}};
  for (auto const& c : starts) {
    yomble::testing::Clear();
    EXPECT_FALSE(gru.start(cfg, w.W(0), c.wz, w.W(2), w.U(0), w.U(1), c.uc, w.B(0), w.B(1), c.bc, s));
    EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.message;
    EXPECT_NE(yomble::testing::Snapshot().find("filters/DCN/modules/fd/fwdetectorsourcecpp"), std::string::npos);
  }
  // Started again with matching shapes, so the refusals below come from the input and output sizes
  // alone.
  ASSERT_TRUE(::Start(gru, cfg, w, s));
  std::vector<float> x(8 * 900), out(8 * 7 * 250, 0.5f);
  FwDetectorBuffer output = FwDetectorBuffer::Floats(out.data(), 8, 7 * 250);
  // The right sizes are 8 x 896 (7 x 128) in and 8 x 1750 (7 x 250) out; each entry gets one
  // dimension of one buffer wrong.
  struct Io {
    FwDetectorBuffer in, out;
    char const* message;
  } const ios[] = {
      {FwDetectorBuffer::Floats(x.data(), 8, 895), output, "Incorrect input size!"},
      {FwDetectorBuffer::Floats(x.data(), 7, 896), output, "Incorrect input size!"},
      {FwDetectorBuffer::Floats(x.data(), 8, 896), FwDetectorBuffer::Floats(out.data(), 8, 7 * 249), "Incorrect output size!"},
      {FwDetectorBuffer::Floats(x.data(), 8, 896), FwDetectorBuffer::Floats(out.data(), 7, 7 * 250), "Incorrect output size!"},
  };
  for (Io const& c : ios) {
    yomble::testing::Clear();
    // process takes a pointer to a non-const buffer, so the const entry is copied; the copy still
    // points at out.
    FwDetectorBuffer o = c.out;
    EXPECT_FALSE(gru.process(c.in, &o));
    EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.message;
    EXPECT_EQ(out[0], 0.5f);  // nothing written
  }
}

}  // namespace
