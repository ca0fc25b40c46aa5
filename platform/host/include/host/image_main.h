// The main routine of an image process.
//
// The host driver starts the image's executable with one end of a
// SOCK_SEQPACKET socket pair open as "--link-fd=N"; the process serves the
// host link on it until the driver closes it, then exits.
#pragma once

#include "host/image.h"

namespace host {

int RunImage(Image& image, int argc, char** argv);

}  // namespace host
