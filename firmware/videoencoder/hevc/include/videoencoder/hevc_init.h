// The set-up half of the HEVC codec controller: defaults once per
// controller, then per initialisation command the parameter-set records
// copied from the command, the encoding parameters read and checked
// against what the pipe's two row engines can code, rate control and the
// decoded picture buffer set up, the VPS, SPS and PPSs (further PPS ids
// with the built-in scaling lists) written and copied into the host's
// header buffer, and the derived sizes and register images kept.
#pragma once

#include <cstdint>

#include "videoencoder/hevc_dpb.h"
#include "videoencoder/hevc_records.h"
#include "videoencoder/hevc_rps.h"
#include "videoencoder/hevc_slice_prepare.h"
#include "videoencoder/host_memory.h"
#include "videoencoder/frame_type.h"
#include "videoencoder/global_motion.h"
#include "videoencoder/rate_control.h"
#include "videoencoder/static_area.h"
#include "videoencoder/stitching.h"

namespace davev_syntax {
class HEVC_RPS;
}  // namespace davev_syntax

namespace davev_hevc {

using davev_syntax::HEVC_PICTURE_HEADER_PARAMS;
using davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS;
using davev_syntax::HEVC_VIDEO_HEADER_PARAMS;

inline constexpr uint32_t kMaxPpsIds = 9;
// B frames between two anchors the reference-set choice knows (GOP_M 5).
inline constexpr uint32_t kMaxHevcBFrames = 4;
inline constexpr uint32_t kUnsetPpsId = 0xCDCDCDCD;  // an entry of the id table the host left unset
inline constexpr uint32_t kNoFrameYet = 0xCDCDCDCD;  // the previous frame type before any frame
// The slice's part of the reference-set record in an encode command.
inline constexpr uint32_t kSliceRpsBytes = 820;
inline constexpr uint32_t kSliceRpsAt = 25312;  // its place in HEVC_RPS_PARAMS

struct HevcParams {
  uint32_t clientId, verbose, hwVersion;
  uint8_t mcpuControlOff, mcpuEnable, lowResMeEnable;
  uint8_t secondUnit;  // the reference unit's second instance (0x11F0000) is programmed too
  // The packed reference layout (the reference-format flag 0x2BB5 the
  // H.264 encoder reads too) and its format bits (0x2BB6), with its plane
  // offset (the msb plane), row stride and lsb plane.
  uint8_t packedLayout, layoutFormat;
  uint32_t layoutOffset, layoutStride, layoutLsbPlane;
  uint32_t lookAheadPass;
  uint32_t width, height, widthMbs, heightMbs, widthCtbs, heightCtbs;
  uint32_t chromaFormat, bitDepth, qpBdOffset, pixelFormat, chromaSizeFactor, inputBitDepth;
  uint8_t pixPck;  // `pix_pck` (payload 11016): the source fetch's packing byte, as the H.264 encoder's 0x2B20
  uint32_t maxPicOrderCntLsb;
  uint8_t largePicture;
  uint32_t rowsPerSliceMapEntry;
  uint32_t rcFlag, idrPeriod, bFrames, lowDelay;
  uint8_t useCavlcBits, useFrameDrop;
  uint32_t fixedQp[3];
  uint32_t staticSel;
  uint8_t qpModulation, qpModRefresh, flatArea, perceptual;
  // Extreme-luma QP: with perceptual optimisation the flat-area byte.
  uint8_t extremeLuma;
  // The mode decision's tuning switch (with it the input stage's QP word
  // takes its 0x9904 form) and the skip mode of P and B slices.
  uint8_t tuningSwitch;
  uint32_t skipMode;
  // Switches the micro-controllers' feature words carry: lambda modulation
  // (the firmware then writes no lambda register), chroma QP modulation,
  // the firmware override, the variance and de-ringing QP modulation, and
  // feature bit 15's crop rule; `numFPCPUCand`, the visible window, the
  // mode decision's first word.
  uint8_t lambdaMod, qpModChroma, fwOverride, vQpMod, deRQpMod, noCropCheck;
  uint32_t numFpcpuCand, visibleX, visibleY, visibleWidth, visibleHeight, md5Word;
  uint32_t ppsIds[kMaxPpsIds], ppsIdCount;
  uint32_t headerBits;  // VPS + SPS + PPSs
  uint32_t numRefFrames;
  uint32_t hierarchicalMode;
  // Valid (cropped) picture.
  uint32_t validWidthMbs, validHeightMbs, validWidth8, validHeight8, validMbs;
  uint8_t cropPresent, cropFlags;
  // Transcoder register images.
  uint32_t picSizeWord, sequenceWord, pictureWord;
  uint32_t halfRowLumaOffset, halfRowChromaOffset;
  // Buffers of the initialisation: coded buffers by index, the entropy
  // buffers (two per pipe context) and their sizes.
  uint32_t coded[5], codedSize[5];
  uint32_t entropy[8], entropySize[8];
  uint32_t searchRange;  // 0 to 7
  uint32_t meLowResLambda;  // `ME_LowResLambda`, in 1/1024
  uint32_t meFullPelLambda, meSubPelLambda;  // `ME_FullPelLambda`, `ME_SubPelLambda`
  uint32_t roundingMode;  // the rounding-offset mode (1, 2; others the slice type's pair)
  // SAO: `sao_enb_config`, `sao_rdd_off_offset_luma`, `sao_rdd_off_offset_chroma`,
  // `sao_eo_bo_offset_config` (0xFFFFFFFF: the bit depth's default).
  uint32_t saoEnable, saoRddLuma, saoRddChroma, saoEoBoConfig;
  // The statistics selection (bits 0 to 5 and 27 of the host's selection
  // word, each a flag of its own), the mode restriction (a maximum of
  // motion vectors per two macroblocks below 17) and the mode switches.
  uint8_t statsSel[6], statsSel27;
  uint8_t modeRestriction;
  uint8_t disableIntra4x4, disableIntra8x8, disableIntra16x16, disableSkip, disableIntra, skipThreshold, noBipred,
      pixelPacking;
  uint32_t transform8x8Mode;  // `mode_8x8_transform` as the host gives it (the pipe's programming prints it)
  // The static-area flag maps: kept at half horizontal resolution for
  // pictures wider than 1920 or at least 1089 high; their width in words.
  uint8_t staticHalf;
  uint32_t staticRowWords;
  // Frames split over both pipe contexts: CTU rows per context (10, 20 or
  // 30 by the picture's height), the context height in macroblock rows and
  // each CTU row's context run; 0 rows when frames are not split.
  uint8_t copyFromOtherContext;
  uint32_t rowsPerContext, contextHeightMbs;
  uint8_t contextOfRow[256];
};

// A region of interest as the host gives it (64 bytes): a rectangle in
// units of iBase of the picture, its confidence, roll and yaw.
struct HevcRoiRecord {
  int32_t iX, iY, iWidth, iHeight, iBase;
  int32_t iConfidence, iRoll, iYaw;
  uint8_t reserved[32];
};
static_assert(sizeof(HevcRoiRecord) == 64);
// The same region in 16-pixel blocks.
struct HevcRoiBlocks {
  int32_t iX0, iY0, iX1, iY1, iWidth, iHeight;
};
inline constexpr uint32_t kMaxRegions = 10;  // the motion estimation's table
// The host's `count` regions of a width x height picture into the table:
// each rectangle scaled to the picture and into blocks, its confidence
// times 100; only regions above a confidence of 600 (after scaling) are
// taken, packed in the host's order, at most kMaxRegions of them (a
// larger count is not followed past the table); a region of base 0 is
// skipped. The number taken.
uint32_t ConvertRegions(const HevcRoiRecord* in, uint32_t count, uint32_t width, uint32_t height, HevcRoiRecord* kept,
                        HevcRoiBlocks* blocks);

// The lambda family of the pipe's stages, QP 0 to 63, modes 0 to 2
// (scales 0.57, 0.66, 0.73): the SSE lambda (at most 1,048,575), the SAD
// lambda, the motion-estimation lambda (QP 12 to 51) and the
// reconstruction lambda (the SAD lambda rounded to sixteens).
uint32_t LambdaSse(uint32_t mode, uint32_t qp);
uint32_t LambdaSad(uint32_t mode, uint32_t qp);
uint32_t LambdaMe(uint32_t qp);
uint32_t LambdaRecon(uint32_t mode, uint32_t qp);
// The low-resolution search's four cost words for a lambda (in 1/1024):
// with L the lambda, a, b and c its 8-, 9- and 10-bit roundings, then the
// three derived words; written four times each (one per reference slot)
// from 0x1150134 on. The stage writes them with ME_LowResLambda x
// LambdaMe(pass QP); without the stage the motion estimation's set-up does.
void LowResLambdaWords(uint32_t lambda, uint32_t words[4]);
void WriteLowResLambdas(uint64_t gpr, uint32_t lambda);
// A reference's low-resolution scale from its luma weight and the luma
// log2 denominator: 1024 for a weight of 0, -(1024 << d) for -1, else
// (1024 << d) / w (signed).
int32_t LowResScale(int32_t weight, uint32_t log2Denom);
// The samples the quarter-resolution picture of a width x height frame is
// padded by (to multiples of 16 in both directions).
uint32_t LowResPadding(uint32_t width, uint32_t height);
// A quantisation weight as the units take it: w | (65536 / w) << 16.
uint32_t WeightWord(uint32_t weight);
// The variance-class QP look-up tables at 0x1170140 (16 entries, `count1`
// of them from the table, the rest 0) and 0x1170180 (8 entries, `count2`,
// the rest 0xFFFF), scaled by `scale` / 1024.
void generateQpLutVarForHardware(uint64_t gpr, uint32_t scale, uint32_t count1, uint32_t count2);

// QP modulation of a frame: the tent value (QP below 16; 15 up to 20; 35 -
// QP up to 34; then 0); the low-variance classes that may lower QP (4 on a
// reset frame, else (average + 7) / 14 up to 7, less the data-rate-limit
// range); the 16 low and 8 high class thresholds from the average variance
// (0xFFFFFFFF a disabled low class, 65535 an unused high one; six high
// classes on a reset frame); the flat-block minimum QP by the table's
// QP - offset + 12 index, clamped to it.
uint32_t QpTent(uint32_t qp);
uint32_t MinNegativeRange(bool resetFrame, uint32_t averageVariance, uint32_t rateLimitRange);
void ClassThresholds(uint32_t averageVariance, uint32_t minNegativeRange, bool resetFrame, uint32_t low[16],
                     uint32_t high[8]);
uint32_t FlatBlockMinQp(uint32_t qp, uint32_t qpBdOffset);
// The static-area QP by the same index; the low-variance mode by the
// unpredictability index (row) and the low-variance share / 5 (8 in the
// first 8 - row entries, then counting down), both clamped to 0..7.
uint32_t StaticAreaQp(uint32_t qp, uint32_t qpBdOffset);
uint32_t LowVarianceMode(uint32_t unpredictabilityIndex, uint32_t shareIndex);
// The input stage's bit-depth conversion word: 34 for a 10-bit source coded
// at 8 bits, 17 for an 8-bit source coded at 10 bits, else 0.
uint32_t BitDepthConversion(uint32_t sourceDepth, uint32_t codedDepth);

// With slices of c CTUs each from CTU 0 (the last to the picture's end):
// the slice that the last CTU of CTU row `row` belongs to.
uint32_t FixedSliceOfRow(uint32_t c, uint32_t widthCtbs, uint32_t heightCtbs, uint32_t row);

// The source's offsets in its buffer (picture words 2080 and 2084 with the
// 16-bit words at 2098 and 2100): x in the low half, y in the high.
uint32_t SourceOffsets(const uint8_t* picture);

// What one pipe context's frame keeps from its pipe start to its transcode.
struct HevcFrameState {
  uint32_t frameNumber, frameType, status;
  uint32_t output, outputSize, codedHeader;
  uint32_t outputIndex;  // the picture's buffer index (its size when none is given)
  uint32_t temporary[2];
  uint32_t ctuInfo;  // 0: none
  uint32_t qp;  // SliceQpY, one clamped value for the header and the registers
  uint8_t nonReference;
  uint32_t slices;  // slice count of the frame
  uint32_t rowsPerSegment;  // 0: every slice one segment
  uint32_t ctusPerSlice;    // slices of this many CTUs, which may end inside a row (0: the slice map)
  uint16_t temporalId;
  uint32_t poc;
  uint32_t staticSel;  // the static-area low-QP selection of the frame (0 in the look-ahead pass)
  uint32_t rcClient;   // rate control's client of the frame: 1 the look-ahead pass, 0 the main one
  // The run of rows the pipe covers: a frame switched out in its middle
  // continues in a later run (restart) from where the last one stopped.
  bool restart;
  uint32_t startRow;       // 16-row units
  uint32_t endCtbRow;      // one past the run's last CTU row
  uint32_t contextHeight;  // 16-row units, 0: the picture
  bool fastPath;           // a P frame after a P frame of the same set-up: only per-frame registers
  bool allIntraVariant;    // an all-intra frame after one of the same client: the pipe's short reset
  uint32_t searchRange;    // the frame's effective search range
  uint32_t satdIntra, satdInter;  // the run's SATD sums (Seb5 w7, w8), for rate control
  uint32_t pmWord1796;     // the picture-management word at byte 1796 (the mode decision's candidate word)
  uint8_t pmBytes1792[3];  // the picture-management bytes 1792 to 1794 (feature bits 14, 17 and 16)
  uint32_t pmWord1804;     // the picture-management word at byte 1804
  uint8_t pmByte1816;      // the picture-management byte at 1816
  // QP modulation the host may give per picture: the frame's average
  // block variance (picture word 1628, 0xFFFFFFFF: none, the image's own
  // running mean is used) and, with `bEnableQPModRefresh`, the 16 low- and
  // 8 high-variance class thresholds (picture words 1676 and 1644), where
  // the H.264 encoder's picture record holds them.
  uint32_t driverVariance;
  uint32_t hostLow[16], hostHigh[8];
  // Static-area selection 3's driver values (picture words 1760, 1764,
  // 1768, 1772 and 1780, where the H.264 encoder's picture record holds
  // them): the accumulation kind, a map given, the second value, the lower
  // delta and the share of valid macroblocks the marked ones may reach.
  uint32_t staticKind, staticMapGiven, staticSecond, staticLowerDelta, staticPercent;
  // The co-located motion buffer the pipe writes (picture word 2052, where
  // the H.264 encoder's picture record holds it; 0: none), and the
  // channels' buffers: the one it writes and the one it reads (the
  // reference's, picture word 1988), each 0 when the host gives none or it
  // does not lie whole in the shared memory.
  uint32_t colocated, colocatedOut, colocatedIn;
  // Per-macroblock luma-variance statistics are collected (both kinds
  // alike), into the buffer given (0: the channel is not started).
  bool perMbStats;
  uint32_t statsDma;
  // The per-CTU firmware data the pipe reads: asked for (by the
  // initialisation or the picture), its record size and buffer (0: the
  // channel is not started).
  bool fwDataAsked;
  uint32_t fwDataRecord, fwData;
  // The low-resolution stage's eight result buffers (picture words 2208 +
  // 4k) as the pipe's input, each 0 when it does not lie whole in the
  // shared memory from its channel's alignment shift on.
  uint32_t lowResResults[8];
  // The neighbour-information and neighbour-pixel buffers the pipe reads
  // and writes back (picture words 2140 and 2144), each 0 when the host
  // gives none or it does not lie whole in the shared memory.
  uint32_t nbrInfo, nbrPixels;
  // Without the low-resolution stage, the references' quarter-resolution
  // pictures (picture words 1892 and 1972 + 4i) the pipe's own unit
  // fetches, each 0 when the host gives none or it does not lie whole in
  // the shared memory.
  uint32_t lowResRefs[2][4];
  // With chroma and a luma depth above 8 bits, the second chroma planes
  // (the chroma lsb words: picture words 1876 and 1956 + 4i for the
  // references, 2048 for the reconstruction), each 0 when the host gives
  // none or it does not lie whole in the shared memory.
  uint32_t secondChromaRefs[2][4], secondChromaRecon;
};

// What the transcode runs of one frame have written so far.
struct HevcTranscodeState {
  uint32_t frameNumber;
  uint32_t written;  // bytes in the output buffer, padding included
  uint32_t records;  // slice records filled
  uint32_t padding;  // bytes before this run's data (the output aligned to 64)
  // The frame's runs so far, for rate control: bits and SATD sums.
  uint32_t bits, satdIntra, satdInter;
};

// The static-area task's side of the flag-buffer queue: a buffer queued
// wakes the task, which serves the queue (HevcCore::ServeStaticAreaQueue)
// and is waited for once per group result it completed. Without a port the
// controller's task serves the queue itself when the buffer is queued.
struct StaticAreaTaskPort {
  virtual ~StaticAreaTaskPort() = default;
  virtual void Signal() = 0;
  virtual void WaitDone() = 0;
};

// The static-area low-QP state of a stream: the flag buffers and their
// queue, the counts and the marks made from them, the kept map the
// motion estimation gets, the lower QP of the marked blocks and the
// frame-by-frame decision (IB mode) of when a map is sampled and sent.
struct HevcStaticAreas {
  static constexpr uint32_t kWords = davev_common::kCbp0FlagBufWords;
  davev_common::CavlcCbp0FlagBufQueue queue;
  uint32_t buffers[davev_common::kCbp0QueueEntries * kWords];
  davev_common::StaticAreaGrid grid;
  davev_common::StaticAreaQpState serve;
  uint64_t counts[kWords];
  uint32_t marks[kWords], marksMode2[kWords];
  uint32_t map[kWords];  // the kept flag map
  uint32_t words;        // words of a map: words per row x rows
  uint32_t kind;         // accumulation kind: 2 with selections 1 and 2, the frame's driver value with selection 3
  // The valid two-bit counters of each count word of a row, for the
  // accumulated count of selection 3.
  static constexpr uint32_t kMaskWords = 8;
  uint64_t masks[kMaskWords];
  // The sampling frames of a period of frames (the intra-block refresh
  // parameters): the frame counter runs 0 to period - 1.
  uint32_t period, start, sampleTwo, sampleThree;
  uint32_t frameCounter, handedOver, resultsTaken;
  uint32_t accum;      // flag buffers taken since the last map
  bool previousIsIdr;  // the last frame that set it was an I or IDR frame
  bool bufReset;       // the next flag buffer starts a new group
  uint32_t totalLowQpMb, lowerDeltaQp, lastLowerDeltaQp, prevQp;
  // The frame's decision: its IB mode (0 none, 1 send the kept map, 2 a
  // reference frame that takes a new map, 3 between), map state and the
  // QP lowering of its marked blocks.
  uint32_t ibMode, mapState, lowerDelta;
};

// What each pass (0 the main pass, 1 the look-ahead pass) keeps of its own
// frames for the next: the last frame's variance sum and the running
// average variance, the pipe's block statistics smoothed over frames, the
// last frame's counts and the flat-block floor of its last frame with flat
// areas.
struct HevcPassStats {
  // The pass's own frame counts, pipe and transcode (rate control numbers
  // each client's frames by them), and the variance sum of its frame so far.
  uint32_t pipeFrames, codedFrames, varianceSum;
  uint32_t lastVarianceSum, averageVariance;
  uint32_t smoothed[5];  // de-ringing, two block statistics, low-variance, a fifth (Seb5 w24-w28)
  uint32_t third;        // Seb5 w26 of the last frame, unsmoothed
  uint32_t flatCount, intraCount;  // Seb5 w23 and w9 of the last frame
  uint32_t flatMbMinQp;
  bool flatMbMinQpSet;
  // The pass's own modulation history: the flat-area QP of its last reset
  // frame, its unpredictability (100 to start), its last slice type (I to
  // start), its de-ringing strength and its intra reference QP.
  uint32_t initFlatAreaQp, unpredictability, prevSliceType, intraRefQp;
  float deRinging;
};

// QP modulation from frame to frame and the frame's results: the
// static-border offset, the flat-area QPs.
struct HevcQpModState {
  int32_t borderOffset;  // the static border's, -144 (-48 above 8 bits) to 80
  uint32_t flatMbMinQp;
  uint8_t lowVarSwitch;  // `lvQPMod`: the low-variance mode may lower QP
  // The frame's.
  uint32_t lowClasses, zeroVarianceQp, frameFlatQp, flatLevel, flatLimit, flatDelta, borderDelta;
  uint32_t extremeLumaQp;  // the flat floor with extreme-luma QP modulation, else 0
  // The frame's class thresholds, average variance, QP tent value and flat
  // class threshold, for the macroblock-input image.
  uint32_t low[16], high[8], averageVariance, tent, flatThreshold;
  bool flatFlag;
  uint32_t lowVarMode, deRingingMode, chromaLevel, staticAreaQp, staticBorderDeltaQp, flatFloor, cappedQp;
  uint32_t leftMask[3], rightMask[3];
};

class HevcCore {
 public:
  HevcCore();
  ~HevcCore();
  HevcCore(const HevcCore&) = delete;
  HevcCore& operator=(const HevcCore&) = delete;

  // Once per controller; later calls change nothing.
  void SetDefaultParameters();
  // 0xEE0000, 0xEE0005 (a parameter it cannot use: nothing is written to
  // the host) or 0xEE0003 (the header buffer is smaller than the headers:
  // nothing copied). `record` holds `size` bytes of the command.
  uint32_t InitEncodingParameters(const uint8_t* record, uint32_t size, uint32_t clientId, uint8_t mcpuControlOff,
                                  uint8_t mcpuEnable, uint32_t hwVersion, davev_common::HostMemoryPort* host);
  // Fills the PPS record's scaling-list data with the built-in lists.
  void GenerateScalingListDataPPS();
  void GetPicCropInfoFlag();
  // The initialisation's dump through the logger (`record` the command of
  // `size` bytes): verbose bit 0x10 the host's settings, bit 0x02 the
  // sequence and picture parameter records; "NULL video context!!!" when
  // there is no record.
  void DebugInit(const uint8_t* record, uint32_t size) const;
  // The slice-header parameters of pipe context `context` (verbose bit
  // 0x04) and the reference picture sets (0x200), as a frame starts.
  void DebugEncode(uint32_t context) const;
  // The encoder frame type of a frame the host left to the encoder.
  uint32_t DecideFrameType(uint32_t frameNumber);
  // The frame-type query of the flow controller for such a frame
  // (davev_rc::FrameTypeQuery with this stream's decider and, when it runs,
  // its rate control): the type and position into the frame-information
  // block, the temporal layer values and the refresh flag out.
  void QueryFrameType(uint8_t* frameInfo, const uint8_t* rcUpdate, uint32_t* gopInfo, uint16_t* layerA,
                      uint16_t* layerB, uint32_t* flag);
  bool Ready() const { return ready_; }

  const HevcParams& Params() const { return p_; }
  const HEVC_VIDEO_HEADER_PARAMS& Vps() const { return vps_; }
  const HEVC_SEQUENCE_HEADER_PARAMS& Sps() const { return sps_; }
  const HEVC_PICTURE_HEADER_PARAMS& Pps() const { return pps_; }
  const HEVC_RPS_PARAMS& Rps() const { return rps_; }
  davev_rc::CRateControl& RateControl() { return rc_; }
  bool RateControlReady() const { return rcReady_; }
  H265VideoEncoderDPB* Dpb() const { return dpb_; }
  H265VideoEncoderDPB* LrmeDpb() const { return lrmeDpb_; }
  // Data-rate-limit mode: rate control on, the transcoder's bits counted
  // (not the first entropy pass's), and the rate controller keeping its
  // data-rate limits.
  bool IsDataRateLimitMode() const;
  // Whether the last frame HandleDPBForFrameDrop saw was dropped.
  bool FrameDropStatus() const { return frameDropStatus_; }
  // At a frame's end in data-rate-limit mode: a P or B frame that the rate
  // controller dropped (with frame dropping on) becomes type 4, in its
  // CODED_DATA_HDR too, and the picture buffer goes back to where the
  // last kept frame left it; a kept frame's buffer state is what a later
  // drop goes back to.
  void HandleDPBForFrameDrop(uint32_t context, davev_common::HostMemoryPort* host);
  bool DefaultsSet() const { return defaultsSet_; }

  // Per frame, in the register window at `gpr`; `encode` is the flow
  // controller's copy of the encode command (its slice-header and
  // picture-management records completed in place), `context` the pipe
  // context (0 or 1). PipeStart decides the frame (with rate control on:
  // POC, reference set, picture buffer, slice preparation, QP), programs the
  // pipe and starts it: kOk, or kBadParameter with the stages run uncoded (a
  // frame type it cannot code, buffers outside the shared memory or too
  // small, a slice map it cannot follow, a reference request the buffer
  // refuses, no initialisation).
  uint32_t PipeStart(uint64_t gpr, uint8_t* encode, uint32_t context, davev_common::HostMemoryPort* host);
  // Programs the two transcode engines for the frame of `context` and
  // starts them.
  uint32_t TranscodeStart(uint64_t gpr, uint32_t context);
  // The run's rows (`sizes` in picture order) stitched into the output
  // buffer, every slice-segment header written into its header buffer with
  // its entry points, the slice records into the frame's CODED_DATA_HDR:
  // kOk, kOverflow (the output buffer or a header buffer too small: what
  // fits is written), kTranscoderError (the engines' error, or sizes that
  // disagree with their byte counts), or the pipe start's refusal.
  uint32_t TranscodeDone(uint64_t gpr, uint32_t context, const uint32_t* sizes, uint32_t sizeCount,
                         bool transcoderError, davev_common::HostMemoryPort* host);
  // The pipe's completion of `context`: true when the frame is done (the
  // pipe's row register at the last CTU row); the micro-controllers'
  // statistics accumulated into the frame's CODED_DATA_HDR (intra-coded,
  // inter-coded and skipped blocks, SATD sums, residual bits, variance) with
  // the header bits, frame number, type, non-reference mark and temporal id.
  bool PipeDone(uint64_t gpr, uint32_t context, davev_common::HostMemoryPort* host);
  // The low-resolution stage of a coded frame, in the same bands of rows
  // as the pipe: the context-select word, frame size, the band (start row,
  // height), the mode word and the start. Done when the unit's row
  // register reaches the picture's last row (rounded up to four); a band
  // that stops before moves the next run's start row on.
  // With the stage on, the frame's references are the quarter-resolution
  // pictures of the picture-management record's per-frame words (list 0,
  // one only with global motion and weighted prediction, then list 1, four
  // slots at most) with their scales; the source, the frame's own
  // quarter-resolution picture from the band's group of rows, the eight
  // statistics channels, the cost words of the pass's QP and the mode word
  // follow. At its end the statistics go into the slot of the frame, the
  // luma histogram is kept without the padding the unit counted, the
  // global-motion detectors' words with global motion on, and the slice of
  // the CTU row reached is what the notification reports.
  // Buffers outside the shared memory of `host` are not given to the unit.
  void ProcessLRMEStart(uint64_t gpr, const uint8_t* encode, uint32_t context, davev_common::HostMemoryPort* host);
  bool ProcessLRMEDone(uint64_t gpr);
  // The two DMA attribute bytes the flow controller hands over after an
  // initialisation (the configuration's two controller settings): the
  // first goes into the low-resolution stage's channel control words, the
  // second into the pipe's reference fetch and reconstruction channels.
  // The words of a frame's start message that its stages take, for the
  // stage started next: the low-resolution buffer index (the low bit of the
  // word after the pipe context, where the message carries the picture's
  // temporal ids) goes to bit 1 of the context-select word and the stage's
  // start word; with the fast-path permission word 0 (another client had
  // the pipe last) the frame takes no fast path and, with static areas on,
  // the reconstruction unit's block-SSD area changes hands.
  void SetStartWords(uint32_t lowResIndex, uint32_t fastPathPermission) {
    lowResIndex_ = lowResIndex & 1;
    fastPathPermission_ = fastPathPermission;
  }
  // The task the resets' lines name (0 without one).
  using TaskId = long (*)();
  void SetTaskId(TaskId id) { taskId_ = id; }
  // The client that last left its block-SSD state in the reconstruction
  // unit's area and that client's buffer, shared by every HEVC client of
  // the image (null: the area is not handed over).
  void SetBlockSsdOwner(int32_t* lastClient, void** lastBuffer) {
    ssdLastClient_ = lastClient;
    ssdLastBuffer_ = lastBuffer;
  }
  // Whether the frame collects per-macroblock luma-variance statistics:
  // always when forced; else a P or B frame with the every-frame switch,
  // or a reference P or B frame with the reference-frame switch.
  bool IsPerMbStatsLumaVarEnForCurFrame(const HevcFrameState& f, bool force) const;
  // The firmware-data channel's size for records of `record` bytes a CTU,
  // rounded up to 64.
  uint32_t FwDataSize(uint32_t record) const { return (p_.widthCtbs * p_.heightCtbs * record + 63) & ~63u; }
  // The statistics channel's size: 624 bytes a CTU, rounded up to 64.
  uint32_t StatsDmaSize() const { return (p_.widthCtbs * p_.heightCtbs * 624 + 63) & ~63u; }
  static constexpr uint32_t kBlockSsdArea = 0x1364040, kBlockSsdBytes = 3264;
  const uint8_t* BlockSsdBuffer() const { return blockSsd_; }
  void SetDmaAttributes(uint32_t first, uint32_t second) {
    dmaAttributes_[0] = uint8_t(first);
    dmaAttributes_[1] = uint8_t(second);
  }
  uint8_t DmaAttribute(uint32_t i) const { return dmaAttributes_[i & 1]; }
  uint32_t LrmeSliceNumber() const { return lrmeSliceNumber_; }
  const uint32_t* LrmeHistogram() const { return histogram_; }
  uint32_t LrmeStatistic(uint32_t slot, uint32_t k) const { return lrmeStats_[slot & 3][k & 7]; }
  uint32_t LrmeSlotWord(uint32_t context, uint32_t slot) const { return lrmeSlots_[context & 1][slot & 3]; }
  const uint32_t* GmvWords() const { return gmvWords_; }
  bool GmvWpEnabled() const { return gmvWpEnable_; }
  // The pipe's DMA base-address workaround for a luma size: the offsets
  // (0 or 64) for the even- and odd-numbered low-resolution result
  // channels, logged as the hang or pass case of each (unless `log` is
  // clear).
  static void DmaAlignment(uint32_t width, uint32_t height, uint32_t* evenOffset, uint32_t* oddOffset, bool log = true);
  // The bits of the last transcode run as rate control takes them.
  uint32_t TranscodeBits() const { return transcodeBits_; }
  // Whether the last transcode of `context` finished its frame.
  bool TranscodeFrameDone(uint32_t context) const { return xcFrameDone_[context & 1]; }
  const HevcFrameState& Frame(uint32_t context) const { return frames_[context & 1]; }
  const HEVC_SLICE_HEADER_PARAMS& SliceRecord(uint32_t context) const { return slice_[context & 1]; }
  // The slice number of the last CTU row the transcode finished.
  uint32_t LastSliceNumber(uint32_t context) const;
  // The rows are stitched by PIO DMA when the image gives the flags its
  // interrupt handler sets and a wait between two polls (and the
  // micro-controllers are on); each wait polls at most `spins` times. A DMA
  // error cancels the copies and the processor copies the rows instead; a
  // DMA that does not finish in time fails the frame (0xEE0007). Without
  // them the processor copies.
  void SetPioStitching(_sStitchingFlagsType* flags, StitchWait* wait, uint32_t spins = kPioSpins);
  // The stitch of the last frame fell back to the processor copy.
  bool PioFellBack() const { return pioFellBack_; }
  // With the stitching task (and PIO stitching on), every run hands its
  // rows to the task when the transcode starts (a resumed run's after the
  // output so far and its padding, with the room left), so they are copied
  // while it runs; its end waits for the task, and copies the rows itself
  // when the task failed (a row that would not fit is an overflow).
  void SetStitchingTask(StitchingTaskPort* task) { stitchTask_ = task; }
  // The last frame's rows were copied by the stitching task.
  bool TaskStitched() const { return taskStitched_; }
  // The static-area task: `task` serves the flag-buffer queue on a task of
  // its own (null: served in line).
  void SetStaticAreaTask(StaticAreaTaskPort* task) { staticTask_ = task; }
  // Serves every queued flag buffer; the group results completed.
  uint32_t ServeStaticAreaQueue();
  const HevcStaticAreas& StaticAreas() const { return static_; }

 private:
  uint32_t CodeFrame(uint64_t gpr, uint8_t* encode, uint32_t context, davev_common::HostMemoryPort* host);
  uint32_t DecideFrame(uint8_t* encode, uint32_t context);
  uint32_t CheckSlices(HEVC_SLICE_HEADER_PARAMS* s, HevcFrameState* f, davev_common::HostMemoryPort* host);
  void SetPipe(uint64_t gpr, const uint8_t* picture, uint32_t context);
  void SetPipe4PFrame(uint64_t gpr, const uint8_t* picture, uint32_t context);
  void PerFrameRegisters(uint64_t gpr, const uint8_t* picture, uint32_t context);
  void Start(uint64_t gpr, uint32_t context);
  // The micro-controllers' per-frame words: mode decision (QP, lambdas,
  // intra restriction, rounding offsets, mode tables), reconstruction and
  // loop-filter words; the fast path writes the QP and lambda words only.
  void SetFwParams(uint64_t gpr, uint32_t context);
  void SetMeFwParams(uint64_t gpr, uint32_t context);
  void SetMdRest(uint64_t gpr, uint32_t context);
  void SetBefFwParams(uint64_t gpr, uint32_t context);
  void SetLoopFilterWords(uint64_t gpr, uint32_t context);
  void StitchColocated(const HevcFrameState& f, davev_common::HostMemoryPort* host);
  // The bytes of a picture's co-located motion records (32 a CTU).
  uint32_t ColocatedBytes() const;
  // The chroma channels' stride (128, 256 or 512 bytes per 16 samples
  // across for 4:2:0, 4:2:2 and 4:4:4); the second plane's is a quarter.
  uint32_t ChromaStride() const;
  // The low-resolution unit's source fetch of the luma at `luma`.
  void LowResSource(uint64_t gpr, const uint8_t* picture, uint32_t luma) const;
  // Its fetch of a reference's quarter-resolution picture `lowRes` in
  // `slot` (with search ranges 4 and 5 also in the extra channel).
  void LowResFetch(uint64_t gpr, uint32_t slot, uint32_t lowRes, uint32_t searchRange) const;
  // Its output: the quarter-resolution picture `own` (0: none) from the
  // band at `startRow` (16-row units) on, and the statistics channels of
  // the context.
  void LowResOutput(uint64_t gpr, uint32_t own, uint32_t startRow, uint32_t context) const;
  // The input stage's QP modulation words (with QP modulation on) and its
  // source conversion registers (chroma, range by the range mode and the
  // source's bit depth).
  void SetQpModulation(uint64_t gpr, uint32_t context);
  // The frame's block statistics and the static-border offset at its end.
  void QpModulationAtPipeDone(uint64_t gpr, const HevcFrameState& f, const uint32_t* seb5);
  void StaticBorder(uint64_t gpr);
  void SetMdModeWords(uint64_t gpr, uint32_t context);
  void FeatureWords(uint32_t context, uint32_t words[2]) const;
  bool Windowed() const;
  void ConfigureMcpuImages(uint64_t gpr, uint32_t context);
  void ConfigureNoMcpus(uint64_t gpr, uint32_t context);
  uint32_t PictureWordFor(uint32_t ppsId) const;
  void SetSourceConversion(uint64_t gpr, uint32_t rangeMode, uint32_t sourceDepth, uint32_t qp);
  // The static areas of a stream set up (selection 1 to 3), the frame's
  // decision and map before the pipe runs, the flag words taken after it.
  void InitStaticAreas(uint32_t frameRate);
  void StaticAreaDecision(uint64_t gpr, uint32_t context);
  void StaticAreasAtPipeDone(uint64_t gpr, const HevcFrameState& f, davev_common::HostMemoryPort* host);
  void SendMap(uint64_t gpr, const uint32_t* map);

 public:
  uint32_t AverageVariance(uint32_t pass = 0) const { return pass_[pass & 1].averageVariance; }
  const HevcPassStats& PassStats(uint32_t pass) const { return pass_[pass & 1]; }
  uint32_t ZeroVarianceQp() const { return zeroVarianceQp_; }
  const HevcQpModState& QpModulation() const { return qpm_; }

 private:
  long Task() const { return taskId_ ? taskId_() : 0; }
  void SetLRME(uint64_t gpr, const uint8_t* encode, uint32_t context, davev_common::HostMemoryPort* host);
  void ManageLrmeDPB(const uint8_t* encode, uint32_t own);
  void processLowResMeStats(uint64_t gpr, uint32_t width, uint32_t height);
  void WeightsAndGlobalMotion(uint64_t gpr, uint32_t context);
  void WriteWeightRegisters(uint64_t gpr, const davev_common::KODO_PRED_WEIGHT_TABLE& t, int32_t deltaChromaDenom,
                            const uint32_t slots[4]) const;
  // Without the low-resolution stage: its fetch constants, and the weight
  // registers of the pipe's slots from the slice's own pred_weight_table.
  void SliceWeights(uint64_t gpr, uint32_t context) const;
  // Whether the stage computed the weights of frame `frameNumber`.
  bool StageWeighted(uint32_t frameNumber) const;
 public:
  // The weights the low-resolution stage computed for frame `frameNumber`
  // into its slice record's prediction weight table (nothing when the stage
  // computed none for that frame).
  void ApplyLowResWeights(HEVC_SLICE_HEADER_PARAMS* s, uint32_t frameNumber) const;
  // The pipe's global-motion words of frame `frameNumber` (with global
  // motion on, from the stage's detectors of its lists).
  void ProgramGlobalMotion(uint64_t gpr, uint32_t frameNumber) const;
  const davev_common::globalMotionDetector& GlobalMotion(uint32_t list) const { return gmv_[list & 1]; }
 private:
  void ProcessPipeReset(uint64_t gpr, bool fastPath);
  void SelectContext(uint64_t gpr, uint32_t context);
  // An all-intra frame that takes the pipe's short reset.
  bool AllIntraVariant(const uint8_t* picture) const;
  uint32_t ContinueFrame(uint64_t gpr, uint8_t* encode, uint32_t context);
  uint32_t RcrFifoPush(uint64_t gpr);
  uint32_t Stitch(uint64_t gpr, const uint32_t* sizes, uint32_t rows, uint32_t to, const HevcFrameState& f,
                  davev_common::HostMemoryPort* host);
  uint32_t PioStitch(uint64_t gpr, const uint32_t* sizes, uint32_t rows, uint32_t to, const HevcFrameState& f,
                     bool* failed);
  uint32_t CpuStitch(const uint32_t* sizes, uint32_t rows, uint32_t to, const HevcFrameState& f,
                     davev_common::HostMemoryPort* host);
  uint32_t WriteSliceHeadersHevc(uint64_t gpr, const uint32_t* sizes, uint32_t firstRow, uint32_t endRow, uint32_t context,
                                 davev_common::HostMemoryPort* host);
  // Slice segment `index`'s header from the context's slice record into
  // its header buffer, and its slice record: `data` bytes of the run's
  // data from `*offset`, which moves past them.
  uint32_t PutSliceHeader(uint32_t context, uint32_t index, uint32_t data, uint32_t* offset,
                          davev_syntax::HEVC_RPS* view, davev_common::HostMemoryPort* host);
  // Fixed-size slices: the run's sizes are the parts of its rows, merged
  // from the two engines' queues (engine 0's on the even entries while
  // both have some); each engine's parts kept in `rowParts_` and each
  // row's sum in `rowSizes_`. False when the count is not the parts' count.
  bool RowParts(const uint32_t* sizes, uint32_t count, uint32_t first, uint32_t rows, const HevcFrameState& f);
  // The next part of row `row` from its engine's parts (0 when none is left).
  uint32_t NextRowPart(uint32_t row, uint32_t first, uint32_t taken[2]) const;
  // The pipe's rows in a run from `startRow` (16-row units) for a context
  // height (0: the picture), a band of fewer than six rows left joining
  // it; `asked`, when given, the height asked for (at least 8).
  uint32_t RunHeight(uint32_t startRow, uint32_t contextHeight, uint32_t* asked = nullptr) const;
  uint32_t CheckCodingTree() const;
  void SetContextRows();
  uint32_t SetUpRateControl(const uint8_t* r);
  uint32_t RcReferences() const;
  uint32_t SetUpDpb(const uint8_t* r);
  uint32_t LowResStride() const;
  uint64_t LowResPictureBytes() const;
  // The bytes of one of the low-resolution stage's result buffers.
  uint32_t LowResResultBytes() const;
  uint32_t CheckBuffers(const uint8_t* r, davev_common::HostMemoryPort* host) const;
  uint32_t Headers(const uint8_t* r, davev_common::HostMemoryPort* host);

  // Everything in place (the controller that holds this lives on the
  // system's heap; nothing is taken per initialisation but two scratch
  // blocks freed before it returns).
  HevcParams p_;
  HEVC_VIDEO_HEADER_PARAMS vps_;
  HEVC_SEQUENCE_HEADER_PARAMS sps_;
  HEVC_PICTURE_HEADER_PARAMS pps_;
  HEVC_RPS_PARAMS rps_;
  davev_rc::CRateControl rc_;
  bool rcReady_ = false;
  davev_rc::CFrameType frameType_;
  bool frameTypeReady_ = false;
  bool ready_ = false;  // the last initialisation succeeded
  // An intra frame was coded since the initialisation: before it a P or B
  // frame has nothing to refer to.
  bool intraCoded_ = false;
  // The frame's look-ahead pass (picture word 1808, with a look-ahead
  // depth): the picture buffer's pass slot (1 for the main pass of such an
  // encode, word 2) and the look-ahead pass's index (1 for word 1).
  uint32_t passSlot_ = 0, lookAheadPassRcIndex_ = 0;
  // The frame number of the last CRA after the last IDR (0: none): the B
  // frames before it in output order, coded after it, lead it (RASL).
  uint32_t craFrame_ = 0;
  alignas(H265VideoEncoderDPB) unsigned char dpbStorage_[sizeof(H265VideoEncoderDPB)];
  H265VideoEncoderDPB* dpb_ = nullptr;
  // With rate control and the low-resolution stage: the stage's own
  // picture buffer (index mode, ping-pong), whose entries carry the
  // frames' quarter-resolution pictures.
  alignas(H265VideoEncoderDPB) unsigned char lrmeDpbStorage_[sizeof(H265VideoEncoderDPB)];
  H265VideoEncoderDPB* lrmeDpb_ = nullptr;
  // The frame the stage's references were found for and the two found
  // pictures (nearest earlier, nearest later; 0 when none): the runs of a
  // frame in parts keep them.
  uint32_t lrmeRcFrame_ = 0xFFFFFFFF, lrmeRcRefs_[2] = {};
  bool defaultsSet_ = false;
  // Per pipe context: the frame, its slice record and the slice's part of
  // the reference-set record as the host sent it.
  HevcFrameState frames_[2] = {};
  HEVC_SLICE_HEADER_PARAMS slice_[2];
  uint8_t sliceRps_[2][kSliceRpsBytes] = {};
  HevcCommonParams cp_;
  alignas(HevcReferenceSets) unsigned char setsStorage_[sizeof(HevcReferenceSets)];
  HevcReferenceSets* sets_ = nullptr;
  uint32_t codedFrames_ = 0;
  uint32_t pipeFrames_ = 0;
  // A frame whose pipe run stopped before its last row: its number, the
  // context that holds it and the row the next run starts at.
  struct Resume {
    bool active;
    uint32_t frameNumber, context, nextRow;
  } resume_ = {};
  HevcTranscodeState xc_ = {};
  uint32_t lrmeStartRow_ = 0, lrmeContext_ = 0, lrmeFrames_ = 0;
  // What the fast path compares with the frame before.
  // The last frame's type for the fast path; kNoFrameYet before a stream's
  // first frame.
  uint32_t previousType_ = kNoFrameYet, previousConfig_ = 0;
  int32_t previousL0_ = -2;
  uint32_t lrmeStats_[4][8] = {};
  // The low-resolution stage: global motion and weighted prediction (kept
  // once set), per context the slice of each CTU row, whether the run
  // resumed a frame, the start row of its run, the POC index, the slot
  // words and the weights of its references; the pass's QP, the slots the
  // last run scaled, the DMA attribute bytes, the slice of the last
  // notification, the histogram and the detectors' words.
  bool gmvWpEnable_ = false;
  uint8_t lrmeSliceMap_[2][davev_syntax::kSliceMapRows] = {};
  bool lrmeRestart_[2] = {};
  uint32_t lrmeStartRowOf_[2] = {}, lrmePocIndex_[2] = {};
  uint32_t lrmeSlots_[2][4] = {};
  davev_common::KODO_PRED_WEIGHT_TABLE weights_[2] = {};
  bool lrmeWeighted_[2] = {};
  uint32_t lrmePassQp_ = 0, lrmeValidSlots_ = 0;
  uint8_t dmaAttributes_[2] = {};
  uint32_t lowResIndex_ = 0, fastPathPermission_ = 1;
  int32_t* ssdLastClient_ = nullptr;
  void** ssdLastBuffer_ = nullptr;
  uint8_t* blockSsd_ = nullptr;  // this client's block-SSD state, once it has had the area
  // Hands the block-SSD area to this client when another had it.
  void SwapBlockSsdArea(uint64_t gpr);
  // The context-select word of the low-resolution stage and the pipe.
  uint32_t ContextSelect(uint32_t context) const {
    return lowResIndex_ << 1 | (context & 1) << 2 | (p_.largePicture ? 8u : 8u * p_.lowResMeEnable);
  }
  // The macroblock-input image as last written (its slice-map area keeps
  // the last map when a frame has one slice).
  uint32_t mbInputImage_[111] = {};
  uint32_t lrmeSliceNumber_ = 0;
  uint32_t histogram_[256] = {};
  uint32_t gmvWords_[21] = {}, gmvExtra_ = 0;
  // Per context: the references' and the frame's own quarter-resolution
  // pictures, slice type, list counts, frame number, the weights' syntax
  // elements and whether they are computed; per picture index the
  // statistics and the picture they belong to; the detectors.
  uint32_t lrmeRefs_[2][4] = {}, lrmeOwn_[2] = {}, lrmeSliceType_[2] = {}, lrmeCounts_[2][2] = {}, lrmeFrame_[2] = {};
  davev_common::PredWeightSEs wpSes_[2] = {};
  bool lrmeWeightsReady_[2] = {};
  davev_common::WpPictureStats wpStats_[davev_common::kWpPictures] = {};
  uint32_t wpAddress_[davev_common::kWpPictures] = {};
  davev_common::globalMotionDetector gmv_[2] = {};
  bool xcFrameDone_[2] = {};
  bool frameDropStatus_ = false;
  // The transcoder's entropy state at the last segment start of a run
  // (engine 1's 39 state words and its slice word), for a resumed run.
  static constexpr uint32_t kEntropyState = 0x13F0888, kEntropyStateWords = 39, kEntropySliceWord = 0x13F0924;
  uint32_t savedEntropy_[kEntropyStateWords + 1] = {};
  uint32_t transcodeBits_ = 0;
  uint32_t headerBits_ = 0;  // the last run's slice headers, without their start codes
  TaskId taskId_ = nullptr;
  uint32_t reconWords_[2] = {};  // the reconstruction channel's words 0x1130254 and 0x1130258 at the last pipe completion
  uint32_t sliceOffsets_[256] = {};  // the last run's slices' byte offsets in its data
  // Fixed-size slices' row parts: engine 0's, then engine 1's; each row's bytes.
  uint32_t rowParts_[davev_syntax::kSliceMapRows + 256] = {}, rowPartCount_[2] = {};
  uint32_t rowSizes_[davev_syntax::kSliceMapRows] = {};
  bool headerCharge_ = true;  // the parameter sets are charged to the first IDR
  uint32_t pipeCavlcBits_ = 0;  // the pipe's bit estimate of the frame so far (`bUseCAVLCBits`)
  uint32_t pipeSatd_[2] = {};   // the pipe's intra and inter SATD sums of the frame so far
  uint32_t zeroVarianceQp_ = 0;
  HevcPassStats pass_[2] = {};
  _sStitchingFlagsType* pioFlags_ = nullptr;
  StitchWait* pioWait_ = nullptr;
  uint32_t pioSpins_ = kPioSpins;
  bool pioFellBack_ = false;
  StitchingTaskPort* stitchTask_ = nullptr;
  bool taskStitching_ = false;  // the task holds the running transcode's rows
  bool taskStitched_ = false;
  HevcStaticAreas static_ = {};
  HevcQpModState qpm_ = {};
  StaticAreaTaskPort* staticTask_ = nullptr;
};


}  // namespace davev_hevc
