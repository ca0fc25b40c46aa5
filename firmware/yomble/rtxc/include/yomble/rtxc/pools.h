// Pools of kernel object ids. Every framework class takes its kernel
// objects (queues, mailboxes, resources, semaphores, timers) from these
// pools and gives them back when it goes; the ids circulate through kernel
// queues, so any task may take and return them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

class CRTOSObjectPool : public CObject {
 public:
  CRTOSObjectPool(char const* name, CObject* parent);
  ~CRTOSObjectPool() override;

  // Defines the free-id queue over fresh storage holding first .. first + count - 1.
  void Start(long first, unsigned long count);
  void Stop();
  long ObjectAcquire();  // a free id, or 0 when none is left
  // 0, or 0xFFFFFFFF for an id that is 0, not of this pool, or already free.
  unsigned int ObjectReturn(long id);
  unsigned long Available() const;
  unsigned long Count() const { return count; }
  using CObject::Info;
  int Info() const override;

 protected:
  QUEUE queue = 0;  // the free-id queue

 private:
  bool InUse(long id) const;
  void MarkInUse(long id, bool inUse);

  unsigned long count = 0;
  long first = 0;
  uint64_t* storage = nullptr;
  uint8_t* inUse = nullptr;  // one bit per id
  uint32_t peak = 0;
};

class CQueuePool : public CRTOSObjectPool {
 public:
  static constexpr QUEUE kOwnQueue = 1;  // the pool's own free list
  CQueuePool(char const* name, CObject* parent, unsigned long count);
  ~CQueuePool() override;
  unsigned int Return(long id) { return ObjectReturn(id); }
  static CQueuePool* instance;
};

// The pools whose free-id queue comes from the queue pool.
class CQueuedIdPool : public CRTOSObjectPool {
 public:
  CQueuedIdPool(char const* name, CObject* parent, unsigned long count);
  ~CQueuedIdPool() override;
  unsigned int Return(long id) { return ObjectReturn(id); }
};

class CMailboxPool : public CQueuedIdPool {
 public:
  CMailboxPool(char const* name, CObject* parent, unsigned long count);
  ~CMailboxPool() override;
  static CMailboxPool* instance;
};

class CResourcePool : public CQueuedIdPool {
 public:
  CResourcePool(char const* name, CObject* parent, unsigned long count);
  ~CResourcePool() override;
  static CResourcePool* instance;
};

class CSemaphorePool : public CQueuedIdPool {
 public:
  CSemaphorePool(char const* name, CObject* parent, unsigned long count);
  ~CSemaphorePool() override;
  static char const* SemaStatus(long sema, long* waitingTask);
  void Status(tOutputter out, char const* title, bool framed) const;
  using CObject::Info;
  int Info() const override;
  static CSemaphorePool* instance;
};

// A counted budget of signals, usable from interrupt handlers.
class CSignalPool : public CObject {
 public:
  CSignalPool(char const* name, CObject* parent, unsigned long count);
  ~CSignalPool() override;
  bool Acquire();
  void Return();
  using CObject::Info;
  int Info() const override;
  unsigned long Free() const { return freeCount; }
  static CSignalPool* instance;

 private:
  uint64_t total, freeCount, exchanged = 0, peak = 0;
};

class CTimerPool : public CObject {
 public:
  CTimerPool(char const* name, CObject* parent, unsigned long slots);
  ~CTimerPool() override;
  _clkblk* Acquire();
  void Return(_clkblk* timer);
  using CObject::Info;
  int Info() const override;
  static CTimerPool* instance;

 private:
  RESOURCE lock;
  _clkblk** table;
  uint64_t slots;
  uint32_t freeCount, acquisitions = 0, peak = 0;
  uint64_t cursor = 0;
};

// A kernel resource taken from the resource pool and defined as a lock;
// 0 when none is left.
RESOURCE YombleLockCreate();
void YombleLockDelete(RESOURCE lock);
// Lock functions of the form the heap and the object tree take.
void YombleLockGet(void* resource);
void YombleLockGive(void* resource);
