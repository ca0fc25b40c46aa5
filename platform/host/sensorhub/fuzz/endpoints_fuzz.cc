// The booted sensor hub's host endpoints fed arbitrary host input: the
// image is served on a thread of this process behind a real host link on
// the host's clock (so the fuzzer sees the firmware's code and every run is
// the same), brought up as the host driver does it (both ends' waits
// sleep at once); then each record of an input goes to one service's
// connection:
//   byte 0  the service (its endpoint and connection, by kServices)
//   byte 1  the form: 0 a kind-1 command, 1 sub-packets as they are (the
//           endpoint adapter's walk), 2 a kind-3 command with host buffers,
//           3 a mailbox word to the service's endpoint, 4 a camera link's
//           72-byte ring descriptor (property 211 of "dorvanecontrol")
//   bytes 2-3  the operation (forms 0-2), the mailbox type (form 3) or the
//           link's kind (form 4)
//   byte 4  n, then n bytes: the input, sub-packets, mailbox payload or
//           descriptor
// Every command must be answered with a status, every kind-3 reply must
// claim no more than its output buffer, and after each record the
// connection must still answer. The image may stop only where a host input
// is fatal by design (kDesignedStops); any other
// stop, a missing reply or a corrupt to-host ring aborts the run.
//
// Sub-packets of kind 3 in form 1 are sent as kind 1 (host buffers at
// addresses the image cannot map stop it by design, and form 2 gives them
// buffers it can); descriptor addresses are folded into a shared buffer
// and the camera side's doorbell page.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "host/image_server.h"
#include "host/mailbox_ring.h"
#include "host/sensorhub_host.h"
#include "sensorhub_image.h"
#include "sensorhub_layout.h"
#include "simcore/core.h"

namespace {

using namespace host::sensorhub;

// A service and where the host reaches it: the endpoint and either the
// connection (a routed endpoint's subchannel) or the service's announced id.
struct Service {
  const char* endpoint;
  const char* announced;  // null: `connection` is the subchannel
  uint32_t connection;
};
constexpr Service kServices[] = {
    {"misc", nullptr, 0},                          // KavrenApp
    {"misc", nullptr, 1},                          // dorvanecontrol: the camera links
    {"misc", nullptr, 2},                          // i2c
    {"misc", nullptr, 3},                          // baseband
    {"aggregate1", nullptr, 0},                    // gesture
    {"aggregate1", nullptr, 1},                    // orientation
    {"aggregate1", nullptr, 2},                    // wakehint
    {"aggregate2", nullptr, 0},                    // vantrel
    {"accel", "accel", 0},                         // the sensors' properties
    {"gyro", "gyro", 0},
    {"compass", "compass", 0},
    {"pressure", "pressure", 0},
    {"zvl", "zvl", 0},                             // the motion service, its sample buffers
    {"devmotion", "devmotion", 0},
    {"devmotion6", "devmotion6", 0},
    {"devmotion10", "devmotion10", 0},
    {"profile", "profile", 0},
    {"prox", "prox", 0},
    {"als", "als", 0},
    {"als2", "als2", 0},
    {"lumbre-voicetrigger", "lumbre-voicetrigger", 0},
    {"lumbre-audio", "lumbre-audio", 0},
    {"ttw", "ttw", 0},                             // touch
    {"wireless_chrg", "wireless_chrg", 0},
};
constexpr size_t kServiceCount = sizeof kServices / sizeof kServices[0];
constexpr size_t kMaxRecords = 8;
constexpr uint32_t kShared = 16384;  // the host buffers and link rings
constexpr uint16_t kUnknownOperation = 0x1234;
constexpr uint32_t kLinkProperty = 211;
// Stops a host input may cause by design: the application's diagnostic
// panics (scheduled or at once), a main loop stalled past its watchdog, an
// I2C request with the fatal flag whose transfer failed.
constexpr const char* kDesignedStops[] = {"scheduled panic", "user panic: ", "No pulse on ", "I2C slave error"};

[[noreturn]] void Abort(const std::string& why) {
  std::fprintf(stderr, "host_sensorhub_endpoints_fuzz: %s\n", why.c_str());
  std::abort();
}

std::vector<uint8_t> Word32(uint32_t v) {
  std::vector<uint8_t> b(4);
  std::memcpy(b.data(), &v, 4);
  return b;
}

// The image, its server thread and the host's side of the link.
class Session {
 public:
  Session() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) Abort("socketpair");
    image_fd_ = fds[1];
    std::string error;
    server_ = host::ImageServer::Create(image_, image_fd_, &error, true);
    if (server_ == nullptr) Abort(error);
    serving_ = std::thread([this] { server_->Serve(); });
    std::unique_ptr<host::HostDriver> driver = host::HostDriver::Connect(fds[0], &error, true);
    if (driver == nullptr) Abort(error);
    // The services announce themselves once the image says it is ready.
    host_ = SensorHubHost::Boot(std::move(driver), nullptr,
                                [this](const std::string& line) {
                                  if (line.find("LUMBRE IS READY") != std::string::npos) ready_ = true;
                                },
                                &error);
    if (host_ == nullptr) Abort(error);
    if (!host_->driver().WaitUntil([this] { return ready_.load(); })) Abort("the image never said it was ready");
    const std::optional<uint64_t> at = host_->driver().AllocShared(kShared);
    if (!at) Abort("no shared memory for the host buffers");
    shared_ = *at;
    for (const auto& [n, e] : host_->endpoints()) {
      std::vector<RingEntry> entries;
      if (!host_->TakeEntries(*host_->endpoint(e.name), 0, &entries)) Abort(host_->error());
      for (const RingEntry& r : entries) {
        Buffer b;
        Announcement a;
        if (ParseBuffer(r.payload, &b, &error) && !b.packets.empty() && AnnouncementOf(b.packets[0], &a))
          ids_[a.name] = a.id;
      }
    }
  }
  ~Session() {
    host_.reset();  // closing the link ends Serve()
    serving_.join();
    server_.reset();
    close(image_fd_);
  }

  bool stopped() const { return stopped_; }

  void Record(const uint8_t* r, const uint8_t* payload, size_t n) {
    const Service& s = kServices[r[0] % kServiceCount];
    HubEndpoint& e = *host_->endpoint(s.endpoint);
    const uint32_t connection = s.announced != nullptr ? ids_.at(s.announced) : s.connection;
    const uint16_t type = static_cast<uint16_t>(r[2] | r[3] << 8);
    const std::vector<uint8_t> bytes(payload, payload + n);
    switch (r[1] % 5) {
      case 0:
        Command(e, connection, type, bytes);
        break;
      case 1:
        Raw(e, connection, bytes);
        break;
      case 2:
        HostBuffers(e, connection, type, bytes, r[4]);
        break;
      case 3:
        Mailbox(e, type, bytes);
        break;
      default:
        Link(type, bytes);
        break;
    }
    if (stopped_) return;
    // The connection still answers, and what else came is read.
    Command(e, connection, kUnknownOperation, {});
    std::vector<RingEntry> left;
    if (!stopped_ && !host_->TakeEntries(e, 0, &left)) Abort(host_->error());
    for (const RingEntry& entry : left) (void)DescribeEntry(entry);
    e.messages.clear();
  }

 private:
  // One command and its reply: a status must come.
  void Command(HubEndpoint& e, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input) {
    uint32_t status = 0;
    std::vector<uint8_t> out;
    if (!host_->Command(e, connection, type, input, &status, &out) && !Stopped()) Abort(host_->error());
  }

  // The bytes after a buffer header as the sub-packets they make, padded to
  // the smallest buffer the adapter takes; a kind-3 one is sent as kind 1.
  void Raw(HubEndpoint& e, uint32_t connection, const std::vector<uint8_t>& packets) {
    std::vector<uint8_t> buffer = RawBuffer(++e.sequence, {});
    const size_t header = buffer.size();
    buffer.insert(buffer.end(), packets.begin(), packets.end());
    if (buffer.size() < header + 24 + 4) buffer.resize(header + 24 + 4, 0);
    for (size_t at = header; buffer.size() - at >= 24;) {
      if ((buffer[at + 5] >> 4) == 3) buffer[at + 5] = static_cast<uint8_t>(1 << 4 | (buffer[at + 5] & 0xF));
      uint32_t length;
      std::memcpy(&length, buffer.data() + at, 4);
      if (length > buffer.size() - at - 24) break;
      at += 24 + length;
    }
    if (!host_->Send(e, connection, buffer) && !Stopped()) Abort(host_->error());
  }

  // A kind-3 command: the input in the shared buffer's first half, an
  // output of 16 x `out` bytes in its second.
  void HostBuffers(HubEndpoint& e, uint32_t connection, uint16_t type, const std::vector<uint8_t>& input, uint8_t out) {
    const uint32_t output_size = std::min<uint32_t>(16u * out, kShared / 2);
    if (!input.empty()) host_->driver().WriteShared(shared_, input.data(), input.size());
    const uint16_t tag = host_->NextTag(e);
    const std::vector<uint8_t> b =
        HostBuffersCommand(++e.sequence, type, tag, output_size != 0 ? shared_ + kShared / 2 : 0, output_size, shared_,
                           static_cast<uint32_t>(input.size()));
    RingEntry reply;
    if (!host_->Send(e, connection, b) || !host_->AwaitReply(e, tag, &reply)) {
      if (!Stopped()) Abort(host_->error());
      return;
    }
    Buffer parsed;
    std::string error;
    uint32_t status = 0;
    std::vector<uint8_t> payload;
    if (!ParseBuffer(reply.payload, &parsed, &error) || !ReplyOf(parsed.packets.at(0), &status, &payload))
      Abort("a kind-3 reply that does not parse");
    uint32_t written = 0;
    if (payload.size() >= 20) std::memcpy(&written, payload.data() + 16, 4);
    if (written > output_size) Abort("a kind-3 reply claims more than its output buffer");
  }

  // A mailbox word; an endpoint put to sleep is woken again.
  void Mailbox(HubEndpoint& e, uint16_t type, const std::vector<uint8_t>& bytes) {
    uint64_t payload = 0;
    for (size_t i = 0; i < bytes.size() && i < 6; ++i) payload |= uint64_t{bytes[i]} << 8 * i;
    const uint32_t t = type & 0xFF;
    if (!host_->SendMessage(e, t, payload) && !Stopped()) Abort(host_->error());
    if (t == kAsleep && !stopped_ && !host_->WakeEndpoint(e) && !Stopped()) Abort(host_->error());
  }

  // Property 211 of "dorvanecontrol": a descriptor of the link's kind
  // whose doorbell lies on the camera side's doorbell page and whose ring
  // lies in the shared buffer (the sizes as they come).
  void Link(uint16_t kind, const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> d(72, 0);
    std::copy_n(bytes.begin(), std::min(bytes.size(), d.size()), d.begin());
    const uint32_t k = kind;
    std::memcpy(d.data(), &k, 4);
    uint64_t doorbell, ring;
    std::memcpy(&doorbell, d.data() + 8, 8);
    std::memcpy(&ring, d.data() + 24, 8);
    doorbell = ::sensorhub::kCameraDoorbellPage + (doorbell & (::sensorhub::kCameraDoorbellPageSize - 4));
    ring = shared_ + (ring & (kShared - 1) & ~uint64_t{63});
    std::memcpy(d.data() + 8, &doorbell, 8);
    std::memcpy(d.data() + 24, &ring, 8);
    std::vector<uint8_t> input = Word32(kLinkProperty);
    input.reserve(input.size() + d.size());
    input.insert(input.end(), d.begin(), d.end());
    if (bytes.size() < d.size()) input.resize(4 + std::max<size_t>(bytes.size(), 4));  // a short one as it came
    Command(*host_->endpoint("misc"), 1, 4, input);
  }

  // A core that halted must have stopped for a designed reason.
  bool Stopped() {
    const host::Reply r = host_->driver().QueryCore();
    if (!r.ok() || r.data.size() < 4) Abort("the link broke");
    uint32_t state;
    std::memcpy(&state, r.data.data(), 4);
    if (state == static_cast<uint32_t>(host::CoreState::kRunning)) return false;
    const std::string reason(r.data.begin() + 4, r.data.end());
    for (const char* designed : kDesignedStops) {
      if (reason.find(designed) != std::string::npos) return stopped_ = true;
    }
    Abort("the image stopped: " + reason);
  }

  sensorhub::SensorHubImage image_;
  int image_fd_ = -1;
  std::unique_ptr<host::ImageServer> server_;
  std::thread serving_;
  std::unique_ptr<SensorHubHost> host_;
  std::map<std::string, uint32_t> ids_;
  uint64_t shared_ = 0;
  std::atomic<bool> ready_{false};
  bool stopped_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Host and image are two threads of this process, each waiting for the
  // other in turn: their waits sleep at once instead of spinning first.
  // A spin holds a processor the other side needs to answer, and on a
  // loaded machine that cost most of the inputs (under 1,200 a minute
  // beside busy loops, over 2,000 with these sleeps).
  static const bool sleep_at_once = [] {
    host::RingWaiter::SetSpin(false);
    simcore::Core::SetHostSpin(false);
    return true;
  }();
  (void)sleep_at_once;
  // One booted image serves inputs until one stops it (booting dominates
  // the cost of an input).
  static std::unique_ptr<Session> session;
  if (session == nullptr || session->stopped()) {
    session.reset();
    session = std::make_unique<Session>();
  }
  size_t records = 0;
  for (size_t at = 0; at + 5 <= size && records < kMaxRecords && !session->stopped(); ++records) {
    const uint8_t* r = data + at;
    const size_t n = std::min<size_t>(r[4], size - at - 5);
    session->Record(r, r + 5, n);
    at += 5 + n;
  }
  return 0;
}
