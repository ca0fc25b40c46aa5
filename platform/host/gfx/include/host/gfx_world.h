// The host driver's memory for the gfx image: every block the firmware
// reads (init page, memory descriptors, the shared root, host control,
// configuration, map queue, queues and rings, data-master records, the
// power record, fault block and utilisation buffer) laid out in one span
// of shared memory, plus writers of channels, work items, barriers and
// completion groups, control commands and map requests, and readers of the
// firmware's rings that turn new records into transcript lines.
//
// The span is seen three ways: host bytes (`base`), physical addresses
// (`pa`) and the firmware's VAs (`va`, where the descriptors map it).
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace host::gfx {

// 0x-prefixed lower-case hexadecimal.
std::string Hex(uint64_t value);

struct Regions {
  uint64_t pa[13] = {};
  uint32_t size[13] = {};
};

class World {
 public:
  static constexpr uint64_t kSize = 2 << 20;  // bytes the world takes

  // Lays the blocks out in [base, base + kSize) (16 KB aligned).
  World(uint8_t* base, uint64_t pa, uint64_t va, const Regions& regions);

  uint64_t init_pa() const { return pa_; }
  // The endpoint 6 init-data message.
  uint64_t InitMessage(uint32_t type = 0x81) const { return uint64_t{type} << 48 | (pa_ & 0xFFFFFFFFFFFull); }

  // --- Addresses ---
  uint8_t* At(uint64_t va) const { return base_ + (va - va_); }
  uint64_t VaOf(const uint8_t* p) const { return va_ + static_cast<uint64_t>(p - base_); }
  uint64_t PaOf(uint64_t va) const { return pa_ + (va - va_); }
  uint8_t* root() const { return At(root_); }
  uint8_t* host_control() const { return At(hc_); }
  uint8_t* config() const { return At(config_); }
  uint8_t* map_queue() const { return At(mq_); }
  uint8_t* dm_record(int dm) const { return At(dm_[dm]); }
  uint8_t* fault_block() const { return At(fault_); }
  uint64_t root_va() const { return root_; }

  template <typename T>
  static T Get(const uint8_t* p, uint64_t o) {
    T v;
    std::memcpy(&v, p + o, sizeof v);
    return v;
  }
  template <typename T>
  static void Set(uint8_t* p, uint64_t o, T v) {
    std::memcpy(p + o, &v, sizeof v);
  }

  // Scratch memory of the span for the host's own records (channels,
  // rings, work items, groups, command buffers); 0 when full.
  uint64_t Alloc(uint64_t bytes, uint64_t align = 16);

  // --- Host queues ---
  // Appends a 40-byte entry to queue q (0 vertex, 1 pixel, 2 compute,
  // 3 control); does not move the write index until Publish(q).
  void PutEntry(uint32_t q, const uint8_t entry[40]);
  void Publish(uint32_t q);
  // A work-item entry for queue dm naming `channel`, its new write index
  // and the stamp row.
  void PutWork(uint32_t dm, uint64_t channel, uint32_t write_index, uint32_t row, uint32_t kind);
  void PutControl(uint32_t type, uint32_t a4 = 0, uint64_t a12 = 0, uint32_t a20 = 0);

  // --- Channels ---
  struct Channel {
    uint64_t va;      // the ZunfelChannel
    uint64_t info;    // ring-information block
    uint64_t ring;    // the command slots
    uint64_t entries; // 128 stamp entries
    uint64_t list;    // completion-group list head
    uint32_t slots;   // ring size
    uint32_t write;   // the host's write index
  };
  Channel NewChannel(uint32_t priority, uint32_t id, uint32_t slots = 64);
  // Appends a command to the channel's ring (the write index moves in the
  // work entry that announces it).
  void Append(Channel& ch, uint64_t command);
  // Work commands: type 0 vertex, 1 pixel, 2 second pixel form, 3 compute,
  // on stamp row `row` with stamp value `value`; their stamp record (the
  // VA of the stamp word, then the value and the row) is what completion
  // writes and reports. `group` may be 0.
  uint64_t NewWork(uint32_t type, uint32_t row, uint32_t value, uint64_t group, uint64_t stamp_word,
                   uint32_t stamp_bit = 0);
  // --- Command streams ---
  // A stream of 4-byte words in host memory; its VA.
  uint64_t NewStream(const std::vector<uint32_t>& words);
  // Points work command `item` (work type `type`) at `stream` of `bytes`.
  void UseStream(uint32_t type, uint64_t item, uint64_t stream, uint32_t bytes);
  // A data master's job as a stream: its start command (with the lane
  // records, register values, parameter-buffer and context records it
  // names), a wait for the data master's done event, the finish command
  // naming `stamp_word` and `value` (written when the stream ends), the
  // end. Work type as for NewWork; its VA. *bytes gets its length.
  struct StreamJob {
    uint64_t stream;
    uint32_t bytes;
    uint64_t lanes;  // the data master's lane records in its shared record
  };
  StreamJob JobStream(uint32_t type, uint64_t stamp_word, uint32_t value, uint64_t work_id);
  // Command words: a 4-byte header and its operands.
  static void Put32(std::vector<uint32_t>& s, uint32_t at, uint32_t v);
  static void Put64(std::vector<uint32_t>& s, uint32_t at, uint64_t v);

  uint64_t NewBarrier(uint64_t stamp_word, int32_t target, uint32_t producer_row, uint32_t consumer, bool soft);
  uint64_t NewGroup(uint32_t sequence, uint32_t expected);
  uint64_t NewWord(uint32_t value = 0);

  // --- GPU page tables ---
  // Maps the 16 KB GPU page at `gpu_va` of GPU context `context` to `pa`
  // in the context's page tables (three levels, the geometry the header
  // announces), building the tables in scratch memory; `valid` false
  // leaves the level-2 descriptor invalid.
  void MapGpu(uint32_t context, uint64_t gpu_va, uint64_t pa, bool valid = true);

  // --- Parameter buffers ---
  // A parameter buffer `number` for GPU context `context`: its descriptor
  // (unbound, no pages, memory limit 0), a page list of 256 page numbers
  // on a GPU page at `list_gpu_va`, a ring of four chunks of 32 KB
  // segments with their first-page numbers, the producer record. The
  // descriptor's VA; AddChunk makes one more chunk available.
  uint64_t NewParameterBuffer(uint32_t number, uint32_t context, uint64_t list_gpu_va);
  void AddChunk(uint64_t descriptor);
  // A vertex job's parameter-buffer record (with its counter record) for
  // a work item: item +0x14, +0x18 and +0x20 name the buffer; with
  // `may_request` the job may ask the host for memory.
  void UseParameterBuffer(uint64_t item, uint32_t number, uint64_t descriptor, bool may_request);
  // The attachment commands a channel carries ahead of a vertex job (its
  // stamp entry `entry`): type 5 grows buffer `number` by the host's new
  // chunks; type 6 sets it up from `first` and `consumed`, or with
  // `consumed` 0 resets it.
  uint64_t NewGrowBuffer(uint32_t context, uint32_t number, uint64_t descriptor, uint32_t entry);
  uint64_t NewSetUpBuffer(uint32_t context, uint32_t number, uint32_t first, uint32_t consumed, uint64_t descriptor,
                          uint32_t entry);

  // --- Map queue ---
  void PutMapRequest(uint64_t va, uint64_t pa, uint16_t pages, uint16_t flags);

  // --- Reading the firmware's rings ---
  // New records of the log, trace, event and statistics rings as
  // transcript lines; each ring's read index then moves past them.
  std::vector<std::string> Drain();
  // The read index of a firmware-written ring is left where it is (the
  // host stops reading) while `hold` is true.
  void HoldTrace(bool hold) { hold_trace_ = hold; }
  void HoldStats(bool hold) { hold_stats_ = hold; }
  void HoldEvents(bool hold) { hold_events_ = hold; }
  uint32_t WriteIndex(uint64_t root_offset) const;
  uint32_t ReadIndex(uint64_t root_offset) const;

  static std::string TraceText(const uint8_t* record);
  static std::string EventText(const uint8_t* record);
  static std::string StatsText(const uint8_t* record);

 private:
  uint64_t Block(uint64_t bytes);
  // The host's own record of where it put the blocks the root and the map
  // queue point to: the host never follows pointers the firmware could
  // have overwritten.
  uint8_t* Ring(uint64_t root_offset) const { return At(layout_.at(root_offset)); }
  void Place(uint64_t root_offset, uint64_t va);

  uint8_t* base_;
  uint64_t pa_, va_;
  uint64_t next_ = 0;       // layout cursor (span offset)
  uint64_t scratch_ = 0;    // scratch cursor
  uint64_t root_ = 0, hc_ = 0, mq_ = 0, config_ = 0, dm_[3] = {}, fault_ = 0;
  uint32_t queue_write_[4] = {};
  std::map<std::tuple<uint32_t, uint64_t, uint64_t>, uint64_t> tables_;
  std::map<uint64_t, uint64_t> layout_;  // root offset -> VA (map queue: kMapQueueAt + offset)
  uint64_t l1_tables_ = 0;  // (context, level, index) -> VA
  bool hold_trace_ = false, hold_stats_ = false, hold_events_ = false;
};

}  // namespace host::gfx
