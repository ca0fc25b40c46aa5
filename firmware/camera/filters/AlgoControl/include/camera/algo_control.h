// The algorithm-control filter (`CAlgoControl`): one multi-channel filter
// that takes every channel's frames from the frame history, runs each
// channel's state machine over them (single frames, passes of a
// multi-pass still, steps of a multi-step frame), lets the generation class
// configure every block for the frame, hands the configured frame to the
// channel's video or still flow, and closes the frame when the flow's
// algorithm data come back on port 0. Configuration reaches it only
// through its command transport: posting operations that pack the channel
// and the arguments into a command record, post it to the filter's task and
// wait; the task dispatches the id, answers into the record and
// acknowledges it (ReProcessingGo and WaitOutputStreamChangeReady later).
//
// The class is abstract: the generation class supplies the per-frame
// configuration, the processing requests and the requests to the flows.
#pragma once

#include <cstdint>

#include "camera/algo_control_backend.h"
#include "camera/algo_control_hostmeta.h"
#include "camera/algo_control_misc.h"
#include "camera/algo_control_sizes.h"
#include "camera/adaptive_ls.h"
#include "camera/algo_control_types.h"
#include "camera/lens_shading.h"
#include "yomble/containers.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

class CAlgoControl;
using sAlgoEntry = CMsgQueue::sEntry;

// One statistics set (0 and 1 for the two front-end units, 2 without
// hardware): the fields the base resets.
struct sAlgoStatSet {
  uint8_t statEnable;
  uint8_t statActive;  // its header is copied with every processed frame
  uint8_t decimChanged;
  uint8_t sx, sy;
  uint8_t reqDecimX, reqDecimY;
  uint16_t inputW, inputH;
  sBTRect preIspCrop;
  sBTRect cropScale;
  sBTRect aeAwbWindows[9];
  sBTRect afWindows[17];
  sBTRect componentRegions[16];
  // The tile grid's intervals as commanded (across, down).
  uint16_t tileIntervalX, tileIntervalY;
  uint8_t* header;  // 16392 bytes, sets 0 and 1
  // The configuration commands' settings: the pixel output's source and
  // destination, the black level's normalising gains (4096 = 1.0) and
  // 16-bit offsets per colour channel, the lens-shading grid as
  // commanded (interval, offset, spacing: x, y), the conversions'
  // coefficients read back, the focus filter's horizontal coefficients,
  // the thumbnails' down-sampling and the local histogram's block as
  // commanded, the FPNS values and region as commanded, the output flags,
  // the phase-detection description and the switches.
  uint32_t pixelOut[2];
  uint32_t blcGain[4], blcOffset1[4], blcOffset2[4];
  uint16_t lscInterval[2], lscOffset[2], lscSpacing[2];
  int16_t cscCoeff[9], csc2Coeff[9];
  int16_t afHorzCoeff[4][4];
  uint16_t thumbDownsample[2], localHistBlock[2];
  uint32_t fpnsConfig[15];
  sBTRect fpnsRect;
  uint8_t statOutFlags[9];
  uint8_t pdpInfo[48];
  uint8_t localHistMetaData, rawAvgMode;
  // The crop-and-scale window's two values (its rectangle is `cropScale`)
  // and whether one was set; the face window: its AF window (0xFFFF none),
  // its size factor for the face's white-balance window (4096 = 1.0), its
  // switch and change mark, its rectangle and the AF window as read back
  // (the rectangle equals the read-back while there is no face), the
  // channel whose faces it follows when overridden; the bracket-capture AF
  // windows and their configured mark; the floating AF window (0xFFFF
  // none) as read back. Rectangles in full-resolution pixels.
  uint16_t cropScaleA, cropScaleB;
  uint8_t cropScaleSet;
  uint16_t faceIndex, faceScale;
  uint8_t faceAFEnable, faceAFChanged;
  sBTRect faceRect, faceReadBack;
  uint8_t faceSrcOverride;
  uint64_t faceSrcChannel;
  uint8_t bracketConfigured;
  sBTRect bracketRect[16];
  uint16_t floatIndex;
  sBTRect floatRect;
  // The per-frame window steps: the face's white-balance window
  // (processing-window pixels), the AF windows saved at a bracket
  // capture's start (switch, full-resolution rectangle) and whether the
  // next frame restores them.
  sBTRect awbFaceRect;
  // The face's AF window: the face in thousandths of the processing
  // window (x, y, w, h; 0 without one), its diagonal in pixels and whether
  // it is large enough (with hysteresis).
  uint32_t faceNorm[4];
  float faceDiag;
  uint8_t faceSizeOK;
  struct {
    uint32_t enable;
    sBTRect rect;
  } savedAF[16];
  uint8_t bracketRestore;
};

// What the face steps read of a frame: whether the region-of-interest
// service had a face record for it, the record's face count, whether it
// names a main face and that face (x, y, w, h in 0 ... 1), the channel's
// processing-window pixels for the frame (kind 0), the frame's
// field-of-view ratios, the channel whose faces these are and whether the
// configurator's face-source mask names the own channel, the frame's
// face-AF switch and face-size mode, and its dense-grid face flag (the
// face AF step sets and clears it).
struct sAlgoFaceFrame {
  uint8_t haveRecord;
  uint32_t faceCount;
  uint8_t haveMainFace;
  float face[4];
  uint32_t procW, procH;
  float fovRatio[4];
  uint64_t sourceChannel;
  uint8_t sourceBit;
  uint8_t faceAFAllowed;
  uint32_t faceSizeMode;
  uint8_t denseGridFace;
};

// What the bracket-capture step reads of a frame: the capture is active,
// its second flag (the windows are saved only while it is clear), the
// capture's last frame.
struct sAlgoBracketFrame {
  uint8_t active, second, last;
};

struct sAlgoControlChDescr {
  // Links.
  CAlgoControl* pOwner;
  // The channel's lux-adaptive controller (its lux tables and knobs).
  CLuxAdaptiveController* hLuxCtrl;
  // The channel's lens-shading and adaptive-lens-shading objects, made by
  // the generation (none: the lens-shading commands only keep their
  // settings) and deleted with the filter.
  CLensShading* lensShading;
  CAdaptiveLS* adaptiveLS;
  IAlgoControlFlow* hVideoFlow;
  IAlgoControlFlow* hStillFlow;
  void* engineClient;
  uint8_t videoFlowUp, stillFlowUp;
  uint8_t driversCreated;
  uint64_t channel;
  void* fsm;
  // Queues.
  CMsgQueue* inQueue;
  CMsgQueue* sentQueue;
  CMsgQueue* stillQueue;
  // Current work.
  sAlgoEntry* pCurEntry;
  sAlgoEntry* pStillCont;
  sAlgoEntry* pVideoCont;
  uint32_t curFrame;
  uint8_t curReprocess;
  // Per-frame flags.
  uint8_t mpOn, msOn, isStill, wasStill, genPyramid, flash, gdcOn, gdcOn2;
  uint8_t sclFlag0, sclFlag1;
  uint8_t outputMarks;
  // Held input buffers.
  CBuffer* heldAux;
  CBuffer* heldAux2;
  CBuffer* heldLTM;
  CBuffer* heldLTMPrev;
  CBuffer* heldToneCurve;
  CBuffer* heldDPC;
  CBuffer* heldMpLTM;  // the second LTM reference a multi-pass frame keeps
  uint8_t ltmNew, toneCurvePresent;
  uint32_t toneCurveId, toneCurveFrame, toneCurveWords[2];
  uint8_t ltmFlags;  // bit 3: do not keep
  uint8_t ltmCarriesToneCurve, ignoreToneCurve;
  // Statistics sets.
  sAlgoStatSet stat[3];
  // Resource.
  uint32_t resourceHeld;
  uint32_t ispReqId;
  // Multi-pass record.
  struct {
    uint32_t mpMode;
    uint16_t passId;
    uint32_t frame, syncTag, dataExp, dataAct, reserved;
    uint8_t going, awbCopied;
    CBuffer* held;
  } mp;
  // Multi-step record.
  struct {
    uint32_t msMode, stepId, frame;
    uint8_t going;
  } ms;
  // The HITH statistics buffer's layout, as its size query laid it out.
  sAlgoHITHLayout hith;
  // Saved white-balance record.
  uint8_t savedAWB[kAlgoAWBRecordSize];
  uint8_t savedAWBSlave;
  // Decimation-run flags: slots 5, 7, 6, 20, 11, the slave copy of 11, 18.
  uint8_t decimRun[7];
  uint8_t decimSummary;
  // Counters.
  uint32_t sentVideo, sentStill;
  uint64_t stillReq, bufRecvd, frameDropped, handoffDropped;
  uint32_t stillsOut;  // stills of the channel queued or in flight
  // Host-stepped frames.
  uint8_t hostSteps, autoStepsLeft;
  // Deferred acknowledgement.
  uint8_t ackPending;
  uint32_t ackFrame;
  // A reprocessing-go that came before its frame reached the hold.
  uint8_t releaseRequested;
  // A wait for an output-stream change (WaitOutputStreamChangeReady).
  uint8_t waitStreamChange;
  // A stop of the channel is on its way (set from the stopping task).
  uint8_t stopRequested;
  float fovRatio[4];
  uint8_t started, orderSync, orderSyncRequest;
  // Settings the frame path reads.
  uint8_t kindMode[3];     // preview, still, alternative still: 1 sets flags bit 3
  uint8_t hrAllowed[2];    // preview, still
  uint8_t gdcEnable[2], gdcEnable2[2];
  uint8_t msForbidden;
  uint8_t pyramid22Allowed;
  uint8_t paramValid;
  uint8_t param[kAlgoParamRecordSize];
  uint16_t keypoint[55];
  // The properties' and the general commands' settings.
  sAlgoGeneralSettings general;
  // The tuning knobs of the raw, noise, colour and tone commands.
  sAlgoKnobSettings knobs;
  sAlgoRawSettings raw;
  sAlgoNoiClrSettings clr;
  // The manual controls and tunings.
  sAlgoManualSettings manual;
  // The back end: scaler outputs, streams, pyramid, tiled distortion, replay.
  sAlgoBESSettings bes;
  // The frame's image sizes, LTM rectangles and grids.
  sAlgoImageSizes sizes;
  // What the channel publishes in the host metadata.
  sAlgoHostReport host;
  // The frame whose output size or enable changed last (the mark taken).
  uint32_t outChangeFrame;
  uint8_t outChangeFlag;
  // The last frame of a bracket capture seen (the mark taken).
  uint32_t markFrame;
  uint8_t markFlag;
  // The last frame's format and geometry as its metadata gave them: the
  // format word's class (AlgoFormatClass) and companding (bits 36-39), the
  // word after it, the metadata's 4-bit and 1-bit format fields, the
  // frame, its full size, the pair's zoom relations and the three crops.
  int32_t formatClass;
  uint32_t formatBits, formatSub, formatWord;
  uint8_t formatFlag;
  uint32_t procFrameId;
  uint32_t fullSize[2];  // width, height
  float pairZoomCopy[4];
  sBTRect cropRectSnapshot, sensorCropSnapshot, fsclCropSnapshot;
  // The pair's two ticks of a paired channel's frames: each is set by a
  // frame 250 ms or more after its stamp (the ISP time code of the frame
  // that set it last, which the stamp then becomes); each frame copies the
  // second into the paired-frame flag.
  uint8_t pairTick[2];
  uint64_t pairTickStamp[2];
  uint8_t pairedFrameFlag;
  // The depth offset: 0 once a frame comes while a channel's depth engine
  // is on for the frame's kind and the frame does not skip the depth step.
  uint32_t depthOff;
  uint32_t lastPreviewSyncTag, lastStillSyncTag;
  // The preview master's switch and the ramp of the pair's face result.
  uint8_t previewMaster, switchPending;
  // The channel is a member of a camera group (its frames' group byte).
  uint8_t groupMember;
  // Faces: the number of entries of the channel's latest face result (its
  // own, or the one its group's preview master made for it), and the face
  // output mode (non-zero: no paired face result is posted to the channel).
  uint32_t latestFaceCount;
  uint32_t faceOutputMode;
  uint32_t switchFrame;
  uint16_t ramp, rampStep;
};

// The ordering of the channels of a synchronised camera group.
struct sAlgoDualSync {
  uint8_t active;
  uint8_t masterKnown;
  uint32_t masterChannel, slaveChannel;
  uint32_t doneMask, expectedMask;
  uint8_t lastPreview, lastStill;  // 255: none
  uint32_t channelMask;             // the channels the host ordered
};

class CAlgoControl : public CMultiFilter {
 public:
  static constexpr unsigned long kStack = 10240;
  static constexpr unsigned long kStatHeaderSize = 16392;
  static constexpr unsigned long kFsmQueue = 5;
  static constexpr unsigned long kMaxChannels = 6;
  static constexpr unsigned long kReprocessAckTicks = 30;
  // How long a reprocessing go that came before its frame waits for a
  // reprocessed frame to reach the channel before it is refused (ticks).
  static constexpr unsigned long kReprocessGoWaitTicks = 300;
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint8_t kPassCount[kMultiPassModes] = {1, 2, 4, 3, 3};
  static constexpr uint8_t kStepCount[kMultiStepModes] = {1, 9, 2, 3, 2, 3};

  CAlgoControl(char const* name, CObject* parent, int priority, unsigned long queueDepth, unsigned long channelCount);
  ~CAlgoControl() override;

  // Whether construction got every object it needs.
  bool Ready() const { return ready; }
  unsigned long Channels() const { return mChannelCount; }
  unsigned long QueueDepth() const { return mQueueDepth; }
  sAlgoControlChDescr* Descr(unsigned long ch) const { return ch < mChannelCount ? &mChDescr[ch] : nullptr; }
  int ChannelState(unsigned long ch) const;
  bool IsChannelStarted(unsigned long ch) const { return ch < mChannelCount && mChDescr[ch].started; }
  CPool* EntryPool() const { return mEntryPool; }
  CBufferPoolStatic* StatHeaderPool() const { return mStatHeaderPool; }
  uint32_t StillOutstanding() const { return mStillOutstanding; }
  uint8_t FDSuspended() const { return fdSuspended; }
  // The depth engine's flags of the last frame (0: previews, 1: stills).
  uint8_t PdeActive(unsigned k) const { return k < 2 ? mPdeActive[k] : 0; }
  // The group ordering (turned on and off by the multi-camera command).
  sAlgoDualSync& DualSync() { return mDualSync; }
  // Messages taken from the input pipes so far (any channel, port and pin).
  uint64_t MessagesIn() const { return mMessagesIn; }

  // The flat input index: (channel + channelCount x port) x 14 + pin.
  unsigned long InputIndexGet(unsigned long ch, unsigned long port, unsigned long pin) override;
  unsigned long InputChannelGet(unsigned long index) override;
  unsigned long InputPortGet(unsigned long index) override;

  // Port 0 is enabled from the caller's task at once, port 1 by the
  // channel-start command in the filter's task.
  unsigned int ChannelStart(unsigned long ch);
  unsigned int ChannelStop(unsigned long ch, int timeout);

  // The command transport. `Post` packs the block (channel first, as the
  // posting operations lay it out), posts it and waits; `reply` gets the
  // first `replyLength` bytes of the block back. 0 once handled,
  // kAlgoControlRefused when the filter refused it, 0xFFFFFFFF when it could
  // not be posted.
  unsigned int Post(uint32_t id, void* block, uint32_t length, void* reply = nullptr, uint32_t replyLength = 0);
  // Posts a two-word block (`a`, `b`) for the channel.
  unsigned int PostPair(uint32_t id, unsigned long ch, uint32_t a, uint32_t b);
  unsigned int DownstreamInit(unsigned long ch, IAlgoControlFlow* video, IAlgoControlFlow* still, void* client);
  unsigned int ComponentEnable(unsigned long ch, int component, bool enable, bool flag);
  unsigned int ComponentRegionSet(unsigned long ch, int component, sBTRect const* rect, bool flag);
  unsigned int StatEnable(unsigned long ch, uint8_t unit, bool on);
  // The statistics windows of unit `unit` (0 or 1), in full-resolution
  // sensor-input pixels; getters answer through `rect`. AE and AWB windows
  // 0-7, AF windows 0-15; a unit, index or rectangle out of range is
  // refused and changes nothing.
  unsigned int AEWindowSet(unsigned long ch, uint8_t unit, int index, sBTRect const* rect, bool flag);
  unsigned int AEWindowGet(unsigned long ch, uint8_t unit, int index, sBTRect* rect);
  unsigned int AEWindowEnable(unsigned long ch, uint8_t unit, int index, bool on, bool flag);
  unsigned int AWBWindowSet(unsigned long ch, uint8_t unit, int index, sBTRect const* rect, bool flag);
  unsigned int AWBWindowGet(unsigned long ch, uint8_t unit, int index, sBTRect* rect);
  unsigned int AWBWindowEnable(unsigned long ch, uint8_t unit, int index, bool on, bool flag);
  unsigned int AFWindowSet(unsigned long ch, uint8_t unit, int index, sBTRect const* rect, bool flag);
  unsigned int AFWindowGet(unsigned long ch, uint8_t unit, int index, sBTRect* rect);
  unsigned int AFWindowEnable(unsigned long ch, uint8_t unit, int index, bool on, bool flag);
  unsigned int AFWindowsSet(unsigned long ch, uint8_t unit, sAlgoAFWindowsSet const* windows, bool flag);
  // A statistics component of the unit: its switch, its region (kept as
  // commanded, placed crop-relative and decimated) and the region read
  // back; the tile intervals (a across, b down); the tile grid (the
  // intervals, then the tile
  // region) and the focus tile grid's region. A component past 15 (past
  // 12 for the switch: ignored) or a unit past 1 is refused.
  unsigned int StatComponentEnable(unsigned long ch, uint8_t unit, uint32_t component, bool on, bool flag);
  unsigned int StatComponentRegionSet(unsigned long ch, uint8_t unit, uint32_t component, sBTRect const* rect,
                                      bool flag);
  unsigned int StatComponentRegionGet(unsigned long ch, uint8_t unit, uint32_t component, sBTRect* rect);
  unsigned int StatTileSetup(unsigned long ch, uint8_t unit, uint16_t a, uint16_t b, sBTRect const* rect);
  unsigned int StatTileIntervalSet(unsigned long ch, uint8_t unit, uint16_t a, uint16_t b, bool flag);
  unsigned int StatAFTileSetup(unsigned long ch, uint8_t unit, sBTRect const* rect);
  // The unit's input size; its pre-ISP crop becomes the whole input.
  unsigned int StatInputSizeConfig(unsigned long ch, uint8_t unit, uint32_t width, uint32_t height);
  // The unit's statistics layout laid out anew from its programming: the
  // set's total size (0 when the generation lays out none) and the
  // alignment, 64.
  unsigned int StatConfigGet(unsigned long ch, uint8_t unit, uint64_t* totalSize, uint64_t* alignment);
  // A statistics configuration command (ids 115-174 that configure a unit
  // beyond its windows and regions; the fields each uses are listed with
  // its handler): the channel goes into the block, the answer comes back
  // in it.
  unsigned int StatConfigPost(uint32_t id, unsigned long ch, sAlgoCmdStatConfig* block);
  // The per-frame window steps of unit `set` (sets 0 and 1): one AE/AWB
  // window for white balance (placed without margins; nothing when it is
  // empty in the unit's frame), the floating AF window, the bracket
  // capture's windows (saved, programmed, restored the frame after its
  // last) and the face's white-balance windows 2 and 3 (40 % and 60 % of
  // the face, centred; parked off at (0, 0, 100, 100) without a face).
  void ConfigAWBWindow(unsigned long ch, unsigned set, unsigned index, sBTRect const& rect);
  void ConfigAF4Floating(unsigned long ch, unsigned set, sBTRect const& rect);
  void ConfigAFWindow4BracketCapture(unsigned long ch, unsigned set, sAlgoBracketFrame const& frame);
  void RestoreAFStatWindows(unsigned long ch, unsigned set);
  void ConfigAWBWindow4FD(unsigned long ch, unsigned set);
  // The face steps: the face AF rectangle (a main face large enough and,
  // with the frame's face AF, inside the focus tile region; otherwise the
  // window as read back), the face AF window with its header fields and
  // the dense focus tiles around it (channels 0 and 1), and the face's
  // white-balance window of the frame's channel (0-3).
  void UpdateAFFD(unsigned long ch, unsigned set, sAlgoFaceFrame const& frame);
  // The newest face record of `faceChannel` from the region service into
  // `f` (none, or no service: haveRecord 0), with channel ch's
  // processing-window pixels (kind 0) for the frame.
  static void FaceRecordRead(unsigned long faceChannel, unsigned long ch, uint32_t frame, sAlgoFaceFrame* f);
  void ConfigAFWindow4FD(unsigned long ch, unsigned set, sAlgoFaceFrame* frame);
  void ProcessAWBFDInput(unsigned set, unsigned long metaChannel, sAlgoFaceFrame const& frame);
  unsigned int ReProcessingGo(unsigned long ch);
  unsigned int FDSuspend(bool on);
  unsigned int WaitOutputStreamChangeReady(unsigned long ch);
  unsigned int Reset(unsigned long ch);
  // The properties and the general commands (getters answer through the
  // pointers; an unreadable property leaves `*value` as it was).
  unsigned int PropertyWrite(unsigned long ch, uint32_t id, uint32_t value);
  unsigned int PropertyRead(unsigned long ch, uint32_t id, uint32_t* value);
  unsigned int VisionResEnable(unsigned long ch, bool on, uint32_t output);
  unsigned int VisionResCropSet(unsigned long ch, sBTRect const* crop, uint32_t output);
  unsigned int VisionResSizeSet(unsigned long ch, uint16_t width, uint16_t height, uint32_t output);
  unsigned int PDEEnable(unsigned long ch, bool a, bool b);
  unsigned int SuspendAWB(unsigned long ch, bool on);
  unsigned int SlaveCameraProcessingConfig(unsigned long ch, uint32_t mode);
  unsigned int FocusPixelEnable(unsigned long ch, bool main, bool const (&enable)[6]);
  unsigned int RawPDPEnable(unsigned long ch, uint8_t on);
  unsigned int KeyPointConfigSet(unsigned long ch, uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  unsigned int KeyPointEnableSet(unsigned long ch, bool on);
  unsigned int KeyPointConfigGet(unsigned long ch, uint16_t (&config)[4]);
  unsigned int KeyPointEnableGet(unsigned long ch, bool* on);
  unsigned int SetMetaDataRequired(unsigned long ch, uint32_t bit, bool required, uint32_t useCase);
  unsigned int ManualControlEnable(unsigned long ch, uint32_t type, uint32_t mode);
  unsigned int AEMasterSlaveRatioSet(unsigned long ch, float ratio);
  unsigned int VIOEnable(unsigned long ch, bool on);
  // The raw, noise, colour and tone knobs by use case (below 3; the MBNR
  // level at most 4).
  unsigned int RNFStrengthSet(unsigned long ch, uint8_t strength, uint32_t useCase);
  unsigned int RNFStrengthGet(unsigned long ch, uint8_t* strength, uint32_t useCase);
  // The size of the channel's HITH statistics buffer (its layout kept in
  // the channel's descriptor).
  unsigned int HITHBufferSizeGet(unsigned long ch, uint32_t* size);
  unsigned int HREnable(unsigned long ch, bool on, uint32_t useCase);
  unsigned int MBNREnable(unsigned long ch, uint32_t mode, bool flag, uint32_t useCase);
  unsigned int MBNRConfig(unsigned long ch, uint8_t a, uint8_t b, uint8_t level, uint32_t useCase);
  unsigned int MBNRConfigGet(unsigned long ch, uint32_t useCase, sAlgoMBNRRecord* out);
  // The multi-scale configuration of a `width` x `height` frame with at
  // most `maxLevels` levels, by the channel's three option bytes.
  unsigned int MsMBNRMConfigGet(unsigned long ch, uint32_t width, uint32_t height, uint32_t maxLevels,
                                sAlgoMsMbnrConfig* out);
  unsigned int SHKnobSet(unsigned long ch, uint8_t knob, uint32_t useCase);
  unsigned int SHKnobGet(unsigned long ch, uint8_t* knob, uint32_t useCase);
  unsigned int SqrtToneCurveEnable(unsigned long ch, bool on);
  unsigned int LCEKnobSet(unsigned long ch, uint8_t knob, uint32_t useCase);
  unsigned int LCEKnobGet(unsigned long ch, uint8_t* knob, uint32_t useCase);
  // The raw-processing commands: defect and phase pixels, black level and
  // zero bias, the raw noise filter, the full-resolution scaler, the
  // phase-detection sensor, lens-shading crop and mode, side-by-side and
  // dual rescaling. Records are copied into the block; a static defect
  // table is copied in while the poster waits (at most
  // kAlgoDPCStaticCapacity bytes).
  unsigned int DPCEnable(unsigned long ch, bool on);
  unsigned int DefectivePixelTableConfig(unsigned long ch, void const* table, uint32_t size, uint32_t captureType,
                                         uint32_t param);
  unsigned int BLCConfig(unsigned long ch, uint32_t colour, uint16_t gain, uint32_t offset1, uint32_t offset2,
                         uint32_t white, uint32_t bits);
  unsigned int ZeroBiasSet(unsigned long ch, uint16_t bias);
  unsigned int RNFEnable(unsigned long ch, bool on);
  unsigned int RNFOptCenterSet(unsigned long ch, uint16_t x, uint16_t y);
  unsigned int RNFRadiusScaleSet(unsigned long ch, uint16_t scale);
  unsigned int RNFKnobGainAdaptationEnable(unsigned long ch, bool on);
  unsigned int RNFKnobGainAdaptationTableSet(unsigned long ch, uint16_t count,
                                             uint16_t const (&gains)[kAlgoKnobGainPoints],
                                             uint8_t const (&knobs)[kAlgoKnobGainPoints]);
  unsigned int RNFKnobGainAdaptationTableGet(unsigned long ch, uint16_t* count, uint16_t (&gains)[kAlgoKnobGainPoints],
                                             uint8_t (&knobs)[kAlgoKnobGainPoints]);
  unsigned int RNFRadialGainsInit(unsigned long ch, uint16_t const (&gains)[kAlgoCurvePoints]);
  unsigned int RNFKnobSet(unsigned long ch, uint8_t knob);
  unsigned int RNFKnobGet(unsigned long ch, uint8_t* knob);
  unsigned int FSCLCropSet(unsigned long ch, sBTRect const* crop);
  unsigned int FSCLOutputSizeSet(unsigned long ch, uint16_t width, uint16_t height);
  unsigned int PDAFSensorSet(unsigned long ch, void const* sensor);
  unsigned int LSParamsCroppedImageSet(unsigned long ch, void const* params);
  // Lens shading: the host's full-image and flash configurations (checked
  // and copied), adaptive lens shading and the flash switch.
  unsigned int LsParamsFullImageSet(unsigned long ch, void const* config, uint32_t length);
  unsigned int FlashLsParamsFullImageSet(unsigned long ch, void const* config, uint32_t length);
  unsigned int ALSEnableSet(unsigned long ch, bool on, uint32_t method);
  unsigned int ALSCOperationModeSet(unsigned long ch, uint32_t mode);
  unsigned int ALSPolynomialTableSet(unsigned long ch, uint8_t index, uint8_t count, uint32_t value,
                                     int64_t const* coeffs);
  unsigned int ALSTestPatternSet(unsigned long ch, uint32_t pattern);
  unsigned int ALS2ProfileSet(unsigned long ch, void const* profile, uint32_t length);
  unsigned int ALSFastmodeEnable(unsigned long ch, bool on);
  unsigned int FlashLSCEnable(unsigned long ch, bool on);
  unsigned int LensShadingModeSet(unsigned long ch, uint32_t mode);
  unsigned int SBSEnable(unsigned long ch, bool on);
  unsigned int DualRsclEnable(unsigned long ch, bool a, bool b);
  unsigned int PDCRawEnable(unsigned long ch, bool a, bool b);
  unsigned int FPCDataEnable(unsigned long ch, bool a, bool b);
  // The noise, colour and tone commands: the temporal filter, the noise
  // and chroma-noise filters, the sub-block lock, gamma, colour
  // conversion, thumbnails, local histograms, LTM, the HITH statistics and
  // the colour block's outputs. A gamma access reads or writes `count`
  // entries of the poster's table from `start` (start + count at most 257).
  unsigned int TFConfig(unsigned long ch, uint16_t a, uint16_t b, bool flag);
  unsigned int BufConfig(unsigned long ch, uint32_t pixelFormat);
  unsigned int TFEnable(unsigned long ch, bool on);
  unsigned int TFTNRAverageEnable(unsigned long ch, uint32_t on, uint32_t mode);
  unsigned int TFTNRAverageFrameCountSet(unsigned long ch, uint32_t frames);
  unsigned int NFKnobSet(unsigned long ch, uint8_t knob);
  unsigned int NFKnobGet(unsigned long ch, uint8_t* knob);
  unsigned int CNFKnobGet(unsigned long ch, uint8_t* knob);
  unsigned int CNFEnable(unsigned long ch, bool on, bool second);
  // The lux adaptation of the channel's controller (tables 0-4).
  unsigned int CNFKnobSet(unsigned long ch, uint8_t knob);
  unsigned int LuxAdaptationSuspend(unsigned long ch, uint32_t table);
  unsigned int LuxAdaptationResume(unsigned long ch, uint32_t table);
  unsigned int LuxAdaptationTableSet(unsigned long ch, uint32_t table, sLATable const* t, sLATableBias const* bias);
  unsigned int LuxAdaptationTableGet(unsigned long ch, uint32_t table, sLATable* t, sLATableBias* bias);
  unsigned int LuxAdaptationInputModeSet(unsigned long ch, uint32_t scale);
  unsigned int LuxAdaptationInputModeGet(unsigned long ch, uint32_t* scale);
  unsigned int LuxAdaptationOpModeSet(unsigned long ch, uint32_t table, uint32_t mode);
  unsigned int SubBlockLock(unsigned long ch, int32_t block, bool lock);
  unsigned int GammaMemAccess(unsigned long ch, uint16_t* table, uint16_t start, bool read, uint16_t count, bool flag);
  unsigned int CSCCoefficientsSet(unsigned long ch, int16_t const (&coeffs)[kAlgoCSCCoeffs], uint32_t flowType);
  unsigned int CSCConfigSet(unsigned long ch, sAlgoCSCSettings const* settings, uint32_t flowType);
  unsigned int ThumbnailConfigSet(unsigned long ch, uint16_t index, uint16_t enable, uint32_t generator,
                                  uint32_t input);
  unsigned int ThumbnailDownsampleSet(unsigned long ch, uint16_t x, uint16_t y);
  unsigned int LocalHistConfigSet(unsigned long ch, uint32_t input, uint16_t width, uint16_t height);
  unsigned int LTMGridConfig(unsigned long ch, int32_t x, int32_t y, uint16_t blockWidth, uint16_t blockHeight);
  unsigned int LTMRGBToneCurveEnable(unsigned long ch, bool on);
  unsigned int LTMCompGainConfig(unsigned long ch, uint16_t a, uint16_t b);
  unsigned int LTMProcModeSet(unsigned long ch, uint32_t mode);
  unsigned int HITHStatConfig(unsigned long ch, uint8_t const (&enable)[kAlgoThumbnails], uint8_t paramA,
                              uint8_t paramB, uint32_t const (&regionA)[4], uint32_t const (&regionB)[4],
                              uint16_t downsampleX, uint16_t downsampleY, uint32_t localHistBlock);
  unsigned int ClrProcOutputFormatSet(unsigned long ch, uint32_t format, bool flag);
  unsigned int ClrProcCropSet(unsigned long ch, sBTRect const* crop, uint32_t flowType);
  unsigned int ClrProcOutputEnable(unsigned long ch, bool on, uint32_t param);
  unsigned int LTMMetaDataConfig(unsigned long ch, bool on);
  // The multi-camera ordering (no channel) and the manual controls; the
  // tables are read (or written, for the getter) while the poster waits.
  unsigned int MSControlEnable(uint32_t mask);
  unsigned int CTFParamSet(unsigned long ch, uint32_t const (&a)[5], uint32_t const (&b)[5],
                           uint32_t const (&c)[3], uint32_t const (&d)[3]);
  unsigned int ManualControlConfigWB(unsigned long ch, uint16_t const (&gains)[3], bool alt);
  unsigned int ManualControlConfigCCM(unsigned long ch, int16_t const (&matrix)[9]);
  unsigned int ManualControlConfigGTC(unsigned long ch, uint16_t const (&curve)[kAlgoCurvePoints]);
  unsigned int ManualControlConfigLTMGTC(unsigned long ch, uint16_t const (&curve)[kAlgoCurvePoints]);
  // `length` bytes at `data`: refused when they hold fewer than n entries.
  unsigned int ManualControlConfigLTM(unsigned long ch, bool flag, uint16_t n, void const* data, uint32_t length);
  unsigned int BracketingTuningSet(unsigned long ch, void const* tuning, uint32_t length);
  unsigned int BracketingTuningGet(unsigned long ch, void* tuning, uint32_t length);
  // The back end (ids 83-102): output index below 3 (scaler crops below 4,
  // 1x crops below 3), else refused with nothing changed.
  unsigned int OutputSizeSet(unsigned long ch, uint16_t w, uint16_t h, uint16_t rows, uint16_t p4, uint16_t p5,
                             uint32_t out);
  unsigned int OutputFormatSet(unsigned long ch, uint32_t format, uint32_t pack, uint32_t out, bool flag);
  unsigned int ScalerCropSet(unsigned long ch, sBTRect const* crop, uint32_t out);
  unsigned int ChromaSampleOffsetSet(unsigned long ch, uint8_t h, uint8_t v, uint32_t out);
  unsigned int Zoom1xCropSet(unsigned long ch, sBTRect const* crop, uint8_t index);
  unsigned int VisAlgParamSet(uint32_t a, uint32_t b, uint32_t c, uint32_t d);
  unsigned int ScalerSharpnessKnobSet(unsigned long ch, uint8_t knob);
  unsigned int ScalerSharpnessKnobGet(unsigned long ch, uint8_t* knob);
  unsigned int StripProcessingFrameCntGet(uint32_t* count);
  unsigned int OutputStreamEnable(unsigned long ch, uint32_t out, bool enable, uint32_t param);
  unsigned int InterleaveSet(uint32_t enable, unsigned long ch);
  unsigned int AuxSclPyrConfig(unsigned long ch, bool enable, bool second, uint32_t param);
  // 0, or -1 when no output is enabled (the size is then 0 x 0).
  int PYRVIOOutputConfig(unsigned long ch, uint16_t* width, uint16_t* height, uint16_t level);
  unsigned int TileGDCEnable(unsigned long ch, bool a, bool b, bool c, bool d);
  unsigned int TileGDCStrengthSet(unsigned long ch, float a, float b);
  unsigned int BESOutputValidRectGet(unsigned long ch, sAlgoGdcQueryConfig const& cfg, sBTRect* rect);
  unsigned int MaxGDCStrengthGet(unsigned long ch, sAlgoGdcQueryConfig const& cfg, float* strength);
  unsigned int AuxSclCascadeEnable(unsigned long ch, bool on);
  unsigned int YUVReplayEnable(unsigned long ch, bool on);
  unsigned int MaxInputTileLinesGet(unsigned long ch, uint32_t margin, uint32_t* lines);
  uint32_t const* VisAlgParams() const { return mVisAlgParams; }
  // The host metadata of a frame of the channel (`rawPath`: a sensor
  // frame), through the block's checked view.
  void UpdateHostMetaData(unsigned long ch, sAlgoHostMetaSource const& m, sAlgoSizeMeta const& sm,
                          hostmeta::CHostMetaView const& v, uint8_t frameKind, uint32_t extraFrame, bool rawPath);
  // A paired camera's values into the block of the pair's master: false
  // when the module table is absent or already holds three entries.
  bool FillSlaveMetaData(hostmeta::CHostMetaView const& dst, hostmeta::CHostMetaView const& src, uint8_t frameKind,
                         unsigned long ch);
  // The pair's gathering: the master keeps its frame's block, the others
  // add their values, the block is let go when the group is complete.
  void HostMetaGather(unsigned long ch, CBuffer* host, uint8_t pairMode, uint8_t frameKind);
  CBuffer const* HeldHostMeta() const { return mHeldHostMeta; }
  // Channel 0 of a pair: channel 1's field of view in its frame (the four
  // corners x 1000) into the block's frame information; zeros otherwise.
  void PairFOVToHost(unsigned long ch, sAlgoSizeMeta const& sm, hostmeta::CHostMetaView const& v);
  sAlgoFODResult const& FODResult() const { return mFODResult; }
  // The ISP clock the filter asks (none: nothing is asked).
  void ClockSet(IAlgoClock* clock) { mClock = clock; }
  // The stills' clock while stills are outstanding, else the default;
  // nothing with boot argument 5 set, without a clock or while it is locked.
  virtual void ISPPowerControl();
  // The finger-occlusion result (9 bytes at least), marked for the pair.
  virtual void FODDataProcess(unsigned long ch, unsigned long length, void const* data);

  // A pending output change of the channel becomes the frame's mark.
  void OutputChangeConsume(unsigned long ch, uint32_t frame);
  // The frame's image sizes into the descriptor's `sizes` (and output 0's
  // size and extra rows into `bes`), with the paired cameras' LTM.
  void ImageSizeSetup(unsigned long ch, sAlgoSizeInput const& in, sAlgoSizeMeta const& m);

  // The face result `in` of channel `master` in the field of view and
  // pixels of channel `slave`: published to the region-of-interest service
  // (slaves 0-3) and, when `out` is given, written into it (its payload
  // set); the slave's latest face count set. Extra data: 16 bytes each.
  // False, with nothing written, for a channel out of range or a result
  // whose head is short.
  bool GenerateSlaveFDResult(unsigned long master, unsigned long slave, CBuffer const* in, CBuffer* out,
                             void const* extraIn, void* extraOut);
  // The face result records: the input's head and 104-byte entries, the
  // paired result's head and entries, and the most entries a paired
  // result holds.
  static constexpr uint32_t kFaceHead = 100, kFaceEntry = 104, kPairedHead = 48, kPairedEntries = 52,
                            kPairedEntry = 104, kPairedMax = 10;

  uint32_t TraceMask() const { return mTraceMask; }
  uint8_t ReprocessAsStill() const { return mReprocessAsStill; }

  // The flow tells the filter that an output-stream change was applied
  // (any task): the filter's task acknowledges a waiting
  // WaitOutputStreamChangeReady once the flow has nothing pending.
  void OutputStreamChangeApplied();
  // Raises the filter's own signal (waiting frames may start).
  void Signal();

  using CObject::Info;
  int Info() const override;

 protected:
  friend struct CAlgoControlMachine;
  // The command rows' handlers (src/algo_control.cc) and the noise, colour
  // and tone commands' (src/algo_control_cmd_noiclr.cc).
  friend class CAlgoCommands;
  friend class CAlgoNoiClrCommands;
  // The back-end commands' handlers (algo_control_cmd_bes.cc).
  friend class CAlgoBESCommands;

  // --- What the generation class supplies. ---
  virtual void StatsBuffFree(unsigned long count, CBuffer** buffers) = 0;
  virtual void ChannelInit(unsigned long ch) = 0;
  virtual void ChannelStatProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* entry,
                                  sAlgoStatReturn const* extra) = 0;
  virtual void ChannelStatStillProcess(unsigned long ch, CBuffer** buffers, sAlgoEntry* entry,
                                       sAlgoStatReturn const* extra) = 0;
  // The configured request to the channel's flow: false when the flow did
  // not take it (the frame is then dropped and its request given back).
  virtual bool SendReqToFlow(unsigned long ch, sAlgoEntry* entry) = 0;
  virtual bool SendReqToStillFlow(unsigned long ch, sAlgoEntry* entry) = 0;
  virtual void ReturnIspClientReq(unsigned long ch, uint32_t request) = 0;
  virtual void CreateHWDriver(unsigned long ch) = 0;
  virtual void ProcessingPipeInit(unsigned long ch) = 0;
  virtual void EnableComponent(unsigned long ch, int component, bool enable) = 0;
  virtual void SetComponentRegion(unsigned long ch, int component, sBTRect const* rect) = 0;
  virtual void GetComponentRegion(unsigned long ch, int component, sBTRect* rect) = 0;
  // Tries to obtain a processing request: on success `resourceHeld` 1 and
  // `ispReqId` the request.
  virtual void GetResource(unsigned long ch) = 0;
  virtual void ChannelProcess(unsigned long ch, sAlgoEntry* entry) = 0;

  // --- Operations with a base behaviour. ---
  void ChannelStarted(unsigned long ch) override;
  void ChannelStopped(unsigned long ch) override;
  void BufferProcessor(unsigned long index, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  void DataProcessor(unsigned long index, unsigned long length, void* data) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long signal) override;

  virtual void ParamReset(unsigned long ch);
  virtual void ChannelProcessInit(unsigned long ch, sAlgoEntry* entry);
  virtual void ChannelMultiStepProcess(unsigned long, sAlgoEntry*) {}
  virtual void ChannelMultiPassProcessInit(unsigned long ch, sAlgoEntry* entry);
  virtual void ChannelMultiPassProcess(unsigned long ch, sAlgoEntry* entry);
  // False when the flow's pipe did not take the frame.
  virtual bool SendFrameBufferToFlow(unsigned long ch, sAlgoEntry* entry);
  virtual bool SendFrameBufferToStillFlow(unsigned long ch, sAlgoEntry* entry);
  // The frame's HITH geometry (the image sizes') into its processed record,
  // with the enables: bits 0-5 the thumbnails the channel has on, bit 6 the
  // further HITH output (`HITHFurtherOutput`), bit 7 the first HITH
  // parameter non-zero; the enables are kept in the channel's sizes.
  virtual void FillHITHInfo(unsigned long ch, sAlgoControlProcessedFrame* pf);
  // Whether the frame produced the further HITH output (the generation's).
  virtual bool HITHFurtherOutput(unsigned long) { return false; }
  // The blocks' states the host metadata reports (all bypassed here).
  virtual void HostBlockState(unsigned long, sAlgoBlockState*) {}
  virtual void AdjustAWBForHR(unsigned long, CBuffer*) {}
  // An LTM buffer the channel keeps as its current one (the generation
  // takes its own reference).
  virtual void LTMDataReceived(unsigned long, CBuffer*) {}
  virtual void ReflowMetaDataUpdate(unsigned long, sAlgoFrameMeta*) {}
  virtual bool IsPyramidStepNeeded(sAlgoControlChDescr*, sAlgoFrameMeta*) { return false; }
  virtual void CompressedSizeProcess(unsigned long, sAlgoEntry*) {}
  // The statistics switch of a set, after the base has recorded it.
  virtual void StatEnableSet(unsigned long, unsigned, bool) {}
  virtual void SetMultiPassDataDependency();
  virtual void StreamStopParamReset(unsigned long ch);
  virtual void ResetDMAEnableState(unsigned long ch, uint32_t flowType);
  virtual bool OkToGeneratePyramid(sAlgoControlChDescr*, sAlgoFrameMeta* meta);
  virtual void TuningParamsUpdate(unsigned long, sAlgoFrameMeta*) {}
  // A command id the base does not serve, on the filter's task: the
  // generation's status (the base refuses it with a line).
  virtual unsigned int GenerationCmd(uint32_t code, uint8_t* args, unsigned long length);
  virtual uint64_t IspTimeCodeGet() { return 0; }
  // What the generation's drivers do with a property: the distortion
  // driver's fixed crop (0x1405/0x1406, all ones = keep), the warp driver's
  // mode bytes (0x802) and the back-end scaler's word (0x80b).
  virtual void DbgFixedCropWindow(unsigned long, uint32_t, uint32_t) {}
  virtual void PropertyWordApplied(unsigned long, uint32_t, uint32_t) {}
  // The properties and the general commands, on the filter's task: 0, or
  // kAlgoControlRefused for an index out of its range.
  unsigned int GeneralCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  void PropertySet(unsigned long ch, sAlgoControlChDescr* d, uint32_t id, uint32_t value);
  bool PropertyGet(sAlgoControlChDescr const* d, uint32_t id, uint32_t* value) const;
  static void GeneralDefaults(sAlgoGeneralSettings& g);
  unsigned int KnobCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  static void KnobDefaults(sAlgoKnobSettings& k);
  unsigned int RawCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  static void RawDefaults(sAlgoRawSettings& r);
  unsigned int NoiClrCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  static void NoiClrDefaults(sAlgoNoiClrSettings& c);
  unsigned int LSCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  // What the generation's drivers do with a command that takes effect at
  // once (raw: 6, 8, 9, 11, 12, 13; colour: 64, 67-70, 72), after the
  // channel's `raw` or `clr` took it; `args` is the command's block (a
  // gamma access's table is the poster's, read or written while it waits).
  // Nothing here.
  virtual void DriverCmd(unsigned long, uint32_t, uint8_t*) {}
  // The multi-scale configuration the generation computes for id 43; false
  // (the command refused) where no generation computes one.
  virtual bool MsMbnrConfigOf(unsigned long, uint32_t, uint32_t, uint32_t, sAlgoMsMbnrConfig*) { return false; }
  // The poster's table of a table block: nullptr (refused, with a line)
  // when it is missing or shorter than `need` bytes.
  uint8_t* CmdTable(uint32_t code, unsigned long ch, uint8_t const* args, uint32_t need, sAlgoCmdTable* t);
  unsigned int ManualCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  unsigned int MSControl(uint32_t mask);
  unsigned int BESCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  // The statistics window commands, on the filter's task; the window
  // registers of statistics unit `set` of the channel (none here: the
  // commands keep the windows and the header alone).
  unsigned int StatWindowCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  unsigned int StatComponentCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  virtual IAlgoStatWindowDriver* StatWindows(unsigned long, unsigned) { return nullptr; }
  // The generation's statistics layout of a unit, filled into the unit's
  // header: its total size (none in the base).
  virtual uint32_t StatLayoutFill(unsigned long, unsigned) { return 0; }
  // One AF window: kept as commanded, placed in the unit's frame with the
  // AF margins, programmed, its size and origin in the header.
  void UpdateAFWindow(unsigned long ch, sBTRect const& rect, unsigned index, unsigned set);
  void ConfigAFWindow(unsigned long ch, unsigned set, unsigned index, sBTRect const& rect);
  // The face, floating and bracket windows, the crop-and-scale window and
  // the face source (ids 142, 143, 153, 158, 161, 170, 194, 195), on the
  // filter's task.
  unsigned int StatFocusWindowCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  // The combined zoom update (id 173, its record `sAlgoStatZoomUpdate`).
  unsigned int StatZoomUpdateCmd(uint8_t const* args, unsigned long ch, sAlgoControlChDescr* d);
  // The tile origin as the unit's registers hold it, into the header.
  void StatHdrTileOffsetUpdate(unsigned long ch, unsigned set);
  // The focus tile region (component 15) in the unit's decimated frame:
  // false, with the outputs untouched, while the region is empty.
  bool GetAdjustedPreISPCropInput(unsigned long ch, unsigned set, uint32_t* x, uint32_t* y, uint32_t* w,
                                  uint32_t* h) const;
  // The dense focus tiles of channels 0 and 1 over the focus tile region:
  // the grid over `full` ending no lower than `bottom`, region 0 the
  // centre of `full` on 5 x 3 cells; the header's tile mode words
  // (1, 0, 0, 0).
  void DenseAFTilesOver(unsigned long ch, unsigned set, sAlgoTileRegion const& full);
  // What the generation does with them: lays the grid over a region of the
  // unit's decimated frame, and maps focus region `slot` (0-3) onto it
  // with `columns` x `rows` cells (the region clipped, written back).
  // Nothing here.
  virtual void ConfigDenseAFTile(unsigned long, unsigned, sAlgoTileRegion const&, uint32_t) {}
  virtual void MapAFRoi2DenseAFTileGrid(unsigned long, unsigned, uint16_t, sAlgoTileRegion*, uint16_t, uint16_t) {}
  static sBTRect AdjustWindowForPreISPCrop(sAlgoStatSet const& s, sBTRect const& in);
  // What the generation does with the back end: a setting of the channel's
  // `bes` changed (its setups may keep copies); the channel's distortion
  // configuration, and the query of its valid output rectangle and maximum
  // strength from the meta words (false: no configuration).
  virtual void BESSettingsChanged(unsigned long, uint32_t) {}
  // The host set the channel's PDE enables (video path, still path).
  virtual void PDEEnableChanged(unsigned long, bool, bool) {}
  // Configures the depth stage's decimation from the channel's depth switch.
  void PDEDecimationConfig(unsigned long ch);
  // Paired cameras: the slave's preview LTM rectangle and grid from the
  // master's; the slave's still rectangle and grid through the arguments.
  virtual void ComputeSlavePreviewLTMSizeGridInfo(unsigned long master, unsigned long slave, sAlgoSizeMeta const& m);
  virtual void ComputeSlaveStillLTMSizeGridInfo(unsigned long master, unsigned long slave, sAlgoSizeMeta const& m,
                                                sBTRect* rect, uint16_t* blockW, uint16_t* blockH, int32_t* grid0,
                                                int32_t* grid1);
  // The generation keeps what it needs of the frame's sizes once they are
  // worked out, before the LTM paths read them (nothing here).
  virtual void FrameSizesKept(unsigned long, sAlgoImageSizes const&) {}
  // The generation's adjustments of the slave preview's and the master
  // still's LTM (nothing here).
  virtual void AdjustSlavePreviewLTMSizeAndGrid(unsigned long, sAlgoSizeMeta const&) {}
  virtual void AdjustMasterStillLTMSizeAndGrid(unsigned long, sAlgoSizeMeta const&, sAlgoLTMRect*) {}
  // The fusion padding the channel's sensor tuning asks for (0 and 0
  // without a tuning).
  virtual void FusionPadding(unsigned long ch, uint16_t const (&args)[3], uint16_t key, uint16_t* pw,
                             uint16_t* ph);
  virtual bool GetGDCConfig(unsigned long, sAlgoGdcLens*) { return false; }
  virtual bool GDCQuery(unsigned long, sAlgoGdcMetaWords const&, sBTRect*, float*) { return false; }
  // The manual settings back to empty; the LTM buffer is kept for reuse.
  static void ManualDefaults(sAlgoManualSettings& m);

  // The resource, the multi-pass and multi-step records and the
  // decimation-run flags back to their defaults.
  void WorkReset(sAlgoControlChDescr& d);
  void StatsParamReset(unsigned long ch);
  static void StatConfigDefaults(sAlgoStatSet& s);
  // The statistics configuration commands, on the filter's task.
  unsigned int StatConfigCmd(uint32_t code, uint8_t* args, unsigned long ch, sAlgoControlChDescr* d);
  void ResetDecimationSetting(unsigned long ch, unsigned set);
 public:
  // The set's fixed-pattern statistics configuration to the driver, its
  // four x positions and four y positions at the set's shifts.
  static void FPNSConfigProgram(IAlgoStatWindowDriver& d, sAlgoStatSet const& s);
 protected:

  // --- The frame path. ---
  // 1 when the caller must release the buffers, 0 when the frame was queued.
  unsigned ProcInputFrame(unsigned long ch, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                          void* extra);
  void ProcInputStat(unsigned long ch, unsigned long pin, unsigned long count, CBuffer** buffers,
                     unsigned long extraLength, void* extra);
  // BufferProcessor's longer inputs (`b0` the message's first buffer, or
  // null) and the keeping of a message's first buffer.
  void LTMInput(unsigned long ch, CBuffer* b0, CBuffer** buffers, bool idle);
  void AWBMetaInput(unsigned long ch, CBuffer* b0);
  void ToneCurveInput(unsigned long ch, CBuffer* b0, CBuffer** buffers, unsigned long extraLength, void* extra,
                      bool idle);
  void KeepFirst(CBuffer*& slot, CBuffer** buffers);
  // A face result of the channel: forwarded on its face sink; a group's
  // preview master also makes every other member's paired result.
  void ProcInputFD(unsigned long ch, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                   void* extra);
  bool StartOfFrameInit(unsigned long ch, sAlgoEntry* head, bool still);
  // A group frame's registration of master and slave, and the preview
  // master's switch with its ramp.
  void GroupFrameInit(unsigned long ch, sAlgoFrameMeta const* meta);
  void DecimationRunInit(unsigned long ch, sAlgoFrameMeta const* meta);
  // Whether a frame of a synchronised group may start now on the channel.
  bool DualStartAllowed(unsigned long ch, sAlgoFrameMeta const* meta, bool still);
  // Whether no output of the frame's kind waits for its turn, or the one
  // at the head of the pending outputs is another metadata channel's (a
  // frame of the channel it waits for must be able to start, or neither
  // goes out: channel 1 held while channel 0's output waits for its key).
  bool PendingHeadOfAnother(sAlgoFrameMeta const* meta, bool still);
  void OutputBufferToFlow(unsigned long ch, sAlgoEntry* processed);
  void BuffRefFree(sAlgoEntry const* entry);
  // The frames sent to the flows and not yet closed: their requests go
  // back and their entries are freed (a flow restart or a stop), and the
  // video flow's algorithm data still waiting are freed without waiting.
  void FlushSentQueue(unsigned long ch);
  // Every message waiting on the channel's algorithm-data input `pin`:
  // its statistics freed and its buffers let go.
  void AlgDataDrain(unsigned long ch, unsigned long pin);
  // Tries to start a waiting frame on a channel: true when it got event 2.
  bool TryStart(unsigned long ch);

  // --- The state machine's actions. ---
  void FSMChStart(sAlgoControlChDescr* d);
  void FSMChStartOfPass(sAlgoControlChDescr* d);
  void FSMChStartOfStep(sAlgoControlChDescr* d);
  void FSMChProcess(sAlgoControlChDescr* d);
  void FSMChOutput(sAlgoControlChDescr* d);
  // FSMChOutput's parts: the processed entry's buffers and record, and the
  // output of a frame's last pass and step with the frame freed.
  void ProcessedEntryFill(sAlgoControlChDescr* d, sAlgoEntry* entry, sAlgoFrameMeta* meta, sFrameExtraInfo const* x,
                          sAlgoEntry* p, bool sequenceSteps);
  void FinalOutput(sAlgoControlChDescr* d, sAlgoEntry* entry, sAlgoFrameMeta const* meta, uint8_t flowType,
                   sAlgoEntry* p);
  void FSMChStop(sAlgoControlChDescr* d);
  void MultiPassInfoInit(sAlgoControlChDescr* d, uint32_t mode, uint32_t frame, bool runPass0, bool reflow,
                         uint32_t tag);
  void MultiStepInfoInit(sAlgoControlChDescr* d, uint32_t mode, uint32_t frame, bool hue);
  void MultiPassUpdateData(sAlgoControlChDescr* d, unsigned long pin, CBuffer* buffer);
  void PostEvent(sAlgoControlChDescr* d, int event);
  // The data a pass waited for are all there: the held frame's next pass,
  // or the start of the frame whose first pass waited.
  void PassDataComplete(sAlgoControlChDescr* d);

  // The frame metadata of an entry (its second buffer), or null when it is
  // missing or too small.
  static sAlgoFrameMeta* Meta(sAlgoEntry const* entry);
  static sFrameExtraInfo* FrameExtra(sAlgoEntry* entry);
  static sAlgoControlProcessedFrame* Processed(sAlgoEntry* entry);
  static void Retain(CBuffer* b);
  static void Release(CBuffer*& b);
  void ReleaseAll(unsigned long count, CBuffer** buffers);
  // Whether processed flags name the last pass of the last step.
  static bool IsLastJob(uint32_t flags);
  // One still of the channel is finished (its last statistics, or its last
  // job never handed on).
  void StillDone(sAlgoControlChDescr& d);
  void TraceLevelsUpdate(sAlgoControlChDescr* d);

  unsigned long mQueueDepth;
  unsigned long mChannelCount;
  sAlgoControlChDescr* mChDescr = nullptr;
  CPool* mEntryPool = nullptr;
  CMsgQueue* mPendingOut[2] = {};  // preview, still
  CFifo* mOrderFifo[2] = {};       // preview, still
  CBufferPoolStatic* mStatHeaderPool = nullptr;
  CBufferPoolStatic* mLTMAuxPool = nullptr;
  CBufferPoolStatic* mWarperPool = nullptr;
  long mSignalSema = 0;
  uint8_t mReprocessAsStill = 0;
  uint32_t mStillOutstanding = 0;
  uint32_t mDataDep[kMultiPassModes][4] = {};
  uint32_t mTraceMask = 0;
  uint32_t mVisAlgParams[4] = {};
  CBuffer* mHeldHostMeta = nullptr;
  uint32_t mHeldMask = 0, mHeldCount = 0;
  sAlgoFODResult mFODResult = {};
  // The paired face result being built: its head and at most 10 entries.
  uint8_t mSlaveFD[kPairedHead + kPairedMax * kPairedEntry] = {};
  IAlgoClock* mClock = nullptr;
  uint32_t mStripFrameCount = 0;
  int mTraceLevel[8] = {};
  uint8_t fdSuspended = 0;
  uint8_t mPdeActive[2] = {};
  // The face detector's skip periods by its load: the first threshold the
  // load exceeds selects the period (1 when it exceeds none).
  uint8_t mFDRateThreshold[4] = {9, 7, 5, 3};
  uint8_t mFDRatePeriod[4] = {5, 4, 3, 2};
  sAlgoDualSync mDualSync = {0, 0, 0, 0, 0, 0, 255, 255, 0};
  // The command that waits for a later acknowledgement.
  uint32_t deferredCode = kNone;
  unsigned long deferredChannel = 0;
  // A deferred reprocessing go's deadline (kernel ticks; 0: none) and the
  // timer that wakes the task at it.
  uint64_t mGoDeadline = 0;
  _clkblk* mGoTimer = nullptr;
  bool ready = false;
  bool spawned = false;
  uint64_t mMessagesIn = 0;

 private:
  unsigned int Execute(uint32_t code, uint8_t* args, unsigned long length, bool mayDefer);
  bool Defer(uint32_t code, unsigned long ch);
  void AcknowledgeDeferred(uint32_t code, unsigned long ch);
  // On the filter's signal: a deferred command whose channel is being
  // stopped, a stream-change wait the flow has met, or a reprocessing go
  // whose wait ran out with no reprocessed frame, is answered.
  void DeferredCheck();
  // Whether a reprocessed frame waits in the channel's queues.
  bool ReprocessQueued(sAlgoControlChDescr const& d) const;
  // A deferred go's wait starts (kReprocessGoWaitTicks).
  void GoWaitStart();
};
