#include "camera/shared_block.h"

#include "yomble/rtxc/shared_memory.h"

namespace {
void* ManagerMalloc(unsigned long bytes, uint32_t tag, CObject* owner, char const* who) {
  CSharedMemory* shared = CSharedMemory::instance;
  return shared ? shared->Malloc(bytes, tag, owner, nullptr, eCacheModeLegacy, who, 143) : nullptr;
}
void ManagerFree(void* memory, uint32_t tag) {
  if (CSharedMemory::instance) CSharedMemory::instance->Free(memory, tag);
}
CameraSharedAlloc gAlloc = &ManagerMalloc;
CameraSharedFree gFree = &ManagerFree;
}  // namespace

void CameraSetSharedMemory(CameraSharedAlloc alloc, CameraSharedFree release) {
  gAlloc = alloc ? alloc : &ManagerMalloc;
  gFree = release ? release : &ManagerFree;
}

void* CameraSharedMalloc(unsigned long bytes, uint32_t tag, CObject* owner, char const* who) {
  return bytes ? gAlloc(bytes, tag, owner, who) : nullptr;
}

void CameraSharedRelease(void* memory, uint32_t tag) {
  if (memory) gFree(memory, tag);
}
