// The AI camera's frame input and host metadata: the frame's pyramid and
// detector input size from the video flow's four-buffer message, the
// stages' controls, the 12672-byte result block the host reads (with its
// optional debug and replay area), the objects reported to the ROI service,
// and a replay file read back as a frame input.
#pragma once

#include <cstdint>

#include "camera/zeraz/ac_container.h"

class CBuffer;
class CBufferPool;

// The frame as the stages see it.
struct AcV1FrameInput {
  uint64_t bufferCount;
  CBuffer** buffers;
  zeraz::AcV1InputPyramidInfo pyramid;
  uint32_t frameWidth, frameHeight;
  uint32_t netWidth, netHeight;
  uint64_t lumaPlane[4];  // levels 0-2, one spare
  uint64_t chromaPlane[4];
  uint64_t lumaSize[4];
  uint64_t chromaSize[4];
  uint8_t bitDepth;

  // 0, or -1 for a message without its four buffers, the image size or one
  // of the six planes, or a level its plane cannot hold.
  int32_t Initialize(uint32_t index, uint64_t count, CBuffer** buffers, uint32_t extraLength, void const* extra);
  // The detector's input size for the frame size (597 wide down to an
  // aspect of 1.3325893, else 448 high).
  void SetNetSize();
};
static_assert(sizeof(AcV1FrameInput) == 240, "frame input");

// The controls of one channel's stages.
struct AcV1StageControls {
  zeraz::AcDetV1Control det;
  zeraz::AcTrkV1Control trk;
  zeraz::AcAttrV1Control attr;
};
// Fills the controls from the frame input (597 x 448 in the bit-perfect
// test); the tracker's restart flag and the stages' orientation as given.
void AcV1SetFrameInfo(AcV1FrameInput const& input, AcV1StageControls& controls, bool bitPerfect, bool restart,
                      uint32_t orientation = 0);
// The stages' orientation from the camera's mounting orientation and the
// gravity vector's x and y: gravity mostly along y gives 3 (y >= 0) or 1;
// mostly along x gives 0 when it points the way the camera is mounted
// (x >= 0 with mounting 1, x < 0 with mounting 0), else 2.
uint32_t AcV1OrientationOf(uint32_t cameraOrientation, float x, float y);
// The orientation for a frame of camera `channel`: from the motion
// service's newest gravity and the camera's mounting orientation; 0
// without a motion service or a gravity sample.
uint32_t AcV1Orientation(uint32_t channel);
// The channel's windows for the frame (the secondary preview's, the
// preview's and the raw frame's crop and output size), printed when
// `level` is 50 or more.
void AcV1WindowInfo(uint32_t channel, uint32_t frame, uint32_t level);

// Extra words of the output message.
struct sCIspFDProcMsgExtraInfo {
  uint32_t frameNumber;
  uint32_t width;
  uint32_t height;
  uint32_t count;
};

// How the writer copies planes into the replay area (the PIO DMA's word
// copy on the camera): 0 when done.
using AcV1CopyWords = int (*)(void* context, void* destination, void const* source, uint32_t words);

class CAICamMetaAnfd1 {
 public:
  static constexpr uint32_t kVersion = 0x10080000;
  static constexpr uint32_t kBlockSize = 12672;
  static constexpr uint32_t kDebugSize = 3006592;
  static constexpr uint32_t kRecords = 32, kRecordSize = 104;
  static constexpr uint32_t kSections = 24;
  enum : uint32_t { kStageSlots = 6, kStageSlotSize = 8192 };
  // Where each pyramid level's luma, chroma and level record sit in its
  // section.
  struct LevelRoom {
    uint32_t chromaOffset, recordOffset;
  };
  static constexpr LevelRoom kLevelRooms[3] = {{0x140000, 0x1E0000}, {0x50000, 0x78000}, {0x15400, 0x1FE00}};

  struct Section {
    uint8_t enabled;
    uint32_t offset;
    uint32_t size;
  };

  CAICamMetaAnfd1();
  void Initialize(CBuffer* frameMeta, CBuffer* sharedMeta, uint32_t debugLevel);
  // Takes an output buffer without waiting and clears its block (and lays
  // out the debug area): 0, or -1 when none is free or it is too small.
  int32_t AcquireAnfdMeta(CBufferPool* pool, bool withDebug);
  // The same with a buffer the caller has.
  int32_t UseBuffer(CBuffer* buffer, bool withDebug);
  static uint32_t AnfdDebugDataSize() { return kDebugSize; }
  int32_t WriteResult(zeraz::AcV1Result const& result, sCIspFDProcMsgExtraInfo& extra, uint32_t channel);
  int32_t ReportROI(zeraz::AcV1Result const& result, uint32_t channel);
  int32_t WriteReplayData(AcV1FrameInput const& input, zeraz::AcV1InputPyramidInfo const& pyramid);
  // The result after stage slot (0..5) into the debug area.
  void SaveStageResult(uint32_t slot, zeraz::AcV1Result const& result);
  // The tracker's state image in the debug area (null without one).
  sCIspAnfdDebugTrkExtState* TrkExtStateArea();

  CBuffer* Output() const { return output; }
  uint8_t* Block() const { return block; }
  uint8_t* DebugArea() const { return debug; }
  uint32_t FrameNumber() const { return frameNumber; }
  uint32_t CameraChannel() const { return cameraChannel; }
  int32_t PrimaryIndex() const { return primaryIndex; }
  Section const& SectionAt(uint32_t k) const { return sections[k]; }
  void CopierSet(AcV1CopyWords fn, void* context) {
    copy = fn;
    copyContext = context;
  }

 private:
  float OutputScale(uint32_t channel, uint32_t& width, uint32_t& height) const;

  CBuffer* frameMeta = nullptr;
  CBuffer* sharedMeta = nullptr;
  CBuffer* output = nullptr;
  uint8_t* block = nullptr;
  uint8_t* debug = nullptr;
  uint64_t timestamp = 0;
  uint32_t frameNumber = 0xFFFFFFFFu;
  uint32_t cameraChannel = 0;
  uint32_t sharedWord = 0;
  uint32_t debugLevel = 20;
  int32_t primaryIndex = -1;
  Section sections[kSections] = {};
  AcV1CopyWords copy = nullptr;
  void* copyContext = nullptr;
};

// A replay file (a host metadata block with its debug area, `size` bytes)
// as the frame input: 0, or -1 for a debug area missing or of another size,
// or a level its section cannot hold. A file of another version is logged
// and read all the same.
int32_t AcV1ReplayLoadInput(uint8_t const* replay, uint64_t size, AcV1FrameInput& input);
