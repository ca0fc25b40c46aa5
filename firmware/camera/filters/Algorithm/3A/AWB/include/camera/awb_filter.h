// The white-balance filter of a group of camera channels: a multi-channel
// filter on the 3A base with its own task. Every channel its use case
// makes active owns one `CAWBChannel` (engine, flash-sequence machine,
// frame road) and the input sets of its two pins. Per frame the channel's
// pin 0 brings the front-end statistics, the frame's metadata record and
// the optional HR data buffer (pin 1 a second statistics set in the
// dual-statistics modes); once the expected pins have arrived and an output
// buffer is at hand, the channel runs and its record (912 bytes) goes out
// in a buffer of the channel's pool 0 on output pin 0 ("AWB2IC") and, on
// request, pin 1 ("AWB2Algo").
//
// Malformed input changes nothing and loses nothing: a set on a channel
// the use case leaves out, a metadata record shorter than
// `sAWBFrameRecord`, no statistics buffer, no output buffer (or one
// shorter than the record) or output pin 0 unbound: the frame is not
// processed and every input buffer goes back once its set is complete.
// Commands for a channel the use case leaves out, or an unknown id, are
// refused (0xFFFFFFFF).
#pragma once

#include <cstdint>

#include "camera/amf_base.h"
#include "camera/awb_channel.h"

class CBuffer;

enum eAWBMultiChUseCase : uint32_t { kAWBUseCaseCount = 5 };

// The white-balance commands this filter serves besides the generic 0-5
// (fields after the run-now flag; replies written back over them).
enum eAWBFilterCommand : uint32_t {
  kAWBCmdManualCCTSet = 6,             // u32 kelvin, u32 tag
  kAWBCmdCurrentCCTGet = 7,            // reply u32
  kAWBCmdManualCCTRangeGet = 8,        // reply u32 minimum, u32 maximum
  kAWBCmdManualWBGainSet = 9,          // u32 red, green, blue (16-bit gains), u32 tag
  kAWBCmdManualColorCalGainSet = 10,   // u32 rg, u32 bg (2.14)
  kAWBCmdPreflashRunCntSet = 19,       // u8 pre-flash 1, u8 pre-flash 2
  kAWBCmdGainsUnderFlashSet = 20,      // u16 red, green, blue
  kAWBCmdGainBiasSet = 21,             // none
  kAWBCmdBracketingParamsSet = 22,     // u32 count (1 to 8), u32 values[8]
  kAWBCmdManual2ndGainSet = 24,        // u32 enable, red, green, blue
  kAWBCmdCurrent2ndGainGet = 25,       // reply u32 red, green, blue
  kAWBCmdHRUpdateSuspend = 26,
  kAWBCmdHRUpdateResume = 27,
  kAWBCmdHRParamSet = 28,              // none read
  kAWBCmdMultiCamSessionSet = 29,      // u8 session id of channels 0 to 5, two spare bytes
  kAWBCmdSensorCalBiasSet = 30,        // u16 x 4
  kAWBCmdSchemeSet = 31,               // u32 scheme
  kAWBCmdSchemeGet = 32,               // reply u32
  kAWBCmdHistogramWeightSet = 33,      // entry list of 1,026-byte entries
  kAWBCmdCSCConfigUpdate = 34,         // sFEStatCSCConfig
  kAWBCmdCSC2ConfigUpdate = 35,        // sFEStatCSC2Config
  kAWBCmdColorHistConfigUpdate = 36,   // sFEStatColorHistConfig
  kAWBCmdProjectionPointSet = 37,      // entry list of s16 x, y
  kAWBCmdDaylightProjectionPointSet = 38,  // entry list of s16 x, y
  kAWBCmdHistogramXToCCTLutSet = 39,   // entry list of u16 x, y, kelvin
  kAWBCmdCCM2DCoefficientSet = 40,     // s16[6][9]
  kAWBCmdPreCCMGainGet = 41,           // reply u32 x 3
  kAWBCmdCCMGet = 42,                  // reply s32[9]
  kAWBCmdTemporalCoherenceFilterSet = 43,  // u8
  kAWBCmdPostTintParamSet = 44,        // entry list of 8-byte rows
  kAWBCmdMixLightingXLocSet = 45,      // u16[3]
  kAWBCmdMixLightingCCMSet = 46,       // s16[9]
  kAWBCmdTileStatsYThresholdSet = 47,  // u16[2]
  kAWBCmdRatioSpace2ndGainThresholdSet = 48,  // u16[2]
  kAWBCmdHistogramTrimFilterVSet = 49,  // u16[13]
  kAWBCmdHistogramTrimFilterHSet = 50,  // u16[3]
  kAWBCmdHistogramTrimScaleProfileSet = 51,  // u16[32]
  kAWBCmdSensorClockFreqSet = 52,      // u32
  kAWBCmdCCMLuxClipSet = 53,           // u16
  kAWBCmdCCMDesatThresholdSet = 54,    // u16 x 3
  kAWBCmdPFMixThresholdSet = 55,       // u16 x 2
  kAWBCmdFDAWBEnableSet = 56,          // u8
  kAWBCmdSkinToWhiteLutSet = 57,       // entry list; its 848 bytes are taken whole
  kAWBCmdCalibrationMatrixGet = 58,    // reply u32, u32, s32[9], s32[9]
  kAWBCmdLowLightWPBlendingSet = 59,   // u32 count (2 to 8), u32[8], u32[8]
  kAWBCmdUnlockWPEnableSet = 60,       // u8
  kAWBCmdFlashProjectionConfigSet = 61,  // record: the 442-byte flash projection configuration
  kAWBCmdRgbColorspaceSet = 62,        // u32 colour space (0 to 2)
  kAWBCmdRgbColorspaceGet = 63,        // reply u32
  kAWBCmdSlaveCameraColorMatchingModelSet = 64,      // record: the 76-byte colour matching model
  kAWBCmdSlaveCameraListColorMatchingModelSet = 65,  // entries: 76-byte models (taken, no effect)
  kAWBCmdSlaveCameraColorConfigSet = 66,             // record: the 328-byte colour configuration
  kAWBCmdSensorCalBiasChannelSet = 67,  // u16 x 4, to every active channel
  kAWBCmdFlickerDetectionResultSet = 68,  // u32 status, s32[2], s32, u32 x 3
  kAWBCmdSetFileVersionUpdate = 69,    // u32, u32, to every active channel
  kAWBCmdSpatialCCMEnableSet = 70,     // u8
  kAWBCmdFlickerAWBEnableSet = 71,     // u8
  kAWBCmdSnowSceneProjectionPointSet = 72,  // entry list of u16 x, y
  kAWBCmdMultiSensorColorCalAbsSet = 73,  // u16 x 4
  kAWBCmdStableGet = 74,               // reply u8
  kAWBCmdSensorCalIdealChannelSet = 75,  // u16 x 4, to every active channel
  kAWBCmdCCMStrengthTuningTableSet = 76,  // u32 count (2 to 8), u32[8], u32[8]
  kAWBCmdCCMDesatForSkinEnableSet = 77,  // u8 enable, (pad), u16 strength x 256
};

// The fields of a command that hands over the host's own memory, read
// while its sender waits (such a command always runs at once): an entry
// list (u32 count, u32 the bytes the host's record holds from the first
// entry, the entries' address) or a record (u32 its bytes, u32 0, its
// address). Entries past those bytes are refused, the table unchanged.
struct sAWBHostEntries {
  uint32_t count;
  uint32_t bytes;
  void const* entries;
};
static_assert(sizeof(sAWBHostEntries) == 16);

// The white-balance filters' base: per channel two input pins, two output
// pins and two buffer pools, one port each way.
class CAWBBase : public CAMFBase {
 public:
  enum eCAWBOutput : unsigned { kOutputCapture = 0, kOutputAlgo = 1 };

  CAWBBase(char const* name, CObject* parent, int priority, unsigned long channels);

  bool ChannelInMF(unsigned long channel) override { return channel < channels; }
  unsigned long Channels() const { return channels; }
  using CObject::Info;
  int Info() const override { return CMultiFilter::Info(); }

 protected:
  // Posts `buffer` on output pin `pin` of the channel: the filter's output
  // message, the buffer then two empty slots. The pipe's status.
  unsigned int OutputData(unsigned long channel, eCAWBOutput pin, CBuffer* buffer);

 private:
  unsigned long channels;
};

class CAWBVelmor : public CAWBBase {
 public:
  static constexpr unsigned long kMaxChannels = 6;
  // The stack its task needs (the engine's frame runs on it).
  static constexpr unsigned long kStackSize = 16384;
  static constexpr uint32_t kRecordSize = sizeof(sAWBMetaData);

  // Channel count of a use case (0 for an unknown one), and whether it
  // runs white balance on a channel.
  static unsigned long UseCaseChannels(uint32_t useCase);
  static bool ChannelActive(unsigned long channel, uint32_t useCase);

  // Use cases 0 to 4; any other leaves one channel without state (every
  // command and frame refused). The owner spawns the task.
  CAWBVelmor(char const* name, CObject* parent, int priority, uint32_t useCase);
  ~CAWBVelmor() override;

  // Bit 31 of the channel word masked off: the use case's table byte.
  bool ChannelInMF(unsigned long channel) override;
  using CObject::Info;
  int Info() const override;
  // The filter's level, passed to every active channel's engine; the
  // filter's previous level.
  int DbgLevelSet(int level) override;

  // Views for the flow graph and tests (null, -1 for a channel without
  // state).
  CAWBChannel* Channel(unsigned long ch) const { return ch < channelsN && state[ch] ? state[ch]->awb : nullptr; }
  int State(unsigned long ch) const;
  bool UpdatesSuspended(unsigned long ch) const { return ch < channelsN && state[ch] && state[ch]->suspended; }
  unsigned long Held(unsigned long ch, unsigned pin) const {
    return ch < channelsN && state[ch] ? state[ch]->sets.Count(pin) : 0;
  }
  // The channel's suspend-upon-exposure-stable flag, written and read
  // directly (not a command; any non-zero value is true): 0, or 0xFFFFFFFF
  // for a channel without state.
  unsigned int SuspendUponAEStableSet(unsigned long ch, uint8_t value);
  unsigned int SuspendUponAEStableGet(unsigned long ch, uint8_t* value) const;
  uint64_t FramesProcessed() const { return framesProcessed; }
  // Where the white-balance part lies in the frame's metadata record
  // (plane 0 of buffer 1): 0 unless the record's owner places it further
  // on (the capture puts it behind its auto-exposure part).
  void FrameRecordAtSet(uint32_t offset) { recordAt = offset; }
  uint32_t FrameRecordAt() const { return recordAt; }
  uint64_t FramesDropped() const { return framesDropped; }
  // The channel's multi-camera session id (255: none) and its sensor
  // configuration (null for a channel without state).
  uint8_t Session(unsigned long ch) const { return ch < channelsN && state[ch] ? state[ch]->session : 255; }
  // The channels that stream in sync (a bit each, from the system's
  // configuration): a channel outside a multi-camera session matches its
  // secondary cameras only when its bit is set.
  void ChannelsInSyncSet(uint32_t mask) { syncMask = mask; }
  // Entry `channel` (0 to 5) of a primary camera's record into a secondary
  // frame's part: 1 when it was valid and copied, else 0 with the frame's
  // matched flag cleared.
  static int SetStatsSlaveCameraAWBSetting(sAWBFrameRecord* frame, unsigned long channel, sAWBMetaData const* primary);
  sAWBSensorConfig const* SensorConfig(unsigned long ch) const {
    return ch < channelsN && state[ch] ? &state[ch]->config : nullptr;
  }

 protected:
  // The channel word's bit 31 masked off and the channel limited to the
  // filter's last one (channel 7 of a two-channel filter is channel 1),
  // written back; a channel the use case leaves out is refused with
  // 0xFFFFFFFF and a line naming the word as it came.
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  sCommand CommandFind(unsigned long id) override;
  bool ChannelHasState(unsigned long ch) override { return ch < channelsN && state[ch] != nullptr; }
  void Stopped() override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;

 private:
  friend struct AWBFilterCommands;
  struct sChannelState {
    CAWBVelmor* filter;
    unsigned long channel;
    CAWBChannel* awb;
    CAWBInputSets sets;
    CBuffer* output;  // this frame's output buffer, while the channel runs
    uint8_t suspended, hrSuspended;
    uint16_t gainsUnderFlash[3];  // stored; nothing reads them yet
    uint8_t session;              // multi-camera session id (255: none)
    sAWBSensorConfig config;
  };

  void ChannelCleanUp(unsigned long ch);
  bool RequestOutputBuffer(unsigned long ch);
  // Fills the frame from the channel's input sets; false when the set
  // cannot be a frame (no statistics, a short metadata record).
  bool FrameOf(sChannelState const& s, unsigned arrivedPin, sAWBFrame* f) const;
  // The channel's newest face regions from the region service, in the
  // processing window's output less the crops in front of it, to the
  // engine: a face counts when it covers more than 50,000 square pixels
  // (at most ten), the largest the primary one. Without the region or
  // window service, or a face record of the channel, the engine keeps its
  // faces.
  void ProcessFDInput(unsigned long ch, sChannelState* s, sAWBFrame const& f);
  // The classifier's newest scene-class confidences for the channel, once
  // each: a snow scene when its white-balance confidence reaches 1.0.
  void SceneClassIn(unsigned long ch, sChannelState* s, sAWBFrame const& f);
  static void Post(void* context, unsigned pin, sAWBMetaData const* record);
  // The secondary cameras of a frame's channel matched into its record.
  static void ProcessMatchingSlaveCameraAWBParam(void* context, unsigned channel, sAWBMetaData* record,
                                                 sCIspMetaDataSharedAWB* shared);

  uint32_t useCase;
  unsigned long channelsN;
  sChannelState* state[kMaxChannels] = {};
  uint64_t framesProcessed = 0, framesDropped = 0;
  uint32_t recordAt = 0;
  uint32_t syncMask = 0;
};
