// The projector's mode table, pattern, control tables, start and stop, the
// per-frame programming and the projector section of the host metadata.
#include "camera/ic_projector.h"

#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "camera/strobe_driver.h"
#include "yomble/logger.h"

namespace {

// In a mode passed in, a current, delay or width of all ones means "leave what the table holds",
// so a caller can change one value of a mode without knowing the others.
constexpr uint32_t kUnchanged = 0xFFFFFFFF;
// Codes that stand in a current or width field in place of a number. ResolveGroup swaps them for
// the projector's own limits; the half code is recognised for widths only.
constexpr uint32_t kMaxCurrentCode = 0xCAFE, kCalibratedCode = 0xCA1B, kHalfCalibratedCode = 0xCA1C;
// Either of the two start bits opens a loop. The built end value is compared as a whole in
// Control, so a played frame must never carry exactly these flags; BuildCtrlTbl gives its frames
// kExplicitWidth instead.
constexpr uint32_t kLoopStart = 0x4000 | 0x8000, kLoopEnd = 0x2000, kBuiltLoopEnd = 0xA000;
// With this flag the mode's entry field holds the pulse width, not a pattern step number.
constexpr uint32_t kExplicitWidth = 0x10000000;
// Command bits for ProjectorLUTUpdate. They steer one call and are masked off before the flags are
// stored.
constexpr uint32_t kKeepEntry = 1u << 31, kKeepFlags = 1u << 30, kPatternWrite = 1u << 29;

// The width is stored signed; the cast lets a stored -1 compare equal to kUnchanged.
uint32_t Width(ProjectorMode const& m, uint32_t k) { return static_cast<uint32_t>(m.pulse[k].width); }

// Keeps the low 16 bits of v. The copy goes through memcpy because the section pointer need not be
// aligned.
void PutU16(uint8_t* p, uint32_t offset, uint32_t v) {
  uint16_t const x = static_cast<uint16_t>(v);
  std::memcpy(p + offset, &x, 2);
}
void PutU32(uint8_t* p, uint32_t offset, uint32_t v) { std::memcpy(p + offset, &v, 4); }
// Temperatures in 1/32 degree, saturated (NaN gives 0).
int32_t Scaled(float v) {
  // 25.5 degrees gives 816. The limits below are the largest float under 2^31 and its negative,
  // since converting a float outside the int32_t range is undefined.
  float const s = v * 32.0f;
  if (!(s == s)) return 0;
  return s >= 2147483520.0f ? INT32_MAX : s <= -2147483520.0f ? INT32_MIN : static_cast<int32_t>(s);
}
void PutS32(uint8_t* p, uint32_t offset, float v) {
  int32_t const x = Scaled(v);
  std::memcpy(p + offset, &x, 4);
}

void PrintMode(char const* name, uint32_t index, IRProjectorControl const& e) {
  ProjectorMode const& m = e.mode;
  CLogger::Print("%s - %d:  %x, %d, {%d %d, %d}, {%d, %d, %d}, {%d, %d, %d}, {%d, %d, %d}\n", name,
                 static_cast<int>(index), e.flags, static_cast<int>(e.count), static_cast<int>(m.pulse[0].current),
                 m.pulse[0].delay, m.pulse[0].width, static_cast<int>(m.pulse[1].current), m.pulse[1].delay,
                 m.pulse[1].width, static_cast<int>(m.pulse[2].current), m.pulse[2].delay, m.pulse[2].width,
                 static_cast<int>(m.pulse[3].current), m.pulse[3].delay, m.pulse[3].width);
}

}  // namespace

// Reset frees the tables, script and timing if their pointers are set, so those members must
// already be null when this body runs.
CICProjector::CICProjector(CICProjectorHost* h, char const* n) : host(h), name(n ? n : "IC") { Reset(); }

CICProjector::~CICProjector() { Release(); }

// Because it is noexcept, a null from the heap makes the new expression yield null and skip the
// constructor; callers have to test the result.
void* CICProjector::operator new(std::size_t size) noexcept { return _yombleMalloc(size); }
void CICProjector::operator delete(void* p) noexcept { _yombleFree(p); }

// The stop has to come before the swap: Stop talks to whatever driver points at, and the old
// projector is the one that is lit.
void CICProjector::StrobeSet(CStrobeDriver* strobe) {
  if (strobe != driver && runState != kOff) Stop(true);
  driver = strobe;
}

// The gate of most methods here. A missing driver answers false, so code behind this check uses
// driver without testing it again.
bool CICProjector::IsProjector() const {
  if (!driver) return false;
  uint32_t const type = driver->GetLEDType();
  return type == kFlashLEDTypeFloodProjector || type == kFlashLEDTypeDotProjector;
}

// The division takes six time code ticks to the microsecond: 6000 ticks are 1000 us.
uint64_t CICProjector::IspUs() const { return host->IspTimeCode() / 6; }

// Used when no driver is there to give the width. Widths of 0, kUnchanged and 300 give 300; with
// no usable width the result is 0.
uint32_t CICProjector::PrimaryPulseWidth(ProjectorMode const& m) {
  for (uint32_t k = 0; k < 5; ++k) {
    uint32_t const w = Width(m, k);
    if (w != 0 && w != kUnchanged) return w;
  }
  return 0;
}

// Returns all run state to its starting values but keeps lut and driver, so the mode table
// survives. It does not touch the light or the borrowed timer.
void CICProjector::Reset() {
  TableFree();
  if (script) _yombleFree(script);
  script = nullptr;
  scriptCount = 0;
  if (timing) _yombleFree(timing);
  timing = nullptr;
  timingCount = timingPosition = 0;
  // Mode 64 is no valid index, so every step is a terminator and the pattern is empty.
  for (sPatternStep& s : pattern) s = {64, 0};
  armed = false;
  runState = kOff;
  options = kOptionsReset;
  request = sStartRequest{};
  floodCode = 0xFF;
  floodFrameRequest = 0;
  // All ones means that no exposure has been programmed yet; Control then compares pulse widths
  // with ae.exposure instead.
  programmedExposure = 0xFFFFFFFF;
  companionEnabled = 0;
  companionStatus = 0xFFFFFFFF;
  limits = ProjectorSpec{};
  traceCount = 0;
  errorCount = errorWord1 = errorWord2 = throttle = 0;
  overcurrentHits = overcurrentFrames = 0;
  windowWord = kWindowWordReset;
  windowDelay = 0;
  // 0xFF stands for no window, here and in ae.windowId.
  currentWindow = pendingWindow = 0xFF;
  outstandingStops = 0;
  presenceTold = false;
  errorFlags = 0;
  PulseAreaClear();
  SafetyClear();
}

// Fills the mode table from the driver's defaults. Without a projector it returns 0 and leaves lut
// alone, which is why the per-frame methods test lut as well; -1 means an allocation failed.
int CICProjector::Init() {
  if (!IsProjector()) return 0;
  timer = nullptr;
  driver->GetProjectorSpec(&limits);
  // A second Init reuses the block and clears it below. Two entries more than kModes are
  // allocated, and the first of them is the flood entry.
  if (!lut) {
    lut = static_cast<IRProjectorControl*>(_yombleMalloc((kModes + 2) * sizeof(IRProjectorControl)));
    if (!lut) return -1;
  }
  // The heap gives raw memory, so every entry needs its default values before ProjectorLUTUpdate
  // merges into it.
  for (uint32_t i = 0; i < kModes + 2; ++i) lut[i] = IRProjectorControl{};
  auto* modes = static_cast<ProjectorMode*>(_yombleMalloc(kModes * sizeof(ProjectorMode)));
  if (!modes) return -1;
  for (uint32_t i = 0; i < kModes; ++i) modes[i] = ProjectorMode{};
  int n = driver->GetProjectorDefaultLUT(modes, static_cast<int>(kModes));
  // The driver's count bounds the loop below, so a negative answer counts as no modes and a large
  // one is cut to the size of the buffer.
  if (n < 0) n = 0;
  if (n > static_cast<int>(kModes)) n = static_cast<int>(kModes);
  // Defaults take the same route as later updates, so current and width codes are resolved and
  // currents are limited for them too.
  for (int i = 0; i < n; ++i) ProjectorLUTUpdate(&modes[i], static_cast<uint32_t>(i), modes[i].entry);
  // This entry lies just past the selectable modes. ProjectorLUTUpdate refuses its index, so a
  // mode update cannot overwrite the frame that BuildCtrlTbl inserts as flood.
  IRProjectorControl& flood = lut[kModes];
  flood.mode = modes[0];
  flood.mode.flags = kExplicitWidth;
  flood.pulseWidth = driver->GetPrimaryPulseWidth(&flood.mode);
  flood.mode.entry = flood.pulseWidth;
  _yombleFree(modes);
  controlIndex = 0;
  ae.windowId = 0xFF;
  SafetyClear();
  for (sPatternStep& s : pattern) s = {64, 0};
  return 0;
}

// Stop has to run first if the projector is on: Reset sets the state to kOff, after which Stop
// returns at once and would no longer hand back the timer or the presence state.
void CICProjector::Release() {
  TableFree();
  if (lut) _yombleFree(lut);
  lut = nullptr;
  Reset();
}

// Table and remaining are one pair, indexed alike, and must go together. controlIndex is left as
// it is, so the caller sets it before the next use.
void CICProjector::TableFree() {
  if (table) _yombleFree(table);
  if (remaining) _yombleFree(remaining);
  table = nullptr;
  remaining = nullptr;
  count = 0;
}

// Merges output k of src into dst, each of current, delay and width on its own; kUnchanged keeps
// the old value. A limit of 0 means none is known: with a maximum of 2000 a current of 2500
// becomes 2000, with 0 it stays 2500.
void CICProjector::ResolveGroup(ProjectorMode& dst, ProjectorMode const& src, uint32_t k) {
  uint32_t const c = src.pulse[k].current;
  if (c != kUnchanged) {
    if (c == kMaxCurrentCode) {
      dst.pulse[k].current = limits.maxCurrent[k];
    } else if (c == kCalibratedCode) {
      // A missing calibration resolves to a dark output and not to the uncalibrated maximum.
      if (!limits.calCurrent[k]) CLogger::Print("Quenby max current unavailable. Set as ZERO.\n");
      dst.pulse[k].current = limits.calCurrent[k];
    } else {
      // Never above the projector's maximum for the output, when it has one.
      dst.pulse[k].current = limits.maxCurrent[k] && c > limits.maxCurrent[k] ? limits.maxCurrent[k] : c;
    }
  }
  if (static_cast<uint32_t>(src.pulse[k].delay) != kUnchanged) dst.pulse[k].delay = src.pulse[k].delay;
  uint32_t const w = Width(src, k);
  if (w == kUnchanged) return;
  uint32_t v = w;
  // Only output 2 has a calibrated width; the code gives 0 on the others. With a calibrated width
  // of 500 the two codes give 500 and 250.
  if (w == kCalibratedCode) v = k == 2 ? limits.calPulseWidth : 0;
  if (w == kHalfCalibratedCode) v = k == 2 ? limits.calPulseWidth / 2 : 0;
  dst.pulse[k].width = static_cast<int32_t>(v);
}

// One call can change a mode, a pattern step, or both. The top bits of src->flags choose,
// src->entry names the step and value is its repeat count.
void CICProjector::ProjectorLUTUpdate(ProjectorMode const* src, uint32_t index, uint32_t value) {
  if (!lut || !src) return;
  // The pattern step is written before the index is checked, so that a
  // terminator (a mode index of 64 or more) really ends the pattern.
  bool const writeStep = (src->flags & kPatternWrite) && src->entry < kPatternSteps;
  if (index >= kModes) {
    // An index past the table is accepted only as a pure pattern write. Saturating matters here:
    // cut to 16 bits, index 65536 would become mode 0 and the pattern would run on.
    if (writeStep && (src->flags & kKeepEntry)) {
      host->Lock();
      pattern[src->entry] = {static_cast<uint16_t>(index > 0xFFFF ? 0xFFFF : index),
                             static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value)};
      host->Unlock();
      return;
    }
    YOMBLE_ERR(kDbgLevelError, "%s: Invalid projector mode index %d\n", name, static_cast<int>(index));
    return;
  }
  // Read before the merge, since ResolveGroup takes its maxima and calibrated values from limits.
  if (driver) driver->GetProjectorSpec(&limits);
  host->Lock();
  IRProjectorControl& e = lut[index];
  if (!(src->flags & kKeepEntry)) {
    e.flags |= IRProjectorControl::kValid;
    for (uint32_t k = 0; k < 5; ++k) ResolveGroup(e.mode, *src, k);
    // The driver gets a copy, so nothing it does to the mode can reach the caller's const source.
    ProjectorMode copy = *src;
    e.pulseWidth = driver ? driver->GetPrimaryPulseWidth(&copy) : PrimaryPulseWidth(*src);
  }
  // Bit 31 leaves the entry as it is, its flags too (the sequence command
  // names loop markers this way, which must keep theirs).
  if (!(src->flags & (kKeepFlags | kKeepEntry)) && (e.flags & IRProjectorControl::kValid)) {
    // The mask drops the command bits and keeps the loop markers. The entry field changes meaning
    // here: in src it was a step number, in the table it is the pulse width.
    e.mode.flags = src->flags & 0xFFFFFF;
    e.mode.entry = e.pulseWidth;
  }
  if (writeStep) pattern[src->entry] = {static_cast<uint16_t>(index), static_cast<uint16_t>(value > 0xFFFF ? 0xFFFF : value)};
  if (options & kOptPrintLut) {
    ProjectorMode const& m = e.mode;
    CLogger::Print("%s - [%d]:  %d, {%d %d, %d}, {%d, %d, %d}, {%d, %d, %d}, {%d, %d, %d}\n", name,
                   static_cast<int>(index), static_cast<int>(e.pulseWidth), static_cast<int>(m.pulse[0].current),
                   m.pulse[0].delay, m.pulse[0].width, static_cast<int>(m.pulse[1].current), m.pulse[1].delay,
                   m.pulse[1].width, static_cast<int>(m.pulse[2].current), m.pulse[2].delay, m.pulse[2].width,
                   static_cast<int>(m.pulse[3].current), m.pulse[3].delay, m.pulse[3].width);
  }
  host->Unlock();
}

// Arming needs a table. When a pattern is refused, an older table stays and is the one armed.
// BuildCtrlTbl may call Stop, which locks again, so the host lock has to nest.
void CICProjector::ProjectorSeqCreate(bool arm) {
  if (!IsProjector()) return;
  host->Lock();
  BuildCtrlTbl();
  if (arm && table) armed = true;
  host->Unlock();
}

// Expands the pattern into one entry per frame plus one per loop end, in two passes: the first
// counts, the second writes. Both must apply the same rules in the same order, or the second
// writes past the allocation.
void CICProjector::BuildCtrlTbl() {
  if (!lut) return;
  // The steps the pattern asks for, counted as they are written, in 64
  // bits (64 steps of up to 65535 repeats of up to 256 frames).
  uint32_t steps = 0;
  while (steps < kPatternSteps && pattern[steps].mode < kModes) ++steps;
  // With one flood frame per step, the pattern loop start, mode times 3, loop end times 5 counts
  // (1 + 1) * 3 + 1 = 7 entries.
  uint64_t total = 0;
  bool pending = false;
  for (uint32_t s = 0; s < steps; ++s) {
    uint32_t const flags = lut[pattern[s].mode].mode.flags;
    if (flags & kLoopStart) {
      pending = true;
    } else if (pattern[s].repeat == 0) {
    } else if ((flags & kLoopEnd) && pending) {
      // A loop end takes one entry whatever its repeat count. Without an open loop it falls
      // through and counts as an ordinary mode.
      ++total;
      pending = false;
    } else {
      total += (static_cast<uint64_t>(floodPerStep) + 1) * pattern[s].repeat;
    }
  }
  // Refusing here leaves the present table untouched, so the old sequence goes on playing.
  if (total > kMaxSteps) {
    YOMBLE_ERR(kDbgLevelError, "%s: projector pattern of %llu steps refused (at most %llu)\n", name,
               static_cast<unsigned long long>(total), static_cast<unsigned long long>(kMaxSteps));
    return;
  }
  // An empty pattern is a request to stop, not an error.
  if (total == 0) {
    Stop(false);
    return;
  }
  // The extra entry past the end is the lead-in slot that ProjectorCtrlUpdate fills when it
  // switches tables.
  auto* t = static_cast<IRProjectorControl*>(_yombleMalloc((total + 1) * sizeof(IRProjectorControl)));
  if (!t) {
    YOMBLE_ERR(kDbgLevelError, "%s ERROR: cannot allocate memory.\n", name);
    return;
  }
  for (uint64_t i = 0; i <= total; ++i) t[i] = IRProjectorControl{};
  if (options & kOptPrintTables) {
    CLogger::Print("%s: Projector Modes:\n", name);
    for (uint32_t i = 0; i < kModes + 1; ++i) {
      ProjectorMode const& m = lut[i].mode;
      CLogger::Print("    #%02d:  %x, %d, {%d %d, %d}, {%d, %d, %d}, {%d, %d, %d}, {%d, %d, %d}\n", static_cast<int>(i),
                     m.flags, static_cast<int>(lut[i].pulseWidth), static_cast<int>(m.pulse[0].current),
                     m.pulse[0].delay, m.pulse[0].width, static_cast<int>(m.pulse[1].current), m.pulse[1].delay,
                     m.pulse[1].width, static_cast<int>(m.pulse[2].current), m.pulse[2].delay, m.pulse[2].width,
                     static_cast<int>(m.pulse[3].current), m.pulse[3].delay, m.pulse[3].width);
    }
    char text[16 * 12 + 1] = {};
    size_t used = 0;
    for (uint32_t i = 0; i < 16 && used < sizeof(text) - 1; ++i) {
      int const w = snprintf(text + used, sizeof(text) - used, " %d.%d,", pattern[i].mode, pattern[i].repeat);
      if (w < 0) break;
      // snprintf returns the length it wanted, so used can pass the end of the buffer when the
      // text is cut. The loop condition then ends the loop before the remaining size would wrap.
      used += static_cast<size_t>(w);
    }
    CLogger::Print("\n    Pattern: [%s]\n\n", text);
  }
  uint32_t p = 0;
  bool loopPending = false;
  uint32_t loopStart = 0;
  for (uint32_t s = 0; s < steps; ++s) {
    IRProjectorControl const& e = lut[pattern[s].mode];
    uint32_t const repeat = pattern[s].repeat;
    // The start marker only notes where the loop body begins. A second start before an end
    // replaces the first, so loops do not nest.
    if (e.mode.flags & kLoopStart) {
      loopPending = true;
      loopStart = p;
      continue;
    }
    if (repeat == 0) continue;
    if ((e.mode.flags & kLoopEnd) && loopPending) {
      // For the pattern above this is entry 6, with index 0 and count 5: Control jumps back to
      // entry 0 until the body has played five times.
      IRProjectorControl& end = t[p++];
      end.flags = IRProjectorControl::kValid;
      end.count = repeat;
      end.index = loopStart;
      end.mode.flags = kBuiltLoopEnd;
      loopPending = false;
      continue;
    }
    for (uint32_t r = 0; r < repeat; ++r) {
      // Flood frames come before every repeat of the mode, not once per step.
      for (uint32_t f = 0; f < floodPerStep; ++f) {
        IRProjectorControl& fl = t[p++];
        fl = lut[kModes];
        fl.index = f;
        fl.flags |= IRProjectorControl::kFlood;
      }
      IRProjectorControl& m = t[p++];
      m = e;
      m.mode.flags = kExplicitWidth;
      // The repeat number, from 0, which MetaUpdate can report for the frame.
      m.index = r;
      m.mode.entry = m.pulseWidth;
    }
  }
  // The table's length is the steps written: loop markers take no frame.
  if (p == 0) {
    _yombleFree(t);
    Stop(false);
    return;
  }
  // Ownership of t passes on here, also when the call fails.
  ProjectorCtrlUpdate(t, p);
}

// Puts a new table in play. It takes over t, which must hold n + 1 entries, and frees it on
// failure, leaving the old table running. The caller holds the host lock.
void CICProjector::ProjectorCtrlUpdate(IRProjectorControl* t, uint32_t n) {
  if (!t || n == 0) {
    if (t) _yombleFree(t);
    return;
  }
  auto* left = static_cast<uint32_t*>(_yombleMalloc((static_cast<uint64_t>(n) + 1) * sizeof(uint32_t)));
  if (!left) {
    _yombleFree(t);
    YOMBLE_ERR(kDbgLevelError, "%s ERROR: cannot allocate memory.\n", name);
    return;
  }
  // Working copies of the loop counts. Control counts these down so that the built counts stay
  // intact for the next pass.
  for (uint32_t i = 0; i <= n; ++i) left[i] = i < n ? t[i].count : 0;
  if (table) {
    // The entry due next in the old table is carried into the spare slot and played once, so the
    // change does not cut it off. The copy must precede TableFree, which also zeroes the count
    // used in the bound.
    t[n] = table[controlIndex < count + 1 ? controlIndex : 0];
    // On a frame, kEndless sends Control to entry 0 next; the spare slot therefore plays one time
    // and is never reached again by wrapping.
    t[n].count = IRProjectorControl::kEndless;
    controlIndex = n;
    TableFree();
  } else if (static_cast<int32_t>(current()->frameCounter) >= 0 && t[0].pulseWidth < ae.exposure) {
    // The first frame is shorter than the exposure: it stays dark.
    t[n] = t[0];
    for (auto& g : t[n].mode.pulse) g.current = 0;
    t[n].count = IRProjectorControl::kEndless;
    controlIndex = n;
  }
  // An index left from a longer table would point past this one.
  if (controlIndex > n) controlIndex = 0;
  table = t;
  remaining = left;
  count = n;
  if (options & kOptPrintTables)
    for (uint32_t i = 0; i <= n; ++i) PrintMode(name, i, table[i]);
}

// Builds a table only if there is none. The handshake in DeviceControl polls for up to 100 rounds
// of at least 1 ms, and the host lock is held all that time.
void CICProjector::ProjectorPowerOn(bool streaming) {
  if (!IsProjector()) return;
  host->Lock();
  driver->PowerOn();
  if (!table) BuildCtrlTbl();
  if (table) armed = true;
  if (streaming) {
    // The drivers answer the state (3 active, 4 idle); the byte they fill
    // is their raw register.
    uint8_t raw = 0;
    uint32_t const state = driver->ProjectorState(false, &raw);
    if (state == 3 || state == 4)
      YOMBLE_WRN(kDbgLevelWarning, "Projector already in idle/active state\n");
    else
      DeviceControl(true, 0);
  }
  host->Unlock();
}

// Marks the request only; the driver is not called here. Clearing the flags drops kFired, so the
// frame no longer counts as lit by the table.
void CICProjector::ProjectorPowerOff() {
  if (!IsProjector()) return;
  host->Lock();
  runState = kPowerOffAtPulse;
  current()->flags = 0;
  host->Unlock();
}

void CICProjector::StateTracePrint() {
  for (uint32_t i = 0; i < traceCount; ++i) {
    CLogger::Print("   %02x @ %u\n", trace[i].state, trace[i].timeUs);
    // A full trace of 104 entries prints with 13 pauses, 104 ms in all.
    if ((i + 1) % 8 == 0) host->DelayMs(8);
  }
}

// Switches the device on or off. On with code 0 runs the power-up handshake, while other codes
// return after the torch call. Off with code 6 is the fault stop. The outcome is not returned: a
// handshake that fails is logged and goes to ProjectorErrorFilter or is reported as not allowed.
void CICProjector::DeviceControl(bool on, uint32_t code) {
  if (!IsProjector()) return;
  // The state the driver answers (1 to 3 valid, 3 active); the trace
  // keeps the raw byte it read with it.
  auto traceRead = [this] {
    uint8_t raw = 0;
    uint32_t const state = driver->ProjectorState(false, &raw);
    // Once 104 entries are kept, further reads still answer the state but are not recorded.
    if (traceCount < 104) trace[traceCount++] = {raw, static_cast<uint32_t>(IspUs())};
    return state;
  };
  if (!on) {
    // Checked only after a handshake that succeeded, and once per power-up.
    if (companionEnabled) {
      uint32_t const s = driver->GetProjectorStatus(eProjectorComponentCapacitance, false);
      if (s != 0x15) CLogger::Print("%d INVALID HL status %x\n", 0, s);
      companionEnabled = 0;
    }
    driver->Standby(code != 6);
    // Closes the open window and forgets it. Window 1 is left out here.
    if (!(options & kOptNoWindowSignals) && ae.windowState != 0 && ae.windowId != 1) {
      HeskerSignal(ae.windowId, 0, 0);
      ae.windowId = 0xFF;
      currentWindow = 0xFF;
    }
    return;
  }
  driver->LEDTorchControl(code);
  // A check for the log only: the torch call above has already been made.
  if ((code == 1 || code == 2) && (runState == kOff || runState == kStopAtPulse)) {
    // What the driver would fire: its own current mode where it keeps one.
    ProjectorMode const m = Fired();
    if (m.pulse[0].current || m.pulse[1].current || m.pulse[2].current) {
      CLogger::Print("trying to config projector in OFF state!\n");
      CLogger::Print("ProjectorDeviceControl: expo %d {%d, %d, %d, %d, %d} - @ %llu uS\n",
                     static_cast<int>(programmedExposure), static_cast<int>(m.pulse[0].current),
                     static_cast<int>(m.pulse[1].current), static_cast<int>(m.pulse[2].current),
                     static_cast<int>(m.pulse[3].current), static_cast<int>(m.pulse[4].current),
                     static_cast<unsigned long long>(IspUs()));
    }
  }
  if (code != 0) return;
  // The power-up handshake: the projector reports active within 100 ms.
  traceCount = 0;
  uint64_t const begin = IspUs();
  // This counts polls, not time. An invalid state adds two more waits of 1 ms and the trace print,
  // so the loop can last well over 100 ms.
  for (int left = 100; left > 0; --left) {
    host->DelayMs(1);
    uint32_t const s = traceRead();
    if (s < 1 || s > 3) {
      CLogger::Print("INVALID ProjectorState %x\n", s);
      host->DelayMs(1);
      traceRead();
      host->DelayMs(1);
      traceRead();
      StateTracePrint();
    } else if (s == 3) {
      companionStatus = driver->GetProjectorStatus(eProjectorComponentCapacitance, false);
      if (companionStatus != 0x15) CLogger::Print("enable INVALID HL status %x\n", companionStatus);
      companionEnabled = 1;
      return;
    }
    // Repeats the power-on call after poll 4 and then after every 16th, seven times if the
    // projector never answers.
    if ((left - 1) % 16 == 0) driver->LEDTorchControl(0);
  }
  uint8_t last = traceCount ? static_cast<uint8_t>(trace[traceCount - 1].state) : 0;
  CLogger::Print("Projector state invalid! %x. (%d %d) (%llu - %llu\n", last, 100, static_cast<int>(traceCount),
                 static_cast<unsigned long long>(begin), static_cast<unsigned long long>(IspUs()));
  // The driver's errors are read only if it was allowed to switch on; otherwise the lock explains
  // the missing state.
  if (driver->LockStateGet() == CStrobeDriver::kOnAllowed) {
    traceRead();
    StateTracePrint();
    ProjectorError err;
    driver->GetProjectorErrors(&err);
    uint64_t a = 0, b = 0;
    // The first 16 bytes of the error record as two words for the log; memcpy avoids reading it
    // through another type.
    std::memcpy(&a, &err, 8);
    std::memcpy(&b, reinterpret_cast<uint8_t const*>(&err) + 8, 8);
    YOMBLE_ERR(kDbgLevelError, "Projector error: 0x%016llx 0x%016llx\n", static_cast<unsigned long long>(a),
               static_cast<unsigned long long>(b));
    ProjectorErrorFilter(0xFFFFFFFF);
  } else {
    YOMBLE_ERR(kDbgLevelError, "Projector on not allowed!\n");
  }
}

// Starts from the armed table if there is one, else from the stored request. Init must have run,
// or the call does nothing.
void CICProjector::Start(sICProjectorFrame const& frame) {
  if (!IsProjector() || !lut) return;
  companionEnabled = 0;
  if (!timer) {
    timer = host->TimerBorrow();
    // The timer's address only with the programming prints (transcripts
    // carry no host addresses otherwise).
    if (timer && (options & kOptPrintProgram))
      CLogger::Print("Projector timer: %p (%zu %f %llu)\n", static_cast<void*>(timer), size_t{0}, 0.0,
                     static_cast<unsigned long long>(IspUs()));
  }
  currentWindow = pendingWindow = 0xFF;
  ae.windowId = 0xFF;
  controlIndex = 0;
  PulseAreaClear();
  if (options & kOptPrintProgram) CLogger::Print("ProjectorStart - @ %llu uS\n", static_cast<unsigned long long>(IspUs()));
  driver->Reset();
  // Without the apply option the driver's own recovery setting is left alone.
  if (options & kOptRecoveryApply) driver->SetErrorRecovery((options & kOptRecoveryValue) != 0);
  sProjectorTemperature t;
  driver->ProjectorTemperatureReadGet(&t);
  // A cold projector gets the other flood level: -10 degrees gives 0xCC. A reading of -273 or less
  // is not believed and gives 0xFF, as does NaN.
  floodCode = (t.value[0] < -4.0f && t.value[0] > -273.0f) ? 0xCC : 0xFF;
  if (!armed || !table) {
    if (options & kOptPrintProgram)
      CLogger::Print(" %s ProjectorStart: s %x f %x e %d g %x\n", name, request.type, request.frameRate,
                     static_cast<int>(request.exposure), request.gain);
    // Held off by the budget: no flood either.
    if (!request.exposure || safety.state == 3) {
      driver->ProjectorModeControl(eStrobeTypeDefault, 0, 0xFF, programmedExposure, &ae.mode);
    } else {
      programmedExposure = request.exposure;
      uint32_t const type = request.type;
      driver->ProjectorModeControl(static_cast<eStrobeType>(type), 0, type == eStrobeTypeFlood ? floodCode : 0xFF,
                                   programmedExposure, &ae.mode);
      ProjectorAddFloodFrame();
    }
    if (request.frameRate) pendingFrameRate = request.frameRate;
    if (request.gain) gain = request.gain;
    // The request serves one start. A later start without a new one finds exposure 0 and takes the
    // default type above.
    request = sStartRequest{};
  } else {
    // Entry 0 is programmed here without advancing controlIndex, so the first Control call takes
    // entry 0 again.
    ae.mode = table[controlIndex].mode;
    // Held off by the budget: the first frame stays dark too.
    if (safety.state == 3)
      for (auto& g : ae.mode.pulse) g.current = 0;
    driver->ProjectorModeControl(&ae.mode);
    uint32_t const pw = table[controlIndex].pulseWidth;
    // programmedExposure follows only what the host accepted, because Control decides by it
    // whether a pulse covers the exposure.
    if (host->ExposureTimeUpdate(pw) == 0)
      programmedExposure = pw;
    else
      YOMBLE_ERR(kDbgLevelError, "ProjectorStart ExposureTimeUpdate FAILed.\n");
  }
  DeviceControl(true, 0);
  uint16_t kind = 0;
  driver->IsPDECompatible(&ae.mode, nullptr, &kind, nullptr);
  pulses[writeIndex].kind = kind;
  // Microseconds to sensor lines, multiplied in 64 bits since rate times time can exceed 32. At
  // 30000 lines a second, 500 us are 15 lines.
  limits.floodTimingLines =
      static_cast<uint32_t>(static_cast<uint64_t>(host->SensorLineRate()) * limits.floodTimingUs / 1000000);
  if (!(options & kOptPresenceOff)) {
    host->PresenceProjectorRun(true);
    // Remembered so that Stop undoes the presence state even if the option changes in between.
    presenceTold = true;
    if (armed && table) {
      currentWindow = 1;
      HeskerSignal(1, 1, frame.periodUs);
    }
  }
  runState = kRunning;
  driver->StrobePulseCountGet(true);
}

// Ends the run and drops table and arming, so a restart needs a new table or request. A fault stop
// also clears protection. The stopping flag makes a nested call return at once.
void CICProjector::Stop(bool fault) {
  if (!IsProjector() || runState == kOff || stopping) return;
  stopping = true;
  host->Lock();
  if (fault) {
    ProjectorErrorFilter(0xFFFFFFFF);
    driver->EnterProtectionMode(false, 0);
    protection = false;
    DeviceControl(false, 6);
    // An episode still reported outlives the stop: a restart does not get
    // a fresh budget while the device is in a pocket or an object is close.
    if (!safety.inPocket && !safety.closeObject) SafetyClear();
  } else {
    DeviceControl(false, 1);
  }
  TableFree();
  armed = false;
  controlIndex = 0;
  if (current()) current()->flags = 0;
  host->Unlock();
  // The presence and timer calls are made after the host lock is released.
  if ((presenceTold || !(options & kOptPresenceOff)) && host->PresenceAvailable()) {
    if (ae.windowState != 0) HeskerSignal(ae.windowId, 0, 0);
    ae.windowId = 0xFF;
    host->PresenceProjectorRun(false);
    presenceTold = false;
  }
  runState = kOff;
  if (timer) {
    host->TimerReturn(timer);
    timer = nullptr;
  }
  stopping = false;
}

// A one-shot: the request is cleared as it is served. The frame lasts half the calibrated width,
// so 1000 us at 30000 lines a second queue 15 lines.
void CICProjector::ProjectorAddFloodFrame() {
  if (!floodFrameRequest) return;
  floodFrameRequest = 0;
  host->FloodFrameQueue(
      static_cast<uint32_t>(static_cast<uint64_t>(host->SensorLineRate()) * (limits.calPulseWidth / 2) / 1000000));
}

// Only bit 0 of the driver's answer counts. The caller must have checked that there is a driver.
bool CICProjector::Firing(uint32_t rate, bool* isFlood, uint32_t* budget) {
  return (driver->ProjectorIsFiring(rate, isFlood, budget) & 1) != 0;
}

uint32_t CICProjector::PulseWidthNow() const { return ae.mode.entry; }

// With an armed table the frame must also have been lit by Control; without one, the driver's view
// of the fired mode decides alone.
bool CICProjector::DepthFrame() const {
  if (!IsProjector() || !lut || runState != kRunning) return false;
  if (armed && table && !(current()->flags & IRProjectorControl::kFired)) return false;
  ProjectorMode probe = Fired();
  return driver->IsPDECompatible(&probe, nullptr, nullptr, nullptr) == 1;
}

// The driver's own mode comes first, as it may differ from what was last asked for. The reference
// can point into ae, so callers that keep the mode copy it.
ProjectorMode const& CICProjector::Fired() const {
  ProjectorMode const* fired = driver->ProjectorModeGet();
  return fired ? *fired : ae.mode;
}

// The per-frame step: safety check, then this frame's entry to the driver, then the exposure for
// the next frame. Without a table only the checks and the temperature read remain.
void CICProjector::Control(sICProjectorFrame const& frame) {
  if (!IsProjector() || !lut) return;
  host->Lock();
  // Counts frames only once something else has made it nonzero.
  if (overcurrentFrames) ++overcurrentFrames;
  uint32_t const safe = ProjectorSafetyCheck(frame);
  if (errorPolling) ProjectorErrorFilter(0xFFFFFFFF);
  if (table && count) {
    if (controlIndex > count) controlIndex = 0;
    IRProjectorControl const& e = table[controlIndex];
    IRProjectorControl* cur = current();
    // The assignment below overwrites the whole record, so the running frame number is saved
    // across it.
    uint32_t const frames = cur->frameCounter;
    *cur = e;
    cur->frameCounter = frames + 1;
    ae.mode = e.mode;
    // A pulse must last at least as long as the exposure. A width of 500 passes an exposure of 400
    // and fails one of 800; a failed frame is not programmed at all.
    bool const longEnough = e.pulseWidth >= programmedExposure ||
                            (programmedExposure == 0xFFFFFFFF && e.pulseWidth >= ae.exposure);
    if (armed && longEnough && safe) {
      // The pulse is shortened to the exposure: 400 in that example, not the table's 500.
      ae.mode.entry = programmedExposure;
      ae.mode.flags = kExplicitWidth;
      // Held off: only the pulse the protection lets through is lit.
      bool const lit = safety.state != 3 || HeldOffPulse();
      if (!lit)
        for (auto& g : ae.mode.pulse) g.current = 0;
      driver->ProjectorModeControl(&ae.mode);
      DeviceControl(true, 1);
      programmingTime = IspUs();
      // MetaUpdate and DepthFrame read this flag, so it is set only for a frame that was both
      // programmed and allowed to light.
      if (lit)
        cur->flags |= IRProjectorControl::kFired;
      else
        cur->flags &= ~IRProjectorControl::kFired;
    } else {
      cur->flags &= ~IRProjectorControl::kFired;
    }
    // From the last entry this wraps to 0, so a table repeats until it is replaced or stopped.
    uint32_t next = e.count == IRProjectorControl::kEndless ? 0 : (controlIndex + 1) % count;
    IRProjectorControl const& n = table[next];
    if (n.mode.flags == kBuiltLoopEnd) {
      bool jump = n.count == IRProjectorControl::kEndless;
      // A loop end takes no frame of its own. With count 3 the counter goes 3, 2, 1 over two jumps
      // back, and the third arrival moves on: the body plays three times in all.
      if (!jump && remaining[next] > 1) {
        --remaining[next];
        jump = true;
      } else if (!jump) {
        remaining[next] = n.count;  // the next pass plays the loop as built
      }
      next = jump ? (n.index < count ? n.index : 0) : (next + 1) % count;
    }
    controlIndex = next;
    uint32_t const pw = table[next].pulseWidth;
    // Set one frame ahead, so the next call finds its pulse as long as the exposure. If the host
    // refuses, the old value stays and the next frame lights only if it covers that.
    if (pw != programmedExposure && pw != 0) {
      if (host->ExposureTimeUpdate(pw) == 0)
        programmedExposure = pw;
      else
        CLogger::Print("ProjectorControl ExposureTimeUpdate FAILed.\n");
    }
  }
  host->Unlock();
  temperature = sProjectorTemperature{};
  temperature.windowSignal = !(options & kOptNoPresenceMessages) && ((monitorFlags & 2) || table) ? 1 : 0;
  temperatureStatus = driver->ProjectorTemperatureReadGet(&temperature);
  // These flags are only added to here; a later good reading does not clear them.
  if (temperatureStatus & 2) errorFlags |= kFlagTemperatureLow;
  if (temperatureStatus & 4) errorFlags |= kFlagTemperatureHigh;
  if (temperature.extraStatus & 2) errorFlags |= kFlagTemperatureExtra;
  ae.temperature = temperature.value[2];
}

// The window update follows Control because Control sets ae.mode and moves controlIndex; the
// configuration check brackets both.
void CICProjector::FrameSync(sICProjectorFrame const& frame) {
  if (!IsProjector() || !lut) return;
  ProjectorConfigCheck(0, frame);
  Control(frame);
  UpdateHeskerWindow(frame);
  ProjectorConfigCheck(1, frame);
}

// Runs at the frame's start and again later with atFrameStart false. The section takes 84 bytes,
// the last word being at offset 80; a smaller buffer counts as no section.
void CICProjector::MetaUpdate(bool atFrameStart, uint8_t* s, uint32_t bytes) {
  if (!IsProjector() || !lut) return;
  // The frame start's state (the pattern kind, the AE record's exposure and
  // projector type, the temperature notifications) is kept whether or not
  // the host asked for the section: the frame's depth and face paths read
  // the projector type.
  bool const section = s && bytes >= 84;
  if (!section && !atFrameStart) return;
  IRProjectorControl const& cur = *current();
  ProjectorMode const& m = ae.mode;
  bool const fired = (armed && (cur.flags & IRProjectorControl::kFired)) || ae.projectorType != 0;
  uint16_t kind = 0, second = 0;
  ProjectorMode probe = Fired();
  driver->IsPDECompatible(&probe, nullptr, &kind, &second);
  if (atFrameStart) {
    if (section) PutU16(s, 0, 0x100A);
    pulses[lastPulse].kind = kind;
    // With a table the record's exposure follows the width in ae.mode; a width of 0 leaves the old
    // value.
    if (table && m.entry) ae.exposure = m.entry;
    switch (kind) {
      case 1: ae.projectorType = 5; break;
      case 2:
      case 5: ae.projectorType = 4; break;
      case 3: ae.projectorType = 6; break;
      case 4: ae.projectorType = 7; break;
      case 0x1000: ae.projectorType = 3; break;
      // A kind not listed counts as no projector, and the fired test above reads 0 that way.
      default: ae.projectorType = 0; break;
    }
    // Flipping the top bit makes the unsigned values sort like the temperatures: -10 degrees gives
    // 0x7FFFFEC0, 0 gives 0x80000000 and 25 gives 0x80000320.
    if (temperatureStatus & 2) host->ErrorNotify(8, static_cast<uint32_t>(Scaled(temperature.value[2])) ^ 0x80000000u);
    if (temperatureStatus & 4) host->ErrorNotify(9, static_cast<uint32_t>(Scaled(temperature.value[6])) ^ 0x80000000u);
  }
  if (!section) return;
  PutU16(s, 2, fired ? 1 : 0);
  PutU16(s, 4, kind == 0 ? 8 : kind == 0x1000 ? 3 : 1);
  PutU16(s, 6, (cur.flags & IRProjectorControl::kFired) && cur.count ? cur.index : 0);
  PutU32(s, 8, 0);
  PutU32(s, 12, m.entry);
  PutU32(s, 16, m.pulse[0].current);
  PutU32(s, 20, m.pulse[1].current);
  PutU32(s, 24, m.pulse[2].current);
  PutU16(s, 28, kind);
  PutU16(s, 30, second);
  // The section's order differs from the driver's: offset 32 takes value 1, offset 48 takes value
  // 0.
  static constexpr int kOrder[6] = {1, 2, 4, 5, 0, 3};
  for (int i = 0; i < 6; ++i) PutS32(s, static_cast<uint32_t>(32 + 4 * i), temperature.value[kOrder[i]]);
  PutU32(s, 56, m.pulse[3].current);
  PutU32(s, 60, m.pulse[4].current);
  PutS32(s, 64, temperature.value[6]);
  PutU16(s, 68, (cur.flags & IRProjectorControl::kFlood) ? 1 : 0);
  // Throttle and error words are reported once and then cleared. As calls without a section have
  // returned by now, the words wait until a buffer takes them. Bit 31 marks a throttle not yet
  // reported; the other bits stay.
  if (!atFrameStart) {
    PutU32(s, 72, (throttle & 0x80000000u) ? throttle : 0);
    throttle &= ~0x80000000u;
    PutU32(s, 76, errorWord1);
    PutU32(s, 80, errorWord2);
    errorWord1 = errorWord2 = 0;
  }
  if (options & kOptPrintTemperature)
    CLogger::Print("ProjectorTemp: %d - {%0.3f, %0.3f, %0.3f}, {%0.3f, %0.3f, %0.3f}, %0.1f, %0.1f @%llu\n",
                   static_cast<int>(temperatureStatus), static_cast<double>(temperature.value[0]),
                   static_cast<double>(temperature.value[1]), static_cast<double>(temperature.value[2]),
                   static_cast<double>(temperature.value[3]), static_cast<double>(temperature.value[4]),
                   static_cast<double>(temperature.value[5]), static_cast<double>(temperature.value[6]), 0.0,
                   static_cast<unsigned long long>(IspUs()));
}

// Programs a pulse outside the table: kind 0 takes the given mode with exposureUs as its width,
// any other kind lets the driver choose by strobe type.
void CICProjector::UpdateFire(uint32_t kind, uint32_t strobeType, uint32_t strobeParam, ProjectorMode const& mode,
                              uint32_t exposureUs) {
  if (!IsProjector() || !lut) return;
  host->Lock();
  // Held off: as the per-frame programming, only the pulse the protection
  // lets through carries a current.
  bool const lit = safety.state != 3 || HeldOffPulse();
  if (kind == 0) {
    ae.mode = mode;
    ae.mode.flags = kExplicitWidth;
    ae.mode.entry = exposureUs;
    if (!lit)
      for (auto& g : ae.mode.pulse) g.current = 0;
    driver->ProjectorModeControl(&ae.mode);
  } else {
    // Flood uses the level Start chose from the temperature; other types take 0xFF.
    uint32_t const level = strobeType == eStrobeTypeFlood ? floodCode : 0xFF;
    // Held off, the driver gets the default type and no parameter, the same type Start uses when
    // the budget blocks it.
    driver->ProjectorModeControl(lit ? static_cast<eStrobeType>(strobeType) : eStrobeTypeDefault,
                                 lit ? strobeParam : 0, level, exposureUs, &ae.mode);
  }
  DeviceControl(true, 1);
  programmingTime = IspUs();
  host->Unlock();
}
