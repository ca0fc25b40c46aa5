#include "snapshot.h"

#include <cstdio>
#include <cstring>

#include "bytes.h"

namespace tallvik::nand {

const char kSnapshotLegend[] =
    "Key: \n"
    "T   - Timestamp\n"
    "E   - Erased bands\n"
    "HR  - Host reads (4 KiB sectors)\n"
    "HW  - Host writes (4 KiB sectors)\n"
    "NR  - NAND reads (4 KiB sectors)\n"
    "NW  - NAND writes (4 KiB sectors)\n"
    "TH  - Time in hysteresis (seconds)\n"
    "GC  - Sectors garbage-collected\n"
    "W   - Wear-level bands\n"
    "BI  - Intermediate bands pending erase\n"
    "BU  - User bands pending erase\n"
    "V   - Free nodes\n"
    "BF  - Buffer fragments / buffer high water\n"
    "P   - Percent of time pre-empting\n"
    "H   - Normal / extreme quality-of-service delays\n"
    "X   - Successful / failed expedite commands\n"
    "L   - Lowest / highest host command tag\n"
    "C   - Age of the oldest command (ms) / quality-of-service interval (100 us)\n"
    "S   - Free segments\n"
    "U   - Sectors unmapped\n"
    "RO, RL, RM - Read operations, total and maximum latency (us), priorities 0/1/2/3\n"
    "WO, WL, WM - Write operations, total and maximum latency (us), priorities 0/1/2/3\n";

namespace {

void Append(std::string& out, const char* format, uint32_t value) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, value);
  out += buf;
}

// One priority group: the value at `first` and the three other priorities,
// 12 bytes apart.
void AppendPriorities(std::string& out, std::span<const uint8_t> r, const char* label, const char* width,
                      size_t first) {
  out += label;
  for (int p = 0; p < 4; ++p) {
    if (p > 0) out += '/';
    Append(out, width, Le32(r, first + 12 * p));
  }
}

}  // namespace

std::string SnapshotLine(std::span<const uint8_t> r) {
  const uint32_t hysteresisMs = Le32(r, 156);
  char head[512];
  std::snprintf(head, sizeof head,
                "T=%04u E=%02u HR=%4u HW=%4u NR=%4u NW=%4u TH=%8u.%02u GC=%4u W=%2u BI=%3u BU=%3u V=%5u "
                "BF=%2u/%2u P=%2u H=%2u/%2u X=%2u/%2u L=%3u/%3u C=%2u/%2u S=%4u U=%8u",
                Le32(r, 0), Le32(r, 104), Le32(r, 108), Le32(r, 112), Le32(r, 116), Le32(r, 120), hysteresisMs / 1000,
                (hysteresisMs % 1000) / 10, Le32(r, 124), Le32(r, 132), Le32(r, 144), Le32(r, 148), Le32(r, 180),
                Le32(r, 188), Le32(r, 192), Le32(r, 4), Le32(r, 164), Le32(r, 160), Le32(r, 200), Le32(r, 204),
                Le32(r, 212), Le32(r, 216), Le32(r, 172), Le32(r, 176), Le32(r, 168), Le32(r, 208));
  std::string line = head;
  AppendPriorities(line, r, " RO=", "%4u", 56);
  AppendPriorities(line, r, " RL=", "%7u", 60);
  AppendPriorities(line, r, " RM=", "%5u", 64);
  AppendPriorities(line, r, " WO=", "%4u", 8);
  AppendPriorities(line, r, " WL=", "%7u", 12);
  AppendPriorities(line, r, " WM=", "%5u", 16);
  return line;
}

bool TibornParseSnapshotBuffer(std::span<const uint8_t> records, std::span<char> text, size_t& written) {
  std::string out = kSnapshotLegend;
  for (size_t at = 0; records.size() - at >= kSnapshotRecordBytes; at += kSnapshotRecordBytes) {
    if (at > 0) out += '\n';
    out += SnapshotLine(records.subspan(at, kSnapshotRecordBytes));
  }
  if (out.size() + 1 > text.size()) return false;
  std::memcpy(text.data(), out.c_str(), out.size() + 1);
  written = out.size();
  return true;
}

}  // namespace tallvik::nand
