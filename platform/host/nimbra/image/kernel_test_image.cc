// nimbra-kernel-test: the kernel test image as an image process.
//
// It boots the kernel on the simulated core and runs the kernel's self-test
// (self_test.cc) in virtual time; each result goes to the platform console
// and the deliberate double free at its end halts the core.
#include <string>

#include "host/core_image.h"
#include "host/image_main.h"
#include "nimbra/config.h"
#include "nimbra/heap.h"
#include "nimbra_port/machine.h"
#include "self_test.h"

namespace {

host::ImagePlatform* g_platform;

void Console(const char* line) { g_platform->Console(line); }

alignas(64) uint8_t g_heap[786432];
alignas(16) uint8_t g_init_stack[4096];
const nbrk_heap_region g_heap_region{g_heap, sizeof g_heap};

void ImageMain() { _nbrk_kernel_self_test(&Console); }

const nbrk_image_config kConfig = {
    "nimbra-kernel-test", g_init_stack, sizeof g_init_stack, &g_heap_region, 1, nullptr, 0,
    NBRK_WRAPPER_BASE,    NBRK_WRAPPER_SIZE, NBRK_DECREMENTER_INTERRUPT, &ImageMain, 0,
};

// ---- The image process's side ------------------------------------------------------

class KernelTestImage : public host::CoreImage {
 public:
  KernelTestImage() : host::CoreImage(nimbra_port::DefaultCoreConfig()) {}
  std::string name() const override { return "nimbra-kernel-test"; }
  std::vector<soc::ArenaRegion> MemoryLayout() const override {
    return {soc::ArenaRegion{"ram", 0x10000000, 1 << 20, false, false}};
  }

 protected:
  void AttachDevices(host::ImagePlatform& platform) override {
    g_platform = &platform;
    bus().Attach(NBRK_WRAPPER_BASE, icu_);
  }
  void Boot(simcore::Core& core) override {
    icu_.Connect(core);
    nimbra_port::BootKernel(core, &kConfig);
  }

 private:
  nimbra_port::WrapperIcuModel icu_;
};

}  // namespace

int main(int argc, char** argv) {
  KernelTestImage image;
  return host::RunImage(image, argc, argv);
}
