// The back-end scaler's two microcontroller cores as their loader sees
// them: the warp core's program memory at 0x22BA40000 (4 KiB) with its
// control register at 0x22BA50008, the sensor core's at 0x22BA60000
// (16 KiB) with its control at 0x22BA70008. Writing 14 to a control holds
// the core in reset, 1 runs it; the model keeps every control write and,
// at each run, the program memory's words as the core starts from them.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace simcore {
class Core;
}
namespace soc {
class Device;
}

namespace isp {

class IspHardware;

class BesCores {
 public:
  static constexpr uint64_t kBase = 0x22BA40000ull, kSize = 0x40000;
  static constexpr unsigned kWarp = 0, kSensor = 1;
  static constexpr uint64_t kMemory[2] = {0x00000, 0x20000}, kControl[2] = {0x10008, 0x30008};
  static constexpr uint32_t kMemoryBytes[2] = {0x1000, 0x4000};
  static constexpr uint32_t kReset = 14, kRun = 1;

  struct Control {
    unsigned core = 0;
    uint32_t value = 0;
    uint64_t time = 0;
  };

  // Plugged into `hw`, so that the hardware's bus attachment attaches the
  // cores too; a bus the hardware is already attached to takes them as
  // `device()` at kBase.
  explicit BesCores(IspHardware& hw);
  ~BesCores();
  void Connect(simcore::Core* core);
  soc::Device& device();

  // Test side.
  std::vector<Control> Controls() const;
  void ClearControls();
  bool Running(unsigned core) const;
  // The program memory's words at the core's last run (empty before one).
  std::vector<uint32_t> StartedProgram(unsigned core) const;
  uint32_t MemoryWord(unsigned core, uint32_t byte) const;

 private:
  class Block;
  std::unique_ptr<Block> block_;
};

}  // namespace isp
