// The kodo2 image on the framework: the flow controller "KODO" (a framework
// controller whose logic is FlowCore), its three stage machines and twelve
// notification pipes, the pipe interrupt manager and the micro-controller
// controller on the framework's interrupt manager, the stitching task, the
// host-memory mapping, and the encoder register window.
#pragma once

#include <cstdint>

#include "videoencoder/flow_core.h"
#include "videoencoder/mcpu.h"
#include "videoencoder/pipe_isr.h"
#include "videoencoder/stitching.h"
#include "yomble/rtxc/controller.h"

class CChannelManager;
class CPipe;

namespace kodo {

// The encoder register window (the coprocessor's general-purpose register
// device) at its physical address, and its base once mapped.
inline constexpr uint64_t kGprPhysical = 0x300000000;
inline constexpr uint64_t kGprSize = 0x1400000;
uint64_t GprWindow();
bool MapGprWindow();

// A mapping of one host address range into the firmware's address space:
// whole 16 KB pages around it.
class MappedMemory {
 public:
  static constexpr uint64_t kPage = 0x4000;
  MappedMemory(uint64_t hostAddress, uint64_t size);
  ~MappedMemory();
  MappedMemory(const MappedMemory&) = delete;
  MappedMemory& operator=(const MappedMemory&) = delete;
  // 0, or the status of the mapping that failed.
  uint32_t status() const { return status_; }
  bool mapped() const { return mapped_; }
  // The firmware address of a host address inside the range; 0 outside it.
  uint64_t HwToTarget(uint64_t address) const;

 private:
  uint64_t host_ = 0, firmware_ = 0, size_ = 0;
  bool mapped_ = false;
  uint64_t handle_ = 0;
  uint32_t status_ = 0;
};

class CFlowController : public CController, public FlowPort {
 public:
  CFlowController(char const* name, CObject* parent, int priority, CChannelManager* io, unsigned long ioIndex,
                  CChannelManager* t2h, unsigned long t2hIndex, CChannelManager* bufH2t, unsigned long bufH2tIndex,
                  CChannelManager* bufT2h, unsigned long bufT2hIndex);
  ~CFlowController() override;
  // 0 when the controller's task runs.
  unsigned int Start();

  unsigned int CmdProcessor(void* record, unsigned int size, unsigned int* replySize) override;
  unsigned int SignalProcessor(long semaphore) override;
  // No command has a name here: the logs print it as null.
  char const* CmdStringGet(unsigned int) const override { return "(null)"; }

  // FlowPort.
  void Ack(void* record, uint32_t size) override;
  int PostNotification(void* slot, uint32_t length) override;
  void SetDoorbellCadence(bool t2h, uint32_t cadence) override;
  void Shutdown() override;
  uint32_t CurrentTaskId() override;
  uint64_t PhysicalBase() override { return 0; }
  int MarkCodedHeader(uint32_t hostAddress, uint32_t frameNumber) override;
  bool PendNotification(unsigned slot, uint32_t* code, sDAvevGetStatsDoneInternal* payload) override;
  DAVEVControllerOps* ControllerCreate(const char* name, int priority, uint32_t codec) override;
  void ControllerDelete(DAVEVControllerOps* controller) override;
  void NotificationPipeInstall(DAVEVControllerOps* controller, unsigned slot) override;
  DAVEVPipeISRManagerOps* PipeISRManagerCreate(const char* name, int priority) override;
  DAVEVPipeMcpuControllerOps* McpuControllerCreate(const char* name, int priority) override;
  // Delete what PipeISRManagerCreate and McpuControllerCreate made; none is
  // ignored.
  void PipeISRManagerDelete(DAVEVPipeISRManagerOps* manager);
  void McpuControllerDelete(DAVEVPipeMcpuControllerOps* controller);
  void StagePost(FlowStage stage, uint32_t event) override;
  uint32_t StageState(FlowStage stage) override;

  FlowCore& core() { return *core_; }
  // The print switch: off at construction, and no host command sets it.
  static constexpr bool kPrint = false;
  static CFlowController* instance;

 private:
  CChannelManager* io_;
  CChannelManager* t2h_;
  int priority_;
  uint8_t* ring_ = nullptr;
  bool ringShared_ = false;  // from the shared memory, else the image's heap
  bool started_ = false;     // the wait set was handed to the controller's task
  FlowCore* core_ = nullptr;
  void* fsm_[kStages] = {};
  CPipe* pipes_[FlowCore::kClients] = {};
  long waitSet_[kSignals] = {};
  long stitchSemaphores_[2] = {};
  long stitchTask_ = 0;
  sStitchingContext stitching_ = {};
  _sStitchingFlagsType stitchingFlags_ = {};
};

}  // namespace kodo
