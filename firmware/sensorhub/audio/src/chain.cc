// The audio chain (chain.h).
#include "audio/chain.h"

#include <cstring>

namespace lumbre {

namespace {
constexpr const char* kFile = "VelmorLUMBREAudioChain";
using namespace AudioNodeStates;
namespace C = ChainProperties;
}  // namespace

VelmorLUMBREAudioChain::VelmorLUMBREAudioChain(uint32_t identifier, VelmorLUMBREAudioPropertyTable* table,
                                               AudioNodeList* members)
    : VelmorLUMBREAudioNodeBase(identifier, FourCC("chAn"), table, 1), mNodes(members) {
  initValue(C::kChainState, kReady);
  initValue(C::kChainRequestedState, kReady);
  bindData(mPropertyTable->addUnlocked(C::kClientPowerRequest), &mRequest, sizeof mRequest, kReadWrite);
}

uint32_t VelmorLUMBREAudioChain::init(AudioProvider* provider, RunLoop* run_loop) {
  for (uint32_t i = 0; i < memberCount(); ++i) {
    AudioNode* n = member(i);
    if (n == nullptr) continue;
    if (provider != nullptr) n->setClientManagers(provider->clientManagers);
    const uint32_t st = n->registerClientManager(getIdentifier());
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, "an->registerClientManager(mPropertyTable[NodeProperties::kIdentifier].value)", st);
      return st;
    }
  }
  return VelmorLUMBREAudioNodeBase::init(provider, run_loop);
}

uint32_t VelmorLUMBREAudioChain::getProperty(uint32_t id, void* out, uint64_t* inout_size) {
  if (id != C::kChainNodes) return VelmorLUMBREAudioNodeBase::getProperty(id, out, inout_size);
  const uint32_t st = mNodes->toSelector32Vec(out, inout_size != nullptr ? *inout_size : 0);
  if (st != kSuccess) {
    LUMBRE_EXP_FAIL(kFile, "mNodes.toSelector32Vec(outPropertyData, sz)", st);
    return st;
  }
  // The answer is the count and the identifiers, never the rest of the room.
  *inout_size = sizeof(uint32_t) * (uint64_t{memberCount()} + 1);
  return kSuccess;
}

bool VelmorLUMBREAudioChain::hasProperty(uint32_t id) {
  return id == C::kChainNodes || VelmorLUMBREAudioNodeBase::hasProperty(id);
}

bool VelmorLUMBREAudioChain::hostWritable(uint32_t id) {
  return id != C::kChainState && id != C::kChainRequestedState && id != C::kChainNodes &&
         VelmorLUMBREAudioNodeBase::hostWritable(id);
}

uint32_t VelmorLUMBREAudioChain::hostSetProperty(uint32_t id, const void* data, uint64_t size) {
  if (id != C::kClientPowerRequest || data == nullptr || size != sizeof(ClientPowerRequest))
    return VelmorLUMBREAudioNodeBase::hostSetProperty(id, data, size);
  ClientPowerRequest r;
  std::memcpy(&r, data, sizeof r);
  r.completion = 0;
  return setProperty(id, &r, sizeof r);
}

uint32_t VelmorLUMBREAudioChain::setProperty(uint32_t id, const void* data, uint64_t size) {
  const uint32_t st = VelmorLUMBREAudioNodeBase::setProperty(id, data, size);
  deliverCompletions();
  return st;
}

uint32_t VelmorLUMBREAudioChain::clientIOCompletion(uint32_t kind, uint32_t v) {
  const uint32_t st = VelmorLUMBREAudioNodeBase::clientIOCompletion(kind, v);
  deliverCompletions();
  return st;
}

uint32_t VelmorLUMBREAudioChain::_setProperty(uint32_t id, const void* data, uint64_t size) {
  if (id != C::kClientPowerRequest) {
    const uint32_t st = VelmorLUMBREAudioNodeBase::_setProperty(id, data, size);
    if (st != kSuccess) LUMBRE_EXP_FAIL(kFile, "super::_setProperty(inProperty, inPropertyData, inPropertyDataSize)", st);
    return st;
  }
  if (data == nullptr || size != sizeof(ClientPowerRequest)) {
    LUMBRE_COND_FAIL(kFile, "sizeof(ClientPowerRequest) == inPropertyDataSize", kBadArgument);
    return kBadArgument;
  }
  ClientPowerRequest r;
  std::memcpy(&r, data, sizeof r);
  const uint32_t st = _processStateChangeRequest(&r);
  if (st != kSuccess) LUMBRE_STAT_FAIL(kFile, st);
  return st;
}

uint32_t VelmorLUMBREAudioChain::_processStateChangeRequest(const ClientPowerRequest* request) {
  const uint32_t c = value(C::kChainState);
  const uint32_t t = value(C::kChainRequestedState);
  const uint32_t r = request->state;
  uint32_t st = SetPropertyData(mPropertyTable->findOrAddDescriptor(C::kClientPowerRequest), request, sizeof *request);
  if (st != kSuccess) {
    st = kBadArgument;
  } else if (c != t) {
    LUMBRE_log(kFile, __LINE__, "Chain cannot perform power change when busy");
    st = kBusy;
  } else if (StateOrdinal(r) < StateOrdinal(kReady)) {
    // Only the client-visible states can be asked for: anything else would
    // walk upwards past 'runn' and leave the chain stuck part way.
    LUMBRE_COND_FAIL(kFile, "reqSt.valid()", kBadArgument);
    st = kBadArgument;
  } else {
    while (value(C::kChainState) != r) {
      const int cur = StateOrdinal(value(C::kChainState));
      const uint32_t next = StateOfOrdinal(cur > StateOrdinal(r) ? cur - 1 : cur + 1);
      st = _processSingleStepStateChange(next);
      if (st != kSuccess) {
        if (value(C::kChainRequestedState) != value(C::kChainState)) returnToIdle();
        break;
      }
    }
  }
  if (st != kSuccess)
    LUMBRE_log(kFile, __LINE__, "Client req to change state '%s'->'%s' failed with 0x%x, cur req state '%s'",
               FourCCString(c).text, FourCCString(r).text, st, FourCCString(value(C::kChainRequestedState)).text);
  // The completion carries this request (a request made from inside a
  // step, refused busy, has already rewritten the property's copy).
  if (request->chain != 0) appendCompletion(5, request, st);
  mRequest = ClientPowerRequest{};
  return st;
}

void VelmorLUMBREAudioChain::returnToIdle() {
  // The members that completed the failed step stand at it, the others
  // where they were: walk them all down from there to idle. A step down
  // that fails too ends the walk where it stands. Either way the chain is
  // not left busy.
  setValue(C::kChainState, value(C::kChainRequestedState));
  while (value(C::kChainState) != kReady) {
    const uint32_t next = StateOfOrdinal(StateOrdinal(value(C::kChainState)) - 1);
    if (_processSingleStepStateChange(next) != kSuccess) break;
  }
  setValue(C::kChainRequestedState, value(C::kChainState));
}

uint32_t VelmorLUMBREAudioChain::_processSingleStepStateChange(uint32_t s) {
  const int cur = StateOrdinal(value(C::kChainState));
  const int req = StateOrdinal(s);
  if (cur - req > 1 || req - cur > 1) {
    LUMBRE_COND_FAIL(kFile, "abs(curSt.ord() - reqSt.ord()) <= 1", kNotPermitted);
    return kNotPermitted;
  }
  const uint32_t st = _checkMembersReady(s);
  if (st != kSuccess) return st;
  setValue(C::kChainRequestedState, s);
  bool pending = false;
  return _performStateChange(s, &pending);
}

uint32_t VelmorLUMBREAudioChain::_performStateChange(uint32_t s, bool* pending) {
  *pending = false;
  for (uint32_t i = 0; i < memberCount(); ++i) {
    AudioNode* n = member(i);
    if (n == nullptr) continue;
    bool p = false;
    const uint32_t st = n->requestStateChange(getIdentifier(), s, &p);
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL(kFile,
                      "an->requestStateChange(mPropertyTable[NodeProperties::kIdentifier].value, inNewState, fPending)",
                      st);
      return st;
    }
    *pending = *pending || p;
  }
  if (*pending) return kSuccess;
  const uint32_t st = _performStateChangeComplete(s);
  if (st != kSuccess) LUMBRE_STAT_FAIL(kFile, st);
  return st;
}

uint32_t VelmorLUMBREAudioChain::_performStateChangeComplete(uint32_t s) {
  setValue(C::kChainState, s);
  return kSuccess;
}

uint32_t VelmorLUMBREAudioChain::_checkMembersReady(uint32_t s) {
  for (uint32_t i = 0; i < memberCount(); ++i) {
    AudioNode* n = member(i);
    if (n == nullptr) continue;
    const uint32_t st = n->checkIfReadyForStateChange(getIdentifier(), s);
    if (st != kSuccess) return st;
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioChain::_enableMembers(bool enable) {
  const uint8_t b = enable ? 1 : 0;
  for (uint32_t i = 0; i < memberCount(); ++i) {
    if (AudioNode* n = member(i)) n->setProperty(AudioNodeProperties::kEnable, &b, 1);
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioChain::_powerEnable(bool enable, bool* pending) {
  *pending = false;
  for (uint32_t i = 0; i < memberCount(); ++i) {
    AudioNode* n = member(i);
    if (n == nullptr) continue;
    bool p = false;
    const uint32_t st = enable ? n->powerEnable(&p) : n->powerDisable(&p);
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, enable ? "an->powerEnable(pending)" : "an->powerDisable(pending)", st);
      return st;
    }
    *pending = *pending || p;
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioChain::_ioEnable(bool enable, bool* pending) {
  *pending = false;
  for (uint32_t i = 0; i < memberCount(); ++i) {
    AudioNode* n = member(i);
    if (n == nullptr) continue;
    bool p = false;
    const uint32_t st = enable ? n->startIO(&p) : n->stopIO(&p);
    if (st != kSuccess) {
      LUMBRE_EXP_FAIL(kFile, enable ? "an->startIO(pending)" : "an->stopIO(pending)", st);
      return st;
    }
    *pending = *pending || p;
  }
  return kSuccess;
}

uint32_t VelmorLUMBREAudioChain::_forceResetMembers() {
  for (uint32_t i = 0; i < memberCount(); ++i) {
    if (AudioNode* n = member(i)) n->forceReset();
  }
  return kSuccess;
}

bool VelmorLUMBREAudioChain::areMembersPoweredWithoutIO() {
  for (uint32_t i = 0; i < memberCount(); ++i) {
    AudioNode* n = member(i);
    if (n != nullptr && !n->isPoweredWithoutIO()) return false;
  }
  return true;
}

bool VelmorLUMBREAudioChain::areMembersSettled(bool enable) {
  for (uint32_t i = 0; i < memberCount(); ++i) {
    AudioNode* n = member(i);
    if (n == nullptr) continue;
    if (!(enable ? n->isPowerEnableSettled() : n->isPowerDisableSettled())) return false;
  }
  return true;
}

void VelmorLUMBREAudioChain::setMembersFlag(uint8_t v) {
  for (uint32_t i = 0; i < memberCount(); ++i) {
    if (AudioNode* n = member(i)) n->setNodeFlag(v);
  }
}

void VelmorLUMBREAudioChain::appendCompletion(uint32_t kind, const void* payload, uint32_t status) {
  LumbreLocked hold(&mQueueLock);
  ChainCompletionRecord& r = mQueue[mWrite];
  if (r.kind != 0 && mWrite == mRead) return;  // full: dropped
  r = ChainCompletionRecord{};
  r.kind = kind;
  std::memcpy(r.payload, payload, sizeof r.payload);
  r.status = status;
  mWrite = (mWrite + 1) % kQueueDepth;
}

uint32_t VelmorLUMBREAudioChain::queuedCompletions() {
  LumbreLocked hold(&mQueueLock);
  uint32_t n = 0;
  for (const ChainCompletionRecord& r : mQueue) n += r.kind != 0;
  return n;
}

void VelmorLUMBREAudioChain::deliverCompletions() {
  for (;;) {
    ChainCompletionRecord r;
    {
      LumbreLocked hold(&mQueueLock);
      if (mRead == mWrite && mQueue[mRead].kind == 0) return;
      r = mQueue[mRead];
      mQueue[mRead].kind = 0;
      mRead = (mRead + 1) % kQueueDepth;
    }
    uint64_t handle = 0, word = 0;
    std::memcpy(&word, r.payload + 32, 8);
    switch (r.kind) {
      case 1:
      case 2: {
        std::memcpy(&handle, r.payload + (r.kind == 1 ? 24 : 40), 8);
        auto fn = reinterpret_cast<ValueCallback>(LUMBRE_callback_lookup(handle, CallbackKind::kValue));
        if (fn != nullptr) fn(r.status, word, r.payload);
        break;
      }
      case 3:
      case 4: {
        // A node of this image's own list, named by its identifier.
        uint32_t id = 0;
        std::memcpy(&id, r.payload + 8, 4);
        VelmorLUMBREAudioNodeBase* n = findNode(id);
        if (n != nullptr) n->clientIOCompletion(r.kind == 3 ? 2 : 1, r.status);
        break;
      }
      case 5: {
        auto fn = reinterpret_cast<CompletionCallback>(LUMBRE_callback_lookup(word, CallbackKind::kCompletion));
        if (fn != nullptr) fn(r.status, r.payload);
        break;
      }
      case 6: {
        std::memcpy(&handle, r.payload + 24, 8);
        auto fn = reinterpret_cast<CompletionCallback>(LUMBRE_callback_lookup(handle, CallbackKind::kCompletion));
        if (fn != nullptr) fn(r.status, r.payload);
        break;
      }
      default:
        break;
    }
  }
}

}  // namespace lumbre
