// The attention algorithm container: the processors started from the
// built-in configurations, the network input views from the parameters'
// shapes, the refusal when the occlusion stages do not start, the memory
// report, the check of network outputs against expected ones (vectors of
// our own: the image has none built in), the inputs copied and the network
// inputs and outputs written to host files.
#include "camera/dcn/hedrix_attn_algo_container.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/rpc_client.h"
#include "capture.h"
#include "kernel_harness.h"

namespace {

using namespace fd;

bool Logged(char const* text) { return yomble::testing::Snapshot().find(text) != std::string::npos; }

class AttnContainer : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    c.reset(HedrixAttnAlgoContainer::build());
    ASSERT_NE(c, nullptr);
  }
  sDcnAttnControlBlock control{};
  std::unique_ptr<HedrixAttnAlgoContainer> c;
};

TEST_F(AttnContainer, InitializeStartsEveryStageFromTheBuiltInSet) {
  EXPECT_EQ(c->preProc(), nullptr);
  ASSERT_EQ(c->initialize(2, &control), 0);
  ASSERT_NE(c->preProc(), nullptr);
  ASSERT_NE(c->postProc(), nullptr);
  ASSERT_NE(c->uxFeedback(), nullptr);
  ASSERT_NE(c->odPreProc(), nullptr);
  ASSERT_NE(c->odPostProc(), nullptr);
  // Program 2's input: 128 rows of 128 bytes; nothing else described.
  FwDetectorBuffer const& in = c->input(0);
  EXPECT_EQ(in.rows, 128u);
  EXPECT_EQ(in.cols, 128u);
  EXPECT_EQ(in.stride, 128u);
  EXPECT_EQ(in.format, kFormatU8);
  for (uint32_t k = 1; k < HedrixAttnAlgoContainer::kInputs; ++k) EXPECT_EQ(c->input(k).rows, 0u) << k;
  EXPECT_EQ(c->attnOutputRecord().size, 128u);
  EXPECT_EQ(c->attnOutputRecord().count, 1u);
  EXPECT_EQ(c->preParams().bufferCount, 1u);
  // The occlusion order of the whole 216 x 256 image into 128 x 128.
  FwDetectorCropResizeCfg crop{};
  ASSERT_TRUE(c->odPreProc()->process(crop));
  EXPECT_EQ(crop.dstWidth, 128u);
  EXPECT_EQ(crop.dstHeight, 128u);
  // Initialising again makes the stages afresh; deallocate removes them.
  ASSERT_EQ(c->initialize(2, &control), 0);
  EXPECT_EQ(c->deallocate(), 0);
  EXPECT_EQ(c->preProc(), nullptr);
  EXPECT_EQ(c->odPostProc(), nullptr);
}

TEST_F(AttnContainer, InputViewsFollowTheParametersShapes) {
  struct Input {
    uint32_t d1, d2, width, format;
    uint32_t rows, stride;
  };
  struct Case {
    char const* name;
    uint32_t count;
    std::vector<Input> inputs;
  } const cases[] = {
      {"no input described", 0, {{1, 128, 128, kFormatU8, 0, 0}}},
      {"floats of width 17", 1, {{2, 3, 17, kFormatFloat, 6, 128}}},
      {"bytes of width 64", 1, {{1, 64, 64, kFormatU8, 64, 64}}},
      {"16-bit rows round up", 2, {{1, 1, 64, kFormatU8, 1, 64}, {4, 8, 33, 5, 32, 128}}},
      {"a format above 7 has no stride", 1, {{1, 2, 64, 8, 2, 0}}},
      {"rows that overflow leave the view empty", 1, {{0x10000, 0x10000, 8, kFormatU8, 0, 0}}},
      {"no more than seven views", 9,
       {{1, 1, 1, 0, 1, 64}, {1, 1, 1, 0, 1, 64}, {1, 1, 1, 0, 1, 64}, {1, 1, 1, 0, 1, 64}, {1, 1, 1, 0, 1, 64},
        {1, 1, 1, 0, 1, 64}, {2, 3, 100, 0, 6, 128}}},
  };
  ASSERT_EQ(c->initialize(2, &control), 0);
  FwDetectorMtPreProcConfig const base = *c->configs().pre;
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    FwDetectorMtPreProcConfig pre = base;
    pre.params.bufferCount = k.count;
    for (uint32_t i = 0; i < k.inputs.size(); ++i)
      pre.params.inputs[i] = {k.inputs[i].d1, k.inputs[i].d2, k.inputs[i].width, k.inputs[i].format};
    // A count of 0: the pre-processing refuses it and describes nothing.
    c->UseConfigs({&pre, nullptr, nullptr, nullptr, nullptr});
    ASSERT_EQ(c->initialize(2, &control), 0);
    uint32_t const expect = k.count < 7 ? k.count : 7;
    if (k.count == 0) {
      for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(c->input(i).rows, 0u);
      continue;
    }
    for (uint32_t i = 0; i < expect && i < k.inputs.size(); ++i) {
      EXPECT_EQ(c->input(i).rows, k.inputs[i].rows) << i;
      EXPECT_EQ(c->input(i).stride, k.inputs[i].stride) << i;
      if (k.inputs[i].rows) {
        EXPECT_EQ(c->input(i).cols, k.inputs[i].width) << i;
      }
    }
  }
}

TEST_F(AttnContainer, OcclusionStagesThatDoNotStartFailTheInitialisation) {
  struct Case {
    char const* name;
    uint32_t platform;
    bool badPre, badPost;
  } const cases[] = {{"unknown platform", 0, false, false},
                     {"occlusion pre-processing without sizes", 2, true, false},
                     {"occlusion post-processing without a range", 2, false, true}};
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    FwDetectorOdPreProcConfig odPre{};
    FwDetectorOdPostProcConfig odPost{};
    c->UseConfigs({nullptr, nullptr, nullptr, k.badPre ? &odPre : nullptr, k.badPost ? &odPost : nullptr});
    EXPECT_EQ(c->initialize(k.platform, &control), -1);
    // What was made stays until deallocate.
    EXPECT_NE(c->odPreProc(), nullptr);
    EXPECT_NE(c->preProc(), nullptr);
    EXPECT_EQ(c->deallocate(), 0);
    EXPECT_EQ(c->odPreProc(), nullptr);
  }
}

TEST_F(AttnContainer, MemoryReportCountsTheReferenceBlocks) {
  EXPECT_EQ(c->memCount(), 2488u + 1264u + 172160u + 232u + 32836u);
  EXPECT_TRUE(Logged("[mem] AD Proc, 2488\n"));
  EXPECT_TRUE(Logged("[mem] AD testVector, 172160\n"));
  EXPECT_TRUE(Logged("[mem] OD testVector, 32836\n"));
}

TEST_F(AttnContainer, NetworkOutputsAreComparedWithTheExpectedOnes) {
  ASSERT_EQ(c->initialize(2, &control), 0);
  // The built-in references are zero: zero outputs match them.
  std::vector<uint8_t> attn(128, 0), lo(8192, 0);
  auto meta = [](std::vector<uint8_t>& v, uint32_t size) {
    return FwDetectorMetaBuffer{reinterpret_cast<uintptr_t>(v.data()), size, {0, 0}, 1};
  };
  EXPECT_EQ(c->verifyNetOutput(meta(attn, 128), meta(lo, 8192)), 0);

  std::vector<uint8_t> wantAttn(128), wantLo(8192);
  for (size_t i = 0; i < wantAttn.size(); ++i) wantAttn[i] = static_cast<uint8_t>(i * 7 + 3);
  for (size_t i = 0; i < wantLo.size(); ++i) wantLo[i] = static_cast<uint8_t>(i * 13 + 1);
  HedrixAttnAlgoContainer::References refs = c->references();
  refs.attnOutput = wantAttn.data();
  refs.loOutput = wantLo.data();
  c->UseReferences(refs);
  struct Case {
    char const* name;
    std::vector<size_t> attnFlips, loFlips;
    uint32_t attnSize, loSize;
    bool attnAbsent;
    int differ;
  } const cases[] = {
      {"both match", {}, {}, 128, 8192, false, 0},
      {"three and two bytes differ", {0, 64, 127}, {5, 8191}, 128, 8192, false, 5},
      {"an absent attention output lacks all its bytes", {}, {}, 128, 8192, true, 128},
      {"a short landmark output lacks its tail", {}, {}, 128, 8182, false, 10},
  };
  for (auto const& k : cases) {
    SCOPED_TRACE(k.name);
    attn = wantAttn;
    lo = wantLo;
    for (size_t i : k.attnFlips) attn[i] ^= 0x10;
    for (size_t i : k.loFlips) lo[i] ^= 0x01;
    FwDetectorMetaBuffer a = meta(attn, k.attnSize);
    if (k.attnAbsent) a.data = 0;
    EXPECT_EQ(c->verifyNetOutput(a, meta(lo, k.loSize)), k.differ);
  }
  std::vector<uint8_t> longer = wantLo;
  longer.resize(8200, 0);
  attn = wantAttn;
  EXPECT_EQ(c->verifyNetOutput(meta(attn, 128), meta(longer, 8200)), 8);
  EXPECT_TRUE(Logged("AD: 8 network output bytes differ from the expected outputs\n"));
}

TEST_F(AttnContainer, NetInputsAreCopiedIntoTheFirstView) {
  ASSERT_EQ(c->initialize(2, &control), 0);
  std::vector<uint8_t> src(16384), dst(16384, 0xEE);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  c->setNetInputs(dst.data(), src.size(), sCIspFwDetectorFace{}, src.data());
  EXPECT_EQ(dst, src);
  EXPECT_EQ(c->input(0).data, reinterpret_cast<uintptr_t>(dst.data()));
  EXPECT_EQ(c->input(0).rows, 128u);
  // Nothing to copy from: the view moves, nothing is written.
  std::vector<uint8_t> other(16, 0xEE);
  c->setNetInputs(other.data(), other.size(), sCIspFwDetectorFace{}, nullptr);
  EXPECT_EQ(other, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(AttnContainer, NetworkInputsAndOutputsGoToHostFiles) {
  yomble::testing::KernelHarness h;
  CRPCClient rpc;
  camera::fakes::ClearFiles();
  std::vector<uint8_t> attnOut(128, 1), loOut(8192, 2), attnIn(16384, 3);
  h.Run([&] {
    ASSERT_EQ(c->initialize(2, &control), 0);
    // Without the debug utility nothing is written.
    c->saveNetIO(attnOut.data(), loOut.data(), attnIn.data(), 7, 9);
    auto* debug = new CDebugUtility("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
    c->saveNetIO(nullptr, nullptr, nullptr, 7, 1);
    EXPECT_EQ(camera::fakes::File("FD-7/lo-netout-001.raw"), nullptr);
    EXPECT_EQ(camera::fakes::File("FD-7/lo-netout-009.raw"), nullptr);
    c->saveNetIO(attnOut.data(), loOut.data(), attnIn.data(), 7, 2);
    delete debug;
    CRPCClient::instance = nullptr;
  });
  struct Want {
    char const* path;
    size_t size;
    char byte;
  } const wants[] = {{"FD-7/lo-netout-002.raw", 8192, 2},
                     {"FD-7/ad-netin-002.raw", 16384, 3},
                     {"FD-7/ad-netout-002.raw", 128, 1}};
  for (auto const& w : wants) {
    std::string const* f = camera::fakes::File(w.path);
    ASSERT_NE(f, nullptr) << w.path;
    EXPECT_EQ(*f, std::string(w.size, w.byte)) << w.path;
  }
  camera::fakes::ClearFiles();
}

// The three writes go in their order, landmark output first; one the host
// refuses is not retried and the others still go.
TEST_F(AttnContainer, ARefusedHostWriteDoesNotStopTheOthers) {
  yomble::testing::KernelHarness h;
  CRPCClient rpc;
  camera::fakes::ClearFiles();
  camera::fakes::Recorder::Instance().Reset();
  std::vector<uint8_t> attnOut(128, 1), loOut(8192, 2), attnIn(16384, 3);
  h.Run([&] {
    ASSERT_EQ(c->initialize(2, &control), 0);
    auto* debug = new CDebugUtility("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
    camera::fakes::Recorder::Instance().Script("FileWrite", {0xFFFFFFFFu});
    c->saveNetIO(attnOut.data(), loOut.data(), attnIn.data(), 3, 4);
    delete debug;
    CRPCClient::instance = nullptr;
  });
  ASSERT_NE(camera::fakes::File("FD-3/ad-netin-004.raw"), nullptr);
  ASSERT_NE(camera::fakes::File("FD-3/ad-netout-004.raw"), nullptr);
  std::vector<std::string> writes;
  for (std::string const& call : camera::fakes::Recorder::Instance().Calls())
    if (call.rfind("FileWrite", 0) == 0) writes.push_back(call);
  ASSERT_EQ(writes.size(), 3u) << "one write each: the refused one is not retried";
  EXPECT_NE(writes[0].find("FD-3/lo-netout-004.raw"), std::string::npos);
  EXPECT_NE(writes[1].find("FD-3/ad-netin-004.raw"), std::string::npos);
  EXPECT_NE(writes[2].find("FD-3/ad-netout-004.raw"), std::string::npos);
  camera::fakes::ClearFiles();
  camera::fakes::Recorder::Instance().Reset();
}

}  // namespace
