// The visual-inertial-odometry filter's kernel object on the engine's
// server and the ISP model: a frame of an enabled context runs its two
// actions as key-point passes on source 30 from the two DMA managers in
// turn and hands its blob and companion on; an engine that never
// completes skips the frame after the bounded wait (the task goes on),
// and its late completion is taken before the next frame's run; commands
// outside their records are refused with nothing changed.
#include "camera/vio_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_server_fixture.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using camera_engine_testing::CameraEngineServer;
constexpr int kTicks = 3000;

// Output pin 0's consumer: the buffers of each message it got.
class Sink : public CFilter {
 public:
  Sink() : CFilter("VioSink", nullptr, 40, 1, 0, 0) {}
  std::vector<std::vector<CBuffer*>> messages;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    messages.emplace_back(b, b + count);
    CIOObject::BufferProcessor(0, count, b, 0, nullptr);
  }
};

void Put32(std::vector<uint8_t>& v, uint64_t at, uint32_t x) { std::memcpy(v.data() + at, &x, 4); }

// A list: the record count, the offsets, the records.
std::vector<uint8_t> List(std::vector<std::vector<uint8_t>> const& records) {
  std::vector<uint8_t> l(4 + 4 * records.size());
  Put32(l, 0, static_cast<uint32_t>(records.size()));
  for (unsigned i = 0; i < records.size(); ++i) {
    Put32(l, 4 + 4 * i, static_cast<uint32_t>(l.size()));
    l.insert(l.end(), records[i].begin(), records[i].end());
  }
  return l;
}
// A key-point operation: a global id (or none) and its configuration.
std::vector<uint8_t> OpRecord(uint32_t gid) {
  std::vector<uint8_t> r(CVioProcWendo::kOpRecord);
  Put32(r, 0, gid);
  Put32(r, 4, 7);
  sCIspGeneralProcessGCPrimConf_TresloResKey c{};
  c.inputWidth = 64;
  c.inputHeight = 16;
  std::memcpy(r.data() + CVioProcWendo::kOpConfigAt, &c, sizeof c);
  return r;
}
// An action on operation `ref` with two I/O entries: the first action's
// reads the image (64 x 16, format 4), the others 16 x 4 bytes of the blob
// section; the second writes 16 x 4 bytes of the blob section at 64.
std::vector<uint8_t> Action(uint32_t ref, bool first) {
  std::vector<uint8_t> r(152 + 84 * 7);
  Put32(r, 4, ref);
  Put32(r, 144, 2);
  uint16_t const image[4] = {64, 16, 64, 4}, blob[4] = {16, 4, 16, 4};
  std::memcpy(r.data() + 152 + 8, first ? image : blob, 8);
  Put32(r, 152 + 84 + 4, 64);
  std::memcpy(r.data() + 152 + 84 + 8, blob, 8);
  return r;
}

class VioFilter : public CameraEngineServer {
 protected:
  void Make() {
    uint32_t const blob = 4096, image = 64 * 16, meta = 256, align[1] = {64}, stride[1] = {64};
    blobs = new CBufferPoolStatic("VioBlobs", nullptr, 2, 1, &blob, align, stride);
    images = new CBufferPoolStatic("VioImages", nullptr, 2, 1, &image, align, stride);
    metas = new CBufferPoolStatic("VioMetas", nullptr, 2, 1, &meta, align, stride);
    vio = new CVioFilterWendo("Vio", nullptr, 50);
    ASSERT_TRUE(vio->Ready());
    sink = new Sink;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    in = new CPipe("VFlowVIOOut", nullptr, 4);
    out = new CPipe("Vio2Sink", nullptr, 4);
    ASSERT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
    ASSERT_EQ(sink->BindInput(0, out), 0u);
    sink->Start();
    ASSERT_EQ(vio->BindInput(kCtx, 0, 0, in), 0u);
    ASSERT_EQ(vio->BindOutput(kCtx, 0, 0, out), 0u);
    ASSERT_EQ(vio->BindBufferPool(kCtx, 0, 0, blobs), 0u);
    // The sizes and the enable before the stream; the lists by command.
    ASSERT_TRUE(vio->SetBlobSize(kCtx, 256));
    ASSERT_TRUE(vio->SetReserveSize(kCtx, 0, 0));
    ASSERT_TRUE(vio->SetEnable(kCtx, 1));
    ASSERT_TRUE(vio->EngineReady());
    ops = List({OpRecord(5), OpRecord(0xFFFFFFFF)});
    actions = List({Action(5, true), Action(0x80000001u, false)});
    ASSERT_EQ(Load(1, ops), 0u);
    ASSERT_EQ(Load(0, actions), 0u);
    vio->Start();
    ASSERT_EQ(vio->ChannelStart(kCtx), 0u);
  }
  void Destroy() {
    vio->ChannelStop(kCtx, -1);
    vio->Stop();
    vio->BindInput(kCtx, 0, 0, nullptr);
    vio->BindOutput(kCtx, 0, 0, nullptr);
    vio->BindBufferPool(kCtx, 0, 0, nullptr);
    EXPECT_TRUE(vio->SetEnable(kCtx, 0));
    EXPECT_FALSE(vio->EngineReady());
    delete vio;
    sink->Stop();
    delete sink;
    delete in;
    delete out;
    // Every buffer came back.
    EXPECT_EQ(blobs->BufferInPoolGet(), 2);
    EXPECT_EQ(images->BufferInPoolGet(), 2);
    EXPECT_EQ(metas->BufferInPoolGet(), 2);
    delete blobs;
    delete images;
    delete metas;
  }
  unsigned long Load(uint32_t type, std::vector<uint8_t> const& list, uint32_t size = 0) {
    uint8_t r[24] = {};
    uint64_t const k = kCtx, data = reinterpret_cast<uintptr_t>(list.data());
    uint32_t const s = size ? size : static_cast<uint32_t>(list.size());
    std::memcpy(r, &k, 8);
    std::memcpy(r + 8, &type, 4);
    std::memcpy(r + 12, &s, 4);
    std::memcpy(r + 16, &data, 8);
    return vio->Command(0, r, sizeof r);
  }
  // Posts a frame (image, companion; {frame, w, h, level 0}) and waits
  // until both came back (the frame run or skipped, the blob's message
  // taken by the sink).
  void Frame(uint32_t frame) {
    CBuffer* b[2] = {images->Get(0), metas->Get(0)};
    ASSERT_TRUE(b[0] && b[1]);
    uint8_t x[12] = {};
    std::memcpy(x, &frame, 4);
    yombleMsg m;
    ASSERT_TRUE(yombleMsg::Refs(&m, 2, b, sizeof x, x));
    ASSERT_EQ(in->Post(&m, 0), 0u);
    for (CBuffer* p : b) p->Release(false, false);  // the message holds its own references
    for (int k = 0; k < 1000 && (images->BufferInPoolGet() != 2 || metas->BufferInPoolGet() != 2); ++k)
      KS_delay(0, 1);
    ASSERT_EQ(images->BufferInPoolGet(), 2);
    ASSERT_EQ(metas->BufferInPoolGet(), 2);
  }
  std::vector<unsigned> BanksOf30() const {
    std::vector<unsigned> b;
    for (auto const& r : ran)
      if (r.source == 30) b.push_back(r.bank);
    return b;
  }

  static constexpr unsigned long kCtx = 1;
  CVioFilterWendo* vio = nullptr;
  Sink* sink = nullptr;
  CPipe *in = nullptr, *out = nullptr;
  CBufferPoolStatic *blobs = nullptr, *images = nullptr, *metas = nullptr;
  std::vector<uint8_t> ops, actions;
};

TEST_F(VioFilter, AFramesActionsRunOnTheEngineAndItsBlobLeavesOnVio2Sink) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    Frame(33);
    // Two key-point passes, one at a time, from the two DMA managers.
    EXPECT_EQ(vio->OperationsStarted(), 2u);
    EXPECT_EQ(BanksOf30().size(), 2u);
    EXPECT_EQ(vio->TimeOuts(), 0u);
    // The blob and the frame's companion.
    ASSERT_EQ(sink->messages.size(), 1u);
    ASSERT_EQ(sink->messages[0].size(), 2u);
    uint32_t h[2] = {};
    std::memcpy(h, sink->messages[0][0]->Data(0), sizeof h);
    EXPECT_EQ(h[0], 1u);
    EXPECT_EQ(h[1], 33u);
    Destroy();
  }, kTicks);
}

TEST_F(VioFilter, ASilentEngineSkipsTheFrameAfterTheBoundedWaitAndItsLateEndIsTakenFirst) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    hw.sources.SetNeverDone(30, true);
    yomble::testing::Clear();
    Frame(1);
    // The first action's wait ran out: the frame is skipped, no blob, the
    // task free for the next frame.
    EXPECT_EQ(vio->OperationsStarted(), 1u);
    EXPECT_EQ(vio->TimeOuts(), 1u);
    EXPECT_TRUE(sink->messages.empty());
    EXPECT_NE(yomble::testing::Captured().find("did not complete within 100 ms"), std::string::npos);
    // The late completion, then a frame that runs whole on its own waits.
    hw.sources.SetNeverDone(30, false);
    hw.sources.Finish(30);
    KS_delay(0, 5);
    Frame(2);
    EXPECT_EQ(vio->OperationsStarted(), 3u);
    EXPECT_EQ(vio->TimeOuts(), 1u);
    ASSERT_EQ(sink->messages.size(), 1u);
    Destroy();
  }, kTicks);
}

TEST_F(VioFilter, CommandsOutsideTheirRecordsAreRefusedWithNothingChanged) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    struct Case {
      char const* what;
      uint32_t code, type, size;
      uint32_t length;
    } const cases[] = {
        {"an unknown command", 9, 1, 0, 24},
        {"a list type past the two", 0, 5, 0, 24},
        {"a list size past 1 MB", 0, 1, (1u << 20) + 1, 24},
        {"a record shorter than its fields", 0, 1, 0, 12},
        {"a list shorter than its count field", 0, 0, 3, 24},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      uint8_t r[24] = {};
      uint64_t const k = kCtx, data = reinterpret_cast<uintptr_t>(actions.data());
      uint32_t const size = c.size ? c.size : static_cast<uint32_t>(actions.size());
      std::memcpy(r, &k, 8);
      std::memcpy(r + 8, &c.type, 4);
      std::memcpy(r + 12, &size, 4);
      std::memcpy(r + 16, &data, 8);
      EXPECT_EQ(vio->Command(c.code, r, c.length), CVioProcWendo::kRefused);
    }
    // Parameters of a context past the eight, and a record past the
    // command's room.
    uint8_t r[24] = {};
    uint32_t const far = CVioProcWendo::kContexts;
    std::memcpy(r + 8, &far, 4);
    EXPECT_EQ(vio->Command(1, r, sizeof r), CVioProcWendo::kRefused);
    EXPECT_EQ(vio->Command(1, r, yombleMsg::kCmdArgs + 1), CVioProcWendo::kRefused);
    // The lists loaded before still run.
    Frame(4);
    EXPECT_EQ(vio->OperationsStarted(), 2u);
    EXPECT_EQ(sink->messages.size(), 1u);
    Destroy();
  }, kTicks);
}

}  // namespace
