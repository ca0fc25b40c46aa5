#include "camera/isp_operation.h"

#include <cstring>

#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr uint64_t kBank[2] = {0x22B800000ull, 0x22B900000ull};
constexpr uint32_t kHeaderWords = 4;

}  // namespace

// --- run-time resource -------------------------------------------------------

bool CIspOperationRuntimeResourceWendo::Acquire(Isr isr) {
  client = new CIspEngineClientWendo("OpWendo", nullptr, 1);
  user = client->TakeUser();
  manager = client->Manager(user);
  client->Unmask(57);
  handle = client->InterruptRegister(57, isr, this);
  request = CIspEngineClientWendo::TakeSlot();
  shadow = request < CIspEngineClientWendo::nbrOfReq ? CIspEngineClientWendo::ppReqList[request] : nullptr;
  sema = IspSemaTake();
  return manager && shadow && handle && sema;
}

void CIspOperationRuntimeResourceWendo::Release() {
  if (request != 0xFFFFFFFF) CIspEngineClientWendo::ReturnSlot(request);
  request = 0xFFFFFFFF;
  shadow = nullptr;
  if (client) {
    if (manager)
      for (CISPLogicalDMAWendo* d : manager->dmas)
        if (d) d->SetEnable(false);
    client->ReturnUser(user);
    client->InterruptUnregister(handle);
    client->Mask(57);
    delete client;
  }
  client = nullptr;
  manager = nullptr;
  user = 0xFFFFFFFF;
  IspSemaGive(sema);
  sema = 0;
}

// --- operation base ----------------------------------------------------------

CIspOperationWendo::CIspOperationWendo(char const* name, CObject* parent, void* memory, uint32_t bytes,
                                       uint32_t regBytes)
    : CIspHWRegConfigWendo(name, parent, 0, 0, true),
      pio(static_cast<uint32_t*>(memory)),
      pioBytes(bytes),
      registerBytes(regBytes) {}

void CIspOperationWendo::Packet(uint32_t k, uint32_t first, uint32_t words, uint32_t offset, bool advance) {
  CPIODMA::GeneratebackGenericPIO(reinterpret_cast<PIODMA_Generic_PacketHeader_u*>(pio + kHeaderWords * k), true,
                                  advance, false, true, CPIODMA::PioAddress(reinterpret_cast<uint64_t>(pio + first)),
                                  offset, words * 4);
}

uint32_t CIspOperationWendo::WriteRegisterFromPIO(uint32_t bank) {
  if (!pio || !packets || !pPioDma || bank > 1) return kFailed;
  lastBank = bank;
  ++bankCount[bank];
  auto set = [this](uint32_t b) {
    for (uint32_t k = 0; k < packets; ++k) {
      uint64_t* w0 = reinterpret_cast<uint64_t*>(pio + kHeaderWords * k);
      *w0 = (*w0 & ~(uint64_t{7} << 21)) | uint64_t{b} << 21;
    }
  };
  if (bank == 1) set(1);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
  uint32_t result = 0;
  if (pPioDma->UpdatePIO(CPIODMA::PioAddress(reinterpret_cast<uint64_t>(pio)), packets * kHeaderWords, this,
                         &PIOCompleteNotify, true) == CPIODMA::kRefused) {
    CLogger::Print("ERR: [%s] the PIO engine refused the operation's packets\n", Name());
    result = kFailed;
  } else {
    KS_wait(writeSemaphore());
  }
  set(0);
  return result;
}

// --- CV pipe -----------------------------------------------------------------

namespace {

// Where the register words sit in the PIO memory (after two packet headers).
constexpr uint32_t kBlockA = 8, kBlockB = kBlockA + 10;
constexpr uint32_t kBlockAOffset[2] = {0x24000, 0x2E1C0}, kBlockBOffset[2] = {0x24028, 0x2E1E8};

}  // namespace

uint32_t CIspOperationCvPipeWendo::GetPIOMemroySize(uint32_t* regBytes, uint32_t* tableBytes) {
  if (regBytes) *regBytes = kRegisterBytes;
  if (tableBytes) *tableBytes = kTableBytes;
  return kRegisterBytes + kTableBytes;
}

CIspOperationCvPipeWendo::CIspOperationCvPipeWendo(char const* name, CObject* parent, Config const* c, void* memory,
                                                   uint32_t bytes)
    : CIspOperationWendo(name, parent, memory, bytes, kRegisterBytes) {
  if (c) setConfig(*c);
}

void CIspOperationCvPipeWendo::setConfig(Config const& c) {
  config = c;
  sectionCount = 0;
  packets = 0;
  if (!pio || pioBytes < kRegisterBytes + kTableBytes) {
    CLogger::Print("ERR: [%s] PIO memory of %u bytes is too small\n", Name(), pioBytes);
    return;
  }
  uint32_t const p = c.pipeId & 1;
  flags = static_cast<uint8_t>(p | (c.enable & 1) << 1 | (c.cscEnable & 1) << 2);
  uint32_t* a = pio + kBlockA;
  uint32_t* b = pio + kBlockB;
  std::memset(a, 0, (10 + 64) * 4);
  a[0] = (c.inputFormat & 7u) << 4;
  a[1] = (c.inputWidth & 0x3FFFu) | (c.inputHeight & 0x1FFFu) << 16;
  a[7] = 4;
  a[8] = 5;
  b[1] = (c.outWidth & 0xFFFu) | (c.outHeight & 0x1FFFu) << 16;
  b[2] = c.xInitY | uint32_t{c.yInitY} << 16;
  b[3] = c.xInitC | uint32_t{c.yInitC} << 16;
  b[4] = c.xStepY | uint32_t{c.yStepY} << 16;
  b[5] = c.xStepC | uint32_t{c.yStepC} << 16;
  b[7] = (c.cscEnable & 1) ? 0 : 1;  // the bypass
  for (uint32_t k = 0; k < 3; ++k) b[10 + k] = c.csc[k] & 0x1FFFF;
  for (uint32_t k = 0; k < 9; ++k) b[13 + k] = c.csc2[k];
  for (uint32_t k = 0; k < 6; ++k) b[22 + k] = c.csc[3 + k] & 0x1FFFF;
  for (uint32_t k = 0; k < 3; ++k) b[28 + k] = c.csc[9 + k];
  b[38] = c.enable & 1;
  b[39] = c.outWidth & 0xFFFu;
  b[40] = (c.xStart & 0xFFFu) | (c.yStart & 0x1FFFu) << 16;
  b[41] = (c.xSize & 0xFFFu) | (c.ySize & 0x1FFFu) << 16;
  for (uint32_t k = 0; k < 3; ++k) b[42 + k] = c.validValMin[k] | uint32_t{c.validValMax[k]} << 16;
  Packet(0, kBlockA, 10, kBlockAOffset[p], true);
  Packet(1, kBlockB, 64, kBlockBOffset[p], true);
  packets = 2;
  source = p ? 27 : 26;
  sections[0] = p ? 35 : 34;
  sectionCount = 1;
  SetPipeSelect(p ? 25 : 24, p ? 46 : 33);
}

void CIspOperationCvPipeWendo::configDMA(CISPLogicalDMAManagerWendo* m, _sBufferInfo const* slots) {
  m->DisableAllDMABySource(source);
  for (uint32_t k = 0; k < sectionCount; ++k) m->DisableAllDMABySection(sections[k]);
  static constexpr uint32_t kDmas[3] = {195, 196, 197};
  for (uint32_t k = 0; k < 3; ++k) {
    CISPLogicalDMAWendo* d = m->GetDma(kDmas[k], false);
    _sBufferInfo const& s = slots[k];
    if (s.valid) {
      d->width = static_cast<uint16_t>(s.width);
      d->height = static_cast<uint16_t>(s.height);
      d->stride = static_cast<uint16_t>(s.stride);
      d->format = static_cast<uint32_t>(s.format);
      d->formatFlag = 1;
      d->flagByte3 = 0;
      d->address = s.address;
      d->x = d->y = 0;
      d->tailLow = d->tailHigh = 0;
      d->burst = 1;
    }
    d->SetEnable(s.valid != 0);
  }
}

int CIspOperationCvPipeWendo::ISRCvPipeDone(void* ctx, uint32_t status, uint32_t, uint32_t, uint32_t sema) {
  if (status & (1u << 12 | 1u << 13)) {
    if (ctx) static_cast<CIspOperationRuntimeResourceWendo*>(ctx)->doneTime = IspTimeCodeGet();
    KS_signal(static_cast<SEMA>(sema));
  }
  return 1;
}

uint32_t CIspOperationCvPipeWendo::Operate(CIspOperationRuntimeResourceWendo& r, sCIspBuffer const& buffer) {
  if (!r.client || !r.manager || !r.sema || !packets) {
    CLogger::Print("ERR: [%s] the run-time resource cannot run an operation\n", Name());
    return kFailed;
  }
  // A run that timed out before may still finish: its signal is taken
  // first, so that this run waits for its own.
  while (r.late) {
    if (KS_waitt(r.sema, kTimeoutTicks) != RC_GOOD) {
      CLogger::Print("ERR: CvPipe the previous run has still not finished\n");
      return kTimedOut;
    }
    --r.late;
  }
  KS_pend(r.sema);
  (void)IspTimeCodeGet();
  std::memset(r.slots, 0, sizeof r.slots);
  for (uint32_t k = 0; k < 4; ++k) {
    sCIspBufferPlane const& p = buffer.planes[k];
    r.slots[k] = {p.stride, p.address, p.format, p.width, p.height, {}, 1};
  }
  configDMA(r.manager, r.slots);
  void* userData = (flags & 2) ? const_cast<sCIspBufferPlane*>(&buffer.planes[3]) : nullptr;
  if (r.client->StartAnOperatoin(this, source, sections, sectionCount, r.user, static_cast<uint32_t>(r.sema),
                                 userData, 0, 2) != 0)
    return kFailed;
  KSRC const waited = KS_waitt(r.sema, kTimeoutTicks);
  if (waited == RC_GOOD) return 0;
  ++r.late;
  uint64_t const b0 = kBank[0];
  CLogger::Print("ERR: CvPipe timeout after 100ms %d\n", static_cast<int>(waited));
  CLogger::Print("ERR: CvPipe lastbank %d bankCount (%d %d)\n", lastBank, bankCount[0], bankCount[1]);
  CLogger::Print("ERR: CvPipe BusySrc %d\n", soc::Read32(b0 + 0x348));
  CLogger::Print("ERR: CvPipe BusyDst %d\n", soc::Read32(b0 + 0x34C));
  CLogger::Print("ERR: CvPipe srcDoneIrqEn %d\n", soc::Read32(b0 + 0x84));
  CLogger::Print("ERR: CvPipe srcDoneIrq %d\n", soc::Read32(b0 + 0x88));
  for (uint32_t b = 0; b < 2; ++b)
    CLogger::Print("ERR: CvPipe cvif(%u) %d csc(%u) %d\n", b, soc::Read32(kBank[b] + 0x24028), b,
                   soc::Read32(kBank[b] + 0x24044));
  return kTimedOut;
}

void CIspOperationCvPipeWendo::ReadAllResultFromHW(uint32_t bank, void* context) {
  if (!context) {
    CLogger::Print("Readback context is null\n");
    return;
  }
  if (bank > 1 || !pHWBank[bank]) {
    CLogger::Print("ERR: [%s] NULL != pHw\n", Name());
    return;
  }
  if (config.pipeId & 1) return;  // pipe 1 leaves the record as it is
  auto* record = reinterpret_cast<uint8_t*>(static_cast<sCIspBufferPlane*>(context)->address);
  if (!record) return;
  for (uint32_t c = 0; c < 3; ++c) {
    uint32_t k[6];
    for (uint32_t i = 0; i < 6; ++i) k[i] = soc::Read32(kBank[bank] + 0x240DC + 4 * c + 12 * i);
    uint16_t const low = static_cast<uint16_t>(k[1]), high = static_cast<uint16_t>(k[1] >> 16);
    uint64_t const a = k[2] | uint64_t{k[3]} << 32, b = k[4] | uint64_t{k[5]} << 32;
    std::memcpy(record + 4 * c, &k[0], 4);
    std::memcpy(record + 12 + 2 * c, &low, 2);
    std::memcpy(record + 18 + 2 * c, &high, 2);
    std::memcpy(record + 24 + 8 * c, &a, 8);
    std::memcpy(record + 48 + 8 * c, &b, 8);
  }
  soc::CacheMaintain(soc::CacheOp::kClean, reinterpret_cast<uint64_t>(record), 72);
}
