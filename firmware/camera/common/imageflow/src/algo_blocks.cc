// The algorithm control's per-block proxies and the channels' statistics
// configuration facades for the flow graph (see camera/flow_algo_blocks.h).
#include "camera/flow_algo_blocks.h"

#include <initializer_list>

#include "camera/algo_control_festat.h"
#include "camera/algo_control_proc.h"
#include "camera/algo_control_wendo.h"
#include "camera/festat_filter.h"
#include "camera/festat_types.h"

// The graph's header repeats these values so that its users need not include the algorithm
// control's headers. If either side changes alone, the build stops here.
static_assert(flow_algo::kNoAnswer == CAlgoControlFEStat::kNoAnswer && flow_algo::kRefused == kAlgoControlRefused,
              "the graph's statuses are the algorithm control's");

namespace {

// The channel's statistics filter as a target of the facade: the
// configuration query is the filter's own; the filter's other operations
// are reached through the filter itself, so the facade refuses them here.
class CFEStatTarget final : public IStatConfigTarget {
 public:
  // Borrowed from the graph and null until FacadeBind sets it; queries are refused while it is
  // null.
  CFEStatWendo* feStat = nullptr;
  uint32_t StatConfig(uint32_t op, uint32_t, uint8_t, void const*, uint32_t, void* out) override {
    // The output is untyped, so a caller of the configuration query must pass an sCFEStatConfig
    // for the cast below to hold.
    if (!feStat || op != kStatConfigGet || !out) return kFEStatRefused;
    return feStat->ConfigGet(static_cast<sCFEStatConfig*>(out));
  }
};

// The facade with the target it binds the channel's statistics filter
// through.
class CFlowStatFacade final : public CAlgoControlFEStat {
 public:
  using CAlgoControlFEStat::CAlgoControlFEStat;
  // Held by value, so the address given to InitHandle stays valid for as long as the facade
  // itself.
  CFEStatTarget target;
};

}  // namespace

namespace flow_algo {

bool ProxiesMake(CObject* parent, char const* bayerName, char const* noiClrName, char const* besName,
                 unsigned long channels, CAlgoControlWendo* algo, CAlgoControlBayerProc** bayer,
                 CAlgoControlNoiClrProc** noiClr, CAlgoControlBESProc** bes) {
  *bayer = new CAlgoControlBayerProc(bayerName, parent, channels, 1);
  *noiClr = new CAlgoControlNoiClrProc(noiClrName, parent, channels, 1);
  *bes = new CAlgoControlBESProc(besName, parent, channels, 1);
  // The casts give the three proxies one base type to loop over. One that could not be made is
  // skipped and the others are still bound to pair 0.
  for (CAlgoControlProcBase* p : {static_cast<CAlgoControlProcBase*>(*bayer), static_cast<CAlgoControlProcBase*>(*noiClr),
                                  static_cast<CAlgoControlProcBase*>(*bes)})
    if (p) p->InitHandle(0, algo, nullptr);
  // All three pointers have been written by now, null or not, so ProxiesDelete can be called after
  // a false result too.
  return *bayer && *noiClr && *bes;
}

void ProxiesDelete(CAlgoControlBayerProc** bayer, CAlgoControlNoiClrProc** noiClr, CAlgoControlBESProc** bes) {
  // Deleted in the reverse order of making. Deleting null does nothing, so a partly made set or a
  // second call is fine.
  delete *bes;
  delete *noiClr;
  delete *bayer;
  *bes = nullptr;
  *noiClr = nullptr;
  *bayer = nullptr;
}

unsigned int HITHBufferSizeGet(CAlgoControlNoiClrProc* proxy, unsigned long ch, uint32_t* size) {
  // Without a proxy the size is left untouched.
  return proxy ? proxy->HITHBufferSizeGet(ch, size) : kAlgoControlRefused;
}

char const* Name(CAlgoControlBayerProc const* proxy) { return proxy ? proxy->Name() : "-"; }
char const* Name(CAlgoControlNoiClrProc const* proxy) { return proxy ? proxy->Name() : "-"; }
char const* Name(CAlgoControlBESProc const* proxy) { return proxy ? proxy->Name() : "-"; }

CAlgoControlFEStat* FacadeMake(char const* name, CObject* parent) {
  // Makes the derived class behind the base pointer; FacadeBind depends on every facade coming
  // from here.
  return new CFlowStatFacade(name, parent);
}

void FacadeDelete(CAlgoControlFEStat** facade) {
  delete *facade;
  *facade = nullptr;
}

void FacadeBind(CAlgoControlFEStat* facade, CFEStatWendo* feStat, unsigned long ch, uint32_t index, bool algoOnly) {
  // The cast is unchecked and holds only for a facade from FacadeMake. Null stays null through it,
  // so the test can follow.
  auto* f = static_cast<CFlowStatFacade*>(facade);
  if (!f) return;
  f->target.feStat = feStat;
  // The facade gets the target only when there is a filter and algoOnly is false. In the other
  // cases it gets null, even though the target may already hold the filter, and a configuration
  // query then has nothing to answer it.
  f->InitHandle(nullptr, nullptr, algoOnly || !feStat ? nullptr : &f->target, static_cast<uint32_t>(ch), index);
}

unsigned int FacadeConfigGet(CAlgoControlFEStat* facade, uint64_t* size, uint64_t* alignment) {
  if (!facade) return kAlgoControlRefused;
  // The query works on a local copy, so a failed call cannot change the caller's values: with size
  // 4096 and alignment 64 passed in, a nonzero status leaves 4096 and 64.
  sCFEStatConfig config{*size, *alignment};
  unsigned int const status = facade->Call(kStatConfigGet, nullptr, 0, &config);
  if (status == 0) {
    *size = config.totalSize;
    *alignment = config.alignment;
  }
  return status;
}

}  // namespace flow_algo
