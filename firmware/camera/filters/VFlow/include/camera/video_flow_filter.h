// The video flow as a kernel object: `CVideoFlowFilter` is the multi-channel
// filter the flow graph binds ("VFlow", "SFlow"), with its own task. Per
// channel, port 0's inputs are the flow's (0 the algorithm control's
// frames, 1 job acknowledgements, 2 the synchronised frames), its outputs
// and buffer-pool slots the flow's by number. Frames, the flow's commands
// (the non-negative codes, with their argument records), the engine's
// completions and the prepare signal all reach the flow's logic
// (`CVideoFlowWendo`) on that task; the engine's callback only queues the
// acknowledgement and wakes the task.
#pragma once

#include <cstdint>

#include "camera/video_flow_wendo.h"
#include "rtxc/rtxc.h"
#include "yomble/rtxc/filter.h"

class CVideoFlowFilter : public CMultiFilter, public IFlowFramework {
 public:
  static constexpr unsigned long kMaxChannels = CFlowBase::kMaxChannels;
  static constexpr unsigned long kInPorts = 2, kInPins = 14, kOutPins = 18, kPools = 28;
  static constexpr unsigned long kStack = 8192;
  static constexpr unsigned long kRefused = 0xFFFFFFFF;

  CVideoFlowFilter(char const* name, CObject* parent, int priority, unsigned long channels);
  ~CVideoFlowFilter() override;
  bool Ready() const { return spawned; }
  CVideoFlowWendo& Flow() { return flow; }
  // Commands come from several tasks (the controller, the algorithm
  // control, the flow graph): the flow's lock hands them to the mailbox one
  // post at a time.
  using CMultiFilter::Cmd;
  unsigned int Cmd(sCIOObjectCmd* record, int timeout) override;
  // The object's level, and the flow's four levels with it.
  int DbgLevelSet(int level) override {
    flow.DbgLevelSet(level);
    return CMultiFilter::DbgLevelSet(level);
  }
  // A command of the flow by code with its own argument record (the
  // channel and reserved words are put in front), served on the flow's task
  // while the caller waits: the flow's answer, or kRefused for a record
  // past kMaxRecord. A record that does not fit a command message (the
  // set-up's) is handed over by reference: the command's code then has
  // kByReference set and its arguments are the record's address and
  // length.
  static constexpr uint32_t kByReference = 0x40000000;
  static constexpr unsigned long kMaxRecord = 512;
  unsigned long Command(uint32_t code, unsigned long channel, void const* args, unsigned long length);
  // The wrappers the algorithm control calls (each posts and waits).
  unsigned long SetupFlow(sFlowBaseSetupInfo const* setup, unsigned long channel) {
    return setup ? Command(kFlowCmdSetup, channel, setup, sizeof *setup) : kRefused;
  }
  unsigned long StartFlow(sFlowCmdStart const* start, unsigned long channel) {
    return start ? Command(kFlowCmdStart, channel, start, sizeof *start) : kRefused;
  }
  unsigned long StopFlow(unsigned long channel) { return Command(kFlowCmdStop, channel, nullptr, 0); }
  unsigned long ExitFlow(unsigned long channel) { return Command(kFlowCmdExit, channel, nullptr, 0); }
  uint64_t FramesIn() const { return framesIn; }
  // The kernel object's lines, then the flow's per channel.
  using CMultiFilter::Info;
  int Info() const override { return CMultiFilter::Info() + flow.Info(); }

  // IFlowFramework over the kernel's buffers, pools and pipes.
  CBuffer* PoolGet(unsigned long ch, unsigned slot) override;
  bool PoolHasFree(unsigned long ch, unsigned slot) override;
  bool OwnPoolHasFree(CBuffer* buffer) override;
  void Retain(CBuffer* buffer) override;
  void Release(CBuffer* buffer) override;
  uint8_t* Plane(CBuffer* buffer, unsigned plane, uint64_t* size) override;
  uint64_t PlaneAddress(CBuffer* buffer, unsigned plane) override;
  uint32_t PlaneStride(CBuffer* buffer, unsigned plane) override;
  void PlanePayloadSet(CBuffer* buffer, unsigned plane, uint32_t bytes) override;
  bool MetaRead(CBuffer* meta, sFlowFrameMeta* out) override;
  bool OutputBound(unsigned long ch, unsigned pin) override;
  bool Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers, unsigned long extraLength,
            void const* extra) override;
  void Wait(unsigned ms) override;
  void AckLock(bool take) override;
  void Wake() override;
  void FrameSignal(uint64_t semaphore) override;
  uint32_t IspClockSetting() override;
  void PreviewOverlay(unsigned long ch, CBuffer* buffer, uint32_t width, uint32_t height, uint32_t pplMode, int32_t x,
                      int32_t y) override;

 protected:
  void Started() override { flow.Started(); }
  void Stopped() override { flow.Stopped(); }
  void ChannelStarted(unsigned long ch) override { flow.ChannelStarted(ch); }
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long sema) override;

 private:
  CBufferPool* PoolAt(unsigned long ch, unsigned slot) const;
  CPipe* OutputAt(unsigned long ch, unsigned pin) const;

  CVideoFlowWendo flow;
  RESOURCE ackLock = 0;
  RESOURCE cmdLock = 0;
  long signalSema = 0;
  bool spawned = false;
  uint64_t framesIn = 0;
};
