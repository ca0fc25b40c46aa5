// The phase-detection filter: construction, life cycle, the command
// wrappers and their mailbox entries, and the handlers of commands 0-10
// with the properties 1920-1938.
#include "camera/pdaf_filter.h"

#include <cstring>

#include "camera/rpc_client.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

// Copies bytes because the command fields may sit at addresses not aligned for T, where a cast
// pointer would be undefined behaviour. T must be trivially copyable.
template <typename T>
T Load(uint8_t const* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <typename T>
void Store(uint8_t* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

char const* StateName(int8_t s) { return s == 0 ? "AUTO" : s > 0 ? "FORCED_ON" : "FORCED_OFF"; }

// The data bytes each command needs at least (after the per-channel head).
struct sCommandShape {
  // True when the payload opens with the head of kDataField bytes that carries the channel number;
  // the minimum below then counts from the end of that head.
  bool perChannel;
  unsigned long data;
};
// Indexed by command code, so the order must follow the codes. The handlers ignore the length they
// are given, which makes these minimums the one bound on their fixed-offset reads: a handler that
// reads further needs its entry raised as well. For example, a property write loads two 32-bit
// words, hence 8.
constexpr sCommandShape kShapes[11] = {
    {true, 8}, {true, 8}, {false, 1}, {false, 8}, {true, sizeof(PDAF::Sensor)}, {true, 17}, {true, 16},
    {true, 0}, {true, sCIspCmdVelmorChAFFocusNow::kSize}, {true, 36}, {true, 5},
};

}  // namespace

// --- the host's focus-now record ----------------------------------------------

PDAF::FocusNowRecord sCIspCmdVelmorChAFFocusNow::Record() const {
  // Value-initialised, so any member not loaded below is zero. The fields are read at byte
  // offsets, which keeps the record independent of the struct's own layout; Record and From must
  // use the same offsets.
  PDAF::FocusNowRecord r{};
  r.pdafAllowed = bytes[kPdafAllowed];
  r.lockWhenDone = bytes[kLockWhenDone];
  r.timeLimit = Load<uint32_t>(bytes + kTimeLimit);
  r.objectLevel = Load<uint32_t>(bytes + kObjectLevel);
  r.cbafMethod = Load<uint32_t>(bytes + kCbafMethod);
  r.captureType = Load<uint32_t>(bytes + kCaptureType);
  r.speedHint = Load<uint32_t>(bytes + kSpeedHint);
  r.tag = Load<uint32_t>(bytes + kTag);
  return r;
}

sCIspCmdVelmorChAFFocusNow sCIspCmdVelmorChAFFocusNow::From(PDAF::FocusNowRecord const& r) {
  // Bytes that belong to no field stay zero.
  sCIspCmdVelmorChAFFocusNow c{};
  c.bytes[kPdafAllowed] = r.pdafAllowed;
  c.bytes[kLockWhenDone] = r.lockWhenDone;
  Store(c.bytes + kTimeLimit, r.timeLimit);
  Store(c.bytes + kObjectLevel, r.objectLevel);
  Store(c.bytes + kCbafMethod, r.cbafMethod);
  Store(c.bytes + kCaptureType, r.captureType);
  Store(c.bytes + kSpeedHint, r.speedHint);
  Store(c.bytes + kTag, r.tag);
  return c;
}

// --- construction and life cycle ------------------------------------------------

CPDAF::CPDAF(char const* name, CObject* parent, int priority, unsigned int n)
    : CMultiFilter(name, parent, priority, n, n, 1, 1, kInPins, kOutPins, 1),
      taskPool(kTasks, PDAF::PixelEngine::REMOTE_NON_BLOCKING),
      channels(n < kChannels ? n : kChannels) {
  remoteSupported = PDAF::PixelEngine::TaskPool::isSupported();
  taskPool.setLogging(logMask);
  // Without a resource pool this is 0, and Post and Cmd then run without locking.
  commandLock = CResourcePool::instance ? CResourcePool::instance->ObjectAcquire() : 0;
  // The managers belong to the filter and are lent to a channel when CmdConfigure makes it, so
  // their settings outlive the channel.
  for (unsigned long c = 0; c < kChannels; ++c) roiManager[c].channel = c;
  // The task waits on one signal per pixel-engine task besides its inputs;
  // once spawned it owns them and gives them back when it ends.
  unsigned long got = 0;
  // Signals and semaphores are taken in pairs, and got counts complete pairs. When the semaphore
  // cannot be had, the signal just taken goes back at once, so the clean-up below can return
  // exactly got of both.
  for (; got < kTasks && CSemaphorePool::instance && CSignalPool::instance; ++got) {
    if (!CSignalPool::instance->Acquire()) break;
    taskSignals[got] = CSemaphorePool::instance->ObjectAcquire();
    if (!taskSignals[got]) {
      CSignalPool::instance->Return();
      break;
    }
  }
  // Spawning needs the full set. With fewer pairs, or a failed spawn, the filter still exists but
  // has no task, and the pairs are given back here because no task took them over.
  if (got == kTasks && Spawn(kStackSize, kTasks, taskSignals, true) == 0) {
    spawned = true;
  } else {
    CLogger::Print("PDAF: %s task not made\n", Name());
    for (unsigned long t = 0; t < got; ++t) {
      CSemaphorePool::instance->ObjectReturn(taskSignals[t]);
      CSignalPool::instance->Return();
    }
  }
  if (CTimeProfiler* profiler = CTimeProfiler::instance) {
    char const* event = GetString_eKTraceEventLog(kTraceCreated);
    // The pointer is moved past the prefix of the event's name; a missing name must be caught
    // first, or the addition would start from null.
    profiler->Profiling(event ? event + kKTraceEventPrefix : "UNKNOWN_EVENT");
  }
  if (CRPCClient* rpc = CRPCClient::instance)
    rpc->TracePost2Host(8, 8, kTraceCreated, static_cast<uint32_t>(KS_inqtask()), 0, 0);
}

// The channels go before the task pool is shut down, as in Stopped. After a stop the channel
// pointers and the trace buffer are already null, so deleting them again does nothing.
CPDAF::~CPDAF() {
  // The comma ends the delete expression, so this deletes c and then clears it.
  for (PDAF::Channel*& c : channel) delete c, c = nullptr;
  taskPool.deinit();
  if (commandLock && CResourcePool::instance) CResourcePool::instance->ObjectReturn(commandLock);
  delete[] traceBuffer;
}

void CPDAF::Started() {
  // The pool gets the same semaphores the task was spawned with, which is how a finished engine
  // task wakes the filter. It is ready before the base class starts.
  taskPool.init(this, taskCount, taskSignals);
  CMultiFilter::Started();
}

// Channels are stopped and deleted while the pool is still up, then the pool is shut down. Channel
// objects do not survive a stop: CmdConfigure builds new ones, taking the log and debug masks from
// the copies the filter keeps.
void CPDAF::Stopped() {
  for (PDAF::Channel*& c : channel) {
    if (c) c->stop();
    delete c, c = nullptr;
  }
  taskPool.deinit();
  delete[] traceBuffer;
  traceBuffer = nullptr;
  CMultiFilter::Stopped();
}

void CPDAF::ChannelStarted(unsigned long ch) {
  // Marks the channel as seen with a count of zero, so the first CmdFocusHint afterwards counts as
  // 1. The 64-bit one keeps the shift valid for channels above 31.
  if (ch < kChannels) hintChannels |= uint64_t{1} << ch, hintCount[ch] = 0;
  CMultiFilter::ChannelStarted(ch);
}

// Unlike Stopped, this keeps the channel object and merely stops and resets it. The base class is
// told about channel numbers beyond the table as well.
void CPDAF::ChannelStopped(unsigned long ch) {
  if (ch < kChannels) {
    visibleRect[ch] = {};
    if (PDAF::Channel* c = channel[ch]) c->stop(), c->reset();
  }
  CMultiFilter::ChannelStopped(ch);
}

// The existence test comes first because the other two dereference the channel.
bool CPDAF::isEnabled(unsigned long ch) const { return ChannelExists(ch) && channel[ch]->state && channel[ch]->enabled; }

int CPDAF::Info() const {
  int n = CMultiFilter::Info();
  n += Outputter()("  results posted %llu, dropped (no free buffer in channel 0's pool) %llu\n",
                   static_cast<unsigned long long>(resultsPosted), static_cast<unsigned long long>(resultsDropped));
  n += Outputter()("  frames dropped %llu, mailbox refusals %llu\n", static_cast<unsigned long long>(framesDropped),
                   static_cast<unsigned long long>(mailboxRefusals));
  return n;
}

// --- posting ------------------------------------------------------------------

unsigned int CPDAF::Cmd(sCIOObjectCmd* record, int timeout) {
  // One poster at a time: the command sequence and the mailbox entries.
  if (commandLock) KS_lockw(commandLock);
  // The lock stays held until the base call returns, so while one poster waits for its command,
  // others queue behind it.
  unsigned int const r = CMultiFilter::Cmd(record, timeout);
  if (commandLock) KS_unlock(commandLock);
  return r;
}

// Counts without taking the lock, so the number is a snapshot that may change at once.
unsigned long CPDAF::MailboxFree() const {
  unsigned long n = 0;
  for (sMailboxEntry const& e : mailbox) n += !e.busy;
  return n;
}

// Builds a command and sends it through Cmd. With a timeout of 0 the result 0 means accepted, not
// done, and no reply is copied; otherwise the handler's status is returned. The data goes behind
// the channel head for per-channel commands and at the start of the arguments for the rest.
unsigned int CPDAF::Post(uint32_t id, bool perChannel, unsigned long ch, void const* data, unsigned long length,
                         int timeout, void* reply, unsigned long replyLength) {
  unsigned long const head = perChannel ? kDataField : 0;
  unsigned long payload = head + length;
  // Rounded up to a multiple of 8, so 21 bytes become 24. The handler can therefore see a few more
  // data bytes than were passed; they are zero, as the record was cleared.
  if (perChannel) payload = (payload + 7) & ~7ul;
  if (payload > yombleMsg::kCmdArgs || (length && !data)) return kRefused;
  // A caller that waits can keep the record on its own stack, since the call does not return
  // before the wait is over.
  sCIOObjectCmd local{};
  sCIOObjectCmd* record = &local;
  sMailboxEntry* entry = nullptr;
  if (timeout == 0) {
    // Not waited for: the command lives in a mailbox entry of ours until the
    // filter's task has taken it.
    if (commandLock) KS_lockw(commandLock);
    for (sMailboxEntry& e : mailbox)
      if (!e.busy) {
        entry = &e;
        break;
      }
    // Claimed under the lock, so two posters cannot pick the same entry. The lock is released
    // before Cmd is called, which takes it itself.
    if (entry) entry->busy = 1;
    if (commandLock) KS_unlock(commandLock);
    if (!entry) {
      ++mailboxRefusals;
      CLogger::Print("PDAF:CH%zu command %u refused: mailbox full\n", static_cast<size_t>(ch), id);
      return kRefused;
    }
    entry->record = {};
    record = &entry->record;
  }
  CIOObject::CmdBuild(record, CmdSequenceNext(), static_cast<int32_t>(id), static_cast<uint32_t>(payload));
  // Preset to refused: if the command never reaches the point in CmdProcessor that writes the
  // status, the caller sees a refusal rather than success.
  record->msg.reserved = kRefused;
  auto* args = record->msg.cmd.args;
  if (perChannel) {
    uint64_t const c = ch;
    // Written as 64 bits because CmdProcessor reads the channel back at that width.
    std::memcpy(args + kChannelField, &c, sizeof c);
    args[kPresentField] = 1;
  }
  if (length) std::memcpy(args + head, data, length);
  if (Cmd(record, timeout) != 0) {
    // CmdProcessor will not see this command, so the entry has to be released here or it would
    // stay busy.
    if (entry) entry->busy = 0;
    return kRefused;
  }
  // The record must not be read from here on: the task may have run the command and freed the
  // entry already, and another poster may have filled it again.
  if (entry) return 0;
  unsigned int const status = record->msg.reserved;
  if (status == 0 && reply && replyLength) std::memcpy(reply, args + head, replyLength);
  return status;
}

unsigned int CPDAF::PropertyWrite(unsigned long ch, unsigned int property, unsigned int value, int timeout) {
  uint32_t const f[2] = {property, value};
  return Post(kCmdPropertyWrite, true, ch, f, sizeof f, timeout);
}

unsigned int CPDAF::PropertyRead(unsigned long ch, unsigned int property, unsigned int* value) {
  uint32_t f[2] = {property, value ? *value : 0};
  // One array serves as request and reply. The handler overwrites the second word, so f[1] holds
  // the answer, and the caller's variable stays untouched on refusal.
  unsigned int const r = Post(kCmdPropertyRead, true, ch, f, sizeof f, -1, f, sizeof f);
  if (r == 0 && value) *value = f[1];
  return r;
}

unsigned int CPDAF::rpcSetupChanged() {
  // The handler does not read this byte; it is sent because the command's entry in kShapes asks
  // for at least one.
  uint8_t const one = 1;
  return Post(kCmdRPCSetupChanged, false, 0, &one, 1, -1);
}

unsigned int CPDAF::setMultiCamBehavior(PDAFMultiCamBehavior b) {
  // CmdSetMultiCamBehavior reads the second word only, so b must stay in that place.
  int32_t const f[2] = {1, b};
  return Post(kCmdSetMultiCamBehavior, false, 0, f, sizeof f, -1);
}

unsigned int CPDAF::configure(unsigned long ch, PDAF::Sensor const& s) {
  return Post(kCmdConfigure, true, ch, &s, sizeof s, -1);
}

unsigned int CPDAF::setVisibleRect(unsigned long ch, sCIspRectNormalized const& r, bool wait) {
  uint32_t const f[4] = {r.x, r.y, r.width, r.height};
  // Without waiting, the command uses a mailbox entry and can be refused when none is free.
  return Post(kCmdSetVisibleRect, true, ch, f, sizeof f, wait ? -1 : 0);
}

unsigned int CPDAF::focusHint(unsigned long ch) { return Post(kCmdFocusHint, true, ch, nullptr, 0, 0); }

unsigned int CPDAF::focusNow(unsigned long ch, sCIspCmdVelmorChAFFocusNow const* r) {
  if (!r) return kRefused;
  return Post(kCmdFocusNow, true, ch, r->bytes, sizeof r->bytes, 0);
}

// The length argument is ignored and 36 bytes are always copied, so data must point to at least
// that many.
unsigned int CPDAF::control(unsigned long ch, unsigned int, uint8_t const* data) {
  if (!data) return kRefused;
  return Post(kCmdControl, true, ch, data, 36, 0);
}

unsigned int CPDAF::setDebug(unsigned long ch, unsigned int mask, bool set) {
  // Four bytes of mask and one flag, the layout CmdSetDebug reads back; a byte array avoids the
  // padding a struct would have.
  uint8_t f[5];
  Store(f, uint32_t{mask});
  f[4] = set ? 1 : 0;
  return Post(kCmdSetDebug, true, ch, f, sizeof f, -1);
}

// --- the filter's task: commands ---------------------------------------------------

unsigned long CPDAF::CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) {
  auto* payload = static_cast<uint8_t*>(args);
  unsigned int status = kRefused;
  sCIOObjectCmd* const record = CmdCurrent();
  // True when the payload lies inside the current command record. Otherwise there is no record to
  // report in, and the return value is the sole answer.
  bool const ours = record && record->msg.cmd.args == payload;
  if (code > kCmdSetDebug || !payload) {
    CLogger::Print("PDAF: command %zu unknown\n", static_cast<size_t>(code));
  } else if (length < (kShapes[code].perChannel ? kDataField : 0) + kShapes[code].data) {
    CLogger::Print("PDAF: command %zu too short (%zu bytes)\n", static_cast<size_t>(code), static_cast<size_t>(length));
  } else {
    uint64_t ch = 0;
    if (kShapes[code].perChannel) std::memcpy(&ch, payload + kChannelField, sizeof ch);
    uint8_t* const data = payload + (kShapes[code].perChannel ? kDataField : 0);
    unsigned long const dataLength = length - (kShapes[code].perChannel ? kDataField : 0);
    if (kShapes[code].perChannel && ch >= kChannels) {
      // A channel this filter does not serve: ignored.
      status = code == kCmdPropertyWrite ? 0 : kRefused;
    } else {
      switch (code) {
        case kCmdPropertyWrite: status = CmdPropertyWrite(ch, data, dataLength); break;
        case kCmdPropertyRead: status = CmdPropertyRead(ch, data, dataLength); break;
        case kCmdRPCSetupChanged: status = CmdRPCSetupChanged(); break;
        case kCmdSetMultiCamBehavior: status = CmdSetMultiCamBehavior(data, dataLength); break;
        case kCmdConfigure: status = CmdConfigure(ch, data, dataLength); break;
        case kCmdSetUserDefinedROI: status = CmdSetUserDefinedROI(ch, data, dataLength); break;
        case kCmdSetVisibleRect: status = CmdSetVisibleRect(ch, data, dataLength); break;
        case kCmdFocusHint: status = CmdFocusHint(ch); break;
        case kCmdFocusNow: status = CmdFocusNow(ch, data, dataLength); break;
        case kCmdControl: status = CmdControl(ch); break;
        case kCmdSetDebug: status = CmdSetDebug(ch, data, dataLength); break;
      }
    }
  }
  if (ours) {
    // This is the status that Post picks up after waiting.
    if (capacity) record->msg.reserved = status;
    // A mailbox entry of ours is free again once its command has run.
    for (sMailboxEntry& e : mailbox)
      if (&e.record == record) e.busy = 0;
  }
  return status;
}

// The mask is copied into three objects, so it must be applied again whenever logMask changes or a
// channel is made.
void CPDAF::ApplyLogMask(PDAF::Channel& c) const {
  c.logMask = logMask;
  c.controller.logMask = logMask;
  c.scene.logMask = logMask;
}

// Some properties belong to the filter and ignore ch; others belong to a channel. For the latter
// the value is logged but dropped when the channel has not been configured. The result is 0 in
// every case, ignored values included.
unsigned int CPDAF::CmdPropertyWrite(unsigned long ch, uint8_t const* data, unsigned long) {
  uint32_t const property = Load<uint32_t>(data), value = Load<uint32_t>(data + 4);
  int32_t const v = static_cast<int32_t>(value);
  size_t const c = ch;
  PDAF::Channel* const chan = channel[ch];
  switch (property) {
    case 1920:
      if (value <= 2) {
        static char const* const kNames[3] = {"LOCAL", "REMOTE_BLOCKING", "REMOTE_NON_BLOCKING"};
        taskPool.setProtocol(static_cast<PDAF::PixelEngine::Protocol>(value));
        CLogger::Print("PDAF: protocol(%s)\n", kNames[value]);
      } else {
        CLogger::Print("PDAF: protocol(value=0x%08X) ignored\n", value);
      }
      break;
    case 1922:
      if (value <= 1) {
        taskPool.setEngineImpl(value);
        CLogger::Print("PDAF: engineImpl(%s)\n", value ? "NEON64" : "SCALAR");
      } else {
        CLogger::Print("PDAF: engineImpl(value=0x%08X) ignored\n", value);
      }
      break;
    case 1923:
      logMask = value;
      taskPool.setLogging(value);
      for (PDAF::Channel* k : channel)
        if (k) ApplyLogMask(*k);
      CLogger::Print("PDAF: logging(0x%08X)\n", value);
      break;
    case 1924: {
      if (v < -1 || v > 6) {
        CLogger::Print("PDAF: multiCamBehavior(value=0x%08X) ignored\n", value);
        break;
      }
      static char const* const kNames[7] = {"UNSET", "MASTER_ONLY", "WIDE_ONLY", "TELE_ONLY", "NONE", "ANY", "ALL"};
      // Stored shifted by one, so UNSET (-1) becomes 0 and WIDE_MASTER (6) becomes 7;
      // CmdPropertyRead subtracts the one again.
      multiCamOverride = v + 1;
      // The name table ends at ALL, index 6. Value 6 would index one past it, so it is printed
      // apart.
      if (v == 6)
        CLogger::Print("PDAF.multiCamBehavior(WIDE_MASTER)\n");
      else
        CLogger::Print("PDAF: multiCamBehavior(%s)\n", kNames[v + 1]);
      break;
    }
    case 1925:
      CLogger::Print("PDAF: setMaxWorkload(ch=%zu, workload=%d)\n", c, v);
      if (chan) chan->maxWorkload = v;
      break;
    case 1926:
      recordedRois = value;
      CLogger::Print("PDAF: recordedROIs(0x%08X)\n", value);
      break;
    case 1927:
      CLogger::Print("PDAF: setCorrEnable(ch=%zu, value=%d)\n", c, v);
      if (chan) chan->corrEnable = v;
      break;
    case 1928:
      histoIirOverride = v;
      CLogger::Print("PDAF: histoIIRoverride(%d)\n", v);
      break;
    case 1929:
      // Kept in the filter rather than the channel, so it holds even before the channel is
      // configured.
      traceMask[ch] = value;
      CLogger::Print("PDAF: traces(ch=%zu, 0x%08X)\n", c, value);
      break;
    case 1930:
      CLogger::Print("PDAF: setIgnoreUpdates(ch=%zu, %s)\n", c, value ? "YES" : "NO");
      if (chan) chan->ignoreUpdates = value != 0;
      break;
    case 1931:
      // The tuning holds combination rows for vertical modes 0 and 1 only.
      if (v < -1 || v > 1) {
        CLogger::Print("PDAF: setAFEVerticalMode(ch=%zu, verticalMode=%d) ignored\n", c, v);
        break;
      }
      CLogger::Print("PDAF: setAFEVerticalMode(ch=%zu, verticalMode=%d)\n", c, v);
      if (chan) chan->verticalMode = v;
      break;
    case 1932:
      CLogger::Print("PDAF: setFocusMapMaxWorkload(ch=%zu, workload=%d)\n", c, v);
      if (chan) chan->focusMapMaxWorkload = v;
      break;
    case 1933:
      CLogger::Print("PDAF: setFocusMapCorrEnable(ch=%zu, value=%d)\n", c, v);
      if (chan) chan->focusMapCorrEnable = v;
      break;
    case 1934:
      CLogger::Print("PDAF: setFocusMapMergeMethod(ch=%zu, value=%d)\n", c, v);
      if (chan) chan->focusMapMergeMethod = v;
      break;
    case 1935:
      PDAF::test = value;
      CLogger::Print("PDAF: setTest(value=%d)\n", v);
      break;
    case 1936: {
      // The low byte is the state and the next one the category, both signed: 0x0201 forces
      // category 2 on, 0x00FF forces category 0 off, and 0xFF00 sets all of them to AUTO.
      auto const state = static_cast<int8_t>(value & 0xFF);
      auto const category = static_cast<int8_t>((value >> 8) & 0xFF);
      categoryWord = value;
      if (category < 0) {
        for (int8_t& s : categoryState) s = state;
        CLogger::Print("PDAF: enableObjectCategory(state=%s)\n", StateName(state));
      } else if (category <= 3) {
        categoryState[category] = state;
        CLogger::Print("PDAF: enableObjectCategory(cat=%d, state=%s)\n", static_cast<int>(category), StateName(state));
      }
      // Forced states take effect at once. A return to AUTO leaves the current mask bits alone
      // until the next CmdFocusNow rebuilds them.
      for (PDAF::ROIManager& m : roiManager) ApplyCategoryStates(m);
      break;
    }
    case 1937: {
      uint8_t const low = value & 0xFF;
      // Any low byte other than 1 or 2 ends the override. Intents pushed earlier are not undone
      // here; the managers get a new one from the next focus-now record with a valid capture type.
      intentOverride = low == 1 ? PDAF::INTENT_VIDEO : low == 2 ? PDAF::INTENT_PHOTO : -1;
      CLogger::Print("PDAF: setIntent(%s)\n", low == 1 ? "VIDEO" : low == 2 ? "PHOTO" : "auto");
      if (intentOverride >= 0) {
        for (PDAF::ROIManager& m : roiManager) m.intent = static_cast<uint32_t>(intentOverride);
        for (PDAF::Channel* k : channel)
          if (k) k->intent = intentOverride;
      }
      break;
    }
    case 1938:
      CLogger::Print("PDAF: setWeightMapEnable(ch=%zu, value=%d)\n", c, v);
      if (chan) chan->weightMapEnable = v;
      break;
    default:
      break;  // not a property of this filter
  }
  return 0;
}

// The answer replaces the second word of the request in place, where Post copies it from. Unlike a
// write, an unknown property or a missing channel is refused.
unsigned int CPDAF::CmdPropertyRead(unsigned long ch, uint8_t* data, unsigned long) {
  uint32_t const property = Load<uint32_t>(data);
  PDAF::Channel const* const chan = channel[ch];
  // Wide enough for both signed and unsigned properties. The reply is cut to 32 bits, so -1 reads
  // as 0xFFFFFFFF and the reader must know the sign.
  int64_t v;
  switch (property) {
    case 1920: v = taskPool.protocol(); break;
    case 1922: v = taskPool.engineImpl(); break;
    case 1923: v = logMask; break;
    case 1924: v = multiCamOverride - 1; break;
    case 1926: v = recordedRois; break;
    case 1928: v = histoIirOverride; break;
    case 1929: v = traceMask[ch]; break;
    case 1935: v = PDAF::test; break;
    // Returns the last word written, not the combined state of the four categories.
    case 1936: v = categoryWord; break;
    case 1937: v = intentOverride == PDAF::INTENT_VIDEO ? 1 : intentOverride == PDAF::INTENT_PHOTO ? 2 : 0; break;
    case 1925: case 1927: case 1930: case 1931: case 1932: case 1933: case 1934: case 1938:
      if (!chan) return kRefused;
      v = property == 1925 ? chan->maxWorkload
          : property == 1927 ? chan->corrEnable
          : property == 1930 ? chan->ignoreUpdates
          : property == 1931 ? chan->verticalMode
          : property == 1932 ? chan->focusMapMaxWorkload
          : property == 1933 ? chan->focusMapCorrEnable
          : property == 1934 ? chan->focusMapMergeMethod
                             : chan->weightMapEnable;
      break;
    default:
      return kRefused;
  }
  Store(data + 4, static_cast<uint32_t>(v));
  return 0;
}

unsigned int CPDAF::CmdRPCSetupChanged() {
  // When no connection can be had, the channels abort their tasks, as there is nothing left to
  // answer them.
  if (!taskPool.getRPC(true))
    for (PDAF::Channel* c : channel)
      if (c) c->abortTasks();
  return 0;
}

unsigned int CPDAF::CmdSetMultiCamBehavior(uint8_t const* payload, unsigned long) {
  int32_t const b = Load<int32_t>(payload + 4);
  if (b < PDAF_MULTICAM_UNSET || b > PDAF_MULTICAM_WIDE_MASTER) {
    CLogger::Print("PDAF: setMultiCamBehavior(%d) ignored\n", b);
    return kRefused;
  }
  // Held apart from multiCamOverride, so this command and property 1924 do not overwrite each
  // other.
  multiCamBehavior = b;
  return 0;
}

// Makes the channel on first use, configures it, posts its outputs and carries out the focus
// command the configuration may return.
unsigned int CPDAF::CmdConfigure(unsigned long ch, uint8_t const* data, unsigned long) {
  PDAF::Sensor sensor;
  // Copied out of the payload into an aligned object; Sensor must therefore stay trivially
  // copyable.
  std::memcpy(&sensor, data, sizeof sensor);
  if (!channel[ch]) {
    channel[ch] = new PDAF::Channel(ch, roiManager[ch]);
    if (!channel[ch]) return kRefused;
    ApplyLogMask(*channel[ch]);
    // setDebug may have come before the channel existed, so its stored mask is handed over here.
    channel[ch]->debugMask = debugMask[ch];
  }
  PDAF::Channel& c = *channel[ch];
  // Without remote support the channel exists but is never configured. Outputs are still posted
  // and the command succeeds.
  if (!remoteSupported) {
    PostOutputs(ch);
    return 0;
  }
  PDAF::PDAFCommand command{};
  bool const ok = c.configure(sensor, &command);
  PostOutputs(ch);
  if (ok && command.kind == 1) {
    PDAF::PDAFCommandFocusNow const& f = command.focusNow;
    // Translates the channel's own command into the host's record form, so it takes the same path
    // as a focus-now from the host. The manager's intent and category mask are not touched here,
    // unlike in CmdFocusNow.
    PDAF::FocusNowRecord r{};
    r.pdafAllowed = c.enabled;
    r.lockWhenDone = f.focusingMode == PDAF::PDAFCommandFocusNow::LOCK_WHEN_DONE;
    r.timeLimit = r.lockWhenDone ? f.lock.timeLimit : 0;
    r.objectLevel = 2;
    r.cbafMethod = f.focusMethods[1] == PDAF::METHOD_CBAF_PEAKTRACKING ? 2 : 1;
    // Uses the same coding CmdFocusNow decodes: 0 for photo, 1 for video.
    r.captureType = sensor.intent == PDAF::INTENT_PHOTO ? 0 : 1;
    r.speedHint = f.lensMotionSpeedHint;
    r.tag = 0xdeadbeef;
    focusNowRecord[ch] = sCIspCmdVelmorChAFFocusNow::From(r);
    c.focusNow(r, PDAF::PixelEngine::TaskPool::NowMs());
  }
  return ok ? 0 : kRefused;
}

unsigned int CPDAF::CmdFocusHint(unsigned long ch) {
  if (PDAF::Channel* c = channel[ch]) c->focusHint();
  uint64_t const bit = uint64_t{1} << ch;
  // The first hint on an unseen channel only marks it, leaving the count at 0. Later hints count
  // up and stop at 9.
  if (hintChannels & bit) {
    if (hintCount[ch] < 9) ++hintCount[ch];
  } else {
    hintCount[ch] = 0;
    hintChannels |= bit;
  }
  return 0;
}

// Saves the record, updates the ROI manager from it and starts the channel's focus. The manager's
// part is done even when the channel does not exist yet.
unsigned int CPDAF::CmdFocusNow(unsigned long ch, uint8_t const* data, unsigned long) {
  std::memcpy(focusNowRecord[ch].bytes, data, sCIspCmdVelmorChAFFocusNow::kSize);
  PDAF::FocusNowRecord const r = focusNowRecord[ch].Record();
  PDAF::ROIManager& m = roiManager[ch];
  // Capture type 0 means photo, 1 and 2 video; from 3 on the previous intent stays.
  if (r.captureType < 3) m.intent = r.captureType == 0 ? PDAF::INTENT_PHOTO : PDAF::INTENT_VIDEO;
  // The record's object level turns categories 0-2 on; the forced states
  // then apply, category 0's "off" taking category 3 with it.
  m.categoryMask &= ~0xFu;
  if (r.objectLevel > 1) m.categoryMask |= 0x7u;
  for (unsigned k = 0; k < 4; ++k) {
    int8_t const s = categoryState[k];
    if (s > 0) m.categoryMask |= 1u << k;
    // Level 2 with category 0 off gives 0x7 & ~0x9 = 0x6. The loop reaches category 3 last, so
    // forcing it on wins over that: the mask ends as 0xE.
    if (s < 0) m.categoryMask &= k == 0 ? ~0x9u : ~(1u << k);
  }
  if (PDAF::Channel* c = channel[ch]) {
    c->focusNow(r, PDAF::PixelEngine::TaskPool::NowMs());
    // Applied after the channel has taken the record, so the override has the last word; the
    // manager gets the same treatment below.
    if (intentOverride >= 0) c->intent = intentOverride;
  }
  if (intentOverride >= 0) m.intent = static_cast<uint32_t>(intentOverride);
  return 0;
}

// The command is accepted and has no effect; its 36 bytes are checked for length and otherwise
// unused.
unsigned int CPDAF::CmdControl(unsigned long) { return 0; }

unsigned int CPDAF::CmdSetDebug(unsigned long ch, uint8_t const* data, unsigned long) {
  uint32_t const mask = Load<uint32_t>(data);
  // Only the bits named in the mask change: clearing 0x5 from 0x7 leaves 0x2. The result is kept
  // per channel so that it outlasts the channel object.
  if (data[4])
    debugMask[ch] |= mask;
  else
    debugMask[ch] &= ~mask;
  if (PDAF::Channel* c = channel[ch]) c->debugMask = debugMask[ch];
  return 0;
}

// Applies forced states on top of the present mask and leaves AUTO categories as they are. Each
// state moves just its own bit, so category 0 off does not take category 3 along as it does in
// CmdFocusNow.
void CPDAF::ApplyCategoryStates(PDAF::ROIManager& m) const {
  for (unsigned k = 0; k < 4; ++k) {
    if (categoryState[k] > 0) m.categoryMask |= 1u << k;
    if (categoryState[k] < 0) m.categoryMask &= ~(1u << k);
  }
}
