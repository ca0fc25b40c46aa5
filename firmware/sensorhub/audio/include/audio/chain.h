// The audio chain: one audio path, which owns the order in which its
// member nodes change state. A client asks the chain for a target state
// (property 202, a 48-byte ClientPowerRequest); the chain walks there one
// ordinal at a time, each step a readiness check of every member and then
// the change of every member, and reports the outcome through a
// completion record delivered after its lock is released.
#pragma once

#include <cstdint>

#include "audio/node.h"

namespace lumbre {

namespace ChainProperties {
enum : uint32_t {
  kChainState = 200,
  kChainRequestedState = 201,
  kClientPowerRequest = 202,
  kChainNodes = 203,
};
}

// As received: +0 the chain, +4 the client's tag, +20 the requested state,
// +32 the completion: a handle the image registered (CallbackKind
// kCompletion), 0 for none.
struct ClientPowerRequest {
  uint32_t chain;
  uint32_t tag;
  uint8_t unread0[12];
  uint32_t state;
  uint8_t unread1[8];
  uint64_t completion;
  uint8_t unread2[8];
};
static_assert(sizeof(ClientPowerRequest) == 48);

struct ChainCompletionRecord {
  uint32_t kind;  // 0 free
  uint32_t unused0;
  uint8_t payload[48];
  uint32_t status;
  uint32_t unused1;
};
static_assert(sizeof(ChainCompletionRecord) == 64);

class VelmorLUMBREAudioChain : public VelmorLUMBREAudioNodeBase {
 public:
  static constexpr uint32_t kQueueDepth = 5;
  VelmorLUMBREAudioChain(uint32_t identifier, VelmorLUMBREAudioPropertyTable* table, AudioNodeList* members);

  uint32_t init(AudioProvider* provider, RunLoop* run_loop) override;
  uint32_t getState() override { return value(ChainProperties::kChainState); }
  uint32_t getProperty(uint32_t id, void* out, uint64_t* inout_size) override;
  uint32_t setProperty(uint32_t id, const void* data, uint64_t size) override;
  uint32_t clientIOCompletion(uint32_t kind, uint32_t value) override;
  bool hasProperty(uint32_t id) override;
  bool hostWritable(uint32_t id) override;
  // A host's request never carries a completion: its +32 word is cleared.
  uint32_t hostSetProperty(uint32_t id, const void* data, uint64_t size) override;

  virtual uint32_t setChannelControl(const void*) { return kUnsupported; }
  virtual uint32_t getChannelControl(void*) { return kUnsupported; }
  bool areMembersPoweredWithoutIO();
  bool areMembersSettled(bool enable);
  uint32_t forceResetAll() { return _forceResetMembers(); }
  void setMembersFlag(uint8_t v);
  AudioNodeList* members() const { return mNodes; }
  // Records waiting for delivery (for tests).
  uint32_t queuedCompletions();

 protected:
  uint32_t _setProperty(uint32_t id, const void* data, uint64_t size) override;
  virtual uint32_t _performStateChange(uint32_t state, bool* pending);
  virtual uint32_t _performStateChangeComplete(uint32_t state);
  virtual uint32_t _processStateChangeRequest(const ClientPowerRequest* request);
  virtual uint32_t _processSingleStepStateChange(uint32_t state);
  virtual uint32_t _checkMembersReady(uint32_t state);
  virtual uint32_t _enableMembers(bool enable);
  virtual uint32_t _powerEnable(bool enable, bool* pending);
  virtual uint32_t _ioEnable(bool enable, bool* pending);
  virtual uint32_t _forceResetMembers();
  // Queues a completion record of `kind` (the chain itself makes kind 5)
  // with 48 bytes of payload; a full queue drops it.
  void appendCompletion(uint32_t kind, const void* payload, uint32_t status);

 private:
  void returnToIdle();
  void deliverCompletions();
  AudioNode* member(uint32_t i) { return static_cast<AudioNode*>(mNodes != nullptr ? mNodes->at(i) : nullptr); }
  uint32_t memberCount() const { return mNodes != nullptr ? mNodes->count() : 0; }

  AudioNodeList* mNodes;
  ClientPowerRequest mRequest{};
  ChainCompletionRecord mQueue[kQueueDepth] = {};
  uint32_t mWrite = 0;
  uint32_t mRead = 0;
  nbrk_lock mQueueLock = 0;
};

}  // namespace lumbre
