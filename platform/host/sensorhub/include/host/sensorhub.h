// The host's side of the sensor hub's endpoint protocol, written from the
// wire format alone: the endpoints' mailbox words, the shared-memory ring
// (the host reads the firmware's rings and writes its own), host buffers
// with their sub-packets, and decoders that turn each into transcript text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/decoder.h"

namespace host::sensorhub {

// The endpoints of the image: number and name.
struct EndpointName {
  uint32_t number;
  const char* name;
};
const std::vector<EndpointName>& Endpoints();
std::string EndpointNameOf(uint32_t number);  // "" for none

// Mailbox words: bits 55..48 the type.
uint32_t TypeOf(uint64_t message);
uint64_t PayloadOf(uint64_t message);
uint64_t Message(uint32_t type, uint64_t payload);
enum : uint32_t {
  kHello = 0x80,
  kDoorbell = 0x85,
  kAwakeAck = 0x86,
  kAsleepAck = 0x87,
  kRegion = 0x89,
  kToFirmwareRing = 0x8A,
  kToHostRing = 0x8B,
  kHistoricalRing = 0x8C,
  kReady = 0xA0,
  kGrant = 0xA1,
  kEntries = 0xA2,
  kAwake = 0xA3,
  kAsleep = 0xA4,
};
// The 0x89-0x8C words: size in bits 31..16 (in 64-byte units), offset in
// bits 47..32 (likewise).
uint64_t RegionSize(uint64_t message);
uint64_t RegionOffset(uint64_t message);

class EndpointDecoder : public MessageDecoder {
 public:
  std::string Describe(Direction direction, uint64_t payload) const override;
};

// One ring entry.
struct RingEntry {
  uint32_t connection = 0;
  uint32_t extra = 0;
  std::vector<uint8_t> payload;
};

// A ring in host memory, reached through two callbacks (the driver's
// shared memory, or plain memory in tests). The reader checks everything
// it is given against the size it was told: an entry that does not fit is
// reported, not followed.
class HostRing {
 public:
  using Read = std::function<bool(uint64_t offset, void* out, size_t length)>;
  using Write = std::function<bool(uint64_t offset, const void* data, size_t length)>;
  HostRing() = default;
  HostRing(uint64_t size, uint32_t cell, Read read, Write write);

  bool valid() const { return size_ != 0; }
  // Lays the ring out (the host makes the rings it gives the firmware).
  bool Create();
  // Takes every waiting entry; false (with *error) when the ring is corrupt.
  bool Take(std::vector<RingEntry>* entries, std::string* error);
  // One entry; false when it does not fit now.
  bool Push(uint32_t connection, uint32_t extra, const std::vector<uint8_t>& payload);
  uint32_t capacity() const { return capacity_; }

 private:
  bool Word(uint64_t offset, uint32_t* value) const;
  bool SetWord(uint64_t offset, uint32_t value);

  uint64_t size_ = 0;
  uint32_t cell_ = 64;
  uint32_t capacity_ = 0;
  Read read_;
  Write write_;
};

// Host buffers.
struct SubPacket {
  uint32_t length = 0;  // payload bytes
  uint8_t kind = 0;
  uint16_t type = 0;
  uint16_t tag = 0;
  uint16_t flags = 0;
  uint64_t time = 0;  // microseconds
  std::vector<uint8_t> payload;
};
struct Buffer {
  uint8_t version = 0;
  uint16_t sequence = 0;
  std::vector<SubPacket> packets;
};
bool ParseBuffer(const std::vector<uint8_t>& bytes, Buffer* buffer, std::string* error);
// A host buffer of one command (kind 1: a u32 the firmware does not read,
// then the input).
std::vector<uint8_t> CommandBuffer(uint16_t sequence, uint16_t type, uint16_t tag, const std::vector<uint8_t>& input);
// Kind 3: the host buffers' addresses and sizes.
std::vector<uint8_t> HostBuffersCommand(uint16_t sequence, uint16_t type, uint16_t tag, uint64_t output, uint32_t output_size,
                                        uint64_t input, uint32_t input_size);
// Any sub-packets, as given, behind a buffer header.
std::vector<uint8_t> RawBuffer(uint16_t sequence, const std::vector<SubPacket>& packets);
// A reply's status and payload; false when the sub-packet is no reply.
bool ReplyOf(const SubPacket& p, uint32_t* status, std::vector<uint8_t>* payload);

std::string Hex(const std::vector<uint8_t>& bytes, size_t most = 24);
std::string StatusName(uint32_t status);
// One ring entry of a to-host ring as a transcript line (no times).
std::string DescribeEntry(const RingEntry& entry);

// A service as its type-192 announcement gives it.
struct Announcement {
  std::string name;
  uint32_t id = 0;
  uint32_t flags = 0;
};
bool AnnouncementOf(const SubPacket& p, Announcement* a);

// A three-axis sample report (types 0xC1 gyroscope, 0xC2 accelerometer,
// 0xC3 compass; 22 bytes): the axes and the temperature in 16.16.
struct AxisSample {
  uint16_t type = 0;
  uint64_t time = 0;
  uint32_t index = 0;
  int32_t x = 0, y = 0, z = 0;
  int32_t temperature = 0;
};
bool AxisSampleOf(const SubPacket& p, AxisSample* s);

// A pressure report (type 0xC4, 10 bytes): kilopascals and degrees Celsius
// in 16.16.
struct PressureSample {
  uint64_t time = 0;
  int32_t pressure = 0;
  int32_t temperature = 0;
};
bool PressureSampleOf(const SubPacket& p, PressureSample* s);

// A device-motion record (a data report of a "devmotion" endpoint): kind 3
// (52 bytes: the status word, the attitude quaternion (x, y, z, w), the
// filter state's time, the sequence word, the user acceleration in g) or
// kind 2 (92 bytes: the same with the compass calibration's level, the
// newest raw field in microtesla and the heading output, heading and
// accuracy in degrees).
struct AttitudeRecord {
  uint8_t kind = 0;
  uint16_t status = 0;
  float q[4] = {};
  uint64_t time = 0;
  uint32_t sequence = 0;
  float user[3] = {};
  uint8_t level = 0;
  float field[3] = {};
  float heading = 0, accuracy = 0;
};
bool AttitudeRecordOf(const SubPacket& p, AttitudeRecord* r);

}  // namespace host::sensorhub
