// The records the focus filter and its engine exchange with capture, the
// phase-detection filter, the blur measure and the host. Every record is a
// block of bytes with named offsets: the layouts are the peers' (capture
// echoes the focus record back inside the frame metadata, the host reads
// the shared records), so the code reads and writes them by offset and
// never relies on the compiler's packing. Host-shared records keep their
// 64-bit values as two 32-bit words, low word first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename T>
inline T AFGet(void const* base, size_t offset) {
  T v;
  std::memcpy(&v, static_cast<uint8_t const*>(base) + offset, sizeof v);
  return v;
}
template <typename T>
inline void AFPut(void* base, size_t offset, T v) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &v, sizeof v);
}

// --- the focus record (1,144 bytes) ------------------------------------------------
// One per processed frame on "AF2IC" and "AF2LC"; capture applies the lens
// request and returns the record it applied inside a later frame's
// metadata (its request, status, sequence, lens position and hold bytes).
struct sAFMetaData {
  static constexpr size_t kSize = 1144;
  // Capture's side of the applied copy.
  static constexpr size_t kStatus = 0;        // u16: request bits still being applied
  static constexpr size_t kRequest = 2;       // u16: 3 = move the lens to the target
  static constexpr size_t kSequence = 4;      // u16: the channel's request sequence
  static constexpr size_t kLensPosition = 6;  // u16: the lens position capture reached
  static constexpr size_t kTarget = 8;        // u16
  static constexpr size_t kValid = 10;        // u8: 1
  static constexpr size_t kDone = 11;         // u8
  static constexpr size_t kHold = 12;         // u8: capture holds the lens
  static constexpr size_t kPreFlash = 13;     // u8: a pre-flash frame
  static constexpr size_t kMainFlash = 14;    // u8: a main-flash frame
  static constexpr size_t kScanEnded = 15;    // u8
  static constexpr size_t kOneShotState = 16;      // u32
  static constexpr size_t kPeakTrackingState = 20;  // u32
  static constexpr size_t kPdafState = 24;         // u32
  static constexpr size_t kPdafActive = 28;        // u8
  static constexpr size_t kPdafConfidence = 32;    // f32
  static constexpr size_t kPdafEstimate = 36;      // f32
  static constexpr size_t kPdafFiltered = 40;      // f32
  static constexpr size_t kPdafTarget = 44;        // i16
  // Per-frame bytes of the filter.
  static constexpr size_t kFlashDone = 46, kPreFlashDone = 47, kInFlash = 48;  // u8
  static constexpr size_t kPdafDebugPresent = 49, kCbafDebugPresent = 50, kBlurDebugPresent = 51;  // u8
  static constexpr size_t kStep = 52;            // u16: 1 the engine stepped (or idle), 0 waits for the lens
  static constexpr size_t kCafEnabled = 54, kPdafEnabled = 55, kSuspended = 56;  // u8
  static constexpr size_t kPanning = 57, kAnyBusy = 58, kTimerTrigger = 59;      // u8
  static constexpr size_t kBusy = 60;            // u16
  static constexpr size_t kPdafValue = 62;       // u16: the phase-detection result's value
  static constexpr size_t kRegionType = 64;      // i32
  static constexpr size_t kLargestWindow = 68;   // u32
  static constexpr size_t kFocusNowType = 72;    // u32
  static constexpr size_t kQuolbin = 76, kNewStats = 77, kBlurMUsable = 78, kLowLight = 79;  // u8
  static constexpr size_t kWindowScores = 80;    // u64[16]
  static constexpr size_t kFilter2Values = 208;  // u64[16]
  static constexpr size_t kFilter3Values = 336;  // u64[16]
  static constexpr size_t kChannelMeans = 464;   // f32[5][16]
  static constexpr size_t kWeights = 784;        // u8[16]
  static constexpr size_t kScanning = 800, kTracking = 802, kPdafMove = 804;  // u16
  static constexpr size_t kOldTarget = 808;      // u16
  static constexpr size_t kFirstScanPos = 810;   // u16
  static constexpr size_t kAdaptiveSearch = 812, kAdaptiveTracking = 813, kJitterSearch = 814;  // u8
  static constexpr size_t kHintV2 = 815, kObjectTiles = 816;                                     // u8
  static constexpr size_t kSizes = 818;          // u16[3]
  static constexpr size_t kTopCoordinate = 824;  // u16
  static constexpr size_t kGrid16 = 826;         // u16
  static constexpr size_t kFloatingScore = 832;  // u64
  static constexpr size_t kPdafCode = 840;       // u32
  static constexpr size_t kActivity = 844;       // u32
  static constexpr size_t kFloatingIndex = 848;  // u16
  static constexpr size_t kManualState = 852;    // u32
  static constexpr size_t kManualRunning = 856;  // u16
  static constexpr size_t kManualId = 860;       // u32
  static constexpr size_t kPdafRoi = 864;        // u32[4]
  static constexpr size_t kFocusRegion = 880;    // u16[4], thousandths
  static constexpr size_t kPdafWords = 888;      // u32[4] copied from the phase-detection result
  static constexpr size_t kSlaveWindow = 904;    // u32
  static constexpr size_t kPdafHalf = 908;       // u16 copied from the phase-detection result
  static constexpr size_t kEnd = 912;            // u32: 0xFFFFFFFF
  static constexpr size_t kGrid15Face = 916;     // u32
  static constexpr size_t kScanFocusRoi = 926;   // u16[5]
  static constexpr size_t kRestartDone = 936;    // u8
  static constexpr size_t kAppliedWords = 940;   // u32[4], capture's
  static constexpr size_t kPyramidWindows = 956;  // u16[4][16]: x, y, width, height
  uint8_t bytes[kSize];
};

// --- the frame metadata as the focus filter reads it (buffer 1 of input 0) --------
// The capture's frame record opens the metadata plane (with the exposure
// filter's part first); the focus filter's part lies at this byte of the
// same plane.
constexpr size_t kAFFrameMetaOffset = 4096;
struct sAFFrameMeta {
  uint32_t frameNumber;
  uint32_t frameId;
  uint16_t frameRate;    // 8.8 frames per second
  uint8_t lensId;
  uint8_t run3A;         // the primary camera of its group
  float frameTimeMs;
  uint8_t focusDecision, refocusHold, focusFreeze, sceneFreeze;
  uint8_t bracketDone, statsScaling, blurSelector;
  // 1: the lens was moving while the frame was exposed (a move the focus
  // control still waited on when the frame's record was written).
  uint8_t lensMoved;
  int32_t initialPosition;  // negative: none
  uint16_t lensPosition;
  int16_t steps[3];
  uint16_t focusHint;
  uint16_t gains[3];     // 8.8
  uint16_t gainFloor;
  uint16_t tuningKey;
  uint32_t tuningId;
  uint16_t sceneWord;
  uint16_t focusCode;
  uint32_t exposureWord;
  uint32_t modeValue;
  int32_t slave[5];      // object distance, its second word, position, bound up, bound down
  int32_t nearLimit, farLimit;
  uint32_t bracketState;
  uint16_t bracketWait;
  uint16_t pad1;
  float statsScale;
  float zoom[2];
  float stepScale;       // tuning steps to lens positions (0: 1.0)
  sAFMetaData applied;   // the focus record capture applied last
  // The focus hint's: the two band-gate flags and the reference face.
  uint8_t bandGate[2];
  int16_t refFaceIndex = -1;  // -1: no reference face
  uint16_t refFaceWidth, refFaceHeight;
  uint16_t pad2;
  // The matrix estimator's default position: three lens-position floats
  // (a, b, c) and the frame's own default-position word (low 16 bits).
  float lensFloats[3];
  uint32_t defaultPositionWord;
  // Two size words and their scale factors, in thousandths.
  uint32_t sizeWords[2], scaleWords[2];
};

// --- the phase-detection filter's result record, as it arrives on input 2 -----------
// (30,320 bytes, little-endian). The intake translates it into the focus
// filter's own view below, field by field.
struct sAFPdafRecord {
  static constexpr size_t kSize = 30320;
  static constexpr size_t kChannel = 0;         // u64
  static constexpr size_t kFlow = 8;            // u32: 0 none, 1 no data, 2 tracking, 3 pending, 4 locked
  static constexpr size_t kFrame = 12;          // u32
  static constexpr size_t kWeight = 16;         // f32, -1 when there is none
  static constexpr size_t kFocusPos = 20;       // u16: the lens position of the frame
  static constexpr size_t kFocusPosGoal = 22;   // u16: the lens position asked for
  static constexpr size_t kTargetPos = 24;      // f32: lens position plus scene defocus
  static constexpr size_t kLensMoved = 34;      // u8: the frame's lens moved while it was exposed
  // The tuning's base limit and the move limit (the larger of the base
  // limit and the limit curve at the scene level); both 0 in a NO_DATA
  // result.
  static constexpr size_t kBaseLimit = 28;      // u16
  static constexpr size_t kLimit = 30;          // u16
  static constexpr size_t kForcedTrigger = 149;  // u8
  static constexpr size_t kSearchPos = 150;     // u8[32]
  static constexpr size_t kSearchPosCount = 182;  // i16
  static constexpr size_t kDebug = 244;         // 25,912 bytes; its first u16 is 0 until the first save
  static constexpr size_t kDebugSize = 25912;
  static constexpr size_t kFocusMap = 26156;    // 4,144 bytes; its first byte 0 when none is held
  static constexpr size_t kFocusMapSize = 4144;
};

// Translates one phase-detection record (`rec`, sAFPdafRecord::kSize
// bytes) into the focus filter's view (`view`, sAFPdafResult::kSize
// bytes). The record's base limit is the view's minimum step and its limit
// the view's move limit (each held to 32767). The record carries no weight
// curve: the view's curve is flat at 1 (kAFPdafNeutralWeight), so a move
// takes the phase-detection target as it stands and the minimum step and
// move limit alone shape it. The other fields of the view that the record
// does not carry are 0. A result of a frame whose lens moved while it
// was exposed is marked moving in the view.
constexpr float kAFPdafNeutralWeight = 1.0f;
void AFPdafIntake(uint8_t const* rec, uint8_t* view);

// --- the focus filter's view of the phase-detection result (30,318 bytes) -----------
struct sAFPdafResult {
  static constexpr size_t kSize = 30318;
  static constexpr size_t kStatus = 0;         // u32: 0 none, 1 no data, 2 tracking, 3 pending, 4 locked
  static constexpr size_t kFocusPos = 4;       // i16
  static constexpr size_t kGoalPos = 6;        // i16
  static constexpr size_t kExactGoal = 8;      // f32
  static constexpr size_t kValue = 12;         // u16
  static constexpr size_t kScanMethod = 16;    // u32
  static constexpr size_t kValid = 20, kForced = 21;  // u8
  static constexpr size_t kVotes = 22;         // u8[32]
  static constexpr size_t kChangeCount = 54;   // u16
  static constexpr size_t kConfident = 56, kFlag2 = 57, kRoiType = 58;  // u8
  static constexpr size_t kRegions = 60;       // u32[3][4]
  static constexpr size_t kSlaveWindow = 108;  // i32
  static constexpr size_t kServedFocusNow = 112;  // u32
  static constexpr size_t kRefocusByte = 116;  // u8
  static constexpr size_t kQuality = 118;      // u16
  static constexpr size_t kHostDataWord = 120;  // u32
  static constexpr size_t kConfidence = 124;   // f32
  static constexpr size_t kLensPos = 128;      // i16
  static constexpr size_t kEstimate = 132;     // f32
  static constexpr size_t kMinStep = 136, kMoveLimit = 138;  // i16
  static constexpr size_t kCurve = 140;        // {f32 x, f32 y}[8]
  static constexpr size_t kMoving = 204;       // u8
  static constexpr size_t kCopyWords = 208;    // u32[4]
  static constexpr size_t kCopyHalf = 224;     // u16
  static constexpr size_t kPositionCount = 226;  // i16
  static constexpr size_t kPositions = 228;    // u8[32]
  static constexpr size_t kDebug = 260;        // 4,144 bytes
  static constexpr size_t kDebugSize = 4144;
  static constexpr size_t kHostData = 4404;    // 25,912 bytes, from the host-data word on
  static constexpr size_t kHostDataSize = 25912;
  uint8_t bytes[kSize];
};

// --- the blur-measure output (input 3; 5,472 bytes) ----------------------------------
struct sAFBlurMOutput {
  static constexpr size_t kSize = 5472;
  // Tile k (64 bytes): sharpnessL1[4], sharpnessL2[4], blurConf[4], blurExtent[4]
  // by object, f32.
  static constexpr size_t kTiles = 0;
  static constexpr size_t kLevels = 1024;     // 3 level records of 1,472 bytes
  static constexpr size_t kLevelSize = 1472;
  static constexpr size_t kLevelTileNumX = 256, kLevelTileNumY = 288;  // f64[4] by object
  static constexpr size_t kLevelStartsX = 320, kLevelStartsY = 336;    // i32[4]
  static constexpr size_t kLevelEnabled = 1440;                         // i32[4]
  static constexpr size_t kUseLevel = 5440;   // u32
  static constexpr size_t kChannel = 5452;    // u8
  static constexpr size_t kFrame = 5456;      // u32
  static constexpr size_t kLens = 5460;       // u16
  static constexpr size_t kMoved = 5462;      // u8
  static constexpr size_t kLux = 5464;        // u16
  uint8_t bytes[kSize];
  static size_t TileValue(unsigned tile, unsigned metric, unsigned object) {
    return kTiles + tile * 64 + metric * 16 + object * 4;
  }
  static size_t Level(unsigned level) { return kLevels + level * kLevelSize; }
};

// --- the channel's shared focus record in the HR data buffer --------------------------
struct sAFSharedAF {
  // The host's section holds the fields up to the window rectangles
  // (kSectionSize, the section's size in the capture's host metadata
  // layout); the filter's own fields from kWindowSums on (the window sums,
  // the phase-detection bytes, the served focus-now id, the step and the
  // regions) follow it and are written only where the buffer leaves room
  // for them before its next section.
  static constexpr size_t kSectionSize = 3652;
  static constexpr size_t kSize = 3952;
  static constexpr size_t kScore = 0;            // u64
  static constexpr size_t kPosition = 8;         // u16
  static constexpr size_t kBestPosition = 10;    // u16
  static constexpr size_t kDropThreshold = 12;   // u64
  static constexpr size_t kEarlyOut = 20;        // u16
  static constexpr size_t kScanning = 22;        // u16
  // The lens controller's position of the frame (0 to 255), written by
  // the capture before the focus filter takes the frame.
  static constexpr size_t kLensPosition = 26;    // u16
  static constexpr size_t kWindowValues = 28;    // u64[16]
  static constexpr size_t kTracking = 426;       // u16
  static constexpr size_t kFocusMode = 428;      // u16
  static constexpr size_t kMatrixParams = 430;   // u16[3]
  static constexpr size_t kHistoryCount = 436;   // u32
  static constexpr size_t kHistoryPos = 440;     // u16[16]
  static constexpr size_t kWindowHistory = 472;  // 16 x u64[16]
  static constexpr size_t kEstimatorPos = 2520;  // u32[16]: the estimators' window positions
  static constexpr size_t kEstimatorLens = 2584, kEstimatorWindows = 2586;  // u16
  static constexpr size_t kStepScores = 2588;    // u64[16]
  static constexpr size_t kPdafMove = 2720;      // u16
  static constexpr size_t kWindowsWritten = 2722;  // u16
  static constexpr size_t kPdafCode = 2728;      // u32
  static constexpr size_t kRestartDone = 2734;   // u8
  static constexpr size_t kActivity = 2736;      // u32
  static constexpr size_t kPrevActivity = 2748;  // u32
  static constexpr size_t kFloatingScore = 2752;  // u64
  static constexpr size_t kFloatingIndex = 2760;  // u16
  static constexpr size_t kRefPos = 2762;        // u16
  static constexpr size_t kRefScore = 2764;      // u64
  static constexpr size_t kManualRunning = 2772;  // u16
  static constexpr size_t kScanFocusRoi = 2780;  // u16[5]
  static constexpr size_t kEstimatorSelected = 2792;  // u32
  static constexpr size_t kEstimatorIds = 2796, kEstimatorWeights = 2812, kEstimatorValid = 2828;  // u8[16]
  static constexpr size_t kSlaveWindow = 3100;   // u32
  static constexpr size_t kMarker = 3388;        // u16: 1
  static constexpr size_t kFilter9Values = 3396;  // u64[16]
  static constexpr size_t kWindowRects = 3524;   // 16 x i16[4]
  static constexpr size_t kWindowSums = 3652;    // u32[16][4]
  static constexpr size_t kPdafEnabled = 3908, kCafEnabled = 3909;  // u8
  static constexpr size_t kDefocus = 3910;       // i16
  static constexpr size_t kPdafStatus = 3912;    // u32
  static constexpr size_t kServedFocusNow = 3916;  // u32
  static constexpr size_t kStep = 3920;          // u16
  static constexpr size_t kPdafValue = 3922;     // u16
  static constexpr size_t kRegionType = 3924;    // i32
  static constexpr size_t kRegions = 3928;       // u16[3][4], thousandths
};

// The contrast-focus debug record (at least 129,236 bytes): the fields of
// the score computation.
struct sAFCbafDebug {
  static constexpr size_t kSize = 129236;
  static constexpr size_t kFilterWindowValues = 1084;  // u64[10][16]
  static constexpr size_t kLumaCoefficients = 28104;   // i32[3]
  static constexpr size_t kWeights = 28116;            // f32[6][16]
  static constexpr size_t kMeans = 28584;              // f32[5][16]
  static constexpr size_t kQuadPercent = 28904;        // f32[6][16]
  static constexpr size_t kContrastNorm = 29288;       // u32[16]
};

// Host sections of the HR data buffer the focus filter uses (byte of the
// u32 offset in the buffer's header).
constexpr uint32_t kAFHostSharedAF = 0x20, kAFHostStats = 0x40, kAFHostPdafData = 0x4C, kAFHostPdafDebug = 0x6C,
                   kAFHostCbafDebug = 0xC8, kAFHostBlurDebug = 0x108;
constexpr uint32_t kAFBlurDebugSize = 48268;
constexpr uint32_t kAFPdafHostBlock = 72 + 25912;
// The HR data buffer's header: the u32 section offsets from byte 20 to
// byte 268 (the capture's host metadata layout), 0 for an absent section.
constexpr uint32_t kAFHostDirectoryStart = 20, kAFHostDirectoryEnd = 268;
// The bytes a section of the HR data buffer has: from its offset to the
// next section's (the smallest offset of the header past it) or to the
// buffer's end; 0 for an offset of 0 or one past `size`.
uint64_t AFHostSectionRoom(uint8_t const* host, uint64_t size, uint32_t offset);  // the phase-detection host copy goes from byte 72
