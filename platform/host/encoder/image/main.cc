// kodo2: the video encoder image's process (host::encoder::Kodo2Image) with
// the firmware's kernel configuration.
#include "host/encoder/kodo2_image.h"
#include "host/image_main.h"
#include "kodo2_config.h"

static_assert(kodo::kSharedBase == host::yomble::NimbraFrameworkImage::kSharedBase &&
                  kodo::kSharedSize == host::yomble::NimbraFrameworkImage::kSharedSize,
              "the image's shared window is the framework image's");

int main(int argc, char** argv) {
  host::encoder::Kodo2Image image(&kKodo2Config);
  return host::RunImage(image, argc, argv);
}
