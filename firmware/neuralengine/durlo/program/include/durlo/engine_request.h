// The record of one network run as a requester hands it to the engine
// loop, and the events the loop calls the requester back with.
#pragma once

#include <cstdint>

#include "durlo/debug_events.h"

enum eEngineRequestCallBackEvent : uint32_t {
  eNuvoRequestCallBackEvent_Started = 0,
  eNuvoRequestCallBackEvent_Done = 1,
  eNuvoRequestCallBackEvent_Aborted = 2,
  eNuvoRequestCallBackEvent_Reset = 3,
  eNuvoRequestCallBackEvent_max = 4,
};

struct _sEngineRequest;
using NuvoEngineCallback = void (*)(_sEngineRequest* request, eEngineRequestCallBackEvent event, void* extra);

struct _sEngineRequest {
  uint32_t id;  // the requester's own id (a TD-copy slot)
  void* pOwner;
  uint32_t tdAddr;     // bus address of the first TD
  uint32_t tdBufSize;  // the program's TD section size
  uint32_t tdSize;     // bytes of the first TD
  uint32_t tdCount;
  uint32_t bar[8];
  uint32_t printType;
  _sCNuvoStatsDataDbgEvent* dbgEventArea;
  uint32_t dbgEventCapacity;  // entries the area holds, as the requester checked it
  uint32_t eventCountPerKind[NUVO_TM_EVENT_MAX];
  uint32_t firstTdPerKind[NUVO_TM_EVENT_MAX];
  uint64_t uuid;
  uint32_t programId, processId, procedureId;
  uint32_t priority;       // engine priority 0-7
  uint32_t requesterKind;  // 0 host call, 5 in-firmware call
  uint64_t userData[5];
  uint32_t flags;  // bit 0 program events to the host, bit 1 statistics buffer mapped
  uint32_t outputBuffer[3];
  uint32_t statsBuffer[2];
  uint32_t callBuffers[32][2];
  NuvoEngineCallback callback;
};

