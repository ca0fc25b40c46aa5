#include "host/image_server.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

namespace host {
namespace {

constexpr size_t kReplyHeader = 8;  // request kind, status
constexpr size_t kMaxMemoryChunk = kMaxPayload - kReplyHeader;
constexpr uint32_t kRegionShared = 1;
constexpr uint32_t kRegionCachedAlias = 2;

std::string TagText(uint32_t tag) {
  std::string text(4, ' ');
  for (int i = 0; i < 4; ++i) {
    char c = static_cast<char>(tag >> (24 - 8 * i));
    text[i] = c >= 0x20 && c < 0x7f ? c : '?';
  }
  return text;
}

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

// The record with this tag in a boot-parameter area, or an empty span.
std::span<uint8_t> FindParameter(std::span<uint8_t> area, uint32_t tag, uint32_t* size) {
  size_t at = 0;
  while (area.size() - at >= 8) {
    uint32_t t, n;
    std::memcpy(&t, area.data() + at, 4);
    std::memcpy(&n, area.data() + at + 4, 4);
    if (n > area.size() - at - 8) break;  // a record running off the end ends the walk
    if (t == tag) {
      *size = n;
      return area.subspan(at + 8, n);
    }
    at += 8 + n;
  }
  return {};
}

}  // namespace

std::unique_ptr<ImageServer> ImageServer::Create(Image& image, int socket, std::string* error,
                                                 bool host_clock, uint32_t highest_version) {
  std::unique_ptr<ImageServer> server(new ImageServer(image, socket, highest_version));
  server->host_clock_ = host_clock;
  server->arena_ = soc::Arena::Create(image.MemoryLayout(), soc::Arena::Placement::kAtPhysical, error);
  if (server->arena_ == nullptr) return nullptr;
  // When the core makes room in the inbox, ring entries that waited for it
  // go in (the ring's thread is woken for them).
  server->mailbox_.SetRemoteListener([s = server.get()] { s->SendOutbox(); },
                                     [s = server.get()] {
                                       // A look before the exchange: most messages taken
                                       // out find no entry waiting.
                                       if (s->ring_waits_for_room_.load(std::memory_order_relaxed) &&
                                           s->ring_waits_for_room_.exchange(false))
                                         s->RoomMade();
                                     });
  image.Attach(*server);
  return server;
}

ImageServer::ImageServer(Image& image, int socket, uint32_t highest_version)
    : image_(image),
      socket_(socket),
      mailbox_("host mailbox"),
      highest_version_(std::clamp(highest_version, kLinkVersion, kLinkVersionRings)) {}

ImageServer::~ImageServer() {
  mailbox_.SetRemoteListener(nullptr, nullptr);
  if (ring_thread_.joinable()) {
    {
      std::lock_guard lock(ring_thread_mutex_);
      ring_stop_.store(true);
    }
    ring_thread_cv_.notify_all();
    RingKick(ring_->to_image);
    ring_thread_.join();
  }
  if (ring_ != nullptr) munmap(ring_, sizeof(RingPage));
  if (ring_fd_ >= 0) close(ring_fd_);
}

void ImageServer::Serve() {
  for (;;) {
    // With rings, a frame is taken off the socket and counted in one step
    // under the ring's lock, so that whoever drains the ring knows whether
    // a frame an entry names has come (see FrameWaiting).
    if (ring_ != nullptr) {
      pollfd p{socket_, POLLIN, 0};
      if (poll(&p, 1, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
    }
    Received r;
    {
      std::lock_guard lock(ring_mutex_);
      r = ReceiveFrame(socket_);
      if (r.result == Received::Result::kFrame || r.result == Received::Result::kMalformed) ++frames_received_;
    }
    if (r.fd >= 0) close(r.fd);  // the host passes no descriptors
    if (r.second_fd >= 0) close(r.second_fd);
    if (r.result == Received::Result::kClosed || r.result == Received::Result::kError) break;
    // The ring's entries from before this frame are taken before it is
    // served, and those after it wait until it has been.
    if (ring_ != nullptr) DrainAndWake();
    if (r.result == Received::Result::kMalformed) {
      Fail(r.frame, r.problem,
           r.problem == LinkStatus::kOversized
               ? "frame of " + std::to_string(r.size) + " bytes exceeds the " +
                     std::to_string(kMaxFrame) + "-byte limit"
               : "frame of " + std::to_string(r.size) + " bytes is shorter than the " +
                     std::to_string(kHeaderSize) + "-byte header");
    } else {
      Handle(r.frame);
    }
    {
      std::lock_guard lock(ring_mutex_);
      ++frames_served_;
    }
    if (ring_ != nullptr) DrainAndWake();
  }
  bool running;
  {
    std::lock_guard lock(state_mutex_);
    running = state_ != CoreState::kStopped;
  }
  if (running) image_.Stop();
}

void ImageServer::Handle(const Frame& f) {
  if (host_clock_) image_.Settle();
  switch (static_cast<FrameKind>(f.kind)) {
    case FrameKind::kHello: return Hello(f);
    case FrameKind::kPatchParameter: return PatchParameter(f);
    case FrameKind::kReadParameter: return ReadParameter(f);
    case FrameKind::kStart: return StartCore(f);
    case FrameKind::kStop: return StopCore(f);
    case FrameKind::kSendMessage: return SendMessage(f);
    case FrameKind::kRingDoorbell: return RingDoorbell(f);
    case FrameKind::kReadMemory: return ReadMemory(f);
    case FrameKind::kWriteMemory: return WriteMemory(f);
    case FrameKind::kQueryCore: return QueryCore(f);
    case FrameKind::kReadRegister: return ReadRegister(f);
    case FrameKind::kWriteRegister: return WriteRegister(f);
    case FrameKind::kAdvanceClock: return AdvanceClock(f);
    default: return Fail(f, LinkStatus::kUnknownKind, "unknown frame kind " + Hex(f.kind));
  }
}

void ImageServer::Reply(const Frame& request, LinkStatus status, const std::vector<uint8_t>& data,
                        int pass_fd, int second_fd) {
  std::lock_guard lock(send_mutex_);
  ReplyLocked(request, status, data, pass_fd, second_fd);
}

void ImageServer::ReplyLocked(const Frame& request, LinkStatus status, const std::vector<uint8_t>& data,
                              int pass_fd, int second_fd) {
  PayloadWriter w;
  w.U32(request.kind).U32(static_cast<uint32_t>(status)).Bytes(data.data(), data.size());
  SendFrame(socket_, Frame{static_cast<uint32_t>(FrameKind::kReply), request.tag, w.Take()}, pass_fd, second_fd);
}

void ImageServer::Fail(const Frame& request, LinkStatus status, const std::string& text) {
  Reply(request, status, std::vector<uint8_t>(text.begin(), text.end()));
}

bool ImageServer::NeedLength(const Frame& request, size_t size, bool exact) {
  const size_t got = request.payload.size();
  if (exact ? got == size : got >= size) return true;
  Fail(request, LinkStatus::kBadLength,
       std::string(FrameKindName(request.kind)) + " needs " + (exact ? "" : "at least ") +
           std::to_string(size) + " payload bytes, got " + std::to_string(got));
  return false;
}

void ImageServer::Send(FrameKind kind, const std::vector<uint8_t>& payload) {
  std::lock_guard lock(send_mutex_);
  if (!events_numbered_) {
    SendFrame(socket_, Frame{static_cast<uint32_t>(kind), 0, payload});
    return;
  }
  SendFrame(socket_, Frame{static_cast<uint32_t>(kind), ++events_sent_, payload});
}

bool ImageServer::PushEvent(RingKind kind, uint64_t payload, uint32_t value) {
  std::lock_guard lock(send_mutex_);
  if (!events_numbered_) return false;
  RingEntry e;
  e.kind = static_cast<uint32_t>(kind);
  e.sequence = events_sent_ + 1;
  e.payload = payload;
  e.value = value;
  if (RingPushOpen(ring_->to_host, e, to_host_) != RingPushed::kPushed) return false;
  ++events_sent_;
  return true;
}

void ImageServer::SetState(CoreState state, std::string_view reason) {
  {
    std::lock_guard lock(state_mutex_);
    state_ = state;
    state_reason_ = reason;
  }
  Send(FrameKind::kCoreState, PayloadWriter().U32(static_cast<uint32_t>(state)).Text(reason).Take());
  // A core that no longer runs ends the step it took: its clock goes to
  // the target directly, as a step on a stopped core does (after the
  // state, which the host hears of first). Without a core left to move,
  // the step is refused.
  if (state != CoreState::kRunning && step_under_way_.load()) {
    image_.FinishClockStep();
    if (step_under_way_.exchange(false)) AnswerStep(LinkStatus::kBadState, 0);
  }
}

void ImageServer::AnswerStep(LinkStatus status, uint64_t counter) {
  if (PushEvent(RingKind::kClockStep, counter, static_cast<uint32_t>(status))) return;
  Send(FrameKind::kClockStepped, PayloadWriter().U32(static_cast<uint32_t>(status)).U64(counter).Take());
}

void ImageServer::StepDone(void* server, uint64_t counter) {
  auto* self = static_cast<ImageServer*>(server);
  if (!self->step_under_way_.exchange(false)) return;  // refused meanwhile (SetState)
  {
    // The entries that came during the step are looked at again.
    std::lock_guard lock(self->ring_mutex_);
    self->looked_.store(self->ring_->to_image.head.load(std::memory_order_relaxed), std::memory_order_release);
  }
  self->AnswerStep(LinkStatus::kOk, counter);
  std::lock_guard lock(self->waker_mutex_);
  if (self->waker_ != nullptr) self->waker_(self->waker_argument_);
}

void ImageServer::ReportCoreState(CoreState state, std::string_view reason) { SetState(state, reason); }

void ImageServer::Console(std::string_view text) {
  Send(FrameKind::kConsole, PayloadWriter().Text(text).Take());
}

void ImageServer::RingHostDoorbell(uint32_t doorbell) {
  if (PushEvent(RingKind::kDoorbell, 0, doorbell)) return;
  Send(FrameKind::kDoorbell, PayloadWriter().U32(doorbell).Take());
}

// Runs under the mailbox's lock, on the core's thread: every message the
// core sends goes out at once (the outbox emptied a batch at a time, so
// the usual one message takes one look).
void ImageServer::SendOutbox() {
  soc::Reg128 batch[8];
  size_t taken;
  do {
    taken = mailbox_.RemotePopUpTo(batch, std::size(batch));
    for (size_t i = 0; i < taken; ++i) {
      const uint64_t payload = soc::Mailbox128::PayloadOf(batch[i]);
      const uint32_t endpoint = soc::Mailbox128::EndpointOf(batch[i]);
      if (PushEvent(RingKind::kMessage, payload, endpoint)) continue;
      Send(FrameKind::kMessage, PayloadWriter().U64(payload).U32(endpoint).Take());
    }
  } while (taken == std::size(batch));
}

void ImageServer::Hello(const Frame& f) {
  if (!NeedLength(f, 8, true)) return;
  PayloadReader in(f.payload);
  uint32_t low, high;
  in.U32(&low);
  in.U32(&high);
  // The highest version both sides speak.
  const uint32_t version = std::min(high, highest_version_);
  if (version < kLinkVersion || version < low) {
    return Fail(f, LinkStatus::kBadVersion,
                "image speaks link versions " + std::to_string(kLinkVersion) + ".." +
                    std::to_string(highest_version_) + ", host asked for " + std::to_string(low) + ".." +
                    std::to_string(high));
  }
  if (version == kLinkVersionRings && !OpenRings()) {
    return Fail(f, LinkStatus::kBadVersion, "the image cannot share a ring page; ask for version 1");
  }
  CoreState state;
  {
    std::lock_guard lock(state_mutex_);
    state = state_;
  }
  PayloadWriter w;
  w.U32(version).U32(static_cast<uint32_t>(state)).Fixed(image_.name(), 32);
  const auto& regions = arena_->regions();
  w.U32(static_cast<uint32_t>(regions.size()));
  for (size_t i = 0; i < regions.size(); ++i) {
    const soc::ArenaRegion& r = regions[i];
    w.U64(r.physical).U64(r.size).U64(arena_->file_offset(i));
    w.U32((r.host_shared ? kRegionShared : 0) | (r.cached_alias ? kRegionCachedAlias : 0));
    w.Fixed(r.name, 12);
  }
  // The events after this reply are numbered on version 2 (the host
  // counts them from the reply on), in the same step as the reply goes.
  std::lock_guard lock(send_mutex_);
  ReplyLocked(f, LinkStatus::kOk, w.Take(), arena_->fd(), version == kLinkVersionRings ? ring_fd_ : -1);
  events_numbered_ = version == kLinkVersionRings;
}

void ImageServer::PatchParameter(const Frame& f) {
  if (!NeedLength(f, 8, false)) return;
  PayloadReader in(f.payload);
  uint32_t tag, size;
  in.U32(&tag);
  in.U32(&size);
  if (in.remaining() != size) {
    return Fail(f, LinkStatus::kBadLength,
                "PATCH_PARAMETER says " + std::to_string(size) + " value bytes and carries " +
                    std::to_string(in.remaining()));
  }
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == CoreState::kRunning)
      return Fail(f, LinkStatus::kBadState, "boot parameters are patched while the core is stopped");
  }
  uint32_t held = 0;
  std::span<uint8_t> value = FindParameter(image_.BootParameters(), tag, &held);
  if (value.empty()) return Fail(f, LinkStatus::kNotFound, "no boot parameter '" + TagText(tag) + "'");
  if (held != size) {
    return Fail(f, LinkStatus::kBadArgument,
                "boot parameter '" + TagText(tag) + "' holds " + std::to_string(held) +
                    " bytes, not " + std::to_string(size));
  }
  in.Bytes(value.data(), size);
  Reply(f, LinkStatus::kOk, {});
}

void ImageServer::ReadParameter(const Frame& f) {
  if (!NeedLength(f, 4, true)) return;
  uint32_t tag;
  PayloadReader(f.payload).U32(&tag);
  uint32_t held = 0;
  std::span<uint8_t> value = FindParameter(image_.BootParameters(), tag, &held);
  if (value.empty()) return Fail(f, LinkStatus::kNotFound, "no boot parameter '" + TagText(tag) + "'");
  Reply(f, LinkStatus::kOk, std::vector<uint8_t>(value.begin(), value.end()));
}

void ImageServer::StartCore(const Frame& f) {
  if (!NeedLength(f, 0, true)) return;
  {
    std::lock_guard lock(state_mutex_);
    if (state_ == CoreState::kRunning) return Fail(f, LinkStatus::kBadState, "the core runs already");
  }
  std::string why;
  // The state goes to running before the core does, so that a halt the
  // core reports at once is not overwritten.
  SetState(CoreState::kRunning, "started by the host");
  LinkStatus status = image_.Start(&why);
  if (status != LinkStatus::kOk) {
    SetState(CoreState::kStopped, why);
    return Fail(f, status, why);
  }
  Reply(f, LinkStatus::kOk, {});
}

void ImageServer::StopCore(const Frame& f) {
  if (!NeedLength(f, 0, true)) return;
  bool running;
  {
    std::lock_guard lock(state_mutex_);
    running = state_ != CoreState::kStopped;
  }
  if (running) image_.Stop();
  SetState(CoreState::kStopped, "stopped by the host");
  Reply(f, LinkStatus::kOk, {});
}

void ImageServer::SendMessage(const Frame& f) {
  if (!NeedLength(f, 12, true)) return;
  PayloadReader in(f.payload);
  uint64_t payload;
  uint32_t endpoint;
  in.U64(&payload);
  in.U32(&endpoint);
  // Messages the ring holds from before this frame go first: while they
  // wait for room, so does this one.
  if (EarlierEntriesWait() || !mailbox_.RemoteQueue(soc::Mailbox128::Message(payload, endpoint), kHostBacklog))
    return Fail(f, LinkStatus::kFull, "mailbox and host queue are full");
  Reply(f, LinkStatus::kOk, {});
}

void ImageServer::RingDoorbell(const Frame& f) {
  if (!NeedLength(f, 4, true)) return;
  uint32_t doorbell;
  PayloadReader(f.payload).U32(&doorbell);
  LinkStatus status = image_.RingDoorbell(doorbell);
  if (status != LinkStatus::kOk)
    return Fail(f, status, "doorbell " + std::to_string(doorbell) + " is not taken");
  Reply(f, LinkStatus::kOk, {});
}

void ImageServer::ReadMemory(const Frame& f) {
  if (!NeedLength(f, 12, true)) return;
  PayloadReader in(f.payload);
  uint64_t physical;
  uint32_t length;
  in.U64(&physical);
  in.U32(&length);
  if (length > kMaxMemoryChunk)
    return Fail(f, LinkStatus::kBadArgument, "reads are at most " + std::to_string(kMaxMemoryChunk) + " bytes");
  const uint8_t* p = arena_->HostAddress(physical, length);
  if (p == nullptr)
    return Fail(f, LinkStatus::kBadArgument, Hex(physical) + "+" + std::to_string(length) + " is not memory");
  Reply(f, LinkStatus::kOk, std::vector<uint8_t>(p, p + length));
}

void ImageServer::WriteMemory(const Frame& f) {
  if (!NeedLength(f, 8, false)) return;
  PayloadReader in(f.payload);
  uint64_t physical;
  in.U64(&physical);
  const size_t length = in.remaining();
  uint8_t* p = arena_->HostAddress(physical, length);
  if (p == nullptr)
    return Fail(f, LinkStatus::kBadArgument, Hex(physical) + "+" + std::to_string(length) + " is not memory");
  in.Bytes(p, length);
  Reply(f, LinkStatus::kOk, {});
}

void ImageServer::QueryCore(const Frame& f) {
  if (!NeedLength(f, 0, true)) return;
  std::lock_guard lock(state_mutex_);
  Reply(f, LinkStatus::kOk, PayloadWriter().U32(static_cast<uint32_t>(state_)).Text(state_reason_).Take());
}

void ImageServer::ReadRegister(const Frame& f) {
  if (!NeedLength(f, 8, true)) return;
  uint64_t address;
  PayloadReader(f.payload).U64(&address);
  uint32_t value = 0;
  const LinkStatus status = image_.ReadRegister(address, &value);
  if (status != LinkStatus::kOk) return Fail(f, status, "no host register at " + Hex(address));
  Reply(f, LinkStatus::kOk, PayloadWriter().U32(value).Take());
}

void ImageServer::WriteRegister(const Frame& f) {
  if (!NeedLength(f, 12, true)) return;
  PayloadReader in(f.payload);
  uint64_t address;
  uint32_t value;
  in.U64(&address);
  in.U32(&value);
  const LinkStatus status = image_.WriteRegister(address, value);
  if (status != LinkStatus::kOk) return Fail(f, status, "no host register at " + Hex(address));
  image_.HostWrote();
  Reply(f, LinkStatus::kOk, {});
}

void ImageServer::AdvanceClock(const Frame& f) {
  if (!NeedLength(f, 8, true)) return;
  uint64_t ticks;
  PayloadReader(f.payload).U64(&ticks);
  uint64_t now = 0;
  const LinkStatus status = image_.AdvanceClock(ticks, &now);
  if (status == LinkStatus::kBadState) return Fail(f, status, "no core has run yet");
  if (status == LinkStatus::kBadArgument) return Fail(f, status, "the counter would pass 2^64 - 1");
  if (status != LinkStatus::kOk) return Fail(f, status, "the image's clock is not the host's to move");
  Reply(f, LinkStatus::kOk, PayloadWriter().U64(now).Take());
}

// ---- Version 2: the ring of host requests --------------------------------

bool ImageServer::OpenRings() {
  if (ring_ != nullptr) return true;  // a second hello shares the same page
  const int fd = memfd_create("link rings", MFD_CLOEXEC);
  if (fd < 0) return false;
  void* page = MAP_FAILED;
  if (ftruncate(fd, kRingPageBytes) == 0)
    page = mmap(nullptr, sizeof(RingPage), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (page == MAP_FAILED) {
    close(fd);
    return false;
  }
  ring_fd_ = fd;
  ring_ = new (page) RingPage();
  ring_thread_ = std::thread([this] { ServeRing(); });
  return true;
}

HostRing* ImageServer::host_ring() { return ring_ != nullptr ? this : nullptr; }

bool ImageServer::Written(uint32_t index) const {
  if (ring_closed_.load(std::memory_order_relaxed))
    return ring_->to_image.tail.load(std::memory_order_acquire) != index;
  return RingFilled(ring_->to_image, index);
}

// Takes entries while no core does (none started, or the last one
// stopped): spins a short while after each one, then sleeps on the ring's
// doorbell, which the host rings only when this side said it sleeps.
// While a core takes the ring itself (at its delivery points, spinning on
// the ring in its wait and then sleeping on the doorbell) this thread
// stands aside: it would only race the core for the ring's lock and keep
// a processor spinning, and a host push would have a second sleeper to
// wake. It then acts only for an entry that waited for room in the
// mailbox, once the core made some.
void ImageServer::ServeRing() {
  RingWaiter waiter;
  while (!ring_stop_.load()) {
    {
      std::unique_lock lock(ring_thread_mutex_);
      ring_thread_cv_.wait_for(lock, std::chrono::seconds(1), [&] {
        return ring_stop_.load() || !core_takes_ring_.load() || room_made_.load();
      });
    }
    if (ring_stop_.load()) break;
    if (core_takes_ring_.load()) {
      if (room_made_.exchange(false)) DrainAndWake();
      if (host_clock_) CheckStepPatience();
      continue;
    }
    // No core: read where the host was, take everything up to now (the
    // host may have put entries there before this thread looked), then
    // wait for it to move on.
    uint32_t seen = ring_->to_image.tail.load(std::memory_order_acquire);
    room_made_.store(false);
    DrainAndWake();
    for (;;) {
      // The doorbell read before the stop flag: a kick from the destructor
      // (after its stop) either shows here as the stop or ends the wait,
      // so a server that closes never waits out the patience.
      const uint32_t rung = ring_->to_image.doorbell.load(std::memory_order_seq_cst);
      if (ring_stop_.load() || core_takes_ring_.load()) break;
      const bool moved = waiter.WaitPastOrRung(ring_->to_image, seen, rung, std::chrono::seconds(1));
      if (!moved && !room_made_.exchange(false)) continue;
      seen = ring_->to_image.tail.load(std::memory_order_acquire);
      DrainAndWake();
    }
  }
}

void ImageServer::RoomMade() {
  {
    std::lock_guard lock(ring_thread_mutex_);
    room_made_.store(true);
  }
  ring_thread_cv_.notify_all();
  // A ring thread that sleeps on the doorbell (no core takes the ring).
  RingKick(ring_->to_image);
}

void ImageServer::DrainAndWake() {
  {
    std::lock_guard lock(ring_mutex_);
    // On the host's clock a core that takes the ring itself is only woken:
    // it takes the entries where its run settles, whenever they came, so
    // what they find does not depend on how fast either side runs.
    if (!host_clock_ || waker_ == nullptr) {
      DrainLocked();
    } else {
      // Entries that waited (for a frame, for room) may be taken now: the
      // core looks at them again.
      looked_.store(ring_->to_image.head.load(std::memory_order_relaxed), std::memory_order_release);
    }
  }
  // After the ring's lock: a core that tried the ring while it was held
  // (and counted it as busy) is woken here, and finds it free.
  std::lock_guard lock(waker_mutex_);
  if (waker_ != nullptr) waker_(waker_argument_);
}

HostRing::Took ImageServer::DrainFromCore(bool one) {
  std::unique_lock lock(ring_mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return Took::kBusy;
  return DrainLocked(one, /*from_core=*/true) ? Took::kEntry : Took::kNothing;
}

void ImageServer::SetWaker(void (*wake)(void*), void* argument) {
  {
    std::lock_guard waking(waker_mutex_);
    std::lock_guard lock(ring_mutex_);
    waker_ = wake;
    waker_argument_ = argument;
  }
  // The core that takes the ring comes or goes: the ring's thread stands
  // aside or takes over (a kick ends its sleep on the doorbell).
  {
    std::lock_guard lock(ring_thread_mutex_);
    core_takes_ring_.store(wake != nullptr);
  }
  ring_thread_cv_.notify_all();
  if (ring_ != nullptr) RingKick(ring_->to_image);
}

// Whether a frame is on the socket, not yet received: the host sends every
// frame before any entry it numbers after it, so an entry that names more
// frames than came and are coming is numbered wrong.
bool ImageServer::FrameWaiting() {
  pollfd p{socket_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

// For a SEND_MESSAGE frame: whether a message entry from before it still
// waits in the ring for room in the mailbox.
bool ImageServer::EarlierEntriesWait() {
  if (ring_ == nullptr) return false;
  std::lock_guard lock(ring_mutex_);
  RingEntry e;
  if (ring_closed_ || RingPeek(ring_->to_image, &e) != RingPop::kEntry) return false;
  const uint32_t frames_before = e.sequence - 1 - entries_taken_;
  return static_cast<int32_t>(frames_before - frames_served_) <= 0;
}

bool ImageServer::DrainLocked(bool one, bool from_core) {
  MailboxRing& ring = ring_->to_image;
  if (ring_closed_) {
    looked_.store(ring.tail.load(std::memory_order_acquire));
    return false;
  }
  bool took = false;
  for (;;) {
    if (step_under_way_.load()) {
      // What comes after a clock step waits until the step has ended
      // (StepDone has the core look again).
      looked_.store(ring.tail.load(std::memory_order_acquire), std::memory_order_release);
      return took;
    }
    if (took && one) {
      // The rest is for the next look (the core's, once it ran with this).
      looked_.store(ring.head.load(std::memory_order_relaxed), std::memory_order_release);
      return true;
    }
    RingEntry e;
    const RingPop got = RingPeek(ring, &e, /*look_at_tail=*/!took);
    if (got == RingPop::kEmpty) {
      // Looked up to the head (the tail may still be one behind it: an
      // entry taken by its stamp before its tail store was seen).
      looked_.store(ring.head.load(std::memory_order_relaxed), std::memory_order_release);
      return took;
    }
    if (got == RingPop::kCorrupt) {
      const uint32_t tail = ring.tail.load(std::memory_order_acquire);
      // The host's indexes cannot be trusted: the ring is closed, and the
      // host sends what it would have put there as frames.
      ring_closed_ = true;
      RingClose(ring);
      looked_.store(tail, std::memory_order_release);
      Console("the ring to the image is corrupt (head " + std::to_string(ring.head.load()) + ", tail " +
              std::to_string(tail) + "); it is closed, frames carry the link on");
      return took;
    }
    // Named only when something is said about it.
    const auto which = [&e] { return "ring entry " + std::to_string(e.sequence); };
    const uint32_t frames_before = e.sequence - 1 - entries_taken_;
    std::string dropped;
    if (e.kind != static_cast<uint32_t>(RingKind::kMessage) && e.kind != static_cast<uint32_t>(RingKind::kDoorbell) &&
        e.kind != static_cast<uint32_t>(RingKind::kClockStep)) {
      dropped = "unknown kind " + Hex(e.kind);
    } else if ((e.reserved[0] | e.reserved[1]) != 0) {
      dropped = "its reserved words are not zero";
    } else if (static_cast<int32_t>(frames_before - last_frames_before_) < 0) {
      dropped = "its sequence number is out of order";
    } else if (static_cast<int32_t>(frames_before - frames_served_) > 0) {
      // A frame from before it is still to be served.
      if (static_cast<int32_t>(frames_before - frames_received_) <= 0 || FrameWaiting()) {
        // Looked at every entry up to the tail, and at least at this one
        // (found by its stamp, its tail store perhaps not seen yet).
        const uint32_t tail = ring.tail.load(std::memory_order_acquire);
        const uint32_t past = ring.head.load(std::memory_order_relaxed) + 1;
        looked_.store(static_cast<int32_t>(tail - past) >= 0 ? tail : past, std::memory_order_release);
        return took;
      }
      dropped = "its sequence number names frames that were never sent";
    }
    if (!dropped.empty()) {
      RingDrop(ring);
      ++entries_taken_;
      Console(which() + " dropped: " + dropped);
      continue;
    }
    if (e.kind == static_cast<uint32_t>(RingKind::kMessage)) {
      const soc::Reg128 message = soc::Mailbox128::Message(e.payload, e.value);
      if (!mailbox_.RemoteQueue(message, kHostBacklog)) {
        // Raised before the second try, so that room made since the first
        // is not missed.
        ring_waits_for_room_.store(true);
        if (!mailbox_.RemoteQueue(message, kHostBacklog)) {
          // No room: the entry waits in the ring; the core looks again at
          // its next delivery point, and the ring's thread once the core
          // takes a message out of the inbox.
          looked_.store(ring.head.load(std::memory_order_relaxed), std::memory_order_release);
          return took;
        }
        ring_waits_for_room_.store(false);
      }
    } else if (e.kind == static_cast<uint32_t>(RingKind::kDoorbell)) {
      const LinkStatus status = image_.RingDoorbell(e.value);
      if (status != LinkStatus::kOk)
        Console(which() + ": doorbell " + std::to_string(e.value) + " is not taken (" + LinkStatusName(status) + ")");
    }
    RingDrop(ring);
    ++entries_taken_;
    last_frames_before_ = frames_before;
    took = true;
    if (e.kind == static_cast<uint32_t>(RingKind::kClockStep)) TakeStep(e.payload, from_core);
  }
}

void ImageServer::TakeStep(uint64_t ticks, bool from_core) {
  uint64_t now = 0;
  LinkStatus status = LinkStatus::kNotSupported;  // off the host's clock a step goes as a frame
  if (host_clock_ && from_core) {
    step_began_.store(std::chrono::steady_clock::now().time_since_epoch().count());
    step_under_way_.store(true);
    status = image_.BeginClockStep(ticks, &ImageServer::StepDone, this);
    if (status == LinkStatus::kOk) return;  // the core answers once it has settled at the target
    step_under_way_.store(false);
  } else if (host_clock_) {
    status = image_.AdvanceClock(ticks, &now);
  }
  AnswerStep(status, now);
}

void ImageServer::CheckStepPatience() {
  using Steady = std::chrono::steady_clock;
  const Steady::time_point now = Steady::now();
  // The patience runs only while the core makes no progress: a core still
  // working (a loaded machine running it slowly) is waited for, as a
  // clock moved on past it would leave out the frames and time-outs the
  // step holds, and a step served here would land where the core happened
  // to be. Read before the ring's lock (the image takes its own).
  const uint64_t progress = image_.CoreProgress();
  const bool moved = progress != step_progress_;
  step_progress_ = progress;
  if (step_under_way_.load()) {
    if (moved) {
      step_began_.store(now.time_since_epoch().count());
    } else if (now - Steady::time_point(Steady::duration(step_began_.load())) >= kStepPatience) {
      image_.FinishClockStep();
    }
    return;
  }
  std::lock_guard lock(ring_mutex_);
  RingEntry e;
  const uint32_t head = ring_->to_image.head.load(std::memory_order_relaxed);
  if (ring_closed_ || RingPeek(ring_->to_image, &e) != RingPop::kEntry ||
      e.kind != static_cast<uint32_t>(RingKind::kClockStep)) {
    waiting_step_ = UINT32_MAX;
    return;
  }
  if (waiting_step_ != head || moved) {
    waiting_step_ = head;
    waiting_since_ = now;
  } else if (now - waiting_since_ >= kStepPatience) {
    waiting_step_ = UINT32_MAX;
    DrainLocked(/*one=*/true);
  }
}

}  // namespace host
