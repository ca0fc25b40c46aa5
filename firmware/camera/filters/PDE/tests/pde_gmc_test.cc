// GMC on the engine's model: the request's buffers, the host's answer,
// failures, the 2 s time-out, and a calibration update that fails its
// checks.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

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
  static uint32_t Serve(uint32_t code, uint32_t count, uint32_t const (*buffers)[3]) {
    EXPECT_EQ(code, 13u);
    std::vector<std::array<uint32_t, 3>> r;
    for (uint32_t k = 0; k < count; ++k) r.push_back({buffers[k][0], buffers[k][1], buffers[k][2]});
    requests.push_back(r);
    if (delayMs) KS_delay(0, TICKS(delayMs));
    auto* params = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(buffers[2][0]));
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
    w.StopChannels();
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

}  // namespace
