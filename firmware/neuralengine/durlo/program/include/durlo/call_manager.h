// The procedure-call manager: host calls are copied into items of its
// request pool and handed, in the order they came, to the program manager
// on the call manager's own task, so the controller's task stays free for
// further commands. A flush lets the controller wait until every call
// queued before it was handed on. For measurements a host call can be
// repeated in batches (property 0x1101).
#pragma once

#include <cstdint>

#include "durlo/nuvo_services.h"
#include "durlo/program_manager.h"

class CNuvoCallManagerWendo : public INuvoCallManager, public DurloHeapObject {
 public:
  struct Item {
    sCDurloCmdProcedureCall call;
    NuvoProcCallback callback;  // null: a host call
    void* context;
    unsigned long param;
    bool used;
  };
  enum Kind : uint32_t { kCall = 1, kFlush = 2 };
  struct Message {
    uint32_t kind;
    uint32_t item;
    void* done;  // kFlush: what the task signals once it got here
  };
  // How messages reach the task and how the waits are kept; without a post
  // every message runs at once in the caller's context (and nothing waits).
  struct Port {
    bool (*post)(void* context, Message const& m) = nullptr;  // posts and, for kFlush, waits for it
    void (*signal)(void* context, void* done) = nullptr;      // the task reached a flush
    bool (*batchWait)(void* context) = nullptr;               // a batch of repeated runs to complete (false: the engine hangs)
    void (*batchSignal)(void* context) = nullptr;
    void* context = nullptr;
  };

  CNuvoCallManagerWendo(CNuvoProgramManagerWendo* manager, uint32_t requests);
  ~CNuvoCallManagerWendo() override;
  static CNuvoCallManagerWendo* instance;
  void SetPort(Port const& port) { port_ = port; }

  // INuvoCallManager: 0 when the host call was queued, non-zero when no
  // request item is left (the host is answered with a failure).
  int SendCall(sCDurloCmdProcedureCall const* call) override { return SendCall(call, nullptr, nullptr, 0); }
  int SendCall(sCDurloCmdProcedureCall const* call, NuvoProcCallback callback, void* context, unsigned long param);
  void flushRequest() override;
  // TERMINATE_PROCESS: a flush during which a repeated call of that process
  // stops waiting for its batches (the terminate aborts what runs).
  void flushProcess(uint32_t programId, uint32_t processId) override;
  int propertyWrite(uint32_t property, uint32_t value) override;

  // The task's handler of one message.
  void DataProcessor(Message const& m);
  uint32_t itemsInUse() const;
  uint32_t requests() const { return requests_; }
  static constexpr uint32_t kMaxRepeatCount = 1024;
  uint32_t repeatCount = 1;
  uint32_t batchSize = 8;
  int dbgLevel = 20;

 private:
  static void myRuncProc2_Callback(uint32_t progId, uint32_t procId, uint32_t procedureId, uint64_t uuid,
                                   uint32_t event, void* context, unsigned long param);
  void RunItem(Item& item);
  enum WaitEnd { kBatchEnded, kTerminate, kEngineHung };
  WaitEnd WaitBatch(sCDurloCmdProcedureCall const& call);

  CNuvoProgramManagerWendo* manager_;
  uint32_t requests_;
  Item* pool_ = nullptr;
  void* mutex_ = nullptr;
  Port port_;
  bool skipFirstWait_ = true;
  // Under mutex_: the process a flush of TERMINATE_PROCESS ends the repeats
  // of, whether the task waits for a batch, and whether that flush woke it.
  bool ending_ = false, waiting_ = false, endWake_ = false;
  uint32_t endingProgram_ = 0, endingProcess_ = 0;
};
