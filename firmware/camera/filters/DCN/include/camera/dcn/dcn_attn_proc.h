// The attention filter of the face camera's channel 3 ("ADDcn"). It takes
// the face-detection filter's infrared frames (pin 0) and depth frames
// (pin 1), four buffers each: raw frame, frame metadata, host metadata,
// image (on pin 1 the 16-bit biometric depth image).
//
// For an infrared frame with a face it crops the face out of the frame on
// the vision pipe, normalises the crop into the networks' inputs and calls
// the attention networks (builtin programs 2 and 3) on the accelerator;
// a frame without a face on the boards that look for covered cameras goes
// to the occlusion network (program 8) with the whole image resized. The
// algorithm container's post-processing and user feedback turn the outputs
// into results, which the filter writes into the host metadata's attention
// node 40, reports as the face's region and sends on with the host
// metadata at output pin 1 (to auto exposure). A frame whose processing
// fails still goes out, its failure in the node's status bits. Depth frames
// fill the biometric image the user feedback measures distance in.
//
// The filter sets itself up on property 0x1908 or at its first frame; a
// frame that finds it not ready is released, never waited on. The link
// going down releases its resources; the next frame sets them up again.
#pragma once

#include <cstdint>

#include "camera/dcn/dcn_attn_control.h"
#include "camera/dcn/dcn_meta.h"
#include "camera/dcn/dcn_proc.h"
#include "camera/dcn/hedrix_attn_algo_container.h"
#include "camera/isp_operation.h"
#include "camera/linear_allocator.h"

// The vision pipe as the attention filter runs it: the "Attn" operation
// over the filter's vision-pipe memory with its run-time resource.
class CDcnAttnVisPipe {
 public:
  virtual ~CDcnAttnVisPipe() = default;
  virtual bool Acquire(void* memory, uint32_t bytes) = 0;
  virtual void Release() = 0;
  // One pass of `record` from `in` to `out`, the window's statistics (the
  // 24-byte record: count, least and greatest, sum, sum of squares) into
  // `stats`. 0 when done.
  virtual uint32_t Run(CIspOperationVisPipeWendo::Config const& record, sCIspBufferPlane const& in,
                       sCIspBufferPlane const& out, uint8_t* stats) = 0;
  // The defect-correction block's 69 control words.
  virtual void PdpControls(uint32_t* controls) { CIspOperationVisPipeWendo::ReadPdpControls(controls); }
};

// The engine's vision pipe 1.
class CDcnAttnVisPipeEngine : public CDcnAttnVisPipe {
 public:
  ~CDcnAttnVisPipeEngine() override { Release(); }
  bool Acquire(void* memory, uint32_t bytes) override;
  void Release() override;
  uint32_t Run(CIspOperationVisPipeWendo::Config const& record, sCIspBufferPlane const& in,
               sCIspBufferPlane const& out, uint8_t* stats) override;

 private:
  CIspOperationRuntimeResourceWendo runtime;
  CIspOperationVisPipeWendo* op = nullptr;
  bool acquired = false;
};

class CDcnAttnWendo : public CDcnProcWendo {
 public:
  using ControlBlock = sDcnAttnControlBlock;
  static constexpr unsigned kAdContexts = 8;
  static constexpr unsigned kTaken = 4;  // contexts at most out at once
  static constexpr unsigned long kChannel = 3;
  static constexpr uint32_t kProgramAttn = 2, kProgramLo = 3, kProgramOd = 8;
  static constexpr uint32_t kCropSide = 128, kCropBytes = 32768, kLoIn = 16384, kLoOut = 8192;
  static constexpr uint32_t kOdIn = 16384, kOdOut = 16384, kOdSide = 32, kOdStride = 64;
  static constexpr uint32_t kImageWidth = 216, kImageHeight = 256;
  static constexpr uint32_t kRawWidth = 1104, kRawHeight = 1312;
  static constexpr uint32_t kBiometricBytes = 114688;
  static constexpr uint32_t kNoFace = 65535;
  // Frame status bits (also node 40 +972).
  enum : uint64_t {
    kStatusDone = 1, kStatusSkipped = 2, kStatusNoContext = 4, kStatusHeld = 8, kStatusInvalid = 0x200,
    kStatusPreFailed = 0x400, kStatusPostFailed = 0x800, kStatusNoFace = 0x1000, kStatusOdDone = 0x10000,
    kStatusOdPreFailed = 0x20000, kStatusOdPostFailed = 0x40000,
  };

  CDcnAttnWendo(char const* name, CObject* parent, int priority, unsigned long word, unsigned long channels);
  ~CDcnAttnWendo() override;

  void SetBoardId(uint32_t board) { boardId = board; }
  // A vision pipe other than the engine's (the caller keeps it); before
  // the filter sets itself up.
  void SetVisPipe(CDcnAttnVisPipe* pipe) { visPipe = pipe; }

  bool Initialised() const { return initialised; }
  ControlBlock const& Control() const { return *control; }
  HedrixAttnAlgoContainer* Container() const { return container; }
  int ContextsOut() const { return pool4 ? static_cast<int>(pool4->HandedOut()) : 0; }
  uint64_t FramesReleased() const { return released; }
  int64_t BiometricFrame() const { return biometricFrame; }
  // The frames' stage times on the ISP time code: 0 "AD PRE" (with 1 "AD
  // Crop", the vision pipe's run), 6 "OD PRE" (with 7 "OD CROP" and 10 "OD
  // SHIFT"), 9 "OD POST". Cleared at the set-up, the release and a channel
  // stop.
  CProfileUtility const& Profiler() const { return profiler; }

 protected:
  struct AttnFrameContext {
    FrameContext net;  // first: what the base's network routines use; nets 0 and 1
    CBuffer* buffers[4];
    uint32_t extraLength;
    uint8_t extra[40];
    uint32_t hostFrame;
    uint64_t crop, rotated, loIn, attnIn, attnOut, loOut, odCrop, odIn, odOut;
    fd::sCIspFwDetectorFace face;
    uint32_t faceIndex;
    fd::sCIspFwDetectorADResults ad;
    fd::sCIspFwDetectorOdResults od;
    dcn::CDcnHedrixMetaManager meta;
    uint8_t biometric, skip, occlusion;
    uint64_t status;
    uint64_t arrival;
  };

  FrameContext* ctxs(unsigned long index) override {
    return contexts && index < kAdContexts ? &contexts[index].net : nullptr;
  }
  unsigned ContextCount() const override { return kAdContexts; }
  int PostProcessor(unsigned index) override;
  unsigned long CmdPropertyWrite(void* filter, unsigned long code, unsigned long length, void const* args) override;
  unsigned long CmdTwo(unsigned long, void*) override { return 0; }
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;

 private:
  int Initialize();
  void Release();
  // 0x1930: the vision pipe on its own, three rounds (a resize of one
  // 512 x 512 one-byte image into another, on buffers of its own); the
  // frames' pipe is taken up again on the filter's memory afterwards.
  void VisPipeSelfTest();
  static void IpcDownCb(void* filter);
  void BiometricReset() { biometricTime = 0, biometricFrame = -1, biometricCaptured = false; }
  void DepthFrame(dcn::CDcnHedrixMetaManager const& meta, uint8_t* attn, CBuffer** buffers);

  void AdFrameProcessor(unsigned index);
  void OdFrameProcessor(unsigned index);
  int PreProcessor(AttnFrameContext& c);
  int OdPreProcessor(AttnFrameContext& c);
  int AdPostProcessor(unsigned index);
  int OdPostProcessor(unsigned index);
  void FrameDone(unsigned index, uint64_t status);
  // The crop: the source plane cut and resized into `out` (128 x 128
  // 16-bit, stride 256) with the window's statistics.
  bool Crop(fd::FwDetectorCropResizeCfg const& crop, fd::FwDetectorAdPreProcMmsCfg const* mms,
            sCIspBufferPlane const& in, uint64_t out, bool pdp, uint8_t* stats);

  ControlBlock* control = nullptr;
  uint32_t boardId = 0;
  bool initialised = false;
  bool registered = false;  // the completion callback with the client
  CDcnAttnVisPipe* visPipe = nullptr;  // the caller's, or engine
  CDcnAttnVisPipeEngine* engine = nullptr;
  CIspOperationVisPipeWendo::Config* record = nullptr;
  CNuvoModelInfo info[3]{};  // programs 2, 3 and 8
  CAllocatorLinear* allocator = nullptr;
  CNuvoSharedMemoryHandle arena{};
  uint64_t scratch = 0, visMemory = 0, biometric = 0;
  uint32_t visMemorySize = 0;
  HedrixAttnAlgoContainer* container = nullptr;
  AttnFrameContext* contexts = nullptr;
  CProfileUtility profiler;
  CIndexPool* pool4 = nullptr;
  dcn::CDcnHedrixMetaManager frameMeta;  // for frames without attention results
  uint64_t biometricTime = 0;
  int64_t biometricFrame = -1;
  uint32_t biometricMode = 0;
  bool biometricCaptured = false;
  uint64_t released = 0;
  uint64_t outputPath = 0;
};
