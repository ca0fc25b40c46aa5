// The virt machine's devices for the aarch64 port, and its start-up.
#include "board.h"

#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"
#include "soc/access.h"

namespace nimbra_aarch64 {
namespace {

// PL011 data and flag registers.
constexpr uint64_t kUartData = 0x00;
constexpr uint64_t kUartFlags = 0x18;
constexpr uint32_t kUartTxFull = 1u << 5;

// GICv2 distributor and CPU interface.
constexpr uint64_t kGicdControl = 0x000;
constexpr uint64_t kGicdSetEnable = 0x100;
constexpr uint64_t kGicdPriority = 0x400;
constexpr uint64_t kGiccControl = 0x00;
constexpr uint64_t kGiccPriorityMask = 0x04;
constexpr uint64_t kGiccAcknowledge = 0x0C;
constexpr uint64_t kGiccEnd = 0x10;
constexpr uint32_t kSpurious = 1020;

// Physical addresses until the kernel maps the devices, then its virtual
// ones.
uint64_t g_uart = kUartBase;
uint64_t g_gicd = kGicDistributorBase;
uint64_t g_gicc = kGicCpuBase;
uint32_t g_delivered = kSpurious;  // the acknowledged, not yet ended interrupt

// Once the MMU is on, a device is reached through its mapping alone: with
// none, nothing (not even the console) can be reached, and the machine goes
// off.
void MapDevice(uint64_t physical, uint64_t size, uint64_t* address) {
  uint64_t mapped = 0;
  if (NBRK_vm_map_device(physical, size, &mapped) != NBRK_ST_OK) PowerOff();
  *address = mapped;
}

// The kernel's number for an interrupt the GIC delivered: its hardware
// line (kind 1).
uint32_t KernelInterrupt(uint32_t intid) { return (NBRK_INTERRUPT_KIND_HW << 16) | intid; }

void InitGic() {
  soc::Write32(g_gicd + kGicdControl, 0);
  soc::Write8(g_gicd + kGicdPriority + kTimerIntid, 0xA0);
  soc::Write32(g_gicd + kGicdSetEnable + 4 * (kTimerIntid / 32), 1u << (kTimerIntid % 32));
  soc::Write32(g_gicd + kGicdControl, 1);
  soc::Write32(g_gicc + kGiccPriorityMask, 0xF0);
  soc::Write32(g_gicc + kGiccControl, 1);
}

}  // namespace

uint64_t VirtualCount() {
  uint64_t count;
  asm volatile("isb\n\tmrs %0, cntvct_el0" : "=r"(count) : : "memory");
  return count;
}

void ConsoleWrite(const char* text) {
  for (; *text != '\0'; ++text) {
    while ((soc::Read32(g_uart + kUartFlags) & kUartTxFull) != 0) {
    }
    soc::Write32(g_uart + kUartData, static_cast<uint8_t>(*text));
  }
}

void ConsoleLine(const char* text) {
  ConsoleWrite(text);
  ConsoleWrite("\n");
}

void PowerOff() {
  // PSCI SYSTEM_OFF through the hypervisor call (the virt machine's
  // conduit when the image starts at EL1).
  register uint64_t function asm("x0") = 0x84000008;
  asm volatile("hvc #0" : "+r"(function) : : "memory");
  for (;;) asm volatile("wfi");
}

// The window's event register, through the kernel's own mapping of it.
uint64_t EventRegister() { return _NBRK_dev_wrapper_icu.dev.base + NBRK_ICU_EVENT; }

bool AcknowledgeNext() {
  const uint32_t iar = soc::Read32(g_gicc + kGiccAcknowledge);
  const uint32_t intid = iar & 0x3FF;
  if (intid >= kSpurious) {
    soc::Write32(EventRegister(), 0);
    return false;
  }
  g_delivered = iar;
  soc::Write32(EventRegister(), KernelInterrupt(intid));
  return true;
}

void EndDelivered() {
  if (g_delivered == kSpurious) return;
  soc::Write32(g_gicc + kGiccEnd, g_delivered);
  g_delivered = kSpurious;
  soc::Write32(EventRegister(), 0);
}

}  // namespace nimbra_aarch64

using namespace nimbra_aarch64;

// The context the exception entry saves into until the boot code becomes a
// thread.
alignas(16) uint8_t g_boot_context[NBRK_ARCH_CONTEXT_SIZE];

extern "C" void (*__init_array_start[])();
extern "C" void (*__init_array_end[])();

// Runs on the boot stack at EL1t with every exception masked: the
// console, the interrupt controller and the image's constructors, then the
// kernel. The first device mapping turns the MMU on with the kernel's own
// tables; the console and the GIC are reached through it from then on.
extern "C" [[noreturn]] void _arm_port_start() {
  _nbrk_arch_set_cpu_context(g_boot_context);
  for (auto** f = __init_array_start; f != __init_array_end; ++f) (**f)();
  MapDevice(kUartBase, 0x1000, &g_uart);
  MapDevice(kGicDistributorBase, 0x10000, &g_gicd);
  MapDevice(kGicCpuBase, 0x10000, &g_gicc);
  InitGic();
  _nbrk_start(&NBRK_image_config);
}
