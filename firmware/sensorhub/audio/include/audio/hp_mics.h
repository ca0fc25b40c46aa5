// The high-power microphone chain 'hpai': the microphone device feeds the
// audio DSP through the audio DMA shim, a DMA FIFO and a DSP FIFO. Each
// step runs one fixed sequence (DSP node, shim, microphone node, FIFOs,
// the DSP's route word) upwards, and the reverse downwards; every member
// must complete its step at once.
#pragma once

#include <cstdint>

#include "audio/chain.h"
#include "audio/dreppa.h"
#include "audio/pdm.h"
#include "audio/soc.h"

namespace lumbre {

// The audio DMA shim and the DSP's DMA wrapper block 0 (board windows).
inline constexpr uint64_t kAudioShimPhysical = 0x2'4C06'0000;
inline constexpr uint64_t kDreppaDma0Physical = 0x2'4C07'0000;
extern nbrk_device gDev_LUMBRE_AUDIO_SHIM;
extern nbrk_device gDev_LUMBRE_AUDIO_DREPPA_DMA0_wrap;
// For a cold boot and tests: both records back to their physical addresses.
void AudioShimResetDevices();

inline constexpr uint32_t kInvalidFifo = 0xFFFFFFFF;

struct HPRouteInfo {
  uint32_t routeIndex;
  uint32_t routeValue;
  uint32_t rxFifoId;
  uint32_t rxChannels;
  uint32_t dmaSelector;
  uint32_t dmaMode;
  uint32_t interrupt;
  nbrk_device* dmaDevice;
};
// The board's route: word 0x58, value 0x80000000, FIFO 0, 5 channels,
// selector 0, mode 2, interrupt 0x10035, DMA wrapper block 0.
extern const HPRouteInfo kHPRoute;

struct HPFifoSet {
  DMAFIFOConfig* rxFifoCfg;
  VelmorLUMBREAudioDMAComponentFIFO* rxFifoDrv;
  DREPPAFIFOConfig* rxDreppaFifoCfg;
  VelmorLUMBREAudioDREPPAFIFOComponent* rxDreppaFifoDrv;
};

struct HPMicsTable {
  SizedPropertyTable<12> table_;
};
class HPMicsManager : private HPMicsTable, public VelmorLUMBREAudioChain {
 public:
  // The step states: FIFOs configured / DSP FIFO disabled, shim powered /
  // idled, the route word written / cleared.
  static constexpr uint32_t kFifoUp = AudioNodeStates::kPreWarm1;
  static constexpr uint32_t kFifoDown = AudioNodeStates::kPreWarm1;
  static constexpr uint32_t kShimUp = AudioNodeStates::kPreWarm1;
  static constexpr uint32_t kShimDown = AudioNodeStates::kPreWarm0;
  static constexpr uint32_t kRouteUp = AudioNodeStates::kPowered;
  static constexpr uint32_t kRouteDown = AudioNodeStates::kPreWarm1;

  HPMicsManager(uint32_t identifier, AudioNodeList* members, const HPRouteInfo* route, HPFifoSet* fifos,
                FerolinDREPPAPDM2Device* pdm, DREPPADevice* dreppa, nbrk_device* shim);
  uint32_t init(AudioProvider* provider, RunLoop* loop) override;
  uint32_t ready(RunLoop* loop) override;

 protected:
  uint32_t _performStateChange(uint32_t state, bool* pending) override;
  uint32_t _configureDMAFIFO();
  uint32_t _configureDREPPAFIFO(bool enable);

 private:
  uint32_t step(AudioNode* node, const char* text, uint32_t state, bool* pending);
  uint32_t routeWord(bool set);

  const HPRouteInfo* mRouteInfo;
  HPFifoSet* mFifoCfg;
  FerolinDREPPAPDM2Device* mPdm;
  DREPPADevice* mDreppa;
  nbrk_device* mShim;
  VelmorLUMBREAudioDMAComponentShim mShimDriver;
  uint32_t mShimConfig = 0;
  // Set once init has configured the FIFO set and the shim; until then
  // the FIFO steps are refused.
  bool mFifosSetUp = false;
};

}  // namespace lumbre
