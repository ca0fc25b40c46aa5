// The visual-inertial-odometry filter as a kernel object on the newest
// generation: `CVioFilterWendo` is the filter the flow graph binds, one
// channel per context (input 0 "VFlowVIOOut", output 0 "Vio2Sink", pool
// 0 the blobs), with its own task. It is the port of the filter's logic
// (`CVioProcWendo`) on the kernel's buffers and pipes and on the ISP
// engine: its own engine client with a request slot, three users (the
// actions alternate on the first two DMA managers, each with source 30's
// DMAs off) and a semaphore for each of the two; key
// operations built over one block of PIO memory, a global and a local one
// per index; an action's operation started on its manager and its
// completion (source 57) awaited on the kernel's clock at most the
// logic's wait, so a silent engine skips the frame instead of holding the
// task.
#pragma once

#include <cstdint>

#include "camera/isp_operation.h"
#include "camera/vio_proc.h"
#include "yomble/rtxc/filter.h"

class CVioFilterWendo : public CMultiFilter, public IVioPort {
 public:
  static constexpr unsigned long kContexts = CVioProcWendo::kContexts, kStack = 16384;
  static constexpr uint32_t kNone = 0xFFFFFFFF, kPioBytes = 960;

  CVioFilterWendo(char const* name, CObject* parent, int priority);
  ~CVioFilterWendo() override;
  bool Ready() const { return spawned; }
  CVioProcWendo& Logic() { return logic; }
  // A configuration command (camera/vio_proc.h), run on the task.
  // The arguments start with the u64 context; 0xFFFFFFFF when refused.
  unsigned long Command(uint32_t code, void* args, uint32_t length);
  // The controller's direct calls, forwarded to the logic.
  bool SetBlobSize(unsigned long k, uint32_t size) { return logic.SetBlobSize(k, size); }
  bool SetReserveSize(unsigned long k, uint32_t reserve, uint32_t dump) {
    return logic.SetReserveSize(k, reserve, dump);
  }
  uint32_t GetOutputSize(unsigned long k) { return logic.GetOutputSize(k); }
  bool SetEnable(unsigned long k, uint32_t value) { return logic.SetEnable(k, value); }
  bool ContextEnabled(unsigned long k) const {
    CVioProcWendo::sContext const* c = logic.Context(k);
    return c && c->outputEnable;
  }
  // The engine resources were had (between the first enable and the last
  // disable), and the operations started and timed out so far.
  bool EngineReady() const { return client != nullptr; }
  uint32_t OperationsStarted() const { return started; }
  uint32_t TimeOuts() const { return timeOuts; }

  // The port.
  CBuffer* PoolGet(unsigned long ctx) override;
  void Release(CBuffer* b) override;
  uint8_t* Plane(CBuffer* b, unsigned plane, uint64_t* size) override;
  uint64_t PlaneAddress(CBuffer* b, unsigned plane) override;
  bool Post(unsigned long ctx, unsigned long count, CBuffer* const* buffers) override;
  void Trace(uint32_t event, unsigned long ctx) override;
  uint64_t TimeUs() override;
  uint8_t* SharedAlloc(uint32_t size, uint32_t tag) override;
  void SharedFree(uint8_t* p, uint32_t tag) override;
  bool EngineInit() override;
  void EngineDeInit() override;
  bool KeyOpSetup(bool global, unsigned index, uint8_t const* config, uint16_t const* thresholds) override;
  void KeyOpDelete(bool global, unsigned index) override;
  int StartOperation(bool global, unsigned index, unsigned manager, sVioDma const* dmas, unsigned count,
                     uint8_t const* params, unsigned semaphore) override;
  bool WaitDone(unsigned semaphore, unsigned ms) override;

 protected:
  // The logic streams while any context's channel is started: the direct
  // calls' engine set-up runs unlocked on the controller's task.
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long, void* args) override;

 private:
  CIspOperationResKeyWendo*& Op(bool global, unsigned index) { return (global ? globalOps : localOps)[index]; }

  CVioProcWendo logic;
  CIspEngineClientWendo* client = nullptr;
  // Three users: the actions alternate on the first two; the third is
  // taken and given back with them.
  uint32_t handle = 0, request = kNone, users[3] = {kNone, kNone, kNone};
  long semas[2] = {};
  uint8_t* pio = nullptr;
  CIspOperationResKeyWendo* globalOps[CVioProcWendo::kOps] = {};
  CIspOperationResKeyWendo* localOps[CVioProcWendo::kOps] = {};
  // The key-point pass's descriptor of each lane, read when its job ends.
  sCIspBufferPlane points[2] = {};
  bool late[2] = {};
  uint32_t started = 0, timeOuts = 0;
  uint32_t streamingChannels = 0;  // bit per started channel
  bool spawned = false;
};
