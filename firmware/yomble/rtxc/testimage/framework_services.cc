#include "framework_services.h"

#include <cstring>

#include "yomble/rtxc/media_bus_commands.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool_manager.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/debug_agent.h"
#include "yomble/rtxc/environment.h"

using namespace yomble::mbus;

namespace {

constexpr uint32_t kRefused = 0xFFFFFFFF;
constexpr unsigned long kPoolCapacity = 31;
constexpr uint32_t kRecycleAll = 2;

uint32_t Word(uint64_t address) { return static_cast<uint32_t>(address); }

// The pool a host command names, or null.
CBufferPoolDynamic* Pool(sFrameworkServices const& s, uint32_t id) {
  if (id == kFramesPoolId) return s.frames;
  if (id == kRecyclePoolId) return s.recycled;
  return nullptr;
}

// A frame of `bytes` bytes of `fill` in the next host buffer of a pool,
// released at once: back into the pool or to the host by the pool's mode.
uint32_t Frame(sFrameworkServices const& s, uint32_t* w) {
  CBufferPoolDynamic* pool = Pool(s, w[2]);
  if (!pool || w[3] > kFrameSize) return kRefused;
  CBuffer* frame = pool->Get(0);
  if (!frame) {
    CLogger::Print("SERVICES: no host buffer in pool %u for a frame\n", w[2]);
    return kRefused;
  }
  std::memset(frame->Data(0), static_cast<int>(w[4] & 0xFF), w[3]);
  frame->PayloadSet(w[3]);
  w[5] = Word(frame->Address(0));
  CLogger::Print("SERVICES: frame of %u bytes in host buffer %#x of pool %u, released\n", w[3], w[5], w[2]);
  frame->Release(false, false);
  w[6] = static_cast<uint32_t>(s.manager->InFlight(w[2]));
  return 0;
}

// `count` host buffers handed back to the host in one give, sent once the
// last of them is released.
uint32_t Give(sFrameworkServices const& s, uint32_t* w) {
  uint32_t const count = w[2];
  if (count == 0 || count > bufexchange::kMaxDescriptors || w[7] > bufexchange::kMaxUser) return kRefused;
  CBuffer* buffers[bufexchange::kMaxDescriptors] = {};
  uint32_t taken = 0;
  while (taken < count && (buffers[taken] = s.frames->Get(0)) != nullptr) ++taken;
  uint32_t result = kRefused;
  if (taken == count &&
      s.manager->GiveAccessToHost(w[3], count, buffers, w[7], reinterpret_cast<uint8_t const*>(w) + kTextOffset) == 0) {
    w[4] = Word(buffers[0]->Address(0));
    CLogger::Print("SERVICES: give of %u buffer(s), pin %u\n", count, w[3]);
    result = 0;
  } else {
    CLogger::Print("SERVICES: give of %u buffer(s) refused, %u in the pool\n", count, taken);
  }
  for (uint32_t i = 0; i < taken; ++i) buffers[i]->Release(false, false);
  return result;
}

}  // namespace

sFrameworkServices FrameworkServicesStart(CEnvironment* env, unsigned long frames, unsigned long recycled) {
  auto* bundle = new CBundle(2, 4, 1024, "isp-dump", 8);
  uint32_t const regs = bundle->CreateDir("regs", 4, bundle->CreateDir("isp", 3, 0));
  uint32_t const bank = bundle->CreateFile("bank0", 5, 64, regs, 0);
  bundle->WriteFile(bank, 16, "CTRL=0x00000011\n", 0, 1);
  new CDebugAgent("DEBUG AGENT", env, 35, env->ChannelManagerGet("DEBUG"), env->ChannelIndexGet("DEBUG"));
  auto* manager = new CBufferPoolDynamicManagerSynch("PoolMan", env, 20, env->ChannelManagerGet("BUF_H2T"),
                                                     env->ChannelIndexGet("BUF_H2T"), env->ChannelManagerGet("BUF_T2H"),
                                                     env->ChannelIndexGet("BUF_T2H"), kPoolCapacity, true);
  uint32_t const size = kFrameSize, alignment = 64, stride = 0;
  auto pool = [&](char const* name, long id, unsigned long count) {
    return new CBufferPoolDynamic(name, env, manager, false, id, count, 1, &size, &alignment, &stride, true, true,
                                  false, false);
  };
  CBufferPoolDynamic* recycling = nullptr;
  if (recycled != 0) {
    recycling = pool("recycled", kRecyclePoolId, recycled);
    manager->Recycle(kRecyclePoolId, kRecycleAll);
  }
  return {bundle, manager, pool("frames", kFramesPoolId, frames), recycling};
}

bool FrameworkServicesCommand(sFrameworkServices const& s, uint32_t* w, uint32_t* result) {
  switch (w[0]) {
    case kFrame: *result = Frame(s, w); return true;
    case kGiveFrames: *result = Give(s, w); return true;
    case kDump:
      if (!s.bundle->Usable()) {
        *result = kRefused;
        return true;
      }
      s.bundle->FlushAll();
      w[2] = Word(reinterpret_cast<uintptr_t>(s.bundle->Block()));
      w[3] = s.bundle->BlockSize();
      *result = 0;
      return true;
  }
  return false;
}
