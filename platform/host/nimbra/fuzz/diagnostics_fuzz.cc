// Every reader of a Nimbra image's diagnostics on arbitrary host memory:
// the first bytes choose the ring geometry, the rest is the memory.
#include <cstddef>
#include <cstdint>

#include "host/nimbra/diagnostics.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace host::nimbra;
  std::string error;
  CrashLog log;
  if (DecodeCrashLog(data, size, &log, &error)) (void)FormatCrashLog(log);
  IoReportingBuffer reports;
  if (DecodeIoReporting(data, size, &reports, &error)) (void)FormatIoReporting(reports);
  if (size < 4) return 0;
  const uint32_t count = data[0] % 32, text = (data[1] % 32) * 4, index = data[2] % 40, read = data[3] % 40;
  SyslogEntry entry;
  if (DecodeSyslogEntry(data + 4, size - 4, count, text, index, &entry)) (void)FormatSyslogEntry(entry);
  std::vector<KdebugRecord> records;
  if (DecodeKdebugRing(data + 4, size - 4, count, read, index, &records))
    for (const KdebugRecord& r : records) (void)FormatKdebugRecord(r);
  return 0;
}
