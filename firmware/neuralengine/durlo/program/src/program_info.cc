#include "durlo/program_info.h"

#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/program/CNuvoProgramInfo";
}  // namespace

CNuvoProgramInfo* CNuvoProgramInfo::instance = nullptr;

CNuvoProgramInfo::CNuvoProgramInfo() {
  DURLO_CHECK(instance == nullptr, kSource, 0);
  instance = this;
}

CNuvoProgramInfo::~CNuvoProgramInfo() {
  if (instance == this) instance = nullptr;
}

void CNuvoProgramInfo::reportProcedure(eProgramProcedureEventType type) {
  if (type < eProgramProcedureEventMax) ++procedures_[type];
}

void CNuvoProgramInfo::reportAbort(eProcedureAbortType type, uint32_t count) {
  if (type < eProcedureAbortMax) aborts_[type] += count != 0 ? count : 1;
}

void CNuvoProgramInfo::print(uint32_t value) {
  if (value < 2 || value > 9) return;
  switches_[(value - 2) / 2] = (value % 2) == 0;
}

int CNuvoProgramInfo::printProgramSection(sCDurloCmdProgramLoad const& load, IDurloSharedWindow& window) {
  // The sections as they stand in shared memory now, copied once more.
  NuvoProgramSnapshot now;
  int rc = now.Take(load, window);
  struct Check {
    int (*check)(NuvoProgramSnapshot const&);
    char const* failure;
  } const checks[] = {
      {&CNuvoProgramWendo::verifyGenericSection, "[Fail] Generic section sanity check\n"},
      {&CNuvoProgramWendo::verifyOperationSection, "[Fail] Operation section sanity check\n"},
      {&CNuvoProgramWendo::verifyProcedureSection, "[Fail] Procedure section sanity check\n"},
      {&CNuvoProgramWendo::verifyKernelPropSection, "[Fail] KernelProp section sanity check\n"},
      {&CNuvoProgramWendo::verifyTdSection, "[Fail] TdProp section sanity check\n"},
  };
  if (rc != kNuvoProgramOk) {
    CLogger::Error("ERR: ", kSource, 0, "[Fail] the sections cannot be copied again: %s", NuvoProgramStatusName(rc));
    return rc;
  }
  for (auto const& c : checks) {
    rc = c.check(now);
    if (rc != kNuvoProgramOk) {
      CLogger::Error("ERR: ", kSource, 0, "%s", c.failure);
      return rc;
    }
  }
  return kNuvoProgramOk;
}

int CNuvoProgramInfo::printCommandInfo(sCDurloCmdProgramLoad const& load, IDurloSharedWindow& window) {
  return switches_[0] ? printProgramSection(load, window) : kNuvoProgramOk;
}

int CNuvoProgramInfo::printInfo(sCDurloCmdProgramLoad const& load, IDurloSharedWindow& window) {
  int rc = switches_[1] ? printProgramSection(load, window) : kNuvoProgramOk;
  if (rc == kNuvoProgramOk && (switches_[1] || switches_[2] || switches_[3])) {
    if (load.tdPropSection.buffer == 0 || load.operationSection.buffer == 0 || load.tdSection.buffer == 0) {
      CLogger::Error("ERR: ", kSource, 0, "[Fail] TD-property, operation or TD section missing");
      rc = kNuvoProgramMissingSection;
    }
  }
  return rc;
}
