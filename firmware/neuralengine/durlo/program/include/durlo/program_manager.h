// The owner of loaded programs and of their processes. A load is checked
// against the shared window, copied once (NuvoProgramSnapshot) and set on
// a program object; a process holds 32 private copies of the first TD of
// each operation of its program in a 'PROC' block of shared memory, one per
// call in flight. Every public operation takes the manager's recursive
// lock; TerminateProcess releases it while the calls in flight are aborted.
#pragma once

#include <cstdint>

#include "durlo/engine_request.h"
#include "durlo/nuvo_program.h"
#include "durlo/program_info.h"
#include "durlo/nuvo_services.h"
#include "durlo/port.h"
#include "durlo/shared_window.h"

// A fixed pool of indices 0..N-1: the lowest free one is taken first.
template <uint32_t N>
class NuvoIndexPool {
 public:
  int Take() {
    for (uint32_t w = 0; w < kWords; ++w) {
      if (~bits_[w] == 0) continue;
      const uint32_t i = w * 32 + uint32_t(__builtin_ctz(~bits_[w]));
      if (i >= N) return -1;
      bits_[w] |= 1u << (i % 32);
      return int(i);
    }
    return -1;
  }
  bool Give(uint32_t i) {
    if (i >= N || !Used(i)) return false;
    bits_[i / 32] &= ~(1u << (i % 32));
    return true;
  }
  bool Used(uint32_t i) const { return i < N && (bits_[i / 32] >> (i % 32) & 1) != 0; }
  uint32_t InUse() const {
    uint32_t n = 0;
    for (uint32_t w : bits_) n += uint32_t(__builtin_popcount(w));
    return n;
  }
  void Clear() {
    for (uint32_t& w : bits_) w = 0;
  }

 private:
  static constexpr uint32_t kWords = (N + 31) / 32;
  uint32_t bits_[kWords] = {};
};

enum eProcessState : uint32_t {
  eProcessState_Idle = 0,
  eProcessState_running = 1,
  eProcessState_terminating = 2,
};

// The manager's handle on the engine loop (its registered client).
class INuvoEngineClient {
 public:
  virtual ~INuvoEngineClient() = default;
  // 1 when the loop took the request in, 0 when it refused it.
  virtual int Request(_sEngineRequest& request, uint32_t procId, uint32_t priority) = 0;
  // Aborts the calls of `procId` in flight; their completions give the
  // TD-copy slots back.
  virtual int RequestAbort(uint32_t procId) = 0;
  // Lets time pass while TerminateProcess waits (microseconds).
  virtual void Pause(uint64_t microseconds) = 0;
  // Whether the engine hangs (a run holds its slot and none started for
  // the watchdog's period): waiting for it to end its runs is no use.
  virtual bool Hung() { return false; }
  // The loop's switches (abort mode 0x1201, reset mode 0x1202, task-switch
  // prints 0x1203).
  virtual void LoopProperty(uint32_t, uint32_t) {}
};

// The graph engine's front (outside bypass mode): requests and aborts go to
// its task, which hands them to the loop and reports back through each
// request's own callback.
class INuvoGraphEngine {
 public:
  virtual ~INuvoGraphEngine() = default;
  // 0 when the request was taken; non-zero when it is refused (the caller
  // keeps its request).
  virtual int sendGraphEngineReq(_sEngineRequest* request) = 0;
  virtual int sendGraphEngineAbort(uint32_t programId, uint32_t processId, uint32_t procedureType) = 0;
  virtual void Pause(uint64_t microseconds) = 0;
};

// The completion callback of an in-firmware caller of RunProc2.
using NuvoProcCallback = void (*)(uint32_t progId, uint32_t procId, uint32_t procedureId, uint64_t uuid,
                                  uint32_t event, void* context, unsigned long param);

class CNuvoProgramManagerWendo : public INuvoProgramManager, public DurloHeapObject {
 public:
  static constexpr uint32_t maxProg = 256;
  static constexpr uint32_t maxProc = 512;
  static constexpr uint32_t maxProcTdSection = 32;
  static constexpr uint32_t kProcTag = 0x50524F43;  // 'PROC'
  static constexpr uint32_t kFlagSave = 1, kFlagTdReadOnly = 2, kFlagBypass = 4;

  struct Process {
    bool used = false;
    uint32_t progId = 0xFFFFFFFF;
    NuvoIndexPool<maxProcTdSection> tdPool;
    void* block = nullptr;  // the TD-copy block
    uint32_t base = 0;      // its address rounded up to 1,024
    uint32_t slotSize = 0;
    uint32_t operations = 0;
    uint32_t state = eProcessState_Idle;
  };
  struct Program {
    bool used = false;
    CNuvoProgramWendo* program = nullptr;
    NuvoProgramSnapshot* snapshot = nullptr;  // the load's private copies, kept while loaded
    uint32_t processes = 0;
  };

  // `window` is the shared memory the host's sections are reached through;
  // `client` may be null (no engine: calls are refused and calls in flight
  // cannot be aborted).
  CNuvoProgramManagerWendo(IDurloSharedWindow& window, INuvoEngineClient* client, INuvoBackChannel* rpc);
  void SetClient(INuvoEngineClient* client) { client_ = client; }
  // The graph engine that takes the calls outside bypass mode (none: such
  // calls are refused).
  void SetGraphEngine(INuvoGraphEngine* graph) { graph_ = graph; }
  ~CNuvoProgramManagerWendo() override;
  static CNuvoProgramManagerWendo* instance;

  // INuvoProgramManager
  uint32_t AddProgram(sCDurloCmdProgramLoad* record) override;
  int DeleteProgram(uint32_t progId) override;
  uint32_t CreateProcess(uint32_t progId, sCDurloCmdCreateProcess* cmd) override;
  int TerminateProcess(uint32_t progId, uint32_t procId) override;
  uint32_t statsBufferSizeGet(uint32_t progId, uint32_t cnt) override;
  int propertyWrite(uint32_t property, uint32_t value) override;
  void UsedIds(uint32_t* programs, uint32_t* processes) override;

  // The process entry of `procId` when it is used and belongs to `progId`,
  // else null (logged). Call under the lock.
  Process* GetProcInfo(uint32_t procId, uint32_t progId);
  int getProcedureCallType(uint32_t progId, uint32_t procedureId);

  // A host call, handed over by the call manager: 0 when it went to the
  // engine. A call refused here was already answered "queued" to the host,
  // so it is reported as aborted (program event 2) when it asked for events.
  int RunProc(sCDurloCmdProcedureCall const* call, bool programEvent, bool stats);
  // An in-firmware call: `callback` hears events 0 (started), 1 (done), 2
  // (aborted or refused) and 3 (reset).
  int RunProc2(sCDurloCmdProcedureCall const* call, NuvoProcCallback callback, void* context, unsigned long param);
  // The engine's callback, registered with the client.
  static void NuvoCallBack(_sEngineRequest* request, eEngineRequestCallBackEvent event, void* extra);
  static constexpr uint32_t priorityMapping[8] = {7, 6, 5, 4, 3, 2, 1, 0};

  Program const& program(uint32_t progId) const { return progList_[progId]; }
  Process const& process(uint32_t procId) const { return processList_[procId]; }
  void* mutex() const { return mutex_; }
  IDurloSharedWindow& window() { return window_; }
  CNuvoProgramInfo& info() { return info_; }

  uint32_t dbgLevel = 20;
  bool verify = true;
  bool perTdEvents = true;
  uint32_t printType = 0;
  uint32_t flags = kFlagBypass;
  uint32_t abortMode = 0, resetMode = 0, taskSwitchEventDisp = 0;
  bool dbgEventPrint = false;

 protected:
  void Trace(int code, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0, uint32_t d = 0);

  IDurloSharedWindow& window_;
  INuvoEngineClient* client_;
  INuvoGraphEngine* graph_ = nullptr;
  INuvoBackChannel* rpc_;
  void* mutex_ = nullptr;
  Process processList_[maxProc];
  Program progList_[maxProg];
  NuvoIndexPool<maxProg> pIntPool_;
  NuvoIndexPool<maxProc> pProcPool_;
  CNuvoProgramInfo info_;

 private:
  int RunProcInternal(sCDurloCmdProcedureCall const& call, _sEngineRequest& request);
  int Dispatch(_sEngineRequest& request);
  void GiveSlot(_sEngineRequest const& request);
  void Callback(_sEngineRequest* request, eEngineRequestCallBackEvent event, void* extra);
  void FreeProgram(uint32_t progId);
  void FreeProcess(Process& p);

  // The save flag's debug dumps to host files through the debug utility
  // (none without it): a load's record and sections ("./program/*.bin"), a
  // call's record and buffers. Every range is reached through the window;
  // one outside it is not written. The writes do not wait for the host.
  void SaveProgram(sCDurloCmdProgramLoad const& load);
  void SaveProcedureCall(sCDurloCmdProcedureCall const& call);
  // Zeroes the call's output buffers (type 1) that lie in the window.
  void ZeroOutputs(sCDurloCmdProcedureCall const& call);
  bool SaveRange(uint32_t buffer, uint32_t size, char const* format, ...) __attribute__((format(printf, 4, 5)));
  // The last call RunProc ran with the save flag, as it came (a copy).
  sCDurloCmdProcedureCall lastCall_{};
  bool haveLastCall_ = false;
};
