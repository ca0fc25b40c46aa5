// The data masters' ordering tables: channels by priority and service,
// the hardware slots their jobs hold, and the service charged per job.
#include "access.h"
#include "gfx/firmware.h"

namespace gfx {

namespace {
constexpr uint64_t kKeys = 0x100, kKeyIndex = 0x180, kLinks = 0x1a0, kSequence = 0x1a8, kFreeSlots = 0x1ac;
constexpr uint64_t kFreePositions = 0x1b0, kEmptyKeys = 0x1b4, kGeneration = 0x1bc, kResort = 0x1c0;
constexpr uint64_t kJobs = 0x1c4, kJobsByPriority = 0x1c8, kMarkedJobs = 0x1d8, kMarker = 0x1e0;
constexpr uint32_t kEmptyKey = 0x4003FF;
constexpr uint32_t kNoPosition = 33;

uint32_t KeyJobs(uint32_t key) { return (key >> 12) & 0x1f; }
uint32_t SlotLink(const uint8_t* t, uint32_t slot) { return (Ld32(t, kLinks + 4 * (slot / 8)) >> (4 * (slot % 8))) & 0xf; }
void SetSlotLink(uint8_t* t, uint32_t slot, uint32_t next) {
  const uint64_t at = kLinks + 4 * (slot / 8);
  const uint32_t shift = 4 * (slot % 8);
  St32(t, at, (Ld32(t, at) & ~(0xfu << shift)) | (next & 0xf) << shift);
}
uint32_t Dec(uint32_t v, uint32_t n) { return v > n ? v - n : 0; }
}  // namespace

void Firmware::OrderingReset(uint8_t* t) {
  if (Ld32(t, kMarker) == 0xABCDABCDu) return;
  __builtin_memset(t, 0, 0x1e4);
  St32(t, kMarker, 0xABCDABCDu);
  St32(t, kFreeSlots, 0xffffffffu);
  St32(t, kFreePositions, 0xffffffffu);
  St32(t, kEmptyKeys, 0xffffffffu);
  for (uint32_t i = 0; i < 32; ++i) {
    St32(t, kKeys + 4 * i, kEmptyKey);
    St8(t, kKeyIndex + i, 32);
  }
}

int32_t Firmware::KeyIndexOf(uint8_t* t, uint8_t* ch) {
  const uint32_t pos = Ld32(ch, 0x8c);
  if (pos >= 32 || Ld64(t, 8 * pos) != Va(ch)) return -1;
  const uint32_t k = Ld8(t, kKeyIndex + pos);
  return k < 32 ? static_cast<int32_t>(k) : -1;
}

void Firmware::OrderingInsert(uint8_t* t, uint8_t* ch) {
  if (Ld32(ch, 0x98) != 0 || (Ld32(ch, 0x54) != 0 && KeyIndexOf(t, ch) >= 0)) return;
  const uint32_t positions = Ld32(t, kFreePositions), keys = Ld32(t, kEmptyKeys);
  if (positions == 0 || keys == 0) {
    Log("Ordering table full: channel %u not linked", Ld32(ch, 0x44));
    return;
  }
  const uint32_t pos = LowestBit(positions), k = LowestBit(keys);
  St64(t, 8 * pos, Va(ch));
  St32(ch, 0x8c, pos);
  if (Ld32(ch, 0x94) != Ld32(t, kGeneration)) {
    St32(ch, 0x90, 0);
    St32(ch, 0x94, Ld32(t, kGeneration));
  }
  const uint32_t key = (Ld32(ch, 0x90) & 0x3ff) | (Ld32(ch, 0x28) & 3) << 10 | pos << 17 | (Ld32(ch, 0x9c) & 1) << 23;
  St32(t, kKeys + 4 * k, key);
  St8(t, kKeyIndex + pos, static_cast<uint8_t>(k));
  St32(t, kFreePositions, positions & ~(1u << pos));
  St32(t, kEmptyKeys, keys & ~(1u << k));
  St32(t, kResort, 1);
  St32(ch, 0x54, 1);
}

void Firmware::OrderingSort(uint8_t* t) {
  uint32_t used = 0;
  for (uint32_t i = 0; i < 32; ++i)
    if ((Ld32(t, kKeys + 4 * i) & (1u << 22)) == 0) used = i + 1;
  uint32_t keys[32];
  for (uint32_t i = 0; i < 32; ++i) keys[i] = Ld32(t, kKeys + 4 * i);
  for (uint32_t i = 1; i < used; ++i) {
    const uint32_t k = keys[i];
    uint32_t j = i;
    for (; j > 0 && (keys[j - 1] & 0xfff) > (k & 0xfff); --j) keys[j] = keys[j - 1];
    keys[j] = k;
  }
  uint32_t empty = 0;
  for (uint32_t i = 0; i < 32; ++i) {
    St32(t, kKeys + 4 * i, keys[i]);
    if ((keys[i] & (1u << 22)) != 0) {
      empty |= 1u << i;
    } else {
      St8(t, kKeyIndex + ((keys[i] >> 17) & 0x1f), static_cast<uint8_t>(i));
    }
  }
  St32(t, kEmptyKeys, empty);
  St32(t, kResort, 0);
}

void Firmware::OrderingSlotUsed(uint8_t* t, uint8_t* ch, uint32_t b) {
  uint32_t sequence = Ld32(t, kSequence) + 1;
  if (sequence > 0x3FFFFFFE) sequence = 0;
  St32(t, kSequence, sequence);
  St32(t, kFreeSlots, Ld32(t, kFreeSlots) & ~(1u << b));
  const int32_t k = KeyIndexOf(t, ch);
  if (k < 0) return;
  const uint64_t at = kKeys + 4 * static_cast<uint32_t>(k);
  uint32_t key = Ld32(t, at);
  const uint32_t jobs = KeyJobs(key);
  if (jobs == 0) {
    key = (key & ~(0xffu << 24)) | b << 24 | b << 28;
  } else {
    SetSlotLink(t, (key >> 28) & 0xf, b);
    key = (key & ~(0xfu << 28)) | b << 28;
  }
  SetSlotLink(t, b, 12);
  key = (key & ~(0x1fu << 12)) | ((jobs + 1) & 0x1f) << 12;
  St32(t, at, key);
}

void Firmware::OrderingJobsDone(uint8_t* t, uint8_t* ch, uint32_t n) {
  const uint32_t priority = Ld32(ch, 0x28) & 3;
  St32(t, kJobs, Dec(Ld32(t, kJobs), n));
  St8(t, kJobsByPriority + priority, static_cast<uint8_t>(Dec(Ld8(t, kJobsByPriority + priority), n)));
  St32(ch, 0x98, Dec(Ld32(ch, 0x98), n));
  if (Ld32(ch, 0x3c) != 0) St32(t, kMarkedJobs, Dec(Ld32(t, kMarkedJobs), n));
  const int32_t k = KeyIndexOf(t, ch);
  if (k < 0) return;
  const uint64_t at = kKeys + 4 * static_cast<uint32_t>(k);
  uint32_t key = Ld32(t, at);
  // The slot list is walked by its job count: a link of 12 may name slot 12.
  for (uint32_t i = 0; i < n && KeyJobs(key) != 0; ++i) {
    const uint32_t first = (key >> 24) & 0xf;
    St32(t, kFreeSlots, Ld32(t, kFreeSlots) | 1u << first);
    const uint32_t jobs = KeyJobs(key) - 1;
    if (jobs != 0) key = (key & ~(0xfu << 24)) | SlotLink(t, first) << 24;
    key = (key & ~(0x1fu << 12)) | jobs << 12;
  }
  St32(t, at, key);
  if (Ld32(ch, 0x98) == 0 && Ld32(ch, 0x78) == 0 && KeyJobs(key) == 0) {
    const uint32_t pos = Ld32(ch, 0x8c);
    St32(ch, 0x90, key & 0x3ff);
    St32(t, at, kEmptyKey);
    St64(t, 8 * pos, 0);
    St8(t, kKeyIndex + pos, 32);
    St32(t, kFreePositions, Ld32(t, kFreePositions) | 1u << pos);
    St32(t, kEmptyKeys, Ld32(t, kEmptyKeys) | 1u << k);
    St32(ch, 0x54, 0);
    St32(ch, 0x94, Ld32(t, kGeneration));
    St32(ch, 0x8c, kNoPosition);
    St32(t, kResort, 1);
  }
}

void Firmware::OrderingCharge(uint8_t* t, uint32_t time, uint8_t* ch, uint32_t units) {
  St32(ch, 0x84, Ld32(ch, 0x88));
  St32(ch, 0x88, units != 0 ? time / units : 0);
  const int32_t k = KeyIndexOf(t, ch);
  if (k < 0) return;
  const uint64_t at = kKeys + 4 * static_cast<uint32_t>(k);
  uint32_t key = Ld32(t, at);
  key = (key & ~(3u << 10)) | (Ld32(ch, 0x28) & 3) << 10;
  uint32_t service = (key & 0x3ff) + (time > 15 ? time >> 4 : 1);
  if (service > 0x3ff) service = 0x3ff;
  key = (key & ~0x3ffu) | service;
  St32(t, at, key);
  if (k < 31) {
    const uint32_t next = Ld32(t, at + 4);
    if ((next & (1u << 22)) == 0 && (next & 0x3ff) < service) St32(t, kResort, 1);
  }
  St32(ch, 0x90, service);
  if (TraceOn(5)) PostTrace(0x502, 0, Va(ch), (Ld32(ch, 0x28) & 3) << 24, Ld32(ch, 0x88), KeyJobs(key));
  if (Ld32(t, kResort) != 0) OrderingSort(t);
}

}  // namespace gfx
