// An image whose firmware runs on the simulated core: register accesses are
// the core's delivery points, refused accesses its data aborts, and the
// mailbox's receive interrupt one of its lines.
#include "host/core_image.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "link_fixture.h"
#include "soc/access.h"

namespace host {
namespace {

using soc::Mailbox128;

constexpr uint64_t kMailbox = 0x2'3640'4000;
constexpr unsigned kReceiveLine = 40, kFrameLine = 41;
// What the firmware spends on each frame of its frame source in real time:
// a loaded machine running a frame's work slowly.
constexpr auto kFrameWork = std::chrono::milliseconds(55);
// What a device model spends drawing one large frame in real time, in one
// event: longer than the link's patience.
constexpr auto kLongDraw = kStepPatience + std::chrono::milliseconds(1500);

// Echoes every message; a message to endpoint 2 reads the address it
// carries; one to endpoint 3 makes the firmware's entry return; one to
// endpoint 4 is answered with the core's counter. One to endpoint 5 starts
// a frame source on the core's clock, a frame every `payload` ticks on
// kFrameLine (0 stops it); the firmware works kFrameWork of real time on
// each frame it takes and counts it; one to endpoint 7 is answered with
// that count. One to endpoint 8 has a device model draw one frame `payload`
// ticks on, for kLongDraw of real time, and raise kFrameLine after it; a
// watchdog due one tick after the frame notes how many frames the firmware
// had taken by then, which endpoint 9 answers with.
class CoreEcho : public CoreImage {
 public:
  std::string name() const override { return "core-echo"; }
  std::vector<soc::ArenaRegion> MemoryLayout() const override {
    return {{"shared", 0x4000'0000, 1 << 20, true, false}};
  }
  int boots = 0;

 protected:
  void AttachDevices(ImagePlatform& platform) override {
    bus().Attach(kMailbox, platform.mailbox());
    platform.mailbox().irq(Mailbox128::kIrqInboxData).Connect(this, kReceiveLine);
  }
  void Boot(simcore::Core& core) override {
    ++boots;
    core.Boot(&Firmware, nullptr);
  }

 private:
  static void Frame(simcore::Core* core, uint64_t at, uint64_t period, uint32_t generation) {
    core->ScheduleAt(at, [core, at, period, generation] {
      if (generation != frameGeneration) return;
      core->RaiseLine(kFrameLine);
      Frame(core, at + period, period, generation);
    });
  }
  static void LongFrame(simcore::Core* core, uint64_t at) {
    takenAtWatchdog = UINT32_MAX;
    core->ScheduleAt(at, [core] {
      std::this_thread::sleep_for(kLongDraw);
      core->RaiseLine(kFrameLine);
    });
    core->ScheduleAt(at + 1, [] { takenAtWatchdog = static_cast<uint32_t>(framesTaken.load()); });
  }
  // Read by the events too, which a link that ends a step runs elsewhere.
  static inline std::atomic<uint32_t> frameGeneration{0};
  static inline std::atomic<uint64_t> framesTaken{0};
  static inline std::atomic<uint32_t> takenAtWatchdog{UINT32_MAX};

  static void Firmware(void*) {
    soc::Write32(kMailbox + Mailbox128::kMaskClear, Mailbox128::kIrqInboxData);
    simcore::Core* const core = simcore::Core::Current();
    framesTaken = 0;
    for (;;) {
      core->WaitForInterrupt();
      if (core->line_pending(kFrameLine)) {
        std::this_thread::sleep_for(kFrameWork);
        ++framesTaken;
        core->LowerLine(kFrameLine);
      }
      while ((soc::Read32(kMailbox + Mailbox128::kInboxStatus) & Mailbox128::kStatusEmpty) == 0) {
        soc::Reg128 m = soc::Read128(kMailbox + Mailbox128::kInboxData);
        if (Mailbox128::EndpointOf(m) == 2) soc::Read32(Mailbox128::PayloadOf(m));
        if (Mailbox128::EndpointOf(m) == 3) return;
        if (Mailbox128::EndpointOf(m) == 4) m = Mailbox128::Message(core->ReadCounter(), 4);
        if (Mailbox128::EndpointOf(m) == 5) {
          const uint64_t period = Mailbox128::PayloadOf(m);
          const uint32_t generation = ++frameGeneration;
          if (period != 0) Frame(core, core->Now() + period, period, generation);
        }
        if (Mailbox128::EndpointOf(m) == 7) m = Mailbox128::Message(framesTaken, 7);
        if (Mailbox128::EndpointOf(m) == 8) LongFrame(core, core->Now() + Mailbox128::PayloadOf(m));
        if (Mailbox128::EndpointOf(m) == 9) m = Mailbox128::Message(takenAtWatchdog, 9);
        soc::Write128(kMailbox + Mailbox128::kOutboxData, m);
      }
    }
  }
};

using CoreImageTest = LinkFixture<CoreEcho>;

TEST_F(CoreImageTest, FirmwareOnTheCoreAnswersThroughTheMailbox) {
  ASSERT_TRUE(driver_->SendMessage(6, 1).ok());  // waits for the core, pending at its boot
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(driver_->WaitMessage()->payload, 1u);
  for (uint64_t i = 2; i < 10; ++i) EXPECT_EQ(Echo(6, i), i);
}

TEST_F(CoreImageTest, ARefusedAccessIsADataAbortThatStopsTheCore) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(static_cast<CoreState>(NextState(*driver_).value), CoreState::kRunning);
  ASSERT_TRUE(driver_->SendMessage(2, 0x10).ok());
  Event e = NextState(*driver_);
  EXPECT_EQ(static_cast<CoreState>(e.value), CoreState::kHalted);
  EXPECT_EQ(e.text, "data abort (no device or memory) at 0x10");

  // The next start boots a fresh core.
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(image_.boots, 2);
  EXPECT_EQ(Echo(6, 77), 77u);
}

TEST_F(CoreImageTest, AFirmwareEntryThatReturnsHaltsTheCore) {
  ASSERT_TRUE(driver_->Start().ok());
  ASSERT_TRUE(driver_->SendMessage(3, 0).ok());
  Event e = NextState(*driver_);
  e = NextState(*driver_);
  EXPECT_EQ(static_cast<CoreState>(e.value), CoreState::kHalted);
  EXPECT_FALSE(e.text.empty());
}

uint64_t Counter(const Reply& r) {
  uint64_t now = 0;
  if (r.data.size() == sizeof now) std::memcpy(&now, r.data.data(), sizeof now);
  return now;
}

TEST_F(CoreImageTest, TheHostMovesTheVirtualClock) {
  Reply early = driver_->AdvanceClock(10);
  EXPECT_EQ(early.status, LinkStatus::kBadState);
  EXPECT_NE(early.error().find("no core has run yet"), std::string::npos);

  ASSERT_TRUE(driver_->Start().ok());
  const uint64_t before = Echo(4, 0);
  Reply step = driver_->AdvanceClock(24'000);
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_GE(Counter(step), before + 24'000);
  EXPECT_GE(Echo(4, 0), Counter(step));  // the firmware reads the same counter

  // A step past the counter's end is refused and moves nothing: the
  // counter stays short of one more step.
  Reply overflow = driver_->AdvanceClock(UINT64_MAX);
  EXPECT_EQ(overflow.status, LinkStatus::kBadArgument);
  EXPECT_LT(Echo(4, 0), Counter(step) + 24'000);

  // A halted core keeps its clock; the host may still move it.
  ASSERT_TRUE(driver_->SendMessage(3, 0).ok());
  NextState(*driver_);
  NextState(*driver_);
  Reply late = driver_->AdvanceClock(1);
  ASSERT_TRUE(late.ok()) << late.error();
  EXPECT_GE(Counter(late), Counter(step) + 1);
}

// On the host's clock no time passes unless the host moves it: a wait
// that finds nothing moves it by its patience, in steps, and a step lands
// exactly on its target. With version 2 the messages go through the ring
// and the core takes them itself: still no time passes by them.
void TimePassesOnlyByTheHostsStepsAndWaits(HostDriver& driver, const std::function<uint64_t(uint32_t, uint64_t)>& echo) {
  ASSERT_TRUE(driver.Start().ok());
  const uint64_t start = echo(4, 0);
  EXPECT_EQ(echo(4, 0), start);
  EXPECT_FALSE(driver.WaitMessage(std::chrono::milliseconds(5), 9).has_value());
  EXPECT_EQ(echo(4, 0), start + 5 * HostDriver::kClockStep);
  Reply step = driver.AdvanceClock(100);
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(Counter(step), start + 5 * HostDriver::kClockStep + 100);
  EXPECT_EQ(echo(4, 0), Counter(step));
  for (int i = 0; i < 50; ++i) EXPECT_EQ(echo(4, 0), Counter(step));
  EXPECT_EQ(driver.AdvanceClock(UINT64_MAX).status, LinkStatus::kBadArgument);
}

class HostClockTest : public CoreImageTest {
 protected:
  bool HostClock() const override { return true; }
  std::function<uint64_t(uint32_t, uint64_t)> Echoer() {
    return [this](uint32_t endpoint, uint64_t payload) { return Echo(endpoint, payload); };
  }
};

TEST_F(HostClockTest, TimePassesOnlyByTheHostsStepsAndWaits) {
  TimePassesOnlyByTheHostsStepsAndWaits(*driver_, Echoer());
}

class RingHostClockTest : public HostClockTest {
 protected:
  uint32_t HostVersion() const override { return kLinkVersionRings; }
};

TEST_F(RingHostClockTest, TimePassesOnlyByTheHostsStepsAndWaits) {
  ASSERT_EQ(driver_->link_version(), kLinkVersionRings);
  TimePassesOnlyByTheHostsStepsAndWaits(*driver_, Echoer());
}

// A step whose frames take the core longer in real time than the link's
// patience (a loaded machine): the core still takes every frame of the
// step, each at its own time, as the link waits for a core that works and
// never moves the clock on past it.
TEST_F(RingHostClockTest, EveryFrameOfAStepIsTakenHoweverLongTheFramesTake) {
  constexpr uint64_t kPeriod = HostDriver::kClockStep;
  const uint64_t frames = (kStepPatience + std::chrono::milliseconds(1500)) / kFrameWork;
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(5, kPeriod), kPeriod);
  const uint64_t start = Echo(4, 0);
  Reply step = driver_->AdvanceClock(frames * kPeriod);
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(Counter(step), start + frames * kPeriod);
  EXPECT_EQ(Echo(7, 0), frames);
  // Stopped, the source gives no more.
  EXPECT_EQ(Echo(5, 0), 0u);
  ASSERT_TRUE(driver_->AdvanceClock(10 * kPeriod).ok());
  EXPECT_EQ(Echo(7, 0), frames);
}

// A step over one event that takes longer in real time than the link's
// patience (a device model drawing a large frame on a loaded machine): the
// link waits for the event and for the firmware to take the frame it
// raised, and the watchdog due a tick later finds the frame taken, as it
// would on an idle machine.
TEST_F(RingHostClockTest, AStepWaitsForAnEventThatRunsLongerThanThePatience) {
  constexpr uint64_t kPeriod = HostDriver::kClockStep;
  ASSERT_TRUE(driver_->Start().ok());
  const uint64_t before = Echo(7, 0);
  EXPECT_EQ(Echo(8, kPeriod), kPeriod);
  Reply step = driver_->AdvanceClock(2 * kPeriod);
  ASSERT_TRUE(step.ok()) << step.error();
  EXPECT_EQ(Echo(7, 0), before + 1);
  EXPECT_EQ(Echo(9, 0), before + 1) << "the watchdog ran before the firmware took the frame";
}

// On the host's clock over version 2 a step goes on the ring towards the
// image and its answer comes on the ring towards the host: no frame. A
// step the image refuses there goes as a frame, whose reply says why.
TEST_F(RingHostClockTest, StepsTravelOnTheRings) {
  const RingPage& rings = *driver_->ring_page();
  Reply early = driver_->AdvanceClock(10);
  EXPECT_EQ(early.status, LinkStatus::kBadState);
  EXPECT_NE(early.error().find("no core has run yet"), std::string::npos);

  ASSERT_TRUE(driver_->Start().ok());
  const uint64_t before = Echo(4, 0);
  for (uint64_t ticks : {uint64_t{0}, uint64_t{1}, uint64_t{24'000}}) {
    SCOPED_TRACE(ticks);
    const uint64_t from = Echo(4, 0);
    const uint32_t to_image = rings.to_image.head.load(), to_host = rings.to_host.head.load();
    Reply step = driver_->AdvanceClock(ticks);
    ASSERT_TRUE(step.ok()) << step.error();
    EXPECT_EQ(Counter(step), from + ticks);
    EXPECT_EQ(rings.to_image.head.load(), to_image + 1);
    EXPECT_EQ(rings.to_host.head.load(), to_host + 1);
    EXPECT_EQ(Echo(4, 0), Counter(step));
  }
  EXPECT_EQ(Echo(4, 0), before + 24'001);
  Reply overflow = driver_->AdvanceClock(UINT64_MAX);
  EXPECT_EQ(overflow.status, LinkStatus::kBadArgument);
  EXPECT_NE(overflow.error().find("the counter would pass 2^64 - 1"), std::string::npos);
  EXPECT_EQ(Echo(4, 0), before + 24'001);
}

// An image whose clock is not the host's alone refuses steps on the ring:
// the driver sends that step, and every later one, as a frame.
class RingStepsOffTheHostClockTest : public RingHostClockTest {
 protected:
  bool HostClock() const override { return false; }
  bool DriverHostClock() const override { return true; }
};

TEST_F(RingStepsOffTheHostClockTest, StepsGoAsFrames) {
  ASSERT_TRUE(driver_->Start().ok());
  const RingPage& rings = *driver_->ring_page();
  uint64_t last = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const uint32_t to_image = rings.to_image.head.load(), to_host = rings.to_host.head.load();
    Reply step = driver_->AdvanceClock(24'000);
    ASSERT_TRUE(step.ok()) << step.error();
    EXPECT_GE(Counter(step), last + 24'000);
    last = Counter(step);
    // The first step went on the ring and was refused there (its entry
    // and its answer); the later ones go as frames alone.
    EXPECT_EQ(rings.to_image.head.load(), to_image + (i == 0 ? 1 : 0));
    EXPECT_EQ(rings.to_host.head.load(), to_host + (i == 0 ? 1 : 0));
  }
  EXPECT_GE(Echo(4, 0), last);
}

// Version 2 on a core of its own: the core takes the ring's entries at its
// delivery points.
class RingCoreImageTest : public CoreImageTest {
 protected:
  uint32_t HostVersion() const override { return kLinkVersionRings; }
};

TEST_F(RingCoreImageTest, TheCoreTakesMessagesFromTheRing) {
  ASSERT_EQ(driver_->link_version(), kLinkVersionRings);
  ASSERT_TRUE(driver_->SendMessage(6, 1).ok());  // waits for the core
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(driver_->WaitMessage()->payload, 1u);
  TheRingOutlivesAHalt(*driver_, *server_);
}

// The simulated core watches the next entry's stamp; a host that moves the
// tail without stamping the entry is still seen where the core waits: the
// ring is closed and frames carry the link on.
TEST_F(RingCoreImageTest, AnEntryWithoutItsStampClosesTheRingAndFramesCarryOn) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(6, 1), 1u);
  MailboxRing& ring = driver_->ring_page()->to_image;
  ring.tail.store(ring.head.load() + 1);
  RingKick(ring);  // as a push would, if the core sleeps
  std::string line;
  while (line.find("the ring to the image is corrupt") == std::string::npos) {
    Event e = driver_->WaitEvent();
    ASSERT_NE(e.type, Event::Type::kClosed);
    if (e.type == Event::Type::kConsole) line = e.text;
  }
  EXPECT_EQ(ring.closed.load(), 1u);
  for (uint64_t i = 2; i < 6; ++i) EXPECT_EQ(Echo(6, i), i);
}

TEST_F(CoreImageTest, StopEndsTheCoreWithoutAHalt) {
  ASSERT_TRUE(driver_->Start().ok());
  EXPECT_EQ(Echo(6, 5), 5u);
  ASSERT_TRUE(driver_->Stop().ok());
  Event e = NextState(*driver_);  // running
  e = NextState(*driver_);
  EXPECT_EQ(static_cast<CoreState>(e.value), CoreState::kStopped);
  Reply q = driver_->QueryCore();
  EXPECT_EQ(q.data[0], static_cast<uint8_t>(CoreState::kStopped));
}

}  // namespace
}  // namespace host
