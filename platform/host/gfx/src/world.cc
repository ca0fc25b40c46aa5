// The gfx image's host memory (gfx_world.h).
#include "host/gfx_world.h"

#include <cstdio>

namespace host::gfx {

namespace {
constexpr uint64_t kPage = 0x4000;
constexpr uint64_t kMapped = 2 * kPage;  // the init page and descriptor page come first
// This lies above the root offsets placed here (the largest is 0x7c8), so one map can hold both
// kinds of key.
constexpr uint64_t kMapQueueAt = 0x10000;  // layout keys of the map queue's pointers
}  // namespace

// Stores a block's VA twice: in layout_, which Ring follows, and in the shared memory for the
// firmware. A key of kMapQueueAt + 8 goes to offset 8 of the map queue block. root_ or mq_ must be
// set first, since the write goes through it.
void World::Place(uint64_t root_offset, uint64_t va) {
  layout_[root_offset] = va;
  if (root_offset >= kMapQueueAt) {
    Set<uint64_t>(map_queue(), root_offset - kMapQueueAt, va);
  } else {
    Set<uint64_t>(root(), root_offset, va);
  }
}

std::string Hex(uint64_t v) {
  // The longest result is 0x, 16 digits and the terminator, 19 bytes.
  char b[24];
  std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
  return b;
}

// Hands out the cursor's place and rounds the cursor up to 64 bytes, so a 0x20-byte block takes
// 0x40. It belongs to the constructor: scratch_ is set from the final cursor, and a later block
// would overlap scratch memory.
uint64_t World::Block(uint64_t bytes) {
  const uint64_t at = next_;
  next_ = (next_ + bytes + 63) & ~uint64_t{63};
  return va_ + at;
}

World::World(uint8_t* base, uint64_t pa, uint64_t va, const Regions& regions) : base_(base), pa_(pa), va_(va) {
  // The ring indexes start at 0 because of this, and the writers below set just the fields that
  // differ from 0. Scratch memory is never handed out twice, so it is still zero when Alloc
  // returns it.
  std::memset(base_, 0, kSize);
  next_ = kMapped;
  root_ = Block(0x2000);
  hc_ = Block(0x8000);
  mq_ = Block(0x40);
  config_ = Block(0x600);
  for (uint64_t& d : dm_) d = Block(0x1200);
  const uint64_t power = Block(0x1100);
  fault_ = Block(0x40);
  const uint64_t util = Block(0x100);
  const uint64_t host_gen = Block(256 * 4);
  const uint64_t fw_gen = Block(256 * 4);
  const uint64_t l1 = Block(256 * 8);
  uint8_t* r = root();
  // Each queue takes two pointers in the root, control then entries: queue 3 has them at 0x30 and
  // 0x38. A queue holds 256 entries of 40 bytes.
  for (uint32_t q = 0; q < 4; ++q) {
    Place(16 * q, Block(0x20));
    Place(16 * q + 8, Block(256 * 40));
  }
  // In these control blocks the read index is at 0 and the write index at 0x10. The blocks at
  // 0x50, 0x58 and 0x7c8 are six log channels side by side: controls, slots and records.
  Place(0x40, Block(0x20));
  Place(0x48, Block(256 * 56));
  Place(0x50, Block(6 * 0x20));
  Place(0x58, Block(6 * 256 * 56));
  Place(0x60, Block(0x20));
  Place(0x68, Block(256 * 56));
  Place(0x70, Block(0x20));
  Place(0x78, Block(256 * 40));
  Place(0x7c8, Block(6 * 256 * 216));
  // These pointers bypass Place, so Ring cannot look them up; the host reaches such blocks through
  // members such as dm_ and fault_.
  for (int d = 0; d < 3; ++d) Set<uint64_t>(r, 0xd0 + 8 * d, dm_[d]);
  Set<uint64_t>(r, 0xe8, power);
  Set<uint64_t>(r, 0xf0, fault_);
  Set<uint64_t>(r, 0x7a8, util);
  Set<uint64_t>(r, 0x7b8, config_);
  Set<uint64_t>(r, 0x7c0, fw_gen);
  Set<uint64_t>(host_control(), 0x59e0, host_gen);
  Set<uint64_t>(host_control(), 0x59e8, l1);
  l1_tables_ = l1;
  Place(kMapQueueAt + 0, Block(0x20));
  Place(kMapQueueAt + 8, Block(256 * 20));
  Set<uint64_t>(map_queue(), 0x10, 0x5a5a);
  // A region record is 24 bytes with the address at 0 and the size at 16: region 3 has its address
  // at 0x208 and its size at 0x218. Regions the caller left out stay zero.
  for (uint32_t k = 0; k < 13; ++k) {
    Set<uint64_t>(config(), 0x1c0 + 24 * k, regions.pa[k]);
    Set<uint32_t>(config(), 0x1c0 + 24 * k + 16, regions.size[k]);
  }
  Set<uint32_t>(config(), 0x314, 1);       // retire by threshold
  Set<uint32_t>(config(), 0x59c, 3);       // VDM lanes 0-1
  Set<uint32_t>(config(), 0x5a0, 7);       // PDM lanes 0-2
  Set<uint32_t>(config(), 0x5a4, 1);       // CDM lane 0
  Set<uint32_t>(host_control(), 0, 0x13);  // trace classes 0, 1 and 4
  Set<uint32_t>(host_control(), 0x28, 1);
  // Scratch starts on the next 16 KB page after the fixed blocks: they end at offset 0x92d40, so
  // it starts at 0x94000.
  scratch_ = (next_ + kPage - 1) & ~(kPage - 1);
  // The init header and its one descriptor: the span past the two pages.
  uint8_t* h = base_;
  Set<uint64_t>(h, 0x10, root_);
  Set<uint64_t>(h, 0x18, hc_);
  Set<uint64_t>(h, 0x20, mq_);
  // The GPU page tables: level 1 by VA bits 30 and up (u32 entries holding
  // the level-2 table's PA >> 12), level 2 by bits 21-29, level 3 by bits
  // 14-20 (u64 descriptors), 16 KB pages.
  Set<uint16_t>(h, 0x28, 0x4000);
  Set<uint8_t>(h, 0x2a, 14);
  Set<uint8_t>(h, 0x2d, 0);
  Set<uint8_t>(h, 0x2e, 12);
  Set<uint8_t>(h, 0x2f, 30);
  Set<uint64_t>(h, 0x3c, 0xffffffffull);
  Set<uint8_t>(h, 0x4c, 8);
  Set<uint8_t>(h, 0x4f, 21);
  Set<uint64_t>(h, 0x54, 1);
  Set<uint64_t>(h, 0x5c, 0xFFFFFFFFF000ull);
  Set<uint64_t>(h, 0x64, 0x3FE00000ull);
  Set<uint8_t>(h, 0x6c, 8);
  Set<uint8_t>(h, 0x6f, 14);
  Set<uint64_t>(h, 0x7c, 0xFFFFFFFFC000ull);
  Set<uint64_t>(h, 0x84, 0x1FC000ull);
  // The descriptor is named by physical address, because its page lies before the range that it
  // maps.
  Set<uint64_t>(h, 0x90, pa_ + kPage);
  Set<uint32_t>(h, 0x98, 1);
  uint8_t* d = base_ + kPage;
  Set<uint64_t>(d, 0, va_ + kMapped);
  // The address is in 4 KB units but the count below is in 16 KB pages: (0x200000 - 0x8000) /
  // 0x4000 = 126.
  Set<uint32_t>(d, 8, static_cast<uint32_t>((pa_ + kMapped) / 4096));
  Set<uint16_t>(d, 16, static_cast<uint16_t>((kSize - kMapped) / kPage));
  Set<uint16_t>(d, 18, 3);
}

// The align argument must be a power of two, and it is the span offset that gets aligned, so the
// VA is aligned as far as va_ is. A request that does not fit leaves the cursor alone, and a
// smaller one may still succeed.
uint64_t World::Alloc(uint64_t bytes, uint64_t align) {
  const uint64_t at = (scratch_ + align - 1) & ~(align - 1);
  if (at + bytes > kSize) return 0;
  scratch_ = at + bytes;
  return va_ + at;
}

void World::PutEntry(uint32_t q, const uint8_t entry[40]) {
  uint8_t* entries = Ring(16 * q + 8);
  std::memcpy(entries + 40 * (queue_write_[q] & 0xff), entry, 40);
  // The host counts in its own copy, which wraps from 255 to 0; the shared index is untouched, so
  // several entries can be announced by one Publish.
  queue_write_[q] = (queue_write_[q] + 1) & 0xff;
}

void World::Publish(uint32_t q) {
  uint8_t* control = Ring(16 * q);
  // The release store makes the entries, and the commands and records written before them, visible
  // no later than the index that announces them.
  __atomic_store_n(reinterpret_cast<uint32_t*>(control + 0x10), queue_write_[q], __ATOMIC_RELEASE);
}

void World::PutWork(uint32_t dm, uint64_t channel, uint32_t write_index, uint32_t row, uint32_t kind) {
  uint8_t e[40] = {};
  Set<uint32_t>(e, 0, kind);
  // The 8-byte field starts at offset 4; Set copies bytes, so unaligned fields like this one are
  // fine.
  Set<uint64_t>(e, 4, channel);
  Set<uint32_t>(e, 0xc, write_index);
  Set<uint32_t>(e, 0x10, row);
  PutEntry(dm, e);
}

// The arguments are named after their byte offsets in the entry. The entry goes to queue 3 and
// needs Publish(3) to be seen.
void World::PutControl(uint32_t type, uint32_t a4, uint64_t a12, uint32_t a20) {
  uint8_t e[40] = {};
  Set<uint32_t>(e, 0, type);
  Set<uint32_t>(e, 4, a4);
  Set<uint64_t>(e, 12, a12);
  Set<uint32_t>(e, 20, a20);
  PutEntry(3, e);
}

World::Channel World::NewChannel(uint32_t priority, uint32_t id, uint32_t slots) {
  Channel c = {};
  c.va = Alloc(0xa8, 64);
  c.info = Alloc(0x60, 64);
  c.ring = Alloc(8ull * slots, 64);
  c.entries = Alloc(128 * 40, 64);
  c.list = Alloc(0x20, 64);
  c.slots = slots;
  uint8_t* ch = At(c.va);
  Set<uint64_t>(ch, 0, c.info);
  Set<uint64_t>(ch, 8, c.ring);
  Set<uint64_t>(ch, 0x10, c.list);
  Set<uint64_t>(ch, 0x18, c.entries);
  Set<uint32_t>(ch, 0x28, priority);
  Set<uint32_t>(ch, 0x44, id);
  Set<uint32_t>(ch, 0x48, 0xffffffffu);
  Set<uint32_t>(ch, 0x8c, 33);
  Set<uint32_t>(At(c.info), 0x50, slots);
  // The empty list's second pointer refers back to the list head itself.
  Set<uint64_t>(At(c.list), 8, c.list);
  return c;
}

// Writes the command's VA into the current 8-byte slot, then steps the index: with 64 slots, 63 is
// followed by 0. The index is also stored in the ring information, with a plain store, as the
// firmware learns of the command from the published work entry.
void World::Append(Channel& ch, uint64_t command) {
  Set<uint64_t>(At(ch.ring), 8ull * ch.write, command);
  ch.write = (ch.write + 1) % ch.slots;
  Set<uint32_t>(At(ch.info), 0x10, ch.write);
}

// Each work type has its own layout, so the tables give the field offsets by type, which must be 0
// to 3. The stamp record has one shape in all four: address at +0, value at +8 and again at +0x10,
// row at +0x14, bit at +0x18. For type 0 that is 0x55c, 0x564, 0x56c, 0x570 and 0x574.
uint64_t World::NewWork(uint32_t type, uint32_t row, uint32_t value, uint64_t group, uint64_t stamp_word,
                        uint32_t stamp_bit) {
  static constexpr uint32_t kLength[4] = {1440, 2208, 1576, 688};
  static constexpr uint32_t kRow[4] = {0x570, 0x854, 0x5c8, 0x284}, kValue[4] = {0x56c, 0x850, 0x5c4, 0x280};
  static constexpr uint32_t kGroup[4] = {0xc, 0x18, 0x8, 0xc}, kRecord[4] = {0x55c, 0x840, 0x5b4, 0x270};
  static constexpr uint32_t kBit[4] = {0x574, 0x858, 0x5cc, 0x288}, kCommand[4] = {0x464, 0xc, 0x490, 0x1e8};
  static constexpr uint32_t kCost[4] = {0x588, 0x884, 0x608, 0x298};
  const uint64_t va = Alloc(kLength[type], 16);
  uint8_t* w = At(va);
  Set<uint32_t>(w, 0, type == 0 ? 0 : type == 3 ? 3 : type);
  Set<uint64_t>(w, kGroup[type], group);
  Set<uint64_t>(w, kRecord[type], stamp_word);
  Set<uint64_t>(w, kRecord[type] + 8, value);
  Set<uint32_t>(w, kValue[type], value);  // the record's value
  Set<uint32_t>(w, kRow[type], row);      // the record's index
  Set<uint32_t>(w, kBit[type], stamp_bit);
  Set<uint64_t>(w, kCost[type], 240);
  // A new item starts with a stream of just the end word, 4 bytes long, so it can run as it is;
  // UseStream replaces it.
  const uint64_t stream = Alloc(64, 64);
  Set<uint32_t>(At(stream), 0, 0x40000017);  // the stream's end
  Set<uint64_t>(w, kCommand[type], stream);
  Set<uint32_t>(w, kCommand[type] + 8, 4);
  return va;
}

// The offset is in bytes and a multiple of 4. The stream grows as needed with zero words: writing
// at 68 sets word 17 and makes the size at least 18. Operands that are never put therefore read as
// 0.
void World::Put32(std::vector<uint32_t>& s, uint32_t at, uint32_t v) {
  if (s.size() < at / 4 + 1) s.resize(at / 4 + 1);
  s[at / 4] = v;
}

// The low word comes first, as a little-endian 64-bit read expects; the offset need only be a
// multiple of 4.
void World::Put64(std::vector<uint32_t>& s, uint32_t at, uint64_t v) {
  Put32(s, at, static_cast<uint32_t>(v));
  Put32(s, at + 4, static_cast<uint32_t>(v >> 32));
}

uint64_t World::NewStream(const std::vector<uint32_t>& words) {
  // The extra word keeps the allocation from being empty when there are no words, and stays zero
  // after the others.
  const uint64_t va = Alloc(4 * words.size() + 4, 64);
  if (va != 0 && !words.empty()) std::memcpy(At(va), words.data(), 4 * words.size());
  return va;
}

void World::UseStream(uint32_t type, uint64_t item, uint64_t stream, uint32_t bytes) {
  // These offsets must match kCommand in NewWork, since both write the same stream pointer and
  // length.
  static constexpr uint32_t kCommand[4] = {0x464, 0xc, 0x490, 0x1e8};
  Set<uint64_t>(At(item), kCommand[type & 3], stream);
  Set<uint32_t>(At(item), kCommand[type & 3] + 8, bytes);
}

// Builds the words at fixed byte offsets, then copies them to shared memory. The start and finish
// commands name the same lane records, work id and context record, so the finish refers to the job
// that was started. Types 1 and 2 share the last branch. The lengths come to 144 bytes for
// compute, 180 for vertex and 256 for the rest.
World::StreamJob World::JobStream(uint32_t type, uint64_t stamp_word, uint32_t value, uint64_t work_id) {
  std::vector<uint32_t> s;
  StreamJob job = {};
  const uint64_t ctx = Alloc(0x118, 16);  // a context record (no context stored)
  const uint64_t pb = Alloc(0xb8, 16);    // a parameter-buffer record
  // The lane records the data masters share with the firmware.
  if (type == 3) {
    job.lanes = dm_[2] + 0xcb8;
    const uint64_t values = Alloc(24, 8);
    Put32(s, 0, 50);  // start compute
    Put64(s, 0xc, values);
    Put64(s, 0x14, job.lanes);
    Put64(s, 0x1c, work_id);
    Put32(s, 0x24, 1);
    Put32(s, 0x28, 0);
    Put32(s, 0x40, 0x30);
    // The awaited event is a bit in a mask that starts at bit 6: event 0 gives 0x41, event 12
    // gives 0x40001 and event 4 gives 0x401.
    Put32(s, 68, 1 | 1u << 6);  // wait for event 0 (compute done)
    Put32(s, 72, 51);           // finish compute
    Put64(s, 72 + 4, job.lanes);
    Put64(s, 72 + 0xc, work_id);
    Put64(s, 72 + 0x1c, ctx);
    Put32(s, 72 + 0x28, 0x30);
    Put64(s, 72 + 0x2c, stamp_word);
    Put32(s, 72 + 0x34, value);
    // This equals the distance from the finish command to the end word, 140 - 72 = 68. The other
    // branches keep the same relation: 176 - 92 = 84 and 252 - 136 = 116. Moving a command means
    // changing this operand too.
    Put32(s, 72 + 0x3c, 68);
    Put32(s, 140, 0x40000017);
  } else if (type == 0) {
    job.lanes = dm_[0] + 0xcbc;
    const uint64_t u32s = Alloc(44, 8), u64s = Alloc(104, 8), counters = Alloc(0x14, 8);
    Put32(s, 0, 35);  // start vertex
    Put64(s, 4, u32s);
    Put64(s, 0xc, u64s);
    Put64(s, 0x14, pb);
    Put64(s, 0x1c, job.lanes);
    Put64(s, 0x24, work_id);
    Put32(s, 0x2c, 1);
    Put32(s, 0x34, 127);
    Put64(s, 0x44, ctx);
    Put32(s, 0x54, 0x10);
    Put32(s, 88, 1 | (1u << 12) << 6);  // wait for event 12 (vertex lane done)
    Put32(s, 92, 36);                   // finish vertex
    Put64(s, 92 + 4, pb);
    Put64(s, 92 + 0xc, counters);
    Put64(s, 92 + 0x14, job.lanes);
    Put64(s, 92 + 0x1c, work_id);
    Put64(s, 92 + 0x2c, ctx);
    Put32(s, 92 + 0x38, 0x10);
    Put64(s, 92 + 0x3c, stamp_word);
    Put32(s, 92 + 0x44, value);
    Put32(s, 92 + 0x4c, 84);
    Put32(s, 176, 0x40000017);
  } else {
    job.lanes = dm_[1] + 0xcc0;
    // The 16 bytes of flags are four separate words. The start and finish commands both name the
    // done flag at +8, so they must keep sharing this block.
    const uint64_t u32s = Alloc(68, 8), u64s = Alloc(264, 8), flags = Alloc(16, 8), finished = Alloc(4, 4);
    Put32(s, 0, 37);  // start fragment
    Put64(s, 4, u32s);
    Put64(s, 0xc, u64s);
    Put64(s, 0x14, pb);
    Put64(s, 0x1c, job.lanes);
    Put64(s, 0x24, flags);      // load flag
    Put64(s, 0x2c, flags + 4);  // store flag
    Put64(s, 0x34, flags + 8);  // done flag
    Put64(s, 0x3c, work_id);
    Put32(s, 0x4c, 1);
    Put32(s, 0x54, 127);
    Put64(s, 0x64, ctx);
    Put32(s, 0x80, 0x20);
    Put32(s, 132, 1 | (1u << 4) << 6);  // wait for event 4 + lane (fragment done)
    Put32(s, 136, 38);                  // finish fragment
    Put32(s, 136 + 4, 0x20);
    Put64(s, 136 + 0xc, stamp_word);
    Put32(s, 136 + 0x14, value);
    Put64(s, 136 + 0x24, finished);
    Put64(s, 136 + 0x34, job.lanes);
    Put64(s, 136 + 0x3c, flags + 8);
    Put64(s, 136 + 0x44, flags + 12);  // store kind 0: a full render
    Put64(s, 136 + 0x4c, work_id);
    Put64(s, 136 + 0x64, ctx);
    Put32(s, 136 + 0x70, 116);
    Put32(s, 252, 0x40000017);
  }
  job.stream = NewStream(s);
  job.bytes = static_cast<uint32_t>(4 * s.size());
  return job;
}

uint64_t World::NewBarrier(uint64_t stamp_word, int32_t target, uint32_t producer_row, uint32_t consumer, bool soft) {
  const uint64_t va = Alloc(32, 16);
  uint8_t* b = At(va);
  Set<uint32_t>(b, 0, 4);
  Set<uint64_t>(b, 4, stamp_word);
  Set<int32_t>(b, 0xc, target);
  // One byte holds the row, so rows run from 0 to 255.
  Set<uint8_t>(b, 0x10, static_cast<uint8_t>(producer_row));
  Set<uint32_t>(b, 0x14, consumer);
  Set<uint32_t>(b, 0x1c, soft ? 1 : 0);
  return va;
}

uint64_t World::NewGroup(uint32_t sequence, uint32_t expected) {
  const uint64_t va = Alloc(0xa4, 16);
  Set<uint32_t>(At(va), 0, sequence);
  Set<uint32_t>(At(va), 8, expected);
  Set<uint32_t>(At(va), 0x10, 0xffffffffu);
  return va;
}

uint64_t World::NewWord(uint32_t value) {
  const uint64_t va = Alloc(4, 4);
  Set<uint32_t>(At(va), 0, value);
  return va;
}

// Finds or builds the three tables, then links them from the top down. For 0x4020c000 the indexes
// are 1 at level 1, 1 at level 2 and 3 at level 3. Tables are kept between calls, so pages that
// share a region share its tables.
void World::MapGpu(uint32_t context, uint64_t gpu_va, uint64_t pa, bool valid) {
  auto table = [&](uint64_t level, uint64_t index) {
    uint64_t& t = tables_[{context, level, index}];
    if (t == 0) t = Alloc(kPage, kPage);
    return t;
  };
  const uint64_t l1 = table(1, 0);
  // The root table has 256 entries of 8 bytes, so the context must be below 256.
  Set<uint64_t>(At(l1_tables_), 8ull * context, PaOf(l1));
  const uint64_t l2 = table(2, gpu_va >> 30);
  // The key keeps the address bits above the level-2 index. With just the low nine bits, addresses
  // 1 GB apart would share a level-3 table and overwrite each other's pages.
  const uint64_t l3 = table(3, gpu_va >> 21);
  Set<uint32_t>(At(l1), 4 * (gpu_va >> 30), static_cast<uint32_t>(PaOf(l2) >> 12));
  // Bit 0 marks the descriptor valid. It covers 2 MB, so clearing it invalidates the other pages
  // there as well, and a later call with valid true for that range sets it again.
  Set<uint64_t>(At(l2), 8 * ((gpu_va >> 21) & 0x1ff), PaOf(l3) | (valid ? 1 : 0));
  Set<uint64_t>(At(l3), 8 * ((gpu_va >> 14) & 0x7f), pa);
}

void World::PutMapRequest(uint64_t va, uint64_t pa, uint16_t pages, uint16_t flags) {
  uint8_t* control = Ring(kMapQueueAt + 0);
  uint8_t* requests = Ring(kMapQueueAt + 8);
  // Unlike the host queues, this one takes its write index from the shared block. The mask keeps
  // the request within the 256 slots whatever the index holds.
  const uint32_t w = Get<uint32_t>(control, 0x10) & 0xff;
  uint8_t* q = requests + 20 * w;
  Set<uint64_t>(q, 0, va);
  Set<uint32_t>(q, 8, static_cast<uint32_t>(pa / 4096));
  Set<uint16_t>(q, 16, pages);
  Set<uint16_t>(q, 18, flags);
  // The request is published at once, after its fields, so no separate Publish is needed.
  __atomic_store_n(reinterpret_cast<uint32_t*>(control + 0x10), (w + 1) & 0xff, __ATOMIC_RELEASE);
}

uint32_t World::WriteIndex(uint64_t root_offset) const {
  // The acquire load keeps the record reads that follow from running ahead of the index. The mask
  // brings any stored value into the ring's 256 slots.
  return __atomic_load_n(reinterpret_cast<const uint32_t*>(Ring(root_offset) + 0x10), __ATOMIC_ACQUIRE) & 0xff;
}
uint32_t World::ReadIndex(uint64_t root_offset) const { return Get<uint32_t>(Ring(root_offset), 0) & 0xff; }

std::string World::TraceText(const uint8_t* t) {
  // The low 24 bits are the trace code and the top 8 the context: 0x0200011c is a drop report from
  // context 2.
  const uint32_t code = Get<uint32_t>(t, 0x2c);
  // The drop report's time span depends on when the host came to read
  // again, so the transcript shows only the count.
  if ((code & 0xffffff) == 0x11c)
    return "trace 0x11c ctx " + std::to_string(code >> 24) + " drop report: " +
           std::to_string(Get<uint64_t>(t, 0xc)) + " records lost";
  std::string s = "trace " + Hex(code & 0xffffff) + " ctx " + std::to_string(code >> 24) + " (" +
                  Hex(Get<uint32_t>(t, 0x30));
  for (uint64_t o : {0xcull, 0x14ull, 0x1cull, 0x24ull}) s += ", " + Hex(Get<uint64_t>(t, o));
  return s + ")";
}

uint64_t World::NewParameterBuffer(uint32_t number, uint32_t context, uint64_t list_gpu_va) {
  const uint64_t list_page = Alloc(0x4000, 0x4000);
  // The descriptor names the page list by GPU address, so the page has to be mapped in that
  // context's tables.
  MapGpu(context, list_gpu_va, PaOf(list_page));
  const uint64_t d = Alloc(0x74, 8);
  const uint64_t producer = Alloc(8, 8), first_pages = Alloc(4 * 32, 8);
  uint8_t* p = At(d);
  Set<uint32_t>(p, 0x08, number);
  Set<uint32_t>(p, 0x0c, 127);
  Set<uint64_t>(p, 0x14, list_gpu_va);
  Set<uint32_t>(p, 0x1c, 0x400);
  Set<uint32_t>(p, 0x24, 4);
  Set<uint64_t>(p, 0x30, first_pages);
  Set<uint64_t>(p, 0x38, producer);
  Set<uint32_t>(p, 0x50, 0x8000);
  // Each chunk has 8 segments, hence 32 bytes of page numbers. Segment 3 of chunk 2 gets 0x1000 *
  // 3 + 0x10 * 3 = 0x3030, so no two segments start at the same page.
  for (uint32_t e = 0; e < 4; ++e)
    for (uint32_t i = 0; i < 8; ++i) Set<uint32_t>(At(first_pages), 32 * e + 4 * i, 0x1000 * (e + 1) + 0x10 * i);
  return d;
}

void World::AddChunk(uint64_t descriptor) {
  uint8_t* producer = At(Get<uint64_t>(At(descriptor), 0x38));
  // The index at +4 of the producer record counts chunks modulo the ring's four: after 3 comes 0.
  // It starts at 0, so a new buffer has no chunk available before the first call.
  Set<uint32_t>(producer, 4, (Get<uint32_t>(producer, 4) + 1) % 4);
}

// The item must be a vertex item (type 0) from NewWork. Offset 0x54c lies beyond the end of a
// compute item, and in a type 1 item 0x18 is the group field.
void World::UseParameterBuffer(uint64_t item, uint32_t number, uint64_t descriptor, bool may_request) {
  const uint64_t record = Alloc(0xc4, 8), counters = Alloc(0x10, 8);
  Set<uint64_t>(At(record), 0xb8, counters);
  uint8_t* w = At(item);
  Set<uint32_t>(w, 0x14, number);
  Set<uint64_t>(w, 0x18, descriptor);
  Set<uint64_t>(w, 0x20, record);
  Set<uint32_t>(w, 0x54c, may_request ? 1 : 0);
}

// Returns the command's VA for Append, which has to come before the Append of the vertex item it
// serves.
uint64_t World::NewGrowBuffer(uint32_t context, uint32_t number, uint64_t descriptor, uint32_t entry) {
  const uint64_t va = Alloc(24, 8);
  uint8_t* c = At(va);
  Set<uint32_t>(c, 0, 5);
  Set<uint32_t>(c, 4, context);
  Set<uint32_t>(c, 8, number);
  Set<uint64_t>(c, 0xc, descriptor);
  Set<uint32_t>(c, 0x14, entry);
  return va;
}

uint64_t World::NewSetUpBuffer(uint32_t context, uint32_t number, uint32_t first, uint32_t consumed,
                               uint64_t descriptor, uint32_t entry) {
  const uint64_t va = Alloc(32, 8);
  uint8_t* c = At(va);
  Set<uint32_t>(c, 0, 6);
  Set<uint32_t>(c, 4, context);
  Set<uint32_t>(c, 8, number);
  // These two words push the descriptor to 0x14 and the stamp entry to 0x1c, unlike the grow
  // command, which has them at 0xc and 0x14.
  Set<uint32_t>(c, 0xc, first);
  Set<uint32_t>(c, 0x10, consumed);
  Set<uint64_t>(c, 0x14, descriptor);
  Set<uint32_t>(c, 0x1c, entry);
  return va;
}

std::string World::EventText(const uint8_t* e) {
  const uint32_t type = Get<uint32_t>(e, 0);
  // The mask is 128 bits wide with its high half at 0xc, printed first: bit 64 alone shows as
  // 0x1:0x0.
  if (type == 1)
    return "event 1 stamps: mask " + Hex(Get<uint64_t>(e, 0xc)) + ":" + Hex(Get<uint64_t>(e, 4));
  if (type == 4)
    return "event 4 recovery: stamp " + Hex(Get<uint64_t>(e, 4)) + " row word " + Hex(Get<uint32_t>(e, 0xc)) +
           " channel " + Hex(Get<uint32_t>(e, 0x18)) + " interpreter " + Hex(Get<uint32_t>(e, 0x20)) + " queues " +
           Hex(Get<uint32_t>(e, 0x24)) + " outputs cleared " + Hex(Get<uint64_t>(e, 0x28)) + " " +
           Hex(Get<uint64_t>(e, 0x30));
  if (type == 7)
    return "event 7 memory request: job " + std::to_string(Get<uint32_t>(e, 4)) + " buffer " +
           std::to_string(Get<uint32_t>(e, 8)) + " requests " + std::to_string(Get<uint32_t>(e, 0xc)) + " lane " +
           std::to_string(Get<uint32_t>(e, 0x10));
  if (type == 8)
    return "event 8 host action: " + std::to_string(Get<uint32_t>(e, 4)) + " " +
           std::to_string(Get<uint32_t>(e, 8)) + " value " + Hex(Get<uint64_t>(e, 0xc));
  return "event " + std::to_string(type);
}

std::string World::StatsText(const uint8_t* s) {
  const uint32_t type = Get<uint32_t>(s, 0);
  std::string t = "statistics ";
  t += std::to_string(type);
  t += ':';
  switch (type) {
    case 4:
      for (uint64_t o : {0xcull, 0x10ull, 0x14ull, 0x18ull}) {
        t += ' ';
        t += std::to_string(Get<uint32_t>(s, o));
        t += '%';
      }
      return t;
    case 5: return t + " pixels " + std::to_string(Get<uint32_t>(s, 0x18));
    case 2: case 3: return t + " " + std::to_string(Get<uint64_t>(s, 4));
    default:
      // An unknown type shows the nine words after the type, up to the end of the 40-byte record.
      for (uint64_t o = 4; o < 40; o += 4) {
        t += ' ';
        t += Hex(Get<uint32_t>(s, o));
      }
      return t;
  }
}

// Takes the log channels first, then the trace, event and statistics rings. Each write index is
// read once, so records added meanwhile wait for the next call. Indexes are masked to 8 bits and
// equal ones mean an empty ring, so a loop runs at most 255 times whatever the firmware stored.
std::vector<std::string> World::Drain() {
  std::vector<std::string> out;
  uint8_t* logs = Ring(0x50);
  uint8_t* slots = Ring(0x58);
  uint8_t* records = Ring(0x7c8);
  for (uint32_t c = 0; c < 6; ++c) {
    uint8_t* control = logs + 0x20 * c;
    uint32_t r = Get<uint32_t>(control, 0) & 0xff;
    const uint32_t w = __atomic_load_n(reinterpret_cast<uint32_t*>(control + 0x10), __ATOMIC_ACQUIRE) & 0xff;
    for (; r != w; r = (r + 1) & 0xff) {
      const uint8_t* slot = slots + (c * 256 + r) * 56;
      // The slot names its record, which need not have the slot's own number. Masking keeps it
      // among the channel's 256 records: 0x105 in channel 2 picks record 512 + 5.
      const uint8_t* rec = records + (c * 256 + (Get<uint32_t>(slot, 8) & 0xff)) * 216;
      // The text starts at 16 and is cut at 200 bytes, which is exactly the end of the 216-byte
      // record, so a missing terminator does no harm.
      out.push_back("log " + std::to_string(c) + " #" + std::to_string(Get<uint32_t>(rec, 4)) + ": " +
                    std::string(reinterpret_cast<const char*>(rec + 16), strnlen(reinterpret_cast<const char*>(rec + 16), 200)));
    }
    Set<uint32_t>(control, 0, r);
  }
  struct RingRead {
    uint64_t control, records, size;
    bool hold;
    std::string (*text)(const uint8_t*);
  };
  const RingRead rings[] = {{0x60, 0x68, 56, hold_trace_, &TraceText},
                            {0x40, 0x48, 56, hold_events_, &EventText},
                            {0x70, 0x78, 40, hold_stats_, &StatsText}};
  for (const RingRead& ring : rings) {
    // A held ring keeps its read index, so its records stay unread and appear in the first drain
    // after the hold ends.
    if (ring.hold) continue;
    uint8_t* control = Ring(ring.control);
    uint8_t* recs = Ring(ring.records);
    uint32_t r = Get<uint32_t>(control, 0) & 0xff;
    const uint32_t w = WriteIndex(ring.control);
    for (; r != w; r = (r + 1) & 0xff) out.push_back(ring.text(recs + r * ring.size));
    // The release store comes after the records have been turned into text, so the firmware cannot
    // see their slots as free while the host is still reading them.
    __atomic_store_n(reinterpret_cast<uint32_t*>(control), r, __ATOMIC_RELEASE);
  }
  return out;
}

}  // namespace host::gfx
