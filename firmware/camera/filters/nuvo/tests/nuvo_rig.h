// The neural-accelerator client on a test kernel with the program server's
// stand-in at the far end of endpoint 0. The stand-in runs on the test's
// side between kernel steps, on the kernel's virtual time: each Step lets
// one tick pass, lets the peer read and answer what the client wrote, and
// rings the client's doorbell (an interrupt line that signals the media
// bus's read semaphore) when the peer wrote.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/nuvo_client.h"
#include "host/neural/program_peer.h"
#include "kernel_harness.h"

namespace nuvotest {

// Shared blocks by handle, the same bytes on both ends.
class HostMemory : public CDMediaBusMemory {
 public:
  void* Malloc(unsigned long size, uint32_t* handle) override;
  void Free(void* address) override { frees.push_back(address); }
  void* Remap(uint32_t handle, unsigned long* size) override;
  void UnRemap(void* address) override { unmaps.push_back(address); }
  uint8_t* Block(uint32_t handle, uint64_t* size);

  std::map<uint32_t, std::vector<uint8_t>> blocks;
  std::vector<void*> frees, unmaps;
  uint32_t next = 0x40;
  bool refuse = false;
};

yomble::testing::KernelCounts Counts();

struct Rig {
  static constexpr unsigned kDoorbellLine = 300;
  static constexpr size_t kRing = 16384;

  explicit Rig(yomble::testing::KernelHarness& h);
  ~Rig();
  // In the kernel: the client made (and the pools it needs).
  void Make();
  // In the kernel: endpoint 0 set over the two rings.
  uint32_t LinkUp();
  // On the test's side: `ticks` ticks, the peer served after each.
  void Step(int ticks = 1);
  // Runs `fn` on the kernel's work task and steps until it has finished
  // (at most `ticks`); false when it had not.
  bool DoAndWait(std::function<void()> fn, int ticks = 50);
  void Ring();
  uint64_t Addr(std::vector<uint8_t>& v) { return reinterpret_cast<uintptr_t>(v.data()); }
  std::string Log();

  // The face detector's program as the tests script it: input, output and
  // scratch buffers.
  static host::neural::ProgramPeer::Program FaceProgram();

  yomble::testing::KernelHarness& h;
  HostMemory memory;
  std::vector<uint8_t> toCamera = std::vector<uint8_t>(kRing), fromCamera = std::vector<uint8_t>(kRing);
  std::unique_ptr<host::neural::ProgramPeer> peer;
  CNuvoClient* client = nullptr;
  uint64_t nowUs = 0;
  uint64_t usPerTick = 1000;
};

}  // namespace nuvotest
