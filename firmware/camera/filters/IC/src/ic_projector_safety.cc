// The projector's watch: the pulse history and its checks against the
// exposure and the frame clock, the driver's faults, the pulse budget
// while the device is in a pocket or an object is too close, and the
// presence-sensing windows with their stop timer.
#include <cstring>

#include "camera/ic_projector.h"
#include "camera/isp_timer.h"
#include "camera/motion_service.h"
#include "camera/strobe_driver.h"
#include "yomble/logger.h"

namespace {

// The kind value that marks a flood pulse, both in a pulse record and in the low 16 bits of the
// status given to PDESafetyUpdate.
constexpr uint32_t kFloodKind = 0x1000;
constexpr uint32_t kFloodRunPeriodMax = 17649;  // flood pulses count towards a run up to this frame period
// How far the clock may run past the frame's sync, in microseconds, before the mode 1 check warns
// of jitter.
constexpr uint64_t kJitterUs = 3000;

// Absolute difference that cannot wrap: Diff(100, 160) gives 60, where a plain unsigned
// subtraction would give a huge number.
uint32_t Diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }
uint64_t Low(uint64_t v) { return v & 0xFFFFFFFFu; }

}  // namespace

// Zero serves as "none yet" in these fields: a record with start 0 is an empty slot to
// HistoryDump, and a zero firstPulseStart is filled by the next recorded pulse. The pocket and
// close-object state is left alone; SafetyClear resets that.
void CICProjector::PulseAreaClear() {
  lastPulseStart = strobeLatch = programmingTime = previousSync = firstPulseStart = 0;
  stoppedFiring = floodRunStart = dotRunStart = 0;
  lastPulseWidth = 0;
  monitorFlags = 0;
  floodRun = dotRun = 0;
  for (ProjectorPulseRecord& r : pulses) r = ProjectorPulseRecord{};
  writeIndex = lastPulse = 0;
  for (uint32_t& t : onTime) t = 0;
  notFiringTime = 0;
}

// Resets the counts, budgets and detection times in one go. The protection and heldCount members
// lie outside this struct and keep their values.
void CICProjector::SafetyClear() { safety = sICProjectorSafety{}; }

// Call it for frames without a fault too: while overcurrent tracking runs, each call counts as one
// frame, so a code of 0 still moves the ratio on.
void CICProjector::ProjectorErrorFilter(uint32_t code) {
  if (!IsProjector()) return;
  // All ones is the caller's way of saying that it has no code at hand, so the driver is asked for
  // it.
  if (code == 0xFFFFFFFF) code = driver->InterruptCheck(driver);
  if (code != 0) {
    ++errorCount;
    ProjectorError e;
    driver->GetProjectorErrors(&e);
    // The four status bytes are packed with the first one highest: 00 40 00 10 becomes 0x00400010.
    errorWord1 = static_cast<uint32_t>(e.status[0]) << 24 | static_cast<uint32_t>(e.status[1]) << 16 |
                 static_cast<uint32_t>(e.status[2]) << 8 | e.status[3];
    errorWord2 = static_cast<uint32_t>(e.byte4) << 24 | static_cast<uint32_t>(e.byte8[0]) << 16 |
                 static_cast<uint32_t>(e.byte8[1]) << 8 | e.byte8[2];
    errorFlags |= kFlagFault;
    host->ErrorNotify(3, errorWord1);
    host->ErrorNotify(4, errorWord2);
    uint8_t const s1 = e.status[1], s2 = e.status[2], s3 = e.status[3];
    // The companion bits below count only while bit 0x80 of the second status byte is set.
    uint8_t const companion = e.temperatureStatus[0];
    if (s1 & 0x40) {
      errorFlags |= kFlagCapacitance;
      host->ErrorNotify(6, e.capacitanceStatus);
      YOMBLE_ERR(kDbgLevelError, "HL ERROR DETECTED! %02x%02x\n", e.capacitanceStatus >> 8,
                 e.capacitanceStatus & 0xFF);
    }
    if (s1 & 0x80) {
      errorFlags |= kFlagTemperature;
      host->ErrorNotify(5, companion);
      YOMBLE_ERR(kDbgLevelError, "GK ERROR DETECTED! %02x%02x\n", e.temperatureStatus[0], e.temperatureStatus[1]);
    }
    if ((s1 & 0x04) || (s3 & 0x10)) {
      errorFlags |= kFlagThrottle;
      throttle = (static_cast<uint32_t>(e.throttle[0]) | 0x80000000u) + e.throttle[1];
      YOMBLE_ERR(kDbgLevelError, "THROTTLE DETECTED!\n");
    }
    if ((s1 & 0x20) || ((s1 & 0x80) && (companion & 0x10))) YOMBLE_ERR(kDbgLevelError, "PC error occurred\n");
    if ((s3 & 5) || (s2 & 0x50) || ((s1 & 0x80) && (companion & 0x08))) {
      // A zero latch means that no mode 1 check has run since the history was cleared, so there
      // are no frame times worth printing.
      if (!strobeLatch)
        YOMBLE_ERR(kDbgLevelError, "STRANGE! DC error at the 1st frame !\n");
      else
        CLogger::Print("ERR: DC error: fc %d, fr %x, {ls %llu rv %llu cs %d}\n",
                       static_cast<int>(current() ? current()->frameCounter : 0), frameRate,
                       static_cast<unsigned long long>(strobeLatch), static_cast<unsigned long long>(previousSync),
                       static_cast<int>(companionStatus));
    }
    // No frame is at hand here, so the dump gets a blank one that carries just the last sync time.
    sICProjectorFrame none;
    none.syncUs = previousSync;
    HistoryDump(2, none);
  }
  uint64_t const now = IspUs();
  // Nonzero frames means tracking is on. With 3 hits by frame 10 the ratio is 3 and the stream
  // stops; with 2 hits it is 5 and tracking goes on; a lone hit reaches ratio 11 at frame 11 and
  // is dropped. At frame 60 tracking ends whatever the ratio. This runs before the present code is
  // counted, so a new hit weighs in from the next call.
  if (overcurrentFrames) {
    ++overcurrentFrames;
    uint32_t const ratio = overcurrentHits ? overcurrentFrames / overcurrentHits : 0xFFFFFFFF;
    if (overcurrentFrames <= 59 && ratio < 11) {
      if (overcurrentFrames >= 10 && ratio <= 3) {
        YOMBLE_ERR(kDbgLevelError, "TOO MANY PROJECTOR ERRORS! %d out of %d @ %llu\n",
                   static_cast<int>(overcurrentHits), static_cast<int>(overcurrentFrames),
                   static_cast<unsigned long long>(now));
        YOMBLE_ERR(kDbgLevelError, "STREAMING SHUTTING DOWN.\n");
        // The projector goes off and the host hears of it; a later stream
        // starts tracking anew.
        overcurrentFrames = overcurrentHits = 0;
        host->ErrorNotify(3, errorWord1);
        Stop(true);
      }
    } else {
      CLogger::Print("%d falses over %d frames. OVERCURRENT TRACKING CLEARED. @ %llu\n",
                     static_cast<int>(overcurrentHits), static_cast<int>(overcurrentFrames),
                     static_cast<unsigned long long>(now));
      overcurrentFrames = overcurrentHits = 0;
    }
  }
  // Both parts must match: 0x7C01 is a hit, while 0x7C04 is not, since neither of its two lowest
  // bits is set.
  if (((code >> 8) & 0xFF) == 0x7C && (code & 3) != 0) {
    ++overcurrentHits;
    if (!overcurrentFrames) {
      overcurrentFrames = 1;
      CLogger::Print("OVERCURRENT ERROR DETECTED! START TRACKING. %02x @ %llu\n", code & 0xFF,
                     static_cast<unsigned long long>(now));
    } else {
      CLogger::Print("OVERCURRENT ERROR DETECTED! %x {%d out of %d} @ %llu\n", code,
                     static_cast<int>(overcurrentHits), static_cast<int>(overcurrentFrames),
                     static_cast<unsigned long long>(now));
    }
  }
}

// Prints the pulse records and compares each with the one handled just before it, beginning with
// the latch time and width of the present frame. Mode 2 also pauses between lines, so a caller
// must be able to wait.
void CICProjector::HistoryDump(int mode, sICProjectorFrame const& frame) {
  uint32_t const pw = PulseWidthNow();
  CLogger::Print("Frm(%d): st %llu, pw %d, fl %d, nexp %d, {%d, %d, %d}, prj @ %llu rv @ %llu err @ %llu\n",
                 static_cast<int>(frame.counter), static_cast<unsigned long long>(lastPulseStart),
                 static_cast<int>(pw), static_cast<int>(floodRun), static_cast<int>(programmedExposure),
                 static_cast<int>(ae.mode.pulse[0].current), static_cast<int>(ae.mode.pulse[1].current),
                 static_cast<int>(ae.mode.pulse[2].current), static_cast<unsigned long long>(programmingTime),
                 static_cast<unsigned long long>(frame.syncUs), static_cast<unsigned long long>(IspUs()));
  uint64_t newerStart = strobeLatch;
  uint32_t newerWidth = pw, newerPeriod = frame.periodUs;
  uint32_t lines = 1;
  for (uint32_t back = 0; back < kHistory; ++back) {
    ProjectorPulseRecord const& r = Pulse(back);
    // An empty slot leaves the newer values as they are, so the next filled record is compared
    // with the last filled one.
    if (!r.start) continue;
    uint64_t const gap = newerStart > r.start ? newerStart - r.start : r.start - newerStart;
    // Two neighbouring starts should lie about one frame apart. With a period of 33333 the limit
    // is 41333, so a gap of 66666, one pulse lost, is reported.
    if (newerStart && gap > static_cast<uint64_t>(newerPeriod) + 8000)
      YOMBLE_ERR(kDbgLevelError, "missing track of strobes! %llu - %llu\n", static_cast<unsigned long long>(r.start),
                 static_cast<unsigned long long>(newerStart));
    // The exposure stored with one pulse is compared with the width of the pulse after it, not
    // with its own width. A difference of 49 passes and 50 is reported.
    if (newerWidth != 0 && newerWidth != 0xFFFFFFFF && Diff(r.sensorExposure, newerWidth) >= 50)
      YOMBLE_ERR(kDbgLevelError, "pulse width unexpected! %d vs %d\n", static_cast<int>(r.sensorExposure),
                 static_cast<int>(newerWidth));
    CLogger::Print("    -%02d: st %llu, pw %d, fl %d, nexp %d, {%d, %d, %d}, fc %d, rv %llu\n", static_cast<int>(back),
                   static_cast<unsigned long long>(r.start), static_cast<int>(r.pulseWidth), static_cast<int>(r.kind),
                   static_cast<int>(r.sensorExposure), r.current[0], r.current[1], r.current[2], r.frameCounter,
                   static_cast<unsigned long long>(r.previousSync));
    ++lines;
    // The pauses fall after the second filled record and then after every fourth one: at line
    // counts 3, 7, 11 and so on.
    if (mode == 2 && (lines == 3 || (lines > 3 && (lines - 3) % 4 == 0))) host->DelayMs(8);
    newerStart = r.start;
    newerWidth = r.pulseWidth;
    newerPeriod = r.framePeriod;
  }
  // Makes the next recorded pulse print one line of its own, after which mode 0 clears the bit
  // again.
  monitorFlags |= 1;
}

// Mode 0 records the pulse that has just fired, mode 1 checks the one programmed next against that
// record, and other modes print the history. Mode 1 therefore relies on mode 0 having run for the
// frame before.
void CICProjector::ProjectorConfigCheck(int mode, sICProjectorFrame const& frame) {
  if (!IsProjector() || !lut) return;
  uint32_t const pw = PulseWidthNow();
  frameRate = frame.rate;
  if (mode == 0) {
    lastPulseWidth = pw;
    // Read before lastPulse moves on, so this is still the exposure stored with the previous
    // pulse.
    uint32_t const lastExposure = pulses[lastPulse].sensorExposure;
    if (lastExposure && pw > 50 && Diff(pw, lastExposure) >= 50)
      CLogger::Print("PW & Exp not the same! frm #%d - %d vs %d\n", static_cast<int>(frame.counter),
                     static_cast<int>(pw), static_cast<int>(lastExposure));
    // The pulse ends at the sync, so its start is found by going back one width: sync 1000000 and
    // width 2000 give 998000. A width larger than the sync time gives 0 instead of wrapping.
    uint64_t const start = frame.syncUs > pw ? frame.syncUs - pw : 0;
    lastPulseStart = start;
    if (!firstPulseStart) firstPulseStart = start;
    ProjectorPulseRecord& r = pulses[writeIndex];
    r.start = start;
    // Keeps the sync of the frame before this one. previousSync is overwritten further down, so
    // the record has to be filled first.
    r.previousSync = previousSync;
    r.pulseWidth = pw;
    r.framePeriod = frame.periodUs;
    r.sensorExposure = host->SensorExposureUs();
    for (uint32_t k = 0; k < 5; ++k)
      r.current[k] = static_cast<uint16_t>(ae.mode.pulse[k].current > 0xFFFF ? 0xFFFF : ae.mode.pulse[k].current);
    r.frameCounter = static_cast<uint16_t>(frame.counter);
    uint16_t kind = 0;
    // The driver gets a copy, so nothing it writes there can reach the mode in use.
    ProjectorMode probe = ae.mode;
    driver->IsPDECompatible(&probe, nullptr, &kind, nullptr);
    r.kind = kind;
    // lastPulse must take the slot just filled before writeIndex moves on. The index wraps at
    // kHistory, so a new pulse then replaces the oldest record.
    lastPulse = writeIndex;
    writeIndex = static_cast<uint16_t>((writeIndex + 1) % kHistory);
    previousSync = frame.syncUs;
    if (options & kOptFloodChecks) {
      // A flood frame with a period of 17649 or less lengthens the run, and a slower one neither
      // counts nor ends it. Another kind of pulse sets it back to 0. The count stops at 255 so
      // that it cannot wrap to 0 and hide a long run.
      if (kind == kFloodKind) {
        if (!floodRun) floodRunStart = start;
        if (frame.periodUs <= kFloodRunPeriodMax && floodRun < 0xFF) ++floodRun;
      } else {
        floodRun = 0;
      }
      if (kind != 0) {
        if (!dotRun) dotRunStart = start;
        if (dotRun < 0xFF) ++dotRun;
      }
    }
    uint32_t const c0 = ae.mode.pulse[0].current, c1 = ae.mode.pulse[1].current;
    // Time lit is summed by current: the first two pulses have one slot for 1250 and above and one
    // for less, so 1250 adds to onTime[0] and 1249 to onTime[1]. Pulses 2 to 4 use slots 4 to 6,
    // and a current of 0 adds nothing.
    if (c0 >= 1250) onTime[0] += pw;
    else if (c0) onTime[1] += pw;
    if (c1 >= 1250) onTime[2] += pw;
    else if (c1) onTime[3] += pw;
    for (uint32_t k = 2; k < 5; ++k)
      if (ae.mode.pulse[k].current) onTime[k + 2] += pw;
    if (monitorFlags & 1) {
      CLogger::Print("pr %d, fr %d - %d %llu %d %llu\n", static_cast<int>(lastPulse), static_cast<int>(frame.rate),
                     static_cast<int>(pw), static_cast<unsigned long long>(start), static_cast<int>(frame.periodUs),
                     static_cast<unsigned long long>(frame.syncUs));
      monitorFlags &= static_cast<uint16_t>(~1u);
    }
    driver->StrobePulseCountGet(true);
    // A power-off or stop that was put off until a pulse is carried out here, after the record is
    // complete, so the last pulse is in the history too.
    if (runState == kPowerOffAtPulse) {
      armed = false;
      DeviceControl(false, 1);
      runState = kRunning;
    } else if (runState == kStopAtPulse) {
      Stop(true);
    }
    return;
  }
  if (mode == 1) {
    uint64_t const now = IspUs();
    if (now > frame.syncUs + kJitterUs && runState != kOff)
      YOMBLE_WRN(kDbgLevelWarning, "A big jitter detected frm %d @%llu, %llu\n", static_cast<int>(frame.counter),
                 static_cast<unsigned long long>(frame.syncUs), static_cast<unsigned long long>(now));
    if (options & kOptPrintProgram)
      CLogger::Print("ProjectorConfig: expo %d {%d, %d, %d, %d, %d} - @ %llu uS\n", static_cast<int>(programmedExposure),
                     static_cast<int>(ae.mode.pulse[0].current), static_cast<int>(ae.mode.pulse[1].current),
                     static_cast<int>(ae.mode.pulse[2].current), static_cast<int>(ae.mode.pulse[3].current),
                     static_cast<int>(ae.mode.pulse[4].current), static_cast<unsigned long long>(now));
    uint64_t const base = frame.syncUs > pw ? frame.syncUs - pw : 0;
    // Expected start of the next pulse: sync 1000000, width 2000 and period 33333 give 1031333.
    strobeLatch = base + frame.periodUs;
    // The programming has to be done at least 100 us before that start.
    if (strobeLatch < programmingTime + 100)
      YOMBLE_ERR(kDbgLevelError, "Strobe Latch Time too close to next pulse start! %llu vs %llu}\n",
                 static_cast<unsigned long long>(strobeLatch), static_cast<unsigned long long>(programmingTime));
    if (options & kOptPrintProgram)
      CLogger::Print("frm %d: ld %d, fr %x exp %d @%llu\n", static_cast<int>(frame.counter),
                     static_cast<int>(strobeLatch - programmingTime), frame.rate, static_cast<int>(programmedExposure),
                     static_cast<unsigned long long>(now));
    if (!(options & kOptNoLatchCode)) driver->LEDTorchControl(3);
    bool isFlood = false;
    if (!Firing(frame.rate, &isFlood, nullptr)) {
      // Zero means "firing", so a clock reading of 0 is stored as 1. Later frames without a pulse
      // keep the first time.
      if (!stoppedFiring) stoppedFiring = now ? now : 1;
      return;
    }
    if (stoppedFiring) {
      // The pause is added only once firing resumes, so notFiringTime does not include a pause
      // that is still going on.
      notFiringTime += static_cast<uint32_t>(now > stoppedFiring ? now - stoppedFiring : 0);
      stoppedFiring = 0;
    }
    uint32_t const lastExposure = pulses[lastPulse].sensorExposure;
    if (pw && Diff(pw, lastExposure) >= 50)
      YOMBLE_ERR(kDbgLevelError, "frm %d: Proj config may missed! PW & exp not match! {%u vs %u} @ %llu %llu\n",
                 static_cast<int>(frame.counter), pw, lastExposure, static_cast<unsigned long long>(frame.syncUs),
                 static_cast<unsigned long long>(now));
    if (!isFlood || !(options & kOptFloodChecks)) return;
    bool fault = false;
    // The interval runs from the start of the last recorded flood pulse to the expected start of
    // the next one, so the check comes before that pulse fires. An interval equal to the limit
    // already counts as a fault.
    if (pulses[lastPulse].kind == kFloodKind && strobeLatch - lastPulseStart <= limits.minFloodIntervalUs) {
      YOMBLE_ERR(kDbgLevelError, "Potential DC error on flood: %llu - %llu vs %d\n",
                 static_cast<unsigned long long>(strobeLatch), static_cast<unsigned long long>(lastPulseStart),
                 static_cast<int>(limits.minFloodIntervalUs));
      errorFlags |= kFlagFloodDuty;
      fault = true;
    }
    if (floodRun >= limits.maxFloodRun) {
      YOMBLE_ERR(kDbgLevelError, "Potential flood PC error: {%llu %llu} {%d, %d}\n",
                 static_cast<unsigned long long>(floodRunStart), static_cast<unsigned long long>(lastPulseStart),
                 static_cast<int>(floodRun), static_cast<int>(limits.maxFloodRun));
      errorFlags |= kFlagFloodCount;
      fault = true;
    }
    if (fault) {
      // The mode change and the device control come before the dump, because the dump waits
      // between lines and would hold them up.
      driver->ProjectorModeControl(eStrobeTypeDefault, 0, 0xFF, pw, &ae.mode);
      DeviceControl(false, 6);
      HistoryDump(2, frame);
    }
    return;
  }
  HistoryDump(mode, frame);
}

// Works from three results: above 0 clears the pocket state, below 0 keeps the last known state
// and counts the failure, and 0 takes the new flags. One failed read therefore does not end a hold
// that is under way.
void CICProjector::HeskerSafetyUpdate() {
  if (options & kOptPresenceOff) {
    safety.inPocket = 0;
    return;
  }
  sHeskerState st{};
  int const r = host->PresenceStateRead(&st);
  if (r > 0) {  // no presence service
    safety.inPocket = 0;
    return;
  }
  if (r < 0) {
    if (safety.failedReads < 0xFF) ++safety.failedReads;
    return;
  }
  if (options & kOptPrintSafety)
    CLogger::Print("HeskerSafe: %x @ %llu\n", st.flags, static_cast<unsigned long long>(st.timeStamp));
  if (st.flags & kHeskerPocket) {
    if (!safety.inPocket) CLogger::Print("%s: Hesker in pocket state detected\n", name);
    safety.inPocket = 1;
    // Only an earlier time is taken, so repeated reads do not move the detection forward.
    // ProjectorSafetyCheck puts kNone back once both conditions are gone.
    if (st.timeStamp < safety.earliestDetection) safety.earliestDetection = st.timeStamp;
  } else {
    if (safety.inPocket) CLogger::Print("%s: Hesker in pocket state cleared\n", name);
    safety.inPocket = 0;
  }
  safety.failedReads = 0;
}

// Bits 16 to 23 of the status tell whether an object is too close and the low 16 bits tell the
// pulse kind: 0x00011000 means close, seen with a flood pulse. The result is used at the next
// ProjectorSafetyCheck.
void CICProjector::PDESafetyUpdate(uint32_t status, uint32_t value, uint64_t timeCode) {
  if (options & kOptWindowOff) {
    safety.closeObject = 0;
    return;
  }
  uint8_t const close = static_cast<uint8_t>((status >> 16) & 0xFF);
  if ((status >> 16) == 0 && safety.closeObject)
    CLogger::Print("%s: Object too close (no depth) cleared. md %x\n", name, status);
  safety.closeObject = close;
  if (!close) return;
  safety.depthValue = value;
  safety.depthKind = status & 0xFFFF;
  uint64_t const nowCode = host->IspTimeCode();
  // The time code runs at 6 ticks per microsecond. A code 6000 ticks old is 1000 us ago, and that
  // age is taken off the system time to place the detection on the system clock.
  uint64_t const ago = nowCode > timeCode ? (nowCode - timeCode) / 6 : 0;
  uint64_t const sys = host->SystemTimeUs();
  uint64_t const at = sys > ago ? sys - ago : 0;
  if (at < safety.earliestDetection) safety.earliestDetection = at;
  if (options & kOptPrintSafety)
    CLogger::Print("PDESafe: %u, %llu %llu\n", value, static_cast<unsigned long long>(at),
                   static_cast<unsigned long long>(timeCode));
  CLogger::Print("%s: Object too close (no depth) detected #%d\n", name, static_cast<int>(safety.closeChecks));
}

// State 0 is idle, 1 is counting pulses and 3 is held off. The result is 0 only on the call that
// begins a hold; frames during the hold get 1 with kFlagHeldOff set.
uint32_t CICProjector::ProjectorSafetyCheck(sICProjectorFrame const& frame) {
  HeskerSafetyUpdate();
  // Both conditions must be gone before anything resets. Budgets, count and detection time start
  // afresh, so a later episode gets its full budget again.
  if (!safety.inPocket && !safety.closeObject) {
    if (safety.counted || safety.state) {
      if (safety.state == 3)
        CLogger::Print("Pulses resumed. Projector Back On. %llu\n",
                       static_cast<unsigned long long>(host->SystemTimeUs()));
      safety.patternBudget = safety.floodBudget = 0xFFFF;
      safety.state = 0;
      safety.counted = 0;
      safety.earliestDetection = sICProjectorSafety::kNone;
      driver->EnterProtectionMode(false, 0);
      protection = false;
    }
    return 1;
  }
  bool isFlood = false;
  // A close object takes precedence: with both conditions present, only closeChecks grows.
  if (safety.closeObject) {
    isFlood = safety.depthKind == kFloodKind;
    ++safety.closeChecks;
  } else {
    ++safety.pocketChecks;
  }
  // Held off: the driver's protection mode limits what fires, and the
  // capture goes on programming so that the depth engine can see the
  // object leave. A restart reset the driver; the hold goes on.
  if (safety.state == 3) {
    if (!protection) {
      driver->EnterProtectionMode(true, frame.rate);
      protection = true;
      heldCount = 0;
    }
    errorFlags |= kFlagHeldOff;
    return 1;
  }
  uint32_t budget = 0;
  bool const firing = Firing(frame.rate, &isFlood, &budget);
  uint16_t const b = static_cast<uint16_t>(budget > 0xFFFF ? 0xFFFF : budget);
  if (isFlood)
    safety.floodBudget = b;
  else
    safety.patternBudget = b;
  if (!firing) {
    errorFlags |= kFlagHeldOff;
    // Nothing fires now; the next pulse may be armed only while the
    // budget has room for it.
    if (safety.counted < b) return 1;
  } else {
    // The detection time is fixed at the first counted pulse, so the query can later tell how long
    // the episode took to reach the hold.
    if (!safety.counted) safety.episodeDetection = safety.earliestDetection;
    if (safety.counted < 0xFFFF) ++safety.counted;
    if (options & kOptPrintSafety)
      CLogger::Print("ProjSafetyChk: %d max(f %d r %d) @%llu\n", safety.counted, safety.floodBudget,
                     safety.patternBudget, static_cast<unsigned long long>(IspUs()));
    safety.state = 1;
  }
  // With a budget of 3 the third firing frame starts the hold.
  if (safety.counted >= b) {
    // Reached with a count of 0 when the budget is 0 and nothing fires; the branch above has then
    // not set the detection time.
    if (!safety.counted) safety.episodeDetection = safety.earliestDetection;
    driver->EnterProtectionMode(true, frame.rate);
    protection = true;
    heldCount = 0;
    safety.state = 3;
    safety.lastOffDetection = safety.episodeDetection;
    ++safety.shutOffs;
    safety.lastOff = host->SystemTimeUs();
    errorFlags |= kFlagHeldOff;
    CLogger::Print("Pulses exceed limit. Projector Off. {%d %d, %d %d}\n", safety.counted, b, safety.closeObject,
                   safety.inPocket);
    return 0;
  }
  // Marks a frame that fired, or may still arm a pulse, under one of the conditions but within the
  // budget.
  errorFlags |= kFlagUnsafePulse;
  return 1;
}

// Call it once per pulse, since each call moves the count. From a count of 0 and an interval of 4,
// calls 5, 9 and 13 return true: a lit pulse sets the count to 1, not 0, because it counts as the
// first of the next round.
bool CICProjector::HeldOffPulse() {
  bool const lit = heldCount >= kHeldOffInterval;
  heldCount = lit ? 1 : heldCount + 1;
  return lit;
}

// Each pointer may be null. A non-null out must have room for 7 words; the 64-bit times go in as
// low word, then high word.
void CICProjector::ProjectorSafetyQuery(uint32_t* state, uint32_t* shutOffs, uint32_t* out) const {
  if (state) *state = safety.state;
  if (shutOffs) *shutOffs = safety.shutOffs;
  if (out) {
    out[0] = safety.closeChecks;
    out[1] = safety.pocketChecks;
    out[2] = static_cast<uint32_t>(Low(safety.lastOff));
    out[3] = static_cast<uint32_t>(safety.lastOff >> 32);
    out[4] = static_cast<uint32_t>(Low(safety.lastOffDetection));
    out[5] = static_cast<uint32_t>(safety.lastOffDetection >> 32);
    // Unsigned subtraction of the low words stays right when they wrap between the two times: 0x10
    // less 0xFFFFFFF0 gives 32.
    out[6] = static_cast<uint32_t>(Low(safety.lastOff)) - static_cast<uint32_t>(Low(safety.lastOffDetection));
  }
  if (options & kOptPrintQuery)
    CLogger::Print("ProjectorSafety(%d): Off times %d (glimra %d, hesker %d), last detected %llu, last off %llu, "
                   "delta %d\n",
                   safety.state, static_cast<int>(safety.shutOffs), static_cast<int>(safety.closeChecks),
                   static_cast<int>(safety.pocketChecks), static_cast<unsigned long long>(safety.lastOffDetection),
                   static_cast<unsigned long long>(safety.lastOff),
                   static_cast<int>(Low(safety.lastOff) - Low(safety.lastOffDetection)));
}

// State 1 opens a window, 0 closes it, 3 announces a stop and 2 reports that the stop time has
// come. UpdateHeskerWindow arms its timer only if this returns 0 for state 3.
uint32_t CICProjector::HeskerSignal(uint32_t window, uint32_t state, uint32_t value) {
  if (state == 0xFE) state = 1;
  // Repeating an open or close for the same window sends nothing. States 2 and 3 are refused while
  // no window is open.
  if ((state == 0 || state == 1) && state == ae.windowState && window == ae.windowId) return 0;
  if ((state == 2 || state == 3) && ae.windowState == 0) return 0xFFFFFFFF;
  // Closing also stops the timer, so a stop already armed does not come due for a closed window.
  // 0xFF stands for no window.
  if (state == 0) {
    if (timer) timer->Stop();
    outstandingStops = 0;
    ae.windowId = 0xFF;
  } else {
    ae.windowId = window;
    if (state == 3) {
      if (outstandingStops)
        YOMBLE_WRN(kDbgLevelWarning, "%d heskwin stop skipped {stop %llu rv %llu @ %llu}\n",
                   static_cast<int>(window), static_cast<unsigned long long>(timerIspTime / 6),
                   static_cast<unsigned long long>(previousSync), static_cast<unsigned long long>(IspUs()));
      // Set to 1, not raised: a new stop takes the place of one that was not answered.
      outstandingStops = 1;
    } else if (state == 2) {
      if (outstandingStops) --outstandingStops;
      uint64_t const now = IspUs(), fired = timerIspTime / 6;
      if (fired && now > fired + 1000)
        YOMBLE_WRN(kDbgLevelWarning, "%d Big delay while response win stop! {%llu %llu}\n", static_cast<int>(window),
                   static_cast<unsigned long long>(fired), static_cast<unsigned long long>(now));
    } else {
      monitorFlags |= 2;
    }
  }
  if (options & kOptPrintTables)
    CLogger::Print("ProjectorHeskerSignal %d %d %d @ %llu\n", static_cast<int>(window), static_cast<int>(state),
                   static_cast<int>(value), static_cast<unsigned long long>(IspUs()));
  // The state is kept even when messages are turned off, so the checks at the top go on working.
  ae.windowState = state;
  if (options & kOptNoPresenceMessages) return 0;
  return static_cast<uint32_t>(host->PresenceSignal(window, state, value));
}

// Runs once per frame along one of two paths: a delayed capacitance request, or the window's open
// message followed by a timer for its stop. Both use the same timer and end in TimerEvent.
void CICProjector::UpdateHeskerWindow(sICProjectorFrame const& frame) {
  if (!IsProjector() || !lut) return;
  bool const capacitance = (options & kOptCapacitanceMode) && (windowWord & kWindowDisabled) == kWindowDisabled &&
                           timer && capacitanceDelay >= 200;
  uint64_t const now = IspUs();
  if (capacitance) {
    if (outstandingStops) driver->SpecialFn(9, 3, 2, 0);
    uint64_t const elapsed = now > frame.syncUs ? now - frame.syncUs : 0;
    // The delay counts from the sync: 5000 with 1200 already gone leaves 3800 us, or 3800000 ns.
    // With 100 us or less left there is no time to arm the timer, so the signal goes out at once,
    // just as the callback would send it.
    if (elapsed + 100 < capacitanceDelay) {
      uint64_t const ns = (capacitanceDelay - elapsed) * 1000;
      timer->Stop();
      timer->Start(static_cast<uint32_t>(ns > 0xFFFFFFFFu ? 0xFFFFFFFFu : ns), 1, ProjectorTimerISRCallBack, this);
    } else {
      CLogger::Print("Late HL req @ %u + %llu\n", capacitanceDelay, static_cast<unsigned long long>(elapsed));
      timerIspTime = host->IspTimeCode();
      host->ProjectorSignal();
    }
    if (outstandingStops < 0xFFFF) ++outstandingStops;
    return;
  }
  if (options & kOptNoWindowSignals) return;
  if (Firing(frame.rate, nullptr, nullptr)) {
    // A requested window goes first, and window 1 is the default when none has been opened yet.
    if (pendingWindow != 0xFF) {
      HeskerSignal(pendingWindow, 1, frame.periodUs);
      currentWindow = pendingWindow;
      pendingWindow = 0xFF;
    } else if (currentWindow == 0xFF) {
      HeskerSignal(1, 1, frame.periodUs);
      currentWindow = 1;
    } else if (frame.periodUs != announcedPeriod || currentWindow != announcedWindow) {
      monitorFlags |= 2;
      ae.windowState = 1;
      // The message goes straight to the host because HeskerSignal would drop a second open for
      // the same window, and the new period would not be announced.
      if (!(options & kOptNoPresenceMessages)) host->PresenceSignal(ae.windowId, 1, frame.periodUs);
    }
    announcedPeriod = frame.periodUs;
    announcedWindow = currentWindow;
  }
  // The time left from now to the end of the frame's pulse window, signed:
  // a window already past arms nothing.
  int64_t delay = static_cast<int64_t>(frame.periodUs) - static_cast<int64_t>(PulseWidthNow()) +
                  (static_cast<int64_t>(frame.syncUs) - static_cast<int64_t>(now));
  if (startupFlag) delay -= 7000;
  windowDelay = delay > 0 ? static_cast<uint32_t>(delay > 0xFFFFFFFFll ? 0xFFFFFFFFll : delay) : 0;
  // The whole window word is the threshold: with the windows disabled
  // (bits 28-30) no delay reaches it and no stop timer is armed.
  if (delay < static_cast<int64_t>(windowWord)) return;
  // Taken off only after the threshold test, so windowWord is compared with the full time left.
  // From 29833 the timer gets 28813 us.
  delay -= 1020;
  if (!timer) return;
  // The stop is announced before the timer starts. A refusal, as when no window is open, leaves
  // the timer unarmed.
  if (HeskerSignal(ae.windowId != 0xFF ? ae.windowId : 0, 3, static_cast<uint32_t>(delay)) != 0) return;
  if (timer->Started()) {
    YOMBLE_WRN(kDbgLevelWarning, "%s heskwin overlapped: rv0 %llu %d {%d %d}, st %llu rv1 %llu\n", name,
               static_cast<unsigned long long>(previousSync), static_cast<int>(delay),
               static_cast<int>(frame.periodUs), static_cast<int>(PulseWidthNow()),
               static_cast<unsigned long long>(timerIspTime / 6), static_cast<unsigned long long>(frame.syncUs));
    timer->Stop();
  }
  uint64_t const ns = static_cast<uint64_t>(delay) * 1000;
  // The timer takes 32 bits of nanoseconds, so a delay beyond about 4.29 s is cut to that.
  timer->Start(static_cast<uint32_t>(ns > 0xFFFFFFFFu ? 0xFFFFFFFFu : ns), 1, ProjectorTimerISRCallBack, this);
  armDelay = now > frame.syncUs ? now - frame.syncUs : 0;
}

// Runs in the timer's interrupt, so it just notes the time and signals the host; messages and
// driver calls are left to TimerEvent. The time is kept in ticks, and its readers divide by 6.
void CICProjector::ProjectorTimerISRCallBack(unsigned long, void* p) {
  auto* self = static_cast<CICProjector*>(p);
  self->timerIspTime = self->host->IspTimeCode();
  self->host->ProjectorSignal();
}

void CICProjector::TimerEvent() {
  if (!IsProjector()) return;
  // The same condition as in UpdateHeskerWindow. The two must change together, or a timer armed
  // for one path would be answered on the other.
  bool const capacitance = (options & kOptCapacitanceMode) && (windowWord & kWindowDisabled) == kWindowDisabled &&
                           timer && capacitanceDelay >= 200;
  if (capacitance) {
    driver->SpecialFn(9, 3, 1, 0);
    return;
  }
  // The window may have been closed between the callback and this call, and then no stop is
  // reported.
  if (ae.windowState != 0) HeskerSignal(ae.windowId, 2, 0);
}
