// This board's audio graph: the low-power input chain 'lpai' ('in0 ',
// 'pdm0', 'mbx0', 'wemb'), the high-power chain 'hpai' ('drep' and
// 'pdm1'), the level meter 'rms ', the DSP's firmware asset 'drfw', their
// links, the built-in DSP image, and the platform set-up that hands them
// to the controller.
#pragma once

#include <cstdint>

#include "audio/controller.h"
#include "audio/dreppa.h"
#include "audio/hp_mics.h"
#include "audio/pdm.h"
#include "audio/pipeline.h"

namespace lumbre {

// The built-in DSP image (a small segmented image of our own: a pre-load
// list, one code segment at 0x1000, a post-load list), built into `out`;
// its size, or 0 when it does not fit.
uint32_t DreppaBuiltInImage(uint8_t* out, uint32_t capacity);

// For a cold boot of the image: the audio windows' records back to their
// physical addresses, the power manager's instances and the DSP clock off.
void LUMBRE_audio_cold_reset();

class FerolinAudioPlatform : public AudioPlatform {
 public:
  // 448 frames (a mailbox packet) come every 28 ms.
  static constexpr uint32_t kTickMs = 28;
  FerolinAudioPlatform();
  uint32_t init(AudioNodeList* nodes, AudioNodeList* managers) override;
  VelmorLUMBREAudioNodeBase* dataCallbackNode() override { return &wemb; }
  void setServiceRow(kavren_service_entry* row) override { mbx0.setServiceRow(row); }
  void setWakeHintOwner(AudioWakeHintOwner* owner) override { in0.setWakeHintOwner(owner); }
  // For a cold boot: every node as constructed (the image's objects are static).
  static void Reconstruct(FerolinAudioPlatform* platform);

  VelmorLUMBREAudioLocalCircularBuffer history;
  VelmorLUMBREDataCallback wemb{FourCC("wemb")};
  VelmorLUMBREAudioRMSDevice rms{FourCC("rms ")};
  VelmorLUMBREAudioNodeBase* mbx0_up[1];
  VelmorLUMBREAudioMailbox mbx0;
  VelmorLUMBREAudioNodeBase* in0_up[1];
  VelmorLUMBREAudioNodeBase* in0_down[3];
  uint8_t in0_buffer[VelmorLUMBREAudioMailbox::kMaxPayload];
  SizedNodeList<4> lpai_members;
  LPAudioInputChain lpai;
  VelmorLUMBREAudioTimerEventIO in0;
  VelmorLUMBREAudioNodeBase* pdm0_down[1];
  FerolinDREPPAPDM2Device pdm0;
  FerolinDREPPAPDM2Device pdm1;
  VelmorLUMBREAudioFirmwareAsset drfw{FourCC("drfw")};
  VelmorLUMBREAudioDREPPAWMiscComponentFerolin misc{&gDev_DREPPAW_MISC};
  DREPPAManagerDevicem5512 drep;
  SizedNodeList<4> hpai_members;
  DMAFIFOConfig dma_cfg{};
  VelmorLUMBREAudioDMAComponentFIFO dma_fifo{nullptr};
  DREPPAFIFOConfig dsp_fifo_cfg{};
  VelmorLUMBREAudioDREPPAFIFOComponent dsp_fifo{nullptr, 0, 0, 0};
  HPFifoSet fifos{&dma_cfg, &dma_fifo, &dsp_fifo_cfg, &dsp_fifo};
  HPMicsManager hpai;

 private:
  // The register windows and the audio power manager, after the nodes.
  uint32_t device_init();
  uint8_t mImage[4096];
};

}  // namespace lumbre
