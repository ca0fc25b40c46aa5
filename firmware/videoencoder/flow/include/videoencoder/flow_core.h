// The flow controller's logic: host commands from "IO", completions into the
// notification ring on "IO_T2H", the clients and their command buffers, the
// four-frame stage ring and the LRME, pipe and transcode stages.
//
// It holds no kernel or framework object of its own. What it needs of them
// (the channels, the three stage state machines, the host-memory mapping,
// the objects it creates) it asks of a FlowPort, so the same logic runs in
// the image on the framework's controller task and, in tests, under a port
// of the test's own. Everything here runs on one task.
#pragma once

#include <cstdint>

#include "videoencoder/cmd_information.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/priority_queue.h"

// A stage's statistics, as the codec controllers report them.
struct sDAvevGetStatsDoneInternal {
  uint32_t frameNumber;
  uint32_t frameDone;    // 1 the whole frame, 0 a slice or part
  uint32_t status;       // the error of 0xE05
  uint32_t largePicture; // pipe statistics: LRME is done with the pipe
  uint32_t sliceNumber;
};

// Handed to a codec controller's TranscodeDone.
struct sDAvevTranscodeDoneInternal {
  uint32_t codec;
  uint32_t positionCount;
  uint32_t* positions;  // up to 256
  uint32_t sizeCount;
  uint32_t* sizes;      // up to 2048
};

class DAVEVPipeMcpuControllerOps;

// Handed by value to a codec controller's Init.
struct sDAvevInitCmdInternalParams {
  void* record;
  DAVEVPipeMcpuControllerOps* mcpu;
  uint8_t mcpuControlOff;
  uint8_t mcpuEnable;
};

// What the flow controller calls of a codec controller.
class DAVEVControllerOps {
 public:
  virtual int Reset(int mode) = 0;
  virtual int Init(uint32_t codec, sDAvevInitCmdInternalParams params, int mode, uint32_t* status) = 0;
  virtual int StartLRME(sCmdInformation* frame, int mode) = 0;
  virtual int StartPipe(sCmdInformation* frame, int mode) = 0;
  virtual int StartTranscode(sCmdInformation* frame, int mode) = 0;
  virtual int LRMEDone(sCmdInformation* frame, int mode) = 0;
  virtual int PipeDone(sCmdInformation* frame, int mode) = 0;
  virtual int TranscodeDone(sDAvevTranscodeDoneInternal* done, int mode) = 0;
  virtual int TranscodeError(int mode) = 0;
  virtual void SetStitchingPtrAndSemas(void* context, void* flags) = 0;
  virtual int RateControlAccumulateBits(int mode) = 0;
  virtual bool GetFrameDropStatus() = 0;
  virtual bool GetDataRateLimitModeFlag() = 0;
  virtual int GetFrameType(void* frameInfo, void* rcUpdate, uint32_t* gopInfo, uint16_t* layerA, uint16_t* layerB,
                           uint32_t* lastPInGop) = 0;
  virtual void ConfigValuesSet(uint32_t setting0, uint32_t setting1) = 0;

 protected:
  ~DAVEVControllerOps() = default;
};

// What the flow controller calls of the pipe interrupt manager.
class DAVEVPipeISRManagerOps {
 public:
  virtual void GetSlicePos(uint32_t& count, uint32_t* positions) = 0;
  virtual void GetSizeQueue(uint32_t& count, uint32_t* sizes) = 0;
  virtual void ResetSlicePos() = 0;
  virtual void ResetSizeQueue() = 0;

 protected:
  ~DAVEVPipeISRManagerOps() = default;
};

// What the flow controller calls of the micro-controller controller.
class DAVEVPipeMcpuControllerOps {
 public:
  virtual int Init(int isH264) = 0;
  virtual void ResetStatePerActiveClients(uint32_t h264Clients, uint32_t hevcClients) = 0;
  // A codec's units started for a frame (their images copied again with
  // `reload`), and their control word written, on the codec controller's
  // task.
  virtual int Start(int isH264, int variant, int reload) = 0;
  virtual void WriteMCPUCtrl(bool isH264, uint32_t value) = 0;

 protected:
  ~DAVEVPipeMcpuControllerOps() = default;
};

enum FlowStage : unsigned { kStageLrme = 0, kStagePipe = 1, kStageTranscode = 2, kStages = 3 };

// Wait-set slots of the flow controller's task: 0 to 11 the client
// notification pipes, then the six stage semaphores.
enum FlowSignal : unsigned {
  kSignalClients = 12,
  kSignalPipeDone = 12,
  kSignalTranscodeDone = 13,
  kSignalTranscodeError = 14,
  kSignalHevcPipeDone = 15,
  kSignalHevcTranscodeDone = 16,
  kSignalLrmeDone = 17,
  kSignals = 18,
};

// Notification codes of the codec controllers.
enum FlowNotification : uint32_t {
  kNotePipeStats = 0,
  kNoteTranscodeStats = 1,
  kNoteLrmeStats = 2,
};

class FlowPort {
 public:
  // Sends the record back on "IO" with the acknowledgement size.
  virtual void Ack(void* record, uint32_t size) = 0;
  // Sends a notification slot on "IO_T2H" and waits until the host took it.
  virtual int PostNotification(void* slot, uint32_t length) = 0;
  // The doorbell cadence of "IO" (t2h false) or "IO_T2H".
  virtual void SetDoorbellCadence(bool t2h, uint32_t cadence) = 0;
  // The environment's shutdown; does not return on the target.
  virtual void Shutdown() = 0;
  virtual uint32_t CurrentTaskId() = 0;
  // The platform's physical base (subtracted from register addresses).
  virtual uint64_t PhysicalBase() = 0;
  // Maps the frame's CODED_DATA_HDR at the host address and marks it
  // ended by flush or stop (frame number at 72, type 4 at 76). 0, or the
  // mapping's failure.
  virtual int MarkCodedHeader(uint32_t hostAddress, uint32_t frameNumber) = 0;
  // Takes one message from client slot i's notification pipe, if any.
  virtual bool PendNotification(unsigned slot, uint32_t* code, sDAvevGetStatsDoneInternal* payload) = 0;

  virtual DAVEVControllerOps* ControllerCreate(const char* name, int priority, uint32_t codec) = 0;
  virtual void ControllerDelete(DAVEVControllerOps* controller) = 0;
  // Binds client slot i's notification pipe as the controller's output 0.
  virtual void NotificationPipeInstall(DAVEVControllerOps* controller, unsigned slot) = 0;
  virtual DAVEVPipeISRManagerOps* PipeISRManagerCreate(const char* name, int priority) = 0;
  virtual DAVEVPipeMcpuControllerOps* McpuControllerCreate(const char* name, int priority) = 0;

  // The three stage machines (event 0 start, 1 hardware done, 2 statistics
  // done; states 0 idle, 1 running, 2 waiting for statistics). A machine
  // runs the accepted transition's action through FlowCore::StageAction
  // and, when the event is not accepted, calls FlowCore::CmdQuickCallback(1).
  virtual void StagePost(FlowStage stage, uint32_t event) = 0;
  virtual uint32_t StageState(FlowStage stage) = 0;

 protected:
  ~FlowPort() = default;
};

class FlowCore {
 public:
  static constexpr uint32_t kClients = DAVEVPriorityQueue::kClients;
  static constexpr uint32_t kPoolBuffers = 5;
  static constexpr uint32_t kCmdBufferSize = 24632;
  static constexpr uint32_t kRingSlots = 4;
  static constexpr uint32_t kPendingComplete = 8;
  static constexpr uint32_t kHistory = 16;
  static constexpr uint32_t kMaxPositions = 256;
  static constexpr uint32_t kMaxSizes = 2048;

  // `ring` is the 24-slot notification ring in shared memory.
  FlowCore(FlowPort& port, int priority, bool print, uint8_t* ring, void* stitchingContext, void* stitchingFlags);

  // One slot taken from "IO": the record, its size and the slot's reply
  // size (the acknowledgement's size). Leaves the reply size at 0.
  int CmdProcessor(void* record, uint32_t size, uint32_t* replySize);
  // The task woke for wait-set slot `index` (FlowSignal).
  int SignalProcessor(unsigned index);
  int NotificationProcessor(unsigned slot, uint32_t code, const sDAvevGetStatsDoneInternal& payload);
  int ProcessQueue();

  // A stage machine's accepted transition, and the callback of every event.
  int StageAction(FlowStage stage, uint32_t event);
  void CmdQuickCallback(int result);

  void SetPipeClockGating(uint32_t registerAddress, bool gate);

  // A trace line of the flow controller, printed only with its print switch.
  void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // For the image's destructor and tests.
  DAVEVPipeISRManagerOps* isrManager() const { return isr_; }
  DAVEVPipeMcpuControllerOps* mcpuController() const { return mcpu_; }
  bool mcpuFlag() const { return mcpuEnable_ != 0; }
  const DAVEVPriorityQueue& queue() const { return queue_; }
  uint32_t FramesInFlight() const { return ring_.write - ring_.retired; }
  uint32_t StartCount(FlowStage stage) const { return start_[stage]; }
  uint32_t notificationIndex() const { return noteIndex_; }
  uint32_t HistoryId(uint32_t record) const { return history_[record % kHistory][0]; }
  uint32_t PoolFree(uint32_t slot) const { return static_cast<uint32_t>(pools_[slot].top + 1); }
  void EnableClockGating(bool on) { clockGatingEnable_ = on; }

 private:
  struct PendingComplete {
    uint32_t frame;
    uint32_t tag;
    uint32_t queue;
  };
  struct ClientRecord {
    DAVEVControllerOps* controller;
    uint32_t pendWrite, pendRead;
    PendingComplete pending[kPendingComplete];
    uint32_t rcMode;
    uint32_t submitted[2];
    uint32_t completed[2];
    uint8_t useCavlcBits;
    uint8_t transcodeIdle;
    uint8_t lrmeBypass;
    uint8_t largePicture;  // all-intra above 4,096 samples: LRME is done with the pipe
    uint8_t lowResMeEnable;
    uint8_t perSliceNotify;
  };
  struct CmdBufPool {
    uint8_t* buffers[kPoolBuffers];
    int32_t top;
    uint32_t capacity;
  };
  struct StageRing {
    uint32_t write;
    uint32_t retired;
    sCmdInformation slots[kRingSlots];
  };

  // Host commands.
  void Ack();
  int ProcessConfig();
  int ProcessStart();
  int ProcessInit(uint32_t id);
  int ProcessEncode(uint32_t id);
  int ProcessFlush();
  int ProcessStop();
  int ProcessComplete();
  int CreateClient(uint32_t client, uint32_t codec);

  // Completions.
  uint8_t* NextSlot(uint32_t length);
  void Send(uint8_t* slot, uint32_t code, uint32_t client, uint32_t error, uint32_t length);
  void PostCompletion(uint32_t code, uint32_t client, uint32_t tag, uint32_t error);
  void PostCompleteDone(uint32_t client, uint32_t tag, uint32_t frame, uint32_t queue, uint32_t error);
  void PostSliceDone(uint32_t client, uint32_t tag, uint32_t status, uint32_t slice);

  // Queue processing and the stages.
  int DequeueInit(uint32_t slot);
  void DequeueEncode(uint32_t slot);
  void DequeueStop(uint32_t client, uint32_t slot);
  void StartStages();
  void StartStage(FlowStage stage);
  sCmdInformation* StageFrame(FlowStage stage);
  ClientRecord* ClientOf(const sCmdInformation* frame, uint32_t* slot = nullptr);
  void SelfComplete(FlowStage stage, sCmdInformation* frame, uint32_t event);
  int StatsDone(FlowStage stage);
  void ProcessEncDone(sCmdInformation* frame, const sDAvevGetStatsDoneInternal& stats, uint32_t context);
  void FlushQueueForClient(uint32_t unused, uint32_t client);
  void AnswerPending(ClientRecord& record, uint32_t client, uint32_t queue, bool logEmpty);
  void RetireOldest();
  void MarkFlushed(const sCmdInformation& frame);
  void GiveBack(uint32_t slot, void* buffer);
  void DestroyPool(uint32_t slot);


  FlowPort& port_;
  int priority_;
  bool print_;

  uint32_t history_[kHistory][4] = {};
  uint32_t historyCount_ = 0;
  uint32_t sequence_ = 0;
  uint8_t mcpuControlOff_ = 0;
  uint8_t mcpuEnable_ = 1;
  bool clockGatingEnable_ = false;
  bool clockGated_ = false;
  uint8_t stageOverlap_ = 1;
  uint8_t lrmeSync_ = 1;
  uint32_t clockGatingRegister_ = 0;
  uint32_t setting0_ = 0, setting1_ = 0;

  // The command being processed.
  uint32_t curId_ = 0, curSize_ = 0, curAckSize_ = 0;
  uint8_t* cur_ = nullptr;
  bool acked_ = false;

  uint8_t* ring0_;
  uint32_t noteIndex_ = 0;
  void* stitchingContext_;
  void* stitchingFlags_;

  sDAvevGetStatsDoneInternal stats_[kStages] = {};
  StageRing ring_ = {};
  uint32_t read_[kStages] = {};
  uint32_t start_[kStages] = {};
  uint32_t context_[kStages] = {};
  uint32_t done_[kStages][2] = {};
  uint32_t status_[2] = {davev::kOk, davev::kOk};  // per context: the first error of the run's stages
  uint32_t lastPipeClient_ = 0xFFFFFFFF;  // none yet: the first pipe frame follows no client's

  DAVEVPipeMcpuControllerOps* mcpu_ = nullptr;
  DAVEVPipeISRManagerOps* isr_ = nullptr;

  ClientRecord clients_[kClients] = {};
  CmdBufPool pools_[kClients] = {};
  uint32_t positions_[kMaxPositions] = {};
  uint32_t sizes_[kMaxSizes] = {};
  DAVEVPriorityQueue queue_;
  uint8_t buffers_[kClients][kPoolBuffers][kCmdBufferSize];
};
