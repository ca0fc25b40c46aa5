// Channel managers: one named object and one task per doorbell group of the
// channel table. The host's doorbell for a group arrives as an interrupt;
// the manager's task then calls the callback of every registered channel of
// the group that has a message waiting (the callback only wakes its user's
// task, which drains the channel). Sends ring the host's doorbell of the
// group, at once or coalesced by the doorbell cadence.
//
// The manager also watches the host keep to the protocol: a doorbell after
// which nothing moved on any channel of the group, and an answer that came
// before the answer to an older slot, are logged and counted; the firmware
// goes on.
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/iop_channel.h"
#include "yomble/object.h"

class CTimerManager;

enum CChannelManagerType : uint32_t { kChannelInbound = 0, kChannelOutbound = 1, kChannelTerminal = 2 };

class CChannelManager : public CObject {
 public:
  using Callback = void (*)(void*);
  static constexpr unsigned long kStack = 384;

  CChannelManager(char const* name, CObject* parent, unsigned long count);
  ~CChannelManager() override;

  void DoorBellSet(IOPDoorbell function, void* context);
  void Init(unsigned long i, char const* name, uint32_t type, void* ring, int32_t slots);
  void Spawn(int priority, int interrupt);
  int32_t Size(unsigned long i) const;
  IOProcessorChannel* RegisterByIndex(unsigned long i, Callback callback, void* context);
  void Unregister(IOProcessorChannel* handle);
  void Start();
  void Stop();
  static int Signal(void* self);
  // Microseconds between coalesced doorbells; 0 rings at once. Refused
  // (0xFFFFFFFF, cadence unchanged) when the image has no timer for it; a
  // cadence the timer cannot run is refused too (0xFFFFFFFF), leaving
  // rings immediate. Rings a cadence held back go out when it ends.
  unsigned int DoorBellCadenceSet(unsigned int microseconds);
  static void TimerISRCallBack(unsigned long count, void* self);
  using CObject::Info;
  int Info() const override;
  virtual void SignalManage() = 0;
  virtual void DoorBellCoalesce() {}

  unsigned long Count() const { return count; }
  char const* ChannelName(unsigned long i) const { return i < count ? entries[i].name : nullptr; }
  uint64_t SpuriousDoorbells() const { return spurious; }
  uint64_t OutOfOrderAnswers() const { return outOfOrder; }
  uint32_t PendingDoorbells() const { return pending; }
  unsigned int DoorBellCadence() const { return cadence; }

 protected:
  struct sEntry {
    char name[32];
    int32_t slots;
    uint32_t type;
    uint8_t registered;
    IOProcessorChannel* handle;
    Callback callback;
    void* context;
    int32_t reportedOutOfOrder;  // the slot last reported, -1 none
  };

  unsigned int cadence = 0;
  uint32_t pending = 0;

 private:
  static void Task();
  void Serve();
  uint64_t Traffic() const;

  sEntry* entries = nullptr;
  unsigned long count;
  TASK task = 0;
  SEMA dieRequest = 0, startAck = 0, signal = 0, coalesce = 0;
  IOPDoorbell doorbell = nullptr;
  void* doorbellContext = nullptr;
  int priority = 0;
  int interrupt = -1;
  int isrHandle = 0;
  CTimerManager* timer = nullptr;
  bool signalReserved = false;
  uint64_t lastTraffic = 0, spurious = 0, outOfOrder = 0;
};

// The row of a channel as a manager is built from it.
struct chDescriptor {
  uint8_t const* row;  // the table row; its first field is the name
  uint32_t type;
  uint32_t ring;
  int32_t slots;
};

class CRealChannel : public CChannelManager {
 public:
  CRealChannel(char const* name, CObject* parent, int priority, bool peerView, uint32_t doorbellIndex,
               chDescriptor const* descriptors, unsigned long count);
  ~CRealChannel() override;
  static void DoorBellRingThrottled(void* self);
  static void DoorBellRing(void* self);
  void DoorBellCoalesce() override;
  void SignalManage() override;

 private:
  RESOURCE mutex;
  uint32_t doorbellIndex;
};

// Builds one manager per doorbell group from the channel table at `table`
// (named parent + "ChMan" + the group in two digits) and keeps the
// directory of channels by name. 0, or 0xFFFFFFFF when the directory
// cannot be allocated.
unsigned int RealChannelCreate(CObject* parent, uint32_t count, uint64_t table, bool peerView, int priority);
unsigned int RealChannelGet(char const* name, CChannelManager** manager, unsigned long* index);
CChannelManager* RealChannelManagerTargetGet(char const* name);
// The channel's index in its manager; 0 for an unknown name, so callers
// check the manager first.
unsigned long RealChannelIndexTargetGet(char const* name);
