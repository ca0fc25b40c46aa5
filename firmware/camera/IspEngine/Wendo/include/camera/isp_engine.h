// The ISP engine's server side: clients turn a start into a request; the
// server reserves a hardware bank for every section the request uses,
// loads the request's shadow and its logical DMA values into that bank and
// hands it to the execution loop, which takes the sections, starts the
// data source and, when the front end reports the source done (interrupt
// source 57), reads the results back, calls the client's callbacks and
// gives the banks back; waiting requests then load, and an idle power
// domain (sections 21-28, domain 5) is switched off.
//
// One task, "IspEngServerWendo", runs the server, the loop and the
// resource service's routing: requests and source-done records reach it
// through two semaphores. Reservation state is the hardware state object's
// ("WendoRivu"), under the resource service's lock.
#pragma once

#include <cstdint>

#include "camera/config_drv.h"
#include "camera/isp_fd_reg_config.h"
#include "camera/isp_hw_reg_config.h"
#include "camera/isp_logical_dma.h"
#include "rtxc/rtxc.h"
#include "yomble/containers.h"
#include "yomble/object.h"
#include "yomble/rtxc/filter.h"

class CIspEngineClientWendo;
class CIspFDRegConfigWendo;

// The request a client sends (copied by value into the server).
struct _sISPEngineUserRequestCmd {
  uint32_t connection;
  uint32_t slot;  // 0xFFFFFFFF for an operation
  uint32_t userA;
  uint32_t queue;
  uint32_t group;
  CIspHWRegConfig* shadow;
  CIspFDRegConfig* fdShadow;
  CISPLogicalDMAManagerWendo* manager;
  void* userData;
  uint32_t source;
  uint32_t sectionCount;
  uint32_t fdSectionCount;
  uint8_t sections[42];
  uint8_t fdSections[4];
};

using IspConnectionCallback = bool (*)(void* client, uint32_t source, uint32_t value, uint32_t a, uint32_t b);

// Per section: executing, and per bank whether it holds a loaded job;
// the power state of domain 1 (sections 21-28).
class CIspHWStateWendo : public CObject {
 public:
  static constexpr uint32_t kFree = 0x554E4B4E;  // 'UNKN'
  static constexpr uint32_t kSections = 42, kBanks = 2;
  static constexpr uint32_t kPowerFirst = 21, kPowerLast = 28;

  CIspHWStateWendo(char const* name, CObject* parent, uint32_t banks);
  // "sectionState[%d] = %d\n" and "sectionPowerState[%d] = %d\n" for every
  // section, "bankState[%d][%d] = %d\n" for every section and bank (1: busy
  // or off).
  int Info() const override;
  using CObject::Info;
  void PowerOnSection(uint8_t section);
  // The sections switched off (count 8) or none (count 0).
  uint8_t const* PowerOffOneDomain(uint8_t domain, uint32_t& count);

  uint32_t banks;
  uint32_t sectionOwner[kSections];
  uint32_t bankOwner[kSections * kBanks];
  uint8_t powerOff[kSections] = {};
  uint64_t lastPowerOn = 0, lastPowerOff = 0;
};

// A user of the resource service: its tag, the semaphore signalled when a
// reservation it was refused may now succeed, and the event semaphore and
// interrupt buffer that receive its sources' done records (0: none).
struct _sUserRegInfo {
  uint32_t tag;
  SEMA notify;
  SEMA event;
  CInterruptBuffer* buffer;
};

class CIspHwResourceServiceWendo : public CObject {
 public:
  static constexpr uint32_t kUsers = 16, kNone = 0xFFFFFFFF;
  static constexpr uint32_t kFirstSource = 14, kSources = 29;

  // A done record in a user's interrupt buffer: the interrupt source, the
  // source's done bit, the interrupt's word (0 here) and 0.
  struct sDoneRecord {
    uint32_t source, value;
    uint64_t word;
    uint32_t zero, pad;
  };
  static_assert(sizeof(sDoneRecord) == CInterruptBuffer::kRecordSize);

  CIspHwResourceServiceWendo(char const* name, CObject* parent, bool dualBank);
  ~CIspHwResourceServiceWendo() override;

  uint32_t RegisterOneUser(_sUserRegInfo const& info);
  void UnRegisterOneUser(uint32_t user);
  // The lowest bank free in every one of the sections, written for each
  // into `banks`. Refused: with `wait` the caller sleeps on its own
  // semaphore until a release and tries again; else with `notify` its
  // notify semaphore is signalled at the next release.
  bool AcquireBanks(uint8_t const* sections, uint32_t count, uint8_t* banks, uint32_t user, bool wait, bool notify);
  void ReleaseBanks(uint8_t const* sections, uint32_t count, uint8_t const* banks, uint32_t user);
  // The same over the sections themselves (all free, then all taken).
  bool AcquireSections(uint8_t const* sections, uint32_t count, uint32_t user, bool wait, bool notify);
  void ReleaseSections(uint8_t const* sections, uint32_t count, uint32_t user);
  // Records `user` as the owner of `source` and starts it in `bank`, or
  // routes it to `destination` (0 clears), through the front end's
  // configuration driver.
  void SourceGo(uint32_t user, uint32_t source, uint32_t bank);
  void DataDestinationConfig(uint32_t user, uint32_t source, uint32_t destination, uint32_t bank);
  // A sources-done value: each set bit i goes to the owner of source 14 + i
  // (and the source has no owner after): into `perUser`, and as a record
  // into the owner's interrupt buffer with a signal of its event semaphore
  // when it registered both.
  uint32_t OwnerOf(uint32_t source) const;
  void SourcesDone(uint32_t value, uint32_t* perUser);

  struct sUser {
    uint8_t registered, waiting, notifyWanted;
    uint32_t index, tag;
    SEMA own, notify, event;
    CInterruptBuffer* buffer;
  };

  CIspHWStateWendo state;
  sUser users[kUsers] = {};
  uint32_t owners[kSources];
  RESOURCE lock = 0;

 private:
  // One reservation try under the lock; `Acquire` runs the wait and notify
  // rules around it.
  template <typename Try>
  bool Acquire(uint32_t user, bool wait, bool notify, Try attempt);
  // After a release: the waiting users' own semaphores and the notify
  // semaphores of those that asked.
  void WakeUsers();
  bool Valid(uint32_t user) const { return user < kUsers && users[user].registered; }
};

class CIspEngineServerWendo : public CFilter {
 public:
  static constexpr uint32_t kConnections = 20, kFifos = 8, kRequests = 80;
  // The loop's FIFOs, its in-flight slots (data sources 14-43) and its
  // pool of execution records (20 x 2 x 4), one taken by each request
  // waiting in a FIFO.
  static constexpr uint32_t kLoopFifos = 40, kSlots = 30, kLoopRecords = 160;
  static constexpr uint32_t kFailed = 0xFFFFFFFF;

  CIspEngineServerWendo(char const* name, CObject* parent, int priority);
  ~CIspEngineServerWendo() override;

  uint32_t CreateUserConnection(void* client, IspConnectionCallback callback);
  void DeleteUserConnection(uint32_t id);
  // Copies the request and wakes the server; false when no entry is left.
  bool SendUserRequest(_sISPEngineUserRequestCmd const* request);
  void SendRegisterBankUpdate(uint8_t const* sections, uint32_t count, uint8_t const* banks);
  unsigned long SignalProcessor(long sema) override;
  // One flag per section (0-41) for its users; the engine reads none.
  void SetSectionVirtualization(uint32_t section, bool on);
  bool CheckSectionVirtualized(uint32_t section) const;
  // The server: "  out = %zu, avail = %zu\n" (request entries taken and
  // free) and "  conn, req, user src = %d %u %u %u\n" for each FIFO's head;
  // the loop: "  out = %zu, avail = %zu\n" (execution records taken by
  // waiting requests and free) and "  No %u source, bank = %u %u \n" for
  // each job in flight.
  int Info() const override;
  using CFilter::Info;
  // The companding DMA's users share one lock, made with the first server.
  static void lockCmpnReq();
  static void unlockCmpnReq();
  static RESOURCE mutexCmpnDma;

  // What the tests look at.
  uint32_t Waiting(uint32_t fifo) const { return fifo < kFifos ? fifos[fifo].count : 0; }
  bool InFlight(uint32_t slot) const { return slot < kSlots && inFlight[slot]; }
  uint32_t loads = 0;

  static CIspEngineServerWendo* pGlobalInstance;
  static int SourceDoneISR2(void* server, unsigned int value, eRivuInterruptSource source);

  CIspHwResourceServiceWendo service;
  _sRegActionPair companding[CISPRegActionWendo::kCompanding];

 private:
  struct sEntry {
    _sISPEngineUserRequestCmd r;
    uint8_t banks[42];
    bool used;
  };
  struct sFifo {
    sEntry* items[kRequests];
    uint32_t head, count;
    bool Push(sEntry* e);
    sEntry* Front() const { return count ? items[head] : nullptr; }
    void Pop();
  };
  struct sConnection {
    void* client;
    IspConnectionCallback callback;
    bool used;
  };
  sEntry* Take();
  void Arrive(sEntry* e);
  bool TryLoad(sEntry* e);
  void Load(sEntry* e);
  void NotRun(sEntry* e);
  void BankUpdate(uint8_t const* sections, uint32_t count, uint8_t const* banks);
  // The loop.
  void LoopArrive(sEntry* e);
  bool LoopTryStart(sEntry* e);
  void SlotDone(uint32_t slot, uint32_t value);

  RESOURCE lock = 0;
  SEMA requestSema = 0, eventSema = 0;
  uint32_t serverUser, loopUser;
  sEntry entries[kRequests];
  sEntry* inbox[kRequests];
  uint32_t inboxCount = 0;
  sFifo fifos[kFifos];
  sFifo loopFifos[kLoopFifos];
  sConnection connections[kConnections] = {};
  sEntry flight[kSlots];
  bool inFlight[kSlots] = {};
  // Sources-done values from the interrupt handler.
  uint32_t doneRing[100];
  uint32_t doneHead = 0, doneCount = 0;
  bool doneOverflow = false;
  uint8_t virtualized[42] = {};
  bool ownsCmpnMutex = false;
  int isrHandle = 0;
};

// A user's side of the engine: the interrupt registry (16 callbacks per
// interrupt source), the routing of data sources to destinations per
// request slot, and starting a slot's job.
class CIspEngineClientWendo : public CObject {
 public:
  using Callback = int (*)(void* context, uint32_t value, uint32_t source, uint32_t a, uint32_t b);
  static constexpr uint32_t kInterruptSources = 99, kNodes = 16;
  static constexpr uint32_t kNoManager = 0xFFFFFFFF;

  // `count` + 8 users, each with its logical DMA manager "%s_Reg%u"; an
  // own register shadow when `ownShadow` is set and always an own
  // face-detector shadow (bank 0, named as the last manager). An own
  // shadow is made only while its pool has a free buffer (the request
  // slots take theirs first), otherwise it stays null.
  CIspEngineClientWendo(char const* name, CObject* parent, uint32_t count, bool ownShadow = false);
  ~CIspEngineClientWendo() override;
  CIspHWRegConfigWendo* OwnShadow() const { return ownRegisters; }
  CIspFDRegConfigWendo* OwnFDShadow() const { return ownDetector; }

  uint32_t InterruptRegister(uint32_t source, Callback callback, void* context);
  void InterruptUnregister(uint32_t handle);
  void Mask(uint32_t source);
  void Unmask(uint32_t source);
  static bool ISRCallbackWithSource(void* client, uint32_t source, uint32_t value, uint32_t a, uint32_t b);
  // Jobs of this client the server did not run (they ended with value 0).
  uint32_t JobsNotRun() const { return notRun; }

  uint32_t DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t slot);
  uint32_t SourceGo(uint32_t source, uint32_t slot, uint32_t manager, uint32_t a, uint32_t b, uint32_t c, bool dump);
  // A request's dump into `bundle`: directory "WendoDma" with the used
  // sections' DMAs and the manager's actions, the shadow's configuration,
  // and directory "WendoSource" with "SourceGo.py" (the source and the
  // used sections' destinations as text) and "SourceGo.bin" (source - 14,
  // then the destinations' bits (d - 535) mod 32, ascending).
  static void DumpRequest(CBundle* bundle, uint32_t source, CIspHWRegConfig* shadow,
                          CISPLogicalDMAManagerWendo* manager, uint8_t const* sections, uint32_t count);
  // The last SourceGo dump ("PipeDump"), kept until the next one.
  CBundle* dumpBundle = nullptr;
  // An operation (a light shadow writing its own registers) on its source
  // and sections.
  uint32_t StartAnOperatoin(CIspHWRegConfigWendo* op, uint32_t source, uint32_t const* sections, uint32_t count,
                            uint32_t manager, uint32_t a, void* userData, uint32_t b, uint32_t c);
  // A user of this client (its logical DMA manager); 0xFFFFFFFF when none.
  uint32_t TakeUser();
  void ReturnUser(uint32_t user);

  // The slots shared by all clients.
  static bool InitShared(uint32_t n);
  static void DestroyShared();
  static uint32_t TakeSlot();  // 0xFFFFFFFF when none is free
  static void ReturnSlot(uint32_t slot);

  CISPLogicalDMAManagerWendo* Manager(uint32_t k) const { return k < managerCount ? managers[k] : nullptr; }
  uint32_t connection = 0xFFFFFFFF;

  static uint32_t nbrOfReq;
  static CIspHWRegConfigWendo** ppReqList;
  // One face-detector shadow a slot ("IEC_FDReg%u"), made with the slots
  // when the detector's register pool has a buffer for every slot (its Get
  // would wait for one); otherwise every entry is null and no request
  // carries detector registers.
  static CIspFDRegConfigWendo** ppFDReqList;
  struct sRouting {
    uint32_t low[43], high[43];
    uint32_t flags[43][42];
  };
  static sRouting* pReqInfo;

 private:
  struct sNode {
    uint32_t handle;
    sNode* next;
    Callback callback;
    void* context;
  };
  struct sSource {
    sNode nodes[kNodes];
    sNode* free;
    sNode* active;
    uint32_t count;
  };
  sSource* sources;
  uint32_t mask[kInterruptSources] = {};
  uint32_t managerCount;
  CISPLogicalDMAManagerWendo** managers;
  CIspHWRegConfigWendo* ownRegisters = nullptr;
  CIspFDRegConfigWendo* ownDetector = nullptr;
  uint32_t detectorGeneration = 0;
  uint64_t usersTaken = 0;
  uint32_t notRun = 0;
  static uint32_t* freeSlots;
  static uint32_t freeCount;
};
