// Steps the detection filters' fuzzers share over the client's rig: a
// fault injected into the peer's next reply, and the link toggled.
#pragma once

#include <cstdint>

#include "fuzz_input.h"
#include "nuvo_rig.h"

namespace nuvofuzz {

// A fault of the stand-in's list (no reply, late, wrong tag, program,
// context or command, oversized) with a value below `maxValue`.
inline void InjectFault(nuvotest::Rig& rig, Reader& in, uint32_t maxValue) {
  uint8_t const f = in.Byte();
  rig.peer->Inject(static_cast<host::neural::ProgramPeer::Fault>(1 + f % 7), in.WordHighFirst() % maxValue);
}

// Endpoint 0 unset when up, set when down.
inline void ToggleLink(nuvotest::Rig& rig, bool& linked) {
  rig.DoAndWait([&] {
    if (linked) rig.client->IpcEndpointUnset(0);
    else rig.LinkUp();
  });
  linked = !linked;
  rig.Step(2);
}

}  // namespace nuvofuzz
