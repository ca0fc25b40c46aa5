// Shared-memory rings: one writer and one reader over a region shared with
// the host (or another coprocessor).
//
// Region: +0 u32 data capacity C (size - D), +4 the format word, the read
// index in the cell at O1 (written by the reader only), the write index in
// the cell at O2 (written by the writer only), data from D. O1 is the
// smallest multiple of the cell size A that is at least 8, O2 = O1 + A,
// D = O2 + A. Entries are a 16-byte header (format 7: "LBR ", length,
// connection, extra; format 6: length, connection, extra, "LBR ") and the
// payload, padded to A.
//
// Both sides' indices and lengths come from shared memory: the capacity
// is the one this side laid out (or found) at init, never re-read for use;
// every index, length and entry is checked against it before anything is
// read or written, so a ring the other side corrupts is refused, never
// followed out of its region.
#pragma once

#include <cstdint>

#include "Kavren/service.h"

inline constexpr uint32_t KAVREN_RING_MARKER = 0x2052424C;  // "LBR "
inline constexpr uint32_t KAVREN_RING_FORMAT7 = 0x00070006;
inline constexpr uint32_t KAVREN_RING_FORMAT6 = 0x00060006;
inline constexpr uint32_t KAVREN_RING_HEADER = 16;
inline constexpr uint32_t KAVREN_RING_MAX_BUFFERS = 16;

// Extra word bits.
inline constexpr uint32_t KAVREN_RING_HISTORICAL = 1u << 0;
inline constexpr uint32_t KAVREN_RING_REPLY = 1u << 2;

struct kavren_ring;

// What a ring asks of its owner: cache maintenance over its region, the
// doorbell to the other side, an optional barrier, and the report of a
// corrupt ring (the owner decides whether that stops the image).
struct kavren_ring_ops {
  void (*invalidate)(void* owner, const void* address, uint64_t length);
  void (*clean)(void* owner, const void* address, uint64_t length);
  void (*notify)(void* owner, uint32_t value);
  void (*barrier)(void* owner);
  void (*corrupt)(void* owner, const char* file, int line);
  // Profiler event on crossing the watermark (may be null).
  void (*above_watermark)(void* owner);
};

struct kavren_ring {
  uint8_t* region;
  uint64_t size;
  void* owner;
  const kavren_ring_ops* ops;
  uint32_t cell;      // 4 or 64
  uint32_t capacity;  // laid out or found at init
  bool format6;
  uint32_t cached_index;
  // Notification state of a firmware-to-host ring.
  int16_t batch;  // -1: no per-message notification
  uint16_t counter;
  uint32_t watermark;
  bool above;
  bool full_reported;
  bool pending;
};

uint32_t kavren_ring_read_offset(uint32_t cell);   // O1
uint32_t kavren_ring_write_offset(uint32_t cell);  // O2
uint32_t kavren_ring_data_offset(uint32_t cell);   // D

// False when the region is too small or badly aligned for the cell size,
// or (without create) when the region's capacity, format or indices are
// not those of a ring of this size.
bool kavren_ring_init(kavren_ring* ring, void* owner, const kavren_ring_ops* ops, void* region, uint64_t size,
                      bool create, uint32_t cell, bool format6);
// Writer side. False when the ring refuses (full, more than 16 buffers,
// no region, the entry larger than the ring, or corrupt). With a reserve,
// the push is refused too when an entry of that many bytes (header
// included) would no longer fit behind it: room kept for what must not be
// lost.
bool kavren_ring_push(kavren_ring* ring, uint32_t connection, uint32_t extra, const kavren_iovec* buffers,
                      uint32_t count, uint32_t reserve = 0);

// One entry as the reader hands it out; payload points into the region.
using kavren_ring_deliver_fn = void (*)(void* context, uint32_t connection, const uint8_t* payload, uint32_t length,
                                        uint32_t extra);
enum : uint32_t {
  KAVREN_RING_OK = 0,
  KAVREN_RING_CORRUPT = 1,
};
// Reader side: every entry waiting when it begins, in order (entries
// written meanwhile wait for the next drain); KAVREN_RING_CORRUPT (after
// ops->corrupt) at the first check that fails, with the read index left
// where it was.
uint32_t kavren_ring_drain(kavren_ring* ring, kavren_ring_deliver_fn deliver, void* context);
void kavren_ring_reset(kavren_ring* ring);
void kavren_ring_set_batch(kavren_ring* ring, int16_t batch);
void kavren_ring_flush_notification(kavren_ring* ring);
