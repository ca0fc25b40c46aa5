// The encoder's host command protocol: the command record the host posts on
// "IO", the payload offsets of each command, the completion record the
// firmware sends on "IO_T2H", and the status words. The firmware and the
// host driver build from this one description.
//
// Every record is little-endian; offsets are bytes from the start of the
// command record.
#pragma once

#include <cstdint>
#include <cstring>

namespace davev {

// Command ids (the u16 at offset 4).
enum CommandId : uint32_t {
  kCmdConfig = 1,
  kCmdStart = 2,
  kCmdTrace = 3,  // only traced
  kCmdAvcInit = 4,
  kCmdHevcInit = 5,
  kCmdAvcEncode = 6,
  kCmdHevcEncode = 7,
  kCmdFlush = 8,
  kCmdStop = 9,
  kCmdComplete = 10,
  kCmdPowerDown = 11,
};

// Command header.
enum HeaderOffset : uint32_t {
  kOffId = 4,      // u16
  kOffStatus = 6,  // u16, the firmware writes 0 before it acknowledges
  kOffClient = 8,
  kOffCodec = 12,  // 0 H.264, 1 HEVC
  kOffTag = 16,    // copied into the completion
  kOffPayload = 24,
};
constexpr uint32_t kHeaderSize = 24;
constexpr uint32_t kCommandArea = 131072;  // what the host reserves for one record

enum Codec : uint32_t { kCodecH264 = 0, kCodecHevc = 1 };

// Configuration (command 1).
enum ConfigOffset : uint32_t {
  kCfgMcpuControlOff = 24,  // u8
  kCfgMcpuEnable = 25,      // u8
  kCfgStageOverlap = 26,    // u8
  kCfgLrmeSync = 27,        // u8
  kCfgClockGatingRegister = 28,
  kCfgIoCadence = 32,
  kCfgIoT2hCadence = 36,
  kCfgControllerSetting0 = 40,  // u8
  kCfgControllerSetting1 = 41,  // u8
};

// Initialisation (commands 4 and 5): what the flow controller reads of the
// video parameters, and the client priority.
enum InitOffset : uint32_t {
  kInitWidth = 24,
  kInitHeight = 28,
  kInitLowResMeEnable = 11041,      // u8
  kInitPerSliceNotify = 11232,      // u8
  kInitIdrPeriod = 11260,
  kInitBitRate = 11256,             // bits per second
  kInitTargetFrameRate = 11276,     // frames per second wanted; below the frame rate: thinning
  kInitFrameRate = 11280,           // frames per second
  kInitRateControlMode = 11284,     // 0 off, 1 on, 2 fixed QP
  kInitMinQp = 11312,               // 51 or more: no minimum
  kInitMaxQp = 11316,               // outside 1..51: 51
  kInitUseCavlcBits = 11297,        // u8
  kInitUseFrameDrop = 11298,        // u8 (HEVC): frames the rate control drops are dropped
  kInitAvcPriority = 14940,
  kInitHevcPriority = 128152,
};

// More of the H.264 initialisation record: what the H.264 controller reads
// besides the fields above (u32 unless marked).
enum AvcInitOffset : uint32_t {
  kAvcFeatureBits = 0x0020,
  kAvcModeRestriction = 0x0028,
  kAvcReconSet0 = 0x003C,  // + 8k, k < 16
  kAvcReconSet1 = 0x00C4,
  kAvcCoded = 0x0214,  // + 4i, i < 5
  kAvcCodedSize = 0x0228,
  kAvcCodedHeader = 0x0248,
  kAvcNbrInfo = 0x2ABC,
  kAvcNbrPixels = 0x2AC0,
  kAvcNbrData = 0x2AC4,
  kAvcCavlc = 0x2AC8,  // + 4k, k < 8
  kAvcCavlcSize = 0x2AE8,
  kAvcHeaderBuffer = 0x2B08,
  kAvcHeaderBufferSize = 0x2B0C,
  kAvcVerbose = 0x2B10,
  kAvcSearchRange = 0x2B18,      // u16
  kAvcDisableSkipMode = 0x2B1A,  // u8: P slices without skipped macroblocks
  kAvcDisableIntraMode = 0x2B1B, // u8: P and B slices without intra macroblocks
  kAvcIntraOff = 0x2B1C,         // u8: I slices coded as I_PCM
  kAvc8x8Mode = 0x2B24,
  kAvcSkipMode = 0x2B28,         // u16
  kAvcSkipCoeffCancel = 0x2B2A,  // u16
  kAvcCoeffCancelMode = 0x2B2C,  // u16
  kAvcRoundingMode = 0x2B68,
  kAvcSourceFetch = 0x2B20,      // u8
  kAvcAlternativeSource = 0x2BB4,  // u8
  kAvcReferenceFormat = 0x2BB5,  // u8
  kAvcReferenceFormatBits = 0x2BB6,  // u8: the packed layout's format bits
  kAvcLookAheadDepth = 0x2BE4,
  kAvcQpModulation = 0x2C18,     // u8
  kAvcCoeffTable = 0x2C1F,       // u8
  kAvcHostLuts = 0x2C20,         // u8
  kAvcFirstPassScale = 0x2C22,   // u8: with 0x2C21 the pipe's count is scaled, from 0.9
  kAvcFlatArea = 0x2C23,         // u8
  kHevcLowVarQpMod = 0x2C1C,     // u8: `lvQPMod`
  kAvcPerceptual = 0x2C25,       // u8
  kAvcLowerQp4Mb = 0x2C26,       // u8
  kAvcStaticSel = 0x2C28,
  kAvcClampMinQp = 0x2C38,  // 1: the minimum QP is clamped into 14..48
  kAvcClampMaxQp = 0x2C3C,  // 1: the maximum QP is clamped into 14..48
  kAvcLambda = 0x2C40,  // four factors in 1/1,024
  kAvcModeDecisionWord = 0x2C54,
  kAvcCavlcHeaderMode = 0x2C58,
  kAvcFixedQpI = 0x2C5C,
  kAvcFixedQpP = 0x2C60,
  kAvcFixedQpB = 0x2C64,
  kAvcSequenceRecord = 0x322C,  // H264SequenceHeaderParams, 1,708 bytes
  kAvcPictureRecord = 0x38D8,   // H264PictureHeaderParams, 388 bytes
  kAvcInitEnd = 0x38D8 + 388,
};

// More of the HEVC initialisation record (the scalar fields it shares with
// the H.264 record sit at the same offsets; u32 unless marked).
enum HevcInitOffset : uint32_t {
  kHevcBFrames = 48,
  kHevcLowDelay = 56,
  kHevcSaoEnable = 11080,      // `sao_enb_config` (payload 11056)
  kHevcSaoRddLuma = 11084,     // `sao_rdd_off_offset_luma`
  kHevcSaoRddChroma = 11088,   // `sao_rdd_off_offset_chroma`
  kHevcSaoEoBoConfig = 11092,  // `sao_eo_bo_offset_config`
  kHevcInputBitDepth = 11096,
  kHevcRoundingMode = 11112,   // the rounding-offset mode (payload 11088)
  kHevcMeFullPelLambda = 11328,  // `ME_FullPelLambda` (payload 11304)
  kHevcMeSubPelLambda = 11332,   // `ME_SubPelLambda`
  kHevcMeLowResLambda = 11336,   // `ME_LowResLambda`
  kHevcMaxNumRefFrames = 11108,
  kHevcContextSwitch = 38,  // u8: frames may be split over both pipe contexts
  kHevcSwitches = 11028,    // u8 x 4: intra 4x4, 8x8 and 16x16 off, inter 4x4 restricted
  kHevcSkipSwitches = 11034,  // u8 x 3: skip off, intra off in P and B, PCM in intra slices
  kHevcSkipThreshold = 11038,  // u8 x 3: skip threshold, no bi-prediction, pixel packing
  kHevcSecondUnit = 11042,     // u8: the second instance of the reference unit (0x11F0000) is programmed too
  kHevcSkipMode = 11048,       // u16: `skip_mode` of P and B slices (1 or 2)
  kHevcTuningSwitch = 11295,   // u8: the 0x9904 form of the input stage's QP word and the first tuning set
  kHevcFwOverride = 36,        // u8: `bEnableFwOverride`
  kHevcNumFpcpuCand = 11060,   // `numFPCPUCand`
  kHevcVisible = 11064,        // `visible_offx`, `visible_offy`, `visible_width`, `visible_height`
  kHevcMd5Word = 11116,        // the word the mode decision's image begins with (payload 11092)
  kHevcNoCropCheck = 11251,    // u8 (payload 11227): feature bit 15 of the second word ignores the crop
  kHevcQpModChroma = 11289,    // u8: `bEnableQPModChroma`
  kHevcLambdaMod = 11290,      // u8: `bEnableLamdaMod`
  kHevcVQpMod = 11291,         // u8: `vQPMod`
  kHevcDeRQpMod = 11293,       // u8: `deRQPMod`
  kHevcPpsIds = 11192,      // nine ids
  kHevcPpsIdCount = 11228,
  kHevcVpsRecord = 12844,   // HEVC_VIDEO_HEADER_PARAMS, 71,712 bytes
  kHevcSpsRecord = 84556,   // HEVC_SEQUENCE_HEADER_PARAMS, 7,836 bytes
  kHevcPpsRecord = 92392,   // HEVC_PICTURE_HEADER_PARAMS, 9,628 bytes
  kHevcRpsRecord = 102020,  // HEVC_RPS_PARAMS, 26,132 bytes
};

// Encode (commands 6 and 7).
enum EncodeOffset : uint32_t {
  kAvcPicMgmt = 2752,
  kAvcCodedHeaderAddress = 4948,
  kAvcFrameNumber = 4992,
  kAvcFrameType = 4996,
  kAvcRcUpdate = 2756,
  kAvcContextControl = 5688,  // context height in rows of 16, force-stop, third word
  kHevcPicMgmt = 20864,
  kHevcCodedHeaderAddress = 23060,
  kHevcFrameNumber = 23104,
  kHevcFrameType = 23108,
  kHevcRcUpdate = 20868,
  kHevcLookAheadPass = 22672,
  kHevcFirstCopyEnd = 2428,  // HEVC copies [0, 2428) and [20864, 24632)
};
// Fields of an HEVC encode command beyond its records (offsets in it).
enum HevcEncodeOffset : uint32_t {
  kHevcContextControl = 23800,  // context height in rows of 16, force-stop, third word
  kHevcSliceRps = 23812,        // the slice's 820-byte reference-set part
  kHevcPicMgmtBytes = 23800 - 20864,
};
// Fields of the picture-management record both codecs read (offsets in it).
enum PicMgmtOffset : uint32_t {
  kPmSourceLuma = 2056,
  kPmSourceLumaStride = 2060,
  kPmSourceChroma = 2064,
  kPmSourceChromaStride = 2068,
  kPmFwData = 2072,    // the per-macroblock firmware data the pipe reads
  kPmFwDataFlag = 1804,  // u8: the picture's firmware data (its small records)
  kPmStatsDma = 2076,  // the per-macroblock statistics buffer
  kPmNbrInfo = 2140,    // the neighbour-information buffer (H.264: a ring of one macroblock row)
  kPmNbrPixels = 2144,  // the neighbour-pixel buffer (H.264: a ring)
  kPmTranscodeNbr = 2148,  // H.264: the transcoder's neighbour data (read and written)
  kPmEntropy = 2152,    // eight entropy buffers (H.264: engine e of context c at 2e + c)
  kPmOutputSizeGiven = 2184,
  kPmOutputIndex = 2188,
  kPmOutput = 2192,
  kPmCodedHeader = 2196,
  kPmOutputSize = 2200,
  kPmRecordSize = 2240,
  kPmGmvWp = 1812,          // u8: global motion and weighted prediction in the low-resolution stage
  kPmLowResOwn = 2204,      // the frame's own quarter-resolution picture (the reconstruction's per-frame word)
  kPmLowResResults = 2208,  // + 4k, k < 8: the low-resolution stage's result buffers
  kPmColocatedOut = 2052,     // the co-located motion buffer the pipe writes (32 bytes a CTU for HEVC)
  kPmColocatedIn = 1988,      // the co-located motion buffer the pipe reads (the reference's)
  kPmAverageVariance = 1628,  // the frame's average block variance, 0xFFFFFFFF: none given
  kPmHostHighClasses = 1644,  // 8 words: the host's high-variance class thresholds
  kPmHostLowClasses = 1676,   // 16 words: the host's low-variance class thresholds
  // Static-area selection 3: the driver's values of the picture.
  kPmStaticKind = 1760,        // the accumulation kind (1 restart the counts, 2 a map, 3 none)
  kPmStaticMapGiven = 1764,    // kind 2: the kept map is sent as it stands (0: made from the counts)
  kPmStaticSecond = 1768,      // kind 2: the second static-area value, for the motion estimation
  kPmStaticLowerDelta = 1772,  // kind 2: the QP lowering of the marked blocks
  kPmStaticPercent = 1780,     // kind 2: the share (%) of the valid macroblocks the marked ones may reach
};
// Fields of the HEVC picture-management record (offsets in it) beside the
// ones both codecs share: the two transcode engines' temporary buffers, the
// size each holds, and the CTU-information buffer.
enum HevcPicMgmtOffset : uint32_t {
  kPmTemporary0 = 2400,
  kPmTemporary1 = 2404,
  kPmTemporarySize = 2408,
  kPmCtuInfo = 2412,
  kPmFastPath = 2416,  // u8: the P-frame fast path is allowed
  kPmAllIntraFullReset = 2417,  // u8: an all-intra stream's frame gets the pipe's whole reset (0: the short one)
  kPmConfigWord = 2420,  // the frame's configuration word (the fast path needs it unchanged)
};
// CODED_DATA_HDR's slice records (from +184, 536 bytes each).
inline constexpr uint32_t kSliceRecords = 256, kSliceRecordAt = 184, kSliceRecordSize = 536;
enum SliceRecordOffset : uint32_t {
  kSliceSize = 0,
  kSliceRemoved = 524,  // u8: padding bytes at the end of the slice's data
  kSliceHeaderAddress = 528,
  kSliceHeaderLength = 532,  // bytes, start code included
};

// Offset of the frame-information block within the picture-management record.
constexpr uint32_t kPicMgmtFrameInfo = 2240;
constexpr uint32_t kAvcEncodeSize = 5704;
constexpr uint32_t kHevcEncodeSize = 24632;

// Flush (8) and completion request (10).
enum MiscOffset : uint32_t {
  kFlushMode = 24,         // u8
  kCompleteFrame = 24,
  kCompleteQueue = 28,     // 0 or 1
};

// Frame types as the encoder reads them.
enum FrameType : uint32_t {
  kFrameI = 0,
  kFrameP = 1,
  kFrameB = 2,
  kFrameIdr = 3,
  kFrameFlushed = 4,  // written into CODED_DATA_HDR for a frame ended by flush or stop
  kFrameDecide = 5,
  kFrameRefB = 11,
};
inline bool IsBFrame(uint32_t type) { return type == kFrameB || type == kFrameRefB; }

// CODED_DATA_HDR, the host's per-frame statistics record.
constexpr uint32_t kCodedHeaderSize = 137460;
enum CodedHeaderOffset : uint32_t { kCodedZeroWords = 68, kCodedFrameNumber = 72, kCodedFrameType = 76 };

// Completion codes and the completion record.
enum CompletionCode : uint32_t {
  kDoneConfig = 0xE01,
  kDoneStart = 0xE02,
  kDoneInit = 0xE04,
  kDoneFrame = 0xE05,
  kDoneFlush = 0xE06,
  kDoneStop = 0xE07,
  kDoneComplete = 0xE08,
  kDoneSlice = 0xE09,
};
enum NotificationOffset : uint32_t {
  kNoteCode = 4,  // u16
  kNoteClient = 8,
  kNoteTag = 16,
  kNoteError = 24,          // 28-byte records
  kNoteCompleteFrame = 24,  // 0xE08 (36 bytes)
  kNoteCompleteQueue = 28,
  kNoteCompleteError = 32,
  kNoteSliceStatus = 24,    // 0xE09 (32 bytes)
  kNoteSliceNumber = 28,
};
constexpr uint32_t kNoteSize = 28;
constexpr uint32_t kNoteCompleteSize = 36;
constexpr uint32_t kNoteSliceSize = 32;
constexpr uint32_t kNotificationSlots = 24;
constexpr uint32_t kNotificationSlotSize = 256;

enum Status : uint32_t {
  kOk = 0xEE0000,
  kNotQueued = 0xEE0001,
  kNotRegistered = 0xEE0002,
  kHeaderBufferSmall = 0xEE0003,
  kOverflow = 0xEE0004,
  kBadParameter = 0xEE0005,
  kTranscoderError = 0xEE0007,
};

// The least a command's record must hold for its handler to read what it
// reads: the header and the payload fields. 0 for ids without a handler.
inline uint32_t MinimumRecordSize(uint32_t id) {
  switch (id) {
    case kCmdConfig: return kCfgControllerSetting1 + 1;
    case kCmdStart: case kCmdStop: case kCmdTrace: case kCmdPowerDown: return kHeaderSize;
    case kCmdAvcInit: return kInitAvcPriority + 4;
    case kCmdHevcInit: return kInitHevcPriority + 4;
    case kCmdAvcEncode: return kAvcEncodeSize;
    case kCmdHevcEncode: return kHevcEncodeSize;
    case kCmdFlush: return kFlushMode + 1;
    case kCmdComplete: return kCompleteQueue + 4;
    default: return 0;
  }
}

// The completion code of a command, 0 for those without one.
inline uint32_t CompletionOf(uint32_t id) {
  switch (id) {
    case kCmdConfig: return kDoneConfig;
    case kCmdStart: return kDoneStart;
    case kCmdAvcInit: case kCmdHevcInit: return kDoneInit;
    case kCmdAvcEncode: case kCmdHevcEncode: return kDoneFrame;
    case kCmdFlush: return kDoneFlush;
    case kCmdStop: return kDoneStop;
    case kCmdComplete: return kDoneComplete;
    default: return 0;
  }
}

// The start-up handshake on GPIO registers 0 to 3 and IPI bit 0: the image
// writes the channel count, the channel table's size, 256 and the host
// value, and sets IPI 0; the host answers each IPI by raising IPI 0 back.
// The host gives its region (GPIO 0/1 address, GPIO 2 length), then the
// address of its boot record in it; the image answers the table's address
// and the host writes kReadyWord into GPIO 3.
inline constexpr uint32_t kReadyWord = 0x4B4F444F;  // "KODO"
inline constexpr unsigned kReadyRegister = 3;
inline constexpr uint32_t kBootRowSize = 256;
enum BootRecord : uint32_t {
  kRecTableLow = 8,
  kRecTableHigh = 12,
  kRecRegionLow = 28,
  kRecRegionHigh = 32,
  kRecRegionSize = 36,
  kRecValue = 40,
  kRecWordCount = 80,
  kRecWords = 84,
};
inline constexpr uint32_t kMaxBootWords = 256;

// Little-endian field access in a record.
inline uint32_t Get32(const void* record, uint32_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, 4);
  return value;
}
inline uint16_t Get16(const void* record, uint32_t offset) {
  uint16_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, 2);
  return value;
}
inline uint8_t Get8(const void* record, uint32_t offset) { return static_cast<const uint8_t*>(record)[offset]; }
inline void Put32(void* record, uint32_t offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, 4);
}
inline void Put16(void* record, uint32_t offset, uint16_t value) {
  std::memcpy(static_cast<uint8_t*>(record) + offset, &value, 2);
}
inline void Put8(void* record, uint32_t offset, uint8_t value) { static_cast<uint8_t*>(record)[offset] = value; }

}  // namespace davev
