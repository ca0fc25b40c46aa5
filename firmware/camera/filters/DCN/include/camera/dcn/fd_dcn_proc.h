// The face-detection filter of the face camera's channel 3: infrared
// frames on pin 0 (four buffers: raw frame, frame metadata, host metadata,
// the 16-bit source image) are converted to the network's 216 x 256 8-bit
// input, run through the face network on the accelerator, post-processed
// into faces and written into the host metadata's node 35 before they go
// on at output pin 0; depth frames on pin 1 get an empty result (status 2)
// and go on at output pin 1.
//
// The filter initialises its network on property 0x1808 or at its first
// frame; a frame that finds it not ready is released, never waited on. The
// link going down releases the network's resources; the next frame sets
// them up again.
#pragma once

#include <cstdint>

#include "camera/dcn/dcn_meta.h"
#include "camera/dcn/dcn_proc.h"
#include "camera/fd/fw_detector_fd_postproc.h"
#include "camera/linear_allocator.h"

// One frame's line of the filter's frame log.
struct FdFrameLog {
  uint64_t netStart, netDone, ppStart, ppInput, ppEnd, release;
  uint16_t frame, previousFrame;
  uint64_t timeStamp;
  uint64_t arrival;
  uint16_t contextsInUse, strobe;
  uint8_t bracketMode, projectorMode, meta2, meta3;
  uint32_t flags;
};
static_assert(sizeof(FdFrameLog) == 88, "frame log entry");

class CFDDcnProcWendo : public CDcnProcWendo {
 public:
  static constexpr unsigned kFrameLogs = 500;
  enum : uint32_t {
    kLogBracket = 1u << 4, kLogDone = 1u << 5, kLogInvalidInputs = 1u << 6, kLogNoContext = 1u << 8,
    kLogReleasedEarly = 1u << 9, kLogNetCalled = 1u << 10, kLogPostStarted = 1u << 12, kLogInfrared = 1u << 13,
    kLogDepth = 1u << 14,
  };
  static constexpr unsigned kFdContexts = 8;
  static constexpr uint32_t kModel = 0;  // ModelIndexs
  static constexpr uint32_t kNetIn = 65536, kNetOut = 65536;
  static constexpr uint32_t kNetWidth = 216, kNetHeight = 256, kSourceMax = 114688;
  static constexpr unsigned long kChannel = 3;
  static constexpr uint32_t kTraceFrame = 275;  // the host's trace event of a frame taken
  // "PostProcPipe" holds every context's message and two more.
  static constexpr int kPostProcPipeDepth = 10;

  CFDDcnProcWendo(char const* name, CObject* parent, int priority, unsigned long word, unsigned long channels);
  ~CFDDcnProcWendo() override;

  // The post-processing's configuration (weights and tables) and the board
  // whose platform it runs for. Without one the filter's initialisation
  // takes the built-in configuration (camera/fd/fw_detector_fd_builtin_config.h).
  void SetPostProcConfig(fd::FwDetectorFdPostProcConfig const* config) { postConfig = config; }
  void SetBoardId(uint32_t board) { boardId = board; }

  bool Initialised() const { return initialised; }
  uint64_t FramesReleased() const { return released; }
  int ContextsOut() const { return pool8 ? static_cast<int>(pool8->HandedOut()) : 0; }
  fd::sCIspFwDetectorFdFov Fov() const { return fov; }
  bool Bypassed() const { return bypass; }
  float ZScale() const { return post ? post->ZScale() : 1.0f; }
  static constexpr uint32_t kOcBytes = 128;
  // The frame log's entries as far as written (-1: none yet) and one of them.
  int32_t FrameLogIndex() const { return logIndex; }
  FdFrameLog const* FrameLog(unsigned k) const { return log && k < kFrameLogs ? &log[k] : nullptr; }
  // Prints the log: -1 for an index past the last entry.
  int showFrameLogs(bool verbose);

 protected:
  struct FdFrameContext {
    FrameContext net;  // first: what the base's network routines use
    uint32_t logIndex;
    CBuffer* buffers[4];
    uint32_t extraLength;
    uint8_t extra[40];
    bool converted;
    bool replay;  // the frame replays a recorded session (node 0 +648 = 2)
    fd::sCIspFwDetectorFDResults results;
  };

  FrameContext* ctxs(unsigned long index) override { return index < kFdContexts ? &contexts[index].net : nullptr; }
  unsigned ContextCount() const override { return kFdContexts; }
  int PostProcessor(unsigned index) override;
  unsigned long CmdPropertyWrite(void* filter, unsigned long code, unsigned long length, void const* args) override;
  unsigned long CmdTwo(unsigned long, void*) override { return 0; }
  // 0 the online customisation (128 bytes), 1 a property, 2 nothing.
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;

 private:
  int Initialize();
  void Release();
  // 0x18b3: the bytes of the network's output that differ from the
  // expected ones, -1 or -2 when no run was made (CHedrixNetworkTest).
  int SelfTest();
  static void IpcDownCb(void* filter);
  // On the client's task: the completion posted to "PostProcPipe" without
  // waiting (the client's task serves every filter).
  static void NetProcDone(void* param, unsigned size, void* filter);
  void Output(unsigned pin, CBuffer* const* buffers, uint32_t extraLength, uint8_t const* extra);
  void Finish(unsigned index);
  bool Convert(FdFrameContext& c);

  fd::FwDetectorFdPostProcConfig const* postConfig = nullptr;
  fd::FwDetectorFdPostProcConfig* builtInConfig = nullptr;  // made at the first initialisation without one
  uint32_t boardId = 0;
  bool initialised = false;
  bool bypass = false;
  bool singleFrame = false;
  bool outputDisconnected = false;
  bool allowOc = false;
  uint8_t ocData[128] = {};
  bool bitPerfect = false;      // 0x1810: test network output
  bool allValidMatch = false;   // 0x1820, 0x1810
  uint32_t testDecimation = 0;  // 0x1813
  bool fovDisabled = false;
  uint32_t fakeBox = 0;
  fd::sCIspFwDetectorFdFov fov = {520, 656, 330};
  CNuvoModelInfo info{};
  CAllocatorLinear* allocator = nullptr;
  CNuvoSharedMemoryHandle arena{};
  uint64_t scratch = 0;
  fd::FwDetectorFdPostProc* post = nullptr;
  uint8_t* postState = nullptr;
  FdFrameContext* contexts = nullptr;
  CIndexPool* pool8 = nullptr;
  uint64_t released = 0;
  FdFrameLog* log = nullptr;
  int32_t logIndex = -1;
  uint32_t lastFrame = 0;
  // Whether an infrared (pin 0) and a depth frame (pin 1) came since the
  // channel started, and the number of the last of each.
  bool infraredSeen = false, depthSeen = false;
  uint32_t lastInfraredFrame = 0, lastDepthFrame = 0;
  uint32_t inputSource = 0;        // 0x1800: 2 sends the built-in test input
  uint32_t inputType = 0;          // 0x1801: 1 infrared, 3 depth
  bool perfTest = false;           // 0x1806
  bool saveResults = false;        // 0x180b, 0x18b0 bit 2
  uint32_t flowType = 0xFFFFFFFF;  // 0x180c
  bool skipFd3d = true;            // 0x180e
  bool repeatedPost = false;       // 0x1812
  bool logsAtStop = false;         // 0x18a2
  // The channel's start in system microseconds (node 35's output-path id),
  // and the frames taken since, for the no-context line's average.
  uint64_t channelStartUs = 0, firstFrameTime = 0;
  uint32_t framesAccepted = 0;
  // 0x18b2: the face of the host's test-value file, put in place of the
  // first face of every frame's results.
  bool fovMismatchSaid = false;  // a replayed session's other field of view, said once
  bool dummyValid = false;
  fd::sCIspFwDetectorFace dummy{};
};
