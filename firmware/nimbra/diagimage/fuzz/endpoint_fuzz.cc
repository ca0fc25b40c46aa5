// The diagnostics endpoints of a booted image (crash log, syslog, kdebug,
// I/O reporting) fed arbitrary host messages: each 9 bytes of input are an
// endpoint (1 to 4) and a payload. The image may stop where a host input is
// fatal by design (a crash request, an acknowledgement of an unused
// entry, a ring it cannot map); nothing else may go wrong. A ring address
// the host gives is always in the host's own memory (the simulated bus has
// nothing behind other addresses), so syslog ring words are folded into it.
// Every other boot keeps kdebug in host memory (with early records and a
// records-lost code), and half the ring and filter addresses the host gives
// then are folded into the upper half of its memory, page aligned.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "../../crashlog/tests/diag_fixture.h"
#include "nimbra/ioreporting.h"
#include "nimbra/kdebug.h"
#include "nimbra/syslog.h"

namespace {

using nimbra::testing::kHostMemory;

class Harness : public nimbra::testing::DiagTest {
 public:
  void TestBody() override {}

  void BringUp(bool kdebug_in_host_memory) {
    static nbrk_kdebug_device host_memory;
    host_memory = nbrk_kdebug_device{.preset_physical = 0, .preset_size = 0, .host_memory = true, .early_entries = 4,
                                      .lost_code = 0x81000018};
    const nbrk_kdebug_device* device = kdebug_in_host_memory ? &host_memory : nullptr;
    BootImage(
        [] {
          NBRK_syslog_init();
          NBRK_ioreporting_init();
          NBRK_platform_stats_init(0);
        },
        [device] { NBRK_kdebug_init(16, device); });
    Greet();
    GiveCrashBuffer();
    Answer();
  }

  // Answers what the image asks of its host, as a driver would.
  void Answer() {
    for (int rounds = 0; rounds < 64 && !stopped(); ++rounds) {
      Run();
      auto m = HostReceive();
      if (!m) return;
      const auto [ep, payload] = *m;
      if (ep == 0 && NBRK_MGMT_TYPE(payload) == NBRK_MGMT_IOP_POWER_ACK) HostSend(0, NBRK_MGMT_MAKE(NBRK_MGMT_AP_POWER, 32));
      if (ep == 4 && payload == nbrk_mbi_buffer_word(0, NBRK_IOREPORTING_BUFFER_SIZE))
        HostSend(4, nbrk_mbi_buffer_word(kHostMemory + 0x40000, NBRK_IOREPORTING_BUFFER_SIZE));
      if (ep == 4 && payload == NBRK_IOREPORTING_ADDED) HostSend(4, payload);
      if (ep == 2 && (payload >> 54 & 3) == 0) HostSend(2, kHostMemory + 0x20000);
    }
  }
};

}  // namespace

// Sixteen messages an input are plenty to reach every state of these endpoints and
// keep a run short.
constexpr size_t kMaxMessages = 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  if (size > 9 * kMaxMessages) size = 9 * kMaxMessages;
  // One booted image serves inputs until one stops it (booting dominates
  // the cost of an input).
  static std::unique_ptr<Harness> harness;
  static unsigned boots = 0;
  if (harness == nullptr || harness->stopped()) {
    harness.reset();
    harness = std::make_unique<Harness>();
    harness->BringUp(boots++ % 2 == 1);
  }
  Harness& h = *harness;
  for (size_t at = 0; at + 9 <= size && !h.stopped(); at += 9) {
    uint64_t payload;
    memcpy(&payload, data + at + 1, 8);
    const uint32_t ep = 1 + data[at] % 4;
    if (ep == NBRK_EP_SYSLOG && (payload >> 54 & 3) == 0)
      payload = kHostMemory + (payload & (nimbra::testing::kHostMemorySize / 2 - 1));
    const uint64_t kdebug_type = payload >> 48 & 0xFF;
    if (ep == NBRK_EP_KDEBUG && (kdebug_type == 1 || kdebug_type == 2) && (payload >> 56 & 1) != 0) {
      const uint64_t half = nimbra::testing::kHostMemorySize / 2;
      payload = (payload & 0xFFFF'0000'0000'0000) | (kHostMemory + half + (payload & (half - 1) & ~uint64_t{0xFFF}));
    }
    h.HostSend(ep, payload);
    h.Answer();
  }
  return 0;
}
