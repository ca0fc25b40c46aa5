// gfx: the GPU control image process (gfx_image.h).
#include "gfx_image.h"
#include "host/image_main.h"

int main(int argc, char** argv) {
  gfx_image::GfxImage image;
  return host::RunImage(image, argc, argv);
}
