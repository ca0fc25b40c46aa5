// The work-task service layer: recursive mutexes, counting semaphores and
// fixed-width message queues named by ids (the invalid id is all ones), a
// table of the running work-task threads, and the work task itself: two
// queues (messages of 144 bytes, interrupt records of 16) drained by a core
// task that each posted message wakes. A failed check of these services
// prints "%s/%d assertion failed: %s" and the operation does nothing
// further; the core's and the thread table's checks stop the image.
#pragma once

#include <cstddef>
#include <cstdint>

#include "durlo/framework_queue.h"
#include "durlo/port.h"
#include "rtxc/rtxc.h"
#include "yomble/object.h"

using mutexId_t = uint64_t;
using semaId_t = uint64_t;
using msgQId_t = uint64_t;
constexpr mutexId_t mutexId_Invalid = ~mutexId_t{0};
constexpr semaId_t semaId_Invalid = ~semaId_t{0};
constexpr msgQId_t msgQId_Invalid = ~msgQId_t{0};
constexpr uint32_t MAXSEMANBR = 64;
constexpr uint32_t MAXMSGQNBR = 64;
constexpr uint32_t kSsiNone = 0xFFFFFFFF;  // "not available" of take and receive

// Returns the condition, so a caller can leave the failed path.
int check_abort(int condition, char const* format, ...) __attribute__((format(printf, 2, 3)));
void debug(char const* text);

void didiYombleInit();
void didiYombleDeInit();

void mutexInit();
void mutexDeInit();
mutexId_t mutexCreate();
uint32_t mutexTake(mutexId_t id);
uint32_t mutexGive(mutexId_t id);
void mutexDelete(mutexId_t id);

void semaInit();
void semaDeInit();
semaId_t semaCreate(uint64_t initial);
uint32_t semaGive(semaId_t id);
uint32_t semaTake(semaId_t id, int wait);
void semaDelete(semaId_t id);
uint64_t semaCount(semaId_t id);  // 0 for an id not in use

void msgQInit();
void msgQDeInit();
msgQId_t msgQCreate(uint32_t width, uint32_t depth);
uint32_t msgQSend(msgQId_t q, void const* msg, size_t size);
uint32_t msgQRecv(msgQId_t q, void* buffer, size_t* size);
void msgQDelete(msgQId_t q);
uint32_t msgQUsed();  // queues in use

void memObjectInit();
void memObjectDeInit();

class CDidiInterruptBuffer : public DurloHeapObject {
 public:
  struct Node {
    uint32_t w0, w1, w2;
  };
  explicit CDidiInterruptBuffer(uint32_t n);
  virtual ~CDidiInterruptBuffer();
  virtual void Info() {}
  bool Empty() const { return read == write; }
  Node* nodes = nullptr;
  uint32_t size, write = 0, read = 0, consumed = 0;
};

class CWorkTaskCore;

class CWorkThreadInfo : public CObject {
 public:
  static CWorkThreadInfo* pInstance;
  static constexpr uint32_t kEntries = 128;
  CWorkThreadInfo();
  ~CWorkThreadInfo() override;
  bool AddWorkThread(CWorkTaskCore* core, uint32_t id);
  bool DeleteCurrThread(CWorkTaskCore* core);
  uint32_t Used() const;

 private:
  struct Entry {
    uint64_t thread;
    CWorkTaskCore* core;
    uint32_t id;
    bool used;
  };
  mutexId_t threadLock_;
  Entry entries_[kEntries] = {};
};

class CWorkTask : public DurloHeapObject {
 public:
  struct _sMessage {
    uint32_t code;
    uint32_t reserved;
    uint64_t sender;
    uint8_t payload[128];
  };
  struct _sIntInfo {
    uint64_t first, second;
  };
  struct _sRpcMsg {
    uint64_t reserved0;
    uint16_t tag;  // served only when 0x3030
    uint8_t reserved1[14];
    uint64_t result;
    uint8_t reserved2[56];
  };
  static_assert(sizeof(_sMessage) == 144 && sizeof(_sIntInfo) == 16 && sizeof(_sRpcMsg) == 88);

  CWorkTask(uint32_t id, uint32_t depth, uint32_t priority);
  virtual ~CWorkTask();
  virtual void myInit() {}
  virtual void msgHandler(_sMessage&, unsigned long) {}
  virtual void intHandler(_sIntInfo&, unsigned long) {}
  virtual bool rpcHandler(_sRpcMsg&, _sRpcMsg& out) {
    out.result = 0;
    return true;
  }

  bool sendMsg(_sMessage& msg, bool);
  // Queues an interrupt record for the core (the producers of this image
  // would be interrupt handlers; none exists yet).
  bool sendInt(_sIntInfo const& info);
  static uint64_t threadMe() { return 0; }

  uint32_t Priority() const { return priority_; }
  uint32_t Id() const { return id_; }
  CWorkTaskCore* Core() const { return core_; }

 private:
  friend class CWorkTaskCore;
  CWorkTaskCore* core_ = nullptr;
  uint32_t priority_;
  msgQId_t msgQ_ = msgQId_Invalid, intQ_ = msgQId_Invalid;
  bool exit_ = false;
  semaId_t sema_ = semaId_Invalid;
  uint32_t id_;
};

// The core: its own task, woken by one request per message sent.
class CWorkTaskCore : public CObject {
 public:
  struct sReq {
    uint32_t type;  // 0 drain the queues, 1 remote call
    uint32_t reserved;
    uint64_t sixteen;
    CWorkTask::_sRpcMsg rpc;
  };
  static_assert(sizeof(sReq) == 104);

  CWorkTaskCore(CWorkTask* work, int priority, unsigned long channels);
  ~CWorkTaskCore() override;
  void notify();
  // A remote-call request (type 1) for the core.
  void request(sReq const& r);
  TASK Task() const { return task_; }
  uint64_t Requests() const { return requests_; }

 private:
  static void Entry();
  void Serve();
  void DataProcessor(sReq const& r);
  void SignalProcessor();

  CWorkTask* pWorkIn_;
  mutexId_t mutex_ = mutexId_Invalid;
  SEMA semaProcDone_ = 0, startSema_ = 0;
  DurloTaskQueue pipe_;
  CDidiInterruptBuffer* pIntBuf_ = nullptr;
  TASK task_ = 0;
  bool running_ = false, initialised_ = false;
  uint64_t requests_ = 0;
};
