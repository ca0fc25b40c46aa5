// NBRKHeap: boundary-tag blocks, one free list in ascending size order
// (best fit, newest of equal sizes first), neighbours merged on release.
#include "nimbra/heap.h"

#include <cstring>

#include "nimbra/abort.h"

#define NBRK_ASSERT_FILE "heap.cpp"

namespace {

constexpr uint64_t kFree = 1;
constexpr uint64_t kPreviousFree = 2;
constexpr uint64_t kEndMarker = 32;

template <typename T>
bool isAligned(T value) {
  return (reinterpret_cast<uintptr_t>(value) & 7) == 0;
}

}  // namespace

// A block: its u64 header (size | flags); free blocks also hold the free
// list links after the header and their size again in their last 8 bytes.
struct NBRKHeap::Block {
  uint64_t header;
  Block* prev_free;
  Block* next_free;

  uint64_t size() const { return header & ~uint64_t{7}; }
  bool isFree() const { return (header & kFree) != 0; }
  bool isPreviousFree() const { return (header & kPreviousFree) != 0; }
  bool isUnlinked() const { return prev_free == nullptr && next_free == nullptr; }
  Block* getNext() const { return At(reinterpret_cast<uintptr_t>(this) + size()); }
  Block* getPrevious() const {
    uint64_t footer;
    memcpy(&footer, reinterpret_cast<const uint8_t*>(this) - 8, 8);
    return At(reinterpret_cast<uintptr_t>(this) - (footer & ~uint64_t{7}));
  }
  void writeFooter() { memcpy(reinterpret_cast<uint8_t*>(this) + size() - 8, &header, 8); }
  void setPreviousFree(bool on) { header = on ? (header | kPreviousFree) : (header & ~kPreviousFree); }
  void* payload() { return reinterpret_cast<uint8_t*>(this) + 8; }

  static Block* At(uint64_t address) { return reinterpret_cast<Block*>(address); }
  static Block* OfPayload(void* p) { return At(reinterpret_cast<uintptr_t>(p) - 8); }
};

NBRKHeap* gMemoryAllocator;

void NBRKHeap::insertFree(Block* block) {
  Block** link = &free_list_;
  Block* prev = nullptr;
  while (*link != nullptr && (*link)->size() < block->size()) {
    prev = *link;
    link = &(*link)->next_free;
  }
  block->prev_free = prev;
  block->next_free = *link;
  if (*link != nullptr) (*link)->prev_free = block;
  *link = block;
}

void NBRKHeap::unlinkFree(Block* block) {
  if (block->prev_free != nullptr) {
    block->prev_free->next_free = block->next_free;
  } else {
    free_list_ = block->next_free;
  }
  if (block->next_free != nullptr) block->next_free->prev_free = block->prev_free;
  block->prev_free = nullptr;
  block->next_free = nullptr;
}

void NBRKHeap::addToPool(uint64_t base, uint64_t size) {
  if (size < kMinPoolBlockSize || base + size < base) return;
  Pool* lower = nullptr;
  Pool* upper = nullptr;
  for (uint64_t i = 0; i < pool_count_; ++i) {
    Pool& p = pools_[i];
    if (base < p.base + p.size && p.base < base + size) return;  // overlaps
    if (p.base + p.size == base) lower = &p;
    if (base + size == p.base) upper = &p;
  }
  if (lower == nullptr && upper == nullptr && pool_count_ == kMaxPools) return;

  // The new free block runs from the lower pool's end marker (or the
  // region's first header) to the upper pool's first header (or a new end
  // marker), so adjacent pools join into one run of blocks.
  uint64_t start;
  uint64_t previous_free = 0;
  if (lower != nullptr) {
    start = ((lower->base + lower->size) & ~uint64_t{7}) - kEndMarker;
    previous_free = Block::At(start)->header & kPreviousFree;
  } else {
    start = ((base + 15) & ~uint64_t{7}) - 8;
  }
  uint64_t end;
  if (upper != nullptr) {
    end = ((upper->base + 15) & ~uint64_t{7}) - 8;
  } else {
    end = ((base + size) & ~uint64_t{7}) - kEndMarker;
    memset(reinterpret_cast<void*>(end), 0, kEndMarker);
  }
  Block* block = Block::At(start);
  block->header = (end - start) | previous_free;
  block->prev_free = nullptr;
  block->next_free = nullptr;

  if (lower != nullptr) {
    lower->size += size;
    if (upper != nullptr) {
      lower->size += upper->size;
      *upper = pools_[--pool_count_];
    }
  } else if (upper != nullptr) {
    upper->base = base;
    upper->size += size;
  } else {
    pools_[pool_count_++] = Pool{base, size};
  }
  total_size_ += size;
  release(block);
}

void* NBRKHeap::allocateBlock(uint64_t n) {
  if (n > UINT64_MAX - 16) return nullptr;
  uint64_t need = (n + 15) & ~uint64_t{7};
  if (need < kMinBlockSize) need = kMinBlockSize;
  Block* block = free_list_;
  while (block != nullptr && block->size() < need) block = block->next_free;
  if (block == nullptr) return nullptr;
  unlinkFree(block);
  Block* result;
  if (block->size() < need + kMinBlockSize) {
    block->header &= ~kFree;
    block->getNext()->setPreviousFree(false);
    result = block;
  } else {
    // The free remainder stays at the front; the tail is handed out.
    const uint64_t remainder = block->size() - need;
    block->header = remainder | kFree | (block->header & kPreviousFree);
    block->writeFooter();
    insertFree(block);
    result = Block::At(reinterpret_cast<uintptr_t>(block) + remainder);
    result->header = need | kPreviousFree;
    result->getNext()->setPreviousFree(false);
  }
  void* payload = result->payload();
  NBRK_ASSERT(isAligned(payload));
  return payload;
}

void NBRKHeap::release(Block* block) {
  NBRK_ASSERT(not block->getNext()->isPreviousFree());
  block->header |= kFree;
  block->prev_free = nullptr;
  block->next_free = nullptr;
  block->writeFooter();
  block->getNext()->setPreviousFree(true);

  Block* nextFree = block->getNext();
  if (nextFree->isFree()) {
    unlinkFree(nextFree);
    NBRK_ASSERT(nextFree->getNext()->isPreviousFree());
    NBRK_ASSERT(not nextFree->getNext()->isFree());
    Block* left = block;
    Block* right = nextFree;
    NBRK_ASSERT(left->isUnlinked() and right->isUnlinked());
    block->header += nextFree->size();
    block->writeFooter();
  }
  if (block->isPreviousFree()) {
    Block* previousFree = block->getPrevious();
    unlinkFree(previousFree);
    NBRK_ASSERT(not previousFree->isPreviousFree());
    Block* left = previousFree;
    Block* right = block;
    NBRK_ASSERT(left->isUnlinked() and right->isUnlinked());
    previousFree->header += block->size();
    previousFree->writeFooter();
    block = previousFree;
  }
  insertFree(block);
}

void NBRKHeap::releaseBlock(void* p) {
  Block* block = p != nullptr ? Block::OfPayload(p) : nullptr;
  NBRK_ASSERT(block != 0);
  NBRK_ASSERT(isAligned(block));
  Block* header = block;
  NBRK_ASSERT(not header->isFree());
  NBRK_ASSERT(not header->getNext()->isPreviousFree());
  release(block);
}

void* NBRKHeap::reallocateBlock(void* p, uint64_t n) {
  Block* block = Block::OfPayload(p);
  NBRK_ASSERT(isAligned(block));
  NBRK_ASSERT(not block->isFree());
  if (n >= UINT64_MAX - 15) return nullptr;  // no block can be that large
  uint64_t need = (n + 15) & ~uint64_t{7};
  if (need < kMinBlockSize) need = kMinBlockSize;
  if (block->size() < need) {
    Block* next = block->getNext();
    if (next->isFree() && block->size() + next->size() >= need) {
      unlinkFree(next);
      block->header += next->size();
      block->getNext()->setPreviousFree(false);
    } else {
      void* moved = allocateBlock(n);
      if (moved == nullptr) return nullptr;
      const uint64_t old_payload = block->size() - 8;
      memcpy(moved, p, n < old_payload ? n : old_payload);
      releaseBlock(p);
      return moved;
    }
  }
  if (block->size() >= need + kMinBlockSize) {
    const uint64_t excess = block->size() - need;
    block->header -= excess;
    Block* tail = block->getNext();
    tail->header = excess;
    release(tail);
  }
  return p;
}

uint64_t NBRKHeap::freeSize() const {
  uint64_t total = 0;
  for (const Block* b = free_list_; b != nullptr; b = b->next_free) total += b->size();
  return total;
}
