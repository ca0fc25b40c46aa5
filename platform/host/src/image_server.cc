#include "host/image_server.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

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
                                                 bool host_clock) {
  std::unique_ptr<ImageServer> server(new ImageServer(image, socket));
  server->host_clock_ = host_clock;
  server->arena_ = soc::Arena::Create(image.MemoryLayout(), soc::Arena::Placement::kAtPhysical, error);
  if (server->arena_ == nullptr) return nullptr;
  server->mailbox_.SetRemoteListener([s = server.get()] { s->SendOutbox(); }, nullptr);
  image.Attach(*server);
  return server;
}

ImageServer::ImageServer(Image& image, int socket)
    : image_(image), socket_(socket), mailbox_("host mailbox") {}

ImageServer::~ImageServer() { mailbox_.SetRemoteListener(nullptr, nullptr); }

void ImageServer::Serve() {
  for (;;) {
    Received r = ReceiveFrame(socket_);
    if (r.fd >= 0) close(r.fd);  // the host passes no descriptors
    if (r.result == Received::Result::kClosed || r.result == Received::Result::kError) break;
    if (r.result == Received::Result::kMalformed) {
      Fail(r.frame, r.problem,
           r.problem == LinkStatus::kOversized
               ? "frame of " + std::to_string(r.size) + " bytes exceeds the " +
                     std::to_string(kMaxFrame) + "-byte limit"
               : "frame of " + std::to_string(r.size) + " bytes is shorter than the " +
                     std::to_string(kHeaderSize) + "-byte header");
      continue;
    }
    Handle(r.frame);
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
                        int pass_fd) {
  PayloadWriter w;
  w.U32(request.kind).U32(static_cast<uint32_t>(status)).Bytes(data.data(), data.size());
  std::lock_guard lock(send_mutex_);
  SendFrame(socket_, Frame{static_cast<uint32_t>(FrameKind::kReply), request.tag, w.Take()}, pass_fd);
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
  SendFrame(socket_, Frame{static_cast<uint32_t>(kind), 0, payload});
}

void ImageServer::SetState(CoreState state, std::string_view reason) {
  {
    std::lock_guard lock(state_mutex_);
    state_ = state;
    state_reason_ = reason;
  }
  Send(FrameKind::kCoreState, PayloadWriter().U32(static_cast<uint32_t>(state)).Text(reason).Take());
}

void ImageServer::ReportCoreState(CoreState state, std::string_view reason) { SetState(state, reason); }

void ImageServer::Console(std::string_view text) {
  Send(FrameKind::kConsole, PayloadWriter().Text(text).Take());
}

void ImageServer::RingHostDoorbell(uint32_t doorbell) {
  Send(FrameKind::kDoorbell, PayloadWriter().U32(doorbell).Take());
}

// Runs under the mailbox's lock, on the core's thread: every message the
// core sends goes out at once.
void ImageServer::SendOutbox() {
  while (std::optional<soc::Reg128> m = mailbox_.RemotePop()) {
    Send(FrameKind::kMessage, PayloadWriter()
                                  .U64(soc::Mailbox128::PayloadOf(*m))
                                  .U32(soc::Mailbox128::EndpointOf(*m))
                                  .Take());
  }
}

void ImageServer::Hello(const Frame& f) {
  if (!NeedLength(f, 8, true)) return;
  PayloadReader in(f.payload);
  uint32_t low, high;
  in.U32(&low);
  in.U32(&high);
  if (kLinkVersion < low || kLinkVersion > high) {
    return Fail(f, LinkStatus::kBadVersion,
                "image speaks link version " + std::to_string(kLinkVersion) + ", host asked for " +
                    std::to_string(low) + ".." + std::to_string(high));
  }
  CoreState state;
  {
    std::lock_guard lock(state_mutex_);
    state = state_;
  }
  PayloadWriter w;
  w.U32(kLinkVersion).U32(static_cast<uint32_t>(state)).Fixed(image_.name(), 32);
  const auto& regions = arena_->regions();
  w.U32(static_cast<uint32_t>(regions.size()));
  for (size_t i = 0; i < regions.size(); ++i) {
    const soc::ArenaRegion& r = regions[i];
    w.U64(r.physical).U64(r.size).U64(arena_->file_offset(i));
    w.U32((r.host_shared ? kRegionShared : 0) | (r.cached_alias ? kRegionCachedAlias : 0));
    w.Fixed(r.name, 12);
  }
  Reply(f, LinkStatus::kOk, w.Take(), arena_->fd());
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
  if (!mailbox_.RemoteQueue(soc::Mailbox128::Message(payload, endpoint), kHostBacklog))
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

}  // namespace host
