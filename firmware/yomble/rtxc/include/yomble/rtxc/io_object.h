// An IO object: a named object with one task, a command mailbox, input pins
// fed by pipes, output pins that post to pipes, and buffer-pool slots. Its
// task sleeps until a command, an input message or a signal arrives and
// serves exactly one per wake-up through hooks that derived classes
// override.
//
// Commands are records in the sender's memory (sCIOObjectCmd): the task
// replies into the record and acknowledges it. A handler may defer the
// acknowledgement (CmdDeferringRequest) and give it later from its own task
// (CmdAcknowledge). While a command is deferred the task takes no other
// command: later records wait in the mailbox, where a sender whose time-out
// ends withdraws its own, so every sender is answered or gets its record
// back untouched. Inputs and signals are served meanwhile, so the step the
// deferred command waits for can finish.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/containers.h"
#include "yomble/object.h"
#include "yomble/rtxc/message.h"

class CBuffer;
class CBufferPool;
class CPipe;

class CIOObject : public CObject {
 public:
  static constexpr unsigned long kHistory = 8;
  static constexpr uint32_t kTriggerProbe = 0xFFFFFFFC;
  static constexpr int kCmdPriority = 0;
  // The sender recorded for the idle task, whose kernel id is 0 (0 in the
  // sender field means that nobody waits).
  static constexpr uint64_t kIdleSender = 0xFFFFFFFFu;

  CIOObject(char const* name, CObject* parent, int priority, unsigned long inputs, unsigned long outputs,
            unsigned long pools);
  ~CIOObject() override;

  // Creates the task: 0, or 0xFFFFFFFF when a kernel object or the task is
  // not available (nothing is kept then). `signals` are semaphores from the
  // semaphore pool, each with one count from the signal pool; the task
  // gives both back when it ends.
  unsigned int Spawn(unsigned long stackSize, unsigned long signalCount, long const* signals, bool fp);
  // Spawn with one signal of its own: a count from the signal pool and a
  // semaphore from the semaphore pool, in *signal (0 and both given back
  // when the task could not be made).
  unsigned int SpawnWithSignal(unsigned long stackSize, long* signal, bool fp);

  // timeout 0: send and return (the record must stay valid until served);
  // < 0: wait for the acknowledgement; > 0: wait at most that many ticks.
  // 0, or 0xFFFFFFFF when the record could not be sent or, timed, was not
  // taken in time (it is then withdrawn untouched).
  virtual unsigned int Cmd(sCIOObjectCmd* record, int timeout);
  // Waits for the acknowledgement on the caller's own semaphore, so that
  // several tasks may wait on the object at once.
  virtual unsigned int Cmd(sCIOObjectCmd* record, long sema);

  unsigned int Setup();
  unsigned int TearDown();
  virtual unsigned int Start();
  virtual unsigned int Stop();

  // Pin binding (in the task, or before Spawn): 0, or 0xFFFFFFFF for a pin
  // not below the pin count.
  virtual unsigned int Sources(unsigned long pin, CPipe* pipe);
  virtual unsigned int Consumers(unsigned long pin, CPipe* pipe);
  virtual unsigned int BufferPool(unsigned long pin, CBufferPool* pool);

  virtual void CmdDeferringRequest();
  virtual void CmdAcknowledge();
  // Takes the acknowledgement of the command being served out of the
  // task's hands: the task goes on with its next command, and the caller
  // acknowledges the record it was given (CmdDetachedAcknowledge) when the
  // command's work ends, so that several commands may wait at once. Null
  // when no command is being served or its sender does not wait.
  sCIOObjectCmd* CmdDetach();
  static void CmdDetachedAcknowledge(sCIOObjectCmd* record);
  // Whether the command being served was detached: its record may already
  // be acknowledged (and its sender gone on), so nothing more is written
  // into it.
  bool CmdIsDetached() const { return inCommand && detached; }
  void InputPipeDrop(int pin);
  bool IsTrigger(unsigned long length, void* data);
  void ShowCmdSendWarnMsg(bool on) { mixedSendersWarning = on; }

  // Builds a command record: class 4, the given sequence, code and
  // argument length.
  static void CmdBuild(sCIOObjectCmd* record, uint64_t sequence, int32_t code, uint32_t argLength);
  uint64_t CmdSequenceNext() { return cmdSequence++; }

  TASK TaskId() const { return task; }
  bool IsStopped() const { return stopped; }
  bool IsDeferring() const { return deferring; }
  bool InputEnabled(unsigned long pin) const { return pin < inputCount && inputEnabled[pin]; }
  unsigned long InputCount() const { return inputCount; }
  unsigned long OutputCount() const { return outputCount; }
  unsigned long PoolCount() const { return poolCount; }
  CPipe* InputPipe(unsigned long pin) const { return pin < inputCount ? inputs[pin] : nullptr; }
  CPipe* OutputPipe(unsigned long pin) const { return pin < outputCount ? outputs[pin] : nullptr; }
  CBufferPool* Pool(unsigned long pin) const { return pin < poolCount ? pools[pin] : nullptr; }
  uint64_t Processed() const { return processed; }
  uint64_t DroppedMessages() const { return droppedMessages; }
  uint64_t DroppedBuffers() const { return droppedBuffers; }
  uint64_t SignalsProcessed() const { return signalsProcessed; }

  using CObject::Info;
  int Info() const override;

 protected:
  virtual void SetupExecute() {}
  virtual void TearDownExecute() {}
  virtual void Flush() {}
  virtual void Started() {}
  virtual void Stopped() {}
  virtual void ChannelStarted(unsigned long) {}
  virtual void ChannelStopped(unsigned long) {}
  // Releases every buffer it is given.
  virtual void BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long extraLength,
                               void* extra);
  virtual void DataProcessor(unsigned long, unsigned long, void*) {}
  virtual unsigned long CmdProcessor(unsigned long, unsigned long, unsigned long, void*) { return 0; }
  virtual unsigned long SignalProcessor(long) { return 0; }

  // Posts on an output, stamping the object's output sequence: the pipe's
  // result, or 0xFFFFFFFF for an unbound pin.
  unsigned int OutputPost(unsigned long pin, yombleMsg* msg, int timeout);
  // Posts a command with (u64) arguments and waits as `timeout` says;
  // `reply` gets the first reply word.
  unsigned int CmdPost(int32_t code, uint64_t const* args, unsigned long count, int timeout,
                       uint64_t* reply = nullptr);
  // A binding command (-7, -8, -9): the binding's own result.
  unsigned int BindPost(int32_t code, unsigned long pin, void const* object);
  sCIOObjectCmd* CmdCurrent() const { return current; }
  // Multi-channel objects: every input off, one started flag per channel.
  void ChannelsCreate(unsigned long channels);
  // Channel start (-10) or stop (-11) of `perChannel` inputs per channel.
  unsigned int ChannelPost(int32_t code, unsigned long channel, unsigned long perChannel, int timeout);
  // Turns inputs first .. first + n - 1 on or off at once, from any task
  // (one byte each; the task reads them as messages arrive).
  void InputsEnable(unsigned long first, unsigned long n, bool on);

  uint8_t* channelStarted = nullptr;
  unsigned long channelCount = 0;

 private:
  static void TaskWrapper();
  void Task();
  void CmdProcess();
  void Serve(SEMA sema);
  void Dispatch(unsigned long pin, yombleMsg* msg);
  void ChannelCmd(bool start, sCIOObjectCmd* record);
  void TaskEnd();
  void ReturnKernelObjects();

  // Flags.
  bool running = false;
  bool deferring = false;
  bool stopPending = false;
  bool acknowledged = false;
  bool detached = false;
  sCIOObjectCmd* current = nullptr;
  unsigned long signalCount = 0;
  unsigned long waitCount = 0;
  SEMA* waitList = nullptr;
  MBOX mailbox = 0;
  SEMA mailboxSema = 0, ackSema = 0, startSema = 0, endSema = 0;
  int priority;
  uint64_t processed = 0;
  uint32_t history[kHistory] = {};
  bool inCommand = false;
  uint64_t messagesTaken = 0, buffersReceived = 0, dataMessages = 0, inlineCommands = 0, signalsProcessed = 0,
           droppedMessages = 0, droppedBuffers = 0;
  uint64_t firstSender = 0;
  bool mixedSendersWarning = true;
  TASK task = 0;
  uint64_t cmdSequence = 0;
  uint64_t outputSequence = 0;
  bool stopped = true;
  unsigned long inputCount, outputCount, poolCount;
  unsigned long inputsBound = 0, outputsBound = 0, poolsBound = 0;
  uint8_t* inputEnabled = nullptr;
  CPipe** inputs = nullptr;
  CPipe** outputs = nullptr;
  CBufferPool** pools = nullptr;
};
