// The per-block proxies of the algorithm control: channel and component
// mapping, pairs, and calls forwarded to both algorithm controls.
#include "camera/algo_control_proc.h"

#include "algo_control_log.h"

namespace {

// Components 1..N of each proxy; any other number gives the default.
constexpr int kBayerComponents[] = {1, 4, 5, 8, 11, 12, 4, 13, 2, 4, 3, 8, 9, 10, 15, 14, 17, 18, 19};
// Components 2, 7 and 10 also map to 4, so this result does not tell an unknown component from a
// known one.
constexpr int kBayerDefault = 4;
// Not a plain offset: components 1-16 give 21-36, 17 gives 43, and 18-23 go on with 37-42.
constexpr int kNoiClrComponents[] = {21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                                     33, 34, 35, 36, 43, 37, 38, 39, 40, 41, 42};
constexpr int kNoiClrDefault = 20;
// A property read of a pair without a primary.
constexpr unsigned int kPropertyUnbound = 0xFFFFFFFFu;

template <size_t N>
int Mapped(int const (&table)[N], int component, int fallback) {
  // Numbers count from 1, so Bayer component 3 reads entry 2 and gives 5. The lower bound is
  // tested first because a negative number would become a huge size_t.
  return component >= 1 && static_cast<size_t>(component) <= N ? table[component - 1] : fallback;
}

}  // namespace

CAlgoControlProcBase::CAlgoControlProcBase(char const* name, CObject* parent, unsigned long count, uint32_t mapping)
    : CObject(name, parent), mMapping(mapping), mCount(count) {
  // The parentheses null every slot, so a pair that was never set reads as absent. A count of 0
  // still allocates one slot, but mCount stays 0 and MapChannel refuses every channel.
  mPrimary = new CAlgoControl*[count ? count : 1]();
  mSecondary = new CAlgoControl*[count ? count : 1]();
}

// Frees the two pointer arrays only; the controls given to InitHandle are not deleted here.
CAlgoControlProcBase::~CAlgoControlProcBase() {
  delete[] mPrimary;
  delete[] mSecondary;
}

// With mapping 0 each channel has its own pair and uses that pair's channel 0; otherwise all
// channels share pair 0. Channel 2 thus becomes pair 2, channel 0, or pair 0, channel 2. Both
// outputs are written even on refusal, and only the pair index is checked here.
bool CAlgoControlProcBase::MapChannel(unsigned long channel, unsigned long* index, unsigned long* algoChannel) const {
  *index = mMapping == 0 ? channel : 0;
  *algoChannel = mMapping == 0 ? 0 : channel;
  if (*index < mCount && mPrimary && mSecondary) return true;
  ALGO_ERR("%s: ch=%lu maps past the %lu pairs, refused", Name(), channel, mCount);
  return false;
}

// Replaces the pair without deleting the old controls; a null pointer is stored as it is.
unsigned int CAlgoControlProcBase::InitHandle(unsigned long index, CAlgoControl* primary, CAlgoControl* secondary) {
  if (index >= mCount) return kAlgoControlRefused;
  mPrimary[index] = primary;
  mSecondary[index] = secondary;
  return 0;
}

unsigned int CAlgoControlProcBase::ComponentEnable(unsigned long channel, int component, bool enable, bool wait) {
  int const c = MapComponent(component);
  return Both(channel, [&](CAlgoControl* a, unsigned long ch) { return a->ComponentEnable(ch, c, enable, wait); });
}

unsigned int CAlgoControlProcBase::ComponentRegionSet(unsigned long channel, int component, sBTRect const* rect,
                                                      bool wait) {
  int const c = MapComponent(component);
  return Both(channel, [&](CAlgoControl* a, unsigned long ch) { return a->ComponentRegionSet(ch, c, rect, wait); });
}

unsigned int CAlgoControlProcBase::PropertyWrite(unsigned long channel, uint32_t key, uint32_t value) {
  return Both(channel, [&](CAlgoControl* a, unsigned long ch) { return a->PropertyWrite(ch, key, value); });
}

// Unlike the writes, a read asks the primary alone. Without a primary it returns kPropertyUnbound
// and leaves *value untouched, so the caller must check the result before using the value.
unsigned int CAlgoControlProcBase::PropertyRead(unsigned long channel, uint32_t key, uint32_t* value) {
  if (!value) return kAlgoControlRefused;
  unsigned long index = 0, algoChannel = 0;
  if (!MapChannel(channel, &index, &algoChannel)) return kAlgoControlRefused;
  CAlgoControl* p = mPrimary[index];
  return p ? p->PropertyRead(algoChannel, key, value) : kPropertyUnbound;
}

int CAlgoControlBayerProc::MapComponent(int component) const {
  return Mapped(kBayerComponents, component, kBayerDefault);
}

int CAlgoControlNoiClrProc::MapComponent(int component) const {
  return Mapped(kNoiClrComponents, component, kNoiClrDefault);
}

// The component is mapped as for ComponentEnable; the last flag is accepted but has no effect.
unsigned int CAlgoControlNoiClrProc::SubBlockLock(unsigned long channel, int component, bool lock, bool) {
  int32_t const block = MapComponent(component);
  return Both(channel, [&](CAlgoControl* a, unsigned long ch) { return a->SubBlockLock(ch, block, lock); });
}

unsigned int CAlgoControlNoiClrProc::HITHBufferSizeGet(unsigned long channel, uint32_t* size) {
  if (!size) return kAlgoControlRefused;
  // Every control called gets the same pointer, so a later write replaces an earlier one.
  return Both(channel, [&](CAlgoControl* a, unsigned long ch) { return a->HITHBufferSizeGet(ch, size); });
}

unsigned int CAlgoControlNoiClrProc::ThumbnailConfigSet(unsigned long channel, uint16_t index, uint16_t enable,
                                                        uint32_t generator, uint32_t input) {
  return Both(channel, [&](CAlgoControl* a, unsigned long ch) {
    return a->ThumbnailConfigSet(ch, index, enable, generator, input);
  });
}

// The value comes before the channel here, the reverse of the other calls. Both are integers, so
// swapped arguments would still compile.
unsigned int CAlgoControlBESProc::InterleaveSet(uint32_t value, unsigned long channel) {
  return Both(channel, [&](CAlgoControl* a, unsigned long ch) { return a->InterleaveSet(value, ch); });
}
