// Every reader of a Nimbra image's diagnostics on arbitrary host memory:
// the first bytes choose the ring geometry, the rest is the memory.
#include <cstddef>
#include <cstdint>
#include <cstring>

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
  // The host's end of the kdebug endpoint over the same memory at physical 0.
  KdebugHost host([&](uint64_t physical, void* out, size_t length) {
    if (physical != 0 || length > size - 4) return false;
    memcpy(out, data + 4, length);
    return true;
  });
  for (const uint64_t m : {uint64_t{0x0301} << 48 | count, uint64_t{0x0302} << 48 | count, uint64_t{0x0304} << 48 | read, uint64_t{0x0304} << 48 | index}) {
    (void)FormatKdebugMessage(m);
    (void)host.Take(m, &records, &error);
  }
  return 0;
}
