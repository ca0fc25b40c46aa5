/*
 * Hands one echo image to host::RunImage and exits with its result.
 */
#include "echo_image.h"
#include "host/image_main.h"

int main(int argc, char** argv) {
  host::EchoImage image;
  return host::RunImage(image, argc, argv);
}
