// The description of one queued command or in-flight frame, as the priority
// queue hands it out and the stage ring keeps it.
#pragma once

#include <cstdint>

struct sCmdInformation {
  uint32_t codec;
  uint32_t clientId;
  uint32_t orphaned;       // its client was stopped while it was in flight
  uint32_t cmdType;        // 1, 4, 5, 6, 7 or 9
  uint32_t contextId;      // stage context id
  uint32_t contextId2;     // its second copy
  uint32_t flushRequest;
  uint32_t flushTag;       // host tag of the flush command
  uint32_t sameClient;     // same client as the previous pipe frame
  uint32_t completionFlag;
  void* payload;           // the command record, or the copied encode record
  uint16_t picTemporalId;
  uint16_t picVirtualTId;
  uint32_t queueIndex;
  uint32_t lastPInGop;
};
