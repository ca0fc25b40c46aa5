#include "yomble/rtxc/task_pool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/rtxc_port.h"

CTaskPool* CTaskPool::instance;

namespace {
constexpr char kIdleName[] = "IDLETASK";

void SetName(CTaskPool::sEntry* e, char const* name) { std::snprintf(e->name, sizeof(e->name), "%s", name); }
}  // namespace

CTaskPool::CTaskPool(char const* name, CObject* parent, int tableSize)
    : CObject(name, parent), size(tableSize > 0 ? static_cast<uint32_t>(tableSize) : 0) {
  lock = YombleLockCreate();
  table = static_cast<sEntry*>(_yombleCalloc(size ? size : 1, sizeof(sEntry)));
  freeStorage = static_cast<uint64_t*>(_yombleCalloc(size ? size : 1, sizeof(uint64_t)));
  freeIndices = CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
  terminations = CQueuePool::instance ? CQueuePool::instance->ObjectAcquire() : 0;
  if (!table || !freeStorage) size = 0;
  for (uint32_t i = 0; i < size; ++i) SetName(&table[i], "---");
  if (size > 1) KS_defqueue(freeIndices, sizeof(uint64_t), size - 1, freeStorage);
  KS_defqueue(terminations, sizeof(uint64_t), 2, terminationStorage);
  for (uint64_t i = 1; i < size; ++i) KS_enqueue(freeIndices, &i);
  instance = this;
  // Entry 0 is the terminator, which the pool owns for its whole life.
  if (size == 0) return;
  sEntry* t = &table[0];
  t->stackBase = _yombleMalloc(kTerminatorStack);
  t->stackSize = kTerminatorStack;
  t->stackOwned = 1;
  t->priority = kTerminatorPriority;
  SetName(t, "TASKTERMINATOR");
  t->task = KS_alloc_task();
  if (!t->task) return;
  t->inUse = 1;
  KS_deftask(t->task, kTerminatorPriority, t->stackBase, kTerminatorStack, TerminatorTask);
  KS_deftask_arg(t->task, this);
  KS_execute(t->task);
}

CTaskPool::~CTaskPool() {
  // Every task ends first (they are ended through the pool, never behind it).
  for (;;) {
    bool busy = false;
    for (uint32_t i = 1; i < size && !busy; ++i) busy = table[i].inUse;
    if (!busy) break;
    KS_delay(0, 1);
  }
  if (size && table[0].inUse) {
    KS_terminate(table[0].task);
    _yombleFree(table[0].stackBase);
  }
  YombleLockDelete(lock);
  if (CQueuePool::instance) {
    CQueuePool::instance->Return(freeIndices);
    CQueuePool::instance->Return(terminations);
  }
  _yombleFree(freeStorage);
  _yombleFree(table);
  instance = nullptr;
}

TASK CTaskPool::Spawn(char const* name, int priority, unsigned long stackSize, void (*entry)(), void* argument,
                      bool fp) {
  return SpawnPrivate(name, priority, nullptr, stackSize, entry, argument, fp);
}

TASK CTaskPool::SpawnPrivate(char const* name, int priority, void* stack, unsigned long stackSize, void (*entry)(),
                             void* argument, bool fp) {
  if (!name || std::strcmp(name, kIdleName) == 0 || !entry || size == 0) return 0;
  uint64_t index = 0;
  if (KS_dequeue(freeIndices, &index) != RC_GOOD || index == 0 || index >= size) return 0;
  bool owned = stack == nullptr;
  if (owned) {
    // The kernel's port sizes and allocates a stack the pool provides.
    stackSize = rtxc_pool_stack_size(stackSize);
    stack = stackSize ? rtxc_pool_stack_alloc(stackSize) : nullptr;
  }
  TASK task = KS_alloc_task();
  if (!task || (owned && !stack)) {
    if (task) KS_terminate(task);
    if (owned) rtxc_pool_stack_free(stack);
    KS_enqueue(freeIndices, &index);
    return 0;
  }
  Locked l(lock);
  sEntry* e = &table[index];
  SetName(e, name);
  e->priority = static_cast<uint32_t>(priority);
  e->stackBase = stack;
  e->stackSize = stackSize;
  e->stackOwned = owned;
  e->task = task;
  e->inUse = 1;
  uint32_t inUse = size - static_cast<uint32_t>(std::max(KS_inqqueue(freeIndices), 0));
  peak = std::max(peak, inUse);
  KS_deftask(task, priority, stack, stackSize, entry);
  KS_deftask_arg(task, argument);
  if (fp) KS_deftask_fp(task);
  KS_execute(task);
  return task;
}

CTaskPool::sEntry* CTaskPool::EntryOf(TASK task) const {
  if (task == 0) task = KS_inqtask();
  for (uint32_t i = 1; i < size; ++i)
    if (table[i].inUse && table[i].task == task) return &table[i];
  return nullptr;
}

void CTaskPool::End(sEntry* e) {
  KS_suspend(e->task);
  KS_terminate(e->task);
  if (e->stackOwned) rtxc_pool_stack_free(e->stackBase);
  uint64_t index = static_cast<uint64_t>(e - table);
  *e = sEntry{};
  SetName(e, "---");
  KS_enqueue(freeIndices, &index);
  ended++;
}

unsigned int CTaskPool::Terminate(long task) {
  TASK self = KS_inqtask();
  if (task == 0 || task == self) {
    uint64_t id = static_cast<uint64_t>(self);
    KS_enqueuew(terminations, &id);
    for (;;) KS_suspend(0);  // the terminator ends this task
  }
  Locked l(lock);
  sEntry* e = EntryOf(task);
  if (!e) return 0xFFFFFFFFu;
  End(e);
  return 0;
}

void CTaskPool::TerminatorTask() {
  auto* pool = static_cast<CTaskPool*>(KS_inqtask_arg(0));
  for (;;) {
    uint64_t id = 0;
    if (KS_dequeuew(pool->terminations, &id) != RC_GOOD) continue;
    Locked l(pool->lock);
    if (sEntry* e = pool->EntryOf(static_cast<TASK>(id))) pool->End(e);
  }
}

bool CTaskPool::IsAlive(long task) const { return EntryOf(task) != nullptr; }

char const* CTaskPool::LabelGet(long task) const {
  if (task == 0) task = KS_inqtask();
  for (uint32_t i = 0; i < size; ++i)
    if (table[i].inUse && table[i].task == task) return table[i].name;
  return nullptr;
}

char const* CTaskPool::AbsoluteLabelGet(long task) const { return task == 0 ? kIdleName : LabelGet(task); }

void CTaskPool::List(tOutputter out, char const* title, bool framed) const {
  if (!out) return;
  if (framed) StringDelimiter(out, title);
  out("    %-5s _ %-10s _ %-3s _ %-6s _ %-10s %-6s %-6s _ %-s\n", "Task", "Ctrl Block", "Pri", "State", "Stack Base",
      "Size", "Max", "Name");
  for (uint32_t i = 0; i < size; ++i) {
    sEntry const& e = table[i];
    if (!e.inUse) continue;
    size_t max = rtxc_task_stack_watermark(e.task);
    out(" %2s [%03x] | %p | %3d | 0x%08x | %p %#08x %#08x | %s\n", max * 2 >= e.stackSize ? "!!" : "  ",
        static_cast<unsigned>(e.task), rtxc_task_tcb(e.task), static_cast<int>(e.priority), rtxc_task_state(e.task),
        e.stackBase, static_cast<unsigned>(e.stackSize), static_cast<unsigned>(max), e.name);
  }
  if (framed) StringDelimiter(out, nullptr);
}

int CTaskPool::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  uint32_t freeCount = static_cast<uint32_t>(std::max(KS_inqqueue(freeIndices), 0));
  n += out("  pool = %d\n", static_cast<int>(size));
  n += out("  in-use = %d, watermark = %d\n", static_cast<int>(size - freeCount), static_cast<int>(peak));
  n += out("  free = %d\n", static_cast<int>(freeCount));
  n += out("  exchanged = %d\n", static_cast<int>(ended));
  List(out, nullptr, false);
  return n;
}
