// Bexlor: the peripheral I/O image process (bexlor_image.h).
#include "bexlor_image.h"
#include "host/image_main.h"

int main(int argc, char** argv) {
  bexlor::BexlorImage image;
  return host::RunImage(image, argc, argv);
}
