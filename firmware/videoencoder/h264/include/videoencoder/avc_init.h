// The set-up half of the H.264 codec controller: defaults once per
// controller, then per initialisation command the encoding parameters read
// from the command record, checked, the header records copied, the SPS and
// PPS written and copied into the host's header buffer, rate control and
// the decoded picture buffers set up, and the register images and
// register-write tables the pipe programs at every frame prepared.
//
// The host's memory is reached only through a `HostMemoryPort`.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "videoencoder/dpb.h"
#include "videoencoder/host_memory.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/h264_records.h"
#include "videoencoder/host_protocol.h"
#include "videoencoder/rate_control.h"
#include "videoencoder/slice_prepare.h"
#include "videoencoder/static_area.h"

namespace davev_h264 {

enum RcFlag : uint32_t { kRcOff = 0, kRcOn = 1, kRcFixedQp = 2 };

using HostMemoryPort = davev_common::HostMemoryPort;

struct RegWrite {
  uint32_t offset, value;
};

inline constexpr uint32_t kCoeffCancelRegs = 14 + 3 * 16 + 3 * 64;
inline constexpr uint32_t kRoundingRegs = 15;
inline constexpr uint32_t kScalingRegs = 7 * 16 + 7 * 64;
inline constexpr uint32_t kModeRows = 18, kModeWords = 25, kQps = 52;
inline constexpr uint32_t kBaselineProfile = 66;  // profile_idc
// Cost scale per QP 12 to 51 (the low-resolution stage's and the pipe's
// quantiser step).
inline constexpr uint8_t kAvcCostScale[40] = {1,  1,  1,  1,  2,  2,  2,  2,  3,  3,  3,  4,  4,  4,
                                              5,  6,  6,  7,  8,  9,  10, 11, 13, 14, 16, 18, 20, 23,
                                              25, 29, 32, 36, 40, 45, 51, 57, 64, 72, 81, 91};

struct AvcParams {
  uint32_t clientId, verbose, hwVersion;
  uint32_t chromaFormat, bitDepth, pixelFormat;
  uint32_t width, height, widthMbs, heightMbs;
  uint32_t visibleWidthMbs, visibleHeightMbs;
  uint8_t cropFlag, cropBits;
  uint32_t rcFlag;
  uint32_t fixedQp[3];
  uint16_t searchRange, skipMode, skipCoeffCancel, coeffCancelMode;
  uint32_t roundingMode, transform8x8Mode;
  uint8_t lumaSkip, chromaSkip;
  uint8_t lowResMeEnable, mcpuControlOff, mcpuEnable, largePictureMode, intraOff, cavlcHeaderMode;
  uint8_t disableSkipMode, disableIntraMode;  // the P and B slices' skip and intra switches
  uint8_t compressedReferences;  // the reference and reconstruction format
  bool baseline;                 // the SPS's profile is Baseline: no B frames
  uint32_t staticSel;
  uint8_t lowerQp4Mb, flatArea, perceptual, extremeLuma;
  uint8_t staticRateOn, staticPhase, staticLayers;
  uint32_t staticPeriod, staticRowWords;
  uint8_t modeRestriction;
  uint32_t lookAheadDepth, idrPeriod, maxFrameNum;
  uint32_t headerBits;  // SPS + PPS
  uint32_t coded[5], codedSize[5], codedHeader[5];
  uint32_t recon[2][16];
  uint32_t cavlc[8], cavlcSize[8];
  uint32_t nbrInfo[2], nbrPixels[2], nbrData[2];
  uint32_t mbRowStride, mbRowStrideLarge, chromaStride;
  uint32_t spsAll[2], ppsAll[2], picSizeAll[2];
};

// What the pipe start uses of the micro-controller controller: every
// H.264 unit's control word, and the units' start (their images copied
// again when `reload` is set).
class AvcMcpuPort {
 public:
  virtual void WriteMCPUCtrl(uint32_t value) = 0;
  virtual void Start(int reload) = 0;

 protected:
  ~AvcMcpuPort() = default;
};

class AvcCore {
 public:
  AvcCore();
  ~AvcCore();
  AvcCore(const AvcCore&) = delete;
  AvcCore& operator=(const AvcCore&) = delete;

  // Once per controller; later calls change nothing.
  void SetDefaultParameters();
  // 0xEE0000, 0xEE0005 (a parameter it cannot use) or 0xEE0003 (the
  // header buffer is smaller than the SPS and the PPS). `record` holds
  // `size` bytes of the initialisation command.
  uint32_t InitEncodingParameters(const uint8_t* record, uint32_t size, uint32_t clientId, uint8_t mcpuControlOff,
                                  uint8_t mcpuEnable, uint32_t hwVersion, HostMemoryPort* host);

  const AvcParams& Params() const { return p_; }
  const davev_syntax::H264SequenceHeaderParams& Sps() const { return sps_; }
  const davev_syntax::H264PictureHeaderParams& Pps() const { return pps_; }
  davev_rc::CRateControl& RateControl() { return rc_; }
  const davev_rc::CFrameType& FrameTyping() const { return frameType_; }
  // The initialisation's feature bits as kept (0x0020).
  uint32_t FeatureBits() const { return featureBits_; }
  bool RateControlReady() const { return rcReady_; }
  davev_dpb::H264VideoEncoderDPB* Dpb(uint32_t pass) const { return pass < 2 ? dpb_[pass] : nullptr; }

  const RegWrite* CoeffCancelRegs() const { return coeffCancel_; }
  const RegWrite* RoundingRegs(bool intra) const { return intra ? roundingI_ : roundingPB_; }
  const RegWrite* ScalingRegs() const { return scaling_; }
  uint32_t ModeTable(uint32_t cls, uint32_t row, uint32_t word) const { return modeTable_[cls][row][word]; }
  uint32_t ModeDecisionQp(uint32_t qp, uint32_t word) const { return modeDecisionQp_[qp][word]; }
  uint32_t IntraModes(bool intraClass, uint32_t word) const { return intraModes_[intraClass ? 0 : 1][word]; }

  // Per frame, in the register window at `gpr`. `encode` is the flow
  // controller's copy of the encode command record (its slice-header and
  // picture-management records are completed in place); `context` the pipe
  // context (0 or 1). PipeStart decides the references, writes the shared
  // slice header into the entropy unit's memory, programs the source and
  // starts the pipe: kOk, or kBadParameter with nothing started (a frame
  // type it does not know, a broken reference request, a header that does
  // not fit the unit's block, no set-up).
  // The stages run for a refused frame too (no slice header, no output) so
  // that it completes with its status at TranscodeDone. Refused as well: a
  // source or output buffer, or the CODED_DATA_HDR, outside the shared
  // memory or too small for the picture; more than 16 slices.
  uint32_t PipeStart(uint64_t gpr, uint8_t* encode, uint32_t context, HostMemoryPort* host);
  // The pipe's and the transcoder's resets: list entries, reference
  // channels and mode words back to their idle values; the transcoder's
  // reset bits pulsed and its byte counter cleared.
  void ProcessPipeReset(uint64_t gpr);
  void ProcessTranscodeReset(uint64_t gpr);
  // Programs the transcoder's output for the frame of `context` and starts it.
  uint32_t TranscodeStart(uint64_t gpr, uint32_t context);
  // The run's slice records into the frame's CODED_DATA_HDR: kOk,
  // kTranscoderError (the transcoder's error, its interrupt seen or its bit
  // still set, or positions it cannot
  // have: more than 256, not ascending, beyond the bytes written) or
  // kOverflow (more bytes than the output buffer holds; the records are
  // written all the same).
  uint32_t TranscodeDone(uint64_t gpr, uint32_t context, const uint32_t* positions, uint32_t count,
                         bool transcoderError, HostMemoryPort* host);
  // A frame may take several pipe runs, each a band of rows of the context
  // height (the encode command's context-control word 0; 0 is the whole
  // picture). PipeDone reads how far the run got: true when it reached the
  // last row; otherwise the frame's next pipe start resumes after that row
  // (a slice of its own, the units' restart data given back) and its
  // transcode run goes on at the next 64-byte boundary of the output, the
  // alignment bytes booked at the end of the slice before (+524).
  bool PipeDone(uint64_t gpr, uint32_t context, HostMemoryPort* host);
  // CAVLC: the pipe's word; CABAC: the transcoder's own row.
  bool TranscodeFrameDone(uint32_t context) const { return frames_[context & 1].transcodeDone; }
  uint32_t EncodeStartRow() const { return encodeStartRow_; }
  // Flat and static areas as the last frame left them.
  double FlatAreaThreshold() const { return flat_.threshold; }
  uint32_t FlatAreaMaxDecrease(bool key) const { return flat_.maxDecrease[key ? 0 : 1]; }
  int32_t FlatAreasDeltaQp() const { return flat_.deltaQp; }
  uint32_t LowerDeltaQp() const { return static_.lowerDeltaQp; }
  uint32_t LowQpMacroblocks() const { return static_.totalLowQpMb; }
  uint32_t FrameNumber(uint32_t context) const { return frames_[context & 1].frameNumber; }
  uint32_t FrameQp(uint32_t context) const { return frames_[context & 1].qp; }
  // The type of a frame the host left to the encoder (type 5): the frame-type
  // decider set up at initialisation (key frames every IDR period, B runs as
  // the initialisation asks).
  uint32_t DecideFrameType(uint32_t frameNumber);
  // The flow controller's frame-type query (davev_rc::FrameTypeQuery with
  // this stream's decider and rate control).
  void QueryFrameType(uint8_t* frameInfo, const uint8_t* rcUpdate, uint32_t* gopInfo, uint16_t* layerA,
                      uint16_t* layerB, uint32_t* flag);

  // The low-resolution motion-estimation stage. ProcessLRMEStart programs
  // the frame-control word and, with the stage on, the unit for the
  // frame's next band of rows (`lrmeContext` its context, `pipeContext`
  // the pipe's). SetLRME programs the unit for the frame's record
  // `encode`: from the stage (fromStage 1, started here) or inline for the
  // pipe (fromStage 0: the pipe's band and context, started with the
  // pipe). The host's buffers the unit reads and writes
  // (source, quarter-resolution pictures, result buffers) are given to it
  // only when they lie whole in the shared memory of `host`; one that does
  // not is logged and its channel gets 0. ProcessLRMEDone reads the unit's
  // progress: true when the frame is done, its statistics summed.
  void ProcessLRMEStart(uint64_t gpr, const uint8_t* encode, uint32_t lrmeContext, uint32_t pipeContext,
                        HostMemoryPort* host);
  void SetLRME(uint64_t gpr, const uint8_t* encode, uint32_t fromStage, HostMemoryPort* host);
  bool ProcessLRMEDone(uint64_t gpr);
  // The first controller setting of the configuration: the DMA class of
  // this stage's channels.
  void SetDmaClass(uint32_t dmaClass) { dmaClass_ = dmaClass; }
  uint32_t LrmeRestartRow() const { return lrmeRestartRow_; }
  uint32_t ContextHeight() const { return contextHeight_; }
  uint32_t LrmeStatistic(uint32_t slot, uint32_t k) const { return lrmeStats_[slot & 3][k & 7]; }
  // The pipe's band of rows: where it starts, and the context height the
  // next run compares against.
  void SetEncodeStartRow(uint32_t row) { encodeStartRow_ = row; }
  // The micro-controller blocks of a pipe run of the frame in `encode`
  // (its slice-header record complete): each unit's features word and
  // block into its data memory, the CAVLC unit's with the shared slice
  // header and, in the CAVLC header mode, one header per slice. The blocks
  // as written are kept for inspection.
  void ConfigureMCPUs(uint64_t gpr, const uint8_t* encode, bool restart);
  // CAVLC header mode: one entry per slice of the row map; the count.
  uint32_t prepSlicHeaderForCavlc(const davev_syntax::H264SliceHeaderParams& slice);
  // The shared header for the CAVLC unit (bytes bit-reversed, up to `limit`)
  // and the bit-reversed NAL byte; its length in bits.
  uint32_t GetSliceHeaderForFW(const davev_syntax::H264SliceHeaderParams& slice, uint8_t* out, uint32_t* nalByte,
                               uint32_t limit);
  enum McpuBlock : uint32_t { kMbInput, kIntraEst, kMotionEst, kModeDecision, kReconLuma, kReconChroma, kCavlc };
  const uint8_t* Block(uint32_t unit) const;
  void SetContextHeight(uint32_t rows) { contextHeight_ = rows; }

  // Where the core's log lines go (the image's logger); with none they are
  // dropped.
  using LogOut = int (*)(char const* format, va_list args);
  void SetLog(LogOut out) {
    log_ = out;
    for (auto* dpb : dpb_)
      if (dpb) dpb->SetLog(out);
  }
  // The task the entry and exit lines name (the controller's); with none
  // they name task 0.
  using TaskId = long (*)();
  void SetTaskId(TaskId id) { taskId_ = id; }
  // The micro-controller controller, with the micro-controllers in use and
  // under their control: held (control word 0) over the pipe's reset,
  // released (3) after it, started once the pipe is programmed. None: the
  // pipe start leaves them alone.
  void SetMcpuPort(AvcMcpuPort* port) { mcpuPort_ = port; }
  // The initialisation's dump, by the verbose mask of the last
  // initialisation: 0x10 the settings, 0x08 the host's buffers, 0x02 the
  // sequence and picture records. Changes nothing.
  void DebugInit() const;
  // The statistics of a frame's CODED_DATA_HDR at `header` in the host's
  // memory, and its slice sizes up to the first of size 0.
  void DebugStats(uint32_t header, HostMemoryPort* host) const;
  // The bytes of a quarter-resolution picture: a row of its stride for
  // every four macroblock rows (rounded up).
  uint64_t LowResPictureBytes() const;

  // The tables' builders, public for the pipe and the tests.
  void InitCoeffCancelCostRegs(uint8_t coeffTable);
  void SetRoundingOffsetRegs(uint32_t mode, int valuesOnly);
  void InitScalingListRegs();
  void GetPicCropInfoFlag();

 private:
  void Log(char const* format, ...) const __attribute__((format(printf, 2, 3)));
  long Task() const { return taskId_ ? taskId_() : 0; }
  uint32_t Headers(const uint8_t* record, HostMemoryPort* host);
  uint32_t StartPipe(uint64_t gpr, const uint8_t* encode, uint32_t context, HostMemoryPort* host);
  // Starts the low-resolution unit in its context.
  void StartLowResUnit(uint64_t gpr);
  // The frame control's context select (0x1110120) of pipe context `p`:
  // its bits 1 and 2, and bit 3 with the low-resolution stage or in the
  // large-picture mode.
  uint32_t ContextSelect(uint32_t p) const { return p * 4 | p * 2 | (p_.largePictureMode ? 8 : 8u * p_.lowResMeEnable); }
  void ConfigureChannels(uint64_t gpr, const uint8_t* picture, uint32_t context);
  void ProgramReconstruction(uint64_t gpr, const uint8_t* picture, uint32_t context);
  void ProgramQpAndLambdas(uint64_t gpr, uint32_t qp);
  void ProgramColocated(uint64_t gpr, uint32_t context);
  void ProgramEntropy(uint64_t gpr, uint32_t context);
  void ProgramSource(uint64_t gpr, const uint8_t* picture);
  static uint32_t SourceOffsets(const uint8_t* picture);
  // The bytes of one of the low-resolution stage's result buffers.
  uint32_t LowResResultBytes() const;
  void ProgramMacroblockData(uint64_t gpr, const uint8_t* picture, uint32_t context);
  void ProgramModeWords(uint64_t gpr, uint32_t qp, uint32_t sliceType);
  void ProgramRegisterLists(uint64_t gpr, uint32_t sliceType);
  void ProgramDeblocking(uint64_t gpr, const uint8_t* picture, const davev_syntax::H264SliceHeaderParams& slice,
                         uint32_t context);
  void ProgramPictureWords(uint64_t gpr, const davev_syntax::H264SliceHeaderParams& slice, uint32_t context);
  uint32_t CompressedChromaOffset() const;
  uint32_t CompressedStride() const;
  uint32_t ChromaChannelStride() const;
  void ProgramReferences(uint64_t gpr, const uint8_t* picture, const davev_syntax::H264SliceHeaderParams& slice,
                         uint32_t context);
  uint32_t CodeFrame(uint64_t gpr, uint8_t* encode, uint32_t context, HostMemoryPort* host);
  uint32_t ContinueFrame(uint64_t gpr, uint8_t* encode, uint32_t context, HostMemoryPort* host);
  // Flat and static areas: set up at initialisation, decided at a run's
  // start (static areas on fresh runs only), moved on at a frame's end.
  struct FrameState;
  void InitFlatMbLowQPParams(uint32_t bitRate, uint32_t frameRate);
  void InitStaticAreas();
  void StaticAreaDecision(uint64_t gpr, const uint8_t* picture, uint32_t frame, uint32_t type, uint32_t qp,
                          bool nonReference);
  void QpModulationData(const uint8_t* picture, uint32_t frame, uint32_t type, uint32_t qp, bool restart);
  void QpAreasAtFrameDone(uint64_t gpr, const FrameState& f, HostMemoryPort* host);
  // The band's height from the rows left and the previous height.
  uint32_t AdjustContextHeight(uint32_t startRow);
  uint32_t SourceLumaStride(const uint8_t* picture) const;
  // The second inter unit (0x11F0000), used with the initialisation's
  // byte 0x2B22.
  bool SecondInterUnit() const { return flags2b_[0x12] != 0; }
  uint32_t SourceChromaStride(const uint8_t* picture) const;
  void ProgramBand(uint64_t gpr, uint32_t context);
  uint32_t SetUpRateControl(const uint8_t* record);
  uint32_t SetUpDpbs(const uint8_t* record);
  void ModeDecisionTables(const uint8_t* record);

  struct FrameState {
    uint32_t frameNumber, frameType;
    uint8_t nonReference;
    uint32_t output, outputSize, codedHeader;
    uint32_t outputIndex;  // the initialisation's coded buffer it names
    uint32_t status;  // of its pipe start
    uint32_t qp;
    uint32_t satdIntra, satdInter;  // the pipe's cost sums, for rate control
    bool restart;                   // the run resumes the frame
    uint32_t startRow, contextHeight;
    uint8_t forceStop;
    uint32_t cavlcBits;  // the entropy unit's header and residual bits over the frame's runs
    uint32_t pipeSatd[2];  // its intra and inter cost sums over the frame's runs (the pipe's accounting)
    // The pipe's temporal-direct scale factors: list 0's four, then list 1's
    // (a B slice's from its record; 0 otherwise).
    uint16_t directScale[8];
    bool pipeDone;  // the run reached the last row
    bool transcodeDone;
    uint32_t colocated;  // the co-located output (64 bytes per macroblock; 0 none)
    uint32_t colocatedIn;  // a B slice's co-located input (0 none)
    uint32_t sliceType;  // 0 P, 1 B, 2 I
    uint32_t pass;       // its pass: 1 the look-ahead pass, 0 the main one
    // The neighbour rings of the picture's management, each 0 when it does
    // not lie whole in the shared memory.
    uint32_t nbrInfo, nbrPixels;
    // The entropy buffers of the picture's management, engine e of pipe
    // context c at 2e + c, each 0 when it does not lie whole in the shared
    // memory with the initialisation's size.
    uint32_t entropy[8];
    // The per-macroblock firmware data the pipe reads and the statistics it
    // writes (picture words 2072 and 2076), and the initialisation's two
    // 16-byte record buffers (0x2AB4, 0x2AB8); each 0 when it does not lie
    // whole in the shared memory. fwData is the run's firmware-data
    // address: the picture's (fwDataBase) advanced to the run's start row.
    uint32_t fwData, fwDataBase, statsDma, mbRecords[2];
    // The run's two reference entry words (0x111000C, 0x1110010).
    uint32_t entryWords[2];
    // The low-resolution stage's eight result buffers (picture words 2208 +
    // 4k) as the pipe's input, each 0 when it does not lie whole in the
    // shared memory.
    uint32_t lowResResults[8];
    // The transcoder's neighbour-data buffer (picture word 2148, read and
    // written), 0 when it does not lie whole in the shared memory.
    uint32_t xcNbr;
    // The picture registers (0x120A000 to 0x120A07C) as the run's pipe
    // start left them, which the transcoder copies: the other context's
    // pipe start may have rewritten the pipe's own by then.
    uint32_t image[32];
  };
  FrameState frames_[2] = {};
  // The transcoder's programming for a run of context c (its output and
  // the size it may fill, as the transcode start decided them).
  void SetTranscode(uint64_t gpr, const FrameState& f, uint32_t c, uint32_t size);
  // The frame whose next pipe run resumes it.
  struct Resume {
    bool active;
    uint32_t frameNumber, context;
  } resume_ = {};
  uint8_t restartData_[256] = {};  // IntraEst's, saved at the end of a run
  uint32_t varSum_[2] = {};        // each pass: its frame's variance sum so far
  uint32_t lastQp_[2] = {};  // each pass's last frame QP
  uint32_t lookAheadPass_ = 0;  // the frame's pass: 1 the look-ahead pass, 0 the main one
  // Flat areas.
  struct FlatAreaState {
    double threshold;          // of the QPs' mean drift
    uint32_t maxDecrease[2];   // key frames, the others
    uint32_t baseMaxSsdy, maxSsdy, flatMbBits, flatMbCount[2], lastFrameBits;
    int64_t deficit[3];        // W x H x QP - the sum of the macroblock QPs, last three frames
    uint32_t decDeltaQp;
    int32_t deltaQp;
    bool headerBitsToCharge;
  } flat_ = {};
  // Static areas. The marks fill at most 11,520 macroblocks.
  static constexpr uint32_t kStaticMarkWords = 11520 / 32;
  static constexpr uint32_t kStaticLevel = 2;       // neighbours with zero residual in two frames of three
  static constexpr uint32_t kLowerMbQpFrames = 3;   // frames per group
  struct StaticAreaState {
    davev_common::StaticAreaGrid grid;
    uint64_t counts[kStaticMarkWords];
    uint64_t masks[4];
    uint32_t marks[kStaticMarkWords], marksMode2[kStaticMarkWords], saved[kStaticMarkWords];
    uint32_t rows, words;
    uint32_t lowerDeltaQp, totalLowQpMb, word, runMode, kind;
    uint32_t pipeDoneWrap, taken, frameCounter, handedOver;
    bool reset;
    davev_common::CavlcCbp0FlagBufQueue queue;
    davev_common::StaticAreaQpState serve;
    uint32_t buffers[davev_common::kCbp0QueueEntries * davev_common::kCbp0FlagBufWords];
  } static_ = {};
  uint32_t continuation_[2] = {};  // the reconstruction writer's two words
  // The transcoder's progress through the frame's runs.
  struct TranscodeState {
    uint32_t frameNumber;
    uint32_t sliceCount, lastSize;
    uint32_t bytesEarlier, bytesToRemove, bytesBooked, bytesCoded;
    uint32_t satdIntra, satdInter;
    uint32_t dst;        // where the next run writes
    uint32_t bins;       // CABAC bins of the frame so far
    uint32_t zeroWords;  // cabac_zero_words the host appends
  } xc_ = {};
  bool binCheckOff_ = false;
  uint32_t ownPositions_[davev::kSliceRecords] = {};  // the transcoder's, read without MCPU control
  // Low-resolution stage.
  uint32_t dmaClass_ = 0;
  uint32_t lrmeContext_ = 0, pipeContext_ = 0;
  uint32_t lrmeFrames_ = 0, pipeFrames_ = 0;
  uint32_t lrmeRestartRow_ = 0, lrmeStartRow_[2] = {};
  uint8_t lrmeRestart_[2] = {};
  uint32_t lrmeStats_[4][8] = {};
  uint32_t contextHeight_ = 0, encodeStartRow_ = 0;
  uint32_t resultImages_[2] = {};
  uint32_t lowResSource_ = 0;
  LogOut log_ = nullptr;
  TaskId taskId_ = nullptr;
  uint32_t slicesPerFrame_ = 0;  // of the last frame configured
  uint32_t savedMvCount_ = 0;    // the ModeDecision unit's motion vectors at the last run's end
  uint32_t ppsIds_[9] = {};      // init words 0x2BB8 + 4k: the PPS ids the picture record's chroma offsets follow
  // The flat-area and extreme-luma switches as the initialisation left
  // them, which an I frame of SNR mode 0 or less gets back.
  uint8_t snrFlatArea_ = 0, snrExtremeLuma_ = 0;
  uint8_t keptByte_ = 0, byteKept_ = 0;
  uint32_t passQp_ = 26;
  uint32_t lambda_[4] = {};
  uint8_t sourceFetchFlag_ = 0, alternativeSource_ = 0;
  // Micro-controllers.
  uint8_t tuning_[1460] = {};
  // The frame's own tuning block (picture byte 164, kept at its first
  // run) is in force instead of the initialisation's.
  bool frameTuning_ = false;
  uint8_t initFlags_[0x30] = {};  // init bytes 0x2C00 to 0x2C2F
  uint8_t flags2b_[0x30] = {};    // init bytes 0x2B10 to 0x2B3F
  AvcMcpuPort* mcpuPort_ = nullptr;
  // The host's QP-modulation tables (64 LUT bytes, then 32), as the last
  // frame that gave them had them.
  uint8_t hostQpTables_[96] = {};
  uint8_t reconFormat_ = 0;       // init byte 0x2BB6: the compressed reconstruction's format bits
  uint32_t mbRecords_[2] = {};    // init words 0x2AB4 and 0x2AB8: the 16-byte macroblock record buffers
  uint8_t sourceFormat_ = 0;      // init byte 0x2BF3: the source channels' format bits
  uint32_t featureBits_ = 0, word2C_ = 0, word2C50_ = 0, word2C54_ = 0, modeRestrictionValue_ = 0;
  uint8_t flag0024_ = 0;
  uint32_t avgVar_[2] = {1000, 1000}, prevVarSum_[2] = {}, prevQp_[2] = {};
  uint8_t mbInput_[880] = {}, intraEst_[1896] = {}, motionEst_[2352] = {}, modeDecision_[2480] = {},
          reconLuma_[636] = {}, reconChroma_[1612] = {}, cavlc_[1264] = {};
  davev_syntax::SliceCommonState slices_{};
  uint32_t codedFrames_ = 0;
  // Frames rate control has accounted at the pipe's end (0x2C21).
  uint32_t pipeAccounted_ = 0;
  bool defaultsApplied_ = false;
  bool initialised_ = false;  // the last initialisation ran to its end
  AvcParams p_{};
  davev_syntax::H264SequenceHeaderParams sps_{};
  davev_syntax::H264PictureHeaderParams pps_{};
  davev_rc::CRateControl rc_;
  bool rcReady_ = false;
  davev_rc::CFrameType frameType_;
  bool frameTypeReady_ = false;
  davev_dpb::H264VideoEncoderDPB* dpb_[2] = {};
  alignas(davev_dpb::H264VideoEncoderDPB) uint8_t dpbStorage_[2][sizeof(davev_dpb::H264VideoEncoderDPB)];
  RegWrite coeffCancel_[kCoeffCancelRegs] = {};
  RegWrite roundingI_[kRoundingRegs] = {}, roundingPB_[kRoundingRegs] = {};
  RegWrite scaling_[kScalingRegs] = {};
  uint32_t modeTable_[3][kModeRows][kModeWords] = {};
  uint32_t modeDecisionQp_[kQps][2] = {};
  uint32_t intraEstQp_[kQps][3] = {};
  uint32_t intraModes_[2][3] = {};
};

// Puts the 24 co-located records round a resumed run's first macroblock
// (12 before it, 12 from it on) back in raster order.
void StitchColocated(uint8_t* records);

// The decoded picture buffer's decisions into the slice header: reference
// marking, frame_num, the list-0 modification and the marking operations.
void ApplyReferences(const davev_dpb::ReferenceFrameInfoData& r, bool idr, davev_syntax::H264SliceHeaderParams* s);

// Where the pipe's entropy unit keeps the shared slice header: the NAL
// header byte, the header's length in bits, its bytes (each bit-reversed)
// and the macroblocks per slice.
enum SliceHeaderBlock : uint32_t {
  kShbBase = 0x12C4000,
  kShbNalByte = 0,
  kShbBits = 4,
  kShbBytes = 8,
  kShbMbsPerSlice = 108,
};
// Source, picture size and output registers of the pipe and transcoder.
enum FrameRegister : uint32_t {
  kRegPicSizeInMbs = 0x1110004,
  kRegSourceLuma = 0x1120010,
  kRegSourceLumaStride = 0x1120014,
  kRegSourceChroma = 0x1120090,
  kRegSourceChromaStride = 0x1120094,
  kRegOutputAddress = 0x113054C,
  kRegOutputSize = 0x1130550,
  kRegTranscodeBytes = 0x12EA098,
  kRegTranscodeStatus = 0x12EA08C,
  kRegTranscodeErrorCode = 0x12EA0AC,  // with its value at +4
  kCavlcSatdIntra = 0x12C4000 + 80,    // the CAVLC unit's results of the run
  kCavlcSatdInter = 0x12C4000 + 88,
};
// Fields of the picture-management record both codecs read.
using enum davev::PicMgmtOffset;

// The 4x4 and 8x8 zig-zag (frame) scans: raster position of scan entry k.
extern const uint8_t kZigZag4x4[16];
extern const uint8_t kZigZag8x8[64];

}  // namespace davev_h264
