// The flow graph of four channels as the tests and the benchmarks make it:
// the graph, the capture stand-in's filters taken from it, the back end,
// the common pools and the 3A filters; a channel of it; their tear-downs;
// and the ISP engine the graph's frames are processed on.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "bsp/heap.h"
#include "camera/fakes/capture.h"
#include "camera/fakes/stand_in_sensor.h"
#include "camera/image_flow.h"
#include "camera/isp_engine.h"
#include "camera/isp_hw_reg_config.h"

namespace camera::testing {

// The ISP engine as the board configuration makes it (before the graph):
// its memory from the heap, the register shadows' pools, the server and
// the request slots every client shares, with their shadows. The model's
// power domains are on from reset. A frame's algorithm control takes one
// of these slots and the video flow runs its engine job on it.
class EngineUp {
 public:
  static constexpr uint32_t kDepth = 16, kReserve = 8;
  EngineUp() {
    IspSetSharedMemory(&Memory, &MemoryFree);
    ok = CIspHWRegConfigWendo::Init(kDepth, kDepth);
    server = new CIspEngineServerWendo("IspEngServerWendo", nullptr, 46);
    ok = CIspEngineClientWendo::InitShared(kDepth - kReserve) && ok;
  }
  ~EngineUp() {
    CIspEngineClientWendo::DestroyShared();
    delete server;
    CIspHWRegConfigWendo::Destroy();
    IspSetSharedMemory(nullptr, nullptr);
  }
  EngineUp(EngineUp const&) = delete;
  EngineUp& operator=(EngineUp const&) = delete;
  static void* Memory(uint64_t bytes, uint32_t) { return _yombleMalloc(bytes ? bytes : 1); }
  static void MemoryFree(void* memory, uint32_t) { _yombleFree(memory); }
  bool ok = false;
  CIspEngineServerWendo* server = nullptr;
};

// The graph's own raw and statistics buffers (blocks tagged 'SRAW' and
// 'STAT') in memory the front end's model writes, where its DMA (the low 32
// bits of a buffer's address) reaches them, each block's room given back at
// its release; the graph's other blocks from the heap. `Alloc` and
// `Release` are the graph's shared-block hooks while one is `current`.
struct RawBufferMemory {
  static constexpr uint32_t kTagSRAW = 0x53524157, kTagSTAT = 0x53544154;
  explicit RawBufferMemory(size_t size) : bytes(size, 0xEE) { current = this; }
  ~RawBufferMemory() {
    if (current == this) current = nullptr;
  }
  // The model's view of [address, address + length), or null outside.
  uint8_t* At(uint64_t address, uint64_t length) {
    uint64_t const base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes.data()));
    if (address < base || address - base > bytes.size() || length > bytes.size() - (address - base)) return nullptr;
    return bytes.data() + (address - base);
  }
  static void* Alloc(unsigned long size, uint32_t tag, CObject*, int) {
    if ((tag != kTagSRAW && tag != kTagSTAT) || !current) return _yombleMalloc(size ? size : 1);
    // First fit between the blocks in use, 64-byte aligned.
    size_t at = 0;
    for (auto const& [offset, length] : current->blocks) {
      if (offset >= at + size) break;
      at = (offset + length + 63) & ~size_t{63};
    }
    if (at + size > current->bytes.size()) return nullptr;
    current->blocks[at] = size ? size : 1;
    return current->bytes.data() + at;
  }
  static void Release(void* block, uint32_t tag) {
    if (tag != kTagSRAW && tag != kTagSTAT) return _yombleFree(block);
    if (current && block)
      current->blocks.erase(static_cast<size_t>(static_cast<uint8_t*>(block) - current->bytes.data()));
  }
  std::vector<uint8_t> bytes;
  std::map<size_t, size_t> blocks;  // offset -> size of the blocks in use
  static inline RawBufferMemory* current = nullptr;
};

// The channels' cameras streaming through the capture stand-in (the
// stand-in sensor's configuration 2, raw images of `width` x `height` into
// memory `raw` hands out), the fakes' records cleared.
inline void CameraStreamsOn(RawBufferMemory& raw, uint16_t width, uint16_t height) {
  camera::fakes::Capture::Reset();
  camera::fakes::StandInSensorRegister();
  camera::fakes::Capture::cameraStream = true;
  camera::fakes::Capture::streamConfig = 2;
  camera::fakes::Capture::rawWidth = width;
  camera::fakes::Capture::rawHeight = height;
  RawBufferMemory::current = &raw;
  CImageFlow::sharedAlloc = RawBufferMemory::Alloc;
  CImageFlow::sharedRelease = RawBufferMemory::Release;
}

inline CImageFlowWendo* FlowGraphUp() {
  auto* flow = new CImageFlowWendo("Flow", nullptr, 60, nullptr, 4);
  camera::fakes::Capture::FiltersFrom(flow);
  flow->CreateProcessBackEnd();
  flow->Setup();
  flow->SetupAE();
  flow->SetupAWB();
  return flow;
}

// A channel set up as the stand-in controller sets it up: its filters,
// its capture's start on its pair's task, its pipes and pools, the host's
// metadata and preview pools, bound; and taken down again.
inline int FlowChannelUp(CImageFlowWendo* flow, unsigned long c, CBufferPool* meta, CBufferPool* preview) {
  flow->Init(c);
  flow->SetupHardware(c);
  flow->WaitHardware(c);
  flow->BindICMotionCapture(c);
  int const status = flow->ChannelSetup(c, 3);
  flow->BindDynamicBufferPool(c, 0, meta);
  flow->BindDynamicBufferPool(c, 1, preview);
  flow->Bind(c);
  return status;
}

inline void FlowChannelDown(CImageFlowWendo* flow, unsigned long c) {
  flow->Unbind(c);
  flow->BindDynamicBufferPool(c, 0, nullptr);
  flow->BindDynamicBufferPool(c, 1, nullptr);
  flow->ChannelTearDown(c);
  flow->TeardownHardware(c);
  flow->DeInit(c);
}

inline void FlowGraphDown(CImageFlowWendo* flow) {
  flow->TearDown();
  flow->DeleteProcessBackEnd();
  camera::fakes::Capture::FiltersFrom(nullptr);
  delete flow;
}

}  // namespace camera::testing
