#include "yomble/rtxc/fsm.h"

#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/locked.h"
#include "yomble/rtxc/pools.h"

CFSM* CFSM::instance;

namespace {

struct sEvent {
  uint32_t event;
  tCFSMCallback callback;
};

// One allocation per instance; the handle points at its name.
struct sInstance {
  char name[CFSM::kNameSize];
  uint32_t magic;
  uint32_t dbgLevel;
  sCFSMElem const* table;
  sCFSMElem const** states;  // in table order, ending with null
  sCFSMElem const* current;
  uint32_t initial;
  void* context;
  uint32_t size, mask, read, write, freeEntries, busy;
  sEvent* queue;
  int reentry;
};

sInstance* Of(void* handle) { return static_cast<sInstance*>(handle); }

char const* Text(char const* s) { return s ? s : "(null)"; }

sCFSMElem const* StateOf(sInstance const* f, uint32_t id) {
  for (sCFSMElem const** s = f->states; *s; ++s)
    if ((*s)->id == id) return *s;
  return nullptr;
}

// Index of the element after the state at `s` and its transitions.
unsigned long NextState(sCFSMElem const* table, unsigned long s) {
  unsigned long i = s + 1;
  while (table[i].kind == eCFSMTransition) ++i;
  return i;
}

bool HasState(sCFSMElem const* table, unsigned long end, uint32_t id) {
  for (unsigned long i = 1; i < end; i = NextState(table, i))
    if (table[i].id == id) return true;
  return false;
}

// The table's shape and references; false with a report (at the registry's
// level) for the first fault found.
bool Valid(sCFSMElem const* table, int level, unsigned long* stateCount, unsigned long* end) {
  unsigned long i = 1, n = 0;
  for (; table[i].kind != eCFSMEnd; i = NextState(table, i), ++n) {
    if (table[i].kind != eCFSMState) {
      YOMBLE_ERR(level, "Invalid entry type [%d].", static_cast<int>(table[i].kind));
      return false;
    }
  }
  *stateCount = n;
  *end = i;
  for (unsigned long s = 1; s < i; s = NextState(table, s)) {
    sCFSMElem const& state = table[s];
    for (unsigned long o = NextState(table, s); o < i; o = NextState(table, o)) {
      if (table[o].id != state.id) continue;
      YOMBLE_ERR(level, "The  [%d, %s] is duplicated.", static_cast<int>(state.id), Text(state.name));
      return false;
    }
    unsigned long last = NextState(table, s);
    for (unsigned long t = s + 1; t < last; ++t) {
      sCFSMElem const& tr = table[t];
      for (unsigned long u = t + 1; u < last; ++u) {
        if (table[u].id != tr.id || table[u].destination != tr.destination) continue;
        YOMBLE_ERR(level, "The  [%d, %s] -> [%d, %s] transition is duplicated.", static_cast<int>(state.id),
                   Text(state.name), static_cast<int>(tr.destination), Text(tr.destinationName));
        return false;
      }
      if (!HasState(table, i, tr.destination)) {
        YOMBLE_ERR(level, "The transition's destination [%d, %s] -> [%d, %s] is invalid.", static_cast<int>(state.id),
                   Text(state.name), static_cast<int>(tr.destination), Text(tr.destinationName));
        return false;
      }
    }
  }
  return true;
}

void Free(sInstance* f) {
  if (!f) return;
  _yombleFree(f->states);
  _yombleFree(f->queue);
  _yombleFree(f);
}

int Run(sInstance* f, sCFSMElem const* t) {
  sCFSMElem const* s = f->current;
  sCFSMElem const* d = StateOf(f, t->destination);
  int n = s->id == d->id ? f->reentry + 1 : 0;
  int status = eCFSMDone;
  char const* failed = nullptr;
  if (s->exit && s->exit(f->context, n) != 0) {
    status = eCFSMExitFailed;
    failed = "STATUS EXITING FAILED";
  } else if (t->action && t->action(f->context) != 0) {
    status = eCFSMActionFailed;
    failed = "ACTION FAILED";
  } else if (d->entry && d->entry(f->context, n) != 0) {
    status = eCFSMEntryFailed;
    failed = "STATUS ENTERING FAILED";
  } else {
    f->current = d;
  }
  if (failed)
    YOMBLE_ERR(static_cast<int>(f->dbgLevel), "%s: %s (%d, %s): [%d, %s]->[%d, %s]", f->name, failed,
               static_cast<int>(t->id), Text(t->name), static_cast<int>(s->id), Text(s->name), static_cast<int>(d->id),
               Text(d->name));
  f->reentry = n;
  return status;
}

// The transitions that leave the current state.
template <typename Match>
sCFSMElem const* TransitionFrom(sInstance const* f, Match match) {
  for (sCFSMElem const* t = f->current + 1; t->kind == eCFSMTransition; ++t)
    if (match(*t)) return t;
  return nullptr;
}

}  // namespace

CFSM::CFSM(char const* name, CObject* parent) : CObject(name, parent), lock(YombleLockCreate()) { instance = this; }

CFSM::~CFSM() {
  while (list) Delete(list->handle);
  YombleLockDelete(lock);
  if (instance == this) instance = nullptr;
}

void* CFSM::Create(sCFSMElem const* table, void* context, int initialState, unsigned long queueSize,
                   unsigned long unused, int level) {
  return Create(table, table ? table[0].name : nullptr, context, initialState, queueSize, unused, level);
}

void* CFSM::Create(sCFSMElem const* table, char const* name, void* context, int initialState, unsigned long queueSize,
                   unsigned long, int level) {
  if (!table || table[0].kind != eCFSMBegin) return nullptr;
  unsigned long count = 0, end = 0;
  if (!Valid(table, dbgLevel, &count, &end)) return nullptr;
  // An instance always has a current state, so events never meet a machine
  // that is nowhere.
  if (!HasState(table, end, static_cast<uint32_t>(initialState))) {
    YOMBLE_ERR(dbgLevel, "The initial state [%d] is invalid.", initialState);
    return nullptr;
  }
  if (queueSize > (1ul << 30)) return nullptr;
  uint32_t size = queueSize == 0 ? 2 : 1;
  while (size < queueSize) size <<= 1;
  auto* f = static_cast<sInstance*>(_yombleCalloc(1, sizeof(sInstance)));
  if (!f) return nullptr;
  f->states = static_cast<sCFSMElem const**>(_yombleCalloc(count + 1, sizeof(sCFSMElem const*)));
  f->queue = static_cast<sEvent*>(_yombleCalloc(size, sizeof(sEvent)));
  auto* cell = static_cast<sCell*>(_yombleMalloc(sizeof(sCell)));
  if (!f->states || !f->queue || !cell) {
    Free(f);
    _yombleFree(cell);
    return nullptr;
  }
  std::snprintf(f->name, sizeof f->name, "%s", name ? name : "");
  f->magic = kMagic;
  f->dbgLevel = static_cast<uint32_t>(level);
  f->table = table;
  unsigned long k = 0;
  for (unsigned long i = 1; i < end; i = NextState(table, i)) f->states[k++] = &table[i];
  f->initial = static_cast<uint32_t>(initialState);
  f->current = StateOf(f, f->initial);
  f->context = context;
  f->size = size;
  f->mask = size - 1;
  f->freeEntries = size;
  Locked l(lock);
  *cell = {f, list};
  list = cell;
  return f;
}

bool CFSM::Listed(void const* handle) const {
  for (sCell const* c = list; c; c = c->next)
    if (c->handle == handle) return true;
  return false;
}

void CFSM::Delete(void* handle) {
  {
    Locked l(lock);
    sCell** p = &list;
    while (*p && (*p)->handle != handle) p = &(*p)->next;
    if (!*p) return;
    sCell* cell = *p;
    *p = cell->next;
    _yombleFree(cell);
  }
  Free(Of(handle));
}

int CFSM::TotGet() const {
  int n = 0;
  for (sCell const* c = list; c; c = c->next) ++n;
  return n;
}

void* CFSM::FSMByIndexGet(int index) const {
  sCell const* c = list;
  for (int i = 0; c && i < index; ++i) c = c->next;
  return index >= 0 && c ? c->handle : nullptr;
}

void* CFSM::FSMByNameGet(char const* tableName) const {
  if (!tableName) return nullptr;
  for (sCell const* c = list; c; c = c->next) {
    char const* n = Of(c->handle)->table[0].name;
    if (n && std::strcmp(n, tableName) == 0) return c->handle;
  }
  return nullptr;
}

int CFSM::Info() const {
  tOutputter out = Outputter();
  int n = CObject::Info();
  int i = 0;
  for (sCell const* c = list; c; c = c->next, ++i) {
    sInstance const* f = Of(c->handle);
    n += out("  [%03d] %p - %s - state: %s\n", i, c->handle, Text(f->table[0].name), Text(f->current->name));
  }
  return n;
}

int CFSM::PostCallback(void* handle, int event, tCFSMCallback callback) {
  sInstance* f = Of(handle);
  int result = -1;
  if (f->freeEntries) {
    f->queue[f->write] = {static_cast<uint32_t>(event), callback};
    f->write = (f->write + 1) & f->mask;
    f->freeEntries--;
    result = 0;
  }
  // A post from a handler or callback is reached by the loop already running.
  if (f->busy) return result;
  f->busy = 1;
  while (f->freeEntries < f->size) {
    sEvent e = f->queue[f->read];
    f->read = (f->read + 1) & f->mask;
    int status = eCFSMNoTransition;
    if (sCFSMElem const* t = TransitionFrom(f, [&](sCFSMElem const& t) { return t.id == e.event; }))
      status = Run(f, t);
    else
      f->reentry = 0;
    if (e.callback) e.callback(f->context, status);
    f->freeEntries++;
  }
  f->busy = 0;
  return result;
}

int CFSM::Set(void* handle, int state) {
  sInstance* f = Of(handle);
  sCFSMElem const* t =
      TransitionFrom(f, [&](sCFSMElem const& t) { return t.destination == static_cast<uint32_t>(state); });
  return t ? Run(f, t) : eCFSMNoTransition;
}

int CFSM::Get(void* handle) { return static_cast<int>(Of(handle)->current->id); }
char const* CFSM::GetLabel(void* handle) { return Of(handle)->current->name; }
char const* CFSM::NameGet(void* handle) { return Of(handle)->name; }
int CFSM::DebugLevelGet(void* handle) { return static_cast<int>(Of(handle)->dbgLevel); }

int CFSM::DebugLevelSet(void* handle, int level) {
  int old = static_cast<int>(Of(handle)->dbgLevel);
  Of(handle)->dbgLevel = static_cast<uint32_t>(level);
  return old;
}

int CFSM::Log(void*, int (*)(char const*, ...)) { return 0; }

bool CFSM::IsFSM(void const* handle) {
  return handle && instance && instance->Listed(handle) && static_cast<sInstance const*>(handle)->magic == kMagic;
}
