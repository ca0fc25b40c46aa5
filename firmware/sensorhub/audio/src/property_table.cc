// The property table (node.h): 17 buckets over an identity hash, a
// one-entry cache, descriptors from the table's pool and then from the
// heap ten at a time.
#include <cstring>

#include "audio/node.h"
#include "nimbra/abort.h"
#include "nimbra/heap.h"

namespace lumbre {

namespace {
constexpr const char* kFile = "VelmorLUMBREAudioPropertyTable";
}

// The memory comes back zeroed; running out of it aborts instead of returning an error.
PropertyListener* VelmorLUMBREAudioPropertyTable::allocateListener() {
  auto* l = static_cast<PropertyListener*>(NBRK_calloc(1, sizeof(PropertyListener)));
  if (l == nullptr) NBRK_abort("CXXnew:%zu", sizeof(PropertyListener));
  return l;
}

// Tries the last descriptor found, then walks the id's bucket. Takes no lock itself, although it
// changes last_found_, so even a lookup needs the caller to keep others out.
PropertyDescriptor* VelmorLUMBREAudioPropertyTable::findDescriptor(uint32_t id) {
  PropertyDescriptor* d = last_found_;
  if (d != nullptr && d->id == id) return d;
  for (d = buckets_[id % kBuckets]; d != nullptr && d->id != id; d = d->next) {
  }
  // A miss stores null here, which simply turns the cache off until the next hit or add.
  last_found_ = d;
  return d;
}

// Returns the existing descriptor for id or links a new one with read and write access. Ids 3 and
// 20 both land in bucket 3, since 20 % 17 is 3.
PropertyDescriptor* VelmorLUMBREAudioPropertyTable::add(uint32_t id) {
  PropertyDescriptor* d = findDescriptor(id);
  if (d != nullptr) return d;
  if (left_ == 0) {
    LUMBRE_log(kFile, __LINE__, "Allocating %d PropertyDescriptor", int(kGrowth));
    // The old pool's entries stay linked in the buckets, so replacing pool_ leaves earlier
    // descriptor pointers valid. Zeroed memory matters: the chain walks stop at a null next.
    pool_ = static_cast<PropertyDescriptor*>(NBRK_calloc(kGrowth, sizeof(PropertyDescriptor)));
    if (pool_ == nullptr) NBRK_abort("CXXnew[]:%zu", size_t{kGrowth} * sizeof(PropertyDescriptor));
    left_ = kGrowth;
  }
  // Entries are handed out from the end, so a fresh block of ten starts with index 9.
  d = &pool_[--left_];
  d->id = id;
  d->access = kReadWrite;
  PropertyDescriptor** tail = &buckets_[id % kBuckets];
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = d;
  last_found_ = d;
  return d;
}

// For callers that do not hold lock_; addUnlocked is the same operation without taking it.
PropertyDescriptor* VelmorLUMBREAudioPropertyTable::findOrAddDescriptor(uint32_t id) {
  LumbreLocked hold(&lock_);
  return add(id);
}

PropertyDescriptor* VelmorLUMBREAudioPropertyTable::addUnlocked(uint32_t id) { return add(id); }

// Adds the descriptor if the id is new. A listener already on the list is accepted with kSuccess
// and not added twice, so it keeps its place.
uint32_t VelmorLUMBREAudioPropertyTable::registerListener(uint32_t id, uint32_t listener) {
  LumbreLocked hold(&lock_);
  PropertyDescriptor* d = add(id);
  // tail points at the link to fill rather than at a node, so an empty list and a long one are
  // handled alike.
  PropertyListener** tail = &d->listeners;
  for (; *tail != nullptr; tail = &(*tail)->next) {
    if ((*tail)->id == listener) return kSuccess;
  }
  PropertyListener* l = allocateListener();
  if (l == nullptr) return kGeneralFailure;
  l->id = listener;
  l->next = nullptr;
  *tail = l;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioPropertyTable::descriptorCount() const {
  uint32_t n = 0;
  for (const PropertyDescriptor* head : buckets_) {
    for (const PropertyDescriptor* d = head; d != nullptr; d = d->next) ++n;
  }
  return n;
}

// Shows how evenly the ids spread: 1, 18 and 35 share bucket 1 and give a chain of 3.
uint32_t VelmorLUMBREAudioPropertyTable::longestChain() const {
  uint32_t most = 0;
  for (const PropertyDescriptor* head : buckets_) {
    uint32_t n = 0;
    for (const PropertyDescriptor* d = head; d != nullptr; d = d->next) ++n;
    if (n > most) most = n;
  }
  return most;
}

// Stores the pointer without copying, so the buffer must outlive the descriptor. Size and capacity
// are 16 bits wide; 65536 would turn into 0, hence the abort above 0xFFFF.
void bindData(PropertyDescriptor* d, void* data, uint64_t size, uint8_t access) {
  if (size > 0xFFFF) NBRK_abort("audio panic.. cond fail: dataSize > std::numeric_limits<uint16_t>::max()");
  d->kind = kDataType;
  d->access = access;
  d->size = static_cast<uint16_t>(size);
  d->capacity = static_cast<uint16_t>(size);
  d->data = static_cast<uint8_t*>(data);
}

// Copies into the bound buffer, or into the descriptor's own value when no buffer is bound. After
// writing 8 bytes to a 32-byte buffer, size is 8 and a read returns 8, while capacity stays 32.
uint32_t SetPropertyData(PropertyDescriptor* d, const void* data, uint64_t size) {
  if (d->access != kReadWrite) {
    LUMBRE_log(kFile, __LINE__, "this->access != kReadWrite");
    return kAccessRefused;
  }
  if (d->kind == kDataType && d->data != nullptr) {
    // Measured against the bound buffer, not the last write: a short write
    // leaves room for a full one later.
    if (size > d->capacity) {
      LUMBRE_log(kFile, __LINE__, "dataSize(%zu) > size(%hu)", static_cast<size_t>(size), d->capacity);
      return kSizeRefused;
    }
    std::memcpy(d->data, data, size);
    d->size = static_cast<uint16_t>(size);
    return kSuccess;
  }
  if (size != 4) {
    LUMBRE_log(kFile, __LINE__, "kDataType with valuePtr == nullptr");
    return kSizeRefused;
  }
  uint32_t v;
  std::memcpy(&v, data, 4);
  d->value = v;
  return kSuccess;
}

// Refuses only kUninitialized, so a property that cannot be written can still be read. On success
// *inout_size becomes the number of bytes copied.
uint32_t GetPropertyData(PropertyDescriptor* d, void* out, uint64_t* inout_size) {
  if (d->access == kUninitialized) {
    LUMBRE_log(kFile, __LINE__, "this->access == kUninitialized");
    return kAccessRefused;
  }
  if (d->kind == kDataType && d->data != nullptr) {
    if (*inout_size < d->size) {
      LUMBRE_log(kFile, __LINE__, "dataSize(%d) < size(%d)", int(*inout_size), int(d->size));
      *inout_size = 0;
      return kSizeRefused;
    }
    std::memcpy(out, d->data, d->size);
    *inout_size = d->size;
    return kSuccess;
  }
  // With no buffer bound, the answer is the low 32 bits of value, so the caller needs room for
  // four bytes.
  if (*inout_size <= 3) return kAccessRefused;
  const auto v = static_cast<uint32_t>(d->value);
  std::memcpy(out, &v, 4);
  *inout_size = 4;
  return kSuccess;
}

}  // namespace lumbre
