// The keypoint filter: closes the loop of the vision pipe's keypoint
// detector. For every frame of a channel ("Algo2KEY") it takes the
// detector's output, computes the settings for a later frame (25 block
// thresholds, response and key-output shifts) and posts them on
// "Key2Algo"; it copies the keypoints into the frame's shared metadata and
// shows the strongest 32 on display 3 of the region service.
//
// Property commands name a channel below the filter's channel count; the
// keypoint words are read only as far as the detector buffer holds them,
// and the metadata section is written only when it fits its record.
#pragma once

#include <cstdint>

#include "camera/roi_service.h"
#include "yomble/rtxc/filter.h"

class CBuffer;
struct sFrameExtraInfo;

// The detector's output (buffer 3), then its data.
struct sVisionKeypointOutput {
  uint32_t unused0;
  uint32_t clipCount;
  uint32_t keyCount;
  uint16_t counts[25];
  uint16_t thresh[25];
  uint16_t startX, startY, blkX, blkY;
  uint8_t responseShift, keyOutShift, displayShift, unused1;
  uint32_t sequence;
  uint32_t keyOutOffset;  // bytes into the data, at most 16448
};
static_assert(sizeof(sVisionKeypointOutput) == 132, "detector output head");

struct sKeypointSettings {
  uint32_t configSequence;
  uint16_t thresh[25];
  uint16_t prevThresh[25];
  uint8_t responseShift, keyOutShift, prevResponseShift, prevKeyOutShift;
};
static_assert(sizeof(sKeypointSettings) == 108, "keypoint settings");

// The fields of a frame's record (buffer 1) the filter reads: frame id,
// the frame's time stamp (the 64-bit word the display node takes) and
// channel from the capture's part, the output-selection flag from the
// analysis filters' keypoint fields (camera/analysis_frame_meta.h).
struct sKeypointFrameMeta {
  uint32_t frameId;
  uint64_t afterFrameId;  // the frame's start of frame
  uint8_t channel;
  uint8_t outputSelect;   // set: display domain 8 with output size 4
};
struct sMetaData;
// Fills `out` from a frame's record: false, with `out` cleared, without one.
bool KeypointFrameMetaRead(sMetaData const* record, sKeypointFrameMeta* out);

struct sKeypointChannelState {
  uint32_t configSequence = 0;
  uint32_t dumpRequest = 0;
  uint8_t resetThreshRequest = 0;
  uint32_t magLowThresh = 200, magHighThresh = 450;
  uint32_t responseShiftOverride = 0xFFFFFFFFu, keyOutShiftOverride = 0xFFFFFFFFu;
  uint32_t fixedThresh = 1000;
  uint8_t fixedThreshEnable = 0, displayEnable = 0, adaptiveThresh = 0, keyOutShiftAdapt = 0;
};

enum eKeypointProperty : uint32_t {
  kKeyPropDump = 0x1280,
  kKeyPropResetThresh = 0x1281,
  kKeyPropResponseShift = 0x1283,
  kKeyPropKeyOutShift = 0x1284,
  kKeyPropFixedThresh = 0x1285,
  kKeyPropDisplay = 0x1286,
  kKeyPropMagLow = 0x1287,
  kKeyPropMagHigh = 0x1288,
  kKeyPropAdaptive = 0x1289,
  kKeyPropKeyOutShiftAdapt = 0x1290,
};

class CKeypoint : public CMultiFilter {
 public:
  CKeypoint(char const* name, CObject* parent, int priority, unsigned long poolBlocks, unsigned long channels,
            unsigned long inputPins, unsigned long outputPins, unsigned long pools);
  ~CKeypoint() override;

 protected:
  int RequestOutputBuffer(unsigned long ch);
  void ReleaseOutputBuffer();

  unsigned long channels;
  unsigned long poolBlocks;
  CBuffer* outBuffer = nullptr;
  uint8_t* outData = nullptr;
};

class CKeypointWendo : public CKeypoint {
 public:
  static constexpr unsigned long kStack = 2048;
  static constexpr uint32_t kMaxKeyOutOffset = 16448;
  static constexpr uint32_t kSectionWord = 128;  // the shared record's word: the section's offset
  static constexpr uint32_t kSectionCounts = 182, kSectionClip = 236, kSectionKeys = 240, kSectionEntries = 244;
  static constexpr uint32_t kMaxEntries = 4096;
  static constexpr uint32_t kSectionSize = kSectionEntries + kMaxEntries * 8;
  static constexpr unsigned kDisplay = 3;
  enum : uint32_t { kCmdPropertyWrite = 0, kCmdPropertyRead = 1 };

  CKeypointWendo(char const* name, CObject* parent, int priority, unsigned long poolBlocks, unsigned long channels);
  ~CKeypointWendo() override;
  bool Spawned() const { return spawned; }

  // Both wait for the filter's task; 0, or 0xFFFFFFFF for a channel past
  // the filter's or a malformed command.
  unsigned int PropertyWrite(unsigned long channel, uint32_t property, uint32_t value);
  unsigned int PropertyRead(unsigned long channel, uint32_t property, uint32_t* value);
  sKeypointChannelState const* State(unsigned long ch) const { return ch < channels ? &mState[ch] : nullptr; }

 protected:
  void Started() override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

 private:
  // BufferProcessor's dump and its export to the shared record.
  void DumpKeypoints(sKeypointFrameMeta const* meta, sVisionKeypointOutput const& kp, sKeypointSettings const& out,
                     uint8_t* words, uint32_t keys, uint32_t maxMag);
  void ExportKeypoints(CBuffer* sharedBuf, sVisionKeypointOutput const& kp, uint8_t const* words, uint32_t keys);
  void UpdateKeyROI(unsigned long ch, sKeypointFrameMeta const* meta, sVisionKeypointOutput const* kp,
                    uint8_t* words, uint32_t count, sFrameExtraInfo const* extra);
  sKeypointChannelState* mState = nullptr;
  sROIDisplayNode mNode{};  // kept here: the task's stack is small
  bool spawned = false;
};
