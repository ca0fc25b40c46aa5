// Programs the host scripts on the program server's stand-in
// (CameraOptions::programPeer) for the camera image's filters.
#pragma once

#include <cstdint>

#include "host/neural/program_peer.h"
#include "nuvo/nuvo_ipc_format.h"

namespace host::camera {

// Program 0 as the face filter asks for it: 64 KiB in and out, a scratch
// buffer, and an output whose first 7,168 bytes are a pattern (the rest
// zeros, as the filter's self-test expects all of it).
inline neural::ProgramPeer::Program FacePeerProgram() {
  neural::ProgramPeer::Program p;
  p.version = 0x030D0000;
  p.io = {{nuvo::kIoInput, 65536}, {nuvo::kIoOutput, 65536}, {nuvo::kIoScratch, 4096}};
  p.programId = 3;
  p.processId = 9;
  for (int i = 0; i < 7168; ++i) p.output.push_back(static_cast<uint8_t>(i * 7));
  return p;
}

}  // namespace host::camera
