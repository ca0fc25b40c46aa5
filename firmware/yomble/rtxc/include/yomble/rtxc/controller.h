// The base of a framework image's top controller: one task that takes host
// commands from an inbound channel, hands each to CmdProcessor and sends the
// reply back in place, in the slot the command came in. It can also send
// its own commands to the host on a target-to-host channel and wait for the
// answer, serve internal commands posted by other tasks, and serve extra
// kernel signals.
//
// A command's record is taken only when it lies inside the shared window,
// and a handler's reply is never longer than the record it came in; a
// command outside the window is logged and handed back with no reply.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/object.h"

class CChannelManager;

class CController : public CObject {
 public:
  static constexpr unsigned int kEndCode = 0xDEADDEAD;

  CController(char const* name, CObject* parent, int priority, bool waitFirstInternal, CChannelManager* inbound,
              unsigned long inboundIndex, CChannelManager* t2h, unsigned long t2hIndex);
  ~CController() override;

  // 0, or 0xFFFFFFFF when the semaphores or the task cannot be had.
  unsigned int Spawn(unsigned long stackSize, unsigned long signalCount, long const* signals, bool fp);
  void CmdInternal(unsigned int code);
  unsigned int Post(void* message, unsigned int size);
  // A command's name for the log; a controller that names none still gives
  // a printable text, since every caller passes it to a "%s".
  virtual char const* CmdStringGet(unsigned int) const { return "UNKNOWN ID"; }
  virtual void CmdInternalProcessor(unsigned int) {}
  // The host's argument word comes in `replySize`; the handler leaves the
  // reply's size there. A non-zero result sends no reply now.
  virtual unsigned int CmdProcessor(void*, unsigned int, unsigned int*) { return 0; }
  virtual unsigned int PostCmdSynchronous(void* message, unsigned int size, unsigned int* replySize);
  virtual unsigned int SignalProcessor(long) { return 0; }
  unsigned int CmdProcess();
  static void Signal(void* semaphore);
  using CObject::Info;
  int Info() const override;

  uint64_t ProcessedCommands() const { return processedCommands; }
  uint64_t ProcessedSignals() const { return processedSignals; }
  uint64_t RefusedCommands() const { return refusedCommands; }

 private:
  static void Task();
  void Loop();
  bool Internal(unsigned int code);  // false for the end code

  CChannelManager* inbound;
  unsigned long inboundIndex;
  IOProcessorChannel* inboundHandle = nullptr;
  CChannelManager* t2h;
  unsigned long t2hIndex;
  IOProcessorChannel* t2hHandle = nullptr;
  unsigned long signalCount = 0, waitCount = 0;
  SEMA internalRequest = 0, internalDone = 0, inboundDoorbell = 0, t2hDoorbell = 0;
  SEMA* waitList = nullptr;
  unsigned int internalCode = 0;
  bool waitFirstInternal;
  int priority;
  TASK task = 0;
  uint64_t processedCommands = 0, processedSignals = 0, refusedCommands = 0;
};
