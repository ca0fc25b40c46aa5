#include "yomble/rtxc/channel_startup.h"

#include <algorithm>

#include "bsp/heap.h"
#include "bsp/memory_map.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/logger_shared_buffer.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/logger_interprocessor.h"
#include "yomble/rtxc/shared_memory.h"

namespace {

uint32_t gLockState;  // the channel lock's saved interrupt state

void* Calloc(size_t count, size_t size) { return _yombleCalloc(count, size); }

}  // namespace

void YombleChannelsCreate(CObject* parent, uint64_t table, uint64_t sharedBase, uint64_t sharedSize, int priority) {
  // What an earlier life of the image left lived in a heap that is gone.
  CSharedMemory::instance = nullptr;
  CLoggerInterProcessor::instance = nullptr;
  IOProcessorInit(Calloc, _yombleFree, ChannelInterruptLock, ChannelInterruptUnlock, &gLockState, nullptr, nullptr);
  sMemoryLayout const* image = BSP_image_layout();
  const uint64_t base = std::max(sharedBase, image->sharedBase);
  const uint64_t end = std::min(sharedBase + sharedSize, image->sharedBase + image->sharedSize);
  IOProcessorWindowSet(base, end > base ? end - base : 0);
  RealChannelCreate(parent, yomble::boot::kChannels, table, false, priority);
}

void YombleChannelUsersCreate(CEnvironment* env) {
  env->ChannelMatching(RealChannelManagerTargetGet, RealChannelIndexTargetGet);
  new CSharedMemory("SharedMemoryManager", env, env->ChannelManagerGet("SHAREDMALLOC"),
                    env->ChannelIndexGet("SHAREDMALLOC"), 0);
}

void YombleLoggerBind() {
  CEnvironment* env = CEnvironment::instance;
  auto* terminal = new CLoggerInterProcessor(false);
  if (env && terminal) terminal->Channel(env->ChannelManagerGet("TERMINAL"), env->ChannelIndexGet("TERMINAL"));
}

void YombleLoggerSharedBufferBind(uint64_t logBase, uint64_t logSize, uint64_t entrySize) {
  if (!logBase) return;
  if (!IOProcessorRangeValid(logBase, logSize) || logSize > UINT32_MAX || entrySize > UINT32_MAX) {
    CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "log buffer %#zx (%#zx bytes) outside the shared window",
                   static_cast<size_t>(logBase), static_cast<size_t>(logSize));
    return;
  }
  auto* log = new CLoggerSharedBuffer(reinterpret_cast<void*>(logBase), static_cast<uint32_t>(logSize),
                                      static_cast<uint32_t>(entrySize));
  if (log && log->Valid()) return;
  delete log;
  CLogger::Error("ERR: ", YOMBLE_SOURCE_FILE, __LINE__, "log buffer of %zu bytes with %zu-byte entries refused",
                 static_cast<size_t>(logSize), static_cast<size_t>(entrySize));
}
