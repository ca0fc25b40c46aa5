// The depth filter on the engine's model: data files, the IR job from
// delivery to posts, power, the queue, and malformed host input.
#include "pde/pde_proc.h"

#include <gtest/gtest.h>

#include <string>

#include "camera/camera_services.h"
#include "camera/fakes/recorder.h"
#include "pde_world.h"

namespace {

using namespace pde::testing;
using yomble::testing::Captured;

bool Has(std::string const& text) { return Captured().find(text) != std::string::npos; }

TEST(DepthFilter, IrFrameFromDeliveryToPosts) {
  PdeRig r(PdeWorld::Counts());
  PdeWorld w(r);
  r.Run([&] {
    w.Make();
    ASSERT_TRUE(w.pde->Ready());
    w.LoadAll();
    EXPECT_TRUE(Has("[PDE] PCE Calibration v3 loaded! (UUID: DEADBEEF-0102-0304-0506-0708090A0B0C)"));
    EXPECT_TRUE(Has("[PDE] PPD v1.51: Spot DB v1 loaded!"));
    EXPECT_EQ(w.pde->References().Count(1), 2u);
    EXPECT_EQ(w.Property(0x4008), 0u);
    EXPECT_FALSE(r.pmu.On(6));

    CBuffer* ir = w.Deliver(Frame{});
    KS_delay(0, 2);
    EXPECT_TRUE(r.pmu.On(6));
    EXPECT_EQ(w.pde->CurrentPreset(), 2u);
    EXPECT_EQ(r.engine.Started(), 1u);
    KS_delay(0, 10);
    ASSERT_EQ(r.engine.Jobs().size(), 1u);
    auto const job = r.engine.Jobs()[0];
    EXPECT_EQ(job.starts, 3u);  // mask 12
    ASSERT_EQ(job.reads.size(), 2u);
    EXPECT_EQ(job.reads[0].address, ir->Address(0) & ~63ull);
    std::vector<unsigned> channels;
    for (auto const& wr : job.writes) channels.push_back(wr.channel);
    // With GMC to run, the tiled scratch (3) and the second level (10) too.
    EXPECT_EQ(channels, (std::vector<unsigned>{0, 1, 3, 5, 8, 9, 10}));
    EXPECT_TRUE(r.engine.Violations().empty());

    EXPECT_EQ(w.pde->JobsCompleted(), 1u);
    // The frame post (6 buffers), the depth post (4 and the size), the
    // projector notice with the result set.
    ASSERT_EQ(w.sink->got.size(), 2u);
    auto const& frame = w.sink->got[0];
    EXPECT_EQ(frame.pin, 9u);
    EXPECT_EQ(frame.count, 6u);
    ASSERT_EQ(frame.depthSection.size(), pde::kDepthSectionBytes);
    uint32_t id = 0, bin0 = 0;
    std::memcpy(&id, frame.depthSection.data(), 4);
    std::memcpy(&bin0, frame.depthSection.data() + 24, 4);
    EXPECT_EQ(id, 0x00011007u);
    EXPECT_EQ(bin0, 12000u);
    EXPECT_EQ(frame.depthSection[448], 1u);
    EXPECT_EQ(frame.depthSection[76], 1u);  // FPD set: bin 0 above 10000
    auto const& depth = w.sink->got[1];
    EXPECT_EQ(depth.pin, 11u);
    EXPECT_EQ(depth.count, 4u);
    ASSERT_GE(depth.extra.size(), 4u);
    uint16_t wh[2];
    std::memcpy(wh, depth.extra.data(), 4);
    EXPECT_EQ(wh[0], kW);
    EXPECT_EQ(wh[1], kH);
    ASSERT_EQ(w.sink->notices.size(), 2u);  // the projector notice, then GMC's AE-IR notice
    EXPECT_EQ(w.sink->notices[0].pin, 10u);
    EXPECT_EQ(w.sink->notices[1].pin, 12u);
    EXPECT_EQ(w.sink->notices[0].word, 1u);  // sub-mode 1, set
    EXPECT_EQ(w.sink->notices[0].channel, 3u);  // the frame's channel
    // The point count at the head of the GMC point output.
    uint16_t n = 0;
    std::memcpy(&n, static_cast<uint8_t*>(frame.buffers[3]->Data(0)), 2);
    EXPECT_EQ(n, 600u);

    EXPECT_EQ(w.Property(0x4008), 1u);
    for (unsigned ch = 0; ch < 3; ++ch) w.pde->ChannelStop(ch, -1);
    EXPECT_TRUE(r.pmu.On(6));  // channel 3 still runs
    yomble::testing::Clear();
    w.pde->ChannelStop(3, -1);
    EXPECT_TRUE(Has("PCE ChannelStopped ch 3. Frames sent to PCE 1, Completed by PCE 1, isBusy 0, startedChannels mask 0x0"));
    EXPECT_FALSE(r.pmu.On(6));
    EXPECT_EQ(w.Property(0x4008), 0u);
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// The first IR job powers the depth engine's domain and has the tunable
// manager put the engine's static settings back: with a manager the depth
// windows take 90 writes more than without (45 on each instance), at the
// first job only (the domain stays powered for the second), and the
// engine takes them without complaint.
TEST(DepthFilter, PoweringTheEngineReloadsItsStaticTunables) {
  struct Writes {
    size_t firstJob = 0, secondJob = 0;
  };
  auto run = [](bool withManager) {
    Writes out;
    PdeRig r(PdeWorld::Counts());
    PdeWorld w(r);
    r.Run([&] {
      w.Make();
      ASSERT_TRUE(w.pde->Ready());
      w.LoadAll();
      // The manager alone (its creation's tables go to blocks this rig
      // does not have).
      TunableManager* tunables = withManager ? new TunableManager : nullptr;
      TunableManager::mpInstance = tunables;
      auto depthWrites = [&r] { return r.hw.log().Within(isp::kDepth0, 2 * isp::kDepthSize).size(); };
      r.hw.log().Clear();
      EXPECT_FALSE(r.pmu.On(6));
      w.Deliver(Frame{});
      KS_delay(0, 12);
      EXPECT_TRUE(r.pmu.On(6));
      EXPECT_EQ(w.pde->JobsCompleted(), 1u);
      out.firstJob = depthWrites();
      r.hw.log().Clear();
      w.Deliver(Frame{});
      KS_delay(0, 12);
      EXPECT_EQ(w.pde->JobsCompleted(), 2u);
      out.secondJob = depthWrites();
      EXPECT_TRUE(r.engine.Violations().empty());
      for (unsigned ch = 0; ch < 4; ++ch) w.pde->ChannelStop(ch, -1);
      EXPECT_FALSE(r.pmu.On(6));
      delete tunables;
      EXPECT_EQ(TunableManager::GetInstance(), nullptr);
      EXPECT_TRUE(w.AllHome());
      w.Destroy();
    });
    return out;
  };
  Writes const without = run(false), with = run(true);
  EXPECT_GT(without.firstJob, 0u);
  EXPECT_EQ(with.firstJob, without.firstJob + 90);
  EXPECT_EQ(with.secondJob, without.secondJob);
}

TEST(DepthFilter, QueueRefusesTheFifteenthAndServesRingsInTurn) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    r.engine.SetNeverDone(true);
    CBuffer* first = w.Deliver(Frame{});
    KS_delay(0, 2);
    EXPECT_TRUE(w.pde->Busy());
    // 14 wait in channel 3's ring; the 15th is refused and given back.
    for (int k = 0; k < 14; ++k) w.Deliver(Frame{});
    KS_delay(0, 2);
    EXPECT_EQ(w.pde->Queued(3), 14u);
    yomble::testing::Clear();
    w.Deliver(Frame{});
    KS_delay(0, 2);
    EXPECT_TRUE(Has("Busy. Queue is full!"));
    EXPECT_EQ(w.pde->QueueDrops(), 1u);
    EXPECT_EQ(w.irPool->BufferInPoolGet(), 1);  // 15 held: one in the job, 14 queued
    (void)first;
    w.pde->ChannelStop(3, -1);  // channel 2 still runs: only ring 3 goes
    EXPECT_EQ(w.pde->Queued(3), 0u);
    w.Destroy();
  });
}

TEST(DepthFilter, RingsServedAlternatelyFromTheFirstFilled) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    r.engine.SetNeverDone(true);
    w.Deliver(Frame{});  // the job
    KS_delay(0, 2);
    std::vector<uint64_t> order;
    CBuffer* a[2] = {w.Deliver(Frame{}, 2), w.Deliver(Frame{}, 2)};
    CBuffer* b[2] = {w.Deliver(Frame{}, 3), w.Deliver(Frame{}, 3)};
    KS_delay(0, 2);
    EXPECT_EQ(w.pde->Queued(2), 2u);
    EXPECT_EQ(w.pde->Queued(3), 2u);
    for (int k = 0; k < 5; ++k) {
      r.engine.Finish();
      KS_delay(0, 5);
    }
    auto const jobs = r.engine.Jobs();
    ASSERT_EQ(jobs.size(), 5u);
    std::vector<uint64_t> const want = {a[0]->Address(0), b[0]->Address(0), a[1]->Address(0), b[1]->Address(0)};
    for (size_t k = 0; k < 4; ++k) EXPECT_EQ(jobs[k + 1].reads[0].address, want[k] & ~63ull) << k;
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(DepthFilter, ChannelStopKeepsOtherChannelsDeliveries) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    r.engine.SetNeverDone(true);
    w.Deliver(Frame{});
    for (int k = 0; k < 3; ++k) w.Deliver(Frame{}, 2);
    for (int k = 0; k < 2; ++k) w.Deliver(Frame{}, 3);
    KS_delay(0, 2);
    w.pde->ChannelStop(2, -1);
    EXPECT_EQ(w.pde->Queued(2), 0u);
    EXPECT_EQ(w.pde->Queued(3), 2u);
    EXPECT_EQ(w.irPool->BufferInPoolGet(), 16 - 3);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(DepthFilter, PowerDownUnderARunningJobStopsTheEngineFirst) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    r.engine.SetNeverDone(true);
    w.Deliver(Frame{});
    KS_delay(0, 2);
    for (unsigned ch = 0; ch < 3; ++ch) w.pde->ChannelStop(ch, -1);
    yomble::testing::Clear();
    uint64_t const before = r.Ms();
    w.pde->ChannelStop(3, -1);
    EXPECT_GE(r.Ms() - before, 500u);
    // The line as it stands, after the channel's stop line.
    EXPECT_TRUE(Has("\nPDEPowerDown, wait completed, total delay 500\n"));
    EXPECT_TRUE(Has("engine did not complete, channels reset"));
    EXPECT_FALSE(r.pmu.On(6));
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// The filter's debug level is its driver's too; the answer is the
// filter's previous level.
TEST(DepthFilter, DebugLevelReachesTheDriver) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    int const before = w.pde->DbgLevelGet();
    EXPECT_EQ(w.pde->DbgLevelSet(33), before);
    EXPECT_EQ(w.pde->DbgLevelGet(), 33);
    EXPECT_EQ(w.pde->Driver()->DbgLevelGet(), 33);
    EXPECT_EQ(w.pde->DbgLevelSet(7), 33);
    EXPECT_EQ(w.pde->Driver()->DbgLevelGet(), 7);
    w.StopChannels();
    w.Destroy();
  });
}

TEST(DepthFilter, FramesWithoutAnEngineJob) {
  struct Case {
    char const* name;
    Frame frame;
    char const* text;
    bool fdPost;  // the depth still goes to face detection
  };
  Frame noMeta;
  noMeta.count = 1;
  Frame off;
  off.subMode = 0;
  Frame flood;
  flood.subMode = 0x1000;
  Frame passThrough;
  passThrough.request = 0;
  Frame badFormat;
  badFormat.format = 2;
  Frame noGroup;
  noGroup.subMode = 5;
  Frame noRef;
  noRef.subMode = 2;  // group 2 holds no reference
  Case const cases[] = {
      {"no metadata", noMeta, "No Metadata(", false},
      {"projector off", off, "", false},
      {"flood only", flood, "", false},
      {"pass-through", passThrough, "", true},
      {"format refused", badFormat, "IR frame format 2/1 refused", false},
      {"sub-mode without a group", noGroup, "", false},
      {"group without a reference", noRef, "no reference for group 2", false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    Loaded([&](PdeRig& r, PdeWorld& w) {
      yomble::testing::Clear();
      w.Deliver(c.frame);
      KS_delay(0, 20);
      EXPECT_EQ(r.engine.Started(), 0u);
      EXPECT_FALSE(w.pde->Busy());
      if (*c.text) {
        EXPECT_TRUE(Has(c.text)) << Captured();
      }
      size_t fd = 0;
      for (auto const& g : w.sink->got) fd += g.pin == 11;
      EXPECT_EQ(fd, c.fdPost ? 1u : 0u);
      w.StopChannels();
      EXPECT_TRUE(w.AllHome());
      w.Destroy();
    });
  }
}

TEST(DepthFilter, ReferencesThatCannotBeRead) {
  // A damaged container and a raw image shorter than the engine's read:
  // no job, nothing left held.
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind);
    Loaded([&](PdeRig& r, PdeWorld& w) {
      std::vector<uint8_t> file;
      if (kind == 0) {
        file = PdeWorld::RefFile(PdeWorld::RefImage(9), 0, 1, 30.0);
        for (size_t i = 64; i + 20 < file.size(); ++i) file[i] = 0xFF;
      } else {
        file = PdeWorld::RefFile(std::vector<uint8_t>(1000, 7), 0, 1, 30.0, false);
      }
      auto rec = w.LoadRecord(0x140, w.Place(file), uint32_t(file.size()));
      EXPECT_EQ(w.pde->GlimraSetRef(rec.data(), 24), 0u);
      yomble::testing::Clear();
      w.Deliver(Frame{});
      KS_delay(0, 20);
      EXPECT_EQ(r.engine.Started(), 0u);
      EXPECT_TRUE(Has(kind == 0 ? "GlimraSetSmartRef LZ4 Error=-5!" : "GlimraSetSmartRef size too small (1000"))
          << Captured();
      w.StopChannels();
      EXPECT_TRUE(w.AllHome());
      w.Destroy();
    });
  }
}

TEST(DepthFilter, PatternDetectionOnTheFinishedJob) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4011, 0), 0u);
    w.Deliver(Frame{});  // probe mode 0: no detection, preset 2
    KS_delay(0, 20);
    ASSERT_EQ(w.sink->got.size(), 2u);
    EXPECT_EQ(w.sink->got[0].depthSection[12], 2u);  // the job's preset
    EXPECT_EQ(w.sink->got[0].depthSection[78], 0u);
    // Probe mode 1: preset 1 and detection on the job's maps; the
    // database's spots all lie off the maps, so no code word (10).
    Frame f;
    f.probe = 1;
    w.Deliver(f);
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Jobs().size(), 2u);
    ASSERT_EQ(w.sink->got.size(), 4u);
    auto const& s = w.sink->got[2].depthSection;
    EXPECT_EQ(s[12], 1u);
    EXPECT_EQ(s[78], 1u);
    EXPECT_EQ(s[80], 0u);
    EXPECT_EQ(s[82], 10u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// Without DX and DY outputs (no pools for them) a job whose frame asks for
// pattern detection writes both disparity planes into the work buffers
// (line 1216) and the detection reads them there: the database's spots lie
// off the maps, so no code word (10), not the missing-input -1.
TEST(DepthFilter, PatternDetectionWithoutDisparityOutputsReadsTheWorkBuffers) {
  PdeRig r(PdeWorld::Counts());
  PdeWorld w(r);
  w.poolOn[0] = w.poolOn[1] = false;  // the DX and DY pools
  r.Run([&] {
    w.Make();
    w.LoadAll();
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4011, 0), 0u);
    Frame f;
    f.probe = 1;
    w.Deliver(f);
    KS_delay(0, 20);
    auto const jobs = r.engine.Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    unsigned planes = 0;
    for (auto const& c : jobs[0].writes) {
      if (c.channel != 8 && c.channel != 9) continue;
      ++planes;
      EXPECT_EQ(c.line, 1216u) << c.channel;
      EXPECT_NE(c.address, 0u) << c.channel;
    }
    EXPECT_EQ(planes, 2u);
    ASSERT_EQ(w.sink->got.size(), 2u);
    auto const& s = w.sink->got[0].depthSection;
    EXPECT_EQ(s[12], 1u);
    EXPECT_EQ(s[78], 1u);
    EXPECT_EQ(s[80], 0u);
    EXPECT_EQ(s[82], 10u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// The pipe towards face detection full (one slot, its message not taken):
// the next frame's depth is not delivered, its buffers stay with the
// frame set, and the line gives the frame's start of frame, now and the
// frame's age (6000 ticks of the 6 MHz time code: 1 ms).
TEST(DepthFilter, AFullPipeToFaceDetectionIsReportedWithTheFramesAge) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    camera::fakes::Recorder::Instance().Default("IspTimeCodeGet", 123456789 + 6000);
    CObject reader("PDEFdStandIn", nullptr);
    CPipe narrow("PDE2FD", nullptr, 1);
    narrow.AttachFilter(&reader);
    ASSERT_EQ(w.pde->BindOutput(3, 0, 2, &narrow), 0u);
    w.Deliver(Frame{});
    KS_delay(0, 20);
    EXPECT_FALSE(Has("PDE2FDDcn full"));
    w.Deliver(Frame{});
    KS_delay(0, 20);
    EXPECT_TRUE(Has("ERR: PDE: PDE2FDDcn full, ic 75bcd15 now 75be485 1.000ms!")) << Captured();
    ASSERT_EQ(w.sink->got.size(), 2u);  // both frame sets reach the frame sink
    yombleMsg m{};
    ASSERT_EQ(narrow.Pend(&m, 0), 0u);
    EXPECT_EQ(m.ref.count, 4u);
    for (unsigned k = 0; k < m.ref.count; ++k)
      if (m.ref.buffers[k]) m.ref.buffers[k]->Release(false, false);
    EXPECT_NE(narrow.Pend(&m, 0), 0u);  // the second was never queued
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(DepthFilter, ReprocessingIntoTheHostsBuffer) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    Frame f;
    f.count = 4;
    f.reprocess = true;
    f.reprocessW = kW;
    f.reprocessH = kH;
    w.Deliver(f);
    KS_delay(0, 20);
    ASSERT_EQ(r.engine.Jobs().size(), 1u);
    EXPECT_TRUE(Has("GlimraHandleReprocessFrameDone"));
    ASSERT_EQ(w.sink->got.size(), 1u);  // the depth only, on the depth pin
    EXPECT_EQ(w.sink->got[0].pin, 11u);
    EXPECT_EQ(w.sink->got[0].buffers[3], w.lastDepthTarget);
    bool wroteDepth = false;
    auto const jobs = r.engine.Jobs();
    for (auto const& x : jobs[0].writes)
      wroteDepth = wroteDepth || (x.channel == 1 && x.address == (w.lastDepthTarget->Address(0) & ~63ull));
    EXPECT_TRUE(wroteDepth);
    // Sizes the host's buffer or the engine's fields cannot take: no job.
    struct Case {
      uint16_t w, h;
      unsigned count;
    } const refused[] = {{1025, 656, 4}, {0, 656, 4}, {kW, uint16_t(kH + 1), 4}, {kW, kH, 3}};
    for (Case const& c : refused) {
      Frame g;
      g.count = c.count;
      g.reprocess = true;
      g.reprocessW = c.w;
      g.reprocessH = c.h;
      w.Deliver(g);
      KS_delay(0, 20);
      EXPECT_EQ(r.engine.Jobs().size(), 1u) << c.w << " x " << c.h;
    }
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(DepthFilter, ProjectorSafetyNoticeOnceUntilCleared) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    auto fpd = [&] {
      std::vector<uint32_t> words;
      for (auto const& n : w.sink->notices)
        if (n.pin == 10) words.push_back(n.word);
      return words;
    };
    uint32_t const bins[] = {12000, 12000, 5000, 12000};
    for (uint32_t bin : bins) {
      r.engine.SetBin0(bin);
      w.Deliver(Frame{});
      KS_delay(0, 20);
    }
    // Set, (set again: not sent), clear (bit 16), set.
    EXPECT_EQ(fpd(), (std::vector<uint32_t>{1, 0x10001, 1}));
    w.StopChannels();
    w.Destroy();
  });
}

// The depth result of a dot frame's finished job at bin 0's edge: depth
// only above 10000. The node carries the result (+76) and bin 0 (+24), and
// the capture's notice says a clear result with bit 16. A flood frame gets
// no job even with 0x400D (no register preset for the flood), so its edge
// (below 2500) is never reached.
TEST(DepthFilter, TheDepthResultFollowsBinZerosEdge) {
  struct Case {
    uint32_t bin0;
    bool set;
  } const cases[] = {{10000, false}, {10001, true}, {0, false}, {12000, true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "bin 0 " << c.bin0);
    Loaded([&](PdeRig& r, PdeWorld& w) {
      r.engine.SetBin0(c.bin0);
      w.Deliver(Frame{});
      KS_delay(0, 20);
      EXPECT_EQ(r.engine.Jobs().size(), 1u);
      size_t nodes = 0;
      for (auto const& g : w.sink->got) {
        if (g.pin != 9 || g.depthSection.size() != pde::kDepthSectionBytes) continue;  // the frame post
        ++nodes;
        uint32_t bin0 = 0;
        std::memcpy(&bin0, g.depthSection.data() + 24, 4);
        EXPECT_EQ(bin0, c.bin0);
        EXPECT_EQ(g.depthSection[448], 1u);
        EXPECT_EQ(g.depthSection[76], c.set ? 1u : 0u);
      }
      EXPECT_EQ(nodes, 1u);
      std::vector<uint32_t> notices;
      for (auto const& n : w.sink->notices)
        if (n.pin == 10) notices.push_back(n.word);
      EXPECT_EQ(notices, (std::vector<uint32_t>{c.set ? 1u : 0x10001u}));
      w.StopChannels();
      w.Destroy();
    });
  }
  Loaded([&](PdeRig& r, PdeWorld& w) {
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x400D, 1), 0u);
    r.engine.SetBin0(100);
    Frame flood;
    flood.subMode = 0x1000;
    w.Deliver(flood);
    KS_delay(0, 20);
    EXPECT_EQ(r.engine.Started(), 0u);
    w.StopChannels();
    w.Destroy();
  });
}

TEST(DepthFilter, ColourFocalLengthFollowsItsTemperature) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    // The calibration's slope is negative: 0.000154 is used and kept.
    std::vector<uint8_t> set(pde::kCalDataSetBytes, 0);
    auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
    BuildCalibration(CalibrationA(), cal.get());
    pde::SetField<double>(*cal, 8720, 30.0);
    pde::SetField<double>(*cal, 8728, 2.5);
    pde::SetField<double>(*cal, 8736, -1.0);
    std::memcpy(set.data() + 12, cal->bytes, sizeof cal->bytes);
    ASSERT_EQ(w.pde->CalDataSet(3, set.data(), uint32_t(set.size())), 0u);
    Frame f;
    f.colourTemperature = 40;
    w.Deliver(f);
    KS_delay(0, 20);
    std::vector<uint8_t> reply(pde::kCalDataReplyBytes);
    ASSERT_EQ(w.pde->CalDataGet(3, reply.data(), uint32_t(reply.size())), 0u);
    double focal = 0, slope = 0;
    std::memcpy(&focal, reply.data() + 20 + 4296, 8);
    std::memcpy(&slope, reply.data() + 20 + 8736, 8);
    EXPECT_DOUBLE_EQ(slope, 0.000154);
    EXPECT_DOUBLE_EQ(focal, 2.5 + 0.000154 * 10.0);
    w.StopChannels();
    w.Destroy();
  });
}

TEST(DepthFilter, MalformedHostInput) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    CPDEProc* p = w.pde;
    // CalDataGet into a reply too small: refused, nothing written.
    std::vector<uint8_t> reply(pde::kCalDataReplyBytes, 0xEE);
    EXPECT_EQ(p->CalDataGet(3, reply.data(), pde::kCalDataReplyBytes - 1), 1u);
    EXPECT_EQ(reply[12], 0xEEu);
    EXPECT_EQ(p->CalDataGet(3, nullptr, pde::kCalDataReplyBytes), 1u);
    EXPECT_EQ(p->CalDataGet(3, reply.data(), pde::kCalDataReplyBytes), 0u);
    EXPECT_EQ(reply[12], 1u);
    // Output configurations out of range: refused, the record unchanged.
    struct Out {
      sPDEOutputConfig c;
      uint32_t answer;
    } const outs[] = {{{5, 552, 656, 4}, 1}, {{3, 0, 656, 4}, 1}, {{3, 1025, 656, 4}, 1}, {{3, 552, 1025, 4}, 1},
                      {{4, 1024, 1024, 4}, 1},  // 2 MiB per plane: above the pools' buffers
                      {{2, 0, 0, 0}, 0},         // enables only
                      {{3, 552, 656, 4}, 0},    {{3, 552, 656, 4}, 0}};
    for (Out const& o : outs) EXPECT_EQ(p->OutputConfig(3, o.c), o.answer) << o.c.mode << " " << o.c.width;
    EXPECT_EQ(p->OutputConfig(2, sPDEOutputConfig{9, 0, 0, 0}), 0u);  // other channels: ignored
    // CalDataSet: short, and a calibration that fails its checks.
    std::vector<uint8_t> set(pde::kCalDataSetBytes, 0);
    EXPECT_EQ(p->CalDataSet(3, set.data(), pde::kCalDataSetBytes - 1), 1u);
    EXPECT_EQ(p->CalDataSet(3, nullptr, pde::kCalDataSetBytes), 1u);
    EXPECT_EQ(p->CalDataSet(3, set.data(), pde::kCalDataSetBytes), 1u);  // all zero: no pitch
    EXPECT_TRUE(p->HasCalibration());
    auto cal = std::make_unique<sCIspCmdChGlimraCalibration>();
    BuildCalibration(CalibrationB(), cal.get());
    std::memcpy(set.data() + 12, cal->bytes, sizeof cal->bytes);
    EXPECT_EQ(p->CalDataSet(3, set.data(), pde::kCalDataSetBytes), 0u);
    // The register poke: offsets outside the window or unaligned refused.
    for (uint32_t bad : {0x1F310u, 0x20000u, 0x90B2u, 0xFFFFFFFCu}) {
      EXPECT_EQ(p->PropertyWrite(3, 0x400A, bad), 1u) << std::hex << bad;
      size_t const writes = r.hw.log().Size();
      EXPECT_EQ(p->PropertyWrite(3, 0x400B, 0x1234), 0u);
      EXPECT_EQ(r.hw.log().Size(), writes);
    }
    r.engine.SetPowered(true);
    EXPECT_EQ(p->PropertyWrite(3, 0x400A, 0x90B0), 0u);
    EXPECT_EQ(p->PropertyWrite(3, 0x400B, 0x1234), 0u);
    EXPECT_EQ(r.engine.Peek<uint32_t>(0x90B0), 0x1234u);
    EXPECT_EQ(p->PropertyWrite(3, 0x400B, 0x5678), 0u);  // no new offset: nothing
    EXPECT_EQ(r.engine.Peek<uint32_t>(0x90B0), 0x1234u);
    EXPECT_EQ(p->PropertyWrite(3, 0x4099, 1), 0u);  // unknown ids are ignored
    uint32_t v = 0;
    EXPECT_EQ(p->PropertyRead(3, 0x4009, &v), 1u);
    EXPECT_EQ(p->PropertyRead(3, 0x4008, nullptr), 1u);
    // Data files: records and files out of bounds.
    std::vector<uint8_t> small(83, 0);
    std::vector<uint8_t> calFile(pde::kCalibrationBytes - 1, 0);
    std::vector<uint8_t> spot3(64, 0);
    spot3[0] = 3;
    std::vector<uint8_t> spot5(64, 0);
    spot5[0] = 1;
    spot5[8] = 5;
    struct Load {
      char const* name;
      uint32_t (CPDEProc::*entry)(uint8_t const*, uint32_t);
      std::vector<uint8_t> record;
      uint32_t length;
      char const* text;
    };
    std::vector<uint8_t> outside(24, 0);
    uint32_t const farAddress = 0x7FFF0000, size = 200, ref = 0x101;
    std::memcpy(outside.data() + 12, &ref, 4);
    std::memcpy(outside.data() + 16, &farAddress, 4);
    std::memcpy(outside.data() + 20, &size, 4);
    auto ref84 = PdeWorld::RefFile(std::vector<uint8_t>(64, 0), 3, 5, 30.0, false);  // group 5
    Load const loads[] = {
        {"short record", &CPDEProc::GlimraSetRef, std::vector<uint8_t>(24, 0), 23, "reference file refused"},
        {"reference below 84 bytes", &CPDEProc::GlimraSetRef, w.LoadRecord(0x101, w.Place(small), 83),
         24, "reference file refused"},
        {"reference outside the window", &CPDEProc::GlimraSetRef, outside, 24, "reference file refused"},
        {"reference of another type", &CPDEProc::GlimraSetRef, w.LoadRecord(0x201, w.Place(small), 83), 24,
         "reference file refused"},
        {"footer group 5", &CPDEProc::GlimraSetRef, w.LoadRecord(0x102, w.Place(ref84), uint32_t(ref84.size())), 24,
         "ignored (slot 3 group 5)"},
        {"calibration of 13127 bytes", &CPDEProc::GlimraSetCalib,
         w.LoadRecord(255, w.Place(calFile), uint32_t(calFile.size())), 24,
         "PCE Calibration loading failed! (0, 13127 != 13128)"},
        {"spot database version 3", &CPDEProc::GlimraSetSpotDB, w.LoadRecord(19, w.Place(spot3), 64), 24,
         "Spot DB loading failed! (3)"},
        {"spot database of 5 blocks", &CPDEProc::GlimraSetSpotDB, w.LoadRecord(19, w.Place(spot5), 64), 24,
         "Spot DB loading failed! (1)"},
    };
    for (Load const& l : loads) {
      yomble::testing::Clear();
      EXPECT_EQ((p->*l.entry)(l.record.data(), l.length), 1u) << l.name;
      EXPECT_TRUE(Has(l.text)) << l.name << ": " << Captured();
    }
    EXPECT_EQ(p->References().Count(1), 2u);
    EXPECT_FALSE(p->HasCalibration());  // the failed load leaves none
    EXPECT_EQ(p->CalDataGet(3, reply.data(), pde::kCalDataReplyBytes), 0u);
    EXPECT_EQ(reply[12], 0u);
    w.Destroy();
  });
}


// Each field the capture writes in its part of the frame's record reaches
// the filter's decision: the depth request and the frame kind (the frame's
// bracket mode, held for a bracketed capture's frame) choose between a job
// and a pass-through frame, the projector's temperature the reference, the
// output descriptor's pixel format and packing the engine's input, the
// channel and start of frame the projector notice.
TEST(DepthFilter, TheCapturesFieldsReachTheFiltersDecisions) {
  struct Case {
    char const* what;
    Frame frame;
    bool job;
    int reference;       // the depth section's reference index (-1: not written)
    char const* line;    // null: none asked
  };
  auto frame = [](auto change) {
    Frame f;
    change(f);
    return f;
  };
  Case const cases[] = {
      {"no request, kind 11", Frame{}, true, 0, nullptr},
      {"no request, outside a bracket", frame([](Frame& f) { f.kind = 255; }), true, 0, nullptr},
      {"request 0: no depth", frame([](Frame& f) { f.request = 0; }), false, 0, nullptr},
      {"request 0 of kind 13", frame([](Frame& f) { f.request = 0, f.kind = 13; }), true, 0, nullptr},
      {"request 3 of kind 11", frame([](Frame& f) { f.request = 3; }), false, 0, nullptr},
      {"request 3 outside a bracket", frame([](Frame& f) { f.request = 3, f.kind = 255; }), true, 0, nullptr},
      {"at 35 degrees", frame([](Frame& f) { f.temperature = 35.0f; }), true, 1, nullptr},
      {"at 33 degrees", frame([](Frame& f) { f.temperature = 33.0f; }), true, 1, nullptr},
      {"at 32 degrees", frame([](Frame& f) { f.temperature = 32.0f; }), true, 0, nullptr},
      {"10 bits unpacked", frame([](Frame& f) { f.pack = 0; }), true, 0, nullptr},
      {"14 bits packed", frame([](Frame& f) { f.format = 3; }), true, 0, nullptr},
      {"a format the engine cannot read", frame([](Frame& f) { f.format = 2; }), false, -1,
       "IR frame format 2/1 refused"},
      {"14 bits unpacked", frame([](Frame& f) { f.format = 3, f.pack = 0; }), false, -1,
       "IR frame format 3/0 refused"},
      // With the projector off (no job) the selector picks the group the
      // section reports the reference of: only group 1 holds references (at
      // 35 degrees its second).
      {"projector off, selector 0: group 1", frame([](Frame& f) { f.subMode = 0, f.temperature = 35.0f; }), false, 1,
       nullptr},
      {"projector off, selector 5: group 1",
       frame([](Frame& f) { f.subMode = 0, f.selector = 5, f.temperature = 35.0f; }), false, 1, nullptr},
      {"projector off, selector 4: group 2",
       frame([](Frame& f) { f.subMode = 0, f.selector = 4, f.temperature = 35.0f; }), false, 0, nullptr},
      {"projector off, selector 6: group 3",
       frame([](Frame& f) { f.subMode = 0, f.selector = 6, f.temperature = 35.0f; }), false, 0, nullptr},
      {"projector off, selector 7: group 4",
       frame([](Frame& f) { f.subMode = 0, f.selector = 7, f.temperature = 35.0f; }), false, 0, nullptr},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    Loaded([&](PdeRig& r, PdeWorld& w) {
      yomble::testing::Clear();
      Frame f = c.frame;
      f.channel = 2;
      w.Deliver(f);
      KS_delay(0, 30);
      EXPECT_EQ(r.engine.Jobs().size(), c.job ? 1u : 0u);
      if (c.line) { EXPECT_TRUE(Has(c.line)) << Captured(); }
      // The frame's depth section (in its host metadata): the reference
      // and whether the engine ran.
      uint8_t const* section = static_cast<uint8_t const*>(w.lastHost->Data(0)) + kDepthAt;
      uint32_t id = 0;
      uint16_t reference = 0xFFFF;
      std::memcpy(&id, section, 4);
      std::memcpy(&reference, section + 4, 2);
      if (c.reference >= 0) {
        EXPECT_EQ(id, 0x00011007u);
        EXPECT_EQ(reference, uint16_t(c.reference));
        EXPECT_EQ(section[448], c.job ? 1u : 0u);
      } else {
        EXPECT_EQ(id, 0u);
      }
      if (c.job) {
        ASSERT_FALSE(w.sink->notices.empty());
        EXPECT_EQ(w.sink->notices[0].channel, 2u);
        EXPECT_EQ(w.sink->notices[0].ts, 123456789u);
      }
      w.StopChannels();
      EXPECT_TRUE(w.AllHome());
      w.Destroy();
    });
  }
  // The crop offsets reach the engine's configuration as the job's second
  // crop corner, with the crop itself off.
  Loaded([&](PdeRig& r, PdeWorld& w) {
    Frame f;
    f.crop[0] = 12;
    f.crop[1] = 34;
    w.Deliver(f);
    KS_delay(0, 30);
    EXPECT_EQ(r.engine.Jobs().size(), 1u);
    auto const& config = w.pde->Driver()->Config();
    EXPECT_EQ(pde::Field<int16_t>(config, pde::cfg::kCropX1), 12);
    EXPECT_EQ(pde::Field<int16_t>(config, pde::cfg::kCropY1), 34);
    EXPECT_EQ(pde::Field<int16_t>(config, pde::cfg::kCropX0), 0);
    EXPECT_EQ(pde::Field<uint8_t>(config, pde::cfg::kCropActive), 0);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// What other stages own or fill in the frame's record changes nothing the
// filter does: the same frames, once with those bytes 0 and once with them
// all 0xA5, give the same jobs, posts, depth sections and notices.
TEST(DepthFilter, OtherStagesBytesInTheRecordChangeNothing) {
  struct Seen {
    size_t jobs = 0;
    std::vector<std::vector<uint8_t>> sections;
    std::vector<unsigned long> pins;
    std::vector<uint32_t> notices;
  };
  auto run = [](uint8_t pattern) {
    Seen seen;
    Loaded([&](PdeRig& r, PdeWorld& w) {
      yomble::testing::Clear();
      Frame plain;
      Frame warm;
      warm.temperature = 35.0f;
      Frame off;
      off.subMode = 0;
      off.selector = 5;
      Frame through;
      through.request = 0;
      for (Frame f : {plain, warm, off, through, plain}) {
        f.otherStages = pattern;
        w.Deliver(f);
        KS_delay(0, 30);
      }
      seen.jobs = r.engine.Jobs().size();
      for (auto const& g : w.sink->got) {
        seen.pins.push_back(g.pin);
        seen.sections.push_back(g.depthSection);
      }
      for (auto const& n : w.sink->notices) {
        seen.notices.push_back(uint32_t(n.pin));
        seen.notices.push_back(n.word);
        seen.notices.push_back(n.channel);
        seen.notices.push_back(uint32_t(n.ts));
      }
      w.StopChannels();
      EXPECT_TRUE(w.AllHome());
      w.Destroy();
    });
    return seen;
  };
  Seen const zero = run(0), pattern = run(0xA5);
  EXPECT_EQ(zero.jobs, 3u);
  EXPECT_EQ(pattern.jobs, zero.jobs);
  EXPECT_EQ(pattern.pins, zero.pins);
  ASSERT_EQ(pattern.sections.size(), zero.sections.size());
  for (size_t k = 0; k < zero.sections.size(); ++k) EXPECT_EQ(pattern.sections[k], zero.sections[k]) << "post " << k;
  EXPECT_EQ(pattern.notices, zero.notices);
}

}  // namespace

// The preset variant (0x400E) is the thousands of the depth section's
// preset word (+12) and makes the next job prepare its registers again
// (register preset 28 until then). The first job's GMC run converges, so
// the second job takes register preset 0.
TEST(DepthFilter, PresetVariantReachesTheDepthSection) {
  struct Case {
    uint32_t variant;
    uint16_t word;  // +12 of the second job's node
  } const cases[] = {{0, 0}, {1, 1000}, {2, 2000}};
  for (Case const& c : cases) {
    SCOPED_TRACE(testing::Message() << "variant " << c.variant);
    Loaded([&](PdeRig& r, PdeWorld& w) {
      w.Deliver(Frame{});
      KS_delay(0, 20);
      EXPECT_EQ(w.pde->PropertyWrite(3, 0x400E, c.variant), 0u);
      EXPECT_EQ(w.pde->CurrentPreset(), 28u);
      w.sink->got.clear();
      w.Deliver(Frame{});
      KS_delay(0, 20);
      EXPECT_EQ(r.engine.Jobs().size(), 2u);
      size_t nodes = 0;
      for (auto const& g : w.sink->got) {
        if (g.pin != 9 || g.depthSection.size() != pde::kDepthSectionBytes) continue;
        ++nodes;
        uint16_t word = 0;
        std::memcpy(&word, g.depthSection.data() + 12, 2);
        EXPECT_EQ(word, c.word);
      }
      EXPECT_EQ(nodes, 1u);
      w.StopChannels();
      w.Destroy();
    });
  }
}
