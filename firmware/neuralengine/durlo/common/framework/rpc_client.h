// The back channel's client on the framework: one task, "RPCDaemon", that
// owns the channel "IO_T2H", the command buffers, the cache and the event
// map (CRPCClientCore), serves the commands the other tasks post to its
// queue, takes the host's acknowledgements and posts the trace points when
// a buffer fills or the flush time has passed since the last point.
#pragma once

#include <cstdint>

#include "durlo/debug_utility.h"
#include "durlo/framework_queue.h"
#include "durlo/nuvo_services.h"
#include "durlo/rpc_client_core.h"
#include "rtxc/rtxc.h"
#include "yomble/object.h"

class CChannelManager;
struct IOProcessorChannel;

class CRPCClient : public CObject, public INuvoBackChannel, public IDurloFileChannel {
 public:
  static CRPCClient* instance;

  CRPCClient(char const* name, CObject* parent, int priority, CChannelManager* t2h, unsigned long index, unsigned int);
  ~CRPCClient() override;
  bool Running() const { return task_ != 0; }

  void TracePost2Host(unsigned long type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override;
  int PropertyWrite(uint32_t property, uint32_t value) override;
  void SetRpcEnable(uint32_t word) override { rpcEnable_ = word; }
  void SendProgramEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint64_t uuid, uint32_t event) override {
    ProgramEvent(prog, proc, procedure, uuid, event, 0);
  }
  void SendDbgEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint32_t debugWord, uint64_t uuid) override {
    DbgEvent(prog, proc, procedure, debugWord, uuid, 0, 0);
  }
  void SendResetNotification(uint8_t start, uint8_t end, uint16_t const* ids) override {
    signalResetNotification(start, end, ids);
  }

  void ProgramEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint64_t uuid, uint32_t event, SEMA sema);
  void DbgEvent(uint32_t prog, uint32_t proc, uint32_t procedure, uint32_t debugWord, uint64_t uuid, uint32_t extra,
                SEMA sema);
  // Waits for the host's acknowledgement at most kResetAckLimitMs: 0 when
  // it came, CRPCClientCore::kAckTimedOut when it did not, -1 when the
  // record could not be sent.
  static constexpr uint32_t kResetAckLimitMs = 1000;
  int signalResetNotification(uint8_t start, uint8_t end, uint16_t const* programIds);
  // Without a semaphore they wait for the host's acknowledgement; 0 when
  // the request was served, -1 when it could not be sent.
  int FileInfo(char const* name, uint32_t nameLen, uint32_t* fileLen, SEMA sema);
  int FileRead(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, uint32_t offset, SEMA sema);
  int FileWrite(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, bool flag, SEMA sema);

  // The debug utility's view: every request waits for its acknowledgement.
  int FileInfo(char const* name, uint32_t nameLen, uint32_t* fileLen) override {
    return FileInfo(name, nameLen, fileLen, 0);
  }
  int FileRead(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, uint32_t offset) override {
    return FileRead(name, nameLen, data, size, offset, 0);
  }
  int FileWrite(char const* name, uint32_t nameLen, uint8_t* data, uint32_t size, bool flag) override {
    return FileWrite(name, nameLen, data, size, flag, 0);
  }

  uint32_t RpcEnable() const { return rpcEnable_; }
  uint32_t FlushTime() const { return flushMs_; }
  int32_t PowerState() const { return powerState_; }
  CRPCClientCore* Core() { return core_; }
  using CObject::Info;
  int Info() const override;

 private:
  struct Command;
  static void Task();
  static void Signal(void* sema);
  static int Send(void* self, void* buffer, uint32_t size);
  static void SignalAck(void* self, void* sema);
  void Serve();
  void Handle(Command const& c);
  // Posts to the task's queue: waiting for room, or not (the trace flush).
  bool Post(Command const& c, bool wait);
  int Request(Command& c, SEMA sema);

  CChannelManager* manager_;
  unsigned long index_;
  IOProcessorChannel* channel_ = nullptr;
  CRPCClientCore* core_ = nullptr;
  int priority_;
  TASK task_ = 0;
  DurloTaskQueue queue_;
  SEMA ackSema_ = 0, flushSema_ = 0, startSema_ = 0;
  SEMA fileSema_ = 0, pcSema_ = 0, resetSema_ = 0, resetTimerSema_ = 0;
  RESOURCE mutex_ = 0, resetMutex_ = 0;
  _clkblk* flushTimer_ = nullptr;
  _clkblk* resetTimer_ = nullptr;  // the RESET acknowledgement's limit
  uint32_t rpcEnable_ = 0;
  uint32_t flushMs_ = 10;
  int32_t powerState_ = -1;
  uint8_t spare_ = 0;
  bool running_ = false;
};
