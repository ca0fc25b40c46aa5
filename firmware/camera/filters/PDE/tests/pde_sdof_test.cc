// The rear portrait use case on the engine's model: pairing by sync tag,
// the preset-12 job and the two fixed-table passes, and the GMS loop.
#include <gtest/gtest.h>

#include <cmath>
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

void RearOutput(PdeWorld& w, uint32_t flags) {
  for (uint64_t ch : {0u, 1u}) EXPECT_EQ(w.pde->OutputConfig(ch, sPDEOutputConfig{3, 640, 480, flags}), 0u);
}

PdeWorld::Rear Tag(uint32_t tag, uint16_t counter = 0) {
  PdeWorld::Rear r;
  r.tag = tag;
  r.counter = counter;
  return r;
}

size_t Posts(PdeWorld& w, unsigned long pin) {
  size_t n = 0;
  for (auto const& g : w.sink->got) n += g.pin == pin;
  return n;
}

TEST(RearPortrait, PairsBySyncTag) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    RearOutput(w, 0);
    // Tele then wide with the same tag: one job, tele on read channel 0.
    CBuffer* tele = w.DeliverRear(1, Tag(10));
    KS_delay(0, 5);
    EXPECT_EQ(r.engine.Started(), 0u);
    CBuffer* wide = w.DeliverRear(0, Tag(10));
    KS_delay(0, 20);
    ASSERT_EQ(r.engine.Jobs().size(), 1u);
    EXPECT_EQ(w.pde->CurrentPreset(), 12u);
    EXPECT_EQ(r.engine.Jobs()[0].starts, 3u);
    EXPECT_EQ(r.engine.Jobs()[0].reads[0].address, tele->Address(0) & ~63ull);
    EXPECT_EQ(r.engine.Jobs()[0].reads[1].address, wide->Address(0) & ~63ull);
    // On the frame pin of the channel whose outputs the pair took (the
    // tele's: a stored wide frame gives its outputs back).
    ASSERT_EQ(Posts(w, 3), 1u);
    auto const& post = w.sink->got.back();
    EXPECT_EQ(post.count, 7u);
    int16_t s418 = 0;
    std::memcpy(&s418, post.depthSection.data() + 418, 2);
    EXPECT_EQ(s418, -56);
    // Wide then tele: one job, posted on the tele channel.
    w.DeliverRear(0, Tag(11));
    w.DeliverRear(1, Tag(11));
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 2u);
    EXPECT_EQ(Posts(w, 3), 2u);
    EXPECT_EQ(Posts(w, 0), 0u);
    // Wide, wide, tele: the second wide replaces the first.
    w.DeliverRear(0, Tag(12));
    CBuffer* second = w.DeliverRear(0, Tag(13));
    w.DeliverRear(1, Tag(13));
    KS_delay(0, 20);
    ASSERT_EQ(r.engine.Jobs().size(), 3u);
    EXPECT_EQ(r.engine.Jobs()[2].reads[1].address, second->Address(0) & ~63ull);
    // Tele 20 stored, wide 21: a warning, no job.
    yomble::testing::Clear();
    w.DeliverRear(1, Tag(20));
    w.DeliverRear(0, Tag(21));
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 3u);
    EXPECT_TRUE(Has("SDoF Wide frame. MP:0, ST:21 Adjacent ST:20 CH:0 STORED:1")) << Captured();
    // A frame older than the last stored tag is dropped.
    w.DeliverRear(0, Tag(19));
    KS_delay(0, 5);
    EXPECT_TRUE(Has("SDoF frame with sync tag 19 older than 20 dropped"));
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(RearPortrait, OnlyASinglePassWideFrameCompletesAPair) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    RearOutput(w, 0);
    // Tele 30 stored; a multi-pass wide frame of its tag: a warning, no job;
    // the single-pass wide frame of the tag then completes the pair.
    w.DeliverRear(1, Tag(30));
    PdeWorld::Rear multi = Tag(30);
    multi.multiPass = 1;
    w.DeliverRear(0, multi);
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 0u);
    EXPECT_TRUE(Has("SDoF Wide frame. MP:1, ST:30 Adjacent ST:30 CH:0 STORED:1")) << Captured();
    w.DeliverRear(0, Tag(30));
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 1u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(RearPortrait, WithOutOfBoundMetadataAStoredWideFrameKeepsNoHostMetadata) {
  // A wide frame stored, then one that replaces it: with out-of-bound depth
  // metadata neither keeps its host metadata in the store.
  Loaded([&](PdeRig&, PdeWorld& w) {
    RearOutput(w, 0);
    EXPECT_EQ(w.pde->EnableOutOfBoundDepth(1, 1), 0u);
    w.DeliverRear(0, Tag(40));
    KS_delay(0, 5);
    EXPECT_EQ(w.hostPool->BufferInPoolGet(), 16);
    PdeWorld::Rear multi = Tag(41);
    multi.multiPass = 1;
    w.DeliverRear(0, multi);
    KS_delay(0, 5);
    EXPECT_EQ(w.hostPool->BufferInPoolGet(), 16);
    EXPECT_EQ(w.metaPool->BufferInPoolGet(), 15);  // the stored frame's own metadata
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(RearPortrait, AStoredFrameGoesBackWhenTheLastChannelStops) {
  // Found by the filter's fuzzer: with no job run the engine was never
  // powered, and the power-down that releases held frames did not run.
  Loaded([&](PdeRig& r, PdeWorld& w) {
    RearOutput(w, 0);
    w.DeliverRear(1, Tag(5));
    KS_delay(0, 5);
    EXPECT_EQ(r.engine.Started(), 0u);
    EXPECT_FALSE(w.pde->Powered());
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(RearPortrait, SyncTagsWrap) {
  struct Case {
    uint32_t a, b;
    bool newer;
  } const cases[] = {{11, 10, true},       {10, 11, false},      {1, 0xFFFFFE, true}, {0xFFFFFE, 1, false},
                     {0, 0xFFFFFF, true},  {0x7FFFFF, 0, true},  {0x800000, 0, false}, {5, 5, false},
                     {0x1000005, 5, false}, {0x1000006, 5, true}};
  for (Case const& c : cases) EXPECT_EQ(CPDEProc::SyncTagNewer(c.a, c.b), c.newer) << c.a << " " << c.b;
  Loaded([&](PdeRig& r, PdeWorld& w) {
    RearOutput(w, 0);
    w.DeliverRear(1, Tag(0xFFFFFE));
    w.DeliverRear(0, Tag(0xFFFFFE));
    KS_delay(0, 20);
    // After the wrap the rear frames still pair.
    w.DeliverRear(1, Tag(0x1000001));  // tag 1
    w.DeliverRear(0, Tag(1));
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 2u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(RearPortrait, FixedTablePasses) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    RearOutput(w, 4);
    w.points = Spread(700, 0.0, 0.0);
    r.engine.SetCounter(5, 700);
    w.DeliverRear(1, Tag(30));
    w.DeliverRear(0, Tag(30));
    KS_delay(0, 30);
    auto const jobs = r.engine.Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    EXPECT_EQ(jobs[0].starts, 3u);     // mask 12
    EXPECT_EQ(jobs[1].starts, 0x1Cu);  // mask 13
    std::vector<unsigned> first, second;
    for (auto const& x : jobs[0].writes) first.push_back(x.channel);
    for (auto const& x : jobs[1].writes) second.push_back(x.channel);
    EXPECT_EQ(first, (std::vector<unsigned>{5, 12, 13, 14}));
    EXPECT_EQ(second, (std::vector<unsigned>{12, 13}));
    EXPECT_EQ(w.pde->CurrentPreset(), 18u);
    ASSERT_EQ(Posts(w, 3), 1u);
    // The point list reached the GMC point output with its count.
    uint16_t n = 0;
    std::memcpy(&n, w.sink->got.back().buffers[3]->Data(0), 2);
    EXPECT_EQ(n, 700u);
    EXPECT_TRUE(r.engine.Violations().empty());
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(RearPortrait, OutOfBoundDepthMetadata) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    RearOutput(w, 0);
    EXPECT_EQ(w.pde->EnableOutOfBoundDepth(1, 1), 0u);
    struct Case {
      uint32_t sections;
      bool built;
    } const cases[] = {{50, true}, {62, true}, {63, false}};
    uint32_t tag = 80;
    for (Case const& c : cases) {
      PdeWorld::Rear f = Tag(tag++);
      f.multiPass = 1;
      f.sections = c.sections;
      w.DeliverRear(1, f);
      PdeWorld::Rear g = Tag(f.tag);
      w.DeliverRear(0, g);
      KS_delay(0, 20);
      ASSERT_FALSE(w.sink->got.empty());
      auto const& post = w.sink->got.back();
      ASSERT_EQ(post.count, 7u);
      if (!c.built) {
        EXPECT_EQ(post.buffers[0], nullptr) << c.sections;
        continue;
      }
      ASSERT_NE(post.buffers[0], nullptr);
      EXPECT_EQ(post.buffers[0], post.buffers[6]);  // the pool-9 copy is the host metadata
      auto const* m = static_cast<uint8_t const*>(post.buffers[0]->Data(0));
      uint32_t words[3], mark = 0;
      std::memcpy(&words[0], m + 16, 4);
      std::memcpy(&words[1], m + 20, 4);
      std::memcpy(&words[2], m + 196, 4);
      std::memcpy(&mark, m + 20 + 4 * c.sections, 4);
      EXPECT_EQ(words[0], c.sections);
      EXPECT_EQ(words[1], 20 + 4 * c.sections);
      EXPECT_EQ(words[2], 780 + 4 * c.sections);
      EXPECT_EQ(mark, 0x5A5A5A5Au);  // the general section behind the table
    }
    EXPECT_EQ(r.engine.Jobs().size(), 3u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

struct Sent {
  double first, second, scale;
  uint16_t counter;
};

std::vector<Sent> LoopResults(PdeWorld& w) {
  std::vector<Sent> v;
  for (auto const& g : w.sink->got)
    if (g.pin == 1 && g.extra.size() >= 26) {
      Sent s{};
      std::memcpy(&s.first, g.extra.data(), 8);
      std::memcpy(&s.second, g.extra.data() + 8, 8);
      std::memcpy(&s.scale, g.extra.data() + 16, 8);
      std::memcpy(&s.counter, g.extra.data() + 24, 2);
      v.push_back(s);
    }
  return v;
}

TEST(RearPortrait, GmsLoopClampsAndCounts) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    RearOutput(w, 0);
    // Every pair fits offset 4.5 and scale 1.03: PPY grows by 2.7 a pair up
    // to 28, the scale by 1.018 up to 1.1 (single precision).
    w.points = Spread(3000, 6.0, 0.05);
    r.engine.SetCounter(5, 3000);
    for (uint16_t k = 0; k < 12; ++k) {
      w.DeliverRear(1, Tag(40u + k, k));
      w.DeliverRear(0, Tag(40u + k, k));
      KS_delay(0, 20);
    }
    auto const sent = LoopResults(w);
    ASSERT_EQ(sent.size(), 12u);
    EXPECT_NEAR(sent[0].second, 2.7, 0.05);
    EXPECT_NEAR(sent[0].scale, 1.018, 0.001);
    EXPECT_EQ(sent[0].counter, 1u);
    EXPECT_EQ(sent[11].counter, 12u);
    EXPECT_EQ(sent[11].second, 28.0);
    EXPECT_EQ(sent[11].scale, 1.100000023841858);
    EXPECT_EQ(w.pde->Rear().PPY, 28.0);
    // A pair whose counter differs from the filter's is not fitted.
    w.DeliverRear(1, Tag(60, 3));
    w.DeliverRear(0, Tag(60, 3));
    KS_delay(0, 20);
    EXPECT_EQ(LoopResults(w).size(), 12u);
    // The portrait algorithm's result: adopted when its counter differs.
    w.Result(sPDE_GMSOutputConfig{-3.0, 5.0, 2.0, 0xFFFF, 77});
    KS_delay(0, 2);
    EXPECT_EQ(w.pde->Rear().counter, 0xFFFFu);
    EXPECT_EQ(w.pde->Rear().scale, 0.5);
    EXPECT_EQ(w.pde->Rear().tag, 77u);
    // Malformed results: short, a scale of 0: refused.
    w.Result(sPDE_GMSOutputConfig{1.0, 1.0, 1.0, 5, 78}, 31);
    w.Result(sPDE_GMSOutputConfig{1.0, 1.0, 0.0, 6, 79});
    KS_delay(0, 2);
    EXPECT_EQ(w.pde->Rear().counter, 0xFFFFu);
    EXPECT_EQ(w.pde->Rear().tag, 79u);
    // The counter skips 0: 0xFFFF -> 1; the scale clamps at 0.9.
    w.DeliverRear(1, Tag(61, 0xFFFF));
    w.DeliverRear(0, Tag(61, 0xFFFF));
    KS_delay(0, 20);
    auto const after = LoopResults(w);
    ASSERT_EQ(after.size(), 13u);
    EXPECT_EQ(after.back().counter, 1u);
    EXPECT_EQ(after.back().scale, 0.8999999761581421);
    EXPECT_EQ(after.back().first, -3.0);  // PPX as the result gave it
    // A pair whose tele or wide frame has a focus word is not fitted.
    for (int wideFocus = 0; wideFocus < 2; ++wideFocus) {
      PdeWorld::Rear tele = Tag(62u + uint32_t(wideFocus), 1), wide = Tag(62u + uint32_t(wideFocus), 1);
      (wideFocus ? wide : tele).focus = 5;
      w.DeliverRear(1, tele);
      w.DeliverRear(0, wide);
      KS_delay(0, 20);
      EXPECT_EQ(LoopResults(w).size(), 13u) << (wideFocus ? "wide" : "tele");
    }
    // Without the focus words the same counter is fitted.
    w.DeliverRear(1, Tag(64, 1));
    w.DeliverRear(0, Tag(64, 1));
    KS_delay(0, 20);
    EXPECT_EQ(LoopResults(w).size(), 14u);
    // The counter goes out whole (16 bits).
    w.Result(sPDE_GMSOutputConfig{0.0, 0.0, 1.0, 0x1234, 80});
    KS_delay(0, 2);
    w.DeliverRear(1, Tag(65, 0x1234));
    w.DeliverRear(0, Tag(65, 0x1234));
    KS_delay(0, 20);
    ASSERT_EQ(LoopResults(w).size(), 15u);
    EXPECT_EQ(LoopResults(w).back().counter, 0x1235u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(RearPortrait, Board161SendsThePositionNegatedAndSwapped) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    w.pde->SetBoardId(161);
    RearOutput(w, 0);
    w.Result(sPDE_GMSOutputConfig{-3.0, 5.0, 1.0, 9, 1});
    w.points = Spread(3000, 6.0, 0.0);
    r.engine.SetCounter(5, 3000);
    w.DeliverRear(1, Tag(70, 9));
    w.DeliverRear(0, Tag(70, 9));
    KS_delay(0, 20);
    auto const sent = LoopResults(w);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NEAR(sent[0].first, -(5.0 + 2.7), 0.05);  // -PPY
    EXPECT_EQ(sent[0].second, 3.0);                  // -PPX
    w.StopChannels();
    w.Destroy();
  });
}

// The host's files through the fake back channel while it lives.
struct HostFiles {
  CRPCClient rpc;
  CDebugUtility* debug = nullptr;
  HostFiles() {
    camera::fakes::ClearFiles();
    debug = new CDebugUtility("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
  }
  ~HostFiles() { Close(); }
  void Close() {
    delete debug;
    debug = nullptr;
    CRPCClient::instance = nullptr;
  }
  static std::string Name(uint32_t tag, char const* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "PDE-SDOF-%08x-%s", tag, suffix);
    return name;
  }
  static std::string const* Get(uint32_t tag, char const* suffix) { return camera::fakes::File(Name(tag, suffix)); }
};

void Prop(PdeWorld& w, uint32_t id, uint32_t value) { EXPECT_EQ(w.pde->PropertyWrite(0, id, value), 0u); }

// Every dump bit of the rear pair with the raw frames every third frame
// (0x401A) and the pair's text and planes every second (0x4014), each file
// of the size its buffer holds.
TEST(RearPortrait, DebugFilesFollowTheDumpMaskAndTheirPeriods) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    HostFiles files;
    RearOutput(w, 0);
    Prop(w, 0x4013, 0x7FFF);
    Prop(w, 0x4014, 2);
    Prop(w, 0x401A, 3);
    for (uint32_t k = 0; k < 4; ++k) {
      PdeWorld::Rear tele = Tag(40 + k), wide = Tag(40 + k);
      tele.ts = 1000 + k;
      wide.ts = 2000 + k;
      uint16_t const crop[4] = {8, 16, 0, 24};
      std::memcpy(wide.crop, crop, sizeof crop);
      tele.focus = 0;
      w.DeliverRear(1, tele);
      w.DeliverRear(0, wide);
      KS_delay(0, 20);
    }
    ASSERT_EQ(r.engine.Jobs().size(), 4u);
    struct Case {
      char const* suffix;
      size_t bytes;  // 0: text
      bool due[4];
    } const cases[] = {
        {"Tele.raw", 640 * 480 * 2, {true, false, false, true}},
        {"Wide.raw", 640 * 480 * 2, {true, false, false, true}},
        {"Meta.txt", 0, {true, false, true, false}},
        {"DX.raw", kPlane, {true, false, true, false}},
        {"DY.raw", kPlane, {true, false, true, false}},
        {"NormDX.raw", kPlane, {true, false, true, false}},
        {"GMC.raw", 8 * 600 + 64, {true, false, true, false}},
        {"PCECalib.raw", 13128, {true, false, true, false}},
        {"ShiftParams.raw", 28, {true, false, true, false}},
        {"NormDx2.raw", 0, {false, false, false, false}},  // the front pair's only
    };
    for (Case const& c : cases)
      for (uint32_t k = 0; k < 4; ++k) {
        std::string const* f = HostFiles::Get(40 + k, c.suffix);
        EXPECT_EQ(f != nullptr, c.due[k]) << c.suffix << " of frame " << k;
        if (f && c.bytes) {
          EXPECT_EQ(f->size(), c.bytes) << c.suffix;
        }
      }
    std::string const* text = HostFiles::Get(40, "Meta.txt");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text,
              "TS=1000,2000 CID=0 PPX=0.000000 PPY=0.000000 EFL=1.000000 CROP=8,16,640,24 FOCUS=0,0, "
              "SyncTagWide=40, SyncTagTele=40\n");
    // The GMC file is the point list with its count in the first word.
    std::string const* gmc = HostFiles::Get(40, "GMC.raw");
    ASSERT_NE(gmc, nullptr);
    uint16_t n = 0;
    std::memcpy(&n, gmc->data(), 2);
    EXPECT_EQ(n, 600u);
    // Mask bit 1 alone: the tele frame's file, not the wide frame's.
    camera::fakes::ClearFiles();
    Prop(w, 0x4013, 2);
    Prop(w, 0x401A, 1);
    w.DeliverRear(1, Tag(50));
    w.DeliverRear(0, Tag(50));
    KS_delay(0, 20);
    EXPECT_NE(HostFiles::Get(50, "Tele.raw"), nullptr);
    EXPECT_EQ(HostFiles::Get(50, "Wide.raw"), nullptr);
    // Without the debug utility a due pair still runs and writes nothing.
    files.Close();
    camera::fakes::ClearFiles();
    Prop(w, 0x4013, 0x7FFF);
    w.DeliverRear(1, Tag(54));
    w.DeliverRear(0, Tag(54));
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 6u);
    EXPECT_EQ(HostFiles::Get(54, "DX.raw"), nullptr);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// With 0x4015 a pair whose tele frame has any face-source flag writes its
// Meta.txt off the period; the wide frame's flags, or 0x4015 clear, or
// the mask's bit 2 clear, do not.
TEST(RearPortrait, AFaceFrameWritesItsMetaTextOffThePeriod) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    HostFiles files;
    RearOutput(w, 0);
    Prop(w, 0x4014, 1000);
    w.DeliverRear(1, Tag(50));  // frame 0 falls on every period
    w.DeliverRear(0, Tag(50));
    KS_delay(0, 20);
    struct Case {
      uint32_t mask, faceDumps;
      int teleFlag, wideFlag;  // the face-source flag set (-1: none)
      bool written;
    } const cases[] = {
        {4, 1, 0, -1, true},  {4, 1, 1, -1, true},  {4, 1, 2, -1, true},   {4, 1, 3, -1, true},
        {4, 1, -1, -1, false}, {4, 0, 3, -1, false}, {4, 1, -1, 3, false}, {0x7FFB, 1, 3, -1, false},
    };
    uint32_t tag = 51;
    for (Case const& c : cases) {
      Prop(w, 0x4013, c.mask);
      Prop(w, 0x4015, c.faceDumps);
      PdeWorld::Rear tele = Tag(tag), wide = Tag(tag);
      tele.faceFlag = c.teleFlag;
      wide.faceFlag = c.wideFlag;
      w.DeliverRear(1, tele);
      w.DeliverRear(0, wide);
      KS_delay(0, 20);
      EXPECT_EQ(HostFiles::Get(tag, "Meta.txt") != nullptr, c.written) << "flag " << c.teleFlag << " mask " << c.mask;
      EXPECT_EQ(HostFiles::Get(tag, "DX.raw"), nullptr);  // the planes keep the period
      ++tag;
    }
    EXPECT_EQ(HostFiles::Get(50, "Meta.txt"), nullptr);  // bit 2 was clear then
    EXPECT_EQ(r.engine.Jobs().size(), 9u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

}  // namespace
