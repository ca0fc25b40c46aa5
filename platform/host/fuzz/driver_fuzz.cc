// The host driver's side of the link against a hostile image: the first
// bytes are the HELLO reply's data (its memory layout, with the arena's
// descriptor, and for a reply that says version 2 a ring page), the rest
// frames the image sends afterwards (each a length byte, then the
// datagram; length 255 instead writes the next 36 bytes to the ring
// towards the host: an entry as it stands, then a u32 the tail moves on
// by, any number). The driver connects or refuses, takes every event, and
// closes, never trusting a region, a frame, an entry or an index.
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "host/frame.h"
#include "host/host_driver.h"
#include "host/mailbox_ring.h"

namespace {

constexpr size_t kArenaBytes = 1 << 20;

void Image(int socket, const uint8_t* data, size_t size) {
  host::Received hello = host::ReceiveFrame(socket);
  if (hello.result != host::Received::Result::kFrame) return;
  size_t at = 0, length = 0;
  if (size >= 2) {
    length = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    at = 2 + length;
  }
  std::vector<uint8_t> reply = {0x01, 0, 0, 0, 0, 0, 0, 0};  // HELLO, OK
  if (length > 0) reply.insert(reply.end(), data + 2, data + 2 + length);
  const int arena = memfd_create("driver-fuzz", MFD_CLOEXEC);
  if (arena >= 0 && ftruncate(arena, kArenaBytes) != 0) return (void)close(arena);
  uint32_t version = 0;
  if (length >= 4) std::memcpy(&version, data + 2, 4);
  int rings = -1;
  host::RingPage* page = nullptr;
  if (version == host::kLinkVersionRings) {
    rings = memfd_create("driver-fuzz rings", MFD_CLOEXEC);
    void* mapped = MAP_FAILED;
    if (rings >= 0 && ftruncate(rings, sizeof(host::RingPage)) == 0)
      mapped = mmap(nullptr, sizeof(host::RingPage), PROT_READ | PROT_WRITE, MAP_SHARED, rings, 0);
    if (mapped != MAP_FAILED) page = new (mapped) host::RingPage();
  }
  host::SendFrame(socket, host::Frame{0x80, hello.frame.tag, reply}, arena, rings);
  if (arena >= 0) close(arena);
  if (rings >= 0) close(rings);
  while (at < size) {
    const size_t n = std::min<size_t>(data[at], size - at - 1);
    if (data[at] == 255 && page != nullptr && n >= 36) {
      host::MailboxRing& ring = page->to_host;
      const uint32_t tail = ring.tail.load(std::memory_order_relaxed);
      std::memcpy(&ring.entries[tail % host::MailboxRing::kSlots], data + at + 1, 32);
      uint32_t moved;
      std::memcpy(&moved, data + at + 33, 4);
      ring.tail.store(tail + moved, std::memory_order_release);
      if (ring.sleeping.load() != 0) host::RingKick(ring);
      at += 37;
      continue;
    }
    host::SendDatagram(socket, std::vector<uint8_t>(data + at + 1, data + at + 1 + n));
    at += 1 + n;
  }
  if (page != nullptr) munmap(page, sizeof(host::RingPage));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  std::thread image([&] {
    Image(fds[1], data, size);
    shutdown(fds[1], SHUT_RDWR);
  });
  std::string error;
  std::unique_ptr<host::HostDriver> driver = host::HostDriver::Connect(fds[0], &error);
  if (driver) {
    for (host::Event e = driver->WaitEvent(std::chrono::milliseconds(50)); e.type != host::Event::Type::kClosed;
         e = driver->WaitEvent(std::chrono::milliseconds(50))) {
    }
    for (const soc::ArenaRegion& r : driver->arena().regions()) {
      uint8_t byte;
      driver->ReadShared(r.physical, &byte, 1);
    }
  } else if (error.empty()) {
    __builtin_trap();  // a refused hello says why (the driver closed its socket)
  }
  image.join();
  driver.reset();
  close(fds[1]);
  return 0;
}
