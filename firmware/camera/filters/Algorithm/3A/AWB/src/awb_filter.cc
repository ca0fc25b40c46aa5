// The white-balance filter: its use cases and channels, the input sets of
// each channel's two pins, the output buffer and message, the generic 3A
// commands and the white-balance commands it serves (manual temperature and
// gains, readings, run counts, schemes, colour spaces).
#include "camera/awb_filter.h"

#include <algorithm>
#include <cstring>

#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/message.h"

#define AWBF_ERR(...) YOMBLE_ERR(DbgLevelGet(), __VA_ARGS__)

namespace {

struct sUseCase {
  unsigned long count;
  uint8_t active[CAWBVelmor::kMaxChannels];
};
// Channel count and the channels that run white balance, by use case.
constexpr sUseCase kUseCases[kAWBUseCaseCount] = {
    {1, {1, 0, 0, 0, 0, 0}}, {3, {0, 0, 1, 0, 0, 0}}, {1, {1, 0, 0, 0, 0, 0}},
    {2, {1, 1, 0, 0, 0, 0}}, {5, {1, 1, 0, 0, 1, 0}},
};

constexpr unsigned kPins = CAWBInputSets::kPins;

}  // namespace

// --- the base ------------------------------------------------------------------------

CAWBBase::CAWBBase(char const* name, CObject* parent, int priority, unsigned long n)
    : CAMFBase(name, parent, priority, n, n, 1, 1, 2, 2, 2), channels(n) {}

unsigned int CAWBBase::OutputData(unsigned long channel, eCAWBOutput pin, CBuffer* buffer) {
  yombleMsg msg{};
  msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
  msg.ref.count = 3;
  msg.ref.buffers[0] = buffer;
  return OutputPost(channel * 2 + pin, &msg, 0);
}

// --- the filter ----------------------------------------------------------------------

unsigned long CAWBVelmor::UseCaseChannels(uint32_t uc) { return uc < kAWBUseCaseCount ? kUseCases[uc].count : 0; }

bool CAWBVelmor::ChannelActive(unsigned long ch, uint32_t uc) {
  return uc < kAWBUseCaseCount && ch < kUseCases[uc].count && kUseCases[uc].active[ch] != 0;
}

CAWBVelmor::CAWBVelmor(char const* name, CObject* parent, int priority, uint32_t uc)
    : CAWBBase(name, parent, priority, std::max<unsigned long>(1, UseCaseChannels(uc))),
      useCase(uc),
      channelsN(std::max<unsigned long>(1, UseCaseChannels(uc))) {
  if (uc >= kAWBUseCaseCount) AWBF_ERR("%s: use case %u unknown\n", Name(), uc);
  for (unsigned long c = 0; c < channelsN; ++c) {
    if (!ChannelActive(c, uc)) continue;
    auto* s = new sChannelState{this, c, nullptr, {}, nullptr, 0, 0, {}};
    if (!s) continue;
    s->awb = new CAWBChannel(name, this, static_cast<unsigned>(c), &CAWBVelmor::Post, s);
    if (!s->awb) {
      delete s;
      continue;
    }
    state[c] = s;
  }
}

CAWBVelmor::~CAWBVelmor() {
  for (sChannelState*& s : state) {
    if (!s) continue;
    s->sets.ReleaseAll();
    if (s->output) s->output->Release(false, false);
    delete s->awb;
    delete s;
    s = nullptr;
  }
}

bool CAWBVelmor::ChannelInMF(unsigned long ch) { return ChannelActive(ch & kChannelMask, useCase); }

int CAWBVelmor::State(unsigned long ch) const {
  CAWBChannel const* awb = Channel(ch);
  return awb ? awb->State() : -1;
}

int CAWBVelmor::Info() const {
  int n = CAWBBase::Info();
  for (sChannelState const* s : state)
    if (s) n += CLogger::Print("  driver = [%s], state %d\n", s->awb->Engine().Name(), s->awb->State());
  return n;
}

unsigned int CAWBVelmor::SuspendUponAEStableSet(unsigned long ch, uint8_t value) {
  CAWBChannel* awb = Channel(ch);
  if (!awb) return kAMFRefused;
  awb->SuspendUponAEStable(value != 0);
  return 0;
}

unsigned int CAWBVelmor::SuspendUponAEStableGet(unsigned long ch, uint8_t* value) const {
  CAWBChannel const* awb = Channel(ch);
  if (!awb || !value) return kAMFRefused;
  *value = awb->SuspendsUponAEStable() ? 1 : 0;
  return 0;
}

void CAWBVelmor::Stopped() {
  for (unsigned long c = 0; c < channelsN; ++c) ChannelCleanUp(c);
  CAWBBase::Stopped();
}

void CAWBVelmor::ChannelStarted(unsigned long ch) {
  if (sChannelState* s = ch < channelsN ? state[ch] : nullptr) {
    s->sets.ReleaseAll();
    // The expected pins: those of the channel that are bound now.
    uint16_t bound = 0;
    for (unsigned p = 0; p < kPins; ++p) bound = static_cast<uint16_t>(bound + (InputPipe(ch * kPins + p) ? 1 : 0));
    s->sets.Expect(bound);
    s->suspended = 0;
    s->awb->UpdatesSuspend(false);
    s->awb->Engine().Suspend(false);
    s->awb->Started();
  }
  CAWBBase::ChannelStarted(ch);
}

void CAWBVelmor::ChannelStopped(unsigned long ch) {
  ChannelCleanUp(ch);
  CAWBBase::ChannelStopped(ch);
}

void CAWBVelmor::ChannelCleanUp(unsigned long ch) {
  sChannelState* s = ch < channelsN ? state[ch] : nullptr;
  if (!s) return;
  s->awb->Stopped();
  s->sets.ReleaseAll();
}

bool CAWBVelmor::RequestOutputBuffer(unsigned long ch) {
  sChannelState* s = state[ch];
  CBufferPool* pool = Pool(ch * 2 + kOutputCapture);
  if (pool) {
    CBuffer* b = pool->Get(0);
    if (!b) return false;
    if (!b->Data(0) || b->Size(0) < kRecordSize) {
      AWBF_ERR("%s: output buffer of %u bytes too small\n", Name(), b->Size(0));
      b->Release(false, false);
      return false;
    }
    s->output = b;
  }
  // Without a pool the current output buffer is used again.
  if (!s->output) return false;
  s->output->PayloadSet(kRecordSize);
  std::memset(s->output->Data(0), 0, kRecordSize);
  return true;
}

bool CAWBVelmor::FrameOf(sChannelState const& s, unsigned arrived, sAWBFrame* f) const {
  CBuffer const* stats = s.sets.Buffer(0, 0);
  CBuffer const* meta = s.sets.Buffer(arrived, 1);
  if (!stats || !stats->Data(0) || !meta || !meta->Data(0) || meta->Payload(0) < sizeof(sAWBFrameRecord))
    return false;
  *f = sAWBFrame{};
  std::memcpy(static_cast<sAWBFrameRecord*>(f), meta->Data(0), sizeof(sAWBFrameRecord));
  f->stats = static_cast<_FE_3A_Stats_Wendo const*>(stats->Data(0));
  f->statsSize = stats->Payload(0);
  if (CBuffer const* second = s.sets.Buffer(1, 0); second && second->Data(0))
    f->stats2 = static_cast<_FE_3A_Stats_Wendo const*>(second->Data(0));
  if (CBuffer const* hr = s.sets.Buffer(0, 2); hr && hr->Data(0)) {
    f->hr = static_cast<uint8_t*>(hr->Data(0));
    f->hrSize = hr->Payload(0);
  }
  return true;
}

void CAWBVelmor::Post(void* context, unsigned pin, sAWBMetaData const* record) {
  auto* s = static_cast<sChannelState*>(context);
  if (!s->output || pin >= kPins) return;
  std::memcpy(s->output->Data(0), record->bytes, kRecordSize);
  s->filter->OutputData(s->channel, static_cast<eCAWBOutput>(pin), s->output);
}

void CAWBVelmor::BufferProcessor(unsigned long input, unsigned long count, CBuffer** buffers, unsigned long,
                                 void*) {
  unsigned long const ch = InputChannelGet(input);
  unsigned const pin = static_cast<unsigned>(input % kPins);
  sChannelState* s = ch < channelsN ? state[ch] : nullptr;
  if (!s) {
    CIOObject::BufferProcessor(input, count, buffers, 0, nullptr);
    return;
  }
  if (!s->sets.Arrive(pin, count, buffers)) return;  // held until its partner comes
  sAWBFrame f;
  if (OutputPipe(ch * 2 + kOutputCapture) && FrameOf(*s, pin, &f) && RequestOutputBuffer(ch)) {
    if (s->awb->Frame(f)) ++framesProcessed;
    // A posted output has been reserved by each pipe it went on.
    s->output->Release(false, false);
    s->output = nullptr;
  } else {
    ++framesDropped;
  }
  s->sets.ReleaseAll();
}

// --- commands ------------------------------------------------------------------------

struct AWBFilterCommands {
  using sChannelState = CAWBVelmor::sChannelState;
  using tHandler = unsigned int (*)(sChannelState* s, void* payload);
  struct sEntry {
    uint32_t id;
    uint32_t fields;  // bytes of the command's own fields
    tHandler handler;
  };

  static unsigned int Reset(sChannelState* s, void*) {
    s->awb->Engine().MinimalReset();
    return 0;
  }
  static unsigned int Suspend(sChannelState* s, void*) {
    s->awb->Engine().Suspend(true);
    s->awb->UpdatesSuspend(true);
    s->suspended = 1;
    return 0;
  }
  static unsigned int Resume(sChannelState* s, void*) {
    s->awb->Engine().Suspend(false);
    s->awb->UpdatesSuspend(false);
    s->suspended = 0;
    return 0;
  }
  static unsigned int PropertyWrite(sChannelState* s, void* p) {
    uint32_t const id = sAMFPayload::Field<uint32_t>(p, 0), value = sAMFPayload::Field<uint32_t>(p, 4);
    s->awb->Engine().PropertyWrite(id, value);
    if (id == 1024) s->awb->SuspendUponAEStable(value != 0);
    return 0;
  }
  static unsigned int PropertyRead(sChannelState* s, void* p) {
    uint32_t value = sAMFPayload::Field<uint32_t>(p, 4);
    s->awb->Engine().PropertyRead(sAMFPayload::Field<uint32_t>(p, 0), &value);
    sAMFPayload::Reply(p, 4, value);
    return 0;
  }
  static unsigned int FreqSet(sChannelState* s, void* p) {
    uint16_t const freq = sAMFPayload::Field<uint16_t>(p, 0);
    if (freq == 0) return kAMFRefused;
    s->filter->ProcessFrequencySet(freq);
    return 0;
  }
  static unsigned int RunCounts(sChannelState* s, void* p) {
    s->awb->PreflashRunCounts(sAMFPayload::Field<uint8_t>(p, 0), sAMFPayload::Field<uint8_t>(p, 1));
    return 0;
  }
  // A bracketing of 1 to 8 frames (the values are the engine's bracketing
  // issue's): a count of 0 is ignored, one past the record's eight values
  // refused.
  static unsigned int Bracketing(sChannelState* s, void* p) {
    uint32_t const frames = sAMFPayload::Field<uint32_t>(p, 0);
    if (frames > 8) return kAMFRefused;
    s->awb->BracketingStart(frames);
    return 0;
  }
  static unsigned int ManualCCT(sChannelState* s, void* p) {
    s->awb->Engine().SetManualCCT(sAMFPayload::Field<uint32_t>(p, 0), sAMFPayload::Field<uint32_t>(p, 4));
    return 0;
  }
  static unsigned int CurrentCCT(sChannelState* s, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, s->awb->Engine().CCT());
    return 0;
  }
  static unsigned int CCTRange(sChannelState*, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, 2500);
    sAMFPayload::Reply<uint32_t>(p, 4, 6500);
    return 0;
  }
  static unsigned int ManualWBGain(sChannelState* s, void* p) {
    auto gain = [p](unsigned k) { return static_cast<uint16_t>(sAMFPayload::Field<uint32_t>(p, 4 * k)); };
    s->awb->Engine().SetManualWBGain(gain(0), gain(1), gain(2), sAMFPayload::Field<uint32_t>(p, 12));
    return 0;
  }
  static unsigned int ColorCalGain(sChannelState* s, void* p) {
    s->awb->Engine().SetManualColorCalGain(static_cast<uint16_t>(sAMFPayload::Field<uint32_t>(p, 0)),
                                           static_cast<uint16_t>(sAMFPayload::Field<uint32_t>(p, 4)));
    return 0;
  }
  static unsigned int GainsUnderFlash(sChannelState* s, void* p) {
    for (unsigned k = 0; k < 3; ++k) s->gainsUnderFlash[k] = sAMFPayload::Field<uint16_t>(p, 2 * k);
    return 0;
  }
  static unsigned int Nothing(sChannelState*, void*) { return 0; }
  static unsigned int Manual2ndGain(sChannelState* s, void* p) {
    uint32_t const gains[3] = {sAMFPayload::Field<uint32_t>(p, 4), sAMFPayload::Field<uint32_t>(p, 8),
                               sAMFPayload::Field<uint32_t>(p, 12)};
    s->awb->Engine().SetManual2ndGain(sAMFPayload::Field<uint32_t>(p, 0) != 0, gains);
    return 0;
  }
  static unsigned int Current2ndGain(sChannelState* s, void* p) {
    uint32_t g[3];
    s->awb->Engine().Get2ndGain(&g[0], &g[1], &g[2]);
    for (unsigned k = 0; k < 3; ++k) sAMFPayload::Reply(p, 4 * k, g[k]);
    return 0;
  }
  static unsigned int HRSuspend(sChannelState* s, void*) {
    s->hrSuspended = 1;
    return 0;
  }
  static unsigned int HRResume(sChannelState* s, void*) {
    s->hrSuspended = 0;
    return 0;
  }
  // The scheme and colour space as given (the controller keeps them in
  // range).
  static unsigned int Scheme(sChannelState* s, void* p) {
    s->awb->Engine().SetScheme(sAMFPayload::Field<uint32_t>(p, 0));
    return 0;
  }
  static unsigned int SchemeGet(sChannelState* s, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, s->awb->Engine().GetScheme());
    return 0;
  }
  static unsigned int TemporalCoherence(sChannelState* s, void* p) {
    s->awb->Engine().SetTemporalCoherenceFilter(sAMFPayload::Field<uint8_t>(p, 0) != 0);
    return 0;
  }
  static unsigned int LuxClip(sChannelState* s, void* p) {
    s->awb->Engine().SetCCMLuxClip(sAMFPayload::Field<uint16_t>(p, 0));
    return 0;
  }
  static unsigned int Colorspace(sChannelState* s, void* p) {
    s->awb->Engine().SetRgbColorspace(sAMFPayload::Field<uint32_t>(p, 0));
    return 0;
  }
  static unsigned int ColorspaceGet(sChannelState* s, void* p) {
    sAMFPayload::Reply<uint32_t>(p, 0, s->awb->Engine().GetRgbColorspace());
    return 0;
  }
  static unsigned int Stable(sChannelState* s, void* p) {
    bool stable = false;
    s->awb->Engine().GetStability(stable);
    sAMFPayload::Reply<uint8_t>(p, 0, stable ? 1 : 0);
    return 0;
  }

  static constexpr sEntry kTable[] = {
      {kAMFCmdReset, 0, Reset},          {kAMFCmdUpdateSuspend, 0, Suspend},   {kAMFCmdUpdateResume, 0, Resume},
      {kAMFCmdPropertyWrite, 8, PropertyWrite}, {kAMFCmdPropertyRead, 8, PropertyRead},
      {kAMFCmdProcessFreqSet, 2, FreqSet}, {kAWBCmdPreflashRunCntSet, 2, RunCounts},
      {kAWBCmdBracketingParamsSet, 36, Bracketing}, {kAWBCmdManualCCTSet, 8, ManualCCT},
      {kAWBCmdCurrentCCTGet, 4, CurrentCCT}, {kAWBCmdManualCCTRangeGet, 8, CCTRange},
      {kAWBCmdManualWBGainSet, 16, ManualWBGain}, {kAWBCmdManualColorCalGainSet, 8, ColorCalGain},
      {kAWBCmdGainsUnderFlashSet, 6, GainsUnderFlash}, {kAWBCmdGainBiasSet, 0, Nothing},
      {kAWBCmdManual2ndGainSet, 16, Manual2ndGain}, {kAWBCmdCurrent2ndGainGet, 12, Current2ndGain},
      {kAWBCmdHRUpdateSuspend, 0, HRSuspend}, {kAWBCmdHRUpdateResume, 0, HRResume},
      {kAWBCmdSchemeSet, 4, Scheme}, {kAWBCmdSchemeGet, 4, SchemeGet},
      {kAWBCmdTemporalCoherenceFilterSet, 1, TemporalCoherence}, {kAWBCmdCCMLuxClipSet, 2, LuxClip},
      {kAWBCmdRgbColorspaceSet, 4, Colorspace}, {kAWBCmdRgbColorspaceGet, 4, ColorspaceGet},
      {kAWBCmdStableGet, 1, Stable},
  };
  static sEntry const* Find(unsigned long id) {
    for (sEntry const& e : kTable)
      if (e.id == id) return &e;
    return nullptr;
  }
  static unsigned int Run(CAMFBase* base, unsigned long id, unsigned long length, void* payload) {
    auto* f = static_cast<CAWBVelmor*>(base);
    sEntry const* e = Find(id);
    uint64_t ch;
    std::memcpy(&ch, payload, sizeof ch);
    sChannelState* s = ch < f->channelsN ? f->state[ch] : nullptr;
    if (!e || !s) return kAMFRefused;
    if (length < sAMFPayload::kFields + e->fields) {
      YOMBLE_ERR(f->DbgLevelGet(), "%s: command (%zu) fields too short (%zu bytes)\n", f->Name(),
                 static_cast<size_t>(id), static_cast<size_t>(length - sAMFPayload::kFields));
      return kAMFRefused;
    }
    return e->handler(s, payload);
  }
};

CAMFBase::sCommand CAWBVelmor::CommandFind(unsigned long id) {
  if (!AWBFilterCommands::Find(id)) return {};
  return {&AWBFilterCommands::Run, false};
}
