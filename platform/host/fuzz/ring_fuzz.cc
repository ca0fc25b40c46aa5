// Feeds arbitrary entries to the image's side of link version 2's ring (a
// link-echo image served in this process, a fresh link per input) and
// checks that the image goes on serving: after them a frame is answered
// and a message through the ring (or, once the image closed the ring, a
// frame) comes back. The input is records of one control byte and a
// 32-byte entry: bit 0 of the control byte keeps the entry's own sequence
// number (else it gets the one that comes next), bit 1 pushes a frame
// after it, bit 2 writes the ring's tail from the entry's payload (indexes
// as a broken host writes them).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

#include "echo_image.h"
#include "host/frame.h"
#include "host/host_driver.h"
#include "host/image_server.h"
#include "host/mailbox_ring.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  host::EchoImage image;
  std::string error;
  std::unique_ptr<host::ImageServer> server = host::ImageServer::Create(image, fds[1], &error);
  if (server == nullptr) std::abort();
  std::thread serving([&] { server->Serve(); });
  {
    std::unique_ptr<host::HostDriver> driver = host::HostDriver::Connect(fds[0], &error, false, host::kLinkVersionRings);
    if (driver == nullptr || driver->ring_page() == nullptr || !driver->Start().ok()) std::abort();
    constexpr size_t kRecord = 1 + sizeof(host::RingEntry);
    bool wrote_indexes = false;
    for (size_t at = 0; at + kRecord <= size && at < 64 * kRecord; at += kRecord) {
      const uint8_t control = data[at];
      host::RingEntry e;
      std::memcpy(&e, data + at + 1, sizeof e);
      if ((control & 1) == 0) e.sequence = driver->next_sequence();
      // Not the echo image's endpoints that read memory: its halt is no
      // fault of the ring.
      if (e.kind == static_cast<uint32_t>(host::RingKind::kMessage) && (e.value == 1 || e.value == 2)) e.value = 9;
      if ((control & 4) != 0) {
        driver->ring_page()->to_image.tail.store(static_cast<uint32_t>(e.payload));
        wrote_indexes = true;
        host::RingKick(driver->ring_page()->to_image);
      } else {
        driver->PushRawEntry(e);  // a full or closed ring refuses it
      }
      if ((control & 2) != 0 && !driver->QueryCore().ok()) std::abort();
    }
    if (!driver->QueryCore().ok()) std::abort();
    // Messages to endpoint 9 come back as they went; the entries above may
    // have sent others first, and doorbells nobody takes. A frame always
    // gets through; the ring does unless the input wrote its indexes (the
    // entries the image then found are numbered as the host never did, so
    // the ones after them are dropped as out of order).
    const auto echoed = [&](uint64_t mark) {
      for (;;) {
        std::optional<host::Event> e = driver->WaitMessage(std::chrono::seconds(10), 9);
        if (!e) return false;
        if (e->payload == mark) return true;
      }
    };
    const uint64_t by_frame = 0xF00D'0000'0000'0001u;
    const host::Reply sent = driver->Request(host::FrameKind::kSendMessage,
                                             host::PayloadWriter().U64(by_frame).U32(9).Take());
    if (!sent.ok() || !echoed(by_frame)) {
      fprintf(stderr, "the image stopped answering frames\n");
      std::abort();
    }
    const uint64_t by_ring = 0xF00D'0000'0000'0002u;
    if (!wrote_indexes && (!driver->SendMessage(9, by_ring).ok() || !echoed(by_ring))) {
      fprintf(stderr, "the image stopped taking its ring\n");
      std::abort();
    }
  }
  serving.join();
  server.reset();
  close(fds[1]);
  return 0;
}
