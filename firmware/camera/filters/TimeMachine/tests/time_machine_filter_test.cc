// The frame history as a kernel object: "ICOut" frames on its task become
// previews on "TimeMachineOut" for the algorithm control, commands run on
// its task through its mailbox, and a channel's stop gives the history's
// buffers back to their pools.
#include "camera/time_machine_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::KernelHarness;
namespace tmx = timemachine;

// The consumer of "TimeMachineOut": keeps each message's buffers and extra.
class Consumer : public CFilter {
 public:
  Consumer() : CFilter("TMOutFake", nullptr, 30, 1, 0, 0) {}
  struct Msg {
    std::vector<CBuffer*> buffers;
    sFrameExtraInfo x;
  };
  std::vector<Msg> got;
  void ReleaseAll() {
    for (auto& m : got)
      for (CBuffer* b : m.buffers)
        if (b) b->Release(false, false);
    got.clear();
  }

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long extraLength,
                       void* extra) override {
    Msg m{std::vector<CBuffer*>(b, b + count), {}};
    if (extra && extraLength >= sizeof m.x) std::memcpy(&m.x, extra, sizeof m.x);
    got.push_back(m);
  }
};

class CameraTimeMachineFilter : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  KernelHarness h{true, yomble::testing::KernelCounts{16, 320, 8, 128, 64, 8, 16}};
};

TEST_F(CameraTimeMachineFilter, FramesOnItsTaskBecomePreviewsAndTheHistoryGoesBackAtStop) {
  h.Run([] {
    auto* tm = new CTimeMachineFilter("TM", nullptr, 40, 4, 2);
    ASSERT_TRUE(tm->Ready());
    auto* out = new Consumer;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    ASSERT_EQ(out->Spawn(4096, 1, &sema, false), 0u);
    CPipe in("ICOut", nullptr, 8), tmOut("TimeMachineOut", nullptr, 16);
    ASSERT_EQ(tm->BindInput(0, 0, tmx::kInFrame, &in), 0u);
    ASSERT_EQ(tm->BindOutput(0, 0, tmx::kOutFrame, &tmOut), 0u);
    ASSERT_EQ(out->BindInput(0, &tmOut), 0u);
    uint32_t const align[1] = {64}, stride[1] = {0};
    uint32_t const imageSize[1] = {256}, metaSize[1] = {sizeof(sMetaData)}, hostSize[1] = {16384};
    CBufferPoolStatic images("CapImage", nullptr, 8, 1, imageSize, align, stride);
    CBufferPoolStatic metas("CapMeta", nullptr, 8, 1, metaSize, align, stride);
    CBufferPoolStatic hosts("CapHost", nullptr, 8, 1, hostSize, align, stride);
    ASSERT_EQ(tm->Start(), 0u);
    ASSERT_EQ(out->Start(), 0u);
    ASSERT_EQ(tm->ChannelStart(0), 0u);
    // Depth 2, history on, the evicted image with each preview.
    struct {
      uint64_t ch;
      uint8_t one, pad[7];
      uint16_t depth, scheme;
    } depth{0, 1, {}, 2, 1};
    EXPECT_EQ(tm->Command(tmx::kCmdDepthSet, &depth, sizeof depth), 0u);
    for (uint32_t id : {tmx::kPropHistoryEnable, tmx::kPropDelayedOutput}) {
      struct {
        uint64_t ch;
        uint8_t one, pad[7];
        uint32_t id, value;
      } p{0, 1, {}, id, 1};
      EXPECT_EQ(tm->Command(tmx::kCmdPropertyWrite, &p, sizeof p), 0u);
    }
    std::vector<CBuffer*> sentImages;
    for (uint32_t f = 1; f <= 3; ++f) {
      CBuffer* image = images.Get(0);
      CBuffer* meta = metas.Get(0);
      CBuffer* host = hosts.Get(0);
      ASSERT_TRUE(image && meta && host);
      std::memset(meta->Data(0), 0, sizeof(sMetaData));
      std::memset(host->Data(0), 0, 16384);
      auto* m = MetaDataStage<tmx::sTMFrameMeta>(meta);
      m->frame = f;
      m->brM = -1;
      m->hostMetaFilled = 1;
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFrameExtraInfo));
      msg.ref.count = 10;
      msg.ref.buffers[0] = msg.ref.buffers[5] = image;
      msg.ref.buffers[1] = meta;
      msg.ref.buffers[2] = host;
      sFrameExtraInfo x{};
      x.frame = f;
      std::memcpy(msg.ref.extra, &x, sizeof x);
      ASSERT_EQ(in.Post(&msg, 0), 0u);
      // The pipe holds its own references; the capture lets its own go.
      image->Release(false, false);
      meta->Release(false, false);
      host->Release(false, false);
      sentImages.push_back(image);
    }
    // A command after the frames: the task has served them.
    struct {
      uint64_t ch;
      uint8_t one, pad[7];
      uint64_t first, last;
    } pts{0, 1, {}, 0, 0};
    EXPECT_EQ(tm->Command(tmx::kCmdPTSRange, &pts, sizeof pts), 0u);
    ASSERT_EQ(out->got.size(), 3u);
    EXPECT_EQ(out->got[2].x.frame, 3u);
    EXPECT_EQ(out->got[2].buffers[0], sentImages[2]);
    EXPECT_EQ(out->got[2].buffers[5], sentImages[0]);  // frame 1 leaves the history of two
    EXPECT_EQ(tm->History().Descr(0)->history.Size(), 2u);
    // A command past the set answers refused through the mailbox.
    struct {
      uint64_t ch;
      uint8_t one, pad[7];
    } none{0, 1, {}};
    EXPECT_EQ(tm->Command(25, &none, sizeof none), 0xFFFFFFFFu);
    out->ReleaseAll();
    ASSERT_EQ(tm->ChannelStop(0, -1), 0u);
    EXPECT_EQ(images.BufferInPoolGet(), 8);
    EXPECT_EQ(metas.BufferInPoolGet(), 8);
    EXPECT_EQ(hosts.BufferInPoolGet(), 8);
    tm->Stop();
    out->Stop();
    delete tm;
    delete out;
  });
}

// The frame history's log lines carry the filter's name even when the
// name it was made with was a temporary of its maker's.
TEST_F(CameraTimeMachineFilter, TheHistorysLinesCarryTheFiltersOwnName) {
  h.Run([] {
    char made[32] = "FlowTimeMachine";
    auto* tm = new CTimeMachineFilter(made, nullptr, 40, 4, 2);
    ASSERT_TRUE(tm->Ready());
    std::memset(made, 'x', sizeof made - 1);
    // A stop of a session past the table: its line names the filter.
    struct {
      uint64_t ch;
      uint8_t apply, pad[7];
      uint16_t id, count;
      uint32_t status;
    } stop{0, 1, {}, 10, 0, 0};
    EXPECT_EQ(tm->Command(tmx::kCmdSessionStop, &stop, sizeof stop), 0u);
    EXPECT_EQ(stop.status, 0xFFFFFFFFu);
    EXPECT_NE(yomble::testing::Snapshot().find("FlowTimeMachine: Invalid session ID!"), std::string::npos);
    EXPECT_EQ(yomble::testing::Snapshot().find("xxxx"), std::string::npos);
    delete tm;
  });
}

}  // namespace
