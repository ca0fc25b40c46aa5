// The model container's check (vt_model.h).
#include "audio/vt_model.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "audio/audio_base.h"

namespace lumbre {

namespace {

uint32_t U32(const uint8_t* b, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, b + at, 4);
  return v;
}
float F32(const uint8_t* b, uint64_t at) {
  float v;
  std::memcpy(&v, b + at, 4);
  return v;
}
bool Finite(float f) { return std::isfinite(f); }

constexpr uint64_t kCannot = ~uint64_t{0};

// The bytes a layer's parameters need, by type; kCannot when the type or
// its sizes cannot be run. `m` inputs, `n` outputs, the parameters at p.
uint64_t LayerNeeds(uint32_t type, uint64_t m, uint64_t n, const uint8_t* p, uint64_t size) {
  switch (type) {
    case kLayerDenseSigmoid:
    case kLayerDenseLogSoftmax:
    case kLayerDense:
      return 4 * (n * m + n);
    case kLayerOffsetScale:
      return n == m ? 8 * m : kCannot;
    case kLayerBias:
    case kLayerScale:
      return n == m ? 4 * m : kCannot;
    case kLayerQuantSigmoid:
    case kLayerQuantLogSoftmax:
    case kLayerQuant:
      return n * VtQuantStride(static_cast<uint32_t>(m)) + 4 * n + 4;
    case kLayerClamp:
    case kLayerSigmoid:
      return n == m ? 0 : kCannot;  // no parameters
    case kLayerDelay: {
      if (m == 0 || n % m != 0 || size < 8) return kCannot;
      const uint64_t a = U32(p, 0), b = U32(p, 4), k = n / m;
      if (a > 64 || b > 64 || k > kVtMaxContext) return kCannot;
      return 8;
    }
    case kLayerGrouped: {
      if (size < 4) return kCannot;
      const uint64_t g = U32(p, size - 4);
      if (g == 0 || m % g != 0 || n % g != 0) return kCannot;
      return 4 * ((m / g) * (n / g) + n / g + 1);
    }
    case kLayerSelect: {
      uint64_t total = 0;
      for (uint64_t at = 0;; at += 8) {
        if (at + 8 > size) return kCannot;
        const uint64_t start = U32(p, at), count = U32(p, at + 4);
        if (count == 0) return total == n ? at + 8 : kCannot;
        if (start + count > m) return kCannot;
        total += count;
        if (total > n) return kCannot;
      }
    }
    default:
      return kCannot;
  }
}

// The stack a network run needs for this layer beside the two scratch
// vectors.
uint64_t LayerStack(uint32_t type, uint64_t m, uint64_t n) {
  if (type == kLayerQuantSigmoid || type == kLayerQuantLogSoftmax || type == kLayerQuant)
    return VtQuantStride(static_cast<uint32_t>(m)) + 4 * n;
  return 0;
}

uint32_t Refuse() { return kNoResources; }

}  // namespace

uint32_t VtCheckModel(const uint8_t* b, uint64_t size, VtModel* model) {
  if (b == nullptr || model == nullptr || size < kVtHeaderSize) return Refuse();
  if (U32(b, 0) != kVtMagic0 || U32(b, 4) != kVtMagic1 || U32(b, 8) != kVtVersion) return Refuse();
  const uint64_t a = U32(b, 12), fe = U32(b, 16), c = U32(b, 20), d = U32(b, 24), dsize = U32(b, 28),
                 e = U32(b, 32), esize = U32(b, 36), arena = U32(b, 40), arena_size = U32(b, 44);
  // Order, then room for each section before the next.
  if (a < kVtHeaderSize || fe < a + kVtDecoderSize || c < fe + kVtFrontEndSize || d < c || e < d + dsize ||
      arena < e + esize || arena + arena_size > size)
    return Refuse();
  // Sections of words start on a word.
  if ((a | fe | c | d | e | arena) % 4 != 0) return Refuse();
  VtModel& m = *model;
  m = VtModel{};
  // Decoder parameters.
  VtDecoderParams& dp = m.decoder;
  dp.sampleRate = U32(b, a);
  dp.keyword = U32(b, a + 4);
  dp.filler = static_cast<int32_t>(U32(b, a + 8));
  dp.fillerDuration = F32(b, a + 12);
  dp.endAlignment = U32(b, a + 16);
  dp.frameSkip = U32(b, a + 20);
  dp.intermediate = U32(b, a + 24);
  dp.threshold = F32(b, a + 28);
  dp.partialThreshold = F32(b, a + 32);
  dp.holdOff = F32(b, a + 36);
  dp.useNorm = b[a + 40];
  if (dp.sampleRate == 0 || dp.sampleRate > 48000 || dp.frameSkip > kVtMaxSkip || dp.endAlignment > 1000 ||
      !Finite(dp.threshold) || !Finite(dp.holdOff) || (dp.intermediate != 0 && !Finite(dp.partialThreshold)))
    return Refuse();
  // Front end.
  std::memcpy(&m.frontEnd, b + fe, kVtFrontEndSize);
  const VtFrontEnd& f = m.frontEnd;
  if (f.mustBeZero != 0 || f.delta != 0) return Refuse();
  for (float v : {f.frameShift, f.frameLength, f.preEmphasis, f.lowHz, f.highHz, f.scale, f.minHalfWidthHz,
                  f.floorFactor, f.floorScale})
    if (!Finite(v)) return Refuse();
  const double len = double(f.frameLength) * dp.sampleRate / 10000000.0;
  const double shift = double(f.frameShift) * dp.sampleRate / 10000000.0;
  if (!(len >= 257 && len < 513) || !(shift >= 1 && shift < 100000)) return Refuse();
  m.frameLength = static_cast<uint32_t>(len);
  m.frameShift = static_cast<uint32_t>(shift);
  if (f.filters < 1 || f.filters > kVtMaxFilters || f.scale <= 0) return Refuse();
  m.coefficients = f.cepstra + (f.appendC0 ? 1 : 0);
  if (!f.filterBankOut && (m.coefficients < 1 || m.coefficients > f.filters)) return Refuse();
  m.featureSize = f.filterBankOut ? f.filters : m.coefficients;
  // Frames per second and the state durations.
  const double fps = double(dp.sampleRate) / m.frameShift;
  if (!(fps * dp.fillerDuration > 1.0)) return Refuse();
  // The hold-off is counted in frames of 32 bits: one past that (some
  // years of audio) is not a model's value.
  if (!(fps * dp.holdOff < 2147483648.0)) return Refuse();
  // Normalisation: asked for by the flag and run when the model has its
  // section; with an empty one the features go on as the front end wrote
  // them.
  m.norm = dp.useNorm != 0 && d > c;
  if (m.norm) {
    if (c + kVtNormSize > d) return Refuse();
    m.normWindow = U32(b, c);
    m.normDecay = F32(b, c + 8);
    if (m.normWindow < 1 || m.normWindow > 1000 || !Finite(m.normDecay)) return Refuse();
  }
  // Network.
  if (dsize < 52) return Refuse();
  m.inputSize = U32(b, d + 28);
  m.outputSize = U32(b, d + 32);
  m.layerCount = U32(b, d + 36);
  m.contextFrames = U32(b, d + 40);
  m.contextFeatures = U32(b, d + 44);
  const uint64_t name = U32(b, d + 48);
  if (m.layerCount < 1 || m.layerCount > kVtMaxLayers || m.contextFrames > kVtMaxContext || name > dsize) return Refuse();
  const uint64_t entries = d + 52 + ((name + 3) & ~uint64_t{3});
  const uint64_t area = entries + 16 * uint64_t{m.layerCount};
  if (area > d + dsize) return Refuse();
  m.layers = reinterpret_cast<const VtLayerEntry*>(b + entries);
  m.parameterArea = b + area;
  const uint64_t area_size = d + dsize - area;
  // The network's input is the stacked context window or one feature
  // vector.
  if (m.contextFrames > 1) {
    const uint32_t per = m.contextFeatures != 0 ? m.contextFeatures : m.featureSize;
    if (per > m.featureSize || m.inputSize != uint64_t{m.contextFrames} * per) return Refuse();
    m.contextFeatures = per;
  } else if (m.inputSize != m.featureSize) {
    return Refuse();
  }
  uint64_t inputs = m.inputSize, largest = m.inputSize, extra = 0;
  for (uint32_t i = 0; i < m.layerCount; ++i) {
    VtLayerEntry l;
    std::memcpy(&l, b + entries + 16 * i, 16);
    if (l.outputs == 0 || l.outputs > 4096 || l.offset % 4 != 0 || uint64_t{l.offset} + l.size > area_size)
      return Refuse();
    const uint64_t needs = LayerNeeds(l.type, inputs, l.outputs, m.parameterArea + l.offset, l.size);
    if (needs == kCannot || needs > l.size) return Refuse();
    m.layerInput[i] = static_cast<uint32_t>(inputs);
    const uint64_t s = LayerStack(l.type, inputs, l.outputs);
    if (s > extra) extra = s;
    inputs = l.outputs;
    if (inputs > largest) largest = inputs;
  }
  if (inputs != m.outputSize) return Refuse();
  m.largestLayer = static_cast<uint32_t>(largest);
  if (2 * 4 * largest + extra > kVtRunBudget) return Refuse();
  // Keyword models.
  if (esize < 4) return Refuse();
  const uint64_t models = U32(b, e);
  if (dp.keyword >= models || (dp.filler >= 0 && uint64_t(dp.filler) >= models)) return Refuse();
  uint64_t at = e + 4;
  for (uint64_t k = 0; k < models; ++k) {
    if (at + 4 > e + esize) return Refuse();
    const uint64_t states = U32(b, at);
    if (states < 1 || states > kVtMaxStates || at + 4 + 8 * states > e + esize) return Refuse();
    for (uint64_t s = 0; s < states; ++s) {
      const uint32_t out = U32(b, at + 4 + 8 * s);
      const float dur = F32(b, at + 8 + 8 * s);
      // A state's self-loop probability 1 - 1/duration must lie in (0, 1).
      if (out >= m.outputSize || !(dur > 1.0f) || !Finite(dur)) return Refuse();
    }
    if (k == dp.keyword) {
      m.keyword = b + at + 4;
      m.keywordStates = static_cast<uint32_t>(states);
    }
    if (dp.filler >= 0 && k == uint64_t(dp.filler)) {
      m.filler = b + at + 4;
      m.fillerStates = static_cast<uint32_t>(states);
    }
    at += 4 + 8 * states;
  }
  if (dp.intermediate > m.keywordStates) return Refuse();
  m.arenaOffset = static_cast<uint32_t>(arena);
  m.arenaSize = static_cast<uint32_t>(arena_size);
  return kSuccess;
}

}  // namespace lumbre
