// Endpoint 6 "bexlor_msg" of a booted Bexlor image fed arbitrary host
// input. The image is served on a thread of this process behind a real
// host link, its diagnostics answered and its shared buffers set up
// (every SPI, two UARTs, two audio serial ports, both DPAs and the
// microphone); then each 24-byte record of an input is one of:
//   0  a message: bytes 4..11 are the payload, sent as they are
//   1  a shim configuration: bytes 4..23 written at segment-list entry
//      bytes 2..3 (mode, FIFO size, trigger, limit); unless byte 1 is
//      0xFF the FIFO size is 1024 bytes, or with byte 1's bit 0 a small
//      FIFO of 4 to 64 bytes

//   2  a buffer descriptor at entry bytes 2..3: byte 1 its flags, byte 4
//      its segment count (0 to 4), then per segment a u16 offset (in 8-byte
//      units) and a u16 length into the host's data buffer
// After the messages (before a record that writes the segment list, and at
// the end of the input) the host pings the control channel and reads every
// reply up to the ping's: each must be a reply the protocol has (101 to
// 105, errors 2, 3, 4, 5 and 8). The image may stop only where a host
// input is fatal by design (the FIFO pool, the tunable tables, an entry
// past the segment list, a segment where no memory is, a queued buffer's
// segments rewritten while the shim still moves them); any other
// stop, a broken link or a reply outside the protocol aborts the run.
//
// Host buffer addresses (pages of the crash text buffer and the tunable
// tables) are folded into the host's data buffer, and the entry a
// configure or queue request names into the segment list and a little
// past it: inputs that stop the image by design at once would leave the
// rest unexplored.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bexlor_image.h"
#include "host/bexlor_host.h"
#include "host/image_server.h"

namespace {

using ::bexlor::Message;

constexpr size_t kRecord = 24;
constexpr size_t kMaxRecords = 12;
constexpr uint32_t kDataSize = 256 * 1024;
constexpr uint8_t kSyncTag = 0xEE;
// Stops a host input may cause by design.
constexpr const char* kDesignedStops[] = {
    "Fifo allocation overflow",    "Fifo size request not valid", "Attempt to reconfigure Shim",
    "Invalid tunable buffer size", "Invalid tunable size",        "Attempt to retrieve DMA buffer outside of segment list.",
    "cannot map buffer page",      "Page Offset should be zero",
};

[[noreturn]] void Abort(const std::string& why) {
  fprintf(stderr, "bexlor_endpoint_fuzz: %s\n", why.c_str());
  std::abort();
}

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The image, its server thread and the host's side of the link.
class Session {
 public:
  Session() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) Abort("socketpair");
    image_fd_ = fds[1];
    std::string error;
    server_ = host::ImageServer::Create(image_, image_fd_, &error);
    if (server_ == nullptr) Abort(error);
    serving_ = std::thread([this] { server_->Serve(); });
    std::unique_ptr<host::HostDriver> driver = host::HostDriver::Connect(fds[0], &error);
    if (driver == nullptr) Abort(error);
    host_ = host::bexlor::BexlorHost::Boot(std::move(driver), nullptr, &error);
    if (host_ == nullptr) Abort(error);
    host::bexlor::Client& c = host_->client();
    if (!c.SetUp({5, 2, 2, 2, 0, 0, 0, 1})) Abort(c.error());
    const std::vector<uint8_t> zeros(kDataSize, 0);
    data_ = c.Buffer(kDataSize, &zeros);
    if (data_ == 0) Abort("no shared memory for the data buffer");
  }
  ~Session() {
    host_.reset();  // closing the link ends Serve()
    serving_.join();
    server_.reset();
    close(image_fd_);
  }

  bool stopped() const { return stopped_; }

  // Messages go out back to back; before the host writes the segment
  // list, and at the end of an input, it waits for all their replies, so
  // that the image reads the list as the input says.
  void Record(const uint8_t* r) {
    if (r[0] % 3 == 0) return Send(r + 4);
    Sync();
    if (r[0] % 3 == 1) {
      Configuration(U16(r + 2), r[1], r + 4);
    } else {
      Descriptor(U16(r + 2), r[1], r + 4);
    }
  }

  void Sync() {
    if (!pending_ || stopped_) return;
    pending_ = false;
    host_->driver().SendMessage(::bexlor::kEndpoint, ::bexlor::Encode({0, kSyncTag, ::bexlor::kPing, 0, 0}));
    Drain();
  }

 private:
  uint32_t Entry(uint16_t index) const { return index % host::bexlor::Client::kListEntries; }

  void Write(uint16_t index, const uint8_t* bytes, size_t size) {
    const uint64_t at = host_->client().segment_list() + uint64_t{Entry(index)} * ::bexlor::kSegmentEntry;
    uint8_t entry[::bexlor::kShimConfigBytes] = {};
    memcpy(entry, bytes, size);
    host_->driver().WriteShared(at, entry, sizeof entry);
  }

  void Configuration(uint16_t index, uint8_t how, const uint8_t* c) {
    uint8_t entry[20];
    memcpy(entry, c, sizeof entry);
    uint32_t fifo;
    memcpy(&fifo, entry + 8, 4);
    if (how != 0xFF) fifo = (how & 1) != 0 ? 4 * (1 + fifo % 16) : 1024;
    memcpy(entry + 8, &fifo, 4);
    Write(index, entry, sizeof entry);
  }

  void Descriptor(uint16_t index, uint8_t flags, const uint8_t* d) {
    const uint32_t count = d[0] % 5;
    std::vector<uint8_t> bytes(::bexlor::kDescriptorHeader + count * ::bexlor::kSegmentEntry, 0);
    const uint32_t flag_word = flags;
    memcpy(bytes.data() + ::bexlor::kDescriptorFlags, &flag_word, 4);
    memcpy(bytes.data() + ::bexlor::kDescriptorCount, &count, 4);
    for (uint32_t s = 0; s < count; ++s) {
      const uint32_t offset = (U16(d + 1 + 4 * s) * 8u) % kDataSize;
      const uint32_t length = std::min<uint32_t>(U16(d + 3 + 4 * s), kDataSize - offset);
      const uint64_t address = data_ + offset;
      memcpy(bytes.data() + ::bexlor::kDescriptorHeader + s * ::bexlor::kSegmentEntry, &address, 8);
      memcpy(bytes.data() + ::bexlor::kDescriptorHeader + s * ::bexlor::kSegmentEntry + 8, &length, 4);
    }
    const uint64_t room = (host::bexlor::Client::kListEntries - Entry(index)) * uint64_t{::bexlor::kSegmentEntry};
    host_->driver().WriteShared(host_->client().segment_list() + uint64_t{Entry(index)} * ::bexlor::kSegmentEntry,
                                bytes.data(), std::min<uint64_t>(bytes.size(), room));
  }

  void Send(const uint8_t* p) {
    uint64_t payload;
    memcpy(&payload, p, 8);
    Message m = ::bexlor::Decode(payload);
    if (m.channel == 0 && m.type == ::bexlor::kSet &&
        (m.flags == ::bexlor::kCrashTextPage || m.flags == ::bexlor::kWrapperTunablePage ||
         m.flags == ::bexlor::kShimTunablePage)) {
      m.arg = static_cast<uint32_t>(data_ / 4096 + m.arg % (kDataSize / 4096));
    } else if (m.type == ::bexlor::kConfigure || m.type == ::bexlor::kQueue) {
      m.arg %= host::bexlor::Client::kListEntries + 16;
    }
    host_->driver().SendMessage(::bexlor::kEndpoint, ::bexlor::Encode(m));
    pending_ = true;
  }

  // Every reply up to the control channel's answer to the sync ping.
  void Drain() {
    host::HostDriver& d = host_->driver();
    const auto deadline = std::chrono::steady_clock::now() + host::HostDriver::kDefaultPatience;
    for (;;) {
      std::optional<host::Event> e = d.WaitMessage(std::chrono::milliseconds(20), ::bexlor::kEndpoint);
      if (!e) {
        if (Stopped()) return;
        if (std::chrono::steady_clock::now() > deadline) Abort("the image stopped answering");
        continue;
      }
      const Message r = ::bexlor::Decode(e->payload);
      if (r.type < ::bexlor::kAck || r.type > ::bexlor::kPosition) Abort("reply code " + std::to_string(r.type));
      if (r.type == ::bexlor::kError && r.flags != ::bexlor::kErrUnknownType && r.flags != ::bexlor::kErrRefused &&
          r.flags != ::bexlor::kErrNoTag && r.flags != ::bexlor::kErrState && r.flags != ::bexlor::kErrNoSlot) {
        Abort("error code " + std::to_string(r.flags));
      }
      if (r.channel == 0 && r.tag == kSyncTag && r.type == ::bexlor::kAck) return;
    }
  }

  // A core that halted must have stopped for a designed reason.
  bool Stopped() {
    host::Reply r = host_->driver().QueryCore();
    if (!r.ok() || r.data.size() < 4) Abort("the link broke");
    uint32_t state;
    memcpy(&state, r.data.data(), 4);
    if (state == static_cast<uint32_t>(host::CoreState::kRunning)) return false;
    const std::string reason(r.data.begin() + 4, r.data.end());
    for (const char* designed : kDesignedStops) {
      if (reason.find(designed) != std::string::npos) return stopped_ = true;
    }
    Abort("the image stopped: " + reason);
  }

  bexlor::BexlorImage image_;
  int image_fd_ = -1;
  std::unique_ptr<host::ImageServer> server_;
  std::thread serving_;
  std::unique_ptr<host::bexlor::BexlorHost> host_;
  uint64_t data_ = 0;
  bool pending_ = false;  // messages sent whose replies were not all read
  bool stopped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kRecord * kMaxRecords) size = kRecord * kMaxRecords;
  // One booted image serves inputs until one stops it (booting dominates
  // the cost of an input).
  static std::unique_ptr<Session> session;
  if (session == nullptr || session->stopped()) {
    session.reset();
    session = std::make_unique<Session>();
  }
  for (size_t at = 0; at + kRecord <= size && !session->stopped(); at += kRecord) session->Record(data + at);
  session->Sync();
  return 0;
}
