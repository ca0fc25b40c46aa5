// The algorithm control's per-block proxies (Bayer, noise/colour, back-end
// scaler) and each channel's statistics configuration facade as the flow
// graph makes, binds, asks and deletes them. Their classes
// (filters/AlgoControl) come with the algorithm control's own headers,
// which the graph's other sources do not include, so these calls live in
// one source of their own.
//
// The graph's algorithm control is the proxies' one control (the primary
// of their one pair). The facade has no algorithm control target yet: it
// answers from the channel's statistics filter, or not at all when bound to
// the algorithm control alone.
#pragma once

#include <cstdint>

class CObject;
class CFEStatWendo;
class CAlgoControlBayerProc;
class CAlgoControlNoiClrProc;
class CAlgoControlBESProc;
class CAlgoControlFEStat;
class CAlgoControlWendo;

namespace flow_algo {

// The statuses of a call nothing answered (the facade bound to no target
// that serves it) and of a call refused (no object, a channel past the
// proxy's pairs, a control's refusal).
constexpr unsigned int kNoAnswer = 0xFFFFFFFF, kRefused = 0xFFFFFFFE;

// The three proxies of `channels` host channels, mapping 1 (one pair, the
// host's channel inside it), each with `algo` as its pair's primary (null:
// an empty pair); false when one could not be made (each made one stays
// for `ProxiesDelete`).
bool ProxiesMake(CObject* parent, char const* bayerName, char const* noiClrName, char const* besName,
                 unsigned long channels, CAlgoControlWendo* algo, CAlgoControlBayerProc** bayer,
                 CAlgoControlNoiClrProc** noiClr, CAlgoControlBESProc** bes);
void ProxiesDelete(CAlgoControlBayerProc** bayer, CAlgoControlNoiClrProc** noiClr, CAlgoControlBESProc** bes);
// The HITH statistics buffer's size through the noise/colour proxy (the
// size untouched when no control answers): the proxy's status.
unsigned int HITHBufferSizeGet(CAlgoControlNoiClrProc* proxy, unsigned long ch, uint32_t* size);
// A proxy's name ("-" for none).
char const* Name(CAlgoControlBayerProc const* proxy);
char const* Name(CAlgoControlNoiClrProc const* proxy);
char const* Name(CAlgoControlBESProc const* proxy);

// A channel's facade (null when the heap has no room), deleted with
// `FacadeDelete`.
CAlgoControlFEStat* FacadeMake(char const* name, CObject* parent);
void FacadeDelete(CAlgoControlFEStat** facade);
// Binds the facade to the channel's statistics filter (and the algorithm
// control) with statistics set `index`; `algoOnly` binds the algorithm
// control alone.
void FacadeBind(CAlgoControlFEStat* facade, CFEStatWendo* feStat, unsigned long ch, uint32_t index, bool algoOnly);
// The statistics configuration through the facade: its status, the size
// and alignment (both left as they were when nothing answers).
unsigned int FacadeConfigGet(CAlgoControlFEStat* facade, uint64_t* size, uint64_t* alignment);

}  // namespace flow_algo
