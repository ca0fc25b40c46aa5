// sensorhubhost: the camera's links: the face-sensor record and the stabilisation feed in
// the camera's ring.
#include "hub_runner.h"

namespace sensorhubhost {

// The face-sensor link on its interrupt endpoint: the camera side (the
// host here) gives its rings by a 72-byte descriptor through
// dorvanecontrol (misc connection 1), starts the link, and reads the
// records from the to-host ring in its own memory.
// A camera link's to-host ring in the host's memory: its 72-byte
// descriptor (the link's kind, a doorbell in the peer's page with value 1,
// the ring, the hardware line the camera side rings) given through
// dorvanecontrol (misc connection 1, property 211), then the link started
// (208). The descriptor itself, for a malformed copy, in *descriptor.
bool Runner::OpenCameraLink(uint32_t kind, uint64_t doorbell, uint32_t line, uint32_t size, uint64_t* ring,
                            std::vector<uint8_t>* descriptor, bool* ok) {
  uint32_t status;
  std::vector<uint8_t> out;
  const std::optional<uint64_t> at = host_.driver().AllocShared(size);
  if (!at) return Fail("no shared memory for the link's ring");
  *ring = *at;
  std::vector<uint8_t> d(72, 0);
  auto put32 = [&](size_t off, uint32_t v) { std::memcpy(d.data() + off, &v, 4); };
  auto put64 = [&](size_t off, uint64_t v) { std::memcpy(d.data() + off, &v, 8); };
  put32(0, kind);
  put64(8, doorbell);
  put32(16, 1);
  put64(24, *at);
  put32(32, size);
  put32(52, line);
  std::vector<uint8_t>& set = *descriptor;
  set = U32s({211});
  set.insert(set.end(), d.begin(), d.end());
  if (!Command("misc", 1, 4, set, &status, &out)) return false;
  *ok &= Check(status == 0, "the descriptor taken");
  if (!Command("misc", 1, 4, U32s({208, kind, 1}), &status, &out)) return false;
  *ok &= Check(status == 0, "the link runs");
  return true;
}

// The host's reader of a camera link's to-host ring.
host::sensorhub::HostRing Runner::LinkRing(uint64_t ring, uint32_t size) {
  return host::sensorhub::HostRing(
      size, 64, [this, ring](uint64_t off, void* o, size_t n) { return host_.driver().ReadShared(ring + off, o, n); },
      [this, ring](uint64_t off, const void* data, size_t n) {
        return host_.driver().WriteShared(ring + off, data, n);
      });
}

bool Runner::CameraLink() {
  uint32_t status;
  std::vector<uint8_t> out;
  constexpr uint32_t kRing = 4096;
  Note("dorvanecontrol (misc connection 1): the face-sensor link's rings (property 211), then the link started "
       "(208)");
  uint64_t ring = 0;
  std::vector<uint8_t> set;
  bool ok = true;
  if (!OpenCameraLink(2, 0x2'2B44'C040, 90, kRing, &ring, &set, &ok)) return false;  // kind 2: ispglimra
  Note("a face-sensor payload (kind 1, state 7) from the proximity side becomes a 24-byte record of type 234 in "
       "the camera's ring");
  std::vector<uint8_t> write = {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 1, 7};
  if (!Command("misc", 0, 0x173, write, &status, &out)) return false;
  ok &= Check(status == 0, "sent");
  host::sensorhub::HostRing peer = LinkRing(ring, kRing);
  std::vector<RingEntry> entries;
  std::string error;
  if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
  for (const RingEntry& r : entries) Out("ring   : ispglimra " + host::sensorhub::DescribeEntry(r));
  host::sensorhub::Buffer b;
  ok &= Check(entries.size() == 1 && host::sensorhub::ParseBuffer(entries[0].payload, &b, &error) &&
                  b.packets.size() == 1 && b.packets[0].type == 234 && b.packets[0].payload.size() == 24 &&
                  b.packets[0].payload[14] == 1 && b.packets[0].payload[15] == 7,
              "one record: kind 1, state 7");
  if (!Command("misc", 1, 10, U32s({83}), &status, &out)) return false;
  ok &= Check(status == 0 && out.size() == 36 && out[12] == 1, "property 83: the face-sensor link sent one");
  Note("malformed: a descriptor of 71 bytes, a second one, a link kind 5, a start without its word, payloads too "
       "short or of an unknown kind");
  struct Bad {
    uint32_t connection;
    uint16_t type;
    std::vector<uint8_t> input;
    uint32_t status;
    const char* what;
  };
  std::vector<uint8_t> shorter = set;
  shorter.pop_back();
  std::vector<uint8_t> kind0(write.begin(), write.begin() + 10);  // the name, then a kind-0 payload of 48 bytes
  kind0.resize(10 + 48, 0);
  const Bad bad[] = {
      {1, 4, shorter, 0xE00002C2, "71 bytes"},
      {1, 4, set, 0xE00002D8, "a second descriptor while the link runs"},
      {1, 4, U32s({208, 5, 1}), 0xE00002C2, "kind 5"},
      {1, 4, U32s({208, 2}), 0xE00002C2, "208 without its start word"},
      {0, 0x173, {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 1}, 0xE00002BC, "kind 1 with 1 byte"},
      {0, 0x173, kind0, 0xE00002BC, "kind 0 with 48 bytes"},
      {0, 0x173, {'i', 's', 'p', 'g', 'l', 'i', 'm', 'r', 'a', 0, 9, 0}, 0xE00002C7, "kind 9"},
      {1, 27, {5}, 0xE00002C2, "command 27 to kind 5"},
      {1, 27, {2}, 0xE00002D8, "command 27 with nothing pending"},
  };
  for (const Bad& x : bad) {
    if (!Command("misc", x.connection, x.type, x.input, &status, &out)) return false;
    ok &= Check(status == x.status, x.what);
  }
  entries.clear();
  if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
  ok &= Check(entries.empty(), "nothing more in the ring");
  return ok;
}

// The stabilisation link "dorvane" (kind 0 of dorvanecontrol): the
// camera side gives its ring and starts it, then the sensor-shift module
// comes (212 = 1 through the link): the motion library's stabilisation
// feed, primed with the bias the estimation learnt before, runs the
// gyroscope at the chip's 1250 us and writes a 94-byte motion packet every
// fourth sample (the 5000-us interval of property 213) into the camera's
// ring, until the module goes (212 = 0).
bool Runner::StabilisationLink() {
  uint32_t status;
  std::vector<uint8_t> out;
  constexpr uint32_t kRing = 32768;
  Note("dorvanecontrol (misc connection 1): the stabilisation link's ring (211) and its start (208); then the "
       "sensor-shift module comes (212 = 1), 200 ms pass and it goes (212 = 0)");
  uint64_t ring = 0;
  std::vector<uint8_t> set;
  bool ok = true;
  if (!OpenCameraLink(0, 0x2'2B44'C048, 91, kRing, &ring, &set, &ok)) return false;  // kind 0: dorvane
  if (!Command("misc", 1, 4, U32s({212, 0, 1}), &status, &out)) return false;
  ok &= Check(status == 0, "the sensor-shift module is active");
  host_.driver().PassTime(200000 * 24);
  host_.driver().AdvanceClock(0);
  if (!Command("misc", 1, 4, U32s({212, 0, 0}), &status, &out)) return false;
  ok &= Check(status == 0, "the sensor-shift module has gone");
  host_.driver().PassTime(10000 * 24);
  host_.driver().AdvanceClock(0);
  host::sensorhub::HostRing peer = LinkRing(ring, kRing);
  std::vector<RingEntry> entries;
  std::string error;
  if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
  std::vector<std::vector<uint8_t>> packets;
  for (const RingEntry& r : entries) {
    host::sensorhub::Buffer b;
    if (!host::sensorhub::ParseBuffer(r.payload, &b, &error)) return Fail("a ring entry: " + error);
    for (const host::sensorhub::SubPacket& p : b.packets)
      if (p.type == 200) packets.push_back(p.payload);
  }
  auto f32 = [](const std::vector<uint8_t>& p, size_t at) {
    float v;
    std::memcpy(&v, p.data() + at, 4);
    return double(v);
  };
  auto u64 = [](const std::vector<uint8_t>& p, size_t at) {
    uint64_t v;
    std::memcpy(&v, p.data() + at, 8);
    return v;
  };
  bool sized = !packets.empty(), spaced = true, rated = true;
  for (const std::vector<uint8_t>& p : packets) sized &= p.size() == 94 && p[1] == 94;
  ok &= Check(packets.size() >= 4, Printf("%zu motion packets (type 200) in the camera's ring", packets.size()));
  ok &= Check(sized, "each of 94 bytes, its size byte 94");
  if (!sized) return false;
  const std::vector<uint8_t>& first = packets.front();
  const float q0[4] = {float(f32(first, 10)), float(f32(first, 14)), float(f32(first, 18)), float(f32(first, 22))};
  for (size_t i = 0; i < packets.size(); ++i) {
    const std::vector<uint8_t>& p = packets[i];
    const float q[4] = {float(f32(p, 10)), float(f32(p, 14)), float(f32(p, 18)), float(f32(p, 22))};
    const double rate = std::sqrt(f32(p, 82) * f32(p, 82) + f32(p, 86) * f32(p, 86) + f32(p, 90) * f32(p, 90));
    const uint64_t dt = u64(p, 2) - u64(first, 2);
    if (i < 4 || i + 1 == packets.size())
      Out(Printf("dorvane: packet %zu: mode %u, +%llu us, turned %.3f deg, rate %.4f rad/s, flags %u%s", i, p[0],
               static_cast<unsigned long long>(dt), Turn(q0, q), rate, p[57],
               p[57] & 1 ? Printf(", accelerometer z %.3f g", f32(p, 74)).c_str() : ""));
    if (i > 0) spaced &= u64(p, 2) - u64(packets[i - 1], 2) == 5000;
    rated &= std::fabs(rate - kRateDps * 0.017453292) < 0.01 * kRateDps * 0.017453292 && (p[57] & 2) == 0;
  }
  ok &= Check(spaced, "one packet every fourth gyroscope sample: 5000 us apart");
  ok &= Check(rated, "each with the board's 90 deg/s, bias-corrected (within 1%), and flag bit 1 clear");
  const std::vector<uint8_t>& last = packets.back();
  const float q1[4] = {float(f32(last, 10)), float(f32(last, 14)), float(f32(last, 18)), float(f32(last, 22))};
  const double seconds = double(u64(last, 2) - u64(first, 2)) * 1e-6;
  ok &= Check(std::fabs(std::fabs(Turn(q0, q1)) - kRateDps * seconds) < 0.01 * kRateDps * seconds,
              "the attitude turns at 90 deg/s (within 1%)");
  if (!Command("misc", 1, 10, U32s({83}), &status, &out)) return false;
  uint64_t sends = 0;
  if (out.size() == 36) std::memcpy(&sends, out.data(), 8);
  ok &= Check(status == 0 && sends == packets.size(), "property 83: the stabilisation link sent each of them");
  Note("malformed: 212 without its word, 212 of 7 bytes, 212 to kind 5");
  struct Bad {
    std::vector<uint8_t> input;
    uint32_t status;
    const char* what;
  };
  const Bad bad[] = {
      {U32s({212, 0}), 0xE00002C2, "212 without its word"},
      {{212, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 0xE00002C2, "212 of 7 bytes"},
      {U32s({212, 5, 1}), 0xE00002C2, "212 to kind 5"},
  };
  for (const Bad& x : bad) {
    if (!Command("misc", 1, 4, x.input, &status, &out)) return false;
    ok &= Check(status == x.status, x.what);
  }
  host_.driver().PassTime(10000 * 24);
  host_.driver().AdvanceClock(0);
  entries.clear();
  if (!peer.Take(&entries, &error)) return Fail("the link's ring: " + error);
  ok &= Check(entries.empty(), "nothing more in the ring: the feed stopped");
  return ok;
}

}  // namespace sensorhubhost
