// The projector's host-loaded scripts (a control table, or the frame-timing
// test table) and its debug entry.
#include <cstring>

#include "bsp/heap.h"
#include "camera/ic_projector.h"
#include "camera/ic_scripts.h"
#include "camera/strobe_driver.h"
#include "yomble/logger.h"

namespace {

constexpr uint32_t kScriptMax = 64 * 1024;
constexpr uint32_t kBadParameters = 0xFFFFFFFB, kNoMemory = 0xFFFFFFFF;
constexpr int kValues = 20;
constexpr uint32_t kLoopStartCode = 240, kLoopEndCode = 241, kEndlessFrom = 16777215;
constexpr uint32_t kModeValues = 6, kTimingValues = 12;
constexpr size_t kTimingWords = 7;

int32_t Value(float const* v, int i) {
  int32_t x;
  std::memcpy(&x, &v[i], 4);
  return x;
}

// The values a parsed line holds: the parser counts those a space follows.
int ValuesOf(int result) { return result > 0 ? (result + 1 > kValues ? kValues : result + 1) : 0; }

}  // namespace

uint32_t CICProjector::ScriptSet(unsigned long channel, char const* text, uint32_t length) {
  if (!length || !text || length > kScriptMax) {
    YOMBLE_ERR(kDbgLevelError, "%s ERROR: ch %lu, script parameters invalid %x %u\n", name, channel,
               text ? 1u : 0u, length);
    return kBadParameters;
  }
  uint64_t const bytes = static_cast<uint64_t>(length) + 82;
  auto* copy = static_cast<char*>(_yombleMalloc(bytes));
  if (!copy) {
    YOMBLE_ERR(kDbgLevelError, "%s ERROR: cannot allocate memory.\n", name);
    return kNoMemory;
  }
  std::memcpy(copy, text, length);
  std::memset(copy + length, 0, bytes - length);
  uint32_t lines = 1;
  for (uint32_t i = 0; i < length; ++i)
    if (copy[i] == '\r' || copy[i] == '\n') {
      copy[i] = 0;
      ++lines;
    }
  bool const timingScript = length >= 13 && std::strncmp(copy, "#!framelength", 13) == 0;
  // At most one step or entry a line, and never more than a table holds.
  uint64_t const capacity = lines < kMaxSteps ? lines : kMaxSteps;
  void* out = timingScript ? _yombleMalloc(capacity * kTimingWords * sizeof(uint16_t))
                           : _yombleMalloc((capacity + 1) * sizeof(IRProjectorControl));
  if (!out) {
    _yombleFree(copy);
    YOMBLE_ERR(kDbgLevelError, "%s ERROR: cannot allocate memory.\n", name);
    return kNoMemory;
  }
  if (timingScript) CLogger::Print("%s misc script.\n", name);
  auto* steps = static_cast<IRProjectorControl*>(out);
  auto* entries = static_cast<uint16_t*>(out);
  uint32_t n = 0;
  bool loopPending = false;
  uint32_t loopStart = 0;
  char const* line = copy;
  char const* const end = copy + length;
  for (uint32_t l = 0; l < lines && line <= end && n < capacity; ++l) {
    size_t const len = std::strlen(line);
    float v[kValues] = {};
    int const values = ValuesOf(CICParseScriptCmd(line, len, v, kValues, 0));
    char const* const at = line;
    line += len + 1;
    if (values == 0) continue;
    if (timingScript) {
      if (values < static_cast<int>(kTimingValues)) {
        YOMBLE_WRN(kDbgLevelWarning, "%s: timing line %u of %d values skipped\n", name, l, values);
        continue;
      }
      static constexpr int kPick[6] = {1, 3, 7, 9, 11, 5};
      uint16_t* e = &entries[kTimingWords * n];
      for (int k = 0; k < 6; ++k) e[k] = static_cast<uint16_t>(Value(v, kPick[k]));
      e[6] = static_cast<uint16_t>(n);
      ++n;
      continue;
    }
    uint32_t const code = static_cast<uint32_t>(Value(v, 0));
    if (code == kLoopStartCode) {
      loopPending = true;
      loopStart = n;
      continue;
    }
    if (code == kLoopEndCode) {
      if (!loopPending) {
        YOMBLE_WRN(kDbgLevelWarning, "%s: loop end without a loop start skipped (%s)\n", name, at);
        continue;
      }
      IRProjectorControl& s = steps[n++];
      s = IRProjectorControl{};
      s.flags = IRProjectorControl::kValid;
      uint32_t const c = static_cast<uint32_t>(Value(v, 1));
      s.count = c >= kEndlessFrom ? IRProjectorControl::kEndless : c;
      s.index = loopStart;
      s.mode.flags = 0xA000;
      loopPending = false;
      continue;
    }
    if (values < static_cast<int>(kModeValues)) {
      YOMBLE_WRN(kDbgLevelWarning, "%s: mode line %u of %d values skipped\n", name, l, values);
      continue;
    }
    IRProjectorControl& s = steps[n++];
    s = IRProjectorControl{};
    s.flags = IRProjectorControl::kValid;
    s.count = 1;
    for (uint32_t k = 0; k < 3; ++k) {
      uint32_t c = static_cast<uint32_t>(Value(v, static_cast<int>(k + 1)));
      if (c >= 65535) c = 0;
      if (limits.maxCurrent[k] && c > limits.maxCurrent[k]) c = limits.maxCurrent[k];
      s.mode.pulse[k].current = c;
      s.mode.pulse[k].delay = Value(v, 4);
      s.mode.pulse[k].width = Value(v, 5);
    }
    s.pulseWidth = PrimaryPulseWidth(s.mode);
  }
  _yombleFree(copy);
  if (n == 0) {
    _yombleFree(out);
    YOMBLE_ERR(kDbgLevelError, "%s ERROR: ch %lu, script parameters invalid %x %u\n", name, channel, 0u, length);
    return kBadParameters;
  }
  host->Lock();
  if (timingScript) {
    if (timing) _yombleFree(timing);
    timing = entries;
    timingCount = n;
    timingPosition = 0;
  } else {
    if (script) {
      YOMBLE_ERR(kDbgLevelError, "%s ERROR: Script of ch %lu not cleared yet, will dump anyway.\n", name, channel);
      _yombleFree(script);
    }
    script = steps;
    scriptCount = n;
  }
  host->Unlock();
  if (options & kOptPrintTables) {
    CLogger::Print("%s: %d proj params loaded.\n", name, static_cast<int>(n));
    for (uint32_t i = 0; i < n; ++i) {
      if (timingScript) {
        uint16_t const* e = &entries[kTimingWords * i];
        CLogger::Print("#%d: %x, %x, %x, %x, %x, %x\n", static_cast<int>(i), e[0], e[1], e[2], e[3], e[4], e[5]);
      } else {
        IRProjectorControl const& s = steps[i];
        CLogger::Print("#%d: %x, %d, %d, %d, %d, %d\n", static_cast<int>(i), s.mode.flags,
                       static_cast<int>(s.mode.pulse[0].current), static_cast<int>(s.mode.pulse[1].current),
                       static_cast<int>(s.mode.pulse[2].current), s.mode.pulse[0].delay, s.mode.pulse[0].width);
      }
    }
  }
  return 0;
}

void CICProjector::ScriptEnable() {
  host->Lock();
  if (script) {
    IRProjectorControl* s = script;
    uint32_t const n = scriptCount;
    script = nullptr;
    scriptCount = 0;
    ProjectorCtrlUpdate(s, n);
  }
  host->Unlock();
}

void CICProjector::TestMiscUpdate(bool reset) {
  if (!timing || !timingCount) return;
  if (reset) {
    if (timing[0]) pendingFrameRate = timing[0];
    if (timing[1]) gain = timing[1];
    timingPosition = 0;
    return;
  }
  uint16_t const* e = &timing[kTimingWords * timingPosition];
  if (e[1]) {
    host->AnalogGainUpdate(e[1]);
    gain = e[1];
  }
  if (pendingFrameRate) frameRate = pendingFrameRate;
  timingPosition = (timingPosition + 1) % timingCount;
  uint32_t rate = timing[kTimingWords * timingPosition];
  if (rate) {
    uint32_t const top = host->MaxFrameRate();
    if (rate > top) rate = top;
    pendingFrameRate = host->FrameRateSet(rate);
  }
  if (options & kOptPrintProgram)
    CLogger::Print("TestMiscUpdate[%d] %x {%x %x} @%llu uS\n", static_cast<int>(timingPosition), rate, gain,
                   frameRate, static_cast<unsigned long long>(IspUs()));
}

unsigned long CICProjector::SpecialFn(uint64_t cmd, uint64_t a, uint64_t b, uint64_t c) {
  // The debug entry runs on the debug agent's task: the options and the
  // window word change under the projector lock, the window message goes
  // after it.
  if (cmd == 0 && (a == 0x20180118 || a == 0x20171013)) {
    host->Lock();
    if (b == 0xDEADBEEF) {
      options |= kOptWindowOff | kOptPresenceOff;
      windowWord |= kWindowDisabled;
      CLogger::Print("%s: disable hesker window %x %x\n", name, options, windowWord);
      if (a == 0x20180118) {
        options |= kOptCapacitanceMode;
        capacitanceDelay = static_cast<uint32_t>(c > 0xFFFFFFFFu ? 0xFFFFFFFFu : c);
      }
    } else {
      options &= ~(kOptWindowOff | kOptPresenceOff | kOptCapacitanceMode);
      windowWord &= ~kWindowDisabled;
      CLogger::Print("%s: enable hesker window %x %x\n", name, options, windowWord);
    }
    host->Unlock();
    if (b == 0xDEADBEEF && a == 0x20171013 && c) HeskerSignal(1, 1, static_cast<uint32_t>(c));
    return 0;
  }
  if (cmd == 1 && a == 1) {
    host->Lock();
    ProjectorPulseRecord const& r = Pulse(0);
    CLogger::Print("pulse index: %d, ls %llu es %llu pw %d rv %llu\n", static_cast<int>(lastPulse),
                   static_cast<unsigned long long>(strobeLatch), static_cast<unsigned long long>(r.start),
                   static_cast<int>(r.pulseWidth), static_cast<unsigned long long>(previousSync));
    sICProjectorFrame f;
    f.syncUs = previousSync;
    HistoryDump(3, f);
    host->Unlock();
  }
  return 0;
}
