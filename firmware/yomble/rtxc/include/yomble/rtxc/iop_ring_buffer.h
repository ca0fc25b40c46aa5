// A one-way message ring to or from a peer processor over a shared region
// (layout in iop_ring_format.h). Each side builds its own CIOPRingBuffer
// over the same region, one as the writer and one as the reader. The writer
// rings the reader through a doorbell register; the reader's interrupt
// handler acknowledges the doorbell and wakes the reading task.
//
// Everything the peer writes is checked before it is used: the capacity
// (taken once, at construction) must fit the region given and be a
// multiple of 64, both offsets must be 64-byte aligned and inside the data
// area, and a message must lie inside what the writer has written. A ring
// whose control block fails the check at construction is unusable (every
// read and write returns -1); a message out of range drops everything
// unread, since the reader can no longer tell where the next one starts.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"
#include "yomble/rtxc/iop_ring_format.h"

struct ringbufferInfo {
  uint32_t rdPtr;
  uint32_t wrPtr;
  uint32_t msgRead;
  uint32_t msgWritten;
  uint32_t interrupts;
};

class CIOPRingBuffer : public CObject {
 public:
  using Timestamp = uint64_t (*)();

  // isrNbr -1: no interrupt; newMsgSema 0: none; regAddr 0: no doorbell.
  // With init the side lays out a fresh control block over bufLen bytes.
  CIOPRingBuffer(char const* name, CObject* parent, void* pBuffer, uint64_t bufLen, bool reader, int isrNbr,
                 SEMA newMsgSema, uint64_t regAddr, uint32_t regValue, bool init, Timestamp timestamp);
  ~CIOPRingBuffer() override;

  // 0, or -1 when the ring has no room (or is unusable).
  int WriteMessage(void const* data, uint32_t length, uint32_t argument, uint32_t type);
  // On entry *length is the buffer's capacity, on success the payload
  // length. type, argument and format may be null; type and argument are
  // given only for format 7.
  int ReadMessage(void* buffer, uint32_t* length, bool wait, uint32_t* type, uint32_t* argument,
                  uint32_t* format);
  void DiscardAllMessage();
  void DebugInfo(ringbufferInfo* info) const;
  static int NewMessageInterruptHandler(void* self);

  using CObject::Info;
  int Info() const override;

  bool Usable() const { return capacity != 0; }
  uint32_t Capacity() const { return capacity; }

 private:
  uint32_t Word(uint32_t offset) const;
  void SetWord(uint32_t offset, uint32_t value);
  bool OffsetValid(uint32_t offset) const;
  uint8_t* Data() const { return base + iopring::kControlSize; }
  // Finds the next message (r, w the offsets, r != w): its offset, payload
  // length, type and argument; false when the ring is corrupt.
  bool NextMessage(uint32_t r, uint32_t w, uint32_t* at, uint32_t* length, uint32_t* type, uint32_t* argument);
  void PutHeader(uint32_t at, uint32_t type, uint32_t length, uint32_t argument);

  uint8_t* base;
  uint64_t bufLen;
  bool reader;
  int isrNbr;
  int isrHandle = 0;
  SEMA newMsgSema;
  uint64_t regAddr;
  uint32_t regValue;
  Timestamp timestamp;
  uint32_t capacity = 0;
  uint32_t format = 0;
  uint32_t msgRead = 0;
  uint32_t msgWritten = 0;
  uint32_t interrupts = 0;
  uint32_t longest = 0;
  uint32_t shortest = 0xFFFFFFFFu;
  uint64_t last = 0;
};
