// The host driver's whole side of a booted sensor hub.
#include "host/sensorhub_host.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace host::sensorhub {

namespace {

// Boots a sensor hub image through a HostDriver, answers the handshake of its endpoints and then
// carries commands, entries and messages for a caller. Incoming messages are queued in inbox_ by
// the driver's handlers, and Pump passes them one at a time to Handle, which answers the handshake
// or stores them with their endpoint. The waiting methods share one pattern: look at what is
// stored, and if it is not enough, call PumpOrFail and look again. What one wait does not want
// stays in the endpoint's entries or messages for a later one. Failures return false with their
// text in error_.
constexpr std::chrono::milliseconds kPoll{50};

}  // namespace

// mgmt_ and diag_ are built on *driver_, so driver_ has to be declared before them in the class.
// An empty print function is replaced by one that does nothing, so callers need no check.
SensorHubHost::SensorHubHost(std::unique_ptr<HostDriver> driver, Print print, Print diag_print)
    : driver_(std::move(driver)),
      print_(print ? std::move(print) : [](const std::string&) {}),
      mgmt_(*driver_),
      diag_(*driver_, diag_print ? std::move(diag_print) : [](const std::string&) {}) {
  for (const EndpointName& n : Endpoints()) {
    HubEndpoint& e = endpoints_[n.number];
    e.number = n.number;
    e.name = n.name;
    // Kept in arrival order for Pump, so that a wait can also end on the
    // core's halt (WaitUntil), which a wait for a message cannot.
    driver_->SetMessageHandler(n.number, [this, number = n.number](uint64_t payload) {
      Event ev;
      ev.type = Event::Type::kMessage;
      ev.endpoint = number;
      ev.payload = payload;
      // The handler only queues, under the lock that Pump also takes; the answering is done by
      // whoever calls Pump.
      std::lock_guard lock(inbox_mutex_);
      inbox_.push_back(ev);
    });
  }
  mgmt_.SetObserver([this](Direction d, uint64_t payload) {
    static const mgmt::Decoder decoder;
    print_(std::string(d == Direction::kToImage ? "host   > " : "image  < ") + "management (ep 0) " +
           decoder.Describe(d, payload));
  });
}

bool SensorHubHost::Fail(const std::string& why) {
  error_ = why;
  return false;
}

std::unique_ptr<SensorHubHost> SensorHubHost::Boot(const std::string& image_dir, Print print, Print diag_print,
                                                   std::string* error, const std::vector<std::string>& image_args) {
  std::unique_ptr<HostDriver> driver = HostDriver::LaunchOnHostClock(image_dir + "/" + kImage, error, image_args);
  if (!driver) return nullptr;
  return Boot(std::move(driver), std::move(print), std::move(diag_print), error);
}

// The order matters: the message handlers are set by the constructor, before Start, so that an
// early hello is queued, and the endpoints are brought up only after management. On failure the
// half-booted host is destroyed and its reason handed over in *error.
std::unique_ptr<SensorHubHost> SensorHubHost::Boot(std::unique_ptr<HostDriver> driver, Print print, Print diag_print,
                                                   std::string* error) {
  std::unique_ptr<SensorHubHost> host(new SensorHubHost(std::move(driver), std::move(print), std::move(diag_print)));
  host->diag_.Serve();
  if (!host->driver_->Start().ok()) {
    *error = "the core did not start";
    return nullptr;
  }
  if (!host->mgmt_.BringUp()) {
    *error = "bring-up: " + host->mgmt_.error();
    return nullptr;
  }
  if (!host->BringUpEndpoints()) {
    *error = "endpoints: " + host->error_;
    return nullptr;
  }
  return host;
}

HubEndpoint* SensorHubHost::endpoint(const std::string& name) {
  for (auto& [n, e] : endpoints_) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

void SensorHubHost::Show(const HubEndpoint& e, Direction d, uint64_t message) {
  static const EndpointDecoder decoder;
  print_(std::string(d == Direction::kToImage ? "host   > " : "image  < ") + e.name + " (ep " +
         std::to_string(e.number) + ") " + decoder.Describe(d, message));
}

// The ring's functions hold a plain pointer to the driver, so a ring must not be used after the
// driver is gone. Offsets inside the ring are added to its place in shared memory.
HostRing SensorHubHost::Ring(uint64_t base, uint64_t offset, uint64_t size) {
  HostDriver* d = driver_.get();
  const uint64_t at = base + offset;
  return HostRing(
      size, 64, [d, at](uint64_t o, void* out, size_t n) { return d->ReadShared(at + o, out, n); },
      [d, at](uint64_t o, const void* in, size_t n) { return d->WriteShared(at + o, in, n); });
}

bool SensorHubHost::SendMessage(HubEndpoint& e, uint32_t type, uint64_t payload) {
  const uint64_t m = Message(type, payload);
  Show(e, Direction::kToImage, m);
  // Shown before it is sent, so a message that is refused still appears in the log.
  const Reply r = driver_->SendMessage(e.number, m);
  if (r.ok()) return true;
  return FailWaiting(e.name + ": a message of type " + std::to_string(type) + " was not taken (" + r.error() + ")");
}

// The handshake's answers; every other message is kept for whoever waits
// for it, plain doorbells only counted (how many the image sends depends
// on when the host last caught up).
void SensorHubHost::Handle(HubEndpoint& e, uint64_t m) {
  const uint32_t type = TypeOf(m);
  if (type == kDoorbell && PayloadOf(m) == 0) {
    ++e.doorbells;
    return;
  }
  // Once the endpoint is up, even a handshake type is only stored, so a late layout word cannot
  // replace a ring in use.
  if (e.up || (type != kHello && type != kRegion && type != kToFirmwareRing && type != kToHostRing &&
               type != kHistoricalRing)) {
    e.messages.push_back(m);  // shown when taken, in the order the host takes it
    return;
  }
  Show(e, Direction::kToHost, m);
  // The region and ring words carry the marker 0xCAFE in their low 16
  // bits: a word without it is not the image's layout.
  if (type != kHello && (m & 0xFFFF) != 0xCAFE) {
    Fail(e.name + ": a layout word without its marker");
    return;
  }
  switch (type) {
    case kHello:
      // The result is not looked at here: a refused message leaves its text in error_, which
      // BringUpEndpoints checks.
      SendMessage(e, kReady, 0);
      break;
    case kRegion: {
      e.size = RegionSize(m);
      const std::optional<uint64_t> at = driver_->AllocShared(e.size);
      if (!at) {
        Fail("no shared memory for " + e.name);
        return;
      }
      // The ring words give offsets from this address, so the region has to be allocated before
      // they are handled.
      e.region = *at;
      SendMessage(e, kGrant, e.region);
      break;
    }
    case kHistoricalRing:
      e.historical = Ring(e.region, RegionOffset(m), RegionSize(m));
      break;
    case kToFirmwareRing:
      e.to_firmware = Ring(e.region, RegionOffset(m), RegionSize(m));
      break;
    case kToHostRing:
      e.to_host = Ring(e.region, RegionOffset(m), RegionSize(m));
      e.up = true;  // the last word of the layout
      break;
    default:
      break;
  }
}

// Handles at most one message. False means that none came within the patience or that the core
// halted with the queue empty; messages queued before a halt are still handled.
bool SensorHubHost::Pump(std::chrono::milliseconds patience) {
  // The lock is released before Handle runs, so the driver's handlers can go on queueing while
  // Handle sends its answers.
  const auto take = [this](Event* ev) {
    std::lock_guard lock(inbox_mutex_);
    if (inbox_.empty()) return false;
    *ev = inbox_.front();
    inbox_.pop_front();
    return true;
  };
  Event ev;
  if (!take(&ev)) {
    driver_->WaitUntil(
        [this] {
          std::lock_guard lock(inbox_mutex_);
          return !inbox_.empty() || driver_->halted().has_value();
        },
        patience);
    if (!take(&ev)) return false;
  }
  Handle(endpoints_[ev.endpoint], ev.payload);
  return true;
}

// On the host's clock a wait is measured in empty polls of 50 ms, with a limit in real time behind
// it; a patience of 10 s would be 200 polls. Otherwise the poll count is set out of reach and real
// time alone decides.
SensorHubHost::Patience SensorHubHost::BeginWait() const {
  const auto now = std::chrono::steady_clock::now();
  if (driver_->host_clock()) return {now + HostDriver::kStepRealPatience, HostDriver::kDefaultPatience / kPoll};
  return {now + HostDriver::kDefaultPatience, INT64_MAX};
}

// True means look again, not that a message came: an empty poll also returns true while patience
// is left. The limits are checked only after an empty poll, and what is called only on failure, so
// it may do costly work.
bool SensorHubHost::PumpOrFail(Patience& patience, const std::function<std::string()>& what) {
  if (Pump(kPoll)) return true;
  --patience.empty_polls_left;
  // A halted core answers nothing until the host starts it again: the
  // wait ends at once, as it does when the image's process is gone.
  return (driver_->end().empty() && !driver_->halted() && patience.empty_polls_left > 0 &&
          std::chrono::steady_clock::now() <= patience.real_end) ||
         FailWaiting(what());
}

// Adds the most telling cause to the text: the end of the image if there is one, else the reason
// for the core's halt, without its trailing newlines.
bool SensorHubHost::FailWaiting(const std::string& what) {
  const std::string end = driver_->end_line();
  if (!end.empty()) return Fail(what + ": " + end);
  if (const std::optional<std::string> halt = driver_->halted()) {
    std::string reason = *halt;
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return Fail(what + ": the core halted: " + reason);
  }
  return Fail(what);
}

bool SensorHubHost::BringUpEndpoints() {
  Patience patience = BeginWait();
  for (;;) {
    bool all = true;
    for (auto& [n, e] : endpoints_) all &= e.up;
    // An error can be recorded by the very message that completes the last endpoint, so being up
    // is not enough.
    if (all) return error_.empty();
    if (!error_.empty()) return false;
    if (!PumpOrFail(patience, [] { return "an endpoint never finished its handshake"; })) return false;
  }
}

// Waits until count entries are there and hands over the oldest; with 5 present and a count of 2,
// 3 stay for the next call. A count of 0 does not wait and takes whatever is there, perhaps
// nothing.
bool SensorHubHost::TakeEntries(HubEndpoint& e, size_t count, std::vector<RingEntry>* out) {
  Patience patience = BeginWait();
  for (;;) {
    std::vector<RingEntry> taken;
    std::string error;
    if (!e.to_host.Take(&taken, &error)) return Fail(e.name + ": " + error);
    for (RingEntry& r : taken) e.entries.push_back(std::move(r));
    if (e.entries.size() >= count) {
      const size_t n = count == 0 ? e.entries.size() : count;
      for (size_t i = 0; i < n; ++i) {
        out->push_back(std::move(e.entries.front()));
        e.entries.pop_front();
      }
      return true;
    }
    // The doorbell wakes the wait; the ring is looked at again after each
    // message and each poll interval.
    if (!PumpOrFail(patience, [&] { return e.name + ": " + std::to_string(count) + " entries never came"; }))
      return false;
  }
}

bool SensorHubHost::Send(HubEndpoint& e, uint32_t connection, const std::vector<uint8_t>& buffer) {
  // The entry goes into the ring before the message that announces it; if the ring is full, no
  // message is sent.
  if (!e.to_firmware.Push(connection, 0, buffer)) return Fail(e.name + ": the to-firmware ring is full");
  return SendMessage(e, kEntries, 0);
}

// Finds the reply by the tag of its first sub-packet, among entries left by earlier waits as well
// as new ones. Entries that do not match or do not parse keep their place for TakeEntries.
bool SensorHubHost::AwaitReply(HubEndpoint& e, uint16_t tag, RingEntry* entry) {
  Patience patience = BeginWait();
  for (;;) {
    std::vector<RingEntry> taken;
    std::string error;
    if (!e.to_host.Take(&taken, &error)) return Fail(e.name + ": " + error);
    for (RingEntry& r : taken) e.entries.push_back(std::move(r));
    for (auto it = e.entries.begin(); it != e.entries.end(); ++it) {
      Buffer b;
      uint32_t status;
      std::vector<uint8_t> payload;
      if (ParseBuffer(it->payload, &b, &error) && !b.packets.empty() && b.packets[0].tag == tag &&
          ReplyOf(b.packets[0], &status, &payload)) {
        *entry = std::move(*it);
        e.entries.erase(it);
        return true;
      }
    }
    // Runs only when the wait fails. It takes the driver's pending events to find the last core
    // state, so a later AwaitCore will not see those events.
    const auto what = [&] {
      std::string why;
      // The core's last state, while the image lives.
      for (const Event& ev : driver_->end().empty() ? driver_->TakeNonMessageEvents() : std::vector<Event>{}) {
        if (ev.type == Event::Type::kCoreState) why = std::string(" (core ") + CoreStateName(static_cast<CoreState>(ev.value)) + ": " + ev.text + ")";
      }
      return e.name + ": no reply to tag " + std::to_string(tag) + why;
    };
    if (!PumpOrFail(patience, what)) return false;
  }
}

bool SensorHubHost::Command(HubEndpoint& e, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input,
                            uint32_t* status, std::vector<uint8_t>* output, std::string* line) {
  // The tag pairs the reply with this command; the sequence numbers the buffer and plays no part
  // in the match.
  const uint16_t tag = NextTag(e);
  if (!Send(e, connection, CommandBuffer(++e.sequence, type, tag, input))) return false;
  RingEntry entry;
  if (!AwaitReply(e, tag, &entry)) return false;
  Buffer b;
  std::string error;
  // Neither result is checked, since AwaitReply returns only an entry that has passed both calls.
  ParseBuffer(entry.payload, &b, &error);
  ReplyOf(b.packets[0], status, output);
  if (line != nullptr) *line = DescribeEntry(entry);
  return true;
}

// Messages stored before the call count too, so an answer that came early is not missed. The
// oldest of the type is taken, and other types stay stored.
bool SensorHubHost::AwaitMessage(HubEndpoint& e, uint32_t type, uint64_t* message) {
  Patience patience = BeginWait();
  for (;;) {
    for (auto it = e.messages.begin(); it != e.messages.end(); ++it) {
      if (TypeOf(*it) == type) {
        Show(e, Direction::kToHost, *it);
        *message = *it;
        e.messages.erase(it);
        return true;
      }
    }
    if (!PumpOrFail(patience, [&] { return e.name + ": no message of type " + std::to_string(type); })) return false;
  }
}

bool SensorHubHost::SleepEndpoint(HubEndpoint& e) {
  uint64_t m;
  return SendMessage(e, kAsleep, 0) && AwaitMessage(e, kAsleepAck, &m);
}

bool SensorHubHost::WakeEndpoint(HubEndpoint& e) {
  uint64_t m;
  return SendMessage(e, kAwake, 0) && AwaitMessage(e, kAwakeAck, &m);
}

bool SensorHubHost::DriveGpio(uint32_t pin, bool level) {
  // One 32-bit register for each pin: pin 5 is at the base plus 20.
  if (!driver_->WriteRegister(kGpioInputRegister + 4 * uint64_t(pin), level ? 1 : 0).ok())
    return Fail("the GPIO input register cannot be written");
  return true;
}

bool SensorHubHost::Walk(uint32_t milli_g) {
  if (!driver_->WriteRegister(kWalkRegister, milli_g).ok()) return Fail("the walk register cannot be written");
  return true;
}

bool SensorHubHost::Turn(int32_t milli_dps) {
  // A negative rate is written in two's complement: -1000 becomes 0xFFFFFC18.
  if (!driver_->WriteRegister(kTurnRegister, static_cast<uint32_t>(milli_dps)).ok())
    return Fail("the turn register cannot be written");
  return true;
}

bool SensorHubHost::ChargerEvent(uint8_t code, uint8_t kind, uint16_t value) {
  // The code is in bits 0 to 7, the kind in 8 to 15 and the value in 16 to 31: code 1, kind 2 and
  // value 0x0300 give 0x03000201.
  const uint32_t word = code | uint32_t(kind) << 8 | uint32_t(value) << 16;
  if (!driver_->WriteRegister(kChargerEventRegister, word).ok()) return Fail("the charger register cannot be written");
  return true;
}

bool SensorHubHost::Tap(uint16_t x, uint16_t y) {
  // x goes in the upper half and y in the lower: (100, 200) is written as 0x006400C8.
  if (!driver_->WriteRegister(kTapRegister, uint32_t(x) << 16 | y).ok()) return Fail("the tap register cannot be written");
  return true;
}

bool SensorHubHost::CorruptCompassFrames(uint32_t frames) {
  if (!driver_->WriteRegister(kCompassFaultRegister, frames).ok())
    return Fail("the compass fault register cannot be written");
  return true;
}

bool SensorHubHost::StartTrajectory() {
  if (!driver_->WriteRegister(kTrajectoryRegister, 1).ok()) return Fail("the trajectory register cannot be written");
  return true;
}

bool SensorHubHost::ForceWake(uint32_t line, bool* level, uint32_t* asserts, uint32_t* releases) {
  const auto read = [this](uint64_t address, uint32_t* v) {
    const Reply r = driver_->ReadRegister(address);
    if (!r.ok() || r.data.size() < 4) return false;
    std::memcpy(v, r.data.data(), 4);
    return true;
  };
  uint32_t l = 0;
  if (!read(kForceWakeBase + line * 4, &l) || !read(kForceWakeBase + 0x100 + line * 8, asserts) ||
      !read(kForceWakeBase + 0x104 + line * 8, releases))
    return Fail("the force-wake registers cannot be read");
  *level = (l & 1) != 0;
  return true;
}

bool SensorHubHost::AwaitCore(CoreState state, std::string* reason) {
  // Kept across calls because taking the events removes them: a state seen once would not be found
  // again. Events for other states are dropped, and of several matches the last one's text is
  // kept.
  bool seen = false;
  const auto reached = [&] {
    for (const Event& ev : driver_->TakeNonMessageEvents()) {
      if (ev.type == Event::Type::kCoreState && ev.value == static_cast<uint32_t>(state)) {
        if (reason != nullptr) *reason = ev.text;
        seen = true;
      }
    }
    return seen;
  };
  // On the host's clock the wait moves the image's clock on (a watchdog
  // or a time-out fires only so).
  if (driver_->host_clock()) {
    if (driver_->WaitUntil(reached)) return true;
    return FailWaiting(std::string("the core never became ") + CoreStateName(state));
  }
  const auto deadline = std::chrono::steady_clock::now() + HostDriver::kDefaultPatience;
  // The events are looked at before the image's end, so a state reported just before the process
  // went still counts.
  while (!reached()) {
    if (!driver_->end().empty() || std::chrono::steady_clock::now() > deadline)
      return FailWaiting(std::string("the core never became ") + CoreStateName(state));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace host::sensorhub
