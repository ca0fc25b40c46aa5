#include "camera/motion_packets.h"

#include <cstring>

#include "target/crc16.h"

uint16_t McGet16(uint8_t const* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t McGet32(uint8_t const* p) { return uint32_t(McGet16(p)) | (uint32_t(McGet16(p + 2)) << 16); }
uint64_t McGet64(uint8_t const* p) { return uint64_t(McGet32(p)) | (uint64_t(McGet32(p + 4)) << 32); }
float McGetF32(uint8_t const* p) {
  uint32_t const bits = McGet32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}
void McPut16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
void McPut32(uint8_t* p, uint32_t v) {
  McPut16(p, uint16_t(v));
  McPut16(p + 2, uint16_t(v >> 16));
}
void McPut64(uint8_t* p, uint64_t v) {
  McPut32(p, uint32_t(v));
  McPut32(p + 4, uint32_t(v >> 32));
}

int McParsePacket(uint8_t const* data, uint32_t size, uint32_t ringVersion, sMcPacket* out) {
  if (ringVersion == 6) {
    if (size < kMcV6Header + kMcV6Crc) return kMcShort;
    if (crc16_modbus(data, size - kMcV6Crc) != McGet16(data + size - kMcV6Crc)) return kMcBadChecksum;
    *out = {data[3], data[7], kMcKindMessage, data + kMcV6Header, size - kMcV6Header - kMcV6Crc};
    return kMcOk;
  }
  if (size < kMcV7Header) return kMcShort;
  uint32_t const stated = McGet32(data + 16);
  if (stated > size - kMcV7Header) return kMcShort;
  *out = {McGet16(data + 22), McGet16(data + 24), uint8_t(data[21] >> 4), data + kMcV7Header, stated};
  return kMcOk;
}

uint32_t McPayloadMinimum(uint32_t endpoint, uint16_t type, uint8_t const* payload, uint32_t payloadLength) {
  if (type == kMcTypePing) return 0;
  switch (endpoint) {
    case kMcEndpointMotion:
      if (type == kMcTypeMotionSample) return kMcSampleMinimum;
      if (type == (kMcTypeRateSet | kMcReplyBit)) return 4;
      if (type == (kMcTypeRateGet | kMcReplyBit)) return 8;
      return 0;
    case kMcEndpointControl:
      return type == 0xA0 || type == 0xA1 ? 4 : 0;
    case kMcEndpointGlimra:
      if (type == kMcTypeHeskerReport) return sizeof(sHeskerState);
      if (type == 0xA2 && payloadLength >= 4 && McGet32(payload) == 0) return 4 + sizeof(sHeskerState);
      return type >= 0xA0 && type <= 0xA3 ? 4 : 0;
    default:
      return 0;
  }
}

namespace {

_sQuaternion ScalarFirst(uint8_t const* xyzw) {
  return {McGetF32(xyzw + 12), McGetF32(xyzw), McGetF32(xyzw + 4), McGetF32(xyzw + 8)};
}
_sVector3d Vector(uint8_t const* p) { return {McGetF32(p), McGetF32(p + 4), McGetF32(p + 8)}; }

}  // namespace

int McBuildMotionRecord(uint8_t const* sample, uint32_t length, uint64_t receiveTime, uint32_t form,
                        sMotionDataMeta* out) {
  if (length < kMcSampleMinimum || sample[1] > length) return kMcShort;
  uint32_t const stated = sample[1];
  std::memset(out, 0, sizeof *out);
  out->timeStamp = receiveTime;
  out->sampleTime = McGet64(sample + 2);
  if (form == 0) {
    out->kind = 0;
    std::memcpy(out->raw, sample, length < sizeof out->raw ? length : sizeof out->raw);
    return kMcOk;
  }
  out->kind = 2;
  out->sampleByte0 = sample[0];
  out->attitude = ScalarFirst(sample + 10);
  out->predicted = ScalarFirst(sample + 26);
  out->gravity = Vector(sample + 42);
  if (stated >= 82) {
    out->sampleByte54 = sample[54];
    out->accelerationFlag = sample[57];
    out->acceleration = Vector(sample + 66);
    out->bias = McGetF32(sample + 78);
  }
  if (stated >= 94) out->rotation = Vector(sample + 82);
  return kMcOk;
}

int McI2CReadReply(sMcPacket const& reply, uint8_t count, uint8_t* out) {
  if (reply.payloadLength < 4) return -1;
  int32_t const status = int32_t(McGet32(reply.payload));
  if (status != 0) return status;
  if (reply.payloadLength - 4 < count) return -1;
  if (count) std::memcpy(out, reply.payload + 4, count);
  return 0;
}

bool McHeskerState(uint8_t const* state, bool detectionReply, sHeskerState* out) {
  std::memcpy(out, state, sizeof *out);
  uint8_t const want = detectionReply ? 1 : (out->type > 1 ? 0 : out->type);
  bool const corrected = out->type != want;
  out->type = want;
  return corrected;
}

uint32_t McBuildRequest(uint8_t* out, uint16_t type, uint16_t sequence, uint8_t kind, void const* payload,
                        uint32_t payloadLength) {
  std::memset(out, 0, kMcV7Header);
  out[0] = 2;
  McPut32(out + 16, payloadLength);
  out[21] = uint8_t(kind << 4);
  McPut16(out + 22, type);
  McPut16(out + 24, sequence);
  out[37] = kind == kMcKindCommand ? 1 : 0;
  if (payloadLength) std::memcpy(out + kMcV7Header, payload, payloadLength);
  return kMcV7Header + payloadLength;
}

uint32_t McBuildRateRequest(uint8_t* out, uint16_t sequence, bool set, uint32_t rate) {
  uint8_t p[12] = {};
  McPut32(p + 4, 213);
  McPut32(p + 8, rate);
  return McBuildRequest(out, set ? kMcTypeRateSet : kMcTypeRateGet, sequence, kMcKindCommand, p, set ? 12 : 8);
}

int McBuildI2CRequest(uint8_t* out, uint16_t sequence, bool write, uint32_t bus, uint8_t option, uint8_t address,
                      uint16_t reg, uint8_t count, uint8_t const* data) {
  if (write && count > kMcI2CWriteMax) return -1;
  uint8_t p[kMcI2CRequest + kMcI2CWriteMax] = {};
  p[4] = uint8_t(bus & 3);
  p[5] = uint8_t((bus >> 8) & 3);
  p[8] = option;
  p[9] = address;
  McPut16(p + 10, reg);
  p[12] = count;
  if (write && count) std::memcpy(p + kMcI2CRequest, data, count);
  return int(McBuildRequest(out, write ? kMcTypeI2CWrite : kMcTypeI2CRead, sequence, kMcKindCommand, p,
                            write ? sizeof p : kMcI2CRequest));
}

uint32_t McBuildGlimraCommand(uint8_t* out, uint16_t sequence, uint32_t command) {
  uint8_t const p[4] = {};
  return McBuildRequest(out, uint16_t(0x20 + (command & 3)), sequence, kMcKindCommand, p, sizeof p);
}

uint32_t McBuildGlimraSignal(uint8_t* out, uint16_t sequence, uint64_t timeUs, uint8_t id, uint8_t state,
                             uint32_t value) {
  uint8_t p[16] = {};
  McPut64(p, timeUs);
  McPut16(p + 8, 2);
  p[10] = id;
  p[11] = state;
  McPut32(p + 12, value);
  return McBuildRequest(out, kMcTypeGlimraSignal, sequence, kMcKindMessage, p, sizeof p);
}

void McMakePingReply(uint8_t* packet, uint32_t size, uint64_t timeUs) {
  if (size < kMcV7Header) return;
  packet[21] = uint8_t(kMcKindPingReply << 4);
  McPut16(packet + 22, kMcTypePingReply);
  McPut64(packet + 26, timeUs);
}

bool McReplyAnswers(sMcPending const& pending, sMcPacket const& reply) {
  return pending.waiting && reply.sequence == pending.sequence && reply.type == (pending.type | kMcReplyBit);
}

void McResetMotionStats(sMcMotionStats* stats) {
  *stats = {};
  stats->minInterval = 1048576.0f;
}

bool McAccountSample(sMcMotionStats* stats, uint16_t sequence, uint32_t ringVersion, double intervalUs) {
  if (!stats->receivedReport) {
    stats->receivedReport = 1;
    stats->packetErrStat = 0;
    stats->lastSequence = sequence;
    return true;
  }
  uint16_t const mask = ringVersion == 6 ? 0xFF : 0xFFFF;
  bool const inSequence = sequence == ((stats->lastSequence + 1) & mask);
  if (inSequence) {
    float const interval = float(intervalUs);
    if (interval > stats->maxInterval) stats->maxInterval = interval;
    if (interval < stats->minInterval) stats->minInterval = interval;
    if (intervalUs < 2001 || intervalUs > 9999) ++stats->packetErrStat;
  } else {
    ++stats->packetErrStat;
    ++stats->frameSkipped;
  }
  stats->lastSequence = sequence;
  return inSequence;
}
