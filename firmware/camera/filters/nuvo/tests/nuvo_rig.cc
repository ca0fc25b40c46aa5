#include "nuvo_rig.h"

#include <gtest/gtest.h>

#include "capture.h"
#include "host/yomble/ring_host.h"
#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/rtxc/rtxc_port.h"

namespace nuvotest {

void* HostMemory::Malloc(unsigned long size, uint32_t* handle) {
  if (refuse) return nullptr;
  *handle = next++;
  blocks[*handle].assign(size, 0);
  return blocks[*handle].data();
}

void* HostMemory::Remap(uint32_t handle, unsigned long* size) {
  auto it = blocks.find(handle);
  if (it == blocks.end()) return nullptr;
  *size = it->second.size();
  return it->second.data();
}

uint8_t* HostMemory::Block(uint32_t handle, uint64_t* size) {
  auto it = blocks.find(handle);
  if (it == blocks.end()) return nullptr;
  *size = it->second.size();
  return it->second.data();
}

yomble::testing::KernelCounts Counts() {
  yomble::testing::KernelCounts c;
  c.semaphores = 128;
  c.signals = 32;
  c.timers = 16;
  c.tasks = 24;
  return c;
}

Rig::Rig(yomble::testing::KernelHarness& harness) : h(harness) {
  yomble::testing::CaptureLogger();
  yomble::testing::Clear();
  EXPECT_TRUE(host::yomble::RingInitialise(toCamera.data(), toCamera.size()));
  EXPECT_TRUE(host::yomble::RingInitialise(fromCamera.data(), fromCamera.size()));
  peer = std::make_unique<host::neural::ProgramPeer>(
      fromCamera.data(), fromCamera.size(), toCamera.data(), toCamera.size(),
      [this](uint32_t handle, uint64_t* size) { return memory.Block(handle, size); });
  h.OnLine([this](int line) {
    if (line == static_cast<int>(kDoorbellLine) && client && client->Bus())
      KS_ISRsignal(client->Bus()->EndpointSemaphore(0));
  });
}

Rig::~Rig() {
  if (client) h.Do([this] { delete client; });
}

void Rig::Make() {
  usPerTick = 1000000ull / rtxc_timer_ticks_per_second();
  uint64_t const low = std::min(Addr(toCamera), Addr(fromCamera));
  uint64_t const high = std::max(Addr(toCamera), Addr(fromCamera)) + kRing;
  IOProcessorWindowSet(low, high - low);
  client = new CNuvoClient("NuvoClient", nullptr, 50, &memory);
}

uint32_t Rig::LinkUp() {
  return client->IpcEndpointSet(0, Addr(toCamera), kRing, Addr(fromCamera), kRing, 0, 0, 0xFFFFFFFF, 0, 0);
}

void Rig::Ring() {
  h.core.RaiseLine(kDoorbellLine);
  h.core.Run();
}

void Rig::Step(int ticks) {
  for (int i = 0; i < ticks; ++i) {
    // What the client wrote during the last tick is read at its end.
    if (peer->Poll(nowUs)) Ring();
    h.Tick(1);
    nowUs += usPerTick;
    if (peer->Poll(nowUs)) Ring();
  }
}

bool Rig::DoAndWait(std::function<void()> fn, int ticks) {
  // Kept alive by the work itself when it has not finished in time.
  auto done = std::make_shared<bool>(false);
  h.Do([done, fn] {
    fn();
    *done = true;
  });
  for (int i = 0; i < ticks && !*done; ++i) Step(1);
  return *done;
}

std::string Rig::Log() { return yomble::testing::Snapshot(); }

host::neural::ProgramPeer::Program Rig::FaceProgram() {
  host::neural::ProgramPeer::Program p;
  p.version = 0x030D0000;
  p.io = {{nuvo::kIoInput, 65536}, {nuvo::kIoOutput, 7168}, {nuvo::kIoScratch, 4096}};
  p.programId = 3;
  p.processId = 9;
  for (int i = 0; i < 7168; ++i) p.output.push_back(static_cast<uint8_t>(i * 7));
  return p;
}

}  // namespace nuvotest
