// bexlorhost: the runner's steps on Bexlor, one function a step, in files
// by subject (fixture.cc: the transcript's lines, the set-up and the boot;
// transfers.cc: bytes through the channels; diagnostics.cc: the kdebug
// records, message logs, sleep and the forced stop); main.cc holds the
// table of steps.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "host/bexlor_host.h"

namespace bexlorhost {

using bexlor::Message;
using host::bexlor::Segment;

constexpr uint8_t kSpiTx = 20, kSpiRx = 21, kMcaTx = 40, kMcaRx = 41, kUartTx = 60, kUartRx = 61, kPdm = 211;
constexpr uint32_t kWireSleep8 = 0x201;

// A line of the transcript.
void Out(const std::string& line);
// printf into a string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

class Session {
 public:
  explicit Session(host::bexlor::BexlorHost& host);

  // fixture.cc
  // The fixture: the crash-log buffer, the trace, the shared buffers and
  // every channel configured.
  bool SetUp();
  void Note(const std::string& s) { Out("-- " + s); }
  bool Fail() { return Fail(client_.error()); }
  bool Fail(const std::string& why);
  bool Check(bool ok, const std::string& what);
  void PrintSlot(uint8_t ch, uint8_t tag);

  // transfers.cc: the steps that move bytes
  bool Spi();
  bool Uart();
  bool Audio();
  bool Microphone();
  bool Control();
  bool Perf();

  // The control channel's ping and value; a channel with no object gets
  // no reply, and the performance channel refuses a ping.
  bool Channels();

  // diagnostics.cc
  // Asks for the kdebug records the image has taken since the last time,
  // read from its memory over the link and counted per event code.
  bool Trace();

  // Waits for crash log number `count`, shows it and Bexlor's text;
  // false when it did not come or does not decode.
  bool CrashLog(uint32_t count, host::nimbra::CrashLog* log, std::string* text);
  bool ListsChannels(const std::string& text);

  // Two channels kept running: a repeating receive buffer on MCA0_RX and
  // a paused 256 KB transmit on UART0_TX.
  bool KeepChannelsActive(uint8_t tag);
  bool MessageLog();
  bool SleepWake();
  bool ForcedStop();

 private:
  host::bexlor::BexlorHost& host_;
  host::HostDriver& driver_;
  host::bexlor::Client& client_;
  host::nimbra::DiagnosticsHost& diag_;
};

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
  // Closes the booted image: how it ended (HostDriver::Close; empty for a
  // clean exit or no boot).
  std::string Close() { return host_ != nullptr ? host_->driver().Close() : std::string(); }

 private:
  void Boot();

  std::string image_dir_;
  std::unique_ptr<host::bexlor::BexlorHost> host_;
  std::unique_ptr<Session> session_;
  bool failed_ = false;
};

}  // namespace bexlorhost
