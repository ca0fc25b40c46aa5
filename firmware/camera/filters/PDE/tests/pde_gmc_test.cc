// GMC on the engine's model: the request's buffers, the host's answer,
// failures, the 2 s time-out, and a calibration update that fails its
// checks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/proc_window_service.h"
#include "camera/roi_service.h"
#include "camera/rpc_client.h"
#include "pde_world.h"

namespace {

using namespace pde::testing;
using yomble::testing::Captured;

bool Has(std::string const& text) { return Captured().find(text) != std::string::npos; }

// The host's side of the remote procedure.
struct Host {
  static inline std::vector<std::vector<std::array<uint32_t, 3>>> requests;
  static inline uint32_t answer = 0;
  static inline double status = 0.0;
  static inline int delayMs = 0;
  static inline bool breakCalibration = false;
  static inline std::vector<uint8_t> results;  // written at +444 when given
  struct FaceSent {
    uint8_t valid;
    uint32_t box[4];
  };
  static inline std::vector<FaceSent> faces;  // the parameter block's face of each request
  static uint32_t Serve(uint32_t code, uint32_t count, uint32_t const (*buffers)[3]) {
    EXPECT_EQ(code, 13u);
    std::vector<std::array<uint32_t, 3>> r;
    for (uint32_t k = 0; k < count; ++k) r.push_back({buffers[k][0], buffers[k][1], buffers[k][2]});
    requests.push_back(r);
    if (delayMs) KS_delay(0, TICKS(delayMs));
    auto* params = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffers[2][0]));
    FaceSent f{params[388], {}};
    std::memcpy(f.box, params + 392, sizeof f.box);
    faces.push_back(f);
    if (!results.empty()) std::memcpy(params + 444, results.data(), results.size());
    std::memcpy(params + 820, &status, 8);
    if (breakCalibration) {
      double const zero = 0.0;
      std::memcpy(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffers[1][0])) + 0x18, &zero, 8);
    }
    return answer;
  }
  static void Reset() {
    requests.clear();
    answer = 0;
    status = 0.0;
    delayMs = 0;
    breakCalibration = false;
    results.clear();
    faces.clear();
    CPDEProc::SetGmcSender(&Serve);
  }
};

size_t AeIr(PdeWorld& w) {
  size_t n = 0;
  for (auto const& s : w.sink->notices) n += s.pin == 12;
  return n;
}

TEST(DepthGmc, RequestAnswerAndTheNextPreset) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    w.Deliver(Frame{});
    KS_delay(0, 30);
    ASSERT_EQ(Host::requests.size(), 1u);
    auto const& q = Host::requests[0];
    ASSERT_EQ(q.size(), 6u);  // 600 points: the planes too
    uint32_t const sizes[6] = {8 * 600 + 64, 13128, 1036, 797696, 797696, 236544};
    uint32_t const flags[6] = {1, 0, 1, 1, 1, 1};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(q[k][1], sizes[k]) << k;
      EXPECT_EQ(q[k][2], flags[k]) << k;
    }
    EXPECT_TRUE(Has("GMC RPC v4 Sent!"));
    EXPECT_TRUE(Has("Got GMC Results: RPCStatus=0 controllerStatus=0.000000"));
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcConverged);
    EXPECT_EQ(w.pde->CurrentPreset(), 28u);
    EXPECT_EQ(AeIr(w), 1u);
    // The parameter block: version 4, group 1.
    uint32_t v[2];
    std::memcpy(v, reinterpret_cast<void*>(static_cast<uintptr_t>(q[2][0])), 8);
    EXPECT_EQ(v[0], 4u);
    EXPECT_EQ(v[1], 1u);
    // Converged, with a temperature recorded: the next frame takes preset 0.
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(w.pde->CurrentPreset(), 0u);
    EXPECT_EQ(Host::requests.size(), 1u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(DepthGmc, ManyPointsSendThreeBuffers) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    Host::Reset();
    r.engine.SetCounter(5, 9000);  // above 8000: 8000
    w.Deliver(Frame{});
    KS_delay(0, 30);
    ASSERT_EQ(Host::requests.size(), 1u);
    ASSERT_EQ(Host::requests[0].size(), 3u);
    EXPECT_EQ(Host::requests[0][0][1], 8u * 8000 + 64);
    w.StopChannels();
    w.Destroy();
  });
}

TEST(DepthGmc, FailuresStopTheRunAfterFour) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    Host::answer = 1;
    for (int k = 0; k < 5; ++k) {
      w.Deliver(Frame{});
      KS_delay(0, 30);
    }
    EXPECT_EQ(Host::requests.size(), 4u);
    EXPECT_EQ(w.pde->GmcFailures(), 4u);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcIdle);
    EXPECT_EQ(w.pde->GmcControllerStatus(), -100.0);
    // Asked again (0x400F), the run has its four tries afresh: one more
    // failure leaves it to run again.
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x400F, 0), 0u);
    EXPECT_EQ(w.pde->GmcFailures(), 0u);
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(Host::requests.size(), 5u);
    EXPECT_EQ(w.pde->GmcFailures(), 1u);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcRun);
    w.StopChannels();
    w.Destroy();
  });
}

// A GMC use case forced (0x4012) to one the filter does not know: the
// answer is still taken, with its error line, and the engine is free.
TEST(DepthGmc, AForcedUnknownUseCaseIsReportedAtItsAnswer) {
  Loaded([&](PdeRig& r, PdeWorld& w) {
    Host::Reset();
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4012, 2), 0u);
    w.Deliver(Frame{});
    KS_delay(0, 30);
    ASSERT_EQ(Host::requests.size(), 1u);
    EXPECT_TRUE(Has("ERR: PDE: unknown case: currGlimraUseCase 2, currFrontStereoState 0"));
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcConverged);
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(r.engine.Jobs().size(), 2u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

TEST(DepthGmc, UnansweredCallTimesOutAfterTwoSeconds) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    Host::delayMs = 5000;
    w.Deliver(Frame{});
    KS_delay(0, 30);
    ASSERT_EQ(Host::requests.size(), 1u);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcInFlight);
    yomble::testing::Clear();
    KS_delay(0, 2000);
    EXPECT_TRUE(Has("Got GMC Results: RPCStatus=-1 controllerStatus=-100.000000")) << Captured();
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcRun);  // one failure of four
    EXPECT_EQ(w.pde->GmcFailures(), 1u);
    // The late answer is ignored.
    KS_delay(0, 3500);
    EXPECT_EQ(w.pde->GmcFailures(), 1u);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcRun);
    w.StopChannels();
    w.Destroy();
  });
}

TEST(DepthGmc, AnswersThatAreNotTaken) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    Host::status = std::numeric_limits<double>::quiet_NaN();
    // A status that is not a number counts as a failed call.
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(w.pde->GmcFailures(), 1u);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcRun);
    // A converged answer whose calibration fails the checks: the filter's
    // own calibration stays.
    Host::status = 0.0;
    Host::breakCalibration = true;
    yomble::testing::Clear();
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_TRUE(Has("PCE Calibration loading failed!"));
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcConverged);
    EXPECT_TRUE(w.pde->HasCalibration());
    std::vector<uint8_t> reply(pde::kCalDataReplyBytes);
    EXPECT_EQ(w.pde->CalDataGet(3, reply.data(), uint32_t(reply.size())), 0u);
    double pitch = 0;
    std::memcpy(&pitch, reply.data() + 20 + 0x18, 8);
    EXPECT_GT(pitch, 0.0);
    w.StopChannels();
    w.Destroy();
  });
}

TEST(DepthGmc, WhileARunForADepthRequestHoldsTheEngine) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    Host::delayMs = 500;
    Frame held;
    held.request = 1;  // a depth request: GMC use case 1
    held.kind = 13;    // a frame kind that asks for GMC
    w.Deliver(held);
    KS_delay(0, 30);
    ASSERT_EQ(w.pde->GmcState(), pde::kGmcInFlight);
    EXPECT_TRUE(w.pde->Busy());
    EXPECT_EQ(w.sink->got.size(), 0u);  // the set waits for GMC
    // Request 3 of another kind: dropped, its buffers back at once.
    Frame drop;
    drop.request = 3;
    drop.kind = 12;
    w.Deliver(drop);
    // Projector off: its section is written at once, no job.
    Frame off;
    off.request = 1;
    off.subMode = 0;
    w.Deliver(off);
    // Without a request: queued.
    w.Deliver(Frame{});
    KS_delay(0, 5);
    EXPECT_EQ(w.pde->Queued(3), 1u);
    EXPECT_EQ(w.irPool->BufferInPoolGet(), 16 - 2);  // the held set and the queued frame
    // The answer frees the engine: the held set is posted, the queue served.
    KS_delay(0, 600);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcConverged);
    size_t frames = 0;
    for (auto const& g : w.sink->got) frames += g.pin == 9;
    EXPECT_EQ(frames, 2u);
    EXPECT_EQ(w.pde->Queued(3), 0u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

double Rotation(PdeWorld& w, unsigned k) {
  std::vector<uint8_t> reply(pde::kCalDataReplyBytes);
  EXPECT_EQ(w.pde->CalDataGet(3, reply.data(), uint32_t(reply.size())), 0u);
  double v = 0;
  std::memcpy(&v, reply.data() + 20 + 13008 + 8 * k, 8);
  return v;
}

TEST(DepthGmc, ScanWithAFaceStepsThroughItsRotationsAndGivesUp) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    Host::status = -3.0;  // a scan trigger
    double const r5 = Rotation(w, 5), r4 = Rotation(w, 4);
    // Without a face: the run stops and waits for one.
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcIdle);
    EXPECT_EQ(w.pde->GmcScanStep(), 0u);
    // With the fixed test face: rotation after rotation, one a frame.
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4010, 57005), 0u);
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x400F, 0), 0u);  // GMC asked again
    yomble::testing::Clear();
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcScan);
    EXPECT_TRUE(Has("GMC Scan Mode 0/15 (rotX=0.000000 rotZ=0.000000)!")) << Captured();
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_TRUE(Has("GMC Scan Mode 1/15 (rotX=-0.016000 rotZ=0.000000)!"));
    EXPECT_NEAR(Rotation(w, 5), std::sin(0.016), 1e-15);  // Rx(-0.016): -sin(-0.016)
    EXPECT_NEAR(Rotation(w, 4), std::cos(0.016), 1e-15);
    for (int k = 2; k <= 15; ++k) {
      w.Deliver(Frame{});
      KS_delay(0, 30);
    }
    EXPECT_TRUE(Has("GMC Scan Mode 14/15 (rotX=0.008000 rotZ=0.015000)!"));
    EXPECT_TRUE(Has("GMC Scan Mode Failed!"));
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcIdle);
    EXPECT_EQ(w.pde->GmcScanStep(), 0u);
    EXPECT_EQ(Rotation(w, 5), r5);  // the saved rotation back
    EXPECT_EQ(Rotation(w, 4), r4);
    EXPECT_EQ(Host::requests.size(), 17u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// The depth section of the last frame set on channel 3's frame pin.
std::vector<uint8_t> LastSection(PdeWorld& w) {
  for (auto g = w.sink->got.rbegin(); g != w.sink->got.rend(); ++g)
    if (g->pin == 9) return g->depthSection;
  return {};
}

template <typename T>
T SectionAt(std::vector<uint8_t> const& section, uint32_t at) {
  T v{};
  std::memcpy(&v, section.data() + at, sizeof v);
  return v;
}

// A scan with the test face from its first run: the request carries the
// face and the sent line names it; fifteen rotations later the run is given
// up, a finished run like a failure outside a scan: the next frame's depth
// section reports result state 2 and, with no face wait running, result
// code 1.
TEST(DepthGmc, AScanGivenUpReportsAFinishedRun) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    Host::status = -3.0;  // a scan trigger, every time
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4010, 57005), 0u);
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_TRUE(Has("GMC RPC v4 Sent! Face=1(V:1,C:0, x:424, y:528, w:256, h:256) Temp=31.000000")) << Captured();
    ASSERT_EQ(Host::faces.size(), 1u);
    EXPECT_EQ(Host::faces[0].valid, 1u);
    EXPECT_EQ(w.pde->GmcState(), pde::kGmcScan);
    // A scan's runs look no face up: the block carries none, the line
    // still names the last one.
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_TRUE(Has("GMC RPC v4 Sent! Face=0(V:1,C:0, x:424, y:528, w:256, h:256)")) << Captured();
    ASSERT_EQ(Host::faces.size(), 2u);
    EXPECT_EQ(Host::faces[1].valid, 0u);
    for (int k = 2; k <= 15; ++k) {
      w.Deliver(Frame{});
      KS_delay(0, 30);
    }
    EXPECT_TRUE(Has("GMC Scan Mode Failed!"));
    EXPECT_EQ(Host::requests.size(), 16u);
    ASSERT_EQ(w.pde->GmcState(), pde::kGmcIdle);
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(Host::requests.size(), 16u);  // idle: no run
    auto const s = LastSection(w);
    ASSERT_EQ(s.size(), pde::kDepthSectionBytes);
    EXPECT_EQ(SectionAt<uint16_t>(s, 28), 2u);
    EXPECT_EQ(SectionAt<uint16_t>(s, 74), 1u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

double CalibrationAt(PdeWorld& w, uint32_t at) {
  std::vector<uint8_t> reply(pde::kCalDataReplyBytes);
  EXPECT_EQ(w.pde->CalDataGet(3, reply.data(), uint32_t(reply.size())), 0u);
  double v = 0;
  std::memcpy(&v, reply.data() + 20 + at, 8);
  return v;
}

// The last face for a GMC run: the ROI service's newest entry of the IR
// frame's ROI camera (index 2), or of the colour camera (index 1 on camera
// 2) when the frame says the colour camera runs, in the pixels of the
// entry's frame less the crops; the request carries it (not a colour one)
// and the frame's depth section reports it.
TEST(DepthGmc, TheLastFaceIsTheRoiServicesNewestInTheFramesPixels) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    auto& recorder = camera::fakes::Recorder::Instance();
    uint64_t const now = 600000000;  // 100 s of time code
    recorder.Default("IspTimeCodeGet", now);
    auto roi = std::make_unique<CROIService>("ROI", nullptr);
    CProcWindowService windows(4, 8);
    // Camera 3: frame 7 of 1000 x 800 with crops (10, 20) and (5, 6); frame
    // 8 of 500 x 400 without. Camera 2: frame 7 of 4000 x 3000, crop (100, 50).
    auto window = [&](unsigned camera, uint32_t frame, uint32_t width, uint32_t height, sProcWindowRect c0,
                      sProcWindowRect c1) {
      sProcWindowRect crops[15] = {};
      sProcWindowSize sizes[13] = {};
      crops[0] = c0;
      crops[1] = c1;
      sizes[0] = {width, height};
      windows.ProcWindowSet(camera, frame, crops, sizes, true, 3, 1, 0, 0, false, false, false, false);
    };
    window(3, 7, 1000, 800, {10, 20, 0, 0}, {5, 6, 0, 0});
    window(3, 8, 500, 400, {0, 0, 0, 0}, {0, 0, 0, 0});
    window(2, 7, 4000, 3000, {100, 50, 0, 0}, {0, 0, 0, 0});
    struct Case {
      char const* what;
      unsigned kind, camera;  // where the entry is
      uint32_t frame;
      float rect[4];
      uint64_t ageUs;
      uint8_t channel, applied;  // the frame's channel: its ROI camera
      int16_t colour;
      bool valid, marked;
      uint32_t box[4];
    } const cases[] = {
        {"both crops", 2, 3, 7, {0.5f, 0.25f, 0.2f, 0.3f}, 1000, 3, 0, 0, true, true, {485, 174, 200, 240}},
        {"crop applied", 2, 3, 7, {0.5f, 0.25f, 0.2f, 0.3f}, 1000, 3, 1, 0, true, true, {490, 180, 200, 240}},
        {"the entry's frame", 2, 3, 8, {0.5f, 0.25f, 0.2f, 0.3f}, 1000, 3, 0, 0, true, true, {250, 100, 100, 120}},
        {"clamped at 0", 2, 3, 7, {0.01f, 0.01f, 0.2f, 0.3f}, 1000, 3, 0, 0, true, true, {0, 0, 200, 240}},
        {"at the age limit", 2, 3, 7, {0.5f, 0.25f, 0.2f, 0.3f}, 333333, 3, 0, 0, true, true, {485, 174, 200, 240}},
        {"too old", 2, 3, 7, {0.5f, 0.25f, 0.2f, 0.3f}, 333334, 3, 0, 0, false, false, {}},
        {"another camera", 2, 3, 7, {0.5f, 0.25f, 0.2f, 0.3f}, 1000, 1, 0, 0, false, false, {}},
        {"another index", 1, 3, 7, {0.5f, 0.25f, 0.2f, 0.3f}, 1000, 3, 0, 0, false, false, {}},
        {"colour camera", 1, 2, 7, {0.5f, 0.5f, 0.2f, 0.1f}, 1000, 3, 0, 40, true, false, {1900, 1450, 800, 300}},
        {"colour, narrow", 1, 2, 7, {0.5f, 0.5f, 0.05f, 0.1f}, 1000, 3, 0, 40, false, false, {}},
    };
    for (Case const& c : cases) {
      for (unsigned ch = 0; ch < 4; ++ch) roi->ResetROIByChannel(ch);
      _sROIInfoNode node{};
      node.timeStamp = now - c.ageUs * 6;
      node.frame = c.frame;
      node.count = 1;
      node.channel = c.camera;
      std::memcpy(node.regions[0].rect, c.rect, sizeof c.rect);
      node.regions[0].score = 512.75f;
      ASSERT_EQ(roi->AddROI(c.kind, &node), 0) << c.what;
      EXPECT_EQ(w.pde->PropertyWrite(3, 0x400F, 0), 0u);  // GMC asked
      Frame f;
      f.channel = c.channel;
      f.cropApplied = c.applied;
      f.colourTemperature = c.colour;
      size_t const before = Host::faces.size();
      w.sink->got.clear();
      w.Deliver(f);
      KS_delay(0, 30);
      ASSERT_EQ(Host::faces.size(), before + 1) << c.what;
      Host::FaceSent const& sent = Host::faces.back();
      EXPECT_EQ(sent.valid, c.marked ? 1u : 0u) << c.what;
      if (c.marked) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(sent.box[k], c.box[k]) << c.what << " " << k;
      }
      auto const section = LastSection(w);
      ASSERT_EQ(section.size(), pde::kDepthSectionBytes);
      EXPECT_EQ(SectionAt<uint16_t>(section, 84), c.valid ? 1u : 0u) << c.what;
      if (c.valid) {
        for (int k = 0; k < 4; ++k) EXPECT_EQ(SectionAt<uint32_t>(section, 88 + 4 * k), c.box[k]) << c.what;
        EXPECT_EQ(SectionAt<uint32_t>(section, 104), c.colour ? 1000000000u : 512u) << c.what;
      }
    }
    // Without the ROI service no face.
    roi.reset();
    ASSERT_EQ(CROIService::instance, nullptr);
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x400F, 0), 0u);
    w.Deliver(Frame{});
    KS_delay(0, 30);
    EXPECT_EQ(Host::faces.back().valid, 0u);
    recorder.Reset();
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// The section carries the last GMC results and states on every frame the
// engine ran; on a frame it did not run, the results are zero but the
// face and the calibration's geometry are there.
TEST(DepthGmc, TheDepthSectionReportsTheLastResultsAndTheGeometryAlways) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    Host::Reset();
    Host::results.assign(pde::kGmcResultBytes, 0);
    auto put = [](uint32_t at, auto v) { std::memcpy(Host::results.data() + at, &v, sizeof v); };
    put(40, 1234.9);
    put(248, uint64_t(11));
    put(256, uint64_t(22));
    put(264, uint64_t(33));
    put(328, 0.5);
    put(360, -0.25);
    EXPECT_EQ(w.pde->PropertyWrite(3, 0x4010, 57005), 0u);  // the test face
    w.Deliver(Frame{});  // GMC sent and answered
    KS_delay(0, 30);
    ASSERT_EQ(Host::requests.size(), 1u);
    w.Deliver(Frame{});  // converged: no run, the results reported
    KS_delay(0, 30);
    auto const ran = LastSection(w);
    ASSERT_EQ(ran.size(), pde::kDepthSectionBytes);
    double const pitch = CalibrationAt(w, 24);
    EXPECT_EQ(SectionAt<uint16_t>(ran, 28), 1u);     // converged
    EXPECT_EQ(SectionAt<uint16_t>(ran, 30), 1234u);  // truncated
    EXPECT_EQ(SectionAt<uint64_t>(ran, 32), 11u);
    EXPECT_EQ(SectionAt<uint64_t>(ran, 40), 22u);
    EXPECT_EQ(SectionAt<uint64_t>(ran, 48), 33u);
    EXPECT_EQ(SectionAt<double>(ran, 56), 0.5 / pitch);
    EXPECT_EQ(SectionAt<double>(ran, 64), -0.25 / pitch);
    EXPECT_EQ(SectionAt<uint16_t>(ran, 72), 0u);  // controller status 0
    EXPECT_EQ(SectionAt<uint16_t>(ran, 74), 1u);  // result code: kind 0 converged
    EXPECT_EQ(SectionAt<uint16_t>(ran, 84), 1u);
    EXPECT_EQ(SectionAt<uint32_t>(ran, 88), 424u);
    EXPECT_EQ(SectionAt<uint32_t>(ran, 104), 400u);
    EXPECT_EQ(ran[448], 1u);
    // A pass-through frame (request 0): the engine does not run; the
    // section goes to face detection with the host metadata.
    Frame through;
    through.request = 0;
    w.sink->got.clear();
    w.Deliver(through);
    KS_delay(0, 30);
    ASSERT_FALSE(w.sink->got.empty());
    auto const& fd = w.sink->got.back();
    ASSERT_EQ(fd.pin, 11u);
    ASSERT_EQ(fd.count, 4u);
    auto const* host = static_cast<uint8_t const*>(fd.buffers[2]->Data(0));
    std::vector<uint8_t> const idle(host + kDepthAt, host + kDepthAt + pde::kDepthSectionBytes);
    EXPECT_EQ(SectionAt<uint32_t>(idle, 0), pde::kDepthSectionId);
    for (uint32_t at = 14; at < 84; ++at) EXPECT_EQ(idle[at], 0u) << at;
    EXPECT_EQ(SectionAt<uint16_t>(idle, 84), 1u);
    EXPECT_EQ(SectionAt<uint32_t>(idle, 92), 528u);
    EXPECT_EQ(SectionAt<double>(idle, 108), CalibrationAt(w, 8752));
    EXPECT_EQ(SectionAt<double>(idle, 132), CalibrationAt(w, 4296));
    EXPECT_EQ(idle[448], 0u);
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

// Step 8 of the frame job: with 0x4015, a frame with any face-source flag
// is saved with its text line, named by the host metadata's frame number
// (the low 24 bits of the general section's word at +504).
TEST(DepthFilter, AFaceFrameIsSavedByTheHostMetadatasFrameNumber) {
  Loaded([&](PdeRig&, PdeWorld& w) {
    CRPCClient rpc;
    camera::fakes::ClearFiles();
    auto* debug = new CDebugUtility("DebugUtil", nullptr);
    CRPCClient::instance = &rpc;
    struct Case {
      uint32_t faceDumps;
      int flag;  // the face-source flag set (-1: none)
      uint32_t general;
      char const* name;  // null: nothing saved
    } const cases[] = {
        {1, 1, 0xAB123456, "PDE-IR-00123456"}, {1, 0, 0x00000042, "PDE-IR-00000042"},
        {1, 3, 0, "PDE-IR-00000000"},          {1, -1, 0x00000043, nullptr},
        {0, 2, 0x00000044, nullptr},
    };
    for (Case const& c : cases) {
      camera::fakes::ClearFiles();
      EXPECT_EQ(w.pde->PropertyWrite(3, 0x4015, c.faceDumps), 0u);
      Frame f;
      f.faceFlag = c.flag;
      f.generalFrame = c.general;
      w.Deliver(f);
      KS_delay(0, 30);
      std::string const* raw = c.name ? camera::fakes::File(std::string(c.name) + ".raw") : nullptr;
      std::string const* text = c.name ? camera::fakes::File(std::string(c.name) + "-Meta.txt") : nullptr;
      if (!c.name) {
        EXPECT_EQ(camera::fakes::File("PDE-IR-00000043.raw"), nullptr);
        EXPECT_EQ(camera::fakes::File("PDE-IR-00000044.raw"), nullptr);
        continue;
      }
      ASSERT_NE(raw, nullptr) << c.name;
      EXPECT_EQ(raw->size(), size_t(kW) * kH * 2);
      ASSERT_NE(text, nullptr) << c.name;
      EXPECT_EQ(*text, "TS=123456789, Submodule=1\n");
    }
    delete debug;
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
    w.StopChannels();
    EXPECT_TRUE(w.AllHome());
    w.Destroy();
  });
}

}  // namespace
