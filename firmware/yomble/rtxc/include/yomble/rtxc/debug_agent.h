// The debug agent: a task serving the host's debugging tools over the
// "DEBUG" channel. The host sends a command record; the agent carries it
// out and sends the same record back in place with a status and its
// results (object tree and state-machine browsing by 32-bit handle, debug
// levels, `SpecialFn`, reports into a text area of the record or onto the
// log, the performance counters, unit-test status).
//
// Record: +4 u16 command id, +6 u16 status (0 done, 1 refused, 2 unknown
// command), +8 verbose, command fields from +12. A text area is a u32 size
// followed by the area; size 0 sends the report to the log.
//
// Everything in the record is the host's: the record must lie in the
// shared window, be large enough for the command's fields (status 1
// otherwise), a text area must fit inside the record, names are read at
// most 32 bytes, and a handle is used only once it is found among the live
// objects or state machines (it is never read before).
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/object.h"

class CChannelManager;

struct sCDebugAgentCmdHdr {
  uint32_t reserved;
  uint16_t id;
  uint16_t status;
  uint32_t verbose;
};

enum eCDebugAgentStatus : uint16_t { kDebugAgentDone = 0, kDebugAgentRefused = 1, kDebugAgentUnknown = 2 };

class CDebugAgent : public CObject {
 public:
  static constexpr unsigned long kStack = 1536;

  CDebugAgent(char const* name, CObject* parent, int priority, CChannelManager* manager, unsigned long index);
  ~CDebugAgent() override;

  // Carries out one record of `size` bytes in place. A record shorter than
  // the 8-byte header is left alone.
  void Process(uint8_t* record, uint32_t size, uint32_t* argument);
  virtual unsigned int CustomCmdProcess(sCDebugAgentCmdHdr* record, unsigned int size, unsigned int* argument);

  // Appends to the current text area (cut when full); the formatted
  // length, 0 when no area is set.
  static int Print(char const* format, ...) __attribute__((format(printf, 1, 2)));
  static void ObjectListInternal(CObject* object, unsigned long* counter, unsigned long depth, char* indent,
                                 tOutputter print);
  static void Signal(void* semaphore);

  // The live object or state machine a handle names; null for anything else.
  static CObject* ObjectByHandle(uint32_t handle);
  static void* FSMByHandle(uint32_t handle);
  // The name of a command the agent carries out itself (the custom
  // commands have none); null for any other id.
  static char const* CommandName(uint16_t id);

  static char* debugBuffer;
  static int debugBufferAvailable;
  static int debugBufferFilled;

 private:
  static void Task();
  void Serve();
  uint16_t Execute(uint8_t* record, uint32_t size, uint32_t* argument);

  CChannelManager* manager;
  unsigned long index;
  TASK task = 0;
  SEMA doorbell = 0;
  SEMA stop = 0;
  IOProcessorChannel* channel = nullptr;
};
