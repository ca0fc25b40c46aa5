// The front-end statistics filter of one camera channel ("FEStat" + n):
// `CFEStat`, whose operations post the filter's commands and wait for
// their status, and `CFEStatWendo`, the filter of this generation with its
// task, its state machine, its statistics driver ("Driver" + n) and unit
// (0 for channels 0 and 3, else 1), the unit's interrupt sources, and the
// frame path: a frame from the capture on input pin 0 is programmed into
// its register bank (queued commands first), its statistics memory placed
// in its host metadata (or a buffer of pool 0), and when the unit has
// delivered every statistics event the frame expects the AE, AF and AWB
// slots are filled and the frame goes to output pins 0, 1 and 2 before its
// buffers are released.
//
// The input message carries the capture's buffers (0 raw, 1 metadata, 2
// host metadata, 3 capture, 4 lens shading, 5 composite, 6 pixel output)
// and an `sFEStatFrameInfo`.
#pragma once

#include <cstdint>

#include "camera/fe_stats_drv.h"
#include "camera/festat_collector.h"
#include "camera/festat_commands.h"
#include "camera/festat_types.h"
#include "camera/pdaf_geometry.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

// What the capture tells the filter of a frame: its size, the register
// bank it runs in, the semaphores to signal once it is programmed or
// skipped (0: none), and the data source the frame comes from with its
// first pixel.
struct sFEStatFrameInfo {
  uint16_t width, height;
  uint32_t bank;
  uint64_t programmed, skipped;
  uint32_t dataSource;
  uint32_t firstPixel;
};
static_assert(sizeof(sFEStatFrameInfo) <= yombleMsg::kRefExtra);

// The statistics unit a channel's frames go through (channels 0 and 3:
// unit 0, the others unit 1) and the data destination that feeds it.
constexpr unsigned FEStatUnitOf(unsigned long channel) { return channel == 0 || channel == 3 ? 0 : 1; }
constexpr int FEStatDestinationOf(unsigned unit) { return unit ? 8 : 4; }

class CFEStat : public CFilter {
 public:
  CFEStat(char const* name, CObject* parent, int priority, unsigned long cmdCapacity, unsigned long channel,
          unsigned long inputs, unsigned long outputs, unsigned long pools);
  // Posts command `id` with the apply flag and `length` bytes of arguments
  // and waits for it; a reply of `replyLength` bytes is copied back from
  // the arguments. The command's status.
  unsigned int Post(uint32_t id, bool apply, void const* args, uint32_t length, void* reply = nullptr,
                    uint32_t replyLength = 0);

  unsigned int Reset(bool keepHardware);
  unsigned int ModeSet(eStreamingMode mode, bool apply);
  unsigned int ModeGet(eStreamingMode* mode);
  // The AE and AF pixel thresholds (ids 5 and 10): this generation's
  // statistics block has none, so its filter refuses them (0xFFFFFFFF).
  unsigned int AEPixelThresholdSet(uint32_t threshold0, uint32_t threshold1, bool apply);
  unsigned int AFPixelThresholdSet(uint32_t threshold0, uint32_t threshold1, bool apply);
  unsigned int AEWindowSet(int index, sBTRect const* rect, bool apply);
  unsigned int AEWindowGet(int index, sBTRect* rect);
  unsigned int AEWindowEnable(int index, bool enable, bool apply);
  unsigned int AFWindowSet(int index, sBTRect const* rect, bool apply);
  unsigned int AFWindowGet(int index, sBTRect* rect);
  unsigned int AFWindowEnable(int index, bool enable, bool apply);
  unsigned int AWBWindowSet(int index, sBTRect const* rect, bool apply);
  unsigned int AWBWindowGet(int index, sBTRect* rect);
  unsigned int AWBWindowEnable(int index, bool enable, bool apply);
  unsigned int ComponentEnable(eCFEStatComponent c, bool enable, bool apply);
  unsigned int ComponentRegionSet(eCFEStatComponent c, sBTRect const* rect, bool apply);
  unsigned int ComponentRegionGet(eCFEStatComponent c, sBTRect* rect);
  unsigned int ConfigGet(sCFEStatConfig* config);
  unsigned int InputSizeConfig(uint32_t width, uint32_t height);
  unsigned int RegisterBankOpModeSet(eBankOpMode mode);
  unsigned int OutputStatsConfig(sCFEStatsOutConfig const* config, bool apply);
  // Waits for the next frame's colour histogram (4096 u32) into
  // `destination`; refused (nothing copied) while the filter is not
  // streaming or the colour histogram is off.
  unsigned int ColorHistCapture(uint32_t* destination);
  // The commands whose tables travel by address: the filter copies each
  // table while the caller waits, so it may be reused once they return.
  unsigned int AFWindowsSet(sCFEStatAFWindowsSet const* set, bool apply);
  unsigned int CSCGammaSet(uint16_t const* table, uint16_t count);
  unsigned int SlinMemSet(uint32_t const* table, uint16_t count, uint16_t start);
  // The other configuration operations, each posting its command with the
  // arguments packed in order; the getters copy the reply back.
  unsigned int DPRConfig(eFEStatsChannel channel, uint8_t threshold, uint16_t value, bool apply);
  unsigned int AWBAEPixelFilterSel(uint32_t window, sCFEStatPixelFilterSelect const* select, bool apply);
  unsigned int TilePixelFilterSel(sCFEStatPixelFilterSelect const* select, bool apply);
  unsigned int TileIntervalSet(uint16_t intervalX, uint16_t intervalY, bool apply);
  unsigned int LSCConfig(sCLSCConfig const* config, bool apply);
  unsigned int PixelFilterConfig(sCFEStatPixelFilterConfig const* config);
  unsigned int BLCConfig(eColorChannel channel, uint16_t gain, uint32_t offset0, uint32_t offset1, uint32_t clipLow,
                         uint32_t clipHigh, uint32_t whiteLevel, uint32_t bitDepth);
  unsigned int IBLCConfig(eColorChannel channel, uint16_t gain, uint32_t offset0, uint32_t offset1, uint32_t clipLow,
                          uint32_t clipHigh);
  unsigned int AFIBLCConfig(eColorChannel channel, uint16_t gain, uint32_t offset0, uint32_t offset1, uint32_t clipLow,
                            uint32_t clipHigh);
  unsigned int CSCConfigSet(sFEStatCSCConfig const* config);
  unsigned int CSCConfigGet(sFEStatCSCConfig* config);
  unsigned int CSC2ConfigSet(sFEStatCSC2Config const* config);
  unsigned int CSC2ConfigGet(sFEStatCSC2Config* config);
  unsigned int ColorHistConfigSet(sFEStatColorHistConfig const* config);
  unsigned int ColorHistConfigGet(sFEStatColorHistConfig* config);
  unsigned int Hist0ConfigSet(sCFEStatHist0Config const* config);
  unsigned int Hist0ConfigGet(sCFEStatHist0Config* config);
  unsigned int Hist1ConfigSet(sCFEStatHist1Config const* config);
  unsigned int Hist1ConfigGet(sCFEStatHist1Config* config);
  unsigned int StatPixelOutputConfig(uint32_t destination, uint32_t source);
  unsigned int AF4FDWindowSet(uint16_t window, uint16_t scale, bool apply);
  unsigned int AF4FDEnableSet(bool enable, bool apply);
  unsigned int AFFloatingWindowSet(uint16_t windowMask, bool apply);
  unsigned int CropScaleWindowSet(uint16_t a, uint16_t b, sBTRect const* window, bool apply);
  unsigned int AF2DFilterCoefSet(eFEAF2DFitlerColorSpace space, uint16_t index, int16_t const* coef);
  unsigned int AF2DFilterCoefGet(eFEAF2DFitlerColorSpace space, uint16_t index, int16_t* coef);
  unsigned int StatInDMAGo(bool apply);
  unsigned int AFHorzFiltCoefSet(int16_t const* coef);
  unsigned int AFHorzFiltEnableSet(bool a, bool b, bool c, bool d);
  unsigned int AFHorzFiltSumModeSet(uint16_t mode, bool a, bool b, bool c, bool d);
  unsigned int AFHorzFiltThdSet(uint16_t a, uint16_t b, uint16_t c, uint16_t d);
  unsigned int ThumbnailConfigSet(sCFEStatThumbnailConfig const* config, bool apply);
  unsigned int ThumbnailDownsampleSet(uint16_t x, uint16_t y, bool apply);
  unsigned int LocalhistConfigSet(sCFEStatLocalhistConfig const* config, bool apply);
  unsigned int AFWindow4BracketCaptureSet(int index, sBTRect const* rect, bool apply);
  unsigned int AFWindow4BracketCaptureConfigured(bool apply);
  unsigned int FPNSConfigSet(sCFEStatFPNSConfig const* config, bool apply);
  unsigned int FPNSSizeSet(sBTRect const* rect, sCFEStatFPNSSize const* size, bool apply);
  unsigned int LocalHistMetaDataEnable(bool enable);
  unsigned int DecimationConfig(uint8_t x, uint8_t y);
  unsigned int DecimationClipPreserveSet(bool on);
  unsigned int AFBayerYSumModeSet(uint16_t filterMask, uint8_t a, uint8_t b);
  unsigned int AFSumEnableSet(bool on);
  unsigned int AFSum2EnableSet(bool on);
  unsigned int AFCountValidPixEnableSet(bool on);
  unsigned int AFCamYSumModeSet(uint16_t filterMask, uint8_t a, uint8_t b);
  unsigned int AFCamYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  unsigned int AFBayerYOutputFunctionSet(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint8_t e, uint8_t f);
  // The sensor's phase-detection description, carried whole (48 bytes).
  unsigned int PDPInfoSet(PDAF::Sensor const& sensor);
  unsigned int RawAvgModeEnable(bool on);
  unsigned int AF4FDSourceSet(bool enable, uint64_t channel, bool apply);
  unsigned int AF4FDSourceGet(uint64_t* channel, bool apply);
  unsigned int PreScaleSet(uint32_t scaleX, uint32_t scaleY, uint16_t maxWidth, uint16_t maxHeight);
  // The statistics re-aimed after a zoom in one command: the crop-scale
  // window (`a` x `b`, `crop`), the tile intervals and region, the focus
  // tiles', the histograms' and the thumbnails' regions and the
  // thumbnails' downsampling. The rectangles travel as 16-bit fields: one
  // that does not fit them is refused.
  unsigned int StatZoomUpdate(uint16_t a, uint16_t b, sBTRect const* crop, uint16_t intervalX, uint16_t intervalY,
                              sBTRect const* tile, sBTRect const* afTile, sBTRect const* histogram,
                              sBTRect const* thumbnail, uint16_t thumbX, uint16_t thumbY);
  unsigned int TileSetup(uint16_t intervalX, uint16_t intervalY, sBTRect const* rect, bool apply);
  unsigned int AFTileSetup(sBTRect const* rect, bool apply);

  unsigned long Channel() const { return mChannel; }
  using CObject::Info;
  int Info() const override;
  // The statistics DMAs' state for the controller's diagnostic dump,
  // through the object's info outputter; nothing in the base.
  virtual int DMAInfo() const { return 0; }

 protected:
  unsigned int IndexRect(uint32_t id, int index, sBTRect const* rect, bool apply, sBTRect* reply);
  // Posts packed arguments; with `reply`, the reply is copied back over
  // them (the same length).
  unsigned int Send(uint32_t id, bool apply, CFEStatArgs& args, bool reply = false);
  // A record of `size` bytes posted as it is laid out; with `get` the
  // reply is copied back into it.
  unsigned int RecordPost(uint32_t id, void* record, uint32_t size, bool get);
  // The filter's state machine, made by the derived filter (its log ends
  // `Info`).
  void* mpFSM = nullptr;
  unsigned long mCmdCapacity;
  unsigned long mChannel;
};

struct sMetaData;

class CFEStatWendo : public CFEStat {
 public:
  static constexpr unsigned long kStack = 6144, kSignals = 9, kInputs = 8;
  static constexpr unsigned long kOutAE = 0, kOutAF = 1, kOutAWB = 2;
  // The high-range statistics, the LTM and lens-shading statistics and the
  // companion camera's statistics (output 4 carries nothing).
  static constexpr unsigned long kOutHR = 3, kOutLSC = 5, kOutCompanion = 6;
  // Where a lens-shading buffer's plane 0 carries the frame's shading block.
  static constexpr uint32_t kLSCBlockOffset = 110704;
  // The state machine's states and events.
  enum eState : int { kCreated, kReset, kIdle, kReady, kCollecting, kCollectingNext, kStopping, kStoppingNext };
  enum eEvent : int {
    kEvReset = 0,
    kEvStart = 3,
    kEvStop = 4,
    kEvInput = 7,
    kEvInputNext = 8,
    kEvAE = 9,
    kEvAWB = 10,
    kEvAF = 11,
    kEvLTM = 12,
    kEvHR = 13,
    kEvProcessDone = 14,
    kEvAll = 15,
    kEvTearDown = 16,
    kEvHwReset = 17,
    // The frame just taken was dropped (its statistics memory does not
    // hold the layout): the filter goes on with the next one.
    kEvDropped = 18,
  };
  static constexpr uint32_t kStopTimeoutTicks = 250;

  CFEStatWendo(char const* name, CObject* parent, int priority, unsigned long cmdCapacity, unsigned long channel);
  ~CFEStatWendo() override;

  int State() const;
  unsigned Unit() const { return unit; }
  CFEStatsDrvWendo* Driver() const { return driver; }
  _FE_3A_Stats_Wendo const* Header() const { return header; }
  uint32_t FramesCompleted() const { return framesCompleted; }
  uint32_t FramesDropped() const { return framesDropped; }
  // The last frame's AF set-up: 0, or -1 when its sensor's AF-statistics
  // record was missing (only the AF input selected).
  int AFConfigStatus() const { return afConfigStatus; }
  bool Ready() const { return ready; }
  // The base information, then the frame in flight, the statistics types
  // collected and expected, the windows with a size, the tiles and the
  // buffers in use.
  using CObject::Info;
  int Info() const override;
  // The statistics driver's DMAs (tile counts, thumbnail, local histogram,
  // fixed-pattern noise) and the lens-shading table's, then the filter's
  // name with the sizes of the five sections of its statistics memory.
  int DMAInfo() const override;

 protected:
  void SetupExecute() override;
  void TearDownExecute() override;
  void Started() override;
  void Stopped() override;
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long signal) override;

 private:
  struct sInput {
    unsigned long count;
    CBuffer* buffers[yombleMsg::kBuffers];
    sFEStatFrameInfo info;
  };
  struct sFrame {
    bool valid = false;
    sInput in = {};
    uint8_t* stats = nullptr;
    uint64_t statsSize = 0;
    CBuffer* statsBuffer = nullptr;
    CBuffer* pixelBuffer = nullptr;  // the pixel output's, held until the frame completes
    // The lens-shading stage bypassed for this frame (no lens-shading
    // buffer), and whether it ran before: it runs again at the frame's end.
    bool lscBypassed = false, lscWasOn = false;
    // The frame's AWB lock changed while streaming: its AWB statistics
    // mark it in its record.
    bool awbLockChanged = false;
    // A frame taken in two passes waits for its second all-statistics
    // event (`twoPassCount` counts the first). Kept with the frame, so the
    // frame programmed next (bank mode 1) leaves the current one's alone.
    bool twoPassPending = false;
    uint32_t twoPassCount = 0;
  };
  friend struct CFEStatWendoMachine;
  void PostEvent(int event);
  static void Raise(void* self, unsigned signal);
  void ReleaseInput(sInput& in);
  void FlushInputs();
  bool TakeInput(sFrame& into);
  // Programs a frame: the current one, or (bank mode 1) the next one in
  // its own bank while the current one is collected.
  void InputProcess(sFrame& frame, bool next);
  // The pixel output of a frame (the command's source; none for
  // 0xFFFFFFFF): into the frame's pixel-output buffer, else one of pool 1,
  // at the source's format and size and the record's packing type; a
  // buffer too small for it is not used. A composite frame (kind 5) of a
  // valid descriptor: sub-types 4-12 give sources 0-8 into its buffer 5 on
  // the master channel (none elsewhere), 14 and 15 send the thumbnail or
  // the local histogram there, others give none.
  void PixelOutputPrepare(sFrame& frame);
  // A composite frame's thumbnail or local histogram into its buffer 5
  // (the master channel's at its start, another channel's after it); a
  // buffer too small for it is not used.
  void CompositeRedirect(CBuffer* five, bool thumbnail, bool master);
  // A raw frame (kind 1 with its raw buffer 0): the raw input DMA reads the
  // buffer at the frame's size and the record's format and packing; the
  // record's and the frame's data source become the raw input source (18
  // or 19 by unit). A format without a DMA form, or a buffer shorter than
  // the frame, is refused and the DMA stays off.
  void RawInputPrepare(sFrame& frame);
  // A raw frame with the replay flag: the raw input source started in the
  // frame's bank (the current frame's raw DMA set-up into the host
  // metadata first); at its end the source's destination cleared, the
  // source stepped once more and the raw DMA off.
  void RawSourceGo(sFrame& frame, bool next);
  void RawInputEnd(sFrame& frame);
  // The frame's lens shading from its lens-shading buffer (buffer 4): the
  // block at kLSCBlockOffset of its plane 0, programmed as the lens-shading
  // command does. Without the buffer the stage is bypassed for that frame
  // (a warning from debug level 20, once per start); a block past the
  // plane's end, or one whose table does not lie inside the plane, is
  // refused with an ERR line and the stage is left as it was.
  void LensShadingPrepare(sFrame& frame);
  // The unit's statistics DMAs in the real-time reservations of this
  // channel (ids 9, 21, 22, 24, 23 on unit 0; 13, 34, 35, 37, 36 on unit 1):
  // kept for a frame of process mode 1, 2 or 4, taken out for any other.
  // Nothing without a tunable manager.
  void ConfigRTDMAs(sFrame const& frame);
  // The frame's phase-detection block: made from the sensor's record the
  // phase-detection information command gave, with the frame's crops and
  // black level (0 when the record bypasses it) and its lens's newest
  // stabilisation position (lens: the record's camera index); bypassed
  // before any such command.
  void InputProcessPDP(sFrame& frame);
  // At a frame's end the table points to no memory (address 0, pitch 128),
  // in the completed frame's bank; a stage the frame bypassed runs again
  // if it ran before the frame (so the next frame's block shades again).
  void LensShadingEnd(sFrame& frame);
  // The frame's record (its metadata buffer, input 1), or null.
  static sMetaData* FrameRecord(sFrame const& frame);
  // The frame's record when it is a raw frame with its raw buffer.
  static sMetaData* RawFrameRecord(sFrame const& frame);
  // A frame's own windows from its record's statistics inputs and the
  // region service's faces: the bracket burst's step, then (unless the
  // burst keeps its windows) the floating AF window, the face AF window
  // and the face's white-balance windows.
  void FrameWindowsProgram(sFrame& frame);
  // A frame's colour path from its record (only a frame that gives its
  // gain); the secondary gain is written back.
  void FrameColourProgram(sFrame& frame);
  // The frame's AF set-up from its record's flags and its sensor's
  // AF-statistics record; the record's enable set once a focus window is
  // configured. A frame without a record keeps the AF part as it is.
  void FrameAFProgram(sFrame& frame);
  // The frame's black-level offsets, and the linearisation off under raw
  // averaging.
  void FrameBlackLevelProgram(sFrame& frame);
  // What the frame brings to the statistics geometry: the decimation its
  // sensor's tuning wants for its mode and its pre-ISP crop (a crop of no
  // size is not given: the pipe's stays). Frames here run on pipe 0.
  sFEStatFrameCropInput FrameCropInput(sFrame const& frame) const;
  // A frame's AWB lock against the last frame's (not across a stop: the
  // first frame after a start sets what the next ones are compared with).
  void AwbLockFollow(sFrame& frame);
  void StatsProcess(eFEStatEvent e);
  // The LTM event: to the lens shading on output 5 (statistics, metadata,
  // and the host metadata only without a statistics buffer).
  void LTMStatsProcess();
  // The HR event: the four buffers on output 3.
  void HDRStatsProcess();
  // Every statistic of the frame is in: a companion frame of channel 0 or
  // 1 of a synchronised pair goes on output 6 (statistics and metadata).
  void AllStatsProcess();
  // Whether the current frame's statistics are handed on (not while the
  // filter stops).
  bool Handing() const;
  void ProcessCompleted();
  void OutputPost(unsigned long pin, bool withHostMeta);
  void BuffersPost(unsigned long pin, unsigned count, CBuffer* const* buffers);
  CBuffer* In(unsigned i) const { return i < cur.in.count ? cur.in.buffers[i] : nullptr; }
  // The frame path's trace points: the time profiler's label and the
  // host's trace record (8, 8, id, task).
  static void Trace(uint32_t id);
  unsigned long ColorHistCaptureStart(unsigned long length, void* args);
  void ColorHistCaptureEnd(uint32_t status);

  unsigned unit;
  CFEStatsDrvWendo* driver = nullptr;
  _FE_3A_Stats_Wendo* header = nullptr;
  CFEStatCommands* commands = nullptr;
  CFEStatCollector collector;
  CConfigDrv* config = nullptr;
  long signals[kSignals] = {};
  bool signalsTaken[kSignals] = {};
  bool taskSpawned = false, ready = false;
  _clkblk* stopTimer = nullptr;
  sInput inputs[kInputs] = {};
  unsigned long inHead = 0, inCount = 0;
  sFrame cur, nxt;
  bool firstFrame = true, stopDeferred = false;
  // The missing lens-shading buffer is reported once per start.
  bool lscMissingShown = false;
  // The AF windows the host's second AF table shows (kept while the
  // frame's AF configuration is held; nothing holds it yet).
  uint32_t hostAFSaved[16][4] = {};
  uint8_t* captureDestination = nullptr;
  sCIOObjectCmd* captureRecord = nullptr;
  uint32_t framesCompleted = 0, framesDropped = 0;
  int afConfigStatus = 0;
  // The AWB lock of the last frame taken; set from the stop until a frame's
  // statistics are all in; a change owed to the next frame taken.
  bool awbLockSeen = false, stoppedMark = true, awbLockOwed = false;
};
