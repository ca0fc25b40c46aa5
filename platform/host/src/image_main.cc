/*
 * Runs an image as a process driven over an inherited link descriptor: RunImage reads the options,
 * creates the ImageServer and stays in Serve until the link closes or fails. The two peer-memory
 * functions are separate from that path: one finds a descriptor on the command line, the other
 * maps such a descriptor as an arena.
 */
#include "host/image_main.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/image_server.h"

namespace host {

std::unique_ptr<soc::Arena> AttachPeerMemory(int fd, uint64_t physical, std::string* error, uint64_t most) {
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size <= 0) {
    *error = "the host's memory file cannot be read";
    return nullptr;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // Zero means no limit, and the file's size still bounds the mapping: a 0x4000-byte file with
  // most 0x1000 maps 0x1000 bytes, with most 0x8000 all 0x4000.
  if (most != 0 && most < size) size = most;
  return soc::Arena::Attach(fd, {{"peer", physical, size, true, false}},
                            soc::Arena::Placement::kAtPhysical, error);
}

// The first match wins, whereas a repeated --link-fd in RunImage takes the last; -1 means the
// option is absent.
int PeerMemoryFd(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--peer-memory-fd=", 17) == 0) return std::atoi(argv[i] + 17);
  return -1;
}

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
  // Destroying the server joins its ring thread, which may still poll or send on the socket, so
  // this comes before the close.
  server.reset();
  close(fd);
  return 0;
}

}  // namespace host
