// The time-of-flight clocking (agile multiplier and the frame durations it
// changes), the detector bias loop, the filter-driven frame sync, the
// compliance mode, the self-test metadata and the projector temperatures.
#include <cmath>
#include <cstring>

#include "camera/ic_tof.h"
#include "ic_tof_bytes.h"
#include "camera/projector_records.h"
#include "camera/strobe_driver.h"
#include "camera/tof_sensor.h"
#include "yomble/logger.h"

using namespace ictof;

namespace {

// Upper code of each 5-degree span for TemperatureOfCode: 21 spans from -15 at code 0 to 90 at
// code 255. The widths differ slightly, so the code is interpolated within its own span.
constexpr uint8_t kTempBreaks[22] = {0,   12,  24,  37,  48,  61,  72,  85,  98,  109, 122,
                                     134, 146, 158, 171, 182, 195, 206, 219, 231, 243, 255};

// TE and TP counts for the new periods: TE and TP times over the mean
// period's time (and the repetitions), TP shortened to leave the least
// blanking on the shorter period.
void CountsFor(double te, double tp, double t, uint32_t p0, uint32_t p1, uint8_t reps, uint32_t* teOut,
               uint32_t* tpOut) {
  double const a = t * (p0 + p1) / 2.0;
  double teC = te / a, tpC = tp / a;
  // With 0 repetitions the counts stay undivided and the blanking floor below is skipped too.
  if (reps) {
    teC /= reps;
    tpC /= reps;
    double const shortest = t * (p0 < p1 ? p0 : p1);
    // The difference of the counts, on the shorter period, is one repetition's blanking in
    // milliseconds. When TE alone is too short for it, TP turns negative here and ends as 0.
    if (shortest * (teC - tpC) * 1000.0 < CICTof::kBlankingMinMs)
      tpC = (shortest * teC * 1000.0 - CICTof::kBlankingMinMs) / (shortest * 1000.0);
  }
  *teOut = teC > 0 ? static_cast<uint32_t>(teC) : 0;
  *tpOut = tpC > 0 ? static_cast<uint32_t>(tpC) : 0;
}

}  // namespace

// --- Agile clocking --------------------------------------------------------------

uint32_t CICTof::TofCurrAgileFreqArraySet(uint32_t const* array, uint32_t count) {
  // Nine words: the multiplier, then two periods for each of the four banks. They are copied into
  // agile as one block, so its layout must stay in that order.
  if (!array || count != 9) return 1;
  // A multiplier or a period of 0 gives no clock: refused.
  if ((array[0] & 0xFFFF) == 0) return 1;
  for (unsigned k = 1; k < 9; ++k)
    if (array[k] == 0) return 1;
  std::memcpy(&agile, array, sizeof agile);
  agilePending = true;
  // A stopped sensor takes the multiplier at once. While streaming it stays pending, because
  // TofAgileClockingParamsUpdate has to stop the stream around the change.
  if (sensor && !(host && host->Streaming())) sensor->TofPllVtMpySet(static_cast<uint16_t>(agile.multiplier), false);
  return 0;
}

void CICTof::TofAgileClockingParamsUpdate() {
  uint16_t const m = static_cast<uint16_t>(agile.multiplier);
  CLogger::Print("%s: Agile clocking update: PLL=%u, B0=%u,%u, B1=%u,%u, B2=%u,%u, B3=%u,%u\n", Name(), m,
                 agile.period[0][0], agile.period[0][1], agile.period[1][0], agile.period[1][1], agile.period[2][0],
                 agile.period[2][1], agile.period[3][0], agile.period[3][1]);
  agilePending = false;
  if (!m) return;
  bool const streaming = host && host->Streaming();
  // When the multiplier in the sensor already matches, or nothing streams, new periods need only
  // the frame records rewritten and the stream is left alone.
  if (!streaming || !sensor || m == sensor->TofPllVtMpyGet()) {
    TofFrameSeqUpdateFramesDuration();
    return;
  }
  // The records are rewritten and the multiplier changed while the stream is stopped, so no frame
  // runs with counts of one clock and periods of another. Both ends train the link before
  // streaming resumes.
  host->StreamingStop();
  host->DelayMs(1);
  TofFrameSeqUpdateFramesDuration();
  host->LinkTraining();
  sensor->TofPllVtMpySet(m, true);
  sensor->LpdpLinkTraining();
  sensor->TofTbcConfigSet(4, 0);
  host->StreamingStart();
  // In sync mode 4, which compliance mode sets, the timer starts afresh with the stream.
  // timerRunning must be cleared first, or StartInternalFSyncTimer returns -1 without starting it.
  if (host->MultiSyncMode() == 4) {
    host->TimerStop();
    timerRunning = false;
    StartInternalFSyncTimer();
  }
}

void CICTof::TofFrameSeqUpdateFramesDuration() {
  for (sFrame* p : preload)
    if (p) TofUpdateFrameDuration(p);
  for (unsigned s = 0; s < sequenceCount; ++s)
    for (sRecord* r = slots[s].head; r; r = r->next) {
      // The kind decides the cast: 1 is a full frame, everything else in the list is handled as an
      // offset frame.
      if (r->kind == 1) TofUpdateFrameDuration(static_cast<sFrame*>(r));
      else TofUpdateOffsetFrameDuration(static_cast<sOffsetFrame*>(r));
    }
}

// Recomputes the counts from the frame's times te and tp, not from its present counts, so
// truncation does not build up over repeated clock changes. Host and sensor forms are written
// together and must agree.
void CICTof::TofUpdateFrameDuration(sFrame* f) {
  unsigned const b = f->cmd.bank;
  uint32_t const p0 = agile.period[b][0], p1 = agile.period[b][1];
  uint16_t const m = static_cast<uint16_t>(agile.multiplier);
  if (!m || !p0 || !p1) return;
  // Seconds per period unit. With multiplier 100 this is 6.67 ns; two periods of 47 then average
  // 313.3 ns, and a TE of 1 ms over one repetition becomes 3191 counts.
  double const t = (800.0 / m) / 1.2e9;
  uint8_t* h = f->host.b;
  uint8_t* w = f->hw;
  h[ICTofAt::kGlobal] = 1;
  h[ICTofAt::kGlobal + 2] = static_cast<uint8_t>(p0);
  h[ICTofAt::kGlobal + 6] = static_cast<uint8_t>(p1);
  if (revision != 0) {
    w[ICTofAt::kGlobal] = 1;
    w[ICTofAt::kGlobal + 2] = static_cast<uint8_t>(p0);
    w[ICTofAt::kGlobal + 6] = static_cast<uint8_t>(p1);
  } else {
    // Revision 0 packs these fields more tightly: the periods follow at 1 and 4 bytes from the
    // start, not at 2 and 6.
    w[0x662] = 1;
    w[0x663] = static_cast<uint8_t>(p0);
    w[0x666] = static_cast<uint8_t>(p1);
  }
  uint32_t te = 0, tp = 0;
  CountsFor(f->te, f->tp, t, p0, p1, h[ICTofAt::kReps], &te, &tp);
  PutLe32(h + ICTofAt::kTE, te);
  PutLe32(h + ICTofAt::kTP, tp);
  PutBe32(w + ICTofAt::kTE, te);
  PutBe32(w + ICTofAt::kTP, tp);
}

void CICTof::TofUpdateOffsetFrameDuration(sOffsetFrame* o) {
  unsigned const b = o->cmd.bank;
  uint32_t const p0 = agile.period[b][0], p1 = agile.period[b][1];
  uint16_t const m = static_cast<uint16_t>(agile.multiplier);
  if (!m || !p0 || !p1) return;
  double const t = (800.0 / m) / 1.2e9;
  // An offset frame builds on its bank: repetitions come from the frame only when flag bit 9 says
  // it has its own, and the TE and TP times are the bank's.
  uint8_t const* bankGlobal = banks[b].current.b + ICTofAt::kGlobal;
  uint8_t const reps = (o->flags & (1u << 9)) ? o->host[ICTofAt::kGReps] : bankGlobal[ICTofAt::kGReps];
  // Both forms take the periods and the bank's pulse counts.
  uint8_t* h = o->host;
  // Here the host form begins directly with the global block, so the offsets lack kGlobal.
  h[0] = 1;
  h[2] = static_cast<uint8_t>(p0);
  h[6] = static_cast<uint8_t>(p1);
  std::memcpy(h + 3, bankGlobal + 3, 2);
  std::memcpy(h + 7, bankGlobal + 7, 2);
  HwGlobalCopy(o);
  // Bit 5 says that the frame carries its own periods, and internal bit 0 that wordA and wordB
  // hold TE and TP. StartInternalFSyncTimer tests both before it prefers them to the bank's
  // values.
  o->flags |= 1u << 5;
  uint32_t te = 0, tp = 0;
  CountsFor(banks[b].te, banks[b].tp, t, p0, p1, reps, &te, &tp);
  PutBe32(o->internal.wordB, tp);
  PutBe32(o->internal.wordA, te);
  o->internal.flags |= 1u;
}

// --- The detector bias loop --------------------------------------------------------

void CICTof::TofInitCtrlLoop() {
  if (!sensor || !calValid) return;
  SetVSet(cal.vsetCode);
  if (cal.dacCode) {
    // The code sits above four low bits that are dropped: 0x8000 gives 2048, a dac of 3.751 and a
    // vspad of -20.825. A calibration code of 0 leaves the bias as it was.
    loop.dacCode = static_cast<uint16_t>(cal.dacCode >> 4);
    loop.dac = static_cast<float>((cal.dacCode >> 4) / 4095.0 * 2.5 * 3.0);
    loop.vspad = static_cast<float>(-17.0 - loop.dac - 0.074);
    if (host) host->MiscOutputSet(5, loop.vspad * 1000.0f);
  }
  std::memcpy(loop.high, cal.high, sizeof loop.high);
  std::memcpy(loop.low, cal.low, sizeof loop.low);
  loop.threshold = cal.threshold;
  loop.gain = 1.0f;
  // The history is cleared on the first call only; a later one reloads the calibration but keeps
  // the running temperature mean.
  if (!loop.initialised) {
    std::memset(loop.history, 0, sizeof loop.history);
    loop.sum = 0;
    loop.index = loop.count = 0;
    loop.initialised = true;
  }
  if (host) host->SensorSpecial(2, 0, nullptr);
}

void CICTof::SetVSet(uint32_t code) {
  // Only the low ten bits count, giving -1.4 for code 0 up to about 1.393 for 1023.
  loop.vset = static_cast<float>((code & 0x3FF) * 0.00273 - 1.4);
  loop.vsetGiven = true;
}

void CICTof::SetVSPAD(float v) {
  double x = (v + 17.0 + 0.074) / -3.0;
  // The clamp holds the result between -17.074 and -24.574, whatever is asked for.
  x = x < 0 ? 0 : x > 2.5 ? 2.5 : x;
  uint32_t const c = static_cast<uint32_t>(std::lround(x / 2.5 * 4095.0)) & 0xFFF;
  // The stored values come from the rounded code, not the request: -20 gives code 1598 and a vspad
  // of -20.0007.
  loop.dacCode = static_cast<uint16_t>(c);
  loop.dac = static_cast<float>(c / 4095.0 * 2.5 * 3.0);
  loop.vspad = static_cast<float>(-17.0 - loop.dac - 0.074);
  if (host) host->MiscOutputSet(5, loop.vspad * 1000.0f);
}

void CICTof::VspadPropertySet(uint32_t microvolts) {
  // The property is a positive magnitude, so 20000000 asks for -20 V. Setting manualVspad then
  // keeps ProcessNewFrameTemp from overriding it.
  SetVSPAD(static_cast<float>(-static_cast<double>(microvolts) / 1000000.0));
  manualVspad = true;
}

float CICTof::TemperatureOfCode(uint8_t code) {
  if (code == 0) return -15.0f;
  unsigned k = 1;
  while (k < 21 && code > kTempBreaks[k]) ++k;
  // Code 18 lies halfway between 12 and 24, so k is 2 and the result is -7.5.
  double const span = kTempBreaks[k] - kTempBreaks[k - 1];
  return static_cast<float>(-15.0 + 5.0 * (k - (kTempBreaks[k] - code) / span));
}

float CICTof::MeanTemperature() const { return loop.count ? loop.sum / static_cast<float>(loop.count) : 0.0f; }

void CICTof::ProcessNewFrameTemp(uint32_t die, uint32_t raw, uint8_t code) {
  if (!loop.initialised) return;
  // A manual bias also keeps new temperatures out of the history, so the mean stands still
  // meanwhile.
  if (manualVspad) {
    CLogger::Print("VBD D=%x RAW=%u V=%f\n", die, raw, static_cast<double>(loop.vspad));
    CLogger::Print("VBD Debug: Skipping VSPAD update!\n");
    return;
  }
  float const t = TemperatureOfCode(code);
  // Once 30 values are held, index points at the oldest, which must leave the sum before it is
  // overwritten.
  if (loop.count == 30) loop.sum -= loop.history[loop.index];
  else ++loop.count;
  loop.history[loop.index] = t;
  loop.sum += t;
  loop.index = (loop.index + 1) % 30;
  float const m = MeanTemperature();
  // The mean, not the single reading, picks the coefficient set and enters the quadratic, which
  // smooths the bias. Coefficients 20, 0.05 and 0 at a mean of 40 give -22.
  float const* p = m > loop.threshold ? loop.high : loop.low;
  loop.vspad = -(p[0] + p[1] * m + p[2] * m * m);
  CLogger::Print("VBD D=%x RAW=%u TEMP=%f,%f V=%f\n", die, raw, static_cast<double>(t), static_cast<double>(m),
                 static_cast<double>(loop.vspad));
  if (host) host->MiscOutputSet(5, loop.vspad * 1000.0f);
}

// --- The filter-driven frame sync ----------------------------------------------------

int CICTof::StartInternalFSyncTimer() {
  bool const dnl = host && host->SensorSpecial(7, 0, nullptr) != 0;
  // The self-test and compliance mode are paced by the host's timer; otherwise the sensor gets a
  // blanking time and repeats by itself, and timerRunning stays untouched.
  if (dnl || compliance >= 0) {
    if (timerRunning) return -1;
    if (!host || host->TimerStart(0) != 0) return -1;
    timerRunning = true;
    timerNode = 0;
    return 0;
  }
  // Without a sequence there is no frame to time: nothing is started.
  if (!active || !current || !sensor) return -1;
  // The bank's values are the starting point; a full frame replaces them all, an offset frame only
  // those its flags mark as its own.
  sBank const& bank = banks[current->cmd.bank];
  uint8_t const* mod = bank.current.b + ICTofAt::kGlobal;
  uint32_t te = Le32(bank.current.b + ICTofAt::kTE), tp = Le32(bank.current.b + ICTofAt::kTP);
  uint8_t reps = bank.current.b[ICTofAt::kReps];
  if (current->kind == 1) {
    auto const* f = static_cast<sFrame const*>(current);
    mod = f->host.b + ICTofAt::kGlobal;
    te = Le32(f->host.b + ICTofAt::kTE);
    tp = Le32(f->host.b + ICTofAt::kTP);
    reps = f->host.b[ICTofAt::kReps];
  } else {
    auto const* o = static_cast<sOffsetFrame const*>(current);
    if (o->internal.flags & 1u) {
      te = Be32(o->internal.wordA);
      tp = Be32(o->internal.wordB);
    }
    if (o->flags & (1u << 9)) reps = o->host[ICTofAt::kGReps];
    if (o->flags & (1u << 5)) mod = o->host;
  }
  double total = TofGetFrameDuration(te, mod, reps, 0, false);
  double const exposure = TofGetFrameDuration(tp, mod, reps, 0, false);
  double blanking = (total - exposure) * 1e9;
  CLogger::Print("Frame Duration: Total = %f, Exposure = %f\n", total, exposure);
  // Only the first repetition's exposure is left out of the blanking; later repetitions count
  // whole. Two of 1 ms with 0.4 ms exposure give a total of 2 ms and a blanking of 1.6 ms.
  for (unsigned r = 1; r < reps; ++r) {
    double const more = TofGetFrameDuration(te, mod, reps, static_cast<uint8_t>(r), false);
    total += more;
    blanking += more * 1e9;
  }
  // What the sync period leaves after tbcCount frames: at rate 30, four frames of 2 ms leave 25.33
  // ms. A rate of 0 adds no delay.
  double delay = syncRate ? 1e9 / syncRate - total * tbcCount * 1e9 : 0.0;
  CLogger::Print("TBC Seq Duration = %.02f, FPS Delay = %.02f, BLNK Delay = %.02f\n", total * tbcCount * 1e9, delay,
                 blanking);
  if (delay < 0) {
    CLogger::Print("Error: Invalid FPS setting, FPS=%u (%f ms) contradicts with:\n", syncRate,
                   syncRate ? 1000.0 / syncRate : 0.0);
    CLogger::Print("frame duration x tbcnum = %f x %u = %f ms. Reducing FPS to %f\n", total * 1000.0,
                   static_cast<unsigned>(tbcCount), total * tbcCount * 1000.0,
                   total * tbcCount > 0 ? 1.0 / (total * tbcCount) : 0.0);
    delay = 0;
  }
  double const ns = blanking + delay;
  // Converting a double beyond 32 bits would be undefined, so longer times are held at the
  // maximum, about 4.29 s.
  sensor->TofSetFakeFSyncBlanking(ns > 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ns));
  sensor->TriggerManualSync();
  return 0;
}

void CICTof::TofTimerISRCallBack(uint64_t timeCode, void* p) {
  // The interrupt only notes its time; TofOnFakeFSyncTimer does the work later and measures its
  // own lateness from this value.
  if (auto* tof = static_cast<CICTof*>(p)) tof->timerTimeCode = timeCode;
}

void CICTof::TofOnFakeFSyncTimer() {
  uint64_t const now = host ? host->TimeCode() : 0;
  // The time since the interrupt, in nanoseconds (6 ticks a microsecond).
  uint64_t const late = now >= timerTimeCode ? (now - timerTimeCode + latencyCorrection) * 1000 / 6 : 0;
  auto restart = [&](uint64_t ms) {
    uint64_t const period = ms * 1000000ull;
    // Shortening the next period by the lateness keeps the syncs from drifting: 24 ms handled 10
    // us late is armed as 23.99 ms. When the lateness uses up the period, 1 avoids an unsigned
    // wrap.
    if (host) host->TimerStart(period > late ? period - late : 1);
  };
  if (compliance < 0) {
    if (host && host->SensorSpecial(7, 0, nullptr) != 0) {
      if (!dnlHold) dnlStep = static_cast<uint8_t>(host->SensorSpecial(6, dnlStep, nullptr) & 3);
      restart(200);
    }
  } else if (timerNodes) {
    uint64_t const before = host ? host->TimeCode() : 0;
    restart(timerPeriods[timerNode]);
    uint64_t const after = host ? host->TimeCode() : 0;
    // The time spent rearming is added to the next lateness, since that period began only after
    // it.
    latencyCorrection = static_cast<uint32_t>(after - before);
    // The index stops at the last entry, so the first period is used once and the second repeats.
    if (timerNode + 1 < timerNodes) ++timerNode;
  }
  if (sensor) sensor->TriggerManualSync();
}

void CICTof::ComplianceTimersReset() {
  timerNodes = timerNode = 0;
  latencyCorrection = 0;
}

void CICTof::ComplianceTimerAdd(uint32_t ms) {
  if (timerNodes < 2) timerPeriods[timerNodes++] = ms;
}

// --- Compliance ------------------------------------------------------------------------

uint32_t CICTof::TofStartComplianceMode(uint32_t mode, bool shot) {
  // Modes 40 and above have no frames (the bank would be 4): refused.
  if (mode >= 40) return 1;
  // Up to mode 35, three consecutive modes share a bank and the banks cycle: mode 13 gives bank 0.
  // Modes 36 to 39 map to banks 0 to 3.
  uint8_t const bank = static_cast<uint8_t>(mode <= 35 ? (mode / 3) & 3 : mode & 3);
  sCIspTofBankCommandParams cmd{};
  cmd.bank = cmd.pairBank = bank;
  oneShot = shot;
  ComplianceTimersReset();
  struct sFrameCounts {
    uint32_t te, tp;
    int32_t laser;  // -1: the default
  } frames[4] = {};
  uint8_t period = 0;  // 0: the default
  uint32_t first = 0, then = 0;
  uint16_t last = 100;
  // Turns the 25000-per-millisecond units into counts, 25000 becoming 25531. Only modes from 24 up
  // use it, and they also set the period byte to 47.
  auto c = [](double d) { return static_cast<uint32_t>((d / 25000.0) / 3.9166666666666665e-05); };
  if (mode <= 11) {
    static constexpr uint32_t kX[3] = {25000, 250000, 1250000};
    uint32_t const x = kX[mode % 3];
    frames[0] = {150000, 25000, -1};
    frames[1] = {x + 125000, x, -1};
    frames[2] = {150000, 25000, -1};
    frames[3] = {x + 100000, x, -1};
    // Both timer periods are in milliseconds: mode 0 has x = 25000, so the first is 30 and the
    // repeating one 24.
    first = (x + 725000) / 25000;
    then = (300000 + 2 * (x + 125000)) / 25000;
    last = 101;
  } else if (mode <= 23 && mode % 3 != 2) {
    uint32_t const e = mode % 3 == 0 ? 25000 : 250000, t = 2500000 + e;
    frames[0] = {t, e, -1};
    frames[1] = {t, e, -1};
    frames[2] = {t - 125000, e, -1};
    frames[3] = {t, e, -1};
    first = t / 5000;
    then = t / 6250;
  } else if (mode <= 23) {
    uint32_t const e = 2500000, g = 2500000, h = 250000;
    frames[0] = {e + 500000, e, 141};
    frames[1] = {g - 500000, g - 750000, 0};
    frames[2] = {e + h, e, 141};
    frames[3] = {g - 500000, g - 750000, 0};
    first = ((g - 500000) + 4 * (e + 500000)) / 25000;
    then = (g + e) / 12500;
  } else {
    static constexpr uint32_t kE[3] = {25000, 250000, 2500000};
    uint32_t const e = mode >= 36 ? 175000 : kE[mode % 3], t = e + 250000;
    frames[0] = {c(t), c(e), 170};
    frames[1] = {c(t), c(e), 170};
    frames[2] = {c(t - 125000), c(e), 170};
    frames[3] = {c(t), c(e), 170};
    period = 47;
    first = t / 5000;
    then = t / 6250;
  }
  for (unsigned k = 0; k < 4; ++k) {
    sCIspTofFrameConfig& f = work;
    // Each frame starts again from the defaults, so a laser value or period set for one does not
    // carry over to the next.
    f = defaultConfig;
    PutLe32(f.b + ICTofAt::kTE, frames[k].te);
    PutLe32(f.b + ICTofAt::kTP, frames[k].tp);
    if (frames[k].laser >= 0) PutLe16(f.b + ICTofAt::kLaser, static_cast<uint16_t>(frames[k].laser));
    if (period) f.b[ICTofAt::kGlobal + 2] = period;
    if (TofFrameSeqAddFrame(&cmd, &f, 100 + k, false) != 0) return 1;
  }
  sCIspTofFrameSequences seqs{};
  seqs.count = 1;
  seqs.tbc = 4;
  seqs.seq[0] = {100, 103, 1};
  uint32_t const r = CreateSequence(&seqs);
  if (r != 0) return r;
  ComplianceTimerAdd(first);
  ComplianceTimerAdd(then);
  // Set only once the frames and the sequence are accepted: a value of 0 or more switches both the
  // timer start and its handler to the compliance periods.
  compliance = static_cast<int32_t>(mode);
  oneShotLast = last;
  if (host) host->MultiSyncModeSet(4);
  return 0;
}

// --- Metadata of the projector and the self-test --------------------------------------

void CICTof::TofUpdateTempMeasurements(uint8_t options) {
  if (!projector || !host) return;
  sProjectorTemperature t;
  uint32_t const status = projector->ProjectorTemperatureReadGet(&t);
  uint32_t bytes = 0;
  if (uint8_t* s = host->ProjectorSection(&bytes); s && bytes >= 48) {
    PutLe32(s, 0x1100A);
    // Fixed point with 32 steps a degree: 25.5 is stored as 816. The signed step is needed for
    // temperatures below zero, as a negative float has no defined conversion to unsigned.
    PutLe32(s + 36, static_cast<uint32_t>(static_cast<int32_t>(t.value[2] * 32.0f)));
    PutLe32(s + 44, static_cast<uint32_t>(static_cast<int32_t>(t.value[5] * 32.0f)));
  }
  if (options & 0x20)
    CLogger::Print("TofProjectorTemp: %d - %0.3f, %0.3f\n", static_cast<int>(status), static_cast<double>(t.value[2]),
                   static_cast<double>(t.value[5]));
  // A failed read is flagged as well; the section has been filled by then regardless of the
  // status.
  if (status) host->ErrorFlagsSet(0x10);
}

void CICTof::DnlMetadata(uint8_t* frame, uint64_t frameBytes, uint8_t* meta, uint64_t metaBytes) {
  if (!host || !sensor || !projector || projector->GetLEDType() != 12) return;
  if (host->SensorSpecial(7, 0, nullptr) == 0) return;
  ++dnlFrames;
  if (frame && frameBytes >= ICTofAt::kFrameBufferMin && meta && metaBytes >= ICTofAt::kMetaSize) {
    uint16_t const id = static_cast<uint16_t>(frame[4] << 8 | frame[5]);
    // The frame must carry the current step in its id, 0xCC02 for step 2; frames of another step
    // leave the metadata untouched.
    if (id == (0xCC00 | dnlStep)) {
      PutLe32(meta, 5);
      host->SensorSpecial(5, dnlStep, meta + 4);
      // Written after the sensor call that is handed the same address, so the 6 is what remains
      // there.
      PutLe16(meta + 4, 6);
      meta[0x804] = revision;
      meta[0x805] = dnlStep;
      PutLe16(meta + 0x806, sensor->TofPllVtMpyGet());
      float const v = loop.vspad;
      std::memcpy(meta + 0x808, &v, 4);
      PutLe16(meta + 0x80c, 0);
      CLogger::Print("DNL BIST FrameId=%d\n", static_cast<int>(id));
    }
  }
  // The step moves on only at a multiple of 100 frames with the sensor reporting nonzero; if it
  // reports 0 at frame 100, the next chance is frame 200. Until then dnlHold keeps the timer
  // handler from reissuing the step.
  if (host->SensorSpecial(10, 0, nullptr) == 0 || dnlFrames % 100 != 0) {
    dnlHold = true;
    return;
  }
  dnlHold = false;
  dnlFrames = 0;
  dnlStep = static_cast<uint8_t>((dnlStep + 1) % 4);
}
