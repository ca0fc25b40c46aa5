// The frame history as a kernel object: `CTimeMachineFilter` is the
// multi-channel filter the flow graph binds (per channel 6 inputs, 8
// outputs and 3 pools; "ICOut" on input c x 6, "TimeMachineOut" on output
// c x 8, "TimeMachineSink" on c x 8 + 1), with its own task; frames,
// commands and channel starts and stops reach the synchronising frame
// history (`CTimeMachineQuib`) on that task, which reaches the filter's
// pools and output pipes through the filter.
#pragma once

#include "camera/time_machine_quib.h"
#include "yomble/rtxc/filter.h"

class CTimeMachineFilter : public CMultiFilter, public timemachine::ITMFramework {
 public:
  static constexpr unsigned long kStack = 2048;
  // The strip job's bounded wait, and every other post, on the pipes.
  CTimeMachineFilter(char const* name, CObject* parent, int priority, unsigned long maxDepth,
                     unsigned long syncDepth);
  ~CTimeMachineFilter() override;
  bool Ready() const { return spawned; }
  // A command of the frame history (its record as camera/time_machine.h
  // lays it out, at most 156 bytes), run on the filter's task; the record
  // receives the results. The handler's status, or 0xFFFFFFFF when the
  // command could not be posted.
  unsigned int Command(uint32_t code, void* record, uint32_t length);
  CTimeMachineQuib& History() { return history; }

  // ITMFramework over the filter's pools and output pipes.
  CBuffer* PoolGet(unsigned long ch, unsigned slot) override;
  bool PoolExists(unsigned long ch, unsigned slot) override;
  void Retain(CBuffer* b) override;
  void Release(CBuffer* b) override;
  uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) override;
  uint64_t PlaneAddress(CBuffer* b, unsigned plane) override;
  bool OutputBound(unsigned long ch, unsigned pin) override;
  bool Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
            void const* extra) override;
  bool PostWaiting(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                   unsigned long extraLength, void const* extra, unsigned ticks) override;
  uint64_t TimeCode() override;
  bool SignalWait(uint64_t semaphore, unsigned ticks) override;
  int BoardSwitch(eBoardSwitch) override { return -1; }

 protected:
  void Stopped() override { history.Stopped(); }
  void ChannelStarted(unsigned long ch) override { history.ChannelStarted(ch); }
  void ChannelStopped(unsigned long ch) override { history.ChannelStopped(ch); }
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) override;

 private:
  bool PostOn(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
              void const* extra, int timeout);
  CTimeMachineQuib history;
  long signalSema = 0;
  bool spawned = false;
};
