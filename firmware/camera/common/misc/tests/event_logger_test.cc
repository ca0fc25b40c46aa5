// The event logger: start and stop, pages of events and the timing report
// (time codes in microseconds at the board's clock, 6 per microsecond
// unless scripted, two ticks' sleep after each complete page and before
// each logger's report), the ring of pages wrapping, and what it refuses.
#include "camera/event_logger.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "camera/fakes/recorder.h"
#include "capture.h"
#include "kernel_harness.h"
#include "rtxc/rtxc.h"

namespace {

class CameraEventLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    camera::fakes::Recorder::Instance().Reset();
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  void TearDown() override { camera::fakes::Recorder::Instance().Reset(); }
  static std::string Printed() {
    std::string const s = yomble::testing::Captured();
    yomble::testing::Clear();
    return s;
  }
};

TEST_F(CameraEventLogger, StartAndStopSayWhatTheyDid) {
  EventLogger::ShowEventLoggerList();
  EventLogger::ShowEventLoggerInfo(3);
  EXPECT_EQ(Printed(), "EventLogger is not enabled!\nEventLogger is not enabled!\n");
  EventLogger log("FrameLog", nullptr, 4, 3);
  log.Stop();
  EXPECT_EQ(Printed(), "FrameLog is not started yet\n");
  log.Report();
  EXPECT_EQ(Printed(), "No event is recorded yet!\n\n");
  EXPECT_FALSE(log.EventPost(1, 0, 60));  // stopped: nothing recorded
  log.Start();
  EXPECT_EQ(Printed(), "FrameLog started\n");
  log.Start();
  EXPECT_EQ(Printed(), "FrameLog is already started\n");
  log.Report();
  EXPECT_EQ(Printed(), "No event is recorded yet!\n\n");
  log.Stop();
  EXPECT_EQ(Printed(), "FrameLog stopped\n");
  EventLogger::ReportAll();  // no logger is registered
  EXPECT_EQ(Printed(), "");
}

TEST_F(CameraEventLogger, PagesAreReportedWithTheirTimesOldestFirst) {
  CObject parent("Owner", nullptr);
  EventLogger log("FrameLog", &parent, 3, 4);
  log.Start();
  Printed();
  ASSERT_TRUE(log.EventNameSet(0, "in"));
  ASSERT_TRUE(log.EventNameSet(1, "mid"));
  ASSERT_TRUE(log.EventNameSet(2, "out"));
  EXPECT_FALSE(log.EventNameSet(3, "x"));
  ASSERT_TRUE(log.EventPost(0x10, 0, 600));  // 100 us
  ASSERT_TRUE(log.EventPost(0x10, 1, 1200));
  ASSERT_TRUE(log.EventPost(0x10, 2, 1800));
  EXPECT_FALSE(log.EventPost(0x10, 2, 1900));  // the page is full
  EXPECT_FALSE(log.EventPost(0x10, 3, 1900));  // no such event
  log.Report();
  EXPECT_EQ(Printed(),
            "pageId=0x10 in @100 us, inFrmDelta=0 us\n"
            "\t mid @200 us delta=100 us, diff=100 us\n"
            "\t out @300 us delta=100 us, diff=200 us\n");
  ASSERT_TRUE(log.EventPost(0x11, 0, 6600));  // 1100 us
  ASSERT_TRUE(log.EventPost(0x11, 2, 8400));
  ASSERT_TRUE(log.EventPost(0x12, 0, 12600));
  log.Report();
  EXPECT_EQ(Printed(),
            "\n::ReportStart FrameLog (Owner):\n"
            "pageId=0x10 in @100 us procTime=200 us, inFrmDelta=0 us, outFrmDelta=0 us\n"
            "\t mid @200 us delta=100 us, diff=100 us\n"
            "\t out @300 us delta=100 us, diff=200 us\n"
            "pageId=0x11 in @1100 us procTime=300 us, inFrmDelta=1000 us, outFrmDelta=1100 us\n"
            "\t out @1400 us delta=300 us, diff=300 us\n"
            "pageId=0x12 in @2100 us, inFrmDelta=1000 us\n"
            "::ReportEnd Processing Time Stat: 3 Recvd, AveProcTime=250 us, AveOutFrmDelta=1100 us, "
            "WorstProcTime=300 us\n\n");
  // Two more pages wrap the ring of four: the oldest kept is 0x11.
  ASSERT_TRUE(log.EventPost(0x13, 0, 18600));
  ASSERT_TRUE(log.EventPost(0x14, 0, 24600));
  log.Report();
  std::string const wrapped = Printed();
  EXPECT_EQ(wrapped.find("pageId=0x10"), std::string::npos);
  EXPECT_LT(wrapped.find("pageId=0x11"), wrapped.find("pageId=0x13"));
  EXPECT_NE(wrapped.find("pageId=0x14 in @4100 us, inFrmDelta=1000 us\n"), std::string::npos);
  EXPECT_NE(wrapped.find("5 Recvd"), std::string::npos);

  log.Pause(true);
  EXPECT_FALSE(log.EventPost(0x15, 0, 30600));
  log.Reset();
  EXPECT_EQ(log.PagesReceived(), 0u);
  log.Report();
  EXPECT_EQ(Printed(), "No event is recorded yet!\n\n");
  EXPECT_TRUE(log.EventPost(0x20, 0, 0));  // recording again after the reset
}

// The host's pause and resume: only a running logger pauses and only a
// paused one resumes (a stopped one does neither); a paused logger records
// nothing; one made to reset on resume starts its pages again, another
// keeps them. The list gives a logger by number within its count only.
TEST_F(CameraEventLogger, TheHostPausesARunningLoggerAndResumesAPausedOne) {
  for (bool reset : {false, true}) {
    EventLogger log("FrameLog", nullptr, 2, 4, false, reset);
    struct Step {
      void (EventLogger::*action)();
      char const* printed;
    } const steps[] = {
        {&EventLogger::Suspend, "FrameLog is not started yet\n"},
        {&EventLogger::Resume, "FrameLog is already running yet\n"},
        {&EventLogger::Start, "FrameLog started\n"},
        {&EventLogger::Resume, "FrameLog is already running yet\n"},
        {&EventLogger::Suspend, "FrameLog Paused\n"},
        {&EventLogger::Suspend, "FrameLog is not started yet\n"},
        {&EventLogger::Resume, "FrameLog Resumed\n"},
        {&EventLogger::Suspend, "FrameLog Paused\n"},
        {&EventLogger::Stop, "FrameLog stopped\n"},
        {&EventLogger::Resume, "FrameLog is already running yet\n"},
    };
    int k = 0;
    for (Step const& s : steps) {
      (log.*s.action)();
      EXPECT_EQ(Printed(), s.printed) << "step " << k << (reset ? ", reset on resume" : "");
      if (k == 2) {
        ASSERT_TRUE(log.EventPost(1, 0, 600));
      } else if (k == 4) {
        EXPECT_FALSE(log.EventPost(2, 0, 1200));  // paused
      } else if (k == 6) {
        EXPECT_EQ(log.PagesReceived(), reset ? 0u : 1u);
        EXPECT_TRUE(log.EventPost(2, 0, 1200));
      }
      ++k;
    }
  }
  EventLogger a("LogA", nullptr, 1, 1);
  EventLogger* list[] = {&a, nullptr, &a};
  EventLogger::mEventLoggerList = list;
  EventLogger::mEventLoggerCnt = 2;
  EXPECT_EQ(EventLogger::LoggerGet(0), &a);
  for (uint32_t none : {1u, 2u, 0xFFFFFFFFu}) EXPECT_EQ(EventLogger::LoggerGet(none), nullptr) << none;
  EventLogger::mEventLoggerCnt = -1;
  EXPECT_EQ(EventLogger::LoggerGet(0), nullptr);
  EventLogger::mEventLoggerList = nullptr;
  EventLogger::mEventLoggerCnt = 3;
  EXPECT_EQ(EventLogger::LoggerGet(0), nullptr);
  EventLogger::mEventLoggerCnt = 0;
}

// The times are the board configuration's microseconds: at a 24 MHz time
// code a page's 2400 counts are 100 us, not the 400 of six per microsecond.
TEST_F(CameraEventLogger, TimesAreInMicrosecondsOfTheBoardsClock) {
  camera::fakes::Recorder::Instance().Default("IspTimestampFrequency", 24000000);
  EventLogger log("FrameLog", nullptr, 2, 4);
  log.Start();
  ASSERT_TRUE(log.EventNameSet(0, "in"));
  ASSERT_TRUE(log.EventNameSet(1, "out"));
  ASSERT_TRUE(log.EventPost(1, 0, 24000));
  ASSERT_TRUE(log.EventPost(1, 1, 26400));
  ASSERT_TRUE(log.EventPost(2, 0, 48000));
  Printed();
  log.Report();
  EXPECT_EQ(Printed(),
            "\n::ReportStart FrameLog ():\n"
            "pageId=0x1 in @1000 us procTime=100 us, inFrmDelta=0 us, outFrmDelta=0 us\n"
            "\t out @1100 us delta=100 us, diff=100 us\n"
            "pageId=0x2 in @2000 us, inFrmDelta=1000 us\n"
            "::ReportEnd Processing Time Stat: 2 Recvd, AveProcTime=100 us, AveOutFrmDelta=0 us, "
            "WorstProcTime=100 us\n\n");
}

}  // namespace

namespace {

// On the kernel the report sleeps two ticks after each complete page, so a
// long report does not flood the log; the page still being filled takes
// none.
TEST_F(CameraEventLogger, TheReportSleepsTwoTicksAfterEachCompletePage) {
  yomble::testing::KernelHarness h;
  // The kernel's tick every millisecond while the body runs.
  bool ended = false;
  std::function<void()> tick = [&] {
    if (ended) return;
    h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
    h.core.ScheduleAt(h.core.Now() + h.core.frequency() / 1000, tick);
  };
  h.Run([&] {
    tick();
    EventLogger log("FrameLog", nullptr, 2, 8);
    log.Start();
    for (uint32_t page = 0; page < 4; ++page) ASSERT_TRUE(log.EventPost(0x10 + page, 0, 600 * (page + 1)));
    uint64_t const before = KS_inqtime();
    log.Report();
    EXPECT_EQ(KS_inqtime() - before, 2u * 3);  // three complete pages and the current one
    EXPECT_NE(Printed().find("4 Recvd"), std::string::npos);
    ended = true;
  });
  EXPECT_TRUE(ended) << "the report did not come back";
}

// Every registered logger that holds pages is reported, each after two
// ticks' sleep: a null entry, a logger without pages and the entries past
// the count are passed over; nothing is recorded while the reports run.
TEST_F(CameraEventLogger, ReportAllReportsEveryLoggerWithPagesAfterTwoTicks) {
  yomble::testing::KernelHarness h;
  bool ended = false;
  std::function<void()> tick = [&] {
    if (ended) return;
    h.core.RaiseLine(yomble::testing::KernelHarness::kTickLine);
    h.core.ScheduleAt(h.core.Now() + h.core.frequency() / 1000, tick);
  };
  h.Run([&] {
    tick();
    EventLogger a("LogA", nullptr, 1, 4), b("LogB", nullptr, 1, 4), idle("LogIdle", nullptr, 1, 4),
        past("LogPast", nullptr, 1, 4);
    for (EventLogger* l : {&a, &b, &idle, &past}) l->Start();
    ASSERT_TRUE(a.EventPost(1, 0, 600));
    ASSERT_TRUE(b.EventPost(1, 0, 600));
    ASSERT_TRUE(past.EventPost(1, 0, 600));
    EventLogger* list[] = {&a, nullptr, &idle, &b, &past};
    EventLogger::mEventLoggerList = list;
    EventLogger::mEventLoggerCnt = 4;
    Printed();
    uint64_t const before = KS_inqtime();
    EventLogger::ReportAll();
    EXPECT_EQ(KS_inqtime() - before, 2u * 2);  // two loggers of one page each
    EXPECT_EQ(Printed(), "pageId=0x1  @100 us, inFrmDelta=0 us\npageId=0x1  @100 us, inFrmDelta=0 us\n");
    EXPECT_EQ(EventLogger::mbAllPaused, 0u);
    EXPECT_TRUE(a.EventPost(2, 0, 1200));  // recording again once the reports end
    EventLogger::mEventLoggerList = nullptr;
    EventLogger::mEventLoggerCnt = 0;
    ended = true;
  });
  EXPECT_TRUE(ended) << "the reports did not come back";
}

}  // namespace
