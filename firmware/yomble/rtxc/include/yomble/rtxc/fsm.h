// Table-driven state machines. A machine is a constant table of elements:
// a begin element, then each state followed by its outgoing transitions,
// then an end element. An event runs the source state's exit function, the
// transition's action and the destination's entry function; the machine
// moves only when all three succeed (return 0). Events are queued with a
// completion callback and processed in posting order, including those that
// callbacks and handlers post while the machine runs.
//
// Every instance is registered in the one registry, `CFSM` ("FSMMan").
// Instance operations take no lock: one task at a time posts to an
// instance.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

using tCFSMStateFn = int (*)(void* context, int reentry);
using tCFSMActionFn = int (*)(void* context);
using tCFSMCallback = void (*)(void* context, int status);

enum eCFSMElemKind : uint32_t { eCFSMBegin = 0, eCFSMState = 1, eCFSMTransition = 2, eCFSMEnd = 3 };

// Status of a transition, as completion callbacks and Set see it.
enum eCFSMStatus : int {
  eCFSMDone = 0,
  eCFSMNoTransition = 1,
  eCFSMExitFailed = 2,
  eCFSMActionFailed = 3,
  eCFSMEntryFailed = 4,
};

struct sCFSMElem {
  uint32_t kind;
  uint32_t id;        // state id, or the transition's event id
  char const* name;   // table, state or event name (may be null)
  uint32_t destination;
  char const* destinationName;
  tCFSMStateFn entry;
  tCFSMStateFn exit;
  tCFSMActionFn action;
};

constexpr sCFSMElem FSMBegin(char const* tableName) { return {eCFSMBegin, 0, tableName, 0, nullptr, nullptr, nullptr, nullptr}; }
constexpr sCFSMElem FSMState(uint32_t id, char const* name, tCFSMStateFn entry, tCFSMStateFn exit) {
  return {eCFSMState, id, name, 0, nullptr, entry, exit, nullptr};
}
constexpr sCFSMElem FSMTransition(uint32_t event, char const* eventName, uint32_t destination,
                                  char const* destinationName, tCFSMActionFn action) {
  return {eCFSMTransition, event, eventName, destination, destinationName, nullptr, nullptr, action};
}
constexpr sCFSMElem FSMEnd() { return {eCFSMEnd, 0, nullptr, 0, nullptr, nullptr, nullptr, nullptr}; }

class CFSM : public CObject {
 public:
  static constexpr uint32_t kMagic = 0x12483579;
  static constexpr int kNameSize = 32;

  CFSM(char const* name, CObject* parent);
  ~CFSM() override;

  // An instance, or null for a malformed table (with an error report) or an
  // initial state the table does not have. `unused` is not read.
  void* Create(sCFSMElem const* table, char const* name, void* context, int initialState, unsigned long queueSize,
               unsigned long unused, int dbgLevel);
  void* Create(sCFSMElem const* table, void* context, int initialState, unsigned long queueSize, unsigned long unused,
               int dbgLevel);
  // Deletes a registered instance; anything else is left alone.
  void Delete(void* handle);
  int TotGet() const;
  void* FSMByIndexGet(int index) const;  // 0 = the newest
  void* FSMByNameGet(char const* tableName) const;
  using CObject::Info;
  int Info() const override;

  // 0, or -1 when the queue is full (the event and its callback are dropped).
  static int PostCallback(void* handle, int event, tCFSMCallback callback);
  // Runs the current state's first transition to `state` at once.
  static int Set(void* handle, int state);
  static int Get(void* handle);
  static char const* GetLabel(void* handle);
  static char const* NameGet(void* handle);
  static int DebugLevelGet(void* handle);
  static int DebugLevelSet(void* handle, int level);
  static int Log(void* handle, int (*print)(char const*, ...));
  // Whether the handle is a registered instance (it is looked up before it
  // is read, so any value is safe).
  static bool IsFSM(void const* handle);

  static CFSM* instance;

 private:
  struct sCell {
    void* handle;
    sCell* next;
  };
  bool Listed(void const* handle) const;

  sCell* list = nullptr;
  RESOURCE lock;
};
