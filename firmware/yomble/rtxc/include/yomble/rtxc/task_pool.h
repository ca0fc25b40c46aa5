// The task pool: starts and ends the framework's tasks and keeps a table of
// them for names and diagnostics. Tasks end through the pool's terminator
// task, which a task that ends itself asks by its id.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

class CTaskPool : public CObject {
 public:
  static constexpr int kTerminatorPriority = 34;
  static constexpr unsigned long kTerminatorStack = 512;

  CTaskPool(char const* name, CObject* parent, int tableSize);
  ~CTaskPool() override;

  TASK Spawn(char const* name, int priority, unsigned long stackSize, void (*entry)(), void* argument, bool fp);
  TASK SpawnPrivate(char const* name, int priority, void* stack, unsigned long stackSize, void (*entry)(),
                    void* argument, bool fp);
  // Ends a task: 0 (or the caller's own id) ends the caller through the
  // terminator and does not return; another id is ended at once (0), or
  // 0xFFFFFFFF when no entry holds it.
  unsigned int Terminate(long task);
  bool IsAlive(long task) const;
  char const* LabelGet(long task) const;
  char const* AbsoluteLabelGet(long task) const;
  void List(tOutputter out, char const* title, bool framed) const;
  void RTOSStats(bool, tOutputter, char const*, bool) const {}
  using CObject::Info;
  int Info() const override;

  static CTaskPool* instance;

  struct sEntry {
    uint8_t inUse;
    char name[32];
    uint32_t priority;
    uint8_t stackOwned;
    void* stackBase;
    uint64_t stackSize;
    TASK task;
  };

 private:
  static void TerminatorTask();
  sEntry* EntryOf(TASK task) const;  // in use, not the terminator
  void End(sEntry* e);               // under the lock

  RESOURCE lock;
  sEntry* table;
  QUEUE freeIndices;
  QUEUE terminations;
  uint64_t* freeStorage;
  uint64_t terminationStorage[2];
  uint32_t size;
  uint32_t ended = 0;
  uint32_t peak = 0;
};
