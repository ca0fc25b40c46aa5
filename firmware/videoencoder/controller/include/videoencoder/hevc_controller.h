// The HEVC codec controller: a framework object with its own task (from the
// common base) into whose mailbox the frame pipeline's stages may be
// posted. Each entry point runs its processing at once in the caller's
// task with a negative mode, or posts its command (the payload copied into
// the record) with the mode as the wait. The work itself is HevcCore's:
// initialisation, the low-resolution stage, the pipe, the transcode and
// their completions; the statistics go to the flow controller through the
// notification pipe.
#pragma once

#include <cstdint>

#include "videoencoder/codec_controller.h"
#include "videoencoder/hevc_init.h"
#include "videoencoder/host_memory.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/stitching.h"

namespace davev_rc {
class CRateControlObject;
}

namespace davev {

// The records of an HEVC frame's start commands ("frame payload A"): the
// addresses of the four records the encode command carries one after the
// other (the host's slice-header parameters, the picture management, the
// 12-byte context control, the slice's reference-set part), the stage's
// pipe context and the picture's two temporal ids. The pipe's start adds
// three words the pipe start may read.
struct HevcFrameMessage {
  uint64_t sliceHeader, picMgmt, contextControl, sliceRps;
  uint32_t context;
  uint16_t picTemporalId, picVirtualTId;
  uint32_t fastPathPermission, forcedReference, passWord;
};
// The initialisation's record: the address of the init command's
// parameters (six words into the command), the command's word 2 (the
// client), the configuration's two flags, the micro-controller controller
// and the result the initialisation leaves.
struct HevcInitMessage {
  uint64_t params;
  uint32_t word2;
  uint8_t mcpuControlOff, mcpuEnable;
  uint64_t mcpu;
  uint32_t result;
};
// The transcode completion's four fields.
struct HevcTranscodeDoneMessage {
  uint32_t positionCount;
  uint64_t positions;
  uint32_t sizeCount;
  uint64_t sizes;
};

// Each record fits the payload its command's header word announces (the
// length less the 4-byte code).
static_assert(sizeof(HevcInitMessage) <= 0x2C - 4);
static_assert(sizeof(HevcFrameMessage) <= 0x44 - 4);
static_assert(sizeof(HevcTranscodeDoneMessage) <= 0x24 - 4);

// The header-word lengths of the posted commands (the command code and its
// payload): 0x2C init, 0x44 the three starts, 0x05 pipe done, 0x24
// transcode done; 0 for a command the HEVC controller does not post.
uint32_t HevcCommandLength(uint32_t code);
// The message of a frame whose payload is an HEVC encode record (all zero
// without one).
HevcFrameMessage HevcFrameMessageOf(const sCmdInformation* f);
// The low-resolution buffer index of a frame's start: the low bit of the
// message's word after the pipe context (the two temporal ids, the first
// in its low half).
uint32_t HevcLowResIndex(const HevcFrameMessage& m);
// The encode record whose four records the message names; null when they
// are not where an encode record carries them.
uint8_t* HevcEncodeOf(const HevcFrameMessage& m);

class CHEVCController : public DAVEVCommonController {
 public:
  // `host` is the image's checked access to the host's memory; it outlives
  // the controller.
  CHEVCController(char const* name, CObject* parent, int priority, uint64_t gpr, davev_common::HostMemoryPort* host,
                  bool print = false);
  ~CHEVCController() override;

  int Init(uint32_t codec, sDAvevInitCmdInternalParams params, int mode, uint32_t* status) override;
  int StartLRME(sCmdInformation* f, int mode) override;
  int StartPipe(sCmdInformation* f, int mode) override;
  int StartTranscode(sCmdInformation* f, int mode) override;
  int PipeDone(sCmdInformation* f, int mode) override;
  int TranscodeDone(sDAvevTranscodeDoneInternal* d, int mode) override;
  // The stitching flags the PIO DMA's interrupt handler sets: the rows are
  // stitched by PIO DMA with them.
  void SetStitchingPtrAndSemas(void* context, void* flags) override;
  int GetFrameType(void* info, void* rcUpdate, uint32_t* gopInfo, uint16_t* a, uint16_t* b, uint32_t* lastP) override;
  // The configuration's two controller settings, kept by the common
  // controller, are the DMA attribute bytes of the channels HevcCore
  // programs.
  void ConfigValuesSet(uint32_t a, uint32_t b) override;

  davev_hevc::HevcCore& Core() { return hevc_; }
  // The micro-controller controller the last initialisation kept (none
  // with the micro-controllers' control off).
  DAVEVPipeMcpuControllerOps* Mcpu() const { return mcpu_; }
  void* StitchingContext() const { return stitching_; }
  // The static-area task (0: none) and its start and done semaphores.
  long StaticAreaTask() const { return staticTask_; }
  long StaticAreaStart() const { return staticPort_.start; }
  long StaticAreaDone() const { return staticPort_.done; }

  // The client that last left per-block distortion data in the shared
  // area, and its buffer; a controller of that client going away clears
  // both.
  static int32_t g_LastBlkSSDClientID;
  static void* g_LastBlkSSDBuffer;

 protected:
  // The processing, on whichever task the entry point ran it.
  virtual uint32_t ProcessInit(const HevcInitMessage& m);
  virtual void ProcessLRMEStart(const HevcFrameMessage& m);
  virtual void ProcessPipeStart(const HevcFrameMessage& m);
  virtual void ProcessTranscodeStart(const HevcFrameMessage& m);
  virtual void ProcessPipeDone();
  virtual void ProcessTranscodeDone(const HevcTranscodeDoneMessage& m);
  void ProcessLRMEDone() override;
  void ProcessRateControlAccumulateBits() override;
  void ProcessTranscodeError() override { transcodeError_ = true; }
  bool GetFrameDropStatusFlag() override { return hevc_.FrameDropStatus(); }
  bool IsDataRateLimitMode() override { return hevc_.IsDataRateLimitMode(); }
  unsigned long ProcessCodecCommand(uint32_t code, const void* args, unsigned long length) override;

 private:
  int Start(uint32_t code, const char* name, const char* banner, sCmdInformation* f, int mode);
  // The initialisation on whichever task: the client is the command's.
  uint32_t RunInit(const HevcInitMessage& m);
  void Report(uint32_t code, uint32_t frame, uint32_t status = kOk, bool done = true, uint32_t slice = 0);
  uint32_t UncodedStatus() const;
  // Only a frame with an output buffer is coded; others pass the stages.
  bool Coded(const uint8_t* encode) const;

  davev_hevc::HevcCore hevc_;
  davev_common::HostMemoryPort* host_;
  davev_rc::CRateControlObject* rateControl_ = nullptr;
  DAVEVPipeMcpuControllerOps* mcpu_ = nullptr;
  void* stitching_ = nullptr;
  // Between two polls of the PIO DMA the task sleeps a tick, so that the
  // block's copies (and time) move on.
  struct Tick final : StitchWait {
    void Spin() override;
  } pioWait_;
  // The flow controller's stitching task, through its context: the job
  // under the context's lock, the start and done semaphores.
  struct TaskPort final : StitchingTaskPort {
    sStitchingContext* context = nullptr;
    void Start(uint64_t destination, uint64_t source0, uint64_t source1, uint32_t rows, uint32_t room) override;
    bool Wait() override;
  } taskPort_;
  // "StaticAreaQpTask": serves the static-area flag-buffer queue (selection
  // 2) on a task of its own, woken by its start semaphore for each queued
  // buffer, signalling the done semaphore once per group result.
  struct StaticPort final : davev_hevc::StaticAreaTaskPort {
    long start = 0, done = 0;
    void Signal() override;
    void WaitDone() override;
  } staticPort_;
  long staticTask_ = 0;
  static void staticAreaQpTask();
  // The task, its semaphores and its port, once; false when the kernel's
  // pools give none (the queue is then served on the controller's task).
  bool StartStaticAreaTask();
  void StopStaticAreaTask();
  uint32_t lrme_ = 0, pipe_ = 0, transcode_ = 0;
  bool coded_[2] = {};
  bool lrmeCoded_ = false;
  bool transcodeError_ = false;
  uint32_t transcodeContext_ = 0, pipeContext_ = 0;
  int priority_;
  bool initialised_ = false;
  uint32_t clientId_ = 0;
};

}  // namespace davev
