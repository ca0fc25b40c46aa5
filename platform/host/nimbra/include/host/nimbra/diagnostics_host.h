// The host driver's side of a Nimbra image's diagnostics endpoints: the
// crash log's buffer (endpoint 1), the syslog ring and its
// acknowledgements (2), the kdebug ring read over the link (3) and the
// I/O-reporting buffer with its reports (4). Each image message is
// answered as the protocol asks and shown as a transcript line.
//
// An image whose other endpoints have clients of their own (management,
// its application endpoint) gets its diagnostics answered by Serve(): one
// thread per endpoint, each taking only that endpoint's messages.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/host_driver.h"
#include "host/nimbra/diagnostics.h"

namespace host::nimbra {

class DiagnosticsHost {
 public:
  using Print = std::function<void(const std::string& line)>;
  // Every line goes to `print`.
  DiagnosticsHost(HostDriver& driver, Print print);
  ~DiagnosticsHost();  // stops serving

  // A transcript line of a message the host sends, then sent; and of one
  // the image sent.
  void Send(uint32_t endpoint, uint64_t message, const std::string& what);
  void Show(uint32_t endpoint, uint64_t message, const std::string& what);

  // One image message: answered and shown when it is on endpoints 1 to 4;
  // false (nothing done) for any other endpoint.
  bool Handle(uint32_t endpoint, uint64_t message);

  // Answers endpoints 1 to 4 until Stop(): from threads of their own, or,
  // on the host's clock (HostDriver::LaunchOnHostClock), in the driver's
  // waits, so that every line comes in one order.
  void Serve();
  void Stop();

  // The crash log the image left in the host's buffer; false with *error
  // when there is none or it does not decode.
  bool ReadCrashLog(CrashLog* log, std::string* error);
  // Whether the crash log's buffer still holds the 0xEF the image fills
  // it with at power-up.
  bool CrashBufferBlank();
  // Waits until the image has announced `count` crash logs in all.
  bool WaitCrashLogs(uint32_t count, std::chrono::milliseconds patience = HostDriver::kDefaultPatience);
  uint32_t crash_logs();
  bool ReadReports(IoReportingBuffer* buffer, std::string* error);

  // Kdebug: the host's messages, each shown and sent.
  void DescribeTrace();
  void TraceReady();
  void ResetTrace();
  // Changes the filter bit of `code`'s class in the image's memory and
  // tells the image.
  void SetTraceClass(uint32_t code, bool on);
  // Records after each notice are shown one a line, or (off) counted per
  // code on one line.
  void ShowTraceRecords(bool each) { trace_each_ = each; }
  // Waits until the image has sent `count` write-index notices in all.
  bool WaitTraceNotices(uint32_t count, std::chrono::milliseconds patience = HostDriver::kDefaultPatience);
  uint32_t trace_notices();

 private:
  bool HandleLocked(uint32_t endpoint, uint64_t message);
  void CrashLogMessage(uint64_t m);
  void Syslog(uint64_t m);
  void Kdebug(uint64_t m);
  void IoReporting(uint64_t m);

  HostDriver& driver_;
  const Print print_;
  std::mutex mutex_;  // Handle's state, and the lines in order
  std::condition_variable changed_;
  KdebugHost kdebug_;
  uint64_t crash_ = 0, crash_size_ = 0, ior_ = 0, ring_ = 0, ring_size_ = 0;
  uint32_t ring_entries_ = 16, ring_text_ = 80;
  uint32_t crash_logs_ = 0, trace_notices_ = 0;
  bool trace_each_ = true;
  bool serving_ = false;
  std::vector<std::thread> servers_;
};

}  // namespace host::nimbra
