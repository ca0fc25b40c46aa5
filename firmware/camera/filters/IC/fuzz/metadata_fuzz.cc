// The host metadata record the host hands in for reprocessing or replay:
// any bytes, of any length, as a record of this version or an old one.
// The first byte picks the firmware layout (conditional sections) and the
// record's size (up to the input, or the 16960-byte default layout with
// the input at its start). Whatever the header says, nothing is written
// past the record (guard bytes), a refused record is left as it was, and
// a record taken reads back as a header whose sections lie inside it, and
// a replayed frame's results carried between it and a record of this
// firmware's layout stay inside both.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "camera/ic_metadata.h"

namespace {

constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1) return 0;
  uint8_t const pick = data[0];
  ++data;
  --size;
  CICHostMetaSections table;
  table.Init({false, (pick & 1) != 0, (pick & 2) != 0});
  // The record: the input as it is, or laid over the default layout's
  // size so that old records can be re-laid.
  size_t const recordSize = (pick & 4) ? (size > table.Total() ? size : table.Total()) : size;
  std::vector<uint8_t> buffer(recordSize + kGuard, 0);
  std::memcpy(buffer.data(), data, size < recordSize ? size : recordSize);
  std::memset(buffer.data() + recordSize, kGuardByte, kGuard);
  std::vector<uint8_t> const before(buffer.begin(), buffer.begin() + static_cast<long>(recordSize));

  sICHostMetaSensor sensor;
  sensor.sensor = (pick & 8) != 0;
  sensor.width = 640;
  sensor.height = 480;
  sensor.clock = 0xFFFFFFFFu;
  sensor.bits = pick >> 4;  // 0..15, also the edges the shift guards
  sensor.blackLevel = (pick & 0x80) ? 0x10000u : 64u;
  sensor.notBalanced = (pick & 0x40) != 0;
  uint32_t counter = 0, total = 0;
  sICHostMetaFrame frame;
  int const rc = ICHostMetaReprocess("IC0", 0, buffer.data(), recordSize, table, sensor, &counter, &frame, &total);
  for (size_t i = recordSize; i < buffer.size(); ++i)
    if (buffer[i] != kGuardByte) std::abort();
  if (rc != 0) {
    if (recordSize && std::memcmp(buffer.data(), before.data(), recordSize) != 0) std::abort();
    return 0;
  }
  CICHostMetaRecord parsed;
  if (!parsed.Parse(buffer.data(), recordSize)) std::abort();
  for (unsigned long s = 0; s < CICHostMetaRecord::kSections; ++s) {
    if (!parsed.Present(s)) continue;
    if (parsed.Offset(s) < CICHostMetaRecord::kHeaderSize || (parsed.Offset(s) & 3u) ||
        uint64_t{parsed.Offset(s)} + parsed.Length(s) > recordSize)
      std::abort();
  }
  // A re-laid record is in this firmware's layout and its size.
  if (total && (total > recordSize || parsed.CountGiven() != CICHostMetaRecord::kSections)) std::abort();
  if (counter != 1 || frame.source != 14) std::abort();
  // Upgrading again and converting for a replay stay inside too.
  HostMetadataUpdate(buffer.data(), recordSize);
  parsed.Parse(buffer.data(), recordSize);
  sensor.lineTime = (pick & 0x10) ? 0.0 : 1e-9;
  sensor.frameRate = pick;
  HostMetaDataConvert(buffer.data(), parsed, sensor, true, &counter, &frame);
  for (size_t i = recordSize; i < buffer.size(); ++i)
    if (buffer[i] != kGuardByte) std::abort();
  // A replayed frame's results into an outgoing record of this layout,
  // and this record's taken as the outgoing one: both stay inside.
  std::vector<uint8_t> out(table.Total() + kGuard, kGuardByte);
  if (table.HeaderPrepare(out.data(), table.Total(), true) != 0) std::abort();
  CICHostMetaRecord outParsed;
  if (!outParsed.Parse(out.data(), table.Total())) std::abort();
  ICHostMetaInject(buffer.data(), parsed, out.data(), outParsed);
  ICHostMetaInject(out.data(), outParsed, buffer.data(), parsed);
  for (size_t i = table.Total(); i < out.size(); ++i)
    if (out[i] != kGuardByte) std::abort();
  for (size_t i = recordSize; i < buffer.size(); ++i)
    if (buffer[i] != kGuardByte) std::abort();
  return 0;
}
