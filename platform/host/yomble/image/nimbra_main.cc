// yomble-nimbra: the framework test image on Nimbra in its process
// (host::yomble::NimbraFrameworkImage) with the firmware's kernel
// configuration.
#include "host/image_main.h"
#include "host/yomble/nimbra_framework_image.h"
#include "nimbra/config.h"
#include "nimbra_test_protocol.h"

static_assert(yomble::nimbra_test::kSharedBase == host::yomble::NimbraFrameworkImage::kSharedBase &&
                  yomble::nimbra_test::kSharedSize == host::yomble::NimbraFrameworkImage::kSharedSize,
              "the image's shared window is the framework image's");

int main(int argc, char** argv) {
  host::yomble::NimbraFrameworkImage image(NBRK_image_config.name, &NBRK_image_config);
  return host::RunImage(image, argc, argv);
}
