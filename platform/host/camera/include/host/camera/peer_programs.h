// Programs the host scripts on the program server's stand-in
// (CameraOptions::programPeer) for the camera image's filters.
#pragma once

#include <cstdint>
#include <map>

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

// Programs 2, 3 and 8 as the attention filter asks for them: the attention
// and landmark networks (a 128 x 128 crop in, 128 and 8,192 bytes out) and
// the occlusion network (a 16 KiB image in, its 32 x 32 grid out), each with
// a scratch buffer; their outputs are the scripts' own (zeros unless set).
inline neural::ProgramPeer::Program AttentionPeerProgram(uint32_t id) {
  neural::ProgramPeer::Program p;
  p.programId = static_cast<int32_t>(id);
  p.processId = 30 + static_cast<int32_t>(id);
  switch (id) {
    case 2:
      p.version = 0x030D0000;
      p.io = {{nuvo::kIoInput, 16384}, {nuvo::kIoOutput, 128}, {nuvo::kIoScratch, 4096}};
      break;
    case 3:
      p.version = 0x010A0000;
      p.io = {{nuvo::kIoInput, 16384}, {nuvo::kIoOutput, 8192}, {nuvo::kIoScratch, 4096}};
      break;
    default:
      p.version = 0x01020000;
      p.io = {{nuvo::kIoInput, 16384}, {nuvo::kIoOutput, 16384}, {nuvo::kIoScratch, 4096}};
      break;
  }
  return p;
}
inline std::map<uint32_t, neural::ProgramPeer::Program> AttentionPeerPrograms() {
  return {{2, AttentionPeerProgram(2)}, {3, AttentionPeerProgram(3)}, {8, AttentionPeerProgram(8)}};
}

}  // namespace host::camera
