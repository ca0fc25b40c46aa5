// The phase-detection filter's frame road on the kernel: the pin cases of
// input pin 0 (both windows, one window, none, a window without its pair,
// no metadata, no statistics), the shift-map skip, the result records on
// "ICPDAFToCAF" with their summary lines, and a result pool that runs dry.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "camera/fakes/recorder.h"
#include "camera/noise_model.h"
#include "pdaf_filter_fixture.h"
#include "pdaf_scripted_host.h"

namespace {

using namespace pdaf_testing;
using camera::fakes::Recorder;

bool Contains(std::string const& text, std::string const& part) { return text.find(part) != std::string::npos; }

TEST(PdafFilterFrames, PinZeroCases) {
  OnKernel([] {
    PDAF::Rect const full{0, 0, 4224, 3176}, left{0, 0, 2112, 3176}, right{2112, 0, 2112, 3176}, none{0, 0, 0, 0};
    struct {
      char const* what;
      PDAF::Rect w0, w1;
      unsigned pairs;
      bool meta;
      bool posted;     // a result reached the focus filter
      bool engineRan;  // the channel measured (its output went from configure's)
      char const* flow;  // in the summary line
      bool shortMeta = false;  // a metadata plane of the view alone, not a frame's record
    } const cases[] = {
        {"both windows, both pairs", left, right, 3, true, true, true, "NO_DATA "},
        {"window 0 with pair 0", full, none, 1, true, true, true, "NO_DATA "},
        {"window 1 with pair 1", none, full, 2, true, true, true, "NO_DATA "},
        {"no valid window", none, none, 1, true, true, false, "DROPPED "},
        {"both windows, pair 1 missing", left, right, 1, true, true, false, "DROPPED "},
        {"window 0 with only pair 1", full, none, 2, true, true, false, "DROPPED "},
        {"no metadata", full, none, 1, false, false, false, "NO_DATA "},
        {"a metadata plane shorter than a frame's record", full, none, 1, true, false, false, "NO_DATA ", true},
        {"no statistics pair", full, none, 0, true, false, false, "DROPPED "},
    };
    for (auto const& c : cases) {
      FilterWorld w;
      ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
      ASSERT_EQ(w.f->PropertyWrite(0, 1923, 0x10, -1), 0u);
      yomble::testing::CaptureLogger();
      yomble::testing::Clear();
      size_t const before = w.sink->seen.size();
      uint64_t const frames = w.f->FramesDropped();
      w.shortMeta = c.shortMeta;
      w.Frame(0, [&](PDAF::FrameMeta& m) { m.afeWindow[0] = c.w0, m.afeWindow[1] = c.w1; }, c.pairs, c.meta);
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);  // the frame has been served
      EXPECT_EQ(w.sink->seen.size() - before, c.posted ? 1u : 0u) << c.what;
      PDAF::Output const o = w.f->ChannelGet(0)->getOutput();
      EXPECT_EQ(o.frame.frameNumber != 0, c.engineRan) << c.what;
      std::string const log = yomble::testing::Captured();
      EXPECT_TRUE(Contains(log, std::string("PDAF:CH0 OUT #") + (c.meta && !c.shortMeta ? "0000001 " : "0000000 ") +
                                    c.flow))
          << c.what << ": " << log;
      EXPECT_EQ(w.f->FramesDropped() - frames, c.engineRan ? 0u : (c.posted && !c.w0.width && !c.w1.width) ? 0u : 1u)
          << c.what;
      if (c.posted) {
        Seen const& s = w.sink->seen.back();
        EXPECT_EQ(s.channel, 0u) << c.what;
        EXPECT_EQ(s.flow, static_cast<uint32_t>(PDAF::FLOW_NO_DATA)) << c.what << ": flat planes carry no phase";
        EXPECT_EQ(s.frameNumber, c.engineRan ? 1u : 0u) << c.what;
        EXPECT_EQ(s.focusNowTag, 0xdeadbeefu) << c.what << ": configure's focus-now, as the filter made it";
      }
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
  });
}

TEST(PdafFilterFrames, ResultRecordsAndTheirSummaryLines) {
  OnKernel([] {
    FilterWorld w(4, true);
    w.sink->keepRecords = true;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1923, 0x30, -1), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1931, 1, -1), 0u);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    w.Frame(0, [](PDAF::FrameMeta& m) { m.lensPos = 120, m.lux = 321; });
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    ASSERT_EQ(w.sink->records.size(), 2u) << "configure's, then the frame's";
    CPDAFResult const& r = w.sink->records.back();
    EXPECT_EQ(r.channel, 0u);
    EXPECT_EQ(r.frameNumber, 1u);
    EXPECT_EQ(r.focusPos, 120);
    EXPECT_EQ(r.controlWord, r.controlWord);
    EXPECT_EQ(r.verticalMode, 1) << "the channel's own vertical mode";
    EXPECT_EQ(r.debug[0] | r.debug[1], 0) << "no debug record asked for";
    EXPECT_EQ(r.focusMap[0], 0) << "no focus map held";
    int32_t index;
    std::memcpy(&index, r.region + 4, sizeof index);
    EXPECT_EQ(index, -1);
    // The focus rectangle went out on pin 1 as well.
    ASSERT_FALSE(w.sink->data.empty());
    EXPECT_EQ(w.sink->data.back().pin, 1u);
    EXPECT_EQ(w.sink->data.back().mode, 1);
    EXPECT_EQ(w.sink->data.back().rect[2], r.focusRect[2]);
    std::string const log = yomble::testing::Captured();
    EXPECT_TRUE(Contains(log, "PDAF:CH0 CAF #0000001 NO_DATA  120 > ")) << log;
    EXPECT_TRUE(Contains(log, "PDAF:CH0 OUT #0000001 NO_DATA  120 > ")) << log;
    EXPECT_TRUE(Contains(log, "   321lx ")) << log;
    EXPECT_LT(log.find("CAF #0000001"), log.find("OUT #0000001")) << "CAF before the post, OUT after the frame";
  });
}

// What configure and a focus-now put where the host and the contrast focus
// read them: the first result's control word and lens fields, the start
// command and a lock command as the controller prints them (logging bit
// 6), and the summary lines of logging bits 4 and 5 each alone.
TEST(PdafFilterFrames, ConfigureAndFocusNowAsTheHostSeesThem) {
  OnKernel([] {
    FilterWorld w;
    w.sink->keepRecords = true;
    ASSERT_EQ(w.f->PropertyWrite(0, 1923, 0x40, -1), 0u);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    std::string log = yomble::testing::Captured();
    ASSERT_EQ(w.sink->records.size(), 1u);
    {
      auto const* raw = reinterpret_cast<uint8_t const*>(&w.sink->records[0]);
      uint16_t word, pos, goal;
      uint32_t flow;
      std::memcpy(&flow, raw + 8, sizeof flow);
      std::memcpy(&pos, raw + 20, sizeof pos);
      std::memcpy(&goal, raw + 22, sizeof goal);
      std::memcpy(&word, raw + 32, sizeof word);
      EXPECT_EQ(flow, 1u) << "NO_DATA";
      EXPECT_EQ(pos, 9999);
      EXPECT_EQ(goal, 9999);
      EXPECT_EQ(word, 0xFFFF) << "no control word yet";
    }
    EXPECT_TRUE(Contains(log, "    focusingMode            = CONTINUOUS\n")) << log;
    EXPECT_TRUE(Contains(log, "      [0] = PDAF\n      [1] = CBAF_ONESHOT\n")) << log;
    EXPECT_TRUE(Contains(log, "    lensMotionSpeedHint     = 9\n")) << log;
    // Printed twice: the channel's start command, then the filter's
    // focus-now made of it.
    size_t stable = 0;
    for (size_t at = log.find("      minOnTargetDurationToBeStable = 66\n"); at != std::string::npos;
         at = log.find("      minOnTargetDurationToBeStable = 66\n", at + 1))
      ++stable;
    EXPECT_EQ(stable, 2u) << log;

    // A focus-now locking within 1,234 ms at twice the speed: the record's
    // words as the host lays them out.
    sCIspCmdVelmorChAFFocusNow fn{};
    fn.bytes[12] = 1, fn.bytes[13] = 1;
    uint32_t const words[][2] = {{16, 1234}, {20, 0}, {24, 2}, {32, 0}, {36, 18}, {40, 77}};
    for (auto const& x : words) std::memcpy(fn.bytes + x[0], &x[1], sizeof x[1]);
    yomble::testing::Clear();
    ASSERT_EQ(w.f->focusNow(0, &fn), 0u);
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    log = yomble::testing::Captured();
    EXPECT_TRUE(Contains(log, "  commandTag = 77\n")) << log;
    EXPECT_TRUE(Contains(log, "    focusingMode            = LOCK_WHEN_DONE\n")) << log;
    EXPECT_TRUE(Contains(log, "      [0] = PDAF\n      [1] = CBAF_PEAKTRACKING\n")) << log;
    EXPECT_TRUE(Contains(log, "    lensMotionSpeedHint     = 18\n")) << log;
    EXPECT_TRUE(Contains(log, "      timeLimit                     = 1234\n")) << log;
    EXPECT_TRUE(Contains(log, "      minScanCoverage               = 100\n")) << log;
    EXPECT_TRUE(Contains(log, "      minOnTargetDurationToBeStable = 66\n")) << log;

    // Logging bit 4 alone: the line after the frame, not the one before the post.
    struct {
      uint32_t mask;
      bool out, caf;
    } const lines[] = {{0x10, true, false}, {0x20, false, true}};
    for (auto const& l : lines) {
      ASSERT_EQ(w.f->PropertyWrite(0, 1923, l.mask, -1), 0u);
      yomble::testing::Clear();
      w.Frame(0);
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
      log = yomble::testing::Captured();
      EXPECT_EQ(Contains(log, "PDAF:CH0 OUT #"), l.out) << l.mask << log;
      EXPECT_EQ(Contains(log, "PDAF:CH0 CAF #"), l.caf) << l.mask << log;
      EXPECT_TRUE(Contains(log, " DEFLT   200lx ")) << "the default region's name, then the lux: " << log;
    }
    // One weighted AF window: a tap region, named in the summary.
    sCIspRectNormalized win[16] = {};
    uint8_t weights[16] = {};
    win[0] = {400, 400, 200, 200}, weights[0] = 1;
    ASSERT_EQ(w.f->setUserDefinedROI(0, win, weights, true), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1923, 0x10, -1), 0u);
    yomble::testing::Clear();
    for (int k = 0; k < 3; ++k) w.Frame(0);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    log = yomble::testing::Captured();
    EXPECT_TRUE(Contains(log, " TAP     200lx ")) << log;
  });
}

TEST(PdafFilterFrames, AShiftMapFrameWithinHalfASecondOfAShiftMapResultIsSkipped) {
  OnKernel([] {
    Recorder::Instance().Default("IspTimestampFrequency", 1000);
    Recorder::Instance().Default("IspTimeCodeGet", 10000);
    FilterWorld w;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    // The time code reads 10,000 ms; the last shift-map result came `ago` ms
    // before it.
    struct {
      uint64_t ago;
      bool skipped;
    } const cases[] = {{300, true}, {499, true}, {500, false}, {600, false}};
    for (auto const& c : cases) {
      size_t const before = w.sink->seen.size();
      w.f->ChannelGet(0)->lastShiftMapTime = 10000 - c.ago;
      w.Frame(0, [](PDAF::FrameMeta& m) { m.shiftMapPresent = 1; });
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
      EXPECT_EQ(w.sink->seen.size(), before + (c.skipped ? 0 : 1)) << c.ago << " ms ago";
    }
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(PdafFilterFrames, ResultsShareChannelZerosPoolAndCountWhatFindsItEmpty) {
  OnKernel([] {
    FilterWorld w(1);
    ASSERT_EQ(w.f->setMultiCamBehavior(PDAF_MULTICAM_ANY), 0u);
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    ASSERT_EQ(w.f->configure(1, w.sensor), 0u);
    EXPECT_EQ(w.sink->On(0), 1u);
    EXPECT_EQ(w.sink->On(1), 1u) << "channel 1's result from channel 0's pool";
    // The pool's one buffer is held elsewhere: the results find it empty.
    CBuffer* held = w.results->Get(0);
    ASSERT_NE(held, nullptr);
    w.Frame(0);
    w.Frame(1);
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.f->ResultsDropped(), 2u);
    EXPECT_EQ(w.f->ResultsPosted(), 2u);
    held->Release(false, false);
    w.Frame(1);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.f->ResultsPosted(), 3u);
    EXPECT_EQ(w.sink->On(1), 2u);
    w.f->Info();  // shows the two counts
  });
}

TEST(PdafFilterFrames, ARemoteRunPostsItsResultWhenItsSignalComes) {
  OnKernel([] {
    FilterWorld w;
    ScriptedHost host;
    host.pool = &w.f->EnginePool();
    PDAF::PixelEngine::RemoteClient::instance = &host;
    ASSERT_EQ(w.f->PropertyWrite(0, 1920, 2, -1), 0u);  // REMOTE_NON_BLOCKING
    ASSERT_EQ(w.f->rpcSetupChanged(), 0u);
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1923, 0x10, -1), 0u);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    int tracking = -1;
    for (int k = 0; k < 12 && tracking < 0; ++k) {
      Recorder::Instance().Default("IspTimeCodeGet", (1000 + 33 * k) * 6000ull);
      size_t const before = w.sink->seen.size();
      w.Frame(0);
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
      ASSERT_EQ(w.sink->seen.size() - before, 1u) << "one result a frame, posted at the run's completion";
      EXPECT_EQ(w.sink->seen.back().frameNumber, static_cast<uint32_t>(k + 1));
      if (w.sink->seen.back().flow == PDAF::FLOW_TRACKING) tracking = k;
    }
    ASSERT_GE(tracking, 0) << "TRACKING after the NO_DATA of configure";
    EXPECT_NEAR(w.sink->seen.back().targetPos, 130.0f, 2.0f) << "the lens plus the host's defocus";
    std::string const log = yomble::testing::Captured();
    char line[64];
    std::snprintf(line, sizeof line, "PDAF:CH0 OUT #%07d TRACKING 100 > ", tracking + 1);
    EXPECT_TRUE(Contains(log, line)) << log;
    EXPECT_TRUE(w.AllHome()) << "the task let its inputs go";
    PDAF::PixelEngine::RemoteClient::instance = nullptr;
  });
}

// A remote-call client without the pixel engine's procedures: every run
// is local, and the client is asked for its procedures at most once a
// second while none is cached, not at every frame (60 frames, 33 ms apart).
TEST(PdafFilterFrames, AClientWithoutTheEnginesProceduresIsAskedAtMostOnceASecond) {
  OnKernel([] {
    struct Counting : PDAF::PixelEngine::RemoteClient {
      mutable unsigned asked = 0;
      unsigned sent = 0;
      uint32_t ProcedureMask() const override { return ++asked, 0x2C000; }
      uint32_t SendUserRequest(PDAF::PixelEngine::RemoteRequest*) override { return ++sent, 0; }
    } host;
    FilterWorld w;
    PDAF::PixelEngine::RemoteClient::instance = &host;
    ASSERT_EQ(w.f->PropertyWrite(0, 1920, 2, -1), 0u);  // REMOTE_NON_BLOCKING
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    unsigned int v;
    for (int k = 0; k < 60; ++k) {
      Recorder::Instance().Default("IspTimeCodeGet", (1000 + 33 * k) * 6000ull);
      w.Frame(0);
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    }
    EXPECT_EQ(host.sent, 0u) << "nothing went to a client without the procedures";
    EXPECT_GE(host.asked, 2u);
    EXPECT_LE(host.asked, 3u) << "about two seconds of frames";
    EXPECT_TRUE(w.AllHome());
    PDAF::PixelEngine::RemoteClient::instance = nullptr;
  });
}

TEST(PdafFilterFrames, TracesAndTheDebugRecordOnRequest) {
  OnKernel([] {
    FilterWorld w;
    w.sink->keepRecords = true;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    ASSERT_EQ(w.f->setDebug(0, 1, true), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1929, 1, -1), 0u);  // the main estimates' trace
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    w.Frame(0);
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    std::string const log = yomble::testing::Captured();
    EXPECT_TRUE(Contains(log, ":pdaf:{\"ch\":0,\"index\":1,\"type\":\"channel\",\"data\":\"..\n")) << log;
    EXPECT_TRUE(Contains(log, "\"}\n")) << "the data string and the object closed";
    ASSERT_FALSE(w.sink->records.empty());
    CPDAFResult const& r = w.sink->records.back();
    uint16_t tag;
    std::memcpy(&tag, r.debug, sizeof tag);
    EXPECT_EQ(tag, PDAF::Debug::kFormatTag) << "the channel's debug record at byte 244";
    uint32_t frame;
    std::memcpy(&frame, r.debug + PDAF::Debug::Layout::kMetaFlow, sizeof frame);
    EXPECT_EQ(frame, 1u);
    // A suspended channel (no channel runs) keeps debug bit 0, but its
    // record describes a frame it no longer tracks: the result carries none.
    ASSERT_EQ(w.f->setMultiCamBehavior(PDAF_MULTICAM_NONE), 0u);
    size_t const before = w.sink->records.size();
    w.Frame(0);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    ASSERT_GT(w.sink->records.size(), before) << "the suspended channel still posts its output";
    EXPECT_EQ(w.sink->records.back().debug[0] | w.sink->records.back().debug[1], 0);
    ASSERT_EQ(w.f->setMultiCamBehavior(PDAF_MULTICAM_ANY), 0u);
    // Debug bit 0 cleared: the record's first two bytes are 0 again.
    ASSERT_EQ(w.f->setDebug(0, 1, false), 0u);
    ASSERT_EQ(w.f->PropertyWrite(0, 1929, 0, -1), 0u);
    yomble::testing::Clear();
    w.Frame(0);
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.sink->records.back().debug[0] | w.sink->records.back().debug[1], 0);
    EXPECT_FALSE(Contains(yomble::testing::Captured(), ":pdaf:"));
  });
}

// The frame's noise coefficients: the frame's camera's noise model, its
// three coefficients in 16.16; a model of all zeros, a camera past the
// model's slots, or no model at all give the neutral 1.0, 1.0, 0.1, the
// last with a warning whatever the channel's log bits.
TEST(PdafFrameInfo, NoiseFromTheCamerasModel) {
  OnKernel([] {
    PDAF::ROIManager manager;
    PDAF::Channel c(2, manager);
    c.logMask = 0;
    PDAF::FrameMeta m{};
    PDAF::FrameInfo f{};
    ASSERT_EQ(CNoiseModel::instance, nullptr);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    m.camera = 2;
    c.makeFrameInfo(m, nullptr, nullptr, nullptr, f);
    EXPECT_NE(yomble::testing::Captured().find("*WARNING*: PDAF noise model not found for channel 2"),
              std::string::npos);
    EXPECT_FLOAT_EQ(f.noise[0], 1.0f);
    EXPECT_FLOAT_EQ(f.noise[1], 1.0f);
    EXPECT_FLOAT_EQ(f.noise[2], 0.1f);
    {
      CNoiseModel model("NoiseModel", nullptr, CNoiseModel::kSensorSlots);
      sSensorNoiseModel const camera1{0, 0x20000, 0x8000, 0x1A000};  // 2.0, 0.5, 1.625
      ASSERT_EQ(model.SensorNoiseModelSet(1, 0x405, &camera1, 0, false), 0);
      struct {
        uint8_t camera;
        float noise[3];
      } const cases[] = {
          {1, {2.0f, 0.5f, 1.625f}},  // the camera's model
          {2, {1.0f, 1.0f, 0.1f}},    // a slot of all zeros
          {7, {1.0f, 1.0f, 0.1f}},    // past the slots
      };
      for (auto const& k : cases) {
        SCOPED_TRACE(int{k.camera});
        yomble::testing::Clear();
        m.camera = k.camera;
        f = {};
        c.makeFrameInfo(m, nullptr, nullptr, nullptr, f);
        for (int n = 0; n < 3; ++n) EXPECT_FLOAT_EQ(f.noise[n], k.noise[n]) << n;
        EXPECT_EQ(yomble::testing::Captured().find("noise model not found"), std::string::npos);
      }
    }
  });
}

// The frame information a channel makes of the metadata: validity, flash
// state and its latch, the crop in sensor pixels clipped to the window,
// time, gains, method, scale factors, the given parts copied.
TEST(PdafFrameInfo, FromTheMetadata) {
  OnKernel([] {
    Recorder::Instance().Default("IspTimestampFrequency", 1000);
    PDAF::ROIManager manager;
    PDAF::Channel c(0, manager);
    c.sensor.x = 100, c.sensor.y = 50, c.sensor.width = 4000, c.sensor.height = 3000, c.sensor.binX = 2,
    c.sensor.binY = 2;
    PDAF::FrameMeta m{};
    m.frameNumber = 0xFFFFFFFFu, m.camera = 1, m.binX = 1, m.binY = 0, m.timeStamp = 123456, m.syncWord = 0x3ABCDEF;
    m.crop = {10, 20, 1000, 2000};  // binned: 2000 x 4000 from (120, 90), cut at the window's bottom
    m.gain[0] = 512, m.gain[1] = 384, m.extraGain = 3, m.extraMultiplier = 0x8000, m.exposureUs = 33000;
    m.scaleX = 512, m.scaleY = -256, m.lux = 321, m.sceneLevel = 0x1280, m.lensPos = 77, m.lensGoal = -3;
    m.afState = 4;
    PDAF::FrameInfo::AFE afe{};
    afe.window0 = {1, 2, 3, 4};
    PDAF::FrameInfo f{};
    c.makeFrameInfo(m, &afe, nullptr, nullptr, f);
    EXPECT_EQ(f.frameNumber, 0xFFFFFFFFull);
    EXPECT_EQ(f.binX, 2u);
    EXPECT_EQ(f.binY, 1u);
    EXPECT_EQ(f.crop.x, 120);
    EXPECT_EQ(f.crop.y, 90);
    EXPECT_EQ(f.crop.width, 2000);
    EXPECT_EQ(f.crop.height, 3050 - 90) << "cut at the window's bottom";
    EXPECT_EQ(f.timeMs, 123456u);
    EXPECT_FLOAT_EQ(f.sensorGain, 3.0f);
    EXPECT_FLOAT_EQ(f.extraGain, 1.5f);
    EXPECT_FLOAT_EQ(f.exposureMs, 33.0f);
    EXPECT_FLOAT_EQ(f.scaleX, 2.0f);
    EXPECT_FLOAT_EQ(f.scaleY, -1.0f);
    EXPECT_EQ(f.method, PDAF::METHOD_PDAF);
    EXPECT_EQ(f.lensGoal, -3);
    EXPECT_EQ(f.afe.window0.height, 4) << "the given part";
    EXPECT_EQ(f.fpc.window0.width, 0) << "a missing part is zero";
    EXPECT_FLOAT_EQ(f.noise[2], 0.1f);
    m.extraMultiplier = 0;
    c.makeFrameInfo(m, nullptr, nullptr, nullptr, f);
    EXPECT_FLOAT_EQ(f.extraGain, 1.0f) << "either factor 0";
    // Validity and the flash-focus latch by flash sequence.
    struct {
      uint8_t flash, focus, dnu0, dnu1;
      uint8_t valid, state, canStart;
    } const steps[] = {
        {1, 0, 0, 0, 1, PDAF::FLASH_OFF, 0},    {0, 1, 0, 0, 1, PDAF::FLASH_PREFLASH, 1},
        {2, 0, 0, 0, 1, PDAF::FLASH_PREFLASH, 1},  // the latch holds through the pre-flash
        {6, 0, 0, 0, 0, PDAF::FLASH_STROBE, 0}, {4, 0, 0, 0, 1, PDAF::FLASH_PREFLASH, 0},
        {9, 1, 0, 0, 1, PDAF::FLASH_OFF, 0},    {1, 0, 1, 0, 0, PDAF::FLASH_OFF, 0},
        {1, 0, 0, 1, 0, PDAF::FLASH_OFF, 0},
    };
    for (auto const& s : steps) {
      m.flashSequence = s.flash, m.flashFocus = s.focus, m.doNotUse[0] = s.dnu0, m.doNotUse[1] = s.dnu1;
      c.makeFrameInfo(m, nullptr, nullptr, nullptr, f);
      EXPECT_EQ(f.valid, s.valid) << int{s.flash};
      EXPECT_EQ(f.flashState, s.state) << int{s.flash};
      EXPECT_EQ(f.flashFocusCanStart, s.canStart) << int{s.flash};
    }
    // Methods by AF state.
    int32_t const methods[7] = {PDAF::METHOD_NONE, PDAF::METHOD_CBAF_ONESHOT, PDAF::METHOD_CBAF_PEAKTRACKING,
                                PDAF::METHOD_CBAF_PEAKTRACKING, PDAF::METHOD_PDAF, PDAF::METHOD_CBAF_PEAKTRACKING,
                                PDAF::METHOD_NONE};
    for (uint8_t a = 0; a < 7; ++a) {
      m.afState = a;
      c.makeFrameInfo(m, nullptr, nullptr, nullptr, f);
      EXPECT_EQ(f.method, methods[a]) << int{a};
    }
    // A crop far outside the window: empty, at the clipped origin.
    m.crop = {0x40000000, 0x40000000, 0x40000000, 0x40000000};
    c.makeFrameInfo(m, nullptr, nullptr, nullptr, f);
    EXPECT_EQ(f.crop.width, 0);
    EXPECT_EQ(f.crop.height, 0);
  });
}

// Pins 1 and 2: the metadata with one statistics buffer (an AFE run), and a
// shift map with the metadata third (a shift-map run); sets missing a part
// run nothing.
TEST(PdafFilterFrames, PinsOneAndTwo) {
  OnKernel([] {
    Recorder::Instance().Default("IspTimestampFrequency", 1000);
    Recorder::Instance().Default("IspTimeCodeGet", 5000);
    FilterWorld w;
    CPipe pin1("AFEOnly", nullptr, 4), pin2("ShiftMap", nullptr, 4);
    w.f->BindInput(0, 0, 1, &pin1);
    w.f->BindInput(0, 0, 2, &pin2);
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    auto post = [&](CPipe& pipe, std::vector<int> const& slots) {
      PDAF::FrameMeta m = w.Meta();
      m.shiftMapCorner[2] = 4224, m.shiftMapCorner[3] = 3176, m.shiftMapKind = 1;
      CBuffer* meta = w.metaPool->Get(0);
      CBuffer* stats = w.statsPool->Get(0);
      ASSERT_TRUE(meta && stats);
      std::memcpy(PDAF::FrameMetaIn(meta->Data(0), meta->Size(0)), &m, sizeof m);
      std::memset(stats->Data(0), 0, stats->Size(0));
      yombleMsg msg{};
      msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
      msg.ref.count = slots.size();
      for (size_t k = 0; k < slots.size(); ++k)
        msg.ref.buffers[k] = slots[k] == 1 ? meta : slots[k] == 2 ? stats : nullptr;
      ASSERT_EQ(pipe.Post(&msg, 0), 0u);
      meta->Release(false, false);
      stats->Release(false, false);
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    };
    size_t n = w.sink->seen.size();
    uint64_t dropped = w.f->FramesDropped();
    post(pin1, {1, 2});
    EXPECT_EQ(w.sink->seen.size(), n + 1) << "pin 1: metadata and one buffer";
    post(pin1, {1});
    post(pin1, {0, 2});
    EXPECT_EQ(w.sink->seen.size(), n + 1);
    EXPECT_EQ(w.f->FramesDropped(), dropped + 2);
    ASSERT_EQ(w.f->PropertyWrite(0, 1923, 2, -1), 0u);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    post(pin2, {2, 0, 1});
    EXPECT_TRUE(Contains(yomble::testing::Captured(), "PDAF:CH0 DMARECV    #00000001 ")) << "the set reached the channel";
    EXPECT_EQ(w.sink->seen.size(), n + 2) << "pin 2: the shift map, then the metadata third";
    post(pin2, {2, 0});
    post(pin2, {0, 0, 1});
    EXPECT_EQ(w.sink->seen.size(), n + 2);
    EXPECT_EQ(w.f->FramesDropped(), dropped + 4);
    EXPECT_TRUE(w.AllHome());
    w.f->BindInput(0, 0, 1, nullptr);
    w.f->BindInput(0, 0, 2, nullptr);
  });
}

// Metadata with windows, crops and factors no capture writes: every frame
// is served or skipped, nothing crashes, every buffer goes home and the
// channel goes on with the next sound frame.
TEST(PdafFilterFrames, HostileMetadataIsServedOrSkipped) {
  OnKernel([] {
    FilterWorld w;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    int32_t const big = 0x7FFFFFFF, low = static_cast<int32_t>(0x80000000u);
    struct {
      char const* what;
      std::function<void(PDAF::FrameMeta&)> edit;
    } const cases[] = {
        {"window reaching past 2^31", [=](PDAF::FrameMeta& m) { m.afeWindow[0] = {big - 10, big - 10, big, big}; }},
        {"negative window origin", [=](PDAF::FrameMeta& m) { m.afeWindow[0] = {low, low, 100000, 100000}; }},
        {"windows of 1 x 1", [](PDAF::FrameMeta& m) { m.afeWindow[0] = m.afeWindow[1] = {5, 5, 1, 1}; }},
        {"crop past the window", [=](PDAF::FrameMeta& m) { m.crop = {big, big, big, big}; }},
        {"negative crop", [=](PDAF::FrameMeta& m) { m.crop = {-5000, -5000, -1, -1}; }},
        {"binning 256", [](PDAF::FrameMeta& m) { m.binX = m.binY = 255; }},
        {"extra rectangles past 2^31", [=](PDAF::FrameMeta& m) { m.afeExtra[0] = m.afeExtra[1] = {big, 0, big, big}; }},
        {"vertical mode 7", [](PDAF::FrameMeta& m) { m.afeMode = 7; }},
        {"flash sequence 200", [](PDAF::FrameMeta& m) { m.flashSequence = 200; }},
        {"scale factors at the limits", [=](PDAF::FrameMeta& m) { m.scaleX = big, m.scaleY = low; }},
        {"gains at the limits", [](PDAF::FrameMeta& m) {
           m.gain[0] = m.gain[1] = 0xFFFF, m.extraGain = 0xFFFFFFFFu, m.extraMultiplier = 0xFFFFFFFFu;
         }},
        {"inter-camera scales not numbers", [](PDAF::FrameMeta& m) {
           m.interCamScale[0] = std::numeric_limits<float>::quiet_NaN();
           m.interCamScale[1] = std::numeric_limits<float>::infinity();
         }},
        {"lens at 65535", [](PDAF::FrameMeta& m) { m.lensPos = 0xFFFF, m.lensGoal = -32768; }},
    };
    w.f->MultiCamMaskSet(3);
    for (auto const& c : cases) {
      size_t const before = w.sink->seen.size();
      w.Frame(0, c.edit, 3);
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u) << c.what;
      EXPECT_LE(w.sink->seen.size() - before, 1u) << c.what;
      EXPECT_TRUE(w.AllHome()) << c.what;
    }
    // A sound frame afterwards is measured.
    w.Frame(0, [](PDAF::FrameMeta& m) { m.frameNumber = 99; });
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.f->ChannelGet(0)->getOutput().frame.frameNumber, 99u);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST(PdafFilterFrames, ASignalNobodyOwnsIsLoggedAndRefused) {
  OnKernel([] {
    yomble::testing::CaptureLogger();
    FilterWorld w;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    yomble::testing::Clear();
    // The task signals are the filter's; give one that no run waits on.
    long const s = w.f->EnginePool().task(0).signal();
    KS_signal(s);
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_TRUE(Contains(yomble::testing::Captured(), "PDAF:CH?    SIGRECV    (UNKNOWN)\n"))
        << yomble::testing::Captured();
  });
}

}  // namespace
