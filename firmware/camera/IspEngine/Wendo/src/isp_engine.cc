/*
 * Carries ISP jobs from a client's request to its completion callback. A client turns a slot's
 * routing into a list of sections and posts a request; the server's task takes a register bank
 * free for all of them and writes the job's registers into it. The loop part then takes the
 * sections themselves, routes and starts the data source, and waits for its done bit. Completion
 * reads the results back, calls the client and frees the bank, which lets waiting requests load.
 * Banks are held from load to completion and sections only while a job runs, so a second job can
 * sit loaded in the other bank meanwhile. The server and the shared request slots must exist
 * before a client can run anything.
 */
#include "camera/isp_engine.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "camera/camera_services.h"
#include "camera/config_drv.h"
#include "camera/isp_fd_reg_config.h"
#include "camera/isp_register_map.h"
#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pools.h"

namespace {

constexpr uint32_t kSourcesDone = 57;
// Given as the second bank of a source start, because a job here runs out of one bank only.
constexpr int kNoSecondBank = 255;

constexpr uint32_t kTagServer = 0x53455256, kTagLoop = 0x45584543;

// The destination each section routes its source to (0: none).
uint32_t SectionDestination(uint32_t s) {
  // The index is the section number: section 2 gives 560, section 34 gives 568. A zero makes
  // LoopTryStart skip the routing call for that section.
  static constexpr uint16_t kDestination[42] = {0,   0,   560, 0,   561, 0,   562, 0,   563, 0,   0,
                                                0,   0,   0,   0,   576, 577, 0,   564, 565, 578, 579,
                                                582, 580, 581, 583, 584, 585, 589, 570, 571, 574, 575,
                                                0,   568, 569, 586, 588, 0,   566, 567, 0};
  return s < 42 ? kDestination[s] : 0;
}

// Switches domain 5 of the power service, the one domain this code controls. The result is false
// when no service object exists.
bool PowerDomain(bool on) {
  CPowerControlService* power = CPowerControlService::instance;
  return power && power->PowerControl(5, on);
}

}  // namespace

// --- hardware state ----------------------------------------------------------

CIspHWStateWendo::CIspHWStateWendo(char const* name, CObject* parent, uint32_t b)
    : CObject(name, parent), banks(b ? b : 1) {
  // Owners are user indexes and 0 is a real user, so a free entry needs a value that no user can
  // have; arrays left at zero would read as all held by user 0.
  for (uint32_t& o : sectionOwner) o = kFree;
  for (uint32_t& o : bankOwner) o = kFree;
}

int CIspHWStateWendo::Info() const {
  int n = CObject::Info();
  tOutputter const out = Outputter();
  for (uint32_t s = 0; s < kSections; ++s) n += out("sectionState[%d] = %d\n", s, sectionOwner[s] != kFree ? 1 : 0);
  for (uint32_t s = 0; s < kSections; ++s) n += out("sectionPowerState[%d] = %d\n", s, powerOff[s] ? 1 : 0);
  // The row length is kBanks even when fewer banks are in use: entry s * kBanks + b is the same
  // for one bank or two, and every access to bankOwner has to use this form.
  for (uint32_t s = 0; s < kSections; ++s)
    for (uint32_t b = 0; b < banks; ++b)
      n += out("bankState[%d][%d] = %d\n", s, b, bankOwner[s * kBanks + b] != kFree ? 1 : 0);
  return n;
}

// The sections from kPowerFirst to kPowerLast share one supply, so the flag of the first stands
// for all of them and a call for any one powers up the whole range. A section outside the range,
// or a range already on, changes nothing.
void CIspHWStateWendo::PowerOnSection(uint8_t s) {
  if (s < kPowerFirst || s > kPowerLast || !powerOff[kPowerFirst]) return;
  PowerDomain(true);
  lastPowerOn = IspTimeCodeGet();
  for (uint32_t k = kPowerFirst; k <= kPowerLast; ++k) powerOff[k] = 0;
}

// Switches the shared range off when nobody needs it and returns the list of its sections with
// count 8, so that the caller can tell the bank objects. Null with count 0 means nothing was
// switched: another domain number, already off, or still in use.
uint8_t const* CIspHWStateWendo::PowerOffOneDomain(uint8_t domain, uint32_t& count) {
  static constexpr uint8_t kDomain[8] = {21, 22, 23, 24, 25, 26, 27, 28};
  count = 0;
  if (domain != 1 || powerOff[kPowerFirst]) return nullptr;
  for (uint32_t s = kPowerFirst; s <= kPowerLast; ++s) {
    // Both kinds of ownership count. A job that is loaded but not started holds a bank and no
    // section, and its registers sit in the range that would lose power.
    if (sectionOwner[s] != kFree) return nullptr;
    for (uint32_t b = 0; b < banks; ++b)
      if (bankOwner[s * kBanks + b] != kFree) return nullptr;
  }
  PowerDomain(false);
  lastPowerOff = IspTimeCodeGet();
  for (uint32_t s = kPowerFirst; s <= kPowerLast; ++s) powerOff[s] = 1;
  count = 8;
  return kDomain;
}

// --- resource service --------------------------------------------------------

CIspHwResourceServiceWendo::CIspHwResourceServiceWendo(char const* name, CObject* parent, bool dualBank)
    : CObject(name, parent), state("WendoRivu", this, dualBank ? 2 : 1), lock(YombleLockCreate()) {
  for (uint32_t& o : owners) o = kNone;
  // Every record owns its semaphore from the start.
  for (uint32_t u = 0; u < kUsers; ++u) {
    users[u].index = u;
    users[u].own = IspSemaTake();
  }
}

CIspHwResourceServiceWendo::~CIspHwResourceServiceWendo() {
  for (sUser& u : users) IspSemaGive(u.own);
  YombleLockDelete(lock);
}

// Takes the first unregistered record and returns its index, which is the user number in every
// later call; kNone when all are taken. The record keeps the semaphore it got in the constructor,
// so registering allocates nothing.
uint32_t CIspHwResourceServiceWendo::RegisterOneUser(_sUserRegInfo const& info) {
  if (lock) KS_lockw(lock);
  uint32_t index = kNone;
  for (uint32_t u = 0; u < kUsers && index == kNone; ++u)
    if (!users[u].registered) {
      sUser& r = users[u];
      r.registered = 1;
      r.waiting = r.notifyWanted = 0;
      r.tag = info.tag;
      r.notify = info.notify;
      r.event = info.event;
      r.buffer = info.buffer;
      index = u;
    }
  if (lock) KS_unlock(lock);
  return index;
}

void CIspHwResourceServiceWendo::UnRegisterOneUser(uint32_t user) {
  if (user >= kUsers) return;
  if (lock) KS_lockw(lock);
  users[user].registered = 0;
  if (lock) KS_unlock(lock);
}

// Runs attempt under the lock until it succeeds, or once when wait is false. Nothing is undone
// after a failure, so attempt must take either everything it needs or nothing. With notify, a
// failed call leaves a mark that makes the next release signal the user's notify semaphore, if it
// registered one.
template <typename Try>
bool CIspHwResourceServiceWendo::Acquire(uint32_t user, bool wait, bool notify, Try attempt) {
  if (!Valid(user)) return false;
  if (lock) KS_lockw(lock);
  // A user already waiting (in another task) is refused at once.
  if (users[user].waiting) {
    if (lock) KS_unlock(lock);
    return false;
  }
  for (;;) {
    if (attempt()) {
      users[user].waiting = 0;
      if (lock) KS_unlock(lock);
      return true;
    }
    // Without a semaphore of its own (the pool had none) nothing could wake it.
    if (!wait || !users[user].own) break;
    // The mark is set before the lock is dropped, so a release that comes in before KS_wait
    // already sees it and signals. After waking the loop tries again from the start, because
    // another user may have been quicker.
    users[user].waiting = 1;
    if (lock) KS_unlock(lock);
    KS_wait(users[user].own);
    if (lock) KS_lockw(lock);
  }
  if (notify) users[user].notifyWanted = 1;
  if (lock) KS_unlock(lock);
  return false;
}

// Called with the lock held, after something was released. It does not know who needs what, so it
// wakes every waiting user and each repeats its own attempt. Both marks are cleared before the
// signal, so one failed attempt gives at most one signal.
void CIspHwResourceServiceWendo::WakeUsers() {
  for (sUser& u : users) {
    if (!u.registered) continue;
    if (u.waiting) {
      u.waiting = 0;
      KS_signal(u.own);
    }
    if (u.notify && u.notifyWanted) {
      u.notifyWanted = 0;
      KS_signal(u.notify);
    }
  }
}

// Finds one bank in which all the sections are free, trying bank 0 first, and writes its number
// for each section. If section 34 is held in bank 0, a request for 34 and 35 gets bank 1 for both,
// even though 35 is free in bank 0. Callers rely on this when they take banks[0] for the whole
// job. An empty list succeeds at once and writes nothing.
bool CIspHwResourceServiceWendo::AcquireBanks(uint8_t const* sections, uint32_t count, uint8_t* banks, uint32_t user,
                                              bool wait, bool notify) {
  if (count > 42 || (count && (!sections || !banks))) return false;
  return Acquire(user, wait, notify, [&] {
    for (uint32_t b = 0; b < state.banks; ++b) {
      bool found = true;
      for (uint32_t k = 0; k < count && found; ++k)
        if (sections[k] >= CIspHWStateWendo::kSections ||
            state.bankOwner[sections[k] * CIspHWStateWendo::kBanks + b] != CIspHWStateWendo::kFree)
          found = false;
      if (!found) continue;
      for (uint32_t k = 0; k < count; ++k) {
        banks[k] = static_cast<uint8_t>(b);
        // Power comes back as the bank is taken, before the caller loads registers into the
        // section. The first section of the shared range clears the flag for all of them, so the
        // rest of the list does not switch again.
        if (state.powerOff[sections[k]]) state.PowerOnSection(sections[k]);
        state.bankOwner[sections[k] * CIspHWStateWendo::kBanks + b] = user;
      }
      return true;
    }
    return false;
  });
}

// The present owner is not compared with user, so callers must hand back exactly the sections and
// banks that AcquireBanks gave them. Entries out of range are skipped, and the users are woken
// even for an empty list.
void CIspHwResourceServiceWendo::ReleaseBanks(uint8_t const* sections, uint32_t count, uint8_t const* banks,
                                              uint32_t user) {
  if (!Valid(user) || (count && (!sections || !banks))) return;
  if (lock) KS_lockw(lock);
  for (uint32_t k = 0; k < count && k < 42; ++k)
    if (sections[k] < CIspHWStateWendo::kSections && banks[k] < CIspHWStateWendo::kBanks)
      state.bankOwner[sections[k] * CIspHWStateWendo::kBanks + banks[k]] = CIspHWStateWendo::kFree;
  WakeUsers();
  if (lock) KS_unlock(lock);
}

bool CIspHwResourceServiceWendo::AcquireSections(uint8_t const* sections, uint32_t count, uint32_t user, bool wait,
                                                 bool notify) {
  if (count > 42 || (count && !sections)) return false;
  return Acquire(user, wait, notify, [&] {
    // The whole list is checked before the first section is taken, which keeps the attempt all or
    // nothing: a busy section at the end leaves the earlier ones untouched.
    for (uint32_t k = 0; k < count; ++k)
      if (sections[k] >= CIspHWStateWendo::kSections || state.sectionOwner[sections[k]] != CIspHWStateWendo::kFree)
        return false;
    for (uint32_t k = 0; k < count; ++k) state.sectionOwner[sections[k]] = user;
    return true;
  });
}

void CIspHwResourceServiceWendo::ReleaseSections(uint8_t const* sections, uint32_t count, uint32_t user) {
  if (!Valid(user) || (count && !sections)) return;
  if (lock) KS_lockw(lock);
  for (uint32_t k = 0; k < count && k < 42; ++k)
    if (sections[k] < CIspHWStateWendo::kSections) state.sectionOwner[sections[k]] = CIspHWStateWendo::kFree;
  WakeUsers();
  if (lock) KS_unlock(lock);
}

void CIspHwResourceServiceWendo::SourceGo(uint32_t user, uint32_t source, uint32_t bank) {
  if (!Valid(user) || source < kFirstSource || source >= kFirstSource + kSources) return;
  if (lock) KS_lockw(lock);
  // The owner is recorded before the source starts, so a completion that follows at once already
  // finds whom to report to.
  owners[source - kFirstSource] = user;
  if (lock) KS_unlock(lock);
  if (CConfigDrv* config = CConfigDrv::Instance(nullptr))
    config->SourceGo(static_cast<eDataSource>(source), static_cast<eRegisterBank>(bank),
                     static_cast<eRegisterBank>(kNoSecondBank));
}

void CIspHwResourceServiceWendo::DataDestinationConfig(uint32_t user, uint32_t source, uint32_t destination,
                                                       uint32_t bank) {
  if (!Valid(user) || source < kFirstSource || source >= kFirstSource + kSources) return;
  if (lock) KS_lockw(lock);
  // Routing a source claims it as well: its next done bit goes to this user, even if another had
  // it before.
  owners[source - kFirstSource] = user;
  if (lock) KS_unlock(lock);
  if (CConfigDrv* config = CConfigDrv::Instance(nullptr))
    config->DataDestinationConfig(static_cast<eDataSource>(source), static_cast<eDataDestination>(destination),
                                  static_cast<eRegisterBank>(bank));
}

uint32_t CIspHwResourceServiceWendo::OwnerOf(uint32_t source) const {
  return source >= kFirstSource && source < kFirstSource + kSources ? owners[source - kFirstSource] : kNone;
}

// Bit i of value stands for source kFirstSource + i. Each done bit uses up the recorded owner, so
// a second one without a new start is ignored. Bits are added to perUser with OR, so the caller
// must pass it cleared. Users with an event semaphore and an interrupt buffer also get one record
// per source; the server's own two users have neither and depend on perUser.
void CIspHwResourceServiceWendo::SourcesDone(uint32_t value, uint32_t* perUser) {
  if (lock) KS_lockw(lock);
  for (uint32_t i = 0; i < kSources; ++i) {
    if (!(value >> i & 1)) continue;
    uint32_t const owner = owners[i];
    owners[i] = kNone;
    if (!Valid(owner)) continue;
    if (perUser) perUser[owner] |= 1u << i;
    sUser const& u = users[owner];
    CInterruptBuffer* const b = u.buffer;
    if (!b || !u.event || !b->ring || !b->length) continue;
    // One place of the ring stays empty, so equal indexes can only mean an empty ring. With length
    // 8, write index 7 and read index 0, (7 + 1) % 8 is 0 and the ring counts as full with seven
    // records.
    if ((b->writeIndex + 1) % b->length == b->readIndex) {
      b->errorCode = 1;  // full: the record is dropped
      continue;
    }
    sDoneRecord const record = {kSourcesDone, 1u << i, 0, 0, 0};
    std::memcpy(b->ring + b->writeIndex * CInterruptBuffer::kRecordSize, &record, sizeof record);
    b->writeIndex = (b->writeIndex + 1) % b->length;
    ++b->writeCount;
    KS_signal(u.event);
  }
  if (lock) KS_unlock(lock);
}

// --- server ------------------------------------------------------------------

CIspEngineServerWendo* CIspEngineServerWendo::pGlobalInstance = nullptr;

// A ring of pointers: the new one goes count places after head, wrapping to position 0 past the
// end. The entries stay in the server's entry array, so Pop only forgets the pointer and does not
// free the entry.
bool CIspEngineServerWendo::sFifo::Push(sEntry* e) {
  if (count >= kRequests) return false;
  items[(head + count++) % kRequests] = e;
  return true;
}

void CIspEngineServerWendo::sFifo::Pop() {
  if (!count) return;
  head = (head + 1) % kRequests;
  --count;
}

// One mutex for the class, made by the first server and deleted by that same server. While none
// exists the lock and unlock calls do nothing.
RESOURCE CIspEngineServerWendo::mutexCmpnDma = 0;

void CIspEngineServerWendo::lockCmpnReq() {
  if (mutexCmpnDma) KS_lockw(mutexCmpnDma);
}

void CIspEngineServerWendo::unlockCmpnReq() {
  if (mutexCmpnDma) KS_unlock(mutexCmpnDma);
}

void CIspEngineServerWendo::SetSectionVirtualization(uint32_t section, bool on) {
  if (section < 42) virtualized[section] = on ? 1 : 0;
}

bool CIspEngineServerWendo::CheckSectionVirtualized(uint32_t section) const {
  return section < 42 && virtualized[section];
}

int CIspEngineServerWendo::Info() const {
  int n = CFilter::Info();
  tOutputter const out = Outputter();
  size_t taken = 0;
  for (sEntry const& e : entries) taken += e.used ? 1 : 0;
  n += out("  out = %zu, avail = %zu\n", taken, kRequests - taken);
  for (sFifo const& f : fifos)
    if (sEntry const* e = f.Front())
      n += out("  conn, req, user src = %d %u %u %u\n", static_cast<int>(e->r.connection), e->r.slot, e->r.userA,
               e->r.source);
  // A started job's record went back to the pool: only the waiting ones hold one.
  size_t records = 0;
  for (sFifo const& f : loopFifos) records += f.count;
  n += out("  out = %zu, avail = %zu\n", records, kLoopRecords - records);
  for (uint32_t k = 0; k < kSlots; ++k)
    if (inFlight[k]) {
      uint32_t const bank = flight[k].r.sectionCount ? flight[k].banks[0] : 0;
      n += out("  No %u source, bank = %u %u \n", k, flight[k].r.source, bank);
    }
  return n;
}

CIspEngineServerWendo::CIspEngineServerWendo(char const* name, CObject* parent, int priority)
    : CFilter(name, parent, priority, 0, 0, 0), service("CIspHWWendo", this, true), lock(YombleLockCreate()) {
  if (!mutexCmpnDma) {
    mutexCmpnDma = YombleLockCreate();
    ownsCmpnMutex = true;
  }
  static constexpr uint32_t kCompanding[CISPRegActionWendo::kCompanding] = {
      0x7C174, 0x7C1B4, 0x7C1F0, 0x7C22C, 0x7C268, 0x7C3E4, 0x7C4C8, 0x7C604, 0x7C648, 0x7C684, 0x7C6C0, 0x7C6FC};
  // The server keeps these offsets with their second field for its whole life, because every load
  // that has a DMA manager hands the same table to TakeCmpnAction.
  for (uint32_t k = 0; k < CISPRegActionWendo::kCompanding; ++k) companding[k] = {kCompanding[k], 0};
  std::memset(entries, 0, sizeof entries);
  std::memset(fifos, 0, sizeof fifos);
  std::memset(loopFifos, 0, sizeof loopFifos);
  std::memset(flight, 0, sizeof flight);
  // The loop runs in this task and takes its done bits from the routing
  // itself: neither registers an event semaphore or interrupt buffer.
  serverUser = service.RegisterOneUser({kTagServer, 0, 0, nullptr});
  loopUser = service.RegisterOneUser({kTagLoop, 0, 0, nullptr});
  // Both semaphores must be there before Spawn takes them as the task's signals, and before the
  // interrupt handler is registered, since the handler signals eventSema.
  requestSema = IspSemaTake();
  eventSema = IspSemaTake();
  pGlobalInstance = this;
  long const signals[2] = {requestSema, eventSema};
  if (Spawn(8192, 2, signals, false) != 0 || Start() != 0)
    CLogger::Print("ERR: [%s] the server's task did not start\n", name);
  // Sources done (interrupt source 57) through the configuration driver.
  if (CConfigDrv* config = CConfigDrv::Instance(nullptr)) {
    isrHandle = static_cast<int>(
        config->InterruptRegister(static_cast<eRivuInterruptSource>(kSourcesDone), &SourceDoneISR2, this));
    config->Unmask(static_cast<eRivuInterruptSource>(kSourcesDone));
  }
}

CIspEngineServerWendo::~CIspEngineServerWendo() {
  // A configuration driver already gone took the registration with it; making
  // a new one here would leave a driver behind, registered on an interrupt
  // manager that may be gone too.
  if (CConfigDrv* config = CConfigDrv::Existing()) {
    config->Mask(static_cast<eRivuInterruptSource>(kSourcesDone));
    if (isrHandle) config->InterruptUnregister(isrHandle);
  }
  YombleLockDelete(lock);
  if (ownsCmpnMutex) {
    YombleLockDelete(mutexCmpnDma);
    mutexCmpnDma = 0;
  }
  if (pGlobalInstance == this) pGlobalInstance = nullptr;
}

// Runs in interrupt context, so it takes no lock and only stores the value and signals;
// SignalProcessor does the work in a task. With head 98 and three values waiting, the next goes to
// (98 + 3) % 100 = 1. When 100 values are waiting the new one is not stored and doneOverflow is
// set.
int CIspEngineServerWendo::SourceDoneISR2(void* p, unsigned int value, eRivuInterruptSource) {
  auto* self = static_cast<CIspEngineServerWendo*>(p);
  if (!value) return 0;
  if (self->doneCount < 100) {
    self->doneRing[(self->doneHead + self->doneCount) % 100] = value;
    ++self->doneCount;
  } else {
    self->doneOverflow = true;
  }
  KS_ISRsignal(self->eventSema);
  return 0;
}

// Returns the lowest free connection number, or kFailed when none is left. Completion checks the
// number against kConnections before it calls, so jobs posted under a failed connection run
// without a callback.
uint32_t CIspEngineServerWendo::CreateUserConnection(void* client, IspConnectionCallback callback) {
  if (lock) KS_lockw(lock);
  uint32_t id = kFailed;
  for (uint32_t k = 0; k < kConnections && id == kFailed; ++k)
    if (!connections[k].used) {
      connections[k] = {client, callback, true};
      id = k;
    }
  if (lock) KS_unlock(lock);
  return id;
}

void CIspEngineServerWendo::DeleteUserConnection(uint32_t id) {
  if (id >= kConnections) return;
  if (lock) KS_lockw(lock);
  connections[id].used = false;
  if (lock) KS_unlock(lock);
}

// Must be called with the lock held. An entry belongs to one request until its used flag is
// cleared; null means that all are out.
CIspEngineServerWendo::sEntry* CIspEngineServerWendo::Take() {
  for (sEntry& e : entries)
    if (!e.used) {
      e.used = true;
      return &e;
    }
  return nullptr;
}

// Copies the request, so the caller may build it on its stack, but the shadow, manager and user
// data behind its pointers must stay valid until the job is over. Nothing is loaded here: the
// entry goes into the inbox and the server's task does the rest. True means queued, not run.
bool CIspEngineServerWendo::SendUserRequest(_sISPEngineUserRequestCmd const* request) {
  if (!request) return false;
  if (lock) KS_lockw(lock);
  sEntry* e = Take();
  if (e) {
    e->r = *request;
    if (e->r.sectionCount > 42) e->r.sectionCount = 42;
    inbox[inboxCount++] = e;
  }
  if (lock) KS_unlock(lock);
  if (!e) {
    CLogger::Print("ERR: [%s] no request entry left: request of slot %u refused\n", Name(), request->slot);
    return false;
  }
  KS_signal(requestSema);
  return true;
}

void CIspEngineServerWendo::SendRegisterBankUpdate(uint8_t const* sections, uint32_t count, uint8_t const* banks) {
  BankUpdate(sections, count, banks);
}

unsigned long CIspEngineServerWendo::SignalProcessor(long sema) {
  if (sema == requestSema) {
    // One signal may stand for several requests, so the inbox is emptied completely. A later
    // signal that finds it empty simply ends the loop.
    for (;;) {
      if (lock) KS_lockw(lock);
      sEntry* e = nullptr;
      if (inboxCount) {
        e = inbox[0];
        // The count is lowered inside the size expression: with three pointers queued, two are
        // moved down and two remain, in their order of arrival.
        std::memmove(inbox, inbox + 1, sizeof *inbox * --inboxCount);
      }
      if (lock) KS_unlock(lock);
      if (!e) break;
      Arrive(e);
    }
  } else if (sema == eventSema) {
    bool finished = false;
    for (;;) {
      bool masked = false;
      uint32_t value = 0;
      (void)masked;
      // The ring is filled in interrupt context: take one record with the
      // line masked.
      CConfigDrv* config = CConfigDrv::Instance(nullptr);
      if (config) config->Mask(static_cast<eRivuInterruptSource>(kSourcesDone));
      bool const any = doneCount != 0;
      if (any) {
        value = doneRing[doneHead];
        doneHead = (doneHead + 1) % 100;
        --doneCount;
      }
      if (config) config->Unmask(static_cast<eRivuInterruptSource>(kSourcesDone));
      if (!any) break;
      uint32_t perUser[CIspHwResourceServiceWendo::kUsers] = {};
      service.SourcesDone(value, perUser);
      // Only the bits of sources that the loop itself started; done bits of other users were
      // reported through their own buffers.
      uint32_t const mine = perUser[loopUser];
      // When several sources finish together, bits 12 to 16 (sources 26 to 30) are served before
      // bits 9 to 11 (sources 23 to 25). If sources 23 and 26 end in one value, the client of 26
      // is called first and its bank is freed first.
      static constexpr uint8_t kOrder[29] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  12, 13, 14, 15, 16, 9,
                                             10, 11, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28};
      for (uint8_t bit : kOrder)
        if (mine >> bit & 1 && inFlight[bit]) {
          SlotDone(bit, 1u << bit);
          finished = true;
        }
    }
    if (finished) {
      // Waiting requests of the loop: up to three from FIFO 1, one from the others.
      for (uint32_t f = 0; f < kLoopFifos; ++f)
        for (uint32_t n = 0; n < (f == 1 ? 3u : 1u); ++n) {
          sEntry* e = loopFifos[f].Front();
          // Stops at the first job that cannot start, so a later job never overtakes it within the
          // same FIFO.
          if (!e || !LoopTryStart(e)) break;
          loopFifos[f].Pop();
        }
    }
  }
  return 0;
}

void CIspEngineServerWendo::Arrive(sEntry* e) {
  if (lock) KS_lockw(lock);
  if (!e->r.shadow) {
    e->used = false;
  } else {
    // Four queues per group: queue 1 of group 1 is FIFO 5. LoopArrive combines the same two fields
    // with a factor of 2, so one job can wait under different numbers in the two stages.
    uint32_t const q = e->r.queue + 4 * e->r.group;
    if (q >= kFifos) {
      CLogger::Print("ERR: [%s] queue %u of group %u past the last FIFO: request refused\n", Name(), e->r.queue,
                     e->r.group);
      e->used = false;
    } else if (fifos[q].count || !TryLoad(e)) {
      fifos[q].Push(e);
    }
  }
  if (lock) KS_unlock(lock);
}

// Does not wait for a bank. The server's task is also the one that handles completions and so
// frees banks, and waiting here would stop the very event it waits for. A refused entry stays in
// its FIFO until BankUpdate tries again.
bool CIspEngineServerWendo::TryLoad(sEntry* e) {
  if (!service.AcquireBanks(e->r.sections, e->r.sectionCount, e->banks, serverUser, false, true)) return false;
  Load(e);
  return true;
}

// Expects the lock to be held and e->banks to be filled by AcquireBanks. On success the job passes
// to LoopArrive with its bank still held; otherwise NotRun gives the bank back. All sections share
// one bank, so the first entry speaks for the job, and a job without sections counts as bank 0.
void CIspEngineServerWendo::Load(sEntry* e) {
  auto* shadow = static_cast<CIspHWRegConfigWendo*>(e->r.shadow);
  uint32_t const first = e->r.sectionCount ? e->banks[0] : 0;
  bool detector = false;
  // Whether every load reached its bank (a stalled PIO engine fails one).
  bool loaded = true;
  // An operation writes its own registers.
  if (shadow->light()) loaded = shadow->WriteRegisterFromPIO(first) == 0;
  for (uint32_t k = 0; k < e->r.sectionCount && !shadow->light(); ++k) {
    if (CIspHWRegConfig* bank = CIspHWRegConfig::pHWBank[e->banks[k]])
      if (bank->CopySectionFrom(shadow, e->r.sections[k], true, true, true) != 0) loaded = false;
    // The detector's banked registers go into the same bank.
    if (e->r.sections[k] == isp_map::kFaceDetectorSection && e->r.fdShadow && e->r.fdSectionCount)
      if (CIspFDRegConfig* fd = CIspFDRegConfig::pHWBank[e->banks[k]]) {
        fd->CopySectionFrom(e->r.fdShadow, e->r.fdSections[0], true, true, false);
        detector = true;
      }
  }
  CIspHWRegConfig* bank = CIspHWRegConfig::pHWBank[first];
  if (CISPLogicalDMAManagerWendo* m = e->r.manager) {
    CISPRegActionWendo* a = m->action;
    // Copied before Reset, since it is tested again after that call.
    bool const dropped = a->dropped;
    if (!dropped) {
      // These writes follow the section copies, so where both set the same register the DMA
      // manager's value stands.
      for (uint32_t k = 0; k < a->actionCount; ++k) bank->WriteRegValue(a->actions[k].offset, a->actions[k].value);
      if (a->packetWords && bank->WriteRegisterFromPIOPackets(a->packets, a->packetWords, a->tableState, 0) != 0)
        loaded = false;
    }
    a->Reset();
    a->TakeCmpnAction(bank, companding);
    // The detector's DMAs are written only when this load also copied the detector's section, and
    // only when the manager's action was complete.
    if (detector && !dropped)
      for (uint32_t k = 0; k < 7 && k < CISPLogicalDMAManagerWendo::kFdDmas; ++k)
        if (m->fdDmas[k]) m->fdDmas[k]->WriteToHW(first);
    if (dropped) {
      CLogger::Print("ERR: [%s] slot %u: a DMA register group did not fit its action, the job is not run\n", Name(),
                     e->r.slot);
      NotRun(e);
      return;
    }
  }
  if (!loaded) {
    CLogger::Print("ERR: [%s] slot %u: the job's registers did not reach bank %u, the job is not run\n", Name(),
                   e->r.slot, first);
    NotRun(e);
    return;
  }
  ++loads;
  LoopArrive(e);
}

void CIspEngineServerWendo::NotRun(sEntry* e) {
  // A job without all its register values must not run: the banks go back
  // and the client hears value 0 (nothing done).
  service.ReleaseBanks(e->r.sections, e->r.sectionCount, e->banks, serverUser);
  // Runs with the server's lock held, unlike the callback in SlotDone, so a client's handler
  // should be short. On the client's side a value of 0 is counted even while the source is masked.
  if (e->r.connection < kConnections && connections[e->r.connection].callback)
    connections[e->r.connection].callback(connections[e->r.connection].client, kSourcesDone, 0, e->r.slot,
                                          e->r.userA);
  e->used = false;
}

// Gives back the banks, then lets waiting requests load: at most two from FIFO 1 and one from each
// other. With count 0 nothing is released and it is only a retry.
void CIspEngineServerWendo::BankUpdate(uint8_t const* sections, uint32_t count, uint8_t const* banks) {
  if (lock) KS_lockw(lock);
  if (count) service.ReleaseBanks(sections, count, banks, serverUser);
  for (uint32_t f = 0; f < kFifos; ++f)
    for (uint32_t n = 0; n < (f == 1 ? 2u : 1u); ++n) {
      sEntry* e = fifos[f].Front();
      if (!e || !TryLoad(e)) break;
      fifos[f].Pop();
    }
  uint32_t off = 0;
  // Power is looked at after the waiting requests had their turn, so a job that needs the range
  // keeps it on instead of having it switched off and on again. With nothing switched off the list
  // is null and the loop does not run.
  uint8_t const* list = service.state.PowerOffOneDomain(1, off);
  for (uint32_t k = 0; k < off; ++k)
    for (CIspHWRegConfig* b : CIspHWRegConfig::pHWBank)
      if (b) b->PowerOffSection(list[k]);
  if (lock) KS_unlock(lock);
}

// --- the loop ----------------------------------------------------------------

void CIspEngineServerWendo::LoopArrive(sEntry* e) {
  uint32_t const q = e->r.queue + 2 * e->r.group;
  if (e->r.source < CIspHwResourceServiceWendo::kFirstSource || e->r.source >= 14 + kSlots) {
    CLogger::Print("ERR: [%s] data source %u cannot be started\n", Name(), e->r.source);
    service.ReleaseBanks(e->r.sections, e->r.sectionCount, e->banks, serverUser);
    e->used = false;
    return;
  }
  // Jobs waiting here are already loaded and keep their banks. As in Arrive, a new job goes behind
  // those already queued.
  if (q < kLoopFifos && loopFifos[q].count) {
    loopFifos[q].Push(e);
    return;
  }
  // A number past the last loop FIFO is not refused: the job tries to start at once and, if it
  // cannot, waits in the last FIFO.
  if (!LoopTryStart(e) && !loopFifos[q < kLoopFifos ? q : kLoopFifos - 1].Push(e)) e->used = false;
}

// Starts a loaded job, or returns false and leaves it as it was. Both checks come before the first
// register write, so a refused job can be tried again later without harm to the one running.
bool CIspEngineServerWendo::LoopTryStart(sEntry* e) {
  // A job of a source still in flight waits, even without sections to hold
  // (it would take the running job's slot).
  if (inFlight[e->r.source - 14]) return false;
  // Banks hold registers, but the section behind them is a single piece of hardware, so two jobs
  // loaded in different banks still run one after the other on it.
  if (!service.AcquireSections(e->r.sections, e->r.sectionCount, loopUser, false, true)) return false;
  auto* shadow = static_cast<CIspHWRegConfigWendo*>(e->r.shadow);
  uint32_t const bank = e->r.sectionCount ? e->banks[0] : 0;
  auto* hw = static_cast<CIspHWRegConfigWendo*>(CIspHWRegConfig::pHWBank[bank]);
  service.DataDestinationConfig(loopUser, e->r.source, 0, bank);
  for (uint32_t k = 0; k < e->r.sectionCount; ++k) {
    uint32_t const s = e->r.sections[k];
    // Done here and not in Load, because only now is the section held and no other job of the loop
    // is running on it.
    if (hw) hw->HWCriticalPathCopy(shadow, s);
    shadow->WritePipeSelToHW(s, e->banks[k]);
    if (uint32_t const d = SectionDestination(s)) service.DataDestinationConfig(loopUser, e->r.source, d, bank);
    // The detector's result registers, loaded last.
    if (s == isp_map::kFaceDetectorSection && e->r.fdShadow && e->r.fdSectionCount)
      if (CIspFDRegConfig* fd = CIspFDRegConfig::pHWBank[e->banks[k]])
        fd->CopySectionFrom(e->r.fdShadow, e->r.fdSections[0], true, true, true);
  }
  // The start comes after all routing and register writes, since the source may begin to deliver
  // data at once.
  service.SourceGo(loopUser, e->r.source, bank);
  uint32_t const slot = e->r.source - 14;
  // The slot is the source's done bit: source 26 goes to slot 12 and reports with bit 12. The
  // entry is copied so that it can return to the pool while the job runs.
  flight[slot] = *e;
  inFlight[slot] = true;
  e->used = false;
  return true;
}

// The order matters. The sections are freed first, but the bank stays held while the results are
// read from it, so no new job can overwrite them. The callback comes after the readback and finds
// the results in the shadow.
void CIspEngineServerWendo::SlotDone(uint32_t slot, uint32_t value) {
  if (slot >= kSlots || !inFlight[slot]) return;
  sEntry& e = flight[slot];
  service.ReleaseSections(e.r.sections, e.r.sectionCount, loopUser);
  auto* shadow = static_cast<CIspHWRegConfigWendo*>(e.r.shadow);
  uint32_t const bank = e.r.sectionCount ? e.banks[0] : 0;
  if (shadow->light()) shadow->ReadAllResultFromHW(bank, e.r.userData);
  for (uint32_t k = 0; k < e.r.sectionCount && !shadow->light(); ++k) {
    shadow->ReadResultFromHW(e.r.sections[k], bank);
    if (e.r.sections[k] == isp_map::kFaceDetectorSection && e.r.fdShadow)
      static_cast<CIspFDRegConfigWendo*>(e.r.fdShadow)->ReadResultFromHW(e.r.sections[k], bank);
  }
  if (e.r.connection < kConnections && connections[e.r.connection].callback)
    connections[e.r.connection].callback(connections[e.r.connection].client, kSourcesDone, value, e.r.slot, e.r.userA);
  inFlight[slot] = false;
  // Last, because it may start the next job in this same slot and overwrite the record e refers
  // to. The section and bank lists passed here lie in that record and are read by the release
  // before any new job can load.
  BankUpdate(e.r.sections, e.r.sectionCount, e.banks);
}

// --- client ------------------------------------------------------------------

uint32_t CIspEngineClientWendo::nbrOfReq = 0;
// Shared by all clients. One slot number picks the register shadow, the detector shadow (which may
// be null) and the routing record together.
CIspHWRegConfigWendo** CIspEngineClientWendo::ppReqList = nullptr;
CIspFDRegConfigWendo** CIspEngineClientWendo::ppFDReqList = nullptr;
CIspEngineClientWendo::sRouting* CIspEngineClientWendo::pReqInfo = nullptr;
uint32_t* CIspEngineClientWendo::freeSlots = nullptr;
uint32_t CIspEngineClientWendo::freeCount = 0;

namespace {

// The sections a data source owns.
uint32_t OwnSections(uint32_t source, uint32_t out[2]) {
  return CISPLogicalDMAManagerWendo::SourceSections(source, out);
}

// A source's own sections take part in each of its requests, whatever destinations are routed,
// because SourceGo builds its section list from these flags.
void FlagOwn(CIspEngineClientWendo::sRouting& r, uint32_t source) {
  uint32_t own[2];
  uint32_t const n = OwnSections(source, own);
  for (uint32_t k = 0; k < n; ++k) r.flags[source][own[k]] = 1;
}

}  // namespace

// Builds everything once; a second call, or n = 0, returns false and changes nothing. Each
// register shadow needs a buffer from the register pool, and a pool that runs out makes the
// construction wait, so the pool must have n free.
bool CIspEngineClientWendo::InitShared(uint32_t n) {
  if (ppReqList || n == 0) return false;
  nbrOfReq = n;
  ppReqList = new CIspHWRegConfigWendo*[n];
  char name[20];
  for (uint32_t k = 0; k < n; ++k) {
    std::snprintf(name, sizeof name, "IEC_Reg%u", k);
    ppReqList[k] = new CIspHWRegConfigWendo(name, nullptr, 0, 0);
  }
  ppFDReqList = new CIspFDRegConfigWendo*[n];
  CIspBufferPool* const fdPool = CIspFDRegConfigWendo::pRegPool;
  // Detector shadows are made for all slots or for none: the pool is asked first, as building one
  // from an empty pool would wait.
  bool const detector = fdPool && fdPool->Free() >= n;
  for (uint32_t k = 0; k < n; ++k) {
    std::snprintf(name, sizeof name, "IEC_FDReg%u", k);
    ppFDReqList[k] = detector ? new CIspFDRegConfigWendo(name, nullptr, 0, 0) : nullptr;
  }
  pReqInfo = new sRouting[n];
  std::memset(pReqInfo, 0, sizeof(sRouting) * n);
  for (uint32_t k = 0; k < n; ++k)
    for (uint32_t s = 0; s < 43; ++s) FlagOwn(pReqInfo[k], s);
  freeSlots = new uint32_t[n];
  freeCount = n;
  // The list is used as a stack from its end. With n = 4 it holds 3, 2, 1, 0, so slot 0 is handed
  // out first.
  for (uint32_t k = 0; k < n; ++k) freeSlots[k] = n - 1 - k;
  return true;
}

// May be called without InitShared or twice, since every loop tests its array first. The slot
// count is cleared last because the loops need it; at 0 it makes later slot checks refuse every
// slot.
void CIspEngineClientWendo::DestroyShared() {
  for (uint32_t k = 0; ppReqList && k < nbrOfReq; ++k) delete ppReqList[k];
  delete[] ppReqList;
  for (uint32_t k = 0; ppFDReqList && k < nbrOfReq; ++k) delete ppFDReqList[k];
  delete[] ppFDReqList;
  ppFDReqList = nullptr;
  delete[] pReqInfo;
  delete[] freeSlots;
  ppReqList = nullptr;
  pReqInfo = nullptr;
  freeSlots = nullptr;
  nbrOfReq = freeCount = 0;
}

uint32_t CIspEngineClientWendo::TakeSlot() { return freeCount ? freeSlots[--freeCount] : 0xFFFFFFFF; }

// A slot already in the list is ignored, or two users would later be given the same one. The
// slot's shadow and routing are left as they are, so the next user must set the destinations it
// needs.
void CIspEngineClientWendo::ReturnSlot(uint32_t slot) {
  if (slot >= nbrOfReq || freeCount >= nbrOfReq) return;
  for (uint32_t k = 0; k < freeCount; ++k)
    if (freeSlots[k] == slot) return;  // already free
  freeSlots[freeCount++] = slot;
}

CIspEngineClientWendo::CIspEngineClientWendo(char const* name, CObject* parent, uint32_t count, bool ownShadow)
    : CObject(name, parent), managerCount(count + 8) {
  sources = IspHeapArray<sSource>(kInterruptSources);
  for (uint32_t s = 0; s < kInterruptSources; ++s) {
    sSource& src = sources[s];
    for (uint32_t k = 0; k < kNodes; ++k) {
      // A handle is the source shifted left by 8 plus the node number from 1: the third node of
      // source 57 has handle 57 * 256 + 3 = 14595. No handle is 0, which leaves 0 free to mean
      // failure.
      src.nodes[k] = {s << 8 | (k + 1), k + 1 < kNodes ? &src.nodes[k + 1] : nullptr, nullptr, nullptr};
    }
    src.free = &src.nodes[0];
    src.active = nullptr;
    src.count = 0;
  }
  managers = IspHeapArray<CISPLogicalDMAManagerWendo*>(managerCount);
  char manager[48];
  for (uint32_t k = 0; k < managerCount; ++k) {
    std::snprintf(manager, sizeof manager, "%s_Reg%u", name, k);
    managers[k] = new CISPLogicalDMAManagerWendo(manager, this);
  }
  // The own shadows take the last manager's name. A pool without a free
  // buffer would make the construction wait for ever: the shadow is left
  // out instead.
  CIspBufferPool* const registers = CIspHWRegConfigWendo::pRegPool;
  if (ownShadow && registers && registers->Free() > 0) ownRegisters = new CIspHWRegConfigWendo(manager, nullptr, 0, 0);
  CIspBufferPool* const detector = CIspFDRegConfigWendo::pRegPool;
  if (detector && detector->Free() > 0) {
    ownDetector = new CIspFDRegConfigWendo(manager, nullptr, 0, 0);
    detectorGeneration = CIspFDRegConfigWendo::generation;
  }
  if (CIspEngineServerWendo* server = CIspEngineServerWendo::pGlobalInstance)
    connection = server->CreateUserConnection(this, &ISRCallbackWithSource);
}

CIspEngineClientWendo::~CIspEngineClientWendo() {
  if (CIspEngineServerWendo* server = CIspEngineServerWendo::pGlobalInstance) server->DeleteUserConnection(connection);
  connection = 0xFFFFFFFF;
  for (uint32_t k = 0; k < managerCount; ++k) delete managers[k];
  IspHeapArrayFree(managers, managerCount);
  delete ownRegisters;
  // A changed generation means that the buffer does not belong to the present detector pool, so
  // the shadow must forget it before its destructor runs.
  if (ownDetector && detectorGeneration != CIspFDRegConfigWendo::generation) ownDetector->buffer = nullptr;
  delete ownDetector;
  delete dumpBundle;
  IspHeapArrayFree(sources, kInterruptSources);
}

// Nodes come from a fixed list per source, so 0 is returned when all are in use, as well as for a
// null callback or a source out of range. The newest registration is called first, and only while
// the source is unmasked.
uint32_t CIspEngineClientWendo::InterruptRegister(uint32_t source, Callback callback, void* context) {
  if (source >= kInterruptSources || !callback) return 0;
  sSource& s = sources[source];
  sNode* n = s.free;
  if (!n) return 0;
  s.free = n->next;
  n->callback = callback;
  n->context = context;
  n->next = s.active;
  s.active = n;
  ++s.count;
  return n->handle;
}

// The source is read back from bits 8 to 15 of the handle. The walk keeps the address of the link,
// so the first node needs no case of its own. A freed node keeps its handle and the next
// registration gets it again, so a handle must not be used after it was unregistered.
void CIspEngineClientWendo::InterruptUnregister(uint32_t handle) {
  uint32_t const source = handle >> 8 & 0xFF;
  if (source >= kInterruptSources) return;
  sSource& s = sources[source];
  for (sNode** at = &s.active; *at; at = &(*at)->next)
    if ((*at)->handle == handle) {
      sNode* n = *at;
      *at = n->next;
      n->next = s.free;
      s.free = n;
      --s.count;
      return;
    }
}

// The field counts the Unmask calls still in force, and callbacks pass while it is above 0. Two
// calls of Unmask need two of Mask to silence the source; a Mask at 0 has no effect and is not
// remembered.
void CIspEngineClientWendo::Mask(uint32_t source) {
  if (source < kInterruptSources && mask[source]) --mask[source];
}

void CIspEngineClientWendo::Unmask(uint32_t source) {
  if (source < kInterruptSources) ++mask[source];
}

bool CIspEngineClientWendo::ISRCallbackWithSource(void* client, uint32_t source, uint32_t value, uint32_t a,
                                                  uint32_t b) {
  auto* self = static_cast<CIspEngineClientWendo*>(client);
  if (self && value == 0) ++self->notRun;
  if (!self || source >= kInterruptSources || !self->mask[source]) return true;
  // Called from SlotDone and NotRun, not from the interrupt handler. The next node is read after
  // the callback returns, so a callback must not unregister its own handle. It receives the
  // request slot as a and the caller's userA as b.
  for (sNode* n = self->sources[source].active; n; n = n->next) n->callback(n->context, value, source, a, b);
  return true;
}

uint32_t CIspEngineClientWendo::DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t slot) {
  if (source > 42 || slot >= nbrOfReq || !pReqInfo) return 0xFFFFFFFF;
  sRouting& r = pReqInfo[slot];
  if (destination == 0) {
    // Destination 0 takes the source back to its own sections. The mask 0x3FFF0 covers bits 4 to
    // 17, which are the destinations 560 to 573.
    r.low[source] &= ~(1u | 0x3FFF0u);
    std::memset(r.flags[source], 0, sizeof r.flags[source]);
    FlagOwn(r, source);
    return 0;
  }
  uint32_t d = destination;
  bool alias = true;
  switch (destination) {
    case 4: d = 566; break;
    case 8: d = 567; break;
    case 128: d = 589; break;
    case 256: d = 584; break;
    case 16:
      // This alias stands for three destinations at once, 576, 578 and 579, and like the other
      // aliases it flags no sections.
      r.high[source] |= 1u << 2 | 1u << 4 | 1u << 5;
      r.low[source] &= ~1u;
      return 0;
    default: alias = destination < 560; break;
  }
  // Destinations 574 to 589 use the high mask from bit 0, and 560 to 573 the low mask from bit 4.
  // So 589 is high bit 15, while 571 is low bit 4 + 11 = 15, the bit that SourceGo tests for the
  // detector.
  if (d >= 574 && d < 590) {
    r.high[source] |= 1u << (d - 574);
  } else if (d >= 560 && d < 574) {
    r.low[source] |= 1u << (4 + d - 560);
  } else {
    r.low[source] |= 1u << ((d - 560) % 32);
  }
  r.low[source] &= ~1u;
  // An alias sets its destination's bit alone; a destination id flags its sections.
  uint32_t sections[2];
  uint32_t const n = !alias && d < 590 ? CISPLogicalDMAManagerWendo::DestinationSections(d, sections) : 0;
  for (uint32_t k = 0; k < n; ++k) r.flags[source][sections[k]] = 1;
  return 0;
}

// Posts a request for one slot and returns at once. The callback gets a back as its last argument;
// b is the group and c the queue, in that order. The slot's shadow is passed by pointer and read
// when the server loads it, so the slot must not be changed or returned before the callback.
uint32_t CIspEngineClientWendo::SourceGo(uint32_t source, uint32_t slot, uint32_t manager, uint32_t a, uint32_t b,
                                         uint32_t c, bool dump) {
  CIspEngineServerWendo* server = CIspEngineServerWendo::pGlobalInstance;
  if (!server || source > 42 || slot >= nbrOfReq || (manager != kNoManager && manager >= managerCount)) {
    CLogger::Print("ERR: [%s] SourceGo(%u, slot %u, manager %u) refused\n", Name(), source, slot, manager);
    return 0xFFFFFFFF;
  }
  _sISPEngineUserRequestCmd r{};
  r.connection = connection;
  r.slot = slot;
  r.userA = a;
  r.queue = c;
  r.group = b;
  r.shadow = ppReqList[slot];
  // A source routed to destination 571 (low-mask bit 15) takes the slot's
  // detector registers, section 1, with it.
  if (pReqInfo[slot].low[source] >> 15 & 1 && ppFDReqList && ppFDReqList[slot]) {
    r.fdShadow = ppFDReqList[slot];
    r.fdSections[0] = 1;
    r.fdSectionCount = 1;
  }
  r.manager = manager == kNoManager ? nullptr : managers[manager];
  r.source = source;
  uint64_t dmaBytes = 0;
  for (uint32_t s = 0; s < 42; ++s)
    if (pReqInfo[slot].flags[source][s]) {
      r.sections[r.sectionCount++] = static_cast<uint8_t>(s);
      if (r.manager) {
        // The conversion happens in the caller's task and fills the manager's action, which Load
        // replays and resets later. Until then the manager belongs to this request.
        r.manager->Convert2HWActionForSection(s);
        dmaBytes += r.manager->GetWholeDMASizeBySection(s);
      }
    }
  if (dump) {
    delete dumpBundle;
    dumpBundle = nullptr;
    if (r.manager) {
      // Room for all the DMA data plus 1 MiB for the rest, held to the largest 32-bit number
      // because the bundle takes its size as 32 bits. The dump is made before the request is sent,
      // so it shows what goes in; only the latest one is kept.
      uint64_t const data = dmaBytes + 0x100000;
      dumpBundle = new CBundle(3, 500, data > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(data), "PipeDump", 8);
      DumpRequest(dumpBundle, source, r.shadow, r.manager, r.sections, r.sectionCount);
    }
  }
  return server->SendUserRequest(&r) ? 0 : 0xFFFFFFFF;
}

void CIspEngineClientWendo::DumpRequest(CBundle* bundle, uint32_t source, CIspHWRegConfig* shadow,
                                        CISPLogicalDMAManagerWendo* manager, uint8_t const* sections,
                                        uint32_t count) {
  // The limit of 42 sections also protects the text buffer below: an item such as "568, " takes 5
  // of the 8 characters reserved for each.
  if (!bundle || !bundle->Usable() || count > 42) return;
  uint32_t const dmaDirectory = bundle->CreateDir("WendoDma", 8, 0);
  if (dmaDirectory != CBundle::kNone && manager) {
    for (uint32_t k = 0; k < count; ++k) manager->DumpDMABySection(sections[k], bundle, dmaDirectory);
    manager->DumpAction(bundle, dmaDirectory);
  }
  if (shadow) shadow->DumpConfig(bundle);
  uint32_t const sourceDirectory = bundle->CreateDir("WendoSource", 11, 0);
  if (sourceDirectory == CBundle::kNone) return;
  // The text: "source = %d\ndst = [", one "%d, " per used section, "]\n".
  char text[32 + 42 * 8];
  int length = snprintf(text, sizeof text, "source = %d\ndst = [", static_cast<int>(source));
  uint32_t mask = 0;
  for (uint32_t k = 0; k < count; ++k) {
    uint32_t const d = SectionDestination(sections[k]);
    length += snprintf(text + length, sizeof text - static_cast<size_t>(length), "%d, ", static_cast<int>(d));
    mask |= 1u << ((d + 32u * 17u - 535u) % 32u);  // (d - 535) mod 32, d = 0 giving bit 9
  }
  length += snprintf(text + length, sizeof text - static_cast<size_t>(length), "]\n");
  uint32_t const py = bundle->CreateFile("SourceGo.py", 11, static_cast<uint32_t>(length), sourceDirectory, 0);
  if (py != CBundle::kNone) bundle->WriteFile(py, static_cast<uint32_t>(length), text, 0, 0);
  // The first word is the source's slot, then the set bits of the mask in rising order. Source 26
  // with sections 34 and 35 has destinations 568 and 569, bits 1 and 2, so the file holds 12, 1,
  // 2.
  uint32_t words[33];
  uint32_t n = 0;
  words[n++] = source - 14;
  for (uint32_t bit = 0; bit < 32; ++bit)
    if (mask >> bit & 1) words[n++] = bit;
  uint32_t const bin = bundle->CreateFile("SourceGo.bin", 12, 4 * n, sourceDirectory, 0);
  if (bin != CBundle::kNone) bundle->WriteFile(bin, 4 * n, words, 0, 0);
  bundle->FlushAll();
}

// Unlike SourceGo it takes its sections from the caller, not from a slot's routing, and carries no
// detector registers. It returns once the request is queued, so op and userData must live until
// the callback.
uint32_t CIspEngineClientWendo::StartAnOperatoin(CIspHWRegConfigWendo* op, uint32_t source, uint32_t const* sections,
                                                 uint32_t count, uint32_t manager, uint32_t a, void* userData,
                                                 uint32_t b, uint32_t c) {
  CIspEngineServerWendo* server = CIspEngineServerWendo::pGlobalInstance;
  if (!server || !op || count > 42 || (count && !sections) || (manager != kNoManager && manager >= managerCount))
    return 0xFFFFFFFF;
  // A section past the engine's 42 would index the banks' state: the
  // request is refused before anything is converted.
  for (uint32_t k = 0; k < count; ++k)
    if (sections[k] >= 42) {
      CLogger::Print("ERR: [%s] operation section %u refused\n", Name(), sections[k]);
      return 0xFFFFFFFF;
    }
  _sISPEngineUserRequestCmd r{};
  r.connection = connection;
  // An operation has no request slot; its callback gets this value in place of one.
  r.slot = 0xFFFFFFFF;
  r.userA = a;
  r.queue = c;
  r.group = b;
  r.shadow = op;
  r.manager = manager == kNoManager ? nullptr : managers[manager];
  // Passed to the operation's ReadAllResultFromHW on completion, before the callback.
  r.userData = userData;
  r.source = source;
  for (uint32_t k = 0; k < count; ++k) {
    r.sections[r.sectionCount++] = static_cast<uint8_t>(sections[k]);
    if (r.manager) r.manager->Convert2HWActionForSection(sections[k]);
  }
  return server->SendUserRequest(&r) ? 0 : 0xFFFFFFFF;
}

// One bit per user in a 64-bit word, lowest free first: with users 0, 1 and 3 taken the next is 2.
// The limit by managerCount makes each number a valid manager index too.
uint32_t CIspEngineClientWendo::TakeUser() {
  for (uint32_t k = 0; k < managerCount && k < 64; ++k)
    if (!(usersTaken >> k & 1)) {
      usersTaken |= uint64_t{1} << k;
      return k;
    }
  return 0xFFFFFFFF;
}

void CIspEngineClientWendo::ReturnUser(uint32_t user) {
  // The test drops the 0xFFFFFFFF of a failed TakeUser and keeps the shift below 64, beyond which
  // its result is undefined.
  if (user < 64) usersTaken &= ~(uint64_t{1} << user);
}
