// The camera firmware's one link to the neural-accelerator firmware: a
// filter with its own task that owns the media-bus manager "DMBusManager"
// and speaks the built-in program protocol (nuvo/nuvo_ipc_format.h) to the
// accelerator's program server on endpoint 0, SAP 0.
//
// Detection filters register a completion callback under their client id
// (tag), fetch a program's description and load it once, lay their
// network buffers out in IPC shared buffers handed out here, and call the
// program per frame; completions come back on this task through the
// callback, which only posts to the filter's own pipe.
//
// The public operations post a command to the client's task and wait for
// it. Replies from the peer arrive on the media bus's task: they are
// copied into one of the client's reply records and handled on the
// client's task. Everything in a reply is checked before it is used; a
// request the peer does not answer within 200 ms wakes its waiters with
// kTimedOut, and a call it does not answer within 200 ms is completed to
// its filter with size 0 (no answer: its buffers hold no result), so that
// the frame goes on without it when the accelerator is lost.
#pragma once

#include <cstdint>

#include "nuvo/nuvo_ipc_format.h"
#include "yomble/rtxc/filter.h"
#include "yomble/rtxc/media_bus.h"

struct _clkblk;

class CNuvoClient : public CFilter {
 public:
  using CompletionCallback = void (*)(void* param, unsigned size, void* context);
  using DownCallback = void (*)(void* context);

  static constexpr unsigned kEndpoints = 4;
  static constexpr unsigned kSaps = 16;
  static constexpr unsigned maxNuvoSharedMem = 32;
  static constexpr unsigned kReplyRecords = 16;
  static constexpr unsigned kReplyRecordSize = 256;
  static constexpr unsigned kRecvRecordSize = 188;
  static constexpr uint32_t kTimeoutMs = 200;
  static constexpr unsigned long kStack = 4096;
  // Answers of the description and load wrappers besides 0 and the
  // in-flight word (slot << 16 | 1).
  static constexpr int32_t kUnknown = -1;
  static constexpr int32_t kTimedOut = -2;
  static constexpr uint32_t kBypassCalls = 1;
  // Calls followed for their answer at once; a call past them is sent
  // without a time-out of its own.
  static constexpr unsigned kPendingCalls = 16;

  enum eCommand : int32_t {
    kCmdPropertyWrite = 0,
    kCmdPropertyRead = 1,
    kCmdGetIpcSharedBuffer = 2,
    kCmdReturnIpcSharedBuffer = 3,
    kCmdRegIpcSapCallBack = 4,
    kCmdGetProgramDescription = 5,
    kCmdLoadProgram = 6,
    kCmdUnloadProgram = 7,
    kCmdCallProcedure = 8,
  };

  // `memory` gives the IPC shared buffers (null: the image's shared
  // memory, tag 'EPSM').
  CNuvoClient(char const* name, CObject* parent, int priority, CDMediaBusMemory* memory = nullptr);
  ~CNuvoClient() override;

  static CNuvoClient* instance;
  static uint8_t inited[kEndpoints];
  // Whether a detection filter may use the client (endpoint 0 up).
  static bool Ready() { return instance != nullptr && inited[0] != 0; }

  // Endpoint commands of the host (rings, doorbell and read line as the
  // controller takes them from the command): the media bus's status, 0 at
  // once when the endpoint is already set (unset), 0xFFFFFFFF for an
  // endpoint above 3.
  uint32_t IpcEndpointSet(uint32_t endpoint, uint64_t readRing, uint32_t readLength, uint64_t writeRing,
                          uint32_t writeLength, uint64_t notifier, uint32_t notifierValue, uint32_t readLine,
                          uint64_t readAck, uint32_t readAckValue);
  uint32_t IpcEndpointUnset(uint32_t endpoint);

  unsigned PropertyWrite(unsigned id, unsigned value);
  unsigned PropertyRead(unsigned id, unsigned* value);
  // The buffer's address (null when none), *index its IPC index.
  void* GetIpcSharedBuffer(unsigned long size, unsigned& index);
  unsigned ReturnIpcSharedBuffer(void* address, unsigned index);
  // 0, or -1 when all 16 records are taken.
  int RegIpcSapCallBack(unsigned tag, unsigned sap, CompletionCallback callback, void* context, DownCallback down);
  // 0 once copied out; kUnknown; kTimedOut when the peer did not answer in
  // time; or the status of a send that failed.
  int GetProgramDescription(unsigned tag, unsigned sap, unsigned builtinProgramId, nuvo::sNuvoProgramDescription* out);
  int LoadProgram(unsigned tag, unsigned sap, unsigned builtinProgramId, nuvo::sNuvoProgramContext* out);
  // 0 (also when the program is not loaded: nothing is sent), kUnknown, or
  // the send status.
  int UnloadProgram(unsigned tag, unsigned sap, unsigned builtinProgramId);
  // 0 when sent (or looped back in bypass); kUnknown; kNotLoaded when the
  // program is not loaded (no completion will come); or the send status.
  static constexpr int32_t kNotLoaded = -3;
  int CallProcedure(unsigned tag, unsigned sap, unsigned builtinProgramId, nuvo::sNuvoIpcProgramCallParam* param);

  CDMediaBusManager* Bus() const { return bus; }
  uint32_t SlotState(unsigned slot) const { return slot < nuvo::kPrograms ? slots[slot].state : 0; }
  uint32_t InFlight() const { return inFlight; }
  unsigned SharedBuffersInUse() const;
  uint64_t DroppedReplies() const { return droppedReplies; }
  unsigned PendingCalls() const;
  uint64_t UnansweredCalls() const { return unansweredCalls; }

  struct Counters {
    uint64_t reqDescribe, reqLoad, reqUnload, reqCall;
    uint64_t rcvDescribe, rcvLoad, rcvUnload, rcvCall;
    uint64_t messages;
  };
  Counters const& Count() const { return counters; }

  using CObject::Info;
  int Info() const override;

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long capacity, void* args) override;
  unsigned long SignalProcessor(long semaphore) override;

 private:
  // Sets `instance` and the linear allocator's neural-accelerator port with
  // it (src/nuvo_ipc_port.cc): the client's IPC shared buffers while there
  // is a client, none without.
  static void InstanceSet(CNuvoClient* client);

  struct sSharedBuffer {
    uint64_t size;
    uint32_t ipcIndex;
    uint32_t handle;
    uint64_t address;
  };
  struct sSapInfo {
    uint32_t clientId;
    uint32_t sap;
    CompletionCallback callback;
    DownCallback down;
    void* context;
    bool registered;
  };
  struct sSlot {
    uint32_t state;
    uint32_t sap;
    uint32_t builtinProgramId;
    uint64_t blockAddress;
    uint32_t ipcIndex;
    uint64_t blockSize;
    SEMA sema;
    bool timedOut;  // the last request got no answer in time
  };
  struct sPendingCall {
    bool used;
    uint32_t sap;
    uint64_t sentTicks;
    nuvo::sNuvoIpcProgramCallParam record;
  };
  struct sReply {
    bool full;
    uint64_t order;
    uint32_t length;
    uint8_t bytes[kReplyRecordSize];
  };
  enum : uint32_t { kStateDescribed = 1, kStateDescribing = 2, kStateLoaded = 4, kStateLoading = 8 };

  unsigned int Post(int32_t code, uint64_t* args, unsigned long count, bool locked = true);
  // Commands 5 and 6 turned into a blocking call.
  int Blocking(int32_t code, unsigned tag, unsigned sap, unsigned id, void* out);
  void Initialize(uint32_t endpoint);
  void DeInitialize(uint32_t endpoint);
  sSlot* FindSlot(uint32_t id, uint32_t sap);
  sSapInfo* FindSap(uint32_t tag, uint32_t sap);
  long CmdRequest(int32_t code, uint64_t const* a);
  long CmdUnload(uint64_t const* a);
  long CmdCall(uint64_t const* a);
  long CmdGetShared(uint64_t* a);
  long CmdReturnShared(uint64_t const* a);
  long CmdRegSap(uint64_t const* a);
  void CmdProperty(bool write, uint64_t* a);
  int SendRequest(sSlot& slot, uint16_t command, uint32_t tag);
  void RestartTimer();
  void Received(uint64_t const* a);
  void HandleReply(uint8_t const* bytes, uint32_t length);
  void Answered();
  void TimedOut();
  void Track(uint32_t sap, nuvo::sNuvoIpcProgramCallParam const& record);
  void Untrack(uint32_t sap, nuvo::sNuvoIpcHeader const& answer);
  // Completes with size 0 every call sent at least 200 ms ago.
  void ExpireCalls();
  static int SAPServiceCallBackFunc(sCDMediaBusManagerRecvBufMsg* message, unsigned int length, void* subPacket,
                                    unsigned int subPacketLength, void* context);

  Counters counters = {};
  uint32_t bypassFlagBits = 0;
  RESOURCE lock = 0;
  _clkblk* timer = nullptr;
  SEMA timerSema = 0, replySema = 0;
  uint32_t inFlight = 0;
  int32_t blockEndpoint = -1;  // the endpoint the program blocks were made on
  sSharedBuffer shared[maxNuvoSharedMem] = {};
  sSapInfo saps[kSaps] = {};
  sSlot slots[nuvo::kPrograms] = {};
  sReply* replies = nullptr;
  uint64_t replyOrder = 0;
  uint64_t droppedReplies = 0;
  sPendingCall pending[kPendingCalls] = {};
  uint64_t unansweredCalls = 0;
  CDMediaBusMemory* memory;
  CDMediaBusSharedMemory imageMemory;
  CDMediaBusManager* bus = nullptr;
};
