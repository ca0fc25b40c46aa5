// The face-detection filter on channel 3 over the client and the program
// server's stand-in: an infrared frame becomes node 35 with the face the
// hand-made configuration gives, a depth frame gets status 2, both go on
// to their output pins; frames the filter cannot take go back at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/dcn/fd_dcn_proc.h"
#include "capture.h"
#include "fd_config_fixture.h"
#include "nuvo_rig.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using host::neural::ProgramPeer;
using nuvotest::Rig;
using namespace nuvo;

constexpr uint32_t kAt0 = 512, kAt2 = 2048, kAt28 = 12288, kAt35 = 16384, kAt38 = 28672, kAt47 = 180224;
constexpr uint32_t kMetaSize = 184320;

// Takes what the filter passes on, keeps a note and lets the buffers go.
class Sink : public CFilter {
 public:
  Sink() : CFilter("FDSink", nullptr, 45, 2, 0, 0) {}
  struct Got {
    unsigned long pin;
    uint32_t frame;
    uint32_t word0, status;
  };
  std::vector<Got> got;
  std::vector<uint8_t> lastMeta;  // the host metadata of the last frame

 protected:
  void BufferProcessor(unsigned long pin, unsigned long count, CBuffer** buffers, unsigned long, void*) override {
    Got g{pin, 0, 0, 0};
    if (count >= 3 && buffers[2]) {
      auto const* m = static_cast<uint8_t const*>(buffers[2]->Data(0));
      std::memcpy(&g.frame, m + 12, 4);
      std::memcpy(&g.word0, m + kAt35, 4);
      std::memcpy(&g.status, m + kAt35 + 9264, 4);
      lastMeta.assign(m, m + kMetaSize);
    }
    got.push_back(g);
    for (unsigned long k = 0; k < count; ++k)
      if (buffers[k]) buffers[k]->Release(false, false);
  }
};

ProgramPeer::Program FaceNetwork() {
  ProgramPeer::Program p;
  p.version = 0x030D0000;
  p.io = {{kIoInput, 65536}, {kIoOutput, 65536}, {kIoScratch, 4096}};
  p.programId = 3;
  p.processId = 9;
  // 1024 rows of 64 bytes: feature 0 of cell (2, 3) at row 2, byte 3.
  p.output.assign(65536, 0);
  p.output[2 * 64 + 3] = 255;
  return p;
}

class FdDcnTest : public ::testing::Test {
 protected:
  FdDcnTest() : h(true, Counts()), rig(h) {
    config = fdtest::MakeConfig();
    rig.peer->Script(0, FaceNetwork());
  }
  ~FdDcnTest() override {
    h.Do([this] {
      fd->ChannelStop(3, -1);
      fd->Stop();
      sink->Stop();
      delete fd;
      delete sink;
      delete in0, delete in1, delete out0, delete out1;
      for (CBufferPoolStatic* p : pools) delete p;
      delete shortSource, delete largeSource;
    });
  }
  static yomble::testing::KernelCounts Counts() {
    yomble::testing::KernelCounts c = nuvotest::Counts();
    c.queues = 64;
    c.mailboxes = 16;
    return c;
  }
  void Make(bool link = true) {
    h.Run([&] {
      rig.Make();
      fd = new CFDDcnProcWendo("FDDcn", nullptr, 40, 96, 4);
      fd->SetPostProcConfig(config.get());
      fd->SetBoardId(172);
      sink = new Sink;
      EXPECT_EQ(sink->Spawn(8192, 0, nullptr, false), 0u);
      in0 = new CPipe("IR2FD", nullptr, 8);
      in1 = new CPipe("PDEDepth", nullptr, 8);
      out0 = new CPipe("FD2AD", nullptr, 8);
      out1 = new CPipe("FD2AD_D", nullptr, 8);
      EXPECT_EQ(fd->BindInput(3, 0, 0, in0), 0u);
      EXPECT_EQ(fd->BindInput(3, 0, 1, in1), 0u);
      EXPECT_EQ(fd->BindOutput(3, 0, 0, out0), 0u);
      EXPECT_EQ(fd->BindOutput(3, 0, 1, out1), 0u);
      EXPECT_EQ(sink->BindInput(0, out0), 0u);
      EXPECT_EQ(sink->BindInput(1, out1), 0u);
      EXPECT_EQ(sink->Start(), 0u);
      EXPECT_EQ(fd->ChannelStart(3), 0u);
      uint32_t const align[1] = {64};
      uint32_t const sizes[4] = {64, 2048, kMetaSize, 114688}, strides[4] = {0, 0, 0, 448};
      for (int k = 0; k < 4; ++k)
        pools[k] = new CBufferPoolStatic("FDIn", nullptr, 4, 1, &sizes[k], align, &strides[k]);
      // Source images one byte short of 256 rows at 448 bytes (of which 432
      // are read in the last), and larger than the filter takes.
      uint32_t const shortSize[1] = {255 * 448 + 431}, largeSize[1] = {131072}, stride[1] = {448};
      shortSource = new CBufferPoolStatic("FDShort", nullptr, 1, 1, shortSize, align, stride);
      largeSource = new CBufferPoolStatic("FDLarge", nullptr, 1, 1, largeSize, align, stride);
    });
    if (!link) return;
    ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
    rig.Step(2);
  }
  void Property(uint32_t id, uint32_t value, int ticks = 50) {
    EXPECT_TRUE(rig.DoAndWait([&] { fd->PropertyWrite(3, id, value); }, ticks));
  }
  // One frame of four buffers on `pin` (0 infrared, 1 depth); `sample` fills
  // the source image, whose size and node-35 offset a case may spoil.
  void Frame(int pin, uint32_t frame, uint16_t sample = 0x0100, uint32_t at35 = kAt35, unsigned count = 4,
             CBufferPoolStatic* source = nullptr) {
    ASSERT_TRUE(rig.DoAndWait([&] {
      CBuffer* b[4];
      for (int k = 0; k < 4; ++k) b[k] = (k == 3 && source ? source : pools[k])->Get(0);
      uint8_t* m = static_cast<uint8_t*>(b[2]->Data(0));
      std::memset(m, 0, kMetaSize);
      std::memcpy(m + 12, &frame, 4);
      uint32_t const at[] = {kAt0, kAt2, kAt28, at35, kAt38, kAt47};
      uint32_t const nodes[] = {0, 2, 28, 35, 38, 47};
      for (int i = 0; i < 6; ++i) std::memcpy(m + 20 + 4 * nodes[i], &at[i], 4);
      uint32_t const requested = 1;
      std::memcpy(m + kAt2 + 5204, &requested, 4);
      auto* src = static_cast<uint16_t*>(b[3]->Data(0));
      for (uint32_t i = 0; i < b[3]->Size(0) / 2; ++i) src[i] = sample;
      src[1] = 0x2000;  // a sample with bit 13 set: 255
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, frame, yombleMsg::kRefLength);
      msg.ref.count = count;
      for (unsigned k = 0; k < count; ++k) msg.ref.buffers[k] = b[k];
      EXPECT_EQ((pin ? in1 : in0)->Post(&msg, 0), 0u);
      for (int k = 0; k < 4; ++k) b[k]->Release(false, false);
    }));
    rig.Step(4);
  }
  bool AllHome() {
    for (CBufferPoolStatic* p : pools)
      if (p->BufferInPoolGet() != 4) return false;
    return shortSource->BufferInPoolGet() == 1 && largeSource->BufferInPoolGet() == 1;
  }

  yomble::testing::KernelHarness h;
  Rig rig;
  std::unique_ptr<fd::FwDetectorFdPostProcConfig> config;
  CFDDcnProcWendo* fd = nullptr;
  Sink* sink = nullptr;
  CPipe *in0 = nullptr, *in1 = nullptr, *out0 = nullptr, *out1 = nullptr;
  CBufferPoolStatic* pools[4] = {};
  CBufferPoolStatic *shortSource = nullptr, *largeSource = nullptr;
};

// The road: 0x1808 describes and loads program 0; an infrared frame is
// converted (sample 0x0100 >> 5 = 8, a sample with bit 13 set = 255),
// called, post-processed into the face of cell (2, 3) and written to node
// 35 (version 16, valid: first word 0x10010) with its checksum entry.
TEST_F(FdDcnTest, AnInfraredFrameBecomesNodeThirtyFive) {
  Make();
  Property(0x1808, 1);
  EXPECT_TRUE(fd->Initialised());
  EXPECT_NE(rig.Log().find("FD: enabled models\n"), std::string::npos);
  ASSERT_GE(rig.peer->Requests().size(), 2u);
  EXPECT_EQ(rig.peer->Requests()[0].cmd, kDescribe);
  EXPECT_EQ(rig.peer->Requests()[0].tag, kTagFaceDetection);
  EXPECT_EQ(rig.peer->Requests()[1].cmd, kLoad);
  Frame(0, 7);
  ASSERT_EQ(rig.peer->Requests().size(), 3u);
  auto const& call = rig.peer->Requests()[2];
  EXPECT_EQ(call.cmd, kCall);
  EXPECT_EQ(call.frameContext & 0xFFFF, 7u);
  ASSERT_EQ(call.input.size(), 16u);
  EXPECT_EQ(call.input[0], 8);
  EXPECT_EQ(call.input[1], 255);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].pin, 0u);
  EXPECT_EQ(sink->got[0].frame, 7u);
  EXPECT_EQ(sink->got[0].word0, 0x10010u);
  EXPECT_EQ(sink->got[0].status, 1u);
  EXPECT_TRUE(AllHome());
  EXPECT_EQ(fd->ContextsOut(), 0);
}

TEST_F(FdDcnTest, NodeThirtyFiveHoldsTheFaceAndItsChecksum) {
  Make();
  Property(0x1808, 1);
  Frame(0, 9);
  ASSERT_EQ(sink->got.size(), 1u);
  std::vector<uint8_t> const& meta = sink->lastMeta;
  ASSERT_EQ(meta.size(), kMetaSize);
  auto f32 = [&](uint32_t at) {
    float v;
    std::memcpy(&v, &meta[at], 4);
    return v;
  };
  auto u32 = [&](uint32_t at) {
    uint32_t v;
    std::memcpy(&v, &meta[at], 4);
    return v;
  };
  EXPECT_EQ(u32(kAt35 + 9260), 1u);
  EXPECT_EQ(u32(kAt35 + 8) & 1, 1u);  // selected
  EXPECT_NEAR(f32(kAt35 + 8 + 20), 435.625f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 24), 287.0f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 28), 205.0f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 32), 246.0f, 1e-3);
  EXPECT_NEAR(f32(kAt35 + 8 + 36), 0.9933071f, 1e-6);
  EXPECT_NEAR(f32(kAt35 + 8 + 16), 190.0f, 1e-3);
  uint32_t x = 0;
  for (uint32_t i = 0; i < 512; i += 4) x ^= u32(kAt35 + i);
  uint16_t crc, len;
  std::memcpy(&crc, &meta[kAt47 + 4 * 35], 2);
  std::memcpy(&len, &meta[kAt47 + 4 * 35 + 2], 2);
  EXPECT_EQ(crc, static_cast<uint16_t>((x ^ (x >> 16)) & 0xFFFF));
  EXPECT_EQ(len, 512);
}

TEST_F(FdDcnTest, ADepthFrameGetsStatusTwoOnItsOwnPin) {
  Make();
  Property(0x1808, 1);
  Frame(1, 11);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].pin, 1u);
  EXPECT_EQ(sink->got[0].word0 & 0x3FFFF, 0x30010u);
  EXPECT_EQ(sink->got[0].status, 2u);
  EXPECT_EQ(rig.peer->Requests().size(), 2u);  // no call
  EXPECT_TRUE(AllHome());
}

// Settled here: a frame that finds the filter not ready is released at
// once, not waited on; a later frame initialises it.
TEST_F(FdDcnTest, AFrameThatFindsTheFilterNotReadyIsReleased) {
  Make(false);
  Frame(0, 1);
  EXPECT_TRUE(sink->got.empty());
  EXPECT_TRUE(AllHome());
  EXPECT_NE(rig.Log().find("FD: not ready, frame released\n"), std::string::npos);
  EXPECT_FALSE(fd->Initialised());
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  Frame(0, 2);
  EXPECT_TRUE(fd->Initialised());
  EXPECT_NE(rig.Log().find("FDDCN: initialize at first frame"), std::string::npos);
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].status, 1u);
  // The link goes down: the network's resources go with it, and the next
  // frame sets them up again.
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.client->IpcEndpointUnset(0), 0u); }));
  EXPECT_FALSE(fd->Initialised());
  EXPECT_EQ(rig.client->SharedBuffersInUse(), 0u);
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(rig.LinkUp(), 0u); }));
  rig.Step(2);
  Frame(0, 3);
  EXPECT_TRUE(fd->Initialised());
  ASSERT_EQ(sink->got.size(), 2u);
  EXPECT_EQ(sink->got[1].status, 1u);
  EXPECT_TRUE(AllHome());
}

TEST_F(FdDcnTest, FramesTheFilterCannotTakeGoBackWhole) {
  Make();
  Property(0x1808, 1);
  struct Case {
    unsigned count;
    uint32_t at35;
    CBufferPoolStatic* source;
    char const* log;
    size_t outputs;
    uint32_t status;
  } const cases[] = {
      {3, kAt35, nullptr, "FD frSkip: null input buffers 3\n", 0, 0},
      {4, 0, nullptr, "FD meta data missing\n", 0, 0},
      {4, kMetaSize - 100, nullptr, "FD meta data missing\n", 0, 0},
      // A source image too short for 256 rows at its stride, or larger than
      // the filter takes: no call, the frame goes on without results.
      {4, kAt35, shortSource, "FD: source image of 114671 bytes not read", 1, 0},
      {4, kAt35, largeSource, "FD: source image of 131072 bytes not read", 1, 0},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.log);
    yomble::testing::Clear();
    sink->got.clear();
    size_t const calls = rig.peer->Requests().size();
    Frame(0, 20, 0x0100, c.at35, c.count, c.source);
    EXPECT_NE(rig.Log().find(c.log), std::string::npos) << rig.Log();
    EXPECT_EQ(sink->got.size(), c.outputs);
    if (c.outputs) {
      EXPECT_EQ(sink->got[0].status, c.status);
    }
    EXPECT_EQ(rig.peer->Requests().size(), calls);
    EXPECT_TRUE(AllHome());
    EXPECT_EQ(fd->ContextsOut(), 0);
  }
}

// 0x18b0 bit 6: the fake box 0x30308080 replaces the faces by one at
// (48, 48) / 256 of 1104 x 1312 = (207, 246), 128 / 256 of it = 552 x 656.
TEST_F(FdDcnTest, TheFakeBoxAndTheBypass) {
  Make();
  Property(0x18b0, 0x41);
  EXPECT_TRUE(fd->Initialised());
  EXPECT_NE(rig.Log().find("FD PCSet: init FD \n"), std::string::npos);
  EXPECT_NE(rig.Log().find("FD PCSet: hardcode output 64\n"), std::string::npos);
  Frame(0, 5);
  ASSERT_EQ(sink->got.size(), 1u);
  std::vector<uint8_t> const& m = sink->lastMeta;
  auto f32 = [&](uint32_t at) {
    float v;
    std::memcpy(&v, &m[at], 4);
    return v;
  };
  EXPECT_EQ(f32(kAt35 + 8 + 20), 207.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 24), 246.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 28), 552.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 32), 656.0f);
  EXPECT_EQ(f32(kAt35 + 8 + 16), 300.0f);
  EXPECT_NEAR(f32(kAt35 + 8 + 36), 0.995f, 1e-6);
  // Bit 7: the accelerator bypassed, frames go back at once.
  Property(0x18b0, 0x80);
  EXPECT_TRUE(fd->Bypassed());
  size_t const calls = rig.peer->Requests().size();
  Frame(0, 6);
  EXPECT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(rig.peer->Requests().size(), calls);
  EXPECT_TRUE(AllHome());
}

// A channel stop reaps the contexts still out; their late completions find
// them free and are dropped.
TEST_F(FdDcnTest, AChannelStopReapsOutstandingContexts) {
  Make();
  Property(0x1808, 1);
  rig.peer->Inject(ProgramPeer::Fault::kDelay, 100000);
  Frame(0, 8);
  EXPECT_EQ(fd->ContextsOut(), 1);
  EXPECT_FALSE(AllHome());
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(fd->ChannelStop(3, -1), 0u); }));
  EXPECT_NE(rig.Log().find("FD Outstanding Ctx 0"), std::string::npos);
  EXPECT_EQ(fd->ContextsOut(), 0);
  EXPECT_TRUE(AllHome());
  uint32_t const dropped = fd->CompletionsDropped();
  rig.Step(120);
  EXPECT_EQ(fd->CompletionsDropped(), dropped + 1);
  EXPECT_TRUE(sink->got.empty());
  ASSERT_TRUE(rig.DoAndWait([&] { EXPECT_EQ(fd->ChannelStart(3), 0u); }));
}

TEST_F(FdDcnTest, FieldOfViewProperty) {
  Make();
  Property(0x1811, 520656330);
  EXPECT_EQ(fd->Fov().centerX, 520.0f);
  EXPECT_EQ(fd->Fov().centerY, 656.0f);
  EXPECT_EQ(fd->Fov().radius, 330.0f);
  Property(0x1811, 1000000000);
  EXPECT_NE(rig.Log().find("FD: max supported center (999, 999), Radius (999)"), std::string::npos);
  EXPECT_EQ(fd->Fov().centerX, 520.0f);
  Property(0x1811, 999999999);
  EXPECT_EQ(fd->Fov().centerX, 999.0f);
  EXPECT_EQ(fd->Fov().radius, 999.0f);
  ASSERT_TRUE(rig.DoAndWait([&] { fd->PropertyWrite(1, 0x1811, 5); }));
  EXPECT_NE(rig.Log().find("FD Propertywrite only for ch. 3 (0 as well for historial reasons"), std::string::npos);
  EXPECT_EQ(fd->Fov().radius, 999.0f);
}

}  // namespace
