// A phase-detection filter on the kernel with its pins wired: each
// channel's input pin 0 fed by a pipe, output pins 0 and 1 to a sink that
// keeps what every result record said, channel 0's result pool, and a
// configured sensor (descriptor 3, an all-zero calibration unit).
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/pdaf_filter.h"
#include "capture.h"
#include "pdaf_on_kernel.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/pipe.h"

namespace pdaf_testing {

// What the contrast focus filter would read of each record.
struct Seen {
  unsigned long pin;
  uint64_t channel;
  uint32_t flow, frameNumber;
  uint16_t focusPos, focusPosGoal, validPercent, verticalMode;
  float targetPos;
  uint8_t muteFocusHint, focusStable, regionType;
  uint32_t focusNowTag;
  uint32_t payload;
};

// Everything it stores is copied by value, so a test may read it after the buffers have gone back
// to their pool. The vectors carry no lock: the tests look at them once a property read on the
// filter has returned.
class ResultSink : public CFilter {
 public:
  ResultSink() : CFilter("PDAFSink", nullptr, 30, 8, 0, 0) {}
  std::vector<Seen> seen;
  // Unpacks a 20-byte message: four 32-bit words, then a 16-bit mode at byte 16. The last two
  // bytes are not kept.
  struct Data {
    unsigned long pin;
    uint32_t rect[4];
    uint16_t mode;
  };
  std::vector<Data> data;
  std::vector<CPDAFResult> records;  // the last ones, whole
  bool keepRecords = false;
  size_t On(uint64_t ch) const {
    size_t n = 0;
    for (Seen const& s : seen) n += s.channel == ch;
    return n;
  }

 protected:
  // Copies the fields out first and hands the set to the base class last, whether or not it was
  // recorded.
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** b, unsigned long, void*) override {
    // A set of several buffers, a null buffer or a plane too small for a whole record is passed on
    // without leaving an entry in `seen`.
    if (count == 1 && b[0] && b[0]->Size(0) >= sizeof(CPDAFResult)) {
      auto const* r = static_cast<CPDAFResult const*>(b[0]->Data(0));
      uint32_t tag;
      // memcpy reads the tag at its byte offset without relying on alignment.
      std::memcpy(&tag, r->focusNow + sCIspCmdVelmorChAFFocusNow::kTag, sizeof tag);
      seen.push_back({pin, r->channel, r->flow, r->frameNumber, r->focusPos, r->focusPosGoal, r->validPercent,
                      r->verticalMode, r->targetPos, r->muteFocusHint, r->focusStable, r->region[0], tag,
                      b[0]->Payload(0)});
      if (keepRecords) records.push_back(*r);
    }
    CIOObject::BufferProcessor(pin, count, b, 0, nullptr);
  }
  void DataProcessor(unsigned long pin, unsigned long length, void* d) override {
    if (length != 20) return;
    Data x{pin, {}, 0};
    std::memcpy(x.rect, d, sizeof x.rect);
    std::memcpy(&x.mode, static_cast<uint8_t*>(d) + 16, sizeof x.mode);
    data.push_back(x);
  }
};

inline CBufferPoolStatic* MakePool(char const* name, unsigned long n, uint32_t size) {
  static uint32_t const kAlign[1] = {64}, kStride[1] = {0};
  uint32_t const sizes[1] = {size};
  return new CBufferPoolStatic(name, nullptr, n, 1, sizes, kAlign, kStride);
}

// Must be built inside OnKernel, as the tests do, because the constructor spawns and starts tasks.
// `sensor` points into `descr` and `unit`; as members they outlive the destructor's body, and so
// the filter deleted there.
struct FilterWorld {
  static constexpr unsigned long kChannels = 2;
  std::unique_ptr<PDAF::SensorDescr> descr = std::make_unique<PDAF::SensorDescr>(*PDAF::SensorDescr::Get(3));
  std::unique_ptr<PDAF::SensorUnit> unit = std::make_unique<PDAF::SensorUnit>();
  PDAF::Sensor sensor{};
  CPDAF* f = nullptr;
  ResultSink* sink = nullptr;
  CPipe* in[kChannels] = {};
  CPipe* out[kChannels][2] = {};
  CBufferPoolStatic* results = nullptr;
  CBufferPoolStatic* metaPool = MakePool("PDAFMeta", 8, PDAF::kFrameRecordSize);
  // Planes holding the phase-detection view alone, not a frame's record.
  CBufferPoolStatic* shortMetaPool = MakePool("PDAFShortMeta", 2, sizeof(PDAF::FrameMeta));
  bool shortMeta = false;
  CBufferPoolStatic* statsPool = MakePool("PDAFStats", 2, 8u << 20);
  // Counts the frames posted. Meta() adds one, so the first frame carries number 1 and 0 can stand
  // for "nothing measured yet".
  uint32_t frame = 0;
  unsigned long resultCount;

  explicit FilterWorld(unsigned long resultBuffers = 4, bool bindFocusRect = false) : resultCount(resultBuffers) {
    std::memset(unit.get(), 0, sizeof *unit);
    sensor.descr = descr.get(), sensor.unit = unit.get();
    sensor.width = 4224, sensor.height = 3176, sensor.binX = sensor.binY = 1, sensor.intent = PDAF::INTENT_PHOTO;
    f = new CPDAF("PDAF", nullptr, 122, 4);
    EXPECT_TRUE(f->Spawned());
    sink = new ResultSink;
    EXPECT_EQ(sink->Spawn(4096, 0, nullptr, false), 0u);
    results = MakePool("PDAFMetadata", resultBuffers, sizeof(CPDAFResult));
    // Only channel 0 gets a pool; channel 1's results draw on it too, so `resultBuffers` limits
    // both channels together.
    f->BindBufferPool(0, 0, 0, results);
    for (unsigned long c = 0; c < kChannels; ++c) {
      in[c] = new CPipe("AlgoOutFPCAFE", nullptr, 4);
      f->BindInput(c, 0, 0, in[c]);
      for (unsigned p = 0; p < 2; ++p) {
        out[c][p] = new CPipe(p ? "PDAFFocusRect" : "ICPDAFToCAF", nullptr, 8);
        // The sink's pin encodes channel and output: channel 1's output 1 arrives on 1 * 2 + 1 =
        // 3. The sink listens on all four pipes even when the focus rectangle's are left unbound
        // at the filter, and then nothing arrives on the odd pins.
        EXPECT_EQ(sink->BindInput(c * 2 + p, out[c][p]), 0u);
        if (p == 0 || bindFocusRect) f->BindOutput(c, 0, p, out[c][p]);
      }
    }
    // The sink starts first, so it is already running when the filter can post.
    EXPECT_EQ(sink->Start(), 0u);
    EXPECT_EQ(f->Start(), 0u);
    for (unsigned long c = 0; c < kChannels; ++c) f->ChannelStart(c);
    EXPECT_EQ(f->PropertyWrite(0, 1920, 0, -1), 0u);  // the engine here, on the filter's task
  }
  // Both tasks are stopped and deleted before the pipes they are bound to, and the pools go last,
  // after everything that could still hold one of their buffers.
  ~FilterWorld() {
    f->Stop();
    delete f;
    sink->Stop();
    delete sink;
    for (unsigned long c = 0; c < kChannels; ++c) {
      delete in[c];
      delete out[c][0], delete out[c][1];
    }
    delete results, delete metaPool, delete shortMetaPool, delete statsPool;
  }

  // A plain frame that the filter measures: full window, flash off, AF state 4 for phase
  // detection, and gains of 256, which is 1.0 (512 and 384 multiply to 3.0). Binning stays 0,
  // meaning a factor of 1.
  PDAF::FrameMeta Meta() const {
    PDAF::FrameMeta m{};
    m.frameNumber = frame + 1;
    m.master = 1;
    m.flashSequence = 1;
    m.lensPos = 100;
    m.crop = {0, 0, 4224, 3176};
    m.gain[0] = m.gain[1] = 256;
    m.lux = 200, m.sceneLevel = 100 << 8;
    m.afeWindow[0] = {0, 0, 4224, 3176};
    m.afeExtra[0] = {0, 0, 4224, 3176};
    m.fpcWindow[0] = {0, 0, 4224, 3176};
    m.afState = 4;
    m.interCamScale[0] = m.interCamScale[1] = 1.0f;
    return m;
  }
  // One input set on pin 0 of `ch`: the metadata (unless `withMeta` is
  // false), then the statistics pairs whose bits are set in `pairs`.
  void Frame(unsigned long ch, std::function<void(PDAF::FrameMeta&)> edit = nullptr, unsigned pairs = 1,
             bool withMeta = true) {
    // Slot 0 is the metadata, 1 and 2 are pair 0, 3 and 4 are pair 1; `pairs` = 2 fills only 3 and
    // 4. Posting does not wait for the filter, so a test reads a property before it checks
    // results.
    CBuffer* b[5] = {};
    if (withMeta) {
      PDAF::FrameMeta m = Meta();
      // Set before `edit` runs, so a test can override the camera as well.
      m.camera = static_cast<uint8_t>(ch);
      if (edit) edit(m);
      b[0] = (shortMeta ? shortMetaPool : metaPool)->Get(0);
      ASSERT_NE(b[0], nullptr);
      // Clears what an earlier frame left in the recycled buffer. A plane too short for a frame's
      // record has no view, and the metadata is then written at its start.
      std::memset(b[0]->Data(0), 0, b[0]->Size(0));
      if (PDAF::FrameMeta* view = PDAF::FrameMetaIn(b[0]->Data(0), b[0]->Size(0)))
        std::memcpy(view, &m, sizeof m);
      else
        std::memcpy(b[0]->Data(0), &m, sizeof m);
      b[0]->PayloadSet(b[0]->Size(0));
    }
    // One zeroed buffer fills every requested slot; it is taken and released even when `pairs` is
    // 0.
    CBuffer* stats = statsPool->Get(0);
    ASSERT_NE(stats, nullptr);
    std::memset(stats->Data(0), 0, stats->Size(0));
    for (unsigned p = 0; p < 2; ++p)
      if (pairs >> p & 1) b[1 + 2 * p] = b[2 + 2 * p] = stats;
    yombleMsg msg{};
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    // Stays 5 with parts absent: a missing part is a null in its own slot, so the others keep
    // their positions.
    msg.ref.count = 5;
    for (unsigned long k = 0; k < 5; ++k) msg.ref.buffers[k] = b[k];
    ASSERT_EQ(in[ch]->Post(&msg, 0), 0u);
    // The reference from Get is given up only after the post; released earlier, the buffer could
    // return to its pool before the message held it.
    if (b[0]) b[0]->Release(false, false);
    stats->Release(false, false);
    ++frame;
  }
  // The literal counts must match the sizes given to MakePool above. Ask only after the frame has
  // been served, since buffers still in a pipe or a run count as away.
  bool AllHome() const {
    return results->BufferInPoolGet() == static_cast<int>(resultCount) && metaPool->BufferInPoolGet() == 8 &&
           statsPool->BufferInPoolGet() == 2 && shortMetaPool->BufferInPoolGet() == 2;
  }
};

}  // namespace pdaf_testing
