// bexlorhost: the diagnostics endpoints: the kdebug records, a message log,
// a sleep to state 8 and back, and a forced stop with its crash log.
#include "bexlor_runner.h"

#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace bexlorhost {

// Asks for the kdebug records the image has taken since the last time,
// read from its memory over the link and counted per event code.
bool Session::Trace() {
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
bool Session::CrashLog(uint32_t count, host::nimbra::CrashLog* log, std::string* text) {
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

bool Session::ListsChannels(const std::string& text) {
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
bool Session::KeepChannelsActive(uint8_t tag) {
  const uint64_t r = client_.Buffer(2048, nullptr), t = client_.Buffer(256 * 1024, nullptr);
  return client_.Expect({kMcaRx, tag, bexlor::kQueue, bexlor::kQueueRepeat, client_.AddDescriptor({{r, 2048}})},
                        bexlor::kAck) &&
         client_.Expect({kUartTx, tag, bexlor::kQueue, 0, client_.AddDescriptor({{t, 256 * 1024}})}, bexlor::kAck) &&
         client_.Expect({kUartTx, tag, bexlor::kPause, 0, 0}, bexlor::kAck);
}

bool Session::MessageLog() {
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

bool Session::SleepWake() {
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

bool Session::ForcedStop() {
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

}  // namespace bexlorhost
