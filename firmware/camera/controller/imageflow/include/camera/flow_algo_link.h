// What joins a channel's algorithm control to its flows and to the ISP
// engine: the ports the algorithm control commands the video and still
// flows through (each command served on the flow's own task while the
// algorithm control waits), its engine port (the engine's request slots
// and a base register shadow of the channel's own, on which the channel's
// block drivers are made) and the flows' engine port over the channel's
// engine client, which the flow set-up hands to the flow.
//
// The algorithm control makes a channel's drivers once, on the engine port
// and base shadow of its first downstream initialisation, and keeps them
// until it is deleted: the graph makes one link per channel at the
// channel's first set-up, hands it again (with the new engine client) at
// every later one and deletes it only after the algorithm control.
#pragma once

class CAlgoControlWendo;
class CVideoFlowFilter;
class CIspEngineClientWendo;

namespace flow_algo {

struct sLink;

// Channel `ch`'s link handed to `algo` (its downstream initialisation,
// waited for): `link` when given (its flows' engine port now over
// `client`), else a new one (null when the heap has no room for it). The
// status of the initialisation in `*status`: 0, the algorithm control's
// refusal, or 0xFFFFFFFF when nothing was handed over. `still` may be
// null (the still requests then go to the video flow); `base` names the
// channel's base shadow.
sLink* LinkGive(sLink* link, CAlgoControlWendo* algo, CVideoFlowFilter* video, CVideoFlowFilter* still,
                CIspEngineClientWendo* client, unsigned long ch, char const* base, unsigned* status);
void LinkDelete(sLink** link);

}  // namespace flow_algo
