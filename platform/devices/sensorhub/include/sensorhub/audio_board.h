// The always-on audio hardware of this board in one place: the DSP block
// (window, global and miscellaneous registers), the clock generator with
// every divided clock the audio block uses, the PDM controller, the audio
// configuration block, four decimators, the PDM receive shim, the audio
// DMA shim and the DSP's DMA wrapper block 0, each at its place in the
// board's memory map. Tests and the simulated board attach it to a bus.
#pragma once

#include <cstdint>

#include "sensorhub/audio_clock.h"
#include "sensorhub/audio_dsp.h"
#include "sensorhub/audio_pdm.h"
#include "sensorhub/audio_script.h"
#include "soc/bus.h"

namespace sensorhub {

class AudioBoard {
 public:
  static constexpr uint64_t kDsp = 0x2'4B00'0000;
  static constexpr uint64_t kGlobal = 0x2'4C00'0000;
  static constexpr uint64_t kMisc = 0x2'4C01'0000;
  static constexpr uint64_t kPdmc = 0x2'4C02'0000;
  static constexpr uint64_t kAudioCfg = 0x2'4C03'0000;
  static constexpr uint64_t kDecimator = 0x2'4C04'0000;  // + 0x1000 each
  static constexpr uint64_t kRxShim = 0x2'4C05'0000;
  static constexpr uint64_t kShim = 0x2'4C06'0000;
  static constexpr uint64_t kDma0 = 0x2'4C07'0000;
  static constexpr uint64_t kClock = 0x2'4C10'0000;

  explicit AudioBoard(ModelClock clock);
  void Attach(soc::Bus& bus);
  void Detach(soc::Bus& bus);
  // The register blocks' writes (not the DSP window's, which keeps its own).
  void SetJournal(AudioJournal* journal);

  AudioDsp dsp;
  AudioClockGen clock;
  PdmController pdmc;
  AudioRegisters cfg{"audio-cfg", 0x1000, {}};
  AudioRegisters decimators[4] = {
      {"decimator0", 0x1000, {}}, {"decimator1", 0x1000, {}}, {"decimator2", 0x1000, {}}, {"decimator3", 0x1000, {}}};
  PdmShim shim;
  AudioRegisters dma_shim{"audio-shim", 0x1000, {}};
  AudioRegisters dma0{"dreppa-dma0", 0x1000, {}};
};

}  // namespace sensorhub
