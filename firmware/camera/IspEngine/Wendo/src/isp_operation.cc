#include "camera/isp_operation.h"

#include <cstring>

#include "camera/system_utilities.h"
#include "soc/access.h"
#include "yomble/logger.h"

namespace {

constexpr uint64_t kBank[2] = {0x22B800000ull, 0x22B900000ull};
constexpr uint32_t kHeaderWords = 4;

// Value 0: the engine did not run the job (its registers did not reach a
// bank); the waiter on run-time resource `ctx` is woken to fail, no late
// completion owed.
bool NotRun(void* ctx, uint32_t status, uint32_t sema) {
  if (status) return false;
  if (ctx) static_cast<CIspOperationRuntimeResourceWendo*>(ctx)->notRun = true;
  KS_signal(static_cast<SEMA>(sema));
  return true;
}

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

uint32_t CIspOperationWendo::PioSize(uint32_t reg, uint32_t table, uint32_t* regBytes, uint32_t* tableBytes) {
  if (regBytes) *regBytes = reg;
  if (tableBytes) *tableBytes = table;
  return reg + table;
}

bool CIspOperationWendo::Runnable(CIspOperationRuntimeResourceWendo const& r) const {
  if (r.client && r.manager && r.sema && packets) return true;
  CLogger::Print("ERR: [%s] the run-time resource cannot run an operation\n", Name());
  return false;
}

bool CIspOperationWendo::ResultsReadable(uint32_t bank, void const* context) const {
  if (!context) return false;
  if (bank > 1 || !pHWBank[bank]) {
    CLogger::Print("ERR: [%s] NULL != pHw\n", Name());
    return false;
  }
  return true;
}

bool CIspOperationWendo::TakeLate(CIspOperationRuntimeResourceWendo& r, char const* pipe, uint32_t ticks) {
  // A run that timed out before may still finish: its signal is taken
  // first, so that this run waits for its own.
  while (r.late) {
    if (KS_waitt(r.sema, ticks) != RC_GOOD) {
      CLogger::Print("ERR: %s the previous run has still not finished\n", pipe);
      return false;
    }
    --r.late;
  }
  KS_pend(r.sema);
  return true;
}

void CIspOperationWendo::LogEngineState(char const* pipe) const {
  uint64_t const b0 = kBank[0];
  CLogger::Print("ERR: %s lastbank %d bankCount (%d %d)\n", pipe, lastBank, bankCount[0], bankCount[1]);
  CLogger::Print("ERR: %s BusySrc %d\n", pipe, soc::Read32(b0 + 0x348));
  CLogger::Print("ERR: %s BusyDst %d\n", pipe, soc::Read32(b0 + 0x34C));
  CLogger::Print("ERR: %s srcDoneIrqEn %d\n", pipe, soc::Read32(b0 + 0x84));
  CLogger::Print("ERR: %s srcDoneIrq %d\n", pipe, soc::Read32(b0 + 0x88));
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
                         &PIOCompleteNotify, true) != 0) {
    CLogger::Print("ERR: [%s] the PIO engine refused the operation's packets\n", Name());
    result = kFailed;
  } else if (!pPioDma->Await(writeSemaphore(), this)) {
    result = kFailed;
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
  return PioSize(kRegisterBytes, kTableBytes, regBytes, tableBytes);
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
  if (NotRun(ctx, status, sema)) return 1;
  if (status & (1u << 12 | 1u << 13)) {
    if (ctx) static_cast<CIspOperationRuntimeResourceWendo*>(ctx)->doneTime = IspTimeCodeGet();
    KS_signal(static_cast<SEMA>(sema));
  }
  return 1;
}

uint32_t CIspOperationCvPipeWendo::Operate(CIspOperationRuntimeResourceWendo& r, sCIspBuffer const& buffer) {
  if (!Runnable(r)) return kFailed;
  if (!TakeLate(r, "CvPipe")) return kTimedOut;
  (void)IspTimeCodeGet();
  std::memset(r.slots, 0, sizeof r.slots);
  for (uint32_t k = 0; k < 4; ++k) {
    sCIspBufferPlane const& p = buffer.planes[k];
    r.slots[k] = {p.stride, p.address, p.format, p.width, p.height, {}, 1};
  }
  configDMA(r.manager, r.slots);
  void* userData = (flags & 2) ? const_cast<sCIspBufferPlane*>(&buffer.planes[3]) : nullptr;
  r.notRun = false;
  if (r.client->StartAnOperatoin(this, source, sections, sectionCount, r.user, static_cast<uint32_t>(r.sema),
                                 userData, 0, 2) != 0)
    return kFailed;
  KSRC const waited = KS_waitt(r.sema, kTimeoutTicks);
  if (waited == RC_GOOD) return r.notRun ? kFailed : 0;
  ++r.late;
  CLogger::Print("ERR: CvPipe timeout after 100ms %d\n", static_cast<int>(waited));
  LogEngineState("CvPipe");
  for (uint32_t b = 0; b < 2; ++b)
    CLogger::Print("ERR: CvPipe cvif(%u) %d csc(%u) %d\n", b, soc::Read32(kBank[b] + 0x24028), b,
                   soc::Read32(kBank[b] + 0x24044));
  config.Info();
  return kTimedOut;
}

void CIspOperationCvPipeWendo::Config::Info() const {
  struct Field {
    char const* name;
    int value;
  } const fields[] = {
      {"pipeId", pipeId},       {"inputWidth", inputWidth}, {"inputHeight", inputHeight}, {"inputFormat", inputFormat},
      {"outWidth", outWidth},   {"outHeight", outHeight},   {"xInitY", xInitY},           {"xInitC", xInitC},
      {"yInitY", yInitY},       {"yInitC", yInitC},         {"xStepY", xStepY},           {"xStepC", xStepC},
      {"yStepY", yStepY},       {"yStepC", yStepC},         {"enable", enable},           {"xStart", xStart},
      {"yStart", yStart},       {"xSize", xSize},           {"ySize", ySize},
      {"validValMin[0]", validValMin[0]}, {"validValMin[1]", validValMin[1]}, {"validValMin[2]", validValMin[2]},
      {"validValMax[0]", validValMax[0]}, {"validValMax[1]", validValMax[1]}, {"validValMax[2]", validValMax[2]},
  };
  for (Field const& f : fields) CLogger::Print("ERR: %s = %d\n", f.name, f.value);
}

void CIspOperationCvPipeWendo::ReadAllResultFromHW(uint32_t bank, void* context) {
  if (!ResultsReadable(bank, context)) return;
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

// --- resize and key-point ----------------------------------------------------

namespace {

constexpr uint32_t kResKeyFirst = 12, kResKeyWords = 83, kResKeyZero = 95, kResKeyTable = 96, kKeyPoints = 65;

// Bits of a control word moved to their register positions: {from, width, to}.
struct Move {
  uint8_t from, width, to;
};
constexpr Move kControlA[] = {{0, 1, 0},   {1, 1, 3},   {2, 2, 4},   {4, 1, 6},   {5, 4, 8},  {9, 1, 14},
                              {10, 1, 16}, {11, 2, 17}, {13, 2, 19}, {15, 1, 24}, {16, 1, 25}, {17, 3, 28}};
constexpr Move kControlB[] = {{0, 2, 0},   {2, 1, 4},   {3, 3, 8},   {6, 2, 11}, {8, 2, 13},
                              {10, 1, 16}, {11, 1, 17}, {12, 1, 20}, {13, 6, 21}};

template <size_t N>
uint32_t Scatter(uint32_t v, Move const (&moves)[N]) {
  uint32_t out = 0;
  for (Move const& m : moves) out |= ((v >> m.from) & ((1u << m.width) - 1)) << m.to;
  return out;
}

}  // namespace

uint32_t CIspOperationResKeyWendo::GetPIOMemroySize(uint32_t* regBytes, uint32_t* tableBytes) {
  return PioSize(kRegisterBytes, kTableBytes, regBytes, tableBytes);
}

CIspOperationResKeyWendo::CIspOperationResKeyWendo(char const* name, CObject* parent, Config const* c, void* memory,
                                                   uint32_t bytes)
    : CIspOperationWendo(name, parent, memory, bytes, kRegisterBytes) {
  source = 30;
  sections[0] = 31;
  sectionCount = 1;
  SetPipeSelect(20, 31);
  if (c) setConfig(*c);
}

void CIspOperationResKeyWendo::setConfig(Config const& c) {
  packets = 0;
  if (!pio || pioBytes < kRegisterBytes + kTableBytes) {
    CLogger::Print("ERR: [%s] PIO memory of %u bytes is too small\n", Name(), pioBytes);
    return;
  }
  uint32_t* w = pio;
  std::memset(w + kResKeyFirst, 0, (kResKeyTable + kKeyPoints - kResKeyFirst) * 4);
  w[12] = (c.inputWidth & 0x1FFF) | (c.inputHeight & 0x1FFF) << 16;
  w[13] = 1;
  w[18] = Scatter(c.controlA, kControlA);
  w[19] = Scatter(c.controlB, kControlB);
  w[20] = (c.inputWidth & 0x1FFF) | (c.inputHeight & 0x3FFF) << 16;
  w[23] = (c.w23[0] & 0x7FFu) | (c.w23[1] & 0xFFFu) << 16;
  w[24] = (c.w24[0] & 0x1FFu) | (c.w24[1] & 0x3FFu) << 16;
  for (uint32_t k = 0; k < 25; ++k) w[25 + k] = c.w25[k];
  w[76] = (c.w76 & 0x3FFu) | (c.w76b & 0x3FFu) << 10;
  w[77] = c.w76b >> 10 & 0xF;
  w[78] = c.w78 & 0xFFFFF;
  w[79] = c.w79 & 0x7FF;
  w[81] = (c.w81[0] & 0x7FFu) | (c.w81[1] & 0xFFFu) << 16;
  w[82] = (c.w82[0] & 0xFFFu) | (c.w82[1] & 0x1FFFu) << 16;
  w[83] = (c.w83[0] & 0x7Fu) | (c.w83[1] & 0x7Fu) << 8;
  w[85] = 1;
  Packet(0, kResKeyFirst, kResKeyWords, 0x64000, true);
  packets = 1;
  if (!(c.controlA >> 9 & 1)) {
    w[kResKeyZero] = 0;
    for (uint32_t k = 0; k < kKeyPoints; ++k) w[kResKeyTable + k] = c.keyPoints[k];
    Packet(1, kResKeyZero, 1, 0x64024, true);
    Packet(2, kResKeyTable, kKeyPoints, 0x64028, true);
    packets = 3;
  }
}

uint32_t CIspOperationResKeyWendo::FormatCode(int32_t index) {
  static constexpr uint32_t kCodes[8] = {20, 16, 21, 17, 4, 3, 2, 1};
  return index >= 0 && index < 8 ? kCodes[index] : 0;
}

uint32_t CIspOperationResKeyWendo::PrepareDMANew(CISPLogicalDMAManagerWendo* m, _sBufferInfo const* const* slots,
                                                 uint32_t count) {
  static constexpr uint32_t kDmas[6] = {182, 184, 183, 185, 186, 187};
  // Every buffer is checked before any DMA is touched.
  for (uint32_t k = 0; k < 6 && k < count; ++k) {
    _sBufferInfo const* s = slots[k];
    if (!s || !s->valid) continue;
    uint32_t const code = FormatCode(s->format);
    uint32_t const pixel = code == 0 ? 1 : 2;
    if (code >= 5 || (s->address % 64) % pixel != 0) {
      CLogger::Print("ERR: [%s] slot %u: format %d or address 0x%llx refused ((leftOver %% pixelSize == 0))\n", Name(),
                     k, s->format, static_cast<unsigned long long>(s->address));
      return kFailed;
    }
    // DMA 183 takes its plane as one line: its stride, rounded up to 64,
    // must fit the DMA's 16-bit stride.
    uint64_t const line = uint64_t{s->width} * s->height;
    if (kDmas[k] == 183 && ((line + 63) & ~63ull) > 0xFFFF) {
      CLogger::Print("ERR: [%s] slot %u: a line of %llu pixels does not fit DMA 183\n", Name(), k,
                     static_cast<unsigned long long>(line));
      return kFailed;
    }
  }
  m->DisableAllDMABySource(source);
  for (uint32_t k = 0; k < sectionCount; ++k) m->DisableAllDMABySection(sections[k]);
  for (uint32_t k = 0; k < 6; ++k) {
    CISPLogicalDMAWendo* d = m->GetDma(kDmas[k], false);
    _sBufferInfo const* s = k < count ? slots[k] : nullptr;
    bool const valid = s && s->valid;
    if (valid) {
      uint32_t const code = FormatCode(s->format);
      uint32_t const pixel = code == 0 ? 1 : 2;
      d->width = static_cast<uint16_t>(s->width);
      d->height = static_cast<uint16_t>(s->height);
      d->stride = static_cast<uint16_t>(s->stride);
      if (kDmas[k] == 183) {
        // One line: the whole plane, its stride rounded up to 64.
        uint32_t const line = s->width * s->height;
        d->width = static_cast<uint16_t>(line);
        d->height = 1;
        d->stride = static_cast<uint16_t>((line + 63) & ~63u);
        d->size = d->stride / 4;
      }
      d->format = code;
      d->formatFlag = 1;
      d->flagByte3 = 0;
      d->address = s->address & ~63ull;
      d->x = static_cast<uint32_t>((s->address % 64) / pixel);
      d->y = 0;
      d->tailLow = d->tailHigh = 0;
      d->burst = 1;
    }
    d->SetEnable(valid);
  }
  return 0;
}

int CIspOperationResKeyWendo::ISRKeyProcDone(void*, uint32_t status, uint32_t, uint32_t, uint32_t sema) {
  if (status & 1u << 16) KS_signal(static_cast<SEMA>(sema));
  return 1;
}

uint32_t CIspOperationResKeyWendo::Operate(CIspOperationRuntimeResourceWendo& r, sCIspBufferPlane const* const* buffers,
                                           uint32_t count) {
  if (!Runnable(r)) return kFailed;
  if (!TakeLate(r, "ResKey", kKeyPointTimeoutTicks)) return kTimedOut;
  std::memset(r.slots, 0, sizeof r.slots);
  for (uint32_t k = 0; k < count; ++k) {
    sCIspBufferPlane const* b = buffers[k];
    if (!b || b->slot >= 7) continue;
    r.slots[b->slot] = {b->stride, b->address, b->format, b->width, b->height, {}, 1};
  }
  _sBufferInfo const* slots[7];
  for (uint32_t k = 0; k < 7; ++k) slots[k] = &r.slots[k];
  if (PrepareDMANew(r.manager, slots, 6) != 0) return kFailed;
  void* userData = nullptr;
  for (uint32_t k = 0; k < count; ++k)
    if (buffers[k] && buffers[k]->slot == 6) userData = const_cast<sCIspBufferPlane*>(buffers[k]);
  // The pass's done callback is not only the run-time resource's, so a
  // pass the engine did not run is known from the client's count.
  uint32_t const notRun = r.client->JobsNotRun();
  if (r.client->StartAnOperatoin(this, source, sections, sectionCount, r.user, static_cast<uint32_t>(r.sema),
                                 userData, 0, 0) != 0)
    return kFailed;
  KSRC const waited = KS_waitt(r.sema, kKeyPointTimeoutTicks);
  if (waited == RC_GOOD) return 0;
  if (r.client->JobsNotRun() != notRun) {
    CLogger::Print("ERR: ResKey the pass was not run\n");
    return kFailed;
  }
  ++r.late;
  CLogger::Print("ERR: ResKey timeout after %ums %d\n", kKeyPointTimeoutTicks, static_cast<int>(waited));
  LogEngineState("ResKey");
  return kTimedOut;
}

void CIspOperationResKeyWendo::ReadAllResultFromHW(uint32_t bank, void* context) {
  if (!context && dbgLevel >= kDbgLevelError) CLogger::Print("Readback context is null\n");
  if (!ResultsReadable(bank, context)) return;
  auto* record = reinterpret_cast<uint32_t*>(static_cast<sCIspBufferPlane*>(context)->address);
  if (!record) return;
  record[0] = soc::Read32(kBank[bank] + 0x64110);
  record[1] = soc::Read32(kBank[bank] + 0x640FC);
  for (uint32_t a = 0; a < 5; ++a)
    for (uint32_t b = 0; b < 5; ++b) record[2 + 5 * a + b] = soc::Read32(kBank[bank] + 0x64098 + 4 * (5 * b + a));
  soc::CacheMaintain(soc::CacheOp::kClean, reinterpret_cast<uint64_t>(record), 27 * 4);
}

// --- vision pipe 1 -----------------------------------------------------------

namespace {

uint32_t RecordWord(sCIspGeneralProcessGCPrimConf_VisPipesKey const& c, uint32_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, c.bytes + offset, 4);
  return v;
}

// Format index to DMA code and pixel size; false for the ones not taken.
bool VisFormat(uint32_t index, uint32_t* code, uint32_t* pixel) {
  switch (index) {
    case 1: case 4: *code = 4; break;
    case 5: *code = 3; break;
    case 6: *code = 2; break;
    case 7: *code = 1; break;
    case 2: case 3: return false;
    default: *code = 0; break;
  }
  *pixel = *code ? 2 : 1;
  return true;
}

}  // namespace

namespace {

void PutWord(sCIspGeneralProcessGCPrimConf_VisPipesKey& c, uint32_t offset, uint32_t v) {
  std::memcpy(c.bytes + offset, &v, 4);
}

constexpr uint32_t kPipeRecord[2] = {12, CIspOperationVisPipeWendo::kRecord};

}  // namespace

void CIspOperationVisPipeWendo::configReset(Config& c) {
  std::memset(c.bytes, 0, sizeof c.bytes);
  for (uint32_t r : kPipeRecord) {
    PutWord(c, r, (RecordWord(c, r) & ~0xFu) | 8);
    PutWord(c, r + 8, 1);
    PutWord(c, r + 52, RecordWord(c, r + 52) & ~1u);
    PutWord(c, r + 64, RecordWord(c, r + 64) & ~1u);
  }
}

void CIspOperationVisPipeWendo::configRes(Config& c, Resize const& z, bool pipe1) {
  PutWord(c, 4, z.inputWidth);
  PutWord(c, 8, z.inputHeight);
  PutWord(c, 0, (RecordWord(c, 0) & ~3u) | (pipe1 ? 2u : 1u));
  uint32_t const r = kPipeRecord[pipe1 ? 1 : 0];
  PutWord(c, r, (RecordWord(c, r) & ~0xFu) | 8);
  uint32_t const words[] = {0, z.ratioX, z.ratioY, z.outputWidth, z.outputHeight, z.xStart, z.yStart,
                            z.xStep, z.yStep, z.xInverseStep, z.yInverseStep};
  for (uint32_t k = 0; k < sizeof words / sizeof words[0]; ++k) PutWord(c, r + 8 + 4 * k, words[k]);
}

void CIspOperationVisPipeWendo::configMms(Config& c, Mms const& m, bool pipe1) {
  uint32_t const r = kPipeRecord[pipe1 ? 1 : 0];
  PutWord(c, r + 52, m.window0);
  PutWord(c, r + 56, m.window1);
  PutWord(c, r + 60, m.range);
}

bool CIspOperationVisPipeWendo::configPdp(Config& c, uint32_t const* controls, uint32_t const* table,
                                          uint32_t tableWords) {
  if (tableWords > kMaxTableWords || (tableWords && !table)) return false;
  uint32_t const r = kRecord;
  PutWord(c, r + 64, RecordWord(c, r + 64) | 1);
  PutWord(c, r + 72, tableWords);
  if (controls) std::memcpy(c.bytes + r + 76, controls, kPdpWords * 4);
  if (tableWords) std::memcpy(c.bytes + r + 588, table, tableWords * 4);
  return true;
}

bool CIspOperationVisPipeWendo::getResizeConfig(Resize& out, ResizeUser const& in) {
  out = {};
  if (!in.outputWidth || !in.outputHeight || !(in.cropWidth > 0.0f) || !(in.cropHeight > 0.0f)) {
    CLogger::Print("ERR: a resize with an empty output (%u x %u) or crop is refused\n", in.outputWidth, in.outputHeight);
    return false;
  }
  out.inputWidth = in.inputWidth, out.inputHeight = in.inputHeight;
  out.outputWidth = in.outputWidth, out.outputHeight = in.outputHeight;
  auto eighths = [](float v) { return v > 0.0f ? static_cast<uint32_t>(v * 8.0f) : 0u; };
  out.xStart = eighths(in.xOffset);
  out.yStart = eighths(in.yOffset);
  // Ratios divided in double, kept in single precision; 16.16 truncated.
  auto ratio = [](float crop, uint16_t size) {
    return static_cast<float>(static_cast<double>(crop) / static_cast<double>(size));
  };
  auto q16 = [](float v) {
    double const d = static_cast<double>(v) * 65536.0;
    return d > 0.0 && d < 4294967296.0 ? static_cast<uint32_t>(d) : 0u;
  };
  float const rx = ratio(in.cropWidth, in.outputWidth), ry = ratio(in.cropHeight, in.outputHeight);
  out.xStep = q16(rx);
  out.yStep = q16(ry);
  out.xInverseStep = rx > 0.0f ? q16(1.0f / rx) : 0;
  out.yInverseStep = ry > 0.0f ? q16(1.0f / ry) : 0;
  out.ratioX = out.ratioY = (rx > 1.0f || ry > 1.0f) ? 1 : 0;
  return true;
}

void CIspOperationVisPipeWendo::ReadPdpControls(uint32_t* controls) {
  for (uint32_t k = 0; controls && k < kPdpWords; ++k) controls[k] = soc::Read32(kBank[0] + 0x6002C + 4 * k);
}

uint32_t CIspOperationVisPipeWendo::GetPIOMemroySize(uint32_t* regBytes, uint32_t* tableBytes) {
  return PioSize(kRegisterBytes, kTableBytes, regBytes, tableBytes);
}

CIspOperationVisPipeWendo::CIspOperationVisPipeWendo(char const* name, CObject* parent, Config const* c,
                                                     void* memory, uint32_t bytes)
    : CIspOperationWendo(name, parent, memory, bytes, kRegisterBytes) {
  source = 29;
  sections[0] = 30;
  sectionCount = 1;
  SetPipeSelect(19, 30);
  if (c) setConfig(*c);
}

bool CIspOperationVisPipeWendo::setConfig(Config const& c) {
  packets = 0;
  uint32_t const r = kRecord;
  uint32_t const tableWords = RecordWord(c, r + 72);
  if (!pio || pioBytes < kRegisterBytes + kTableBytes || tableWords > kMaxTableWords) {
    CLogger::Print("ERR: [%s] a table of %u words does not fit the PIO block (at most %u)\n", Name(), tableWords,
                   kMaxTableWords);
    return false;
  }
  uint32_t* w = pio;
  std::memset(w + 16, 0, (1422 - 16) * 4);
  uint32_t const width = RecordWord(c, 4), height = RecordWord(c, 8);
  uint32_t const mode = RecordWord(c, r);
  uint32_t const hShift = mode >> 5 & 3, vShift = mode >> 7 & 3;
  w[16] = (width & 0x3FFF) | (height & 0x1FFF) << 16;
  w[133] = (mode & 0x1F) | hShift << 8 | vShift << 10;
  w[134] = (mode >> 9 & 7) | (mode >> 12 & 7) << 4;
  w[135] = RecordWord(c, r + 4) & 0xFFFFFF;
  w[243] = (RecordWord(c, r + 8) & 1) | (RecordWord(c, r + 12) & 1) << 4 | (RecordWord(c, r + 16) & 1) << 5;
  w[244] = ((width >> hShift) & 0x1FFF) | ((height >> vShift) & 0x1FFF) << 16;
  w[245] = (RecordWord(c, r + 20) & 0x1FFF) | (RecordWord(c, r + 24) & 0x1FFF) << 16;
  w[254] = RecordWord(c, r + 20) & 0xFFF;
  w[246] = RecordWord(c, r + 28) & 0x1FFFF;
  w[247] = RecordWord(c, r + 32) & 0x1FFFF;
  for (uint32_t k = 0; k < 4; ++k) w[248 + k] = RecordWord(c, r + 36 + 4 * k) & 0x7FFFF;
  uint32_t const mms0 = RecordWord(c, r + 52), mms1 = RecordWord(c, r + 56);
  w[253] = mms0 & 1;
  w[255] = (mms0 >> 1 & 0xFFF) | (mms0 >> 13 & 0x1FFF) << 16;
  w[256] = (mms1 & 0xFFF) | (mms1 >> 12 & 0x1FFF) << 16;
  w[257] = RecordWord(c, r + 60);
  flags = static_cast<uint8_t>(1 | (mms0 & 1) << 1);
  bool const pdp = RecordWord(c, r + 64) & 1;
  if (pdp) std::memcpy(w + 18, c.bytes + r + 76, 276);
  w[18] = (w[18] & ~1u) | (pdp ? 0u : 1u);
  w[87] |= 1;
  w[137] = w[138] = w[139] = w[140] = 0;
  w[137] |= 1;
  w[141] |= 1;
  std::memcpy(w + 266, c.bytes + r + 588, tableWords * 4);
  Packet(0, 16, 2, 0x60000, true);
  Packet(1, 18, 247, 0x6002C, true);
  packets = 2;
  if (pdp) {
    w[265] = 0;
    w[32] = (w[32] & ~0xFFFFFu) | (w[266] & 0xFFFFF);
    w[31] &= ~0xFFFu;
    Packet(2, 265, 1, 0x60060, true);
    // The table's port takes its 1156 entries in order: all of them go,
    // those past the record's count as 0, so none of an earlier table stays.
    Packet(3, 266, kMaxTableWords, 0x60064, false);
    packets = 4;
  }
  return true;
}

uint32_t CIspOperationVisPipeWendo::ConfigDma(CISPLogicalDMAManagerWendo* m, _sBufferInfo const& in,
                                              _sBufferInfo const& out) {
  uint32_t codeIn, pixelIn, codeOut, pixelOut;
  uint32_t const formatIn = static_cast<uint32_t>(in.format) & 0x3F;
  if (!VisFormat(formatIn, &codeIn, &pixelIn) || !VisFormat(static_cast<uint32_t>(out.format), &codeOut, &pixelOut) ||
      (in.address % 64) % pixelIn || (out.address % 64) % pixelOut) {
    CLogger::Print("ERR: [%s] a buffer's format or address is refused ((leftOver %% pixelSize == 0))\n", Name());
    return kFailed;
  }
  m->DisableAllDMABySource(source);
  m->DisableAllDMABySection(30);
  struct {
    uint32_t id;
    _sBufferInfo const* s;
    uint32_t code, pixel;
    bool flag;
  } const dmas[2] = {{179, &in, codeIn, pixelIn, !(static_cast<uint32_t>(in.format) & 0x40)},
                     {181, &out, codeOut, pixelOut, true}};
  for (auto const& d : dmas) {
    CISPLogicalDMAWendo* dma = m->GetDma(d.id, false);
    dma->width = static_cast<uint16_t>(d.s->width);
    dma->height = static_cast<uint16_t>(d.s->height);
    dma->stride = static_cast<uint16_t>(d.s->stride);
    dma->format = d.code;
    dma->formatFlag = d.flag ? 1 : 0;
    dma->flagByte3 = 0;
    dma->address = d.s->address & ~63ull;
    dma->x = static_cast<uint32_t>((d.s->address % 64) / d.pixel);
    dma->y = 0;
    dma->tailLow = dma->tailHigh = 0;
    dma->burst = 0;
    dma->SetEnable(d.s->valid != 0);
  }
  return 0;
}

int CIspOperationVisPipeWendo::ISRVisPipeDone(void* ctx, uint32_t status, uint32_t, uint32_t, uint32_t sema) {
  if (NotRun(ctx, status, sema)) return 1;
  if (status & (1u << 14 | 1u << 15)) KS_signal(static_cast<SEMA>(sema));
  return 1;
}

uint32_t CIspOperationVisPipeWendo::Operate(CIspOperationRuntimeResourceWendo& r, sCIspBufferPlane const& input,
                                            sCIspBufferPlane const& output, sCIspBufferPlane const* second) {
  if (!Runnable(r)) return kFailed;
  if (!TakeLate(r, "VisPipe")) return kTimedOut;
  std::memset(r.slots, 0, sizeof r.slots);
  r.slots[0] = {input.stride, input.address, input.format, input.width, input.height, {}, 1};
  r.slots[2] = {output.stride, output.address, output.format, output.width, output.height, {}, 1};
  if ((flags & 2) && second) r.slots[4] = {second->stride, second->address, second->format, second->width,
                                           second->height, {}, 1};
  if (ConfigDma(r.manager, r.slots[0], r.slots[2]) != 0) return kFailed;
  void* userData = (flags & 2) ? const_cast<sCIspBufferPlane*>(second) : nullptr;
  r.notRun = false;
  if (r.client->StartAnOperatoin(this, source, sections, sectionCount, r.user, static_cast<uint32_t>(r.sema),
                                 userData, 0, 0) != 0)
    return kFailed;
  KSRC const waited = KS_waitt(r.sema, kTimeoutTicks);
  if (waited == RC_GOOD) return r.notRun ? kFailed : 0;
  ++r.late;
  CLogger::Print("ERR: VisPipe timeout after 100ms %d\n", static_cast<int>(waited));
  LogEngineState("VisPipe");
  static constexpr uint64_t kBlock[2] = {0x5C000, 0x60000};
  for (uint32_t b = 0; b < 2; ++b)
    for (uint32_t p = 0; p < 2; ++p) {
      auto at = [&](uint32_t o) { return soc::Read32(kBank[b] + kBlock[p] + o); };
      CLogger::Print("ERR: VisPipe pdp%u(%u) %d dpr%u(%u) %d\n", p, b, at(0x2C), p, b, at(0x140));
      CLogger::Print("ERR: VisPipe pre%u(%u) %d lut%u(%u) %d\n", p, b, at(0x1F8), p, b, at(0x208));
      CLogger::Print("ERR: VisPipe vnf%u(%u) %d res%u(%u) %d\n", p, b, at(0x218), p, b, at(0x3B0));
      CLogger::Print("ERR: VisPipe mms%u(%u) %d\n", p, b, at(0x3D8));
    }
  return kTimedOut;
}

void CIspOperationVisPipeWendo::ReadAllResultFromHW(uint32_t bank, void* context) {
  if (!ResultsReadable(bank, context)) return;
  auto* record = reinterpret_cast<uint8_t*>(static_cast<sCIspBufferPlane*>(context)->address);
  if (!record) return;
  std::memset(record, 0, 24);
  if (!(flags & 1)) return;
  auto reg = [&](uint32_t o) { return soc::Read32(kBank[bank] + o); };
  uint32_t const first = reg(0x603EC), halves = reg(0x603F0);
  uint16_t const low = static_cast<uint16_t>(halves), high = static_cast<uint16_t>(halves >> 16);
  uint64_t const a = reg(0x603F4) | uint64_t{reg(0x603F8)} << 32, b = reg(0x603FC) | uint64_t{reg(0x60400)} << 32;
  std::memcpy(record, &first, 4);
  std::memcpy(record + 4, &low, 2);
  std::memcpy(record + 6, &high, 2);
  std::memcpy(record + 8, &a, 8);
  std::memcpy(record + 16, &b, 8);
  soc::CacheMaintain(soc::CacheOp::kClean, reinterpret_cast<uint64_t>(record), 24);
}
