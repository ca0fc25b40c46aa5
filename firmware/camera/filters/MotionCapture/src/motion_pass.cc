#include "camera/motion_pass.h"

#include <cstring>

#include "yomble/logger.h"

void McInitMotionEndpoint(sMcMotionEndpoint* e) {
  std::memset(e, 0, sizeof *e);
  McResetMotionStats(&e->stats);
  e->form = 2;
  e->current = e->previous = {1, 0, 0, 0};
  e->clockPair = -1;
}

namespace {

void RateReply(sMcMotionEndpoint* e, sMcPacket const& p) {
  bool const set = p.type == (kMcTypeRateSet | kMcReplyBit);
  sMcPending& pending = set ? e->rateSet : e->rateGet;
  int32_t const status = int32_t(McGet32(p.payload));
  if (!McReplyAnswers(pending, p) || status != 0) {
    ++e->strayReplies;
    return;
  }
  pending.waiting = false;
  if (set) {
    e->rateSetStatus = status;
    e->rateSetDone = true;
  } else {
    e->rate = McGet32(p.payload + 4);
    e->rateGetDone = true;
  }
}

}  // namespace

namespace {

// Lines of the passes, printed from the given debug level.
#define MC_LOG(level, from, ...) ((level) >= (from) ? CLogger::Print(__VA_ARGS__) : 0)

// The next waiting message of a ring, or false when none is left (or the
// pass has read as many as the ring can hold).
bool NextPacket(CIOPRingBuffer* reader, uint32_t& tries, uint8_t* packet, uint32_t* length, uint32_t* format,
                uint32_t* unreadable) {
  uint32_t const limit = reader->Capacity() / 64 + 1;
  while (tries++ < limit) {
    ringbufferInfo info{};
    reader->DebugInfo(&info);
    if (info.rdPtr == info.wrPtr) return false;
    *length = kMcPacketMax;
    if (reader->ReadMessage(packet, length, false, nullptr, nullptr, format) == 0) return true;
    ++*unreadable;
  }
  return false;
}

// Log flag bit 1: a sample's attitudes, gravity, its time on both clocks
// (through the last clock-synchronisation pair), acceleration, and for
// long enough samples the bias and the rotation.
void PrintSample(sMcMotionEndpoint const& e, uint8_t const* sample, uint32_t length, uint64_t now,
                 uint32_t ticksPerUs) {
  sMotionDataMeta r{};
  if (McBuildMotionRecord(sample, length, now, 2, &r) != kMcOk) return;
  CLogger::Print("Attitude   ( %8.8f %8.8f %8.8f %8.8f )\n", r.attitude.w, r.attitude.x, r.attitude.y, r.attitude.z);
  CLogger::Print("Predicted Attitude   ( %8.8f %8.8f %8.8f %8.8f )\n", r.predicted.w, r.predicted.x, r.predicted.y,
                 r.predicted.z);
  CLogger::Print("Gravity    ( %8.8f %8.8f %8.8f       )\n", double(r.gravity.x), double(r.gravity.y), double(r.gravity.z));
  if (e.clockPair >= 0 && ticksPerUs) {
    double const pairIspMs = double(e.pairIspTimeCode) / ticksPerUs / 1000.0;
    double const pairHubMs = double(e.pairHubUs) / 1000.0;
    double const sampleSec = double(r.sampleTime) / 1e6;
    double const sampleIspSec = sampleSec + (pairIspMs - pairHubMs) / 1000.0;
    double const nowSec = double(now) / ticksPerUs / 1e6;
    CLogger::Print("Sync Clock ISP %f LUMBRE %f ms\n", pairIspMs, pairHubMs);
    CLogger::Print("Sample Time in LUMBRE Clock %f sec, in ISP Clock %f sec, now %f, Delay by ISP %f ms\n", sampleSec,
                   sampleIspSec, nowSec, (nowSec - sampleIspSec) * 1000.0);
  } else {
    CLogger::Print("No Clock Sync Info between ISP and LUMBRE yet\n");
  }
  uint32_t const stated = sample[1];
  double const accelerationNs = stated >= 82 ? double(McGet64(sample + 58)) : 0.0;
  CLogger::Print("Acceleration TS %f ns Flag %d\n", accelerationNs, int(r.accelerationFlag));
  CLogger::Print("Acceleration    ( %8.8f %8.8f %8.8f       )\n", double(r.acceleration.x), double(r.acceleration.y),
                 double(r.acceleration.z));
  if (stated >= 82) CLogger::Print("Bias is %f\n", double(r.bias));
  if (stated >= 94) CLogger::Print("Rotaion is %f, %f, %f\n", double(r.rotation.x), double(r.rotation.y),
                                   double(r.rotation.z));
}

// The reader's and the writer's state (a ring that is missing reads 0).
void Snapshot(CIOPRingBuffer const* reader, CIOPRingBuffer const* writer, ringbufferInfo* out) {
  out[0] = out[1] = ringbufferInfo{};
  if (reader) reader->DebugInfo(&out[0]);
  if (writer) writer->DebugInfo(&out[1]);
}

void PrintSnapshot(char const* title, ringbufferInfo const* rings) {
  CLogger::Print("%s", title);
  for (int k = 0; k < 2; ++k) {
    CLogger::Print("count (0x%x 0x%x 0x%x)\n", rings[k].msgRead, rings[k].msgWritten, rings[k].interrupts);
    CLogger::Print("Read rdptr is 0x%x and wrptr is 0x%x\n", rings[k].rdPtr, rings[k].wrPtr);
  }
}

// A version-7 packet of `endpoint` with its type's fields present.
bool Checked(uint32_t endpoint, uint8_t const* packet, uint32_t length, sMcPacket* p) {
  return McParsePacket(packet, length, 7, p) == kMcOk &&
         p->payloadLength >= McPayloadMinimum(endpoint, p->type, p->payload, p->payloadLength);
}

// Answers a ping in place on the endpoint's writer, if it has one.
void AnswerPing(CIOPRingBuffer* writer, uint8_t* packet, uint32_t length, uint64_t nowUs, int dbgLevel) {
  YOMBLE_WRN(dbgLevel, "LUMBRE Ping Cmd for Loopback, Expected only for LUMBRE Testing\n");
  if (!writer) return;
  McMakePingReply(packet, length, nowUs);
  writer->WriteMessage(packet, length, 0, 0);
}

}  // namespace

uint32_t McControlPass(CIOPRingBuffer* reader, CIOPRingBuffer* writer, sMcControlEndpoint* e, uint64_t nowUs) {
  if (!reader) return 0;
  uint32_t read = 0, tries = 0, length = 0, format = 0;
  uint8_t packet[kMcPacketMax];
  while (NextPacket(reader, tries, packet, &length, &format, &e->unreadable)) {
    ++read;
    sMcPacket p{};
    if (!Checked(kMcEndpointControl, packet, length, &p)) {
      ++e->shortPackets;
      continue;
    }
    if (p.type == kMcTypePing) {
      AnswerPing(writer, packet, length, nowUs, e->dbgLevel);
    } else if (p.type == (kMcTypeI2CRead | kMcReplyBit)) {
      if (!McReplyAnswers(e->read, p)) {
        ++e->strayReplies;
        continue;
      }
      e->read.waiting = false;
      e->readStatus = McI2CReadReply(p, e->readCount, e->readData);
      e->readDone = true;
    } else if (p.type == (kMcTypeI2CWrite | kMcReplyBit)) {
      if (!McReplyAnswers(e->write, p)) {
        ++e->strayReplies;
        continue;
      }
      e->write.waiting = false;
      e->writeStatus = int32_t(McGet32(p.payload));
      e->writeDone = true;
    } else {
      ++e->unknownPackets;
      YOMBLE_ERR(e->dbgLevel, "Got an unknown Control packet here type: %d\n", int(p.type));
    }
  }
  return read;
}

uint32_t McGlimraPass(CIOPRingBuffer* reader, CIOPRingBuffer* writer, sMcGlimraEndpoint* e, uint64_t nowUs,
                      McPresenceSink sink, void* context) {
  if (!reader) return 0;
  uint32_t read = 0, tries = 0, length = 0, format = 0;
  uint8_t packet[kMcPacketMax];
  while (NextPacket(reader, tries, packet, &length, &format, &e->unreadable)) {
    ++read;
    sMcPacket p{};
    if (!Checked(kMcEndpointGlimra, packet, length, &p)) {
      ++e->shortPackets;
      continue;
    }
    if (e->continuityChecked && p.sequence != uint16_t(e->lastSequence + 1)) {
      ++e->discontinuities;
      YOMBLE_WRN(e->dbgLevel, "LUMBRE Glimra: discontinuous packet from LUMBRE\n");
    }
    e->continuityChecked = (p.type & 0x80) == 0;
    e->lastSequence = p.sequence;
    if (p.type == kMcTypePing) {
      AnswerPing(writer, packet, length, nowUs, e->dbgLevel);
      continue;
    }
    if (p.type == kMcTypeHeskerReport) {
      sHeskerState state;
      if (McHeskerState(p.payload, false, &state)) {
        ++e->correctedTypes;
        MC_LOG(e->dbgLevel, kDbgLevelError, "Unrecognized Hesker message type\n");
      }
      if (sink) sink(context, state);
      continue;
    }
    if (p.type < 0xA0 || p.type > 0xA3) {
      ++e->unknownPackets;
      MC_LOG(e->dbgLevel, 40, "LUMBRE Rec an unknown Glimra packet here type: %d\n", int(p.type));
      continue;
    }
    if (!McReplyAnswers(e->command, p)) {
      ++e->strayReplies;
      continue;
    }
    int32_t const status = int32_t(McGet32(p.payload));
    e->command.waiting = false;
    e->status = status;
    e->commandDone = true;
    // 0xE00002BC and failures leave the subscriptions; a failure is
    // logged, "not supported" is handed back as it is.
    if (status != 0) {
      if (status == kMcGlimraNotSupported && (p.type == 0xA0 || p.type == 0xA2)) continue;
      switch (p.type) {
        case 0xA0: MC_LOG(e->dbgLevel, 40, "LUMBRE Sub. to Proximity %s %x\n", "Fail", unsigned(status)); break;
        case 0xA1: MC_LOG(e->dbgLevel, 40, "LUMBRE Unsub. Proximity Fail %x\n", unsigned(status)); break;
        case 0xA2: MC_LOG(e->dbgLevel, 40, "LUMBRE Sub. Detection Mode %s %x\n", "Fail", unsigned(status)); break;
        default: MC_LOG(e->dbgLevel, 40, "LUMBRE Unsub. Detection Mode Fail %x\n", unsigned(status)); break;
      }
      continue;
    }
    switch (p.type) {
      case 0xA0: e->proximitySubscribed = true; break;
      case 0xA1: e->proximitySubscribed = false; break;
      case 0xA2: {
        sHeskerState state;
        if (McHeskerState(p.payload + 4, true, &state)) {
          ++e->correctedTypes;
          MC_LOG(e->dbgLevel, kDbgLevelError, "LUMBRE: expect message type to be DETECTION_MODE (1)\n");
        }
        if (sink) sink(context, state);
        e->detectionSubscribed = true;
        break;
      }
      default: e->detectionSubscribed = false; break;
    }
  }
  return read;
}

uint32_t McMotionPass(CIOPRingBuffer* reader, CIOPRingBuffer* writer, sMcMotionEndpoint* e, uint64_t now,
                      uint32_t ticksPerUs, uint64_t nowUs, McRecordSink sink, void* context) {
  if (!reader) return 0;
  // Bounded by what a ring can hold: a peer writing on meanwhile cannot
  // keep the pass here.
  uint32_t read = 0, tries = 0, length = 0, format = 0;
  uint8_t packet[kMcPacketMax];
  uint32_t const unreadableBefore = e->unreadable;
  ringbufferInfo before[2]{};
  Snapshot(reader, writer, before);
  while (NextPacket(reader, tries, packet, &length, &format, &e->unreadable)) {
    ++e->receivedFrames;
    if (read++) ++e->detectContinousFrame;
    if (e->loopBack && writer) writer->WriteMessage(packet, length, 0, 0);
    sMcPacket p{};
    int const status = McParsePacket(packet, length, format, &p);
    if (status != kMcOk) {
      if (status == kMcShort) ++e->shortPackets;
      if (status == kMcBadChecksum) MC_LOG(e->dbgLevel, kDbgLevelError, "Got a bad packet here\n");
      ++e->stats.packetErrStat;
      continue;
    }
    if (p.payloadLength < McPayloadMinimum(kMcEndpointMotion, p.type, p.payload, p.payloadLength)) {
      ++e->shortPackets;
      ++e->stats.packetErrStat;
      continue;
    }
    if (p.type == (kMcTypeRateSet | kMcReplyBit) || p.type == (kMcTypeRateGet | kMcReplyBit)) {
      RateReply(e, p);
      continue;
    }
    if (p.type == kMcTypePing) {
      if (format != 6) AnswerPing(writer, packet, length, nowUs, e->dbgLevel);
      continue;
    }
    if (p.type != kMcTypeMotionSample) {
      ++e->unknownPackets;
      ++e->stats.packetErrStat;
      MC_LOG(e->dbgLevel, kDbgLevelError, "Got an unknown Motion packet here type: %d\n", int(p.type));
      continue;
    }
    if (e->logFlag & 2) {
      CLogger::Print(format == 6 ? "LUMBRE === Received a Movra %d byte Type(%d) Packet with Sequence(%d) here === \n"
                                 : "LUMBRE === Received a LUMBRE V2 %d byte Type(%d) Packet with Sequence(%d) here === \n",
                     int(length), int(p.type), int(p.sequence));
      CLogger::Print("Current Packet Size is %zu\n", size_t(p.payloadLength));
    }
    sMotionDataMeta record;
    if (McBuildMotionRecord(p.payload, p.payloadLength, now, e->form, &record) != kMcOk) {
      ++e->shortPackets;
      ++e->stats.packetErrStat;
      continue;
    }
    uint8_t const* q = p.payload + 10;
    e->current = {McGetF32(q + 12), McGetF32(q), McGetF32(q + 4), McGetF32(q + 8)};
    if (e->logFlag & 2) PrintSample(*e, p.payload, p.payloadLength, now, ticksPerUs);
    double const intervalUs = ticksPerUs ? double(now - e->lastTime) / ticksPerUs : 0;
    uint16_t const last = e->stats.lastSequence;
    if (!McAccountSample(&e->stats, p.sequence, format, intervalUs)) {
      CLogger::Print("Lost one sample here\n");
      YOMBLE_ERR(e->dbgLevel, "MC: Drop Frame : (%d  %d)\n", int(last), int(p.sequence));
      YOMBLE_ERR(e->dbgLevel,
                 "CMotionCaptureLUMBRE::ProcessMotionData version:%d motionData_sequencNum:%d   reportSequence: %d \n",
                 int(format), int(p.sequence), int(last));
      if (e->dbgLevel >= kDbgLevelError) {
        ringbufferInfo after[2]{};
        Snapshot(reader, writer, after);
        PrintSnapshot("Read/Write buffer debug info before read : \n", before);
        PrintSnapshot("Read/Write buffer debug info after read : \n", after);
        PrintSnapshot("Read/Write buffer debug info after last process : \n", e->lastPass);
        CLogger::Print("Current: Attitude   ( %8.8f %8.8f %8.8f %8.8f )\n", e->current.w, e->current.x, e->current.y,
                       e->current.z);
        CLogger::Print("Previous: Attitude   ( %8.8f %8.8f %8.8f %8.8f )\n", e->previous.w, e->previous.x,
                       e->previous.y, e->previous.z);
        CLogger::Print("End of CMotionCaptureLUMBRE debug! \n\n\n");
      }
    }
    e->previous = e->current;
    e->lastTime = now;
    record.errorCount = e->stats.packetErrStat;
    if (sink) sink(context, record);
  }
  e->stats.packetErrStat += e->unreadable - unreadableBefore;
  Snapshot(reader, writer, e->lastPass);
  return read;
}
