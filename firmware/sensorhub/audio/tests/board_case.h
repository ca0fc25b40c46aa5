// The audio tests that drive real device nodes: the board's audio
// hardware models attached to each machine's bus, the power manager and
// clock generator ready.
#pragma once

#include "audio_case.h"
#include "sensorhub/audio_board.h"
#include "soc/bus.h"

namespace lumbre_test {

class BoardCase : public AudioCase {
 protected:
  BoardCase() { AttachBlocks(); }
  ~BoardCase() override { board_.Detach(*soc::Bus::Current()); }
  void AttachBlocks() override { board_.Attach(*soc::Bus::Current()); }
  // On the image: the audio power manager and the clock generator's window.
  void BringPower() {
    BringAudioPower(sensorhub::AudioBoard::kClock);
    PMGRCLKGEN_AON.flags = NBRK_DEV_RDI_MAPPED;
  }

  sensorhub::AudioBoard board_{[this] { return core().Now(); }};
};

}  // namespace lumbre_test
