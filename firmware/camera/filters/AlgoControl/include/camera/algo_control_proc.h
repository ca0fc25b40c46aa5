// The camera controller's proxies for the per-block host commands of the
// Bayer, noise/colour and back-end scaler stages: each maps the host's
// channel to a pair of algorithm controls (primary and secondary) and the
// channel inside them, calls both, and combines their statuses by OR.
// Mapping 0 gives a pair per channel and algorithm channel 0; any other
// mapping one pair (index 0) whose algorithm channel is the host channel.
#pragma once

#include <cstdint>

#include "camera/algo_control.h"

class CAlgoControlProcBase : public CObject {
 public:
  CAlgoControlProcBase(char const* name, CObject* parent, unsigned long count, uint32_t mapping);
  ~CAlgoControlProcBase() override;

  // The proxy's component number as the algorithm control's component id.
  virtual int MapComponent(int component) const = 0;
  // The pair index and algorithm channel of a host channel: false (and
  // nothing called) when the index lies past the pairs.
  virtual bool MapChannel(unsigned long channel, unsigned long* index, unsigned long* algoChannel) const;
  // One pair; an index past the pairs is refused.
  virtual unsigned int InitHandle(unsigned long index, CAlgoControl* primary, CAlgoControl* secondary);
  virtual unsigned int ComponentEnable(unsigned long channel, int component, bool enable, bool wait);
  virtual unsigned int ComponentRegionSet(unsigned long channel, int component, sBTRect const* rect, bool wait);
  // A property of the channel's controls: written to both; read from the
  // primary alone, all ones (the value untouched) without a primary.
  virtual unsigned int PropertyWrite(unsigned long channel, uint32_t key, uint32_t value);
  virtual unsigned int PropertyRead(unsigned long channel, uint32_t key, uint32_t* value);

  unsigned long Count() const { return mCount; }

  // Calls `op(algo, algoChannel)` on the channel's primary and secondary:
  // the OR of their statuses (a missing one gives 0), refused when the
  // channel maps past the pairs. Every same-named operation of the
  // algorithm control goes through here.
  template <class F>
  unsigned int Both(unsigned long channel, F op) const {
    unsigned long index = 0, algoChannel = 0;
    if (!MapChannel(channel, &index, &algoChannel)) return kAlgoControlRefused;
    unsigned int status = 0;
    if (CAlgoControl* p = mPrimary[index]) status = op(p, algoChannel);
    if (CAlgoControl* s = mSecondary[index]) status |= op(s, algoChannel);
    return status;
  }
  // Calls `op(algo, algoChannel)` on the channel's primary alone: its
  // status, 0 without a primary. The getters that read one control's
  // answer go through here.
  template <class F>
  unsigned int Primary(unsigned long channel, F op) const {
    unsigned long index = 0, algoChannel = 0;
    if (!MapChannel(channel, &index, &algoChannel)) return kAlgoControlRefused;
    CAlgoControl* p = mPrimary[index];
    return p ? op(p, algoChannel) : 0;
  }

 protected:
  CAlgoControl** mPrimary = nullptr;
  CAlgoControl** mSecondary = nullptr;
  uint32_t mMapping;
  unsigned long mCount;
};

class CAlgoControlBayerProc : public CAlgoControlProcBase {
 public:
  using CAlgoControlProcBase::CAlgoControlProcBase;
  int MapComponent(int component) const override;
};

class CAlgoControlNoiClrProc : public CAlgoControlProcBase {
 public:
  using CAlgoControlProcBase::CAlgoControlProcBase;
  int MapComponent(int component) const override;
  // The HITH statistics buffer's size from the channel's controls (each
  // that answers writes it; none bound: status 0, the size untouched).
  unsigned int HITHBufferSizeGet(unsigned long channel, uint32_t* size);
  // Thumbnail `index` of the colour block's HITH statistics on or off, with
  // its generator and input selections, on the channel's controls.
  unsigned int ThumbnailConfigSet(unsigned long channel, uint16_t index, uint16_t enable, uint32_t generator,
                                  uint32_t input);
  // A sub-block's updates held or let go on the channel's controls, the
  // proxy's component number mapped to the control's.
  unsigned int SubBlockLock(unsigned long channel, int component, bool lock, bool wait);
};

// The back-end scaler's proxy maps no components and sets no regions.
class CAlgoControlBESProc : public CAlgoControlProcBase {
 public:
  using CAlgoControlProcBase::CAlgoControlProcBase;
  int MapComponent(int) const override { return 0; }
  unsigned int ComponentRegionSet(unsigned long, int, sBTRect const*, bool) override { return 0; }
  // The back-end's interleaving on both controls; the value comes first.
  unsigned int InterleaveSet(uint32_t value, unsigned long channel);
};
