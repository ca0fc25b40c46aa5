#include "host/frame.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace host {

const char* FrameKindName(uint32_t kind) {
  switch (static_cast<FrameKind>(kind)) {
    case FrameKind::kHello: return "HELLO";
    case FrameKind::kPatchParameter: return "PATCH_PARAMETER";
    case FrameKind::kReadParameter: return "READ_PARAMETER";
    case FrameKind::kStart: return "START";
    case FrameKind::kStop: return "STOP";
    case FrameKind::kSendMessage: return "SEND_MESSAGE";
    case FrameKind::kRingDoorbell: return "RING_DOORBELL";
    case FrameKind::kReadMemory: return "READ_MEMORY";
    case FrameKind::kWriteMemory: return "WRITE_MEMORY";
    case FrameKind::kQueryCore: return "QUERY_CORE";
    case FrameKind::kReadRegister: return "READ_REGISTER";
    case FrameKind::kWriteRegister: return "WRITE_REGISTER";
    case FrameKind::kAdvanceClock: return "ADVANCE_CLOCK";
    case FrameKind::kReply: return "REPLY";
    case FrameKind::kMessage: return "MESSAGE";
    case FrameKind::kDoorbell: return "DOORBELL";
    case FrameKind::kCoreState: return "CORE_STATE";
    case FrameKind::kConsole: return "CONSOLE";
    case FrameKind::kClockStepped: return "CLOCK_STEPPED";
  }
  return "unknown";
}

const char* LinkStatusName(LinkStatus status) {
  switch (status) {
    case LinkStatus::kOk: return "OK";
    case LinkStatus::kBadLength: return "BAD_LENGTH";
    case LinkStatus::kOversized: return "OVERSIZED";
    case LinkStatus::kUnknownKind: return "UNKNOWN_KIND";
    case LinkStatus::kBadArgument: return "BAD_ARGUMENT";
    case LinkStatus::kNotFound: return "NOT_FOUND";
    case LinkStatus::kBadState: return "BAD_STATE";
    case LinkStatus::kFull: return "FULL";
    case LinkStatus::kNotSupported: return "NOT_SUPPORTED";
    case LinkStatus::kBadVersion: return "BAD_VERSION";
  }
  return "unknown";
}

const char* CoreStateName(CoreState state) {
  switch (state) {
    case CoreState::kStopped: return "stopped";
    case CoreState::kRunning: return "running";
    case CoreState::kHalted: return "halted";
  }
  return "unknown";
}

PayloadWriter& PayloadWriter::U32(uint32_t v) { return Bytes(&v, sizeof v); }

PayloadWriter& PayloadWriter::U64(uint64_t v) { return Bytes(&v, sizeof v); }

PayloadWriter& PayloadWriter::Bytes(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}

PayloadWriter& PayloadWriter::Fixed(std::string_view text, size_t size) {
  std::string field(text.substr(0, size));
  field.resize(size, '\0');
  return Bytes(field.data(), size);
}

bool PayloadReader::Bytes(void* out, size_t size) {
  if (remaining() < size) return false;
  std::memcpy(out, bytes_.data() + at_, size);
  at_ += size;
  return true;
}

bool PayloadReader::U32(uint32_t* v) { return Bytes(v, sizeof *v); }

bool PayloadReader::U64(uint64_t* v) { return Bytes(v, sizeof *v); }

std::string PayloadReader::Fixed(size_t size) {
  if (remaining() < size) size = remaining();
  std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), size);
  at_ += size;
  return text.substr(0, text.find('\0'));
}

std::string PayloadReader::Rest() {
  std::string text(reinterpret_cast<const char*>(bytes_.data() + at_), remaining());
  at_ = bytes_.size();
  return text;
}

std::vector<uint8_t> Encode(const Frame& frame) {
  PayloadWriter w;
  w.U32(frame.kind).U32(frame.tag).Bytes(frame.payload.data(), frame.payload.size());
  return w.Take();
}

bool SendDatagram(int socket, const std::vector<uint8_t>& datagram) {
  ssize_t n;
  do {
    n = send(socket, datagram.data(), datagram.size(), MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(datagram.size());
}

bool SendFrame(int socket, const Frame& frame, int pass_fd, int second_fd) {
  std::vector<uint8_t> datagram = Encode(frame);
  if (pass_fd < 0) return SendDatagram(socket, datagram);
  const int fds[2] = {pass_fd, second_fd};
  const size_t count = second_fd >= 0 ? 2 : 1;
  iovec iov{datagram.data(), datagram.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = CMSG_SPACE(count * sizeof(int));
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(count * sizeof(int));
  std::memcpy(CMSG_DATA(c), fds, count * sizeof(int));
  ssize_t n;
  do {
    n = sendmsg(socket, &msg, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(datagram.size());
}

Received ReceiveFrame(int socket) {
  Received r;
  // One receive buffer per thread, left uninitialised: a frame's bytes are
  // copied out of it by their count, so nothing is zeroed per frame.
  thread_local const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kMaxFrame]);
  iovec iov{buffer.get(), kMaxFrame};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  // MSG_TRUNC makes the call return the datagram's real size even when it
  // did not fit, which is how an oversized frame is told apart.
  do {
    n = recvmsg(socket, &msg, MSG_TRUNC | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return r;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof fd, sizeof fd);
        if (r.fd < 0) {
          r.fd = fd;
        } else if (r.second_fd < 0) {
          r.second_fd = fd;
        } else {
          close(fd);
        }
      }
    }
  }
  if (n == 0) {
    // Either the peer closed the link or it sent an empty datagram; only
    // the first leaves the socket hung up.
    pollfd p{socket, POLLRDHUP, 0};
    if (poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP)) != 0) {
      r.result = Received::Result::kClosed;
      return r;
    }
  }
  r.size = static_cast<size_t>(n);
  const size_t got = std::min(r.size, kMaxFrame);
  if (got >= 4) std::memcpy(&r.frame.kind, buffer.get(), 4);
  if (got >= 8) std::memcpy(&r.frame.tag, buffer.get() + 4, 4);
  if (r.size < kHeaderSize || r.size > kMaxFrame) {
    r.result = Received::Result::kMalformed;
    r.problem = r.size < kHeaderSize ? LinkStatus::kBadLength : LinkStatus::kOversized;
    return r;
  }
  r.frame.payload.assign(buffer.get() + kHeaderSize, buffer.get() + r.size);
  r.result = Received::Result::kFrame;
  return r;
}

}  // namespace host
