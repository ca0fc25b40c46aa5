// The frame history's commands and properties, the capture modes with the
// multi-pass output of a still, and the cached side-buffer settings.
#include <cstring>

#include "camera/time_machine.h"
#include "camera/tm_host_meta.h"
#include "yomble/dbg_level.h"
#include "yomble/logger.h"

using namespace timemachine;

namespace {
// The command's own arguments from byte 16 of the record, copied out (the
// record need not be aligned) and written back when the handler is done;
// false when the record is too short for them.
template <typename T>
class Args {
 public:
  Args(void* args, unsigned long length)
      : at(length >= CTimeMachine::kArgs + sizeof(T) ? static_cast<uint8_t*>(args) + CTimeMachine::kArgs : nullptr) {
    if (at) std::memcpy(&v, at, sizeof v);
  }
  ~Args() {
    if (at) std::memcpy(at, &v, sizeof v);
  }
  Args(Args const&) = delete;
  Args& operator=(Args const&) = delete;
  explicit operator bool() const { return at != nullptr; }
  T* operator->() { return &v; }
  T& operator*() { return v; }

 private:
  uint8_t* at;
  T v{};
};
struct sPropertyArgs {
  uint32_t id, value;
};
struct sDepthArgs {
  uint16_t depth, scheme;
};
struct sSessionStartArgs {
  uint32_t type;
  uint16_t id;
  uint16_t reserved;
  uint32_t status;
};
struct sSessionStopArgs {
  uint16_t id;
  uint16_t count;
  uint32_t status;
};
struct sPtsArgs {
  uint64_t first, last;
};
}  // namespace

unsigned long CTimeMachine::CmdProcessor(uint32_t code, void* args, unsigned long length) {
  if (!args || length < kArgs) {
    YOMBLE_ERR(dbgLevel, "%s: command %u without its channel refused\n", name, code);
    return kRefused;
  }
  uint64_t word = 0;
  std::memcpy(&word, args, 8);
  unsigned long const ch = static_cast<unsigned long>(word & 0xFFFF);
  bool const global = code == kCmdSessionStart || code == kCmdSessionStop || code == kCmdMSControl ||
                      code == kCmdMultiCamSessions;
  if (code > kCmdMultiCamSessions) {
    YOMBLE_WRN(dbgLevel, "ch:%zu Cmd %zu is not found in TM\n", static_cast<size_t>(ch), static_cast<size_t>(code));
    return kRefused;
  }
  if (!global && ch >= channels) {
    YOMBLE_ERR(dbgLevel, "%s: command %u for unknown channel %lu refused\n", name, code, ch);
    return kRefused;
  }
  Descr_t& d = descr[global ? 0 : ch];
  auto refuse = [&](char const* why) {
    YOMBLE_ERR(dbgLevel, "%s: ch=%lu command %u refused: %s\n", name, ch, code, why);
    return kRefused;
  };
  switch (code) {
    case kCmdReset:
      ParamReset(ch);
      return 0;
    case kCmdPropertyWrite: {
      Args<sPropertyArgs> a(args, length);
      if (!a) return refuse("record cut short");
      PropertyWrite(d, a->id, a->value);
      return 0;
    }
    case kCmdPropertyRead: {
      Args<sPropertyArgs> a(args, length);
      if (!a) return refuse("record cut short");
      uint32_t v = 0;
      if (PropertyRead(d, a->id, &v)) a->value = v;
      return 0;
    }
    case kCmdBankMode: {
      Args<uint32_t> a(args, length);
      if (!a) return refuse("record cut short");
      d.bankOpMode = *a;
      return 0;
    }
    case kCmdDepthSet: {
      Args<sDepthArgs> a(args, length);
      if (!a) return refuse("record cut short");
      DepthSet(d, a->depth, a->scheme);
      return 0;
    }
    case kCmdSnapShot: {
      Args<sTimeMachineSnapShot> a(args, length);
      if (!a) return refuse("record cut short");
      a->status = SnapShot(d, *a);
      return 0;
    }
    case kCmdSessionStart: {
      Args<sSessionStartArgs> a(args, length);
      if (!a) return refuse("record cut short");
      a->id = SessionOpen(a->type);
      a->status = a->id == 0xFFFF ? 0xFFFFFFFF : 0;
      return 0;
    }
    case kCmdSessionStop: {
      Args<sSessionStopArgs> a(args, length);
      if (!a) return refuse("record cut short");
      a->status = SessionClose(a->id) ? 0 : 0xFFFFFFFF;
      a->count = static_cast<uint16_t>(ActiveSessions());
      return 0;
    }
    case kCmdFlush:
      FlushTimeMachine(d);
      return 0;
    case kCmdCaptureConfig: {
      Args<uint32_t> a(args, length);
      if (!a) return refuse("record cut short");
      d.captureModeRequested = *a;
      if (d.multiPassState == 0) UpdateCaptureMode(d);
      return 0;
    }
    case kCmdSuspend: {
      Args<uint16_t> a(args, length);
      if (!a) return refuse("record cut short");
      d.queueSuspended = d.queueSuspendHeld = *a != 0;
      return 0;
    }
    case kCmdPTSRange: {
      Args<sPtsArgs> a(args, length);
      if (!a) return refuse("record cut short");
      unsigned const n = d.history.Size();
      a->first = n ? EntryTimestamp(d.history.At(0)) : 0;
      a->last = n ? EntryTimestamp(d.history.At(n - 1)) : 0;
      return 0;
    }
    case kCmdLockLTM: {
      Args<uint8_t> a(args, length);
      if (!a) return refuse("record cut short");
      d.lockLTM = *a;
      return 0;
    }
    case kCmdSlaveMode: {
      Args<uint32_t> a(args, length);
      if (!a) return refuse("record cut short");
      d.slaveCamProcMode = *a;
      return 0;
    }
    case kCmdBracketingTuning: {
      // The caller's record and its size: the whole 1,100 bytes.
      struct sTuningArgs {
        uint64_t record;
        uint32_t size;
      };
      Args<sTuningArgs> t(args, length);
      if (!t) return refuse("record cut short");
      if (!t->record || t->size < kBracketingTuningSize) return refuse("bracketing tuning shorter than 1100 bytes");
      BracketingTuningTake(d, ch, reinterpret_cast<void const*>(static_cast<uintptr_t>(t->record)));
      return 0;
    }
    case kCmdPDEEnable: {
      Args<uint8_t> a(args, length);
      if (!a) return refuse("record cut short");
      d.pdeEnable = *a;
      return 0;
    }
    default:
      // 10, 11, 15, 19, 20: the synchronising variant's.
      return 0;
  }
}

void CTimeMachine::DepthSet(Descr_t& d, uint32_t depth, uint32_t scheme) {
  FlushTimeMachine(d);
  // The history holds at most maxDepth entries.
  if (depth > maxDepth) {
    YOMBLE_WRN(dbgLevel, "TM depth %u above the history's %u, change TM depth to %u\n", depth, maxDepth, maxDepth);
    depth = maxDepth;
  }
  d.depth = depth;
  d.fstype = scheme;
  if (d.depth >= 2 && scheme == 0) {
    CLogger::Print("TM depth %zu replacement scheme %d, not supported combination, change TM depth to 1\n",
                   static_cast<size_t>(d.depth), static_cast<int>(scheme));
    d.depth = 1;
  }
}

uint16_t CTimeMachine::SessionOpen(uint32_t type) {
  for (unsigned i = 0; i < kSessions; ++i)
    if (!sessions[i].active) {
      sessions[i].active = 1;
      sessions[i].type = type;
      return static_cast<uint16_t>(i);
    }
  CLogger::Print("%s: Maximum general process sessions reached!\n", name);
  return 0xFFFF;
}

bool CTimeMachine::SessionClose(uint32_t id) {
  if (id >= kSessions) {
    CLogger::Print("%s: Invalid session ID!\n", name);
    return false;
  }
  sessions[id].active = 0;
  return true;
}

uint64_t CTimeMachine::EntryTimestamp(sFrameDescriptor* e) {
  if (!e || !e->slots[kSlotHostMeta]) return 0;
  uint64_t size = 0;
  uint8_t const* p = fw->Plane(e->slots[kSlotHostMeta], 0, &size);
  if (!p || size < 12) return 0;
  return uint64_t{Rd32(p + kHmTimestampLo)} | uint64_t{Rd32(p + kHmTimestampHi)} << 32;
}

void CTimeMachine::BracketingTuningTake(Descr_t& d, unsigned long ch, void const* record) {
  std::memcpy(&d.bracketingTuning, record, kBracketingTuningSize);
  if (d.bracketingTuning.count > kBracketEntries) {
    YOMBLE_WRN(dbgLevel, "%s: ch=%lu bracketing count %u clamped to %u\n", name, ch, d.bracketingTuning.count,
               kBracketEntries);
    d.bracketingTuning.count = kBracketEntries;
  }
}

bool CTimeMachine::PropertyWrite(Descr_t& d, uint32_t id, uint32_t value) {
  switch (id) {
    case kPropDelayedOutput:
      d.delayedOutput = value != 0;
      return true;
    case kPropMultiPassWait:
      d.multiPassWait = static_cast<uint8_t>(value);
      return true;
    case kPropD03:
      d.prop0xD03 = value != 0;
      return true;
    case kPropMasterPass:
      d.masterPassFlag = value != 0;
      return true;
    case kPropQueueSuspend:
      d.queueSuspended = value != 0;
      return true;
    case kPropHistoryEnable:
      d.historyEnable = value != 0;
      return true;
    default:
      return false;
  }
}

bool CTimeMachine::PropertyRead(Descr_t& d, uint32_t id, uint32_t* value) {
  switch (id) {
    case kPropDelayedOutput:
      *value = d.delayedOutput;
      return true;
    case kPropMultiPassWait:
      *value = d.multiPassWait;
      return true;
    case kPropD03:
      *value = d.prop0xD03;
      return true;
    default:
      return false;
  }
}

void CTimeMachine::Info() const {
  for (unsigned long ch = 0; ch < channels; ++ch) {
    CLogger::Print("  CH %d\n", static_cast<int>(ch));
    CLogger::Print("  MultiPassFSMCh%d: state %d\n", static_cast<int>(ch), descr[ch].multiPassState);
    CLogger::Print("  frameDropped=%d\n", static_cast<int>(descr[ch].frameDropped));
  }
}

// --- Capture modes and the multi-pass output --------------------------------------------

void CTimeMachine::UpdateCaptureMode(Descr_t& d) {
  if (d.captureModeRequested == d.captureMode) return;
  d.captureMode = d.captureModeRequested;
  if (d.captureMode == 0 || d.captureMode == 2) d.passCount = 1;
  if (d.captureMode == 1) d.passCount = 2;
}

CTimeMachine::sFrameDescriptor* CTimeMachine::EntryFromBuffers(unsigned long count, CBuffer* const* buffers,
                                                               uint64_t extraLength, void const* extra) {
  sFrameDescriptor* e = EntryTake();
  if (!e) return nullptr;
  e->count = count > kFrameSlots ? kFrameSlots : count;
  for (unsigned long i = 0; i < e->count; ++i) {
    e->slots[i] = buffers ? buffers[i] : nullptr;
    Retain(e->slots[i]);
  }
  e->extraLength = extraLength > kExtraMax ? kExtraMax : extraLength;
  if (extra && e->extraLength) std::memcpy(e->extra, extra, e->extraLength);
  return e;
}

bool CTimeMachine::MultiPassStart(unsigned long ch, sFrameDescriptor* entry) {
  if (ch >= channels || !entry || descr[ch].multiPassState != 0) return false;
  descr[ch].multiPassFrame = entry;
  MultiPassEvent(descr[ch], 0);
  return true;
}

void CTimeMachine::MultiPassEvent(Descr_t& d, int event) {
  for (;;) {
    int next = -1;
    switch (d.multiPassState) {
      case 0:
        next = event == 0 ? 2 : -1;
        break;
      case 1:
        next = event == 1 ? 2 : -1;
        break;
      default:
        next = event == 1 ? 2 : event == 2 ? 1 : event == 3 ? 0 : -1;
        break;
    }
    if (next < 0) return;
    d.multiPassState = next;
    if (next == 0) {
      UpdateCaptureMode(d);
      d.passIndex = 0;
      d.passAbort = 0;
      d.multiPassFrame = nullptr;
      return;
    }
    if (next == 1) return;
    // The output pass; its outcome is the next event.
    uint32_t info = d.passCount | uint32_t{d.passIndex} << mp::kIndexShift;
    if (d.captureMode == 1) info |= 1u << mp::kKindShift | (d.passIndex == 0 ? mp::kFirstPass : 0);
    sFrameDescriptor* e = d.multiPassFrame;
    sTMFrameMeta const* m = EntryMeta(e);
    bool const waitable = m && (m->bracketCapture || m->PB);
    int const r = e ? Output(d, e, info, 0, d.channel) : -1;
    d.multiPassWaitLatched = d.multiPassWait;
    ++d.passIndex;
    if (r != 0) {
      // A pass that did not go ends the output; its entry goes back.
      YOMBLE_ERR(dbgLevel, "%s: ch=%lu: pass %u of the still not sent, output ended\n", name, d.channel,
                 static_cast<unsigned>(d.passIndex - 1));
      if (e && e->inUse) ReleaseOneFrame(e);
      event = 3;
    } else if (d.passIndex >= d.passCount) {
      event = 3;
    } else if (d.multiPassWait && !d.passAbort) {
      event = waitable ? 1 : 2;
    } else {
      event = 1;
    }
  }
}

// --- Cached settings ----------------------------------------------------------------------

void CTimeMachine::CacheSetting(Descr_t& d, uint32_t frame) {
  if (d.cachedSetting) {
    for (auto& b : d.cachedSetting->side) Release(b);
    d.cachedSetting->inUse = false;
    d.cachedSetting = nullptr;
  }
  for (auto& c : cached)
    if (!c.inUse) {
      c.inUse = true;
      c.frame = frame;
      for (unsigned i = 0; i < 4; ++i) {
        c.side[i] = d.sideBuffer[i];
        Retain(c.side[i]);
      }
      d.cachedSetting = &c;
      return;
    }
}

void CTimeMachine::ClearCachedSetting(Descr_t& d) {
  for (auto& b : d.sideBuffer) Release(b);
  if (d.cachedSetting) {
    for (auto& b : d.cachedSetting->side) Release(b);
    d.cachedSetting->inUse = false;
    d.cachedSetting = nullptr;
  }
}
