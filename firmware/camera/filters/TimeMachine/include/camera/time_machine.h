// `CTimeMachine`, the camera's frame history ("TM"): per channel it keeps
// the most recent frames of the capture ("ICOut") in a history of
// configurable depth, sends the live frame on for preview on
// "TimeMachineOut" (with its host metadata on "TimeMachineSink"), and
// when the host asks for a still picks frames from the history and sends
// them as still outputs. Side buffers (local tone mapping, tone curve,
// vision and depth frames) pass through to their consumers; host frames
// of general-processing sessions become still or strip jobs.
//
// The filter's logic runs over `timemachine::ITMFramework` (camera/tm_types.h),
// so it runs the same on the kernel and in host tests. Commands take a
// record whose first u64 is the channel (low 16 bits; bit 31 addresses
// the channel's sync group), then a u8 set to 1, and the command's own
// arguments from byte 16; results are written back into the record.
#pragma once

#include <cstdint>

#include "camera/flow_ring.h"
#include "camera/frame_meta.h"
#include "camera/tm_types.h"

struct sFrameExtraInfo;

class CTimeMachine {
 public:
  static constexpr unsigned kMaxDepth = 8, kSessions = 10, kCachedEntries = 8, kArgs = 16;
  // Entries for four channels of full depth, the frame being stored and a
  // capture frame's own entry.
  static constexpr unsigned kEntries = timemachine::kChannels * kMaxDepth + 2;
  static constexpr unsigned long kRefused = 0xFFFFFFFF;
  // Bracket tag bit 16: the exposure bracket is armed, its frames still to
  // come (the snapshot keeps its retained buffers for them).
  static constexpr uint32_t kBracketToCome = 1u << 16;

  // A history entry: the framework's buffer entry with the frame's ten
  // slots (each holding one reference), its extra record and its age.
  struct sFrameDescriptor {
    uint64_t type;
    uint64_t id;  // the input index the frame came from
    uint64_t count;
    CBuffer* slots[timemachine::kMsgBuffers];
    uint64_t extraLength;
    uint8_t extra[timemachine::kExtraMax];
    uint32_t age;
    bool inUse;
  };
  enum : unsigned { kSlotImage = 0, kSlotMeta = 1, kSlotHostMeta = 2, kSlotHueMap = 3, kSlotSifr = 6, kSlotLtm = 8 };

  struct sCachedSetting {
    bool inUse;
    CBuffer* side[4];
    uint32_t frame;
  };

  // One channel's state.
  struct ChTimeMachineDescr {
    unsigned long channel = 0;
    CFlowRing<sFrameDescriptor*, kMaxDepth> history;  // oldest first
    uint32_t registerBank = 1;
    uint32_t bankOpMode = 0;  // 1: alternate the bank on every output
    uint64_t depth = 0;
    uint8_t delayedOutput = 0;
    uint32_t settingId = 0;
    CBuffer* sideBuffer[4] = {};  // [1] LTM, [2] tone curve
    sCachedSetting* cachedSetting = nullptr;
    uint32_t captureMode = 0, captureModeRequested = 0;
    uint8_t multiPassWait = 0, multiPassWaitLatched = 0, passCount = 1, passIndex = 0, passAbort = 0;
    sFrameDescriptor* multiPassFrame = nullptr;
    int multiPassState = 0;  // 0 idle, 1 waiting, 2 output pass
    uint32_t droppedInWindow = 0, frameDropped = 0, dropGraceFrames = 30;
    uint8_t prop0xD03 = 0, masterPassFlag = 1;
    uint8_t retain = 0;
    uint32_t fstype = 0;
    uint8_t queueSuspended = 0, queueSuspendHeld = 0;
    uint32_t bktag = 0;
    CBuffer* retainedLTM = nullptr;
    CBuffer* retainedMeta = nullptr;
    CBuffer* hueMapBuffer = nullptr;
    uint8_t historyEnable = 0, slavesFirst = 0, lockLTM = 0, bracketIndex = 0, requestIndex = 255;
    uint32_t slaveCamProcMode = 0, syncCount = 1;
    timemachine::sCIspBracketingTuningInfo bracketingTuning{};
    uint8_t pdeEnable = 0;
  };

  CTimeMachine(char const* name, unsigned long channels, unsigned long maxDepth, timemachine::ITMFramework* fw);
  virtual ~CTimeMachine();
  CTimeMachine(CTimeMachine const&) = delete;
  CTimeMachine& operator=(CTimeMachine const&) = delete;

  // Every buffer message (input index = channel x 6 + pin); every input
  // reference is released before it returns.
  virtual void BufferProcessor(uint64_t in, unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                               void const* extra);
  // A command record as above: 0, or kRefused (nothing applied) for a
  // record too short, an unknown channel or an unknown command.
  virtual unsigned long CmdProcessor(uint32_t code, void* args, unsigned long length);
  virtual void ChannelStarted(unsigned long ch);
  virtual void ChannelStopped(unsigned long ch);
  virtual void ParamReset(unsigned long ch);
  void Stopped();
  // Per channel "  CH n", the multi-pass machine's state and the drops.
  virtual void Info() const;

  // Starts a multi-pass output of `entry` (taken by the filter) on an idle
  // channel: false when the channel is busy or unknown (the entry stays
  // the caller's).
  bool MultiPassStart(unsigned long ch, sFrameDescriptor* entry);
  // An entry of the pool holding the given slots (each retained), for a
  // multi-pass output; null when the pool is dry.
  sFrameDescriptor* EntryFromBuffers(unsigned long count, CBuffer* const* buffers, uint64_t extraLength,
                                     void const* extra);

  ChTimeMachineDescr const* Descr(unsigned long ch) const { return ch < channels ? &descr[ch] : nullptr; }
  unsigned EntriesFree() const;
  unsigned long Channels() const { return channels; }
  uint32_t StillCaptureMask() const { return stillCaptureMask; }
  uint32_t ReportedMask() const { return reportedMask; }
  unsigned ActiveSessions() const;
  int32_t dbgLevel = 10;

 protected:
  using Descr_t = ChTimeMachineDescr;
  // The frame history's part of a metadata buffer's record (null: no
  // buffer, or a plane shorter than the whole record).
  timemachine::sTMFrameMeta* Meta(CBuffer* b);
  sMetaData* Record(CBuffer* b);
  // A frame the capture made (its part of the record valid and guarded):
  // the frame's number, start of frame, exposure, channel, vision request
  // and preview-master mark (`prevMS`) are the capture's, taken into the
  // frame history's part as the frame arrives.
  // A record without the capture's part (a host's frame, a stand-in's)
  // keeps the history's own fields.
  static void CaptureValuesTake(sMetaData const& record, timemachine::sTMFrameMeta& meta);
  // The same, and the frame is a depth frame when the capture marks it
  // lit by a dot pattern and the channel's depth output is on.
  static void DepthValuesTake(Descr_t const& d, sMetaData const& record, timemachine::sTMFrameMeta& meta);
  // A depth frame asks the video flow for its prescale output (forced, on),
  // the route of its picture to the depth filter; any other frame asks
  // for none.
  static void PrescaleAsk(timemachine::sTMFrameMeta& meta);
  timemachine::sTMFrameMeta* EntryMeta(sFrameDescriptor* e) { return e ? Meta(e->slots[kSlotMeta]) : nullptr; }
  void Retain(CBuffer* b);
  void Release(CBuffer*& b);

  // The main path of input pin 0.
  void FrameProcess(unsigned long ch, uint64_t in, unsigned long n, CBuffer** bufs, uint64_t extraLength,
                    void const* extra);
  int PutFrameInTimeMachine(Descr_t& d, uint64_t in, unsigned long n, CBuffer** bufs, uint64_t extraLength,
                            void const* extra, CBuffer** outImage, CBuffer** outHostMeta, sFrameDescriptor** outEntry,
                            bool noReplace, bool enqueue);
  unsigned PickBestTimeMachineFrame(Descr_t const& d, sFrameDescriptor* const* entries, unsigned n);
  void OutputPreviewFrame(Descr_t& d, unsigned long n, CBuffer** bufs, uint64_t extraLength, void const* extra,
                          CBuffer* evictedImage, CBuffer* evictedHostMeta, unsigned long outChannel);
  int PickTimeMachineFrame(Descr_t const& d, uint64_t ts);
  // The stills of `count` history entries ending at `index`: the number
  // that failed.
  virtual int FramesProcess(Descr_t& d, int index, int retainIndex, int count, int32_t mode, uint32_t type);
  // The frame's HueMap buffer taken anew.
  void HueMapRenew(Descr_t& d, timemachine::sTMFrameMeta const& m, CBuffer* const* b);
  void FlushTimeMachine(Descr_t& d);
  void ReleaseOneFrame(sFrameDescriptor* entry);
  // Releases an entry that is done with, taking it out of the history first.
  void DropEntry(Descr_t& d, sFrameDescriptor* entry);
  void ResetCaptureParams(Descr_t& d);
  void ReleaseInternalBuffers(Descr_t& d);
  void RetainedSet(Descr_t& d, sFrameDescriptor* e);
  sFrameDescriptor* EntryTake();
  uint32_t SnapShot(Descr_t& d, timemachine::sTimeMachineSnapShot& s);
  // CmdProcessor's steps: the history's depth and replacement scheme; a
  // general-processing session opened (its id, 0xFFFF when all are taken)
  // and closed (false for an unknown id); an entry's time stamp from its
  // host block (0 without one); the bracketing tuning taken from the
  // caller's record, its count clamped.
  void DepthSet(Descr_t& d, uint32_t depth, uint32_t scheme);
  uint16_t SessionOpen(uint32_t type);
  bool SessionClose(uint32_t id);
  uint64_t EntryTimestamp(sFrameDescriptor* e);
  void BracketingTuningTake(Descr_t& d, unsigned long ch, void const* record);
  // A snapshot that finds no frame where a bracket's frames are still to
  // come is not refused: they are captured as they arrive (logged).
  bool BracketToCome(Descr_t const& d) const;

  // Stills.
  int CaptureProcess(Descr_t& d, sFrameDescriptor* entry, uint32_t type, unsigned long outChannel);
  int Output(Descr_t& d, sFrameDescriptor* entry, uint32_t info, uint32_t type, unsigned long outChannel);
  // Output's steps. The still's own metadata buffer (`sb`), a copy of the
  // entry's; null, and nothing held, when the pool has none.
  timemachine::sTMFrameMeta* StillMetaCopy(Descr_t& d, sFrameDescriptor* entry, timemachine::sTMFrameMeta const& meta,
                                           CBuffer*& sb);
  // The still's sync words and host metadata, regenerated into `regen` when
  // the still needs its own; false when that failed.
  bool StillHostMeta(Descr_t& d, timemachine::sTMFrameMeta& still, timemachine::sTMFrameMeta const& meta, CBuffer* hm,
                     uint32_t info, uint32_t type, CBuffer*& regen);
  sFrameExtraInfo StillExtraRecord(Descr_t& d, sFrameDescriptor* entry, timemachine::sTMFrameMeta const& meta,
                                   bool& hueMap, bool& repLtm);
  // Posts the still on the frame output: 0 when it went, else 1.
  int StillPost(Descr_t& d, sFrameDescriptor* entry, timemachine::sTMFrameMeta const& meta, CBuffer* sb, CBuffer* att,
                uint32_t type, unsigned long outChannel, sFrameExtraInfo const& x);
  // A bracket's last still or a flash still ends the channel's capture.
  void StillEnd(Descr_t& d, timemachine::sTMFrameMeta const& meta, bool forced);
  void SetMultiPassPerBracket(Descr_t& d, timemachine::sTMFrameMeta& meta, uint32_t* info);
  CBuffer* RegenerateHostMeta(Descr_t& d, timemachine::sTMFrameMeta& still, timemachine::sTMFrameMeta const& meta,
                              CBuffer* from, bool* failed);
  uint8_t NextRegisterBank(Descr_t& d);

  // Commands, capture modes and passes, cached settings, general processing.
  void UpdateCaptureMode(Descr_t& d);
  void MultiPassEvent(Descr_t& d, int event);
  void MultiPassOutput(Descr_t& d);
  void CacheSetting(Descr_t& d, uint32_t frame);
  void ClearCachedSetting(Descr_t& d);
  void GeneralProcessing(Descr_t& d, CBuffer* const* b);
  bool GenerateMetaData(Descr_t& d, CBuffer* const* b, timemachine::sTMFrameMeta* meta, uint32_t type);
  // GenerateMetaData's steps. The first channel whose cached metadata is of
  // the sensor; both left as they are when none is.
  void CachedSettingFind(uint32_t sensorId, sCachedSetting const*& entry, timemachine::sTMFrameMeta const*& meta);
  // The input section's black level, bit depth and white level (defaults
  // without a section or with one refused).
  bool InputSectionApply(timemachine::sTMFrameMeta* meta, uint8_t const* input);
  // The buffers the request record's descriptors name.
  void BufferDescriptorsTake(timemachine::sTMFrameMeta* meta, uint8_t const* rec, uint64_t recSize, CBuffer* const* b,
                             uint32_t type);
  virtual bool PropertyWrite(Descr_t& d, uint32_t id, uint32_t value);
  virtual bool PropertyRead(Descr_t& d, uint32_t id, uint32_t* value);

  char const* name;
  unsigned long channels;
  uint32_t maxDepth;
  timemachine::ITMFramework* fw;
  Descr_t descr[timemachine::kChannels];
  sFrameDescriptor entries[kEntries] = {};
  sCachedSetting cached[kCachedEntries] = {};
  struct {
    uint32_t type;
    uint8_t active;
  } sessions[kSessions] = {};
  uint32_t stillCaptureMask = 0, reportedMask = 0;
};
