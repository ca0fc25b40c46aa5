// What the frame history ("TM") exchanges with its neighbours: its pins,
// pools and command ids, the fields of a frame's metadata record it reads
// and writes, the multi-pass word of a still, the snapshot record, and
// the small port through which it reaches buffers, pools, pipes, the ISP
// clock and the board configuration.
//
// Frame messages carry up to 14 buffers and the frame's extra information
// (`sFrameExtraInfo`, camera/flow_types.h). On "TimeMachineOut" (output 0)
// a preview carries the ten slots of the capture's message and a still
// carries {image, still metadata, host metadata, slot 3, 4, 5, history
// image, 7, retained LTM, 9}; the still's multi-pass word is in its
// metadata's `multiPassInfo`.
#pragma once

#include <cstddef>
#include <cstdint>

#include "camera/flow_types.h"

class CBuffer;

namespace timemachine {

constexpr unsigned kChannels = 4, kInPins = 6, kOutPins = 8, kPools = 3;

// Input pins of a channel (input index = channel x 6 + pin).
enum : unsigned {
  kInFrame = 0,           // "ICOut": the capture's frame message
  kInGeneralProcess = 1,  // a host frame of a general-processing session
  kInLtm = 2,
  kInToneCurve = 3,
  kInVision = 4,
  kInPde = 5,
};
// Output pins of a channel (output index = channel x 8 + pin).
enum : unsigned {
  kOutFrame = 0,        // "TimeMachineOut"
  kOutSink = 1,         // "TimeMachineSink"
  kOutLtm = 2,          // "TimeMachineLTM"
  kOutToneCurve = 3,    // "TimeMachineToneCurve"
  kOutStrip = 4,        // "TimeMachineStripProcess"
  kOutPde = 5,          // "TimeMachinePDE"
  kOutVisionResize = 6, // "TimeMachine2FDDcn"
  kOutAux = 7,
};
// Buffer pools of a channel.
enum : unsigned { kPoolHostMeta = 0, kPoolStillMeta = 1, kPoolHueMap = 2 };

// The buffers of a frame message, the extra record an entry keeps, and
// the base payload of a buffer message (count, 14 pointers).
constexpr unsigned kMsgBuffers = 14, kFrameSlots = 10, kExtraMax = 56, kMsgBase = 120;
// A buffer message carries at most 40 bytes of extra data (payload 160).
constexpr unsigned kMsgExtra = 40;

enum eTMCmd : uint32_t {
  kCmdReset = 0,
  kCmdPropertyWrite = 1,
  kCmdPropertyRead = 2,
  kCmdBankMode = 3,
  kCmdDepthSet = 4,
  kCmdSnapShot = 5,
  kCmdSessionStart = 6,
  kCmdSessionStop = 7,
  kCmdFlush = 8,
  kCmdCaptureConfig = 9,
  kCmdSyncFlush = 10,
  kCmdMSControl = 11,
  kCmdSuspend = 12,
  kCmdPTSRange = 13,
  kCmdLockLTM = 14,
  kCmdReleaseInternal = 15,
  kCmdSlaveMode = 16,
  kCmdBracketingTuning = 17,
  kCmdPDEEnable = 18,
  kCmdEnqueueEnable = 19,
  kCmdMultiCamSessions = 20,
};

// Properties of commands 1 and 2.
enum : uint32_t {
  kPropDelayedOutput = 0xD00,
  kPropSyncEnable = 0xD01,
  kPropMultiPassWait = 0xD02,
  kPropD03 = 0xD03,
  kPropMasterPass = 0xD04,
  kPropQueueSuspend = 0xD05,
  kPropHistoryEnable = 0xD06,
  kPropMasks = 0xD07,
};

// The still's multi-pass word (`multiPassInfo`).
namespace mp {
constexpr uint32_t kPassesMask = 0xF, kIndexShift = 4, kFirstPass = 1u << 8, kKindShift = 12,
                   kKindMask = 0xFu << 12, kCaptureMode1 = 1u << 16, kSecondOutput = 1u << 17,
                   kSifrBracket = 1u << 18;
}  // namespace mp

// Output flags of the extra record (`flags`).
enum : uint8_t { kFlagRetain = 1, kFlagRepLtm = 2, kFlagHueMap = 4, kFlagIntake = 8, kFlagNoHueMap = 16 };

// The exposure and white-balance report fields the frame history writes
// into a host metadata block (`FillHostMetaData`), each with the width of
// its source; the exposure and white-balance controls fill them.
struct sTMAeReport {
  uint8_t state;         // AE 16
  uint8_t flags;         // AE 584
  uint16_t target;       // AE 36
  uint32_t words[3];     // AE 20, 28, 32
  uint16_t level;        // AE 590
  uint16_t gridCols, gridRows;  // AE 592, 593
  uint16_t lateWords[2];        // AE 1720, 1724
  uint32_t grid[16][16];        // AE 596 on, row after row
  uint32_t history[12];         // AE 1620-1667
  uint64_t stamp;               // AE 1668, 1672
  uint32_t word1704;            // AE 1704
};
struct sTMAwbReport {
  uint8_t mode;           // AWB 68
  uint16_t head[2];       // AWB 2, 4
  uint16_t levels[3];     // AWB 12, 14, 16
  uint32_t stats[6];      // AWB 56, 92, 96, 100, 104, 108
  uint16_t weights[4];    // AWB 112-118
  uint32_t sums[5];       // AWB 120-136
  uint16_t limits[3];     // AWB 140-144
  uint32_t timingWords[2];  // AWB 148, 152
  uint32_t tail[4];       // AWB 156-168
  uint16_t last[3];       // AWB 172-176
};

// The white-balance and colour block of a frame (what a bracket sequence's
// stills take from its first frame, and a synchronised slave from its
// master).
struct sTMColour {
  uint16_t gainPair[2];
  uint32_t colourTemperature;
  uint16_t colourTemperatureCopy;
  uint16_t levelsA[4];
  uint16_t wbGains[4];
  int16_t ccm[9];
  uint16_t matrixGain;
  uint16_t levelsB[4];
  uint16_t baseGains[4];
  uint32_t awbExtraWord;
};

// A partner camera's white balance (96 bytes), as the white-balance
// control produces it for each channel and a synchronised slave applies it.
struct sSlaveCameraAWBParam {
  uint16_t calGain[2];
  uint32_t colourTemperature;
  uint32_t wbGains[3];   // red, green, blue
  uint32_t calGains[3];  // calibrated red, green, blue
  int32_t ccm[9];
  uint8_t valid;
  uint8_t reserved0[3];
  uint32_t words[2];
  float floats[2];
  uint32_t last;
  uint32_t reserved1;
};
static_assert(sizeof(sSlaveCameraAWBParam) == 96);

// A frame's slave-processing configuration: whether the frame is stored
// and the slave mode of each channel it names.
struct sTMSlaveProcConfig {
  uint8_t present;
  uint8_t storeInHistory;
  uint16_t count;
  struct {
    uint16_t channel;
    uint16_t reserved;
    uint32_t mode;
  } records[4];
};

// The frame history's part of a frame's metadata record (`sMetaData`,
// camera/frame_meta.h): the first fields of the record's later stages'
// part, which the algorithm control extends. A metadata plane shorter than
// the whole record is refused.
struct sTMFrameMeta {
  uint32_t frame;
  uint16_t words[2];  // the two u16 of the extra record
  uint64_t timestamp;
  uint16_t frameRateWord;  // high byte: the drop grace of frame 0
  uint8_t channelId;
  uint8_t prevMS;
  uint8_t hrOn;
  uint8_t frameOrigin;
  uint8_t flash;
  uint8_t bracketCapture;
  uint8_t PB;
  uint8_t BC;
  uint8_t captureFrameTypeRequest;
  uint8_t captureFrameType;
  uint8_t icStillRequest;
  uint8_t pdeFrame;
  uint8_t independentProcess;
  uint8_t sifrEnabled;
  uint8_t auxImageOn;
  uint8_t chInSync;
  uint8_t stillType;  // 1: a flash still gives a second output; 2: so does one with prevMS
  uint8_t bracketFrame;
  uint8_t bracketLast;
  uint8_t bracketNumber;
  uint8_t bracketVariant;
  uint8_t hostMetaRegen;
  uint8_t cropAltValid;
  uint8_t scoreScale;  // 0: the sharpness sum is quartered
  int16_t bracketWord;
  uint16_t reserved0;
  uint32_t settingIdMeta;
  uint32_t hostMetaFilled;  // 1: the host metadata came filled
  uint32_t visionRequest;
  uint32_t counter;  // the frame's running counter (logged with BC)
  uint32_t exposureTime;
  uint32_t scoreShift;  // 1: the score halved, 2: quartered
  int32_t brM;          // the capture's bracketing mode, -1: none
  uint32_t multiPassInfo;
  uint32_t syncTag;
  uint32_t exposure[2];      // the exposure pair
  uint32_t sifrExposure[2];  // the SIFR frame's
  uint32_t gainWord;         // derived for SIFR stills
  uint16_t blackNorm;        // 0xDEFF00 / (65535 - the 16-bit black level)
  uint16_t reserved1;
  uint64_t afMetaReady;  // the AF side's semaphore for this frame, 0: none
  int64_t sharpness[16];
  sTMColour colour;
  sTMAeReport ae;
  sTMAwbReport awb;
  // A host frame's rebuilt metadata (general processing).
  uint32_t sensorId;
  uint32_t requestWord;     // the request record's u32 at byte 4
  uint32_t processWord;     // 20 for request kinds 4-8, else 38
  uint16_t normGain;        // (256 << bits) / (2^bits - black)
  uint16_t rangeGainWord;   // 8.8
  uint32_t black16;         // the black level in 16 bits
  uint16_t blackWords[4];
  uint16_t unitWords[2];
  uint32_t bayerOrder;
  uint16_t whiteLevel;
  uint16_t inputWords[2];   // the input section's u16 at 28 and 30
  uint8_t rangeExpansion;
  uint8_t tuningByte;
  uint16_t gainPairMax;
  uint32_t exposureWord;
  uint8_t settingBytes[5];  // the settings section's bytes 551-555
  uint8_t settingFlag;      // its byte 549
  uint16_t reserved2;
  uint32_t settingWord;     // its u32 at 560
  uint8_t frameDesc[3];
  uint8_t processByte;
  uint32_t processing[6];   // 3, 14, 256, 256, 8192, 8192
  uint16_t processHalf;     // 256, or the cached metadata's
  uint16_t reserved3;
  uint64_t buffers[5];      // buffers the metadata refers to (CBuffer*)
  // Synchronised cameras.
  uint8_t statMS;         // this frame's white balance is the set's source
  uint8_t masterChannel;  // 255: none
  uint8_t aeMulti, fmulti;
  uint8_t syncBypass;     // never matched with partners
  uint8_t forceSlaveAwb;
  uint8_t slaveAwbApplied;
  uint8_t flash2;
  uint32_t ownAwbFrame;
  uint32_t visionTag, pairedVisionTag;
  sTMSlaveProcConfig slaveProcConfig;
  sSlaveCameraAWBParam slaveAwbTable[4];
  float slaveFloats[2];
  uint32_t slaveWord;
  // The video flow's raw-scaler prescale output of the frame, which feeds
  // the depth filter: the prescale on (1), forced, the request (-1: none)
  // and the enable. The history asks for it for a depth frame.
  uint32_t rsclPrescaleMode;
  uint8_t rsclPrescaleForce;
  // The frame's pyramid goes out on the video flow's pyramid output (the
  // AI camera's input): the algorithm control sets it on a frame whose
  // back end makes the pyramid.
  uint8_t pyramidOutEnable;
  uint8_t reserved4[2];
  int32_t rsclPrescaleRequest;
  uint32_t rsclPrescaleEnable;
};

// The snapshot record of command 5 (after the u64 channel word; bit 31 of
// the channel addresses the channel's sync group).
struct sTimeMachineSnapShot {
  uint32_t status;  // out: 0 done, 1 refused or nothing to capture
  uint16_t retain;
  uint16_t num;
  uint16_t fstype;
  uint16_t reserved0;
  uint64_t ts;
  int32_t mode;
  uint32_t bktag;
  uint32_t rqtype;
  int8_t frameIdx[8];
  uint32_t frameType[8];
};

// The bracketing tuning of command 17 (1,100 bytes).
struct sCIspBracketingTuningInfo {
  uint32_t count;
  uint8_t entries[21][52];
  uint32_t last;  // tested by the frame path: 1 keeps a PB frame's own host metadata
  uint32_t Word(unsigned k) const {
    uint32_t w = 0;
    for (unsigned i = 0; i < 4; ++i) w |= uint32_t{entries[k][4 + i]} << 8 * i;
    return w;
  }
};
static_assert(sizeof(sCIspBracketingTuningInfo) == 1100);
constexpr unsigned kBracketingTuningSize = 1100, kBracketEntries = 21;

// What the frame history reaches outside itself.
class ITMFramework {
 public:
  virtual ~ITMFramework() = default;
  // A free buffer of the channel's pool, or null; whether the pool exists.
  virtual CBuffer* PoolGet(unsigned long ch, unsigned slot) = 0;
  virtual bool PoolExists(unsigned long ch, unsigned slot) = 0;
  virtual void Retain(CBuffer* buffer) = 0;
  virtual void Release(CBuffer* buffer) = 0;
  virtual uint8_t* Plane(CBuffer* buffer, unsigned plane, uint64_t* size) = 0;
  virtual uint64_t PlaneAddress(CBuffer* buffer, unsigned plane) = 0;
  virtual bool OutputBound(unsigned long ch, unsigned pin) = 0;
  // Posts a buffer message without waiting (the buffers stay the
  // caller's); false when the pipe is full or unbound.
  virtual bool Post(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                    unsigned long extraLength, void const* extra) = 0;
  // The same, waiting at most `ticks` for room.
  virtual bool PostWaiting(unsigned long ch, unsigned pin, unsigned long count, CBuffer* const* buffers,
                           unsigned long extraLength, void const* extra, unsigned ticks) = 0;
  // The ISP time code (6 per microsecond).
  virtual uint64_t TimeCode() = 0;
  // Waits at most `ticks` on a frame's semaphore; false on a time-out.
  virtual bool SignalWait(uint64_t semaphore, unsigned ticks) = 0;
  // A board-configuration switch: -1 without a configurator.
  enum eBoardSwitch : unsigned { kSwitchSinkOutput = 0, kSwitchSlavesFirst = 1 };
  virtual int BoardSwitch(eBoardSwitch which) = 0;
};

}  // namespace timemachine
