#include "yomble/rtxc/iop_ring_buffer.h"

#include <cstring>

#include "bsp/cache.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/isr_manager.h"

using namespace iopring;

CIOPRingBuffer::CIOPRingBuffer(char const* name, CObject* parent, void* pBuffer, uint64_t bufLen_, bool reader_,
                               int isrNbr_, SEMA newMsgSema_, uint64_t regAddr_, uint32_t regValue_, bool init,
                               Timestamp timestamp_)
    : CObject(name, parent),
      base(static_cast<uint8_t*>(pBuffer)),
      bufLen(bufLen_),
      reader(reader_),
      isrNbr(isrNbr_),
      newMsgSema(newMsgSema_),
      regAddr(regAddr_),
      regValue(regValue_),
      timestamp(timestamp_) {
  if (base == nullptr || reinterpret_cast<uintptr_t>(base) % 4 != 0 || bufLen <= kControlSize) {
    YOMBLE_ERR(kDbgLevelError, "ring %s: no region (%llu bytes)\n", Name(), static_cast<unsigned long long>(bufLen));
    return;
  }
  if (init) {
    std::memset(base, 0, kControlSize);
    // The data area is a whole number of 64-byte lines, so a message that
    // ends at the end of the area leaves no tail.
    SetWord(kCapacityWord, CapacityFor(bufLen));
    SetWord(kFormatWord, kFormat7);
    WriteBackDataCacheRange(base, kControlSize);
  } else {
    InvalidateDataCacheRange(base, kControlSize);
  }
  // The peer may have laid the block out: its capacity is taken once and
  // must fit the region this side was given.
  uint32_t const c = Word(kCapacityWord);
  uint32_t const f = FormatNumber(Word(kFormatWord));
  if (c == 0 || c % kAlignment != 0 || c > bufLen - kControlSize || (f != 6 && f != 7)) {
    YOMBLE_ERR(kDbgLevelError, "ring %s: control block refused (capacity %u, format %u, region %llu)\n", Name(), c,
               f, static_cast<unsigned long long>(bufLen));
    return;
  }
  capacity = c;
  format = f;
  // The reader's region is what the control block says; the writer's is
  // the one it was given.
  if (reader) bufLen = uint64_t{c} + kControlSize;
  if (reader && isrNbr != -1 && CISRManager::instance != nullptr) {
    CISRManager::instance->Mask(isrNbr);
    isrHandle = CISRManager::instance->Register(isrNbr, NewMessageInterruptHandler, this, false);
    if (newMsgSema != 0) KS_signal(newMsgSema);
    CISRManager::instance->Unmask(isrNbr);
  }
}

CIOPRingBuffer::~CIOPRingBuffer() {
  if (isrHandle != 0 && CISRManager::instance != nullptr) {
    CISRManager::instance->Mask(isrNbr);
    CISRManager::instance->Unregister(isrHandle);
    isrHandle = 0;
  }
}

uint32_t CIOPRingBuffer::Word(uint32_t offset) const {
  return __atomic_load_n(reinterpret_cast<uint32_t const*>(base + offset), __ATOMIC_ACQUIRE);
}

void CIOPRingBuffer::SetWord(uint32_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(base + offset), value, __ATOMIC_RELEASE);
}

bool CIOPRingBuffer::OffsetValid(uint32_t offset) const { return offset < capacity && offset % kAlignment == 0; }

void CIOPRingBuffer::PutHeader(uint32_t at, uint32_t type, uint32_t length, uint32_t argument) {
  uint32_t* h = reinterpret_cast<uint32_t*>(Data() + at);
  if (format == 7) {
    h[0] = type;
    h[1] = length;
    h[2] = argument;
  } else {
    h[0] = length;
  }
}

int CIOPRingBuffer::WriteMessage(void const* data, uint32_t length, uint32_t argument, uint32_t type) {
  if (!Usable() || reader) return -1;
  InvalidateDataCacheRange(base, kControlSize);
  uint32_t const r = Word(kReadWord);
  uint32_t const w = Word(kWriteWord);
  if (!OffsetValid(r) || !OffsetValid(w)) {
    YOMBLE_ERR(dbgLevel, "ring %s: offsets out of range (r 0x%x w 0x%x)\n", Name(), r, w);
    return -1;
  }
  uint64_t const n = MessageSpan(length);
  uint32_t at = w;
  uint64_t next = 0;
  if (w < r) {
    if (w + n >= r) return -1;
    next = w + n;
  } else if (w + n < capacity) {
    next = w + n;
  } else if (w + n == capacity) {
    if (r == 0) return -1;
    next = 0;
  } else {
    if (n >= r) return -1;
    if (w + kHeaderSize <= capacity) {
      PutHeader(w, type, length, argument);
      WriteBackDataCacheRange(Data() + w, kHeaderSize);
    }
    at = 0;
    next = n;
  }
  PutHeader(at, type, length, argument);
  if (length != 0) std::memcpy(Data() + at + kHeaderSize, data, length);
  WriteBackDataCacheRange(Data() + at, kHeaderSize + length);
  SetWord(kWriteWord, static_cast<uint32_t>(next));
  WriteBackDataCacheRange(base + kWriteWord, 4);
  if (regAddr != 0) soc::Write32(regAddr, regValue);
  ++msgWritten;
  return 0;
}

bool CIOPRingBuffer::NextMessage(uint32_t r, uint32_t w, uint32_t* at, uint32_t* length, uint32_t* type,
                                 uint32_t* argument) {
  auto header = [&](uint32_t offset) {
    InvalidateDataCacheRange(Data() + offset, kHeaderSize);
    uint32_t const* h = reinterpret_cast<uint32_t const*>(Data() + offset);
    *length = format == 7 ? h[1] : h[0];
    *type = format == 7 ? h[0] : 0;
    *argument = format == 7 ? h[2] : 0;
  };
  *at = r;
  if (r > w) {
    // The writer has wrapped: the header at r is a message only when it
    // fits before the end, otherwise it is the wrap marker (or no header
    // fitted) and the message is at 0.
    bool fits = r + kHeaderSize <= capacity;
    if (fits) {
      header(r);
      fits = r + MessageSpan(*length) <= capacity;
    }
    if (!fits) *at = 0;
  }
  header(*at);
  // The message must lie in what the writer has written: before the write
  // offset, or (at r, when the writer has wrapped) before the end.
  uint64_t const end = *at + MessageSpan(*length);
  return *at == r && r > w ? end <= capacity : end <= w;
}

int CIOPRingBuffer::ReadMessage(void* buffer, uint32_t* length, bool wait, uint32_t* type, uint32_t* argument,
                                uint32_t* formatOut) {
  if (!Usable() || !reader || length == nullptr) return -1;
  InvalidateDataCacheRange(base, kControlSize);
  uint32_t r = Word(kReadWord);
  uint32_t w = Word(kWriteWord);
  if (r == w) {
    if (!wait || newMsgSema == 0) return -1;
    KS_wait(newMsgSema);
    InvalidateDataCacheRange(base, kControlSize);
    r = Word(kReadWord);
    w = Word(kWriteWord);
    if (r == w) {
      YOMBLE_WRN(dbgLevel, "IOP racing\n");
      return -1;
    }
  }
  if (!OffsetValid(r) || !OffsetValid(w)) {
    YOMBLE_ERR(dbgLevel, "ring %s: offsets out of range (r 0x%x w 0x%x)\n", Name(), r, w);
    return -1;
  }
  uint32_t at = 0, len = 0, t = 0, arg = 0;
  if (!NextMessage(r, w, &at, &len, &t, &arg)) {
    YOMBLE_ERR(dbgLevel, "ring %s: message at 0x%x of %u bytes out of range, unread messages dropped\n", Name(), at,
               len);
    DiscardAllMessage();
    return -1;
  }
  uint64_t next = at + MessageSpan(len);
  if (next == capacity) next = 0;
  if (len > *length) {
    YOMBLE_WRN(dbgLevel, "IOP Ring buffer skip item with larger size\n");
  } else {
    InvalidateDataCacheRange(Data() + at + kHeaderSize, len);
    if (len != 0) std::memcpy(buffer, Data() + at + kHeaderSize, len);
  }
  SetWord(kReadWord, static_cast<uint32_t>(next));
  WriteBackDataCacheRange(base + kReadWord, 4);
  if (len > *length) return -1;
  *length = len;
  if (format == 7) {
    if (type != nullptr) *type = t;
    if (argument != nullptr) *argument = arg;
  }
  if (formatOut != nullptr) *formatOut = format;
  ++msgRead;
  return 0;
}

void CIOPRingBuffer::DiscardAllMessage() {
  msgRead = 0;
  interrupts = 0;
  if (!Usable()) return;
  InvalidateDataCacheRange(base, kControlSize);
  SetWord(kReadWord, Word(kWriteWord));
  WriteBackDataCacheRange(base + kReadWord, 4);
}

void CIOPRingBuffer::DebugInfo(ringbufferInfo* info) const {
  if (info == nullptr) return;
  info->rdPtr = Usable() ? Word(kReadWord) : 0;
  info->wrPtr = Usable() ? Word(kWriteWord) : 0;
  info->msgRead = msgRead;
  info->msgWritten = msgWritten;
  info->interrupts = interrupts;
}

int CIOPRingBuffer::NewMessageInterruptHandler(void* self) {
  CIOPRingBuffer* ring = static_cast<CIOPRingBuffer*>(self);
  if (ring->regAddr != 0) soc::Write32(ring->regAddr, ring->regValue);
  if (ring->timestamp != nullptr) {
    uint64_t const now = ring->timestamp();
    if (ring->interrupts != 0) {
      uint64_t const d = now - ring->last;
      uint32_t const held = d > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(d);
      if (held > ring->longest) {
        ring->longest = held;
      } else if (held < ring->shortest) {
        ring->shortest = held;
      }
    }
    ring->last = now;
  }
  if (ring->newMsgSema != 0) KS_ISRsignal(ring->newMsgSema);
  ++ring->interrupts;
  return 1;
}

int CIOPRingBuffer::Info() const {
  int n = CObject::Info();
  tOutputter out = Outputter();
  n += out("pBuffer is %p\n", static_cast<void*>(base));
  n += out("bufLen is %lu\n", static_cast<unsigned long>(bufLen));
  n += out("reader is %d\n", reader ? 1 : 0);
  n += out("peerNotifier is %p\n", static_cast<void*>(nullptr));
  n += out("newMsgSema is %lu\n", static_cast<unsigned long>(newMsgSema));
  n += out("isrHandle is %d\n", isrHandle);
  n += out("isrNbr is %d\n", isrNbr);
  n += out("regAddr is 0x%x regValue is 0x%x\n", static_cast<unsigned>(regAddr), regValue);
  n += out("count (0x%x 0x%x 0x%x)\n", msgRead, msgWritten, interrupts);
  n += out("TC %p int (0x%x 0x%x 0x%llu)\n", reinterpret_cast<void*>(timestamp), longest, shortest,
           static_cast<unsigned long long>(last));
  if (Usable()) {
    n += out("Read IOP_RINGBUFFER_VERSION is 0x%x\n", Word(kFormatWord));
    n += out("Read rdptr is 0x%x and wrptr is 0x%x\n", Word(kReadWord), Word(kWriteWord));
  }
  return n;
}
