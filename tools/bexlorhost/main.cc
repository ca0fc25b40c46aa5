// bexlorhost: boots Bexlor under the simulated host driver and moves real
// bytes through its channels, printing every endpoint 6 message decoded:
// the shared buffers set up, SPI0 looped back (a multi-segment transmit
// buffer and a receive buffer with guard bytes), UART0 wired back to
// itself, audio serial port 0 with a repeating receive buffer, the PDM
// microphone, query, pause, resume and stop, and the performance snapshot.
//
//   bexlorhost [--image-dir DIR]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host/bexlor.h"
#include "host/host_driver.h"
#include "host/management.h"

namespace {

using bexlor::Message;
using host::bexlor::Segment;

constexpr uint8_t kSpiTx = 20, kSpiRx = 21, kMcaTx = 40, kMcaRx = 41, kUartTx = 60, kUartRx = 61, kPdm = 211;
constexpr uint8_t kGuard = 0xA5;

class Session {
 public:
  explicit Session(host::HostDriver& driver) : driver_(driver), client_(driver) {
    client_.SetObserver([](host::Direction d, uint64_t payload) {
      static const host::bexlor::Decoder decoder;
      std::cout << (d == host::Direction::kToImage ? "host   > " : "image  < ") << "bexlor_msg (ep 6) "
                << decoder.Describe(d, payload) << "\n";
    });
  }

  bool Run() {
    Note("set-up: segment list, response buffer, device tables (1 SPI, 1 UART, 1 MCA, 1 PDM), perf buffer");
    if (!client_.SetUp({1, 1, 1, 0, 0, 0, 0, 1})) return Fail();
    Note("configure SPI0, UART0, MCA0 (both directions) and PDM0");
    const uint32_t tx = client_.AddConfiguration(0, 1024, 256, 64), rx = client_.AddConfiguration(0, 1024, 64, 1024);
    for (uint8_t ch : {kSpiTx, kUartTx, kMcaTx}) {
      if (!client_.Expect({ch, 1, bexlor::kConfigure, 0, tx}, bexlor::kAck)) return Fail();
    }
    for (uint8_t ch : {kSpiRx, kUartRx, kMcaRx, kPdm}) {
      if (!client_.Expect({ch, 1, bexlor::kConfigure, 0, rx}, bexlor::kAck)) return Fail();
    }
    return Spi() && Uart() && Audio() && Microphone() && Control() && Perf();
  }

 private:
  void Note(const std::string& s) { std::cout << "-- " << s << "\n"; }
  bool Fail() {
    std::cout << "bexlorhost: " << client_.error() << "\n";
    return false;
  }
  bool Check(bool ok, const std::string& what) {
    std::cout << (ok ? "check  : " : "FAILED : ") << what << "\n";
    return ok;
  }
  // A buffer with 64 guard bytes on each side; returns its address.
  uint64_t Buffer(uint32_t size, const std::vector<uint8_t>* content) {
    const uint64_t base = *driver_.AllocShared(size + 128 + 4096);
    std::vector<uint8_t> bytes(size + 128, kGuard);
    if (content != nullptr) std::memcpy(bytes.data() + 64, content->data(), size);
    driver_.WriteShared(base, bytes.data(), bytes.size());
    return base + 64;
  }
  bool GuardsIntact(uint64_t at, uint32_t size) {
    std::vector<uint8_t> g(64);
    driver_.ReadShared(at - 64, g.data(), 64);
    bool ok = std::all_of(g.begin(), g.end(), [](uint8_t b) { return b == kGuard; });
    driver_.ReadShared(at + size, g.data(), 64);
    return ok && std::all_of(g.begin(), g.end(), [](uint8_t b) { return b == kGuard; });
  }
  std::vector<uint8_t> Read(uint64_t at, uint32_t size) {
    std::vector<uint8_t> b(size);
    driver_.ReadShared(at, b.data(), size);
    return b;
  }
  // Awaits completions until every (channel, tag) in `want` has one.
  bool Completions(std::vector<std::pair<uint8_t, uint8_t>> want, std::vector<Message>* got) {
    while (!want.empty()) {
      Message m;
      if (!client_.Await(&m)) return Fail();
      if (m.type != bexlor::kComplete) continue;
      got->push_back(m);
      std::erase(want, std::make_pair(m.channel, m.tag));
    }
    return true;
  }
  void PrintSlot(uint8_t ch, uint8_t tag) {
    uint64_t start, end;
    if (client_.Slot(ch, tag, &start, &end)) {
      std::printf("slot   : %s tag %u started at tick %llu, completed at tick %llu\n", bexlor::ChannelName(ch), tag,
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(end));
      std::fflush(stdout);
    }
  }

  bool Spi() {
    Note("SPI0 looped back: 10000 bytes out of three segments (one empty, one 8 bytes before a line), 10000 in");
    std::vector<uint8_t> out(10000);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
    const uint64_t t = Buffer(10000 + 8, nullptr) + 56, r = Buffer(10000, nullptr);
    driver_.WriteShared(t, out.data(), out.size());
    const uint32_t td = client_.AddDescriptor({{t, 3000}, {t + 3000, 0}, {t + 3000, 7000}});
    const uint32_t rd = client_.AddDescriptor({{r, 4096}, {r + 4096, 5904}});
    if (!client_.Expect({kSpiRx, 2, bexlor::kQueue, 0, rd}, bexlor::kAck) ||
        !client_.Expect({kSpiTx, 1, bexlor::kQueue, 0, td}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> done;
    if (!Completions({{kSpiTx, 1}, {kSpiRx, 2}}, &done)) return false;
    PrintSlot(kSpiTx, 1);
    PrintSlot(kSpiRx, 2);
    bool ok = Check(Read(r, 10000) == out, "SPI0 received exactly the 10000 bytes it sent");
    ok &= Check(GuardsIntact(r, 10000), "guard bytes around the receive buffer untouched");
    for (const Message& m : done) ok &= Check(m.arg == 10000, std::string(bexlor::ChannelName(m.channel)) + " completed 10000 bytes");
    return ok;
  }

  bool Uart() {
    Note("UART0 wired back to itself: a line of text out and in");
    const std::string line = "Bexlor moves bytes between host buffers and the shim FIFOs.\n";
    const std::vector<uint8_t> text(line.begin(), line.end());
    const uint32_t n = static_cast<uint32_t>(text.size());
    const uint64_t t = Buffer(n, &text), r = Buffer(n, nullptr);
    if (!client_.Expect({kUartRx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{r, n}})}, bexlor::kAck) ||
        !client_.Expect({kUartTx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{t, n}})}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> done;
    if (!Completions({{kUartTx, 1}, {kUartRx, 1}}, &done)) return false;
    const std::vector<uint8_t> got = Read(r, n);
    std::cout << "uart   : received \"" << std::string(got.begin(), got.end() - 1) << "\\n\"\n";
    return Check(got == text, "UART0 received its line") & Check(GuardsIntact(r, n), "guard bytes untouched");
  }

  bool Audio() {
    Note("MCA0: 4096 bytes of frames out; a repeating 2048-byte receive buffer until stop");
    std::vector<uint8_t> tone(4096);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(i & 0xff);
    const uint64_t t = Buffer(4096, &tone), r = Buffer(2048, nullptr);
    if (!client_.Expect({kMcaRx, 3, bexlor::kQueue, bexlor::kQueueRepeat, client_.AddDescriptor({{r, 2048}})},
                        bexlor::kAck) ||
        !client_.Expect({kMcaTx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{t, 4096}})}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> done;
    if (!Completions({{kMcaTx, 1}}, &done)) return false;
    Message q;
    if (!client_.Expect({kMcaRx, 4, bexlor::kQuery, 0, 0}, bexlor::kPosition, &q)) return Fail();
    std::vector<Message> stop;
    if (!client_.Request({kMcaRx, 5, bexlor::kStop, 0, 0}, 3, &stop)) return Fail();
    return Check(done[0].arg == 4096, "MCA0_TX completed 4096 bytes") &
           Check(stop[1].tag == 3 && stop[1].type == bexlor::kComplete, "stop gave the repeating buffer back") &
           Check(stop[2].type == bexlor::kComplete && stop[2].flags == 0, "stop finished") &
           Check(GuardsIntact(r, 2048), "guard bytes untouched");
  }

  bool Microphone() {
    Note("PDM0: 3000 bytes of the microphone's pattern");
    const uint64_t r = Buffer(3000, nullptr);
    if (!client_.Expect({kPdm, 7, bexlor::kQueue, 0, client_.AddDescriptor({{r, 3000}})}, bexlor::kAck)) return Fail();
    std::vector<Message> done;
    if (!Completions({{kPdm, 7}}, &done)) return false;
    PrintSlot(kPdm, 7);
    const std::vector<uint8_t> got = Read(r, 3000);
    std::printf("pdm    : first bytes %02x %02x %02x %02x\n", got[0], got[1], got[2], got[3]);
    std::fflush(stdout);
    return Check(done[0].arg == 3000, "PDM0_RX completed 3000 bytes") & Check(GuardsIntact(r, 3000), "guard bytes untouched");
  }

  bool Control() {
    Note("UART0 transmit of 256 KB: query, pause, query, resume, stop; then the protocol's refusals");
    const uint64_t t = Buffer(256 * 1024, nullptr);
    const uint32_t d = client_.AddDescriptor({{t, 128 * 1024}, {t + 128 * 1024, 128 * 1024}});
    Message m;
    if (!client_.Expect({kUartTx, 2, bexlor::kQueue, 0, d}, bexlor::kAck) ||
        !client_.Expect({kUartTx, 3, bexlor::kQueue, 0, d}, bexlor::kAck) ||
        !client_.Expect({kUartTx, 9, bexlor::kQuery, 0, 0}, bexlor::kPosition, &m) ||
        !client_.Expect({kUartTx, 9, bexlor::kPause, 0, 0}, bexlor::kAck) ||
        !client_.Expect({kUartTx, 9, bexlor::kQuery, 0, 0}, bexlor::kPosition, &m) ||
        !client_.Expect({kUartTx, 9, bexlor::kResume, 0, 0}, bexlor::kAck) ||
        !client_.Expect({kUartTx, 9, bexlor::kPause, 0, 0}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> stop;
    if (!client_.Request({kUartTx, 10, bexlor::kStop, 0, 0}, 4, &stop)) return Fail();
    bool ok = Check(stop[1].tag == 2 && stop[2].tag == 3 && stop[3].tag == 10 && stop[3].flags == 0,
                    "a paused channel's stop: both buffers back in order, then the stop's own completion");
    const struct {
      Message request;
      uint8_t error;
    } refusals[] = {
        {{kUartTx, 1, bexlor::kPause, 0, 0}, bexlor::kErrState},     {{kUartTx, 0, bexlor::kQueue, 0, d}, bexlor::kErrNoTag},
        {{kUartTx, 33, bexlor::kQueue, 0, d}, bexlor::kErrNoTag},    {{kUartTx, 1, 12, 0, 0}, bexlor::kErrUnknownType},
        {{0, 1, bexlor::kSet, bexlor::kSegmentPage, 1}, bexlor::kErrRefused},
    };
    for (const auto& r : refusals) {
      if (!client_.Expect(r.request, bexlor::kError, &m)) return Fail();
      ok &= Check(m.flags == r.error, "refused with error " + std::to_string(r.error));
    }
    return ok;
  }

  bool Perf() {
    Note("performance snapshot");
    std::vector<uint8_t> s;
    if (!client_.Snapshot(&s)) return Fail();
    uint32_t passes, sleeps;
    std::memcpy(&passes, s.data() + 40, 4);
    std::memcpy(&sleeps, s.data() + 44, 4);
    std::cout << "perf   : " << passes << " main-loop passes\n";
    return Check(passes > 0, "the snapshot counts the main loop's passes");
  }

  host::HostDriver& driver_;
  host::bexlor::Client client_;
};

}  // namespace

int main(int argc, char** argv) {
  std::string image_dir = NB_IMAGE_DIR;
  if (argc == 3 && std::string(argv[1]) == "--image-dir") image_dir = argv[2];
  std::string error;
  auto driver = host::HostDriver::Launch(image_dir + "/bexlor", &error);
  if (!driver) {
    std::cerr << "bexlorhost: " << error << "\n";
    return 1;
  }
  std::cout << "bexlorhost: booting image '" << driver->image_name() << "'\n";
  if (!driver->Start().ok()) return 1;
  host::mgmt::Client mgmt(*driver);
  if (!mgmt.BringUp()) {
    std::cerr << "bexlorhost: bring-up: " << mgmt.error() << "\n";
    return 1;
  }
  std::cout << "link   : management bring-up done, services ready\n";
  Session session(*driver);
  const bool ok = session.Run();
  std::cout << (ok ? "bexlorhost: every check passed\n" : "bexlorhost: FAILED\n");
  return ok ? 0 : 1;
}
