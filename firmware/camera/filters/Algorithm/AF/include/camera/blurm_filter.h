// The blur-measure filter of one channel ("BlurM" + channel): for each
// frame of the video flow's pyramid it prepares the blur-measure context,
// has it computed (in its own task, or by the host over the back channel,
// waiting or with a completion callback) and posts the 5,472-byte blur
// output to the focus filter. One frame is in work at a time; frames that
// arrive meanwhile, or before the start, are dropped.
//
// What the host does is checked before it is used: an answer must come
// within 1 s of virtual time and carry the frame in work, and the context
// it wrote must hold a plan this filter could have made (level 0-2, at most
// 16 tiles an object, starts within the tile counts, enables 0 or 1).
#pragma once

#include <cstdint>

#include "camera/blurm.h"
#include "yomble/containers.h"
#include "yomble/rtxc/filter.h"

class CBuffer;
class CBufferPoolStatic;
class CBlurM;
struct _clkblk;

// The blur measure's view of the frame metadata (the fields it reads),
// until the shared metadata record exists.
struct sBlurMFrameMeta {
  uint32_t frameNumber;
  uint8_t channel, lensMoved;
  uint16_t lensPosition;
  uint16_t lux;
  uint16_t winX[16], winY[16], winW[16], winH[16];  // thousandths of the pyramid image
  uint16_t isDefault, isFD, isTTF;
};

// The host's side of the blur measure: the remote call (operation 18) and
// the debug files.
class CBlurMHost {
 public:
  virtual ~CBlurMHost() = default;
  // Whether the host enabled the blur-measure call (bit 18 of its enable
  // mask).
  virtual bool Fit() = 0;
  // Hands the 144-byte request over and returns at once: 0 sent, else the
  // request was not taken. The host answers with CBlurM::RemoteDone.
  virtual uint32_t Send(uint8_t const* request) = 0;
  // The host's file status (0 OK).
  virtual uint32_t FileWrite(char const* name, uint8_t const* data, uint32_t size) = 0;
};

class CBlurM : public CFilter {
 public:
  static constexpr int kPriority = 123;
  static constexpr unsigned long kStackSize = 4096;
  static constexpr uint32_t kRequestSize = 144, kOperation = 18;
  static constexpr uint32_t kPropWrite = 0x6701, kPropLog = 0x6702, kPropRpcMode = 0x6703;
  enum : uint32_t { kOK = 0, kTimeout = 1, kNoResource = 2, kParameter = 3, kFileAccess = 4, kOthers = 5, kTearDown = 6 };
  enum eState : int { kNotSetUp = 0, kStandby = 1, kReady = 2, kProcessing = 3, kStopping = 4 };
  enum eEvent : int { kEvSetup = 0, kEvStarted = 1, kEvStopped = 2, kEvCommand = 3, kEvInput = 4, kEvDone = 5, kEvTearDown = 6 };

  CBlurM(char const* name, CObject* parent, int priority, unsigned long channel);
  ~CBlurM() override;
  // Creates the task (with the done signal); 0 or 0xFFFFFFFF.
  unsigned int SpawnTask();

  // Properties (the controller's group 0x6700): 0, or 0xFFFFFFFF for an
  // unknown id or a refused value (nothing changes). A write takes effect
  // when no frame is in work.
  unsigned int PropertyWrite(uint32_t id, uint32_t value, int timeout);
  unsigned int PropertyRead(uint32_t id, uint32_t* value);

  // The host's side (null: the back channel, once the controller made it).
  void HostSet(CBlurMHost* host) { host_ = host; }
  // The host's answer to the request of frame `token` (0 for a waiting
  // request), from any task; an answer for another frame, or after the wait
  // ended, is ignored.
  void RemoteDone(uint32_t token, uint32_t status);

  static char const* StatusName(uint32_t status);

  // State views (tests).
  int State() const { return state_; }
  uint32_t RpcMode() const { return mRPCMode; }
  uint32_t WriteCount() const { return mWriteCount; }
  uint32_t LogFlags() const { return mLogFlags; }
  uint64_t FramesPosted() const { return posted_; }
  uint64_t FramesDropped() const { return dropped_; }
  uint64_t FramesFailed() const { return failed_; }
  CBufferPoolStatic* OutputPool() const { return mpOutputPool; }
  CBufferPoolStatic* ContextPool() const { return mpContextPool; }
  // The frame in work as the host sees it: the context and the pyramid.
  uint8_t* ContextInWork() const { return mTask.context; }
  CBuffer* PyramidInWork() const { return mTask.pyramid; }

 protected:
  void SetupExecute() override;
  void TearDownExecute() override;
  void Started() override;
  void Stopped() override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long signal) override;

 private:
  struct sTask {
    CBuffer* contextBuffer;
    uint8_t* context;
    CBuffer* pyramid;
    CBuffer* meta;
    uint8_t frameInfo[40];
    CBuffer* output;
    uint8_t request[kRequestSize];
    uint32_t status;
    uint32_t frame;
    bool remote, answered;
  };
  void Post(int event);
  void Run(int event);
  void RunCommands();
  void DropInput();
  void StartFrame();
  void Process();
  void Complete();
  void Discard();
  void ReleaseTask(bool post);
  bool ContextPlausible() const;
  bool PlanesUsable(uint32_t W, uint32_t H) const;
  void WriteFiles(bool context);
  CBlurMHost* Host();

  unsigned long mChannel;
  CPool* mpEntryPool = nullptr;
  CMsgQueue* mpCmdQueue = nullptr;
  CMsgQueue* mpInputQueue = nullptr;
  int state_ = kNotSetUp;
  int events_[8] = {};
  int eventCount_ = 0;
  bool running_ = false;
  sTask mTask{};
  uint8_t* mpContextMemory = nullptr;
  bool contextShared_ = false;  // from the shared-memory manager (else the heap)
  CBufferPoolStatic* mpContextPool = nullptr;
  uint8_t* mpOutputMemory = nullptr;
  CBufferPoolStatic* mpOutputPool = nullptr;
  uint32_t mWriteCount = 0, mLogFlags = 0, mRPCMode = 0;
  long mSyncSemaphore = 0, mDoneSemaphore = 0;
  _clkblk* mTimer = nullptr;
  CBlurMHost* host_ = nullptr;
  CBlurMHost* backChannel_ = nullptr;
  bool hostFit_ = false;
  volatile uint32_t answerToken_ = 0, answerStatus_ = 0;
  volatile bool answerArrived_ = false;
  uint64_t posted_ = 0, dropped_ = 0, failed_ = 0;
};
