// Fixed-capacity containers of the framework: everything is allocated at
// construction, Put and Get never allocate, and nothing is locked (each
// instance belongs to one task).
#pragma once

#include <cstdint>

#include "yomble/dbg_level.h"
#include "yomble/object.h"

class CBuffer;

constexpr unsigned int kYombleFail = 0xFFFFFFFFu;

// A queue of pointer-sized values. A stored 0 cannot be told from "empty".
class CFifo : public CDbgLevelBase {
 public:
  explicit CFifo(unsigned long capacity);
  ~CFifo() override;

  unsigned int Put(void const* value);  // 0, or kYombleFail when full
  void* Get();                          // oldest value, 0 when empty
  void* PeekByIndex(unsigned long index) const;
  // Removes entries from the oldest on, stopping after one whose value is 0.
  void Flush();
  unsigned long Count() const { return count; }
  unsigned long Capacity() const { return capacity; }

 protected:
  struct Node {
    Node* next;
    void const* value;
  };
  Node* nodes;
  Node* freeList = nullptr;
  Node* head = nullptr;  // oldest
  Node* tail = nullptr;
  unsigned long count = 0;
  unsigned long capacity;
};

class CList : public CFifo {
 public:
  explicit CList(unsigned long capacity) : CFifo(capacity) {}
  void* RemoveByIndex(unsigned long index);  // 0 = oldest; 0 when out of range
};

// Blocks of one zeroed allocation, handed out and taken back through the FIFO.
class CPool : public CFifo {
 public:
  CPool(int count, unsigned long blockSize, unsigned long alignment);
  ~CPool() override;
  void* Get();
  // Refuses (kYombleFail) a pointer that is not one of this pool's blocks
  // or a block already back (a second return would hand it out twice).
  unsigned int Return(void const* block);
  unsigned long Stride() const { return stride; }

 private:
  void* allocation;
  uintptr_t first = 0;
  unsigned long stride;
  unsigned long blocks;
  int64_t balance = 0;
  uint8_t* out = nullptr;  // one bit per block handed out
};

// Indices 0 .. n-1, stored as index + 1 so that 0 stays "empty".
class CIndexPool : public CFifo {
 public:
  explicit CIndexPool(unsigned long size);
  ~CIndexPool() override;
  long Get();  // an index, or -1 when none is left
  // Refuses (kYombleFail, with an error report) an index that is out of
  // range or not handed out.
  unsigned int Return(unsigned long index);
  void Reset();
  unsigned long HandedOut() const { return handedOut; }

 private:
  unsigned long handedOut = 0;
  unsigned long size;
  uint8_t* out;  // one bit per index handed out
};

enum eCListMsgCmdType : uint32_t {
  eCListMsgCmd = 0,
  eCListMsgBuffRef = 1,
};

// A FIFO of 200-byte entries taken from a CPool: commands with a completion
// call-back, or references to buffers.
class CMsgQueue : public CFifo {
 public:
  using Callback = void (*)(void* owner, unsigned long id, unsigned long size, void const* data);
  static constexpr unsigned long kCmdData = 160;
  static constexpr unsigned long kBuffers = 14;
  static constexpr unsigned long kExtraData = 56;
  static constexpr unsigned long kEntrySize = 200;

  struct sEntry {
    eCListMsgCmdType type;
    uint64_t id;
    union {
      struct {
        uint64_t size;
        uint8_t data[kCmdData];
        Callback callback;
      } cmd;
      struct {
        uint64_t count;
        CBuffer* buffers[kBuffers];
        uint64_t extraSize;
        uint8_t extra[kExtraData];
      } ref;
    };
  };

  CMsgQueue(CPool* pool, void* owner, unsigned long depth);

  unsigned int Put(unsigned long id, unsigned long count, CBuffer** buffers, unsigned long extraSize,
                   void const* extra);
  unsigned int Put(unsigned long id, unsigned long size, void const* data, Callback callback);
  unsigned int Put(sEntry const* entry);
  sEntry* Get(eCListMsgCmdType* type);
  sEntry* GetCmd();
  sEntry* GetBuffRef();
  sEntry* PeekByIndex(unsigned long index) const;
  void ProcessCmd();
  // Gives an entry taken out of the queue back to the pool.
  void Release(sEntry* entry);

 private:
  sEntry* GetIf(eCListMsgCmdType type);
  unsigned int Queue(sEntry* entry);

  CPool* pool;
  void* owner;
};

// Ring of depth + 1 records of 24 bytes between one interrupt writer and one
// task reader, which operate the ring and its counters directly.
class CInterruptBuffer : public CObject {
 public:
  static constexpr unsigned long kRecordSize = 24;
  CInterruptBuffer(char const* name, CObject* parent, unsigned int depth);
  ~CInterruptBuffer() override;
  using CObject::Info;
  int Info() const override;

  uint8_t* ring;
  uint64_t length;
  uint64_t writeIndex = 0;
  uint64_t readIndex = 0;
  uint32_t readCount = 0;
  uint32_t writeCount = 0;
  uint32_t errorCode = 0;
};

// A text sink over a caller's buffer.
class CFile {
 public:
  CFile(char* buffer, int space) : position(buffer), remaining(space) {}
  // Characters written; 0, changing nothing, when the text does not fit.
  int Print(char const* format, ...) __attribute__((format(printf, 2, 3)));
  char* Position() const { return position; }
  int Remaining() const { return remaining; }

 private:
  char* position;
  int remaining;
};
