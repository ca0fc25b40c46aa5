// The management protocol of Nimbra images (endpoint 0): its messages, the
// power-state wire codes, a decoder for transcripts, and the host's half of
// the conversation.
//
// A management message is the 64-bit endpoint payload; bits 55..52 are its
// type:
//   1 to host   hello: bits 15..0 lowest, 31..16 highest version
//   2 to image  hello reply: bits 31..16 the chosen version, 51..32 a host value
//   3 to image  ping: bits 31..0 a cookie;  4 to host: the ping's reply
//   5 to image  endpoint start (bits 31..0 = 2) or stop (1); bits 42..32 its address
//   6 to image  power request (wire code);  7 to host: its acknowledgement
//   8 both      endpoint bitmap, bits 51..0
//   10 to image keep-awake: bits 31..0 0 take, otherwise drop
//   11 both     the application processor's power state, and its acknowledgement
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "host/decoder.h"
#include "host/host_driver.h"

namespace host::mgmt {

inline constexpr uint32_t kEndpoint = 0;
inline constexpr uint32_t kVersion = 10;  // the version the image accepts

enum Type : uint32_t {
  kHello = 1,
  kHelloReply = 2,
  kPing = 3,
  kPingReply = 4,
  kEndpointControl = 5,
  kPowerRequest = 6,
  kPowerAck = 7,
  kBitmap = 8,
  kKeepAwake = 10,
  kApPower = 11,
};

// Power states (higher is more awake) and the codes that carry them.
enum State : uint32_t {
  kOff = 1,
  kSleep3 = 3,
  kSleep4 = 4,
  kSleep7 = 7,
  kSleep8 = 8,
  kIdle = 9,
  kLowPower = 10,
  kRunning = 16,
};

inline constexpr uint32_t kWireRunning = 32;

uint32_t TypeOf(uint64_t message);
uint64_t Make(uint32_t type, uint64_t bits);  // bits 51..0 of the payload

uint64_t HelloReply(uint32_t version, uint32_t host_value);
uint64_t Ping(uint32_t cookie);
uint64_t EndpointControl(uint32_t address, bool start);
uint64_t PowerRequest(uint32_t wire_code);
uint64_t Bitmap(uint64_t endpoints);
uint64_t KeepAwake(bool take);
uint64_t ApPower(uint32_t wire_code);

// The state a wire code asks for (0 for a code that names none), and the
// code that acknowledges a state (0 for states without one).
uint32_t StateOfWire(uint32_t wire_code);
uint32_t AckOfState(uint32_t state);

class Decoder : public MessageDecoder {
 public:
  std::string Describe(Direction direction, uint64_t payload) const override;
};

// The host's half: each call sends its message and, where the image
// answers, waits for the answer. A call that gets no answer, or another
// than the protocol says, returns false and error() tells why.
class Client {
 public:
  explicit Client(HostDriver& driver, std::chrono::milliseconds patience = HostDriver::kDefaultPatience)
      : driver_(driver), patience_(patience) {}

  // The whole start-up: the image's hello, the reply (version 10), the
  // image's endpoint bitmap, starting them all, the image's acknowledgement
  // of the running state, the AP running state and its acknowledgement.
  bool BringUp();

  bool AwaitHello();
  bool ReplyHello(uint32_t version = kVersion, uint32_t host_value = 0);  // and await the bitmap
  bool StartEndpoints(uint64_t bitmap);  // type 8; sends nothing back
  bool ControlEndpoint(uint32_t address, bool start);
  bool Ping(uint32_t cookie);
  // Sends a power request and awaits its acknowledgement (none for idle).
  bool RequestPower(uint32_t wire_code);
  bool AwaitPowerAck(uint32_t ack_code);
  bool SetApPower(uint32_t wire_code);
  bool KeepAwake(bool take);
  // Back to running from a low-power state: the request, the image's new
  // hello and the handshake that follows, then its acknowledgement.
  bool Wake();
  // After the host restarted a core that slept (3, 4, 7, 8) and resumed
  // warm: the image's second hello, the handshake that follows, then its
  // acknowledgement of the running state.
  bool Resume();

  // Told of every management message the client sends or takes (for
  // transcripts).
  void SetObserver(std::function<void(Direction, uint64_t)> observer) { observer_ = std::move(observer); }

  uint32_t lowest_version() const { return lowest_; }
  uint32_t highest_version() const { return highest_; }
  uint64_t image_bitmap() const { return bitmap_; }
  const std::string& error() const { return error_; }

 private:
  bool Send(uint64_t message);
  bool Await(uint32_t type, uint64_t* message);
  bool Fail(const std::string& why);

  HostDriver& driver_;
  const std::chrono::milliseconds patience_;
  std::function<void(Direction, uint64_t)> observer_;
  uint32_t lowest_ = 0;
  uint32_t highest_ = 0;
  uint64_t bitmap_ = 0;
  std::string error_;
};

}  // namespace host::mgmt
