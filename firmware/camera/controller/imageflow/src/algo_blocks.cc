// The algorithm control's per-block proxies and the channels' statistics
// configuration facades for the flow graph (see camera/flow_algo_blocks.h).
#include "camera/flow_algo_blocks.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "camera/algo_control_festat.h"
#include "camera/algo_control_proc.h"
#include "camera/algo_control_wendo.h"
#include "camera/festat_filter.h"
#include "camera/festat_types.h"

static_assert(sizeof(sStatConfigAnswer) == sizeof(sCFEStatConfig) &&
                  offsetof(sStatConfigAnswer, alignment) == offsetof(sCFEStatConfig, alignment),
              "the control's configuration answer is the filter's record");
static_assert(flow_algo::kNoAnswer == CAlgoControlFEStat::kNoAnswer && flow_algo::kRefused == kAlgoControlRefused,
              "the graph's statuses are the algorithm control's");

namespace {

// The caller's argument block as `T` (copied: the block need not be
// aligned); false when it is missing or of another length.
template <typename T>
bool Args(void const* args, uint32_t length, T* to) {
  if (!args || length != sizeof(T)) return false;
  std::memcpy(to, args, sizeof(T));
  return true;
}

// The channel's statistics filter as a target of the facade: the
// configuration query, the AE, AWB and AF window operations, the
// sixteen-window set, the components' switches and regions, the tile and
// focus tile set-ups and the input size are the filter's own; the filter's
// other operations are reached through the filter itself, so the facade
// refuses them here.
class CFEStatTarget final : public IStatConfigTarget {
 public:
  CFEStatWendo* feStat = nullptr;
  uint32_t StatConfig(uint32_t op, uint32_t, uint8_t, void const* args, uint32_t length, void* out) override {
    if (!feStat) return kFEStatRefused;
    sStatWindowSetArgs set;
    sStatWindowEnableArgs enable;
    sStatWindowGetArgs get;
    sStatInputSizeArgs size;
    switch (op) {
      case kStatConfigGet:
        return out ? feStat->ConfigGet(static_cast<sCFEStatConfig*>(out)) : kFEStatRefused;
      case kStatAEWindowSet:
      case kStatAWBWindowSet:
      case kStatAFWindowSet: {
        if (!Args(args, length, &set)) return kFEStatRefused;
        bool const apply = set.apply != 0;
        return op == kStatAEWindowSet    ? feStat->AEWindowSet(set.index, &set.rect, apply)
               : op == kStatAWBWindowSet ? feStat->AWBWindowSet(set.index, &set.rect, apply)
                                         : feStat->AFWindowSet(set.index, &set.rect, apply);
      }
      case kStatAEWindowEnable:
      case kStatAWBWindowEnable:
      case kStatAFWindowEnable: {
        if (!Args(args, length, &enable)) return kFEStatRefused;
        bool const on = enable.on != 0, apply = enable.apply != 0;
        return op == kStatAEWindowEnable    ? feStat->AEWindowEnable(enable.index, on, apply)
               : op == kStatAWBWindowEnable ? feStat->AWBWindowEnable(enable.index, on, apply)
                                            : feStat->AFWindowEnable(enable.index, on, apply);
      }
      case kStatAFWindowsSet: {
        sStatAFWindowsSetArgs windows;
        if (!Args(args, length, &windows)) return kFEStatRefused;
        static_assert(sizeof(sCFEStatAFWindowsSet) == sizeof windows.windows, "one window-set record");
        sCFEStatAFWindowsSet record;
        std::memcpy(record.window, windows.windows.window, sizeof record.window);
        std::memcpy(record.enable, windows.windows.enable, sizeof record.enable);
        return feStat->AFWindowsSet(&record, windows.apply != 0);
      }
      case kStatInputSizeConfig:
        return Args(args, length, &size) ? feStat->InputSizeConfig(size.width, size.height) : kFEStatRefused;
      case kStatComponentEnable: {
        sStatComponentEnableArgs c;
        if (!Args(args, length, &c)) return kFEStatRefused;
        return feStat->ComponentEnable(static_cast<eCFEStatComponent>(c.component), c.on != 0, c.apply != 0);
      }
      case kStatComponentRegionSet: {
        sStatComponentRegionArgs c;
        if (!Args(args, length, &c)) return kFEStatRefused;
        return feStat->ComponentRegionSet(static_cast<eCFEStatComponent>(c.component), &c.rect, c.apply != 0);
      }
      case kStatComponentRegionGet: {
        sStatComponentRegionGetArgs c;
        if (!Args(args, length, &c) || !out) return kFEStatRefused;
        sBTRect rect{};
        unsigned int const status = feStat->ComponentRegionGet(static_cast<eCFEStatComponent>(c.component), &rect);
        if (status == 0) std::memcpy(out, &rect, sizeof rect);
        return status;
      }
      case kStatTileSetup: {
        sStatTileSetupArgs t;
        if (!Args(args, length, &t)) return kFEStatRefused;
        return feStat->TileSetup(t.intervalX, t.intervalY, &t.rect, t.apply != 0);
      }
      case kStatTileIntervalSet: {
        sStatTileIntervalArgs t;
        if (!Args(args, length, &t)) return kFEStatRefused;
        return feStat->TileIntervalSet(t.intervalX, t.intervalY, t.apply != 0);
      }
      case kStatAFTileSetup: {
        sStatAFTileSetupArgs t;
        if (!Args(args, length, &t)) return kFEStatRefused;
        return feStat->AFTileSetup(&t.rect, t.apply != 0);
      }
      case kStatAEWindowGet:
      case kStatAWBWindowGet:
      case kStatAFWindowGet: {
        if (!Args(args, length, &get) || !out) return kFEStatRefused;
        sBTRect rect{};
        unsigned int const status = op == kStatAEWindowGet    ? feStat->AEWindowGet(get.index, &rect)
                                    : op == kStatAWBWindowGet ? feStat->AWBWindowGet(get.index, &rect)
                                                              : feStat->AFWindowGet(get.index, &rect);
        if (status == 0) std::memcpy(out, &rect, sizeof rect);
        return status;
      }
      default:
        return kFEStatRefused;
    }
  }
};

// The facade with the targets it binds the algorithm control and the
// channel's statistics filter through, and the binding it has now.
class CFlowStatFacade final : public CAlgoControlFEStat {
 public:
  using CAlgoControlFEStat::CAlgoControlFEStat;
  void Rebind() {
    InitHandle(algo.algo ? &algo : nullptr, nullptr, filterBound && target.feStat ? &target : nullptr, channel, index);
  }
  CAlgoControlStatTarget algo;
  CFEStatTarget target;
  bool filterBound = false;
  uint32_t channel = 0, index = 0;
};

}  // namespace

namespace flow_algo {

bool ProxiesMake(CObject* parent, char const* bayerName, char const* noiClrName, char const* besName,
                 unsigned long channels, CAlgoControlWendo* algo, CAlgoControlBayerProc** bayer,
                 CAlgoControlNoiClrProc** noiClr, CAlgoControlBESProc** bes) {
  *bayer = new CAlgoControlBayerProc(bayerName, parent, channels, 1);
  *noiClr = new CAlgoControlNoiClrProc(noiClrName, parent, channels, 1);
  *bes = new CAlgoControlBESProc(besName, parent, channels, 1);
  for (CAlgoControlProcBase* p : {static_cast<CAlgoControlProcBase*>(*bayer), static_cast<CAlgoControlProcBase*>(*noiClr),
                                  static_cast<CAlgoControlProcBase*>(*bes)})
    if (p) p->InitHandle(0, algo, nullptr);
  return *bayer && *noiClr && *bes;
}

void ProxiesDelete(CAlgoControlBayerProc** bayer, CAlgoControlNoiClrProc** noiClr, CAlgoControlBESProc** bes) {
  delete *bes;
  delete *noiClr;
  delete *bayer;
  *bes = nullptr;
  *noiClr = nullptr;
  *bayer = nullptr;
}

unsigned int HITHBufferSizeGet(CAlgoControlNoiClrProc* proxy, unsigned long ch, uint32_t* size) {
  return proxy ? proxy->HITHBufferSizeGet(ch, size) : kAlgoControlRefused;
}

char const* Name(CAlgoControlBayerProc const* proxy) { return proxy ? proxy->Name() : "-"; }
char const* Name(CAlgoControlNoiClrProc const* proxy) { return proxy ? proxy->Name() : "-"; }
char const* Name(CAlgoControlBESProc const* proxy) { return proxy ? proxy->Name() : "-"; }

CAlgoControlFEStat* FacadeMake(char const* name, CObject* parent) {
  return new CFlowStatFacade(name, parent);
}

void FacadeDelete(CAlgoControlFEStat** facade) {
  delete *facade;
  *facade = nullptr;
}

void FacadeBind(CAlgoControlFEStat* facade, CAlgoControlWendo* algo, CFEStatWendo* feStat, unsigned long ch,
                uint32_t index, eFacadeBinding binding) {
  auto* f = static_cast<CFlowStatFacade*>(facade);
  if (!f) return;
  f->algo.algo = binding == eFacadeBinding::kFilter ? nullptr : algo;
  f->target.feStat = feStat;
  f->filterBound = binding != eFacadeBinding::kAlgoControl;
  f->channel = static_cast<uint32_t>(ch);
  f->index = index;
  f->Rebind();
}

void FacadeAlgoControlDrop(CAlgoControlFEStat* facade) {
  auto* f = static_cast<CFlowStatFacade*>(facade);
  if (!f) return;
  f->algo.algo = nullptr;
  f->Rebind();
}

unsigned int FacadeCall(CAlgoControlFEStat* facade, uint32_t op, void const* args, uint32_t length, void* out) {
  return facade ? facade->Call(op, args, length, out) : kAlgoControlRefused;
}

unsigned int FacadeConfigGet(CAlgoControlFEStat* facade, uint64_t* size, uint64_t* alignment) {
  if (!facade) return kAlgoControlRefused;
  sCFEStatConfig config{*size, *alignment};
  unsigned int const status = facade->Call(kStatConfigGet, nullptr, 0, &config);
  if (status == 0) {
    *size = config.totalSize;
    *alignment = config.alignment;
  }
  return status;
}

}  // namespace flow_algo
