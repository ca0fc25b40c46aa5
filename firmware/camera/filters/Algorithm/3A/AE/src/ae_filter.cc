// The auto-exposure filter: construction, channels, and the command
// handlers. The frame road and the state machine are in ae_filter_frame.cc.
#include "camera/ae_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "bsp/heap.h"
#include "yomble/logger.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/fsm.h"

// Holds the per-channel state of the auto-exposure filter and runs the commands that change it. A
// wrapper packs its arguments at fixed byte offsets and posts them with CmdPost3A; CommandFind
// gives the base the shared entry Run, which looks the id up in kTable, checks the length, picks
// the channel's descriptor, record and engine and calls a handler that reads the same offsets.
// Wrapper, table size and handler must therefore change together. Handlers change the record, the
// engine or both, and post events to the channel's state machine after the data it needs is in
// place. Channels without state have null entries in descs and recs, so every path checks for them
// first.
#define AEF_ERR(...) YOMBLE_ERR(DbgLevelGet(), __VA_ARGS__)

extern sCFSMElem const kAEFSMDefinition[];

namespace {

// withState is indexed by channel number, and SetupChannelUseCase reads it only below count. A
// channel can exist and still have no state: the last use case has six channels, but channels 2
// and 3 carry none.
struct sUseCase {
  unsigned long count;
  uint8_t withState[6];
};
// Channel count and the channels with state of each use case.
constexpr sUseCase kUseCases[kAEUseCaseCount] = {
    {1, {1, 0, 0, 0, 0, 0}}, {4, {0, 0, 0, 1, 0, 0}}, {3, {0, 0, 1, 0, 0, 0}},
    {1, {1, 0, 0, 0, 0, 0}}, {2, {1, 1, 0, 0, 0, 0}}, {6, {1, 1, 0, 0, 1, 1}},
};

// Offsets count from the start of the command's fields, not of the payload: handlers that copy
// whole structures add sAMFPayload::kFields themselves to reach the same place. Many offsets are
// odd or unaligned because the fields are packed without padding.
template <typename T>
T Field(void const* payload, unsigned long offset) {
  return sAMFPayload::Field<T>(payload, offset);
}
template <typename T>
void Reply(void* payload, unsigned long offset, T v) {
  sAMFPayload::Reply(payload, offset, v);
}
// The payload starts with the 64-bit channel number, ahead of the fields. It is copied out with
// memcpy, so the payload needs no particular alignment.
uint64_t ChannelOf(void const* payload) {
  uint64_t c;
  std::memcpy(&c, payload, sizeof c);
  return c;
}

// Shared by the constructor and the Reset command, so a reset channel returns to the same non-zero
// values as a new one. Everything else in the descriptor has to be zeroed by the caller.
void DescDefaults(sCAEDesc* d) {
  d->preflashFrames[0] = 2, d->preflashFrames[1] = 6, d->preflashFrames[2] = 2, d->preflashFrames[3] = 6;
  d->preflashStartA = d->preflashStartB = 256;
  d->prevCounterInUse = 1;
  // Frequencies here are in Hz with 16 fraction bits: 0x3C0000 is 60 * 65536, that is 60 Hz.
  d->flickerFreqUsed = 0x3C0000;
}

}  // namespace

// An unknown use case gives 0 channels here; the constructor raises that to 1 because the base and
// the loops work on at least one channel.
unsigned long CAEVelmor::UseCaseChannels(uint32_t uc) { return uc < kAEUseCaseCount ? kUseCases[uc].count : 0; }

// The order of the tests matters: uc is checked before it indexes the table and ch before it
// indexes withState. For use case 1, which has four channels, the answer is true for channel 3
// alone.
bool CAEVelmor::SetupChannelUseCase(unsigned long ch, uint32_t uc) {
  return uc < kAEUseCaseCount && ch < kUseCases[uc].count && kUseCases[uc].withState[ch] != 0;
}

void (*CAEVelmor::traceMark)(uint32_t) = nullptr;

// Builds a descriptor, a record, a flicker detector and, where they apply, an engine and a state
// machine for each channel the use case gives state to. The two table entries are set last, so a
// channel is either fully entered or left null.
CAEVelmor::CAEVelmor(char const* name, CObject* parent, int priority, uint32_t uc)
    : CAEBase(name, parent, priority, std::max<unsigned long>(1, UseCaseChannels(uc))),
      useCase(uc),
      channelsN(std::max<unsigned long>(1, UseCaseChannels(uc))) {
  // An unknown use case leaves one channel without state: every command
  // and frame is refused.
  if (uc >= kAEUseCaseCount) AEF_ERR("%s: use case %u unknown\n", Name(), uc);
  char n[64];
  for (unsigned long c = 0; c < channelsN; ++c) {
    if (!SetupChannelUseCase(c, uc)) continue;
    auto* d = static_cast<sCAEDesc*>(_yombleCalloc(1, sizeof(sCAEDesc)));
    auto* r = static_cast<sCAERec*>(_yombleCalloc(1, sizeof(sCAERec)));
    // With either allocation missing the channel is left without state, just like one the use case
    // gives none, and its commands are refused later. A half-built pair is never entered in the
    // tables.
    if (!d || !r) {
      _yombleFree(d), _yombleFree(r);
      continue;
    }
    // The memory comes zeroed from _yombleCalloc, so only fields that start at something other
    // than zero are written from here on.
    d->filter = this, d->channel = c;
    DescDefaults(d);
    NameAppend(n, "AntiFlicker", static_cast<int>(c));
    d->flicker = new CFlickerDetection(n, this, kAntiFlicker60Hz, 7);
    r->channel = c;
    // Starting ratios for channels 1 and 4; the others start at 1.0. Property 271 replaces them at
    // run time, see PropertyWrite.
    r->focalRatioBase = r->focalRatio = c == 1 ? 1.7535f : c == 4 ? 2.611f : 1.0f;
    // Use case 1 gets no engine. Its record keeps a null engine pointer, which is why Run and the
    // channel functions test for it.
    if (uc != 1) {
      NameAppend(n, "Dev", static_cast<int>(c));
      r->engine = new CAEAFE(n, this);
    }
    // The machine receives the descriptor as its context, so the descriptor must outlive it; the
    // destructor deletes the machine before it frees the descriptor. Without a CFSM instance fsm
    // stays null and State answers -1.
    if (CFSM::instance) {
      NameAppend(n, "FSM", static_cast<int>(c));
      r->fsm = CFSM::instance->Create(kAEFSMDefinition, n, d, kStopped, 10, 10, 10);
    }
    // A new channel counts as stopped, which makes the first ChannelStarted run its whole
    // initialization.
    r->stopped = 1;
    // 0xFF means the channel belongs to no group; GroupSifrLines then looks at this channel alone.
    r->groupId = 0xFF;
    descs[c] = d, recs[c] = r;
  }
  if (traceMark) traceMark(kTraceCreated);
}

// Waiting senders are answered before anything they depend on goes away. Engine and detector are
// C++ objects and are deleted, whereas descriptor and record are raw zeroed memory and go back
// through _yombleFree, last of all.
CAEVelmor::~CAEVelmor() {
  for (unsigned long c = 0; c < channelsN; ++c) {
    if (descs[c]) {
      Release(descs[c], kAMFRefused);
      delete descs[c]->flicker;
    }
    if (recs[c]) {
      delete recs[c]->engine;
      if (CFSM::instance && recs[c]->fsm) CFSM::instance->Delete(recs[c]->fsm);
    }
    _yombleFree(descs[c]), _yombleFree(recs[c]);
  }
}

// Bits outside kChannelMask are dropped before the lookup, so a channel number with extra high
// bits is judged by its index part.
bool CAEVelmor::ChannelInMF(unsigned long ch) { return SetupChannelUseCase(ch & kChannelMask, useCase); }

// The range test comes first because ch indexes the record table. A channel with no state or no
// machine gives -1, which is not kRunning, so the bracketing and manual exposure handlers refuse
// it.
int CAEVelmor::State(unsigned long ch) const {
  return ch < channelsN && recs[ch] && recs[ch]->fsm ? CFSM::Get(recs[ch]->fsm) : -1;
}

// The filter's level goes to every channel's engine too.
int CAEVelmor::DbgLevelSet(int level) {
  int const previous = CAEBase::DbgLevelSet(level);
  for (unsigned long c = 0; c < channelsN; ++c)
    if (recs[c] && recs[c]->engine) recs[c]->engine->DbgLevelSet(level);
  return previous;
}

int CAEVelmor::Info() const {
  int n = CAEBase::Info();
  for (unsigned long c = 0; c < channelsN; ++c) {
    sCAEDesc const* d = descs[c];
    sCAERec const* r = recs[c];
    // Channels without state print nothing and add nothing to the returned total.
    if (!d || !r) continue;
    n += CLogger::Print("  lastRequest: %#x, Update # sent out: %d\n", d->lastRequest, r->updateCounter);
    n += CLogger::Print("  incoming counter: %d, status %#x, request %#x\n", d->incomingCounter, d->incomingStatus,
                        d->incomingRequest);
    n += CLogger::Print("  pcaeDesc->framesSkipped %d \n", d->framesSkipped);
    n += CLogger::Print("  AE driver = [%s]\n", r->engine ? r->engine->Name() : "none");
    n += CLogger::Print("  FlickerDetection driver = [%s]\n", d->flicker ? d->flicker->Name() : "none");
    if (r->fsm) n += CFSM::Log(r->fsm, &CLogger::Print);
  }
  return n;
}

// --- channels -------------------------------------------------------------------

void CAEVelmor::Stopped() {
  // Each channel is cleaned up, and its held senders answered, before the base is told of the
  // stop. Channels without state fall out at the top of ChannelCleanUp.
  for (unsigned long c = 0; c < channelsN; ++c) ChannelCleanUp(c);
  CAEBase::Stopped();
}

void CAEVelmor::ChannelStarted(unsigned long ch) {
  // Only the step from stopped to started initializes; a second start of a running channel leaves
  // its counters and pending work alone. The base is told in both cases, also for channels without
  // state.
  if (ch < channelsN && recs[ch] && recs[ch]->stopped) {
    sCAEDesc* d = descs[ch];
    sCAERec* r = recs[ch];
    // Leftovers of the previous run are cleared here: skipped frames, a deferred lock, an update
    // in flight and the last frame's data, which UpdateSuspendHelper would otherwise take as
    // current.
    d->heldCount = 0, d->biasChanged = 0, d->framesSkipped = 0, d->lastRequest = 0, d->incomingCounter = 0;
    d->lockPending = 0, d->updateInFlight = 0, d->activeCountdown = 2, d->exposureBiasTag = 0xDEADBEEF;
    d->lastFrameValid = 0;
    // Clearing manual.pending drops a manual exposure not yet used, which is why the Manual
    // handler refuses a stopped channel.
    r->stopped = 0, r->restartFrame = 1, r->framesReceived = 0, r->manual.pending = 0;
    CounterReset(r);
    // With prevLux at 0, PhotometerFlicker sees the first lux above 4 as a jump and starts its
    // hold-off, because v / (0 + 1) is then over the limit of 4.0.
    r->photometerHoldOff = 0, r->prevLux = 0;
    // The latest frame counter belongs to the filter and not to the channel: starting or cleaning
    // up one channel with state resets it for the others too.
    latestFrameCounter = 0;
    // Posted after the fields are reset, so the machine's handling of the start finds the new
    // values.
    if (r->fsm) CFSM::PostCallback(r->fsm, kEvChannelStarted, nullptr);
  }
  CAEBase::ChannelStarted(ch);
}

void CAEVelmor::ChannelStopped(unsigned long ch) {
  // Cleanup comes before the base call, so senders held on this channel have been answered by the
  // time the base handles the stop.
  ChannelCleanUp(ch);
  CAEBase::ChannelStopped(ch);
}

// Held senders are answered with `status`: a converge and save, a lock.
void CAEVelmor::Release(sCAEDesc* d, unsigned int status) {
  for (sCIOObjectCmd** held : {&d->heldConverge, &d->heldLock}) {
    // An empty slot is passed over and a released one is set to null, so each sender is answered
    // once even when a stop, a reset and the destructor all come through here.
    if (!*held) continue;
    (*held)->msg.reserved = status;
    // The status has to be in the message before the acknowledgement, since that hands the command
    // back to its sender.
    CmdDetachedAcknowledge(*held);
    *held = nullptr;
  }
}

void CAEVelmor::ChannelCleanUp(unsigned long ch) {
  // Channels without state have nothing to clean up. The code below uses the descriptor without a
  // test, as the two entries are always set together.
  if (ch >= channelsN || !recs[ch]) return;
  sCAEDesc* d = descs[ch];
  sCAERec* r = recs[ch];
  d->prevCounterInUse = 1, d->updateInFlight = 0, d->lockPending = 0;
  r->stopped = 1, r->bktActive = 0;
  Release(d, kAMFRefused);
  // The mask has one bit for each channel that keeps another one suspended. With channels 1 and 2
  // set the mask is 6; stopping channel 1 leaves 4 and nothing resumes, stopping channel 2 leaves
  // 0 and AutoResume runs.
  if (autoSuspendMask & (1u << ch)) {
    autoSuspendMask = static_cast<uint8_t>(autoSuspendMask & ~(1u << ch));
    if (!autoSuspendMask) AutoResume();
  }
  r->manual.pending = 0;
  if (r->engine) {
    // The engine is reset first and instant convergence switched off after it. ConvergeSave
    // switches that mode on, and a stop may come before its sequence has ended.
    r->engine->Reset();
    // A sequence cut short leaves no instant convergence behind.
    r->engine->SetInstantConvergence(false);
  }
  d->slavePending = 0;
  latestFrameCounter = 0;
  if (r->fsm) CFSM::PostCallback(r->fsm, kEvReset, nullptr);
}

// Does for the channel named by the last AutoSuspend command what the Resume handler does for its
// own. It runs when the last bit of autoSuspendMask is cleared.
void CAEVelmor::AutoResume() {
  unsigned long const a = autoSuspendChannel;
  if (a >= channelsN || !recs[a]) return;
  if (recs[a]->suspended) {
    int const s = State(a);
    // In any other state a sequence is under way and its own restore puts the exposure back; saved
    // and restoreOnResume are then left as they are.
    if (s == kStopped || s == kRunning) {
      if (recs[a]->engine) recs[a]->engine->RestoreAEParams(&recs[a]->saved);
      recs[a]->restoreOnResume = 0;
    }
    // Set only if the channel really was suspended, unlike in the Resume handler, which asks for a
    // full update every time.
    descs[a]->forceFullUpdate = 1;
  }
  recs[a]->suspended = 0;
}

// Suspends the channel at once, or defers the lock to the next processed frame when an exposure
// change is still on its way. The caller must pass a channel with state, since both entries are
// used without a test.
void CAEVelmor::UpdateSuspendHelper(unsigned long ch) {
  sCAEDesc* d = descs[ch];
  sCAERec* r = recs[ch];
  // With context 2 on the last valid frame the channel is left unsuspended: nothing is stored and
  // no sender is held.
  if (d->lastFrameValid && d->lastContext == 2) {
    if (DbgLevelGet() >= kDbgLevelError) CLogger::Print("%s: Lock AE in the middle of fast AF!\n", Name());
    return;
  }
  // Parameters are stored only while the channel is not yet suspended. A repeated suspend would
  // otherwise replace them with whatever the engine holds during the lock, and the resume would
  // restore those.
  if (!r->suspended && r->engine) r->engine->StoreAEParams(&r->saved);
  // Deferring needs a frame still to come, hence the test for a channel that is not stopped, and a
  // change not yet settled: an update in flight or a new bias. If nothing is outstanding the lock
  // is taken right below.
  if (d->lastFrameValid && d->lastCounterInUse && !r->stopped && (d->updateInFlight || d->biasChanged) &&
      !d->lastNoDefer) {
    // The lock completes on the next processed frame; a waiting sender is
    // held until then (or released with a failure at a stop or reset).
    d->lockPending = 1;
    // Detaching postpones the sender's answer until Release. If a sender is already held, the slot
    // is kept, so the first one is not lost.
    if (!d->heldLock) d->heldLock = CmdDetach();
    return;
  }
  // Records the exposure in force at the moment of the lock, or 0 where the channel has no engine.
  d->lockedEIT = r->engine ? r->engine->CurrentParams().currentEIT : 0;
  r->suspended = 1;
}

// --- wrappers of this filter ------------------------------------------------------

unsigned int CAEVelmor::FlickerFreqSet(unsigned long ch, eAEPhotometerDataStatus status, unsigned short count,
                                       unsigned int const* freq, unsigned short const* a, unsigned short const* b,
                                       bool runNow, bool apply) {
  // The packed layout has room for two readings; a larger count would write over the neighbouring
  // fields.
  if (count > 2) return kAMFRefused;
  // Byte layout, read back by PhotometerFlicker: status 0-3, count 4-5, frequencies 6-13, a 14-17,
  // b 18-21, apply 22. The second reading's values land at 10, 16 and 20. Starting from zeros,
  // absent arrays and unused slots arrive as 0.
  uint8_t f[32] = {};
  uint32_t const s = status;
  std::memcpy(f, &s, 4);
  std::memcpy(f + 4, &count, 2);
  for (unsigned i = 0; i < count; ++i) {
    if (freq) std::memcpy(f + 6 + 4 * i, freq + i, 4);
    if (a) std::memcpy(f + 14 + 2 * i, a + i, 2);
    if (b) std::memcpy(f + 18 + 2 * i, b + i, 2);
  }
  f[22] = apply ? 1 : 0;
  // The 23 bytes are the size the command table demands; a shorter message would be refused in
  // Run.
  return CmdPost3A(kAECmdFlickerFreqSet, ch, runNow, f, 23, -1);
}

unsigned int CAEVelmor::FlickerDetectionTuningParamsConfigure(unsigned long ch, sAntiFlickerTuningParamters const* p) {
  if (!p) return kAMFRefused;
  // The structure itself is sent, so the handler works from the payload and not through the
  // caller's pointer.
  return CmdPost3A(kAECmdFlickerTuningSet, ch, true, p, sizeof *p, -1);
}

unsigned int CAEVelmor::FDMeteringConfigSet(unsigned long ch, sCAEFDExposureParameters const* p, bool runNow) {
  if (!p) return kAMFRefused;
  return CmdPost3A(kAECmdFDMeteringConfigSet, ch, runNow, p, sizeof *p, -1);
}

unsigned int CAEVelmor::FDMeteringConfigGet(unsigned long ch, sCAEFDExposureParameters* p) {
  if (!p) return kAMFRefused;
  // What travels is the address in p, not the structure: sizeof p is the size of a pointer, and
  // the FDGet handler writes straight into the caller's structure. That is why the table marks the
  // command as carrying a pointer.
  return CmdPost3A(kAECmdFDMeteringConfigGet, ch, true, &p, sizeof p, -1);
}

unsigned int CAEVelmor::MaxFrameRateGainLimitSet(unsigned long ch, unsigned int v, bool runNow) {
  uint32_t const f = v;
  return CmdPost3A(kAECmdMaxFrameRateGainLimitSet, ch, runNow, &f, sizeof f, -1);
}
// The readings are copied out only when the filter answered.
unsigned int CAEVelmor::MaxFrameRateGainLimitGet(unsigned long ch, unsigned int* v) {
  uint32_t f = 0;
  // The same word serves as the fields sent and as the place for the reply. The getter sends 4
  // bytes it does not need because Run demands the full field size, which the handler overwrites
  // with its answer.
  unsigned int const r = CmdPost3A(kAECmdMaxFrameRateGainLimitGet, ch, true, &f, sizeof f, -1, &f, sizeof f);
  if (r == 0 && v) *v = f;
  return r;
}
unsigned int CAEVelmor::GainConvergenceNormalizationSet(unsigned long ch, unsigned char v) {
  uint8_t const f = v;
  return CmdPost3A(kAECmdGainConvergenceNormalizationSet, ch, true, &f, 1, -1);
}
unsigned int CAEVelmor::GainConvergenceNormalizationGet(unsigned long ch, unsigned char* v) {
  uint8_t f = 0;
  unsigned int const r = CmdPost3A(kAECmdGainConvergenceNormalizationGet, ch, true, &f, 1, -1, &f, 1);
  if (r == 0 && v) *v = f;
  return r;
}
unsigned int CAEVelmor::MaxDGSet(unsigned long ch, unsigned int v) {
  uint32_t const f = v;
  return CmdPost3A(kAECmdMaxDGSet, ch, true, &f, sizeof f, -1);
}
unsigned int CAEVelmor::AeBodyDetectionSet(unsigned long ch, unsigned char on) {
  uint8_t const f = on;
  return CmdPost3A(kAECmdBodyDetectionSet, ch, true, &f, 1, -1);
}

unsigned int CAEVelmor::MeteringModeSet(unsigned long ch, MeteringMode mode, bool runNow) {
  uint32_t const v = mode;
  return CmdPost3A(kAECmdMeteringModeSet, ch, runNow, &v, sizeof v, -1);
}

unsigned int CAEVelmor::DynamicSceneMeteringConfigSet(unsigned long ch, sCAESceneDynamicMeteringParams const* p,
                                                      bool runNow) {
  if (!p) return kAMFRefused;
  return CmdPost3A(kAECmdSceneDynamicMeteringConfigSet, ch, runNow, p, sizeof *p, -1);
}
unsigned int CAEVelmor::DynamicSceneMeteringStart(unsigned long ch, bool runNow) {
  return CmdPost3A(kAECmdSceneDynamicMeteringStart, ch, runNow, nullptr, 0, -1);
}
unsigned int CAEVelmor::DynamicSceneMeteringStop(unsigned long ch, bool runNow) {
  return CmdPost3A(kAECmdSceneDynamicMeteringStop, ch, runNow, nullptr, 0, -1);
}
unsigned int CAEVelmor::TileWeightsSet(unsigned long ch, unsigned int cols, unsigned int rows,
                                       unsigned char const* weights, bool runNow) {
  // Columns at 0, rows at 4 and the address of the weights at 8. The weights are not copied here,
  // so the array must stay valid until the handler has run, which matters most when runNow is
  // false.
  uint8_t f[16];
  std::memcpy(f, &cols, 4);
  std::memcpy(f + 4, &rows, 4);
  std::memcpy(f + 8, &weights, 8);
  return CmdPost3A(kAECmdTileWeightsSet, ch, runNow, f, sizeof f, -1);
}
unsigned int CAEVelmor::WindowWeightSet(unsigned long ch, unsigned char const* weights, bool runNow) {
  // Four bytes are always sent; a null pointer sends zeros.
  uint8_t f[4] = {};
  if (weights) std::memcpy(f, weights, sizeof f);
  return CmdPost3A(kAECmdWindowWeightSet, ch, runNow, f, sizeof f, -1);
}
unsigned int CAEVelmor::TilesMatrixMetaDataEnable(unsigned long ch, unsigned int on) {
  return CmdPost3A(kAECmdTilesMatrixMetaDataEnable, ch, true, &on, sizeof on, -1);
}
unsigned int CAEVelmor::BinningGainLuxThresholdSet(unsigned long ch, unsigned int low, unsigned int high) {
  uint32_t const f[2] = {low, high};
  return CmdPost3A(kAECmdBinningGainLuxThresholdSet, ch, true, f, sizeof f, -1);
}
unsigned int CAEVelmor::PseudoYWeightSet(unsigned long ch, unsigned short r, unsigned short g, unsigned short b) {
  uint16_t const f[3] = {r, g, b};
  return CmdPost3A(kAECmdPseudoYWeightSet, ch, true, f, sizeof f, -1);
}
unsigned int CAEVelmor::ContextSwitchTransitionPointSet(unsigned long ch, unsigned int point) {
  return CmdPost3A(kAECmdContextSwitchTransitionPointSet, ch, true, &point, sizeof point, -1);
}

// --- command handlers ----------------------------------------------------------------

struct AEFilterCommands {
  using H = unsigned int (*)(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE*, void*, unsigned long);
  // A null handler marks a command with a single 32-bit value; Run sends it to U32Get or U32Set by
  // its id. The fields count is a minimum, so longer messages pass, and pointer is handed to the
  // base by CommandFind.
  struct sEntry {
    uint32_t id;
    unsigned long fields;  // the bytes the handler reads
    bool pointer;
    H handler;
  };

  static unsigned int Reset(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE* e, void*, unsigned long) {
    // Senders still waiting for a lock or a convergence are refused first, because the flags that
    // would have completed their requests are cleared below.
    f->Release(d, kAMFRefused);
    d->heldCount = 0, d->forceFullUpdate = 0, d->minFramesLeft = d->maxFramesLeft = 0;
    d->forcedFlickerFreq = 0, d->photometerFlickerFreq = 0, d->intermediateGainEnabled = 0;
    d->configInfoFlag = 0, d->updateInFlight = 0, d->lockPending = 0;
    // Must follow the zeroing above, since it puts back the defaults that are not zero.
    DescDefaults(d);
    // Setting stopped makes the next ChannelStarted initialize the channel again.
    r->stopped = 1, r->suspended = 0, r->groupId = 0xFF, r->payload = nullptr, r->output = nullptr, r->bktActive = 0;
    r->bktFrameIndex = r->bktBatchEnd = 0;
    // A sensor clock of 0 means no timing is known, which takes the channel out of GroupSifrLines
    // until new boundaries arrive.
    r->timing.sensorClock = 0;
    // Reset is also accepted on channels without an engine, so the pointer is tested here.
    if (e) e->Initialize();
    return 0;
  }
  static unsigned int Suspend(CAEVelmor* f, sCAEDesc* d, sCAERec*, CAEAFE*, void*, unsigned long) {
    // When the lock is deferred the sender has been detached, and its answer comes from Release
    // rather than from this return value.
    f->UpdateSuspendHelper(d->channel);
    return 0;
  }
  static unsigned int Resume(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE*, void*, unsigned long) {
    if (r->suspended) {
      // In a flash sequence the sequence's own restore puts the exposure back.
      int const s = f->State(d->channel);
      if (s == CAEVelmor::kStopped || s == CAEVelmor::kRunning) {
        if (r->engine) r->engine->RestoreAEParams(&r->saved);
        r->restoreOnResume = 0;
      }
    }
    // Set even if the channel was not suspended, so a resume always brings a full update.
    d->forceFullUpdate = 1;
    r->suspended = 0;
    return 0;
  }
  static unsigned int PropertyWrite(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    // The property id is at offset 0 and its value at 4. Three ids change the filter's own state
    // and work without an engine; the rest are the engine's and are refused when there is none.
    uint32_t const id = Field<uint32_t>(p, 0), v = Field<uint32_t>(p, 4);
    switch (id) {
      case 273:
        d->intermediateGainEnabled = v != 0;
        return 0;
      case 270:
        r->faceFlag = v != 0;
        return 0;
      case 271: {
        // The ratio comes with 8 fraction bits: 256 is 1.0 and 448 is 1.75.
        float const ratio = static_cast<float>(v) / 256.0f;
        if (d->channel != 0) {
          r->focalRatioBase = r->focalRatio = ratio;
        } else {
          // Channel 0 is the reference and stays at 1.0. A ratio written to it is meant for
          // channel 1: 448 sent to channel 0 leaves that at 1.0 and sets channel 1 to 1.75. A
          // value of 256 leaves channel 1's ratio unchanged.
          r->focalRatioBase = r->focalRatio = 1.0f;
          if (v != 256 && f->channelsN > 1 && f->recs[1]) f->recs[1]->focalRatioBase = f->recs[1]->focalRatio = ratio;
        }
        return 0;
      }
      default:
        return e ? e->PropertyWrite(id, v) : kAMFRefused;
    }
  }
  static unsigned int PropertyRead(CAEVelmor*, sCAEDesc*, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    uint32_t const id = Field<uint32_t>(p, 0);
    uint32_t v = 0;
    // Property 270 is kept in the record, so it can be read without an engine.
    if (id == 270) {
      v = r->faceFlag;
    } else if (!e || e->PropertyRead(id, &v) != 0) {
      return kAMFRefused;
    }
    // The value goes behind the id, which stays in place. A refused read leaves the payload as it
    // was sent.
    Reply(p, 4, v);
    return 0;
  }
  static unsigned int FreqSet(CAEVelmor* f, sCAEDesc*, sCAERec*, CAEAFE*, void* p, unsigned long) {
    uint16_t const freq = Field<uint16_t>(p, 0);
    if (freq == 0) return kAMFRefused;  // every frame would be skipped
    f->ProcessFrequencySet(freq);
    return 0;
  }
  // The handlers from here on use the engine without a test: Run has already refused their ids on
  // a channel that has none, apart from the tuning command, which does not use it.
  static unsigned int SpeedSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetConvergenceSpeed(Field<uint8_t>(p, 0), Field<uint8_t>(p, 1));
    return 0;
  }
  static unsigned int SpeedGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint8_t l2s = 0, s2l = 0;
    e->GetConvergenceSpeed(&l2s, &s2l);
    Reply(p, 0, l2s);
    Reply(p, 1, s2l);
    return 0;
  }
  static unsigned int EVMinusSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->EVMinusMinMaxSet(Field<uint16_t>(p, 0), Field<uint16_t>(p, 2));
    return 0;
  }
  static unsigned int LuxCalc(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    sLuxCalcParams const params{Field<uint32_t>(p, 0), Field<uint32_t>(p, 4)};
    e->SetLuxCalcParams(&params);
    return 0;
  }
  static unsigned int EVMinusGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint16_t lo = 0, hi = 0;
    e->EVMinusMinMaxGet(&lo, &hi);
    Reply(p, 0, lo);
    Reply(p, 2, hi);
    return 0;
  }
  // The one-byte switches: any non-zero value is on.
  static unsigned int SlowSyncSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetSlowSyncFlash(Field<uint8_t>(p, 0) != 0);
    return 0;
  }
  static unsigned int SlowSyncGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    bool on = false;
    e->GetSlowSyncFlash(&on);
    Reply(p, 0, static_cast<uint8_t>(on));
    return 0;
  }
  static unsigned int StageSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->StageDetectEnableSet(Field<uint8_t>(p, 0) != 0);
    return 0;
  }
  static unsigned int StageGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    bool on = false;
    e->StageDetectEnableGet(&on);
    Reply(p, 0, static_cast<uint8_t>(on));
    return 0;
  }
  static unsigned int NormalizationSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetGainConvergenceNormalization(Field<uint8_t>(p, 0));
    return 0;
  }
  static unsigned int NormalizationGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint8_t v = 0;
    e->GetGainConvergenceNormalization(&v);
    Reply(p, 0, v);
    return 0;
  }
  static unsigned int WeightMultiplier(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetFdaeWeightMultiplier(Field<int32_t>(p, 0));
    return 0;
  }
  static unsigned int MaxDG(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetMaxDG(Field<uint32_t>(p, 0));
    return 0;
  }
  static unsigned int BodyDetection(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    // The byte is passed on as it is, not reduced to on or off as in the switches above.
    e->SetBodyDetection(Field<uint8_t>(p, 0));
    return 0;
  }
  // Shared setter for the commands with a null handler and one 32-bit value. Some engine setters
  // take the value and others its address, so a new case has to match its engine method.
  static unsigned int U32Set(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long, uint32_t id) {
    uint32_t const v = Field<uint32_t>(p, 0);
    switch (id) {
      case kAECmdStabilityToUnstableSet: e->SetStabilityToUnstable(&v); break;
      case kAECmdStabilityToStableSet: e->SetStabilityToStable(&v); break;
      case kAECmdOutlierClipCountSet: e->SetOutlierClipCount(&v); break;
      case kAECmdMaxIntegrationTimeSet: e->SetMaxIntegrationTime(&v); break;
      case kAECmdGainCapSet: e->SetGainCap(&v); break;
      case kAECmdInitialEITSet: e->SetInitialEIT(v); break;
      case kAECmdTargetBrightnessSet: e->SetTargetBrightness(v); break;
      case kAECmdMinimumEITSet: e->SetMinimumEIT(v); break;
      case kAECmdGainCapInIntegrationSet: e->SetMaxGainCapInIntegration(&v); break;
      case kAECmdGainCapMinOffExpTimeSet: e->SetMinEITwGainCapInMicroSec(&v); break;
      case kAECmdMaxFrameRateGainLimitSet: e->SetMaxFrameRateGainLimit(&v); break;
      case kAECmdContextSwitchConfig:
        // The range is checked before the cast, so no value outside the enumeration's range
        // reaches the engine.
        if (v > kContextSwitchForce1) return kAMFRefused;
        e->ConfigureContextSwitch(static_cast<eContextSwitchMode>(v));
        break;
      case kAECmdTilesMatrixMetaDataEnable: e->EnableTilesMatrixMetaData(v); break;
      case kAECmdManualModeSet: e->SetManualMode(static_cast<eAEManualMode>(v)); break;
      default: return kAMFRefused;
    }
    return 0;
  }
  // The reading counterpart of U32Set. The reply overwrites the word at offset 0, and an id not
  // listed here is refused with the payload untouched.
  static unsigned int U32Get(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long, uint32_t id) {
    uint32_t v = 0;
    switch (id) {
      case kAECmdStabilityToUnstableGet: e->GetStabilityToUnstable(&v); break;
      case kAECmdStabilityToStableGet: e->GetStabilityToStable(&v); break;
      case kAECmdOutlierClipCountGet: e->GetOutlierClipCount(&v); break;
      case kAECmdMaxIntegrationTimeGet: e->GetMaxIntegrationTime(&v); break;
      case kAECmdGainCapGet: e->GetGainCap(&v); break;
      case kAECmdAGCGet: e->GetAGC(&v); break;
      case kAECmdTargetBrightnessGet: e->GetTargetBrightness(&v); break;
      case kAECmdGainCapMinGet: e->GetGainCapMin(&v); break;
      case kAECmdGainCapInIntegrationGet: v = e->MaxGainCapInIntegration(); break;
      case kAECmdGainCapMinOffExpTimeGet: e->GetMinEITwGainCapInMicroSec(&v); break;
      case kAECmdMaxFrameRateGainLimitGet: e->GetMaxFrameRateGainLimit(&v); break;
      default: return kAMFRefused;
    }
    Reply(p, 0, v);
    return 0;
  }
  static unsigned int BiasSet(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    uint16_t const bias = Field<uint16_t>(p, 0);
    // The tag follows the 16-bit bias directly, at offset 2, which makes the fields 6 bytes long.
    // It is kept so that ConvergeSave can pass it along with the bias it sets itself.
    uint32_t const tag = Field<uint32_t>(p, 2);
    e->SetExposureBias(bias, tag, r->suspended);
    d->exposureBiasTag = tag;
    // A raised biasChanged makes UpdateSuspendHelper defer a lock. While a channel is held by
    // automatic suspension the flag is not raised.
    if (!f->autoSuspendMask) d->biasChanged = 1;
    return 0;
  }
  static unsigned int BiasGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint16_t v = 0;
    e->GetExposureBias(&v);
    Reply(p, 0, v);
    return 0;
  }
  // Accepts the command and changes nothing, so its senders get a success and not a refusal.
  static unsigned int Nothing(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE*, void*, unsigned long) { return 0; }
  static unsigned int FrameSize(CAEVelmor*, sCAEDesc*, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    uint32_t v[4];
    for (unsigned i = 0; i < 4; ++i) v[i] = Field<uint32_t>(p, 4 * i);
    e->SetVirtualFrameSize(v[0], v[1], v[2], v[3]);
    // The record keeps its own copy of the four values beside the engine's.
    std::memcpy(r->virtualFrameSize, v, sizeof r->virtualFrameSize);
    // A size change during a suspension is noted here; a resume that restores the stored
    // parameters clears the note again.
    if (r->suspended) r->restoreOnResume = 1;
    return 0;
  }
  static unsigned int FlickerData(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetFlickerDetectionData(Field<uint32_t>(p, 0), Field<uint32_t>(p, 4));
    return 0;
  }
  static unsigned int MainFlashSet(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    sAEMainFlashParams m;
    std::memcpy(&m, static_cast<uint8_t*>(p) + sAMFPayload::kFields, sizeof m);
    // The frame counts are kept in the descriptor as well as passed to the engine; MainFlashGet
    // reports the descriptor's.
    for (unsigned i = 0; i < 4; ++i) d->preflashFrames[i] = m.preflashFrames[i];
    e->SetMainFlashParamsSet(&m);
    return 0;
  }
  static unsigned int MainFlashGet(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    sAEMainFlashParams m{};
    e->GetMainFlashParams(&m);
    // Replaces the engine's counts with the descriptor's, narrowed to bytes. After a reset the
    // reply therefore shows 2, 6, 2, 6 whatever the engine holds.
    for (unsigned i = 0; i < 4; ++i) m.preflashFrames[i] = static_cast<uint8_t>(d->preflashFrames[i]);
    std::memcpy(static_cast<uint8_t*>(p) + sAMFPayload::kFields, &m, sizeof m);
    return 0;
  }
  static unsigned int Configure(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void*, unsigned long) {
    e->Configure();
    return 0;
  }
  // Hands the limits for one context configuration to the engine, then derives the channel's
  // sensor timing from the same structure. The structure starts at field offset 4, right after the
  // configuration number.
  static unsigned int Boundaries(CAEVelmor* f, sCAEDesc*, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    uint32_t const cfg = Field<uint32_t>(p, 0);
    sEITParams t;
    std::memcpy(&t, static_cast<uint8_t*>(p) + sAMFPayload::kFields + 4, sizeof t);
    // The configuration is checked before the cast. If it or the engine refuses, the handler
    // leaves before touching the record, so the old timing stays in force.
    if (cfg >= kContextConfigCount || e->SetEITBoundaries(static_cast<eContextSwitchConfiguration>(cfg), &t) != 0)
      return kAMFRefused;
    auto& s = r->timing;
    s.channel0 = r->channel == 0;
    // For example 0x1E000100 gives 0x1E00, whose high byte is a whole rate of 30; GroupSifrLines
    // compares that byte.
    s.frameRate = t.binningGain >> 16;  // the frame-rate word travels above the binning gain
    s.lineLength = static_cast<uint16_t>(t.virtFrmWidth);
    s.frameHeight = t.virtFrmHeight;
    s.sensorClock = t.sensorClock;
    // The flag and the alignment have no fields of their own and travel in the structure's unused
    // part.
    s.flagA = t.unused[0];
    std::memcpy(&s.alignment, t.unused + 4, 4);
    // Line and frame time; a clock of 0 gives 0 (no timing yet).
    s.lineTimeUs = s.sensorClock ? static_cast<float>(s.lineLength) * 1e6f / static_cast<float>(s.sensorClock) : 0;
    // With a clock of 400 MHz and a line length of 4000 the line time is 10 us; 3000 lines then
    // make a frame of 30000 us.
    s.frameTimeUs = s.lineTimeUs * static_cast<float>(s.frameHeight);
    // Has to come after the timing is complete, because a new frame rate here can change the line
    // count of every channel in the group.
    f->GroupSifrLines(r);
    return 0;
  }
  static unsigned int BoundariesUpdate(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint32_t const cfg = Field<uint32_t>(p, 0);
    if (cfg >= kContextConfigCount) return kAMFRefused;
    auto const c = static_cast<eContextSwitchConfiguration>(cfg);
    sEITParams const* t = e->GetEITBoundaries(c);
    if (!t) return kAMFRefused;
    // The detector needs the clock and width of the stored boundaries, so a configuration that has
    // none is refused before anything changes.
    d->flicker->Config(t->sensorClock, t->virtFrmWidth);
    return e->UpdateEITBoundaries(c);
  }
  static unsigned int ControlGet(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    sAEControlParam* out = Field<sAEControlParam*>(p, 0);
    if (!out) return kAMFRefused;
    e->GetControlParam(out);
    // The frequency in use is kept in the descriptor, so it is written over the engine's output,
    // after the engine has filled the structure.
    out->flickerFreq = d->flickerFreqUsed;
    return 0;
  }
  static unsigned int ManualFlash(CAEVelmor*, sCAEDesc*, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    sAEFlashManualExposure m;
    std::memcpy(&m, static_cast<uint8_t*>(p) + sAMFPayload::kFields, sizeof m);
    r->preflashBypass = m.enable != 0;
    e->SetManualFlashExposure(&m);
    return 0;
  }
  // Stores the exposure for a flash sequence, at once if nothing needs to settle, or after a
  // forced convergence that keeps the sender waiting.
  static unsigned int ConvergeSave(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    uint8_t const request = Field<uint8_t>(p, 0);
    uint16_t bias = 0;
    e->GetExposureBias(&bias);
    // The ambient set is stored first on every path, before the bias is changed below, so it
    // reflects the exposure as the command found it.
    e->StoreAEParamsAmbient();
    // A stopped channel has no frames to converge on. A channel that is not suspended, with
    // request 0 and a bias already at 256, needs no change either. Both store the second set now
    // and answer immediately.
    if (r->stopped || (!r->suspended && request == 0 && bias == 256)) {
      e->StoreAEParamsWithFlashOff();
      return 0;
    }
    if (d->heldConverge) return kAMFRefused;  // one converge and save at a time
    // The bias goes to 256 under the existing tag, so the tag of the last BiasSet stays valid.
    e->SetExposureBiasInternal(256, d->exposureBiasTag, r->suspended);
    d->minFramesLeft = 0;
    // Request 0 allows up to 4 frames; any other request sets the limit to 0.
    d->maxFramesLeft = request ? 0 : 4;
    e->SetInstantConvergence(true);
    if (r->fsm) CFSM::PostCallback(r->fsm, CAEVelmor::kEvForceToStable, nullptr);
    // The sender waits until the state machine reports convergence.
    d->heldConverge = f->CmdDetach();
    return 0;
  }
  static unsigned int IntegrationTime(CAEVelmor*, sCAEDesc*, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    e->SetIntegrationTime(Field<uint32_t>(p, 0), r->stopped);
    return 0;
  }
  static unsigned int Gain(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetGain(Field<uint16_t>(p, 0));
    return 0;
  }
  static unsigned int GainCapMin(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint32_t const v = Field<uint32_t>(p, 0);
    e->SetGainCapMin(d->channel, &v);
    return 0;
  }
  static unsigned int OpModeSet(CAEVelmor*, sCAEDesc*, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    r->operationMode = Field<uint32_t>(p, 0);
    // Any failure of the engine is reported as kAMFRefused; its own error code is not passed on.
    // OpModeGet reads the same property, 258.
    return e->PropertyWrite(258, r->operationMode) == 0 ? 0 : kAMFRefused;
  }
  static unsigned int OpModeGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint32_t v = 0;
    if (e->PropertyRead(258, &v) != 0) return kAMFRefused;
    Reply(p, 0, v);
    return 0;
  }
  static unsigned int TableSet(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    // Packed layout: table type at 0, entry count at 4, source at 6 and the address of the entries
    // at 7, 15 bytes in all.
    auto* entries = Field<sCAEExpGainEntry const*>(p, 7);
    uint8_t const source = Field<uint8_t>(p, 6);
    unsigned int const r = e->ExposureGainTableSet(d->channel, static_cast<eCAETableType>(Field<uint32_t>(p, 0)),
                                                   Field<uint16_t>(p, 4), entries, source);
    // Remembered only when the engine took the table; PhotometerFlicker later chooses its forced
    // frequency by this value.
    if (r == 0) d->tableSource = source;
    return r;
  }
  static unsigned int TableGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    auto* entries = Field<sCAEExpGainEntry*>(p, 7);
    uint16_t count = 0;
    uint8_t source = 0;
    unsigned int const r =
        e->ExposureGainTableGet(static_cast<eCAETableType>(Field<uint32_t>(p, 0)), &count, entries, &source);
    // Count and source are replied at the offsets TableSet reads them from. The entries themselves
    // go through the pointer, and a failure leaves the payload unchanged.
    if (r == 0) Reply(p, 4, count), Reply(p, 6, source);
    return r;
  }
  static unsigned int StableGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    bool s = false, dk = false, br = false;
    e->GetStability(s, dk, br);
    // The reply does not follow the order of the call: the engine's third result goes to byte 1
    // and its second to byte 2.
    Reply(p, 0, static_cast<uint8_t>(s)), Reply(p, 2, static_cast<uint8_t>(dk)), Reply(p, 1, static_cast<uint8_t>(br));
    return 0;
  }
  static unsigned int ConfigInfo(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetSensorBlanking(Field<uint16_t>(p, 0), 0);
    d->configInfoFlag = Field<uint8_t>(p, 2);
    return 0;
  }
  static unsigned int Session(CAEVelmor* f, sCAEDesc*, sCAERec*, CAEAFE*, void* p, unsigned long) {
    // One byte of group number for each channel, applied to the whole filter whatever channel the
    // command names. The loop is bounded by the filter's channels and by the ids in the message.
    for (unsigned long c = 0; c < f->channelsN && c < CAEBase::kMultiCamIds; ++c) {
      if (!f->recs[c]) continue;
      f->recs[c]->groupId = Field<uint8_t>(p, c);
      // A channel that leaves its group also loses its timing and takes no part in line grouping
      // until its boundaries are set again.
      if (f->recs[c]->groupId == 0xFF) f->recs[c]->timing.sensorClock = 0;
    }
    return 0;
  }
  static unsigned int AutoSuspend(CAEVelmor* f, sCAEDesc*, sCAERec*, CAEAFE*, void* p, unsigned long) {
    uint64_t const a = Field<uint64_t>(p, 0), b = Field<uint64_t>(p, 8);
    // Both are channel indices into the mask and the record table.
    if (a >= f->channelsN || b >= f->channelsN || !f->recs[a]) return kAMFRefused;
    // Channel a is suspended on behalf of b, and b's bit stays in the mask until b is cleaned up.
    // Equal numbers are accepted without any effect, as a channel cannot wait for its own stop.
    if (a != b) {
      f->autoSuspendChannel = static_cast<uint8_t>(a);
      f->autoSuspendMask = static_cast<uint8_t>(f->autoSuspendMask | 1u << b);
      // Channel a was checked above to have state, which the helper relies on.
      f->UpdateSuspendHelper(a);
    }
    return 0;
  }
  static unsigned int MaskGet(CAEVelmor* f, sCAEDesc*, sCAERec*, CAEAFE*, void* p, unsigned long) {
    Reply(p, 0, f->autoSuspendMask);
    return 0;
  }
  static unsigned int Manual(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE*, void* p, unsigned long) {
    // A stopped channel's machine stays in state 1 (its reset keeps it
    // there), but the next start clears a pending manual exposure: refused
    // rather than taken and lost.
    if (f->State(d->channel) != CAEVelmor::kRunning || r->stopped) return kAMFRefused;
    r->manual.pending = 1;
    // The 18 bytes are packed: exposure at 0, three 16-bit values at 4, 6 and 8, and two words at
    // 10 and 14.
    r->manual.exposureUs = Field<uint32_t>(p, 0);
    r->manual.analogGain = Field<uint16_t>(p, 4);
    r->manual.passThrough = Field<uint16_t>(p, 6);
    r->manual.digitalGain = Field<uint16_t>(p, 8);
    r->manual.frameRate = Field<uint32_t>(p, 10);
    r->manual.passThrough2 = Field<uint32_t>(p, 14);
    return 0;
  }
  static unsigned int PreFrameSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint32_t const v = Field<uint32_t>(p, 0);
    e->SetPreFrame(&v);
    return 0;
  }
  static unsigned int PreFrameGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint32_t v = 0;
    e->GetPreFrame(&v);
    Reply(p, 0, v);
    return 0;
  }
  static unsigned int AGCs(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetAGCs(Field<uint32_t>(p, 0), Field<uint32_t>(p, 4));
    return 0;
  }
  static unsigned int FrameOffsets(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetVirtualFrameOffsets(Field<uint32_t>(p, 0), Field<uint32_t>(p, 4));
    return 0;
  }
  static unsigned int PanoLimit(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    // Both limits are read as signed, so the range may reach below zero.
    e->SetLockEVRange(Field<int16_t>(p, 0), Field<int16_t>(p, 2));
    return 0;
  }
  static unsigned int SceneMeteringSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    sCAESceneDynamicMeteringParams v;
    std::memcpy(&v, static_cast<uint8_t*>(p) + sAMFPayload::kFields, sizeof v);
    e->SetSceneDynamicMeteringParams(&v);
    return 0;
  }
  static unsigned int SceneMeteringStart(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void*, unsigned long) {
    e->StartSceneDynamicMetering();
    return 0;
  }
  static unsigned int SceneMeteringStop(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void*, unsigned long) {
    e->StopSceneDynamicMetering();
    return 0;
  }
  static unsigned int BinningThreshold(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetBinningGainLuxThreshold(Field<uint32_t>(p, 0), Field<uint32_t>(p, 4));
    return 0;
  }
  static unsigned int PseudoY(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetPseudoYWeight(Field<uint16_t>(p, 0), Field<uint16_t>(p, 2), Field<uint16_t>(p, 4));
    return 0;
  }
  static unsigned int TransitionPoint(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    e->SetContextSwitchTransitionPoint(Field<uint32_t>(p, 0));
    return 0;
  }
  static unsigned int TileWeights(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    return e->SetTileWeights(Field<uint32_t>(p, 0), Field<uint32_t>(p, 4), Field<uint8_t const*>(p, 8));
  }
  static unsigned int Metering(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    uint32_t const m = Field<uint32_t>(p, 0);
    // Checked against the last mode before the cast; larger numbers never reach the engine.
    if (m > kMeteringFace) return kAMFRefused;
    e->SetMeteringMode(static_cast<MeteringMode>(m));
    return 0;
  }
  static unsigned int WindowWeight(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE*, void*, unsigned long) {
    CLogger::Print("CmdWindowWeightSet receuved \n");
    return 0;
  }
  static unsigned int FlickerFreq(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE* e, void* p, unsigned long) {
    // Passes the field bytes themselves, not a copy, because PhotometerFlicker writes its
    // corrected status and frequency back into them.
    return f->PhotometerFlicker(d, r, e, static_cast<uint8_t*>(p) + sAMFPayload::kFields);
  }
  static unsigned int FDSet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    sCAEFDExposureParameters v;
    std::memcpy(&v, static_cast<uint8_t*>(p) + sAMFPayload::kFields, sizeof v);
    e->SetFDMeteringParams(&v);
    return 0;
  }
  static unsigned int FDGet(CAEVelmor*, sCAEDesc*, sCAERec*, CAEAFE* e, void* p, unsigned long) {
    auto* out = Field<sCAEFDExposureParameters*>(p, 0);
    if (!out) return kAMFRefused;
    e->GetFDMeteringParams(out);
    return 0;
  }
  static unsigned int Tuning(CAEVelmor*, sCAEDesc* d, sCAERec*, CAEAFE*, void* p, unsigned long) {
    sAntiFlickerTuningParamters t;
    std::memcpy(&t, static_cast<uint8_t*>(p) + sAMFPayload::kFields, sizeof t);
    // Uses the detector alone, so Run lets this command through on channels without an engine.
    d->flicker->Tune(t);
    return 0;
  }

  // Bracketed captures: only while auto exposure runs (state 1); the
  // records are copied, each bounded by its size, and a request past the
  // 12 entries of the lists is refused.
  static unsigned int Bracketing(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE*, void* p, unsigned long) {
    if (f->State(d->channel) != CAEVelmor::kRunning || !r->fsm) return kAMFRefused;
    // Packed layout: mode 0, flag word 4, rgbIr 6, two words at 7 and 11, frame count 15, then
    // three addresses at 19, 27 and 35, which end at the 43 bytes the table asks for.
    uint32_t const count = Field<uint32_t>(p, 15);
    auto const* table = Field<uint8_t const*>(p, 19);
    auto const* block = Field<uint8_t const*>(p, 27);
    auto const* optional = Field<uint8_t const*>(p, 35);
    uint8_t const rgbIr = Field<uint8_t>(p, 6);
    // All tests come before the first write, so a refused request leaves the stored bracketing
    // parameters as they were. The third pointer is needed only when rgbIr is set.
    if (count == 0 || count > sAEBracketLists::kEntries || !table || !block || (rgbIr && !optional)) return kAMFRefused;
    sAEBracketingParams& b = r->bracketing;
    // Clearing first means a request without rgbIr leaves zeros in the optional part and not the
    // data of an earlier one.
    b = sAEBracketingParams{};
    b.mode = Field<uint32_t>(p, 0);
    uint16_t const word = Field<uint16_t>(p, 4);
    // Two bytes share one word: 0x0102 gives a requestFlag of 2 and an explicitList of 1.
    b.requestFlag = static_cast<uint8_t>(word & 0xFF), b.explicitList = static_cast<uint8_t>(word >> 8);
    b.rgbIr = rgbIr;
    b.word8 = Field<uint32_t>(p, 7), b.word12 = Field<uint32_t>(p, 11);
    b.frameCount = static_cast<uint8_t>(count);
    std::memcpy(b.frameTable, table, sizeof b.frameTable);
    std::memcpy(b.block, block, sizeof b.block);
    if (rgbIr) std::memcpy(b.optional, optional, 96);
    r->bktMode = b.mode;
    // The event is posted after the copies are complete, and the machine works from the record.
    // The caller's tables need not outlive the command.
    CFSM::PostCallback(r->fsm, CAEVelmor::kEvBracketingStart, nullptr);
    return 0;
  }
  static unsigned int Unified(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE*, void* p, unsigned long) {
    auto const* u = Field<sAEUnifiedBracketingParams const*>(p, 0);
    if (f->State(d->channel) != CAEVelmor::kRunning || !r->fsm || !u) return kAMFRefused;
    // The count is tested before the copy, so the stored parameters hold between 1 and kEntries
    // frames.
    if (u->frameCount == 0 || u->frameCount > sAEBracketLists::kEntries) return kAMFRefused;
    r->unified = *u;
    r->bktMode = u->mode;
    CFSM::PostCallback(r->fsm, CAEVelmor::kEvBracketingStart, nullptr);
    return 0;
  }
  static unsigned int MultiCh(CAEVelmor* f, sCAEDesc* d, sCAERec* r, CAEAFE*, void* p, unsigned long) {
    auto const* m = Field<uint8_t const*>(p, 0);
    if (f->State(d->channel) != CAEVelmor::kRunning || !r->fsm || !m) return kAMFRefused;
    // Both counts are read out of the raw block, at bytes 4 and 6, and checked before the block is
    // copied into the record.
    uint16_t entries, frames;
    std::memcpy(&entries, m + 4, 2);
    std::memcpy(&frames, m + 6, 2);
    if (entries == 0 || entries > sAEMultiChannelBrackets::kBlocks || frames == 0 ||
        frames > sAEBracketLists::kEntries)
      return kAMFRefused;
    std::memcpy(r->multi, m, sizeof r->multi);
    // The mode is fixed here, whereas the other two bracketing commands take it from the request.
    r->bktMode = 17;
    CFSM::PostCallback(r->fsm, CAEVelmor::kEvBracketingStart, nullptr);
    return 0;
  }

  // Every handled id: the bytes of fields it reads, whether the payload
  // carries a pointer into the caller's memory.
  static constexpr sEntry kTable[] = {
      {kAMFCmdReset, 0, false, Reset}, {kAMFCmdUpdateSuspend, 0, false, Suspend},
      {kAMFCmdUpdateResume, 0, false, Resume}, {kAMFCmdPropertyWrite, 8, false, PropertyWrite},
      {kAMFCmdPropertyRead, 8, false, PropertyRead}, {kAMFCmdProcessFreqSet, 2, false, FreqSet},
      {kAECmdConvergenceSpeedSet, 2, false, SpeedSet}, {kAECmdConvergenceSpeedGet, 2, false, SpeedGet},
      {kAECmdStabilityToUnstableSet, 4, false, nullptr}, {kAECmdStabilityToUnstableGet, 4, false, nullptr},
      {kAECmdStabilityToStableSet, 4, false, nullptr}, {kAECmdStabilityToStableGet, 4, false, nullptr},
      {kAECmdOutlierClipCountSet, 4, false, nullptr}, {kAECmdOutlierClipCountGet, 4, false, nullptr},
      {kAECmdExposureBiasSet, 6, false, BiasSet}, {kAECmdExposureBiasGet, 2, false, BiasGet},
      {kAECmdMaxIntegrationTimeSet, 4, false, nullptr}, {kAECmdMaxIntegrationTimeGet, 4, false, nullptr},
      {kAECmdGainCapSet, 4, false, nullptr}, {kAECmdGainCapGet, 4, false, nullptr},
      {kAECmdAGCGet, 4, false, nullptr}, {kAECmdInitialEITSet, 4, false, nullptr},
      {kAECmdTargetBrightnessSet, 4, false, nullptr}, {kAECmdConvSpeedSet, 0, false, Nothing},
      {kAECmdVirtualFrameSizeSet, 16, false, FrameSize}, {kAECmdMinimumEITSet, 4, false, nullptr},
      {kAECmdFlickerDetectionDataSet, 8, false, FlickerData}, {kAECmdMainFlashParamsSet, 32, false, MainFlashSet},
      {kAECmdConfigure, 0, false, Configure}, {kAECmdEITBoundariesSet, 4 + sizeof(sEITParams), false, Boundaries},
      {kAECmdEITBoundariesUpdate, 4, false, BoundariesUpdate}, {kAECmdControlParamGet, 8, true, ControlGet},
      {kAECmdTargetBrightnessGet, 4, false, nullptr}, {kAECmdManualFlashExposureSet, 16, false, ManualFlash},
      {kAECmdMainFlashParamsGet, 32, false, MainFlashGet}, {kAECmdContextSwitchConfig, 4, false, nullptr},
      {kAECmdConvergeAndSaveAEParams, 1, false, ConvergeSave}, {kAECmdIntegrationTimeSet, 4, false, IntegrationTime},
      {kAECmdGainSet, 2, false, Gain}, {kAECmdManualModeSet, 4, false, nullptr},
      {kAECmdGainCapMinSet, 4, false, GainCapMin}, {kAECmdGainCapMinGet, 4, false, nullptr},
      {kAECmdGainCapInIntegrationSet, 4, false, nullptr}, {kAECmdGainCapInIntegrationGet, 4, false, nullptr},
      {kAECmdGainCapMinOffExpTimeSet, 4, false, nullptr}, {kAECmdGainCapMinOffExpTimeGet, 4, false, nullptr},
      {kAECmdOperationModeSet, 4, false, OpModeSet},
      {kAECmdOperationModeGet, 4, false, OpModeGet}, {kAECmdExpGainTableSet, 15, true, TableSet},
      {kAECmdExpGainTableGet, 15, true, TableGet}, {kAECmdStableGet, 3, false, StableGet},
      {kAECmdConfigurationInfoSet, 3, false, ConfigInfo}, {kAECmdMultiCamSessionSet, 6, false, Session},
      {kAECmdUpdateSuspendAutoResume, 16, false, AutoSuspend}, {kAECmdSuspendMaskGet, 1, false, MaskGet},
      {kAECmdManualExposureGainSet, 18, false, Manual}, {kAECmdTileWeightsSet, 16, true, TileWeights},
      {kAECmdMeteringModeSet, 4, false, Metering}, {kAECmdWindowWeightSet, 0, false, WindowWeight},
      {kAECmdFlickerFreqSet, 23, false, FlickerFreq}, {kAECmdTilesMatrixMetaDataEnable, 4, false, nullptr},
      {kAECmdFlickerTuningSet, 12, false, Tuning},
      {kAECmdLuxCalcParamsSet, 8, false, LuxCalc},
      {kAECmdEVMinusMinMaxSet, 4, false, EVMinusSet}, {kAECmdEVMinusMinMaxGet, 4, false, EVMinusGet},
      {kAECmdSlowSyncFlashSet, 1, false, SlowSyncSet}, {kAECmdSlowSyncFlashGet, 1, false, SlowSyncGet},
      {kAECmdStageDetectEnableSet, 1, false, StageSet}, {kAECmdStageDetectEnableGet, 1, false, StageGet},
      {kAECmdFdaeWeightMultiplierSet, 4, false, WeightMultiplier},
      {kAECmdMaxFrameRateGainLimitSet, 4, false, nullptr}, {kAECmdMaxFrameRateGainLimitGet, 4, false, nullptr},
      {kAECmdGainConvergenceNormalizationSet, 1, false, NormalizationSet},
      {kAECmdGainConvergenceNormalizationGet, 1, false, NormalizationGet},
      {kAECmdMaxDGSet, 4, false, MaxDG}, {kAECmdBodyDetectionSet, 1, false, BodyDetection},
      {kAECmdFDMeteringConfigSet, sizeof(sCAEFDExposureParameters), false, FDSet},
      {kAECmdFDMeteringConfigGet, 8, true, FDGet},
      {kAECmdBracketingParamsSet, 43, true, Bracketing},
      {kAECmdUnifiedBracketingParamsSet, 8, true, Unified},
      {kAECmdMultiChUnifiedBracketingParamsSet, 8, true, MultiCh},
      {kAECmdPreFrameSet, 4, false, PreFrameSet}, {kAECmdPreFrameGet, 4, false, PreFrameGet},
      {kAECmdAGCsSet, 8, false, AGCs}, {kAECmdVirtualFrameOffsetsSet, 8, false, FrameOffsets},
      {kAECmdPanoAELimitSet, 4, false, PanoLimit},
      {kAECmdSceneDynamicMeteringConfigSet, sizeof(sCAESceneDynamicMeteringParams), false, SceneMeteringSet},
      {kAECmdSceneDynamicMeteringStart, 0, false, SceneMeteringStart},
      {kAECmdSceneDynamicMeteringStop, 0, false, SceneMeteringStop},
      {kAECmdBinningGainLuxThresholdSet, 8, false, BinningThreshold}, {kAECmdPseudoYWeightSet, 6, false, PseudoY},
      {kAECmdContextSwitchTransitionPointSet, 4, false, TransitionPoint},
  };

  // A plain search through the table; the first entry with the id wins, and an unknown id gives
  // null.
  static sEntry const* Find(unsigned long id) {
    for (sEntry const& e : kTable)
      if (e.id == id) return &e;
    return nullptr;
  }

  // Runs one command for its channel (already checked by the base).
  static unsigned int Run(CAMFBase* base, unsigned long id, unsigned long length, void* payload) {
    auto* f = static_cast<CAEVelmor*>(base);
    // Entry, channel range and state are tested together, so the handlers can use the descriptor
    // and record without tests of their own.
    sEntry const* entry = Find(id);
    uint64_t const ch = ChannelOf(payload);
    if (!entry || ch >= f->channelsN || !f->recs[ch]) return kAMFRefused;
    // The length must cover the payload's head as well as the fields: a bias command needs kFields
    // + 6 bytes. Without the test a handler would read past the end of the message.
    if (length < sAMFPayload::kFields + entry->fields) {
      YOMBLE_ERR(f->DbgLevelGet(), "%s: command (%zu) fields too short (%zu bytes)\n", f->Name(),
                 static_cast<size_t>(id), static_cast<size_t>(length - sAMFPayload::kFields));
      return kAMFRefused;
    }
    sCAEDesc* d = f->descs[ch];
    sCAERec* r = f->recs[ch];
    CAEAFE* e = r->engine;
    // The infrared filter's channels carry no engine here.
    if (!e && id > kAMFCmdPropertyRead && id != kAECmdFlickerTuningSet) return kAMFRefused;
    if (entry->handler) return entry->handler(f, d, r, e, payload, length);
    // Tells the readers among the one-word commands from the writers. A new one has to be listed
    // here as well as in U32Get; otherwise it goes to U32Set, which refuses it.
    bool const getter = id == kAECmdStabilityToUnstableGet || id == kAECmdStabilityToStableGet ||
                        id == kAECmdOutlierClipCountGet || id == kAECmdMaxIntegrationTimeGet ||
                        id == kAECmdGainCapGet || id == kAECmdAGCGet || id == kAECmdTargetBrightnessGet ||
                        id == kAECmdGainCapMinGet || id == kAECmdGainCapInIntegrationGet ||
                        id == kAECmdGainCapMinOffExpTimeGet || id == kAECmdMaxFrameRateGainLimitGet;
    return getter ? U32Get(f, d, r, e, payload, length, static_cast<uint32_t>(id))
                  : U32Set(f, d, r, e, payload, length, static_cast<uint32_t>(id));
  }
};

CAMFBase::sCommand CAEVelmor::CommandFind(unsigned long id) {
  // An unknown id gives an empty command. All known ids share Run, so they differ here only in the
  // pointer flag.
  AEFilterCommands::sEntry const* e = AEFilterCommands::Find(id);
  if (!e) return {};
  return {&AEFilterCommands::Run, e->pointer};
}

// --- sensor timing and the photometer -------------------------------------------------

void CAEVelmor::GroupSifrLines(sCAERec* r) {
  // A channel takes part if it has timing and is either r itself or in r's group. With group 0xFF
  // only r is left, so channels without a group never affect one another.
  auto inGroup = [&](sCAERec const* o) {
    return o && o->timing.sensorClock && (o == r || (r->groupId != 0xFF && o->groupId == r->groupId));
  };
  // The slowest rate in the group decides for all of its members; r's own rate is the starting
  // value, so the minimum is defined even if no channel qualifies.
  uint32_t m = r->timing.frameRate & 0xFFFF;
  for (unsigned long c = 0; c < channelsN; ++c)
    if (inGroup(recs[c])) m = std::min<uint32_t>(m, recs[c]->timing.frameRate & 0xFFFF);
  // The high byte is the whole frame rate: 0x1E00 gives 30 and the longer time, 0x3C00 gives 60
  // and the shorter one. The times are in seconds.
  float t = (m >> 8) <= 30 ? 0.016086f : 0.0078f;
  // The flag of r alone decides: if it is clear, every channel in the group gets 0 lines.
  if (!r->timing.flagA) t = 0;
  for (unsigned long c = 0; c < channelsN; ++c) {
    sCAERec* o = recs[c];
    if (!inGroup(o)) continue;
    // A line length of 0 gives 0 lines.
    uint32_t const x =
        o->timing.lineLength
            ? static_cast<uint32_t>(t * static_cast<float>(o->timing.sensorClock) / static_cast<float>(o->timing.lineLength))
            : 0;
    uint32_t const a = o->timing.alignment;
    // Rounds up to a multiple of the alignment, which must be a power of two for the mask to work.
    // For 0.016086 s, 400 MHz and a line length of 4000, x is 1608; an alignment of 16 makes it
    // 1623 & ~15 = 1616. An alignment of 0 gives 0.
    o->timing.groupSifrLines = a ? (a + x - 1) & (0u - a) : 0;
  }
}

// Takes one flicker reading from the photometer, judges it against the scene's lux and decides
// whether it becomes the forced flicker frequency. f points into the command's fields and is
// partly rewritten.
unsigned int CAEVelmor::PhotometerFlicker(sCAEDesc* d, sCAERec* r, CAEAFE* e, uint8_t* f) {
  uint32_t status, freq[2] = {};
  uint16_t count, a[2] = {}, b[2] = {};
  std::memcpy(&status, f, 4);
  std::memcpy(&count, f + 4, 2);
  // Tested before the engine sees the count, since the local arrays hold two readings.
  if (count > 2) return kAMFRefused;
  std::memcpy(freq, f + 6, 8);
  std::memcpy(a, f + 14, 4);
  std::memcpy(b, f + 18, 4);
  bool const apply = f[22] != 0;
  // The engine gets the reading as it arrived, before any correction made below.
  e->StoreFlickerMetaData(static_cast<eAEPhotometerDataStatus>(status), count, freq, a, b);
  // Lux is known only once an output has been posted; until then the two plausibility checks are
  // skipped.
  if (r->hadOutput) {
    // The lux of the last output, kept when it was posted.
    uint32_t const v = r->lastLux;
    // True within half a hertz, as 0x8000 is 0.5 with 16 fraction bits. The larger value is always
    // the one subtracted from, so the unsigned difference cannot wrap.
    auto near = [](uint32_t x, uint32_t hz) { return (x > (hz << 16) ? x - (hz << 16) : (hz << 16) - x) <= 0x8000; };
    // In dim light, below 30 lux or 60 on channel 2, a frequency under 70 Hz that is not close to
    // 50 or 60 is not believed. For example 55 Hz at 20 lux gets status 0, in the payload as well.
    if (((d->channel == 2 && v < 60) || (d->channel != 2 && v < 30)) && (freq[0] >> 17) <= 34 && !near(freq[0], 50) &&
        !near(freq[0], 60)) {
      status = 0;
      std::memset(f, 0, 4);
    }
    uint32_t const lo = std::min(v, r->prevLux), hi = std::max(v, r->prevLux);
    // The old value is replaced only after lo and hi have been formed from it.
    r->prevLux = v;
    // The darker the scene, the larger the ratio allowed: 4.0 at 0 lux, 2.75 at 10, and 1.5 from
    // 20 up, where the two formulas meet. A step from 10 to 40 gives 40 / 11 = 3.6, over 2.75, and
    // starts the hold-off. The + 1 avoids a division by zero.
    float const limit = lo < 20 ? 4.0f - 0.125f * static_cast<float>(lo) : 1.5f;
    if (static_cast<float>(hi) / static_cast<float>(lo + 1) > limit)
      r->photometerHoldOff = 4;
    else if (r->photometerHoldOff)
      --r->photometerHoldOff;
  }
  // Without apply the frequency is recorded as the one in use, whatever the status, and the forced
  // frequency is left alone.
  if (!apply) {
    d->photometerFlickerFreq = freq[0];
    d->flickerFreqUsed = freq[0];
    return 0;
  }
  if (status == 3) {
    uint32_t const board = CEnvironment::instance ? CEnvironment::instance->BoardId() : 0;
    // The subtraction is unsigned, so this one comparison holds for boards 160, 161 and 162;
    // smaller numbers wrap to very large ones. Those boards keep their present forced frequency.
    if (board - 160 < 3) return 0;
    // The choice depends on the source of the last accepted exposure table: 0 forces 60 Hz,
    // anything else stores 0xFFFFFFFF.
    d->forcedFlickerFreq = d->tableSource ? 0xFFFFFFFF : 0x3C0000;
    return 0;
  }
  if (status != 1) return 0;
  uint32_t f0 = freq[0];
  // Readings less than half a hertz away from 50 Hz are set to exactly 50, and the next line does
  // the same for 60. A reading of 49.7 Hz becomes 0x320000.
  if (f0 >= 0x318001 && f0 <= 0x327FFF) f0 = 0x320000;
  if (f0 >= 0x3B8001 && f0 <= 0x3C7FFF) f0 = 0x3C0000;
  // The rounded value also replaces the first frequency in the payload, even if one of the tests
  // below then leaves the forced frequency unchanged.
  std::memcpy(f + 6, &f0, 4);
  // Readings between 108 and 109 Hz and within half a hertz of 100 Hz do not change the forced
  // frequency.
  if ((f0 >= 0x6C0001 && f0 < 0x6D0000) || (f0 >= 0x638001 && f0 < 0x648000)) return 0;
  // After a lux jump the forced frequency stays put for that reading and the next three steady
  // ones; the fourth steady reading brings the counter to 0 and is used.
  if (r->photometerHoldOff) return 0;
  d->forcedFlickerFreq = f0;
  return 0;
}
