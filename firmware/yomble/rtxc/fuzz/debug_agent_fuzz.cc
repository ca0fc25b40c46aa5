// Debug-agent records of any content and size: every command runs or is
// refused, nothing is read or written outside the record, and a record of
// at least the header always gets a status. A handle field of 0x4F424A00 +
// n stands for the n-th object of a small tree, so the fuzzer also reaches
// the commands that need a live object.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/camera_board.h"
#include "bsp/heap.h"
#include "soc/bus.h"
#include "yomble/rtxc/debug_agent.h"

namespace {

constexpr uint32_t kObjectHandle = 0x4F424A00;

struct World {
  World() : heap(16 << 20) {
    _yombleHeapInit(heap.data(), heap.size());
    board.Attach(bus);
    soc::Bus::Install(&bus);
    objects[0] = CRoot::Instance();
    objects[1] = new CObject("camera", objects[0]);
    objects[2] = new CObject("isp", objects[1]);
    objects[3] = new CObject("stats", objects[2]);
    agent = new CDebugAgent("DEBUG AGENT", nullptr, 35, nullptr, 0);
  }
  std::vector<uint8_t> heap;
  soc::Bus bus;
  board::CameraBoard board;
  CObject* objects[4];
  CDebugAgent* agent;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static World world;
  if (size > 4096) return 0;
  std::vector<uint32_t> words(size / 4 + 1);
  std::memcpy(words.data(), data, size);
  uint8_t* record = reinterpret_cast<uint8_t*>(words.data());
  if (size >= 16) {
    uint32_t handle;
    std::memcpy(&handle, record + 12, 4);
    if ((handle & ~3u) == kObjectHandle) {
      handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(world.objects[handle & 3]));
      std::memcpy(record + 12, &handle, 4);
    }
  }
  uint16_t const unset = 0xEEEE;
  if (size >= 8) std::memcpy(record + 6, &unset, 2);
  uint32_t argument = 0;
  world.agent->Process(record, static_cast<uint32_t>(size), &argument);
  uint16_t status = unset;
  if (size >= 8) std::memcpy(&status, record + 6, 2);
  if (size >= 8 && status > 2) std::abort();
  return 0;
}
