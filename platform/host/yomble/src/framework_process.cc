#include "host/yomble/framework_process.h"

#include <chrono>
#include <cstring>


namespace host::yomble {

namespace {
constexpr auto kPatience = std::chrono::seconds(10);
// How long the service waits for an event before it looks at its stop flag.
constexpr auto kServiceWake = std::chrono::milliseconds(20);
}  // namespace

uint32_t LinkPort::ReadRegister(unsigned index) {
  Reply r = driver_.ReadRegister(kSharedRegisters + 4 * index);
  uint32_t value = 0;
  if (r.ok() && r.data.size() >= 4) std::memcpy(&value, r.data.data(), 4);
  return value;
}

void LinkPort::WriteRegister(unsigned index, uint32_t value) { driver_.WriteRegister(kSharedRegisters + 4 * index, value); }

uint8_t* LinkPort::Memory(uint64_t physical, uint64_t length) {
  if (uint8_t* p = driver_.arena().HostAddress(physical, length)) return p;
  return peer_ ? peer_->HostAddress(physical, length) : nullptr;
}

void LinkPort::PowerOn() { driver_.Start(); }

std::unique_ptr<FrameworkProcess> FrameworkProcess::Launch(std::string const& executable, soc::Arena const* peer,
                                                           uint64_t heapBase, uint64_t heapSize,
                                                           std::shared_ptr<BlockHandles> handles,
                                                           std::string* error) {
  std::vector<std::string> args;
  std::vector<int> fds;
  if (peer) {
    args.push_back("--peer-memory-fd=" + std::to_string(peer->fd()));
    fds.push_back(peer->fd());
  }
  std::unique_ptr<HostDriver> driver = HostDriver::Launch(executable, error, args, fds);
  if (!driver) return nullptr;
  std::unique_ptr<FrameworkProcess> p(new FrameworkProcess(std::move(driver), peer, heapBase, heapSize));
  if (handles) p->link_.ShareHandles(std::move(handles));
  return p;
}

FrameworkProcess::FrameworkProcess(std::unique_ptr<HostDriver> driver, soc::Arena const* peer, uint64_t heapBase,
                                   uint64_t heapSize)
    : driver_(std::move(driver)),
      port_(*driver_, peer),
      link_(port_, [this](unsigned group) { driver_->RingDoorbell(group); }, heapBase, heapSize) {
  link_.OnLine([this](std::string const& line) {
    if (line_) line_(line);
  });
}

FrameworkProcess::~FrameworkProcess() {
  StopService();
  driver_->Stop();
}

void FrameworkProcess::StopService() {
  stop_ = true;
  if (service_.joinable()) service_.join();
}

bool FrameworkProcess::Boot(BootLayout const& layout, std::string* error) {
  return Boot(
      [&layout](BootPort& port, HostDriver&, uint64_t* table, std::string* why) {
        FrameworkBoot boot(port);
        if (boot.ColdBoot(layout, nullptr, table)) return true;
        *why = "the image did not finish its start-up handshake";
        return false;
      },
      error);
}

bool FrameworkProcess::Boot(Handshake const& handshake, std::string* error) {
  Reply started = driver_->Start();
  if (!started.ok()) {
    *error = "start: " + started.error();
    return false;
  }
  uint64_t table = 0;
  if (!handshake(port_, *driver_, &table, error)) return false;
  {
    std::lock_guard lock(mutex_);
    if (!link_.Open(table, false, error)) return false;
  }
  service_ = std::thread([this] { Serve(); });
  return true;
}

// The service waits for the image's doorbells: a doorbell of a channel
// group (0-3) means a ring of that group moved, and the link is served and
// every caller waiting for an answer looks again. The host never polls
// the rings.
void FrameworkProcess::Serve() {
  while (!stop_) {
    Event e = driver_->WaitEvent(kServiceWake);
    if (e.type == Event::Type::kClosed && !e.timed_out) {
      // The image is gone: said once, and every caller waiting stops.
      if (line_) line_("[host] " + e.text + "\n");
      {
        std::lock_guard lock(mutex_);
        gone_ = true;
      }
      changed_.notify_all();
      return;
    }
    if (e.type == Event::Type::kClosed) continue;  // nothing came
    if (e.type == Event::Type::kDoorbell && e.value < 4) {
      {
        std::lock_guard lock(mutex_);
        link_.Poll();
      }
      changed_.notify_all();
    }
    if (e.type == Event::Type::kDoorbell && doorbell_) doorbell_(e.value);
    if (e.type == Event::Type::kCoreState && e.value == static_cast<uint32_t>(CoreState::kHalted) && line_)
      line_("[host] core halted: " + e.text + "\n");
  }
}

void FrameworkProcess::OnService(std::function<void(FrameworkLink&)> const& fn) {
  std::lock_guard lock(mutex_);
  fn(link_);
}

bool FrameworkProcess::Until(std::function<bool(FrameworkLink&)> const& step) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, kPatience, [&] { return step(link_) || gone_; }) && !gone_;
}

bool FrameworkProcess::Request(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument,
                               SlotMessage* reply) {
  bool sent = false;
  OnService([&](FrameworkLink& link) { sent = link.Send(channel, address, size, argument); });
  return sent && Until([&](FrameworkLink& link) { return link.Channel(channel)->Reply(reply); });
}

bool FrameworkProcess::Exchange(std::string const& channel, void* record, uint32_t size, uint32_t argument,
                                SlotMessage* reply) {
  uint64_t at = 0;
  bool sent = false;
  OnService([&](FrameworkLink& link) {
    at = link.Allocate(size);
    uint8_t* bytes = at ? port_.Memory(at, size) : nullptr;
    if (bytes) {
      std::memcpy(bytes, record, size);
      sent = link.Send(channel, static_cast<uint32_t>(at), size, argument);
    }
    if (!sent && at) link.Release(at);
  });
  SlotMessage answer;
  // A record the image has not answered stays its own: it may still be
  // written.
  if (!sent || !Until([&](FrameworkLink& link) { return link.Channel(channel)->Reply(&answer); })) return false;
  OnService([&](FrameworkLink& link) {
    std::memcpy(record, port_.Memory(at, size), size);
    link.Release(at);
  });
  if (reply) *reply = answer;
  return true;
}

bool FrameworkProcess::Take(std::string const& channel, SlotMessage* message) {
  return Until([&](FrameworkLink& link) { return link.Channel(channel) && link.Channel(channel)->Take(message); });
}

bool FrameworkProcess::Answer(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument) {
  bool answered = false;
  OnService([&](FrameworkLink& link) {
    HostChannel* ch = link.Channel(channel);
    answered = ch && ch->Answer(address, size, argument);
    if (answered) driver_->RingDoorbell(ch->Row().group);
  });
  return answered;
}

}  // namespace host::yomble
