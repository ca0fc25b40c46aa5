// AudioNode: the power and streaming state machine of a device node, and
// its client entries (node.h).
#include <cstring>
#include <initializer_list>

#include "Kavren/service.h"
#include "audio/node.h"
#include "soc/access.h"

namespace lumbre {

namespace {
constexpr const char* kFile = "AudioNode";
using namespace AudioNodeStates;
namespace P = AudioNodeProperties;

// The rank of each state, lowest first. The step and maximum rules compare positions in this list
// and not the codes themselves, so a new state must go in at its rank, and the literal 7 in the
// two lookups below must follow.
constexpr uint32_t kOrdered[] = {kError, kInit, kReady, kPreWarm0, kPreWarm1, kPowered, kRunning};

bool ClientState(uint32_t s) {
  // kError and kInit are left out: the node enters those through init, free and stop, and a client
  // may not ask for them.
  return s == kReady || s == kPreWarm0 || s == kPreWarm1 || s == kPowered || s == kRunning;
}

int Abs(int v) { return v < 0 ? -v : v; }
}  // namespace

int StateOrdinal(uint32_t state) {
  for (int i = 0; i < 7; ++i) {
    if (kOrdered[i] == state) return i;
  }
  // An unknown code ranks below kError, whose ordinal is 0, so it can never win a maximum. Callers
  // test for a negative result to refuse it.
  return -1;
}

uint32_t StateOfOrdinal(int ordinal) { return ordinal >= 0 && ordinal < 7 ? kOrdered[ordinal] : kUndefined; }

// The upward and downward variants of a transition end in the same state; the type only keeps the
// direction for whoever performs the change. An unknown type gives kUndefined, which
// _performStateChange refuses.
uint32_t TargetOfTransition(uint32_t type) {
  switch (type) {
    case kToPreWarm0:
    case kDownToPreWarm0:
      return kPreWarm0;
    case kToPreWarm1:
    case kDownToPreWarm1:
      return kPreWarm1;
    case kToPowered:
    case kDownToPowered:
      return kPowered;
    case kToRunning:
      return kRunning;
    case kDownToIdle:
      return kReady;
    default:
      return kUndefined;
  }
}

// ---- Client info -----------------------------------------------------------------

VelmorLUMBREAudioClientInfo::VelmorLUMBREAudioClientInfo() {
  // Entries start unregistered but at kReady, so a client's first request can be kPreWarm0, one
  // step up.
  for (Entry& e : entries_) e = {0, kReady};
}

uint32_t VelmorLUMBREAudioClientInfo::ordinal(uint32_t id, uint32_t* ord) {
  if (mClientVector == nullptr) return kInternal;
  const uint32_t st = mClientVector->findOrdByIdentifier(id, ord);
  if (st != kSuccess) return st;
  // An entry is found by the client's position in the shared client list, not by a stored
  // identifier. The list must therefore keep its order while states are held here. A client
  // positioned past the table is reported as not in the list.
  return *ord < kCapacity ? kSuccess : kNotInList;
}

uint32_t VelmorLUMBREAudioClientInfo::RegisterClientManager(uint32_t id) {
  uint32_t ord = 0;
  const uint32_t st = ordinal(id, &ord);
  if (st != kSuccess) return st;
  // Only the flag changes, so registering a client again keeps the state it had asked for.
  entries_[ord].mRegistered = 1;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioClientInfo::findClientInfoByIdentifier(uint32_t id, Entry* entry) {
  uint32_t ord = 0;
  const uint32_t st = ordinal(id, &ord);
  if (st == kSuccess) *entry = entries_[ord];
  return st;
}

uint32_t VelmorLUMBREAudioClientInfo::UpdateRequestedState(uint32_t id, uint32_t state) {
  // Any ranked state passes here, kError and kInit included. The narrower rule for what a client
  // may ask is in _checkIfReadyForStateChange.
  if (StateOrdinal(state) < 0) {
    LUMBRE_COND_FAIL(kFile, "inStateOrd.valid()", kBadArgument);
    return kBadArgument;
  }
  uint32_t ord = 0;
  const uint32_t st = ordinal(id, &ord);
  if (st == kSuccess) entries_[ord].requested = state;
  return st;
}

uint32_t VelmorLUMBREAudioClientInfo::clientCount() const {
  if (mClientVector == nullptr) return 0;
  // The cap keeps loops over the entries inside the table when the list holds more clients than it
  // has room for.
  return mClientVector->count() < kCapacity ? mClientVector->count() : kCapacity;
}

uint32_t VelmorLUMBREAudioClientInfo::GetMaxRequestedState(uint32_t* state) {
  if (mClientVector == nullptr) return kInternal;
  // The node has to satisfy its most demanding client: with one at kPreWarm0 and another at
  // kRunning the answer is kRunning. Unregistered entries do not count, and with no registered
  // client the answer stays kError.
  uint32_t best = kError;
  for (uint32_t i = 0; i < clientCount(); ++i) {
    if (entries_[i].mRegistered && StateOrdinal(entries_[i].requested) > StateOrdinal(best))
      best = entries_[i].requested;
  }
  *state = best;
  return kSuccess;
}

uint32_t VelmorLUMBREAudioClientInfo::toSelector32Vec(void* out, uint64_t size) {
  if (out == nullptr) return kBadArgument;
  const uint32_t n = clientCount();
  // The buffer must be strictly larger than the answer. Two clients give a count and two states,
  // 12 bytes, so a 12-byte buffer is refused and a 13-byte one is accepted.
  if (!(sizeof(uint32_t) * (uint64_t{n} + 1) < size)) {
    LUMBRE_COND_FAIL(kFile, "sizeof(uint32_t) * (count+1) < inoutDataSize", kTooSmall);
    return kTooSmall;
  }
  auto* w = static_cast<uint8_t*>(out);
  std::memcpy(w, &n, 4);
  for (uint32_t i = 0; i < n; ++i) {
    // Unregistered clients still take a place, marked kNotRegistered, so the position of a state
    // in the answer matches the client's position in the list.
    const uint32_t s = entries_[i].mRegistered ? entries_[i].requested : kNotRegistered;
    std::memcpy(w + 4 * (i + 1), &s, 4);
  }
  return kSuccess;
}

// ---- AudioNode ---------------------------------------------------------------------

AudioNode::AudioNode(uint32_t identifier, uint32_t type, VelmorLUMBREAudioPropertyTable* table, uint32_t attachable,
                     VelmorLUMBREAudioNodeBase* channel_control_target, VelmorLUMBREAudioNodeBase** downstream,
                     uint32_t downstream_count, VelmorLUMBREAudioNodeBase** upstream, uint32_t upstream_count)
    : VelmorLUMBREAudioNodeBase(identifier, type, table, attachable),
      mChannelControlTarget(channel_control_target),
      mDownstream(downstream),
      mUpstream(upstream),
      mDownstreamBound(downstream != nullptr ? downstream_count : 0),
      mUpstreamBound(upstream != nullptr ? upstream_count : 0) {
  // kError stands for "not initialised yet": init refuses to run from any other state, and free
  // returns the node to it.
  initValue(P::kState, kError);
  initValue(P::kRequestedState, kError);
  for (uint32_t id : {P::kDeviceDownstreamDeviceCount, P::kDeviceUpstreamDeviceCount, P::kTransferCount, P::kBytesIn,
                      P::kBytesOut, P::kPreWarmed, P::kIORunning, P::kLastDroppedBytes})
    initValue(id, 0);
  // 104 and 105 are answered from the neighbour lists on each read.
  mPropertyTable->addUnlocked(P::kDownstreamDevices)->access = kReadOnly;
  mPropertyTable->addUnlocked(P::kUpstreamDevices)->access = kReadOnly;
  bindData(mPropertyTable->addUnlocked(P::kDownstreamFormatProperty), &mDownstreamFormat, 16, kReadWrite);
  bindData(mPropertyTable->addUnlocked(P::kUpstreamFormatProperty), &mUpstreamFormat, 16, kReadWrite);
  // This property holds the count as passed in, even when the list pointer is null. The bound
  // members are 0 in that case, so any walk over the neighbours has to respect the bound.
  initValue(P::kDeviceDownstreamDeviceCount, downstream_count);
  initValue(P::kDeviceUpstreamDeviceCount, upstream_count);
}

uint32_t AudioNode::init(AudioProvider* provider, RunLoop* run_loop) {
  const uint32_t st = VelmorLUMBREAudioNodeBase::init(provider, run_loop);
  if (st != kSuccess) return st;
  if (value(P::kState) != kError || provider == nullptr) {
    LUMBRE_COND_FAIL(kFile, "AudioNodeStates::kError == mPropertyTable[AudioNodeProperties::kState].value",
                     kNotPermitted);
    return kNotPermitted;
  }
  // From here on client lookups work; until the list is set, each of them returns kInternal.
  mClientInfo.setClientVector(provider->clientManagers);
  // The requested and the actual state are moved together because their being equal is what tells
  // the request code that no change is under way.
  setValue(P::kRequestedState, kInit);
  setValue(P::kState, kInit);
  return kSuccess;
}

uint32_t AudioNode::free() {
  if (value(P::kState) != kInit)
    LUMBRE_COND_FAIL(kFile, "AudioNodeStates::kInit == mPropertyTable[AudioNodeProperties::kState].value",
                     kNotPermitted);
  setValue(P::kRequestedState, kError);
  setValue(P::kState, kError);
  return kSuccess;
}

uint32_t AudioNode::start() {
  if (value(P::kState) != kInit) {
    LUMBRE_COND_FAIL(kFile, "AudioNodeStates::kInit == mPropertyTable[AudioNodeProperties::kState].value",
                     kNotPermitted);
    return kNotPermitted;
  }
  setValue(P::kRequestedState, kReady);
  setValue(P::kState, kReady);
  return kSuccess;
}

uint32_t AudioNode::stop() {
  if (value(P::kState) != kReady) {
    LUMBRE_COND_FAIL(kFile, "AudioNodeStates::kReady == mPropertyTable[AudioNodeProperties::kState].value",
                     kNotPermitted);
    return kNotPermitted;
  }
  setValue(P::kState, kInit);
  return kSuccess;
}

uint32_t AudioNode::ready(RunLoop*) {
  setValue(P::kRequestedState, kReady);
  setValue(P::kState, kReady);
  return kSuccess;
}

uint32_t AudioNode::getProperty(uint32_t id, void* out, uint64_t* inout_size) {
  if (id == P::kClientStates) {
    // A missing size is passed on as 0, which toSelector32Vec refuses as too small. The write to
    // *inout_size further down is thus reached only with a valid pointer.
    const uint32_t st = mClientInfo.toSelector32Vec(out, inout_size != nullptr ? *inout_size : 0);
    if (st != kSuccess) return st;
    // The answer is the count and the clients' states, never the rest of the room.
    *inout_size = sizeof(uint32_t) * (uint64_t{mClientInfo.clientCount()} + 1);
    return kSuccess;
  }
  if (id == P::kDownstreamDevices || id == P::kUpstreamDevices) {
    // The neighbours by identifier (their addresses are the image's own).
    const bool down = id == P::kDownstreamDevices;
    const uint32_t n = down ? mDownstreamBound : mUpstreamBound;
    VelmorLUMBREAudioNodeBase** list = down ? mDownstream : mUpstream;
    if (out == nullptr || inout_size == nullptr || *inout_size < 4 * uint64_t{n}) {
      LUMBRE_COND_FAIL(kFile, "inoutPropertyDataSize >= sizeof(uint32_t) * count", kBadArgument);
      return kBadArgument;
    }
    for (uint32_t i = 0; i < n; ++i) {
      // An empty slot is reported as identifier 0 and not skipped, so the answer has one word for
      // each slot and its size follows from the count alone.
      const uint32_t v = list[i] != nullptr ? list[i]->getIdentifier() : 0;
      std::memcpy(static_cast<uint8_t*>(out) + 4 * i, &v, 4);
    }
    *inout_size = 4 * uint64_t{n};
    return kSuccess;
  }
  return VelmorLUMBREAudioNodeBase::getProperty(id, out, inout_size);
}

bool AudioNode::hasProperty(uint32_t id) {
  return id == P::kClientStates || VelmorLUMBREAudioNodeBase::hasProperty(id);
}

bool AudioNode::hostWritable(uint32_t id) {
  // This is a numeric range test, so it covers whatever identifiers lie between kState and
  // kBytesOut. A property added in that range becomes read-only to the host without further code.
  if (id >= P::kState && id <= P::kBytesOut) return false;
  if (id == P::kClientStates || id == P::kLastDroppedBytes) return false;
  return VelmorLUMBREAudioNodeBase::hostWritable(id);
}

uint32_t AudioNode::attach(uint32_t client) {
  LumbreLocked hold(&mLock);
  return VelmorLUMBREAudioNodeBase::attach(client);
}

uint32_t AudioNode::detach(uint32_t client) {
  LumbreLocked hold(&mLock);
  return VelmorLUMBREAudioNodeBase::detach(client);
}

uint32_t AudioNode::registerClientManager(uint32_t client) { return mClientInfo.RegisterClientManager(client); }

uint32_t AudioNode::checkIfReadyForStateChange(uint32_t client, uint32_t state) {
  LumbreLocked hold(&mLock);
  bool up = false;
  return _checkIfReadyForStateChange(client, state, &up);
}

// The step rules are not tested here; checkIfReadyForStateChange is the separate call for them.
// The lock is released between the two calls, so the node's state may have moved by the time this
// one runs.
uint32_t AudioNode::requestStateChange(uint32_t client, uint32_t state, bool* pending) {
  LumbreLocked hold(&mLock);
  return _requestStateChange(client, state, pending);
}

uint32_t AudioNode::_checkIfReadyForStateChange(uint32_t client, uint32_t requested, bool* stepping_up) {
  const uint32_t cur = value(P::kState);
  const uint32_t cur_req = value(P::kRequestedState);
  // The kNotRegistered default is what the failure log prints for the client when the request is
  // refused before or during the lookup.
  VelmorLUMBREAudioClientInfo::Entry e{0, kNotRegistered};
  // The chain below keeps its first failure in st and falls through to one log statement. The
  // branch for the lookup is empty because its condition has already stored the status.
  uint32_t st = kSuccess;
  if (!ClientState(requested)) {
    st = kBadArgument;
  } else if ((st = mClientInfo.findClientInfoByIdentifier(client, &e)) != kSuccess) {
  } else if (!e.mRegistered) {
    LUMBRE_COND_FAIL(kFile, "ci.mRegistered", kInternal);
    st = kInternal;
  } else if (Abs(StateOrdinal(e.requested) - StateOrdinal(requested)) > 1) {
    // A client moves by at most one rank in either direction. kReady (2) to kPreWarm0 (3) passes,
    // while kReady to kPowered (5) is three ranks away and is refused. Asking again for the same
    // state is allowed.
    LUMBRE_COND_FAIL(kFile, "abs(clientCurState.ord() - clientReqState.ord()) <= 1", kNotPermitted);
    st = kNotPermitted;
  } else {
    *stepping_up = StateOrdinal(e.requested) < StateOrdinal(requested);
    // Equal values mean the node is at rest, and then a request may lie at most one rank above the
    // node's own state. A client that lags behind the others is held back only by its own one-step
    // rule.
    if (cur == cur_req) {
      if (StateOrdinal(requested) > StateOrdinal(cur) + 1) {
        LUMBRE_COND_FAIL(kFile, "clientReqState.ord() <= curState.ord() + 1", kNotPermitted);
        st = kNotPermitted;
      }
    } else if (StateOrdinal(requested) > StateOrdinal(cur_req)) {
      // While a change is under way, only requests up to its target are let through; a higher one
      // gets kBusy and can be repeated once the node has arrived.
      LUMBRE_COND_FAIL(kFile, "clientReqState.ord() <= curReqState.ord()", kBusy);
      st = kBusy;
    }
  }
  if (st != kSuccess)
    LUMBRE_log(kFile, __LINE__,
               "AudioNode<%s>::_checkIfReadyForStateChange('%s', '%s') failed 0x%x, cs '%s' client cs '%s'",
               FourCCString(getIdentifier()).text, FourCCString(client).text, FourCCString(requested).text, st,
               FourCCString(cur).text, FourCCString(e.requested).text);
  return st;
}

uint32_t AudioNode::_requestStateChange(uint32_t client, uint32_t requested, bool* pending) {
  *pending = false;
  const uint32_t at_entry = value(P::kState);
  // The old entry is kept so that a failed transition can put the client back where it was.
  VelmorLUMBREAudioClientInfo::Entry before{0, kReady};
  mClientInfo.findClientInfoByIdentifier(client, &before);
  // The client's wish has to be stored before the maximum is taken, since the maximum is computed
  // from the stored entries.
  uint32_t st = mClientInfo.UpdateRequestedState(client, requested);
  if (st != kSuccess) LUMBRE_STAT_FAIL(kFile, st);
  uint32_t newest = kError;
  st = mClientInfo.GetMaxRequestedState(&newest);
  if (st != kSuccess) return st;
  const uint32_t cur_req = value(P::kRequestedState);
  // A requested state that differs from the actual one marks a change in progress. A request can
  // then only join it: the new maximum has to equal the target already set.
  if (cur_req != at_entry && cur_req != newest) {
    LUMBRE_COND_FAIL(kFile,
                     "false == _stateChangePending() || "
                     "mPropertyTable[AudioNodeProperties::kRequestedState].value == newSt",
                     kGeneralFailure);
    return kGeneralFailure;
  }
  // Another client may already hold the node at this level. If one is at kRunning and a second
  // goes from kPreWarm1 to kPowered, the maximum stays kRunning and no transition is made.
  if (newest == cur_req) return kSuccess;
  setValue(P::kRequestedState, newest);
  const bool up = StateOrdinal(at_entry) < StateOrdinal(requested);
  uint32_t type;
  // The transition follows the new maximum, not this client's wish. kReady has only a downward
  // type and kRunning only an upward one, as they are the two ends of the range clients may ask
  // for.
  switch (newest) {
    case kReady:
      type = kDownToIdle;
      break;
    case kPreWarm0:
      type = up ? kToPreWarm0 : kDownToPreWarm0;
      break;
    case kPreWarm1:
      type = up ? kToPreWarm1 : kDownToPreWarm1;
      break;
    case kPowered:
      type = up ? kToPowered : kDownToPowered;
      break;
    case kRunning:
      type = kToRunning;
      break;
    default:
      return kInternal;
  }
  st = _performStateChange(type, pending);
  if (st != kSuccess) {
    // The change did not happen: the node is not on its way anywhere, and
    // the client's entry says what it asked for before, so that the
    // client can ask again (or ask for less).
    mClientInfo.UpdateRequestedState(client, before.requested);
    setValue(P::kRequestedState, value(P::kState));
  }
  return st;
}

uint32_t AudioNode::_performStateChange(uint32_t type, bool* pending) {
  *pending = false;
  const uint32_t target = TargetOfTransition(type);
  if (target == kUndefined || target == kError) {
    LUMBRE_COND_FAIL(kFile, "!(targetNodeState == kStateUndefined || targetNodeState == kStateError)", kInternal);
    return kInternal;
  }
  // This implementation completes at once: it leaves pending false and records the target state
  // directly, without calling the power or audio steps that _stateTransistion uses.
  setValue(P::kState, target);
  return kSuccess;
}

uint32_t AudioNode::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (data == nullptr) return kBadArgument;
  // Writes to these two properties act as commands. The state machine runs first, and the value is
  // stored only if the transition is accepted.
  if (id == P::kPreWarmed || id == P::kIORunning) {
    if (size < 4) return kBadArgument;
    uint32_t v;
    std::memcpy(&v, data, 4);
    const bool power = id == P::kPreWarmed;
    // kPreWarmed asks for kPowered when nonzero and kReady when zero; kIORunning asks for kRunning
    // or kPowered. Both zero and nonzero writes thus name a target state, whatever state the node
    // is in.
    const uint32_t target = power ? (v ? kPowered : kReady) : (v ? kRunning : kPowered);
    const uint32_t st = _stateTransistion(target);
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL(kFile,
                      power ? (v ? "_stateTransistion(AudioNodeStates::kPowered)"
                                 : "_stateTransistion(AudioNodeStates::kReady)")
                            : (v ? "_stateTransistion(AudioNodeStates::kRunning)"
                                 : "_stateTransistion(AudioNodeStates::kPowered)"),
                      st);
      return st;
    }
    // The store has to come after the transition, because _stateTransistion reads the old value to
    // tell a settled node from one with a power or audio change still pending.
    setValue(id, v);
    return kSuccess;
  }
  if (id == P::kEnable) {
    if (size == 0) {
      LUMBRE_COND_FAIL(kFile, "sizeof(bool) <= inPropertySize", kBadArgument);
      return kBadArgument;
    }
    const uint8_t b = *static_cast<const uint8_t*>(data);
    const uint32_t st = _enable(b);
    // Only the first byte is used, and it is recorded only when _enable accepts it, so the
    // property shows the last accepted setting.
    if (st == kSuccess) setValue(P::kEnable, b);
    return st;
  }
  // Whatever the base class reports as the failure, the caller sees kBadArgument.
  if (VelmorLUMBREAudioNodeBase::_setProperty(id, data, size) != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "super::_setProperty(inProperty, inPropertyData, inPropertySize) == kSuccess",
                    kBadArgument);
    return kBadArgument;
  }
  return kSuccess;
}

uint32_t AudioNode::_stateTransistion(uint32_t target) {
  const uint32_t s = value(P::kState);
  bool pending = false;
  uint32_t st = kSuccess;
  // A step that finishes at once moves the node to the target here. A pending one leaves kState as
  // it was and still returns success, so success means accepted, and kState tells whether the node
  // has arrived.
  auto settle = [&]() {
    if (!pending) setValue(P::kState, target);
    return kSuccess;
  };
  if (s == kReady && target == kPowered) {
    if ((st = _powerUp(&pending)) == kSuccess) return settle();
  } else if (s == kReady && target == kReady) {
    // In kReady, a kPreWarmed of 1 means an earlier power-up is still pending and has to be
    // undone. With any other value there is nothing to power down, and the state is simply
    // confirmed.
    if (value(P::kPreWarmed) != 1) return settle();
    if ((st = _powerDown(&pending)) == kSuccess) {
      if (pending) {
        // The power-down has still to finish, so the node is shown as kPowered meanwhile. With
        // kPreWarmed then stored as 0, settled() reports false until the state moves.
        setValue(P::kState, kPowered);
        return kSuccess;
      }
      return settle();
    }
  } else if (s == kPowered && target == kRunning) {
    if ((st = _startAudio(&pending)) == kSuccess) return settle();
  } else if (s == kPowered && target == kReady) {
    if ((st = _powerDown(&pending)) == kSuccess) return settle();
  } else if (s == kPowered && target == kPowered) {
    // The mirror case: in kPowered, a kPreWarmed of 0 means a power-down is pending, so power has
    // to be requested again. If that is pending too, the node is shown as kReady until it
    // completes.
    if (value(P::kPreWarmed) != 0) return settle();
    if ((st = _powerUp(&pending)) == kSuccess) {
      if (pending) {
        setValue(P::kState, kReady);
        return kSuccess;
      }
      return settle();
    }
  } else if (s == kRunning && target == kPowered) {
    if ((st = _stopAudio(&pending)) == kSuccess) return settle();
  } else if (s == kRunning && target == kRunning) {
    // In kRunning, a kIORunning of 0 means a stop was accepted but has not finished, so audio is
    // started again. Otherwise the node is already running as asked.
    if (value(P::kIORunning) != 0) return settle();
    if ((st = _startAudio(&pending)) == kSuccess) return settle();
  } else if (s == kReady || s == kPowered || s == kRunning) {
    // These are pairs without a direct path, such as kReady to kRunning or kRunning to kReady; the
    // caller has to pass through kPowered.
    st = kNotPermitted;
    LUMBRE_log(kFile, __LINE__, "AudioNode::_stateTransistion('%s') <%s, state: %s> failed: 0x%x",
               FourCCString(target).text, FourCCString(getIdentifier()).text, FourCCString(s).text, st);
  } else {
    // The node is in a state this machine does not handle: kError, kInit or one of the pre-warm
    // states.
    st = kInternal;
  }
  return st;
}

uint32_t AudioNode::_powerEnable(bool* pending) {
  const uint32_t s = value(P::kState);
  *pending = false;
  // The early return matters in kRunning: a nonzero kPreWarmed targets kPowered, so writing it
  // there would take the _stopAudio path.
  if (s == kRunning || s == kPowered) return kSuccess;
  if (s != kReady) return kInternal;
  const uint32_t one = 1;
  _setProperty(P::kPreWarmed, &one, 4);
  *pending = value(P::kState) != kPowered;
  return kSuccess;
}

uint32_t AudioNode::_powerDisable(bool* pending) {
  const uint32_t s = value(P::kState);
  *pending = false;
  if (s == kReady) return kSuccess;
  // Power may not be removed under running audio; stopIO has to bring the node back to kPowered
  // first.
  if (s == kRunning) {
    LUMBRE_COND_FAIL(kFile, "AudioNodeStates::kRunning != state", kBusy);
    return kBusy;
  }
  if (s != kPowered) return kInternal;
  const uint32_t zero = 0;
  _setProperty(P::kPreWarmed, &zero, 4);
  *pending = value(P::kState) != kReady;
  return kSuccess;
}

uint32_t AudioNode::_startIO(bool* pending) {
  const uint32_t s = value(P::kState);
  *pending = false;
  if (s == kRunning) return kSuccess;
  // Audio cannot start without power, so powerEnable has to have completed. While a power-up is
  // pending the state is still kReady and this returns kNotReady.
  if (s == kReady) {
    LUMBRE_COND_FAIL(kFile, "AudioNodeStates::kReady != state", kNotReady);
    return kNotReady;
  }
  if (s != kPowered) return kInternal;
  const uint32_t one = 1;
  _setProperty(P::kIORunning, &one, 4);
  *pending = value(P::kState) != kRunning;
  return kSuccess;
}

uint32_t AudioNode::_stopIO(bool* pending) {
  const uint32_t s = value(P::kState);
  *pending = false;
  // Nothing runs in either state. In kReady the return also avoids the write below, since a zero
  // kIORunning targets kPowered and would power the node up.
  if (s == kReady || s == kPowered) return kSuccess;
  if (s != kRunning) return kInternal;
  const uint32_t zero = 0;
  _setProperty(P::kIORunning, &zero, 4);
  *pending = value(P::kState) != kPowered;
  return kSuccess;
}

// The flag selects only the log text; the test is the same for both directions. A node is settled
// when its state and kPreWarmed agree: kPowered with 0 is a pending power-down, kReady with 1 a
// pending power-up.
bool AudioNode::settled(bool enable) {
  const uint32_t s = value(P::kState);
  if (s == kRunning) {
    LUMBRE_log(kFile, __LINE__,
               enable ? "Power enable request on node '%s' ignored (io running), state <%s>, iorun %d"
                      : "Power disable request on node '%s' ignored (io running), state <%s>, iorun %d",
               FourCCString(getIdentifier()).text, FourCCString(s).text, int(value(P::kIORunning)));
    return false;
  }
  if (s == kPowered) return value(P::kPreWarmed) != 0;
  if (s == kReady) return value(P::kPreWarmed) != 1;
  return false;
}

bool AudioNode::isPowerEnableSettled() {
  LumbreLocked hold(&mLock);
  return _isPowerEnableSettled();
}
bool AudioNode::isPowerDisableSettled() {
  LumbreLocked hold(&mLock);
  return _isPowerDisableSettled();
}
bool AudioNode::isPoweredWithoutIO() {
  LumbreLocked hold(&mLock);
  // Both tests are needed: a node whose audio start is pending is still in kPowered but already
  // has kIORunning set.
  return value(P::kState) == kPowered && value(P::kIORunning) == 0;
}
uint32_t AudioNode::powerEnable(bool* pending) {
  LumbreLocked hold(&mLock);
  return _powerEnable(pending);
}
uint32_t AudioNode::powerDisable(bool* pending) {
  LumbreLocked hold(&mLock);
  return _powerDisable(pending);
}
uint32_t AudioNode::startIO(bool* pending) {
  LumbreLocked hold(&mLock);
  return _startIO(pending);
}
uint32_t AudioNode::stopIO(bool* pending) {
  LumbreLocked hold(&mLock);
  return _stopIO(pending);
}
uint32_t AudioNode::handleIOCompletion(uint32_t v) {
  // The lock is released around each client's call inside.
  const bool taken = NBRK_lock_lock(&mLock) == 0;
  const uint32_t st = _handleIOCompletion(v);
  if (taken) NBRK_lock_unlock(&mLock);
  return st;
}
uint32_t AudioNode::forceReset() {
  LumbreLocked hold(&mLock);
  return _forceReset();
}

uint32_t AudioNode::_handleIOCompletion(uint32_t v) {
  AudioNodeList* clients = mClientInfo.clientVector();
  if (clients == nullptr) return kInternal;
  // The count and the client are read afresh on each pass because the lock is dropped during the
  // call below, and the list may change in that time.
  for (uint32_t i = 0; i < clients->count() && i < VelmorLUMBREAudioClientInfo::kCapacity; ++i) {
    VelmorLUMBREAudioNodeBase* c = clients->at(i);
    if (c == nullptr) continue;
    VelmorLUMBREAudioClientInfo::Entry e{};
    const uint32_t st = mClientInfo.findClientInfoByIdentifier(c->getIdentifier(), &e);
    if (st != kSuccess) {
      LUMBRE_STAT_FAIL(kFile, st);
      return st;
    }
    // Only registered clients that asked for kRunning are told; the others have no audio under way
    // on this node.
    if (!e.mRegistered || e.requested != kRunning) continue;
    // The client is called without the lock so that it can use this node's locked entries, such as
    // stopIO, from its completion. The entry was copied before this point, so nothing here depends
    // on the table staying unchanged.
    NBRK_lock_unlock(&mLock);
    c->clientIOCompletion(0, v);
    NBRK_lock_lock(&mLock);
  }
  return kSuccess;
}

uint32_t AudioNode::_forceReset() {
  const uint32_t s = value(P::kState);
  uint32_t st;
  if (s == kRunning) {
    // Going down takes two steps because _stateTransistion has no path from kRunning to kReady. A
    // failure is logged and the reset carries on.
    if ((st = _stateTransistion(kPowered)) != kSuccess) LUMBRE_STAT_FAIL(kFile, st);
    if ((st = _stateTransistion(kReady)) != kSuccess) LUMBRE_STAT_FAIL(kFile, st);
  } else if (s == kPowered) {
    if ((st = _stateTransistion(kReady)) != kSuccess) LUMBRE_STAT_FAIL(kFile, st);
  } else if (s != kReady) {
    LUMBRE_log(kFile, __LINE__, "AudioNode() '%s' cannot reset from state '%s'\n", FourCCString(getIdentifier()).text,
               FourCCString(s).text);
  }
  // Both flags are cleared by plain stores, as writing them through _setProperty would start
  // further transitions.
  setValue(P::kPreWarmed, 0);
  setValue(P::kIORunning, 0);
  return kSuccess;
}

uint32_t AudioNode::setOutputEventSource(uint32_t id, void* service) {
  LumbreLocked hold(&mLock);
  // A null service is how the getters recognise that no source is set, so it is refused here, and
  // a source once set can be replaced but not removed by this call.
  if (service == nullptr) return kBadArgument;
  mOutEventSourceId = id;
  mOutEventServiceRef = service;
  return kSuccess;
}

bool AudioNode::hasOutputEventSource() {
  LumbreLocked hold(&mLock);
  return mOutEventServiceRef != nullptr;
}

uint32_t AudioNode::getOutputEventSource(uint32_t* id, void** service) {
  LumbreLocked hold(&mLock);
  // Without a source both outputs are left untouched, so the caller must check the status before
  // using them.
  if (mOutEventServiceRef == nullptr) return kInternal;
  *id = mOutEventSourceId;
  *service = mOutEventServiceRef;
  return kSuccess;
}

uint32_t AudioNode::propagate(bool upstream, uint32_t id, const void* data, uint64_t size) {
  const uint32_t n = value(upstream ? P::kDeviceUpstreamDeviceCount : P::kDeviceDownstreamDeviceCount);
  const uint32_t bound = upstream ? mUpstreamBound : mDownstreamBound;
  VelmorLUMBREAudioNodeBase** list = upstream ? mUpstream : mDownstream;
  // Both limits are needed: the count property can be larger than the list, as it keeps the
  // constructor's count even when there is no list.
  for (uint32_t i = 0; i < n && i < bound; ++i) {
    auto* node = static_cast<AudioNode*>(list[i]);
    if (node == nullptr) continue;
    // Each neighbour takes the value and then passes it on, so the walk goes depth first. The
    // first failure ends it, and nodes already reached keep the new value.
    uint32_t st = node->setProperty(id, data, size);
    if (st == kSuccess)
      st = upstream ? node->propagatePropertyChangeUpstream(id, data, size)
                    : node->propagatePropertyChangeDownstream(id, data, size);
    if (st != kSuccess) return st;
  }
  return kSuccess;
}

uint32_t AudioNode::propagatePropertyChangeUpstream(uint32_t id, const void* data, uint64_t size) {
  if (data == nullptr) return kBadArgument;
  // The lock stays held while the neighbours are visited, and each takes its own in turn. The
  // neighbour lists must therefore form no ring, which would lead back to a node already locked.
  LumbreLocked hold(&mLock);
  return propagate(true, id, data, size);
}

uint32_t AudioNode::propagatePropertyChangeDownstream(uint32_t id, const void* data, uint64_t size) {
  if (data == nullptr) return kBadArgument;
  LumbreLocked hold(&mLock);
  return propagate(false, id, data, size);
}

uint32_t AudioNode::updateRegister(uint64_t registers, uint64_t offset, uint32_t mask, uint32_t v) {
  const uint32_t old = soc::Read32(registers + offset);
  // Only bits in the mask change. With 0xF0 in the register, mask 0x0F and value 0x35, the result
  // is 0xF5. The read and the write are separate accesses, so the caller must keep other writers
  // off the register.
  soc::Write32(registers + offset, (old & ~mask) | (v & mask));
  return kSuccess;
}

uint32_t AudioNode::availableOutputFrames() {
  LumbreLocked hold(&mLock);
  return _availableOutputFrames();
}

uint32_t AudioNode::availableInputFrames(uint32_t* frames, bool* stop) {
  LumbreLocked hold(&mLock);
  *stop = false;
  return _inputFramesAvailable(frames, stop);
}

uint32_t AudioNode::readInputFrames(void* buffer, uint32_t frames, uint64_t* time, uint64_t* position) {
  LumbreLocked hold(&mLock);
  return _readInputFrames(buffer, frames, time, position);
}

uint32_t AudioNode::deliverOutputFrames(const void* buffer, uint32_t frames, uint64_t time, uint64_t position) {
  if (value(P::kState) == kRunning) {
    LumbreLocked hold(&mLock);
    return _writeOutputFrames(buffer, frames, time, position);
  }
  // Frames that arrive while the node is not running are dropped, and the caller still gets
  // success. The property holds the size of this one drop, not a total: 160 frames of one 2-byte
  // channel give 320.
  setValue(P::kLastDroppedBytes, frames * mUpstreamFormat.channels * mUpstreamFormat.bytesPerSample);
  return kSuccess;
}

uint32_t AudioNode::advanceSampleTime(uint32_t frames, uint64_t* time, uint64_t* position) {
  // The position returned already includes these frames: from 480, advancing by 160 gives 640. It
  // is thus the end of the block, and the time is read at the call.
  mSamplePosition += frames;
  *position = mSamplePosition;
  *time = KAVREN_get_current_timestamp();
  return kSuccess;
}

}  // namespace lumbre
