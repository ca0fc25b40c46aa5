// The baseband's serial link on a booted kernel against the serial port
// model and its peer: the hub's wake, ping and sleep; the peer's wake and
// its pings answered (two frames in one read); unanswered wakes retried
// and then failed; the host's malformed properties and commands.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "Kavren/baseband.h"
#include "Kavren/baseband_link.h"
#include "Kavren/packet.h"
#include "Kavren/profile.h"
#include "data_event.h"
#include "kernel_case.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/device.h"
#include "nimbra/interrupt.h"
#include "nimbra/uart.h"
#include "nimbra/mgmt.h"
#include "nimbra/patchbay.h"
#include "Kavren/dma_shim.h"
#include "sensorhub/dma_shim.h"
#include "sensorhub/baseband_uart.h"
#include "sensorhub/gpio.h"
#include "soc/bus.h"

namespace {

constexpr uint64_t kUartBase = 0x2'4A97'0000;
constexpr unsigned kUartLine = 70;
// The port's data path: DMA-shim bank 1.
constexpr uint64_t kShimBase = 0x2'4A98'0000;
constexpr unsigned kShimErrorLine = 72, kShimTxLine = 73, kShimRxLine = 74;
constexpr uint32_t kShimBank = 1;

std::vector<uint8_t> Word(uint32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

class BasebandLinkTest : public nimbra::testing::KernelTest, public soc::InterruptSink {
 public:
  BasebandLinkTest() {
    soc::Bus::Current()->Attach(kUartBase, uart_);
    uart_.irq().Connect(this, kUartLine);
    soc::Bus::Current()->Attach(kShimBase, shim_);
    shim_.error_irq().Connect(this, kShimErrorLine);
    shim_.tx_irq().Connect(this, kShimTxLine);
    shim_.rx_irq().Connect(this, kShimRxLine);
    uart_.ConnectShim(&shim_, kShimBank);
  }
  ~BasebandLinkTest() override {
    soc::Bus::Current()->Detach(uart_);
    soc::Bus::Current()->Detach(shim_);
  }
  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

  // On the image: the shim's controller, the serial port and the link's
  // device over them.
  void LineUp() {
    uint64_t shim = 0;
    NBRK_vm_map_device(kShimBase, sensorhub::DmaShimBlock::kSize, &shim);
    shim_controller_ = DmaShimController{};
    shim_controller_.init(shim, 0, NBRK_INTERRUPT(1, kShimErrorLine), sensorhub::DmaShimBlock::kFifoBytes,
                          NBRK_INTERRUPT(1, kShimTxLine), NBRK_INTERRUPT(1, kShimRxLine));
    NBRK_uart_setup(&port_, kUartBase, sensorhub::BasebandUart::kSize, NBRK_INTERRUPT(1, kUartLine));
    NBRK_uart_control(&port_, NBRK_DEV_CTRL_INIT, 0, 0);
    device_.setSerialPort(&serial_);
  }

  // The service started on "main"; each step runs on its loop, the first
  // at once and each later one its delay after the one before.
  struct Step {
    uint64_t delay_us;
    std::function<void(UartBasebandService&)> run;
  };
  void Start(std::vector<Step> steps) {
    steps_ = std::move(steps);
    Boot([this] {
      BecomeMainThread(15);
      KAVREN_service_reset();
      KAVREN_baseband_reset();
      RunLoop::init(&loop_, "main", nullptr, 0, 15);
      LineUp();
      row_ = {"baseband", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &service_, 100, 0, 1, 0, 0};
      KAVREN_service_call(&row_, KAVREN_OP_INIT, reinterpret_cast<uintptr_t>(&loop_),
                          reinterpret_cast<uintptr_t>(&row_), 0, 0, nullptr);
      if (prepare_) prepare_();
      start_status_ = service_.start(&loop_);
      TimerRunLoopEventSource::initTimer(&step_, &RunStep, this);
      step_.periodic = false;
      RunLoop::addEventSource(&loop_, &step_.source.base);
      RunStep(this, nullptr);
      RunLoop::runUntil(&loop_, &done_);
    });
    RunForUs(10);
  }

  static void RunStep(void* self, RunLoopEventSource*) {
    auto* t = static_cast<BasebandLinkTest*>(self);
    if (t->next_ >= t->steps_.size()) return;
    t->steps_[t->next_++].run(t->service_);
    if (t->next_ < t->steps_.size()) {
      t->step_.interval = t->steps_[t->next_].delay_us;
      TimerRunLoopEventSource::start(&t->step_);
    }
  }

  static uint32_t Set(UartBasebandService& s, uint32_t key, const std::vector<uint8_t>& v) {
    return s.setProperty(key, v.data(), v.size(), nullptr);
  }
  // A get of `key` into an output of `room` bytes.
  static uint32_t GetInto(UartBasebandService& s, uint32_t key, size_t room) {
    std::vector<uint8_t> out(room);
    uint64_t n = room;
    return s.getProperty(key, out.data(), &n, nullptr);
  }
  static uint32_t GetU32(UartBasebandService& s, uint32_t key) {
    uint32_t v = 0xFFFFFFFF;
    uint64_t n = 4;
    s.getProperty(key, &v, &n, nullptr);
    return v;
  }

  sensorhub::BasebandUart uart_;
  sensorhub::DmaShimBlock shim_;
  // The serial line: the OS's port, the shim's two channels, the link's
  // device and the transport over them.
  DmaShimController shim_controller_{};
  DmaShimChannel tx_{}, rx_{};
  nbrk_uart_device port_{};
  NimbraSerialPort serial_{&port_};
  BasebandGpioDevice device_{nullptr, nullptr, 0, 0, 0, 0, &tx_, &rx_,
                             kavren_gpio_shim_config{&shim_controller_, kShimBank, kShimBank, 64, 8, 1}};
  TouchTransport transport_{0, &device_, 1500000, 0};
  UartBasebandService service_{&transport_};
  RunLoop loop_{};
  kavren_service_entry row_{};
  TimerRunLoopEventSource step_{};
  std::vector<Step> steps_;
  size_t next_ = 0;
  volatile uint8_t done_ = 0;
  std::function<void()> prepare_;  // on the image, before the service starts
  uint32_t start_status_ = 0xFFFFFFFF;
};

// The loader's word "bbOn" (whether the modem is fitted), patched for one
// test and put back after it.
class ModemFitted {
 public:
  explicit ModemFitted(uint32_t fitted) : value_(Find()) {
    std::memcpy(&saved_, value_, 4);
    std::memcpy(value_, &fitted, 4);
  }
  ~ModemFitted() { std::memcpy(value_, &saved_, 4); }

 private:
  static uint8_t* Find() {
    uint8_t* bay = _nbrk_patchbay_base();
    for (size_t at = 0; at + 8 <= _nbrk_patchbay_size();) {
      uint32_t tag, n;
      std::memcpy(&tag, bay + at, 4);
      std::memcpy(&n, bay + at + 4, 4);
      if (tag == NBRK_PATCH_TAG("bbOn")) return bay + at + 8;
      at += 8 + n;
    }
    ADD_FAILURE() << "no boot parameter 'bbOn'";
    static uint8_t spare[4];
    return spare;
  }
  uint8_t* value_;
  uint32_t saved_ = 0;
};

TEST_F(BasebandLinkTest, HubWakesPingsAndSleeps) {
  uint32_t off_at_start = 0, on = 9, ping = 1, state_after_ping = 0, state_end = 9;
  std::vector<uint8_t> reply;
  uint32_t reply_status = 1, second_reply = 0;
  kavren_baseband_stats stats{};
  Start({
      {0, [&](UartBasebandService& s) { off_at_start = GetU32(s, 209); }},
      {100,
       [&](UartBasebandService& s) {
         Set(s, 209, Word(0));
         on = GetU32(s, 209);
         const uint8_t payload[] = {1, 2};
         ping = s.handleCommand(0, payload, sizeof payload, nullptr, nullptr);
       }},
      {2000,
       [&](UartBasebandService& s) {
         state_after_ping = s.link().state();
         uint8_t out[16];
         uint64_t n = sizeof out;
         reply_status = s.handleCommand(33, nullptr, 0, out, &n);
         reply.assign(out, out + n);
         n = sizeof out;
         second_reply = s.handleCommand(33, nullptr, 0, out, &n);  // the reply was taken
       }},
      {20000,
       [&](UartBasebandService& s) {
         state_end = s.link().state();
         uint64_t n = sizeof stats;
         s.getProperty(208, &stats, &n, nullptr);
       }},
  });
  RunForUs(30000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(off_at_start, 1u);
  EXPECT_EQ(on, 0u);
  EXPECT_EQ(ping, KAVREN_OK);
  EXPECT_EQ(state_after_ping, 3u);  // active, holding for more
  EXPECT_EQ(reply_status, KAVREN_OK);
  EXPECT_EQ(reply, (std::vector<uint8_t>{0, 0, 0, 0, 0xFE, 0xFD}));
  EXPECT_EQ(second_reply, KAVREN_NOT_READY);
  EXPECT_EQ(uart_.wakes(), 1u);
  EXPECT_EQ(uart_.pings(), 1u);
  EXPECT_EQ(uart_.sleeps(), 1u);  // after the 5-ms idle hold
  EXPECT_EQ(uart_.badFrames(), 0u);
  EXPECT_EQ(state_end, 0u);
  EXPECT_EQ(stats.sent, 1u);
  EXPECT_EQ(stats.sent_by_range[0], 1u);
  EXPECT_EQ(stats.received, 3u);  // the wake answer, the ping reply, the sleep answer
  EXPECT_EQ(stats.received_by_range[1], 1u);
  EXPECT_EQ(stats.received_by_range[2], 2u);
  EXPECT_EQ(stats.receive_errors, 0u);
  EXPECT_EQ(stats.link_counters[0], 1u);  // hub wakes started
  EXPECT_EQ(stats.link_counters[1], 1u);  // and completed
  EXPECT_EQ(stats.link_counters[2], 0u);
}

// A ping reply longer than 16 bytes keeps its first 16 for command 33.
TEST_F(BasebandLinkTest, APingReplyIsKeptToItsFirstSixteenBytes) {
  std::vector<uint8_t> reply;
  uint32_t reply_status = 1;
  Start({
      {100,
       [&](UartBasebandService& s) {
         Set(s, 209, Word(0));
         uint8_t payload[14];
         for (uint8_t i = 0; i < sizeof payload; ++i) payload[i] = uint8_t(i + 1);
         s.handleCommand(0, payload, sizeof payload, nullptr, nullptr);
       }},
      {2000,
       [&](UartBasebandService& s) {
         uint8_t out[32];
         uint64_t n = sizeof out;
         reply_status = s.handleCommand(33, nullptr, 0, out, &n);
         reply.assign(out, out + n);
       }},
  });
  RunForUs(30000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(reply_status, KAVREN_OK);
  // The reply is a zero word and the 14 inverted bytes: 18, kept to 16.
  EXPECT_EQ(reply, (std::vector<uint8_t>{0, 0, 0, 0, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8, 0xF7, 0xF6, 0xF5, 0xF4,
                                         0xF3}));
}

TEST_F(BasebandLinkTest, PeerWakesAndItsPingsAreAnswered) {
  uint32_t state_awake = 0, state_end = 9;
  kavren_baseband_stats stats{};
  Start({
      {0, [&](UartBasebandService& s) { Set(s, 209, Word(0)); }},
      {10000, [&](UartBasebandService& s) { state_awake = s.link().state(); }},
      {60000,
       [&](UartBasebandService& s) {
         state_end = s.link().state();
         uint64_t n = sizeof stats;
         s.getProperty(208, &stats, &n, nullptr);
       }},
  });
  RunForUs(100);
  uart_.Send(KAVREN_BB_TYPE_COMMAND, {0, 0, 0, 0});  // the peer's wake
  RunForUs(5000);
  // Two pings in one read; the hub answers both.
  uart_.Send(0, {1, 2});
  uart_.Send(0, {0x10});
  RunForUs(3000);
  EXPECT_EQ(uart_.lastReply(), (std::vector<uint8_t>{0, 0, 0, 0, 0xEF}));
  RunForUs(70000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(state_awake, 4u);
  EXPECT_EQ(uart_.wakes(), 1u);  // the hub's answer to the peer's wake
  EXPECT_EQ(stats.sent, 2u);     // the two ping replies
  EXPECT_EQ(stats.sent_by_range[1], 2u);
  EXPECT_EQ(stats.link_counters[5], 1u);  // peer-initiated wakes
  EXPECT_EQ(state_end, 0u);               // slept after the peer's active time
  EXPECT_GE(uart_.sleeps(), 1u);
}

// The peer's sleep command while it keeps the hub awake: the hub answers
// with its own sleep command and goes idle.
TEST_F(BasebandLinkTest, ThePeersSleepIsAnsweredWithASleep) {
  uint32_t state_awake = 0, state_end = 9;
  Start({{0, [&](UartBasebandService& s) { Set(s, 209, Word(0)); }},
         {10000, [&](UartBasebandService& s) { state_awake = s.link().state(); }},
         {10000, [&](UartBasebandService& s) { state_end = s.link().state(); }}});
  RunForUs(100);
  uart_.Send(KAVREN_BB_TYPE_COMMAND, {0, 0, 0, 0});  // the peer's wake
  RunForUs(12000);
  const uint32_t sleeps_awake = uart_.sleeps();
  uart_.Send(KAVREN_BB_TYPE_COMMAND, {1, 0, 0, 0});  // the peer's sleep
  RunForUs(10000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(state_awake, 4u);
  EXPECT_EQ(sleeps_awake, 0u);
  EXPECT_EQ(uart_.wakes(), 1u);
  EXPECT_EQ(uart_.sleeps(), 1u);  // the hub's answer
  EXPECT_EQ(state_end, 0u);
}

TEST_F(BasebandLinkTest, UnansweredWakesAreRetriedThenThePacketFails) {
  kavren_baseband_stats stats{};
  uint32_t retries = 0;
  uart_.SetMute(true);
  Start({
      {0,
       [&](UartBasebandService& s) {
         Set(s, 212, Word(2));
         retries = GetU32(s, 212);
         Set(s, 209, Word(0));
         const uint8_t payload[] = {7};
         s.handleCommand(0, payload, 1, nullptr, nullptr);
       }},
      {400000,
       [&](UartBasebandService& s) {
         uint64_t n = sizeof stats;
         s.getProperty(208, &stats, &n, nullptr);
       }},
  });
  RunForUs(410000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(retries, 2u);
  EXPECT_EQ(uart_.pings(), 0u);
  EXPECT_EQ(stats.link_counters[2], 3u);  // three wake timeouts
  EXPECT_EQ(stats.link_counters[3], 1u);  // then the retries were exhausted
  EXPECT_EQ(stats.link_counters[1], 0u);
}

TEST_F(BasebandLinkTest, MalformedHostInput) {
  struct Case {
    const char* what;
    std::function<uint32_t(UartBasebandService&)> call;
    uint32_t status;
  };
  const std::vector<uint8_t> big(33, 0xA5), full(32, 0x5A);
  const std::vector<Case> cases = {
      {"ping while off", [](UartBasebandService& s) { return s.handleCommand(0, "\1", 1, nullptr, nullptr); },
       KAVREN_LINK_CLOSED},
      {"no ping reply kept",
       [](UartBasebandService& s) {
         uint8_t out[16];
         uint64_t n = sizeof out;
         return s.handleCommand(33, nullptr, 0, out, &n);
       },
       KAVREN_NOT_READY},
      {"209 short", [](UartBasebandService& s) { return Set(s, 209, {0, 0}); }, KAVREN_BAD_ARGUMENT},
      {"209 missing", [](UartBasebandService& s) { return s.setProperty(209, nullptr, 4, nullptr); },
       KAVREN_BAD_ARGUMENT},
      {"212 short", [](UartBasebandService& s) { return Set(s, 212, {1}); }, KAVREN_BAD_ARGUMENT},
      {"213 short", [](UartBasebandService& s) { return Set(s, 213, {1, 2, 3}); }, KAVREN_BAD_ARGUMENT},
      {"210 of 33 bytes", [&](UartBasebandService& s) { return Set(s, 210, big); }, KAVREN_BAD_ARGUMENT},
      {"210 of 32 bytes", [&](UartBasebandService& s) { return Set(s, 210, full); }, KAVREN_OK},
      {"210 into 31 bytes",
       [](UartBasebandService& s) { return GetInto(s, 210, 31); },
       KAVREN_BAD_ARGUMENT},
      {"65 into 11 bytes",
       [](UartBasebandService& s) { return GetInto(s, 65, 11); },
       KAVREN_BAD_ARGUMENT},
      {"65 without output", [](UartBasebandService& s) { return s.getProperty(65, nullptr, nullptr, nullptr); },
       KAVREN_BAD_ARGUMENT},
      // The serial transport has no block property: refused both ways.
      {"65 into 12 bytes",
       [](UartBasebandService& s) { return GetInto(s, 65, 12); },
       KAVREN_BAD_ARGUMENT},
      {"65 written", [&](UartBasebandService& s) { return Set(s, 65, std::vector<uint8_t>(12, 1)); },
       KAVREN_BAD_ARGUMENT},
      {"210 without output",
       [](UartBasebandService& s) { return s.getProperty(210, nullptr, nullptr, nullptr); }, KAVREN_BAD_ARGUMENT},
      {"208 into 87 bytes",
       [](UartBasebandService& s) { return GetInto(s, 208, 87); },
       KAVREN_BAD_ARGUMENT},
      {"209 into 3 bytes",
       [](UartBasebandService& s) { return GetInto(s, 209, 3); },
       KAVREN_BAD_ARGUMENT},
      {"66 short", [](UartBasebandService& s) { return Set(s, 66, {0, 0xC2, 1}); }, KAVREN_BAD_ARGUMENT},
      {"66 missing", [](UartBasebandService& s) { return s.setProperty(66, nullptr, 4, nullptr); },
       KAVREN_BAD_ARGUMENT},
      {"66 into 3 bytes",
       [](UartBasebandService& s) { return GetInto(s, 66, 3); },
       KAVREN_BAD_ARGUMENT},
      {"66 at 921600", [](UartBasebandService& s) { return Set(s, 66, Word(921600)); }, KAVREN_OK},
      {"on", [](UartBasebandService& s) { return Set(s, 209, Word(0)); }, KAVREN_OK},
      {"ping above a frame",
       [](UartBasebandService& s) {
         static uint8_t payload[UartBasebandService::kPayloadMax + 1];
         return s.handleCommand(0, payload, sizeof payload, nullptr, nullptr);
       },
       KAVREN_BAD_ARGUMENT},
      {"ping without its bytes", [](UartBasebandService& s) { return s.handleCommand(0, nullptr, 4, nullptr, nullptr); },
       KAVREN_BAD_ARGUMENT},
      {"command 29", [](UartBasebandService& s) { return s.handleCommand(29, nullptr, 0, nullptr, nullptr); },
       KAVREN_OK},
      {"unknown command", [](UartBasebandService& s) { return s.handleCommand(77, nullptr, 0, nullptr, nullptr); },
       KAVREN_UNSUPPORTED},
      {"unknown key", [](UartBasebandService& s) { return Set(s, 250, Word(1)); }, KAVREN_UNSUPPORTED},
  };
  std::vector<uint32_t> got;
  std::vector<uint8_t> preamble;
  uint32_t state = 9, baud = 0;
  Start({{0,
          [&](UartBasebandService& s) {
            for (const Case& c : cases) got.push_back(c.call(s));
            uint8_t out[32];
            uint64_t n = sizeof out;
            s.getProperty(210, out, &n, nullptr);
            preamble.assign(out, out + n);
            state = s.link().state();
            n = 4;
            s.getProperty(66, out, &n, nullptr);
            std::memcpy(&baud, out, 4);
          }}});
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(got.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(preamble, full);  // the refused 33 bytes left nothing behind
  EXPECT_EQ(baud, 921600u);   // the refused rates left it as it was set
  EXPECT_EQ(state, 0u);       // nothing malformed was queued: the link idles
  RunForUs(1000);
  EXPECT_EQ(uart_.wakes(), 0u);
  EXPECT_EQ(uart_.badFrames(), 0u);
}


// With the baseband's state pin, its edges switch the link on and off and
// property 209 changes nothing.
// A "zvl" service for the baseband (its row's handler): it answers each
// command with its payload reversed (flag bit 2 kept); a command of one
// 0xEE byte it refuses, with no answer.
struct FakeZvl {
  std::vector<std::vector<uint8_t>> commands;
  std::vector<uint32_t> flags;
  static FakeZvl* self;
  static void Handler(KAVRENService*, uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion,
                      void*) {
    uint32_t st = KAVREN_UNSUPPORTED;
    if (completion->operation == KAVREN_OP_COMMAND) {
      const auto* data = reinterpret_cast<const uint8_t*>(uintptr_t(b));
      self->commands.push_back(std::vector<uint8_t>(data, data + q));
      self->flags.push_back(uint32_t(p));
      const auto* hook = reinterpret_cast<kavren_hook_record*>(uintptr_t(r));
      st = KAVREN_OK;
      if (q == 1 && data[0] == 0xEE) {
        st = KAVREN_UNSUPPORTED;
      } else if (hook != nullptr && hook->hook != nullptr) {
        std::vector<uint8_t> reply(self->commands.back().rbegin(), self->commands.back().rend());
        hook->hook(hook->context, 0, reply.data(), reply.size(), uint32_t(p) & 4);
      }
    }
    KAVREN_complete(completion, st, nullptr, 0);
  }
};
FakeZvl* FakeZvl::self;

// What the baseband's data frames become for its clients.
struct DataSeen {
  std::vector<kavren_test::DataEvent> events;
  std::vector<uint32_t> flags;
  static void Callback(void* self, kavren_service_entry*, const void* header, uint64_t header_length, const void* data,
                       uint64_t length, uint32_t flags) {
    auto* d = static_cast<DataSeen*>(self);
    d->events.push_back(kavren_test::DataEventOf(header, header_length, data, length));
    d->flags.push_back(flags);
  }
};

// Frames for "zvl": the baseband's command (32) reaches it as a command
// and its answer goes back as type 160; the baseband's data (196) reaches
// the service's data clients as event 244; "zvl"'s 244 events go to the
// baseband as type 196 (other events do not); a write of the hub goes out
// as type 32 and the baseband's 160 answers it once; a second write while
// one is pending is busy; a diagnostic frame (226) changes nothing.
TEST_F(BasebandLinkTest, FramesForZvlGoBothWays) {
  static FakeZvl zvl;
  zvl = FakeZvl{};
  FakeZvl::self = &zvl;
  static kavren_service_entry rows[1];
  static kavren_service_entry* started[1];
  static DataSeen seen;
  seen = DataSeen{};
  static std::vector<std::vector<uint8_t>> answers;
  static std::vector<uint32_t> answer_flags;
  answers.clear();
  answer_flags.clear();
  prepare_ = [] {
    rows[0] = {"zvl", 0, &FakeZvl::Handler, nullptr, 100, 0, 0x10000002, 0, 0};
    KAVREN_set_service_table(rows, 1);
    started[0] = &rows[0];
    KAVREN_set_started_list(started, 1);
  };
  std::vector<uint32_t> st;
  Start({
      {0,
       [&](UartBasebandService& s) {
         s.connected(&loop_);
         KAVREN_service_register_data_callback(s.row(), &DataSeen::Callback, &seen, &seen);
         Set(s, 209, Word(0));
       }},
      {3000,
       [&](UartBasebandService& s) {
         const uint8_t report[] = {0, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 0x42};
         KAVREN_service_deliver_data(&rows[0], 244, 4, 0, report, sizeof report);
         KAVREN_service_deliver_data(&rows[0], 196, 4, 0, report, sizeof report);  // not for the baseband
         kavren_hook_record hook{[](void*, uint32_t value, const void* reply, uint64_t length, uint32_t flags) {
                                   const auto* p = static_cast<const uint8_t*>(reply);
                                   answers.push_back(std::vector<uint8_t>(p, p + length));
                                   answer_flags.push_back(flags | value << 8);
                                 },
                                 nullptr, 7};
         const uint8_t command[] = {0x40, 1, 0};
         st.push_back(s.write(4, command, sizeof command, nullptr, &hook));
         st.push_back(s.write(0, command, sizeof command, nullptr, &hook));  // one pending already
       }},
  });
  RunForUs(10000);
  uart_.Send(UartBasebandService::kZvlCommand, {1, 2, 3}, KAVREN_BB_FLAG_CARRIED);
  uart_.Send(UartBasebandService::kZvlCommand, {0xEE});
  uart_.Send(UartBasebandService::kZvlData, {0x41, 9, 8, 7, 6});
  uart_.Send(UartBasebandService::kZvlAnswer, {0, 0, 0, 0, 0x40}, KAVREN_BB_FLAG_CARRIED);
  uart_.Send(UartBasebandService::kZvlAnswer, {5});  // nobody waits: dropped
  uart_.Send(UartBasebandService::kDiagnostic, {1, 2, 3});
  uart_.Send(UartBasebandService::kDiagnostic, {});
  uart_.Send(UartBasebandService::kZvlCommand, {});                            // nothing to command: refused
  uart_.Send(UartBasebandService::kZvlData, std::vector<uint8_t>(250, 0x5A));  // longer than a copied event
  RunForUs(10000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{KAVREN_OK, KAVREN_BUSY}));
  EXPECT_EQ(zvl.commands, (std::vector<std::vector<uint8_t>>{{1, 2, 3}, {0xEE}}));
  EXPECT_EQ(zvl.flags, (std::vector<uint32_t>{4, 0}));
  ASSERT_EQ(seen.events.size(), 2u);
  EXPECT_EQ(seen.events[0].type, 244);
  EXPECT_EQ(seen.events[0].payload, (std::vector<uint8_t>{0x41, 9, 8, 7, 6}));
  EXPECT_EQ(seen.events[1].payload, std::vector<uint8_t>(250, 0x5A));
  EXPECT_EQ(seen.flags, (std::vector<uint32_t>{0x80, 0x80}));  // no flag; the data mark of types 0xC0 and up
  EXPECT_EQ(answers, (std::vector<std::vector<uint8_t>>{{0, 0, 0, 0, 0x40}}));
  EXPECT_EQ(answer_flags, std::vector<uint32_t>{4 | 7 << 8});  // the flag, and the hook's kept value
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sent;
  std::vector<uint8_t> sent_flags;
  for (const auto& f : uart_.frames()) {
    if (f.type == KAVREN_BB_TYPE_COMMAND) continue;  // the handshake
    sent.push_back({f.type, f.payload});
    sent_flags.push_back(f.flags);
  }
  EXPECT_EQ(sent, (std::vector<std::pair<uint8_t, std::vector<uint8_t>>>{
                      {196, {0, 0x0B, 1, 2, 3, 4, 5, 6, 7, 8, 0x42}},  // zvl's report
                      {32, {0x40, 1, 0}},                               // the hub's write
                      {160, {3, 2, 1}},                                 // zvl's answer to the first command
                  }));
  EXPECT_EQ(sent_flags, (std::vector<uint8_t>{1, 1, 1}));
  EXPECT_EQ(uart_.badFrames(), 0u);
}

class BasebandStatePinTest : public BasebandLinkTest {
 public:
  static constexpr uint64_t kGpioBase = 0x2'4A94'0000;
  static constexpr unsigned kFirstLine = 63;
  static constexpr uint16_t kPin = 33;
  BasebandStatePinTest() {
    soc::Bus::Current()->Attach(kGpioBase, gpio_);
    for (uint32_t g = 0; g < sensorhub::GpioController::kGroups; ++g) gpio_.irq(g).Connect(this, kFirstLine + g);
    service_.setStatePin(kPin);
    prepare_ = [] {
      static HubGpioController c;
      c = HubGpioController{};
      uint32_t lines[KAVREN_GPIO_GROUPS];
      for (uint32_t g = 0; g < KAVREN_GPIO_GROUPS; ++g) lines[g] = NBRK_INTERRUPT(1, kFirstLine + g);
      uint64_t base = 0;
      NBRK_vm_map_device(kGpioBase, sensorhub::GpioController::kSize, &base);
      c.init(base, lines, 0);
      KAVREN_gpio_set_controllers(&c, nullptr);
    };
  }
  ~BasebandStatePinTest() override { soc::Bus::Current()->Detach(gpio_); }
  sensorhub::GpioController gpio_;
};

TEST_F(BasebandStatePinTest, ThePinSwitchesTheLinkAndPropertyTwoHundredNineDoesNot) {
  std::vector<uint32_t> off;
  uint32_t set209 = 1, off_events = 0;
  Start({{0, [&](UartBasebandService& s) { off.push_back(GetU32(s, 209)); }},
         {100, [&](UartBasebandService& s) {
            set209 = Set(s, 209, Word(0));  // the pin decides
            off.push_back(GetU32(s, 209));
            gpio_.SetInput(kPin, true);
          }},
         {2000, [&](UartBasebandService& s) {
            off.push_back(GetU32(s, 209));
            gpio_.SetInput(kPin, false);
          }},
         {2000, [&](UartBasebandService& s) {
            off.push_back(GetU32(s, 209));
            off_events = s.stats().off_events;
          }}});
  RunForUs(6000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(start_status_, KAVREN_OK);
  EXPECT_EQ(set209, KAVREN_OK);
  EXPECT_EQ(off, (std::vector<uint32_t>{1, 1, 0, 1}));
  EXPECT_EQ(off_events, 1u);
}


// Without the modem ("bbOn" 0) the service's start answers 0xE00002C0 and
// the link stays off: a ping is refused, and the pin's "on" is not heard
// (the pin is not watched). With the modem (the build's default) the
// start answers 0 (the test above).
TEST_F(BasebandStatePinTest, WithoutTheModemTheStartFailsAndThePinIsNotWatched) {
  ModemFitted fitted(0);
  uint32_t off_at_start = 9, ping = 0, off_after_pin = 9;
  Start({{0, [&](UartBasebandService& s) {
            off_at_start = GetU32(s, 209);
            ping = s.handleCommand(0, "\1", 1, nullptr, nullptr);
            gpio_.SetInput(kPin, true);
          }},
         {2000, [&](UartBasebandService& s) { off_after_pin = GetU32(s, 209); }}});
  RunForUs(3000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(start_status_, KAVREN_NO_DEVICE);
  EXPECT_EQ(off_at_start, 1u);
  EXPECT_EQ(ping, KAVREN_LINK_CLOSED);
  EXPECT_EQ(off_after_pin, 1u);
  EXPECT_EQ(uart_.wakes(), 0u);
}

TEST_F(BasebandLinkTest, WithoutTheModemTheStartFailsAndTheLinkIsOff) {
  ModemFitted fitted(0);
  uint32_t off_at_start = 9, ping = 0;
  Start({{0, [&](UartBasebandService& s) {
    off_at_start = GetU32(s, 209);
    ping = s.handleCommand(0, "\1", 1, nullptr, nullptr);
  }}});
  RunForUs(1000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(start_status_, KAVREN_NO_DEVICE);
  EXPECT_EQ(off_at_start, 1u);
  EXPECT_EQ(ping, KAVREN_LINK_CLOSED);
}

// With the board's handshake lines: off, line 0 takes no interrupt; on and
// idle, the receiver is off and line 0 waits for a rising edge. The
// modem's ping waits for the hub with a pulse on line 0: the hub wakes
// (after the 2-ms delay), listens, answers the peer's wake with its own
// wake command and the ping with its reply; activated, line 0 is masked.
class BasebandLinesTest : public BasebandStatePinTest {
 public:
  static constexpr uint16_t kWakePin = 44, kHubPin = 45;
  BasebandLinesTest() {
    service_.setStatePin(0xFFFF);
    uart_.UseWakeLine([this](bool level) { gpio_.SetInput(kWakePin, level); });
    auto gpio_up = prepare_;
    prepare_ = [this, gpio_up] {
      gpio_up();
      device_.setLines(gpio_controller_for_pin(kWakePin), kWakePin, kHubPin);
    };
  }
  uint32_t Mode(uint16_t pin) const { return (gpio_.Config(pin) >> 1) & 7; }
  bool Armed(uint16_t pin) const { return (gpio_.Config(pin) & 0x200) != 0 && Mode(pin) != 7; }
};

TEST_F(BasebandLinesTest, ThePeerWakesTheHubOnLineZero) {
  std::vector<uint32_t> modes, states;
  std::vector<bool> armed;
  uint32_t peer_wakes = 0;
  auto note = [&](UartBasebandService& s) {
    modes.push_back(Mode(kWakePin));
    armed.push_back(Armed(kWakePin));
    states.push_back(s.link().state());
  };
  Start({{0, note},
         {100,
          [&](UartBasebandService& s) {
            Set(s, 209, Word(0));  // on: idle, line 0 armed
            note(s);
            uart_.Send(0, {1, 2});  // held, with a pulse on line 0
          }},
         {500, note},   // the peer's wake seen: waiting the delay
         {5000, [&](UartBasebandService& s) {
            note(s);
            uint32_t v = 0;
            s.link().get(BasebandLink::kCounterBase + 5, &v);
            peer_wakes = v;
          }}});
  RunForUs(8000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(states, (std::vector<uint32_t>{7, 0, 2, 4}));
  EXPECT_EQ(armed, (std::vector<bool>{false, true, false, false}));  // the edge masks it again
  EXPECT_EQ(modes[1], 4u);  // a rising edge
  EXPECT_EQ(uart_.wakeRequests(), 1u);
  EXPECT_EQ(peer_wakes, 1u);
  EXPECT_EQ(uart_.wakes(), 1u);  // the hub's wake command
  EXPECT_EQ(uart_.lastReply(), (std::vector<uint8_t>{0, 0, 0, 0, 0xFE, 0xFD}));
  EXPECT_EQ(uart_.badFrames(), 0u);
}

// Each state's configuration of the two handshake lines, as the pins hold
// it: off, line 0 pulled with its plain mode and line 1 driven (no pull);
// on, line 1 takes its configured mode with the first pull; idle, line 0
// waits for the peer's edge with the third pull; active, line 0 back in its
// configured mode, still with the third pull.
TEST_F(BasebandLinesTest, EachStateConfiguresBothLines) {
  std::vector<uint32_t> wake, hub, states;
  auto note = [&](UartBasebandService& s) {
    wake.push_back(gpio_.Config(kWakePin));
    hub.push_back(gpio_.Config(kHubPin));
    states.push_back(s.link().state());
  };
  device_.setConfiguredMode(0x007);
  Start({{0, note},
         {100,
          [&](UartBasebandService& s) {
            Set(s, 209, Word(0));
            note(s);
            uart_.Send(0, {1, 2});  // the peer's wake on line 0
          }},
         {5000, note}});
  RunForUs(8000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(states, (std::vector<uint32_t>{7, 0, 4}));
  // The pins' registers: mode 0x00A reads 0x00E, 0x004 (a rising edge)
  // 0x208, 0x001 0x002 and the configured 0x007 0x22E; the first pull adds
  // 0x180, the third keeps the pin's own (none here).
  EXPECT_EQ(wake, (std::vector<uint32_t>{0x00E, 0x208, 0x22E}));
  EXPECT_EQ(hub, (std::vector<uint32_t>{0x002, 0x3AE, 0x3AE}));
}

// A packet of the link's own that cannot go fails with 0xE00002EB: the
// head of the queue once its wake is unanswered (no retries), and the
// packet in flight when the baseband goes off.
TEST_F(BasebandLinkTest, APacketThatCannotGoFailsAborted) {
  static uint8_t buffers[2][64];
  static BasebandPacket packets[2];
  static std::vector<uint32_t> statuses;
  statuses.clear();
  auto queue = [](UartBasebandService& s, uint32_t i) {
    packets[i] = BasebandPacket{};
    packets[i].setup(buffers[i], sizeof buffers[i]);
    packets[i].start(UartBasebandService::kDiagnostic);
    packets[i].finalise();
    packets[i].setCallback([](void*, BasebandPacket*, uint32_t st) { statuses.push_back(st); }, nullptr);
    s.link().enqueue(&packets[i]);
  };
  uint32_t in_flight_state = 9;
  uart_.SetMute(true);
  Start({{0,
          [&](UartBasebandService& s) {
            Set(s, 209, Word(0));
            queue(s, 0);
          }},
         {60000,
          [&](UartBasebandService& s) {
            uart_.SetMute(false);
            const uint8_t payload[] = {1};
            s.handleCommand(0, payload, 1, nullptr, nullptr);
          }},
         {2000, [&](UartBasebandService& s) {
            in_flight_state = s.link().state();
            queue(s, 1);  // sent at once while active
            Set(s, 209, Word(1));
          }}});
  RunForUs(70000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(in_flight_state, 3u);
  EXPECT_EQ(statuses, (std::vector<uint32_t>{0xE00002EB, 0xE00002EB}));
}

// The serial transport alone on the same line: counted enables with the
// device switched at the first and last, a keep-awake reference while the
// line is in use (none for listening, none with no-keep-awake), the rate
// applied to an open device, a transfer out through the shim and its
// completion, a second submit refused, an abort at the transmitter's end,
// and the malformed requests.
struct RecordingClient : BasebandTransportClient {
  std::vector<uint8_t> bytes;
  std::vector<uint32_t> done;
  void received(const uint8_t* data, uint32_t length) override { bytes.insert(bytes.end(), data, data + length); }
  void transmitDone(uint32_t status) override { done.push_back(status); }
};

TEST_F(BasebandLinkTest, TheTransportCountsItsEnablesAndMovesATransfer) {
  static RecordingClient client;
  client = RecordingClient{};
  std::vector<uint32_t> st, awake, opens;
  uint32_t rate_reg = 0, rate = 0;
  uint8_t no_keep = 9;
  Boot([&] {
    BecomeMainThread(15);
    RunLoop::init(&loop_, "main", nullptr, 0, 15);
    LineUp();
    transport_.setClient(&client);
    transport_.attach(&loop_);
    const uint32_t base = _nbrk_power.keep_awake;
    auto note = [&] {
      awake.push_back(_nbrk_power.keep_awake - base);
      opens.push_back(transport_.openCount());
    };
    transport_.listen(true);  // listening holds no reference
    note();
    st.push_back(transport_.receiveEnable());
    st.push_back(transport_.transmitEnable());
    note();
    st.push_back(transport_.receiveEnable());  // counted: no second reference
    note();
    const uint32_t fast = 3000000;
    st.push_back(transport_.setProperty(TouchTransport::kRateKey, &fast, 4));
    rate_reg = uart_.Peek<uint32_t>(sensorhub::BasebandUart::kRate);
    uint64_t n = 4;
    st.push_back(transport_.getProperty(TouchTransport::kRateKey, &rate, &n));
    static const std::vector<uint8_t> ping = sensorhub::BasebandUart::Frame(0, 1, std::vector<uint8_t>(100, 0x11));
    st.push_back(transport_.submit(ping.data(), uint32_t(ping.size())));
    st.push_back(transport_.submit(ping.data(), uint32_t(ping.size())));  // one at a time
    kavren_test::RunLoopFor(&loop_, 2000);
    st.push_back(transport_.submit(ping.data(), 4));  // the start of a frame, then the end
    st.push_back(transport_.transmitDisable());       // aborts it
    note();
    st.push_back(transport_.receiveDisable());
    st.push_back(transport_.receiveDisable());
    note();
    transport_.listen(false);
    note();
    // Refused, changing nothing.
    st.push_back(transport_.receiveDisable());
    st.push_back(transport_.transmitDisable());
    st.push_back(transport_.submit(ping.data(), 4));  // the transmitter is off
    const uint8_t one = 1;
    st.push_back(transport_.setProperty(TouchTransport::kRateKey, &one, 1));  // short
    st.push_back(transport_.setProperty(0x2000002, &fast, 4));               // unknown key
    st.push_back(transport_.setProperty(TouchTransport::kRateKey, nullptr, 4));
    n = 3;
    st.push_back(transport_.getProperty(TouchTransport::kRateKey, &rate, &n));  // short output
    st.push_back(transport_.getProperty(TouchTransport::kRateKey, &rate, nullptr));
    st.push_back(transport_.setProperty(TouchTransport::kNoKeepAwakeKey, &one, 1));
    n = 1;
    st.push_back(transport_.getProperty(TouchTransport::kNoKeepAwakeKey, &no_keep, &n));
    st.push_back(transport_.transmitEnable());  // no reference now
    note();
    st.push_back(transport_.transmitDisable());
    done_ = 1;
  });
  RunForUs(10);
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, KAVREN_BUSY, 0, 0, 0, 0, KAVREN_ERROR, KAVREN_ERROR,
                                       KAVREN_LINK_CLOSED, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT,
                                       KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, KAVREN_BAD_ARGUMENT, 0, 0, 0, 0}));
  EXPECT_EQ(awake, (std::vector<uint32_t>{0, 2, 2, 1, 0, 0, 0}));
  EXPECT_EQ(opens, (std::vector<uint32_t>{1, 3, 4, 3, 1, 0, 1}));
  EXPECT_EQ(rate_reg, 3000000u);
  EXPECT_EQ(rate, 3000000u);
  EXPECT_EQ(no_keep, 1);
  EXPECT_EQ(uart_.pings(), 1u);  // 110 bytes through a 64-byte FIFO
  EXPECT_EQ(client.done, (std::vector<uint32_t>{0, KAVREN_ABORTED}));
  // The modem's answer came back through the receive channel.
  EXPECT_EQ(client.bytes.size(), 10u + 4u + 100u);
}

// The link's construction flags: without bit 0 it starts idle rather than
// off; bit 1 sets the transport's no-keep-awake flag, so the line in use
// holds no keep-awake reference. The link's keys other than its settings
// and counters are the transport's properties.
TEST_F(BasebandLinkTest, TheLinkFlagsAndTheTransportsKeysThroughTheLink) {
  std::vector<uint32_t> st, values;
  uint32_t awake_in_use = 9;
  prepare_ = [this] { service_.setLinkFlags(BasebandLink::kNoKeepAwake); };
  Start({{0,
          [&](UartBasebandService& s) {
            values.push_back(s.link().state());  // idle at once: bit 0 clear
            uint32_t v = 7;
            st.push_back(s.link().get(0x2000001, &v));
            values.push_back(v);
            st.push_back(s.link().set(0x2000000, 921600));
            st.push_back(s.link().get(0x2000000, &v));
            values.push_back(v);
            values.push_back(GetU32(s, 66));
            st.push_back(s.link().get(0x2000002, &v));  // neither the link's nor the transport's
            st.push_back(s.link().set(0x1020106, 1));
            const uint8_t payload[] = {1};
            st.push_back(s.handleCommand(0, payload, 1, nullptr, nullptr));
          }},
         {300,
          [&](UartBasebandService& s) {
            awake_in_use = transport_.keepsAwake() ? 1 : 0;
            values.push_back(s.link().state());
          }}});
  RunForUs(5000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0xE00002C2, 0xE00002C2, 0}));
  EXPECT_EQ(values, (std::vector<uint32_t>{0, 1, 921600, 921600, 3}));
  EXPECT_EQ(awake_in_use, 0u);
  EXPECT_EQ(uart_.pings(), 1u);
}

// The statistics record counts each frame by its type's range: below
// 128, 128 to 191, 192 to 255 (types the service does not use are counted
// and dropped), and the record is 88 bytes with the link's counters last.
TEST_F(BasebandLinkTest, FramesAreCountedByTheirTypesRange) {
  std::vector<uint8_t> record;
  Start({{0, [&](UartBasebandService& s) { Set(s, 209, Word(0)); }},
         {10000,
          [&](UartBasebandService& s) {
            std::vector<uint8_t> out(100);
            uint64_t n = out.size();
            s.getProperty(208, out.data(), &n, nullptr);
            record.assign(out.begin(), out.begin() + long(n));
          }}});
  RunForUs(100);
  uart_.Send(KAVREN_BB_TYPE_COMMAND, {0, 0, 0, 0});  // the peer's wake
  RunForUs(3000);
  for (uint8_t type : {127, 191, 192, 1}) uart_.Send(type, {9});
  RunForUs(8000);
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(record.size(), 88u);
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, record.data() + at, 4);
    return v;
  };
  EXPECT_EQ(u32(36), 6u);  // the peer's wake, its answer to ours and four frames
  EXPECT_EQ(u32(40), 0u);
  EXPECT_EQ(u32(44), 2u);  // 127 and 1
  EXPECT_EQ(u32(48), 1u);  // 191
  EXPECT_EQ(u32(52), 3u);  // 192 and the two handshake commands (227)
  EXPECT_EQ(u32(12), 0u);  // the hub's wake answer is a handshake command, no service frame
  EXPECT_EQ(u32(64 + 5 * 4), 1u);  // peer-initiated wakes, the last counter
}

// The link's settings by key (0x1020000 to 0x1020007, with their
// defaults) and its six counters (0x1020100 to 0x1020105); the host's 212
// and 213 are the retries and the handshake timeout; writing 208 clears
// the statistics and the counters.
TEST_F(BasebandLinkTest, TheLinksKeysAndTheHostsSettings) {
  std::vector<uint32_t> defaults, counters, host, after_clear;
  Start({{0,
          [&](UartBasebandService& s) {
            for (uint32_t key = 0x1020000; key <= 0x1020007; ++key) {
              uint32_t v = 0xFFFFFFFF;
              s.link().get(key, &v);
              defaults.push_back(v);
            }
            host.push_back(GetU32(s, 213));
            host.push_back(Set(s, 213, Word(30000)));
            uint32_t v = 0;
            s.link().get(0x1020000, &v);
            host.push_back(v);
            host.push_back(GetU32(s, 213));
            host.push_back(s.link().set(0x1020007, 3));
            host.push_back(GetU32(s, 212));
            Set(s, 212, Word(0));
            Set(s, 209, Word(0));
            const uint8_t payload[] = {1};
            s.handleCommand(0, payload, 1, nullptr, nullptr);
          }},
         {20000,
          [&](UartBasebandService& s) {
            for (uint32_t key = 0x1020100; key <= 0x1020105; ++key) {
              uint32_t v = 0xFFFFFFFF;
              s.link().get(key, &v);
              counters.push_back(v);
            }
            s.link().set(0x1020102, 7);
            uint32_t v = 0;
            s.link().get(0x1020102, &v);
            counters.push_back(v);
            Set(s, 208, {});
            std::vector<uint8_t> out(88);
            uint64_t n = out.size();
            s.getProperty(208, out.data(), &n, nullptr);
            for (size_t at = 0; at < 88; at += 4) {
              uint32_t w;
              std::memcpy(&w, out.data() + at, 4);
              after_clear.push_back(w);
            }
          }}});
  RunForUs(25000);
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(defaults, (std::vector<uint32_t>{50000, 2000, 500, 50000, 40000, 0, 5000, 0}));
  EXPECT_EQ(host, (std::vector<uint32_t>{50000, 0, 30000, 30000, 0, 3}));
  // One hub wake started and completed, no time-out, no retries spent.
  EXPECT_EQ(counters, (std::vector<uint32_t>{1, 1, 0, 0, 0, 0, 7}));
  EXPECT_EQ(after_clear, std::vector<uint32_t>(22, 0));
}

alignas(ProfileService) uint8_t g_profile_storage[sizeof(ProfileService)];

// The link's profile records (profiler 0, class 1): every event before
// (code 1) and after (code 2) it is handled, with the state, the event,
// the pending mask and the retry count; a queued packet (14, its bytes),
// a packet taken for sending (30, its length and flag bit 0, then its
// bytes as 8), each pacing step (31) and each good frame (3, its type and
// payload length).
TEST_F(BasebandLinkTest, TheLinkRecordsItsEventsAndFrames) {
  struct Record {
    uint32_t id, a, code, c;
    bool operator==(const Record& o) const { return id == o.id && a == o.a && code == o.code && c == o.c; }
  };
  std::vector<Record> events, frames, diagnostic;
  ProfileService* profile = nullptr;
  auto drain = [&](std::vector<Record>* into) {
    for (;;) {
      uint8_t out[48 * 16];
      uint64_t n = sizeof out;
      profile->getProperty(209, out, &n, nullptr);
      if (n == 0) return;
      for (uint64_t i = 0; i < n; i += 48) {
        Record r;
        std::memcpy(&r.id, out + i, 4);
        std::memcpy(&r.a, out + i + 16, 4);
        std::memcpy(&r.code, out + i + 20, 4);
        std::memcpy(&r.c, out + i + 24, 4);
        into->push_back(r);
      }
    }
  };
  prepare_ = [&] {
    static const uint8_t kIndices[] = {0};
    profile = new (g_profile_storage) ProfileService(kIndices, 1, "+0:1:6");
    profile->init(&loop_);
  };
  Start({{0,
          [&](UartBasebandService& s) {
            drain(&events);  // the start: event 0 in state 7
            Set(s, 209, Word(0));
            drain(&events);  // the on event, then state 0's event 0
            // As the host configures it (property 208): class 1, codes 3,
            // 8, 14, 30 and 31 alone.
            // Class 3, the serial transport: codes 9 (a block received) and
            // 10 (bytes handed to the device).
            const uint32_t config[2][13] = {{0, 1, 0, 1u << 3 | 1u << 8 | 1u << 14 | 1u << 30 | 1u << 31},
                                            {0, 3, 0, 1u << 9 | 1u << 10}};
            profile->setProperty(208, config, sizeof config, nullptr);
            const uint8_t payload[] = {1, 2};
            s.handleCommand(0, payload, sizeof payload, nullptr, nullptr);
          }},
         {3000, [&](UartBasebandService&) { drain(&frames); }},
         {3000,
          [&](UartBasebandService&) {
            // Class 5 alone: the baseband's diagnostic frame (226) with a
            // non-zero first byte (code 4 and its bytes as code 11).
            std::vector<Record> sleep;  // the sleep handshake after the hold
            drain(&sleep);
            const uint32_t none[2][13] = {{0, 1, 1, 0}, {0, 3, 1, 0}};
            profile->setProperty(208, none, sizeof none, nullptr);
            const uint32_t diagnostics[13] = {0, 5, 0, 1u << 4 | 1u << 11};
            profile->setProperty(208, diagnostics, sizeof diagnostics, nullptr);
          }},
         {6000, [&](UartBasebandService&) { drain(&diagnostic); }}});
  RunForUs(7000);
  uart_.Send(226, {0, 1});  // a first byte of 0: nothing
  RunForUs(2000);
  uart_.Send(226, {5, 6});
  RunForUs(4000);
  ASSERT_FALSE(stopped()) << StopText();
  std::vector<Record> transport;
  for (auto r = frames.begin(); r != frames.end();) {
    if (((r->id >> 16) & 0xFF) == 3) {
      transport.push_back(*r);
      r = frames.erase(r);
    } else {
      ++r;
    }
  }
  // The transport's records (transport 0): each frame out whole
  // from its start (the wake command, the ping), each frame in as a block
  // of its own size (the wake answer's 14 bytes, the ping reply's 16).
  EXPECT_EQ(transport, (std::vector<Record>{{0x06030A03, 0, 10, 0},
                                           {0x06030903, 0, 9, 14},
                                           {0x06030A03, 0, 10, 0},
                                           {0x06030903, 0, 9, 16}}));
  // The ping queued (its 12 bytes, "OCP" and type 0 first); our wake
  // command taken (14 bytes, type 227) and paced twice (the timer, its
  // transmit-done); the peer's wake answer (type 227, 4 bytes); the ping
  // taken and paced three times (the 500-us gap after the wake command
  // re-arms the timer once); its reply (type 128, 6 bytes).
  const Record pace = {0x06011F03, 0, 31, 0};
  EXPECT_EQ(frames, (std::vector<Record>{{0x06010E01, 12, 12, 0x0050434F},
                                        {0x06011E03, 14, 30, 0},
                                        {0x06010801, 14, 14, 0xE350434F},
                                        pace,
                                        pace,
                                        {0x06010303, 227, 3, 4},
                                        {0x06011E03, 12, 30, 0},
                                        {0x06010801, 12, 12, 0x0050434F},
                                        pace,
                                        pace,
                                        pace,
                                        {0x06010303, 128, 3, 6}}));
  // The type-226 frame's first two bytes, then its packet's bytes.
  EXPECT_EQ(diagnostic, (std::vector<Record>{{0x06050403, 5, 4, 6}, {0x06050B01, 2, 2, 0x0605}}));
  EXPECT_EQ(events, (std::vector<Record>{{0x06010103, 7, 1, 0},
                                        {0x06010203, 7, 2, 0},
                                        {0x06010103, 7, 1, 6},
                                        {0x06010203, 0, 2, 6},
                                        {0x06010103, 0, 1, 0},
                                        {0x06010203, 0, 2, 0}}));
}

}  // namespace
