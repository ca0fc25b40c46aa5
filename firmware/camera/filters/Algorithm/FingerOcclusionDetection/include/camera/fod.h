// Finger-occlusion detection ("FOD"): pairs a frame of channel 0 with the
// simultaneous frame of another channel, cuts out of channel 0's front-end
// statistics the part of the scene the other camera sees, reduces both to
// 4 x 4 grids of four statistics on a logarithmic scale and measures how
// differently the two cameras see that scene. One result a pair, on the
// channel's output, as a 12-byte data message.
//
// A pair whose exposures, windows or ratio cannot be compared (a zero
// divisor) gives the invalid result {0, 0.0, 0}; a statistics buffer too
// short for its record, whose cell stride is below four values or whose
// first area lies outside it is skipped.
#pragma once

#include <cstdint>

#include "camera/proc_window_service.h"
#include "yomble/rtxc/filter.h"

class CBuffer;

struct sFODResult {
  uint32_t score;  // probability x 255, truncated
  float probability;
  uint8_t valid;
  uint8_t pad[3];
};
static_assert(sizeof(sFODResult) == 12, "FOD result");

// What the filter reads of a frame's front-end statistics record (buffer
// 0, the statistics filter's "Stat2FOD" message): the scale shifts, the
// thumbnail's window, its cell size and the 16-bit values a cell, the
// 16.16 scale factors and two data areas, the first the thumbnail's cells.
struct sFODStatsArea {
  uint64_t address;  // 0: at `offset` from the record's start
  uint32_t offset;
  uint32_t size;     // bytes
};
struct sFODStats {
  uint8_t shiftX, shiftY;
  uint16_t x, y;
  uint32_t size;  // width << 16 | height
  uint16_t cellWidth, cellHeight;
  uint32_t cellStride;  // u16 words a cell
  uint32_t scaleX, scaleY;  // 16.16
  sFODStatsArea area[2];
};
// Where those fields lie in the record (byte offsets).
namespace fodrecord {
enum : uint32_t {
  kShiftX = 182, kShiftY = 183, kSize = 204, kX = 208, kY = 210, kCellWidth = 224, kCellHeight = 226,
  kCellStride = 228, kScaleX = 16124, kScaleY = 16128, kArea0 = 16296, kArea1 = 16312, kEnd = 16328,
};
}
// Fills `out` from a record of `size` bytes: false, with `out` cleared, for
// a record too short to hold them. An area given by its address gets the
// offset of that address from the record's start (and address 0).
bool FODStatsRead(void const* record, uint64_t size, sFODStats* out);

// The fields of a frame's record (buffer 1) the filter reads: channel,
// frame id, exposure and the three gain factors (sensor, sensor digital,
// digital) and the camera pair's synchronisation word from the capture's
// part; pairing index, statistics domain and cross-camera
// scale from the analysis filters' finger-occlusion fields
// (camera/analysis_frame_meta.h).
struct sFODFrameMeta {
  uint8_t channel;
  int8_t pairingIndex;
  uint8_t statsDomain;  // non-zero: window in domain 1 with the scale factors
  uint32_t syncStamp;   // kind bits 24-27, counter bits 0-23
  uint32_t frameId;
  float crossScale;     // channel 1's window into channel 0's raw frame
  uint32_t integration;
  uint16_t gain[3];
};
struct sMetaData;
// Fills `out` from a frame's record: false, with `out` cleared, without one.
bool FODFrameMetaRead(sMetaData const* record, sFODFrameMeta* out);

class FOD : public CMultiFilter {
 public:
  static constexpr unsigned long kStack = 2048;
  static constexpr int kCells = 768;
  enum : uint32_t { kCmdEnable = 0, kCmdEnableGet = 1 };

  FOD(char const* name, CObject* parent, int priority, unsigned long channels);
  ~FOD() override;
  bool Spawned() const { return spawned; }

  unsigned int Enable(bool enable);
  unsigned int EnableGet(bool* enabled);
  void SetSyncExposureRatio(float ratio) { mSyncExposureRatio = ratio; }

  // Area-weighted resampling of the quad's part of a row-major grid; the
  // destination is accumulated into. 1, or 0 when nothing was done.
  static int Resize2(float const* source, int columns, int rows, int destinationRows, int destinationColumns,
                     float* destination, float quad[4][2]);
  static unsigned int OcclusionDetection(float* a0, float* a1, float* a2, float* a3, float* b0, float* b1, float* b2,
                                         float* b3, int width, int height);
  // The probability of a detector output.
  static float Probability(unsigned int u);

  sFloatRect Window(unsigned long ch) const { return ch < channels ? mpWindowRect[ch] : sFloatRect{}; }
  float const* GridA(int plane) const { return mGridA[plane]; }

 protected:
  void ChannelStopped(unsigned long channel) override;
  void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                       void* extra) override;
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;

 private:
  void Post(unsigned long ch, sFODResult const& r);
  unsigned long channels;
  bool mEnabled = false;
  sFloatRect* mpWindowRect = nullptr;
  float mStatsA[4][kCells], mStatsB[4][kCells];
  float mGridA[4][16], mGridB[4][16];
  double mGainA = 0, mGainB = 0;
  uint64_t mIntegrationA = 0, mIntegrationB = 0;
  bool mPairPending = false;
  int8_t mPairIndex = -1;
  int32_t mSkipCounter = 0;
  float mSyncExposureRatio = 2.8286f;
  bool bCutInvalid = false;  // channel 0's window could not place the cut-out
  bool spawned = false;
};
