// The linear allocator, the profiling nodes and the truncated CRC-16.
#include "camera/linear_allocator.h"

#include <cstring>

#include "camera/shared_block.h"
#include "camera/system_utilities.h"
#include "yomble/logger.h"

#define ALLOC_ERR(...) CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, __VA_ARGS__)

CAllocatorLinear::CAllocatorLinear(unsigned long tg, Type ty) : type(ty), tag(tg) {}

CAllocatorLinear::~CAllocatorLinear() {
  // The caller's pointers filled in by allocate are not cleared here, so they must not be used
  // once the allocator is gone.
  deallocate();
  std::memset(offset, 0, sizeof offset);
  total = 0;
  count = 0;
}

// Records where to write an address later; no memory is taken until allocate. The size is rounded
// up, so 100 bytes at alignment 64 take 128 and the next request starts 128 further on. Returns 1
// on success and 0 on refusal.
int CAllocatorLinear::request(uint64_t* where, uint32_t size, uint32_t alignment) {
  if (!where || alignment == 0 || (alignment & (alignment - 1)) || count >= kMaxRequests) {
    ALLOC_ERR("allocator request refused: target %s, alignment %u, request %u of %u\n", where ? "set" : "null",
              alignment, count, kMaxRequests);
    return 0;
  }
  // Widened to 64 bits so that the sum cannot wrap and the mask does not clear the upper half. The
  // mask works just for powers of two, which is why others are refused above.
  uint64_t const rounded = (uint64_t{size} + alignment - 1) & ~(uint64_t{alignment} - 1);
  offset[count] = total;
  target[count] = where;
  ++count;
  total += rounded;
  return 1;
}

// An address of 0 nulls the targets, so after a failed allocate no caller is left with a stale
// pointer.
void CAllocatorLinear::WriteTargets(uint64_t address) const {
  for (uint32_t k = 0; k < count; ++k)
    if (target[k]) *target[k] = address ? address + offset[k] : 0;
}

int CAllocatorLinear::allocate() {
  // A block already held is kept, and the targets are not written again.
  if (base) return 1;
  void* block = nullptr;
  if (type == kHostShared && count && total <= 0xFFFFFFFFull)
    block = CameraSharedMalloc(static_cast<unsigned long>(total), kTag, nullptr, "CAllocator");
  // Network buffers come from the neural-accelerator client's port, in
  // memory the accelerator maps; the IPC index names the block in every call.
  if (type == kNeuralIpc && count && neuralIpcPort) {
    unsigned index = 0;
    block = neuralIpcPort->get(static_cast<unsigned long>(total), index);
    // deallocate needs this index to give the block back through the port.
    if (block) handle = static_cast<int32_t>(index);
  }
  if (!block) {
    if (count) ALLOC_ERR("allocator: %llu bytes for %u requests not granted\n", static_cast<unsigned long long>(total), count);
    WriteTargets(0);
    return 0;
  }
  base = reinterpret_cast<uint64_t>(block);
  WriteTargets(base);
  return 1;
}

int CAllocatorLinear::deallocate() {
  if (base && type == kHostShared) CameraSharedRelease(reinterpret_cast<void*>(base), 0);
  if (base && type == kNeuralIpc && neuralIpcPort)
    neuralIpcPort->put(reinterpret_cast<void*>(base), static_cast<unsigned>(handle));
  base = 0;
  handle = -1;
  // Forgets the targets, so memory must be requested again before a later allocate can fill in a
  // pointer. base is 0 by now, so a second call releases nothing.
  std::memset(target, 0, sizeof target);
  return 1;
}

int CProfileUtility::clear() {
  std::memset(nodes, 0, sizeof nodes);
  current = -1;
  return 0;
}

// The first name stays until clear. strncpy leaves a long name unterminated, hence the explicit
// end below.
void CProfileUtility::Name(sNode& n, char const* name) {
  if ((n.flags & kNamed) || !name) return;
  std::strncpy(n.name, name, kNameChars);
  n.name[kNameChars] = 0;
  n.flags |= kNamed;
}

int CProfileUtility::startNode(uint32_t node, char const* name) {
  if (node >= kNodes) return -1;
  sNode& n = nodes[node];
  n.start = IspTimeCodeGet();
  n.flags |= kRunning;
  Name(n, name);
  current = static_cast<int32_t>(node);
  return 0;
}

// Adds the time since the latest startNode of this node, so the two must be called in pairs;
// updateNode instead adds a value measured elsewhere.
int CProfileUtility::stopNode(uint32_t node) {
  if (node >= kNodes) return -1;
  sNode& n = nodes[node];
  n.count += 1;
  n.accumulated += IspTimeCodeGet() - n.start;
  n.flags &= static_cast<uint8_t>(~kRunning);
  return 0;
}

int CProfileUtility::updateNode(uint32_t node, char const* name, uint64_t value) {
  if (node >= kNodes) return -1;
  sNode& n = nodes[node];
  n.accumulated += value;
  n.count += 1;
  Name(n, name);
  return 0;
}

// XORs the whole words together and folds the halves; no polynomial is involved. The single word
// 0x12345678 gives 0x1234 ^ 0x5678 = 0x444C. The smaller of the two byte lengths counts, a tail
// shorter than 4 bytes is ignored, and null or too little data gives 0.
uint32_t CRC16Truncated(uint32_t const* data, unsigned long a, unsigned long b) {
  unsigned long const n = a < b ? a : b;
  if (n < 4 || !data) return 0;
  uint32_t x = 0;
  for (unsigned long k = 0; k < n / 4; ++k) x ^= data[k];
  return (x ^ (x >> 16)) & 0xFFFF;
}
