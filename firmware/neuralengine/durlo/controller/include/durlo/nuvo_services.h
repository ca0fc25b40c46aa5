// The services the controller's command processor calls, as it sees them.
// Each is optional: the processor answers a command whose service does not
// exist as its row says (most with status 1).
#pragma once

#include <cstdint>

#include "durlo/cmd.h"

class INuvoProgramManager {
 public:
  virtual ~INuvoProgramManager() = default;
  // The new program id, or 0xFFFFFFFF.
  virtual uint32_t AddProgram(sCDurloCmdProgramLoad* record) = 0;
  virtual int DeleteProgram(uint32_t programId) = 0;
  virtual uint32_t CreateProcess(uint32_t programId, sCDurloCmdCreateProcess* record) = 0;
  virtual int TerminateProcess(uint32_t programId, uint32_t processId) = 0;
  // Bytes of the statistics buffer; 0 when the program or count is refused.
  virtual uint32_t statsBufferSizeGet(uint32_t programId, uint32_t count) = 0;
  virtual int propertyWrite(uint32_t property, uint32_t value) = 0;
  // Ids in use, read under the manager's lock.
  virtual void UsedIds(uint32_t* programs, uint32_t* processes) = 0;
};

class INuvoCallManager {
 public:
  virtual ~INuvoCallManager() = default;
  // 0 when the call was queued.
  virtual int SendCall(sCDurloCmdProcedureCall const* record) = 0;
  virtual void flushRequest() = 0;
  // The flush of TERMINATE_PROCESS: calls of that process need not be waited
  // out, since the terminate aborts them.
  virtual void flushProcess(uint32_t, uint32_t) { flushRequest(); }
  virtual int propertyWrite(uint32_t property, uint32_t value) = 0;
};

class INuvoEngine {
 public:
  virtual ~INuvoEngine() = default;
  // False when the engine does not go idle (a hung run).
  virtual bool WaitAllIdle() = 0;
  virtual void updateDSID(uint32_t dsid) = 0;
  virtual void powerDownNuvo() = 0;
  virtual void powerUpNuvo() = 0;
};

class INuvoPowerControl {
 public:
  virtual ~INuvoPowerControl() = default;
  // 0 when the base was taken.
  virtual int SetPMUBaseAddress(uint64_t base) = 0;
};

class INuvoMediaBus {
 public:
  virtual ~INuvoMediaBus() = default;
  // 0 and the state (0 idle), or non-zero when it cannot be read.
  virtual int GetEndPointState(uint32_t endpoint, uint32_t* state) = 0;
  virtual int Start() = 0;
  virtual int Stop() = 0;
  virtual int IpcEndpointSet(uint32_t endpoint, uint32_t readRing, uint32_t readLen, uint32_t writeRing,
                             uint32_t writeLen, uint32_t doorbellReg, uint32_t doorbellBit, uint32_t irq,
                             uint64_t ackRegister, uint32_t mask) = 0;
  virtual int IpcEndpointUnset(uint32_t endpoint) = 0;
  // 0 once the endpoint is in `state`, non-zero when it cannot be read or
  // does not get there within the bus's time limit.
  virtual int WaitUntilEndPointState(uint32_t endpoint, uint32_t state) = 0;
};

class INuvoProgramServer {
 public:
  virtual ~INuvoProgramServer() = default;
  virtual bool sapRegistered() const = 0;
  virtual int RegSapService() = 0;
  virtual int Start() = 0;
  virtual int ProgramSetup() = 0;
  virtual void ProgramInfo() = 0;
  // Programs the server added and processes it created.
  virtual void Counts(uint32_t* programs, uint32_t* processes) const = 0;
};

class INuvoBackChannel {
 public:
  virtual ~INuvoBackChannel() = default;
  virtual void TracePost2Host(unsigned long type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) = 0;
  virtual int PropertyWrite(uint32_t property, uint32_t value) = 0;
  virtual void SetRpcEnable(uint32_t word) = 0;
  // The records of a procedure call's life (PROGRAM_EVENT, DBG_EVENT).
  virtual void SendProgramEvent(uint32_t, uint32_t, uint32_t, uint64_t, uint32_t) {}
  virtual void SendDbgEvent(uint32_t, uint32_t, uint32_t, uint32_t, uint64_t) {}
  // The RESET notification: the program of each of the 16 hardware slots.
  virtual void SendResetNotification(uint8_t, uint8_t, uint16_t const*) {}
};

// What the controller's environment does for it: the main state machine,
// the reply channel, the MMU's wiring of shared pages, suspend and
// shutdown, the build strings, the pause and the debug trap.
class INuvoControllerHost {
 public:
  virtual ~INuvoControllerHost() = default;
  // Posts a main event and returns its callback's result (0 done, 1 not
  // accepted in this state, 2-4 a handler failed); the machine runs it at
  // once, in the caller's context.
  virtual int MainEvent(int event) = 0;
  // Sends the record back on "IO" with `size`; 0 when it was posted.
  virtual int Post(void* record, uint32_t size) = 0;
  virtual int WireShared(uint32_t address, uint32_t size) = 0;
  virtual int UnwireShared(uint32_t address, uint32_t size) = 0;
  virtual void Suspend() = 0;
  virtual void Shutdown() = 0;
  // Copies a build string (0 platform, 1 link time, 2 release, 3 tool-chain
  // name, 4 tool-chain version) into 32 bytes.
  virtual void BuildString(int which, char* out, uint32_t size) = 0;
  virtual void Pause(uint64_t microseconds) = 0;
  virtual void DebugTrap() = 0;
  virtual void RpcCheck() = 0;  // the back channel's file self-test
};
