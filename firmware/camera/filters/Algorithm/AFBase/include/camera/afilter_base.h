// The common base of the single-channel algorithm filters (tone curve,
// local tone mapping, lens shading, depth histogram): a filter with its own
// task whose commands carry a u32 id followed by arguments whose first byte
// is the immediate flag. An immediate command runs when the task takes it;
// any other is copied into a deferral queue and runs at the next trigger
// (a 16-byte data message whose first word is 0xFFFFFFFC), in arrival
// order. Commands 0-5 (reset, update suspend, update resume, property
// write, property read, processing frequency) are common to all of them.
//
// The status of a command reaches a waiting sender through the record's
// spare word, and every wrapper returns it: 0, or kAFRefused when the post
// failed, the id is not the filter's, the arguments are too short, or the
// deferral queue is full (the command is then lost, and logged).
#pragma once

#include <cstdint>

#include "yomble/containers.h"
#include "yomble/rtxc/filter.h"

constexpr unsigned int kAFRefused = 0xFFFFFFFFu;

enum eAlgoFilterCommand : uint32_t {
  kAlgoFilterCmdReset = 0,
  kAlgoFilterCmdUpdateSuspend = 1,
  kAlgoFilterCmdUpdateResume = 2,
  kAlgoFilterCmdPropertyWrite = 3,
  kAlgoFilterCmdPropertyRead = 4,
  kAlgoFilterCmdProcessFreqSet = 5,
};

class CAFilterBase : public CFilter {
 public:
  static constexpr int kPoolBlocks = 16;
  static constexpr unsigned long kPoolBlockSize = 200;
  static constexpr unsigned long kQueueDepth = 16;
  // The most argument bytes a deferred entry holds.
  static constexpr unsigned long kDeferredArgs = 160;

  // A handler: (filter, id, argument length, arguments from the immediate
  // flag on). The arguments are the sender's record when run at once (a
  // reply written there reaches a waiting sender), the queue's copy when
  // deferred. 0 or a failure status.
  using Handler = unsigned int (*)(CAFilterBase* filter, unsigned long id, unsigned long length, void* args);
  struct sCommand {
    Handler handler = nullptr;
    // The shortest argument block the handler reads (flag included).
    unsigned long minLength = 1;
    // The arguments carry an address in the sender's memory: the command
    // always runs at once, while its sender waits.
    bool carriesPointer = false;
  };

  CAFilterBase(char const* name, CObject* parent, int priority, int inputs, int outputs, int pools);
  ~CAFilterBase() override;

  // Sender-side wrappers (all wait until acknowledged, except a property
  // write with a time-out of 0).
  unsigned int Reset(bool now);
  unsigned int UpdateSuspend(bool now);
  unsigned int UpdateResume(bool now);
  unsigned int PropertyWrite(unsigned int property, unsigned int value, int timeout);
  // `*value` is written only when the command succeeded.
  unsigned int PropertyRead(unsigned int property, unsigned int* value);
  unsigned int ProcessFreqSet(unsigned short frequency, bool now);

  // Builds a command (id, then `args` from the immediate flag on) on the
  // caller's stack, posts it and waits as `timeout` says (0 and < 0: until
  // answered; > 0: at most that many ticks). On success `replyLength`
  // bytes of the answered arguments go back into `reply`. The command's
  // status, or kAFRefused.
  unsigned int CmdPostAF(uint32_t id, void const* args, unsigned long argsLength, int timeout,
                         void* reply = nullptr, unsigned long replyLength = 0);

  bool UpdateSuspended() const { return bUpdateSuspended; }
  unsigned short ProcessFreq() const { return mProcessFreq; }
  unsigned long Deferred() const { return deferQueue ? deferQueue->Count() : 0; }
  uint64_t DeferredLost() const { return deferredLost; }

  using CObject::Info;
  int Info() const override;

 protected:
  // The derived filter's command table: a null handler refuses the id.
  virtual sCommand CommandFind(unsigned long id) = 0;
  // The dispatch every derived filter shares: refusal of an unknown id or a
  // short block, immediate run or deferral. The status goes to a waiting
  // sender.
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  // The trigger releases the deferred commands; other data is ignored.
  void DataProcessor(unsigned long input, unsigned long length, void* data) override;
  // Runs every deferred command now, in arrival order.
  void TriggerRun();
  // A trace event (class 8, subclass 8) to the time profiler (its name
  // without the "KTRACE_EVENT_" prefix) and to the host, from this task.
  static void TraceEvent(uint32_t id);

  bool bUpdateSuspended = false;
  uint16_t mProcessFreq = 1;

 private:
  static void DeferredRun(void* owner, unsigned long id, unsigned long size, void const* data);

  CPool* cmdPool = nullptr;
  CMsgQueue* runQueue = nullptr;
  CMsgQueue* deferQueue = nullptr;
  uint64_t deferredLost = 0;
};
