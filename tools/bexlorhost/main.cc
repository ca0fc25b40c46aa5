// bexlorhost: boots Bexlor under the simulated host driver and moves real
// bytes through its channels, printing every endpoint 6 message decoded:
// the shared buffers set up, SPI0 looped back (a multi-segment transmit
// buffer and a receive buffer with guard bytes), UART0 wired back to
// itself, audio serial port 0 with a repeating receive buffer, the PDM
// microphone, query, pause, resume and stop, and the performance snapshot;
// then the diagnostics of the same image: its kdebug records, a message
// log (command 64) and a forced stop (command 34) taken while channels are
// running, each crash log decoded with Bexlor's own text, and a sleep to
// state 8 and back with a transfer after the wake. The diagnostics
// endpoints are answered beside endpoint 6 all along (host/bexlor_host.h).
//
//   bexlorhost [--help] [--list] [--step NAME[,NAME...]] [--image-dir DIR]
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "host/bexlor_host.h"
#include "runner.h"

namespace {

using bexlor::Message;
using host::bexlor::Segment;

constexpr uint8_t kSpiTx = 20, kSpiRx = 21, kMcaTx = 40, kMcaRx = 41, kUartTx = 60, kUartRx = 61, kPdm = 211;
constexpr uint32_t kWireSleep8 = 0x201;

// Lines come from the main thread and from the diagnostics' threads: one
// whole line at a time.
void Out(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Printf(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

class Session {
 public:
  explicit Session(host::bexlor::BexlorHost& host)
      : host_(host), driver_(host.driver()), client_(host.client()), diag_(host.diag()) {
    client_.SetObserver([](host::Direction d, uint64_t payload) {
      static const host::bexlor::Decoder decoder;
      Out(std::string(d == host::Direction::kToImage ? "host   > " : "image  < ") + "bexlor_msg (ep 6) " +
          decoder.Describe(d, payload));
    });
  }

  // The fixture: the crash-log buffer, the trace, the shared buffers and
  // every channel configured.
  bool SetUp() {
    if (!Check(diag_.CrashBufferBlank(), "the crash-log buffer given at power-up reads 0xEF throughout") || !Trace())
      return false;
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
    return true;
  }

  void Note(const std::string& s) { Out("-- " + s); }
  bool Fail() { return Fail(client_.error()); }
  bool Fail(const std::string& why) {
    Out("bexlorhost: " + why);
    const std::string how = driver_.exit_text();
    if (!how.empty()) Out("bexlorhost: " + how);
    return false;
  }
  bool Check(bool ok, const std::string& what) {
    Out((ok ? "check  : " : "FAILED : ") + what);
    return ok;
  }
  void PrintSlot(uint8_t ch, uint8_t tag) {
    uint64_t start, end;
    if (client_.Slot(ch, tag, &start, &end)) {
      Out(Printf("slot   : %s tag %u started at tick %llu, completed at tick %llu", bexlor::ChannelName(ch), tag,
                 static_cast<unsigned long long>(start), static_cast<unsigned long long>(end)));
    }
  }

  bool Spi() {
    Note("SPI0 looped back: 10000 bytes out of three segments (one empty, one 8 bytes before a line), 10000 in");
    std::vector<uint8_t> out(10000);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 31 + 7);
    const uint64_t t = client_.Buffer(10000 + 8, nullptr) + 56, r = client_.Buffer(10000, nullptr);
    driver_.WriteShared(t, out.data(), out.size());
    const uint32_t td = client_.AddDescriptor({{t, 3000}, {t + 3000, 0}, {t + 3000, 7000}});
    const uint32_t rd = client_.AddDescriptor({{r, 4096}, {r + 4096, 5904}});
    if (!client_.Expect({kSpiRx, 2, bexlor::kQueue, 0, rd}, bexlor::kAck) ||
        !client_.Expect({kSpiTx, 1, bexlor::kQueue, 0, td}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> done;
    if (!client_.Completions({{kSpiTx, 1}, {kSpiRx, 2}}, &done)) return Fail();
    PrintSlot(kSpiTx, 1);
    PrintSlot(kSpiRx, 2);
    bool ok = Check(client_.Read(r, 10000) == out, "SPI0 received exactly the 10000 bytes it sent");
    ok &= Check(client_.GuardsIntact(r, 10000), "guard bytes around the receive buffer untouched");
    for (const Message& m : done) ok &= Check(m.arg == 10000, std::string(bexlor::ChannelName(m.channel)) + " completed 10000 bytes");
    return ok;
  }

  bool Uart() {
    Note("UART0 wired back to itself: a line of text out and in");
    const std::string line = "Bexlor moves bytes between host buffers and the shim FIFOs.\n";
    const std::vector<uint8_t> text(line.begin(), line.end());
    const uint32_t n = static_cast<uint32_t>(text.size());
    const uint64_t t = client_.Buffer(n, &text), r = client_.Buffer(n, nullptr);
    if (!client_.Expect({kUartRx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{r, n}})}, bexlor::kAck) ||
        !client_.Expect({kUartTx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{t, n}})}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> done;
    if (!client_.Completions({{kUartTx, 1}, {kUartRx, 1}}, &done)) return Fail();
    const std::vector<uint8_t> got = client_.Read(r, n);
    Out("uart   : received \"" + std::string(got.begin(), got.end() - 1) + "\\n\"");
    return Check(got == text, "UART0 received its line") & Check(client_.GuardsIntact(r, n), "guard bytes untouched");
  }

  bool Audio() {
    Note("MCA0: 4096 bytes of frames out; a repeating 2048-byte receive buffer until stop");
    std::vector<uint8_t> tone(4096);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<uint8_t>(i & 0xff);
    const uint64_t t = client_.Buffer(4096, &tone), r = client_.Buffer(2048, nullptr);
    if (!client_.Expect({kMcaRx, 3, bexlor::kQueue, bexlor::kQueueRepeat, client_.AddDescriptor({{r, 2048}})},
                        bexlor::kAck) ||
        !client_.Expect({kMcaTx, 1, bexlor::kQueue, 0, client_.AddDescriptor({{t, 4096}})}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> done;
    if (!client_.Completions({{kMcaTx, 1}}, &done)) return Fail();
    Message q;
    if (!client_.Expect({kMcaRx, 4, bexlor::kQuery, 0, 0}, bexlor::kPosition, &q)) return Fail();
    std::vector<Message> stop;
    if (!client_.Request({kMcaRx, 5, bexlor::kStop, 0, 0}, 3, &stop)) return Fail();
    return Check(done[0].arg == 4096, "MCA0_TX completed 4096 bytes") &
           Check(stop[1].tag == 3 && stop[1].type == bexlor::kComplete, "stop gave the repeating buffer back") &
           Check(stop[2].type == bexlor::kComplete && stop[2].flags == 0, "stop finished") &
           Check(client_.GuardsIntact(r, 2048), "guard bytes untouched");
  }

  bool Microphone() {
    Note("PDM0: 3000 bytes of the microphone's pattern");
    const uint64_t r = client_.Buffer(3000, nullptr);
    if (!client_.Expect({kPdm, 7, bexlor::kQueue, 0, client_.AddDescriptor({{r, 3000}})}, bexlor::kAck)) return Fail();
    std::vector<Message> done;
    if (!client_.Completions({{kPdm, 7}}, &done)) return Fail();
    PrintSlot(kPdm, 7);
    const std::vector<uint8_t> got = client_.Read(r, 3000);
    Out(Printf("pdm    : first bytes %02x %02x %02x %02x", got[0], got[1], got[2], got[3]));
    return Check(done[0].arg == 3000, "PDM0_RX completed 3000 bytes") & Check(client_.GuardsIntact(r, 3000), "guard bytes untouched");
  }

  bool Control() {
    Note("UART0 transmit of 256 KB: query, pause, query, resume, stop; then the protocol's refusals");
    const uint64_t t = client_.Buffer(256 * 1024, nullptr);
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
    Out("perf   : " + std::to_string(passes) + " main-loop passes");
    return Check(passes > 0, "the snapshot counts the main loop's passes");
  }

  // The control channel's ping and value; a channel with no object gets
  // no reply, and the performance channel refuses a ping.
  bool Channels() {
    Note("control channel: ping, value; channel 5 (no channel) and the performance channel's ping");
    Message m;
    if (!client_.Expect({0, 0, bexlor::kPing, 0, 0}, bexlor::kAck) ||
        !client_.Expect({0, 0, bexlor::kValue, 0, 0}, bexlor::kValueReply, &m)) {
      return Fail();
    }
    bool ok = Check(m.arg == 8, "the control channel's value is 8");
    std::vector<Message> r;
    if (!client_.Request({5, 0, bexlor::kPing, 0, 0}, 0, &r) || !client_.Expect({3, 0, bexlor::kPing, 0, 0}, bexlor::kError, &m))
      return Fail();
    return ok & Check(m.flags == bexlor::kErrUnknownType, "channel 5 answered nothing; the performance channel refused the ping");
  }

  // Asks for the kdebug records the image has taken since the last time,
  // read from its memory over the link and counted per event code.
  bool Trace() {
    Note("kdebug: the image's trace records so far (main-loop sleeps and wakes, shims set up, channels started and stopped)");
    const uint32_t notices = diag_.trace_notices();
    if (notices == 0) {
      diag_.ShowTraceRecords(false);
      diag_.DescribeTrace();
    }
    diag_.TraceReady();
    return Check(diag_.WaitTraceNotices(notices + 1), "the trace ring was read and consumed");
  }

  // Waits for crash log number `count`, shows it and Bexlor's text;
  // false when it did not come or does not decode.
  bool CrashLog(uint32_t count, host::nimbra::CrashLog* log, std::string* text) {
    if (!diag_.WaitCrashLogs(count)) return Fail("no crash log came");
    std::string error;
    if (!diag_.ReadCrashLog(log, &error)) return Fail("crash log: " + error);
    std::istringstream lines(host::nimbra::FormatCrashLog(*log));
    for (std::string line; std::getline(lines, line);) Out(line);
    *text = host::bexlor::CrashText(*log);
    Out("Bexlor's text:");
    std::istringstream bexlor_lines(*text);
    for (std::string line; std::getline(bexlor_lines, line);) Out("  | " + line);
    return true;
  }

  bool ListsChannels(const std::string& text) {
    bool ok = true;
    const size_t inactive = text.find("---Inactive Endpoints---\n");
    const std::string active = text.substr(0, inactive);
    for (const char* want : {"---Active Endpoints---", "Endpoint(41) : MCA0_RX", "Endpoint State kStateActive",
                             "Endpoint(60) : UART0_TX", "Endpoint State kStatePaused"}) {
      ok &= Check(active.find(want) != std::string::npos, "Bexlor's text lists as active \"" + std::string(want) + "\"");
    }
    const std::string rest = inactive == std::string::npos ? "" : text.substr(inactive);
    for (const char* want : {"---Inactive Endpoints---", "Endpoint(21) : SPI0_RX", "Shim states:", "Index 14: D2M", "MCA0_RX : Enabled"}) {
      ok &= Check(rest.find(want) != std::string::npos, "then \"" + std::string(want) + "\"");
    }
    return ok;
  }

  // Two channels kept running: a repeating receive buffer on MCA0_RX and
  // a paused 256 KB transmit on UART0_TX.
  bool KeepChannelsActive(uint8_t tag) {
    const uint64_t r = client_.Buffer(2048, nullptr), t = client_.Buffer(256 * 1024, nullptr);
    return client_.Expect({kMcaRx, tag, bexlor::kQueue, bexlor::kQueueRepeat, client_.AddDescriptor({{r, 2048}})},
                          bexlor::kAck) &&
           client_.Expect({kUartTx, tag, bexlor::kQueue, 0, client_.AddDescriptor({{t, 256 * 1024}})}, bexlor::kAck) &&
           client_.Expect({kUartTx, tag, bexlor::kPause, 0, 0}, bexlor::kAck);
  }

  bool MessageLog() {
    Note("message log (crash-log command 64) while MCA0_RX and UART0_TX are active: the image runs on");
    if (!KeepChannelsActive(11)) return Fail();
    diag_.Send(1, 64, "crash log: message log");
    host::nimbra::CrashLog log;
    std::string text;
    if (!CrashLog(1, &log, &text)) return false;
    bool ok = Check(log.header.type() == 0x40, "a message log (type 0x40)") & ListsChannels(text);
    std::vector<Message> r;
    if (!host_.mgmt().Ping(0xB0B) || !client_.Expect({0, 0, bexlor::kPing, 0, 0}, bexlor::kAck)) return Fail();
    ok &= Check(true, "the image still answers on endpoints 0 and 6");
    if (!client_.Request({kMcaRx, 12, bexlor::kStop, 0, 0}, 3, &r) ||
        !client_.Request({kUartTx, 12, bexlor::kStop, 0, 0}, 3, &r)) {
      return Fail();
    }
    return ok;
  }

  bool SleepWake() {
    Note("sleep to state 8 (its shim registers lost) and back to 16; then SPI0 looped back again");
    if (!host_.Sleep(kWireSleep8)) return Fail(host_.error());
    Out("image  : core halted in state 8");
    if (!host_.Wake()) return Fail(host_.error());
    std::vector<uint8_t> out(12000);
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    const uint64_t t = client_.Buffer(12000, &out), r = client_.Buffer(12000, nullptr);
    if (!client_.Expect({kSpiRx, 3, bexlor::kQueue, 0, client_.AddDescriptor({{r, 5000}, {r + 5000, 7000}})},
                        bexlor::kAck) ||
        !client_.Expect({kSpiTx, 3, bexlor::kQueue, 0, client_.AddDescriptor({{t, 12000}})}, bexlor::kAck)) {
      return Fail();
    }
    std::vector<Message> done;
    if (!client_.Completions({{kSpiTx, 3}, {kSpiRx, 3}}, &done)) return Fail();
    bool ok = Check(client_.Read(r, 12000) == out, "after the wake SPI0 received exactly the 12000 bytes it sent");
    ok &= Check(client_.GuardsIntact(r, 12000), "guard bytes around the receive buffer untouched");
    return ok & Trace();
  }

  bool ForcedStop() {
    Note("a forced stop (crash-log command 34) while MCA0_RX and UART0_TX are active");
    if (!KeepChannelsActive(13)) return Fail();
    diag_.Send(1, 34, "crash log: stop with a message log");
    host::nimbra::CrashLog log;
    std::string text;
    if (!CrashLog(2, &log, &text)) return false;
    const host::nimbra::CrashSection* kernel = log.Find("Cstr");
    bool ok = Check(log.header.type() == 0x22, "a stop by the host (type 0x22)");
    const char* said = kernel != nullptr && kernel->payload.size() > 4
                           ? reinterpret_cast<const char*>(kernel->payload.data()) + 4
                           : "";
    ok &= Check(std::string(said, strnlen(said, kernel ? kernel->payload.size() - 4 : 0)) == "Message Log",
                "the kernel's text says \"Message Log\"");
    ok &= ListsChannels(text);
    // Silence from an image that died would pass for a stopped core's: the
    // link has to stay open for the check to hold.
    driver_.SendMessage(host::mgmt::kEndpoint, host::mgmt::Ping(0x5709));
    const bool answered = driver_.WaitMessage(std::chrono::milliseconds(500), host::mgmt::kEndpoint).has_value();
    if (driver_.closed()) return Fail("the image is gone: " + driver_.exit_text());
    return ok & Check(!answered, "the stopped image answers no ping");
  }

 private:
  host::bexlor::BexlorHost& host_;
  host::HostDriver& driver_;
  host::bexlor::Client& client_;
  host::nimbra::DiagnosticsHost& diag_;
};

const runner::Usage kUsage{
    "bexlorhost",
    "Boots Bexlor under the simulated host driver and moves real bytes through its\n"
    "channels, a table of steps printing every endpoint 6 message decoded. Every step runs\n"
    "on the booted image after the set-up (the crash-log buffer, the trace, the shared\n"
    "buffers, every channel configured); a step run alone may find the image in another\n"
    "state than after the steps before it.",
    {{"--image-dir", "DIR", "where the images are (default " NB_IMAGE_DIR ")"}}};

// The booted image, its set-up done, at the first step that needs it.
class Bench {
 public:
  void Use(std::string image_dir) { image_dir_ = std::move(image_dir); }
  // The session, or nullptr when the boot or the set-up failed.
  Session* Booted() {
    if (session_ == nullptr && !failed_) Boot();
    return session_.get();
  }
  bool booted() const { return host_ != nullptr; }

 private:
  void Boot() {
    failed_ = true;
    Out("bexlorhost: booting image 'bexlor'; the diagnostics endpoints answered beside endpoint 6");
    std::string error;
    host_ = host::bexlor::BexlorHost::Boot(image_dir_, &Out, &error);
    if (!host_) return Out("bexlorhost: " + error);
    Out("link   : management bring-up done, services ready");
    session_ = std::make_unique<Session>(*host_);
    if (!session_->SetUp()) return session_.reset();
    failed_ = false;
  }

  std::string image_dir_;
  std::unique_ptr<host::bexlor::BexlorHost> host_;
  std::unique_ptr<Session> session_;
  bool failed_ = false;
};

runner::Step On(Bench& bench, const char* name, const char* what, bool (Session::*step)()) {
  return {name, what, [&bench, step] {
            Session* s = bench.Booted();
            return s != nullptr && (s->*step)();
          }};
}

std::vector<runner::Step> Steps(Bench& bench) {
  return {
      On(bench, "channels", "the control channel: ping, value; a channel that is none, the performance ping", &Session::Channels),
      On(bench, "spi", "SPI0 looped back: a multi-segment transmit buffer, a receive buffer with guards",
         &Session::Spi),
      On(bench, "uart", "UART0 wired back to itself", &Session::Uart),
      On(bench, "audio", "audio serial port 0 with a repeating receive buffer", &Session::Audio),
      On(bench, "microphone", "the PDM microphone", &Session::Microphone),
      On(bench, "control", "UART0 transmit: query, pause, resume, stop; the protocol's refusals",
         &Session::Control),
      On(bench, "perf", "the performance snapshot", &Session::Perf),
      On(bench, "trace", "the kdebug records", &Session::Trace),
      On(bench, "message-log", "a message log (command 64)", &Session::MessageLog),
      On(bench, "sleep-wake", "a sleep to state 8 and back, a transfer after the wake", &Session::SleepWake),
      On(bench, "forced-stop", "a forced stop (command 34) while channels run, its crash log decoded",
         &Session::ForcedStop),
  };
}

}  // namespace

int main(int argc, char** argv) {
  Bench bench;  // boots nothing until a step needs it
  const std::vector<runner::Step> steps = Steps(bench);
  runner::Args args;
  std::vector<const runner::Step*> chosen;
  const int early = runner::Prepare(argc, argv, kUsage, steps, std::cout, std::cerr, &args, &chosen);
  if (early >= 0) return early;
  bench.Use(args.Value("--image-dir", NB_IMAGE_DIR));
  const bool ok = runner::RunSteps(chosen);
  if (bench.booted()) Out(ok ? "bexlorhost: every check passed" : "bexlorhost: FAILED");
  return ok ? 0 : 1;
}
