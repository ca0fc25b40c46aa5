// The low-power input path of the audio pipeline: the channel map that
// picks channels out of interleaved frames, the data-callback node 'wemb'
// (the voice trigger's feed), the level meter 'rms ', the mailbox 'mbx0'
// (live audio to the host and the history ring), the input handler 'in0 '
// (the pump that moves frames from the microphone to its downstream nodes
// on a periodic timer, and the wake hint), and the low-power input chain
// 'lpai' with the platform's channel control.
#pragma once

#include <cstdint>

#include "Kavren/RunLoop.h"
#include "Kavren/hubutil.h"
#include "audio/chain.h"
#include "audio/node.h"

class SharedMemoryEndpoint;
struct kavren_service_entry;

namespace lumbre {

// ---- Channel map ------------------------------------------------------------------------

class AudioChannelMap {
 public:
  static constexpr uint8_t kUnused = 16;
  // Input and output frame bytes (1..16 and 0..16, out <= in), the
  // channels kept, 2-byte samples.
  uint32_t configure(uint32_t in, uint32_t out, uint32_t mask, uint32_t bytes_per_sample = 2);
  // Whole frames; the byte counts become what was consumed and produced.
  void extract(const uint8_t* input, uint32_t* input_bytes, uint8_t* output, uint32_t* output_bytes) const;
  // The inverse: output frames of the input frame's size, each byte the
  // input byte it was taken from, 0 where no byte was taken.
  void expand(const uint8_t* input, uint32_t* input_bytes, uint8_t* output, uint32_t* output_bytes) const;
  uint32_t inBytes() const { return mIn; }
  uint32_t outBytes() const { return mOut; }

 private:
  uint32_t mIn = 0;
  uint32_t mOut = 0;
  uint8_t mForward[16];
  uint8_t mReverse[16];
};

// The audio packet's 36-byte header (little-endian).
struct __attribute__((packed)) AudioPacketHeader {
  uint32_t source;
  uint32_t type;  // 1 audio
  uint32_t sequence;
  uint32_t flags;
  uint64_t timestamp;
  uint32_t checksum;  // XOR of the payload's whole words
  uint32_t total;     // payload + 36
  uint32_t unused;
};
static_assert(sizeof(AudioPacketHeader) == 36);
uint32_t PayloadXor(const uint8_t* payload, uint64_t bytes);

// ---- 'wemb': the data callback -----------------------------------------------------------

struct DataCallbackTable {
  SizedPropertyTable<32> table_;
};
class VelmorLUMBREDataCallback : protected DataCallbackTable, public AudioNode {
 public:
  static constexpr uint32_t kSlots = 4;
  static constexpr uint32_t kSlotSize = 1188;
  explicit VelmorLUMBREDataCallback(uint32_t identifier);
  AudioChannelMap& channelMap() { return mChannelMap; }
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  uint32_t _performStateChange(uint32_t type, bool* pending) override;
  uint32_t _availableOutputFrames() override;
  uint32_t _writeOutputFrames(const void* data, uint32_t frames, uint64_t time, uint64_t position) override;

 private:
  uint8_t mSlots[kSlots * kSlotSize] = {};
  uint32_t mSlotIndex = 0;
  struct {
    uint64_t callback;  // a kData handle of the image's callback table
    uint64_t context;
  } mClient{};
  AudioChannelMap mChannelMap;
};

// ---- 'rms ': the level meter -----------------------------------------------------------

class VelmorLUMBREAudioRMSDevice : protected DataCallbackTable, public AudioNode {
 public:
  explicit VelmorLUMBREAudioRMSDevice(uint32_t identifier);
  uint32_t init(AudioProvider* provider, RunLoop* loop) override;
  const float* meanSquares() const { return mMeanSquares; }
  bool hasProperty(uint32_t id) override;

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  uint32_t _writeOutputFrames(const void* data, uint32_t frames, uint64_t time, uint64_t position) override;

 private:
  uint32_t mGainDb = 25;
  uint32_t mEnabled = 1;
  uint32_t mBlockMode = 1;
  uint32_t mLength = 16000;
  float mMeanSquares[4] = {};
  float mGain;
};

// ---- 'mbx0': the mailbox and its history ---------------------------------------------------

class VelmorLUMBREAudioLocalCircularBuffer {
 public:
  static constexpr uint32_t kElementSize = 128;
  static constexpr uint32_t kElements = 2000;
  static constexpr uint32_t kSize = kElementSize * kElements;  // 256,000 bytes
  uint32_t init(kavren_service_entry* row);
  void clear();
  // The payload's history channels from the write offset on; the ring
  // becomes full when it comes round.
  void write(const uint8_t* data, uint32_t bytes, uint64_t time, uint64_t position);
  AudioChannelMap& channelMap() { return mChannelMap; }
  uint32_t writeOffset() const { return mWrite; }
  bool full() const { return mFull != 0; }
  uint32_t historyBytes() const { return mFull != 0 ? mCapacity : mWrite; }
  uint32_t capacity() const { return mCapacity; }
  uint64_t time() const { return mTime; }
  uint64_t position() const { return mPosition; }
  const uint8_t* data() const { return mStorage; }
  kavren_service_entry* row() const { return mRow; }

 private:
  kavren_service_entry* mRow = nullptr;
  uint64_t mTime = 0;
  uint64_t mPosition = 0;
  uint32_t mWrite = 0;
  uint32_t mCapacity = 0;
  uint8_t mFull = 0;
  AudioChannelMap mChannelMap;
  uint8_t mStorage[kSize];
};

class VelmorLUMBREAudioMailbox : protected DataCallbackTable, public AudioNode {
 public:
  static constexpr uint32_t kMaxPayload = 3584;
  static constexpr uint32_t kPrefix = 20;
  VelmorLUMBREAudioMailbox(uint32_t identifier, VelmorLUMBREAudioNodeBase** upstream,
                           VelmorLUMBREAudioLocalCircularBuffer* history);
  uint32_t init(AudioProvider* provider, RunLoop* loop) override;
  uint32_t notificationCallback(void* endpoint, uint32_t kind, uint64_t value, uint64_t further) override;
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;
  uint32_t sequence() const { return mSequence; }
  // The audio service's row the live records go to (the provider's).
  void setServiceRow(kavren_service_entry* row) { mRow = row; }

 protected:
  uint32_t _performStateChange(uint32_t type, bool* pending) override;
  uint32_t _availableOutputFrames() override;
  uint32_t _writeOutputFrames(const void* data, uint32_t frames, uint64_t time, uint64_t position) override;
  virtual uint32_t _dispatchLiveData(const uint8_t* record, uint32_t length, uint64_t time);

 private:
  uint32_t fail(const void* data, uint32_t frames, uint64_t time, uint64_t position, uint32_t status);
  uint8_t mRecord[kPrefix + sizeof(AudioPacketHeader) + kMaxPayload];
  VelmorLUMBREAudioLocalCircularBuffer* mHistory;
  uint64_t mLastFailureLog = 0;
  uint8_t mLogged = 0;
  uint32_t mSequence = 0;
  kavren_service_entry* mRow = nullptr;
};

// ---- 'in0 ': the input handler and its pump ---------------------------------------------

namespace IOHandlerProperties {
enum : uint32_t {
  kSupportsHistoricalData = 200,
  kStreamDescription = 201,
  kSupportsListeningOnGestureProp = 202,
  kListeningOnGesture = 203,
};
}

// What the input handler needs of the controller: the wake-hint
// registration and the host endpoint the wake hint goes to.
class AudioWakeHintOwner {
 public:
  virtual uint32_t registerForWakeHint() = 0;
  virtual uint32_t sendWakeHint(const void* report, uint32_t length) = 0;
};

class VelmorLUMBREAudioTimerEventIO : protected DataCallbackTable, public AudioNode {
 public:
  static constexpr uint32_t kMaxTransfers = 2;
  VelmorLUMBREAudioTimerEventIO(uint32_t identifier, VelmorLUMBREAudioNodeBase* channel_control,
                                VelmorLUMBREAudioNodeBase** upstream, VelmorLUMBREAudioNodeBase** downstream,
                                uint32_t downstream_count, uint8_t* buffer, uint64_t buffer_bytes, uint32_t tick_ms);
  uint32_t init(AudioProvider* provider, RunLoop* loop) override;
  uint32_t ready(RunLoop* loop) override;
  uint32_t wakeHint() override;
  void setWakeHintOwner(AudioWakeHintOwner* owner) { mOwner = owner; }
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;
  // One tick of the pump (the timer's work; tests call it directly).
  void eventEntry();
  uint32_t wakeHints() const { return mWakeHints; }

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  uint32_t _performStateChange(uint32_t type, bool* pending) override;
  uint32_t _startAudio(bool* pending) override;
  uint32_t _stopAudio(bool* pending) override;

 private:
  static uint32_t Tick(void* node);
  uint8_t* mAudioBuffer;
  uint64_t mAudioBufferSizeBytes;
  uint32_t mThrottle = 0;
  uint32_t mTickMs;
  // The pump's ticks: a periodic systick client whose ticks signal the
  // source on the node's run loop.
  RunLoopEventSource mTickSource{};
  kavren_systick_client mSystick{nullptr, -1, &mTickSource, false, nullptr, nullptr, nullptr, 0};
  AudioWakeHintOwner* mOwner = nullptr;
  uint8_t mWakeHintRegistered = 0;
  uint32_t mWakeHints = 0;
  StreamDescription mStream{FourCC("PCML"), 16000, 4, 2};
};

// ---- 'lpai': the low-power input chain and the channel control ------------------------------

struct LUMBREChannelControl {
  uint32_t present;
  uint32_t enabled;
  uint32_t trigger;
  uint32_t history;
};

class LPAudioInputChain : protected DataCallbackTable, public VelmorLUMBREAudioChain {
 public:
  LPAudioInputChain(uint32_t identifier, AudioNodeList* members);
  // The nodes the channel control sets (any may be null).
  void setTargets(AudioNode* pdm, AudioNode* input, AudioNode* mailbox, VelmorLUMBREDataCallback* wemb,
                  VelmorLUMBREAudioLocalCircularBuffer* history);
  uint32_t setChannelControl(const void* record) override;
  uint32_t getChannelControl(void* out) override;

 private:
  LUMBREChannelControl mControl{0xF, 0xF, 0x1, 0xF};
  AudioNode* mPdm = nullptr;
  AudioNode* mInput = nullptr;
  AudioNode* mMailbox = nullptr;
  VelmorLUMBREDataCallback* mWemb = nullptr;
  VelmorLUMBREAudioLocalCircularBuffer* mHistory = nullptr;
};

// The number of set bits of the low four.
uint32_t ChannelCount(uint32_t mask);

}  // namespace lumbre
