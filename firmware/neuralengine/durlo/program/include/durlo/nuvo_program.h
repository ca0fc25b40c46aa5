// One loaded network program: the private copies of its load record and
// sections, the parsed operation and procedure tables, and the count of
// debug events its TDs can raise. The checks of a program are static
// operations of the same class; they read only the private copies (the
// host can change shared memory at any time) and write nothing.
#pragma once

#include <cstdint>

#include "durlo/port.h"
#include "durlo/program_format.h"
#include "durlo/shared_window.h"

// Why a program or call was refused; 0 accepted.
enum NuvoProgramStatus : int {
  kNuvoProgramOk = 0,
  kNuvoProgramOutOfWindow = 1,     // a section outside the shared window
  kNuvoProgramMissingSection = 2,  // generic, TD, TD-property, operation or procedure section missing
  kNuvoProgramGeneric = 3,         // the generic section's header or buffer list
  kNuvoProgramOperation = 4,       // the operation list
  kNuvoProgramProcedure = 5,       // the procedure list or a procedure record
  kNuvoProgramKernelProp = 6,      // the kernel-property list
  kNuvoProgramTdProp = 7,          // the TD-property list
  kNuvoProgramTdChain = 8,         // the TDs of an operation do not form its chain
  kNuvoProgramBar = 9,             // a BAR names no buffer or more than one
  kNuvoProgramTaskId = 10,         // a TD's task id differs from its property or position
  kNuvoProgramEne = 11,            // a TD's engine mask differs from its active engines
  kNuvoProgramNoMemory = 12,       // the copies could not be had
  kNuvoProgramCall = 13,           // a call's buffers do not match the program
  kNuvoProgramNotSet = 14,         // no program is set
};
char const* NuvoProgramStatusName(int status);

struct NuvoTdProp {
  uint32_t taskId;
  uint32_t offset;
  uint32_t len;
};

struct NuvoProcedure {
  uint32_t offset;
  uint32_t size;
  uint32_t type;            // 0, 1 or 2, parsed once at load
  uint32_t nbrOfEventMask;
  uint32_t operationIndex;  // type 0: the word the reference names
  bool recordInside;        // the record lies inside the section
  bool referenceInside;     // type 0: the reference lies inside the record
};

struct NuvoKernelProp {
  uint32_t offset;
  uint32_t size;
};

// What a load brings, copied out of shared memory once. Counts and sizes
// are bounded before anything is copied: a list whose entries do not fit
// its section is refused here, whatever the content checks say.
class NuvoProgramSnapshot : public DurloHeapObject {
 public:
  NuvoProgramSnapshot() = default;
  ~NuvoProgramSnapshot();
  NuvoProgramSnapshot(NuvoProgramSnapshot const&) = delete;
  NuvoProgramSnapshot& operator=(NuvoProgramSnapshot const&) = delete;

  // Copies the record and the generic, operation, procedure, kernel-property
  // and TD-property sections; kNuvoProgramOk or why it cannot be done.
  int Take(sCDurloCmdProgramLoad const& record, IDurloSharedWindow& window);

  sCDurloCmdProgramLoad load{};
  uint32_t genericVersion = 0;
  uint32_t genericAuxCount = 0;
  uint32_t genericCount = 0;
  sCDurloBufferDescriptor* generic = nullptr;
  uint32_t operationTot = 0;    // as the host wrote it
  uint32_t operationCount = 0;  // entries copied: a count of 0 stands for one
  sCDurloCmdProgramOperationProperty operations[maxOperationPerProgram]{};
  uint32_t procedureTot = 0;
  NuvoProcedure procedures[maxProcPerProgram]{};
  uint32_t kernelPropTot = 0;
  NuvoKernelProp* kernelProps = nullptr;
  uint32_t tdTot = 0;
  NuvoTdProp* tdProps = nullptr;

 private:
  int TakeGeneric(IDurloSharedWindow& window);
  int TakeOperations(IDurloSharedWindow& window);
  int TakeProcedures(IDurloSharedWindow& window);
  int TakeKernelProps(IDurloSharedWindow& window);
  int TakeTdProps(IDurloSharedWindow& window);
};

class INuvoBackChannel;

class CNuvoProgramWendo : public DurloHeapObject {
 public:
  // Its making and its end are trace points (2, 48) and (2, 49) on the
  // back channel, when one is given.
  explicit CNuvoProgramWendo(INuvoBackChannel* rpc = nullptr);
  ~CNuvoProgramWendo();
  CNuvoProgramWendo(CNuvoProgramWendo const&) = delete;
  CNuvoProgramWendo& operator=(CNuvoProgramWendo const&) = delete;

  // Sets the program of the snapshot: wires its sections, parses the
  // operations and procedures and patches the TD headers of every
  // accelerator operation in shared memory. kNuvoProgramOk, or the refusal
  // (the object is then unset again).
  int SetProgram(NuvoProgramSnapshot const& snapshot, IDurloSharedWindow& window, bool perTdEvents);
  int UnSetProgram();
  bool isSet() const { return totDbgEvent_ != 0xFFFFFFFF; }

  void enableFullEvent(bool on) { fullEvent_ = on; }
  void enableTDReadOnly(bool on) { tdReadOnly_ = on; }
  uint32_t getTotalDbgEvent() const { return totDbgEvent_; }
  uint32_t procNbr() const { return procNbr_; }
  uint32_t operationNbr() const { return operationNbr_; }
  sCDurloCmdProgramOperationProperty const& operation(uint32_t i) const { return operations_[i]; }
  // The operation a procedure runs, and its type (parsed at load); -1 for an
  // unknown procedure.
  int procInfo(uint32_t procedureId) const;
  int getProcedureCallType(uint32_t procedureId) const;
  uint32_t taskSwitches() const { return taskSwitches_; }
  sCDurloCmdProgramLoad const& record() const { return prog_; }
  int dbgLevel = 0;  // 10 and above: wiring failures and repaired chains are logged

  // The checks, over a snapshot. Each returns kNuvoProgramOk or the first
  // rule broken; only the window check logs.
  static int verifyProgramSection(sCDurloCmdProgramLoad const& load);
  static int verifyProgram(NuvoProgramSnapshot const& p, IDurloSharedWindow& window);
  static int verifyGenericSection(NuvoProgramSnapshot const& p);
  static int verifyOperationSection(NuvoProgramSnapshot const& p);
  static int verifyProcedureSection(NuvoProgramSnapshot const& p);
  static int verifyKernelPropSection(NuvoProgramSnapshot const& p);
  static int verifyTdSection(NuvoProgramSnapshot const& p);
  static int verifyTDs(NuvoProgramSnapshot const& p, IDurloSharedWindow& window);
  static int checkBarEachNuvoOp(sCDurloCmdProgramOperationNUVOProperty const& op, NuvoProgramSnapshot const& p,
                                bool withKernel);
  static int verifyBAR(NuvoProgramSnapshot const& p);
  // A call's buffers against the program (the call is a private copy).
  static int verifyProcedure(NuvoProgramSnapshot const& p, sCDurloCmdProcedureCall const& call);
  // Whether every buffer the call hands the accelerator (the first
  // min(nbfOfbuffers, 64), valid or not, and the statistics buffer when
  // valid with a size) lies wholly in the shared memory the host declared.
  // Checked for every call, whatever the verify switch says: the BARs take
  // these addresses as they stand.
  static int verifyCallMemory(sCDurloCmdProcedureCall const& call, IDurloSharedWindow& window);

 private:
  void MapProgram(IDurloSharedWindow& window);
  void UnMapProgram();
  int parseOperation(NuvoProgramSnapshot const& p, IDurloSharedWindow& window);
  int parseProc(NuvoProgramSnapshot const& p);
  int updateTdPropOneOperation(NuvoProgramSnapshot const& p, uint8_t* tdBase, uint32_t* regs, uint32_t start,
                               uint32_t end, bool perTdEvents);

  INuvoBackChannel* rpc_;
  sCDurloCmdProgramLoad prog_{};
  IDurloSharedWindow* window_ = nullptr;
  uint32_t totDbgEvent_ = 0xFFFFFFFF;
  uint32_t procNbr_ = 0;
  uint32_t operationNbr_ = 0;
  sCDurloCmdProgramOperationProperty operations_[maxOperationPerProgram]{};
  uint32_t procInfo_[maxProcPerProgram]{};
  uint8_t procType_[maxProcPerProgram]{};
  uint32_t taskSwitches_ = 0;
  bool fullEvent_ = false;
  bool tdReadOnly_ = false;
};
