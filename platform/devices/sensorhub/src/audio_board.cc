// The board's audio hardware.
#include "sensorhub/audio_board.h"

#include <initializer_list>

namespace sensorhub {

// Joins the board's audio devices into one unit that is placed on the bus, removed from it and
// journaled as a whole. The shim asks the microphone controller for its channel count when capture
// starts, so software has to program the controller first. Attach and Detach have to name the same
// devices.
AudioBoard::AudioBoard(ModelClock model_clock)
    : clock{0x40004, 0x40024, 0x40028, 0x4002C, 0x40310, 0x40314, 0x4031C,
            0x40320, 0x4032C, 0x40330, 0x40338, 0x40344, 0x4034C, 0x40350},
      shim(std::move(model_clock)) {
  dma0.SelfClear(4, 3);  // the DMA FIFOs' flush requests
  // The microphones stream the channels the controller was powered up with.
  shim.channels_source = [this] { return unsigned(pdmc.Peek<uint32_t>(0x14) >> 16); };
}

void AudioBoard::Attach(soc::Bus& bus) {
  bus.Attach(kDsp, dsp.window());
  bus.Attach(kGlobal, dsp.global());
  bus.Attach(kMisc, dsp.misc());
  bus.Attach(kPdmc, pdmc);
  bus.Attach(kAudioCfg, cfg);
  // The four decimators sit 0x1000 apart, so number 2 is at kDecimator + 0x2000.
  for (int i = 0; i < 4; ++i) bus.Attach(kDecimator + 0x1000 * i, decimators[i]);
  bus.Attach(kRxShim, shim);
  bus.Attach(kShim, dma_shim);
  bus.Attach(kDma0, dma0);
  bus.Attach(kClock, clock);
}

void AudioBoard::Detach(soc::Bus& bus) {
  // The casts give the braced list the single element type its deduction needs.
  for (soc::Device* d : {static_cast<soc::Device*>(&dsp.window()), &dsp.global(), static_cast<soc::Device*>(&dsp.misc()),
                         static_cast<soc::Device*>(&pdmc), static_cast<soc::Device*>(&cfg),
                         static_cast<soc::Device*>(&shim), static_cast<soc::Device*>(&dma_shim),
                         static_cast<soc::Device*>(&dma0), static_cast<soc::Device*>(&clock)})
    bus.Detach(*d);
  for (auto& d : decimators) bus.Detach(d);
}

void AudioBoard::SetJournal(AudioJournal* journal) {
  for (AudioRegisters* r : {static_cast<AudioRegisters*>(&pdmc), &cfg, &decimators[0], &decimators[1], &decimators[2],
                            &decimators[3], &dma_shim, &dma0, &dsp.misc()})
    r->SetJournal(journal);
  // The clock is not an AudioRegisters, so it takes the journal separately.
  clock.SetJournal(journal);
}

}  // namespace sensorhub
