// The camera's flow graph: one object ("Flow") that owns, for every camera
// channel, the channel's filters and two 30-slot tables of the pipes and
// buffer pools joining them. The channel controller asks it to create the
// shared back end, set a channel up, bind it, start and stop it, tear it
// down, and to hand out a filter it wants to command.
//
// CImageFlow is the generation-independent base (the pipes and pools
// every channel has, the 3A loop round the capture, the getters and the
// channel reset); CImageFlowWendo the newest generation's graph.
//
// The graph has no task of its own: it runs on its caller's task. The
// shared part of a channel set-up and tear-down (the count of channels set
// up and the pools all channels share) is held under the graph's static
// lock, so a rear and a front channel set up at once on the controller's
// two workers make each shared pool exactly once.
#pragma once

#include <cstdint>
#include <new>

#include "bsp/heap.h"
#include "camera/algo_control_clock_board.h"
#include "camera/flow_algo_blocks.h"
#include "camera/flow_algo_link.h"
#include "camera/flow_filters.h"
#include "camera/ic_base.h"
#include "yomble/object.h"

class CBlurM;
class CFDDcnProcWendo;
class CDcnAttnWendo;
// A channel's user of the ISP engine (IspEngine/Wendo).
class CIspEngineClientWendo;
// The video and still flows as kernel objects (filters/VFlow) and the
// newest generation's algorithm control (filters/AlgoControl).
class CVideoFlowFilter;
class CAlgoControlWendo;
// The engine agent of the host's general processes (IspEngine/agent).
class CIspEngineAgentWendo;
class CBufferPool;
class CBufferPoolDiscrete;
class CBufferPoolDynamicManagerSynch;
struct sImageFlowCommon;
class CBufferPoolStatic;
class CPipe;
class CLensControllerWendo;
class CFEStatWendo;
// The capture pairs (filters/IC/Wendo): each runs two channels' captures
// on one task.
class CImageCaptureWendoPair;
// The frame history (filters/TimeMachine); its header is the graph's own
// sources' (the channel controller's commands name a class of the same
// name as the frame history's logic).
class CTimeMachineFilter;
class CPDEProc;
class CSyncSinkFilter;
// The contrast focus filter (filters/Algorithm/AF), the colour and the
// infrared auto exposure, the white balance and the phase-detection focus
// (filters/Algorithm/3A).
class CAFVelmor;
class CAEVelmor;
class CAEVelmorIR;
class CAWBVelmor;
class CPDAF;
// The per-channel tone curve and lens shading (filters/Algorithm).
class CToneCurve;
class CLSC2;
// The per-channel defect-pixel correction (filters/DPC; channels 0-3).
class CDPCVelmorQuib;
// The time-of-flight channel's depth histogram (filters/Algorithm/DepthHist;
// channel 5 of a graph with a third capture or depth channels).
class CDepthHistProc;
// The finger-occlusion detection "FOD" (filters/Algorithm/FingerOcclusionDetection).
class FOD;
// The per-channel local tone mapping (filters/Algorithm/LTM).
class CLTMWendo;
// The keypoint filter "Key" (filters/Algorithm/Keypoint; channels 0-3).
class CKeypointWendo;
// Each channel's vision resize (filters/VisionProc).
class CVisionResizeFilterWendo;
// The visual-inertial odometry (filters/VIO; eight contexts).
class CVioFilterWendo;
// The AI-camera filter "ZERaz" (filters/ZERaz; channels 0-3).
class CAICamProcAnfd1;

// Slots of a channel's pool and pipe tables.
enum eImageFlowFilter {
  FILTER_IC = 0, FILTER_AE = 1, FILTER_AF = 2, FILTER_AWB = 3, FILTER_LSC = 4, FILTER_TIMEMACHINE = 5,
  FILTER_GAMMACURVE = 6, FILTER_DPC = 7, FILTER_LTM = 8, FILTER_PDAF = 9, FILTER_DEPTHHIST = 10, FILTER_FESTAT = 11,
  FILTER_PDEPROC = 12, FILTER_BEFDPROC = 14, FILTER_VIDEOFLOW = 15, FILTER_STILLFLOW = 17, FILTER_ALGOCONTROL = 18,
  FILTER_ISPENGINE = 19, FILTER_USERAGENT = 20, FILTER_FOD = 21, FILTER_VISRESIZE = 22, FILTER_FDDCN = 23,
  FILTER_ADDCN = 24, FILTER_HEDRIXDCN = 25, FILTER_KEY = 26, FILTER_VIO = 28, FILTER_BLURM = 29,
  FILTER_SLOTS = 30
};

// The common pools of the newest generation.
enum eImageFlowCommonPool {
  BUFFPOOL_TM_META = 0, BUFFPOOL_DPC_STAT = 1, BUFFPOOL_RGBHIST = 2, BUFFPOOL_STATIC_DPC = 3, BUFFPOOL_THUMBNAIL = 5,
  BUFFPOOL_HUEMAP = 6, WENDOBUFFPOOL_PDE = 7, WENDOBUFFPOOL_DOWNSCALE_RAW = 8, WENDOBUFFPOOL_HPP = 9,
  WENDOBUFFPOOL_ALGO_BUF = 10, WENDOBUFFPOOL_IR_PDE = 11, WENDOBUFFPOOL_VISSDET_KEY = 12, WENDOBUFFPOOL_SBS_LOW = 13,
  WENDOBUFFPOOL_SBS_HIGH = 14, WENDOBUFFPOOL_AUXSCL_PYR_Y = 16, WENDOBUFFPOOL_AUXSCL_PYR_UV = 17,
  WENDOBUFFPOOL_PDE_INTERNAL = 18, WENDOBUFFPOOL_CLRBE_TILE = 19, BUFFPOOL_COMMON = 20
};

enum eCImageFlowChannel { CIMAGEFLOW_FCAM_RGB = 2, CIMAGEFLOW_FCAM_IR = 3 };

struct sImageFlowChannel {
  uint32_t streamingMode = 0;
  uint32_t sensorKind = 0;
  uint8_t sensorPresent = 0, sensorFlagB = 0, afHistory = 0, sensorFlagD = 0;
  int depth = 0;
  CImageCaptureWendo* hIC = nullptr;
  CAEVelmor* hAE = nullptr;
  // The infrared channel's exposure filter (a stand-in), in place of hAE.
  CAEVelmorIR* hAEIR = nullptr;
  CAFVelmor* hAF = nullptr;
  CAWBVelmor* hAWB = nullptr;
  CLSC2* hLSC = nullptr;
  CLTMWendo* hLTM = nullptr;
  CToneCurve* hGammaCurve = nullptr;
  CDPCVelmorQuib* hDpc = nullptr;
  CBufferPool*** pool = nullptr;  // [FILTER_SLOTS] entry arrays
  CPipe*** pipe = nullptr;
  CDepthHistProc* hDepthHist = nullptr;
  uint8_t initialised = 0, streaming = 0, generalProcess = 0, algoStats = 0, fdEnabled = 0, zeRazBound = 0,
          fdAllowed = 0, commonHR = 0;
};

class CImageFlow : public CObject {
 public:
  static constexpr uint64_t rawAlignment = 64, rawCompAlignment = 128, fdAlignment = 8, ahfdSize = 4599936;
  static constexpr unsigned long kMaxChannels = 6;
  // Entries of each slot's pool and pipe arrays (0: the slot has none).
  static unsigned long const kPoolEntries[FILTER_SLOTS];
  static unsigned long const kPipeEntries[FILTER_SLOTS];

  CImageFlow(char const* name, CObject* parent, int priority, CBufferPoolDynamicManagerSynch* poolManager,
             unsigned long channels);
  ~CImageFlow() override;

  // Channel set-up and tear-down of what every channel has.
  void ChannelSetupCommon(unsigned long ch, int depth, bool extra);
  void ChannelTearDownCommon(unsigned long ch);
  virtual void Bind3AControlLoop(unsigned long ch);
  void Unbind3AControlLoop(unsigned long ch);
  // Binds input `pin` of the channel's capture (null: unbinds it); a
  // capture run by a multi-camera wrapper takes its inputs on the wrapper's
  // task, so the wrapper binds them.
  virtual unsigned int ICInputBind(unsigned long ch, unsigned long pin, CPipe* pipe);
  virtual int BindDynamicBufferPool(unsigned long ch, unsigned long id, CBufferPool* pool);
  virtual unsigned int BindInput(unsigned long ch, unsigned long input, CPipe* pipe);
  unsigned int BindNotificationChannel(unsigned long ch, CPipe* pipe);
  int GetSensorInfo(unsigned long ch);
  virtual int Reset(unsigned long ch);
  void EnableCommonHRBuffer(unsigned long ch, bool on);
  uint32_t GetDepthMetaDataBufferSize(unsigned long) const { return 1480; }
  uint32_t StreamingModeGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].streamingMode : 0; }
  virtual int GeneralProcessStop(unsigned long) { return 0; }
  // The DPC settings buffer of a chip id (0 outside 5-12).
  static uint32_t DpcPoolSize(uint32_t chip);

  CImageCaptureWendo* ICGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].hIC : nullptr; }
  CAEVelmor* AEGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].hAE : nullptr; }
  CAEVelmorIR* AEIRGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].hAEIR : nullptr; }
  // Calls `f` with the channel's exposure filter, the colour or the
  // infrared one, when it has one (both bind and stop alike).
  template <typename F>
  static void WithAE(sImageFlowChannel& d, F&& f) {
    if (d.hAE) f(d.hAE);
    if (d.hAEIR) f(d.hAEIR);
  }
  CAFVelmor* AFGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].hAF : nullptr; }
  CAWBVelmor* AWBGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].hAWB : nullptr; }
  CLSC2* LSCGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].hLSC : nullptr; }
  CDepthHistProc* DepthHistProcGet(unsigned long ch) const { return ch < channelCount ? chDescr[ch].hDepthHist : nullptr; }
  CVideoFlowFilter* VideoFlowGet() const { return videoFlow; }
  CVideoFlowFilter* StillFlowGet() const { return stillFlow; }
  CSyncSinkFilter* Sink() const { return sink; }
  CTimeMachineFilter* TimeMachine() const { return timeMachine; }
  // A command of the frame history for channel `ch` with one argument of
  // `argBytes` (0, 1, 2 or 4) bytes: its status, 0xFFFFFFFF without the
  // filter or when it could not be posted.
  unsigned int TimeMachineCommand(uint32_t code, unsigned long ch, uint32_t arg = 0, unsigned argBytes = 0);
  CAlgoControlWendo* AlgoControl() const { return algoControl; }
  CPDAF* PDAF() const { return pdaf; }
  sImageFlowChannel* Channel(unsigned long ch) const { return ch < channelCount ? &chDescr[ch] : nullptr; }
  unsigned long ChannelCount() const { return channelCount; }
  // Entry `e` of slot `s` of the channel's pool or pipe table (null when
  // absent).
  CBufferPool* PoolEntry(unsigned long ch, unsigned long s, unsigned long e) const;
  CPipe* PipeEntry(unsigned long ch, unsigned long s, unsigned long e) const;
  static int ChannelSetupCount() { return channelSetupCnt; }
  using CObject::Info;
  int Info() const override;

  // Trace points: the event's name in the time profiler (and on the log
  // with `traceEcho`) and, with a back channel, the id to the host.
  static void TracePoint(uint32_t id);
  static bool traceEcho;
  // A creation that must not fail: "ASSERT: " and the text, and the
  // caller stops. Each failure is counted, so that a channel set-up sees
  // whether any of its creations failed.
  static bool Check(bool ok, char const* text);
  static unsigned long checkFailures;
  // Host-visible blocks (the shared-memory manager's by default; tests
  // put the heap behind them).
  using SharedAlloc = void* (*)(unsigned long size, uint32_t tag, CObject* owner, int cacheMode);
  using SharedRelease = void (*)(void* block, uint32_t tag);
  static SharedAlloc sharedAlloc;
  static SharedRelease sharedRelease;
  // The blocks of the captures' local raw outputs ('LRAW', 'SRAW'); null
  // takes them as the host-visible blocks above. An image whose shared
  // window cannot hold a sensor's whole frames puts memory of its own
  // behind them (the front end writes them; the host reads none).
  static SharedAlloc rawAlloc;
  static SharedRelease rawRelease;

 protected:
  // The graph's records and tables live in the framework heap, as its
  // objects do.
  template <typename T>
  static T* HeapNew(unsigned long n = 1) {
    auto* t = static_cast<T*>(_yombleMalloc(sizeof(T) * (n ? n : 1)));
    if (t)
      for (unsigned long i = 0; i < n; ++i) new (&t[i]) T();
    return t;
  }
  template <typename T>
  static void HeapDelete(T*& t) {
    _yombleFree(t);
    t = nullptr;
  }
  // Creates the pipe name + suffix + NN, or the pool.
  CPipe* PipeMake(char const* suffix, unsigned long ch, int entries);
  CBufferPoolStatic* PoolMake(char const* name, unsigned long count, uint32_t size, uint32_t alignment,
                              uint32_t stride = 0);
  // Makes the slot's entry arrays asked for that are not there yet; false
  // when the heap cannot supply one.
  bool SlotAlloc(unsigned long ch, unsigned long slot, bool pools, bool pipes);
  void SlotFree(unsigned long ch, unsigned long slot, bool pools, bool pipes);

  uint64_t fdMapMemSize = 0;
  uint64_t startedChannels = 0;
  uint64_t mbnrMask = 0, pyramidMask = 0, tileMask = 0;
  unsigned long channelCount;
  int priority;
  CSyncSinkFilter* sink = nullptr;
  CPDAF* pdaf = nullptr;
  CTimeMachineFilter* timeMachine = nullptr;
  CVideoFlowFilter* videoFlow = nullptr;
  CVideoFlowFilter* stillFlow = nullptr;
  CAlgoControlWendo* algoControl = nullptr;
  sImageFlowChannel* chDescr = nullptr;

  static long mutex;
  static int channelSetupCnt;
  static int fdActiveCnt;
  static CBufferPoolStatic* fdMapPool;
  static void* pFDMapMem;
};

// The per-channel records of the newest generation.
struct sImageFlowChannelWendo {
  CFEStatWendo* hFEStat = nullptr;
  CVisionResizeFilterWendo* hVisionRes = nullptr;
  CAlgoControlFEStat* hAlgoCtrlFEStat = nullptr;
  uint8_t ltmInitialised = 0;
  void* statsOutputBuffer = nullptr;
  uint64_t statsCapacity = 0;
  void* hithOutputBuffer = nullptr;
  uint64_t hithCapacity = 0;
  void* hithOutputBufferStill = nullptr;
  uint64_t hithCapacityStill = 0;
  uint8_t dualStat = 0, dualStatSecond = 0;
  int flowConnectionType = 0;
  CIspEngineClientWendo* pIspEngClient = nullptr;
  // The algorithm control's link to the channel's flows and the engine
  // (made at the channel's first set-up, kept until the back end goes).
  flow_algo::sLink* algoLink = nullptr;
  int localRawPool = -1;
  uint8_t rawCompressed = 0;
  CBlurM* hBlurM = nullptr;
  // Local raw output buffers (capture pools 1 and 3), the CTF reference
  // frames, the channel's own thumbnail and hue-map blocks (with the sizes
  // they were made for).
  void* icRawBufferOut[16] = {};
  uint64_t rawCount = 0, rawSize = 0;
  void* icStillRawBufferOut[6] = {};
  uint64_t stillRawCount = 0, stillRawSize = 0;
  void* ctfBuffer[2] = {};
  uint64_t ctfSize = 0;
  void* thumbnailBuffer = nullptr;
  void* hueMapBuffer = nullptr;
};

struct sImageFlowCommon {
  CBufferPoolStatic** motionCapturePool = nullptr;
  CPipe** motionCaptureOutuPipe = nullptr;
  CBufferPoolStatic* motionCaptureInPool = nullptr;
  CPipe* motionCaptureInPipe = nullptr;
  void* visSDetKeyBuffer = nullptr;
  void* pdeGmsInternalBuffer = nullptr;
  void* downScaleRawBuffer = nullptr;
  void* irBuffer = nullptr;
  uint32_t thumbnailCount = 0, mbnrLowCount = 0, mbnrHighCount = 0, pyrYCount = 0, pyrUVCount = 0, tileCount = 0;
  void* pdeBuffer = nullptr;
  void* mbnrLow[3] = {};
  void* mbnrHigh[3] = {};
  uint64_t mbnrLowSize = 0, mbnrHighSize = 0;
  void* pyrY[5] = {};
  void* pyrUV[5] = {};
  uint64_t pyrYSize = 0, pyrUVSize = 0;  // the buffers' sizes as made
  void* tile[3] = {};
  uint64_t tileSize = 0;
  void* thumbnailBuffer = nullptr;
  void* hueMapBuffer = nullptr;
  uint64_t thumbnailSize = 0, hueMapSize = 0;
};

class CImageFlowWendo : public CImageFlow {
 public:
  CImageFlowWendo(char const* name, CObject* parent, int priority, CBufferPoolDynamicManagerSynch* poolManager,
                  unsigned long channels);
  ~CImageFlowWendo() override;

  // The shared back end and the graph-wide set-up.
  void CreateProcessBackEnd();
  void DeleteProcessBackEnd();
  int SetupAE();
  int SetupAWB();
  int Setup();
  int TearDown();
  // A channel's own filters.
  int Init(unsigned long ch);
  int DeInit(unsigned long ch);
  int SetupHardware(unsigned long ch);
  int WaitHardware(unsigned long ch);
  int TeardownHardware(unsigned long ch);
  unsigned int BindICMotionCapture(unsigned long ch);

  // A channel's pipes and pools.
  int ChannelSetup(unsigned long ch, int depth);
  int ChannelTearDown(unsigned long ch);

  // Binding.
  void Bind3AControlLoop(unsigned long ch) override;
  unsigned int ICInputBind(unsigned long ch, unsigned long pin, CPipe* pipe) override;
  int Bind(unsigned long ch);
  int Unbind(unsigned long ch);
  void BindFE(unsigned long ch);
  void UnbindFE(unsigned long ch);
  void BindFEStatPrimary(unsigned long ch);
  void BindFEStatSecondary(unsigned long ch, bool secondary, bool second);
  void DualStatBindingReset(unsigned long ch);
  void BindToneCurve(unsigned long ch);
  void UnbindToneCurve(unsigned long ch);
  void BindLTM(unsigned long ch);
  void UnbindLTM(unsigned long ch);
  void BindDpc(unsigned long ch);
  void UnbindDpc(unsigned long ch);
  void BindVision(unsigned long ch);
  void UnbindVision(unsigned long ch);
  void BindSink(unsigned long ch);
  void UnbindSink(unsigned long ch);
  void BindZeRaz(unsigned long ch);
  void UnbindZeRaz(unsigned long ch);
  int BindDynamicBufferPool(unsigned long ch, unsigned long id, CBufferPool* pool) override;
  unsigned int BindInput(unsigned long ch, unsigned long input, CPipe* pipe) override;
  unsigned int FDEnable(unsigned long ch, uint32_t mask);
  unsigned int FDDisable(unsigned long ch, uint32_t mask);
  // Face detection runs on the channel's frames once enabled: its start
  // and stop ask nothing more of the graph.
  unsigned int FDStart(unsigned long, uint32_t) { return 0; }
  unsigned int FDStop(unsigned long, uint32_t) { return 0; }
  static uint32_t FDBufferOutputSize() { return 12672; }

  // Running.
  int Start();
  int Stop();
  int ChannelStart(unsigned long ch, int mode);
  int ChannelStop(unsigned long ch);
  void StreamingModeSet(unsigned long ch, uint32_t mode, bool withPartner, bool algoStats);
  void StatAlgoControlEnable(unsigned long ch, bool on);
  int GeneralProcessStart(unsigned long ch);
  int GeneralProcessStop(unsigned long ch) override;
  int ConfigAnfd(int mode, unsigned long ch);
  int Reset(unsigned long ch) override;
  void LocalRawPoolSelect(unsigned long ch, int pool);
  // The capture stop's time-out: 4 frame times in ms, at least 1500.
  static int StopTimeout(uint32_t frameMicroseconds);

  // Buffers.
  void AllocateFDMapPool();
  void FreeFDMapPool();
  int FPCBufferMalloc(unsigned long ch);
  int AFEBufferMalloc(unsigned long ch);
  int FPCBufferFree(unsigned long ch);
  int AFEBufferFree(unsigned long ch);
  int StatsBufferMalloc(unsigned long ch);
  int StatsBufferFree(unsigned long ch);
  int HITHBufferMalloc(unsigned long ch);
  int HITHBufferFree(unsigned long ch);
  int ImageCaptureLocalRawOutDisable(unsigned long ch);
  // The capture's local raw output (pin 1, or the still one, pin 3): up to
  // `count` buffers of `height` lines of `stride` bytes, made until the
  // memory refuses one (at most 16 a channel, 6 still ones, 48 in the
  // common pools). 0 when the pool then holds at least `least` buffers of
  // the frame's size (fewer when the count, or those limits, are fewer);
  // otherwise -1, with the refusal logged and none kept. By default one
  // suffices: without any the capture has nowhere to write a frame.
  int ImageCaptureLocalRawOutEnable(unsigned long ch, uint32_t stride, uint32_t width, uint32_t height,
                                    uint32_t count, bool compressed, bool still, uint32_t least = 1);
  // The channel's own raw outputs for frames of `width` x `height` in the
  // front end's pixel `format` and `packing` (lines of the raw-size
  // arithmetic, 64 bytes each): up to `count` buffers, made until the
  // memory refuses one; 0 with at least `least` of them, -1 with none
  // (logged) when the frame has no size, a buffer would pass 4 GiB, or
  // the memory gave fewer.
  int ImageCaptureLocalRawOutSize(unsigned long ch, uint32_t width, uint32_t height, uint32_t format,
                                  uint32_t packing, uint32_t count, uint32_t least);
  uint32_t AllocateBufForSplitPD(unsigned long) { return 0xFFFFFFFFu; }
  void* CTFBufferMalloc(unsigned long ch, uint32_t size, uint32_t stride);
  int CTFBufferFree(unsigned long ch);
  int RequestMBNRBuffers(unsigned long ch, uint32_t width, uint32_t height);
  int ReleaseMBNRBuffers();
  int RequestAuxsclPYRBuffers(unsigned long ch, uint32_t width, uint32_t height, bool withChroma, uint32_t levels,
                              uint32_t format, bool flag);
  int ReleaseAuxsclPYRBuffers();
  int RequestClrBeTileBuffers(unsigned long ch, uint32_t width, uint32_t height, uint32_t unused, uint32_t format);
  void ReleaseClrBeTileBuffers();
  void AllocatePDEBuffers();
  void AllocateBufForSifr(unsigned long ch, uint32_t width, uint32_t height);
  void ReleaseBufForSifr(unsigned long ch);
  void ThumbnailBufCountSet(unsigned long ch, uint32_t count);
  uint32_t PreviewOutputStrideGet(unsigned long ch, int scaler) const;
  uint32_t AuxSclPYRYOutputStrideGet(unsigned long level) const;
  // The flow connections between the rear channels.
  unsigned int MakeFlowConnection(unsigned long ch, int type, bool viaAlgo, bool still);
  unsigned int RestoreDefautFlowConnection(unsigned long ch, int type);
  void BindVio(unsigned long ch);
  void UnbindVio(unsigned long ch);
  void BindVFlowOutputVio(unsigned long ch);
  void UnbindVFlowOutputVio(unsigned long ch);
  void MultiCamSesionStatusGet(uint8_t* status);
  static constexpr unsigned long kSessionStatusSize = 180;
  int ImageCaptureNonImageEnable(unsigned long) { return 1; }
  int ImageCaptureNonImageDisable(unsigned long) { return 1; }

  // The pair wrapper that runs a channel's capture, and the camera's index
  // in it.
  CImageCaptureWendoPair* WrapperOf(unsigned long ch, unsigned long* local) const;
  CFEStatWendo* FEStatGet(unsigned long ch) const { return ch < channelCount ? chDescrWendo[ch].hFEStat : nullptr; }
  CAlgoControlNoiClrProc* NoiClrProxy() const { return noiClrProxy; }
  CAlgoControlBayerProc* BayerProxy() const { return bayerProxy; }
  CAlgoControlBESProc* BESProxy() const { return besProxy; }
  CAlgoControlFEStat* AlgoCtrlFEStatGet(unsigned long ch) const {
    return ch < channelCount ? chDescrWendo[ch].hAlgoCtrlFEStat : nullptr;
  }
  CMotionCaptureLUMBRE* MotionCaptureGet() const { return hMotionCapture; }
  // What the channels share (the motion capture's pools and pipes, ...):
  // null before the flow's common set-up.
  sImageFlowCommon const* Common() const { return descrCommon; }
  CLensControllerWendo* LensControllerGet() const { return hLensController; }
  // The channel controllers start and stop the lens controller's channels
  // around the graph's channel start and stop. A controller that does not
  // (the host tests' stand-in) has the graph do it, inside its channel
  // start and right after the capture's stop.
  void LensChannelsByGraphSet(bool on) { lensChannelsByGraph = on; }
  using CObject::Info;
  int Info() const override;
  sImageFlowChannelWendo* ChannelWendo(unsigned long ch) const { return ch < channelCount ? &chDescrWendo[ch] : nullptr; }
  CBufferPool* CommonPool(unsigned long i) const { return i < BUFFPOOL_COMMON ? buffPools[i] : nullptr; }
  CBufferPoolStatic* FPCCommonPool() const { return icFPCBufferPool; }
  CBufferPoolStatic* AFECommonPool() const { return icAFEBufferPool; }
  static CBufferPoolStatic* FDMapPool() { return fdMapPool; }
  void* FPCMemory() const { return icFPCBufferMem; }
  // The depth filter "PDE" (serves channels 0-3).
  CPDEProc* DepthFilter() const { return hPDEProc; }
  // The face-detection filter "FDDcn" (channel 3; 0 as well).
  CFDDcnProcWendo* FaceFilter() const { return hFDDcnProc; }
  CDcnAttnWendo* AttentionFilter() const { return hADDcnProc; }
  // The finger-occlusion detection "FOD" (channels 0-3).
  static constexpr unsigned long kFODChannels = 4;
  FOD* FingerOcclusion() const { return hFOD; }
  CKeypointWendo* KeypointFilter() const { return hKeypoint; }
  CIspEngineAgentWendo* UserAgent() const { return hUserAgent; }
  CAICamProcAnfd1* AICameraFilter() const { return hZERazProc; }
  CVioFilterWendo* VioFilter() const { return hVioProc; }
  uint32_t depthChannelFlag = 0;
  bool fdProcessingEnabled = true;

 private:
  // ChannelSetup's steps, in its order: the entry arrays (false: none made),
  // then each group of filters' pipes and pools.
  bool ChannelSlotsMake(unsigned long ch, bool blurM);
  void CapturePipesMake(unsigned long ch, int depth, CPipe*** p, CBufferPool*** q);
  void AlgoPipesMake(unsigned long ch, int depth, CPipe*** p, CBufferPool*** q);
  void BlurMMake(unsigned long ch, bool blurM, CPipe*** p);
  void VideoFlowPipesMake(unsigned long ch, int depth, CPipe*** p, CBufferPool*** q);
  void OutputPipesMake(unsigned long ch, int depth, CPipe*** p, CBufferPool*** q);
  int StatisticsPipesMake(unsigned long ch, int depth, CPipe*** p, CBufferPool*** q);
  void VisionPipesMake(unsigned long ch, int depth, CPipe*** p, CBufferPool*** q);
  void CommonPoolsCreate();
  void* SharedBlock(uint64_t size, uint32_t tag, int cacheMode, char const* text, CObject* owner);
  int CommonBufferMalloc(unsigned long ch, bool fpc);
  int CommonBufferFree(unsigned long ch, bool fpc);
  void PartnerStats(unsigned long ch, bool on);

  CBufferPool* buffPools[BUFFPOOL_COMMON] = {};
  CAlgoControlBayerProc* bayerProxy = nullptr;
  CAlgoControlNoiClrProc* noiClrProxy = nullptr;
  CAlgoControlBESProc* besProxy = nullptr;
  CIspEngineAgentWendo* hUserAgent = nullptr;
  CKeypointWendo* hKeypoint = nullptr;
  CFDDcnProcWendo* hFDDcnProc = nullptr;
  CDcnAttnWendo* hADDcnProc = nullptr;
  CAICamProcAnfd1* hZERazProc = nullptr;
  CVioFilterWendo* hVioProc = nullptr;
  CLensControllerWendo* hLensController = nullptr;
  bool lensChannelsByGraph = false;
  CMotionCaptureLUMBRE* hMotionCapture = nullptr;
  CImageCaptureWendoPair* hICDualPrime = nullptr;
  CImageCaptureWendoPair* hICThird = nullptr;
  CImageCaptureWendoPair* hICDualFront = nullptr;
  CPDEProc* hPDEProc = nullptr;
  FOD* hFOD = nullptr;
  CAFVelmor* hAF = nullptr;
  CAEVelmor* hAEBCAM = nullptr;
  CAEVelmor* hAEFCAMRGB = nullptr;
  CAEVelmorIR* hAEFCAMIR = nullptr;
  CAWBVelmor* hAWBBCAM = nullptr;
  CAWBVelmor* hAWBFCAMRGB = nullptr;
  // The ISP clock the algorithm control asks: the board configurator's
  // performance-manager requests (stills' clock while stills are out).
  CAlgoClockBoard algoClock;
  void* icFPCBufferMem = nullptr;
  void* icAFEBufferMem = nullptr;
  CBufferPoolStatic* icFPCBufferPool = nullptr;
  CBufferPoolStatic* icAFEBufferPool = nullptr;
  CBufferPoolDiscrete* commonRawPool[2] = {};
  void* commonRawBuffer[2][48] = {};
  uint64_t commonRawCount[2] = {}, commonRawBufSize[2] = {};
  void AllocateRawBuf(unsigned long ch, CBufferPoolDiscrete* pool, uint64_t& count, uint64_t& bufSize,
                      uint64_t wanted, void** buffers, uint64_t limit, uint32_t stride, uint32_t width,
                      uint32_t height);
  void FreeBlocks(void** blocks, uint64_t count, uint32_t tag);
  unsigned long motionOutputs = 0;
  sImageFlowChannelWendo* chDescrWendo = nullptr;
  sImageFlowCommon* descrCommon = nullptr;
};
