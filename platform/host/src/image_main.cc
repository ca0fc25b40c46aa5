#include "host/image_main.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/image_server.h"

namespace host {

int RunImage(Image& image, int argc, char** argv) {
  int fd = -1;
  bool host_clock = false;
  uint32_t highest_version = kLinkVersionRings;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--link-fd=", 10) == 0) fd = std::atoi(argv[i] + 10);
    if (std::strcmp(argv[i], "--host-clock") == 0) host_clock = true;
    if (std::strcmp(argv[i], "--link-version=1") == 0) highest_version = kLinkVersion;
  }
  if (fd < 0) {
    fprintf(stderr, "usage: %s --link-fd=N [--host-clock] [--link-version=1] (started by a host driver)\n",
            argv[0]);
    return 2;
  }
  std::string error;
  std::unique_ptr<ImageServer> server = ImageServer::Create(image, fd, &error, host_clock, highest_version);
  if (server == nullptr) {
    fprintf(stderr, "%s: %s\n", image.name().c_str(), error.c_str());
    return 1;
  }
  server->Serve();
  server.reset();
  close(fd);
  return 0;
}

}  // namespace host
