// A Nimbra image with its diagnostic endpoints and the test as its host
// driver: the host's memory is an arena the image reaches through memory
// clients, and the test answers the management conversation and the
// buffer requests.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <string>

#include "../../mbi/tests/mailbox_fixture.h"
#include "nimbra/crashlog.h"
#include "nimbra/mgmt.h"
#include "soc/arena.h"

namespace nimbra::testing {

inline constexpr uint64_t kHostMemory = 0x2000'0000;
inline constexpr uint64_t kHostMemorySize = 1 << 20;

inline const nbrk_endpoint_desc kDiagTable[] = {
    {0, 32, 0, "management"}, {1, 8, 0, "crashlog"}, {2, 256, 0, "syslog"}, {3, 8, 0, "kdebug"},
    {4, 8, 0, "ioreporting"}, {6, 64, 0, "app"},     {0, 0, 0, nullptr},
};

class DiagTest : public MailboxTest {
 public:
  DiagTest() {
    std::string error;
    arena_ = soc::Arena::Create({{"host", kHostMemory, kHostMemorySize, true, false}}, soc::Arena::Placement::kAnywhere,
                                &error);
    EXPECT_NE(arena_, nullptr) << error;
    soc::Bus::Current()->AttachMemory(arena_.get());
  }
  ~DiagTest() override { soc::Bus::Current()->AttachMemory(nullptr); }

  uint8_t* Host(uint64_t physical) { return static_cast<uint8_t*>(arena_->HostAddress(physical, 1)); }
  template <typename T>
  T HostRead(uint64_t physical) {
    T v;
    memcpy(&v, Host(physical), sizeof v);
    return v;
  }

  // Boots with `body` as the whole of main and runs until the image idles
  // or stops.
  void RunBody(std::function<void()> body) {
    Boot(std::move(body));
    Run();
  }

  // The image's next message on `endpoint`, after running it.
  uint64_t Next(uint32_t endpoint) {
    Run();
    auto m = HostReceive();
    if (!m) {
      ADD_FAILURE() << "no message from the image" << (stopped() ? ": stopped, " + StopText() : "");
      return 0;
    }
    EXPECT_EQ(m->first, endpoint) << std::hex << m->second;
    return m->second;
  }
  bool Quiet() {
    Run();
    return !mailbox_.RemotePop().has_value();
  }
  void Send(uint32_t endpoint, uint64_t m) {
    ASSERT_TRUE(HostSend(endpoint, m));
    Run();
  }

  // Boots: the crash log first, then `before` (further subsystems), the
  // wrapper's start-up and the power thread; `started` runs on main once
  // the endpoints exist; main then waits for services and runs the actions
  // the test posts with Do().
  void BootImage(std::function<void()> before = {}, std::function<void()> started = {}) {
    Boot([this, before, started] {
      NBRK_crashlog_init();
      if (before) before();
      EXPECT_EQ(_nbrk_wrapper_start(kDiagTable), NBRK_ST_OK);
      EXPECT_EQ(NBRK_power_enable(0), NBRK_ST_OK);
      BecomeMainThread();
      if (started) started();
      NBRK_mgmt_wait_for_services();
      Log("services ready");
      for (;;) {
        nbrk_mbi_message m;
        if (NBRK_mbi_endpoint_receive_msg(NBRK_MBI_ADDRESS(0, 6), &m, NBRK_MBI_WAIT_FOREVER) != NBRK_ST_OK) continue;
        std::function<void()> action = std::move(actions_.front());
        actions_.pop_front();
        action();
      }
    });
    Run();
  }

  // Runs `action` on the image's main thread (after services are ready).
  void Do(std::function<void()> action) {
    actions_.push_back(std::move(action));
    Send(6, 0);
  }

  // Hello and endpoint start-up, up to the image's first power-up request.
  void Greet() {
    ASSERT_EQ(Next(0), 0x00100000000A0003ull);
    Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_HELLO_REPLY, 10u << 16));
    ASSERT_EQ(Next(0), NBRK_MGMT_MAKE(NBRK_MGMT_BITMAP, 0x5F));
    Send(0, NBRK_MGMT_MAKE(NBRK_MGMT_BITMAP, 0x5F));
  }

  // Answers the crash log's buffer request with a host buffer of `size`
  // bytes at `physical`.
  void GiveCrashBuffer(uint64_t physical = kCrashBuffer, uint64_t size = NBRK_CRASHLOG_WANTED_BUFFER) {
    // The request: no address, four units (bits 51..44) of 4 KB (unit 1 in
    // bits 53..52), the 16 KB the image wants.
    ASSERT_EQ(Next(NBRK_EP_CRASHLOG), 0x0010400000000000u);
    Send(NBRK_EP_CRASHLOG, nbrk_mbi_buffer_word(physical, size));
  }

  static constexpr uint64_t kCrashBuffer = kHostMemory + 0x10000;

  std::unique_ptr<soc::Arena> arena_;
  std::deque<std::function<void()>> actions_;
};

}  // namespace nimbra::testing
