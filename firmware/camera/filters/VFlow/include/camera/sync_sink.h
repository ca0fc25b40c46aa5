// The end of a camera flow graph ("Sink"): per channel eight inputs whose
// buffers go back to the host. On inputs 0, 2, 3 and 6 the buffers of one
// frame are kept together in a record (joined through the release hook of
// any buffer the record already holds) and handed to the host only when
// nobody else holds any of them, in the order the frames arrived; the
// other inputs pass their buffers straight to the host. Host metadata
// (pool kind 0) gets its checksum fixed on the way out.
#pragma once

#include <cstdint>

#include "camera/flow_ring.h"

class CBuffer;

// What the sink reaches outside itself: the buffers' retain counts, release
// hooks, host pool ids and first planes, the dynamic manager's hand-over,
// the ISP time code (6 per microsecond) and the sink's wake-up signal.
class ISinkBuffers {
 public:
  using Hook = void (*)(void* context, CBuffer* buffer);
  virtual ~ISinkBuffers() = default;
  virtual int32_t GetRetain(CBuffer* b) = 0;
  virtual void Retain(CBuffer* b) = 0;
  virtual void Release(CBuffer* b) = 0;
  virtual void HookSet(CBuffer* b, Hook hook, void* context) = 0;
  virtual void* HookContext(CBuffer* b) = 0;
  // Channel x 31 + kind, or -1 for a pool whose buffers never go to the host.
  virtual long HostPoolId(CBuffer* b) = 0;
  virtual uint8_t* Plane0(CBuffer* b, uint64_t* size) = 0;
  virtual int GiveAccessToHost(uint64_t input, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                               void const* extra) = 0;
  virtual uint64_t TimeCode() = 0;
  virtual void Wake() = 0;
  // When the board takes the channel's faces through its group's master
  // (the channel's bit in the face-source mask): that master. False when
  // there is no such board setting.
  virtual bool FaceSourceMaster(unsigned long /*ch*/, unsigned long* /*master*/) { return false; }
};

class CSyncSink {
 public:
  static constexpr unsigned kMaxChannels = 4, kInputs = 8, kQueue = 14, kBuffers = 14, kExtra = 40;

  struct SyncBuffer {
    uint32_t state;  // 0 empty, 1 holds buffers
    CSyncSink* owner;
    uint64_t sum;
    uint64_t input;
    uint64_t count;
    CBuffer* buffers[kBuffers];
    uint64_t extraLength;
    uint8_t extra[kExtra];
    bool inUse;
    static void Callback(void* context, CBuffer* buffer);
  };

  CSyncSink(char const* name, unsigned long channels, ISinkBuffers* host);

  void BufferProcessor(uint64_t input, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                       void const* extra);
  void CheckSyncBufferQ();
  void SignalProcessor() { CheckSyncBufferQ(); }
  // Hands over every record of the channel; then, on a channel that takes
  // its faces through its master, the master's records of this channel's
  // buffers let them go and stay queued empty.
  void ChannelStopped(unsigned long ch);
  // Hands over every record of every channel.
  void Stopped();
  // Per channel "ch=%ld SyncBufQSize=%ld, waterMark=%ld,drops=%ld" and the
  // head record's buffers.
  void Info() const;

  unsigned Queued(unsigned long ch) const { return ch < channels ? queues[ch].Size() : 0; }
  uint64_t WaterMark(unsigned long ch) const { return ch < channels ? waterMark[ch] : 0; }
  uint64_t Drops(unsigned long ch) const { return ch < channels ? drops[ch] : 0; }
  int32_t dbgLevel = 0;

  // The host-metadata fix-up: the checksum of the main section stored in
  // the checksum record when it differs. False when the block's offsets do
  // not lie inside the plane (nothing written).
  bool FixChecksum(CBuffer* hostMeta);

 private:
  SyncBuffer* GetSyncBuffer(unsigned long ch, void const* extra, uint64_t extraLength, uint64_t input);
  SyncBuffer* OwnRecord(void* context);
  void HandOver(unsigned long ch);
  // The record's buffers let go (hooks cleared), the record emptied.
  void LetGo(SyncBuffer* r);
  void Free(SyncBuffer* r);
  void TimeOutput(unsigned long ch, SyncBuffer* r);
  long Kind(CBuffer* b) { return host->HostPoolId(b) % 31; }

  char const* name;
  unsigned long channels;
  ISinkBuffers* host;
  CFlowRing<SyncBuffer*, kQueue> queues[kMaxChannels];
  uint64_t waterMark[kMaxChannels] = {}, drops[kMaxChannels] = {}, lastOutput[kMaxChannels] = {};
  SyncBuffer records[kMaxChannels * kQueue] = {};
};
