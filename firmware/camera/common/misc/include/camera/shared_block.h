// Host-shared memory for the camera's small utilities (the memory dump, the
// linear allocator): the image's shared-memory manager by default; tests
// install their own allocator.
#pragma once

#include <cstdint>

class CObject;

using CameraSharedAlloc = void* (*)(unsigned long bytes, uint32_t tag, CObject* owner, char const* who);
using CameraSharedFree = void (*)(void* memory, uint32_t tag);
// Installs an allocator and its release; nulls restore the shared-memory
// manager's.
void CameraSetSharedMemory(CameraSharedAlloc alloc, CameraSharedFree release);
// A block of `bytes`, or null (no manager, the host refused).
void* CameraSharedMalloc(unsigned long bytes, uint32_t tag, CObject* owner, char const* who);
void CameraSharedRelease(void* memory, uint32_t tag);
