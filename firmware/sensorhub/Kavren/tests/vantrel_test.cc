// The projector module's plug detection on a booted kernel against the
// GPIO controller model: an unplug latched, masked and reported (again
// five seconds after the announcement), a level low again by the edge's
// action, the host's override and test unplug, every report's flags,
// malformed values.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpio_block.h"
#include "Kavren/gpio.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "Kavren/vantrel.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "sensorhub/gpio.h"
#include "soc/bus.h"

namespace {

struct Seen {
  uint64_t time;
  uint32_t flags;
  uint8_t state;
};

void Collect(void* context, kavren_service_entry*, const void* header, uint64_t length, const void*, uint64_t,
             uint32_t flags) {
  kavren_packet_header h;
  std::memcpy(&h, header, sizeof h);
  if (h.type != 229 || length != sizeof h + 1) return;
  Seen s{0, flags, static_cast<const uint8_t*>(header)[sizeof h]};
  std::memcpy(&s.time, h.timestamp, 8);
  static_cast<std::vector<Seen>*>(context)->push_back(s);
}

class VantrelTest : public kavren_test::GpioBlockTest {
 public:
  // The service started and announced on "main", whose loop then runs.
  void Start(std::function<void()> body) {
    Boot([this, body] {
      BecomeMainThread(15);
      KAVREN_service_reset();
      RunLoop::init(&loop_, "main", nullptr, 0, 15);
      static HubGpioController c;
      BringUpController(&c, 0);
      row_ = {"vantrel", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &vantrel_, 100, 0, 1, 0, 0};
      // The init phase gives the service its row.
      KAVREN_service_call(&row_, KAVREN_OP_INIT, reinterpret_cast<uintptr_t>(&loop_), reinterpret_cast<uintptr_t>(&row_),
                          0, 0, nullptr);
      KAVREN_service_register_data_callback(&row_, &Collect, &seen_, &seen_);
      vantrel_.start(&loop_);
      announced_ = KAVREN_get_current_timestamp();
      vantrel_.announce(&loop_);
      body();
      RunLoop::runUntil(&loop_, &done_);
    });
    RunForUs(10);  // an idle core would jump to its timers' deadlines: time moves only as the case says
  }

  RunLoop loop_{};
  BoardVantrel vantrel_;
  kavren_service_entry row_{};
  std::vector<Seen> seen_;
  uint64_t announced_ = 0;
  volatile uint8_t done_ = 0;
};

TEST_F(VantrelTest, AnEarlyUnplugIsReportedAtTheEdgeAndAgainFiveSecondsAfterTheAnnouncement) {
  Start([] {});
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(gpio_.Config(Vantrel::kPin) & 0x20E, 0x204u);  // armed: enabled, high level
  RunForUs(1000000);
  gpio_.SetInput(Vantrel::kPin, true);
  RunForUs(100);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].state, 1);
  EXPECT_EQ(vantrel_.detected(), 1);
  EXPECT_EQ(gpio_.Config(Vantrel::kPin) & 0x20E, 0x00Eu);  // masked, its interrupt off
  const uint64_t edge = seen_[0].time;
  EXPECT_GE(edge, announced_ + 1000000);
  // Down and up again: nothing re-arms the line.
  gpio_.SetInput(Vantrel::kPin, false);
  gpio_.SetInput(Vantrel::kPin, true);
  RunForUs(100);
  EXPECT_EQ(seen_.size(), 1u);
  RunForUs(4100000);  // past the announcement + 5 s
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].state, 1);
  EXPECT_EQ(seen_[1].time, edge);  // the event time unchanged
  for (const Seen& s : seen_) EXPECT_EQ(s.flags & ~0x80u, 0x190002u);
  ASSERT_FALSE(stopped()) << StopText();
}

// A level that is low again when the edge's action runs reports nothing,
// and the line stays disarmed: a later unplug is not seen either.
TEST_F(VantrelTest, ALowLevelAtTheEdgeReportsNothingAndLeavesTheLineDisarmed) {
  Start([this] {
    gpio_.SetInput(Vantrel::kPin, true);  // taken at once: the source is signalled and disarmed
    gpio_.SetInput(Vantrel::kPin, false);
  });
  RunForUs(100);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(vantrel_.detected(), 0);
  EXPECT_NE(gpio_.Config(Vantrel::kPin) & 0x20E, 0x00Eu);  // not the unplug's masked configuration
  gpio_.SetInput(Vantrel::kPin, true);
  RunForUs(5100000);  // past the announcement + 5 s
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(vantrel_.detected(), 0);
  ASSERT_FALSE(stopped()) << StopText();
}

TEST_F(VantrelTest, OverrideAndTestUnplug) {
  struct Set {
    uint32_t key;
    std::vector<uint8_t> value;
    uint32_t status;
  };
  auto word = [](uint32_t v) {
    std::vector<uint8_t> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
  };
  const std::vector<Set> sets = {
      {209, word(1), KAVREN_OK},           // reports 1
      {209, word(5), KAVREN_OK},           // still 1: nothing
      {209, word(0), KAVREN_OK},           // reports 0
      {209, {1, 0}, KAVREN_BAD_ARGUMENT},  // too short
      {210, {1}, KAVREN_BAD_ARGUMENT},
      {211, word(1), KAVREN_UNSUPPORTED},
      {210, word(2), KAVREN_OK},           // a test unplug in 2 s
  };
  std::vector<uint32_t> got;
  uint32_t get_short = 1, detected = 9;
  Start([&] {
    for (const Set& s : sets) got.push_back(vantrel_.setProperty(s.key, s.value.data(), s.value.size(), nullptr));
    uint8_t small[2];
    uint64_t n = sizeof small;
    get_short = vantrel_.getProperty(208, small, &n, nullptr);
    uint32_t v = 0;
    n = 4;
    vantrel_.getProperty(208, &v, &n, nullptr);
    detected = v;
  });
  ASSERT_FALSE(stopped()) << StopText();
  for (size_t i = 0; i < sets.size(); ++i) EXPECT_EQ(got[i], sets[i].status) << i;
  EXPECT_EQ(get_short, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(detected, 0u);  // 208 is the line's state, not the override
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[0].state, 1);
  EXPECT_EQ(seen_[1].state, 0);
  RunForUs(1990000);
  EXPECT_EQ(seen_.size(), 2u) << "the test unplug comes after its 2 s";
  RunForUs(10100);
  ASSERT_EQ(seen_.size(), 3u);
  EXPECT_EQ(seen_[2].state, 1);
  EXPECT_EQ(vantrel_.overridden(), 1);
  EXPECT_EQ(vantrel_.detected(), 0);
}

}  // namespace
