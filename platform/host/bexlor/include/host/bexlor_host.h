// The host driver's whole side of a booted Bexlor image: the image
// launched behind the host link, its diagnostics endpoints (crash log,
// syslog, kdebug, I/O reporting) served from threads of their own, the
// management bring-up, and the endpoint 6 client; sleep and wake through
// the management protocol.
#pragma once

#include <memory>
#include <string>

#include "host/bexlor.h"
#include "host/host_driver.h"
#include "host/management.h"
#include "host/nimbra/diagnostics_host.h"

namespace host::bexlor {

// The text Bexlor gives a crash log: its "Cstr" section (the kernel's own
// "Cstr" starts with a word 1); empty when there is none.
std::string CrashText(const nimbra::CrashLog& log);

class BexlorHost {
 public:
  using Print = nimbra::DiagnosticsHost::Print;

  // Launches `image_dir`/bexlor, starts it and brings it up; the
  // management and diagnostics messages go to `print` as transcript lines
  // (none when null). Null,
  // with *error set, on failure.
  static std::unique_ptr<BexlorHost> Boot(const std::string& image_dir, Print print, std::string* error);
  // The same over a link already connected to a Bexlor image (one served
  // in this process, say).
  static std::unique_ptr<BexlorHost> Boot(std::unique_ptr<HostDriver> driver, Print print, std::string* error);

  HostDriver& driver() { return *driver_; }
  mgmt::Client& mgmt() { return mgmt_; }
  nimbra::DiagnosticsHost& diag() { return diag_; }
  Client& client() { return client_; }

  // Asks for a sleep state (its wire code) and waits for the
  // acknowledgement and the core's halt; then the core is restarted, it
  // resumes warm and the management handshake is done again. The
  // diagnostics' buffers are handed out again on the way.
  bool Sleep(uint32_t wire_code);
  bool Wake();
  // Waits until the core reports `state`.
  bool AwaitCore(CoreState state);

  const std::string& error() const { return error_; }

 private:
  BexlorHost(std::unique_ptr<HostDriver> driver, Print print);
  bool Fail(const std::string& why);

  std::unique_ptr<HostDriver> driver_;
  mgmt::Client mgmt_;
  nimbra::DiagnosticsHost diag_;
  Client client_;
  std::string error_;
};

}  // namespace host::bexlor
