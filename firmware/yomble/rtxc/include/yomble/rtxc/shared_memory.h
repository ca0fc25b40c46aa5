// The shared-memory manager: memory both the firmware and the host reach
// is allocated by the host. Requests go on the "SHAREDMALLOC" channel, one
// at a time; the host answers in the same slot, and a block it grants is
// wired into the firmware's address space. Every request carries a
// four-character tag naming its use ('CCMD' = 0x43434D44).
//
// A block the host grants is taken only when it lies inside the shared
// window over the size asked (a remap: the size the host gives); address 0
// is the host's refusal, and a block outside the window is refused and
// logged, as is an answer the firmware did not ask for.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/object.h"

class CChannelManager;

enum eCacheMode : int { eCacheModeLegacy = 0, eCacheModePacked = 1 };

class CSharedMemory : public CObject {
 public:
  static constexpr uint32_t kTagLog = 0x004C4F47;  // "LOG"

  CSharedMemory(char const* name, CObject* parent, CChannelManager* manager, unsigned long index,
                uint64_t simPhysicalBase);
  ~CSharedMemory() override;

  void* Malloc(unsigned long size, uint32_t tag, CObject* owner, uint32_t* handle, int cacheMode, char const* file,
               unsigned long line);
  void Free(void* address, uint32_t tag);
  void* Remap(uint32_t handle, unsigned long* size, CObject* owner, char const* file, unsigned long line);
  void UnRemap(void* address, uint32_t tag);
  // The same requests, polling for the answer instead of waiting for the
  // doorbell (usable before interrupts and the tick run).
  void* MallocSynchronous(unsigned long size, uint32_t tag);
  void FreeSynchronous(void* address);

  // The request word of an allocation: 0, or -1 (word = the tag) when the
  // form cannot encode it.
  static int EncodeLegacy(uint32_t tag, uint32_t* word, int cacheMode);
  static int Encode5bPacking(uint32_t tag, uint32_t* word, int cacheMode);
  static void Signal(void* semaphore);

  using CObject::Info;
  int Info() const override;
  uint64_t Allocations() const { return allocations; }
  uint64_t Outstanding() const { return outstanding; }

  static CSharedMemory* instance;
  static int (*const encode_handler[2])(uint32_t, uint32_t*, int);

 private:
  struct sAnswer {
    uint32_t address, size, argument;
  };
  // Sends one request and takes its answer, waiting on the doorbell or
  // polling; false when the channel refused the request.
  bool Exchange(uint32_t address, uint32_t size, uint32_t argument, bool poll, sAnswer* answer);
  void* Grant(sAnswer const& a, uint64_t wanted, unsigned long line);
  void Release(void* address, bool poll);

  CChannelManager* manager;
  IOProcessorChannel* handle = nullptr;
  SEMA answer = 0;
  RESOURCE mutex = 0;
  uint64_t allocations = 0, outstanding = 0;
  uint64_t simPhysicalBase;
};
