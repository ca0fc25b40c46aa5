// The main routine of an image process.
//
// The host driver starts the image's executable with one end of a
// SOCK_SEQPACKET socket pair open as "--link-fd=N"; the process serves the
// host link on it until the driver closes it, then exits.
#pragma once

#include <memory>
#include <string>

#include "host/image.h"

namespace host {

int RunImage(Image& image, int argc, char** argv);

// The memory a host shares between two images (the file it passed as
// --peer-memory-fd=N), mapped at `physical`: the whole file, or its first
// `most` bytes when `most` is not 0 and the file is longer (an image that
// reaches only the start of the file keeps the rest of its address space);
// null with *error when the file cannot be read or mapped.
std::unique_ptr<soc::Arena> AttachPeerMemory(int fd, uint64_t physical, std::string* error, uint64_t most = 0);

// The file descriptor of the image's "--peer-memory-fd=N" argument; -1
// when the host passed none.
int PeerMemoryFd(int argc, char** argv);

}  // namespace host
