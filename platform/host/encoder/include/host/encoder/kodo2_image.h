// The kodo2 image under the host link: a framework image on Nimbra whose
// machine also carries the encoder block (its register window at the
// physical address the image maps, its stage, transcoder and PIO DMA
// interrupt sources wired to the wrapper's hardware lines of the same
// numbers). The block runs on its own: each stage finishes a fixed number
// of the core's ticks after its go.
#pragma once

#include <cstdint>
#include <memory>

#include "encoder/encoder_block.h"
#include "host/encoder/board.h"
#include "host/yomble/nimbra_framework_image.h"

namespace host::encoder {

class Kodo2Image : public host::yomble::NimbraFrameworkImage {
 public:
  static constexpr uint64_t kStageTicks = 50;

  explicit Kodo2Image(const nbrk_image_config* config);
  ~Kodo2Image() override;
  LinkStatus ReadRegister(uint64_t address, uint32_t* value) override;
  LinkStatus WriteRegister(uint64_t address, uint32_t value) override;

 protected:
  void AttachDevices(nimbra_port::Machine& machine) override;

 private:
  ::encoder::EncoderBlock block_;
};

}  // namespace host::encoder
