// Exposure parameter selection: the mode-range ladder, the exposure-gain
// tables and their lookup, the second (SIFR) exposure, frame size and
// blanking.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camera/ae_log.h"
#include "camera/ae_engine.h"

namespace {

// One step of a built-in table: an exposure in nanoseconds and its gain in 1/256 units, so 256 is
// unity. ExposureGainTableSet turns the nanoseconds into sensor ticks when it installs the table.
struct BuiltInEntry {
  uint32_t ns;
  uint32_t gain;
};
// A primary table and, where second is not null, another one for the second exposure. A null
// second makes ExposureGainTableSet point the second lookup at the primary table itself.
struct BuiltInTable {
  BuiltInEntry const* entries;
  uint16_t count;
  BuiltInEntry const* second;
  uint16_t secondCount;
};

constexpr BuiltInEntry kT0[] = {{8333333, 512},    {16666666, 384},   {25000000, 341},
                                {30000000, 512},   {60000000, 1280},  {100000000, 1194},
                                {120000000, 1092}, {245000000, 24576}, {256666666, 24576}};
constexpr BuiltInEntry kT1[] = {{8333333, 2048},   {16666666, 5120},  {25000000, 4778},
                                {30000000, 8192},  {60000000, 24576}, {71666666, 24576}};
constexpr BuiltInEntry kT2Alt[] = {{8333333, 256},   {16666666, 2048},  {30000000, 2560},
                                   {38333333, 3072}, {121666666, 4367}, {128333333, 4367}};
constexpr BuiltInEntry kT2[] = {{8333333, 512},    {16666666, 384},   {25000000, 341},
                                {30000000, 512},   {60000000, 1280},  {100000000, 1194},
                                {120000000, 1092}, {125000000, 24576}, {128333333, 24576}};
constexpr BuiltInEntry kT3Alt[] = {{833333, 512},     {6666666, 4096},   {13333333, 10240},
                                   {21666666, 9559},  {30000000, 16384}, {36666666, 16384}};
constexpr BuiltInEntry kT3[] = {{833333, 512}, {8333333, 4096}, {16666666, 16384}, {20833333, 16384}};
constexpr BuiltInEntry kT4[] = {{4900000, 256},   {8233333, 1024},  {16566666, 4096},
                                {24900000, 4778}, {33233333, 8192}, {66666666, 24576}};
constexpr BuiltInEntry kT4Second[] = {{4066666, 384}, {6150000, 341}, {8233333, 4608}, {16666666, 24576}};
constexpr BuiltInEntry kT4Mode1[] = {{4900000, 256}, {8233333, 2048}, {16566666, 7680}, {24900000, 9557},
                                     {33333333, 24576}};
constexpr BuiltInEntry kT4Mode1Second[] = {{4066666, 2048}, {8333333, 24576}};
constexpr BuiltInEntry kT4Source3[] = {{16566666, 10240}, {24900000, 16384}, {33233333, 32256}, {41666666, 32256}};
constexpr BuiltInEntry kT4Source3Second[] = {{4066666, 1024}, {8333333, 32256}};
constexpr BuiltInEntry kT6[] = {{29900000, 256},   {33233333, 512},   {66566666, 1024},
                                {99900000, 1194},  {124900000, 1090}, {250000000, 24576}};
constexpr BuiltInEntry kT7[] = {{21566666, 256}, {24900000, 1365}, {33233333, 2560}, {41566666, 3072},
                                {125000000, 24576}};
constexpr BuiltInEntry kT8[] = {{16566666, 256}, {33233333, 512}, {66666666, 24576}};
constexpr BuiltInEntry kT10[] = {{8333333, 1024}, {33333333, 256}};
constexpr BuiltInEntry kT14[] = {{833333, 256}, {4166666, 1024}, {8333333, 2048}, {16666666, 24576},
                                 {18333333, 24576}};

template <size_t N>
constexpr uint16_t Count(BuiltInEntry const (&)[N]) {
  // Binding the array by reference keeps the count tied to the initializer; a plain pointer would
  // not compile here.
  return static_cast<uint16_t>(N);
}

// The built-in table of a type (none for 9 and 13).
BuiltInTable BuiltIn(unsigned type, unsigned long sensorMode, bool alt, bool source3) {
  switch (type) {
    case 0: return {kT0, Count(kT0), nullptr, 0};
    case 1: return {kT1, Count(kT1), nullptr, 0};
    case 2: return alt ? BuiltInTable{kT2Alt, Count(kT2Alt), nullptr, 0} : BuiltInTable{kT2, Count(kT2), nullptr, 0};
    case 3: return alt ? BuiltInTable{kT3Alt, Count(kT3Alt), nullptr, 0} : BuiltInTable{kT3, Count(kT3), nullptr, 0};
    case 4:
    case 5:
      // Tested before the sensor mode, so source 3 wins over mode 1. Type 5 shares the other two
      // variants but does not get this one.
      if (type == 4 && source3) return {kT4Source3, Count(kT4Source3), kT4Source3Second, Count(kT4Source3Second)};
      if (sensorMode == 1) return {kT4Mode1, Count(kT4Mode1), kT4Mode1Second, Count(kT4Mode1Second)};
      return {kT4, Count(kT4), kT4Second, Count(kT4Second)};
    case 6: return {kT6, Count(kT6), nullptr, 0};
    case 7: return {kT7, Count(kT7), nullptr, 0};
    case 8: return {kT8, Count(kT8), nullptr, 0};
    case 10:
    case 11:
    case 12: return {kT10, Count(kT10), nullptr, 0};
    case 14: return {kT14, Count(kT14), nullptr, 0};
    default: return {nullptr, 0, nullptr, 0};
  }
}

// Saturates at 65535 instead of wrapping, which would turn a huge gain into a tiny one.
uint16_t Gain16(uint64_t g) { return static_cast<uint16_t>(std::min<uint64_t>(g, 0xFFFF)); }

// The whole periods of the flicker frequency f (16.16 Hz) in t ticks of a
// `clock` Hz sensor clock, or one period more; t itself without a frequency.
uint64_t Periods(uint64_t t, bool roundUp, uint64_t f, uint64_t clock) {
  // The unit counted is half a cycle of f, since light flickers twice per cycle. With a 1 MHz
  // clock and f at 60 Hz (3932160), t = 20000 gives 16667, or 25000 rounded up. The f / 2 in the
  // divisor makes an exact multiple count as one period fewer, so rounding 16667 up gives 16667
  // back. The mask keeps 16 bits of the count. The product t * f must fit 64 bits.
  if (!f) return t;
  uint64_t v = (t * f / (clock * 32768 + f / 2)) * 32768;
  if (roundUp) v += 32768;
  v &= 0x7FFF8000u;
  return (f / 2 + v * clock) / f;
}

}  // namespace

// --- tables ------------------------------------------------------------------------

unsigned int CAEAFE::ExposureGainTableSet(unsigned long sensorMode, eCAETableType type, uint16_t count,
                                          sCAEExpGainEntry const* entries, uint8_t source) {
  if (type >= kCAETableTypeCount) {
    AE_ERR("%s: exposure-gain table type %u refused\n", Name(), static_cast<unsigned>(type));
    return kAEFail;
  }
  // Source 0 selects the built-in table for every type. For type 4, source 3 selects the special
  // built-in variant, and 2 or anything above 3 the one chosen by sensor mode, so source 1 alone
  // takes the caller's entries. For the other types any non-zero source does.
  bool const builtInByMode = type == 4 && (source == 2 || source > 3);
  bool const builtInSource3 = type == 4 && source == 3;
  bool const host = source != 0 && !builtInByMode && !builtInSource3;
  BuiltInTable b{nullptr, 0, nullptr, 0};
  if (host) {
    // Checked before anything is written, so a refused call leaves the installed table as it was.
    if (count == 0 || count > sCAEExpGainTable::kEntries || !entries) {
      AE_ERR("%s: exposure-gain table of %u entries refused\n", Name(), count);
      return kAEFail;
    }
  } else {
    b = BuiltIn(type, sensorMode, altDefaultTables, builtInSource3);
    if (!b.entries) return 0;  // types 9 and 13: nothing built in, nothing changed
  }
  // Rounds to the nearest tick: 8333333 ns at 19.2 MHz is 159999.99, stored as 160000. The lookups
  // use the stored ticks, so a table has to be set again for a new clock to take effect in it.
  auto ticks = [&](uint64_t ns) { return (ns * sensorClockHz + 500000000) / 1000000000; };
  sCAEExpGainTable& t = expGainTables[type];
  t.source = source;
  std::memset(t.entries, 0, sizeof t.entries);
  if (host) {
    t.count = count;
    for (unsigned i = 0; i < count; ++i) t.entries[i] = {entries[i].ns, entries[i].gain, ticks(entries[i].ns)};
  } else {
    t.count = b.count;
    for (unsigned i = 0; i < b.count; ++i) t.entries[i] = {b.entries[i].ns, b.entries[i].gain, ticks(b.entries[i].ns)};
  }
  // There is one secondaryTable for all types. Types 4 and 5 both load it from their built-ins, so
  // the later load also changes what the other type's pointer sees.
  if (!host && b.second) {
    secondaryTable.source = source;
    secondaryTable.count = b.secondCount;
    std::memset(secondaryTable.entries, 0, sizeof secondaryTable.entries);
    for (unsigned i = 0; i < b.secondCount; ++i)
      secondaryTable.entries[i] = {b.second[i].ns, b.second[i].gain, ticks(b.second[i].ns)};
    expGainTablePtr[type] = &secondaryTable;
  } else {
    // The second exposure is then looked up in the same entries as the primary.
    expGainTablePtr[type] = &t;
  }
  // Reached only after a table was written; the early returns leave the flag alone.
  limitsDirty = 1;
  return 0;
}

unsigned int CAEAFE::ExposureGainTableGet(eCAETableType type, uint16_t* count, sCAEExpGainEntry* out,
                                          uint8_t* source) const {
  // Each output may be null. A non-null out needs room for the stored count of entries; their
  // third member is returned as 0, not as the internal ticks.
  if (type >= kCAETableTypeCount) return kAEFail;
  sCAEExpGainTable const& t = expGainTables[type];
  if (count) *count = t.count;
  if (source) *source = t.source;
  if (out)
    for (unsigned i = 0; i < t.count && i < sCAEExpGainTable::kEntries; ++i)
      out[i] = {t.entries[i].ns, t.entries[i].gain, 0};
  return 0;
}

// --- flicker alignment -------------------------------------------------------------------

uint64_t CAEAFE::FlickerAlign(uint64_t x) const {
  uint64_t const p = flickerPeriod;
  // An exposure shorter than one period cannot be aligned and is returned as it is, as is any
  // exposure when there is no period.
  if (!p || x < p) return x;
  uint64_t const q = (x * 4096) / p;
  uint64_t const n = (x + p / 2) / p;
  // q is x / p in 1/4096 units and n the nearest whole count. n is taken when it lies below q or
  // at most about 1% above it; otherwise q is cut down to whole periods.
  uint64_t const m = q && ((n << 24) / q) / 8 < 517 ? n * 4096 : q;
  uint64_t const k = m > 4096 ? (m >> 12) & 0xFFFFF : 1;
  uint64_t y = k * p;
  // Limits lengthening to 0.2%. With p = 1000, x = 2995 becomes 3000 (ratio 1.0017), while 2990
  // would need 1.0033 and falls back to 2000.
  if (static_cast<double>(y) / static_cast<double>(x) > 1.002) y -= p;
  return y;
}

uint64_t CAEAFE::WholePeriods(uint64_t t, bool roundUp) const {
  return Periods(t, roundUp, flickerFreq, sensorClockHz);
}

// --- the mode ladder ----------------------------------------------------------------------

void CAEAFE::InitExposureModeRanges(EITModeRanges* r) {
  // Each boundary is an exposure in ticks times a gain over 256, the same unit as the EITs the
  // ladder compares with it. Besides r, this sets minEITwGainCapTicks, maxExposureFlickerAligned
  // and maxEIT, which the ladder and ClampEIT read, so it has to run before them and again when
  // its inputs change.
  uint64_t const p = flickerPeriod, l = shutterLimitTicks, s = shutterRangeScale, c = maxGainCapInIntegration;
  uint64_t const gc = std::max<uint64_t>(c, minAG);
  r->shutterLimitEIT = l * s >> 8;
  // Without a gain cap both integration bounds are 0. No EIT is below 0, so the ladder skips those
  // two steps.
  r->integrationCapEIT = c ? maxEITLongFrame * gc >> 8 : 0;
  r->integrationFloorEIT = c ? maxEITLongFrame * minAG >> 8 : 0;
  uint64_t a = maxEITOfOneFrame;
  if (p && a >= p) a = FlickerAlign(a);
  r->maxShutterEIT = p * minAG >> 8;
  // A shutter limit shorter than a period moves the boundary by the range scale, which mode 0
  // applies as its gain factor g0.
  if (l < p) r->maxShutterEIT = r->maxShutterEIT * s >> 8;
  r->maxFlickerEIT = (a * gc >> 8) * s >> 8;
  r->maxAGCEIT = a * maxAGC >> 8;
  minEITwGainCapTicks = uint64_t{sensorClockHz} * minEITwGainCapInMicroSec / 1000000;
  uint64_t b = maxEITLongFrame;
  if (p && b >= p) b = FlickerAlign(b);
  maxExposureFlickerAligned = b;
  maxEIT = r->maxEIT = b * maxHighAGC >> 8;
  r->maxFrameEIT = b * maxAGC >> 8;
}

void CAEAFE::SetParamsToMeetTargetEITPrimary(uint64_t eit, EITUpdateParams* p) {
  // The ladder tests its ranges from dark-limit-free short exposures upwards and the first match
  // wins, so a bound that lies below an earlier one simply drops its rung. These flags are cleared
  // first because each rung sets only those that hold for it.
  exposureAtMax = gainAtCap = exposureAtFlickerMax = 0;
  EITModeRanges const& r = eitModeRanges;
  uint64_t const e256 = eit * 256, period = flickerPeriod, w = virtFrmWidth ? virtFrmWidth : 1;
  uint64_t const l = shutterLimitTicks, s = shutterRangeScale;
  // The EIT of one period at minimum analog gain, kept at 1 or more because it is a divisor.
  uint64_t const pMin = std::max<uint64_t>(period * minAG >> 8, 1);
  uint64_t exposure = 0, gain = 256;
  p->digitalGain = 256;
  auto whole = [&](uint64_t n) { return std::max<uint64_t>(n, 1) * period; };
  // Mode 6 is an input: no rung below enters it, and while it is set the EIT affects only the
  // gain. The manual exposure is held between one nominal frame and the longest frame.
  if (exposureMode == 6) {
    exposure = std::min<uint64_t>(std::max<uint64_t>(std::min<uint64_t>(manualExposureTicks, maxFrameTicks),
                                                     uint64_t{virtFrmWidth} * virtFrmHeight),
                                  uint64_t{maxVirtFrmHeight} * virtFrmWidth);
    gain = exposure ? std::min<uint64_t>(std::max<uint64_t>(e256 / exposure, 256), maxHighAGC) : 256;
    exposureAtFlickerMax = 1;
    exposureAtMax = exposure == maxFrameTicks;
  } else if (l < period && eit < r.shutterLimitEIT) {
    exposureMode = 8;
    uint64_t const e = std::max(eit, minEIT);
    exposure = std::max<uint64_t>(std::min(l, e) / w, 1) * w;
    gain = e * 256 / exposure;
  } else if (eit < r.maxShutterEIT && eit < r.maxFlickerEIT) {
    exposureMode = 0;
    uint64_t const g0 = l > period ? 256 : (shutterLimitUs ? (s ? s : 256) : 256);
    uint64_t const e = std::max(e256 / g0, minEIT), k = minEITwGainCapTicks;
    uint64_t lines;
    // Three steps below one period: exposure grows at unity gain up to k, then holds while gain
    // rises to minAG, then grows again at minAG. With w = 100, k = 5000, minAG = 512 and g0 = 256,
    // an EIT of 4000 gives 4000 ticks at 256, 7500 gives 5000 at 384 and 12000 gives 6000 at 512.
    if (e < k) lines = e / w;
    else if (e < k * minAG / 256) lines = k / w;
    else lines = e / std::max<uint64_t>(w * minAG >> 8, 1);
    exposure = std::max<uint64_t>(lines, 1) * w;
    // Taken from the exposure after line rounding, so the gain makes up for the part of a line
    // that was cut off.
    gain = e * g0 / exposure;
  } else if (period && (eit < r.integrationFloorEIT || eit < r.integrationCapEIT || eit < r.shutterLimitEIT ||
                        eit < r.maxFlickerEIT)) {
    exposureMode = 1;
    // Whole periods grow at about minAG, then hold at the floor's count while gain rises to the
    // cap, then grow again towards the shutter limit. With a period of 1000 and minAG 512, an EIT
    // of 5000 gives 2 periods and gain 640.
    if (eit < r.integrationFloorEIT) {
      exposure = whole(eit / pMin);
    } else if (eit < r.integrationCapEIT) {
      exposure = whole(r.integrationFloorEIT / pMin);
    } else if (eit < r.shutterLimitEIT) {
      exposure = std::min<uint64_t>(shutterLimitFlickerTicks, whole(eit / period));
    }
    // Still zero when none of the three ranges matched, or when shutterLimitFlickerTicks is zero;
    // the other branch then picks the periods from the scaled EIT.
    if (exposure) {
      gain = e256 / exposure;
    } else {
      uint64_t const s2 = shutterLimitUs && s ? s : 256;
      uint64_t const g = e256 / s2;
      exposure = whole(g / pMin);
      gain = g * s2 / exposure;
    }
  } else if (eit < r.maxAGCEIT) {
    exposureMode = 2;
    exposure = maxEITOfOneFrame >= period ? FlickerAlign(maxEITOfOneFrame) : maxEITOfOneFrame;
    gain = exposure ? e256 / exposure : 256;
    exposureAtFlickerMax = 1;
  } else if (eit < r.maxFrameEIT && period) {
    exposureMode = 3;
    uint64_t const g = e256 / std::max<uint32_t>(maxAGC, 1);
    exposure = whole(g / period);
    gain = g * maxAGC / exposure;
  } else if (eit <= r.maxEIT) {
    exposureMode = 4;
    exposure = maxExposureFlickerAligned;
    gain = exposure ? std::min<uint64_t>((e256 / exposure) & 0xFFFF, maxHighAGC) : 256;
    exposureAtMax = 1;
  } else {
    exposureMode = 5;
    exposure = maxExposureFlickerAligned;
    gain = maxHighAGC;
    // Exposure and analog gain are both at their limits, so digital gain carries the rest: an EIT
    // of twice maxEIT gives 512. The other modes keep it at 256.
    p->digitalGain = Gain16(maxEIT ? e256 / maxEIT : 256);
    exposureAtMax = 1;
  }
  p->exposure = static_cast<uint32_t>(std::min<uint64_t>(exposure, 0xFFFFFFFFu));
  p->analogGain = Gain16(gain);
  gainAtCap = maxHighAGC <= p->analogGain;
}

// Parameters still pending count as the previous ones, ahead of those in currentParams.
EITUpdateParams const& CAEAFE::PreviousParams() const { return pendingValid ? pendingParams : currentParams; }

bool CAEAFE::DiffersFrom(EITUpdateParams const& a, EITUpdateParams const& b) const {
  auto differs = [&](uint64_t x, uint64_t y) {
    uint64_t const d = x > y ? x - y : y - x;
    // Four lines or 0.1% is enough, whichever is reached first. At 1000 ticks a line, 1001500
    // against 1000000 is under four lines but over 0.1%, so it differs. Gains are not compared.
    return d >= uint64_t{4} * virtFrmWidth || static_cast<double>(x) > static_cast<double>(y) * 1.001 ||
           static_cast<double>(y) > static_cast<double>(x) * 1.001;
  };
  if (differs(a.exposure, b.exposure) || a.secondCount != b.secondCount) return true;
  return a.secondCount && differs(a.secondExposure, b.secondExposure);
}

void CAEAFE::SetParamsToMeetTargetEIT(uint64_t eit, EITUpdateParams* p, uint32_t frameLines) {
  // Has to come first: SetSifrParam derives the second exposure from the primary exposure and
  // gains written here.
  SetParamsToMeetTargetEITPrimary(eit, p);
  p->secondCount = 0, p->sifrBlend = 0, p->secondRampDown = 0;
  if (SifrOn()) {
    p->sifrBlend = SifrBlend(eit);
    bool const on = SifrSecondOn(eit);
    if (on) p->secondCount = 1;
    // Set when the second exposure has just been switched off. secondCount is already 0, yet
    // second parameters and the extra lines are still produced for this update.
    p->secondRampDown = !on && PreviousParams().secondCount > 0;
    if (on || p->secondRampDown) {
      SetSifrParam(p, sifrRatio);
    } else {
      p->secondExposure = 0, p->secondAnalogGain = p->secondDigitalGain = 0;
    }
  } else {
    p->secondExposure = 0, p->secondAnalogGain = p->secondDigitalGain = 0;
  }
  // Follows both exposures because it sizes the frame from them and may shorten them; the flags
  // and the last-update values below therefore see the final figures.
  ComputeFrameSize(p, frameLines, false);
  p->flags = DiffersFrom(*p, currentParams) ? kFlagsTiming : (paramsChanged ? kFlagsTiming : kFlagsUpdate);
  lastUpdateExposure = p->exposure, lastUpdateAnalogGain = p->analogGain, lastUpdateDigitalGain = p->digitalGain;
}

float CAEAFE::SifrBlend(uint64_t eit) const {
  // The blend is 1 up to t2 / 1.414 and falls to 0 at t2. For a turnoff EIT of 285000, t2 is
  // 256000, and an EIT of 213333 gives (307 - 256) / 106, about 0.48. The lower bound also keeps a
  // zero EIT out of the division.
  uint64_t const t2 = (sifrTurnoffEIT * 256) / 285;
  if (t2 > eit && eit > (t2 * 256) / 362) return static_cast<float>(((t2 * 256) / eit - 256) / 106.0);
  return t2 > eit ? 1.0f : 0.0f;
}

bool CAEAFE::SifrSecondOn(uint64_t eit) const {
  // Two thresholds give hysteresis: with a turnoff EIT of 285000 the second exposure comes on at
  // 256000 or less, and stays on until 285000 while sifrWord is non-zero. Without frameMeta it is
  // off.
  uint64_t const t = sifrTurnoffEIT, t2 = (t * 256) / 285;
  return frameMeta && ((frameMeta->sifrWord && eit < t) || (!frameMeta->sifrWord && eit <= t2));
}

void CAEAFE::SetSifrParam(EITUpdateParams* p, float ratio) {
  // Only logs; the computation goes on with the low frequency.
  if (flickerFreq && (flickerFreq >> 16) < 40)
    AE_ERR("%s: flickerFreq %f < 40", Name(), static_cast<double>(flickerFreq) / 65536.0);
  uint64_t const e1 = p->exposure, g1 = p->analogGain, eit1 = g1 * e1 >> 8, period = flickerPeriod;
  uint64_t const t2 = AESaturate<uint64_t>(static_cast<double>(eit1) * ratio);
  // Whole periods are rounded up unless that would need a gain below unity. With a period of 1000,
  // an exposure of 10000 and ratio 0.25, primary gain 512 gives 3000 ticks at 426, while gain 256
  // gives 2000 at 320.
  if (period && t2 >= period) {
    uint64_t const n = AESaturate<uint64_t>(static_cast<double>(e1) * ratio);
    uint64_t second = WholePeriods(n, true);
    if (t2 < second) second = WholePeriods(n, false);
    p->secondExposure = static_cast<uint32_t>(std::min<uint64_t>(second, 0xFFFFFFFFu));
    p->secondAnalogGain = Gain16(second ? (t2 * 256) / second : 256);
  } else if (period && eit1 >= period && photometerStatus == 1) {
    p->secondExposure = static_cast<uint32_t>(period);
    // Blends from the ratio's target at half a period to the primary EIT at a full one, where it
    // meets the single period of the branch above without a jump.
    p->secondAnalogGain = 256;
  } else if (period && eit1 >= period / 2 && photometerStatus == 1) {
    double const b = static_cast<double>(eit1 - period / 2) / static_cast<double>(period - period / 2);
    p->secondExposure = AESaturate<uint32_t>(b * static_cast<double>(eit1) + (1 - b) * static_cast<double>(t2));
    p->secondAnalogGain = 256;
  } else {
    p->secondExposure = AESaturate<uint32_t>(static_cast<double>(e1) * ratio);
    p->secondAnalogGain = static_cast<uint16_t>(g1);
  }
  // Both exposures share the digital gain, so the ratio between them is set by exposure and analog
  // gain alone.
  p->secondDigitalGain = p->digitalGain;
}

void CAEAFE::SetParamsToMeetTargetEIT(uint64_t eit, eCAETableType type, EITUpdateParams* p, bool noExposureLimit,
                                      bool noClamp, uint32_t frameLines, uint32_t, float secondRatio,
                                      int secondMode) {
  // An invalid type leaves *p untouched. When the table is used, exposureMode and
  // exposureAtFlickerMax keep their old values; only the ladder sets them.
  if (type >= kCAETableTypeCount) return;
  uint64_t const e = noClamp ? eit : ClampEIT(eit);
  uint64_t const maxExp =
      noExposureLimit ? 0 : std::min<uint64_t>(maxEITLongFrame, uint64_t{maxVirtFrmHeight + 1} * virtFrmWidth);
  sCAEExpGainTable const& t = expGainTables[type];
  // An empty table hands over to the ladder, which gets the clamped EIT and frame lines but not
  // the exposure-limit choice or the second-exposure arguments.
  if (t.count == 0) {
    SetParamsToMeetTargetEIT(e, p, frameLines);
    return;
  }
  LookUpExposureParamsFromTable(e, t.entries, t.count, &p->exposure, &p->analogGain, maxExp, 0, 0);
  p->digitalGain = 256;
  gainAtCap = std::min<uint32_t>(t.entries[t.count - 1].gain, maxHighAGC) <= p->analogGain;
  p->secondCount = 0;
  // A negative secondMode lets the EIT decide about the second exposure. Zero or more is taken as
  // the count itself, and sifrBlend then keeps the caller's value.
  if (secondMode < 0) p->sifrBlend = 0;
  p->secondRampDown = 0;
  bool on = false;
  if (SifrOn()) {
    if (secondMode < 0) {
      p->sifrBlend = SifrBlend(e);
      on = SifrSecondOn(e);
      if (on) p->secondCount = 1;
      p->secondRampDown = !on && PreviousParams().secondCount > 0;
    } else {
      p->secondCount = static_cast<uint32_t>(secondMode);
    }
  }
  sCAEExpGainTable const* second = expGainTablePtr[type];
  if (SifrOn() && (secondMode > 0 || (secondMode < 0 && on) || p->secondRampDown) && second && second->count) {
    float const r = secondRatio > 0 ? secondRatio : sifrRatio;
    uint64_t const eit1 = uint64_t{p->analogGain} * p->exposure >> 8, period = flickerPeriod;
    uint64_t t2 = AESaturate<uint64_t>(r * static_cast<double>(eit1));
    if (t2 < period && photometerStatus == 1) {
      // From lo up to a period the primary's EIT blends the second towards
      // one period (the value it takes from a period on).
      uint64_t const lo = static_cast<uint64_t>(static_cast<double>(period) / 1.414);
      if (eit1 >= period) {
        t2 = period;
      } else if (eit1 >= lo && period > lo) {
        // With a period of 1000, ratio 0.25 and a primary EIT of 800, lo is 707 and b about 0.32,
        // which lifts the second's target from 200 to about 390.
        double const b = static_cast<double>(eit1 - lo) / static_cast<double>(period - lo);
        t2 = AESaturate<uint64_t>(b * static_cast<double>(eit1) + (1 - b) * static_cast<double>(t2));
      }
    }
    LookUpExposureParamsFromTable(t2, second->entries, second->count, &p->secondExposure, &p->secondAnalogGain,
                                  maxExp, 0, 0);
    p->secondDigitalGain = p->digitalGain;
  } else {
    p->secondExposure = 0, p->secondAnalogGain = p->secondDigitalGain = 0;
  }
  ComputeFrameSize(p, frameLines, noExposureLimit);
  p->flags = kFlagsTiming;
  // Here the flag means that the frame has reached its longest height, not that the exposure
  // equals a fixed maximum as in the ladder.
  exposureAtMax = p->vFrameSize >= maxVirtFrmHeight;
}

void CAEAFE::LookUpExposureParamsFromTable(uint64_t eit, sExposureGainLUTEntry const* t, unsigned long n,
                                           uint32_t* exposure, uint16_t* gain, uint64_t maxExp, uint32_t minExp,
                                           uint32_t f) {
  // The outputs stay as they were, so callers have to set them beforehand if the table may be
  // empty. The bound on n also protects the scratch arrays that the nodes are written to.
  if (!t || n == 0 || n > sCAEExpGainTable::kEntries) return;
  uint64_t const cap = bracketGainCap ? bracketGainCap : maxHighAGC;
  uint64_t const tableCap = std::min<uint64_t>(std::max<uint64_t>(cap, 256), t[n - 1].gain);
  // The period, and the whole periods, of the frequency given (the
  // engine's without one).
  uint64_t period = flickerPeriod;
  // A frequency passed in replaces the engine's flicker period and frequency for the whole lookup.
  if (f) {
    if ((f >> 19) < 5) AE_ERR("%s: flickerFreq %f < 40", Name(), static_cast<double>(f) / 65536.0);
    period = (uint64_t{sensorClockHz} * 32768 + f / 2) / f;
  } else {
    f = flickerFreq;
  }
  auto periods = [&](uint64_t ticks, bool up) { return Periods(ticks, up, f, sensorClockHz); };
  uint64_t const w = virtFrmWidth ? virtFrmWidth : 1;
  auto lineGain = [&](uint64_t x, uint64_t limit) {
    return std::min<uint64_t>(std::min<uint64_t>((x / 2 + eit * 256) / x, limit) & 0xFFFF, cap);
  };
  // Up to one period the table is not consulted: whole lines, at least one, with the remainder in
  // the gain. With 100 ticks a line an EIT of 250 gives 200 ticks at gain 320.
  if (eit <= period) {
    uint64_t const x = std::max<uint64_t>(eit / w, 1) * w;
    *exposure = static_cast<uint32_t>(x);
    *gain = static_cast<uint16_t>(lineGain(x, 0xFFFF));
    return;
  }
  // Not even the longest table exposure holds a whole period, so nothing can be aligned and that
  // exposure becomes the limit.
  if (period > t[n - 1].ticks) {
    uint64_t const x = std::max<uint64_t>(std::min<uint64_t>(t[n - 1].ticks, eit / w * w), 1);
    *exposure = static_cast<uint32_t>(x);
    *gain = static_cast<uint16_t>(lineGain(x, maxHighAGC));
    return;
  }
  // The nodes: the table's exposures flicker-aligned, their gains capped.
  unsigned nodes = 0;
  // Each node has two breaks: the EIT that reaches its exposure at the previous gain, and the EIT
  // that reaches its own gain there. Nodes (1000, 512) and (2000, 1024) give 1000, 2000, 4000 and
  // 8000. An EIT of 3000 lies between nodes and gives 1500 ticks at 512; 6000 lies on the second
  // and gives 2000 at 768.
  uint64_t prevGain = 256;
  bool const source3 = expGainTables[4].source == 3;
  for (unsigned i = 0; i < n; ++i) {
    uint64_t const g = std::min<uint64_t>(t[i].gain, tableCap);
    uint64_t x = t[i].ticks;
    if (x >= period) {
      // A node is rounded up while gain holds or rises and down where gain falls. With source 3
      // the last entry but one is also rounded down if rounding up would pass the nominal frame.
      bool up = prevGain <= g;
      if (up && source3 && i + 2 == n && periods(x, true) > uint64_t{virtFrmWidth} * virtFrmHeight) up = false;
      x = periods(x, up);
    }
    lookupExposures[nodes] = x, lookupGains[nodes] = static_cast<uint32_t>(g);
    lookupBreaks[2 * nodes] = x * prevGain >> 8, lookupBreaks[2 * nodes + 1] = x * g >> 8;
    prevGain = g, ++nodes;
  }
  uint64_t const lastX = lookupExposures[nodes - 1];
  bool const longer = maxExp && lastX < maxExp * 255 / 256;
  // One more node extends the ladder past the table's end when the gain cap or the exposure limit
  // leaves room, so the scratch arrays need space for one node beyond the table.
  if (cap > tableCap || longer) {
    uint64_t const x = longer ? maxExp : lastX, g = cap > tableCap ? cap : prevGain;
    lookupExposures[nodes] = x, lookupGains[nodes] = static_cast<uint32_t>(g);
    lookupBreaks[2 * nodes] = x * prevGain >> 8, lookupBreaks[2 * nodes + 1] = x * g >> 8;
    ++nodes;
  }
  // An EIT beyond the last break is held there, so the result saturates at the last node.
  uint64_t const e = std::min(eit, lookupBreaks[2 * nodes - 1]);
  uint64_t x = e, g = 256;
  if (e > lookupBreaks[0]) {
    for (unsigned i = 0; i < nodes; ++i) {
      if (e <= lookupBreaks[2 * i + 1]) {
        x = lookupExposures[i];
        g = (x / 2 + e * 256) / x;
        break;
      }
      if (i + 1 < nodes && e <= lookupBreaks[2 * i + 2]) {
        g = lookupGains[i];
        x = (g / 2 + e * 256) / g;
        break;
      }
    }
  }
  // The gain is recomputed from e after each limit, so a moved exposure keeps the same EIT until
  // the final gain cap.
  if (minExp && x < minExp) x = minExp, g = (e * 256 + minExp / 2) / minExp;
  if (maxExp && x > maxExp) x = maxExp, g = (e * 256 + maxExp / 2) / maxExp;
  // Flicker snap: whole periods below or one period above.
  uint64_t const d = periods(x, false), u = d + period;
  uint64_t rx = x, rg = g;
  // With a period of 1000 and e = 5000, x = 2500 goes up to 3000 at gain 427. With e = 2500 that
  // would need a gain below unity, so it goes down to 2000 at 320. An exposure without a whole
  // period below it is left alone.
  if (d >= 1 && period) {
    uint64_t const gd = (e * 256 + d / 2) / d, gu = (e * 256 + u / 2) / u;
    if (g < gd) rx = u, rg = gu;
    else rx = d, rg = gd;
    if (rx > e || (maxExp && rx > maxExp)) rx = d, rg = gd;
  }
  *exposure = static_cast<uint32_t>(rx);
  *gain = static_cast<uint16_t>(std::min<uint64_t>(std::min<uint64_t>(rg, 65535), cap));
}

uint64_t CAEAFE::DetermineSifrTurnoffEIT(eCAETableType type, float ratio) {
  if (type >= kCAETableTypeCount || expGainTables[type].count == 0) return 0;
  sCAEExpGainTable const& t = expGainTables[type];
  uint64_t const w = virtFrmWidth ? virtFrmWidth : 1;
  // Makes the lookup's period four lines long, so the result does not depend on the scene's
  // flicker frequency. At 100 MHz and 5000 ticks a line the period is 20000 ticks, which is 2500
  // Hz in 16.16.
  uint32_t const f = static_cast<uint32_t>((uint64_t{sensorClockHz} * 32768 + 2 * w) / (4 * w));
  uint64_t const maxExp = std::min<uint64_t>(maxEITLongFrame, uint64_t{maxVirtFrmHeight + 1} * w);
  // The room is the nominal frame while table 4 is the built-in variant
  // (source 3), whichever table is looked up.
  int64_t const roomLines =
      static_cast<int64_t>(expGainTables[4].source == 3 ? virtFrmHeight : maxVirtFrmHeight) - sifrExtraLines;
  uint64_t hi = t.entries[t.count - 1].ticks * t.entries[t.count - 1].gain >> 8;
  uint64_t lo = t.entries[0].ticks * t.entries[0].gain >> 8;
  auto lines = [&](uint64_t eit) {
    uint32_t x = 0;
    uint16_t g = 0;
    LookUpExposureParamsFromTable(eit, t.entries, t.count, &x, &g, maxExp, 0, f);
    if (ratio > 0 && expGainTablePtr[type] && expGainTablePtr[type]->count) {
      uint32_t x2 = 0;
      uint16_t g2 = 0;
      LookUpExposureParamsFromTable(AESaturate<uint64_t>(static_cast<double>(eit) * ratio),
                                    expGainTablePtr[type]->entries, expGainTablePtr[type]->count, &x2, &g2, maxExp, 0,
                                    f);
    }
    return static_cast<int64_t>((x + w / 2) / w);
  };
  // If even the table's last EIT leaves room for the extra lines, that EIT is the answer and no
  // search is needed.
  if (lines(hi) <= roomLines) return hi;
  if (lines(lo) >= roomLines || hi <= lo * 265 / 256) return lo;
  // During the search lo fits the room and hi does not, so the returned lo fits. The geometric
  // mean halves the range by ratio, and the loop ends once the two are within about 3.5%. This
  // relies on exposure lines not shrinking as EIT grows.
  for (int i = 0; i < 64 && hi > lo * 265 / 256; ++i) {
    uint64_t const mid = static_cast<uint64_t>(std::sqrt(static_cast<double>(lo) * static_cast<double>(hi)));
    if (lines(mid) > roomLines) hi = mid;
    else lo = mid;
  }
  return lo;
}

void CAEAFE::ComputeFrameSize(EITUpdateParams* p, uint32_t frameLines, bool noExposureLimit) {
  uint64_t const b1 = sensorBlanking[0], b2 = sensorBlanking[1], w = virtFrmWidth ? virtFrmWidth : 1;
  uint64_t const height = frameMeta ? frameMeta->outputHeight : 0;
  uint64_t const h = frameLines ? frameLines : virtFrmHeight;
  // The frame has to hold both the output rows and the exposure, each with its own blanking; the
  // larger need decides.
  uint64_t const need = std::max(b2 + height, b1 + (p->exposure + w / 2) / w);
  bool const second = p->secondCount > 0 || p->secondRampDown;
  uint64_t const extra = second ? sifrExtraLines : 0;
  uint64_t const size = std::max(need + extra, h);
  bool const source3 = expGainTables[4].source == 3;
  if (noExposureLimit) {
    p->vFrameSize = static_cast<uint32_t>(std::min<uint64_t>(size, 0x1000000));
    if (second && sifrExtraLines > b1) {
      // The second exposure has to fit in the extra lines less blanking, and gain replaces what is
      // cut. With 100 extra lines, 20 of blanking and 1000 ticks a line, 100000 ticks at 256
      // become 80000 at 320.
      uint64_t const lim = (sifrExtraLines - b1) * w;
      if (p->secondExposure > lim) {
        p->secondAnalogGain = Gain16((lim / 2 + uint64_t{p->secondAnalogGain} * p->secondExposure) / lim);
        p->secondExposure = static_cast<uint32_t>(lim);
      }
    }
  } else {
    p->vFrameSize = static_cast<uint32_t>(std::min<uint64_t>(size, maxVirtFrmHeight));
    // With source 3 the height has no steps between nominal and longest without a second exposure,
    // and stays within nominal with one. AdjustExposureToBlank uses the same ceilings, so the two
    // have to change together.
    if (source3) {
      if (!second && p->vFrameSize > virtFrmHeight) p->vFrameSize = maxVirtFrmHeight;
      else if (second) p->vFrameSize = static_cast<uint32_t>(std::min<uint64_t>(size, virtFrmHeight));
    }
    AdjustExposureToBlank(p);
  }
  p->secondLines = static_cast<uint32_t>(extra);
}

void CAEAFE::AdjustExposureToBlank(EITUpdateParams* p) {
  uint64_t const b1 = sensorBlanking[0], w = virtFrmWidth;
  bool const second = p->secondCount > 0 || p->secondRampDown;
  uint64_t const hmax = expGainTables[4].source == 3 && second ? virtFrmHeight : maxVirtFrmHeight;
  uint64_t const cap = bracketGainCap ? bracketGainCap : maxHighAGC;
  auto limitTo = [&](uint32_t& exposure, uint16_t& gain, uint64_t lim, uint64_t gainCap) {
    // A limit of 0 means no room could be computed and leaves the pair unchanged. Otherwise gain
    // makes up for the cut until gainCap; beyond that, EIT is lost.
    if (lim == 0 || exposure <= lim) return;
    uint64_t const g = std::min<uint64_t>((lim / 2 + uint64_t{gain} * exposure) / lim, gainCap);
    exposure = static_cast<uint32_t>(lim);
    gain = Gain16(g);
  };
  if (!second) {
    uint64_t const lim = hmax > b1 ? (hmax - b1) * w : 0;
    limitTo(p->exposure, p->analogGain, lim, cap);
    return;
  }
  uint64_t lim = hmax > sifrExtraLines + b1 ? (hmax - sifrExtraLines - b1) * w : 0;
  if (flickerPeriod && lim >= flickerPeriod) {
    uint64_t const rem = lim % flickerPeriod;
    // Cuts the limit to whole flicker periods, unless it is within 1% of the next one: with a
    // period of 1000, 5500 becomes 5000 but 5995 stays.
    if (rem * 100 < flickerPeriod * 99) lim -= rem;
  }
  limitTo(p->exposure, p->analogGain, lim, cap);
  uint64_t const lim2 = sifrExtraLines > b1 ? (sifrExtraLines - b1) * w : 0;
  limitTo(p->secondExposure, p->secondAnalogGain, lim2, 0xFFFF);
}

uint64_t CAEAFE::ComputeEIT(EITUpdateParams const* p, uint32_t ratio) const {
  // Gains and ratio are in 1/256 units: 1000 ticks at analog gain 512, digital gain 256 and ratio
  // 128 give 1000. Each shift drops a fraction.
  return (((uint64_t{p->analogGain} * p->exposure >> 8) * p->digitalGain >> 8) * ratio) >> 8;
}

// The ceiling is applied last, so it wins if the scaled maximum is ever below minEIT. A
// maxEITScale of 256 leaves maxEIT unscaled.
uint64_t CAEAFE::ClampEIT(uint64_t eit) const { return std::min(maxEIT * maxEITScale >> 8, std::max(minEIT, eit)); }
