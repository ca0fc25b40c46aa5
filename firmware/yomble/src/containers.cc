#include "yomble/containers.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"

static_assert(sizeof(CMsgQueue::sEntry) <= CMsgQueue::kEntrySize);

// --- CFifo ---------------------------------------------------------------

CFifo::CFifo(unsigned long capacity_) : capacity(capacity_) {
  nodes = capacity ? static_cast<Node*>(_yombleCalloc(capacity, sizeof(Node))) : nullptr;
  if (!nodes) capacity = 0;
  for (unsigned long i = 0; i < capacity; ++i) {
    nodes[i].next = freeList;
    freeList = &nodes[i];
  }
}

CFifo::~CFifo() { _yombleFree(nodes); }

unsigned int CFifo::Put(void const* value) {
  Node* n = freeList;
  if (!n) return kYombleFail;
  freeList = n->next;
  n->next = nullptr;
  n->value = value;
  if (tail)
    tail->next = n;
  else
    head = n;
  tail = n;
  count++;
  return 0;
}

void* CFifo::Get() {
  Node* n = head;
  if (!n) return nullptr;
  head = n->next;
  if (!head) tail = nullptr;
  void* value = const_cast<void*>(n->value);
  n->next = freeList;
  freeList = n;
  count--;
  return value;
}

void* CFifo::PeekByIndex(unsigned long index) const {
  Node* n = head;
  for (unsigned long i = 0; n && i < index; ++i) n = n->next;
  return n ? const_cast<void*>(n->value) : nullptr;
}

void CFifo::Flush() {
  while (count) {
    if (Get() == nullptr) break;
  }
}

void* CList::RemoveByIndex(unsigned long index) {
  Node* prev = nullptr;
  Node* n = head;
  for (unsigned long i = 0; n && i < index; ++i) {
    prev = n;
    n = n->next;
  }
  if (!n) return nullptr;
  (prev ? prev->next : head) = n->next;
  if (tail == n) tail = prev;
  void* value = const_cast<void*>(n->value);
  n->next = freeList;
  freeList = n;
  count--;
  return value;
}

// --- CPool ---------------------------------------------------------------

namespace {

// The handed-out marks of the pools: one bit per block or index.
bool IsOut(uint8_t const* out, unsigned long i) { return (out[i / 8] >> (i % 8)) & 1; }
void MarkOut(uint8_t* out, unsigned long i, bool value) {
  uint8_t const bit = static_cast<uint8_t>(1u << (i % 8));
  out[i / 8] = value ? (out[i / 8] | bit) : (out[i / 8] & ~bit);
}

}  // namespace

CPool::CPool(int count_, unsigned long blockSize, unsigned long alignment)
    : CFifo(count_ > 0 ? static_cast<unsigned long>(count_) : 0), allocation(nullptr), stride(0), blocks(0) {
  if (alignment == 0) alignment = 1;
  if (blockSize > ~0ul - alignment) return;
  stride = (blockSize + alignment - 1) / alignment * alignment;
  unsigned long total;
  if (__builtin_mul_overflow(Capacity(), stride + alignment - 1, &total)) return;
  allocation = Capacity() ? _yombleCalloc(1, total) : nullptr;
  out = allocation ? static_cast<uint8_t*>(_yombleCalloc((Capacity() + 7) / 8, 1)) : nullptr;
  if (!out) {
    _yombleFree(allocation);
    allocation = nullptr;
    return;
  }
  first = (reinterpret_cast<uintptr_t>(allocation) + alignment - 1) / alignment * alignment;
  blocks = Capacity();
  for (unsigned long k = 0; k < blocks; ++k) CFifo::Put(reinterpret_cast<void*>(first + k * stride));
}

CPool::~CPool() {
  while (Count()) CFifo::Get();
  _yombleFree(allocation);
  _yombleFree(out);
}

void* CPool::Get() {
  void* b = CFifo::Get();
  if (!b) return nullptr;
  MarkOut(out, (reinterpret_cast<uintptr_t>(b) - first) / stride, true);
  balance--;
  return b;
}

unsigned int CPool::Return(void const* block) {
  uintptr_t a = reinterpret_cast<uintptr_t>(block);
  if (!blocks || a < first || (a - first) % stride || (a - first) / stride >= blocks) return kYombleFail;
  unsigned long const k = (a - first) / stride;
  if (!IsOut(out, k)) return kYombleFail;
  unsigned int r = CFifo::Put(block);
  if (r != 0) return r;
  MarkOut(out, k, false);
  balance++;
  return 0;
}

// --- CIndexPool ----------------------------------------------------------

CIndexPool::CIndexPool(unsigned long size_) : CFifo(size_), size(Capacity()) {
  dbgLevel = kDbgLevelError;
  out = size ? static_cast<uint8_t*>(_yombleCalloc((size + 7) / 8, 1)) : nullptr;
  if (!out) size = 0;
  Reset();
}

CIndexPool::~CIndexPool() { _yombleFree(out); }

void CIndexPool::Reset() {
  while (Count()) CFifo::Get();
  for (unsigned long i = 0; i < size; ++i) {
    CFifo::Put(reinterpret_cast<void*>(i + 1));
    MarkOut(out, i, false);
  }
  handedOut = 0;
}

long CIndexPool::Get() {
  void* v = CFifo::Get();
  if (!v) return -1;
  long index = static_cast<long>(reinterpret_cast<uintptr_t>(v) - 1);
  MarkOut(out, index, true);
  handedOut++;
  return index;
}

unsigned int CIndexPool::Return(unsigned long index) {
  if (index == ~0ul) {
    YOMBLE_ERR(dbgLevel, "Invalid Index\n");
    return kYombleFail;
  }
  if (index >= size) {
    YOMBLE_ERR(dbgLevel, "index exceed the entries range : %zu %zu\n", index, size);
    return kYombleFail;
  }
  if (!IsOut(out, index)) {
    YOMBLE_ERR(dbgLevel, "index already free : %zu\n", index);
    return kYombleFail;
  }
  if (CFifo::Put(reinterpret_cast<void*>(index + 1)) != 0) return kYombleFail;
  MarkOut(out, index, false);
  handedOut--;
  return 0;
}

// --- CMsgQueue -----------------------------------------------------------

CMsgQueue::CMsgQueue(CPool* pool_, void* owner_, unsigned long depth) : CFifo(depth), pool(pool_), owner(owner_) {}

unsigned int CMsgQueue::Queue(sEntry* e) {
  if (CFifo::Put(e) == 0) return 0;
  Release(e);
  return kYombleFail;
}

unsigned int CMsgQueue::Put(unsigned long id, unsigned long n, CBuffer** buffers, unsigned long extraSize,
                            void const* extra) {
  if (n > kBuffers || extraSize > kExtraData || (n && !buffers) || (extraSize && !extra)) return kYombleFail;
  auto* e = pool ? static_cast<sEntry*>(pool->Get()) : nullptr;
  if (!e) return kYombleFail;
  e->type = eCListMsgBuffRef;
  e->id = id;
  e->ref.count = n;
  for (unsigned long i = 0; i < kBuffers; ++i) e->ref.buffers[i] = i < n ? buffers[i] : nullptr;
  e->ref.extraSize = extraSize;
  if (extraSize) std::memcpy(e->ref.extra, extra, extraSize);
  return Queue(e);
}

unsigned int CMsgQueue::Put(unsigned long id, unsigned long size, void const* data, Callback callback) {
  if (size > kCmdData || (size && !data)) return kYombleFail;
  auto* e = pool ? static_cast<sEntry*>(pool->Get()) : nullptr;
  if (!e) return kYombleFail;
  e->type = eCListMsgCmd;
  e->id = id;
  e->cmd.size = size;
  if (size) std::memcpy(e->cmd.data, data, size);
  e->cmd.callback = callback;
  return Queue(e);
}

unsigned int CMsgQueue::Put(sEntry const* entry) { return entry ? CFifo::Put(entry) : kYombleFail; }

CMsgQueue::sEntry* CMsgQueue::Get(eCListMsgCmdType* type) {
  auto* e = static_cast<sEntry*>(CFifo::Get());
  if (e && type) *type = e->type;
  return e;
}

CMsgQueue::sEntry* CMsgQueue::GetIf(eCListMsgCmdType type) {
  auto* e = static_cast<sEntry*>(CFifo::PeekByIndex(0));
  if (!e || e->type != type) return nullptr;
  return static_cast<sEntry*>(CFifo::Get());
}

CMsgQueue::sEntry* CMsgQueue::GetCmd() { return GetIf(eCListMsgCmd); }
CMsgQueue::sEntry* CMsgQueue::GetBuffRef() { return GetIf(eCListMsgBuffRef); }

CMsgQueue::sEntry* CMsgQueue::PeekByIndex(unsigned long index) const {
  return index < Count() ? static_cast<sEntry*>(CFifo::PeekByIndex(index)) : nullptr;
}

void CMsgQueue::ProcessCmd() {
  while (auto* e = static_cast<sEntry*>(CFifo::Get())) {
    if (e->type == eCListMsgCmd && e->cmd.callback) e->cmd.callback(owner, e->id, e->cmd.size, e->cmd.data);
    Release(e);
  }
}

void CMsgQueue::Release(sEntry* entry) {
  if (pool && entry) pool->Return(entry);
}

// --- CInterruptBuffer ----------------------------------------------------

CInterruptBuffer::CInterruptBuffer(char const* name, CObject* parent, unsigned int depth)
    : CObject(name, parent), length(uint64_t{depth} + 1) {
  ring = static_cast<uint8_t*>(_yombleCalloc(length, kRecordSize));
  if (!ring) length = 0;
}

CInterruptBuffer::~CInterruptBuffer() { _yombleFree(ring); }

int CInterruptBuffer::Info() const {
  int n = CObject::Info();
  return n + Outputter()("  Depth(%zu) NodeBuf(0x%08x) wr(%u) rd(%u) rdCnt(%u) wrCnt(%u) errCode(0x%x) \n",
                         static_cast<size_t>(length), static_cast<unsigned>(reinterpret_cast<uintptr_t>(ring)),
                         static_cast<unsigned>(writeIndex), static_cast<unsigned>(readIndex), readCount,
                         writeCount, errorCode);
}

// --- CFile ---------------------------------------------------------------

int CFile::Print(char const* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0 || n >= remaining) {
    va_end(args);
    return 0;
  }
  std::vsnprintf(position, static_cast<size_t>(remaining), format, args);
  va_end(args);
  position += n;
  remaining -= n;
  return n;
}
