// The activity session's run step (motion/zvactivity.h).
#include "motion/zvactivity.h"

#include <cmath>
#include <limits>

namespace {

// Turns the spectra of three acceleration axes and their sum into one run of step counting. A run
// summarises the 50- and 25-Hz sum spectra, derives a walk code and cadence bounds, picks a
// cadence for each axis and follows the strongest axis with some reluctance to switch. It then
// settles the step code and low-pass, copies its decisions into the step counter and hands it the
// samples not yet counted. The cadence rings, harmonic windows, period and step code carry over
// between runs, so the order of the steps matters: several read the previous run's value just
// before it is replaced. Short sessions finish with the stillness machine, which can ask for a
// reset.
constexpr float kNear = 0.3968254f;
// Half of kNear, for comparisons made at the lower of two frequencies an octave apart.
constexpr float kHalf = 0.1984127f;

// a / b for two heights or levels; against a flat axis (0) any peak is
// infinitely stronger and none is not stronger.
float Ratio(float a, float b) {
  if (b > 0.0f) return a / b;
  return a > 0.0f ? std::numeric_limits<float>::infinity() : 0.0f;
}

bool Near(float a, float b) { return std::fabs(a - b) <= kNear; }
// The argument order matters: a is the lower frequency and b the one expected at twice a.
bool Half(float a, float b, float c) { return std::fabs(a - b / 2.0f) <= c; }
// True for equal frequencies and for either one being double the other, within kNear.
bool Related(float a, float b) { return Near(a, b) || Near(2.0f * a, b) || Near(a, 2.0f * b); }

float At(const ZVWindow<4>& w, uint32_t k) {
  // Positions not filled yet read as 0, which Agreement skips as a starting value.
  return k < w.ring.header.count ? *zv_ring_at(&w.ring, k) : 0.0f;
}

// Some non-zero A[i] related to A[k] or B[k] at more than two positions.
bool Agreement(const ZVWindow<4>& a, const ZVWindow<4>& b) {
  for (uint32_t i = 0; i < 4; ++i) {
    const float v = At(a, i);
    if (v == 0.0f) continue;
    uint32_t hits = 0;
    // Position i always agrees with itself, so at least two of the other three positions have to
    // agree as well.
    for (uint32_t k = 0; k < 4; ++k) hits += Related(v, At(a, k)) || Related(v, At(b, k)) ? 1 : 0;
    if (hits > 2) return true;
  }
  return false;
}

// min(t, limit), the limit when t is not a number.
float Capped(float t, float limit) { return t == t ? std::fmin(t, limit) : limit; }

// A spectral peak clear enough to count steps by when the spectra do not
// look like walking.
bool StrongPeak(float height, float prominence) {
  // The height needed falls as prominence rises: 1.8 at prominence 0.6, then 1.5 from 0.65 on.
  return prominence > 0.5f && height > 1.5f && height > 2.4f - 6.0f * (prominence - 0.5f);
}

const ZVPeak kNone{0.0f, 0.0f, 0.0f};

}  // namespace

void zv_filter_peaks(const ZVPeak* block, bool byFrequency, float minHeight, float minProm, ZVPeak out[ZV_PEAKS]) {
  uint32_t n = 0;
  for (uint32_t i = 0; i < ZV_PEAKS; ++i) {
    const ZVPeak& p = block[i];
    // Prominence may equal its minimum but height must exceed its own, so a minimum height of 0
    // still drops empty entries.
    if (p.frequency >= 0.4f && p.prominence >= minProm && p.height > minHeight) out[n++] = p;
  }
  // The rest is filled with zero peaks, whose frequency of 0 marks the end of the list for
  // callers. Only the first n entries are sorted, so this padding stays last.
  for (uint32_t i = n; i < ZV_PEAKS; ++i) out[i] = kNone;
  // Insertion sort: ties keep block order.
  for (uint32_t i = 1; i < n; ++i) {
    const ZVPeak p = out[i];
    uint32_t j = i;
    while (j > 0 && (byFrequency ? out[j - 1].frequency > p.frequency : out[j - 1].height < p.height)) {
      out[j] = out[j - 1];
      --j;
    }
    out[j] = p;
  }
}

// Looks at the first two entries only. With x = 10 the product must exceed 2, so height 2 at
// prominence 0.6 passes with 2.1. If neither passes, the later one with enough prominence is
// returned, or a zero peak when there is none.
ZVPeak zv_first_strong(const ZVPeak* list, float x) {
  ZVPeak last = kNone;
  for (uint32_t i = 0; i < 2; ++i) {
    const ZVPeak& p = list[i];
    if (p.prominence <= 0.55f) continue;
    if (0.2f * x < p.height * (p.prominence + 0.45f)) return p;
    last = p;
  }
  return last;
}

ZVPeak zv_harmonic_of(const ZVPeak* list, float f) {
  if (f == 0.0f) return kNone;
  // The list must be in ascending frequency. A harmonic lies above f, so the first entry can't be
  // one, and the padding ends the search. For f = 2 it accepts about 3.6 to 4.4.
  for (uint32_t i = 1; i < ZV_PEAKS; ++i) {
    const ZVPeak& p = list[i];
    if (p.frequency < 0.4f) break;
    if (p.frequency > f && Half(f, p.frequency, kHalf)) return p;
  }
  return kNone;
}

ZVSpectrumSummary zv_summarize(const ZVPeak* block, float maxFreq, float minProm, float previousStrength) {
  ZVPeak l[ZV_PEAKS];
  zv_filter_peaks(block, true, 0.0f, minProm, l);
  ZVSpectrumSummary s{};
  // The reference height comes from the unfiltered block's first entry, not from the filtered
  // list.
  const ZVPeak c = zv_first_strong(l, block[0].height);
  const ZVPeak h = zv_harmonic_of(l, c.frequency);
  s.freq = c.frequency, s.height = c.height, s.prom = c.prominence;
  s.harmFreq = h.frequency, s.harmHeight = h.height, s.harmProm = h.prominence;
  float value = 0.0f, previous = 0.0f;
  uint32_t added = 0;
  for (uint32_t i = 0; i < ZV_PEAKS && added < 4; ++i) {
    const ZVPeak& p = l[i];
    if (p.frequency < 0.5f || p.frequency > maxFreq || p.frequency - previous < 0.4f) continue;
    // Moves on even when the peak is not counted below, so a rejected peak still shuts out
    // neighbours less than 0.4 above it.
    previous = p.frequency;
    // A peak of low prominence still counts when it sits at half the frequency of a prominent
    // first entry.
    if (p.prominence > 0.5f || (block[0].prominence > 0.5f && Half(p.frequency, block[0].frequency, kHalf))) {
      value += std::sqrt(p.height);
      ++added;
    }
  }
  // One lone low peak is not taken as walking. An empty list lands here too, since its first
  // frequency is 0, and it clears the strength without smoothing.
  if (added < 2 && l[0].frequency < 1.5f) {
    s.strength = 0.0f;
  } else if (value != 0.0f && value < previousStrength) {
    // Rises are taken at once and falls are smoothed: from 5 down to 3 gives 0.9 + 3.5 = 4.4.
    s.strength = 0.3f * value + 0.7f * previousStrength;
  } else {
    s.strength = value;
  }
  return s;
}

ZVActivitySession::ZVActivitySession(ZVSpectrumSource* source, ZVSpectralPeaks* peaks, ZVBandClassifier* bands)
    : source(source), peaks(peaks), bands(bands) {
  // setSessionType ignores a type equal to the current one. 28 is a value it never accepts, so the
  // call with 0 at the end does its full work.
  counter.type = 28;
  counter.needed = 0;
  counter.bands = bands;
  resetSession();
  setSessionType(0);
}

void ZVActivitySession::setSessionType(uint32_t type) {
  // Repeating the current type changes nothing, so the stillness machine is not restarted; types
  // other than 0 and 17 are ignored.
  if (type == counter.type || (type != 0 && type != 17)) return;
  counter.setType(type);
  windowStep = type == 17 ? 64 : 128;
  if (type == 17)
    stillness.start(source->output.time);
  else
    stillness.stop(source->output.time);
}

void ZVActivitySession::resetSession() {
  // No axis is followed, so the next chooseAxis adopts the best one without comparing strengths.
  axis = -1;
  ZVStepCounter& c = counter;
  c.ampThreshold = 0.15f;
  walkCode = c.walkCode = 0;
  c.armed = 0;
  doubleFactor = c.doubleFactor = 0.0f;
  c.lastCountTime = c.runStart = 0;
  c.gapState = 0;
  c.gapTime = 0.0f;
  c.swingMin = c.swingMax = 0.0f;
  c.candidateCount = c.stepState = c.decision = 0;
  for (auto& r : axisCadence) r = ZVRing<ZVPeak, 2>{};
  cadenceHistory = ZVWindow<5>{};
  confirmCount = 0;
  // Starts at the miss limit, so confirm allows no grace until the spectra have passed.
  missCount = 2;
  // Moves the start index back one step and empties the filter's signal when the index reaches or
  // already is 0. With a step of 64, an index of 128 becomes 64 and keeps the signal, while 64
  // becomes 0 and clears it.
  if (nextIndex >= windowStep) {
    const bool equal = nextIndex == windowStep;
    nextIndex -= windowStep;
    if (equal) c.signal = ZVWindow<64>{};
  } else if (nextIndex == 0) {
    c.signal = ZVWindow<64>{};
  }
}

const ZVPeak& ZVActivitySession::newest(int32_t a) const {
  const ZVRing<ZVPeak, 2>& r = axisCadence[a];
  // The reference points into the ring, so it should not be held across a push.
  return r.header.count == 0 ? kNone : *zv_ring_at(&r, r.header.count - 1u);
}

float ZVActivitySession::axisLevel(int32_t a) const {
  const ZVRing<ZVPeak, 2>& r = axisCadence[a];
  if (r.header.count < 2) return newest(a).height;
  const ZVPeak& o = *zv_ring_at(&r, 0);
  const ZVPeak& n = *zv_ring_at(&r, 1);
  // Heights are averaged only when both runs found about the same frequency; otherwise the older
  // one belongs to a different peak and is left out.
  return std::fabs(o.frequency - n.frequency) <= kNear ? 0.5f * (o.height + n.height) : n.height;
}

bool ZVActivitySession::twoWindowsAgree() const {
  // Agreement takes its starting value from its first argument alone, so it is tried both ways
  // round.
  return counter.type == 17 && (Agreement(harmWindow25, harmWindow50) || Agreement(harmWindow50, harmWindow25));
}

float ZVActivitySession::sample(int32_t a, uint32_t i) const {
  const ZVWindowGroup& g = source->output;
  // Any index other than 1 or 2 reads x. Sample 0 is the oldest, and i must be below the number
  // held.
  const ZVWindow<ZV_GROUP_SAMPLES>& w = a == 1 ? g.y : a == 2 ? g.z : g.x;
  return *zv_ring_at(&w.ring, i);
}

// Step 5: the walk code and the cadence bounds from the strength s.
void ZVActivitySession::walkCodeAndBounds(float s) {
  const ZVPeak* sumBlock = axisSet().blocks[3].peaks;
  ZVPeak l[ZV_PEAKS];
  // Sorted by height, so l[0] is the followed axis's highest prominent peak.
  zv_filter_peaks(axisSet().blocks[followed()].peaks, false, 0.0f, 0.5f, l);
  auto ruleB = [&] {
    // Blends between two sets of bounds as s goes from 2.8 to 7.2. At s = 5, a = 0.5, which gives
    // a floor of 0.55, a nominal of 1.35 and a ceiling of 2.7.
    const float a = Capped((s - 2.8f) / 4.4f, 1.0f);
    cadenceFloor = 0.5f * (1.0f - a) + 0.6f * a;
    cadenceNominal = 1.2f * (1.0f - a) + 1.5f * a;
    cadenceCeiling = 2.0f * cadenceNominal;
  };
  auto ruleC = [&] {
    // The blend stops at 0.8, reached at s = 2.64, where the floor is 0.48, the nominal 1.12 and
    // the ceiling 2.24.
    const float a = Capped((s - 2.0f) / 0.8f, 0.8f);
    cadenceFloor = 0.4f * (1.0f - a) + 0.5f * a;
    cadenceNominal = 0.8f * (1.0f - a) + 1.2f * a;
    cadenceCeiling = 2.0f * cadenceNominal;
  };
  if (forceCodeTransition) {
    walkCode = 2;
    ruleB();
    return;
  }
  walkCode = 0;
  // Once the counter is in state 3 a slightly less prominent peak is enough, so a count in
  // progress is not dropped at the margin.
  const float v = counter.stepState == 3 ? 0.5f : 0.55f;
  // Weak spectra keep walk code 0 however large s is. The second half of the test is a 50-Hz
  // candidate above 2 with no second peak in the sum.
  const bool weak = (sumBlock[0].prominence < v && sumBlock[1].prominence < v) ||
                    (summary50.freq > 2.0f && peaks->sets[1].blocks[3].peaks[1].frequency == 0.0f);
  if (weak) {
    ruleC();
  } else if (l[0].height > 7.25f && l[0].frequency > 2.72f) {
    walkCode = 4;
    cadenceNominal = 2.0f, cadenceFloor = 0.85f, cadenceCeiling = 4.0f;
  } else if (l[0].height > 5.75f) {
    walkCode = 3;
    const float a = Capped((s - 7.2f) / 4.1f, 1.0f);
    cadenceFloor = 0.85f * a + 0.6f * (1.0f - a);
    cadenceNominal = 1.5f * (1.0f - a) + 2.0f * a;
    cadenceCeiling = 2.0f * cadenceNominal;
  } else if (s > 2.8f) {
    walkCode = 2;
    ruleB();
  } else {
    const ZVSpectrumSummary& sigma = use25Hz ? summary25 : summary50;
    // Without the 25-Hz spectra the candidate must also lie at least 0.4 below s: at s = 2.5 a
    // frequency of 2.1 gives code 1 and 2.3 gives 0. The bounds are the same either way.
    walkCode = s > 2.0f && (use25Hz || sigma.freq <= s - 0.4f) ? 1 : 0;
    ruleC();
  }
}

// Step 6: the highest frequency an axis cadence may take.
float ZVActivitySession::frequencyLimit() {
  // Kept before chooseAxis replaces period; chooseStepCode compares the two to see whether the
  // cadence held steady.
  prevPeriod = period;
  const ZVPeak* sumBlock = axisSet().blocks[3].peaks;
  ZVPeak p[ZV_PEAKS];
  zv_filter_peaks(sumBlock, true, 0.2f * sumBlock[0].height, 0.55f, p);
  // A missing second peak has frequency 0 and ends here too. The limit widens to admit the first
  // peak, but cadenceCeiling itself is unchanged.
  if (p[1].frequency < cadenceFloor) return std::fmax(cadenceCeiling, p[0].frequency) + kHalf;
  if (walkCode != 4) {
    // With peaks at 1.0, 1.5 and 2.0 and a weak middle one, the third is taken as the double of
    // the first and the middle one is passed over.
    const bool third = cadenceFloor < p[2].frequency && Half(p[0].frequency, p[2].frequency, kHalf) &&
                       p[1].prominence < 0.6f && p[1].height < 0.4f * sumBlock[0].height;
    const float t = third ? p[2].frequency : p[1].frequency;
    // The ceiling may drop freely but rises by at most 0.4 here: from 2.4, a peak at 3.5 gives 2.8
    // and one at 2.0 gives 2.198. doublingCheck later reads the new value.
    cadenceCeiling = std::fmin(t + kHalf, cadenceCeiling + 0.4f);
  }
  return cadenceCeiling;
}

// Steps 8 and 9 after the rings were fed: the best axis and the switch.
void ZVActivitySession::chooseAxis() {
  const int32_t f0 = followed();
  const ZVPeak& best = newest(bestAxis);
  const ZVPeak& cur = newest(f0);
  if (bestAxis != axis) {
    // Favours a faster best axis and holds back a slower one. A height ratio of 1.1 gives 1.375
    // with the 1.25 factor and passes 1.35, but does not pass with a factor of 1.
    float f = 1.0f;
    if (best.frequency - cur.frequency > kNear) f = 1.25f;
    else if (cur.frequency - best.frequency > kNear) f = 0.75f;
    if (axis == -1 || f * Ratio(best.height, cur.height) > 1.35f ||
        f * Ratio(axisLevel(bestAxis), axisLevel(f0)) > 1.2f) {
      axis = bestAxis;
      // The old signal belongs to another axis. It is refilled with the 63 samples before the
      // start index, so the low-pass has this axis's history when the first new sample arrives.
      if (nextIndex >= 64) {
        counter.signal = ZVWindow<64>{};
        for (int32_t i = nextIndex - 63; i < nextIndex; ++i)
          zv_window_add_sample(&counter.signal, sample(axis, static_cast<uint32_t>(i)));
      }
      cadenceHistory = ZVWindow<5>{};
    }
    counter.ampThreshold = twoWindowsAgree() ? 0.1f : 0.15f;
  }
  // A followed axis without a cadence keeps the previous period.
  const float fq = newest(followed()).frequency;
  if (fq > 0.0f) period = 1.0f / fq;
}

// Step 11: the walk is confirmed by the spectra (session type 0).
void ZVActivitySession::confirm() {
  if (walkCode == 0) {
    confirmCount = 0;
    missCount = 2;
    return;
  }
  const ZVRing<ZVPeak, 2>& ring = axisCadence[followed()];
  float l = newest(followed()).frequency;
  // The lower of the axis cadence and the 50-Hz harmonic is tested, which eases the limits below
  // that grow with l.
  if (!use25Hz && summary50.harmFreq > 0.0f && summary50.harmFreq < l) l = summary50.harmFreq;
  bool pass = true, spectraPass = false;
  if (l > 2.0f) {
    // The ring holds two entries, so position 0 is the previous run's cadence. If l is about twice
    // that, the strength and level tests are skipped. Otherwise l = 2.5 needs a strength of at
    // least 4.31.
    const float older = ring.header.count != 0 ? zv_ring_at(&ring, 0)->frequency : 0.0f;
    if (Near(l / 2.0f, older)) spectraPass = true;
    else if (summary50.strength < 6.12f * l - 10.99f) pass = false;
  }
  if (pass && !spectraPass && l >= 1.5f && (cadence.prominence <= 0.6f || cadenceHarmonic.prominence <= 0.6f)) {
    const float level = std::fmax(std::sqrt(cadence.height) + std::sqrt(cadenceHarmonic.height),
                                  std::sqrt(newest(followed()).height));
    // The level needed grows with the cadence: at l = 2 it is 1.22.
    if (0.75f * l - 0.28f > level) pass = false;
  }
  // The band comparison is left out when the 25-Hz spectra stand in, or when the 50-Hz sum shows a
  // harmonic and its candidate is below 4.
  if (pass && !(use25Hz || (summary50.harmFreq > 0.0f && summary50.freq < 4.0f))) {
    const float b = peaks->bandLow;
    if (b <= 3.0f && 2.2f * b < peaks->bandMid) pass = false;
  }
  if (pass) {
    ++confirmCount;
    missCount = 0;
    return;
  }
  // Tested before the miss is counted, so after two or more passes the first two misses in a row
  // keep the walk code and the third clears it.
  const bool keep = confirmCount >= 2 && missCount < 2;
  ++missCount;
  if (!keep) walkCode = 0;
}

int32_t ZVActivitySession::harmonicCheck(const ZVPeak* block, float x, float y, float z) const {
  // A result of 1 means the candidate is not prominent enough to judge. It still ends the chain in
  // chooseStepCode, while crossCheck25 turns it into 0.
  if (z < 0.55f) return 1;
  const float ringNewest = newest(followed()).frequency;
  // The candidate is about half the cadence just measured on the followed axis.
  if (x > cadenceFloor / 2.0f && std::fabs(x - ringNewest / 2.0f) <= 0.17857143f) return 4;
  if (x < 2.5f * cadenceFloor || std::fabs(x - cadence.frequency) > kHalf) return 0;
  for (uint32_t i = 0; i < ZV_PEAKS; ++i) {
    const ZVPeak& d = block[i];
    if (Near(x, d.frequency) || d.frequency < cadenceFloor || d.frequency < x || Half(x, d.frequency, 0.29761904f))
      continue;
    // Peaks at 1.5 and 2.5 times x are the third and fifth multiples of x / 2: for x = 2, peaks
    // near 3 or 5 point to a base of 1. Peaks near 2x were skipped above, as they fit x itself
    // equally well.
    const bool near = std::fabs(d.frequency - 1.5f * x) <= kHalf || std::fabs(d.frequency - 2.5f * x) <= kHalf;
    if (near && d.height > 0.3f * y && d.prominence > 0.5f) return 3;
  }
  return 0;
}

int32_t ZVActivitySession::doublingCheck(const ZVPeak* block) {
  for (uint32_t i = 0; i < ZV_PEAKS; ++i) {
    const ZVPeak& p = block[i];
    // The first prominent peak near twice the cadence decides; later ones are not looked at, even
    // when it is turned down.
    if (p.prominence < 0.5f || !Near(2.0f * cadence.frequency, p.frequency)) continue;
    if (p.frequency > cadenceCeiling) return 0;
    const ZVPeak& r = newest(followed());
    if (std::fabs(r.frequency - p.frequency / 2.0f) > kNear) return 0;
    // With the axis height at 3 and the doubled peak at 6 the factor is 0.5. It is written only
    // together with result 5.
    doubleFactor = p.height > 0.0f ? r.height / p.height : 0.0f;
    return 5;
  }
  return 0;
}

// The 25-Hz cross-check of walk codes 1 and 2.
int32_t ZVActivitySession::crossCheck25() const {
  const float h = newest(bestAxis).frequency;
  const ZVPeak* sum50 = peaks->sets[1].blocks[3].peaks;
  const ZVPeak *now = nullptr, *prevSum = nullptr, *prevAxis = nullptr;
  for (uint32_t i = 0; i < 3; ++i) {
    if (std::fabs(sum50[i].frequency - h) <= kHalf && sum50[i].prominence >= 0.55f) now = &sum50[i];
    // prevTopPeaks is rolled at the end of a run, so at this point it describes the run before the
    // previous one. The candidate must therefore show up both now and two runs back.
    const ZVPeak& s = prevTopPeaks[3].peaks[i];
    if (std::fabs(s.frequency - h) <= kHalf && s.prominence >= 0.55f) prevSum = &s;
    const ZVPeak& a = prevTopPeaks[bestAxis].peaks[i];
    if (std::fabs(a.frequency - h) <= kHalf) prevAxis = &a;
  }
  if (now == nullptr || prevSum == nullptr || prevAxis == nullptr) return 0;
  if (!(0.3f * prevSum->height < prevAxis->height)) return 0;
  const int32_t l = harmonicCheck(peaks->sets[2].blocks[3].peaks, summary25.freq, summary25.height, summary25.prom);
  return l >= 2 ? l : 0;
}

// Step 12: the step code.
void ZVActivitySession::chooseStepCode() {
  // Cleared first, since only the paths that end in code 5 set it.
  doubleFactor = 0.0f;
  int32_t l = 0;
  if (walkCode != 0) {
    const float m = cadence.frequency;
    const ZVPeak* axisBlock = axisSet().blocks[followed()].peaks;
    const ZVPeak* sum50 = peaks->sets[1].blocks[3].peaks;
    if ((m > 0.8f && sum50[0].height < 1.2f) || m > 1.2f * cadenceNominal) {
      l = 4;
    } else {
      l = harmonicCheck(axisBlock, cadence.frequency, cadence.height, cadence.prominence);
      // The checks run in order and the first non-zero result wins, so a later one never overrides
      // an earlier one.
      if (l == 0) l = harmonicCheck(sum50, summary50.freq, summary50.height, summary50.prom);
      if (l == 0 && (walkCode == 1 || walkCode == 2)) l = crossCheck25();
      if (l == 0) l = doublingCheck(axisBlock);
      if (l == 0) l = doublingCheck(sum50);
      if (l == 0) {
        // Both periods must exist before their frequencies are compared, which also avoids
        // dividing by zero.
        const bool steady = prevPeriod > 0.0f && period > 0.0f && Near(1.0f / prevPeriod, 1.0f / period);
        // stepCode still holds the previous run's value here. A cadence at or above the nominal
        // stays at 5 only if it is steady and was 5 before; below the nominal it always gets 5.
        if ((!steady || stepCode != 5) && newest(followed()).frequency >= cadenceNominal) {
          l = 4;
        } else {
          doubleFactor = 1.0f;
          l = 5;
        }
      }
    }
  }
  stepCode = l;
}

// Step 13: the low-pass follows the mean cadence.
void ZVActivitySession::chooseFilter() {
  const float f = newest(followed()).frequency;
  if (f > 0.0f) zv_window_add_sample(&cadenceHistory, f);
  if (cadenceHistory.ring.header.count == 0) return;
  const float m = zv_window_mean(&cadenceHistory);
  // The filter changes only when the mean has moved at least 0.5 from its nominal, so small swings
  // do not switch it back and forth.
  if (std::fabs(counter.filterNominal - m) < 0.5f) return;
  float nominal = 4.0f;
  // The tests run upward and the first match wins, so the mean is in effect rounded down to a half
  // step: 2.7 gives 2.5, 3.2 gives 3.0, and 4 or more gives 4.0.
  if (m < 2.5f) nominal = 2.0f;
  else if (std::fabs(2.5f - m) < 0.5f) nominal = 2.5f;
  else if (std::fabs(3.0f - m) < 0.5f) nominal = 3.0f;
  else if (std::fabs(3.5f - m) < 0.5f) nominal = 3.5f;
  counter.chooseFilter(nominal);
}

void ZVActivitySession::runSessionStep() {
  // 1. The vertical window from the 100- and 50-Hz groups in time order.
  const ZVWindowGroup& g100 = *source->input;
  const ZVWindowGroup& g50 = source->output;
  const uint32_t n100 = g100.held(), n50 = g50.held();
  for (uint32_t i = 0; i < n100; ++i)
    scratch100_[i] = {*zv_ring_at(&g100.x.ring, i), *zv_ring_at(&g100.y.ring, i), *zv_ring_at(&g100.z.ring, i)};
  for (uint32_t i = 0; i < n50; ++i)
    scratch50_[i] = {*zv_ring_at(&g50.x.ring, i), *zv_ring_at(&g50.y.ring, i), *zv_ring_at(&g50.z.ring, i)};
  zv_vertical_update(&vertical, scratch100_, n100, scratch50_, n50);

  // 3. Summaries of the sum spectra, the harmonic windows.
  summary50 = zv_summarize(peaks->sets[1].blocks[3].peaks, 8.0f, 0.5f, summary50.strength);
  summary25 = zv_summarize(peaks->sets[2].blocks[3].peaks, 2.4f, 0.6f, summary25.strength);
  harmonicLock = summary50.prom > 0.6f && summary50.harmProm > 0.6f ? 1 : 0;
  // A harmonic that is too high goes in as 0, so both windows advance on each run but the value
  // can't start an agreement.
  zv_window_add_sample(&harmWindow25, summary25.harmFreq <= 4.6666665f ? summary25.harmFreq : 0.0f);
  zv_window_add_sample(&harmWindow50, summary50.harmFreq <= 4.6666665f ? summary50.harmFreq : 0.0f);

  // 4. The 25-Hz spectra stand in when they are clearly stronger.
  float s = summary50.strength;
  use25Hz = 0;
  if (!harmonicLock && summary25.strength > 2.0f &&
      (s < 3.6f || (s < 7.2f && std::fabs(summary25.harmFreq - summary50.harmFreq / 2.0f) <= kHalf))) {
    s = summary25.strength;
    use25Hz = 1;
  }

  // 5 .. 7. The walk code, the bounds and each axis's cadence.
  walkCodeAndBounds(s);
  // Comes after the bounds are set, since it starts from their floor and ceiling and may move the
  // ceiling.
  const float limit = frequencyLimit();
  float score[3];
  for (int32_t a = 0; a < 3; ++a) {
    const ZVPeak* block = axisSet().blocks[a].peaks;
    // If no peak lies within the bounds, the block's first entry stands in, so each axis gets an
    // entry on each run.
    const ZVPeak* pick = &block[0];
    for (uint32_t i = 0; i < ZV_PEAKS; ++i) {
      if (cadenceFloor < block[i].frequency && block[i].frequency <= limit && block[i].prominence > 0.5f) {
        pick = &block[i];
        break;
      }
    }
    ZVRing<ZVPeak, 2>& r = axisCadence[a];
    zv_ring_push(&r, *pick);
    // The first peak after a reset is stored twice, so readers of the older entry find a full
    // ring.
    if (r.header.count < 2) zv_ring_push(&r, *zv_ring_at(&r, 0));
    score[a] = newest(a).height * (newest(a).prominence + 0.5f);
  }

  // 8. The best axis; none with a cadence ends the run.
  bestAxis = 0;
  for (int32_t a = 1; a < 3; ++a)
    if (score[a] > score[bestAxis]) bestAxis = a;
  // The reset also moves the start index, since the normal end of the run is not reached. Short
  // sessions still feed the stillness machine, so its time in state keeps advancing.
  if (newest(bestAxis).frequency <= 0.0f) {
    resetSession();
    if (windowStep == 64) stillness.runStep(counter.runSteps, counter.candidateCount, g100, g50.time);
    return;
  }

  // 9 .. 13.
  chooseAxis();
  // Read after chooseAxis, which may just have changed the followed axis.
  const ZVPeak* axisBlock = axisSet().blocks[followed()].peaks;
  ZVPeak c[ZV_PEAKS];
  zv_filter_peaks(axisBlock, true, 0.0f, 0.5f, c);
  cadence = zv_first_strong(c, axisBlock[0].height);
  cadenceHarmonic = zv_harmonic_of(c, cadence.frequency);
  // Needs the cadence and harmonic set just above and may clear walkCode, so it has to come before
  // the step code is chosen.
  if (counter.type == 0) confirm();
  chooseStepCode();
  chooseFilter();

  // 14, 15. Counting over the followed axis's new 50-Hz samples.
  const int32_t count = static_cast<int32_t>(n50);
  // With a walk code, everything up to the newest sample is counted; without one, at most one
  // step's worth, and the rest waits for a later run.
  const int32_t end = walkCode != 0 ? count : (nextIndex + windowStep < count ? nextIndex + windowStep : count);
  ZVStepCounter& k = counter;
  k.period = period;
  k.cadenceNominal = cadenceNominal;
  k.cadence = cadence;
  k.walkCode = walkCode;
  k.newestFrequency = newest(followed()).frequency;
  k.twoWindowsAgree = twoWindowsAgree() ? 1 : 0;
  k.harmonicLock = harmonicLock;
  k.doubleFactor = doubleFactor;
  k.windowStep = windowStep;
  const ZVPeak* strongest = &peaks->sets[0].blocks[0].peaks[0];
  for (uint32_t b = 1; b < 3; ++b) {
    const ZVPeak* p = &peaks->sets[0].blocks[b].peaks[0];
    if (p->height > strongest->height) strongest = p;
  }
  k.strongPeak = StrongPeak(strongest->height, strongest->prominence) ? 1 : 0;
  uint32_t n = 0;
  // chooseAxis has replaced an axis of -1 by now, so this reads the axis actually followed.
  for (int32_t i = nextIndex; i < end; ++i) fresh_[n++] = sample(axis, static_cast<uint32_t>(i));
  // The group's time belongs to its newest sample. If 128 samples are left for later, the last one
  // passed on is 128 * 20000 us = 2.56 s older.
  const uint64_t lastTime = g50.time - static_cast<uint64_t>(count - end) * k.sampleInterval;
  // The stride's magnitude window (every stored value: its mean and spread
  // do not depend on their order) and the band classifier's axis means.
  k.magnitudes = source->magnitude.ring.entries;
  k.magnitudeCount = source->magnitude.ring.header.count;
  k.axisMeans[0] = zv_window_mean(&source->output.x);
  k.axisMeans[1] = zv_window_mean(&source->output.y);
  k.axisMeans[2] = zv_window_mean(&source->output.z);
  k.run(fresh_, n, lastTime, axisBlock);
  walkCode = k.walkCode;  // 2 once walk code 0 credited steps

  // 16, 17.
  for (uint32_t b = 0; b < 4; ++b) prevTopPeaks[b] = topPeaks[b];
  for (uint32_t b = 0; b < 4; ++b) {
    ZVPeak f[ZV_PEAKS];
    zv_filter_peaks(peaks->sets[1].blocks[b].peaks, true, 0.0f, 0.5f, f);
    for (uint32_t i = 0; i < 3; ++i) topPeaks[b].peaks[i] = f[i];
  }
  // Where the next run starts once the window has moved on by one step: an end of 256 with a step
  // of 64 gives 192.
  nextIndex = end - windowStep > 0 ? end - windowStep : 0;

  // 18.
  if (windowStep == 64) {
    // Runs after the counter, so the machine sees this run's steps and candidates. The request is
    // cleared when taken, so one transition causes one reset.
    stillness.runStep(counter.runSteps, counter.candidateCount, g100, g50.time);
    if (stillness.takeResetRequest()) resetSession();
  }
}
