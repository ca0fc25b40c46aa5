// The detection engine and its model check, on toy models of our own
// (toy_model.h) and scripted audio. No kernel is needed below them.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "audio/vt_engine.h"
#include "host/vt_toy_model.h"

namespace lumbre_test {
namespace {

using namespace vt_toy;

using lumbre::VoiceTriggerEngineState;
using lumbre::VtDetector;

alignas(16) uint8_t g_buffer[40960];

uint32_t Load(VtDetector& d, const std::vector<uint8_t>& model) {
  std::memset(g_buffer, 0, sizeof g_buffer);
  if (model.size() > sizeof g_buffer) return 0xE00002BE;
  std::memcpy(g_buffer, model.data(), model.size());
  return d.init(g_buffer, model.size());
}

struct Fed {
  std::vector<uint32_t> detections;  // the first sample of each call that detected
  VoiceTriggerEngineState last{};
};

// The audio in 576-sample blocks, as the feed delivers it.
Fed Feed(VtDetector& d, const std::vector<int16_t>& audio) {
  Fed r;
  for (uint32_t at = 0; at < audio.size(); at += 576) {
    int detected = 0;
    const uint32_t n = std::min<uint32_t>(576, static_cast<uint32_t>(audio.size()) - at);
    VoiceTriggerEngineState st{};
    EXPECT_EQ(d.process(audio.data() + at, static_cast<int32_t>(n), &detected, &st), 0);
    if (detected) {
      r.detections.push_back(at);
      r.last = st;
    }
  }
  return r;
}

TEST(VtEngine, AToneBurstIsDetectedOnceAndSilenceNever) {
  VtDetector d;
  ASSERT_EQ(Load(d, ToyModel{}.Build()), 0u);
  EXPECT_EQ(d.fftSize(), 512u);
  EXPECT_EQ(d.binCount(), 257u);
  EXPECT_EQ(d.frameLength(), 400u);  // 25 ms at 16 kHz
  const Fed r = Feed(d, Script(48000, 16000, 24000));
  ASSERT_EQ(r.detections.size(), 1u);
  EXPECT_EQ(r.detections[0], 15552u);  // the block in which the tone starts
  // The phrase starts within a frame of the tone.
  EXPECT_LE(std::abs(int(r.last.start) - 16000), 400);
  EXPECT_GT(r.last.score, 2.0f);
  EXPECT_EQ(r.last.zero, 0u);

  VtDetector quiet;
  ASSERT_EQ(Load(quiet, ToyModel{}.Build()), 0u);
  EXPECT_TRUE(Feed(quiet, Script(48000, 0, 0)).detections.empty());
  EXPECT_TRUE(Feed(quiet, Script(48000, 16000, 24000, 1000.0f, 20.0f)).detections.empty()) << "a faint tone";
}

TEST(VtEngine, HoldOffBlocksASecondDetection) {
  const std::vector<int16_t> two = [] {
    std::vector<int16_t> a = Script(64000, 16000, 20000);
    const std::vector<int16_t> b = Script(64000, 32000, 36000);
    for (size_t i = 32000; i < a.size(); ++i) a[i] = b[i];
    return a;
  }();
  VtDetector held;
  ASSERT_EQ(Load(held, ToyModel{}.Build()), 0u);
  EXPECT_EQ(Feed(held, two).detections.size(), 1u);
  ToyModel none;
  none.holdOff = -1.0f;  // negative: no hold-off
  VtDetector free_;
  ASSERT_EQ(Load(free_, none.Build()), 0u);
  EXPECT_GT(Feed(free_, two).detections.size(), 1u);
}

TEST(VtEngine, WithoutAFillerModelTheFillerIsTheLargestOutput) {
  ToyModel m;
  m.filler = -1;
  VtDetector d;
  ASSERT_EQ(Load(d, m.Build()), 0u);
  // The keyword can never score above the best output: no path beats the
  // filler by the threshold.
  EXPECT_TRUE(Feed(d, Script(48000, 16000, 24000)).detections.empty());
}

TEST(VtEngine, TooFewSamplesAreKeptAndTheStateIsStillWritten) {
  VtDetector d;
  ASSERT_EQ(Load(d, ToyModel{}.Build()), 0u);
  const std::vector<int16_t> a = Script(400, 0, 0);
  VoiceTriggerEngineState st{};
  st.samples = 77;
  int detected = 1;
  ASSERT_EQ(d.process(a.data(), 400, &detected, &st), 0);  // a frame needs 401
  EXPECT_EQ(detected, 0);
  EXPECT_EQ(st.samples, 400u);
  EXPECT_EQ(d.framesProduced(), 0u);
  ASSERT_EQ(d.process(a.data(), 1, &detected, &st), 0);
  EXPECT_EQ(d.framesProduced(), 1u);
  EXPECT_EQ(d.process(nullptr, 1, &detected, &st), -1);
  EXPECT_EQ(d.process(a.data(), -1, &detected, &st), -1);
}

TEST(VtEngine, NegativeEdgesSpanZeroToNyquist) {
  ToyModel m;
  m.lowHz = -1.0f;
  m.highHz = -1.0f;
  VtDetector d;
  ASSERT_EQ(Load(d, m.Build()), 0u);
  EXPECT_FLOAT_EQ(d.filterLowBin(), 0.0f);
  EXPECT_NEAR(d.filterHighBin(), 257.0f, 0.01f);
}

TEST(VtEngine, AContextOfElevenRunsFirstAfterTheSixthFrameWithTheFirstRepeated) {
  ToyModel m;
  m.contextFrames = 11;
  m.layers = {ToyModel::EnergyLayer(11 * 8, 400.0f)};
  VtDetector d;
  ASSERT_EQ(Load(d, m.Build()), 0u);
  const std::vector<int16_t> a = Script(16000, 0, 16000);
  std::vector<float> first;
  int detected = 0;
  VoiceTriggerEngineState st{};
  uint32_t fed = 0;
  while (d.framesProduced() < 6) {
    ASSERT_EQ(d.process(a.data() + fed, 1, &detected, &st), 0);
    ++fed;
    if (d.framesProduced() == 1 && first.empty()) first.assign(d.feature(), d.feature() + 8);
    if (d.framesProduced() == 5) {
      EXPECT_EQ(d.networkRuns(), 0u);
    }
  }
  EXPECT_EQ(d.networkRuns(), 1u);
  ASSERT_EQ(d.networkInputSize(), 88u);
  for (int f = 0; f < 6; ++f)
    for (int i = 0; i < 8; ++i) EXPECT_EQ(d.networkInput()[f * 8 + i], first[i]) << "frame " << f;
  EXPECT_NE(d.networkInput()[6 * 8], first[0]);
}

// Each layer type on one input, against its output worked by hand.
TEST(VtEngine, LayerTypesTable) {
  struct Case {
    const char* what;
    std::vector<ToyLayer> layers;
    std::vector<float> input;  // 8 features
    std::vector<float> output;
  };
  const std::vector<float> x = {0.5f, -1.0f, 2.0f, 0.0f, 0.25f, 1.0f, -0.5f, 3.0f};
  auto i8 = [](std::initializer_list<int8_t> v) {
    std::vector<uint8_t> b;
    for (int8_t c : v) b.push_back(static_cast<uint8_t>(c));
    return b;
  };
  auto cat = [](std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto words = [](std::initializer_list<uint32_t> v) {
    std::vector<uint8_t> b;
    for (uint32_t w : v) Put32(b, b.size(), w);
    return b;
  };
  // The quantised row: weights 1 on input 0 and 2 on input 7, padded to 16.
  std::vector<uint8_t> quant = i8({1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0});
  quant = cat(cat(quant, words({10})), Floats({2.0f}));
  const float q = (2.0f / 255.0f) * float(1 * 128 + 2 * (765 & 0xFF) + 10);  // round(255 x): 127.5 -> 128, 765
  const Case cases[] = {
      {"3 offset and scale",
       {{3, 8, Floats({1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3, 0.5f})}},
       x,
       {3.0f, 0, 0, 0, 0, 0, 0, 0}},
      {"4 bias", {{4, 8, Floats({1, 1, 1, 1, 1, 1, 1, 1})}}, x, {1.5f, 0, 3, 1, 1.25f, 2, 0.5f, 4}},
      {"19 scale", {{19, 8, Floats({2, 2, 2, 2, 2, 2, 2, 2})}}, x, {1, -2, 4, 0, 0.5f, 2, -1, 6}},
      {"11 clamp", {{11, 8, {}}}, x, {0.5f, 0, 1, 0, 0.25f, 1, 0, 1}},
      {"18 select", {{18, 3, words({7, 1, 0, 2, 0, 0})}}, x, {3.0f, 0.5f, -1.0f}},
      {"17 grouped, g 4", {{17, 4, cat(Floats({1, 10, 0.5f}), words({4}))}}, x,
       {0.5f - 10 + 0.5f, 2 + 0 + 0.5f, 0.25f + 10 + 0.5f, -0.5f + 30 + 0.5f}},
      {"10 dense", {{10, 1, Floats({1, 1, 1, 1, 1, 1, 1, 1, 100})}}, x, {105.25f}},
      {"12 quantised", {{12, 1, quant}}, {0.5f, 0, 0, 0, 0, 0, 0, 3.0f}, {q}},
      {"8 quantised, sigmoid", {{8, 1, quant}}, {0.5f, 0, 0, 0, 0, 0, 0, 3.0f}, {1.0f / (1.0f + std::exp(-q))}},
      // One output's log-softmax is 0 whatever it is.
      {"9 quantised, log-softmax", {{9, 1, quant}}, {0.5f, 0, 0, 0, 0, 0, 0, 3.0f}, {0.0f}},
      {"1 dense, sigmoid", {{1, 1, Floats({1, 0, 0, 0, 0, 0, 0, 0, 0})}}, x, {1.0f / (1.0f + std::exp(-0.5f))}},
      // {0.5, -1} less 0.5 + ln(1 + e^-1.5).
      {"2 dense, log-softmax",
       {{2, 2, Floats({1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0})}},
       x,
       {-0.2014133f, -1.7014133f}},
      {"13 then 2 layers", {{13, 8, {}}, {10, 1, Floats({0, 0, 0, 1, 0, 0, 0, 0, 0})}}, x, {0.5f}},
  };
  for (const Case& c : cases) {
    ToyModel m;
    m.layers = c.layers;
    m.models = {{{0, 20.0f}}};
    m.filler = -1;
    VtDetector d;
    ASSERT_EQ(Load(d, m.Build()), 0u) << c.what;
    const float* out = d.runNetworkOn(c.input.data());
    for (size_t i = 0; i < c.output.size(); ++i) EXPECT_NEAR(out[i], c.output[i], 1e-4f) << c.what << " " << i;
  }
}

TEST(VtEngine, DelayLayerOutputsSpacedPastInputs) {
  // k = 2 frames of 8, dilation 1 (every second input), delay 1.
  ToyModel m;
  std::vector<uint8_t> p;
  Put32(p, 0, 1);
  Put32(p, 4, 1);
  m.layers = {{14, 16, p}};
  m.models = {{{0, 20.0f}}};
  m.filler = -1;
  VtDetector d;
  ASSERT_EQ(Load(d, m.Build()), 0u);
  std::vector<std::vector<float>> outs;
  for (int t = 1; t <= 5; ++t) {
    const std::vector<float> in(8, float(t));
    const float* o = d.runNetworkOn(in.data());
    outs.push_back({o[0], o[8]});
  }
  // Pre-filled with the first input: the outputs are the input b + (k-1)(a+1)
  // = 3 back and 1 back.
  EXPECT_EQ(outs[0], (std::vector<float>{1, 1}));
  EXPECT_EQ(outs[2], (std::vector<float>{1, 2}));
  EXPECT_EQ(outs[4], (std::vector<float>{2, 4}));
}

// The front end's feature vector against the formulas worked in double
// precision: pre-emphasis 0.97, the frame's mean removed, the Hamming
// window, the spectrum's magnitudes sqrt(|X|^2 + 1), the mel filters'
// triangles, a floor of 1, the natural logarithm, the DCT and the lifter,
// the zeroth coefficient moved to the end. A silent frame gives every bin
// the magnitude 1.
TEST(VtEngine, TheCepstraOfAFrameAsTheFormulasGiveThem) {
  ToyModel m;
  m.filterBankOut = 0;
  m.cepstra = 6;  // and C0: 7 coefficients
  m.layers = {ToyModel::EnergyLayer(7, 40.0f)};
  const uint32_t kN = 400, kF = 8, kC = 7;
  auto reference = [&](const std::vector<int16_t>& x) {
    const double pi = 3.14159265358979;
    std::vector<double> y(kN);
    for (uint32_t i = 0; i < kN; ++i) y[i] = double(x[i + 1]) - 0.97 * double(x[i]);
    double mean = 0;
    for (double v : y) mean += v / kN;
    for (uint32_t i = 0; i < kN; ++i) y[i] = (y[i] - mean) * (0.54 - 0.46 * std::cos(2 * pi * i / (kN - 1)));
    std::vector<double> mag(257);
    for (uint32_t k = 0; k < 257; ++k) {
      double re = 0, im = 0;
      for (uint32_t i = 0; i < kN; ++i) re += y[i] * std::cos(2 * pi * k * i / 512), im -= y[i] * std::sin(2 * pi * k * i / 512);
      mag[k] = std::sqrt(re * re + im * im + 1.0);
    }
    auto mel = [](double f) { return 2595.0 * std::log10(1 + f / 700); };
    auto inverse = [](double v) { return 700.0 * (std::pow(10.0, v / 2595) - 1); };
    double points[kF + 2];
    for (uint32_t i = 0; i < kF + 2; ++i)
      points[i] = inverse(mel(300) + (mel(3400) - mel(300)) * i / (kF + 1)) / 8000.0 * 257;
    std::vector<double> logs(kF);
    for (uint32_t k = 1; k <= kF; ++k) {
      const double l = points[k - 1], c = points[k], r = points[k + 1];
      double e = 0;
      for (long b = std::lrint(l); b <= std::lrint(r); ++b) {
        const double w = b <= std::lrint(c) ? (b - l) / (c - l) : 1 - (b - c) / (r - c);
        e += (w < 0 ? 0 : w) * mag[b];
      }
      logs[k - 1] = std::log(e + 1.0);
    }
    std::vector<double> cep(kC);
    for (uint32_t j = 0; j < kC; ++j) {
      double v = 0;
      for (uint32_t k = 0; k < kF; ++k) v += std::sqrt(2.0 / kF) * std::cos(pi / kF * j * (k + 0.5)) * logs[k];
      cep[j] = v * (j == 0 ? 1.4144271226587684 / std::sqrt(2.0) : 1 + 11 * std::sin(j * pi / 22));
    }
    std::rotate(cep.begin(), cep.begin() + 1, cep.end());
    return cep;
  };
  for (const auto& audio : {Script(kN + 1, 0, kN + 1), std::vector<int16_t>(kN + 1, 0)}) {
    VtDetector d;
    ASSERT_EQ(Load(d, m.Build()), 0u);
    int detected = 0;
    VoiceTriggerEngineState st{};
    ASSERT_EQ(d.process(audio.data(), kN + 1, &detected, &st), 0);
    ASSERT_EQ(d.framesProduced(), 1u);
    ASSERT_EQ(d.featureSize(), kC);
    const std::vector<double> want = reference(audio);
    for (uint32_t j = 0; j < kC; ++j)
      EXPECT_NEAR(d.feature()[j], want[j], 1e-3 * std::max(1.0, std::fabs(want[j]))) << "coefficient " << j;
  }
}

// The log filter-bank output with the zeroth coefficient appended and not
// kept first: the same frame's vector moved on by one, the first filter's
// energy last.
TEST(VtEngine, TheFilterBankVectorMovesItsFirstValueToTheEnd) {
  const std::vector<int16_t> audio = Script(401, 0, 401);
  std::vector<std::vector<float>> got;
  for (uint8_t append : {0, 1}) {
    ToyModel m;
    m.appendC0 = append;
    VtDetector d;
    ASSERT_EQ(Load(d, m.Build()), 0u);
    int detected = 0;
    VoiceTriggerEngineState st{};
    ASSERT_EQ(d.process(audio.data(), 401, &detected, &st), 0);
    ASSERT_EQ(d.framesProduced(), 1u);
    got.emplace_back(d.feature(), d.feature() + d.featureSize());
  }
  ASSERT_EQ(got[0].size(), 8u);
  ASSERT_EQ(got[1].size(), 8u);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(got[1][i], got[0][(i + 1) % 8]) << i;
  EXPECT_NE(got[0][0], got[0][1]);
}

// The sliding mean normalisation (window 4, decay 0.5): no output until
// three vectors have come, then the vector two places after the write
// index less the running mean, the sum decayed and its oldest vector
// dropped once the history is full.
TEST(VtEngine, TheMeanNormalisationAsItsStepsGiveIt) {
  ToyModel m;
  m.useNorm = 1;
  m.normWindow = 4;
  m.normDecay = 0.5f;
  VtDetector d;
  ASSERT_EQ(Load(d, m.Build()), 0u);
  const uint32_t fs = d.featureSize();
  const std::vector<int16_t> audio = Script(16000, 2000, 6000);
  std::vector<std::vector<double>> history(4, std::vector<double>(fs, 0.0));
  std::vector<double> sum(fs, 0.0);
  uint32_t write = 0, held = 0, arrived = 0, runs = 0;
  int detected = 0;
  VoiceTriggerEngineState st{};
  for (uint32_t i = 0; i < audio.size() && arrived < 40; ++i) {
    const uint32_t before = d.framesProduced();
    ASSERT_EQ(d.process(audio.data() + i, 1, &detected, &st), 0);
    if (d.framesProduced() == before) continue;
    const std::vector<double> v(d.feature(), d.feature() + fs);
    history[write] = v;
    write = (write + 1) % 4;
    for (uint32_t k = 0; k < fs; ++k) sum[k] += v[k];
    ++held;
    ++arrived;
    if (arrived < 3) {
      EXPECT_EQ(d.networkRuns(), 0u) << "frame " << arrived;
      continue;
    }
    ASSERT_EQ(d.networkRuns(), ++runs);
    std::vector<double> out(fs);
    for (uint32_t k = 0; k < fs; ++k) out[k] = history[(write + 2) % 4][k] - sum[k] / held;
    for (uint32_t k = 0; k < fs; ++k)
      EXPECT_NEAR(d.networkInput()[k], out[k], 1e-3 * std::max(1.0, std::fabs(out[k]))) << "frame " << arrived;
    if (held >= 4) {
      for (uint32_t k = 0; k < fs; ++k) sum[k] += 0.5 * held * out[k] - history[write][k];
      --held;
    }
  }
  EXPECT_EQ(arrived, 40u);
}

// The normalisation runs only when the flag asks for it and the model has
// its section: with the flag set and an empty section (its offset at the
// network's) the model is taken and the features reach the network as the
// front end wrote them, from the first frame on.
TEST(VtEngine, TheNormalisationFlagWithoutItsSectionLeavesTheFeatures) {
  ToyModel m;
  m.useNorm = 1;
  std::vector<uint8_t> b = m.Build();
  Put32(b, 20, 172);  // section C where the network starts
  VtDetector d;
  ASSERT_EQ(Load(d, b), 0u);
  const std::vector<int16_t> audio = Script(16000, 2000, 6000);
  int detected = 0;
  VoiceTriggerEngineState st{};
  uint32_t frames = 0;
  for (uint32_t i = 0; i < audio.size() && frames < 5; ++i) {
    const uint32_t before = d.framesProduced();
    ASSERT_EQ(d.process(audio.data() + i, 1, &detected, &st), 0);
    if (d.framesProduced() == before) continue;
    ++frames;
    ASSERT_EQ(d.networkRuns(), frames);
    for (uint32_t k = 0; k < d.featureSize(); ++k) EXPECT_EQ(d.networkInput()[k], d.feature()[k]) << "frame " << frames;
  }
  EXPECT_EQ(frames, 5u);
}

// The end alignment moves the reported phrase back by its frames: the
// same detection with 3 frames of alignment ends and starts 3 shifts
// (480 samples) earlier.
TEST(VtEngine, TheEndAlignmentMovesThePhraseBack) {
  std::vector<VoiceTriggerEngineState> found;
  for (uint32_t align : {0u, 3u}) {
    ToyModel m;
    m.endAlignment = align;
    VtDetector d;
    ASSERT_EQ(Load(d, m.Build()), 0u);
    const Fed r = Feed(d, Script(48000, 16000, 24000));
    ASSERT_EQ(r.detections.size(), 1u) << align;
    EXPECT_EQ(r.detections[0], 15552u) << align;
    found.push_back(r.last);
  }
  EXPECT_EQ(found[0].end - found[1].end, 480u);
  EXPECT_EQ(found[0].start - found[1].start, 480u);
  EXPECT_EQ(found[0].score, found[1].score);
}

// The entry points serve one engine at a time: building a second destroys
// the first, whose handle then fails as any stale or null handle does.
TEST(VtEngine, OneEngineAtATime) {
  alignas(16) static uint8_t other[40960];
  const std::vector<uint8_t> model = ToyModel{}.Build();
  std::memcpy(g_buffer, model.data(), model.size());
  std::memcpy(other, model.data(), model.size());
  VtDetector a, b;
  const std::vector<int16_t> s = Script(2000, 0, 0);
  int detected = 0;
  VoiceTriggerEngineState st{};
  ASSERT_EQ(lumbre::nde_init(&a, g_buffer, model.size()), 0u);
  EXPECT_EQ(lumbre::nde_process(&a, s.data(), 2000, &detected, &st), 0);
  EXPECT_EQ(st.samples, 2000u);
  EXPECT_EQ(lumbre::nde_reset(&a), 0);
  ASSERT_EQ(lumbre::nde_init(&b, other, model.size()), 0u);
  EXPECT_FALSE(a.ready());
  EXPECT_EQ(lumbre::nde_process(&a, s.data(), 2000, &detected, &st), -1);
  EXPECT_EQ(lumbre::nde_reset(&a), -1);
  EXPECT_EQ(lumbre::nde_process(nullptr, s.data(), 2000, &detected, &st), -1);
  EXPECT_EQ(lumbre::nde_reset(nullptr), -1);
  EXPECT_EQ(lumbre::nde_process(&b, nullptr, 2000, &detected, &st), -1);
  EXPECT_EQ(lumbre::nde_process(&b, s.data(), -1, &detected, &st), -1);
  EXPECT_EQ(lumbre::nde_process(&b, s.data(), 2000, &detected, &st), 0);
  // A refused model leaves no engine at all.
  other[8] = 3;
  EXPECT_EQ(lumbre::nde_init(&b, other, model.size()), 0xE00002BEu);
  EXPECT_EQ(lumbre::nde_process(&b, s.data(), 2000, &detected, &st), -1);
  EXPECT_EQ(lumbre::nde_reset(&b), -1);
}

// Every model the check refuses: 0xE00002BE, nothing built, processing
// refused afterwards.
TEST(VtEngine, RefusedModelsTable) {
  struct Case {
    const char* what;
    std::function<void(ToyModel&)> change;
    std::function<void(std::vector<uint8_t>&)> patch;
  };
  const Case cases[] = {
      {"47 bytes", nullptr, [](std::vector<uint8_t>& b) { b.resize(47); }},
      {"a wrong magic", nullptr, [](std::vector<uint8_t>& b) { b[0] = 'X'; }},
      {"version 3", nullptr, [](std::vector<uint8_t>& b) { Put32(b, 8, 3); }},
      {"the front end inside the decoder's section", nullptr, [](std::vector<uint8_t>& b) { Put32(b, 16, 60); }},
      {"the network before the normalisation", nullptr, [](std::vector<uint8_t>& b) { Put32(b, 24, 100); }},
      {"the arena past the buffer", nullptr, [](std::vector<uint8_t>& b) { Put32(b, 44, 40960); }},
      {"a misaligned section", nullptr, [](std::vector<uint8_t>& b) { Put32(b, 24, 173); }},
      {"byte 46 set", [](ToyModel& m) { m.byte46 = 1; }, nullptr},
      {"the delta flag", [](ToyModel& m) { m.delta = 1; }, nullptr},
      {"a 256-sample frame", [](ToyModel& m) { m.frameLength = 160000.0f; }, nullptr},
      {"a 513-sample frame", [](ToyModel& m) { m.frameLength = 320625.0f; }, nullptr},
      {"a zero shift", [](ToyModel& m) { m.frameShift = 0.0f; }, nullptr},
      {"a NaN shift", [](ToyModel& m) { m.frameShift = std::nanf(""); }, nullptr},
      {"no filters", [](ToyModel& m) { m.filters = 0; }, nullptr},
      {"more cepstra than filters", [](ToyModel& m) {
         m.filterBankOut = 0;
         m.cepstra = 8;  // + C0 = 9 > 8
       }, nullptr},
      {"sample rate 0", [](ToyModel& m) { m.sampleRate = 0; }, nullptr},
      {"a normalisation window of 0", [](ToyModel& m) {
         m.useNorm = 1;
         m.normWindow = 0;
       }, nullptr},
      {"a normalisation section cut before its decay", [](ToyModel& m) { m.useNorm = 1; },
       [](std::vector<uint8_t>& b) { Put32(b, 20, 168); }},
      {"a filler shorter than a frame", [](ToyModel& m) { m.fillerDuration = 0.005f; }, nullptr},
      {"a hold-off past 2^31 frames", [](ToyModel& m) { m.holdOff = 3.0e10f; }, nullptr},
      {"a state duration of 1", [](ToyModel& m) { m.models[0] = {{1, 1.0f}}; }, nullptr},
      {"an output index past the network", [](ToyModel& m) { m.models[0] = {{2, 20.0f}}; }, nullptr},
      {"a keyword model past the list", [](ToyModel& m) { m.keyword = 2; }, nullptr},
      {"a filler model past the list", [](ToyModel& m) { m.filler = 5; }, nullptr},
      {"an intermediate state past the keyword", [](ToyModel& m) { m.intermediate = 2; }, nullptr},
      {"a dense layer's weights cut short", [](ToyModel& m) {
         ToyLayer l = ToyModel::EnergyLayer(8, 40.0f);
         l.parameters.resize(l.parameters.size() - 4);
         m.layers = {l};
       }, nullptr},
      {"an unknown layer type", [](ToyModel& m) { m.layers = {{5, 2, Floats({0})}}; }, nullptr},
      {"grouped with g 0", [](ToyModel& m) {
         std::vector<uint8_t> p = Floats({1, 0});
         Put32(p, p.size(), 0);
         m.layers = {{17, 2, p}};
       }, nullptr},
      {"grouped with g not dividing", [](ToyModel& m) {
         std::vector<uint8_t> p = Floats({1, 1, 0, 0, 0, 0, 0, 0});
         Put32(p, p.size(), 3);
         m.layers = {{17, 2, p}};
       }, nullptr},
      {"a selection past the input", [](ToyModel& m) {
         std::vector<uint8_t> p;
         for (uint32_t w : {6u, 3u, 0u, 0u}) Put32(p, p.size(), w);
         m.layers = {{18, 3, p}};
       }, nullptr},
      {"a selection without its end", [](ToyModel& m) {
         std::vector<uint8_t> p;
         for (uint32_t w : {0u, 2u}) Put32(p, p.size(), w);
         m.layers = {{18, 2, p}};
       }, nullptr},
      {"a network not ending at its output size", [](ToyModel& m) { m.layers = {{4, 8, Floats({0, 0, 0, 0, 0, 0, 0, 0})}}; },
       [](std::vector<uint8_t>& b) { Put32(b, 172 + 32, 2); }},
      {"a network input other than the features", [](ToyModel& m) { m.contextFrames = 3; }, nullptr},
      {"buffers beyond the worker's stack", [](ToyModel& m) {
         std::vector<uint8_t> p(4 * (600 * 8 + 600), 0);
         m.layers = {{10, 600, p}};
         m.arenaSize = 1024;
       }, nullptr},
      {"an arena too small for the engine", [](ToyModel& m) { m.arenaSize = 512; }, nullptr},
  };
  for (const Case& c : cases) {
    ToyModel m;
    if (c.change) c.change(m);
    std::vector<uint8_t> b = m.Build();
    if (c.patch) c.patch(b);
    VtDetector d;
    EXPECT_EQ(Load(d, b), 0xE00002BEu) << c.what;
    EXPECT_FALSE(d.ready()) << c.what;
    int detected = 0;
    VoiceTriggerEngineState st{};
    const int16_t s[4] = {};
    EXPECT_EQ(d.process(s, 4, &detected, &st), -1) << c.what;
  }
}

// A container cut inside its 48-byte header is refused before a word of
// it is read: the check never reads past the bytes it was given (the
// container in a heap block of exactly its size).
TEST(VtEngine, AContainerCutInsideItsHeaderIsNotReadPastItsEnd) {
  const std::vector<uint8_t> whole = ToyModel().Build();
  for (size_t n : {size_t{0}, size_t{8}, size_t{44}, size_t{47}}) {
    std::unique_ptr<uint8_t[]> cut(new uint8_t[n + (n == 0 ? 1 : 0)]);
    std::memcpy(cut.get(), whole.data(), n);
    lumbre::VtModel model;
    EXPECT_EQ(lumbre::VtCheckModel(cut.get(), n, &model), 0xE00002BEu) << n << " bytes";
  }
}

}  // namespace
}  // namespace lumbre_test
