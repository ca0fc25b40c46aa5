// The voice trigger: engine, queue, controller and service (voicetrigger.h).
#include "audio/voicetrigger.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "nimbra/abort.h"

namespace lumbre {

namespace {

constexpr const char* kFile = "VelmorLUMBREVoiceTriggerController";
namespace V = VtProperty;

// These macros only log; the caller still has to return the status. Being macros, they report the
// function and line where they are used.
#define VT_COND(text, status) \
  LUMBRE_log(kFile, __LINE__, "condition \"%s\" failed, %s() line %d, status: 0x%x", text, __func__, __LINE__, status)
#define VT_NULL(text, status)                                                                                  \
  LUMBRE_log(kFile, __LINE__, "pointer \"%s\" is null, cannot continue, %s(), line %d, status: 0x%x", text, \
             __func__, __LINE__, status)
#define VT_EXPR(text, status) \
  LUMBRE_log(kFile, __LINE__, "expression \"%s\" failed, %s(), line %d, status: 0x%x", text, __func__, __LINE__, status)
#define VT_STATUS(status) LUMBRE_log(kFile, __LINE__, "failed, status: 0x%x, %s(), line %d: ", status, __func__, __LINE__)

// The engine's working copy of its configuration. start publishes its address and size as
// properties, and _configure reads it directly when a command brings no data.
alignas(16) uint8_t g_config_buffer[kVtConfigBufferSize];
VelmorLUMBREVoiceTriggerEngineVashen g_engine;
// Guards the controller's properties and the engine. Commands, property access, incoming audio,
// the worker thread and the timers take it on entry; the controller methods starting with an
// underscore expect it to be held.
nbrk_lock g_vt_lock;

constexpr const char kBanner[] = "VelmorLUMBREVoiceTriggerController v2.1 built: Apr 18 2020 01:52:52";

// Subtraction that stops at zero: Less(8, 5) is 3 and Less(5, 8) is 0, where plain unsigned
// arithmetic would wrap to a huge value.
uint64_t Less(uint64_t a, uint64_t b) { return a > b ? a - b : 0; }

}  // namespace

nbrk_lock* VoiceTriggerLock() { return &g_vt_lock; }

// ---- Engine -------------------------------------------------------------------------

VelmorLUMBREVoiceTriggerEngine& VelmorLUMBREVoiceTriggerEngine::Get() { return g_engine; }

// Replaces the engine's configuration. Arguments are checked before anything is torn down, so a
// refused call leaves the present engine running.
uint32_t VelmorLUMBREVoiceTriggerEngineVashen::Initialize(const void* buffer, uint64_t size) {
  if (buffer == nullptr || size == 0) {
    VT_COND("inBuffer && inBufferSize", kBadArgument);
    return kBadArgument;
  }
  if (size > mConfigurationBufferSize || mConfigurationBuffer == nullptr) {
    VT_COND("!(inBufferSize > mConfigurationBufferSize)", kNoResources);
    return kNoResources;
  }
  // mInvalid means there is no handle to destroy. An existing one goes before the buffer is
  // overwritten, because nde_init was given that same buffer.
  if (mInvalid)
    mInvalid = false;
  else
    mNDEHandle.destroy();
  // The source may be the buffer itself or overlap it: the first case needs no copy, the second
  // needs memmove. The rest is then zeroed, so nothing of a longer earlier configuration remains.
  if (buffer != mConfigurationBuffer) std::memmove(mConfigurationBuffer, buffer, size);
  std::memset(mConfigurationBuffer + size, 0, mConfigurationBufferSize - size);
  if (nde_init(&mNDEHandle, mConfigurationBuffer, size) != kSuccess) {
    // The old handle is gone by now. From here Process and Reset do nothing and return kSuccess
    // until an Initialize succeeds.
    mInvalid = true;
    VT_NULL("mNDEHandle", kNoResources);
    LUMBRE_log(kFile, __LINE__, "condition \"%s\" failed, %s() line %d, status: 0x%x", "Initialize", "Initialize",
               __LINE__, kNoResources);
    return kNoResources;
  }
  mState = {};
  return kSuccess;
}

uint32_t VelmorLUMBREVoiceTriggerEngineVashen::GetState(void* buffer, uint64_t* size) {
  if (buffer == nullptr || size == nullptr || *size < sizeof mState) {
    VT_COND("!(sizeof(mState) > inoutStateBufferSize)", kBadArgument);
    return kBadArgument;
  }
  std::memcpy(buffer, &mState, sizeof mState);
  *size = sizeof mState;
  return kSuccess;
}

// Restarts detection with the same configuration. The saved state is cleared only after nde_reset
// succeeds, so the two stay in step.
uint32_t VelmorLUMBREVoiceTriggerEngineVashen::Reset() {
  if (mInvalid) return kSuccess;
  if (nde_reset(&mNDEHandle) == -1) {
    VT_COND("!(-1 == nde_reset(mNDEHandle))", kInternal);
    return kInternal;
  }
  mState = {};
  return kSuccess;
}

// Feeds samples to the detector. The timestamp and sample time come in as those of the packet, and
// on a detection go out moved back by the trigger's length; otherwise they stay as given.
uint32_t VelmorLUMBREVoiceTriggerEngineVashen::Process(const int16_t* samples, uint64_t count, uint64_t* timestamp,
                                                       uint64_t* sample_time, uint64_t* trigger_length,
                                                       int32_t* kind, uint32_t* score) {
  *kind = kTriggerNone;
  if (mInvalid) return kSuccess;
  int detected = 0;
  // nde_process takes a signed 32-bit count, so a larger one is refused before the cast could turn
  // it negative.
  if (count > 0x7FFFFFFF ||
      nde_process(&mNDEHandle, samples, static_cast<int32_t>(count), &detected, &mState) == -1) {
    VT_COND("!(-1 == nde_process(mNDEHandle, inData, static_cast<int>(inNSamples), &outTriggered, "
            "static_cast<void*>(&mState)))",
            kInternal);
    return kInternal;
  }
  // The best score as the host reads it: times -1000, as an unsigned word.
  const double v = double(mState.score) * -1000.0;
  *score = std::isfinite(v) && std::fabs(v) < 9.0e18 ? static_cast<uint32_t>(static_cast<int64_t>(v)) : 0;
  if (detected) {
    // The trigger runs from the detector's start to its latest sample. With samples at 40000 and
    // start at 24000 the length is 16000, which takes 16000 off the sample time and 1000000 off
    // the timestamp.
    const uint64_t length = Less(mState.samples, mState.start);
    *kind = kTriggerFinal;
    *trigger_length = length;
    *sample_time = Less(*sample_time, length);
    *timestamp = Less(*timestamp, length * 1000000 / 16000);
  }
  return kSuccess;
}

// Packs a final trigger and a copy of the detector's state into event. It reads mState as it
// stands, so it must be called before more audio is processed or the state will belong to a later
// moment.
uint32_t VelmorLUMBREVoiceTriggerEngineVashen::GetEvent(int32_t kind, uint64_t timestamp, uint64_t sample_time,
                                                        uint64_t trigger_length, VoiceTriggerEvent* event,
                                                        uint64_t* size) {
  if (kind != kTriggerFinal) {
    VT_COND("inEventType == kTriggerFinal", kBadArgument);
    return kBadArgument;
  }
  if (event == nullptr || size == nullptr || *size < sizeof *event) return kBadArgument;
  *event = VoiceTriggerEvent{};
  event->timestamp = timestamp;
  event->sampleTime = sample_time;
  event->triggerLength = trigger_length;
  // Tells the receiver how many bytes of state are filled; the event was zeroed first, so what
  // follows them is not left over from other use.
  event->stateLength = sizeof mState;
  std::memcpy(event->state, &mState, sizeof mState);
  *size = sizeof *event;
  return kSuccess;
}

// ---- Queue ----------------------------------------------------------------------------

void VelmorLUMBREVoiceTriggerNBRKQueue::build() {
  if (built_) return;
  handler_ = nullptr;
  context_ = nullptr;
  const nbrk_status_t st = NBRK_queue_init(&queue_, kVtQueueDepth, sizeof(VoiceTriggerQueueMessage));
  if (st != NBRK_ST_OK)
    NBRK_abort("VelmorLUMBREVoiceTriggerNBRKQueue::ctor() failed to create NBRK_queue, status: 0x%x", st);
  if (NBRK_thread_create("voicetrigger", &Thread, this, _nbrk_ext_stack, NBRK_EXT_STACK_SIZE, kVtThreadPriority) ==
      nullptr) {
    NBRK_queue_destroy(&queue_);
    NBRK_abort("VelmorLUMBREVoiceTriggerNBRKQueue::ctor() failed to create NBRK_thread");
  }
  built_ = true;
}

// The single consumer, which runs for good. Each message is taken into the queue object's own
// taken_ rather than onto this stack, so the handler's pointer is good only until it returns.
void VelmorLUMBREVoiceTriggerNBRKQueue::Thread(void* queue) {
  auto* q = static_cast<VelmorLUMBREVoiceTriggerNBRKQueue*>(queue);
  for (;;) {
    NBRK_queue_remove(&q->queue_, &q->taken_);
    // A message that arrives before setHandler has been called is dropped here.
    if (q->handler_ != nullptr) q->handler_(q->context_, &q->taken_);
  }
}

void VelmorLUMBREVoiceTriggerNBRKQueue::setHandler(Handler handler, void* context) {
  handler_ = handler;
  context_ = context;
}

uint32_t VelmorLUMBREVoiceTriggerNBRKQueue::messageCount() { return built_ ? NBRK_queue_count(&queue_) : 0; }

// Does not wait for room: a full queue, or one not built yet, gives kNoResources. audio calls this
// with the lock held, and the worker needs that lock to handle messages, so waiting here could
// block both.
uint32_t VelmorLUMBREVoiceTriggerNBRKQueue::post(const VoiceTriggerQueueMessage& message) {
  if (!built_) return kNoResources;
  return NBRK_queue_try_add(&queue_, &message) == NBRK_ST_OK ? kSuccess : kNoResources;
}

// ---- Controller -------------------------------------------------------------------------

VelmorLUMBREVoiceTriggerController::VelmorLUMBREVoiceTriggerController() { clear(); }

// Returns the controller to its first state, with no loop, no sender and the properties at their
// defaults.
void VelmorLUMBREVoiceTriggerController::clear() {
  std::memset(mProperties, 0, sizeof mProperties);
  mProperties[V::kInputNode] = FourCC("wemb");
  mProperties[V::kState] = VtState::kNull;
  // _process divides by kBytesPerSample times kChannels, so neither of these may be zero.
  mProperties[V::kBytesPerSample] = 2;
  mProperties[V::kChannels] = 1;
  mProperties[V::kSampleRate] = 16000;
  mLoop = nullptr;
  mSendTrigger = nullptr;
  mSendContext = nullptr;
  mTestHarness = TestHarness{};
  mQueue.forget();
}

const char* VelmorLUMBREVoiceTriggerController::banner() { return kBanner; }

// The first step of the state's path: kNull, then kInit here, kReady from systemReady, kConfigured
// from _configure and kRunning from _start. _reset leads from kRunning back to kConfigured.
uint32_t VelmorLUMBREVoiceTriggerController::init() {
  mProperties[V::kState] = VtState::kInit;
  return kSuccess;
}

// Prepares the sender, the buffer and the worker but leaves the state alone. Until it has run,
// kConfigBufferSize is zero and _configure refuses any data with kNoResources.
uint32_t VelmorLUMBREVoiceTriggerController::start(VtSendTrigger send, void* context) {
  if (send == nullptr) {
    VT_NULL("inSendTriggerFunc", kBadArgument);
    return kBadArgument;
  }
  mProperties[V::kConfigBufferSize] = kVtConfigBufferSize;
  // Properties are 32-bit words, so the low 32 bits of the address are what is published.
  mProperties[V::kConfigAddress] = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_config_buffer));
  mSendTrigger = send;
  mSendContext = context;
  // The engine copies each configuration into this buffer, so it has to be known before Initialize
  // can succeed.
  g_engine.setConfigurationBuffer(g_config_buffer, kVtConfigBufferSize);
  mQueue.build();
  mQueue.setHandler(&ProcessMessage, this);
  mProperties[V::kPriority] = mQueue.priority();
  mProperties[V::kStackSize] = mQueue.stackSize();
  mProperties[V::kQueued] = mQueue.messageCount();
  mProperties[V::kInfoValue] = VelmorLUMBREVoiceTriggerEngine::Get().GetInfoValue();
  return kSuccess;
}

// Opens the controller to commands by moving it to kReady. A null loop is tolerated: the timers
// are then not added, and the harness's refusal is logged without failing this call.
uint32_t VelmorLUMBREVoiceTriggerController::systemReady(RunLoop* loop) {
  mProperties[V::kState] = VtState::kReady;
  mLoop = loop;
  // The timer is set up before it joins the loop, so the loop does not see an unprepared source.
  TimerRunLoopEventSource::initTimer(&mShutOff, &ShutOff, this);
  if (loop != nullptr) RunLoop::addEventSource(loop, &mShutOff.source.base);
  mShutOffInterval = uint64_t{VelmorLUMBREVoiceTriggerEngine::Get().GetAutoShutoffTime()} * 1000;
  mTestHarness.mController = this;
  if (mTestHarness.init(loop) != kSuccess)
    VT_EXPR("mTestHarness.init(runLoop)", kBadArgument);
  LUMBRE_log(kFile, __LINE__, "VoiceTrig ready!! <%s>", kBanner);
  return kSuccess;
}

uint32_t VelmorLUMBREVoiceTriggerController::setInputFormat(const void* description) {
  return VelmorLUMBREVoiceTriggerEngine::Get().SetInputFormat(description);
}

uint32_t VelmorLUMBREVoiceTriggerController::processCommand(uint32_t command, const void* in, uint64_t in_size,
                                                            void* out, uint64_t* out_size) {
  LumbreLocked hold(&g_vt_lock);
  // Nothing is answered unless a command writes its reply: the room the
  // caller gave is not a reply.
  const uint64_t room = out_size != nullptr ? *out_size : 0;
  if (out_size != nullptr) *out_size = 0;
  switch (command) {
    case kPing:
      if (out_size != nullptr) *out_size = room;
      return _ping(in, in_size, out, out_size);
    case kHello:
      if (out_size != nullptr) *out_size = room;
      return _hello(out, out_size);
    case kConfigure:
      return _configure(in, in_size, out_size);
    case kStart:
      return _start();
    case kReset:
      return _reset();
    case kHarness:
      if (out_size != nullptr) *out_size = room;
      return mTestHarness.processCommand(in, in_size, out, out_size);
    default:
      return kUnsupported;
  }
}

// Sends the input back, cut to the room given: 10 bytes into room for 4 return the first 4. An
// empty ping succeeds with an empty reply and needs no output buffer.
uint32_t VelmorLUMBREVoiceTriggerController::_ping(const void* in, uint64_t in_size, void* out, uint64_t* out_size) {
  if (in == nullptr || in_size == 0) {
    if (out_size != nullptr) *out_size = 0;
    return kSuccess;
  }
  if (out == nullptr || out_size == nullptr) {
    VT_NULL("outBuffer", kBadArgument);
    return kBadArgument;
  }
  const uint64_t n = in_size < *out_size ? in_size : *out_size;
  std::memcpy(out, in, n);
  *out_size = n;
  return kSuccess;
}

uint32_t VelmorLUMBREVoiceTriggerController::_hello(void* out, uint64_t* out_size) {
  if (out == nullptr || out_size == nullptr) {
    VT_NULL("outBuffer", kBadArgument);
    return kBadArgument;
  }
  const uint64_t whole = sizeof kBanner;  // with its NUL
  // The text is cut to the caller's room. A short reply then lacks the NUL, so the reader must go
  // by *out_size and not by string length.
  const uint64_t n = whole < *out_size ? whole : *out_size;
  std::memcpy(out, kBanner, n);
  *out_size = n;
  return kSuccess;
}

uint32_t VelmorLUMBREVoiceTriggerController::_configure(const void* in, uint64_t in_size, uint64_t* out_size) {
  // Without data, the configuration is taken to be in the shared buffer already, and its whole
  // size is used. Initialize recognises the pointer and leaves out the copy.
  if (in_size == 0) {
    in = g_config_buffer;
    in_size = kVtConfigBufferSize;
  }
  if (in == nullptr) {
    VT_NULL("inBuffer", kBadArgument);
    return kBadArgument;
  }
  if (in_size > mProperties[V::kConfigBufferSize]) {
    VT_COND("!(inBufferSize > mProperties[kPropertyConfigBufferSize])", kNoResources);
    return kNoResources;
  }
  const uint32_t s = mProperties[V::kState];
  // Only a ready or already configured controller takes a configuration. While running it answers
  // kBusy, so the host has to send kReset first; before systemReady it answers kOffline.
  if (s == VtState::kConfigured || s == VtState::kReady) {
    const uint32_t st = VelmorLUMBREVoiceTriggerEngine::Get().Initialize(in, in_size);
    if (st != kSuccess) {
      VT_EXPR("VelmorLUMBREVoiceTriggerEngine::Get().Initialize(buf, inBufferSize)", st);
      return st;
    }
    mProperties[V::kState] = VtState::kConfigured;
    if (out_size != nullptr) *out_size = 0;
    return kSuccess;
  }
  if (s == VtState::kRunning) {
    LUMBRE_log(kFile, __LINE__, "VTCntl::_configure() busy");
    return kBusy;
  }
  LUMBRE_log(kFile, __LINE__, "VTCntl::_configure() - offline, current state: %s", FourCCString(s).text);
  return kOffline;
}

// Starting while already running succeeds and changes nothing. In kReady the answer is kNotReady,
// as no configuration has been loaded yet.
uint32_t VelmorLUMBREVoiceTriggerController::_start() {
  const uint32_t s = mProperties[V::kState];
  if (s == VtState::kConfigured || s == VtState::kRunning) {
    mProperties[V::kState] = VtState::kRunning;
    return kSuccess;
  }
  if (s == VtState::kReady) {
    LUMBRE_log(kFile, __LINE__, "VTCntl::_start() - not configured");
    return kNotReady;
  }
  LUMBRE_log(kFile, __LINE__, "VTCntl::_start() - offline, current state: %s", FourCCString(s).text);
  return kOffline;
}

// Also restarts the event numbers, since send takes them from these counters: the first final
// event after a reset is number 1. kTimeoutEvents is not in the list and carries on.
void VelmorLUMBREVoiceTriggerController::clearCounters() {
  for (uint32_t i : {V::kEarlyEvents, V::kFinalEvents, V::kScore, V::kMessages, V::kBytes, V::kQueuedBytes,
                     V::kBytesSinceEarly, V::kDropped, V::kDroppedBytes})
    mProperties[i] = 0;
}

// Leaves the controller configured but stopped, so _start must follow before audio is processed
// again. If the engine fails to reset, state and counters stay as they were.
uint32_t VelmorLUMBREVoiceTriggerController::_reset() {
  const uint32_t s = mProperties[V::kState];
  if (s == VtState::kConfigured || s == VtState::kRunning) {
    const uint32_t st = VelmorLUMBREVoiceTriggerEngine::Get().Reset();
    if (st != kSuccess) {
      VT_EXPR("VelmorLUMBREVoiceTriggerEngine::Get().Reset()", st);
      return st;
    }
    mProperties[V::kState] = VtState::kConfigured;
    clearCounters();
    return kSuccess;
  }
  // Nothing is loaded in this state, so the engine is left alone and only the counters go back to
  // zero.
  if (s == VtState::kReady) {
    clearCounters();
    return kSuccess;
  }
  LUMBRE_log(kFile, __LINE__, "VoiceTrig::_reset() - offline, current state: %s", FourCCString(s).text);
  return kOffline;
}

// Answers with the 32-bit word at index. The buffer is checked before the index, so a caller with
// room for less than four bytes gets kNoResources whatever it asks for.
uint32_t VelmorLUMBREVoiceTriggerController::getProperty(uint32_t index, void* out, uint64_t* out_size) {
  LumbreLocked hold(&g_vt_lock);
  if (out == nullptr || out_size == nullptr) {
    VT_NULL("outBuffer && outBufferSize", kBadArgument);
    return kBadArgument;
  }
  if (*out_size < 4) {
    VT_COND("!(sizeof(uint32_t) > *inoutBufferSize)", kNoResources);
    return kNoResources;
  }
  // Not one of ours: the service's own properties answer it.
  if (index >= V::kCount) return kUnsupported;
  // The queue's length changes without the property being told, so it is refreshed at the moment
  // of reading.
  if (index == V::kQueued) mProperties[V::kQueued] = mQueue.messageCount();
  std::memcpy(out, &mProperties[index], 4);
  *out_size = 4;
  return kSuccess;
}

// No property can be written. The status tells the caller which case it hit: kNotWritable up to
// kFinalEvents, kBadArgument beyond.
uint32_t VelmorLUMBREVoiceTriggerController::setProperty(uint32_t index, const void*, uint64_t) {
  LumbreLocked hold(&g_vt_lock);
  const uint32_t st = index <= V::kFinalEvents ? kNotWritable : kBadArgument;
  VT_STATUS(st);
  return st;
}

// Runs on the audio service's call, so it copies the packet into a message and leaves detection to
// the worker thread.
uint32_t VelmorLUMBREVoiceTriggerController::audio(const void* packet, uint64_t length, uint64_t timestamp,
                                                   uint64_t sample_time) {
  LumbreLocked hold(&g_vt_lock);
  VoiceTriggerQueueMessage m;
  m.timestamp = timestamp;
  m.sampleTime = sample_time;
  m.length = length;
  m.type = m.total = m.copied = 0;
  m.present = packet != nullptr ? 1 : 0;
  // Kept for the log line in _processMsg only. The samples are copied below, because the packet
  // may be gone by the time the worker runs.
  m.packet = packet;
  const auto* p = static_cast<const uint8_t*>(packet);
  if (p != nullptr && length >= kVtPacketHeader) {
    // memcpy is used because the packet need not be aligned for 32-bit reads. A packet shorter
    // than the header keeps type and total at zero and is turned down later by _processMsg.
    std::memcpy(&m.type, p + 4, 4);
    std::memcpy(&m.total, p + 28, 4);
    const uint64_t body = length - kVtPacketHeader;
    // The message holds at most kVtMessagePayload bytes. A longer body is cut here, and _process
    // compares total with copied to notice it.
    m.copied = static_cast<uint32_t>(body < kVtMessagePayload ? body : kVtMessagePayload);
    std::memcpy(m.samples, p + kVtPacketHeader, m.copied);
  }
  const uint32_t st = mQueue.post(m);
  if (st != kSuccess) {
    // The first counter counts packets; the second counts their full length, header included.
    ++mProperties[V::kDropped];
    mProperties[V::kDroppedBytes] += static_cast<uint32_t>(length);
    return st;
  }
  // Counted only while running, because the worker takes bytes off again only for messages it
  // processes in that state.
  if (mProperties[V::kState] == VtState::kRunning && m.total > kVtPacketHeader)
    mProperties[V::kQueuedBytes] += m.total - kVtPacketHeader;
  return kSuccess;
}

// The worker's entry. The lock is taken per message, so commands and property reads get their turn
// between two of them.
void VelmorLUMBREVoiceTriggerController::ProcessMessage(void* controller, const VoiceTriggerQueueMessage* message) {
  auto* c = static_cast<VelmorLUMBREVoiceTriggerController*>(controller);
  LumbreLocked hold(&g_vt_lock);
  c->_processMsg(message);
}

// Sorts messages by type: 1 carries audio, 4 asks for a restart, and others are logged and
// otherwise ignored. Audio that arrives while not running is let go without an error.
uint32_t VelmorLUMBREVoiceTriggerController::_processMsg(const VoiceTriggerQueueMessage* m) {
  uint32_t st = kSuccess;
  // No packet, or one too short to hold the header the type and total
  // are read from: nothing to take.
  if (m->present == 0 || m->length < kVtPacketHeader) {
    VT_NULL("inMsg", kBadArgument);
    st = kBadArgument;
  } else if (m->type == 4) {
    if (mProperties[V::kState] == VtState::kRunning) {
      // The reset leaves the state at kConfigured, so the start is needed to carry on with the
      // packets behind this one.
      st = _reset();
      if (st == kSuccess) st = _start();
    }
  } else if (m->type != 1) {
    LUMBRE_log(kFile, __LINE__, "unsupported msg type: 0x%x", m->type);
  } else if (mProperties[V::kState] == VtState::kRunning) {
    st = _process(m);
    if (st == kSuccess) {
      // _process has accepted the message, so total is known to exceed the header and this cannot
      // wrap.
      const uint32_t bytes = m->total - kVtPacketHeader;
      // A reset sets the counter to zero while messages may still wait in the queue. Taking their
      // bytes off later would go below zero, so the counter stops there.
      mProperties[V::kQueuedBytes] = mProperties[V::kQueuedBytes] > bytes ? mProperties[V::kQueuedBytes] - bytes : 0;
    }
  }
  if (st != kSuccess)
    LUMBRE_log(kFile, __LINE__, "VTCntl::_processMsg(%p, %lu, %lld, %lld) {pck ty: 0x%x} -> 0x%x",
               m->packet, static_cast<unsigned long>(m->length),
               static_cast<long long>(m->timestamp), static_cast<long long>(m->sampleTime), m->type, st);
  return st;
}

uint32_t VelmorLUMBREVoiceTriggerController::_process(const VoiceTriggerQueueMessage* m) {
  // The header's total must describe the packet that came: more than the
  // header, no more than the packet, and within the copy the message holds.
  if (m->total <= kVtPacketHeader || m->total > m->length || m->total - kVtPacketHeader > m->copied) {
    VT_COND("kVoiceTriggerPacketHeaderSize < totalLength <= packetLength", kBadArgument);
    return kBadArgument;
  }
  const uint32_t payload = m->total - kVtPacketHeader;
  // Counted once the header has been checked but before the engine runs, so a packet the engine
  // fails on is still included.
  ++mProperties[V::kMessages];
  mProperties[V::kBytes] += payload;
  mProperties[V::kBytesSinceEarly] += payload;
  const uint32_t per = mProperties[V::kBytesPerSample] * mProperties[V::kChannels];
  // Whole samples only: with two bytes and one channel, a payload of 641 bytes gives 320 samples
  // and the last byte is left out.
  const uint64_t samples = payload / per;
  uint64_t ts = m->timestamp, st_time = m->sampleTime, length = 0;
  int32_t kind = 0;
  uint32_t score = 0;
  const uint32_t st = VelmorLUMBREVoiceTriggerEngine::Get().Process(reinterpret_cast<const int16_t*>(m->samples),
                                                                    samples, &ts, &st_time, &length, &kind, &score);
  if (st != kSuccess) {
    VT_EXPR("VelmorLUMBREVoiceTriggerEngine::Get().Process(buffer, samplesIn, timeStamp, sampleTime, "
            "triggerFrameLen, fTriggerEvent, score)",
            st);
    return st;
  }
  // Updated after each packet the engine accepts, with or without a trigger, so the property shows
  // the latest score and not that of the last event.
  mProperties[V::kScore] = score;
  return _handleEvents(kind, ts, st_time, length);
}

// Passes the engine's result to the matching sender. No trigger is the usual case and succeeds at
// once; a kind outside the list is refused with kBadArgument.
uint32_t VelmorLUMBREVoiceTriggerController::_handleEvents(int32_t kind, uint64_t ts, uint64_t sample_time,
                                                           uint64_t length) {
  uint32_t st = kSuccess;
  switch (kind) {
    case kTriggerNone:
      return kSuccess;
    case kTriggerEarly:
      st = _sendEarlyTriggerEvent(ts, sample_time, length);
      break;
    case kTriggerFinal:
      st = _sendTriggerEvent(ts, sample_time, length);
      break;
    case kTriggerFinalV2:
      st = _sendTriggerEventV2(ts, sample_time, length);
      break;
    case kTriggerTimeout:
      st = _invokeTimeoutCB(ts, sample_time, length);
      break;
    default:
      VT_COND("kTriggerTimeout <= inEvent && inEvent <= kTriggerFinalV2", kBadArgument);
      return kBadArgument;
  }
  if (st != kSuccess) VT_STATUS(st);
  return st;
}

// The common path for events: number it, log it, have the engine pack it, then hand it to the
// sender given to start. The lock must be held, because counters and engine state are used
// together.
uint32_t VelmorLUMBREVoiceTriggerController::send(int32_t kind, uint16_t type, uint32_t counter, uint64_t ts,
                                                  uint64_t sample_time, uint64_t length) {
  if (mSendTrigger == nullptr) {
    VT_NULL("mSendTrigger", kNoResources);
    return kNoResources;
  }
  // The number is taken before the event is built, so a failure further on leaves a gap in the
  // numbers the host sees.
  const uint32_t number = ++mProperties[counter];
  const uint64_t now = KAVREN_get_current_timestamp();
  // Subtracted unsigned and read as signed, so a timestamp ahead of the clock shows as negative:
  // now 100 and ts 130 give -30. It is used only in the log.
  const long long delta = static_cast<long long>(now - ts);
  switch (kind) {
    case kTriggerEarly:
      LUMBRE_log(kFile, __LINE__, "VT early e: #%d st %lld, ts %lld, cur %lld, \xce\x94 %lld", int(number),
                 static_cast<long long>(sample_time), static_cast<long long>(ts), static_cast<long long>(now), delta);
      LUMBRE_log(kFile, __LINE__, "VT early: bytes: %u, since last: %u, dropped: %u ", mProperties[V::kBytes],
                 mProperties[V::kBytesSinceEarly], mProperties[V::kDroppedBytes]);
      break;
    case kTriggerFinal:
      LUMBRE_log(kFile, __LINE__, " VoiceTrig 'Hey Vocca' event #%d st %lld, ts %lld, cur ts %lld, ts delta %lld",
                 int(number), static_cast<long long>(sample_time), static_cast<long long>(ts),
                 static_cast<long long>(now), delta);
      break;
    case kTriggerFinalV2:
      LUMBRE_log(kFile, __LINE__, "VT 'Hey Vocca' e: #%d st %lld, ts %lld, cur ts %lld, \xce\x94 %lld", int(number),
                 static_cast<long long>(sample_time), static_cast<long long>(ts), static_cast<long long>(now), delta);
      break;
    default:
      LUMBRE_log(kFile, __LINE__, "VT timeout e: #%d st %lld, ts %lld, cur %lld, \xce\x94 %lld", int(number),
                 static_cast<long long>(sample_time), static_cast<long long>(ts), static_cast<long long>(now), delta);
      break;
  }
  VoiceTriggerEvent event;
  uint64_t size = sizeof event;
  uint32_t st = VelmorLUMBREVoiceTriggerEngine::Get().GetEvent(kind, ts, sample_time, length, &event, &size);
  if (st != kSuccess) {
    VT_EXPR("VelmorLUMBREVoiceTriggerEngine::Get().GetEvent(eventType, timeStamp, sampleTime, triggerLen, &event, "
            "&eventSize)",
            st);
    return st;
  }
  // The sender takes 16 bits of the number, so event 65536 goes out as 0 while the property keeps
  // the full count.
  st = mSendTrigger(mSendContext, type, &event, size, static_cast<uint16_t>(number));
  if (st != kSuccess) {
    VT_STATUS(st);
    return st;
  }
  // Reached only after the event was both built and sent; a failure leaves the timer and
  // kBytesSinceEarly as they were.
  if (kind == kTriggerEarly) {
    mProperties[V::kBytesSinceEarly] = 0;
    mShutOff.interval = mShutOffInterval;
    mShutOff.periodic = false;
    if (mLoop != nullptr && mShutOffInterval != 0) TimerRunLoopEventSource::start(&mShutOff);
  } else if (kind != kTriggerFinal && mLoop != nullptr) {
    TimerRunLoopEventSource::stop(&mShutOff);
  }
  return kSuccess;
}

uint32_t VelmorLUMBREVoiceTriggerController::_sendEarlyTriggerEvent(uint64_t ts, uint64_t sample_time,
                                                                    uint64_t length) {
  return send(kTriggerEarly, kEventEarly, V::kEarlyEvents, ts, sample_time, length);
}

uint32_t VelmorLUMBREVoiceTriggerController::_sendTriggerEvent(uint64_t ts, uint64_t sample_time, uint64_t length) {
  return send(kTriggerFinal, kEventFinal, V::kFinalEvents, ts, sample_time, length);
}

// Shares kFinalEvents with _sendTriggerEvent, so both forms of final event draw on one series of
// numbers.
uint32_t VelmorLUMBREVoiceTriggerController::_sendTriggerEventV2(uint64_t ts, uint64_t sample_time, uint64_t length) {
  return send(kTriggerFinalV2, kEventFinalV2, V::kFinalEvents, ts, sample_time, length);
}

uint32_t VelmorLUMBREVoiceTriggerController::_sendTimeoutEvent(uint64_t ts, uint64_t sample_time, uint64_t length) {
  return send(kTriggerTimeout, kEventTimeout, V::kTimeoutEvents, ts, sample_time, length);
}

// The time-out event, counted in property 20.
uint32_t VelmorLUMBREVoiceTriggerController::_invokeTimeoutCB(uint64_t ts, uint64_t sample_time, uint64_t length) {
  const uint32_t st = _sendTimeoutEvent(ts, sample_time, length);
  if (st != kSuccess) VT_EXPR("_sendTimeoutEvent(timeStamp, sampleTime, triggerLen)", st);
  return st;
}

// The shut-off timer's callback. It comes from the run loop without the lock, so it takes it
// before touching the controller. There is no audio behind the event, hence the zero sample time
// and length.
void VelmorLUMBREVoiceTriggerController::ShutOff(void* controller, RunLoopEventSource*) {
  auto* c = static_cast<VelmorLUMBREVoiceTriggerController*>(controller);
  LumbreLocked hold(&g_vt_lock);
  if (c->mSendTrigger == nullptr) return;
  LUMBRE_log(kFile, __LINE__, "VTCntl auto shutoff, timer expired @ %lld ",
             static_cast<long long>(KAVREN_get_current_timestamp()));
  c->_invokeTimeoutCB(KAVREN_get_current_timestamp(), 0, 0);
}

// ---- Test harness --------------------------------------------------------------------------

uint32_t VelmorLUMBREVoiceTriggerController::TestHarness::init(RunLoop* loop) {
  if (loop == nullptr) {
    VT_NULL("inRunLoop", kBadArgument);
    return kBadArgument;
  }
  mRunLoop = loop;
  TimerRunLoopEventSource::initTimer(&timer, &triggerTimerEntry, this);
  RunLoop::addEventSource(loop, &timer.source.base);
  armed = false;
  timer.interval = 0;
  return kSuccess;
}

// Takes two bytes: the command, which must be 0, and a delay. Bytes 0, 5 set the interval to
// 5000000 and reply with 5 as a 32-bit word; a delay of 0 cancels a waiting trigger.
uint32_t VelmorLUMBREVoiceTriggerController::TestHarness::processCommand(const void* in, uint64_t in_size,
                                                                        void* out, uint64_t* out_size) {
  const auto* b = static_cast<const uint8_t*>(in);
  if (b == nullptr || in_size < 2) {
    VT_COND("inBuffer && inBufferSize >= 2", kBadArgument);
    return kBadArgument;
  }
  if (b[0] != 0) {
    LUMBRE_log(kFile, __LINE__, "VoiceTrig: unknown test command: %d", int(b[0]));
    return kBadArgument;
  }
  if (mRunLoop == nullptr) {
    VT_NULL("mRunLoop", kInternal);
    return kInternal;
  }
  const uint32_t delay = b[1];
  // A timer still waiting is stopped before its interval changes, so a new command replaces the
  // earlier one and does not add a second trigger.
  if (armed) TimerRunLoopEventSource::stop(&timer);
  armed = false;
  if (delay != 0) {
    timer.interval = uint64_t{delay} * 1000000;
    timer.periodic = false;
    TimerRunLoopEventSource::start(&timer);
    armed = true;
  }
  if (out != nullptr && out_size != nullptr) {
    if (*out_size >= 4) {
      std::memcpy(out, &delay, 4);
      *out_size = 4;
    } else {
      *out_size = 0;
    }
  }
  return kSuccess;
}

void VelmorLUMBREVoiceTriggerController::TestHarness::triggerTimerEntry(void* harness, RunLoopEventSource*) {
  auto* h = static_cast<TestHarness*>(harness);
  LumbreLocked hold(&g_vt_lock);
  // The timer is not periodic, so it is done once it fires; clearing the flag keeps the next
  // command from stopping a timer that is not running.
  h->armed = false;
  if (h->mController == nullptr) {
    VT_NULL("mController", kInternal);
    return;
  }
  // Takes the same path as a real final trigger, so it uses up a number in kFinalEvents and
  // carries the engine's current state. The controller's state is not consulted.
  const uint32_t st = h->mController->_sendTriggerEvent(KAVREN_get_current_timestamp(), 0, 0);
  if (st != kSuccess) VT_EXPR("mController->_sendTriggerEvent(KAVREN_get_current_timestamp(), 0, 0)", st);
}

// ---- Service -------------------------------------------------------------------------------

uint32_t VelmorLUMBREVoiceTriggerKAVRENService::init(RunLoop*) { return mController.init(); }

// The service passes itself as the sender's context, so it must live as long as the controller may
// send.
uint32_t VelmorLUMBREVoiceTriggerKAVRENService::start(RunLoop* loop) {
  mLoop = loop;
  return mController.start(&_sSendTrigger, this);
}

// Links the controller to the audio service and then declares it ready. Without that service it
// returns early, the state does not reach kReady, and configure and start commands get kOffline.
void VelmorLUMBREVoiceTriggerKAVRENService::connected(RunLoop* loop) {
  static constexpr const char* kAudio = "lumbre-audio";
  kavren_service_entry* audio = nullptr;
  if (!KAVREN_service_find_by_name(kAudio, &audio)) {
    LUMBRE_log(kFile, __LINE__, "failed to find %s service", kAudio);
    return;
  }
  // The callback is registered and the resulting value goes into the client structure, with this
  // service's address as the context that DataCallback casts back.
  const AudioDataClient client{LUMBRE_callback_register(CallbackKind::kData, reinterpret_cast<void (*)()>(&DataCallback)),
                               reinterpret_cast<uintptr_t>(this)};
  // Packets may arrive from here on, before systemReady has run. They do no harm, since
  // _processMsg drops audio until the state is kRunning.
  KAVREN_service_set_property(audio, kDataClientProperty, &client, sizeof client, nullptr);
  uint8_t info[32] = {};
  uint64_t n = sizeof info;
  // The description is used only if it fills the 32 bytes exactly; a shorter answer would leave
  // part of it zero.
  if (KAVREN_service_get_property(audio, kWembrilInfoProperty, info, &n, nullptr) == KAVREN_OK && n == sizeof info)
    mController.setInputFormat(info);
  mController.systemReady(loop);
}

uint32_t VelmorLUMBREVoiceTriggerKAVRENService::getProperty(uint32_t key, void* output, uint64_t* output_length,
                                                            void* client) {
  const uint32_t st = mController.getProperty(key, output, output_length);
  // The controller answers kUnsupported for an index it does not hold, and only then is the base
  // service asked. Other errors go back to the caller as they are.
  return st == kUnsupported ? KAVRENService::getProperty(key, output, output_length, client) : st;
}

uint32_t VelmorLUMBREVoiceTriggerKAVRENService::setProperty(uint32_t key, const void* value, uint64_t length,
                                                            void* client) {
  const uint32_t st = mController.setProperty(key, value, length);
  return st == kUnsupported ? KAVRENService::setProperty(key, value, length, client) : st;
}

uint32_t VelmorLUMBREVoiceTriggerKAVRENService::handleCommand(uint32_t operation, const void* input,
                                                              uint64_t input_length, void* output,
                                                              uint64_t* output_length) {
  const uint32_t st = mController.processCommand(operation, input, input_length, output, output_length);
  return st == kUnsupported ? KAVRENService::handleCommand(operation, input, input_length, output, output_length)
                            : st;
}

uint32_t VelmorLUMBREVoiceTriggerKAVRENService::DataCallback(void* context, const void* packet, uint64_t length,
                                                             uint64_t timestamp, uint64_t sample_time) {
  // With no service to deliver to, the packet is ignored and the caller still sees kSuccess.
  if (context == nullptr) return kSuccess;
  return static_cast<VelmorLUMBREVoiceTriggerKAVRENService*>(context)->mController.audio(packet, length, timestamp,
                                                                                         sample_time);
}

// Sends the event to the host with a header in front. The controller calls it with the lock held,
// so it must not call back into methods that take the lock.
uint32_t VelmorLUMBREVoiceTriggerKAVRENService::_sSendTrigger(void* service, uint16_t type,
                                                              const VoiceTriggerEvent* event, uint64_t size,
                                                              uint16_t number) {
  if (service == nullptr) NBRK_abort("null service in VelmorLUMBREVoiceTriggerKAVRENService::_sSendTrigger()");
  auto* s = static_cast<VelmorLUMBREVoiceTriggerKAVRENService*>(service);
  kavren_packet_header h{};
  // Covers the event alone, not the header; the fields not set here stay zero from the
  // initialisation.
  h.length = static_cast<uint32_t>(size);
  h.version = KAVREN_PACKET_VERSION;
  h.kind = KAVREN_KIND_DATA << 4;
  h.type = type;
  h.tag = number;
  // The header carries the time of sending. The time of the trigger travels inside the event.
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(h.timestamp, &now, 8);
  // Header and event go out as two pieces of one packet, so they need not be copied together
  // first.
  const kavren_iovec buffers[2] = {{&h, sizeof h}, {event, size}};
  // Without an endpoint the event is dropped, and the controller is still told kSuccess.
  if (s->endpoint() != nullptr) KAVREN_endpoint_send_wake(s->endpoint(), s->row(), 9, buffers, 2);
  return kSuccess;
}

// ---- Cold boot ------------------------------------------------------------------------------

void LUMBRE_voicetrigger_cold_reset() {
  g_engine.clear();
  std::memset(g_config_buffer, 0, sizeof g_config_buffer);
  // Written directly rather than released, so this may run only when no thread holds the lock or
  // waits for it.
  g_vt_lock = 0;
}

}  // namespace lumbre
