// Parameter buffers: the host's buffers bound into the GPU's
// parameter-buffer table (a row per buffer number), their hardware page
// counters read back, the host's new memory chunks added to a buffer's
// page list, and a buffer's binding released once its pixel work is
// done (with the leak check, a fatal stop when its counters disagree).
//
// Descriptors, the table, page lists and chunk records are host memory:
// buffer numbers must be below 127, the chunk ring's size, producer and
// consumed indices inside the ring, a segment no smaller than 16 KB (an
// entry has eight first-page numbers), and every page written must fit
// the page list; anything else is refused with a log line.
#include "access.h"
#include "gfx/firmware.h"
#include "nimbra/format.h"

namespace gfx {

namespace {
constexpr uint64_t kUses = 0x00, kNumber = 0x08, kRow = 0x0c, kList = 0x14, kListSize = 0x1c, kPages = 0x20;
constexpr uint64_t kRingSize = 0x24, kConsumed = 0x28, kFirst = 0x2c, kFirstPages = 0x30, kProducer = 0x38;
constexpr uint64_t kAlloc = 0x44, kRelease = 0x48, kWrapped = 0x4c, kSegment = 0x50, kInUse = 0x54, kDoneWord = 0x5c;
constexpr uint32_t kNone = 127, kCounter = 0x3fffff;
constexpr uint64_t kRowSelect = 0x14448, kRowReady = 0x14450, kReadBack = 0x14458, kCompletion = 0x14460;
constexpr uint32_t kMaxRing = 4096;
}  // namespace

uint8_t* Firmware::PbTableRow(uint32_t number) const {
  if (number >= kNone || root_ == nullptr) return nullptr;
  uint8_t* table = HostPtr(Ld64(root_, root::kPbTable), kNone * 16);
  return table != nullptr ? table + 16 * number : nullptr;
}

void Firmware::PbWriteRow(const uint8_t* d, uint32_t number) {
  uint8_t* row = PbTableRow(number);
  if (row == nullptr) return;
  const uint64_t list = Ld64(d, kList);
  St32(row, 0, static_cast<uint32_t>(list >> 4));
  St32(row, 4, (Ld32(row, 4) & ~(0xf0000000u | kCounter)) | static_cast<uint32_t>((list >> 36) & 0xf) << 28 |
                   (Ld32(d, kPages) & kCounter));
  St32(row, 8, (Ld32(row, 8) & ~kCounter) | (Ld32(d, kAlloc) & kCounter));
  St32(row, 12, (Ld32(row, 12) & ~(0x80000000u | kCounter)) | (Ld32(d, kRelease) & kCounter) |
                    (Ld32(d, kWrapped) != 0 ? 0x80000000u : 0));
  port_->Barrier();
}

void Firmware::PbReadBack(uint8_t* d) {
  const uint32_t number = Ld32(d, kRow);
  const uint8_t* row = PbTableRow(number);
  if (row == nullptr) return;
  port_->Write32(kReadBack, number << 8 | 1);
  TimedHandshake(kReadBack, 1, false, 28);
  const uint32_t alloc = Ld32(row, 8) & kCounter, release = Ld32(row, 12) & kCounter;
  const bool wrapped = (Ld32(row, 12) >> 31) != 0;
  const uint32_t pages = Ld32(d, kPages);
  St32(d, kAlloc, alloc);
  St32(d, kRelease, release);
  St32(d, kWrapped, wrapped ? 1 : 0);
  const uint32_t used = alloc + pages - release;
  St32(d, kInUse, wrapped ? pages : pages != 0 ? used % pages : used);
}

// The row handshake around a read-back of the bound row.
void Firmware::PbSelectAndReadBack(uint8_t* d) {
  const uint32_t row = Ld32(d, kRow);
  port_->Write32(kRowSelect, row << 8 | 1);
  TimedHandshake(kRowReady, 1, true, 30);
  port_->Write32(kRowSelect, row << 8);
  PbReadBack(d);
  port_->Write32(kRowSelect, row << 8);
}

bool Firmware::PbBound(const uint8_t* d) const {
  const uint32_t number = Ld32(d, kNumber);
  return number < kNone && Ld32(d, kRow) == number;
}

uint8_t* Firmware::PbDescriptor(uint32_t number) const {
  return number < kNone ? HostPtr(pb_table_[number], kPbDescriptorSize) : nullptr;
}

void Firmware::PbClearBindings(uint32_t number) {
  static constexpr uint32_t kPoints[5] = {0, 1, 3, 4, 5};
  for (uint32_t point : kPoints)
    if (number == kNone || pb_binding_[point] == number) pb_binding_[point] = kNone;
}

void Firmware::ParameterBufferCleanup(uint8_t* d) {
  if (d == nullptr) {
    port_->Write32(kReadBack, 3);
    for (uint32_t i = 0; i < 32 && (port_->Read32(kReadBack) & 1) != 0; ++i) port_->Wait(24);
    PbClearBindings(kNone);
    return;
  }
  if (uint8_t* vdm = DmRecord(0); vdm != nullptr && Ld64(vdm, 0xe44) == Va(d)) {
    St64(vdm, 0xe44, 0);
    St32(vdm, 0xe4c, 0);
  }
  const uint32_t number = Ld32(d, kNumber);
  if (number < kNone && PbDescriptor(number) == d && PbBound(d)) {
    PbSelectAndReadBack(d);
    St32(d, kRow, kNone);
  }
  if (number < kNone) PbClearBindings(number);
  if (leak_check_ != 0 && Ld32(d, kAlloc) != Ld32(d, kRelease)) {
    Fatal("ZunfelParameterBufferCleanup", "Parameter buffer pages leaked!");
  }
}

const char* Firmware::PbChunksRefused(const uint8_t* d) const {
  const uint32_t ring = Ld32(d, kRingSize);
  const uint8_t* producer_record = HostPtr(Ld64(d, kProducer), 8);
  const uint32_t producer = producer_record != nullptr ? Ld32(producer_record, 4) : 0;
  const uint32_t c = Ld32(d, kSegment);
  if (Ld32(d, kNumber) >= kNone) return "buffer number";
  if (producer_record == nullptr) return "producer record not mapped";
  if (ring == 0 || ring > kMaxRing) return "chunk ring size";
  if (producer >= ring || Ld32(d, kConsumed) >= ring) return "chunk index outside the ring";
  if (HostPtr(Ld64(d, kFirstPages), uint64_t{ring} * 32) == nullptr) return "first-page numbers not mapped";
  if (c != 0 && c <= 0x20000 && c < 0x4000) return "segment size";
  return nullptr;
}

uint32_t Firmware::PbAddChunks(uint8_t* d, uint32_t context) {
  if (const char* why = PbChunksRefused(d)) {
    Log("Parameter buffer VA_%llX refused: %s", static_cast<unsigned long long>(Va(d)), why);
    return 0;
  }
  const bool bound = PbBound(d);
  if (bound) {
    PbSelectAndReadBack(d);
  } else {
    St32(d, kRow, Ld32(d, kNumber));
  }
  const uint32_t added = PbAppendChunks(d, context);
  if (bound) {
    const uint32_t number = Ld32(d, kNumber);
    port_->Write32(kCompletion, number << 8 | 1);
    TimedHandshake(kCompletion, 1, false, 28);
    port_->Write32(kRowSelect, number << 8);
  }
  return added;
}

// The chunks from the consumed index up to the host's producer index
// written into the page list (the descriptor already checked), the
// counters moved and the table row rewritten; the pages added.
uint32_t Firmware::PbAppendChunks(uint8_t* d, uint32_t context) {
  // The host may have rewritten the descriptor since it was checked: the
  // values are read once here and checked again before they are used.
  const uint32_t number = Ld32(d, kNumber);
  const uint32_t ring = Ld32(d, kRingSize);
  const uint8_t* producer_record = HostPtr(Ld64(d, kProducer), 8);
  const uint32_t producer = producer_record != nullptr ? Ld32(producer_record, 4) : ~0u;
  const uint8_t* first_pages = ring <= kMaxRing ? HostPtr(Ld64(d, kFirstPages), uint64_t{ring} * 32) : nullptr;
  const uint32_t c = Ld32(d, kSegment);
  uint32_t consumed = Ld32(d, kConsumed);
  if (number >= kNone || ring == 0 || first_pages == nullptr || producer >= ring || consumed >= ring ||
      (c != 0 && c <= 0x20000 && c < 0x4000)) {
    Log("Parameter buffer VA_%llX refused: changed while in use", static_cast<unsigned long long>(Va(d)));
    return 0;
  }
  const uint32_t alloc = Ld32(d, kAlloc), release = Ld32(d, kRelease);
  const bool count_only = alloc == release && Ld32(d, kWrapped) == 0;
  uint32_t write = count_only ? Ld32(d, kPages) : release;
  const uint32_t capacity = Ld32(d, kListSize) / 4;
  uint8_t* list = Ld32(d, kListSize) != 0 ? MapGpuRange(Ld64(d, kList), context, Ld32(d, kListSize)) : nullptr;
  uint32_t added = 0;
  while (consumed != producer) {
    if (c != 0 && c <= 0x20000 && c >= 0x1000) {
      const uint32_t n = 0x20000 / c, p = c >> 12;
      if (list == nullptr || write + n * p > capacity) {
        Log("Parameter buffer VA_%llX refused: page list full or not mapped", static_cast<unsigned long long>(Va(d)));
        break;
      }
      for (uint32_t i = 0; i < n; ++i) {
        const uint32_t page = Ld32(first_pages, 32 * uint64_t{consumed} + 4 * i);
        for (uint32_t k = 0; k < p; ++k) St32(list, 4 * uint64_t{write++}, page + k);
      }
      added += n * p;
    }
    consumed = (consumed + 1) % ring;
  }
  St32(d, kConsumed, consumed);
  if (list != nullptr) UnmapGpuRange(Ld64(d, kList), context);
  St32(d, kPages, Ld32(d, kPages) + added);
  if (!count_only && added != 0) {
    St32(d, kRelease, release + added);
    St32(d, kWrapped, 0);
  }
  PbWriteRow(d, number);
  return added;
}

// A vertex job's attachment command (channel ring type 5 or 6, the VA the
// channel parse recorded in the job's stamp entry): type 5 grows the
// buffer by the host's new chunks; type 6 sets it up from the record's
// first entry and consumed index, or with consumed index 0 resets it (the
// page list rebuilt from its start, the hardware counters zeroed). A
// record whose descriptor, context, buffer number or ring indices are out
// of range is refused with a log line and changes nothing.
void Firmware::PbAttachment(uint64_t va) {
  const uint8_t* head = HostPtr(va, 4);
  const uint32_t type = head != nullptr ? Ld32(head, 0) : 0;
  const uint8_t* c = (type == 5 || type == 6) ? HostPtr(va, type == 5 ? 24 : 32) : nullptr;
  if (c == nullptr) {
    Log("Parameter buffer command VA_%llX refused: not an attachment", static_cast<unsigned long long>(va));
    return;
  }
  port_->CleanInvalidate(va, type == 5 ? 24 : 32);
  const uint32_t context = Ld32(c, 4), number = Ld32(c, 8);
  uint8_t* d = HostPtr(Ld64(c, type == 5 ? 0xc : 0x14), kPbDescriptorSize);
  const uint32_t first = type == 6 ? Ld32(c, 0xc) : 0, consumed = type == 6 ? Ld32(c, 0x10) : 0;
  const char* why = nullptr;
  if (d == nullptr) why = "descriptor not mapped";
  else if (context >= kContexts) why = "VM context";
  else if (number >= kNone) why = "buffer number";
  if (why == nullptr && type == 6) {
    // Checked as the descriptor will stand: the record's number and, set
    // up, its indices; reset, its first entry (the ring size keeps the
    // descriptor's own).
    const uint32_t ring = Ld32(d, kRingSize);
    const uint32_t start = consumed == 0 && first == ring ? Ld32(d, kFirst) : first;
    if (ring == 0 || ring > kMaxRing) why = "chunk ring size";
    else if (start >= ring || consumed >= ring) why = "chunk index outside the ring";
  }
  if (why == nullptr) {
    uint8_t probe[kPbDescriptorSize];
    __builtin_memcpy(probe, d, sizeof probe);
    St32(probe, kNumber, number);
    if (type == 6) St32(probe, kConsumed, consumed);
    why = PbChunksRefused(probe);
  }
  if (why != nullptr) {
    Log("Parameter buffer command VA_%llX refused: %s", static_cast<unsigned long long>(va), why);
    return;
  }
  const uint32_t trace = type == 5 ? 16 : 15;
  if (TraceOn(0)) {
    if (type == 5) PostTrace(trace, 1, Va(d), 0, 0, 0);
    else PostTrace(trace, 1, Va(d), first, consumed, Ld32(d, kPages));
  }
  SyncContext(context);
  port_->Take(Lock::kInterrupt, false);
  St32(d, kNumber, number);
  uint32_t added = 0;
  if (type == 5 || consumed != 0) {
    if (type == 6) {
      St32(d, kFirst, first);
      St32(d, kConsumed, consumed);
    }
    added = PbAddChunks(d, context);
  } else {
    if (PbBound(d)) {
      PbSelectAndReadBack(d);
    } else {
      St32(d, kRow, number);
    }
    if (first != Ld32(d, kRingSize)) St32(d, kFirst, first);
    St32(d, kConsumed, Ld32(d, kFirst));
    St32(d, kPages, 0);
    St32(d, kAlloc, 0);
    St32(d, kRelease, 0);
    St32(d, kWrapped, 0);
    added = PbAppendChunks(d, context);
  }
  port_->Give(Lock::kInterrupt);
  if (TraceOn(0)) PostTrace(trace, 2, Ld32(d, kPages), type == 5 ? added : 0, 0, 0);
}

void Firmware::PbBind(uint8_t* d, uint32_t number, uint8_t* record) {
  if (number >= kNone) return;
  St32(d, kNumber, number);
  if (Ld32(d, kRow) != number) {
    PbWriteRow(d, number);
    St32(d, kRow, number);
  }
  pb_table_[number] = Va(d);
  if (record != nullptr) St32(record, 0xc0, 0);
}

// A pixel job's completion: its buffer's high-water marks in the host's
// statistics record (a reset request there clears them first).
void Firmware::PbHighWater(const uint8_t* d, uint8_t* record) {
  uint8_t* stats = HostPtr(Ld64(record, 0xb8), 0x24);
  if (stats == nullptr) return;
  if (Ld32(stats, 0x20) != 0) {
    for (uint64_t at = 0; at < 0x10; at += 4) St32(stats, at, 0);
    St32(stats, 0x20, 0);
  }
  const uint32_t running = Ld32(record, 0xc0) + Ld32(record, 0x08) + 4 * Ld32(record, 0x00);
  St32(record, 0xc0, running);
  if (running > Ld32(stats, 0)) St32(stats, 0, running);
  if (Ld32(d, kInUse) > Ld32(stats, 4)) St32(stats, 4, Ld32(d, kInUse));
}

// After a row's pixel jobs: the buffer released once the host's done word
// has reached its use count.
void Firmware::PbReleaseIfDone(uint8_t* d, uint32_t trace_argument) {
  const uint8_t* done = HostPtr(Ld64(d, kDoneWord), 4);
  if (done == nullptr || Ld32(done, 0) != Ld32(d, kUses)) return;
  if (TraceOn(0)) PostTrace(0x1e, 0, trace_argument, Ld32(d, 4), Ld32(d, kNumber), 0);
  port_->Take(Lock::kInterrupt, false);
  ParameterBufferCleanup(d);
  port_->Give(Lock::kInterrupt);
  port_->CleanInvalidate(Va(d), kPbDescriptorSize);
}

uint32_t Firmware::PbRowOf(uint32_t number) const {
  const uint8_t* d = PbDescriptor(number);
  return d != nullptr && Ld32(d, kRow) < kNone ? Ld32(d, kRow) : kNone;
}

// The interpreter's unbinding of buffer `number` (row handshake, read-back,
// unbound).
void Firmware::PbUnbind(uint32_t number) {
  uint8_t* d = PbDescriptor(number);
  if (d == nullptr || Ld32(d, kRow) >= kNone) return;
  PbSelectAndReadBack(d);
  St32(d, kRow, kNone);
}

}  // namespace gfx
