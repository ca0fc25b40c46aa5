// The flow's engine port over this generation's engine client: the
// client's interrupt registry (the flow's callback behind a trampoline
// that hands it the job identifier), its routing and `SourceGo`, its users
// as the flow's logical-DMA-manager slots, and the fields of a manager's
// logical DMA.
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
  void RequestLock(bool) override {}
  bool RegisterRead(uint32_t requestId, bool direct, uint32_t offset, uint32_t* value) override;
  bool RegisterSetBits(uint32_t requestId, uint32_t offset, uint32_t bits) override;

 private:
  static int Trampoline(void* self, uint32_t value, uint32_t source, uint32_t slot, uint32_t jobId);
  CIspEngineClientWendo* client;
  Callback callback = nullptr;
  void* context = nullptr;
};
