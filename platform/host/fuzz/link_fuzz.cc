// Feeds arbitrary frames to an image's side of the host link (the link-echo
// image served in this process) and checks that each gets exactly one reply
// and that the image goes on serving. The first input byte picks a request
// kind (or, from 0xF0 up, sends the rest as a raw datagram); the rest is
// the payload.
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "echo_image.h"
#include "host/frame.h"
#include "host/image_server.h"

namespace {

using host::FrameKind;

struct Link {
  host::EchoImage image;
  std::unique_ptr<host::ImageServer> server;
  std::thread serving;
  int host_fd = -1;
};

Link& TheLink() {
  static Link* link = [] {
    auto* l = new Link;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
    std::string error;
    l->server = host::ImageServer::Create(l->image, fds[1], &error);
    if (l->server == nullptr) {
      fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
    l->host_fd = fds[0];
    l->serving = std::thread([l] { l->server->Serve(); });
    l->serving.detach();  // serves for the life of the process
    return l;
  }();
  return *link;
}

constexpr FrameKind kKinds[] = {
    FrameKind::kHello,       FrameKind::kPatchParameter, FrameKind::kReadParameter, FrameKind::kStart,
    FrameKind::kStop,        FrameKind::kSendMessage,    FrameKind::kRingDoorbell,  FrameKind::kReadMemory,
    FrameKind::kWriteMemory, FrameKind::kQueryCore,      FrameKind::kReply,         FrameKind::kMessage,
    FrameKind::kReadRegister, FrameKind::kWriteRegister, FrameKind::kAdvanceClock,
};

// Reads frames until the reply with this tag; events on the way are fine.
void AwaitReply(int fd, uint32_t tag) {
  for (;;) {
    host::Received r = host::ReceiveFrame(fd);
    if (r.fd >= 0) close(r.fd);
    if (r.second_fd >= 0) close(r.second_fd);  // a version-2 hello's ring page
    if (r.result != host::Received::Result::kFrame) {
      // The image stopped serving, or sent what is not a frame.
      fprintf(stderr, "host_link_fuzz: awaiting the reply to tag %u the link gave %s (%zu bytes)\n", tag,
              r.result == host::Received::Result::kClosed      ? "its end"
              : r.result == host::Received::Result::kMalformed ? "a malformed frame"
                                                               : "an error",
              r.size);
      std::abort();
    }
    if (r.frame.kind == static_cast<uint32_t>(FrameKind::kReply) && r.frame.tag == tag) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Link& link = TheLink();
  static uint32_t next_tag = 1;
  if (size == 0) return 0;
  std::vector<uint8_t> datagram;
  uint32_t tag;
  if (data[0] >= 0xF0) {
    datagram.assign(data + 1, data + size);
    tag = 0;
    if (datagram.size() >= 8) std::memcpy(&tag, datagram.data() + 4, 4);
  } else {
    tag = next_tag++;
    host::Frame f{static_cast<uint32_t>(kKinds[data[0] % std::size(kKinds)]), tag,
                  std::vector<uint8_t>(data + 1, data + size)};
    datagram = host::Encode(f);
  }
  if (!host::SendDatagram(link.host_fd, datagram)) {
    perror("host_link_fuzz: the request could not be sent");
    std::abort();
  }
  AwaitReply(link.host_fd, tag);
  return 0;
}
