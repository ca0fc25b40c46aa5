// The host driver's whole side of a booted sensor hub: the image launched
// behind the host link, its diagnostics endpoints served, the management
// bring-up, then every host endpoint's handshake as the image asks for it
// (region granted, rings recorded), the endpoints' rings read and written,
// commands sent and their replies awaited, endpoints put to sleep and
// woken, and the force-wake lines read.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/host_driver.h"
#include "host/management.h"
#include "host/nimbra/diagnostics_host.h"
#include "host/sensorhub.h"

namespace host::sensorhub {

struct HubEndpoint {
  uint32_t number = 0;
  std::string name;
  uint64_t region = 0;
  uint64_t size = 0;
  HostRing to_firmware, to_host, historical;
  bool up = false;
  uint16_t sequence = 0;
  uint16_t tag = 0;
  std::deque<RingEntry> entries;   // taken from the to-host ring, not yet handed out
  std::deque<uint64_t> messages;   // mailbox messages other than plain doorbells
  uint32_t doorbells = 0;          // plain doorbells (new entries), not shown
};

// The physical address of the force-wake lines' registers.
inline constexpr uint64_t kForceWakeBase = 0x2'4A91'0000;
// The host register through which the host drives the first GPIO
// controller's pin n (+ 4 n): the board's connectors and switches.
inline constexpr uint64_t kGpioInputRegister = 0x2'4A94'1000;
// The host register that starts the board's walk (the value: the bounce
// in thousandths of g; 0 stops it).
inline constexpr uint64_t kWalkRegister = 0x2'4A94'2000;
// The host register that sets the board's turn rate about z (signed
// thousandths of a degree a second).
inline constexpr uint64_t kTurnRegister = 0x2'4A94'2004;
// The host register that makes the board's wireless-charging controller
// send a charger event (bits 0-7 the code, 8-15 the kind, 16-31 the value).
inline constexpr uint64_t kChargerEventRegister = 0x2'4A94'2008;
// The host register that makes the board's touch controller report a tap
// (X << 16 | Y).
inline constexpr uint64_t kTapRegister = 0x2'4A94'200C;
// The host register that makes the board's magnetometer send its next n
// frames invalid (their first byte 0x7F).
inline constexpr uint64_t kCompassFaultRegister = 0x2'4A94'2010;
// The host register that starts the motion the image was launched with
// (its --motion=FILE argument).
inline constexpr uint64_t kTrajectoryRegister = 0x2'4A94'2014;
enum : uint32_t { kApForceWake = 0, kDramLine = 1 };

class SensorHubHost {
 public:
  using Print = nimbra::DiagnosticsHost::Print;
  static constexpr const char* kImage = "VelmorKavrenFirmware";

  // Launches `image_dir`/VelmorKavrenFirmware, starts it, brings it up and
  // serves every endpoint's handshake. Endpoint messages go to `print`,
  // the diagnostics' lines to `diag_print` (none when null).
  static std::unique_ptr<SensorHubHost> Boot(const std::string& image_dir, Print print, Print diag_print,
                                             std::string* error, const std::vector<std::string>& image_args = {});
  static std::unique_ptr<SensorHubHost> Boot(std::unique_ptr<HostDriver> driver, Print print, Print diag_print,
                                             std::string* error);

  HostDriver& driver() { return *driver_; }
  mgmt::Client& mgmt() { return mgmt_; }
  nimbra::DiagnosticsHost& diag() { return diag_; }
  HubEndpoint* endpoint(const std::string& name);
  const std::map<uint32_t, HubEndpoint>& endpoints() const { return endpoints_; }

  // Serves the endpoints' handshakes until every endpoint of the image is up.
  bool BringUpEndpoints();
  // Waits until `count` entries are waiting on the endpoint (or, with 0,
  // takes what is there now), and hands them out.
  bool TakeEntries(HubEndpoint& e, size_t count, std::vector<RingEntry>* out);
  // One host buffer into the endpoint's to-firmware ring, then "new entries".
  bool Send(HubEndpoint& e, uint32_t connection, const std::vector<uint8_t>& buffer);
  // A kind-1 command, and its reply (other entries stay waiting).
  bool Command(HubEndpoint& e, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input, uint32_t* status,
               std::vector<uint8_t>* output, std::string* line = nullptr);
  // Waits for the reply to `tag`.
  bool AwaitReply(HubEndpoint& e, uint16_t tag, RingEntry* entry);
  // Waits for a mailbox message of `type` on the endpoint.
  bool AwaitMessage(HubEndpoint& e, uint32_t type, uint64_t* message);
  bool SendMessage(HubEndpoint& e, uint32_t type, uint64_t payload);
  bool SleepEndpoint(HubEndpoint& e);  // 0xA4, then its acknowledgement
  bool WakeEndpoint(HubEndpoint& e);   // 0xA3, then its acknowledgement
  // A force-wake line's level and its assertions and releases so far.
  bool ForceWake(uint32_t line, bool* level, uint32_t* asserts, uint32_t* releases);
  // Drives the first GPIO controller's input `pin` to `level`.
  bool DriveGpio(uint32_t pin, bool level);
  // The board's motion chips start (or stop, 0) a 2-Hz walk.
  bool Walk(uint32_t milli_g);
  // The board's motion chips turn about z at this rate (0 holds it still).
  bool Turn(int32_t milli_dps);
  // The board's wireless-charging controller raises a charger event.
  bool ChargerEvent(uint8_t code, uint8_t kind, uint16_t value);
  // The board's touch controller reports a tap at (x, y).
  bool Tap(uint16_t x, uint16_t y);
  // The board's magnetometer sends its next `frames` frames invalid.
  bool CorruptCompassFrames(uint32_t frames);
  // The board's motion chips start the motion the image was launched with.
  bool StartTrajectory();
  // Waits until the core reports `state`; its reason in *reason.
  bool AwaitCore(CoreState state, std::string* reason);

  const std::string& error() const { return error_; }
  uint16_t NextTag(HubEndpoint& e) { return ++e.tag; }

 private:
  SensorHubHost(std::unique_ptr<HostDriver> driver, Print print, Print diag_print);
  bool Fail(const std::string& why);
  // One endpoint message, waited for; false on time-out, and at once when
  // the core has halted and no message is left.
  bool Pump(std::chrono::milliseconds patience);
  // How long one wait may go on: on the host's clock, kDefaultPatience of
  // the image's time (each poll that finds nothing moves it on by the
  // poll's length) under a real-time safety net, so a loaded machine
  // changes nothing a host sees; elsewhere kDefaultPatience of real time.
  struct Patience {
    std::chrono::steady_clock::time_point real_end;
    int64_t empty_polls_left;
  };
  Patience BeginWait() const;
  // One pump of a wait: false, with the failure set, once the image has
  // ended (its end line) or the patience ran out (`what`: what never came).
  bool PumpOrFail(Patience& patience, const std::function<std::string()>& what);
  // Fail for a wait: `what` never came, and the image's end line once it
  // has ended.
  bool FailWaiting(const std::string& what);
  void Handle(HubEndpoint& e, uint64_t message);
  void Show(const HubEndpoint& e, Direction d, uint64_t message);
  HostRing Ring(uint64_t base, uint64_t offset, uint64_t size);

  std::unique_ptr<HostDriver> driver_;
  // The endpoints' messages as they arrive, in order, until Pump handles
  // them (the driver's handlers put them here from whichever thread waits,
  // the diagnostics' too: declared before diag_, so they outlive it).
  std::mutex inbox_mutex_;
  std::deque<Event> inbox_;
  Print print_;
  mgmt::Client mgmt_;
  nimbra::DiagnosticsHost diag_;
  std::map<uint32_t, HubEndpoint> endpoints_;
  std::string error_;
};

}  // namespace host::sensorhub
