// IOP channels: one-way or two-way message paths to the host over a ring of
// 64-byte slots in shared memory. A slot carries a message buffer's 32-bit
// address, its size and an argument word; bit 0 of its control word says
// which side may touch it, bit 1 marks one-way messages. A two-way channel
// hands every slot back and forth, so a message and its answer share one
// slot, and answers come in the order the slots were taken.
//
// Every call returns 0 on success and -1 (as a 32-bit value) when it is not
// possible now. Calls run under the installed lock hook; the doorbell is
// rung after the lock is released.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct yombleIOPMessageEntry {
  // Both processors reach these words: they are read and written only with
  // atomic accesses, the control word last on a write and first on a read.
  uint32_t control;  // bits 31..2 address, bit 1 one-way, bit 0 owner
  uint32_t size;
  uint32_t argument;
  uint32_t unused[13];
};
static_assert(sizeof(yombleIOPMessageEntry) == 64, "one slot per cache line");

constexpr uint32_t kIOPOwnerBit = 1;
constexpr uint32_t kIOPOneWayBit = 2;
constexpr uint32_t kIOPFailure = 0xFFFFFFFFu;

// Side kinds: bit 0 is the side's ownership value and says that it sends
// first; kind 3 is a one-way sender.
enum eIOPKind : uint32_t { kIOPReceiverFirst = 0, kIOPSenderFirst = 1, kIOPOneWaySender = 3 };

typedef void (*IOPDoorbell)(void* context);

struct IOProcessorChannel {
  IOPDoorbell doorbell;
  void* doorbellContext;
  uint32_t kind;
  int32_t slots;
  yombleIOPMessageEntry* ring;
  int32_t readIndex;   // next slot to get back or be given; -1 none
  int32_t writeIndex;  // next slot this side may fill; -1 none
  uint32_t received;
  uint32_t sent;
};

typedef void* (*IOPAlloc)(size_t count, size_t size);
typedef void (*IOPRelease)(void* pointer);
typedef void (*IOPLock)(void* context);
typedef void (*IOPCache)(void const* address, size_t length);

void IOProcessorInit(IOPAlloc alloc, IOPRelease release, IOPLock lock, IOPLock unlock, void* lockContext,
                     IOPCache cacheClean, IOPCache cacheInvalidate);
IOProcessorChannel* IOProcessorChannelCreate(uint32_t kind, void* ring, int32_t slots, IOPDoorbell doorbell,
                                             void* doorbellContext);
void IOProcessorChannelDelete(IOProcessorChannel* handle);
uint32_t IOProcessorChannelSend(IOProcessorChannel* handle, uint32_t address, uint32_t size, uint32_t argument);
uint32_t IOProcessorChannelReceive(IOProcessorChannel* handle, uint32_t* address, uint32_t* size,
                                   uint32_t* argument);
uint32_t IOProcessorChannelMessageAvailable(IOProcessorChannel* handle);
uint32_t IOProcessorChannelUnidirectionalSend(IOProcessorChannel* handle, uint32_t address, uint32_t size,
                                              uint32_t argument);
uint32_t IOProcessorChannelUnidirectionalReceive(IOProcessorChannel* handle, uint32_t* address, uint32_t* size,
                                                 uint32_t* argument);
void IOProcessorChannelStats(IOProcessorChannel* handle, uint32_t* sent, uint32_t* received, int32_t* readIndex,
                             int32_t* writeIndex);
// The slot the next one-way send fills when the peer has freed it, else -1
// (the peer still holds it, or the handle is not a one-way sender's).
int32_t IOProcessorChannelUnidirectionalSlot(IOProcessorChannel* handle);
// The first slot the peer handed back out of order: a slot further on than
// the read index that is already this side's while the slot at the read
// index is still the peer's; -1 when answers are in order.
int32_t IOProcessorChannelOutOfOrder(IOProcessorChannel* handle);

// True on its first call in the image's life, false afterwards.
bool yombleFirstCheck(void);

// The peer's view of a channel type: inbound (0) and terminal (2) become
// what the peer receives or sends.
uint32_t TypeAdjust(bool peerView, uint32_t type);

// The lock hooks of both start-up paths: the word at `context` holds
// whether interrupts were enabled.
void ChannelInterruptLock(void* context);
void ChannelInterruptUnlock(void* context);
void yombleCacheFlush(void const* address, size_t length);
void yombleCacheInvalidate(void const* address, size_t length);

// The window of memory shared with the host. Every address and size the
// host hands over is checked against it before it is read or written
// through: [address, address + size) must lie inside, and address 0 is
// refused. Nothing is valid until the window is set.
void IOProcessorWindowSet(uint64_t base, uint64_t size);
bool IOProcessorRangeValid(uint64_t address, uint64_t size);
}
