/*
 * Packs and unpacks the 64-bit management messages and runs the host's half of the conversation
 * that uses them. A message holds its type in bits 52 to 55 and its fields in the 52 bits below.
 * Client's exchanges send one message and wait for the answer on the same endpoint. Starting an
 * image goes hello, hello reply, endpoint bitmap, the bitmap sent back, power ack; the first step
 * that fails ends the sequence and leaves its reason in error_.
 */
#include "host/management.h"

#include <cstdio>

namespace host::mgmt {
namespace {

constexpr uint64_t kBits = (uint64_t{1} << 52) - 1;

std::string Hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

// 0x23 gives {0,1,5}, and an empty bitmap gives {}.
std::string Endpoints(uint64_t bitmap) {
  std::string list;
  for (unsigned n = 0; n < 52; ++n) {
    if ((bitmap >> n & 1) == 0) continue;
    if (!list.empty()) list += ',';
    list += std::to_string(n);
  }
  return "{" + list + "}";
}

std::string Power(uint32_t wire) {
  const uint32_t state = StateOfWire(wire);
  return Hex(wire) + (state == 0 ? " (no state)" : " (state " + std::to_string(state) + ")");
}

}  // namespace

uint32_t TypeOf(uint64_t message) { return static_cast<uint32_t>(message >> 52 & 0xF); }

// Both parts are masked, so a body that is too wide cannot change the type.
uint64_t Make(uint32_t type, uint64_t bits) { return uint64_t{type & 0xF} << 52 | (bits & kBits); }

// The host value's 20 bits end at bit 51, right below the type. Version 12 with host value 0 gives
// the body 0xc0000.
uint64_t HelloReply(uint32_t version, uint32_t host_value) {
  return Make(kHelloReply, uint64_t{host_value & 0xFFFFF} << 32 | uint64_t{version & 0xFFFF} << 16);
}

uint64_t Ping(uint32_t cookie) { return Make(kPing, cookie); }

uint64_t EndpointControl(uint32_t address, bool start) {
  return Make(kEndpointControl, uint64_t{address & 0x7FF} << 32 | (start ? 2 : 1));
}

uint64_t PowerRequest(uint32_t wire_code) { return Make(kPowerRequest, wire_code); }

uint64_t Bitmap(uint64_t endpoints) { return Make(kBitmap, endpoints); }

uint64_t KeepAwake(bool take) { return Make(kKeepAwake, take ? 0 : 1); }

uint64_t ApPower(uint32_t wire_code) { return Make(kApPower, wire_code); }

// Several codes share a state, so the mapping cannot be undone: 0x201 and 0x202 both give kSleep8.
uint32_t StateOfWire(uint32_t wire_code) {
  switch (wire_code) {
    case 0: return kOff;
    case 1:
    case 2: return kSleep3;
    case 3: return kSleep4;
    case 0x201:
    case 0x202: return kSleep8;
    case 0x203: return kSleep7;
    case 16: return kLowPower;
    case 32: return kRunning;
    default: return 0;  // names no state
  }
}

// Indexed by state less 3: state 7 reads kAcks[4], which is 515 (0x203). Gaps in the table and
// states outside it give 0.
uint32_t AckOfState(uint32_t state) {
  static constexpr uint32_t kAcks[] = {1, 3, 0, 0, 515, 513, 0, 16, 0, 0, 0, 0, 0, 32};  // states 3..16
  return state >= 3 && state <= 16 ? kAcks[state - 3] : 0;
}

std::string Decoder::Describe(Direction direction, uint64_t payload) const {
  const uint32_t low = static_cast<uint32_t>(payload);
  const bool to_image = direction == Direction::kToImage;
  switch (TypeOf(payload)) {
    case kHello:
      return "hello, versions " + std::to_string(low & 0xFFFF) + ".." + std::to_string(low >> 16);
    case kHelloReply:
      return "hello reply, version " + std::to_string(low >> 16) + ", host value " +
             Hex(payload >> 32 & 0xFFFFF);
    case kPing: return "ping " + Hex(low);
    case kPingReply: return "ping reply " + Hex(low);
    case kEndpointControl:
      return std::string(low == 2 ? "start" : low == 1 ? "stop" : "control " + Hex(low)) + " endpoint " +
             Hex(payload >> 32 & 0x7FF);
    case kPowerRequest: return "power request " + Power(low);
    case kPowerAck: return "power ack " + Hex(low);
    case kBitmap: return "endpoints " + Endpoints(payload & kBits);
    case kKeepAwake: return low == 0 ? "keep-awake take" : "keep-awake drop";
    // Request and ack share one type, so only the direction tells them apart.
    case kApPower: return std::string(to_image ? "AP power " : "AP power ack ") + Power(low);
    default: return "type " + std::to_string(TypeOf(payload)) + ", " + Hex(payload);
  }
}

bool Client::Fail(const std::string& why) {
  error_ = why;
  return false;
}

// The observer runs before the driver, so it also sees a message whose sending then fails.
bool Client::Send(uint64_t message) {
  if (observer_) observer_(Direction::kToImage, message);
  Reply r = driver_.SendMessage(kEndpoint, message);
  if (!r.ok()) return Fail(std::string("sending ") + LinkStatusName(r.status) + ": " + r.error());
  return true;
}

// Takes one message and does not skip others: one of another type is used up, shown to the
// observer, stored in *message, and fails the call. Each call gets the whole patience_ anew.
bool Client::Await(uint32_t type, uint64_t* message) {
  std::optional<Event> e = driver_.WaitMessage(patience_, kEndpoint);
  if (!e) return Fail("no management message of type " + std::to_string(type) + " came");
  *message = e->payload;
  if (observer_) observer_(Direction::kToHost, e->payload);
  if (TypeOf(e->payload) != type)
    return Fail("expected type " + std::to_string(type) + ", got " + Decoder().Describe(Direction::kToHost, e->payload));
  return true;
}

bool Client::AwaitHello() {
  uint64_t m;
  if (!Await(kHello, &m)) return false;
  lowest_ = m & 0xFFFF;
  highest_ = m >> 16 & 0xFFFF;
  return true;
}

bool Client::ReplyHello(uint32_t version, uint32_t host_value) {
  uint64_t m;
  if (!Send(HelloReply(version, host_value)) || !Await(kBitmap, &m)) return false;
  bitmap_ = m & kBits;
  return true;
}

bool Client::StartEndpoints(uint64_t bitmap) { return Send(Bitmap(bitmap)); }

bool Client::ControlEndpoint(uint32_t address, bool start) { return Send(EndpointControl(address, start)); }

bool Client::Ping(uint32_t cookie) {
  uint64_t m;
  // The qualifier is needed: inside the class the member Ping hides the free function.
  if (!Send(mgmt::Ping(cookie)) || !Await(kPingReply, &m)) return false;
  if (static_cast<uint32_t>(m) != cookie) return Fail("ping reply carries " + Hex(static_cast<uint32_t>(m)));
  return true;
}

bool Client::AwaitPowerAck(uint32_t ack_code) {
  uint64_t m;
  if (!Await(kPowerAck, &m)) return false;
  if (static_cast<uint32_t>(m) != ack_code)
    return Fail("power ack " + Hex(static_cast<uint32_t>(m)) + ", expected " + Hex(ack_code));
  return true;
}

// The ack may differ from the code sent, since it is looked up by state. A code that names no
// state is still sent, and an ack of 0 is then expected.
bool Client::RequestPower(uint32_t wire_code) {
  return Send(PowerRequest(wire_code)) && AwaitPowerAck(AckOfState(StateOfWire(wire_code)));
}

// Here the ack must repeat the very code sent, under the same type.
bool Client::SetApPower(uint32_t wire_code) {
  uint64_t m;
  if (!Send(ApPower(wire_code)) || !Await(kApPower, &m)) return false;
  if (static_cast<uint32_t>(m) != wire_code) return Fail("AP power ack " + Hex(static_cast<uint32_t>(m)));
  return true;
}

bool Client::KeepAwake(bool take) { return Send(mgmt::KeepAwake(take)); }

// The request is followed by a whole new handshake, beginning with the image's hello.
bool Client::Wake() { return Send(PowerRequest(kWireRunning)) && Resume(); }

bool Client::Resume() {
  // The && order matters: ReplyHello stores bitmap_ before StartEndpoints sends it back.
  return AwaitHello() && ReplyHello() && StartEndpoints(bitmap_) && AwaitPowerAck(kWireRunning);
}

bool Client::BringUp() {
  return AwaitHello() && ReplyHello() && StartEndpoints(bitmap_) && AwaitPowerAck(kWireRunning) &&
         SetApPower(kWireRunning);
}

}  // namespace host::mgmt
