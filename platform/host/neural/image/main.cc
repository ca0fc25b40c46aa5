// VelmorNuvoFW in its process (host::neural::NuvoImage) with the firmware's
// kernel configuration; with --peer-memory-fd the memory a host shares
// between this image and a media-bus peer is mapped first.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/image_main.h"
#include "host/neural/nuvo_image.h"
#include "host/yomble/nimbra_framework_image.h"
#include "nimbra/config.h"
#include "yomble/rtxc/media_bus_commands.h"
#include "zulp_image.h"

static_assert(zulp::kSharedBase == host::yomble::NimbraFrameworkImage::kSharedBase &&
                  zulp::kSharedSize == host::yomble::NimbraFrameworkImage::kSharedSize,
              "the image's shared window is the framework image's");

int main(int argc, char** argv) {
  host::neural::NuvoImage image(NBRK_image_config.name, &NBRK_image_config);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--peer-memory-fd=", 17) != 0) continue;
    std::string error;
    if (!image.MapPeerMemory(std::atoi(argv[i] + 17), yomble::mbus::kPeerMemoryBase, &error)) {
      std::fprintf(stderr, "%s: %s\n", NBRK_image_config.name, error.c_str());
      return 1;
    }
    zulp::gPeerMemory = true;
  }
  return host::RunImage(image, argc, argv);
}
