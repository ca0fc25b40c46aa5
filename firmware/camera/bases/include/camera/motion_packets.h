// The packets the motion capture exchanges with the sensor hub over the
// rings of its three endpoints (0 motion data, 1 control, 2 depth
// projector), little-endian at any alignment.
//
// Version 7 (every endpoint): +0 packet version 2, +16 u32 payload length,
// +21 kind << 4 (0 message, 1 command, 2 ping reply), +22 u16 type,
// +24 u16 sequence, +26 u64 time stamp (us), +37 1 in commands, payload
// at +40. Version 6 (motion data only): +3 type, +7 u8 sequence, payload
// at +8, CRC-16/MODBUS of everything before the last two bytes, low byte
// first.
//
// Everything here is read from a packet the peer wrote: sizes are checked
// before every field, and a packet whose fields do not fit is refused with
// a status, never read beyond its size.
#pragma once

#include <cstdint>

#include "camera/motion_service.h"

enum eMcEndpoint : uint32_t { kMcEndpointMotion = 0, kMcEndpointControl = 1, kMcEndpointGlimra = 2, kMcEndpoints = 3 };

enum : uint16_t {
  kMcTypePing = 0x00,
  kMcTypeRateSet = 0x04,
  kMcTypeRateGet = 0x0A,
  kMcTypeI2CRead = 0x20,  // on the control ring; subscribe proximity on the projector ring
  kMcTypeI2CWrite = 0x21,
  kMcTypeGlimraSignal = 0xC4,
  kMcTypePingReply = 0x80,
  kMcTypeMotionSample = 200,
  kMcTypeHeskerReport = 0xEA,
  kMcReplyBit = 0x80,
};

enum : uint8_t { kMcKindMessage = 0, kMcKindCommand = 1, kMcKindPingReply = 2 };

constexpr uint32_t kMcPacketMax = 256;
constexpr uint32_t kMcV7Header = 40;
constexpr uint32_t kMcV6Header = 8;
constexpr uint32_t kMcV6Crc = 2;
constexpr uint32_t kMcI2CRequest = 13;
constexpr uint32_t kMcI2CWriteMax = 128;
constexpr uint32_t kMcSampleMinimum = 54;  // through the gravity

// Packet statuses.
enum : int {
  kMcOk = 0,
  kMcShort = 1,        // shorter than its header, its stated payload or its type's fields
  kMcBadChecksum = 2,  // version 6 CRC mismatch
};

struct sMcPacket {
  uint16_t type;
  uint16_t sequence;  // 8 bits in version 6
  uint8_t kind;
  uint8_t const* payload;
  uint32_t payloadLength;  // what the packet holds from the payload on
};

// Splits a packet of `size` bytes read from a ring of `ringVersion` (6 or
// 7; anything else is read as 7).
int McParsePacket(uint8_t const* data, uint32_t size, uint32_t ringVersion, sMcPacket* out);

// The fewest payload bytes a received packet of `type` on `endpoint` needs
// (0xA2 on the projector ring with status 0 carries a presence state).
uint32_t McPayloadMinimum(uint32_t endpoint, uint16_t type, uint8_t const* payload, uint32_t payloadLength);

// Fills a form-2 (form != 0) or form-0 record from a motion sample of
// `length` bytes received at `receiveTime`. 0, or kMcShort when the sample
// is shorter than its fields or its length byte claims more than it holds.
int McBuildMotionRecord(uint8_t const* sample, uint32_t length, uint64_t receiveTime, uint32_t form,
                        sMotionDataMeta* out);

// The data of an I2C read reply (0xA0: i32 status, then the bytes read)
// for a request of `count` bytes: the reply's status with count bytes in
// `out`, or -1 when the reply holds fewer than count bytes (nothing copied;
// a longer one is cut to count).
int McI2CReadReply(sMcPacket const& reply, uint8_t count, uint8_t* out);

// A presence state from a projector-ring payload (24 bytes, checked by
// the caller against McPayloadMinimum): a report (0xEA) with a message type
// above 1 becomes type 0, a detection-mode reply (0xA2) always carries type
// 1. Returns whether the type had to be corrected (the caller logs it).
bool McHeskerState(uint8_t const* state, bool detectionReply, sHeskerState* out);

// Builders of the packets this side sends; each returns the packet's size.
uint32_t McBuildRequest(uint8_t* out, uint16_t type, uint16_t sequence, uint8_t kind, void const* payload,
                        uint32_t payloadLength);
uint32_t McBuildRateRequest(uint8_t* out, uint16_t sequence, bool set, uint32_t rate);
// -1 for a write of more than 128 bytes (the request's data field).
int McBuildI2CRequest(uint8_t* out, uint16_t sequence, bool write, uint32_t bus, uint8_t option, uint8_t address,
                      uint16_t reg, uint8_t count, uint8_t const* data);
uint32_t McBuildGlimraCommand(uint8_t* out, uint16_t sequence, uint32_t command);
uint32_t McBuildGlimraSignal(uint8_t* out, uint16_t sequence, uint64_t timeUs, uint8_t id, uint8_t state,
                             uint32_t value);
// Turns a version-7 ping of `size` bytes into its reply in place.
void McMakePingReply(uint8_t* packet, uint32_t size, uint64_t timeUs);

// A request waiting for its reply: the reply carries its sequence and its
// type with bit 7 set. Anything else is a stray (a late reply to an
// earlier request, or an unasked one).
struct sMcPending {
  uint16_t type;
  uint16_t sequence;
  bool waiting;
};
bool McReplyAnswers(sMcPending const& pending, sMcPacket const& reply);

// The motion endpoint's statistics.
struct sMcMotionStats {
  uint32_t receivedReport;  // 0 until the first sample after a set-up
  uint16_t lastSequence;
  uint32_t packetErrStat;
  uint32_t frameSkipped;
  float maxInterval;
  float minInterval;
};
void McResetMotionStats(sMcMotionStats* stats);
// Accounts one sample: sequence (mod 256 in version 6, 65536 in 7) and
// the interval since the previous one. Returns whether it was in sequence
// (the first sample after a set-up counts as such).
bool McAccountSample(sMcMotionStats* stats, uint16_t sequence, uint32_t ringVersion, double intervalUs);

// Little-endian field access at any alignment.
uint16_t McGet16(uint8_t const* p);
uint32_t McGet32(uint8_t const* p);
uint64_t McGet64(uint8_t const* p);
float McGetF32(uint8_t const* p);
void McPut16(uint8_t* p, uint16_t v);
void McPut32(uint8_t* p, uint32_t v);
void McPut64(uint8_t* p, uint64_t v);
