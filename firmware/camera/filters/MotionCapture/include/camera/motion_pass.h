// One pass over the motion-data endpoint's reader ring: every message
// waiting is read (at most 256 bytes each), checked and handled: motion
// samples become records for the sink (with the sequence and interval
// statistics), rate replies answer the waiting rate request only when
// they carry its sequence and type, pings are answered on the writer ring
// when there is one, and whatever is malformed is dropped and counted.
#pragma once

#include <cstdint>

#include "camera/motion_packets.h"
#include "yomble/rtxc/iop_ring_buffer.h"

struct sMcMotionEndpoint {
  sMcMotionStats stats;
  uint32_t receivedFrames;
  uint32_t detectContinousFrame;
  uint32_t shortPackets;     // dropped: too short for their fields
  uint32_t unknownPackets;   // dropped: a type this endpoint does not take
  uint32_t strayReplies;     // rate replies that answer no waiting request
  uint32_t unreadable;       // messages the ring could not hand over
  uint32_t form;             // record form: 0 raw, other parsed (2)
  bool loopBack;
  uint64_t lastTime;         // ISP time code of the last sample's pass
  _sQuaternion current, previous;
  sMcPending rateSet, rateGet;
  bool rateSetDone, rateGetDone;
  int32_t rateSetStatus;
  uint32_t rate;
  // The filter's debug level and log flags for the pass's lines (errors
  // from 10, warnings from 20; log flag bit 1 every sample's header).
  int dbgLevel;
  uint32_t logFlag;
  // The last clock-synchronisation pair between the ISP time code and the
  // hub's microsecond clock, for the detail lines of log flag bit 1
  // (clockPair -1: none yet).
  int8_t clockPair;
  uint64_t pairIspTimeCode, pairHubUs;
  // The reader's and the writer's state after the last pass, dumped with a
  // lost sample.
  ringbufferInfo lastPass[2];
};

void McInitMotionEndpoint(sMcMotionEndpoint* e);

using McRecordSink = void (*)(void* context, sMotionDataMeta const& record);

// The control endpoint's waiting I2C requests and their replies.
struct sMcControlEndpoint {
  sMcPending read, write;
  uint8_t readCount;       // bytes the waiting read asked for
  uint8_t readData[255];
  bool readDone, writeDone;
  int32_t readStatus, writeStatus;
  uint32_t shortPackets, unknownPackets, strayReplies, unreadable;
  int dbgLevel;
};

// Reads every waiting control message: 0xA0 / 0xA1 answer the waiting read
// or write only with its sequence and type (else strays), a read's data
// copied by the asked count (a shorter reply: status -1); pings answered
// on the writer. Returns the messages read.
uint32_t McControlPass(CIOPRingBuffer* reader, CIOPRingBuffer* writer, sMcControlEndpoint* e, uint64_t nowUs);

// The depth-projector endpoint: the waiting projector command, the
// subscriptions, the continuity of the hub's sequence numbers and the
// presence states handed on.
struct sMcGlimraEndpoint {
  sMcPending command;
  bool commandDone;
  int32_t status;
  bool proximitySubscribed, detectionSubscribed;
  bool continuityChecked;
  uint16_t lastSequence;
  uint32_t discontinuities, shortPackets, unknownPackets, strayReplies, correctedTypes, unreadable;
  int dbgLevel;
};
constexpr int32_t kMcGlimraNotSupported = int32_t(0xE00002BC);

using McPresenceSink = void (*)(void* context, sHeskerState const& state);

// Replies 0xA0-0xA3 answer the waiting command only with its sequence and
// type; status 0 moves the subscription, 0xE00002BC leaves it; 0xA2 with
// status 0 and 0xEA hand their presence state (type corrected) to the sink.
uint32_t McGlimraPass(CIOPRingBuffer* reader, CIOPRingBuffer* writer, sMcGlimraEndpoint* e, uint64_t nowUs,
                      McPresenceSink sink, void* context);

// `now` is the pass's ISP time code (ticksPerUs per microsecond), nowUs
// the system time for ping replies. Returns the messages read.
uint32_t McMotionPass(CIOPRingBuffer* reader, CIOPRingBuffer* writer, sMcMotionEndpoint* e, uint64_t now,
                      uint32_t ticksPerUs, uint64_t nowUs, McRecordSink sink, void* context);
