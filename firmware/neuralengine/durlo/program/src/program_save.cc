// The save flag's debug dumps: a load and the last call written to host
// files through the debug utility.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "durlo/debug_utility.h"
#include "durlo/program_manager.h"
#include "yomble/logger.h"

namespace {
constexpr char kSource[] = "./durlo/program/CNuvoProgramManagerWendo";
constexpr uint32_t kOutputBuffer = 1;
}  // namespace

bool CNuvoProgramManagerWendo::SaveRange(uint32_t buffer, uint32_t size, char const* format, ...) {
  CDebugUtility* debug = CDebugUtility::instance;
  if (debug == nullptr) return false;
  char name[128];
  va_list args;
  va_start(args, format);
  vsnprintf(name, sizeof name, format, args);
  va_end(args);
  uint8_t* data = size != 0 ? window_.Reach(buffer, size) : nullptr;
  if (data == nullptr) {
    if (dbgLevel >= 10)
      CLogger::Error("ERR: ", kSource, 0, "%s: %u bytes at 0x%x lie outside the shared window, not saved", name, size,
                     buffer);
    return false;
  }
  const bool wired = window_.Wire(buffer, size) == 0;
  const bool ok = debug->fileWrite(data, size, "%s", name);
  if (wired) window_.Unwire(buffer, size);
  return ok;
}

void CNuvoProgramManagerWendo::SaveProgram(sCDurloCmdProgramLoad const& load) {
  CDebugUtility* debug = CDebugUtility::instance;
  if (debug == nullptr) return;
  sCDurloCmdProgramLoad copy = load;
  debug->fileWrite(&copy, sizeof copy, "./program/program.bin");
  struct Section {
    sCDurloBufferDescriptor const& d;
    char const* file;
  } const sections[] = {
      {load.genericSection, "./program/generic.bin"},     {load.kernelSection, "./program/kernel.bin"},
      {load.tdSection, "./program/td.bin"},               {load.operationSection, "./program/operation.bin"},
      {load.procedureSection, "./program/procedure.bin"}, {load.kernelPropSection, "./program/kernelProp.bin"},
      {load.tdPropSection, "./program/tdProp.bin"},       {load.opDbgSection, "./program/opDbg.bin"},
      {load.procPropSection, "./program/procProp.bin"},
  };
  for (Section const& s : sections) {
    if (s.d.size != 0) SaveRange(s.d.buffer, s.d.size, "%s", s.file);
  }
}

void CNuvoProgramManagerWendo::SaveProcedureCall(sCDurloCmdProcedureCall const& call) {
  CDebugUtility* debug = CDebugUtility::instance;
  if (debug == nullptr) return;
  sCDurloCmdProcedureCall copy = call;
  debug->fileWrite(&copy, sizeof copy, "./program/cmdprocedurecall.bin");
  const uint32_t n = call.nbfOfbuffers < kCDurloMaxCallBuffers ? call.nbfOfbuffers : kCDurloMaxCallBuffers;
  for (uint32_t i = 0; i < n; ++i) {
    auto const& b = call.buffers[i];
    SaveRange(b.buffer, b.size, "./program/iobuf%d-%d.bin", int(b.type), int(i));
  }
}

void CNuvoProgramManagerWendo::ZeroOutputs(sCDurloCmdProcedureCall const& call) {
  const uint32_t n = call.nbfOfbuffers < kCDurloMaxCallBuffers ? call.nbfOfbuffers : kCDurloMaxCallBuffers;
  for (uint32_t i = 0; i < n; ++i) {
    auto const& b = call.buffers[i];
    if (b.type != kOutputBuffer || b.size == 0) continue;
    uint8_t* data = window_.Reach(b.buffer, b.size);
    if (data == nullptr) continue;  // the call's own checks refuse it
    const bool wired = window_.Wire(b.buffer, b.size) == 0;
    memset(data, 0, b.size);
    if (wired) window_.Unwire(b.buffer, b.size);
  }
}
