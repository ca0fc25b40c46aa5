// A toy voice-trigger model of our own, built as the container the host
// loads with the voice trigger's configure command (tests and the main
// job's scenario make theirs here): a log filter-bank front end, one dense layer with a
// log-softmax over two outputs (0 the filler, 1 the keyword), a keyword of
// one state and a filler of one state. The keyword output rises with the
// total log energy of the filters, so a loud tone scores as the keyword
// and silence as the filler. Every field can be changed before Build, and
// the built bytes can be patched, so that tests make the refused models
// from the good one.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vt_toy {

struct ToyLayer {
  uint32_t type;
  uint32_t outputs;
  std::vector<uint8_t> parameters;
};

inline void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  if (b.size() < at + 4) b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}
inline void PutF(std::vector<uint8_t>& b, size_t at, float v) {
  uint32_t w;
  std::memcpy(&w, &v, 4);
  Put32(b, at, w);
}
inline std::vector<uint8_t> Floats(std::initializer_list<float> v) {
  std::vector<uint8_t> b;
  for (float f : v) PutF(b, b.size(), f);
  return b;
}

struct ToyModel {
  // Decoder (section A).
  uint32_t sampleRate = 16000;
  uint32_t keyword = 0;
  int32_t filler = 1;
  float fillerDuration = 1.0f;
  uint32_t endAlignment = 0;
  uint32_t frameSkip = 0;
  uint32_t intermediate = 0;
  float threshold = 2.0f;
  float partialThreshold = 0.0f;
  float holdOff = 1.0f;
  uint8_t useNorm = 0;
  // Front end (section B).
  float frameShift = 100000.0f;
  float frameLength = 250000.0f;
  uint32_t filters = 8;
  uint8_t filterBankOut = 1;
  uint32_t cepstra = 6;
  uint8_t appendC0 = 1;
  float lowHz = 300.0f;
  float highHz = 3400.0f;
  uint8_t byte46 = 0;
  uint8_t delta = 0;
  // Normalisation (section C).
  uint32_t normWindow = 10;
  float normDecay = 0.99999f;
  // Network (section D): by default one dense log-softmax layer.
  uint32_t contextFrames = 0;
  uint32_t contextFeatures = 0;
  std::vector<ToyLayer> layers;
  // Keyword models (section E): {output, duration} per state.
  std::vector<std::vector<std::pair<uint32_t, float>>> models = {{{1, 20.0f}}, {{0, 5.0f}}};
  uint32_t arenaSize = 24576;

  // The default layer: keyword logit = sum of the features - bias, filler 0.
  static ToyLayer EnergyLayer(uint32_t features, float bias) {
    ToyLayer l{2, 2, {}};
    for (uint32_t i = 0; i < features; ++i) PutF(l.parameters, l.parameters.size(), 0.0f);
    for (uint32_t i = 0; i < features; ++i) PutF(l.parameters, l.parameters.size(), 1.0f);
    PutF(l.parameters, l.parameters.size(), 0.0f);
    PutF(l.parameters, l.parameters.size(), -bias);
    return l;
  }

  uint32_t FeatureSize() const { return filterBankOut ? filters : cepstra + (appendC0 ? 1 : 0); }

  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> b(48, 0);
    const uint32_t a = 48, fe = a + 44, c = fe + 68, d = c + 12;
    Put32(b, 0, 0x4F4C4243);
    Put32(b, 4, 0x0A317642);
    Put32(b, 8, 2);
    // A
    Put32(b, a, sampleRate);
    Put32(b, a + 4, keyword);
    Put32(b, a + 8, static_cast<uint32_t>(filler));
    PutF(b, a + 12, fillerDuration);
    Put32(b, a + 16, endAlignment);
    Put32(b, a + 20, frameSkip);
    Put32(b, a + 24, intermediate);
    PutF(b, a + 28, threshold);
    PutF(b, a + 32, partialThreshold);
    PutF(b, a + 36, holdOff);
    b.resize(fe, 0);
    b[a + 40] = useNorm;
    // B
    PutF(b, fe, frameShift);
    PutF(b, fe + 4, frameLength);
    PutF(b, fe + 8, 0.97f);
    b.resize(fe + 68, 0);
    b[fe + 12] = 1;
    b[fe + 13] = 1;
    b[fe + 14] = filterBankOut;
    b[fe + 15] = 0;
    Put32(b, fe + 16, filters);
    PutF(b, fe + 20, lowHz);
    PutF(b, fe + 24, highHz);
    PutF(b, fe + 28, 1.0f);
    PutF(b, fe + 32, 0.0f);
    Put32(b, fe + 36, cepstra);
    Put32(b, fe + 40, 22);
    b[fe + 44] = appendC0;
    b[fe + 45] = 0;
    b[fe + 46] = byte46;
    PutF(b, fe + 48, 1.0f);
    PutF(b, fe + 52, 1.0f);
    b[fe + 56] = delta;
    Put32(b, fe + 60, 2);
    Put32(b, fe + 64, 2);
    // C
    Put32(b, c, normWindow);
    PutF(b, c + 8, normDecay);
    b.resize(d, 0);
    // D
    const std::vector<ToyLayer> net = layers.empty() ? std::vector<ToyLayer>{EnergyLayer(FeatureSize(), 60.0f)} : layers;
    const uint32_t input = contextFrames > 1 ? contextFrames * (contextFeatures ? contextFeatures : FeatureSize())
                                             : FeatureSize();
    b.resize(d + 28, 0);
    Put32(b, d + 28, input);
    Put32(b, d + 32, net.back().outputs);
    Put32(b, d + 36, static_cast<uint32_t>(net.size()));
    Put32(b, d + 40, contextFrames);
    Put32(b, d + 44, contextFeatures);
    const char name[] = "toy";
    Put32(b, d + 48, 3);
    b.resize(d + 52 + 4, 0);
    std::memcpy(b.data() + d + 52, name, 3);
    size_t entries = b.size();
    uint32_t offset = 0;
    for (const ToyLayer& l : net) {
      Put32(b, b.size(), l.type);
      Put32(b, b.size(), l.outputs);
      Put32(b, b.size(), offset);
      Put32(b, b.size(), static_cast<uint32_t>(l.parameters.size()));
      offset += (static_cast<uint32_t>(l.parameters.size()) + 3) & ~3u;
    }
    (void)entries;
    for (const ToyLayer& l : net) {
      b.insert(b.end(), l.parameters.begin(), l.parameters.end());
      b.resize((b.size() + 3) & ~size_t{3}, 0);
    }
    const uint32_t dsize = static_cast<uint32_t>(b.size() - d);
    // E
    const uint32_t e = static_cast<uint32_t>(b.size());
    Put32(b, e, static_cast<uint32_t>(models.size()));
    for (const auto& m : models) {
      Put32(b, b.size(), static_cast<uint32_t>(m.size()));
      for (const auto& [out, dur] : m) {
        Put32(b, b.size(), out);
        PutF(b, b.size(), dur);
      }
    }
    const uint32_t esize = static_cast<uint32_t>(b.size() - e);
    const uint32_t arena = static_cast<uint32_t>((b.size() + 15) & ~size_t{15});
    Put32(b, 12, a);
    Put32(b, 16, fe);
    Put32(b, 20, c);
    Put32(b, 24, d);
    Put32(b, 28, dsize);
    Put32(b, 32, e);
    Put32(b, 36, esize);
    Put32(b, 40, arena);
    Put32(b, 44, arenaSize);
    b.resize(arena + arenaSize, 0);
    return b;
  }
};

// Scripted audio: 16-kHz samples of silence with a faint deterministic
// hiss, and a tone burst (the "keyword") where the script says.
inline std::vector<int16_t> Script(uint32_t samples, uint32_t tone_from, uint32_t tone_to, float hz = 1000.0f,
                                   float amplitude = 8000.0f) {
  std::vector<int16_t> s(samples);
  uint32_t lcg = 12345;
  for (uint32_t i = 0; i < samples; ++i) {
    lcg = lcg * 1103515245u + 12345u;
    float v = float(int32_t(lcg >> 16) % 7 - 3);
    if (i >= tone_from && i < tone_to) v += amplitude * std::sin(6.2831853f * hz * float(i) / 16000.0f);
    s[i] = static_cast<int16_t>(v);
  }
  return s;
}

}  // namespace vt_toy
