#include "host/host_driver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

// The answer to a clock step taken on the ring, as the step's frame would
// be answered.
Reply StepReply(LinkStatus status, uint64_t counter) {
  Reply r;
  r.request_kind = static_cast<uint32_t>(FrameKind::kAdvanceClock);
  r.status = status;
  if (status == LinkStatus::kOk) r.data = PayloadWriter().U64(counter).Take();
  return r;
}

// A calling thread's wait on the ring towards the host, its spin bound
// adapted over all its waits.
RingWaiter& CallerWaiter() {
  thread_local RingWaiter waiter;
  return waiter;
}

}  // namespace

std::unique_ptr<HostDriver> HostDriver::Connect(int socket, std::string* error, bool host_clock,
                                                uint32_t highest_version) {
  std::unique_ptr<HostDriver> driver(new HostDriver(socket));
  driver->host_clock_ = host_clock;
  if (!driver->Hello(highest_version, error)) return nullptr;
  return driver;
}

std::unique_ptr<HostDriver> HostDriver::Launch(const std::string& executable, std::string* error,
                                               const std::vector<std::string>& args,
                                               const std::vector<int>& keep_fds, uint32_t highest_version) {
  // A missing image is named as such here: found only after the fork, it
  // would read as a refused hello from a child that exited with 127.
  if (access(executable.c_str(), X_OK) != 0) {
    const size_t slash = executable.find_last_of('/');
    const std::string name = slash == std::string::npos ? executable : executable.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : executable.substr(0, slash);
    *error = "no image " + name + " in " + dir;
    return nullptr;
  }
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    *error = std::string("socketpair: ") + strerror(errno);
    return nullptr;
  }
  // The command line is built before the fork: the child only execs.
  std::vector<std::string> words = {executable, "--link-fd=" + std::to_string(fds[1])};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child < 0) {
    *error = std::string("fork: ") + strerror(errno);
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  if (child == 0) {
    // fds[1] stays open across exec: the image's end of the link.
    fcntl(fds[1], F_SETFD, 0);
    for (int fd : keep_fds) fcntl(fd, F_SETFD, 0);
    execv(executable.c_str(), argv.data());
    fprintf(stderr, "cannot run %s: %s\n", executable.c_str(), strerror(errno));
    _exit(127);
  }
  close(fds[1]);
  const std::string label = executable.substr(executable.find_last_of('/') + 1);
  std::unique_ptr<HostDriver> driver(new HostDriver(fds[0], child, label));
  if (!driver->Hello(highest_version, error)) {
    *error = executable + ": " + *error;
    return nullptr;
  }
  return driver;
}

std::unique_ptr<HostDriver> HostDriver::LaunchOnHostClock(const std::string& executable, std::string* error,
                                                          const std::vector<std::string>& args,
                                                          const std::vector<int>& keep_fds,
                                                          uint32_t highest_version) {
  std::vector<std::string> words = {"--host-clock"};
  words.insert(words.end(), args.begin(), args.end());
  std::unique_ptr<HostDriver> driver = Launch(executable, error, words, keep_fds, highest_version);
  if (driver) {
    driver->host_clock_ = true;
    driver->steps_on_ring_.store(driver->ring_ != nullptr);
  }
  return driver;
}

HostDriver::HostDriver(int socket, pid_t child, std::string label)
    : socket_(socket), child_(child), label_(std::move(label)) {
  if (child_ > 0) pidfd_ = static_cast<int>(syscall(SYS_pidfd_open, child_, 0));
  receiver_ = std::thread([this] { ReceiveLoop(); });
}

// Records how the image's process ended, once it has (waiting up to a
// second for it when `wait`).
void HostDriver::Reap(bool wait) {
  if (child_ <= 0) return;
  {
    std::lock_guard lock(mutex_);
    if (reaped_) return;
  }
  if (wait && pidfd_ >= 0) {
    pollfd p{pidfd_, POLLIN, 0};
    while (poll(&p, 1, 1000) < 0 && errno == EINTR) {
    }
  }
  int status = 0;
  if (waitpid(child_, &status, WNOHANG) != child_) return;
  char how[80];
  if (WIFSIGNALED(status)) {
    snprintf(how, sizeof how, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
  } else {
    snprintf(how, sizeof how, "exited with status %d", WEXITSTATUS(status));
  }
  std::lock_guard lock(mutex_);
  reaped_ = true;
  exited_clean_ = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  exit_text_ = std::string(WIFSIGNALED(status) ? "the image was " : "the image ") + how;
  died_ = std::string("died: ") + how;
}

namespace {

std::mutex end_report_mutex;
HostDriver::EndReport end_report;

}  // namespace

void HostDriver::SetEndReport(EndReport report) {
  std::lock_guard lock(end_report_mutex);
  end_report = std::move(report);
}

void HostDriver::End(const std::string& how) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    if (end_reported_ || closing_) return;
    end_reported_ = true;
    line = EndLineLocked(how);
  }
  // Only a launched image is this driver's to report: a driver connected
  // to a socket it was given (a test's, a fuzzer's) owns no image.
  if (child_ > 0) {
    std::lock_guard lock(end_report_mutex);
    if (end_report) {
      end_report(line);
    } else {
      fprintf(stderr, "%s\n", line.c_str());
      fflush(stderr);
    }
  }
  {
    std::lock_guard lock(mutex_);
    end_ = how;
  }
  changed_.notify_all();
  if (MailboxRing* ring = events_ring_.load(std::memory_order_acquire)) RingNudge(*ring);
}

std::string HostDriver::end() {
  std::lock_guard lock(mutex_);
  return end_;
}

std::optional<std::string> HostDriver::halted() {
  std::lock_guard lock(mutex_);
  return halt_;
}

std::string HostDriver::end_line() {
  std::lock_guard lock(mutex_);
  return end_.empty() ? "" : EndLineLocked(end_);
}

std::string HostDriver::EndLineLocked(const std::string& how) const {
  return "image " + (image_name_.empty() ? label_ : image_name_) + " " + how;
}

bool HostDriver::closed() {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::string HostDriver::exit_text() {
  std::lock_guard lock(mutex_);
  return exit_text_;
}

HostDriver::~HostDriver() {
  Close();
  close(socket_);
  if (hello_fd_ >= 0) close(hello_fd_);
  if (hello_second_fd_ >= 0) close(hello_second_fd_);
  if (ring_ != nullptr) munmap(ring_, sizeof(RingPage));
  if (pidfd_ >= 0) close(pidfd_);
}

std::string HostDriver::Close() {
  {
    std::lock_guard lock(mutex_);
    if (closing_) return close_text_;
    closing_ = true;
  }
  shutdown(socket_, SHUT_RDWR);
  receiver_.join();
  // The image exits once its link closes; one that does not within 5 s is
  // killed.
  bool gone = child_ <= 0;
  for (int i = 0; i < 500 && !gone; ++i) {
    Reap(false);
    {
      std::lock_guard lock(mutex_);
      gone = reaped_;
    }
    if (!gone) usleep(10000);
  }
  if (!gone) {
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
  }
  std::lock_guard lock(mutex_);
  if (!gone) {
    close_text_ = EndLineLocked("did not exit within 5 s of its link closing");
  } else if (child_ > 0 && !exited_clean_) {
    close_text_ = EndLineLocked(died_);
  }
  return close_text_;
}

void HostDriver::ReceiveLoop() {
  for (;;) {
    if (pidfd_ >= 0) {
      // The image's process ending closes the link even when its end of
      // the socket lives on elsewhere.
      pollfd p[2] = {{socket_, POLLIN, 0}, {pidfd_, POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[0].revents == 0 && (p[1].revents & POLLIN) != 0) break;
    }
    Received r = ReceiveFrame(socket_);
    // Descriptors come only with the hello's reply (the arena, then with
    // version 2 the ring page); any other frame's are closed.
    int second_fd = r.second_fd;
    const auto close_second = [&second_fd] {
      if (second_fd >= 0) close(second_fd);
      second_fd = -1;
    };
    if (r.result != Received::Result::kFrame) {
      if (r.fd >= 0) close(r.fd);
      close_second();
      if (r.result == Received::Result::kMalformed) continue;  // the image never sends these
      break;
    }
    const Frame& f = r.frame;
    PayloadReader in(f.payload);
    std::lock_guard lock(mutex_);
    if (f.kind == static_cast<uint32_t>(FrameKind::kReply)) {
      auto it = pending_.find(f.tag);
      if (it == pending_.end()) {
        if (r.fd >= 0) close(r.fd);
        close_second();
        continue;
      }
      Reply reply;
      uint32_t status = 0;
      in.U32(&reply.request_kind);
      in.U32(&status);
      reply.status = static_cast<LinkStatus>(status);
      std::string rest = in.Rest();
      reply.data.assign(rest.begin(), rest.end());
      if (r.fd >= 0) {
        if (hello_fd_ >= 0) close(hello_fd_);
        hello_fd_ = r.fd;
      }
      if (second_fd >= 0) {
        if (hello_second_fd_ >= 0) close(hello_second_fd_);
        hello_second_fd_ = second_fd;
      }
      it->second = std::move(reply);
    } else {
      if (r.fd >= 0) close(r.fd);
      close_second();
      Event e;
      switch (static_cast<FrameKind>(f.kind)) {
        case FrameKind::kMessage:
          e.type = Event::Type::kMessage;
          in.U64(&e.payload);
          in.U32(&e.endpoint);
          break;
        case FrameKind::kDoorbell:
          e.type = Event::Type::kDoorbell;
          in.U32(&e.value);
          break;
        case FrameKind::kCoreState:
          e.type = Event::Type::kCoreState;
          in.U32(&e.value);
          e.text = in.Rest();
          halt_.reset();
          if (e.value == static_cast<uint32_t>(CoreState::kHalted)) halt_ = e.text;
          break;
        case FrameKind::kConsole:
          e.type = Event::Type::kConsole;
          e.text = in.Rest();
          break;
        case FrameKind::kClockStepped: {
          uint32_t status = 0;
          uint64_t counter = 0;
          in.U32(&status);
          in.U64(&counter);
          ArriveLocked(f.tag, Arrival{std::nullopt, StepReply(static_cast<LinkStatus>(status), counter)});
          changed_.notify_all();
          if (MailboxRing* ring = events_ring_.load(std::memory_order_acquire)) RingNudge(*ring);
          continue;
        }
        default: continue;  // a kind this driver does not know: later versions may add some
      }
      // Tag 0: an event of a version-1 link, handed out as it comes; on
      // version 2 the tag is the event's number.
      if (f.tag == 0) {
        events_.push_back(std::move(e));
      } else {
        ArriveLocked(f.tag, Arrival{std::move(e), std::nullopt});
      }
    }
    changed_.notify_all();
    if (MailboxRing* ring = events_ring_.load(std::memory_order_acquire)) RingNudge(*ring);
  }
  Reap(true);
  std::string how;
  {
    std::lock_guard lock(mutex_);
    how = died_.empty() ? "died: its link closed" : died_;
    // A core that halted first is part of how the image ended.
    if (halt_) {
      std::string reason = *halt_;
      while (!reason.empty() && reason.back() == '\n') reason.pop_back();
      how += ", its core halted: " + reason;
    }
  }
  End(how);
  {
    std::lock_guard lock(mutex_);
    // Nothing that came is kept back once the link has closed.
    if (events_ring_.load(std::memory_order_acquire) != nullptr) CollectLocked();
    FlushEarlyLocked();
    closed_ = true;
    changed_.notify_all();
  }
  if (MailboxRing* ring = events_ring_.load(std::memory_order_acquire)) RingNudge(*ring);
}

void HostDriver::HandOutLocked(Arrival& arrival) {
  if (arrival.event) events_.push_back(std::move(*arrival.event));
  if (arrival.step) step_answer_ = std::move(arrival.step);
}

void HostDriver::ArriveLocked(uint32_t sequence, Arrival arrival) {
  const uint64_t number = next_event_ + static_cast<int32_t>(sequence - static_cast<uint32_t>(next_event_));
  if (number < next_event_) {
    // Numbered before what was handed out already (an image that numbers
    // wrong, or one found after a corrupt ring was given up): late, not
    // lost.
    HandOutLocked(arrival);
    return;
  }
  if (number > next_event_) {
    auto [at, placed] = early_.try_emplace(number);
    if (placed) {
      at->second = std::move(arrival);
    } else {
      HandOutLocked(arrival);  // a number given twice
    }
    // An image that skips a number must not hold everything back for good.
    if (early_.size() > kMaxEarlyEvents) next_event_ = early_.begin()->first;
  } else {
    HandOutLocked(arrival);
    ++next_event_;
  }
  while (!early_.empty() && early_.begin()->first == next_event_) {
    HandOutLocked(early_.begin()->second);
    early_.erase(early_.begin());
    ++next_event_;
  }
}

void HostDriver::FlushEarlyLocked() {
  for (auto& [number, arrival] : early_) {
    HandOutLocked(arrival);
    next_event_ = number + 1;
  }
  early_.clear();
}

size_t HostDriver::CollectLocked() {
  MailboxRing* ring = events_ring_.load(std::memory_order_acquire);
  if (ring == nullptr || ring->closed.load(std::memory_order_relaxed) != 0) return 0;
  for (size_t taken = 0;; ++taken) {
    RingEntry entry;
    const RingPop got = RingTake(*ring, &entry, /*look_at_tail=*/taken == 0);
    if (got == RingPop::kEmpty) return taken;
    if (got == RingPop::kCorrupt) {
      // The image's indexes cannot be trusted: the ring is closed (the
      // image sends its events as frames from then on), and what waited
      // for the entries it held is handed out.
      RingClose(*ring);
      FlushEarlyLocked();
      Event e;
      e.type = Event::Type::kConsole;
      e.text = "the ring to the host is corrupt; it is closed, frames carry the events on";
      events_.push_back(std::move(e));
      return taken;
    }
    Arrival arrival;  // a kind this driver does not know: its number only
    Event e;
    if (entry.kind == static_cast<uint32_t>(RingKind::kMessage)) {
      e.type = Event::Type::kMessage;
      e.payload = entry.payload;
      e.endpoint = entry.value;
      arrival.event = std::move(e);
    } else if (entry.kind == static_cast<uint32_t>(RingKind::kDoorbell)) {
      e.type = Event::Type::kDoorbell;
      e.value = entry.value;
      arrival.event = std::move(e);
    } else if (entry.kind == static_cast<uint32_t>(RingKind::kClockStep)) {
      arrival.step = StepReply(static_cast<LinkStatus>(entry.value), entry.payload);
    }
    ArriveLocked(entry.sequence, std::move(arrival));
  }
}

Reply HostDriver::Await(uint32_t tag, const std::function<bool()>& send) {
  {
    std::lock_guard lock(mutex_);
    pending_[tag];
  }
  bool sent;
  {
    std::lock_guard lock(send_mutex_);
    sent = send();
    ++sent_;  // every datagram counts in the link's order, as the image counts it
  }
  std::unique_lock lock(mutex_);
  // A send that failed found the image's end of the link gone: the caller
  // waits for the receiver to see the end too, so that how the image ended
  // is known (and said) before the failure comes back.
  changed_.wait_for(lock, kDefaultPatience, [&] { return pending_[tag].has_value() || closed_; });
  std::optional<Reply> reply = std::move(pending_[tag]);
  pending_.erase(tag);
  if (reply) return *reply;
  return Failed(!sent || closed_ ? "the link is closed" : "no reply from the image");
}

Reply HostDriver::Failed(std::string text) {
  Reply failed;
  failed.status = LinkStatus::kBadState;
  if (!exit_text_.empty()) text += ": " + exit_text_;
  failed.data.assign(text.begin(), text.end());
  return failed;
}

Reply HostDriver::Request(FrameKind kind, const std::vector<uint8_t>& payload) {
  uint32_t tag;
  {
    std::lock_guard lock(mutex_);
    tag = next_tag_++;
    if (next_tag_ == 0) next_tag_ = 1;
  }
  Frame f{static_cast<uint32_t>(kind), tag, payload};
  return Await(tag, [&] { return SendFrame(socket_, f); });
}

Reply HostDriver::RequestRaw(const std::vector<uint8_t>& datagram) {
  uint32_t tag = 0;
  if (datagram.size() >= 8) std::memcpy(&tag, datagram.data() + 4, 4);
  return Await(tag, [&] { return SendDatagram(socket_, datagram); });
}

bool HostDriver::Hello(uint32_t highest_version, std::string* error) {
  highest_version = std::clamp(highest_version, kLinkVersion, kLinkVersionRings);
  Reply r = Request(FrameKind::kHello, PayloadWriter().U32(kLinkVersion).U32(highest_version).Take());
  if (!r.ok()) {
    *error = std::string("hello refused: ") + LinkStatusName(r.status) + " " + r.error();
    return false;
  }
  PayloadReader in(r.data);
  uint32_t version = 0, state = 0, count = 0;
  in.U32(&version);
  if (version < kLinkVersion || version > highest_version) {
    *error = "hello answered with link version " + std::to_string(version);
    return false;
  }
  link_version_ = version;
  in.U32(&state);
  {
    std::lock_guard lock(mutex_);  // the receive thread names the image in its end line
    image_name_ = in.Fixed(32);
  }
  in.U32(&count);
  initial_state_ = static_cast<CoreState>(state);
  std::vector<soc::ArenaRegion> regions;
  for (uint32_t i = 0; i < count; ++i) {
    soc::ArenaRegion region;
    uint64_t offset = 0;
    uint32_t flags = 0;
    if (!in.U64(&region.physical) || !in.U64(&region.size) || !in.U64(&offset) || !in.U32(&flags)) {
      *error = "hello reply is cut short";
      return false;
    }
    region.name = in.Fixed(12);
    region.host_shared = (flags & 1) != 0;
    region.cached_alias = (flags & 2) != 0;
    regions.push_back(region);
  }
  int fd;
  {
    std::lock_guard lock(mutex_);
    fd = hello_fd_;
  }
  if (fd < 0) {
    *error = "hello reply came without the memory descriptor";
    return false;
  }
  arena_ = soc::Arena::Attach(fd, regions, soc::Arena::Placement::kAnywhere, error);
  if (arena_ == nullptr) return false;
  if (version == kLinkVersionRings) {
    int ring_fd;
    {
      std::lock_guard lock(mutex_);
      ring_fd = hello_second_fd_;
    }
    void* page = ring_fd < 0 ? MAP_FAILED
                             : mmap(nullptr, sizeof(RingPage), PROT_READ | PROT_WRITE, MAP_SHARED, ring_fd, 0);
    if (page == MAP_FAILED) {
      *error = "version-2 hello reply came without its ring page";
      return false;
    }
    ring_ = static_cast<RingPage*>(page);
    events_ring_.store(&ring_->to_host, std::memory_order_release);
    steps_on_ring_.store(host_clock_);
  }
  allocator_ = std::make_unique<SharedAllocator>(regions);
  return true;
}

Reply HostDriver::PatchParameter(uint32_t tag, const void* value, uint32_t size) {
  return Request(FrameKind::kPatchParameter, PayloadWriter().U32(tag).U32(size).Bytes(value, size).Take());
}

Reply HostDriver::ReadParameter(uint32_t tag) {
  return Request(FrameKind::kReadParameter, PayloadWriter().U32(tag).Take());
}

Reply HostDriver::Start() { return Request(FrameKind::kStart, {}); }

Reply HostDriver::Stop() { return Request(FrameKind::kStop, {}); }

Reply HostDriver::QueryCore() { return Request(FrameKind::kQueryCore, {}); }

bool HostDriver::PushEntry(RingKind kind, uint64_t payload, uint32_t value) {
  if (ring_ == nullptr) return false;
  {
    // An image that has ended takes nothing from its ring: the request
    // goes as a frame, whose failure names the end.
    std::lock_guard lock(mutex_);
    if (closed_ || !end_.empty()) return false;
  }
  std::lock_guard lock(send_mutex_);
  RingEntry e;
  e.kind = static_cast<uint32_t>(kind);
  e.sequence = sent_ + 1;
  e.payload = payload;
  e.value = value;
  return PushLocked(e);
}

bool HostDriver::PushRawEntry(const RingEntry& entry) {
  if (ring_ == nullptr) return false;
  std::lock_guard lock(send_mutex_);
  return PushLocked(entry);
}

bool HostDriver::PushLocked(const RingEntry& entry) {
  MailboxRing& ring = ring_->to_image;
  if (RingPushOpen(ring, entry, to_image_) != RingPushed::kPushed) return false;
  ++sent_;
  return true;
}

uint32_t HostDriver::next_sequence() {
  std::lock_guard lock(send_mutex_);
  return sent_ + 1;
}

namespace {

// Sent through the ring, a request has no reply: it is accepted.
Reply Accepted(FrameKind kind) {
  Reply r;
  r.request_kind = static_cast<uint32_t>(kind);
  return r;
}

}  // namespace

Reply HostDriver::SendMessage(uint32_t endpoint, uint64_t payload) {
  if (PushEntry(RingKind::kMessage, payload, endpoint)) return Accepted(FrameKind::kSendMessage);
  return Request(FrameKind::kSendMessage, PayloadWriter().U64(payload).U32(endpoint).Take());
}

Reply HostDriver::RingDoorbell(uint32_t doorbell) {
  if (PushEntry(RingKind::kDoorbell, 0, doorbell)) return Accepted(FrameKind::kRingDoorbell);
  return Request(FrameKind::kRingDoorbell, PayloadWriter().U32(doorbell).Take());
}

Reply HostDriver::ReadRegister(uint64_t address) {
  return Request(FrameKind::kReadRegister, PayloadWriter().U64(address).Take());
}

Reply HostDriver::WriteRegister(uint64_t address, uint32_t value) {
  return Request(FrameKind::kWriteRegister, PayloadWriter().U64(address).U32(value).Take());
}

Reply HostDriver::AdvanceClock(uint64_t ticks) {
  if (steps_on_ring_.load()) {
    if (std::optional<Reply> r = StepOnRing(ticks)) return *r;
  }
  return Request(FrameKind::kAdvanceClock, PayloadWriter().U64(ticks).Take());
}

// The caller waits as Wait does: on the ring towards the host (its spin,
// then its doorbell, which the receive thread also rings for every frame),
// taking what came, until the answer is handed out in the events' order.
std::optional<Reply> HostDriver::StepOnRing(uint64_t ticks) {
  std::lock_guard one(step_mutex_);
  {
    std::lock_guard lock(mutex_);
    step_answer_.reset();
  }
  if (!PushEntry(RingKind::kClockStep, ticks, 0)) return std::nullopt;
  MailboxRing& ring = ring_->to_host;
  const auto give_up = std::chrono::steady_clock::now() + (host_clock_ ? kStepRealPatience : kDefaultPatience);
  for (;;) {
    const uint32_t rung = ring.doorbell.load(std::memory_order_seq_cst);
    uint32_t next;
    {
      std::lock_guard lock(mutex_);
      // Entries taken here may be what another waiting thread wants.
      if (CollectLocked() > 0 && ring.sleeping.load(std::memory_order_seq_cst) != 0) RingNudge(ring);
      if (step_answer_) {
        Reply r = std::move(*step_answer_);
        step_answer_.reset();
        if (r.ok()) return r;
        // Refused on the ring (its frame's reply says why); an image that
        // cannot take steps there gets them as frames from now on.
        if (r.status == LinkStatus::kNotSupported) steps_on_ring_.store(false);
        return std::nullopt;
      }
      if (closed_) return Failed("the link is closed");
      next = ring.head.load(std::memory_order_relaxed);
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= give_up) {
      std::lock_guard lock(mutex_);
      return Failed("no reply from the image");
    }
    CallerWaiter().WaitPastOrRung(ring, next, rung,
                                  std::min<std::chrono::nanoseconds>(give_up - now, std::chrono::milliseconds(10)));
  }
}

Reply HostDriver::PassTime(uint64_t ticks) {
  for (;;) {
    const uint64_t step = host_clock_ ? std::min(ticks, kServeStep) : ticks;
    Reply r = AdvanceClock(step);
    ticks -= step;
    if (!r.ok() || ticks == 0) return r;
    WaitUntil([] { return true; }, std::chrono::milliseconds(0));
  }
}

Reply HostDriver::ReadMemoryRemote(uint64_t physical, uint32_t length) {
  return Request(FrameKind::kReadMemory, PayloadWriter().U64(physical).U32(length).Take());
}

Reply HostDriver::WriteMemoryRemote(uint64_t physical, const void* data, size_t length) {
  return Request(FrameKind::kWriteMemory, PayloadWriter().U64(physical).Bytes(data, length).Take());
}

bool HostDriver::ReadShared(uint64_t physical, void* out, size_t length) const {
  const uint8_t* p = arena_->HostAddress(physical, length);
  if (p == nullptr) return false;
  std::memcpy(out, p, length);
  return true;
}

bool HostDriver::WriteShared(uint64_t physical, const void* data, size_t length) {
  uint8_t* p = arena_->HostAddress(physical, length);
  if (p == nullptr) return false;
  std::memcpy(p, data, length);
  return true;
}

std::optional<uint64_t> HostDriver::AllocShared(uint64_t size, uint64_t alignment) {
  return allocator_->Allocate(size, alignment);
}

bool HostDriver::FreeShared(uint64_t physical) { return allocator_->Free(physical); }

Event HostDriver::WaitEvent(std::chrono::milliseconds patience) {
  Event e;
  const Waited waited = Wait(patience, [](const Event&) { return true; }, nullptr, &e);
  if (waited == Waited::kTaken) return e;
  Event end;
  end.timed_out = waited == Waited::kTimedOut;
  if (end.timed_out) {
    end.text = "time-out: nothing came within " + std::to_string(patience.count()) + " ms; the link is open";
  } else {
    const std::string how = exit_text();
    end.text = how.empty() ? "the link closed" : "the link closed: " + how;
  }
  return end;
}

std::vector<Event> HostDriver::TakeNonMessageEvents() {
  std::lock_guard lock(mutex_);
  CollectLocked();
  std::vector<Event> taken;
  for (auto it = events_.begin(); it != events_.end();) {
    if (it->type == Event::Type::kMessage) {
      ++it;
      continue;
    }
    taken.push_back(std::move(*it));
    it = events_.erase(it);
  }
  return taken;
}

std::optional<Event> HostDriver::WaitMessage(std::chrono::milliseconds patience,
                                             std::optional<uint32_t> endpoint) {
  return WaitMessage(patience, [&endpoint](uint32_t e) { return !endpoint || e == *endpoint; });
}

std::optional<Event> HostDriver::WaitMessage(std::chrono::milliseconds patience,
                                             const std::function<bool(uint32_t)>& accept) {
  Event e;
  const auto wanted = [&](const Event& c) { return c.type == Event::Type::kMessage && accept(c.endpoint); };
  if (Wait(patience, wanted, nullptr, &e) != Waited::kTaken) return std::nullopt;
  return e;
}

bool HostDriver::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds patience) {
  return Wait(patience, nullptr, done, nullptr) == Waited::kDone;
}

void HostDriver::SetMessageHandler(uint32_t endpoint, std::function<void(uint64_t payload)> handler) {
  std::lock_guard lock(mutex_);
  if (handler) {
    handlers_[endpoint] = std::move(handler);
  } else {
    handlers_.erase(endpoint);
  }
}

// Serves handled messages in arrival order, then takes the first event
// `wanted` accepts or returns once `done` holds. On the host's clock, a
// wait that finds nothing lets the image settle, then moves its clock on
// step by step until the patience (in the image's time) is used up.
HostDriver::Waited HostDriver::Wait(std::chrono::milliseconds patience, const std::function<bool(const Event&)>& wanted,
                                    const std::function<bool()>& done, Event* taken) {
  const auto real_end =
      std::chrono::steady_clock::now() + (host_clock_ ? std::max(patience, kDefaultPatience) : patience);
  const uint64_t budget = static_cast<uint64_t>(std::max<int64_t>(patience.count(), 0)) * kClockStep;
  uint64_t advanced = 0;
  bool settled = false;
  MailboxRing* const ring = events_ring_.load(std::memory_order_acquire);
  RingWaiter& waiter = CallerWaiter();
  for (;;) {
    size_t seen;
    bool closed;
    // Read before this look: a frame or an entry that comes after it
    // changes the word, which ends the wait below.
    const uint32_t rung = ring != nullptr ? ring->doorbell.load(std::memory_order_seq_cst) : 0;
    uint32_t next = 0;
    {
      std::unique_lock lock(mutex_);
      // The image rings the doorbell for one sleeper: entries taken here
      // may be what another waiting thread wants, so it looks too.
      if (CollectLocked() > 0 && ring->sleeping.load(std::memory_order_seq_cst) != 0) RingNudge(*ring);
      // The index the image's next entry gets: the wait below watches that
      // entry's stamp (this side's own head, no look at the image's tail).
      if (ring != nullptr) next = ring->head.load(std::memory_order_relaxed);
      for (auto it = events_.begin(); it != events_.end();) {
        const auto handler = it->type == Event::Type::kMessage ? handlers_.find(it->endpoint) : handlers_.end();
        if (handler != handlers_.end()) {
          const std::function<void(uint64_t)> serve = handler->second;
          const uint64_t payload = it->payload;
          events_.erase(it);
          lock.unlock();
          serve(payload);
          lock.lock();
          settled = false;  // the handler may have answered the image
          it = events_.begin();
          continue;
        }
        if (wanted && wanted(*it)) {
          *taken = std::move(*it);
          events_.erase(it);
          return Waited::kTaken;
        }
        ++it;
      }
      closed = closed_;
      seen = events_.size();
    }
    // `done` runs unlocked: it may look at the driver (TakeNonMessageEvents).
    if (done && done()) return Waited::kDone;
    if (closed) return Waited::kClosed;
    if (std::chrono::steady_clock::now() >= real_end) return Waited::kTimedOut;
    if (host_clock_) {
      if (settled && advanced >= budget) return Waited::kTimedOut;
      const uint64_t step = settled ? std::min(kClockStep, budget - advanced) : 0;
      if (AdvanceClock(step).ok()) {
        advanced += step;
        settled = true;
        continue;
      }
      // No core runs yet, or the link closed: wait as a driver on real time.
    }
    const auto until = std::min(real_end, std::chrono::steady_clock::now() + std::chrono::milliseconds(10));
    if (ring != nullptr && ring->closed.load(std::memory_order_relaxed) == 0) {
      // The caller itself spins on the ring towards the host, then sleeps
      // on its doorbell, which the image rings for an entry and the
      // receive thread for a frame: no thread hop for a message.
      waiter.WaitPastOrRung(*ring, next, rung, until - std::chrono::steady_clock::now());
      continue;
    }
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, until, [&] { return events_.size() != seen || closed_; });
  }
}

}  // namespace host
