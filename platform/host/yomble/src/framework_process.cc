/*
 * Runs one image as a child process and gives callers blocking requests over its channels. Boot
 * starts it, performs the handshake and opens the link. A free-running image then gets a service
 * thread, which turns its events into link polls and wakes the callers waiting on changed_. An
 * image on the host's clock has no such thread: the waiting caller advances the clock and serves
 * the events itself through Settle and Step. mutex_ guards the link between service and callers,
 * and gone_ ends the waits once the image has closed.
 */
#include "host/yomble/framework_process.h"

#include <chrono>
#include <cstring>
#include <thread>


namespace host::yomble {

namespace {
constexpr auto kPatience = std::chrono::seconds(10);
// On the host's clock a wait is bounded by kPatience of the image's time;
// real time only bounds it as a safety net against an image that stops
// answering its steps (a loaded machine makes each step slow, not wrong).
constexpr auto kSteppedRealPatience = std::chrono::seconds(120);
// How long the service waits for an event before it looks at its stop flag.
constexpr auto kServiceWake = std::chrono::milliseconds(20);
}  // namespace

uint32_t LinkPort::ReadRegister(unsigned index) {
  // The index counts 32-bit registers, so index 3 lies 12 bytes in. A failed or short read gives
  // 0.
  Reply r = driver_.ReadRegister(kSharedRegisters + 4 * index);
  uint32_t value = 0;
  if (r.ok() && r.data.size() >= 4) std::memcpy(&value, r.data.data(), 4);
  return value;
}

void LinkPort::WriteRegister(unsigned index, uint32_t value) { driver_.WriteRegister(kSharedRegisters + 4 * index, value); }

uint8_t* LinkPort::Memory(uint64_t physical, uint64_t length) {
  // The image's own memory is tried first; the peer's arena is asked only for ranges outside it.
  if (uint8_t* p = driver_.arena().HostAddress(physical, length)) return p;
  return peer_ ? peer_->HostAddress(physical, length) : nullptr;
}

void LinkPort::PowerOn() { driver_.Start(); }

// True means the image's clock was moved, which lets WaitRegister count a step instead of
// sleeping. A free-running image takes the base answer, false.
bool LinkPort::Pass() {
  if (!driver_.host_clock()) return BootPort::Pass();
  return driver_.AdvanceClock(HostDriver::kClockStep).ok();
}

namespace {

std::unique_ptr<HostDriver> LaunchDriver(std::string const& executable, soc::Arena const* peer, bool hostClock,
                                         std::vector<std::string> args, std::string* error) {
  std::vector<int> fds;
  if (peer) {
    // The peer's memory goes along twice: its descriptor number as an argument for the image to
    // read, and the descriptor itself in the launch list.
    args.push_back("--peer-memory-fd=" + std::to_string(peer->fd()));
    fds.push_back(peer->fd());
  }
  return hostClock ? HostDriver::LaunchOnHostClock(executable, error, args, fds)
                   : HostDriver::Launch(executable, error, args, fds);
}

}  // namespace

std::unique_ptr<FrameworkProcess> FrameworkProcess::Launch(std::string const& executable, soc::Arena const* peer,
                                                           uint64_t heapBase, uint64_t heapSize,
                                                           std::shared_ptr<BlockHandles> handles,
                                                           std::string* error, std::vector<std::string> const& args) {
  std::unique_ptr<HostDriver> driver = LaunchDriver(executable, peer, false, args, error);
  if (!driver) return nullptr;
  std::unique_ptr<FrameworkProcess> p(new FrameworkProcess(std::move(driver), peer, heapBase, heapSize));
  // Shared handles are put in before the boot, while the link has not yet granted or named a
  // block.
  if (handles) p->link_.ShareHandles(std::move(handles));
  return p;
}

std::unique_ptr<FrameworkProcess> FrameworkProcess::LaunchOnHostClock(std::string const& executable,
                                                                      soc::Arena const* peer, uint64_t heapBase,
                                                                      uint64_t heapSize,
                                                                      std::shared_ptr<BlockHandles> handles,
                                                                      std::string* error,
                                                                      std::vector<std::string> const& args) {
  std::unique_ptr<HostDriver> driver = LaunchDriver(executable, peer, true, args, error);
  if (!driver) return nullptr;
  std::unique_ptr<FrameworkProcess> p(new FrameworkProcess(std::move(driver), peer, heapBase, heapSize));
  if (handles) p->link_.ShareHandles(std::move(handles));
  return p;
}

// The port refers to the driver and the link to the port, so they have to be constructed in this
// order. The callback looks up line_ at each call, so a handler set later still takes effect.
// Lines from a poll arrive with mutex_ held.
FrameworkProcess::FrameworkProcess(std::unique_ptr<HostDriver> driver, soc::Arena const* peer, uint64_t heapBase,
                                   uint64_t heapSize)
    : driver_(std::move(driver)),
      port_(*driver_, peer),
      link_(port_, [this](unsigned group) { Ring(group); }, heapBase, heapSize) {
  link_.OnLine([this](std::string const& line) {
    if (line_) line_(line);
  });
}

FrameworkProcess::~FrameworkProcess() { Close(); }

// The service thread is joined before the driver stops, so it is no longer waiting for events by
// then. closed_ limits that part to the first call; the destructor comes through here as well.
std::string FrameworkProcess::Close() {
  if (!closed_) {
    closed_ = true;
    StopService();
    driver_->Stop();
  }
  return driver_->Close();
}

// The service notices the flag after at most one kServiceWake of quiet. As this joins the thread,
// it must not be called from a callback that runs on it. Without a thread, as on the host's clock,
// only the flag is set.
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

// The error pointer is written without a test, so it must not be null. The handshake runs on the
// caller's thread, and the service starts only after the link is open, so it never polls
// half-built channels. Open gets false because the inbound slots belong to the handshake's work.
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
  if (!stepped()) service_ = std::thread([this] { Serve(); });
  return true;
}

// The service waits for the image's doorbells: a doorbell of a channel
// group (0-3) means a ring of that group moved, and the link is served and
// every caller waiting for an answer looks again. The host never polls
// the rings.
void FrameworkProcess::Serve() {
  while (!stop_) {
    // A timeout also arrives as kClosed, told apart by timed_out. It has to be sorted out first,
    // or a quiet 20 ms would pass for the end of the image.
    Event e = driver_->WaitEvent(kServiceWake);
    if (e.type == Event::Type::kClosed && e.timed_out) continue;  // nothing came
    Served(e);
    if (e.type == Event::Type::kClosed) return;
  }
}

void FrameworkProcess::Served(Event const& e) {
  if (e.type == Event::Type::kClosed) {
    // The image is gone: every caller waiting stops (those that wait for
    // its lines look at gone() when this line comes), and it is said once.
    {
      std::lock_guard lock(mutex_);
      // Set under the mutex so that a waiter in Until cannot check the flag, miss the notification
      // and then sleep on.
      gone_ = true;
    }
    changed_.notify_all();
    if (line_) line_("[host] " + e.text + "\n");
    return;
  }
  if (e.type == Event::Type::kDoorbell && e.value < 4) {
    {
      std::lock_guard lock(mutex_);
      link_.Poll();
    }
    changed_.notify_all();
  }
  // This hook gets doorbells of every value, also those above 3, and runs after the lock is
  // dropped, so it may use OnService.
  if (e.type == Event::Type::kDoorbell && doorbell_) doorbell_(e.value);
  if (e.type == Event::Type::kCoreState && e.value == static_cast<uint32_t>(CoreState::kHalted)) {
    if (line_) line_("[host] core halted: " + e.text + "\n");
    // A core that halts with exactly the agreed text is started again at once; an empty wakeText_
    // turns this off.
    if (!wakeText_.empty() && e.text == wakeText_) {
      const Reply started = driver_->Start();
      if (line_) line_(started.ok() ? "[host] core started again\n" : "[host] start again: " + started.error() + "\n");
    }
  }
}

// Everything the image sends in answer to what the host did reaches the
// host before the reply to the settling step (ADVANCE_CLOCK 0).
size_t FrameworkProcess::ServeSettled() {
  // Returns how much was served, and Settle goes on until that is 0. A closed link is turned into
  // an event and counted as one more, which gives the rest of the group another round; after that
  // gone_ makes the count 0.
  if (gone_) return 0;
  driver_->AdvanceClock(0);
  std::vector<Event> events = driver_->TakeNonMessageEvents();
  for (Event const& e : events) Served(e);
  if (driver_->closed()) {
    Event end;
    const std::string how = driver_->exit_text();
    end.text = how.empty() ? "the link closed" : "the link closed: " + how;
    Served(end);
    return events.size() + 1;
  }
  return events.size();
}

bool FrameworkProcess::Ring(uint32_t doorbell) {
  const bool rung = driver_->RingDoorbell(doorbell).ok();
  // On the host's clock nobody else lets the image act on the doorbell, so a step of length 0 does
  // it here. No lock is taken, which allows calls from inside OnService.
  if (stepped()) driver_->AdvanceClock(0);
  return rung;
}

// Repeats rounds over the group until one brings no event from anyone, because serving one image
// can ring another. The sum uses |= so that each process is served in each round. Then settled_
// may act for a peer; if it reports a change, the rounds start over.
void FrameworkProcess::Settle() {
  if (!stepped()) return;
  std::vector<FrameworkProcess*> const group = group_.empty() ? std::vector<FrameworkProcess*>{this} : group_;
  // A peer that keeps writing is the host's fault, not the image's: its
  // passes are bounded.
  constexpr int kPeerPasses = 64;
  for (int peer = 0; peer < kPeerPasses; ++peer) {
    for (bool more = true; more;) {
      more = false;
      for (FrameworkProcess* p : group) more |= p->ServeSettled() != 0;
    }
    if (!settled_ || gone_ || !settled_()) return;
  }
}

void FrameworkProcess::Step() {
  if (!stepped()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return;
  }
  std::vector<FrameworkProcess*> const group = group_.empty() ? std::vector<FrameworkProcess*>{this} : group_;
  // The whole group moves by the same step, so the images' clocks stay together, and what the step
  // caused is served before returning.
  for (FrameworkProcess* p : group)
    if (!p->gone_) p->driver_->AdvanceClock(HostDriver::kClockStep);
  Settle();
}

// The condition is tested before the limits, so it can still succeed when the image is already
// gone. With kPatience at 10 s the wait ends after about 10000 steps of 1 ms. done runs without
// mutex_.
bool FrameworkProcess::WaitUntil(std::function<bool()> const& done) {
  auto const deadline = std::chrono::steady_clock::now() + (stepped() ? kSteppedRealPatience : kPatience);
  int64_t steps = 0;  // of 1 ms of the image's clock, on the host's clock
  Settle();
  while (!done()) {
    if (gone_ || steps > std::chrono::milliseconds(kPatience).count() || std::chrono::steady_clock::now() > deadline)
      return false;
    Step();
    ++steps;
  }
  return true;
}

// mutex_ is held while fn runs, so fn should work on the link it is given and not come back
// through OnService or Until.
void FrameworkProcess::OnService(std::function<void(FrameworkLink&)> const& fn) {
  std::lock_guard lock(mutex_);
  fn(link_);
}

bool FrameworkProcess::Until(std::function<bool(FrameworkLink&)> const& step) {
  // No lock here: there is no service thread to keep out, and Served takes mutex_ itself while the
  // wait steps the image, so holding it would block.
  if (stepped()) return WaitUntil([&] { return step(link_); });
  std::unique_lock lock(mutex_);
  // step runs again after each wake-up and usually consumes a message, so it must return true only
  // once it has what it wants. A gone image ends the wait early with false.
  return changed_.wait_for(lock, kPatience, [&] { return step(link_) || gone_; }) && !gone_;
}

bool FrameworkProcess::Request(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument,
                               SlotMessage* reply) {
  bool sent = false;
  OnService([&](FrameworkLink& link) { sent = link.Send(channel, address, size, argument); });
  // A successful Send proves that the channel exists, hence no null test. Replies are matched by
  // order of sending, not by caller, so overlapping requests on one channel could receive each
  // other's answers.
  return sent && Until([&](FrameworkLink& link) { return link.Channel(channel)->Reply(reply); });
}

// Sends a copy of the record in shared memory and copies the same block back over the caller's
// buffer once it is answered, so record is both input and output. A size of 0 fails, as Allocate
// grants nothing for it. If the send fails the block is released at once.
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
  // On an outbound channel the message's slot stays held until Answer gives it back, oldest first.
  return Until([&](FrameworkLink& link) { return link.Channel(channel) && link.Channel(channel)->Take(message); });
}

bool FrameworkProcess::Answer(std::string const& channel, uint32_t address, uint32_t size, uint32_t argument) {
  bool answered = false;
  OnService([&](FrameworkLink& link) {
    HostChannel* ch = link.Channel(channel);
    answered = ch && ch->Answer(address, size, argument);
    // Rung only after the answer is in the slot. The result tells whether the answer was written,
    // not whether the doorbell got through.
    if (answered) Ring(ch->Row().group);
  });
  return answered;
}

}  // namespace host::yomble
