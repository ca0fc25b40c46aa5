// The common base of the 3A filters that serve several camera channels from
// one task. On top of the multi-channel filter it adds the 3A command
// message (a command id and a payload that starts with the u64 channel and
// a u8 run-now flag), a 16-block message pool shared by a ready and a
// deferred queue, the trigger that runs parked commands, and the six
// generic commands 0-5 with their posting wrappers.
//
// A command's outcome reaches a waiting sender: the command processor
// writes its status into the record's spare word, and every wrapper returns
// it (0xFFFFFFFF when the post failed or the command was refused). A parked
// command is answered 0 once it is queued, or refused when the deferred
// queue or the pool is full; a parked command refused when it finally runs
// is logged.
#pragma once

#include <cstdint>
#include <cstring>

#include "yomble/containers.h"
#include "yomble/rtxc/filter.h"

constexpr unsigned int kAMFRefused = 0xFFFFFFFFu;

// Byte positions inside a 3A command payload (after the u32 command id).
struct sAMFPayload {
  static constexpr unsigned long kChannel = 0;  // u64
  static constexpr unsigned long kRunNow = 8;   // u8
  static constexpr unsigned long kFields = 9;   // the command's own fields

  // A value of the command's own fields at `offset`, and a reply written
  // there (at any alignment).
  template <typename T>
  static T Field(void const* payload, unsigned long offset) {
    T v;
    std::memcpy(&v, static_cast<uint8_t const*>(payload) + kFields + offset, sizeof v);
    return v;
  }
  template <typename T>
  static void Reply(void* payload, unsigned long offset, T v) {
    std::memcpy(static_cast<uint8_t*>(payload) + kFields + offset, &v, sizeof v);
  }
};

enum eAMFCommand : uint32_t {
  kAMFCmdReset = 0,
  kAMFCmdUpdateSuspend = 1,
  kAMFCmdUpdateResume = 2,
  kAMFCmdPropertyWrite = 3,
  kAMFCmdPropertyRead = 4,
  kAMFCmdProcessFreqSet = 5,
};

class CAMFBase : public CMultiFilter {
 public:
  static constexpr int kPoolBlocks = 16;
  static constexpr unsigned long kPoolBlockSize = 200;
  static constexpr unsigned long kQueueDepth = 16;
  static constexpr unsigned long kChannelMask = 0x7FFFFFFF;

  // A command handler: (filter, command id, payload length, payload); the
  // payload is the sender's own message when run at once, the pool copy
  // when run from the queue. 0 or a failure status.
  using Handler = unsigned int (*)(CAMFBase* filter, unsigned long id, unsigned long length, void* payload);
  struct sCommand {
    Handler handler = nullptr;
    // The payload carries a pointer into the caller's memory: such a
    // command always runs at once, while its sender waits.
    bool carriesPointer = false;
  };

  CAMFBase(char const* name, CObject* parent, int priority, unsigned long inChannels, unsigned long outChannels,
           unsigned long inPorts, unsigned long outPorts, unsigned long inputsPerPort, unsigned long outputsPerPort,
           unsigned long poolsPerPort);
  ~CAMFBase() override;

  unsigned int Reset(unsigned long channel, bool runNow);
  unsigned int UpdateSuspend(unsigned long channel, bool runNow);
  unsigned int UpdateResume(unsigned long channel, bool runNow);
  unsigned int PropertyWrite(unsigned long channel, unsigned int property, unsigned int value, int timeout);
  // `*value` is written only when the command succeeded.
  unsigned int PropertyRead(unsigned long channel, unsigned int property, unsigned int* value);
  unsigned int ProcessFreqSet(unsigned long channel, unsigned short frequency, bool runNow);

  virtual bool ChannelInMF(unsigned long channel) = 0;

  unsigned short ProcessFrequency() const { return processFrequency; }
  unsigned long Parked() const { return deferredQueue ? deferredQueue->Count() : 0; }
  unsigned long PoolFree() const { return pool ? pool->Count() : 0; }

  // Builds one 3A command (channel, run-now flag, `fields`) on the caller's
  // stack, posts it with `timeout` (> 0: at most that many ticks, then
  // withdrawn; 0 or < 0: until answered, the record being the caller's)
  // and, on success, copies `replyLength` bytes of the answered fields back
  // into `reply`. The command's status, or kAMFRefused.
  unsigned int CmdPost3A(uint32_t id, unsigned long channel, bool runNow, void const* fields,
                         unsigned long fieldsLength, int timeout, void* reply = nullptr, unsigned long replyLength = 0);

 protected:
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  // The trigger: a 16-byte data message whose first word is 0xFFFFFFFC runs
  // every parked command, in posting order. Anything else runs nothing.
  void DataProcessor(unsigned long input, unsigned long length, void* data) override;
  // The 3A command contract: the channel masked and written back, refused
  // when it is not this filter's or has no state, the handler looked up,
  // then run at once or parked. The status goes to a waiting sender.
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

  // The derived filter's command table: the handler of `id` (handler null:
  // unknown id).
  virtual sCommand CommandFind(unsigned long id) = 0;
  // Whether the channel has state in this filter (true by default).
  virtual bool ChannelHasState(unsigned long) { return true; }
  // Runs every parked command now, in posting order (what the trigger does).
  void TriggerRun();
  void ProcessFrequencySet(unsigned short frequency) { processFrequency = frequency; }

 private:
  static void ParkedRun(void* owner, unsigned long id, unsigned long size, void const* data);

  CPool* pool = nullptr;
  CMsgQueue* readyQueue = nullptr;
  CMsgQueue* deferredQueue = nullptr;
  unsigned short processFrequency = 1;
};
