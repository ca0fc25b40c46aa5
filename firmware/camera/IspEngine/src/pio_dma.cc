#include "camera/pio_dma.h"

#include "camera/isp_hw_reg_config.h"
#include "camera/isp_register_map.h"
#include "soc/access.h"
#include "yomble/logger.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pools.h"

namespace {

// Engine registers.
constexpr uint64_t kIntStatus = 0x04, kIntEnable = 0x08, kStatus = 0x0C, kWindows = 0x24;
constexpr uint64_t kDstLow = 0x44, kDstHigh = 0x48, kSrcLow = 0x4C, kSrcHigh = 0x50, kCommand = 0x54;
constexpr uint32_t kStart = 1, kInterrupt = 1u << 4;
constexpr uint32_t kWindowBases[8] = {0x22B80000, 0x22B90000, 0x22BA0000, 0x22B40000, 0, 0, 0, 0};
constexpr int kLine0 = 16, kLine1 = 17;
constexpr uint64_t kAliasBit = uint64_t{1} << 32;

uint32_t CompletionCount(uint32_t status) { return status >> 16 & 0x3F; }

}  // namespace

CPIODMA::CPIODMA(char const* name, CObject* parent, uint64_t registerBase)
    : CObject(name, parent), base(registerBase), second(registerBase != kEngine0) {
  lock = YombleLockCreate();
  sema = IspSemaTake();
  room = IspSemaTake();
  Init(false);
}

CPIODMA::~CPIODMA() {
  int const line = second ? kLine1 : kLine0;
  if (CISRManager::instance) {
    CISRManager::instance->Mask(line);
    if (isrHandle) CISRManager::instance->Unregister(isrHandle);
  }
  YombleLockDelete(lock);
  IspSemaGive(sema);
  IspSemaGive(room);
  if (pInstance == this) pInstance = nullptr;
  if (pInstance2 == this) pInstance2 = nullptr;
}

void CPIODMA::Init(bool reinit) {
  lastCount = CompletionCount(soc::Read32(base + kStatus));
  int const line = second ? kLine1 : kLine0;
  if (CISRManager* isr = CISRManager::instance) {
    if (reinit && isrHandle) isr->Unregister(isrHandle);
    isrHandle = isr->Register(line, &CPIODMA::isrHandler, this, false);
    isr->Unmask(line);
  }
  (void)soc::Read32(base + kIntEnable);
  soc::Write32(base + kIntEnable, 0x3F);
  for (unsigned k = 0; k < 8; ++k) soc::Write32(base + kWindows + 4 * k, kWindowBases[k]);
  (second ? pInstance2 : pInstance) = this;
}

uint64_t CPIODMA::PioAddress(uint64_t cpu) {
  return cpu >= kAliasBit && cpu < 2 * kAliasBit ? cpu & ~kAliasBit : cpu;
}

uint32_t CPIODMA::Submit(Op op, uint64_t source, uint64_t destination, uint32_t words, void* context,
                         void (*callback)(void*), bool wait) {
  KS_lockw(lock);
  uint32_t const state = soc::Read32(base + kStatus) & 0x3F;
  if (state == 0) {
    KS_unlock(lock);
    return kRefused;
  }
  bool const throttled = state == 2;
  bool const older = pendingWaitFlag != 0;
  // A copy whose caller waits for it first takes the older marked command's
  // completion, so that its own wait is for its own copy (the semaphore
  // keeps one signal: two completions must not merge into one).
  if (wait && older) {
    if (KS_waitt(sema, kCompletionTicks) != RC_GOOD) return Stalled("the older command", kRingEntries);
    pendingWaitFlag = 0;
  }
  bool signal = false;
  if (op == kCopy && wait) {
    signal = true;
  } else if (throttled) {
    signal = pendingWaitFlag == 0;
  }
  uint32_t command = kStart | static_cast<uint32_t>(op) << 1;
  command |= op == kCopy ? (words & 0xFFFFF) << 10 : (words & 0x3FFFFF) << 8;
  uint32_t entry = kRingEntries;
  if (callback || signal) {
    // The ring holds 128 entries: a full ring waits for the oldest.
    while (__atomic_load_n(&ringUsed, __ATOMIC_ACQUIRE) >= kRingEntries) {
      __atomic_store_n(&roomWanted, true, __ATOMIC_RELEASE);
      if (KS_waitt(room, kCompletionTicks) != RC_GOOD) {
        __atomic_store_n(&roomWanted, false, __ATOMIC_RELEASE);
        KS_pend(room);
        return Stalled("a free ring entry", kRingEntries);
      }
    }
    entry = submitIndex;
    ringCallback[submitIndex] = callback;
    ringContext[submitIndex] = context;
    ringSignal[submitIndex] = signal ? 1 : 0;
    submitIndex = (submitIndex + 1) % kRingEntries;
    __atomic_add_fetch(&ringUsed, 1, __ATOMIC_ACQ_REL);
    command |= kInterrupt;
  }
  soc::Write32(base + kDstLow, static_cast<uint32_t>(destination));
  soc::Write32(base + kDstHigh, 0);
  soc::Write32(base + kSrcLow, static_cast<uint32_t>(source));
  soc::Write32(base + kSrcHigh, 0);
  soc::Write32(base + kCommand, command);
  if (wait && signal) {
    if (KS_waitt(sema, kCompletionTicks) != RC_GOOD) return Stalled("its own copy", entry);
    signal = false;
  } else if (pendingWaitFlag) {
    if (KS_waitt(sema, kCompletionTicks) != RC_GOOD) return Stalled("the older command", entry);
    signal = false;
  }
  pendingWaitFlag = signal ? 1 : 0;
  KS_unlock(lock);
  return 0;
}

uint32_t CPIODMA::Stalled(char const* what, uint32_t entry) {
  CLogger::Print("ERR: [%s] no PIO completion of %s in %ld ms\n", Name(), what, static_cast<long>(kCompletionTicks));
  if (entry < kRingEntries) __atomic_store_n(&ringCallback[entry], nullptr, __ATOMIC_RELEASE);
  Withdraw(true, nullptr);
  KS_pend(sema);
  pendingWaitFlag = 0;
  KS_unlock(lock);
  return kTimedOut;
}

void CPIODMA::Withdraw(bool signals, void const* context) {
  // The interrupt handler completes entries from the completion index on;
  // it cannot run in the middle of one entry's update here.
  KS_lockw(lock);
  uint32_t const used = __atomic_load_n(&ringUsed, __ATOMIC_ACQUIRE);
  uint32_t const first = __atomic_load_n(&completionIndex, __ATOMIC_ACQUIRE);
  for (uint32_t k = 0; k < used && k < kRingEntries; ++k) {
    uint32_t const i = (first + k) % kRingEntries;
    if (signals) __atomic_store_n(&ringSignal[i], 0, __ATOMIC_RELEASE);
    if (context && ringContext[i] == context) __atomic_store_n(&ringCallback[i], nullptr, __ATOMIC_RELEASE);
  }
  KS_unlock(lock);
}

bool CPIODMA::Await(SEMA semaphore, void* context) {
  if (KS_waitt(semaphore, kCompletionTicks) == RC_GOOD) return true;
  CLogger::Print("ERR: [%s] no PIO completion in %ld ms\n", Name(), static_cast<long>(kCompletionTicks));
  Withdraw(false, context);
  KS_pend(semaphore);  // a completion between the time-out and the withdrawal
  return false;
}

uint32_t CPIODMA::UpdatePIO(uint64_t packets, uint32_t words, void* context, void (*callback)(void*),
                            bool cleanPackets) {
  if (cleanPackets) soc::CacheMaintain(soc::CacheOp::kClean, packets, uint64_t{words} * 4);
  return Submit(kRun, packets, 0, words, context, callback, false);
}

uint32_t CPIODMA::ReadbackPIO(uint64_t packets, uint32_t packetWords, uint64_t destination,
                              uint32_t destinationWords, void* context, void (*callback)(void*), bool cleanPackets,
                              bool invalidateDestination) {
  if (cleanPackets) soc::CacheMaintain(soc::CacheOp::kClean, packets, uint64_t{packetWords} * 4);
  if (invalidateDestination)
    soc::CacheMaintain(soc::CacheOp::kCleanInvalidate, destination, uint64_t{destinationWords} * 4);
  return Submit(kReadback, packets, destination, packetWords, context, callback, false);
}

uint32_t CPIODMA::Memcpy(uint64_t source, uint64_t destination, uint32_t words, void* context,
                         void (*callback)(void*), bool cleanSource, bool invalidateDestination, bool wait) {
  if (cleanSource) soc::CacheMaintain(soc::CacheOp::kClean, source, uint64_t{words} * 4);
  if (invalidateDestination) soc::CacheMaintain(soc::CacheOp::kCleanInvalidate, destination, uint64_t{words} * 4);
  return Submit(kCopy, source, destination, words, context, callback, wait);
}

int CPIODMA::isrHandler(void* engine) {
  auto* self = static_cast<CPIODMA*>(engine);
  uint32_t const status = soc::Read32(self->base + kIntStatus);
  self->lastIntStatus = status;
  soc::Write32(self->base + kIntStatus, status);
  uint32_t const count = CompletionCount(soc::Read32(self->base + kStatus));
  uint32_t const done = (count < self->lastCount ? count + 64 : count) - self->lastCount;
  for (uint32_t k = 0; k < done; ++k) {
    uint32_t const i = self->completionIndex;
    if (self->ringCallback[i]) self->ringCallback[i](self->ringContext[i]);
    if (self->ringSignal[i]) KS_ISRsignal(self->sema);
    self->completionIndex = (i + 1) % kRingEntries;
    if (__atomic_load_n(&self->ringUsed, __ATOMIC_ACQUIRE)) __atomic_sub_fetch(&self->ringUsed, 1, __ATOMIC_ACQ_REL);
    if (__atomic_exchange_n(&self->roomWanted, false, __ATOMIC_ACQ_REL)) KS_ISRsignal(self->room);
  }
  self->lastCount = count;
  return 0;
}

bool CPIODMA::GeneratebackPIO(pioDmaBase_e, uint32_t count, uint32_t offset, bool advance, bool flag,
                              PIODMA_PacketHeader_u& out) {
  uint32_t const bank = offset >= kBank1 ? 1 : 0;
  uint32_t const inBank = offset - bank * kBank1;
  if (count < 1 || count > kMaxPacketWords || offset >= 2 * kBank1 || inBank >= kClassicOffsetLimit) return false;
  out.word = (advance ? 1u : 0u) | (flag ? 2u : 0u) | (inBank & 0x3FFFC) | (count - 1) << 18 | bank << 30;
  return true;
}

void CPIODMA::PacketPIOUpdateBank(uint32_t bank, PIODMA_PacketHeader_u& header) {
  header.word = (header.word & 0x3FFFFFFF) | (bank ? 1u << 30 : 0u);
}

void CPIODMA::GeneratebackGenericPIO(PIODMA_Generic_PacketHeader_u* out, bool srcAdvance, bool dstAdvance,
                                     bool srcIsRegister, bool dstIsRegister, uint64_t src, uint64_t dst,
                                     uint32_t lengthBytes) {
  uint64_t w0 = 7 | uint64_t{srcAdvance} << 14 | uint64_t{dstAdvance} << 15 | uint64_t{srcIsRegister} << 16 |
                uint64_t{dstIsRegister} << 17;
  if (srcIsRegister && src >= kBank1 && src < 2 * kBank1) {
    src -= kBank1;
    w0 |= uint64_t{1} << 18;
  }
  if (!srcIsRegister) w0 |= uint64_t{1} << 20;
  if (dstIsRegister && dst >= kBank1 && dst < 2 * kBank1) {
    dst -= kBank1;
    w0 |= uint64_t{1} << 21;
  }
  if (!dstIsRegister) w0 |= uint64_t{1} << 23;
  w0 |= (src & 0xFFFFFFFFFull) << 24 | (dst & 0xF) << 60;
  out->word[0] = w0;
  out->word[1] = (dst >> 4 & 0xFFFFFFFF) | uint64_t{lengthBytes} << 32;
}

uint32_t CPIODMA::GenPIOOneWrite(uint32_t* out, uint32_t capacityWords, uint32_t const* src, uint32_t count,
                                 uint64_t registerAddress) {
  if (count == 0) return 0;
  if (registerAddress < kRegisterBase || WordsFor(count) > capacityWords) return 0;
  uint64_t offset = registerAddress - kRegisterBase;
  // Every packet's offset must fit its header.
  uint64_t const last = offset + 4ull * (count - 1);
  uint64_t const bank = offset >= kBank1 ? kBank1 : 0;
  if (offset >= 2 * kBank1 || last - bank >= kClassicOffsetLimit) return 0;
  uint32_t written = 0;
  for (uint32_t done = 0; done < count;) {
    uint32_t const n = count - done < kMaxPacketWords ? count - done : kMaxPacketWords;
    PIODMA_PacketHeader_u header;
    GeneratebackPIO(ePioDmaBank0, n, static_cast<uint32_t>(offset), true, false, header);
    out[written++] = header.word;
    for (uint32_t i = 0; i < n; ++i) out[written++] = src[done + i];
    done += n;
    offset += 4ull * n;
  }
  return written;
}

uint32_t CPIODMA::GenPIOOneCompOfTableWrite(uint32_t*, uint32_t, void*, _eSrcTableElementSize, uint32_t, uint32_t,
                                            uint32_t, uint32_t&) {
  // Table packets come from the register shadow's generators.
  return 0;
}

uint32_t CPIODMA::GenPIOTableWriteMaximumSize(uint32_t tableId) {
  sIspTableInfo const* t = IspTableInfo(tableId);
  if (!t) return 0;
  return t->components * (t->entries + (t->entries + kMaxPacketWords - 1) / kMaxPacketWords + 2) * 4;
}
