// The front stereo use case on the engine's model: the IR frame's job,
// the RGB pass and the second pass, the output-size limit, the merged
// output.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/rpc_client.h"
#include "pde_world.h"

namespace {

using namespace pde::testing;
using yomble::testing::Captured;

bool Has(std::string const& text) { return Captured().find(text) != std::string::npos; }

// Channel 3's output planes hold 776 x 776 samples.
void BigPlanes(PdeWorld& w) {
  w.planeBytes = 776 * 776 * 2 + 256;
  w.planeLine = 1664;
}

template <typename Body>
void Front(uint16_t width, uint16_t height, Body body) {
  PdeRig r(PdeWorld::Counts());
  PdeWorld w(r);
  BigPlanes(w);
  r.Run([&] {
    w.Make();
    w.LoadAll();
    EXPECT_EQ(w.pde->OutputConfig(3, sPDEOutputConfig{3, width, height, 4}), 0u);
    body(r, w);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

size_t FramePosts(PdeWorld& w) {
  size_t n = 0;
  for (auto const& g : w.sink->got) n += g.pin == 9;
  return n;
}

TEST(FrontStereo, TwoPassesAfterTheIrFrame) {
  Front(776, 775, [](PdeRig& r, PdeWorld& w) {
    w.Deliver(Frame{}, 3, w.frontIr);
    KS_delay(0, 20);
    ASSERT_EQ(r.engine.Jobs().size(), 1u);
    EXPECT_EQ(w.pde->FrontState(), 1u);
    EXPECT_EQ(FramePosts(w), 0u);  // the set waits for the second pass
    CBuffer* rgb = w.DeliverRgb();
    KS_delay(0, 30);
    auto const jobs = r.engine.Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    EXPECT_EQ(jobs[1].starts, 2u);  // mask 1: the RGB frame on read channel 1
    EXPECT_EQ(jobs[1].reads[0].address, rgb->Address(0) & ~63ull);
    EXPECT_EQ(jobs[2].starts, 3u);  // mask 12
    EXPECT_EQ(w.pde->CurrentPreset(), 14u);
    ASSERT_EQ(FramePosts(w), 1u);
    EXPECT_EQ(w.sink->got.back().count, 7u);
    uint32_t marked = 0;
    std::memcpy(&marked, w.sink->got.back().depthSection.data() + 364, 4);
    EXPECT_EQ(marked, 1u);
    EXPECT_EQ(w.pde->FrontState(), 0u);
    EXPECT_TRUE(r.engine.Violations().empty());
  });
}

TEST(FrontStereo, OutputAboveTheLimitOrAStopWordRunsNoPass) {
  Front(776, 776, [](PdeRig& r, PdeWorld& w) {  // 602176 samples
    w.Deliver(Frame{}, 3, w.frontIr);
    KS_delay(0, 20);
    yomble::testing::Clear();
    w.DeliverRgb();
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 1u);
    EXPECT_TRUE(Has("no front pass (output 776 x 776"));
    EXPECT_EQ(w.pde->FrontState(), 0u);
  });
  Front(776, 775, [](PdeRig& r, PdeWorld& w) {
    w.Deliver(Frame{}, 3, w.frontIr);
    KS_delay(0, 20);
    std::vector<uint8_t> extra(40, 0);
    extra[37] = 2;
    w.DeliverRgb(extra);
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 1u);
    // An RGB frame without its IR frame: no pass either.
    w.DeliverRgb();
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 1u);
  });
}

TEST(FrontStereo, BoardWord2MergesTheOutput) {
  Front(776, 775, [](PdeRig& r, PdeWorld& w) {
    w.pde->SetBoardWord(2);
    // The IR job leaves every normalised sample invalid (8191); the second
    // pass writes 1234 into the auxiliary output.
    w.channel0Values = {8191, 1234};
    w.Deliver(Frame{}, 3, w.frontIr);
    KS_delay(0, 20);
    w.DeliverRgb();
    KS_delay(0, 30);
    ASSERT_EQ(r.engine.Jobs().size(), 3u);
    ASSERT_EQ(FramePosts(w), 1u);
    auto const& post = w.sink->got.back();
    EXPECT_EQ(post.count, 6u);
    auto const* norm = static_cast<uint16_t const*>(post.buffers[4]->Data(0));
    EXPECT_EQ(norm[0], 1234u);
    EXPECT_EQ(norm[1664 / 2 * 10 + 7], 1234u);
  });
}

TEST(FrontStereo, SecondKindGmcOnTheFrontPair) {
  static unsigned calls = 0, buffers = 0;
  calls = 0;
  Front(776, 775, [](PdeRig&, PdeWorld& w) {
    CPDEProc::SetGmcSender([](uint32_t, uint32_t count, uint32_t const (*)[3]) -> uint32_t {
      ++calls;
      buffers = count;
      return 0;
    });
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4016, 0), 0u);  // state 4: a second-kind run asked
    w.Deliver(Frame{}, 3, w.frontIr);
    KS_delay(0, 20);
    w.DeliverRgb({}, true);
    KS_delay(0, 40);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(buffers, 6u);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcConverged);
    ASSERT_FALSE(w.sink->got.empty());
    EXPECT_EQ(w.sink->got.back().depthSection[12], 15u);  // preset 15 in the section
  });
}

// The second-kind run's results reach the front pair's section at +372:
// the result state (1 converged, 2 not), the f64 at +40 truncated, the
// three u64 at +248, the f64 at +328 and +360 over camera 1's pixel pitch
// and the controller status truncated (+416).
TEST(FrontStereo, SecondKindGmcResultsInTheFrontSection) {
  struct Case {
    double status;
    uint16_t state;
  } const cases[] = {{0.0, 1}, {5.0, 2}};
  static double status = 0.0;
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status);
    status = c.status;
    Front(776, 775, [](PdeRig&, PdeWorld& w) {
      CPDEProc::SetGmcSender([](uint32_t, uint32_t, uint32_t const (*buffers)[3]) -> uint32_t {
        auto* params = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffers[2][0]));
        double const f40 = 777.9, f328 = 0.5, f360 = -0.25;
        uint64_t const words[3] = {7, 8, 9};
        std::memcpy(params + 444 + 40, &f40, 8);
        std::memcpy(params + 444 + 248, words, sizeof words);
        std::memcpy(params + 444 + 328, &f328, 8);
        std::memcpy(params + 444 + 360, &f360, 8);
        std::memcpy(params + 820, &status, 8);
        return 0;
      });
      EXPECT_EQ(w.pde->PropertyWrite(3, 0x4016, 0), 0u);
      // The run's answer comes after its pair's section was written: the
      // next pair reports it.
      for (int pair = 0; pair < 2; ++pair) {
        w.Deliver(Frame{}, 3, w.frontIr);
        KS_delay(0, 20);
        w.DeliverRgb({}, true);
        KS_delay(0, 40);
      }
      ASSERT_FALSE(w.sink->got.empty());
      auto const& s = w.sink->got.back().depthSection;
      ASSERT_EQ(s.size(), pde::kDepthSectionBytes);
      std::vector<uint8_t> reply(pde::kCalDataReplyBytes);
      ASSERT_EQ(w.pde->CalDataGet(3, reply.data(), uint32_t(reply.size())), 0u);
      double pitch = 0;
      std::memcpy(&pitch, reply.data() + 20 + 24, 8);
      auto at = [&](uint32_t offset, auto v) {
        std::memcpy(&v, s.data() + offset, sizeof v);
        return v;
      };
      EXPECT_EQ(at(372, uint16_t()), status == 0.0 ? 1u : 2u);
      EXPECT_EQ(at(374, uint16_t()), 777u);
      EXPECT_EQ(at(376, uint64_t()), 7u);
      EXPECT_EQ(at(384, uint64_t()), 8u);
      EXPECT_EQ(at(392, uint64_t()), 9u);
      EXPECT_EQ(at(400, double()), 0.5 / pitch);
      EXPECT_EQ(at(408, double()), -0.25 / pitch);
      EXPECT_EQ(at(416, uint16_t()), status == 0.0 ? 0u : 5u);
    });
  }
}

// The front pair's dumps, named by the IR frame's sync tag: bit 3 the
// normalised disparity as it leaves (merged on board word 2), bit 13 the
// second pass's own.
TEST(FrontStereo, DebugFilesOfThePairAreTheirPlanesAsTheyLeave) {
  Front(776, 775, [](PdeRig& r, PdeWorld& w) {
    CRPCClient rpc;
    camera::fakes::ClearFiles();
    auto* debug = new CDebugUtility("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
    w.pde->SetBoardWord(2);
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4014, 1), 0u);
    struct Case {
      uint32_t tag, mask;
      bool norm, norm2;
    } const cases[] = {{7, 0x8, true, false}, {8, 0x2000, false, true}, {9, 0x2008, true, true}, {10, 0x7, false, false}};
    auto file = [](uint32_t tag, char const* suffix) {
      char name[64];
      std::snprintf(name, sizeof name, "PDE-SDOF-%08x-%s", tag, suffix);
      return camera::fakes::File(name);
    };
    for (Case const& c : cases) {
      EXPECT_EQ(w.pde->PropertyWrite(3, 0x4013, c.mask), 0u);
      w.channel0Values = {8191, 1234};
      Frame f;
      f.sync = c.tag;
      w.Deliver(f, 3, w.frontIr);
      KS_delay(0, 20);
      w.DeliverRgb();
      KS_delay(0, 30);
      std::string const* norm = file(c.tag, "NormDx.raw");
      std::string const* norm2 = file(c.tag, "NormDx2.raw");
      EXPECT_EQ(norm != nullptr, c.norm) << c.tag;
      EXPECT_EQ(norm2 != nullptr, c.norm2) << c.tag;
      if (norm) {
        ASSERT_EQ(norm->size(), size_t(w.planeBytes));
        uint16_t v = 0;
        std::memcpy(&v, norm->data(), 2);
        EXPECT_EQ(v, 1234u);  // after the merge
      }
      if (norm2) {
        EXPECT_EQ(norm2->size(), size_t(w.planeBytes));
      }
    }
    EXPECT_EQ(r.engine.Jobs().size(), 12u);
    EXPECT_EQ(FramePosts(w), 4u);
    delete debug;
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
  });
}

}  // namespace
