// The phase-detection auto-focus filter: one task serving up to four
// camera channels. Per frame it takes the frame's metadata and the ISP's
// phase-detection statistics (input pin 0: metadata, then an AFE and an FPC
// buffer for statistics windows 0 and 1; pin 1: metadata and one buffer;
// pin 2: a shift map, then the metadata third), lets the channel run the
// pixel engine, and posts each channel's result, a `CPDAFResult` record,
// to the contrast focus filter on output pin 0 (and the focus rectangle as
// a data message on pin 1 when that is bound). It takes the camera
// controller's commands (properties 1920-1938, configuration, regions of
// interest, focus-now, focus hints), decides which channels of a
// multi-camera group run, and prints per-frame summary and trace lines.
//
// Commands are class-4 records: the command id, then (per-channel ones)
// the u64 channel, a u8 present flag (1) and the command's data from
// payload byte 16. Waited commands are built on the sender's stack and
// answer a status; the commands posted without waiting (7, 8, 9, and 0, 5
// and 6 when not waited for) are copied into a mailbox entry of the
// filter's own, so a second post never overwrites the first; when every
// entry is taken the post is refused (0xFFFFFFFF) and logged. A command
// for a channel above 3 is ignored (a waited one answers 0xFFFFFFFF, a
// property write 0); an unknown id or a payload shorter than its command
// answers 0xFFFFFFFF.
#pragma once

#include <cstdint>

#include "camera/pdaf_channel.h"
#include "camera/pdaf_frame_meta.h"
#include "camera/proc_window_service.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/message.h"

class CBuffer;

// How the channels of a multi-camera group share focus (command 3; property
// 1924 forces value - 1).
enum PDAFMultiCamBehavior : int32_t {
  PDAF_MULTICAM_UNSET = 0,
  PDAF_MULTICAM_MASTER_ONLY = 1,
  PDAF_MULTICAM_WIDE_ONLY = 2,
  PDAF_MULTICAM_TELE_ONLY = 3,
  PDAF_MULTICAM_NONE = 4,
  PDAF_MULTICAM_ANY = 5,
  PDAF_MULTICAM_ALL = 6,
  PDAF_MULTICAM_WIDE_MASTER = 7,
};

// The host's focus-now record (44 bytes) at the offsets the filter reads.
struct sCIspCmdVelmorChAFFocusNow {
  static constexpr unsigned long kSize = 44;
  static constexpr unsigned long kPdafAllowed = 12, kLockWhenDone = 13, kTimeLimit = 16, kObjectLevel = 20,
                                 kCbafMethod = 24, kCaptureType = 32, kSpeedHint = 36, kTag = 40;
  uint8_t bytes[kSize];

  PDAF::FocusNowRecord Record() const;
  static sCIspCmdVelmorChAFFocusNow From(PDAF::FocusNowRecord const& r);
};

// The result record of one channel (30,320 bytes, little-endian), in a
// "PDAFMetadata" buffer; the contrast focus filter reads it in place.
struct CPDAFResult {
  static constexpr unsigned long kSize = 30320;
  uint64_t channel;
  uint32_t flow;
  uint32_t frameNumber;
  float weight;
  uint16_t focusPos, focusPosGoal;
  float targetPos;
  uint16_t baseLimit, limit;
  uint16_t controlWord;
  // 1: the frame's lens moved while it was exposed (its lens flag); the
  // contrast focus filter leaves such a result out of its estimate.
  uint8_t lensMoved;
  uint8_t pad0;
  uint8_t controlHead[64];
  uint8_t focusNow[44];
  uint16_t validPercent, auxPercent;
  uint8_t focusStable, forcedTrigger;
  uint8_t searchPos[32];
  int16_t searchPosCount;
  uint8_t muteFocusHint, marginal;
  uint8_t pad1[2];
  // The output's region in thousandths of the sensor: u8 type, 3 bytes
  // padding, i32 index, then three rectangles (x, y, width, height).
  uint8_t region[56];
  uint8_t debug[25912];
  uint8_t focusMap[4144];
  uint32_t focusRect[4];
  uint16_t verticalMode;
  uint8_t pad2[2];
};
static_assert(sizeof(CPDAFResult) == CPDAFResult::kSize);
static_assert(offsetof(CPDAFResult, lensMoved) == 34 && offsetof(CPDAFResult, controlHead) == 36 && offsetof(CPDAFResult, focusNow) == 100);
static_assert(offsetof(CPDAFResult, validPercent) == 144 && offsetof(CPDAFResult, searchPos) == 150);
static_assert(offsetof(CPDAFResult, searchPosCount) == 182 && offsetof(CPDAFResult, muteFocusHint) == 184);
static_assert(offsetof(CPDAFResult, region) == 188 && offsetof(CPDAFResult, debug) == 244);
static_assert(offsetof(CPDAFResult, focusMap) == 26156 && offsetof(CPDAFResult, focusRect) == 30300);
static_assert(offsetof(CPDAFResult, verticalMode) == 30316);

class CPDAF : public CMultiFilter {
 public:
  static constexpr unsigned long kChannels = 4;
  static constexpr unsigned long kInPins = 3, kOutPins = 2;
  static constexpr unsigned long kStackSize = 8192;
  static constexpr unsigned long kTasks = 3;
  static constexpr unsigned int kRefused = 0xFFFFFFFFu;
  static constexpr unsigned long kMailboxEntries = 8;
  static constexpr uint32_t kTraceCreated = 281;

  enum eCommand : uint32_t {
    kCmdPropertyWrite = 0, kCmdPropertyRead = 1, kCmdRPCSetupChanged = 2, kCmdSetMultiCamBehavior = 3,
    kCmdConfigure = 4, kCmdSetUserDefinedROI = 5, kCmdSetVisibleRect = 6, kCmdFocusHint = 7, kCmdFocusNow = 8,
    kCmdControl = 9, kCmdSetDebug = 10,
  };
  // Byte positions in a per-channel command's payload (after the id).
  static constexpr unsigned long kChannelField = 0, kPresentField = 8, kDataField = 16;

  CPDAF(char const* name, CObject* parent, int priority, unsigned int channels);
  ~CPDAF() override;

  // The command wrappers (the controller's task). Each answers the
  // command's status, or kRefused when the post failed.
  unsigned int PropertyWrite(unsigned long channel, unsigned int property, unsigned int value, int timeout);
  // The stored value of 1920 and 1922-1938 in *value; an unknown id (or a
  // channel without the setting) answers kRefused, *value untouched.
  unsigned int PropertyRead(unsigned long channel, unsigned int property, unsigned int* value);
  unsigned int rpcSetupChanged();
  unsigned int setMultiCamBehavior(PDAFMultiCamBehavior behavior);
  unsigned int configure(unsigned long channel, PDAF::Sensor const& sensor);
  // The 16 AF windows with their weights: TAP for one or all 16 weighted,
  // else DEFAULT, their bounding box in thousandths.
  unsigned int setUserDefinedROI(unsigned long channel, sCIspRectNormalized const* windows,
                                 uint8_t const* weights, bool wait);
  unsigned int setVisibleRect(unsigned long channel, sCIspRectNormalized const& rect, bool wait);
  unsigned int focusHint(unsigned long channel);
  unsigned int focusNow(unsigned long channel, sCIspCmdVelmorChAFFocusNow const* record);
  unsigned int control(unsigned long channel, unsigned int value, uint8_t const* data);
  unsigned int setDebug(unsigned long channel, unsigned int mask, bool set);
  bool isEnabled(unsigned long channel) const;

  unsigned int Cmd(sCIOObjectCmd* record, int timeout) override;
  using CIOObject::Cmd;

  using CObject::Info;
  int Info() const override;

  // Views for the flow graph and tests.
  PDAF::Channel* ChannelGet(unsigned long ch) const { return ch < kChannels ? channel[ch] : nullptr; }
  PDAF::ROIManager& RoiManager(unsigned long ch) { return roiManager[ch < kChannels ? ch : 0]; }
  PDAF::PixelEngine::TaskPool& EnginePool() { return taskPool; }
  uint32_t LogMask() const { return logMask; }
  int32_t MultiCamBehavior() const { return multiCamBehavior; }
  int32_t MultiCamOverride() const { return multiCamOverride; }
  uint8_t GroupState() const { return groupState; }
  uint64_t HintCount(unsigned long ch) const { return ch < kChannels ? hintCount[ch] : 0; }
  uint64_t HintChannels() const { return hintChannels; }
  int8_t CategoryState(unsigned c) const { return c < 4 ? categoryState[c] : 0; }
  int8_t IntentOverride() const { return intentOverride; }
  sCIspRectNormalized VisibleRect(unsigned long ch) const { return ch < kChannels ? visibleRect[ch] : sCIspRectNormalized{}; }
  uint32_t TraceMask(unsigned long ch) const { return ch < kChannels ? traceMask[ch] : 0; }
  uint32_t DebugMask(unsigned long ch) const { return ch < kChannels ? debugMask[ch] : 0; }
  uint64_t ResultsPosted() const { return resultsPosted; }
  uint64_t ResultsDropped() const { return resultsDropped; }
  uint64_t FramesDropped() const { return framesDropped; }
  uint64_t MailboxRefusals() const { return mailboxRefusals; }
  bool Spawned() const { return spawned; }
  unsigned long MailboxFree() const;
  // The channels whose detections a channel of the group may borrow
  // (bit per channel, the system configurator's multi-camera mask).
  void MultiCamMaskSet(uint32_t mask) { multiCamMask = mask; }

 protected:
  void Started() override;
  void Stopped() override;
  void ChannelStarted(unsigned long channel) override;
  void ChannelStopped(unsigned long channel) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long signal) override;

  // The command handlers, in command-id order; `data` is the command's
  // data (payload byte 16 on for per-channel commands), `length` its bytes.
  unsigned int CmdPropertyWrite(unsigned long ch, uint8_t const* data, unsigned long length);
  unsigned int CmdPropertyRead(unsigned long ch, uint8_t* data, unsigned long length);
  unsigned int CmdRPCSetupChanged();
  unsigned int CmdSetMultiCamBehavior(uint8_t const* payload, unsigned long length);
  unsigned int CmdConfigure(unsigned long ch, uint8_t const* data, unsigned long length);
  unsigned int CmdSetUserDefinedROI(unsigned long ch, uint8_t const* data, unsigned long length);
  unsigned int CmdSetVisibleRect(unsigned long ch, uint8_t const* data, unsigned long length);
  unsigned int CmdFocusHint(unsigned long ch);
  unsigned int CmdFocusNow(unsigned long ch, uint8_t const* data, unsigned long length);
  unsigned int CmdControl(unsigned long ch);
  unsigned int CmdSetDebug(unsigned long ch, uint8_t const* data, unsigned long length);

 private:
  struct sMailboxEntry {
    sCIOObjectCmd record;
    uint8_t busy;
  };
  // Posts command `id` with `data` (per-channel: after channel and present
  // flag); waits as `timeout` says (0: copied into a mailbox entry).
  unsigned int Post(uint32_t id, bool perChannel, unsigned long ch, void const* data, unsigned long length,
                    int timeout, void* reply = nullptr, unsigned long replyLength = 0);
  bool ChannelExists(unsigned long ch) const { return ch < kChannels && channel[ch]; }
  int32_t Behavior() const { return multiCamOverride ? multiCamOverride : multiCamBehavior; }
  void ApplyLogMask(PDAF::Channel& c) const;
  void ApplyCategoryStates(PDAF::ROIManager& m) const;

  // The frame road.
  void ProcessPin0(unsigned long ch, unsigned long count, CBuffer** buffers);
  void ProcessPin1(unsigned long ch, unsigned long count, CBuffer** buffers);
  void ProcessPin2(unsigned long ch, unsigned long count, CBuffer** buffers);
  void AfterRun(unsigned long ch, unsigned status, PDAF::FrameMeta const* meta);
  void PrepareChannel(unsigned long ch, PDAF::FrameMeta const& meta);
  void ApplyMultiCam(unsigned long ch, PDAF::FrameMeta const& meta);
  void PrepareRegions(unsigned long ch, PDAF::FrameMeta const& meta);
  void FetchObjects(PDAF::FrameMeta const& meta, unsigned long ch, int const* sources, float const* scales,
                    unsigned long count, PDAF::Rect const& sensorRect, PDAF::Vector2 const& pixelScale,
                    PDAF::ROIManager& manager);
  void PostOutputs(unsigned long ch);
  void PostOutputMultiCam();
  void postOutputToCAF(unsigned long ch, bool mute, PDAF::Output const& output);
  void PostFocusRect(unsigned long ch);
  void SendRecordedRois(unsigned long ch, PDAF::Output const& output);
  void PrintSummary(unsigned long ch, char const* label, PDAF::Output const& output,
                    PDAF::FrameMeta const* dropped) const;
  void printTraces(unsigned long ch, uint32_t mask);
  uint16_t VerticalMode(unsigned long ch) const;

  bool spawned = false;
  uint8_t remoteSupported = 0;
  uint32_t logMask = 0;
  uint32_t debugMask[kChannels] = {};
  uint32_t traceMask[kChannels] = {};
  int32_t multiCamBehavior = PDAF_MULTICAM_MASTER_ONLY;
  int32_t multiCamOverride = PDAF_MULTICAM_UNSET;
  uint32_t recordedRois = 0;
  int32_t histoIirOverride = -1;
  PDAF::PixelEngine::TaskPool taskPool;
  long taskSignals[6] = {};
  uint64_t taskCount = kTasks;
  uint8_t groupState = 0;
  uint64_t hintChannels = ~uint64_t{0};
  uint64_t hintCount[kChannels] = {};
  PDAF::ROIManager roiManager[kChannels];
  PDAF::Channel* channel[kChannels] = {};
  sCIspRectNormalized visibleRect[kChannels] = {};
  int8_t intentOverride = -1;
  int8_t categoryState[4] = {};
  uint32_t categoryWord = 0;  // the last accepted write of property 1936
  uint32_t multiCamMask = 0;
  PDAF::ROIManager::Roi objects[PDAF::ROIManager::kMaxObjects] = {};
  sCIspCmdVelmorChAFFocusNow focusNowRecord[kChannels] = {};
  PDAF::FrameInfo frameInfo = {};
  PDAF::FrameMeta lastMeta[kChannels] = {};
  sMailboxEntry mailbox[kMailboxEntries] = {};
  uint8_t* traceBuffer = nullptr;
  long commandLock = 0;
  unsigned int channels;
  uint64_t resultsPosted = 0, resultsDropped = 0, framesDropped = 0, mailboxRefusals = 0;
};
