// The rate control's framework object on the Nimbra kernel: its mailbox
// commands give what direct calls give, its log lines reach the logger
// with the calling task, malformed commands are refused.
#include "rate_control_object.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "kernel_harness.h"
#include "rc_test_params.h"

namespace {

using namespace davev_rc;
using yomble::testing::Captured;
using yomble::testing::KernelHarness;

// Pass kind 1 is neither 0 nor 2, so the accounting takes the count as final and not as an
// estimate to correct later.
sCRCStatPerFrame Stats(uint32_t bits) {
  sCRCStatPerFrame s{};
  s.bitsFromTranscode = bits;
  s.complexityA = 8 * 8160;
  s.passKind = 1;
  return s;
}

// Feeds the same 40 frames to one core through the mailbox and to a twin by direct calls, and
// expects equal QPs frame by frame. A QP depends on the frames accounted before it, so both sides
// must keep the same order: timing, QP, bits, accounting.
TEST(RateControlObject, MailboxCommandsMatchDirectCalls) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    // Static storage keeps them off the task's stack: the data-rate rings alone take 481 * 12
    // bytes in each of a core's two contexts.
    static CRateControl core, twin;
    auto* object = new CRateControlObject("RateControl", nullptr, 20, core);
    ASSERT_TRUE(object->Spawned());
    // The status starts as a value that is not kRcOk, so success can only come from the command.
    RcCmdInit init{davev_rc_test::HdParams(2000000), 0xFFFFFFFF};
    ASSERT_EQ(object->Post(kRcCmdInit, &init), 0u);
    EXPECT_EQ(init.status, kRcOk);
    ASSERT_EQ(twin.Init(davev_rc_test::HdParams(2000000)), kRcOk);
    for (uint32_t n = 0; n < 40; ++n) {
      const SliceType type = n % 15 == 0 ? kSliceI : kSliceP;
      RCFrameInfo f{};
      f.frameNumber = n;
      f.frameType = type == kSliceI ? kRcI : kRcP;
      // These steps have no mailbox command, so both cores get them directly.
      for (CRateControl* rc : {&core, &twin}) {
        rc->updatePTS(f);
        rc->calcFPSinstantaneous(f);
        rc->setRateControlFrameInfo(f);
      }
      // The last value, -2, differs from the refusal's -1, so a record the command never wrote
      // would show.
      RcCmdRateControl q{1, type, n, n, 0, 0, 0, 0, 0, -2};
      ASSERT_EQ(object->Post(kRcCmdRateControl, &q), 0u);
      EXPECT_EQ(q.qp, twin.RateControl(1, type, n, n, false, false, false, false)) << n;
      const uint32_t bits = 40000 + 3000 * (n % 7);
      RcCmdUpdateBits u{n, kEngineTranscode, bits, 0xFFFFFFFF};
      ASSERT_EQ(object->Post(kRcCmdUpdateBits, &u), 0u);
      EXPECT_EQ(u.status, kRcOk);
      RcCmdAccumulate a{type, n, n, Stats(bits), 0xFFFFFFFF};
      ASSERT_EQ(object->Post(kRcCmdAccumulate, &a), 0u);
      EXPECT_EQ(a.status, kRcOk);
      twin.UpdateBits(n, kEngineTranscode, bits);
      twin.Accumulate(type, n, n, Stats(bits));
    }
    // Exact equality holds because both cores did the same arithmetic in the same order.
    EXPECT_EQ(core.VirtualBuffer(), twin.VirtualBuffer());
    // The commands ran on the object's task; the direct calls name theirs.
    EXPECT_NE(Captured().find("+ CRateControl::ProcessRateControl rcIndex 0 isSinglePass 1 slice_type 2 eo 0 do 0 "
                              "mode 1\n"),
              std::string::npos);
    // The twin has no log sink, so its direct RateControl calls leave no entry line; one here
    // would mean the mailbox took the public path.
    EXPECT_EQ(Captured().find("+ CRateControl::RateControl: thread id"), std::string::npos);
    core.setRateControlFrameInfo(RCFrameInfo{});
    EXPECT_NE(Captured().find("+ CRateControl::setRateControlFrameInfo: thread id:0\n"), std::string::npos);
    delete object;
  });
}

TEST(RateControlObject, MalformedCommandsAreRefused) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    static CRateControl core;
    auto* object = new CRateControlObject("RateControl", nullptr, 20, core);
    RcCmdInit init{davev_rc_test::HdParams(2000000), 0xFFFFFFFF};
    ASSERT_EQ(object->Post(kRcCmdInit, &init), 0u);
    const double before = core.VirtualBuffer();
    yomble::testing::Clear();
    // 0 and 5 lie just outside the valid codes 1 to 4; the valid codes come without a payload, so
    // each case has a single reason to be refused.
    struct Case {
      const char* what;
      uint32_t command;
      bool payload;
    } cases[] = {{"command 0", 0, true}, {"command 5", 5, true}, {"command 0xFFFF", 0xFFFF, true},
                 {"init without its record", kRcCmdInit, false}, {"QP without its record", kRcCmdRateControl, false},
                 {"accumulate without its record", kRcCmdAccumulate, false},
                 {"bits without their record", kRcCmdUpdateBits, false}};
    RcCmdAccumulate spare{kSliceP, 1, 1, Stats(1000), 0xFFFFFFFF};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      yomble::testing::Clear();
      // Post still gives 0, since the command was delivered; the refusal shows in the log line.
      EXPECT_EQ(object->Post(c.command, c.payload ? &spare : nullptr), 0u);
      EXPECT_EQ(Captured(), "invalid rate control command\n");
      EXPECT_EQ(spare.status, 0xFFFFFFFFu);  // the record is left as it was
    }
    // Records with values the rate control refuses.
    RcCmdRateControl q{1, 7, 1, 1, 0, 0, 0, 0, 0, -2};
    // Slice type 7 is above kSliceI (2), so the object answers -1 without calling the core.
    EXPECT_EQ(object->Post(kRcCmdRateControl, &q), 0u);
    EXPECT_EQ(q.qp, -1);
    // The object passes slice type 9 on unchecked; this refusal is the core's own.
    RcCmdAccumulate a{9, 1, 1, Stats(1000), 0xFFFFFFFF};
    EXPECT_EQ(object->Post(kRcCmdAccumulate, &a), 0u);
    EXPECT_EQ(a.status, kRcBadParameter);
    RcCmdUpdateBits u{1, 3, 1000, 0xFFFFFFFF};
    EXPECT_EQ(object->Post(kRcCmdUpdateBits, &u), 0u);
    EXPECT_EQ(u.status, kRcBadParameter);
    EXPECT_NE(Captured().find("Wrong engine type = 3!!! \n"), std::string::npos);
    // Here the status starts at 0, which is kRcOk, so the refusal has to overwrite it.
    RcCmdInit bad{davev_rc_test::HdParams(0), 0};
    EXPECT_EQ(object->Post(kRcCmdInit, &bad), 0u);
    EXPECT_EQ(bad.status, kRcBadParameter);
    EXPECT_EQ(core.BitRate(), 2000000u);  // the earlier set-up stands
    EXPECT_EQ(core.VirtualBuffer(), before);
    delete object;
  });
}

}  // namespace
