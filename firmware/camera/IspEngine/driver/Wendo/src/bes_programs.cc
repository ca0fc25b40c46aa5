// The images the back-end scaler's two cores run, as the loader copies
// them into program memory. Each starts with the core's 73-word vector
// table (initial stack 0x10001000, then the handlers; 0 where a handler is
// absent). These images are the minimal form of the two programs: every
// entry leads to one wait-for-interrupt loop at byte 292 (WFI, then a
// branch back to it), the rest of each image is zero. The warp program's
// command and row handling is built for the host as well
// (camera/bes_warp_program.h), where the tests and the model run it.
#include <cstdint>

namespace {

constexpr uint32_t kStack = 0x10001000, kLoop = 292, kLoopCode = 0xE7FDBF30;  // wfi; b .-2

template <uint32_t N>
struct sImage {
  uint32_t words[N];
  // `handlers` names the vector entries (from 1) that have a handler.
  constexpr sImage(uint32_t const* handlers, uint32_t count) : words() {
    words[0] = kStack;
    for (uint32_t i = 0; i < count; ++i) words[handlers[i]] = kLoop | 1;  // Thumb
    words[kLoop / 4] = kLoopCode;
  }
};

// Reset, NMI, hard fault; the warp program's interrupts 14-17 (entries
// 30-33), the sensor program's 8, 9 and 46 (entries 24, 25, 62).
constexpr uint32_t kWarpHandlers[] = {1, 2, 3, 30, 31, 32, 33};
constexpr uint32_t kSensorHandlers[] = {1, 2, 3, 24, 25, 62};
constexpr sImage<735> kWarp(kWarpHandlers, 7);
constexpr sImage<446> kSensor(kSensorHandlers, 6);

}  // namespace

extern uint32_t const* const kBesWarpM3Image;
extern uint32_t const* const kBesSensorM3Image;
uint32_t const* const kBesWarpM3Image = kWarp.words;
uint32_t const* const kBesSensorM3Image = kSensor.words;
