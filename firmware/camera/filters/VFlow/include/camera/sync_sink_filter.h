// The synchronised output sink as a kernel object: `CSyncSinkFilter` is the
// multi-channel sink the flow graph binds (per channel 8 inputs, the
// frame flow's output on input c x 8), with its own task; messages, the
// release hooks' wake-ups and the channel stops reach the sink's logic
// (`CSyncSink`) on that task. A frame's host buffers go to the host in one
// hand-over of the buffer-pool manager, sent once every other holder has
// let them go.
#pragma once

#include <cstdint>

#include "camera/sync_sink.h"
#include "yomble/rtxc/filter.h"

class CBufferPoolDynamicManagerSynch;

class CSyncSinkFilter : public CMultiSink, public ISinkBuffers {
 public:
  static constexpr unsigned long kStack = 4096, kPorts = 1;
  // `host` null: the frame's buffers are let go without a hand-over (they
  // return to their pools).
  CSyncSinkFilter(char const* name, CObject* parent, int priority, unsigned long channels,
                  CBufferPoolDynamicManagerSynch* host);
  ~CSyncSinkFilter() override;
  bool Ready() const { return spawned; }
  CSyncSink& Sink() { return sink; }
  // Messages taken on the inputs, and hand-overs made.
  uint64_t FramesIn() const { return framesIn; }
  uint64_t HandOvers() const { return handOvers; }

  // ISinkBuffers over the kernel's buffers, pools and the manager.
  int32_t GetRetain(CBuffer* b) override;
  void Retain(CBuffer* b) override;
  void Release(CBuffer* b) override;
  void HookSet(CBuffer* b, Hook hook, void* context) override;
  void* HookContext(CBuffer* b) override;
  long HostPoolId(CBuffer* b) override;
  uint8_t* Plane0(CBuffer* b, uint64_t* size) override;
  int GiveAccessToHost(uint64_t input, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                       void const* extra) override;
  uint64_t TimeCode() override;
  void Wake() override;
  // The object's level, which the sink's lines follow.
  int DbgLevelSet(int level) override;
  // The kernel object's lines, then the sink's per channel.
  int Info() const override {
    CMultiSink::Info();
    sink.Info();
    return 0;
  }

 protected:
  void Stopped() override { sink.Stopped(); }
  void ChannelStopped(unsigned long ch) override { sink.ChannelStopped(ch); }
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long SignalProcessor(long sema) override;

 private:
  CSyncSink sink;
  CBufferPoolDynamicManagerSynch* manager;
  long signalSema = 0;
  bool spawned = false;
  uint64_t framesIn = 0, handOvers = 0;
};
