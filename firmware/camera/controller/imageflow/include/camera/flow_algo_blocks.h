// The algorithm control's per-block proxies (Bayer, noise/colour, back-end
// scaler) and each channel's statistics configuration facade as the flow
// graph makes, binds, asks and deletes them. Their classes
// (filters/AlgoControl) come with the algorithm control's own headers,
// which the graph's other sources do not include, so these calls live in
// one source of their own.
//
// The graph's algorithm control is the proxies' one control (the primary
// of their one pair) and the facades' primary target; the algorithm
// control serves the window operations and the input size through it.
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
// What a channel's facade is bound to: the algorithm control and the
// channel's statistics filter (at the channel's set-up and stop), the
// algorithm control alone (statistics under the algorithm control), or the
// statistics filter alone.
enum class eFacadeBinding : uint8_t { kBoth, kAlgoControl, kFilter };
// Binds the facade as `binding` says, with the channel and statistics set
// `index` the algorithm control is called with (a null control or filter
// is left out).
void FacadeBind(CAlgoControlFEStat* facade, CAlgoControlWendo* algo, CFEStatWendo* feStat, unsigned long ch,
                uint32_t index, eFacadeBinding binding);
// Leaves the algorithm control out of the facade's binding (the control is
// about to be deleted); the rest of the binding stays.
void FacadeAlgoControlDrop(CAlgoControlFEStat* facade);
// One statistics configuration operation through the facade (its
// `eStatConfigOp`, argument block and output): the facade's status; a null
// facade refuses.
unsigned int FacadeCall(CAlgoControlFEStat* facade, uint32_t op, void const* args, uint32_t length, void* out);
// The statistics configuration through the facade: its status, the size
// and alignment (both left as they were when nothing answers).
unsigned int FacadeConfigGet(CAlgoControlFEStat* facade, uint64_t* size, uint64_t* alignment);

}  // namespace flow_algo
