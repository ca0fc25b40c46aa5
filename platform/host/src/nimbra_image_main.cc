// The process of a Nimbra image with no board of its own: the image's
// configuration (NBRK_image_config) on a Nimbra machine behind the host
// link.
#include "host/image_main.h"
#include "host/nimbra_image.h"
#include "nimbra/config.h"

int main(int argc, char** argv) {
  host::NimbraImage image(NBRK_image_config.name, &NBRK_image_config);
  return host::RunImage(image, argc, argv);
}
