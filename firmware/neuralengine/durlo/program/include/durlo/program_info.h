// The program manager's diagnostics: counts of program and procedure
// events and of aborts, and print switches that re-check the sections of a
// program in shared memory when it is loaded or unloaded (the host may
// have rewritten them since the load took its copies).
#pragma once

#include <cstdint>

#include "durlo/nuvo_program.h"

enum eProgramProcedureEventType : uint32_t {
  eProgramLoaded = 0,
  eProgramUnloaded = 1,
  eProcessCreated = 2,
  eProcessTerminated = 3,
  eProcedureCallStarted = 4,
  eProcedureUnused = 5,
  eProcedureCallCompleted = 6,
  eProgramProcedureEventMax = 7,
};

enum eProcedureAbortType : uint32_t { eAbortRaisePriority = 0, eAbortQueue = 1, eProcedureAbortMax = 2 };

class CNuvoProgramInfo : public DurloHeapObject {
 public:
  CNuvoProgramInfo();
  ~CNuvoProgramInfo();
  static CNuvoProgramInfo* instance;

  void reportProcedure(eProgramProcedureEventType type);
  void reportAbort(eProcedureAbortType type, uint32_t count);
  // 2/3 command print on/off, 4/5 program print, 6/7 and 8/9 the section
  // presence checks; other values do nothing.
  void print(uint32_t value);
  // With the command print on: a load's sections checked again in shared
  // memory. 0, or the status of the first failed check.
  int printCommandInfo(sCDurloCmdProgramLoad const& load, IDurloSharedWindow& window);
  // With the program print on: an unloaded program's sections checked
  // again; with any of the program switches, its TD-property, operation and
  // TD sections must be present.
  int printInfo(sCDurloCmdProgramLoad const& load, IDurloSharedWindow& window);
  int printProgramSection(sCDurloCmdProgramLoad const& load, IDurloSharedWindow& window);

  uint32_t procedureCount(uint32_t type) const { return type < eProgramProcedureEventMax ? procedures_[type] : 0; }
  uint32_t abortCount(uint32_t type) const { return type < eProcedureAbortMax ? aborts_[type] : 0; }
  bool commandPrint() const { return switches_[0]; }
  bool programPrint() const { return switches_[1]; }

 private:
  uint32_t procedures_[eProgramProcedureEventMax] = {};
  uint32_t aborts_[eProcedureAbortMax] = {};
  bool switches_[4] = {};
};
