#include "yomble/rtxc/isr_manager.h"

#include "bsp/arm.h"
#include "bsp/heap.h"
#include "bsp/irqs_off.h"
#include "rtxc/rtxc.h"
#include "soc/access.h"
#include "yomble/logger.h"

CISRManager* CISRManager::instance;

namespace {
constexpr uint64_t kEvent = 0x81C;
constexpr uint64_t kMaskSet = 0xA00;
constexpr uint64_t kMaskClear = 0xA80;
constexpr uint64_t kMailboxMaskSet = 0x4100;
constexpr uint64_t kMailboxMaskClear = 0x4104;
constexpr uint32_t kMailboxBits[4] = {0x10, 0x1, 0x1000, 0x100};
constexpr uint64_t kIpiPending = 0x22BAA4A04ull;
constexpr uint64_t kDoorbellCounters = 0x22BAA4014ull;
constexpr uint64_t kPins = 0x22BAA8000ull;
}  // namespace

// --- CISRManagerBase ---------------------------------------------------------

CISRManagerBase::CISRManagerBase(char const* name, CObject* parent, int banks_)
    : CObject(name, parent), banks(banks_ > 0 ? banks_ : 0) {
  table = static_cast<sBank*>(_yombleCalloc(banks ? banks : 1, sizeof(sBank)));
  if (!table) banks = 0;
  for (int b = 0; b < banks; ++b) {
    for (int l = 0; l < kLinesPerBank; ++l) {
      sLine& line = table[b].lines[l];
      for (int r = 0; r < kRecords; ++r) {  // record 5 heads the free list
        sRecord& rec = line.records[r];
        rec.handle = static_cast<uint32_t>((b << 16) | (l << 8) | (r + 1));
        rec.next = line.free;
        line.free = &rec;
      }
    }
  }
}

CISRManagerBase::~CISRManagerBase() { _yombleFree(table); }

int CISRManagerBase::Register(int line, Handler handler, void* context, bool lineAware) {
  if (line < 0 || line >= banks * kLinesPerBank || !handler) return 0;
  IrqsOff irqs;
  sLine& l = table[line / kLinesPerBank].lines[line % kLinesPerBank];
  sRecord* r = l.free;
  if (!r) return 0;
  l.free = r->next;
  r->handler = lineAware ? nullptr : handler;
  r->lineHandler = lineAware ? reinterpret_cast<LineHandler>(reinterpret_cast<void (*)()>(handler)) : nullptr;
  r->context = context;
  r->calls = 0;
  r->next = l.active;
  l.active = r;
  l.registered++;
  return static_cast<int>(r->handle);
}

void CISRManagerBase::Unregister(int handle) {
  const int b = (handle >> 16) & 0xFFFF, l = (handle >> 8) & 0xFF, rec = handle & 0xFF;
  if (handle <= 0 || b >= banks || l >= kLinesPerBank || rec < 1 || rec > kRecords) return;
  IrqsOff irqs;
  sLine& line = table[b].lines[l];
  for (sRecord** p = &line.active; *p; p = &(*p)->next) {
    if ((*p)->handle != static_cast<uint32_t>(handle)) continue;
    sRecord* r = *p;
    *p = r->next;
    r->next = line.free;
    line.free = r;
    line.registered--;
    return;
  }
}

void CISRManagerBase::Dispatch(int line) {
  if (line < 0 || line >= banks * kLinesPerBank) return;
  sBank& bank = table[line / kLinesPerBank];
  sLine& l = bank.lines[line % kLinesPerBank];
  bank.count++;
  for (sRecord* r = l.active; r; r = r->next) {
    int mine = r->lineHandler ? r->lineHandler(r->context, line) : r->handler(r->context);
    if (mine) r->calls++;
  }
  l.dispatches++;
}

int CISRManagerBase::LinesInfo(tOutputter out) const {
  int n = out("  Interrupts enabled: %s\n", ArmGetInterruptState() ? "YES" : "NO");
  n += out("  IRQs lines = %d\n", banks);
  for (int b = 0; b < banks; ++b) {
    n += out("  Line %d IRQs = %zu\n", b, static_cast<size_t>(table[b].count));
    for (int l = 0; l < kLinesPerBank; ++l) {
      sLine const& line = table[b].lines[l];
      if (!line.registered && !line.dispatches) continue;
      n += out("    [%02d][%02d] count = %zu - registered callbacks = %zu\n", b, l,
               static_cast<size_t>(line.dispatches), static_cast<size_t>(line.registered));
    }
  }
  return n;
}

void CISRManagerBase::Stats(tOutputter print, char const* title, bool framed) const {
  if (!print) return;
  if (framed) StringDelimiter(print, title);
  LinesInfo(print);
  if (framed) StringDelimiter(print, nullptr);
}

int CISRManagerBase::Info() const { return CObject::Info() + LinesInfo(Outputter()); }

// --- CISRManager -------------------------------------------------------------

CISRManager::CISRManager(char const* name, CObject* parent, int banks) : CISRManagerBase(name, parent, banks) {
  instance = this;
}

CISRManager::~CISRManager() { instance = nullptr; }

// --- CPlatformISRManager -----------------------------------------------------

CPlatformISRManager::CPlatformISRManager(char const* name, CObject* parent) : CISRManager(name, parent, 4) {
  Init(false);
}

CPlatformISRManager::~CPlatformISRManager() {
  for (int k = 0; k < 4; ++k) soc::Write32(kBase + kMaskSet + 4 * k, 0xFFFFFFFFu);
  soc::Write32(kBase + kMailboxMaskSet, 0x55551111u);
}

void CPlatformISRManager::Init(bool restore) {
  soc::Write32(kBase + kMailboxMaskSet, 0x55551111u);
  for (int k = 0; k < 4; ++k) soc::Write32(kBase + kMaskSet + 4 * k, 0xFFFFFFFFu);
  soc::Write32(kBase + 0x808, soc::Read32(kBase + 0x808) & ~1u);
  soc::Write32(kBase + 0x80C, soc::Read32(kBase + 0x80C) | 0x60000001u);
  if (restore)
    for (int k = 0; k < 4; ++k) soc::Write32(kBase + kMaskClear + 4 * k, ~savedMasks[k]);
}

void CPlatformISRManager::SaveIntMask() {
  for (int k = 0; k < 4; ++k) savedMasks[k] = soc::Read32(kBase + kMaskSet + 4 * k);
}

void CPlatformISRManager::Mask(int line) {
  if (line >= 0 && line <= 103) {
    soc::Write32(kBase + kMaskSet + 4 * (line / 32), 1u << (line % 32));
  } else if (line == 105 || line == 106) {
    soc::Write32(kBase + 0xC10 + 4 * (line - 105), 2);
  } else if (line >= 107 && line <= 110) {
    soc::Write32(kBase + kMailboxMaskSet, kMailboxBits[line - 107]);
  }
}

void CPlatformISRManager::Unmask(int line) {
  if (line >= 0 && line <= 103) {
    soc::Write32(kBase + kMaskClear + 4 * (line / 32), 1u << (line % 32));
  } else if (line == 105 || line == 106) {
    soc::Write32(kBase + 0xC18 + 4 * (line - 105), 2);
  } else if (line >= 107 && line <= 110) {
    soc::Write32(kBase + kMailboxMaskClear, kMailboxBits[line - 107]);
  }
}

void CPlatformISRManager::SetExtIntSource(int source) {
  if (source >= 0 && source < 1024) extSourceOffset = 4 * static_cast<uint64_t>(source);
}

void CPlatformISRManager::SetExtIntMode(int line, eExternalInterruptTriggerMode mode) {
  if (line != 12) return;
  static constexpr uint32_t kModes[4] = {0x300, 0x200, 0x380, 0x280};
  soc::Write32(kPins + extSourceOffset, mode >= 0 && mode <= 3 ? kModes[mode] : 0x200);
}

void CPlatformISRManager::ExtIntMask(int) {
  soc::Write32(kPins + extSourceOffset, soc::Read32(kPins + extSourceOffset) & ~0x200u);
}

void CPlatformISRManager::ExtIntUnmask(int) {
  soc::Write32(kPins + extSourceOffset, soc::Read32(kPins + extSourceOffset) | 0x200u);
}

void CPlatformISRManager::HandleInterruptExternal(uint32_t event) {
  const uint32_t number = event & 0x3FF;
  if ((number & 0x3FC) == 4) {
    const uint32_t pending = soc::Read32(kIpiPending) & 0xF;
    for (int bit = 0; bit < 4; ++bit)
      if (pending & (1u << bit)) Dispatch(4 + bit);
    // The line the controller delivered (and masked) is unmasked even when
    // its bit was not pending, so that a doorbell without a bit cannot
    // leave the group's channels dead; its bit is acknowledged first, so
    // that it is not delivered again at once.
    const uint32_t delivered = 1u << (number - 4);
    if (!(pending & delivered)) soc::Write32(kIpiPending, delivered);
    for (int bit = 0; bit < 4; ++bit)
      if ((pending | delivered) & (1u << bit)) Unmask(4 + bit);
  } else if ((number & 0x3FC) == 8) {
    bool serviced[4] = {};
    for (int g = 0; g < 4; ++g) {
      serviced[g] = soc::Read32(kDoorbellCounters + 0x20 * g) >= 2;
      if (serviced[g]) Dispatch(8 + g);
    }
    for (int g = 0; g < 4; ++g)
      if (serviced[g]) Unmask(8 + g);
  } else {
    Dispatch(static_cast<int>(number));
    Unmask(static_cast<int>(number));
  }
}

void CPlatformISRManager::HandleInterruptMailbox(uint32_t event) {
  const uint32_t number = event & 0x3FF;
  if (number > 3) return;
  Dispatch(107 + static_cast<int>(number));
  Unmask(107 + static_cast<int>(number));
}

void CPlatformISRManager::ServiceRoutine() {
  for (uint32_t event = soc::Read32(kBase + kEvent); event; event = soc::Read32(kBase + kEvent)) {
    switch ((event >> 16) & 7) {
      case 7: {
        const uint32_t n = event & 0xF;
        Dispatch(n == 1 ? 105 : n == 9 ? 106 : 0);
        break;
      }
      case 4:
        HandleInterruptMailbox(event);
        break;
      case 1:
        HandleInterruptExternal(event);
        break;
      default:
        break;
    }
  }
}

int CPlatformISRManager::Info() const {
  int n = CISRManagerBase::Info();
  return n + Outputter()("  IRQs base address = %#08x\n", static_cast<uint32_t>(kBase));
}

extern "C" void* irqc(void* frame) {
  if (CISRManager::instance) CISRManager::instance->ServiceRoutine();
  if (!frame) return nullptr;
  return KS_ISRexit(frame, 0);
}
