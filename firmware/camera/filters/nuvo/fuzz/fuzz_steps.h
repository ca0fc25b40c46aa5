// Steps the detection filters' fuzzers share over the client's rig: a
// fault injected into the peer's next reply, the link toggled, and a whole
// round of steps with its final checks.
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

// A detection filter's fuzzing round: up to 40 steps chosen by the input
// among `kinds` (0-1 a frame, 2 a property, 3 a peer fault, 4 time, 5 the
// link toggled or the channel stopped or started, 6 and on `extra`); then,
// once settled (the channel running, every late reply come and gone, the
// channel stopped), no context out and every buffer home (`home`).
template <class Filter, class FrameFn, class PropertyFn, class ExtraFn, class HomeFn>
void DetectionRound(nuvotest::Rig& rig, Filter* filter, Reader& in, unsigned kinds, FrameFn frame,
                    PropertyFn property, ExtraFn extra, HomeFn home) {
  // A stop waits for each context still out, up to the filter's stop wait
  // apiece, for a message that may never come.
  int const kStopTicks = static_cast<int>(Filter::kContexts + 1) * Filter::kStopWaitTicks;
  bool linked = true, started = true;
  for (int step = 0; step < 40 && in.More(); ++step) {
    unsigned const kind = in.Byte() % kinds;
    switch (kind) {
      case 0:
      case 1: frame(); break;
      case 2: property(); break;
      case 3: InjectFault(rig, in, 300000); break;
      case 4: rig.Step(1 + in.Byte() % 50); break;
      case 5: {
        uint8_t const f = in.Byte();
        if (f & 1) {
          ToggleLink(rig, linked);
        } else {
          rig.DoAndWait(
              [&] {
                if (started) filter->ChannelStop(3, -1);
                else filter->ChannelStart(3);
              },
              kStopTicks);
          started = !started;
        }
        break;
      }
      default: extra(kind); break;
    }
  }
  // An initialisation on the filter's task may still be asking.
  if (!started) NUVO_FUZZ_CHECK(rig.DoAndWait([&] { filter->ChannelStart(3); }, 5000));
  rig.Step(4500);
  NUVO_FUZZ_CHECK(rig.DoAndWait([&] { filter->ChannelStop(3, -1); }, kStopTicks));
  rig.Step(2);
  NUVO_FUZZ_CHECK(filter->ContextsOut() == 0);
  NUVO_FUZZ_CHECK(home());
  NUVO_FUZZ_CHECK(rig.DoAndWait([&] { filter->ChannelStart(3); }));
}

}  // namespace nuvofuzz
