// bexlorhost: the fixture: the transcript's lines, the session's set-up
// (the crash-log buffer, the trace, the shared buffers, every channel
// configured) and the boot.
#include "bexlor_runner.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace bexlorhost {

// Lines come from the main thread and from the diagnostics' threads: one
// whole line at a time.
void Out(const std::string& line) {
  // A function-local static, so every caller in the process shares one mutex. The text, the
  // newline and the flush all happen under it.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Formats into a fixed 256-byte buffer. vsnprintf cuts longer text to 255 characters and still
// terminates it.
std::string Printf(const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  return line;
}

void Bench::Boot() {
  // Set before anything can go wrong, so both early returns below leave the bench marked failed.
  // Only a completed set-up clears it.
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

Session::Session(host::bexlor::BexlorHost& host)
    : host_(host), driver_(host.driver()), client_(host.client()), diag_(host.diag()) {
  // The lambda captures nothing, so it does not depend on this Session staying alive.
  client_.SetObserver([](host::Direction d, uint64_t payload) {
    static const host::bexlor::Decoder decoder;
    Out(std::string(d == host::Direction::kToImage ? "host   > " : "image  < ") + "bexlor_msg (ep 6) " +
        decoder.Describe(d, payload));
  });
}

// The fixture: the crash-log buffer, the trace, the shared buffers and
// every channel configured.
bool Session::SetUp() {
  // The blank check comes first and short-circuits: if the buffer does not read blank, the trace
  // is not requested.
  if (!Check(diag_.CrashBufferBlank(), "the crash-log buffer given at power-up reads 0xEF throughout") || !Trace())
    return false;
  Note("set-up: segment list, response buffer, device tables (1 SPI, 1 UART, 1 MCA, 1 PDM), perf buffer");
  if (!client_.SetUp({1, 1, 1, 0, 0, 0, 0, 1})) return Fail();
  Note("configure SPI0, UART0, MCA0 (both directions) and PDM0");
  // One configuration per direction, shared by the channels in the loops below. PDM appears only
  // in the receive loop.
  const uint32_t tx = client_.AddConfiguration(0, 1024, 256, 64), rx = client_.AddConfiguration(0, 1024, 64, 1024);
  for (uint8_t ch : {kSpiTx, kUartTx, kMcaTx}) {
    if (!client_.Expect({ch, 1, bexlor::kConfigure, 0, tx}, bexlor::kAck)) return Fail();
  }
  for (uint8_t ch : {kSpiRx, kUartRx, kMcaRx, kPdm}) {
    if (!client_.Expect({ch, 1, bexlor::kConfigure, 0, rx}, bexlor::kAck)) return Fail();
  }
  return true;
}

// Returns false whatever the cause, so callers can write `return Fail(...)`. The driver's exit
// text gets a second line when there is one.
bool Session::Fail(const std::string& why) {
  Out("bexlorhost: " + why);
  const std::string how = driver_.exit_text();
  if (!how.empty()) Out("bexlorhost: " + how);
  return false;
}

// Hands `ok` back unchanged and stops nothing. Callers join results with & or &=, so a failed
// check does not keep later ones from printing.
bool Session::Check(bool ok, const std::string& what) {
  Out((ok ? "check  : " : "FAILED : ") + what);
  return ok;
}

void Session::PrintSlot(uint8_t ch, uint8_t tag) {
  uint64_t start, end;
  // start and end are uninitialised until Slot fills them, so they are read only when it returns
  // true. Otherwise nothing is printed.
  if (client_.Slot(ch, tag, &start, &end)) {
    Out(Printf("slot   : %s tag %u started at tick %llu, completed at tick %llu", bexlor::ChannelName(ch), tag,
               static_cast<unsigned long long>(start), static_cast<unsigned long long>(end)));
  }
}

}  // namespace bexlorhost
