// The voice trigger: the service "lumbre-voicetrigger", its controller
// (state, the 21 published properties, the host commands, audio messages,
// trigger events, the auto-shut-off timer and the test harness), the
// queue that hands audio to the "voicetrigger" thread, and the engine
// interface with its one implementation over the detection engine.
#pragma once

#include <cstdint>

#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "audio/audio_base.h"
#include "audio/vt_engine.h"
#include "nimbra/services.h"

namespace lumbre {

inline constexpr uint32_t kVtConfigBufferSize = 40960;
inline constexpr uint32_t kVtPacketHeader = 36;
// The largest payload a queued message carries (576 frames of 16-bit
// mono, the data-callback node's packet): the message holds its own copy,
// so the audio service may reuse its packet slots at once.
inline constexpr uint32_t kVtMessagePayload = 1152;
inline constexpr uint32_t kVtQueueDepth = 8;
inline constexpr uint32_t kVtThreadPriority = 13;

// Engine event kinds.
enum : int32_t { kTriggerTimeout = -1, kTriggerNone = 0, kTriggerEarly = 1, kTriggerFinal = 2, kTriggerFinalV2 = 3 };
// Host event types.
enum : uint16_t { kEventFinal = 197, kEventFinalV2 = 198, kEventEarly = 199, kEventTimeout = 200 };

struct VoiceTriggerEvent {
  uint64_t timestamp;
  uint64_t sampleTime;
  uint64_t triggerLength;
  uint32_t stateLength;  // 20
  uint8_t state[128];
} __attribute__((packed));
static_assert(sizeof(VoiceTriggerEvent) == 156);

class VelmorLUMBREVoiceTriggerEngine {
 public:
  static VelmorLUMBREVoiceTriggerEngine& Get();
  virtual ~VelmorLUMBREVoiceTriggerEngine() = default;
  virtual void setConfigurationBuffer(uint8_t* buffer, uint64_t size) = 0;
  virtual uint32_t Initialize(const void* buffer, uint64_t size) = 0;
  virtual uint32_t GetStateSize() = 0;
  virtual uint32_t GetState(void* buffer, uint64_t* size) = 0;
  virtual uint32_t Reset() = 0;
  virtual uint32_t Process(const int16_t* samples, uint64_t count, uint64_t* timestamp, uint64_t* sample_time,
                           uint64_t* trigger_length, int32_t* kind, uint32_t* score) = 0;
  virtual uint32_t GetEvent(int32_t kind, uint64_t timestamp, uint64_t sample_time, uint64_t trigger_length,
                            VoiceTriggerEvent* event, uint64_t* size) = 0;
  virtual uint32_t SetInputFormat(const void* description) = 0;
  virtual uint32_t GetInfoValue() = 0;
  virtual uint32_t GetAutoShutoffTime() = 0;
};

class VelmorLUMBREVoiceTriggerEngineVashen : public VelmorLUMBREVoiceTriggerEngine {
 public:
  void setConfigurationBuffer(uint8_t* buffer, uint64_t size) override {
    mConfigurationBuffer = buffer;
    mConfigurationBufferSize = size;
  }
  uint32_t Initialize(const void* buffer, uint64_t size) override;
  uint32_t GetStateSize() override { return sizeof(VoiceTriggerEngineState); }
  uint32_t GetState(void* buffer, uint64_t* size) override;
  uint32_t Reset() override;
  uint32_t Process(const int16_t* samples, uint64_t count, uint64_t* timestamp, uint64_t* sample_time,
                   uint64_t* trigger_length, int32_t* kind, uint32_t* score) override;
  uint32_t GetEvent(int32_t kind, uint64_t timestamp, uint64_t sample_time, uint64_t trigger_length,
                    VoiceTriggerEvent* event, uint64_t* size) override;
  uint32_t SetInputFormat(const void*) override { return kUnsupported; }
  uint32_t GetInfoValue() override { return 0; }
  uint32_t GetAutoShutoffTime() override { return 0; }
  VtDetector& detector() { return mNDEHandle; }
  const VoiceTriggerEngineState& state() const { return mState; }
  // For a cold boot: no engine.
  void clear() {
    mNDEHandle.destroy();
    mInvalid = false;
    mState = {};
  }

 private:
  VtDetector mNDEHandle;
  VoiceTriggerEngineState mState{};
  bool mInvalid = false;
  uint8_t* mConfigurationBuffer = nullptr;
  uint64_t mConfigurationBufferSize = 0;
};

// What the queue carries: the time stamps, the packet's type and total
// length as it arrived, and a copy of its samples.
struct VoiceTriggerQueueMessage {
  uint64_t timestamp;
  uint64_t sampleTime;
  uint64_t length;  // the packet's bytes, header included
  uint32_t type;
  uint32_t total;   // the header's total length
  uint32_t copied;  // payload bytes in `samples`
  uint32_t present;  // 1 when a packet came (a null one is refused by the worker)
  const void* packet;  // the packet as it came, for the worker's failure line only
  uint8_t samples[kVtMessagePayload];
};

class VelmorLUMBREVoiceTriggerNBRKQueue {
 public:
  using Handler = void (*)(void* context, const VoiceTriggerQueueMessage* message);
  virtual ~VelmorLUMBREVoiceTriggerNBRKQueue() = default;
  // Built once (the queue and its thread "voicetrigger" on the image's
  // extra stack); a failure stops the image.
  void build();
  virtual void setHandler(Handler handler, void* context);
  virtual uint32_t stackSize() { return NBRK_EXT_STACK_SIZE; }
  virtual uint32_t priority() { return kVtThreadPriority; }
  virtual uint32_t messageCount();
  // 0, or 0xE00002BE when full.
  virtual uint32_t post(const VoiceTriggerQueueMessage& message);
  // A cold boot: the kernel that held the queue and thread is gone.
  void forget() { built_ = false; }

 private:
  static void Thread(void* queue);
  bool built_ = false;
  nbrk_queue queue_{};
  Handler handler_ = nullptr;
  void* context_ = nullptr;
  VoiceTriggerQueueMessage taken_{};
};

using VtSendTrigger = uint32_t (*)(void* context, uint16_t type, const VoiceTriggerEvent* event, uint64_t size,
                                   uint16_t number);

namespace VtProperty {
enum : uint32_t {
  kInputNode = 0,
  kState = 1,
  kConfigBufferSize = 2,
  kBytesPerSample = 3,
  kChannels = 4,
  kSampleRate = 5,
  kEarlyEvents = 6,
  kFinalEvents = 7,
  kScore = 8,
  kMessages = 9,
  kBytes = 10,
  kPriority = 11,
  kStackSize = 12,
  kQueued = 13,
  kQueuedBytes = 14,
  kConfigAddress = 15,
  kInfoValue = 16,
  kBytesSinceEarly = 17,
  kDropped = 18,
  kDroppedBytes = 19,
  kTimeoutEvents = 20,
  kCount = 21,
};
}

namespace VtState {
inline constexpr uint32_t kNull = FourCC("null");
inline constexpr uint32_t kInit = FourCC("init");
inline constexpr uint32_t kReady = FourCC("redy");
inline constexpr uint32_t kConfigured = FourCC("cnfg");
inline constexpr uint32_t kRunning = FourCC("runn");
}  // namespace VtState

class VelmorLUMBREVoiceTriggerController {
 public:
  static constexpr uint32_t kPing = 0x20, kHello = 0x21, kConfigure = 0x22, kStart = 0x23, kReset = 0x24,
                            kHarness = 0x25;
  VelmorLUMBREVoiceTriggerController();
  virtual ~VelmorLUMBREVoiceTriggerController() = default;

  virtual uint32_t init();
  virtual uint32_t start(VtSendTrigger send, void* context);
  virtual uint32_t systemReady(RunLoop* loop);
  virtual uint32_t processCommand(uint32_t command, const void* in, uint64_t in_size, void* out, uint64_t* out_size);
  virtual uint32_t getProperty(uint32_t index, void* out, uint64_t* out_size);
  virtual uint32_t setProperty(uint32_t index, const void* data, uint64_t size);
  virtual uint32_t audio(const void* packet, uint64_t length, uint64_t timestamp, uint64_t sample_time);
  virtual uint32_t setInputFormat(const void* description);

  uint32_t property(uint32_t index) const { return index < VtProperty::kCount ? mProperties[index] : 0; }
  uint32_t state() const { return mProperties[VtProperty::kState]; }
  static const char* banner();
  // For a cold boot: the state of the static initialiser.
  void clear();

  // The test harness: one final event a delay after the host asks for it.
  struct TestHarness {
    VelmorLUMBREVoiceTriggerController* mController;
    RunLoop* mRunLoop;
    TimerRunLoopEventSource timer;
    bool armed;
    uint32_t init(RunLoop* loop);
    uint32_t processCommand(const void* in, uint64_t in_size, void* out, uint64_t* out_size);
    static void triggerTimerEntry(void* harness, RunLoopEventSource*);
  };

 private:
  friend struct TestHarness;
  uint32_t _ping(const void* in, uint64_t in_size, void* out, uint64_t* out_size);
  uint32_t _hello(void* out, uint64_t* out_size);
  uint32_t _configure(const void* in, uint64_t in_size, uint64_t* out_size);
  uint32_t _start();
  uint32_t _reset();
  static void ProcessMessage(void* controller, const VoiceTriggerQueueMessage* message);
  uint32_t _processMsg(const VoiceTriggerQueueMessage* message);
  uint32_t _process(const VoiceTriggerQueueMessage* message);
  uint32_t _handleEvents(int32_t kind, uint64_t timestamp, uint64_t sample_time, uint64_t length);
  uint32_t send(int32_t kind, uint16_t type, uint32_t counter, uint64_t timestamp, uint64_t sample_time,
                uint64_t length);
  uint32_t _sendEarlyTriggerEvent(uint64_t timestamp, uint64_t sample_time, uint64_t length);
  uint32_t _sendTriggerEvent(uint64_t timestamp, uint64_t sample_time, uint64_t length);
  uint32_t _sendTriggerEventV2(uint64_t timestamp, uint64_t sample_time, uint64_t length);
  uint32_t _sendTimeoutEvent(uint64_t timestamp, uint64_t sample_time, uint64_t length);
  uint32_t _invokeTimeoutCB(uint64_t timestamp, uint64_t sample_time, uint64_t length);
  static void ShutOff(void* controller, RunLoopEventSource*);
  void clearCounters();

  uint32_t mProperties[VtProperty::kCount];
  RunLoop* mLoop = nullptr;
  VtSendTrigger mSendTrigger = nullptr;
  void* mSendContext = nullptr;
  TimerRunLoopEventSource mShutOff{};
  uint64_t mShutOffInterval = 0;
  TestHarness mTestHarness{};
  VelmorLUMBREVoiceTriggerNBRKQueue mQueue;
};

// The process-wide voice-trigger lock, held for every controller entry.
nbrk_lock* VoiceTriggerLock();
// A cold boot: no engine, the configuration buffer zero, the lock free.
void LUMBRE_voicetrigger_cold_reset();

// The engine configuration record the image's start-up builds with the
// service: the audio node feeding the trigger, the output node, two small
// constants and the sample rate (84 bytes, the rest zero).
struct VtEngineConfig {
  uint32_t inputNode;   // 'bore'
  uint32_t outputNode;  // 'null'
  uint32_t a;           // 2
  uint32_t b;           // 1
  uint32_t sampleRate;  // 16000
  uint8_t rest[64];
};
static_assert(sizeof(VtEngineConfig) == 84);

class VelmorLUMBREVoiceTriggerKAVRENService : public KAVRENService {
 public:
  static constexpr uint32_t kWembrilInfoProperty = 109;
  static constexpr uint32_t kDataClientProperty = 106;
  uint32_t init(RunLoop* loop) override;
  uint32_t start(RunLoop* loop) override;
  void connected(RunLoop* loop) override;
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override;
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override;
  uint32_t handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                         uint64_t* output_length) override;
  // The audio service's data callback: (context, packet, length, time stamp, sample time).
  static uint32_t DataCallback(void* context, const void* packet, uint64_t length, uint64_t timestamp,
                               uint64_t sample_time);
  static uint32_t _sSendTrigger(void* service, uint16_t type, const VoiceTriggerEvent* event, uint64_t size,
                                uint16_t number);
  VelmorLUMBREVoiceTriggerController& controller() { return mController; }
  const VtEngineConfig& engineConfig() const { return mEngineConfig; }
  void setRow(kavren_service_entry* row) { row_ = row; }

 private:
  VelmorLUMBREVoiceTriggerController mController;
  VtEngineConfig mEngineConfig{FourCC("bore"), FourCC("null"), 2, 1, 16000, {}};
  RunLoop* mLoop = nullptr;
};
using VtDataCallback = uint32_t (*)(void* context, const void* packet, uint64_t length, uint64_t timestamp,
                                    uint64_t sample_time);

// The record an audio data client writes into the audio service's
// property 106: a handle of the image's callback table (kData) and the
// context it is called with.
struct AudioDataClient {
  uint64_t callback;
  uint64_t context;
};

}  // namespace lumbre
