#include "yomble/rtxc/io_object.h"

#include <algorithm>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

template <typename T>
T* Zeroed(unsigned long n) {
  return static_cast<T*>(_yombleCalloc(n ? n : 1, sizeof(T)));
}

void SemaReturn(SEMA* sema) {
  if (*sema && CSemaphorePool::instance) CSemaphorePool::instance->Return(*sema);
  *sema = 0;
}

TASK TaskOfSender(uint64_t sender) {
  return sender == CIOObject::kIdleSender ? 0 : static_cast<TASK>(sender);
}

}  // namespace

CIOObject::CIOObject(char const* name, CObject* parent, int taskPriority, unsigned long nInputs,
                     unsigned long nOutputs, unsigned long nPools)
    : CObject(name, parent), priority(taskPriority), inputCount(nInputs), outputCount(nOutputs), poolCount(nPools) {
  inputEnabled = Zeroed<uint8_t>(inputCount);
  inputs = Zeroed<CPipe*>(inputCount);
  outputs = Zeroed<CPipe*>(outputCount);
  pools = Zeroed<CBufferPool*>(poolCount);
  if (!inputEnabled || !inputs || !outputs || !pools) inputCount = outputCount = poolCount = 0;
  std::fill(inputEnabled, inputEnabled + inputCount, 1);
}

CIOObject::~CIOObject() {
  if (task) {
    CmdPost(eCIOObjectCmdEnd, nullptr, 0, -1, nullptr);
    KS_signal(endSema);
    while (CTaskPool::instance && CTaskPool::instance->IsAlive(task)) KS_delay(0, 1);
    task = 0;
  }
  for (unsigned long i = 0; i < inputCount; ++i) Sources(i, nullptr);
  _yombleFree(channelStarted);
  _yombleFree(inputEnabled);
  _yombleFree(inputs);
  _yombleFree(outputs);
  _yombleFree(pools);
}

// --- Task --------------------------------------------------------------------

unsigned int CIOObject::Spawn(unsigned long stackSize, unsigned long nSignals, long const* signals, bool fp) {
  CSemaphorePool* semas = CSemaphorePool::instance;
  if (task || !semas || !CMailboxPool::instance || !CTaskPool::instance || (nSignals && !signals)) return kYombleFail;
  startSema = semas->ObjectAcquire();
  ackSema = semas->ObjectAcquire();
  mailboxSema = semas->ObjectAcquire();
  endSema = semas->ObjectAcquire();
  mailbox = CMailboxPool::instance->ObjectAcquire();
  waitCount = 1 + nSignals + inputCount;
  waitList = Zeroed<SEMA>(waitCount + 1);
  bool ok = startSema && ackSema && mailboxSema && endSema && mailbox && waitList;
  if (ok) {
    waitList[0] = mailboxSema;
    for (unsigned long i = 0; i < nSignals; ++i) waitList[1 + i] = signals[i];
    for (unsigned long i = 0; i < inputCount && ok; ++i) ok = (waitList[1 + nSignals + i] = semas->ObjectAcquire()) != 0;
  }
  if (ok) {
    signalCount = nSignals;
    KS_defmboxsema(mailbox, mailboxSema);
    for (unsigned long i = 0; i < inputCount; ++i)
      if (inputs[i]) inputs[i]->AttachSemaphore(waitList[1 + signalCount + i]);
    task = CTaskPool::instance->Spawn(Name(), priority, stackSize, &CIOObject::TaskWrapper, this, fp);
    ok = task != 0;
  }
  if (!ok) {
    for (unsigned long i = 0; i < inputCount; ++i)
      if (inputs[i]) inputs[i]->AttachSemaphore(0);
    if (waitList)
      for (unsigned long i = 1 + nSignals; i < waitCount; ++i) SemaReturn(&waitList[i]);
    signalCount = 0;
    SemaReturn(&startSema);
    ReturnKernelObjects();
    return kYombleFail;
  }
  // The task is running once it signals; only then may it serve anything,
  // so the task id is recorded whatever the two priorities.
  KS_wait(ackSema);
  KS_signal(startSema);
  return 0;
}

unsigned int CIOObject::SpawnWithSignal(unsigned long stackSize, long* signal, bool fp) {
  *signal = 0;
  if (!CSemaphorePool::instance || !CSignalPool::instance || !CSignalPool::instance->Acquire()) return kYombleFail;
  *signal = CSemaphorePool::instance->ObjectAcquire();
  if (*signal && Spawn(stackSize, 1, signal, fp) == 0) return 0;
  if (*signal) CSemaphorePool::instance->Return(*signal);
  CSignalPool::instance->Return();
  *signal = 0;
  return kYombleFail;
}

void CIOObject::TaskWrapper() {
  auto* self = static_cast<CIOObject*>(KS_inqtask_arg(0));
  KS_signal(self->ackSema);
  KS_wait(self->startSema);
  SemaReturn(&self->startSema);
  self->Task();
  self->TaskEnd();
  CTaskPool::instance->Terminate(0);
}

void CIOObject::Task() {
  running = true;
  deferring = false;
  while (running) {
    // A binary semaphore merges arrivals, so the mailbox is looked at
    // directly; while a command is deferred its records stay queued.
    SEMA s = !deferring && KS_inqmbox(mailbox) > 0 ? mailboxSema : KS_waitm(waitList);
    if (s == mailboxSema) {
      if (!deferring) CmdProcess();
    } else {
      Serve(s);
    }
  }
}

void CIOObject::Serve(SEMA sema) {
  unsigned long k = 1;
  while (k < waitCount && waitList[k] != sema) ++k;
  if (k >= waitCount) return;
  bool isSignal = k <= signalCount;
  unsigned long pin = k - 1 - signalCount;
  if (stopped) {
    if (!isSignal) {
      InputPipeDrop(static_cast<int>(pin));
    } else if (stopPending) {
      SignalProcessor(sema);
      signalsProcessed++;
    }
    return;
  }
  if (isSignal) {
    SignalProcessor(sema);
    signalsProcessed++;
    return;
  }
  if (!inputEnabled[pin]) {
    InputPipeDrop(static_cast<int>(pin));
    return;
  }
  yombleMsg msg;
  if (inputs[pin] && inputs[pin]->Pend(&msg, 0) == 0) Dispatch(pin, &msg);
}

void CIOObject::Dispatch(unsigned long pin, yombleMsg* msg) {
  unsigned long n = 0;
  bool wellFormed = CPipe::WellFormed(msg, &n);
  uint32_t length = msg->Length();
  messagesTaken++;
  if (!wellFormed) return;
  switch (msg->Class()) {
    case eYombleMsgData:
      DataProcessor(pin, length, msg->data);
      dataMessages++;
      break;
    case eYombleMsgBufferRef:
      BufferProcessor(pin, n, msg->ref.buffers, length - yombleMsg::kRefLength, msg->ref.extra);
      buffersReceived += n;
      break;
    case eYombleMsgCmd:
      CmdProcessor(msg->cmd.code, length - 4, 0, msg->cmd.args);
      inlineCommands++;
      break;
  }
}

void CIOObject::TaskEnd() {
  for (unsigned long i = 1; i <= signalCount; ++i) {
    KS_pend(waitList[i]);
    SemaReturn(&waitList[i]);
    if (CSignalPool::instance) CSignalPool::instance->Return();
  }
  for (unsigned long i = 1 + signalCount; i < waitCount; ++i) SemaReturn(&waitList[i]);
  signalCount = 0;
  KS_wait(endSema);
  ReturnKernelObjects();
}

void CIOObject::ReturnKernelObjects() {
  _yombleFree(waitList);
  waitList = nullptr;
  waitCount = 0;
  if (mailbox) {
    KS_defmboxsema(mailbox, 0);
    if (CMailboxPool::instance) CMailboxPool::instance->Return(mailbox);
  }
  mailbox = 0;
  SemaReturn(&mailboxSema);
  SemaReturn(&ackSema);
  SemaReturn(&endSema);
}

// --- Commands ------------------------------------------------------------------

void CIOObject::CmdBuild(sCIOObjectCmd* record, uint64_t sequence, int32_t code, uint32_t argLength) {
  *record = sCIOObjectCmd{};
  uint32_t length = std::min<uint32_t>(4 + argLength, yombleMsg::kPayload);
  record->msg.header = yombleMsg::Header(eYombleMsgCmd, sequence, length);
  record->msg.cmd.code = static_cast<uint32_t>(code);
}

unsigned int CIOObject::CmdPost(int32_t code, uint64_t const* args, unsigned long count, int timeout,
                                uint64_t* reply) {
  sCIOObjectCmd record;
  CmdBuild(&record, CmdSequenceNext(), code, static_cast<uint32_t>(count * sizeof(uint64_t)));
  for (unsigned long i = 0; i < count; ++i) record.ArgSet(i * sizeof(uint64_t), args[i]);
  unsigned int r = Cmd(&record, timeout);
  if (r == 0 && reply) *reply = record.Arg(0);
  return r;
}

unsigned int CIOObject::Cmd(sCIOObjectCmd* record, int timeout) {
  TASK self = KS_inqtask();
  uint64_t me = self ? static_cast<uint64_t>(self) : kIdleSender;
  if (!firstSender) {
    firstSender = me;
  } else if (firstSender != me && mixedSendersWarning) {
    // A sender that has ended since has no name any more: said as the
    // formatter would say a missing string, never handed to it as null.
    CTaskPool* tasks = CTaskPool::instance;
    auto label = [tasks](long task) {
      char const* name = tasks ? tasks->AbsoluteLabelGet(task) : "";
      return name ? name : "(null)";
    };
    CLogger::Print("\033[31m\">>>>>>> Tasks sending cmd to CIOObject %s task1 name %s task2 name %s\"\033[39m\n", Name(),
                   label(TaskOfSender(firstSender)), label(self));
    mixedSendersWarning = false;
  }
  if (!record || !mailbox) return kYombleFail;
  KSRC rc;
  if (timeout == 0) {
    record->msg.sender = 0;
    rc = KS_send(mailbox, &record->header, kCmdPriority, 0);
  } else {
    record->msg.sender = me;
    rc = timeout < 0 ? KS_sendw(mailbox, &record->header, kCmdPriority, ackSema)
                     : KS_sendt(mailbox, &record->header, kCmdPriority, ackSema, timeout);
  }
  return rc == RC_GOOD ? 0 : kYombleFail;
}

unsigned int CIOObject::Cmd(sCIOObjectCmd* record, long sema) {
  if (!record || !mailbox || !sema) return kYombleFail;
  TASK self = KS_inqtask();
  record->msg.sender = self ? static_cast<uint64_t>(self) : kIdleSender;
  if (KS_send(mailbox, &record->header, kCmdPriority, sema) != RC_GOOD) return kYombleFail;
  KS_wait(sema);
  return 0;
}

unsigned int CIOObject::Setup() { return CmdPost(eCIOObjectCmdSetup, nullptr, 0, -1, nullptr); }
unsigned int CIOObject::TearDown() { return CmdPost(eCIOObjectCmdTearDown, nullptr, 0, -1, nullptr); }
unsigned int CIOObject::Start() { return CmdPost(eCIOObjectCmdStart, nullptr, 0, -1, nullptr); }
unsigned int CIOObject::Stop() { return CmdPost(eCIOObjectCmdStop, nullptr, 0, -1, nullptr); }

unsigned int CIOObject::BindPost(int32_t code, unsigned long pin, void const* object) {
  uint64_t args[2] = {pin, reinterpret_cast<uintptr_t>(object)};
  uint64_t result = 0;
  unsigned int r = CmdPost(code, args, 2, -1, &result);
  return r ? r : static_cast<unsigned int>(result);
}

void CIOObject::CmdProcess() {
  rtxcmsg* m = KS_receive(mailbox);
  if (!m) return;
  auto* record = reinterpret_cast<sCIOObjectCmd*>(m);
  inCommand = true;
  acknowledged = false;
  detached = false;
  current = record;
  history[processed % kHistory] = record->msg.cmd.code;
  bool waits = record->msg.sender != 0;
  uint32_t length = record->msg.Length();
  unsigned long argLength = length >= 4 ? std::min<unsigned long>(length - 4, yombleMsg::kCmdArgs) : 0;
  auto bind = [&](unsigned int result) {
    // The binder learns whether the pin existed.
    if (waits) record->ArgSet(0, result);
  };
  switch (static_cast<int32_t>(record->msg.cmd.code)) {
    case eCIOObjectCmdEnd:
      for (unsigned long i = 0; i < inputCount; ++i) Sources(i, nullptr);
      running = false;
      break;
    case eCIOObjectCmdTearDown:
      TearDownExecute();
      break;
    case eCIOObjectCmdSetup:
      SetupExecute();
      break;
    case eCIOObjectCmdStart:
      if (stopped) {
        stopped = false;
        Started();
      }
      break;
    case eCIOObjectCmdStop:
      if (!stopped) {
        stopped = true;
        Stopped();
        if (deferring) stopPending = true;
      }
      break;
    case eCIOObjectCmdBindInput:
      bind(Sources(record->Arg(0), reinterpret_cast<CPipe*>(record->Arg(8))));
      break;
    case eCIOObjectCmdBindPool:
      bind(BufferPool(record->Arg(0), reinterpret_cast<CBufferPool*>(record->Arg(8))));
      break;
    case eCIOObjectCmdBindOutput:
      bind(Consumers(record->Arg(0), reinterpret_cast<CPipe*>(record->Arg(8))));
      break;
    case eCIOObjectCmdChannelStart:
    case eCIOObjectCmdChannelStop:
      ChannelCmd(static_cast<int32_t>(record->msg.cmd.code) == eCIOObjectCmdChannelStart, record);
      break;
    default:
      CmdProcessor(record->msg.cmd.code, argLength, waits ? yombleMsg::kCmdArgs : 0, record->msg.cmd.args);
      break;
  }
  if (!deferring) CmdAcknowledge();
  inCommand = false;
  processed++;
}

void CIOObject::ChannelsCreate(unsigned long channels) {
  std::fill(inputEnabled, inputEnabled + inputCount, 0);
  channelStarted = Zeroed<uint8_t>(channels);
  channelCount = channelStarted ? channels : 0;
}

unsigned int CIOObject::ChannelPost(int32_t code, unsigned long channel, unsigned long perChannel, int timeout) {
  uint64_t args[3] = {channel, perChannel * channel, perChannel};
  return CmdPost(code, args, 3, timeout);
}

void CIOObject::InputsEnable(unsigned long first, unsigned long n, bool on) {
  for (unsigned long i = first; i < inputCount && i - first < n; ++i) inputEnabled[i] = on;
}

void CIOObject::ChannelCmd(bool start, sCIOObjectCmd* record) {
  unsigned long channel = record->Arg(0), first = record->Arg(8), n = record->Arg(16);
  // Inputs are enabled after the channel is marked started and disabled
  // before it is marked stopped.
  auto enable = [&](uint8_t on) {
    for (unsigned long i = first; i < inputCount && i - first < n; ++i) inputEnabled[i] = on;
  };
  if (!start) enable(0);
  if (channelStarted && channel < channelCount) channelStarted[channel] = start;
  if (start) enable(1);
  if (start)
    ChannelStarted(channel);
  else
    ChannelStopped(channel);
}

void CIOObject::CmdDeferringRequest() {
  if (inCommand && current && current->msg.sender) deferring = true;
}

sCIOObjectCmd* CIOObject::CmdDetach() {
  if (!inCommand || !current || acknowledged || !current->msg.sender) return nullptr;
  // The task will not acknowledge it: the holder does.
  acknowledged = true;
  detached = true;
  deferring = false;
  return current;
}

void CIOObject::CmdDetachedAcknowledge(sCIOObjectCmd* record) {
  if (record) KS_ack(&record->header);
}

void CIOObject::CmdAcknowledge() {
  if (current && !acknowledged && current->msg.sender) {
    acknowledged = true;
    KS_ack(&current->header);
  }
  deferring = false;
  stopPending = false;
}

// --- Pins ----------------------------------------------------------------------

unsigned int CIOObject::Sources(unsigned long pin, CPipe* pipe) {
  if (pin >= inputCount) return kYombleFail;
  SEMA sema = waitList ? waitList[1 + signalCount + pin] : 0;
  if (CPipe* old = inputs[pin]) {
    inputsBound--;
    old->AttachFilter(nullptr);
    old->AttachSemaphore(0);
    if (sema) KS_pend(sema);
    InputPipeDrop(static_cast<int>(pin));
  }
  inputs[pin] = pipe;
  if (pipe) {
    pipe->AttachSemaphore(sema);
    pipe->AttachFilter(this);
    inputsBound++;
  }
  return 0;
}

unsigned int CIOObject::Consumers(unsigned long pin, CPipe* pipe) {
  if (pin >= outputCount) return kYombleFail;
  outputsBound += (pipe != nullptr) - (outputs[pin] != nullptr);
  outputs[pin] = pipe;
  return 0;
}

unsigned int CIOObject::BufferPool(unsigned long pin, CBufferPool* pool) {
  if (pin >= poolCount) return kYombleFail;
  poolsBound += (pool != nullptr) - (pools[pin] != nullptr);
  pools[pin] = pool;
  return 0;
}

void CIOObject::InputPipeDrop(int pin) {
  if (pin < 0 || static_cast<unsigned long>(pin) >= inputCount || !inputs[pin]) return;
  yombleMsg msg;
  while (inputs[pin]->Pend(&msg, 0) == 0) {
    unsigned long n = 0;
    CPipe::WellFormed(&msg, &n);
    for (unsigned long i = 0; i < n; ++i) {
      if (!msg.ref.buffers[i]) continue;
      msg.ref.buffers[i]->Release(false, false);
      droppedBuffers++;
    }
    droppedMessages++;
  }
}

void CIOObject::BufferProcessor(unsigned long, unsigned long count, CBuffer** buffers, unsigned long, void*) {
  for (unsigned long i = 0; i < count; ++i)
    if (buffers[i]) buffers[i]->Release(false, false);
}

bool CIOObject::IsTrigger(unsigned long length, void* data) {
  uint32_t words[4];
  if (length != sizeof words || !data) return false;
  std::memcpy(words, data, sizeof words);
  if (words[0] != kTriggerProbe) return false;
  words[2] = CObject::kMagic;
  std::memcpy(data, words, sizeof words);
  return true;
}

unsigned int CIOObject::OutputPost(unsigned long pin, yombleMsg* msg, int timeout) {
  CPipe* pipe = OutputPipe(pin);
  if (!pipe || !msg) return kYombleFail;
  msg->header = yombleMsg::Header(msg->Class(), outputSequence, msg->Length());
  unsigned int r = pipe->Post(msg, timeout);
  if (r == 0) outputSequence++;
  return r;
}

// --- Info ----------------------------------------------------------------------

int CIOObject::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  if (task) {
    n += out("  Thread = %#x, priority = %d\n", static_cast<unsigned>(task), priority);
    n += out("  Command Mailbox semaphore = %#04x [%s]\n", static_cast<unsigned>(mailboxSema),
             CSemaphorePool::SemaStatus(mailboxSema, nullptr));
    n += out("  Command reply semaphore = %#04x [%s]\n", static_cast<unsigned>(ackSema),
             CSemaphorePool::SemaStatus(ackSema, nullptr));
    n += out("  Semaphores\n");
    for (unsigned long i = 0; i < waitCount; ++i)
      n += out("    %#04x [%s]\n", static_cast<unsigned>(waitList[i]), CSemaphorePool::SemaStatus(waitList[i], nullptr));
  }
  n += out("  Started = %s\n", stopped ? "NO" : "YES");
  n += out("  Commands issued = %zu, processed = %zu %s\n", static_cast<size_t>(cmdSequence),
           static_cast<size_t>(processed), inCommand ? "[currently processing one]" : "");
  n += out("  Command log [Last issued first]:\n");
  if (processed == 0) n += out("    No commands issued so far.\n");
  for (uint64_t k = 0; k < std::min<uint64_t>(processed, kHistory); ++k) {
    uint64_t ordinal = processed - 1 - k;
    n += out("    [%08u] -> %#08x\n", static_cast<unsigned>(ordinal), history[ordinal % kHistory]);
  }
  if (inputCount) {
    n += out("  Processed signals = %zu\n", static_cast<size_t>(signalsProcessed));
    if (messagesTaken) {
      n += out("  Processed messages = %zu\n", static_cast<size_t>(messagesTaken));
      n += out("  Processed buffers = %zu\n", static_cast<size_t>(buffersReceived));
      n += out("  Processed data messages = %zu\n", static_cast<size_t>(dataMessages));
      n += out("  Processed in-line commands = %zu\n", static_cast<size_t>(inlineCommands));
    }
    if (droppedMessages) {
      n += out("  Dropped messages = %zu\n", static_cast<size_t>(droppedMessages));
      n += out("  Dropped buffers = %zu\n", static_cast<size_t>(droppedBuffers));
    }
  }
  if (outputCount) n += out("  Delivered Messages = %zu\n", static_cast<size_t>(outputSequence));
  auto pins = [&](char const* title, unsigned long bound, unsigned long max, auto const* objects, char const* what) {
    if (!max) return;
    n += out("  %s = %zu, max = %zu\n", title, static_cast<size_t>(bound), static_cast<size_t>(max));
    for (unsigned long i = 0; i < max; ++i)
      if (objects[i])
        n += out("    pin [%02d] - %s = %p (%s)\n", static_cast<int>(i), what, static_cast<void const*>(objects[i]),
                 objects[i]->Name());
  };
  pins("inputs", inputsBound, inputCount, inputs, "pipe");
  pins("outputs", outputsBound, outputCount, outputs, "pipe");
  pins("buffer pools", poolsBound, poolCount, pools, "pool");
  return n;
}
