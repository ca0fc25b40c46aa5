// The voice trigger's detection engine (vt_engine.h).
#include "audio/vt_engine.h"

#include <cmath>
#include <cstring>

#include "audio/audio_base.h"
#include "motion/dsp.h"

namespace lumbre {

namespace {

constexpr uint32_t kFft = 512;
constexpr uint32_t kBins = kFft / 2 + 1;
// Stands for the score of a state that no path has reached yet. Divided by a path length it still
// lies far below kNoBest, so an unreached keyword end cannot become the best path in decoderFrame.
constexpr float kLowest = -3.4028235e38f;
constexpr float kNoBest = -1000000.0f;

// Goes through memcpy because the records in the model are read at byte offsets that need not be
// aligned for a float; a cast pointer would rely on that alignment.
float F32(const uint8_t* b, uint64_t at) {
  float v;
  std::memcpy(&v, b + at, 4);
  return v;
}
uint32_t U32(const uint8_t* b, uint64_t at) {
  uint32_t v;
  std::memcpy(&v, b + at, 4);
  return v;
}
float Mel(float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); }
float InverseMel(float m) { return 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f); }

}  // namespace

// ---- Frame stacker ---------------------------------------------------------------

void VtDetector::Stacker::put(const float* x) {
  // Only the columns first up to, not including, last of a vector are kept, so a ring row is width
  // floats whatever the size of x.
  const uint32_t width = last - first;
  std::memcpy(ring + uint64_t{write} * width, x + first, width * sizeof(float));
  write = (write + 1) % frames;
}

// The first vector after a reset is written prefill extra times, so the ring holds usable history
// at once. Those copies are left out of pushed, which lets decoderFrame count real frames against
// the lookahead.
void VtDetector::Stacker::push(const float* x) {
  if (pending) {
    pending = false;
    for (uint32_t i = 0; i < prefill; ++i) put(x);
  }
  put(x);
  ++pushed;
}

// Between pushes, write is the slot to be overwritten next, hence the oldest row. Rows therefore
// come out oldest first, every slots apart: with 5 frames, every = 2 and count = 3, the output is
// the vectors 4, 2 and 0 pushes old.
void VtDetector::Stacker::output(float* out, uint32_t every, uint32_t count) const {
  const uint32_t width = last - first;
  for (uint32_t j = 0; j < count; ++j) {
    const uint32_t at = (write + j * every) % frames;
    std::memcpy(out + uint64_t{j} * width, ring + uint64_t{at} * width, width * sizeof(float));
  }
}

// ---- Building -----------------------------------------------------------------------

void* VtDetector::nde_arena_alloc(uint64_t bytes) {
  // Rounding each size up to 16 keeps the next block on a 16-byte boundary, given that init
  // aligned the start: 20 bytes take 32. Blocks are not freed singly, and requests outside init's
  // build step get null.
  const uint64_t rounded = (bytes + 15) & ~uint64_t{15};
  if (!arena_active_ || rounded > arena_size_ - arena_used_) return nullptr;
  void* p = arena_ + arena_used_;
  arena_used_ += rounded;
  return p;
}

uint32_t VtDetector::init(uint8_t* buffer, uint64_t size) {
  // Cleared first, so that any early return below leaves an engine process() refuses. The arena
  // lies inside the caller's buffer, as do the model's tables, so the buffer must outlive the
  // engine's use.
  ready_ = false;
  if (VtCheckModel(buffer, size, &m_) != kSuccess) return kNoResources;
  arena_ = buffer + m_.arenaOffset;
  // The arena's start on 16 bytes.
  const uint64_t skew = (16 - (reinterpret_cast<uintptr_t>(arena_) & 15)) & 15;
  // The skew is 7 for an address ending in 9 and 0 for an aligned one. Checking it against the
  // size keeps the subtraction for arena_size_ from wrapping.
  if (skew > m_.arenaSize) return kNoResources;
  arena_ += skew;
  arena_size_ = m_.arenaSize - skew;
  arena_used_ = 0;
  // The buffer may hold old bytes; zeroing gives every block handed out by build() a known start,
  // which reset() relies on for the rings and the history it does not clear.
  std::memset(arena_, 0, arena_size_);
  arena_active_ = true;
  const bool built = build();
  arena_active_ = false;
  if (!built) return kNoResources;
  // Must follow build(): it walks delays_ and the decoder arrays, which exist only once building
  // has succeeded.
  reset();
  ready_ = true;
  return kSuccess;
}

bool VtDetector::buildFilters() {
  const VtFrontEnd& f = m_.frontEnd;
  const float nyquist = m_.decoder.sampleRate / 2.0f;
  // Negative limits mean the ends of the band. An upper limit at most 1 Hz over Nyquist is pulled
  // back to it: with Nyquist at 8000, 8000.5 counts as 8000, while 8002 sets high to 0, as does a
  // limit not above the lower one.
  const float low = f.lowHz < 0 ? 0.0f : Mel(f.lowHz);
  float high;
  if (f.highHz < 0)
    high = Mel(nyquist);
  else if (f.highHz > nyquist + 1.0f)
    high = 0.0f;
  else if (f.highHz > nyquist)
    high = Mel(nyquist);
  else if (f.highHz <= (f.lowHz < 0 ? 0.0f : f.lowHz))
    high = 0.0f;
  else
    high = Mel(f.highHz);
  const uint32_t n = f.filters;
  // The model's parser holds the count to 1..kVtMaxFilters; the table below
  // is sized for that and is never filled past it.
  if (n < 1 || n > kVtMaxFilters) return false;
  // n filters need n + 2 points, evenly spaced in mel and then turned into fractional bin
  // positions; filter k spans points k - 1 to k + 1, so neighbours overlap. With scale 1 and
  // Nyquist at 8000, 1000 Hz lands at 32.125.
  float points[kVtMaxFilters + 2];
  for (uint32_t i = 0; i < n + 2; ++i)
    points[i] = f.scale * InverseMel(low + (high - low) * float(i) / float(n + 1)) / nyquist * float(kBins);
  const float half = f.minHalfWidthHz / nyquist * float(kBins);
  filter_low_ = points[0];
  filter_high_ = points[n + 1];
  for (uint32_t k = 1; k <= n; ++k) {
    float left = points[k - 1], centre = points[k], right = points[k + 1];
    // Low filters can be narrower than a bin; each side is widened to at least half, without
    // moving the centre.
    if (centre - left < half) left = centre - half;
    if (right - centre < half) right = centre + half;
    long first = std::lrint(left), last = std::lrint(right);
    const long mid = std::lrint(centre);
    if (first < 0) first = 0;
    if (last > long(kBins) - 1) last = kBins - 1;
    Filter& flt = filters_[k - 1];
    flt.first = static_cast<uint32_t>(first);
    // A filter whose clipped range is empty gets a count of 0. Its dot product in frame() then
    // adds nothing, and its energy is floor_ alone.
    flt.count = last >= first ? static_cast<uint32_t>(last - first + 1) : 0;
    flt.weights = allocN<float>(flt.count + 1);
    if (flt.weights == nullptr) return false;
    // Weights rise to the centre and fall after it: left 10, centre 12, right 14 give 0, 0.5, 1,
    // 0.5, 0 for bins 10 to 14. Rounding can put an end bin just outside the triangle, where the
    // slope goes negative; that is cut to 0.
    for (uint32_t i = 0; i < flt.count; ++i) {
      const float bin = float(flt.first + i);
      float w;
      if (long(flt.first + i) <= mid)
        w = centre > left ? (bin - left) / (centre - left) : 1.0f;
      else
        w = right > centre ? 1.0f - (bin - centre) / (right - centre) : 0.0f;
      flt.weights[i] = w < 0 ? 0.0f : w;
    }
  }
  return true;
}

bool VtDetector::build() {
  const VtFrontEnd& f = m_.frontEnd;
  const uint32_t n = m_.frameLength, fs = m_.featureSize, nf = f.filters;
  window_ = allocN<float>(n);
  // One sample more than the frame, since the pre-emphasis of the last sample reads the one after
  // it. carry_ has the same extra place.
  frame_ = allocN<float>(n + 1);
  fft_in_ = allocN<float>(kFft);
  fft_out_ = allocN<float>(kFft);
  bins_ = allocN<float>(kBins);
  filters_ = allocN<Filter>(nf);
  log_energy_ = allocN<float>(nf);
  feature_ = allocN<float>(fs + 1);
  carry_ = allocN<int16_t>(n + 1);
  if (!window_ || !frame_ || !fft_in_ || !fft_out_ || !bins_ || !filters_ || !log_energy_ || !feature_ || !carry_)
    return false;
  for (uint32_t i = 0; i < n; ++i)
    window_[i] = f.hamming ? 0.54f - 0.46f * std::cos(6.28318f * float(i) / float(n - 1)) : 1.0f;
  if (!buildFilters()) return false;
  floor_ = f.floorFactor * f.floorScale;
  if (!f.filterBankOut) {
    const uint32_t c = m_.coefficients;
    // A c by nf matrix, one row per coefficient, so that frame() gets each coefficient as one dot
    // product with the log energies.
    dct_ = allocN<float>(uint64_t{c} * nf);
    lifter_ = allocN<float>(c);
    if (!dct_ || !lifter_) return false;
    for (uint32_t j = 0; j < c; ++j)
      for (uint32_t k = 0; k < nf; ++k)
        dct_[j * nf + k] = std::sqrt(2.0f / float(nf)) * std::cos(3.14159f / float(nf) * float(j) * (float(k) + 0.5f));
    lifter_[0] = 1.4144271226587684f / std::sqrt(2.0f);
    // A lifter of 0 means no weighting, and testing it first avoids dividing by it. With a lifter
    // of 22, coefficient 11 gets 1 + 11 * sin(pi / 2), about 12.
    for (uint32_t j = 1; j < c; ++j)
      lifter_[j] = f.lifter == 0 ? 1.0f : 1.0f + (float(f.lifter) / 2.0f) * std::sin(float(j) * 3.14159f / float(f.lifter));
  }
  if (m_.norm) {
    history_ = allocN<float>(uint64_t{m_.normWindow} * fs);
    sum_ = allocN<float>(fs);
    norm_out_ = allocN<float>(fs);
    if (!history_ || !sum_ || !norm_out_) return false;
    decay_ = m_.normDecay;
  }
  if (m_.contextFrames > 1) {
    const uint32_t c = m_.contextFrames;
    // The context is centred: half of it is filled with copies of the first vector and the other
    // half is lookahead. With 5 frames, the first output comes at the third push and is centred on
    // the first vector.
    context_ = Stacker{c / 2, c / 2, 0, m_.contextFeatures, c, 0, 0, true, nullptr};
    context_.ring = allocN<float>(uint64_t{c} * m_.contextFeatures);
    stacked_ = allocN<float>(uint64_t{c} * m_.contextFeatures);
    if (!context_.ring || !stacked_) return false;
  }
  // Network.
  scratch_[0] = allocN<float>(m_.largestLayer);
  scratch_[1] = allocN<float>(m_.largestLayer);
  temp_ = allocN<float>(m_.largestLayer);
  out_ = allocN<float>(m_.outputSize);
  quant_ = allocN<uint8_t>(VtQuantStride(m_.largestLayer));
  sums_ = allocN<int32_t>(m_.largestLayer);
  if (!scratch_[0] || !scratch_[1] || !temp_ || !out_ || !quant_ || !sums_) return false;
  for (uint32_t i = 0; i < m_.layerCount; ++i) {
    delays_[i] = nullptr;
    VtLayerEntry l;
    std::memcpy(&l, &m_.layers[i], sizeof l);
    if (l.type != kLayerDelay) continue;
    const uint8_t* p = m_.parameterArea + l.offset;
    // A delay layer emits k past inputs, a + 1 runs apart, the newest of them b runs old. The ring
    // must reach the oldest: k = 3, a = 1, b = 2 gives pre = 6 and 7 slots, from which come the
    // inputs 6, 4 and 2 runs old.
    const uint32_t in = m_.layerInput[i], a = U32(p, 0), b = U32(p, 4), k = l.outputs / in;
    Stacker* s = allocN<Stacker>(1);
    if (s == nullptr) return false;
    const uint32_t pre = b + (k - 1) * (a + 1);
    *s = Stacker{pre, 0, 0, in, pre + 1, 0, 0, true, allocN<float>(uint64_t{pre + 1} * in)};
    if (s->ring == nullptr) return false;
    delays_[i] = s;
  }
  // Decoder.
  states_ = m_.keywordStates;
  // Slot 0 is the filler, 1 to states_ are the keyword's states in order. score_ and start_ have
  // one more slot at the end for a path that has left the last state. An index_[0] of -1 means no
  // filler output, and decoderFrame takes the largest output instead.
  index_ = allocN<int32_t>(states_ + 1);
  stay_ = allocN<float>(states_ + 1);
  advance_ = allocN<float>(states_ + 1);
  score_ = allocN<float>(states_ + 2);
  start_ = allocN<uint32_t>(states_ + 2);
  if (!index_ || !stay_ || !advance_ || !score_ || !start_) return false;
  index_[0] = m_.filler != nullptr ? static_cast<int32_t>(U32(m_.filler, 0)) : -1;
  const float fps = float(m_.decoder.sampleRate) / float(m_.frameShift);
  // A state left with probability 1/D per step lasts D steps on average, so the stay probability
  // is 1 - 1/D. At 100 frames a second, a filler duration of 0.5 gives D = 50 and a stay
  // probability of 0.98.
  const float p0 = 1.0f - 1.0f / (fps * m_.decoder.fillerDuration);
  stay_[0] = std::log(p0);
  advance_[0] = std::log(1.0f - p0);
  for (uint32_t k = 1; k <= states_; ++k) {
    index_[k] = static_cast<int32_t>(U32(m_.keyword, 8 * (k - 1)));
    // Each keyword record is 8 bytes: an output index, then the mean duration as a float. A
    // duration of 5 gives 0.8 to stay and 0.2 to advance; one below 1 would have no valid
    // logarithm.
    const float p = 1.0f - 1.0f / F32(m_.keyword, 8 * (k - 1) + 4);
    stay_[k] = std::log(p);
    advance_[k] = std::log(1.0f - p);
  }
  hold_frames_ = m_.decoder.holdOff > 0 ? static_cast<uint32_t>(fps * m_.decoder.holdOff) : 0;
  return true;
}

// ---- Reset -----------------------------------------------------------------------------

void VtDetector::resetDecoder() {
  // Only the filler starts reachable, so every path must enter the keyword from it. The best
  // scores, hold counters and front-end state are left alone, because process() also calls this in
  // mid-stream when its sample count wraps.
  score_[0] = 0;
  start_[0] = 0;
  for (uint32_t j = 1; j < states_ + 2; ++j) {
    score_[j] = kLowest;
    start_[j] = 0;
  }
  decoder_frame_ = 0;
  frames_ = 0;
  produced_ = 0;
  path_start_ = 0;
  partial_start_ = 0;
  skip_count_ = 0;
  path_ = kLowest;
  partial_ = kLowest;
}

int VtDetector::reset() {
  if (score_ == nullptr) return -1;
  // The history itself is not cleared: with held_ and warm_ at 0, normalise() does not use a row
  // before it has been written again.
  write_ = held_ = warm_ = countdown_ = 0;
  if (sum_ != nullptr) std::memset(sum_, 0, m_.featureSize * sizeof(float));
  resetDecoder();
  if (m_.contextFrames > 1) context_.reset();
  for (uint32_t i = 0; i < m_.layerCount; ++i)
    if (delays_[i] != nullptr) delays_[i]->reset();
  samples_ = 0;
  best_end_ = best_len_ = 0;
  hold_ = hold2_ = 0;
  best_ = best_partial_ = kNoBest;
  carried_ = skip_ = 0;
  return 0;
}

// ---- Front end ---------------------------------------------------------------------------

void VtDetector::frame(const int16_t* samples) {
  // Needs n + 1 samples, and a frame length no greater than kFft, as the rest of the FFT input is
  // filled with zeros.
  const VtFrontEnd& f = m_.frontEnd;
  const uint32_t n = m_.frameLength, nf = f.filters;
  dsp_vint16_to_f32(samples, 1, frame_, 1, n + 1);
  // y[i] = x[i + 1] - a x[i], the last one reading the sample after the frame.
  const float one = 1.0f, minus_a = -f.preEmphasis;
  dsp_vsmsma_f32(frame_ + 1, 1, &one, frame_, 1, &minus_a, fft_in_, 1, n);
  if (f.removeMean) {
    float mean = 0;
    dsp_meanv_f32(fft_in_, 1, &mean, n);
    const float neg = -mean;
    dsp_vsadd_f32(fft_in_, 1, &neg, fft_in_, 1, n);
  }
  dsp_vmul_f32(fft_in_, 1, window_, 1, fft_in_, 1, n);
  std::memset(fft_in_ + n, 0, (kFft - n) * sizeof(float));
  dsp_fft_real_512(fft_in_, fft_out_);
  // The real FFT packs its two purely real bins, zero and Nyquist, into the first two floats. They
  // are squared on their own, and the 255 complex pairs after them fill the bins between.
  bins_[0] = fft_out_[0] * fft_out_[0];
  bins_[kBins - 1] = fft_out_[1] * fft_out_[1];
  dsp_complex_mag2(fft_out_ + 2, bins_ + 1, kBins - 2);
  const float quarter = 0.25f, plus = 1.0f;
  // Adding 1 after the scaling keeps each bin at 1 or more. The square root below then turns power
  // into magnitude, unless the model asks for the power spectrum.
  dsp_vsmsa_f32(bins_, 1, &quarter, &plus, bins_, 1, kBins);
  const int32_t count = kBins;
  if (!f.powerSpectrum) dsp_vsqrt_f32(bins_, bins_, &count);
  for (uint32_t k = 0; k < nf; ++k) {
    float e = 0;
    dsp_dotpr_f32(filters_[k].weights, 1, bins_ + filters_[k].first, 1, &e, filters_[k].count);
    // The floor goes in before the logarithm, so an empty filter does not by itself lead to log(0)
    // when floor_ is positive.
    log_energy_[k] = e + floor_;
  }
  const int32_t nfc = static_cast<int32_t>(nf);
  dsp_vlog_f32(log_energy_, log_energy_, &nfc);
  if (f.filterBankOut) {
    std::memcpy(feature_, log_energy_, nf * sizeof(float));
  } else {
    const uint32_t c = m_.coefficients;
    for (uint32_t j = 0; j < c; ++j) {
      float v = 0;
      dsp_dotpr_f32(dct_ + uint64_t{j} * nf, 1, log_energy_, 1, &v, nf);
      feature_[j] = v * lifter_[j];
    }
  }
  // With the zeroth coefficient appended and not kept first, the vector's
  // first value goes to its end (the filter-bank output's too: the record
  // says so of the vector, whichever the front end wrote).
  const uint32_t fs = m_.featureSize;
  if (f.appendC0 && !f.c0First && fs > 1) {
    const float first = feature_[0];
    std::memmove(feature_, feature_ + 1, (fs - 1) * sizeof(float));
    feature_[fs - 1] = first;
  }
  ++produced_total_;
  const float* features = feature_;
  // While the normaliser warms up there is no vector to decode, and the frame does not count
  // towards produced_call_.
  if (!normalise(feature_, &features)) return;
  decoderFrame(features);
}

bool VtDetector::normalise(const float* in, const float** out) {
  if (!m_.norm) return true;
  const uint32_t w = m_.normWindow, fs = m_.featureSize;
  std::memcpy(history_ + uint64_t{write_} * fs, in, fs * sizeof(float));
  write_ = (write_ + 1) % w;
  for (uint32_t i = 0; i < fs; ++i) sum_[i] += in[i];
  ++held_;
  ++warm_;
  // The output is the vector at the window's middle, so it waits for half a window of later ones.
  // With a window of 5, the third push yields the first vector less the mean of the three held.
  if (warm_ < w / 2 + 1) return false;
  const float* centre = history_ + uint64_t{(write_ + w / 2) % w} * fs;
  for (uint32_t i = 0; i < fs; ++i) norm_out_[i] = centre[i] - sum_[i] / float(held_);
  // Once the window is full, write_ points at the oldest row, which the next push overwrites. It
  // must leave sum_ now, while its values are still there. A decay below 1 first moves the mean by
  // (1 - decay_) of its distance to the centre vector.
  if (countdown_ == 0 && held_ >= w) {
    const float* oldest = history_ + uint64_t{write_} * fs;
    for (uint32_t i = 0; i < fs; ++i) {
      if (decay_ < 1.0f) sum_[i] += (1.0f - decay_) * float(held_) * norm_out_[i];
      sum_[i] -= oldest[i];
    }
    --held_;
  } else if (countdown_ > 0) {
    --countdown_;
  }
  *out = norm_out_;
  return true;
}

// ---- Network ---------------------------------------------------------------------------------

void VtDetector::sigmoid(float* y, uint32_t n) {
  const int32_t count = static_cast<int32_t>(n);
  // Flipping the sign bit negates in place, so the steps give 1 / (1 + exp(-y)): 0 becomes 1, then
  // 2, then 0.5.
  dsp_vint32_flip_sign_bit(reinterpret_cast<const int32_t*>(y), 1, reinterpret_cast<int32_t*>(y), 1, n);
  dsp_vexp_f32(y, y, &count);
  for (uint32_t i = 0; i < n; ++i) y[i] += 1.0f;
  dsp_vrecip_f32(y, y, &count);
}

void VtDetector::logSoftmax(float* y, uint32_t n) {
  // Subtracting the maximum keeps the exponentials at 1 or below, so large inputs cannot overflow:
  // two values of 1000 give a shift of 1000.693 and end at -0.693 each. n must be at least 1.
  float top = y[0];
  for (uint32_t i = 1; i < n; ++i) top = y[i] > top ? y[i] : top;
  for (uint32_t i = 0; i < n; ++i) temp_[i] = y[i] - top;
  const int32_t count = static_cast<int32_t>(n);
  dsp_vexp_f32(temp_, temp_, &count);
  float sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += temp_[i];
  const float shift = top + std::log(sum);
  for (uint32_t i = 0; i < n; ++i) y[i] -= shift;
}

void VtDetector::forward(uint32_t layer, const float* x, float* y) {
  VtLayerEntry l;
  std::memcpy(&l, &m_.layers[layer], sizeof l);
  const uint32_t m = m_.layerInput[layer], n = l.outputs;
  const uint8_t* p = m_.parameterArea + l.offset;
  switch (l.type) {
    case kLayerDenseSigmoid:
    case kLayerDenseLogSoftmax:
    case kLayerDense: {
      const auto* w = reinterpret_cast<const float*>(p);
      // The n biases follow the n by m weights. They are copied into y first, and the product is
      // added on top through the final factor of 1. x and y must be different buffers.
      std::memcpy(y, w + uint64_t{n} * m, n * sizeof(float));
      dsp_matmul_f32(DSP_ROW_MAJOR, DSP_NO_TRANS, static_cast<int32_t>(n), static_cast<int32_t>(m), 1.0f, w,
                     static_cast<int32_t>(m), x, 1, 1.0f, y, 1);
      if (l.type == kLayerDenseSigmoid) sigmoid(y, n);
      if (l.type == kLayerDenseLogSoftmax) logSoftmax(y, n);
      return;
    }
    case kLayerOffsetScale:
      for (uint32_t i = 0; i < m; ++i) y[i] = (x[i] + F32(p, 8 * i)) * F32(p, 8 * i + 4);
      return;
    case kLayerBias:
      for (uint32_t i = 0; i < m; ++i) y[i] = x[i] + F32(p, 4 * i);
      return;
    case kLayerScale:
      for (uint32_t i = 0; i < m; ++i) y[i] = x[i] * F32(p, 4 * i);
      return;
    case kLayerQuantSigmoid:
    case kLayerQuantLogSoftmax:
    case kLayerQuant: {
      const uint32_t r = VtQuantStride(m);
      // Inputs are expected in 0 to 1, scaled to bytes: 1.0 becomes 255 and 0.5 becomes 128. The
      // mask wraps instead of clamping, so 1.01 would become 2. Places past m are zeroed to cancel
      // the row padding.
      for (uint32_t i = 0; i < r; ++i) quant_[i] = i < m ? static_cast<uint8_t>(std::lrint(255.0f * x[i]) & 0xFF) : 0;
      const auto* w = reinterpret_cast<const int8_t*>(p);
      // The layer's last four bytes hold its scale; dividing by 255 undoes the input scaling. The
      // integer biases sit between the padded weight rows and that scale, in the same units as the
      // products.
      const float s = F32(p, l.size - 4) / 255.0f;
      for (uint32_t o = 0; o < n; ++o) {
        int32_t sum = static_cast<int32_t>(U32(p, uint64_t{n} * r + 4 * o));
        const int8_t* row = w + uint64_t{o} * r;
        for (uint32_t i = 0; i < r; ++i) sum += int32_t(row[i]) * int32_t(quant_[i]);
        sums_[o] = sum;
        y[o] = s * float(sum);
      }
      if (l.type == kLayerQuantSigmoid) sigmoid(y, n);
      if (l.type == kLayerQuantLogSoftmax) logSoftmax(y, n);
      return;
    }
    case kLayerClamp:
      for (uint32_t i = 0; i < m; ++i) y[i] = x[i] < 0 ? 0.0f : (x[i] > 1 ? 1.0f : x[i]);
      return;
    case kLayerSigmoid:
      std::memcpy(y, x, m * sizeof(float));
      sigmoid(y, m);
      return;
    case kLayerDelay: {
      // This layer keeps state: each call advances its ring, so a network run must happen exactly
      // once per decoder step.
      Stacker* s = delays_[layer];
      s->push(x);
      s->output(y, U32(p, 0) + 1, n / m);
      return;
    }
    case kLayerGrouped: {
      // All groups share one weight matrix and one bias row. With m = 6, n = 4 and g = 2, the same
      // 2 by 3 matrix is applied to inputs 0 to 2 and then 3 to 5.
      const uint32_t g = U32(p, l.size - 4), gi = m / g, go = n / g;
      const float* w = reinterpret_cast<const float*>(p);
      const float* bias = w + uint64_t{gi} * go;
      for (uint32_t j = 0; j < g; ++j)
        for (uint32_t o = 0; o < go; ++o) {
          float v = 0;
          dsp_dotpr_f32(w + uint64_t{o} * gi, 1, x + uint64_t{j} * gi, 1, &v, gi);
          y[j * go + o] = v + bias[o];
        }
      return;
    }
    case kLayerSelect: {
      uint32_t at = 0;
      // The ranges are copied end to end until one with count 0: (0, 3), (10, 2), (0, 0) yields
      // inputs 0, 1, 2, 10, 11. That closing entry is what ends the loop.
      for (uint64_t e = 0;; e += 8) {
        const uint32_t start = U32(p, e), count = U32(p, e + 4);
        if (count == 0) return;
        std::memcpy(y + at, x + start, count * sizeof(float));
        at += count;
      }
    }
    default:
      return;
  }
}

void VtDetector::runNetwork(const float* input) {
  net_input_ = input;
  ++network_runs_;
  const uint32_t layers = m_.layerCount;
  if (layers == 1) return forward(0, input, out_);
  const float* x = input;
  for (uint32_t i = 0; i < layers; ++i) {
    // Each layer reads the buffer the previous one wrote and writes the other, so input and output
    // do not overlap; the last writes out_, where the decoder looks.
    float* y = i + 1 == layers ? out_ : scratch_[i % 2];
    forward(i, x, y);
    x = y;
  }
}

// ---- Decoder ----------------------------------------------------------------------------------

void VtDetector::decoderFrame(const float* features) {
  const float* input = features;
  bool full = true;
  if (m_.contextFrames > 1) {
    context_.push(features);
    // Until the lookahead has arrived, the network does not run and decoder_frame_ stays behind
    // frames_; the lag computed below makes up for this.
    full = context_.pushed >= context_.lookahead + 1;
    if (full) {
      context_.output(stacked_, 1, context_.frames);
      input = stacked_;
    }
  }
  if (full) {
    if (skip_count_ > 0) {
      --skip_count_;
    } else {
      const uint32_t skip = m_.decoder.frameSkip, n = states_;
      skip_count_ = skip;
      // A run stands for skip + 1 frames: skip is added here and the last one after scoring. With
      // a skip of 2, decoder_frame_ reads 3 after the first run.
      decoder_frame_ += skip;
      runNetwork(input);
      float d;
      if (index_[0] >= 0) {
        d = out_[index_[0]];
      } else {
        d = out_[0];
        for (uint32_t i = 1; i < m_.outputSize; ++i) d = out_[i] > d ? out_[i] : d;
      }
      // Goes from the last state down because the update is in place: score_[j - 1] must still be
      // the previous step's value. Going up would let a path cross several states in one step. The
      // start frame travels with the winning path.
      for (uint32_t j = n; j >= 1; --j) {
        const float from_stay = score_[j] + stay_[j], from_advance = score_[j - 1] + advance_[j - 1];
        if (from_advance >= from_stay) {
          score_[j] = from_advance;
          start_[j] = start_[j - 1];
        } else {
          score_[j] = from_stay;
        }
      }
      for (uint32_t j = 1; j <= n; ++j) score_[j] += out_[index_[j]];
      score_[0] = d + (score_[0] + stay_[0]);
      start_[0] = decoder_frame_ + 1;
      score_[n + 1] = score_[n] + advance_[n];
      start_[n + 1] = start_[n];
      // Everything is measured against a path that leaves the filler now, so a path entering the
      // keyword next step starts from 0. This also keeps the scores from drifting ever lower as
      // frames go by.
      const float norm = score_[0] + advance_[0];
      for (uint32_t j = 0; j < n + 2; ++j) score_[j] -= norm;
      // Scores grow once per run but lengths count frames, so the factor skip + 1 keeps the
      // per-frame average comparable.
      path_ = score_[n + 1] * float(skip + 1);
      path_start_ = start_[n + 1];
      if (m_.decoder.intermediate != 0) {
        partial_ = score_[m_.decoder.intermediate] * float(skip + 1);
        partial_start_ = start_[m_.decoder.intermediate];
      }
      ++decoder_frame_;
    }
  }
  ++frames_;
  ++produced_;
  ++produced_call_;
  const uint32_t length = decoder_frame_ - path_start_;
  // Paths compete on average score per frame, so longer ones are not penalised for their length. A
  // length of 0, as before the first run, would divide by zero.
  if (length != 0 && path_ / float(length) > best_) {
    best_ = path_ / float(length);
    best_len_ = length;
    // The decoder trails the input by the lookahead: with 3 frames in and decoder_frame_ at 1, the
    // lag is 2 and the end moves back by 2, before any endAlignment. A negative lag, possible with
    // a frame skip, counts as 0.
    const int64_t lag = int64_t{frames_} - decoder_frame_ + m_.decoder.endAlignment;
    best_end_ = static_cast<uint32_t>(int64_t{produced_} - (lag > 0 ? lag : 0));
  }
  if (m_.decoder.intermediate != 0 && decoder_frame_ != partial_start_) {
    const float v = partial_ / float(decoder_frame_ - partial_start_);
    if (v > best_partial_) best_partial_ = v;
  }
}

// ---- Processing -----------------------------------------------------------------------------

void VtDetector::feed(const int16_t* samples, uint32_t count) {
  const uint32_t n = m_.frameLength, shift = m_.frameShift;
  for (uint32_t i = 0; i < count; ++i) {
    if (skip_ > 0) {
      --skip_;
      continue;
    }
    carry_[carried_++] = samples[i];
    // With a frame of 400 and a shift of 160, the first frame needs 401 samples, then 241 are kept
    // and 160 more complete the next. A shift beyond what is held drops the samples in between
    // through skip_, even across calls.
    if (carried_ < n + 1) continue;
    frame(carry_);
    if (shift < carried_) {
      std::memmove(carry_, carry_ + shift, (carried_ - shift) * sizeof(int16_t));
      carried_ -= shift;
    } else {
      skip_ = shift - carried_;
      carried_ = 0;
    }
  }
}

int VtDetector::process(const int16_t* samples, int32_t count, int* detected, VoiceTriggerEngineState* state) {
  if (!ready_ || samples == nullptr || count < 0 || detected == nullptr || state == nullptr) return -1;
  *detected = 0;
  produced_call_ = 0;
  uint32_t left = static_cast<uint32_t>(count);
  const int16_t* at = samples;
  while (left > 0) {
    // The 32-bit count of samples since the reset wraps: the samples up to
    // the wrap first, then a fresh decoder and normalisation sum.
    const uint32_t room = 0xFFFFFFFFu - samples_;
    // If samples_ already stands at its maximum, room is 0: nothing is fed this time round, the
    // counter restarts below, and the loop still moves on.
    const uint32_t now = left <= room ? left : room;
    feed(at, now);
    samples_ += now;
    at += now;
    left -= now;
    if (left > 0) {
      resetDecoder();
      if (sum_ != nullptr) {
        std::memset(sum_, 0, m_.featureSize * sizeof(float));
        // Rebuilds the sum from the newest held_ rows, going back from write_ - 1. Adding the
        // window size first keeps the unsigned index from wrapping below 0.
        for (uint32_t k = 0; k < held_; ++k) {
          const float* v = history_ + uint64_t{(write_ + m_.normWindow - 1 - k) % m_.normWindow} * m_.featureSize;
          for (uint32_t i = 0; i < m_.featureSize; ++i) sum_[i] += v[i];
        }
      }
      samples_ = 0;
    }
  }
  // The state is filled before the thresholds are tested, since a detection clears best_ and its
  // position; the caller thus sees the path that triggered. Positions are in samples: with a shift
  // of 160, an end of 100 and a length of 60 give 6400 to 16000.
  state->samples = samples_;
  // With a frame skip the decoder's frame count runs ahead of the frames
  // produced, so a path can be longer than its end: it starts at 0 then.
  state->start = m_.frameShift * (best_end_ > best_len_ ? best_end_ - best_len_ : 0);
  state->end = m_.frameShift * best_end_;
  state->score = best_;
  state->zero = 0;
  if (produced_call_ == 0) return 0;
  const int32_t f = static_cast<int32_t>(produced_call_);
  // A score over the threshold is reported only when no hold is running, yet it restarts the hold
  // either way, so one long utterance counts once. Calls without such a score run the hold down by
  // the frames they produced.
  if (best_ > m_.decoder.threshold) {
    if (hold_ <= 0) *detected = 1;
    hold_ = static_cast<int32_t>(hold_frames_);
    best_end_ = best_len_ = 0;
    best_ = best_partial_ = kNoBest;
  } else if (hold_ > 0) {
    hold_ -= f;
  }
  // The partial score is tested only outside the main hold, and has its own counter.
  if (hold_ < 1 && m_.decoder.intermediate != 0 && best_partial_ > m_.decoder.partialThreshold) {
    hold2_ = static_cast<int32_t>(hold_frames_);
    best_partial_ = kNoBest;
  } else if (hold2_ > 0) {
    hold2_ -= f;
  }
  return 0;
}

// ---- Entry points ------------------------------------------------------------------------

namespace {
// The one engine in use. The entry points below refuse any other handle, so a stale pointer is
// turned away by comparison before it is used.
VtDetector* g_current = nullptr;
}

uint32_t nde_init(VtDetector* engine, uint8_t* buffer, uint64_t size) {
  // The previous engine is destroyed before the new one is tried, so a failed or null init leaves
  // no current engine; passing null is thus a way to release it.
  if (g_current != nullptr) g_current->destroy();
  g_current = nullptr;
  if (engine == nullptr) return kNoResources;
  if (engine->init(buffer, size) != kSuccess) return kNoResources;
  g_current = engine;
  return kSuccess;
}

int nde_reset(VtDetector* handle) {
  if (handle == nullptr || handle != g_current || !handle->ready()) return -1;
  return handle->reset();
}

int nde_process(VtDetector* handle, const int16_t* samples, int32_t count, int* detected, void* state) {
  if (handle == nullptr || handle != g_current) return -1;
  // state must point to a VoiceTriggerEngineState, as the cast cannot check it; null is caught in
  // process().
  return handle->process(samples, count, detected, static_cast<VoiceTriggerEngineState*>(state));
}

}  // namespace lumbre
