// The audio pipeline's nodes: the property table every node publishes its
// state in, the node base (identifier, properties, registers, attach and
// detach, life cycle), the fixed-capacity node list, and AudioNode, the
// power and streaming state machine of the device nodes, driven by the
// requests of the chains that use them.
#pragma once

#include <cstdint>

#include "audio/audio_base.h"
#include "nimbra/thread.h"

struct RunLoop;

namespace lumbre {

// ---- Property table ----------------------------------------------------------

enum : uint8_t { kValueType = 0, kDataType = 1 };
enum : uint8_t { kUninitialized = 0, kReadWrite = 1, kReadOnly = 2 };
// SetPropertyData / GetPropertyData results.
enum : uint32_t { kAccessRefused = 3, kSizeRefused = 4 };

struct PropertyListener {
  uint32_t id;
  PropertyListener* next;
};

struct PropertyDescriptor {
  uint8_t kind;
  uint8_t access;
  uint16_t size;      // kDataType: valid bytes at data
  uint32_t id;
  uint64_t value;     // kValueType: the 32-bit value in the low word
  uint8_t* data;      // kDataType: the bound buffer
  uint16_t capacity;  // kDataType: the bound buffer's size (a short write does not shrink it)
  PropertyDescriptor* next;
  PropertyListener* listeners;
};

// Makes the descriptor a data property over `size` bytes at `data`; a
// size above 65535 stops the image.
void bindData(PropertyDescriptor* d, void* data, uint64_t size, uint8_t access);
uint32_t SetPropertyData(PropertyDescriptor* d, const void* data, uint64_t size);
uint32_t GetPropertyData(PropertyDescriptor* d, void* out, uint64_t* inout_size);

class VelmorLUMBREAudioPropertyTable {
 public:
  static constexpr uint32_t kBuckets = 17;
  static constexpr uint32_t kGrowth = 10;

  VelmorLUMBREAudioPropertyTable(PropertyDescriptor* pool, uint32_t count) : left_(count), pool_(pool) {}
  virtual ~VelmorLUMBREAudioPropertyTable() = default;
  // A zeroed listener record, or null; the base takes it from the heap.
  virtual PropertyListener* allocateListener();

  PropertyDescriptor* findDescriptor(uint32_t id);
  // Never null: an absent number is added (the pool first, then the heap
  // ten descriptors at a time).
  PropertyDescriptor* findOrAddDescriptor(uint32_t id);
  PropertyDescriptor& operator[](uint32_t id) { return *findOrAddDescriptor(id); }
  // During construction, before the kernel runs: no lock taken.
  PropertyDescriptor* addUnlocked(uint32_t id);
  uint32_t registerListener(uint32_t id, uint32_t listener);

  uint32_t descriptorCount() const;
  uint32_t longestChain() const;
  uint32_t descriptorsLeft() const { return left_; }

 private:
  PropertyDescriptor* add(uint32_t id);

  uint32_t left_;
  PropertyDescriptor* pool_;
  PropertyDescriptor* last_found_ = nullptr;
  nbrk_lock lock_ = 0;
  PropertyDescriptor* buckets_[kBuckets] = {};
};

// A table with its own pool of N descriptors; its listener records come
// from the allocator given to it (none: no listeners).
class ListenerAllocator {
 public:
  virtual PropertyListener* allocate() = 0;
};
template <uint32_t N>
class SizedPropertyTable : public VelmorLUMBREAudioPropertyTable {
 public:
  SizedPropertyTable() : VelmorLUMBREAudioPropertyTable(inline_, N) {}
  PropertyListener* allocateListener() override { return allocator_ != nullptr ? allocator_->allocate() : nullptr; }
  void setListenerAllocator(ListenerAllocator* a) { allocator_ = a; }

 private:
  PropertyDescriptor inline_[N] = {};
  ListenerAllocator* allocator_ = nullptr;
};

// ---- Node base and node list --------------------------------------------------

class VelmorLUMBREAudioNodeBase;
class AudioNodeList;

// What a node needs of its owner (the audio controller): the node list in
// which other nodes are found by identifier, and the list of client
// managers (the chains) whose ordinals the device nodes keep entries for.
struct AudioProvider {
  AudioNodeList* nodes;
  AudioNodeList* clientManagers;
};

namespace NodeProperties {
enum : uint32_t {
  kIdentifier = 0,
  kType = 1,
  kAttachable = 2,
  kAttachedClient = 3,
  kPropertyCount = 10,
  kLongestChain = 11,
  kFreeDescriptors = 12,
};
}
inline constexpr uint32_t kDetached = 0xFFFFFFFF;

class VelmorLUMBREAudioNodeBase {
 public:
  VelmorLUMBREAudioNodeBase(uint32_t identifier, uint32_t type, VelmorLUMBREAudioPropertyTable* table,
                            uint32_t attachable);
  virtual ~VelmorLUMBREAudioNodeBase() = default;

  virtual uint32_t init(AudioProvider* provider, RunLoop* run_loop);
  virtual uint32_t free() { return kSuccess; }
  virtual uint32_t start() { return kSuccess; }
  virtual uint32_t stop() { return kSuccess; }
  virtual uint32_t ready(RunLoop*) { return kSuccess; }
  virtual uint32_t notificationCallback(void*, uint32_t, uint64_t, uint64_t) { return kSuccess; }
  virtual uint32_t wakeHint() { return kSuccess; }
  virtual uint32_t getState();
  virtual uint32_t getIdentifier();
  virtual uint32_t getType();
  virtual uint32_t getProperty(uint32_t id, void* out, uint64_t* inout_size);
  uint32_t getProperty32(uint32_t id, uint32_t* out);
  virtual uint32_t setProperty(uint32_t id, const void* data, uint64_t size);
  uint32_t setProperty32(uint32_t id, uint32_t value);
  virtual uint32_t propertyChanged(uint32_t, uint32_t, const void*, uint64_t) { return kSuccess; }
  uint32_t registerPropertyChangeNotificationFrom(uint32_t owner, uint32_t id);
  uint32_t registerPropertyChangeNotificationFor(uint32_t listener, uint32_t id);
  uint32_t readRegister(uint32_t address_size, uint64_t address, uint32_t data_size, void* out);
  uint32_t writeRegister(uint32_t address_size, uint64_t address, uint32_t data_size, const void* data);
  virtual uint32_t attach(uint32_t client);
  virtual uint32_t detach(uint32_t client);
  bool isDetached();
  bool isAttached();
  virtual uint32_t clientIOCompletion(uint32_t kind, uint32_t value);
  virtual bool hasChannelControl() { return false; }
  virtual VelmorLUMBREAudioNodeBase* getChannelControlTarget() { return nullptr; }

  // The host's road to a node's properties. A number the node does not
  // publish is refused (kUnsupported) and nothing is added; a write to a
  // property that describes the node's layout or state (identifier, type,
  // counts, formats, the descriptors' own figures) is refused
  // (kNotWritable): only the node changes those.
  uint32_t hostGetProperty(uint32_t id, void* out, uint64_t* inout_size);
  virtual uint32_t hostSetProperty(uint32_t id, const void* data, uint64_t size);
  virtual bool hasProperty(uint32_t id);
  virtual bool hostWritable(uint32_t id);

  VelmorLUMBREAudioPropertyTable& properties() { return *mPropertyTable; }
  AudioProvider* provider() const { return mProvider; }
  RunLoop* runLoop() const { return mRunLoop; }
  nbrk_lock* nodeLock() { return &mLock; }

 protected:
  virtual uint32_t _setProperty(uint32_t id, const void* data, uint64_t size);
  virtual uint32_t _readRegister(uint32_t, uint64_t, uint32_t, void*) { return kUnsupported; }
  virtual uint32_t _writeRegister(uint32_t, uint64_t, uint32_t, const void*) { return kUnsupported; }
  virtual void _clientIOCompletion(uint32_t, uint32_t) {}
  // The value word of a property (0 when absent), without adding it.
  uint32_t value(uint32_t id);
  void setValue(uint32_t id, uint32_t v) { mPropertyTable->findOrAddDescriptor(id)->value = v; }
  // Construction: the value set without the table lock.
  void initValue(uint32_t id, uint32_t v) { mPropertyTable->addUnlocked(id)->value = v; }
  VelmorLUMBREAudioNodeBase* findNode(uint32_t id);

  VelmorLUMBREAudioPropertyTable* mPropertyTable;
  nbrk_lock mLock = 0;
  AudioProvider* mProvider = nullptr;
  RunLoop* mRunLoop = nullptr;
};

class AudioNodeList {
 public:
  using Fn = uint32_t (*)(VelmorLUMBREAudioNodeBase* node, uint64_t a, uint64_t b, uint64_t c, uint64_t d);
  AudioNodeList(VelmorLUMBREAudioNodeBase** items, uint32_t capacity) : items_(items), capacity_(capacity) {}

  // False when the list is full.
  bool AddNode(VelmorLUMBREAudioNodeBase* node);
  // From a null-terminated array (at most the capacity; copying stops at
  // the first null).
  void setFrom(VelmorLUMBREAudioNodeBase* const* nodes);
  uint32_t forEach(Fn fn, uint64_t a = 0, uint64_t b = 0, uint64_t c = 0, uint64_t d = 0);
  uint32_t findOrdByIdentifier(uint32_t id, uint32_t* ord);
  VelmorLUMBREAudioNodeBase* find(uint32_t id);
  uint32_t toSelector32Vec(void* out, uint64_t size);
  uint32_t count() const { return count_; }
  VelmorLUMBREAudioNodeBase* at(uint32_t i) const { return i < count_ ? items_[i] : nullptr; }

 private:
  VelmorLUMBREAudioNodeBase** items_;
  uint32_t count_ = 0;
  uint32_t capacity_;
};

template <uint32_t N>
class SizedNodeList : public AudioNodeList {
 public:
  SizedNodeList() : AudioNodeList(inline_, N) {}

 private:
  VelmorLUMBREAudioNodeBase* inline_[N] = {};
};

// ---- AudioNode ------------------------------------------------------------------

namespace AudioNodeStates {
inline constexpr uint32_t kError = FourCC("err ");
inline constexpr uint32_t kInit = FourCC("init");
inline constexpr uint32_t kReady = FourCC("idle");
inline constexpr uint32_t kPreWarm0 = FourCC("pw0 ");
inline constexpr uint32_t kPreWarm1 = FourCC("pw1 ");
inline constexpr uint32_t kPowered = FourCC("pwrd");
inline constexpr uint32_t kRunning = FourCC("runn");
inline constexpr uint32_t kUndefined = FourCC("undf");
inline constexpr uint32_t kZombie = FourCC("zomb");
inline constexpr uint32_t kNotRegistered = FourCC("na  ");
}  // namespace AudioNodeStates

// The ordinal of a client-visible state (0 'err ' .. 6 'runn'), or -1.
int StateOrdinal(uint32_t state);
// The state of an ordinal 0..6, or 'undf'.
uint32_t StateOfOrdinal(int ordinal);

namespace AudioNodeProperties {
enum : uint32_t {
  kState = 100,
  kRequestedState = 101,
  kDeviceDownstreamDeviceCount = 102,
  kDeviceUpstreamDeviceCount = 103,
  kDownstreamDevices = 104,
  kUpstreamDevices = 105,
  kDownstreamFormatProperty = 106,
  kUpstreamFormatProperty = 107,
  kTransferCount = 108,
  kBytesIn = 109,
  kBytesOut = 110,
  kPreWarmed = 111,
  kIORunning = 112,
  kEnable = 113,
  kClientStates = 114,
  kLastDroppedBytes = 115,
};
}

// Transition types of _performStateChange.
enum : uint32_t {
  kToPreWarm0 = 1,
  kToPreWarm1 = 2,
  kToPowered = 3,
  kToRunning = 4,
  kDownToPowered = 104,
  kDownToPreWarm1 = 105,
  kDownToPreWarm0 = 106,
  kDownToIdle = 107,
};
uint32_t TargetOfTransition(uint32_t type);

struct StreamDescription {
  uint32_t format;  // 'PCML'
  uint32_t rate;
  uint32_t channels;
  uint32_t bytesPerSample;
};

// One entry per client manager (by its ordinal in the controller's list).
class VelmorLUMBREAudioClientInfo {
 public:
  static constexpr uint32_t kCapacity = 4;
  struct Entry {
    uint8_t mRegistered;
    uint32_t requested;
  };
  VelmorLUMBREAudioClientInfo();
  void setClientVector(AudioNodeList* v) { mClientVector = v; }
  AudioNodeList* clientVector() const { return mClientVector; }
  uint32_t RegisterClientManager(uint32_t id);
  uint32_t findClientInfoByIdentifier(uint32_t id, Entry* entry);
  uint32_t UpdateRequestedState(uint32_t id, uint32_t state);
  uint32_t GetMaxRequestedState(uint32_t* state);
  // The clients with an entry: those of the list, at most kCapacity.
  uint32_t clientCount() const;
  // The count, then each client's request ('na  ' unregistered).
  uint32_t toSelector32Vec(void* out, uint64_t size);

 private:
  uint32_t ordinal(uint32_t id, uint32_t* ord);
  Entry entries_[kCapacity];
  AudioNodeList* mClientVector = nullptr;
};

class AudioNode : public VelmorLUMBREAudioNodeBase {
 public:
  AudioNode(uint32_t identifier, uint32_t type, VelmorLUMBREAudioPropertyTable* table, uint32_t attachable,
            VelmorLUMBREAudioNodeBase* channel_control_target, VelmorLUMBREAudioNodeBase** downstream,
            uint32_t downstream_count, VelmorLUMBREAudioNodeBase** upstream, uint32_t upstream_count);

  uint32_t init(AudioProvider* provider, RunLoop* run_loop) override;
  uint32_t free() override;
  uint32_t start() override;
  uint32_t stop() override;
  uint32_t ready(RunLoop* loop) override;
  uint32_t getState() override { return value(AudioNodeProperties::kState); }
  uint32_t getProperty(uint32_t id, void* out, uint64_t* inout_size) override;
  uint32_t attach(uint32_t client) override;
  uint32_t detach(uint32_t client) override;
  bool hasChannelControl() override { return mChannelControl != 0; }
  VelmorLUMBREAudioNodeBase* getChannelControlTarget() override { return mChannelControlTarget; }
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;

  uint32_t registerClientManager(uint32_t client);
  // The controller's client managers, known before the node's own init
  // when a chain inits first (it registers with its members).
  void setClientManagers(AudioNodeList* managers) {
    if (mClientInfo.clientVector() == nullptr) mClientInfo.setClientVector(managers);
  }
  uint32_t checkIfReadyForStateChange(uint32_t client, uint32_t state);
  uint32_t requestStateChange(uint32_t client, uint32_t state, bool* pending);
  bool isPreWarmed() { return value(AudioNodeProperties::kPreWarmed) != 0; }
  bool isIORunning() { return value(AudioNodeProperties::kIORunning) != 0; }
  uint32_t setOutputEventSource(uint32_t id, void* service);
  bool hasOutputEventSource();
  uint32_t getOutputEventSource(uint32_t* id, void** service);
  uint32_t propagatePropertyChangeUpstream(uint32_t id, const void* data, uint64_t size);
  uint32_t propagatePropertyChangeDownstream(uint32_t id, const void* data, uint64_t size);
  void setNodeFlag(uint8_t v) { mNodeFlag = v; }
  uint8_t nodeFlag() const { return mNodeFlag; }
  uint32_t updateRegister(uint64_t registers, uint64_t offset, uint32_t mask, uint32_t value);
  bool isPowerEnableSettled();
  bool isPowerDisableSettled();
  bool isPoweredWithoutIO();
  uint32_t powerEnable(bool* pending);
  uint32_t powerDisable(bool* pending);
  uint32_t startIO(bool* pending);
  uint32_t stopIO(bool* pending);
  uint32_t handleIOCompletion(uint32_t value);
  uint32_t forceReset();
  // Frames moving through the graph: what a downstream node takes per call
  // and its delivery (dropped and counted unless it is running), what an
  // upstream node has waiting (and whether it reports the end of its
  // stream) and its read.
  uint32_t availableOutputFrames();
  uint32_t deliverOutputFrames(const void* buffer, uint32_t frames, uint64_t time, uint64_t position);
  uint32_t availableInputFrames(uint32_t* frames, bool* stop);
  uint32_t readInputFrames(void* buffer, uint32_t frames, uint64_t* time, uint64_t* position);
  uint32_t advanceSampleTime(uint32_t frames, uint64_t* time, uint64_t* position);

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  virtual uint32_t _checkIfReadyForStateChange(uint32_t client, uint32_t state, bool* stepping_up);
  virtual uint32_t _requestStateChange(uint32_t client, uint32_t state, bool* pending);
  virtual uint32_t _performStateChange(uint32_t type, bool* pending);
  virtual bool _isPowerEnableSettled() { return settled(true); }
  virtual bool _isPowerDisableSettled() { return settled(false); }
  virtual uint32_t _powerEnable(bool* pending);
  virtual uint32_t _powerDisable(bool* pending);
  virtual uint32_t _startIO(bool* pending);
  virtual uint32_t _stopIO(bool* pending);
  virtual uint32_t _handleIOCompletion(uint32_t value);
  virtual uint32_t _forceReset();
  virtual uint32_t _enable(uint8_t) { return kSuccess; }
  virtual uint32_t _powerUp(bool*) { return kSuccess; }
  virtual uint32_t _powerDown(bool*) { return kSuccess; }
  virtual uint32_t _startAudio(bool*) { return kSuccess; }
  virtual uint32_t _stopAudio(bool*) { return kSuccess; }
  virtual uint32_t _availableOutputFrames() { return 0x7FFFFFFF; }
  virtual uint32_t _writeOutputFrames(const void*, uint32_t, uint64_t, uint64_t) { return kUnsupported; }
  virtual uint32_t _inputFramesAvailable(uint32_t* frames, bool*) {
    *frames = 0;
    return kUnsupported;
  }
  virtual uint32_t _readInputFrames(void*, uint32_t, uint64_t*, uint64_t*) { return kUnsupported; }
  uint32_t _stateTransistion(uint32_t target);

  StreamDescription mDownstreamFormat{};
  StreamDescription mUpstreamFormat{};
  VelmorLUMBREAudioNodeBase* mChannelControlTarget;
  uint8_t mChannelControl = 0;
  VelmorLUMBREAudioClientInfo mClientInfo;
  uint32_t mOutEventSourceId = 0;
  void* mOutEventServiceRef = nullptr;
  uint8_t mNodeFlag = 0;
  uint64_t mSamplePosition = 0;
  VelmorLUMBREAudioNodeBase** mDownstream;
  VelmorLUMBREAudioNodeBase** mUpstream;
  uint32_t mDownstreamBound;
  uint32_t mUpstreamBound;

 private:
  bool settled(bool enable);
  uint32_t propagate(bool upstream, uint32_t id, const void* data, uint64_t size);
};

}  // namespace lumbre
