// The host's decoders of what the sensor hub writes: a to-host ring whose
// control block and entries the image (or anything that overwrote its
// region) wrote, every entry taken parsed as a host buffer and its
// sub-packets read as replies, announcements, samples and motion records,
// the data packets fed to the motion service's sample-chunk and log-batch
// collectors, and the endpoint mailbox words described. The ring reader
// hands out only entries inside the ring (each at most its capacity) or
// says the ring is corrupt; nothing reads outside what it was given.
//
// Byte 0: the ring's size in 64-byte cells beyond the smallest ring
// (4 + byte 0 % 64); bytes 1..8: a mailbox word; the rest: the ring's
// bytes (zero past the input), then, once the ring is read, what a second
// read finds written over its start.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/sensorhub.h"
#include "host/zvl_log.h"
#include "host/zvl_samples.h"

namespace {

using namespace host::sensorhub;

constexpr uint32_t kCell = 64;

void Decode(const RingEntry& entry, host_sensorhub::ZvlChunkCollector& chunks,
            host_sensorhub::ZvlBatchCollector& batches) {
  (void)DescribeEntry(entry);
  Buffer b;
  std::string error;
  if (!ParseBuffer(entry.payload, &b, &error)) return;
  for (const SubPacket& p : b.packets) {
    if (p.payload.size() != p.length) std::abort();
    uint32_t status;
    std::vector<uint8_t> payload;
    Announcement a;
    AxisSample axis;
    PressureSample pressure;
    AttitudeRecord attitude;
    (void)ReplyOf(p, &status, &payload);
    (void)AnnouncementOf(p, &a);
    (void)AxisSampleOf(p, &axis);
    (void)PressureSampleOf(p, &pressure);
    (void)AttitudeRecordOf(p, &attitude);
    (void)chunks.Add(p.payload.data(), p.payload.size());
    (void)batches.Add(p.payload.data(), p.payload.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  uint64_t word;
  std::memcpy(&word, data + 1, 8);
  (void)EndpointDecoder().Describe(host::Direction::kToHost, word);
  (void)EndpointDecoder().Describe(host::Direction::kToImage, word);
  std::vector<uint8_t> memory((4 + data[0] % 64) * kCell, 0);
  size_t at = 9;
  const size_t first = std::min(memory.size(), size - at);
  std::memcpy(memory.data(), data + at, first);
  at += first;
  HostRing ring(
      memory.size(), kCell,
      [&memory](uint64_t offset, void* out, size_t length) {
        if (offset > memory.size() || length > memory.size() - offset) return false;
        std::memcpy(out, memory.data() + offset, length);
        return true;
      },
      [&memory](uint64_t offset, const void* in, size_t length) {
        if (offset > memory.size() || length > memory.size() - offset) return false;
        std::memcpy(memory.data() + offset, in, length);
        return true;
      });
  host_sensorhub::ZvlChunkCollector chunks;
  host_sensorhub::ZvlBatchCollector batches;
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<RingEntry> entries;
    std::string error;
    const bool ok = ring.Take(&entries, &error);
    if (!ok && error.empty()) std::abort();
    for (const RingEntry& e : entries) {
      if (e.payload.empty() || e.payload.size() > ring.capacity()) std::abort();
      Decode(e, chunks, batches);
    }
    const size_t more = std::min(memory.size(), size - at);
    std::memcpy(memory.data(), data + at, more);
    at += more;
  }
  std::vector<host_sensorhub::ZvlSample> samples;
  for (const host_sensorhub::ZvlSampleBlock& block : chunks.blocks()) (void)host_sensorhub::ZvlDecodeBlock(block, &samples);
  for (const host_sensorhub::ZvlDrain& drain : batches.drains()) (void)host_sensorhub::ZvlDecode(drain.words);
  return 0;
}
