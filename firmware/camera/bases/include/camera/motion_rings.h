// The checks of a motion-ring set-up the host announces (endpoint, reader
// and writer rings, the writer's doorbell) before any ring is made over
// it: the endpoint exists and has no rings yet, both rings lie in the
// memory shared with the host, are at least 256 bytes and a whole number
// of 64-byte lines, the reader's control block (laid out by the sensor
// hub) claims no more data area than the region holds, and the doorbell
// is one of the platform's doorbell registers. No ring may overlap the
// set-up's other ring or a ring of an endpoint already live: two writers
// over one region would corrupt each other's messages.
#pragma once

#include <cstdint>

#include "camera/motion_packets.h"

struct sMcRingSetup {
  uint32_t endpoint;
  uint64_t readerAddress;
  uint32_t readerLength;
  uint64_t writerAddress;  // 0 with length 0: no writer
  uint32_t writerLength;
  uint64_t doorbell;  // as the host gives it
  uint32_t doorbellValue;
};

enum eMcSetupStatus : int {
  kMcSetupOk = 0,
  kMcSetupBadEndpoint,
  kMcSetupEndpointLive,
  kMcSetupReaderRange,
  kMcSetupReaderLength,
  kMcSetupReaderBlock,
  kMcSetupWriterRange,
  kMcSetupWriterLength,
  kMcSetupDoorbell,
  kMcSetupOverlap,
};

constexpr uint32_t kMcMinRing = 256;
constexpr uint32_t kMcLumbreInterrupt = 103;
constexpr uint64_t kMcInterruptAck = 0x22B40098Cull;
constexpr uint32_t kMcInterruptAckValue = 0x80;

// kMcSetupOk with the doorbell register to store to in *doorbell (0: no
// writer), or why the set-up is refused. `live[e]` is the set-up endpoint e
// has rings from, null when it has none.
int McCheckRingSetup(sMcRingSetup const& setup, sMcRingSetup const* const live[kMcEndpoints], uint64_t* doorbell);
char const* McSetupStatusText(int status);
