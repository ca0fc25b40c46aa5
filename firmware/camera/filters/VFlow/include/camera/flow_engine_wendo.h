// The flow's engine port over this generation's engine client: the
// client's interrupt registry (each flow's callback behind a trampoline
// that hands it the job identifier), its routing and `SourceGo`, its users
// as the flow's logical-DMA-manager slots, and the fields of a manager's
// logical DMA. A channel's video and still flows share one port: each
// registration keeps its own callback, so both flows hear every done of
// the client and each takes its own jobs (by the flow id in the job id).
#pragma once

#include "camera/flow_ports.h"

class CIspEngineClientWendo;

class CFlowEngineClientWendo : public IFlowEngine {
 public:
  explicit CFlowEngineClientWendo(CIspEngineClientWendo* client) : client(client) {}
  int InterruptRegister(uint32_t source, Callback callback, void* context) override;
  void InterruptUnregister(int handle) override;
  void Unmask(uint32_t source) override;
  void Mask(uint32_t source) override;
  void DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t requestId) override;
  uint32_t SourceGo(uint32_t source, uint32_t requestId, uint32_t slot, uint32_t jobId, uint32_t companion) override;
  bool DmaSlotTake(uint32_t* slot) override;
  void DmaSlotReturn(uint32_t slot) override;
  void DmaDisableSource(uint32_t slot, uint32_t source) override;
  void DmaDisableDestination(uint32_t slot, uint32_t destination) override;
  void DmaDeleteAll(uint32_t slot) override;
  void DmaSet(uint32_t slot, uint32_t dma, sDma const& d) override;
  // The engine's global request lock, which every channel's flows share.
  void RequestLock(bool take) override;
  bool RegisterRead(uint32_t requestId, bool direct, uint32_t offset, uint32_t* value) override;
  bool RegisterSetBits(uint32_t requestId, uint32_t offset, uint32_t bits) override;

 private:
  // One flow's registration: its callback, its context and the client's
  // handle (0: the entry is free).
  struct sHandler {
    Callback callback;
    void* context;
    uint32_t handle;
  };
  // The flows of a channel (video and still) with room to spare.
  static constexpr unsigned kHandlers = 4;
  static int Trampoline(void* handler, uint32_t value, uint32_t source, uint32_t slot, uint32_t jobId);
  CIspEngineClientWendo* client;
  sHandler handlers[kHandlers] = {};
};
