// VelmorKavrenFirmware's firmware side: the service table, the host
// endpoints and their tables, the platform start-up on Nimbra, and the
// main run loop.
#include <initializer_list>
#include <new>

#include "Kavren/accel_gyro.h"
#include "Kavren/aggregate.h"
#include "Kavren/camera_links.h"
#include "Kavren/compass.h"
#include "Kavren/crash_sections.h"
#include "Kavren/dma_shim.h"
#include "Kavren/dram_access.h"
#include "Kavren/pressure.h"
#include "Kavren/gpio.h"
#include "Kavren/hubutil.h"
#include "Kavren/vantrel.h"
#include "Kavren/baseband_link.h"
#include "Kavren/Endpoint.h"
#include "Kavren/EndpointAdapter.h"
#include "Kavren/i2c.h"
#include "Kavren/i2c_service.h"
#include "Kavren/KAVRENService.h"
#include "Kavren/RunLoop.h"
#include "Kavren/platform.h"
#include "Kavren/power_manager.h"
#include "Kavren/profile.h"
#include "Kavren/psm.h"
#include "Kavren/random.h"
#include "Kavren/reports.h"
#include "Kavren/scm.h"
#include "Kavren/scm_buses.h"
#include "Kavren/service.h"
#include "Kavren/startup.h"
#include "Kavren/systick.h"
#include "audio/voicetrigger.h"
#include "image.h"
#include "motion/zvcompasscal.h"
#include "motion/zvdmprovider.h"
#include "als/als.h"
#include "prox/service.h"
#include "touch/touch.h"
#include "wireless/charger.h"
#include "motion/zvdmservice.h"
#include "motion/zvgesture.h"
#include "motion/zvorientation.h"
#include "motion/zvsamples.h"
#include "motion/zvservice.h"
#include "nimbra/abort.h"
#include "nimbra/crashlog.h"
#include "nimbra/interrupt.h"
#include "nimbra/uart.h"
#include "nimbra/ioreporting.h"
#include "nimbra/mbi.h"
#include "nimbra/mgmt.h"
#include "nimbra/mmu.h"
#include "nimbra/patchbay.h"
#include "nimbra/services.h"
#include "nimbra/syslog.h"
#include "nimbra/thread.h"
#include "nimbra/device.h"
#include "soc/access.h"
#include "sensorhub_layout.h"
#include "prox/trim_pulse.h"
#include "standins.h"

#define NBRK_ASSERT_FILE "kavren_main.c"

namespace {

using sensorhub::AppStandIn;
using sensorhub::AudioStandIn;
using sensorhub::ProbedStandIn;
using sensorhub::StandInService;
using sensorhub::WakeHintService;

const nbrk_endpoint_desc kMailboxTable[] = {
    {0, 8, 0, "management"},
    {1, 8, 0, "crashlog"},
    {2, 17, 0, "syslog"},
    {4, 8, 0, "ioreporting"},
    {6, 8, 0, "misc"},
    {7, 8, 0, "accel"},
    {8, 8, 0, "gyro"},
    {9, 8, 0, "compass"},
    {10, 8, 0, "pressure"},
    {11, 8, 0, "aggregate1"},
    {12, 8, 0, "zvl"},
    {13, 8, 0, "devmotion"},
    {14, 8, 0, "aggregate2"},
    {15, 64, 0, "lumbre-audio"},
    {16, 8, 0, "profile"},
    {18, 8, 0, "prox"},
    {19, 8, 0, "als"},
    {20, 8, 0, "lumbre-voicetrigger"},
    {21, 8, 0, "devmotion6"},
    {22, 8, 0, "devmotion10"},
    {23, 8, 0, "ttw"},
    {26, 8, 0, "wireless_chrg"},
    {27, 8, 0, "als2"},
    {0, 0, 0, nullptr},
};

const kavren_subchannel_route kRoutes[] = {
    {"misc", 0, 0, "KavrenApp"},       {"misc", 0, 1, "dorvanecontrol"}, {"misc", 0, 2, "i2c"},
    {"misc", 0, 3, "baseband"},        {"misc", 0, 4, "smc-control"},    {"aggregate1", 0, 0, "gesture"},
    {"aggregate1", 0, 1, "orientation"}, {"aggregate1", 0, 2, "wakehint"}, {"aggregate2", 0, 0, "vantrel"},
    {nullptr, 0, 0, nullptr},
};

// 'aclH' sets the accelerometer's historical ring at start-up.
kavren_endpoint_config g_sizes[] = {
    {"lumbre-audio", 0, 100, 131072, 0, 589824},
    {"zvl", 0, 75, 0, 0, 393216},
    {"accel", 0, 0, 0, 0, 0},
    {"ttw", 0, 75, 0, 0, 65536},
    {"zvl", 0, 75, 0, 0, 524288},
    {nullptr, 0, 0, 0, 0, 0},
};

const uint8_t kProfilers[] = {0, 6, 7, 12};
constexpr const char* kProfileConfig = "7:0:9,7:3:1,7:4:1,7:5:1,7:6:1,6:0:1ff,6:1:1ff,6:2:1ff,0:5:1,c:0:ff,c:1:ff,c:2:ff,c:3:ff";

// Boot register defaults, power-domain fields and pad fields of the board.
const kavren_tunable kTunables[] = {
    {0x2'4A05'0000, 0x2000, 0x1C20, 64, 0xFFFBFFFFFFFFFFFF, 0x0004000000000000, {}},
    {0x2'4A80'0000, 0x1000, 0x0, 32, 0xFFFFF0FD, 0x0, {}},
    {0x2'4A80'0000, 0x1000, 0x208, 32, 0xFF0000FF, 0x1D9D02, {}},
    {0x2'4A84'0000, 0x1000, 0x8, 32, 0xFE000000, 0x1249F00, {}},
    {0x2'4A84'4000, 0x1000, 0x8, 32, 0xFE000000, 0x1249F00, {}},
    {0x2'4A84'8000, 0x1000, 0x8, 32, 0xFE000000, 0x1249F00, {}},
    {0x2'4A85'0000, 0x1000, 0x50, 32, 0xFFFFFFFE, 0x1, {}},
};
const kavren_domain_field kDomains[] = {
    {0x18, 0x0, 0x1FFFFFF, 0x1000060}, {0x08, 0x4, 0x1FFFFFF, 0x1000060}, {0x07, 0x8, 0x1FFFFFF, 0x10000C0},
    {0x4A, 0xC, 0x1FFFFFF, 0x10000C0}, {0x42, 0x10, 0x1FFFFFF, 0x1000030}, {0x4B, 0x14, 0x1000000, 0x1000000},
};
const kavren_pad_field kPads[] = {{7, 1}, {8, 1}, {10, 1}, {19, 0}, {20, 0}};

// Pin configuration lists: a pin id (bit 15 the second controller, bits
// 0-11 the pin) and the configuration word the GPIO controller takes. The
// board has one list, list 0, applied at every start.
struct kavren_pin_config {
  uint16_t pin;
  uint32_t word;
};
const kavren_pin_config kPinList0[] = {{15, 0x807}, {17, 0x807}, {19, 0x807}};
struct kavren_pin_list {
  const kavren_pin_config* entries;
  uint32_t count;
};
const kavren_pin_list kPinLists[] = {{kPinList0, sizeof kPinList0 / sizeof kPinList0[0]}};

void ApplyPinList(HubGpioController* gpio, const kavren_pin_list& list) {
  for (uint32_t i = 0; i < list.count; ++i) {
    const uint16_t id = list.entries[i].pin;
    // The board has no second controller: its pins are left alone.
    if ((id & 0x8000) != 0) continue;
    gpio->configure(id & 0xFFF, list.entries[i].word, nullptr);
  }
}

template <uint8_t N>
struct Adapter {
  kavren_connection connections[N];
  EndpointAdapter adapter{connections, N};
};

// Everything the image builds before it starts, in the order its static
// construction makes it: the endpoints link themselves at the head of the
// endpoint list, so the list runs the reverse way.
// Bus 0, open to the host's "i2c" service.
kavren_i2c_bus g_i2c_bus{"i2c0", 0, NBRK_INTERRUPT(1, sensorhub::kI2cLine), 0x12, {0x1100, 2, 3, 4, 5}};
const kavren_i2c_bus_entry kI2cBuses[] = {{&g_i2c_bus, false}};
I2CController g_i2c0;
// Bus 1, the motion sensors' (not open to the host).
kavren_i2c_bus g_i2c1_bus{"i2c1", 0, NBRK_INTERRUPT(1, sensorhub::kSensorI2cLine), 0x12, {0x1100, 2, 3, 4, 5}};
I2CController g_i2c1;
HubGpioController g_gpio0;
// The baseband's serial line: the OS's serial port, the DMA shim's two
// channels that carry its bytes, the link's device and the transport over
// them (transport id 0, 1,500,000 baud). Its handshake lines are on the
// first GPIO controller; the board gives it no power domain.
struct BasebandLine {
  DmaShimController shim{};
  DmaShimChannel tx{}, rx{};
  nbrk_uart_device port{};
  NimbraSerialPort serial{&port};
  BasebandGpioDevice device{nullptr, nullptr, 0, 0, 0, 0, &tx, &rx,
                            kavren_gpio_shim_config{&shim, sensorhub::kBasebandShimBank, sensorhub::kBasebandShimBank,
                                                    64, 8, 1}};
  TouchTransport transport{0, &device, 1500000, 0};
};
BasebandLine g_baseband_line;

// The register-sequence engines: the bus controllers "i2cm0" and "i2cm1"
// (I2C-type, with their companion devices) and "spi0". No chip of this
// board is on them (its sensors are on I2C bus 1).
//
// The companion of an I2C engine sees its bus: when the bus fails a run it
// raises its line, and its interrupt calls the engine's recovery, which
// resets it. It has nothing to do at power changes.
class BoardScmCompanion : public KavrenScmCompanion {
 public:
  explicit BoardScmCompanion(uint32_t interrupt = 0) : interrupt_(interrupt) {}
  uint32_t control(uint32_t operation, uint64_t a, uint64_t b) override {
    if (operation != 21) return 0;
    hook_ = reinterpret_cast<kavren_scm_recovery>(static_cast<uintptr_t>(a));
    engine_ = reinterpret_cast<void*>(static_cast<uintptr_t>(b));
    NBRK_interrupt_attach(interrupt_, &Interrupt, this);
    NBRK_interrupt_enable(interrupt_);
    return 0;
  }

 private:
  static void Interrupt(void* self) {
    auto* c = static_cast<BoardScmCompanion*>(self);
    if (c->hook_ != nullptr) c->hook_(c->engine_);
  }
  uint32_t interrupt_;
  kavren_scm_recovery hook_ = nullptr;
  void* engine_ = nullptr;
};
constexpr uint32_t ScmLine(uint32_t engine, uint32_t which) {
  return NBRK_INTERRUPT(1, sensorhub::kScmFirstLine + 4 * engine + which);
}
BoardScmCompanion g_scm_companions[2];
kavren_scm_desc g_scm_desc[sensorhub::kScmEngines];
ScmDevice g_scm[sensorhub::kScmEngines];
I2CSCMController g_i2cm0{&g_scm[0]}, g_i2cm1{&g_scm[1]};
SPISCMController g_spi0{&g_scm[2]};
I2cSensorBus g_inertial_bus, g_magnetometer_bus, g_barometer_bus;

// What the application service's banner names.
const char* const kModules[] = {"Kavren 1.0.0"};
const uint8_t kIdentification[] = "@(#)PROGRAM:VelmorKavrenFirmware  PROJECT:Kavren-1.0.0\n\0"
                                  "@(#)BUILD:release sensor hub\n";
const KavrenBuildInfo kBuild = {"1.4.0", "VelmorKavrenFirmware-1.0.0", kModules, 1, kIdentification,
                                sizeof kIdentification};

struct Objects {
  AppStandIn app{&kBuild};
  WakeHintService wakehint;
  Accel accel;
  Gyro gyro;
  VelmorAccelGyroCombo bmi262{&g_inertial_bus, &accel, &gyro};
  SystickService systick;
  UartBasebandService baseband{&g_baseband_line.transport};
  DorvaneControl dorvanecontrol;
  IspMotion dorvane;
  Glimra ispglimra;
  IspControl ispcontrol;
  BoardVantrel vantrel;
  I2CService i2c{kI2cBuses, 1, 0};
  HSCDTD602A compass_a{&g_magnetometer_bus};
  HSCDTD601A compass_b{&g_magnetometer_bus};  // the other chip the board may carry: its probe decides
  BMP284 pressure{&g_barometer_bus};
  // The device-motion services, instances 4, 5 and 8 of the library's
  // provider (the heading variant for 4 and 8).
  ZVKAVRENDMService devmotion6{4, zv_dm_provider()->container()};
  ZVKAVRENService zvl;  // the motion library's service
  ZVKAVRENDMService devmotion{5, zv_dm_provider()->container()};
  ZVKAVRENDMService devmotion10{8, zv_dm_provider()->container()};
  ZVOrientationService orientation;
  ZVGestureService gesture;
  HeskerService prox;  // on bus 0's transceiver
  HeskerTrimPulse trim_pulse;  // the transceiver's trim input
  LumbreTouchService ttw;  // the touch controller on its serial port
  LumbreTouchUartLink touch_link;
  ZIRBWirelessCharger wireless_chrg;  // bus 0's wireless-charging controller
  ALSCT720 als{"als", 0x72}, als2{"als2", 0x52};  // bus 0's light sensors
  lumbre::VelmorLUMBREVoiceTriggerKAVRENService voicetrigger;
  AudioStandIn audio;
  ProfileService profile{kProfilers, sizeof kProfilers, kProfileConfig};
  // The host's aggregate counters, kept by "prox" and "ttw".
  AggregateCounterExtension prox_counters{&prox}, ttw_counters{&ttw}, wireless_counters{&wireless_chrg};

  EndpointStore misc_store{false}, aggregate1_store{false}, aggregate2_store{false}, als_store{false},
      als2_store{false}, voicetrigger_store{false}, wireless_store{false};
  EndpointStore accel_store{true}, zvl_store{true}, audio_store{true}, ttw_store{true};
  Adapter<1> a_gyro, a_compass, a_pressure, a_devmotion, a_devmotion6, a_devmotion10, a_profile, a_prox, a_accel, a_zvl,
      a_audio, a_ttw, a_als, a_als2, a_voicetrigger, a_wireless, a_dorvane, a_ispglimra, a_ispcontrol;
  Adapter<10> a_misc;
  Adapter<6> a_aggregate1, a_aggregate2;

  MailboxSharedMemoryEndpoint gyro_ep{"gyro", KAVREN_ENDPOINT_MAILBOX, 0, &a_gyro.adapter, nullptr};
  MailboxSharedMemoryEndpoint compass_ep{"compass", KAVREN_ENDPOINT_MAILBOX, 0, &a_compass.adapter, nullptr};
  MailboxSharedMemoryEndpoint pressure_ep{"pressure", KAVREN_ENDPOINT_MAILBOX, 0, &a_pressure.adapter, nullptr};
  MailboxSharedMemoryEndpoint devmotion_ep{"devmotion", KAVREN_ENDPOINT_MAILBOX, 0, &a_devmotion.adapter, nullptr};
  MailboxSharedMemoryEndpoint devmotion6_ep{"devmotion6", KAVREN_ENDPOINT_MAILBOX, 0, &a_devmotion6.adapter, nullptr};
  MailboxSharedMemoryEndpoint devmotion10_ep{"devmotion10", KAVREN_ENDPOINT_MAILBOX, 0, &a_devmotion10.adapter,
                                             nullptr};
  MailboxSharedMemoryEndpoint profile_ep{"profile", KAVREN_ENDPOINT_MAILBOX, 0, &a_profile.adapter, nullptr};
  MailboxSharedMemoryEndpoint prox_ep{"prox", KAVREN_ENDPOINT_MAILBOX, 0, &a_prox.adapter, nullptr};
  MailboxSharedMemoryEndpoint misc_ep{"misc", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE, &a_misc.adapter, &misc_store};
  MailboxSharedMemoryEndpoint aggregate1_ep{"aggregate1", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE,
                                            &a_aggregate1.adapter, &aggregate1_store};
  MailboxSharedMemoryEndpoint aggregate2_ep{"aggregate2", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE,
                                            &a_aggregate2.adapter, &aggregate2_store};
  MailboxSharedMemoryEndpoint accel_ep{"accel", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE | KAVREN_EP_HISTORICAL,
                                       &a_accel.adapter, &accel_store};
  MailboxSharedMemoryEndpoint zvl_ep{"zvl", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE | KAVREN_EP_HISTORICAL,
                                     &a_zvl.adapter, &zvl_store};
  MailboxSharedMemoryEndpoint audio_ep{"lumbre-audio", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE | KAVREN_EP_HISTORICAL,
                                       &a_audio.adapter, &audio_store};
  MailboxSharedMemoryEndpoint ttw_ep{"ttw", KAVREN_ENDPOINT_MAILBOX, 0x40003, &a_ttw.adapter, &ttw_store};
  MailboxSharedMemoryEndpoint als_ep{"als", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE, &a_als.adapter, &als_store};
  MailboxSharedMemoryEndpoint als2_ep{"als2", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE, &a_als2.adapter, &als2_store};
  MailboxSharedMemoryEndpoint voicetrigger_ep{"lumbre-voicetrigger", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE,
                                              &a_voicetrigger.adapter, &voicetrigger_store};
  MailboxSharedMemoryEndpoint wireless_ep{"wireless_chrg", KAVREN_ENDPOINT_MAILBOX, KAVREN_EP_STORE,
                                          &a_wireless.adapter, &wireless_store};
  InterruptSharedMemoryEndpoint dorvane_ep{"dorvane", KAVREN_ENDPOINT_INTERRUPT, KAVREN_EP_NOT_STARTED,
                                           &a_dorvane.adapter, nullptr};
  InterruptSharedMemoryEndpoint ispglimra_ep{"ispglimra", KAVREN_ENDPOINT_INTERRUPT, KAVREN_EP_NOT_STARTED,
                                             &a_ispglimra.adapter, nullptr};
  InterruptSharedMemoryEndpoint ispcontrol_ep{"ispcontrol", KAVREN_ENDPOINT_INTERRUPT, KAVREN_EP_NOT_STARTED,
                                              &a_ispcontrol.adapter, nullptr};

  kavren_service_entry rows[30];
  KavrenPowerStateManager psm;
  KavrenForceWakeLine lines[2] = {{"ap_force_wake", sensorhub::kForceWakeBase + 0, 0, 0},
                                  {"DRAM", sensorhub::kForceWakeBase + 4, 0, 0}};

  Objects() {
    profile.setCommand(WakeHintService::kProfiler, &KavrenWakeProfile::Read, &wakehint.profile);
    struct Row {
      const char* name;
      uint32_t flags;
      KAVRENService* object;
      uint32_t unit;
    };
    const Row table[30] = {
        {"KavrenApp", KAVREN_ROW_HIDDEN, &app, 0},
        {"wakehint", 0, &wakehint, 0},
        {"accel", 0, &accel, 0},
        {"gyro", 0, &gyro, 0},
        {"profile", KAVREN_ROW_HIDDEN, &profile, 0},
        {"systick", KAVREN_ROW_HIDDEN, &systick, 0},
        {"dorvanecontrol", KAVREN_ROW_HIDDEN, &dorvanecontrol, 0},
        {"dorvane", KAVREN_ROW_HIDDEN, &dorvane, 0},
        {"ispglimra", KAVREN_ROW_HIDDEN, &ispglimra, 0},
        {"ispcontrol", KAVREN_ROW_HIDDEN, &ispcontrol, 0},
        {"vantrel", KAVREN_ROW_HIDDEN, &vantrel, 0},
        {"i2c", KAVREN_ROW_HIDDEN, &i2c, 0},
        {"baseband", KAVREN_ROW_HIDDEN, &baseband, 0},
        {"bmi262", KAVREN_ROW_NO_ENDPOINT, &bmi262, 0},
        {"compass", 0, &compass_a, 0},
        {"compass", 0, &compass_b, 0},
        {"pressure", 0, &pressure, 0},
        {"devmotion6", 0, &devmotion6, 0},
        {"zvl", 0, &zvl, 0},
        {"gesture", 0, &gesture, 0},
        {"orientation", 0, &orientation, 0},
        {"devmotion", 0, &devmotion, 0},
        {"devmotion10", 0, &devmotion10, 0},
        {"lumbre-voicetrigger", KAVREN_ROW_HIDDEN, &voicetrigger, 0},
        {"lumbre-audio", KAVREN_ROW_HIDDEN, &audio, 0},
        {"prox", 0, &prox, 0},
        {"als", 0, &als, 5},
        {"als2", 0, &als2, 6},
        {"ttw", 0, &ttw, 0},
        {"wireless_chrg", 0, &wireless_chrg, 0},
    };
    for (uint32_t i = 0; i < 30; ++i) {
      rows[i] = kavren_service_entry{table[i].name, table[i].flags, &KAVREN_service_handler, table[i].object, 100, 0,
                                     KAVREN_ID_UNASSIGNED, table[i].unit, 0};
    }
    prox.addProvider(&prox_counters);
    ttw.addProvider(&ttw_counters);
    wireless_chrg.addProvider(&wireless_counters);
  }
};

alignas(Objects) uint8_t g_objects_storage[sizeof(Objects)];
Objects* g;

alignas(16) uint8_t g_init_stack[8192];
alignas(64) uint8_t g_heap[262144];
const nbrk_heap_region kHeap[] = {{g_heap, sizeof g_heap}};

// Host memory: endpoint regions, client buffers and the profile buffer.
uint32_t MapHost(uint64_t physical, uint64_t size, uint8_t** local, uint64_t* mapping) {
  uint64_t va = 0;
  if (NBRK_vm_map_host_memory(physical, size, &va) != NBRK_ST_OK) return KAVREN_NOT_MAPPED;
  *local = reinterpret_cast<uint8_t*>(va);
  *mapping = va;
  return KAVREN_OK;
}
void UnmapHost(uint64_t mapping) { NBRK_vm_unmap(mapping); }
const KavrenHostMemory kHostMemory = {&MapHost, &UnmapHost};

// Kind-3 host buffers: memory clients of the host, whole pages.
uint32_t MapRemote(uint64_t physical, uint64_t size, uint8_t** local, uint64_t* mapping) {
  const uint64_t pages = (size + NBRK_MMU_PAGE - 1) / NBRK_MMU_PAGE * NBRK_MMU_PAGE;
  uint64_t address = 0;
  nbrk_status_t st = NBRK_mc_register_remote(physical, pages, &address, mapping, 0);
  if (st == NBRK_ST_OK) st = NBRK_mc_assume(*mapping);
  *local = reinterpret_cast<uint8_t*>(address);
  return st;
}
uint32_t ReleaseRemote(uint64_t mapping, bool to_host) {
  (void)to_host;  // the release cleans or invalidates by the client's kind
  const nbrk_status_t st = NBRK_mc_release(mapping);
  return st != NBRK_ST_OK ? st : NBRK_mc_unregister(mapping);
}
const KavrenRemoteMemory kRemoteMemory = {&MapRemote, &ReleaseRemote};

// The host-memory window: mapped while the host is in power state 16 (and
// while other users hold it), at the loader's "EC0p" address; without one
// only its users are counted.
nbrk_power_notifier g_host_access;
void HostAccess(void*, uint32_t state) { DRAMAccess::hostPowerChanged(nullptr, 0, state); }
uint64_t g_dram_window;
uint64_t DramPhysical() {
  uint64_t v = 0;
  nbrk_patch_entry(NBRK_PATCH_TAG("EC0p"), &v, sizeof v);
  return v;
}
uint32_t DramMap(uint64_t page, uint64_t pages) {
  return NBRK_vm_map_host_memory(page, pages * NBRK_MMU_PAGE, &g_dram_window) == NBRK_ST_OK ? 0 : KAVREN_NOT_MAPPED;
}
uint32_t DramUnmap(uint64_t) {
  NBRK_vm_unmap(g_dram_window);
  g_dram_window = 0;
  return 0;
}
const KavrenDramWindow kDramWindow = {&DramPhysical, &DramMap, &DramUnmap};

void FlushStores() {
  KAVREN_request_host_memory_callback(
      [](void*) -> uint32_t {
        for (SharedMemoryEndpoint* e = SharedMemoryEndpoint::list(); e != nullptr; e = e->next()) {
          if (e->store() != nullptr && e->store()->historical()) e->store()->sendToHistorical(e, 0);
        }
        return 0;
      },
      nullptr);
}

uint32_t LoaderValue(const char (&tag)[5]) {
  uint32_t v = 0;
  nbrk_patch_entry(NBRK_PATCH_TAG(tag), &v, sizeof v);
  return v;
}

void Unused(void*) {}

// The power manager and its domains (sensorhub_layout.h).
KavrenPowerManager g_pmgr;
kavren_power_domain g_domains[sizeof sensorhub::kPowerDomains / sizeof sensorhub::kPowerDomains[0] + 1];

void PowerManagerUp() {
  uint64_t base = 0;
  if (NBRK_vm_map_device(sensorhub::kPowerManagerBase, 0x1000, &base) != NBRK_ST_OK) NBRK_abort("map pmgr");
  uint32_t i = 0;
  for (; i < sizeof sensorhub::kPowerDomains / sizeof sensorhub::kPowerDomains[0]; ++i) {
    const uint64_t at = sensorhub::PowerDomainOffset(i);
    g_domains[i] = {sensorhub::kPowerDomains[i], at, at + 4, at + 8};
  }
  g_domains[i] = {0, 0, 0, 0};
  g_pmgr = KavrenPowerManager{};
  g_pmgr.init(base, g_domains);
  // Domain 24's control field (bits 0-4) to 16, waiting for its busy bit;
  // bit 13 of domain 7's state register.
  g_pmgr.setField(0x18, KavrenPowerManager::kControl0, 16);
  g_pmgr.setStateBit(0x07, 13, true);
}

// The domain switches of the device bring-up, in the board's order (the
// devices between them that this board lacks are left out).
// The engines "i2cm0", "i2cm1" and "spi0", each awake on its window.
void BusEnginesUp() {
  static const char* const kNames[sensorhub::kScmEngines] = {"i2cm0", "i2cm1", "spi0"};
  for (uint32_t e = 0; e < sensorhub::kScmEngines; ++e) {
    kavren_scm_desc& d = g_scm_desc[e];
    d = kavren_scm_desc{kNames[e], 0, e < 2 ? 1u : 0u, false, 0, sensorhub::kScmChannels, ScmLine(e, 0),
                        ScmLine(e, 1), ScmLine(e, 2), 24000000};
    d.companion = e < 2 ? &g_scm_companions[e] : nullptr;
    if (NBRK_vm_map_device(sensorhub::kScmBase + 0x1000 * e, 0x1000, &d.base) != NBRK_ST_OK)
      NBRK_abort("map %s", kNames[e]);
    g_scm[e] = ScmDevice{};
    if (g_scm[e].init(&d) != 0) NBRK_abort("%s init", kNames[e]);
  }
}

void PowerDomainsUp() {
  for (uint32_t d : {0x0B, 0x0C}) g_pmgr.setState(d, 2);
  // The I2C engines' companion devices.
  for (uint32_t e = 0; e < 2; ++e) g_scm_companions[e] = BoardScmCompanion(ScmLine(e, 3));
  for (uint32_t d : {0x31, 0x4A}) g_pmgr.setState(d, 2);
  BusEnginesUp();
  for (uint32_t d : {0x4D, 0x4C, 0x4B, 0x4E, 0x01, 0x02, 0x03}) g_pmgr.setState(d, 2);
  for (uint32_t d : {0x01, 0x02, 0x03, 0x15, 0x16}) g_pmgr.setState(d, 0);
  g_pmgr.setState(0x5A, 2);
}

// The platform start-up, as far as this board has devices: the devices, the
// register defaults, the power thread, the main run loop, the wait for the
// host, the pins and pads, the services (KAVREN_init) and the run loop's
// watchdog.
void KAVREN_platform_main() {
  NBRK_crashlog_init();
  NBRK_syslog_init();
  NBRK_ioreporting_init();
  nbrk_status_t status = _nbrk_wrapper_start(kMailboxTable);
  NBRK_ASSERT(NBRK_ST_OK == status);
  PowerManagerUp();
  NBRK_mbi_create_log(0, 32, ~0u);  // no room: no log
  KAVREN_set_force_wake_lines(g->lines, 2);
  KAVREN_psm_init(&g->psm, &KAVREN_ap_force_wake_set);
  KAVREN_set_psm(&g->psm);
  KAVREN_set_host_memory(&kHostMemory);
  KAVREN_set_remote_memory(&kRemoteMemory);
  KAVREN_set_service_table(g->rows, 30);
  KAVREN_set_endpoint_tables(kMailboxTable, g_sizes, kRoutes);
  EndpointStore::setFlushHook(&FlushStores);
  // The random-number device: SHA-256 as its digest, seeded from the
  // loader's values.
  KAVREN_prng.digest = &KAVREN_SHA256_DIGEST;
  KAVREN_prng_control(&KAVREN_prng, 1);
  PowerDomainsUp();
  // The bus controllers over the engines.
  g_spi0 = SPISCMController{&g_scm[2]};
  g_i2cm0 = I2CSCMController{&g_scm[0]};
  g_i2cm1 = I2CSCMController{&g_scm[1]};
  // The I2C bus clients find their controller by bus identity.
  SCMBusController::sharedInstance()->setSequenceController(0, &g_i2cm0);
  SCMBusController::sharedInstance()->setSequenceController(1, &g_i2cm1);
  KAVREN_apply_tunables(kTunables, sizeof kTunables / sizeof kTunables[0]);
  KAVREN_apply_domain_fields(sensorhub::kDomainFields, kDomains, sizeof kDomains / sizeof kDomains[0], &g_pmgr);
  // The power thread: created at 62 under a scheduler hold, raised to 63
  // with its mode 2.
  status = NBRK_power_enable(0);
  NBRK_ASSERT(NBRK_ST_OK == status);
  if (DramPhysical() != 0) DRAMAccess::setWindow(&kDramWindow);
  NBRK_power_register_notifier(&g_host_access, &HostAccess, nullptr);
  NBRK_thread_create("main", &Unused, nullptr, nullptr, 0, 15);  // the boot context becomes "main"
  RunLoop::init(&KAVREN_main_run_loop, "main", nullptr, 0, 15);
  NBRK_mgmt_wait_for_services();
  // The pins and pads once the host is there: the two pad control words,
  // pin list 0, bus 0's controller and the pad fields.
  uint64_t pads = 0;
  if (NBRK_vm_map_device(sensorhub::kPadControl & ~uint64_t{0xFFF}, 0x1000, &pads) == NBRK_ST_OK) {
    soc::Write32(pads + (sensorhub::kPadControl & 0xFFF), 0x7DC3F020);
    soc::Write32(pads + (sensorhub::kPadControl & 0xFFF) + 4, 0xE0002C00);
    NBRK_vm_unmap(pads);
  }
  // The first GPIO controller (its groups' lines from 63).
  uint64_t gpio = 0;
  if (NBRK_vm_map_device(sensorhub::kGpioBase, 0x1000, &gpio) != NBRK_ST_OK) NBRK_abort("map gpio0");
  uint32_t gpio_lines[KAVREN_GPIO_GROUPS];
  for (uint32_t g = 0; g < KAVREN_GPIO_GROUPS; ++g) gpio_lines[g] = NBRK_INTERRUPT(1, sensorhub::kGpioFirstLine + g);
  g_gpio0 = HubGpioController{};
  g_gpio0.init(gpio, gpio_lines, 0);
  KAVREN_gpio_set_controllers(&g_gpio0, nullptr);
  // Pin configuration list 0; an extra list named by the loader's pin list
  // index could follow, but this board has no other list.
  ApplyPinList(&g_gpio0, kPinLists[0]);
  // The bus controller of bus 0, then the pad fields.
  if (NBRK_vm_map_device(sensorhub::kI2cBase, 0x1000, &g_i2c_bus.base) != NBRK_ST_OK) NBRK_abort("map i2c0");
  I2CController::resetRegistry();
  g_i2c0 = I2CController{};
  g_i2c0.init(&g_i2c_bus, 0);
  KAVREN_apply_pad_fields(sensorhub::kPadFields, kPads, sizeof kPads / sizeof kPads[0]);
  // Post-configuration: the baseband's serial port, then the crash-log
  // sections.
  g_baseband_line.~BasebandLine();
  new (&g_baseband_line) BasebandLine();
  uint64_t shim = 0;
  if (NBRK_vm_map_device(sensorhub::kBasebandShimBase, 0x4000, &shim) != NBRK_ST_OK) NBRK_abort("map baseband shim");
  g_baseband_line.shim.init(shim, 0, NBRK_INTERRUPT(1, sensorhub::kBasebandShimErrorLine), 64,
                            NBRK_INTERRUPT(1, sensorhub::kBasebandShimTxLine),
                            NBRK_INTERRUPT(1, sensorhub::kBasebandShimRxLine));
  NBRK_uart_setup(&g_baseband_line.port, sensorhub::kBasebandUartBase, 0x1000,
                  NBRK_INTERRUPT(1, sensorhub::kBasebandUartLine));
  if (NBRK_uart_control(&g_baseband_line.port, NBRK_DEV_CTRL_INIT, 0, 0) != NBRK_ST_OK) NBRK_abort("baseband port");
  g_baseband_line.device.setSerialPort(&g_baseband_line.serial);
  g_baseband_line.device.setLines(&g_gpio0, sensorhub::kBasebandWakePin, sensorhub::kBasebandHubPin);
  // The hub's crash-log sections: GPIO pin 8, and the power states of
  // domains 1 and 77.
  static const KavrenGpioCrashArgument kGpioCrash = {&g_gpio0, 8};
  static const uint32_t kCrashDomains[] = {1, 77, 0};
  static const KavrenPowerCrashArgument kPowerCrash = {&g_pmgr, kCrashDomains};
  NBRK_crashlog_register_handler(NBRK_CRASHLOG_TAG_STRING, 257, &KAVREN_crash_gpio_handler, const_cast<KavrenGpioCrashArgument*>(&kGpioCrash));
  NBRK_crashlog_register_handler(NBRK_CRASHLOG_TAG_STRING, 257, &KAVREN_crash_power_handler,
                                 const_cast<KavrenPowerCrashArgument*>(&kPowerCrash));
  // Each register-sequence engine's registers ("Cscm").
  for (ScmDevice& engine : g_scm) engine.registerCrashSection();
  // Bus 1 and the motion sensors' bus devices on it.
  if (NBRK_vm_map_device(sensorhub::kSensorI2cBase, 0x1000, &g_i2c1_bus.base) != NBRK_ST_OK) NBRK_abort("map i2c1");
  g_i2c1 = I2CController{};
  g_i2c1.init(&g_i2c1_bus, 0);
  g_inertial_bus = I2cSensorBus{};
  g_inertial_bus.init(&g_i2c1_bus, sensorhub::kInertialChip, &KAVREN_main_run_loop);
  g_inertial_bus.bind();
  g_magnetometer_bus = I2cSensorBus{};
  g_magnetometer_bus.init(&g_i2c1_bus, sensorhub::kMagnetometer, &KAVREN_main_run_loop);
  g_magnetometer_bus.bind();
  g_barometer_bus = I2cSensorBus{};
  g_barometer_bus.init(&g_i2c1_bus, sensorhub::kBarometer, &KAVREN_main_run_loop);
  g_barometer_bus.bind();
  // This board carries the proximity transceiver on bus 0 and the
  // generator of its trim pulse.
  uint64_t trim = 0;
  if (NBRK_vm_map_device(sensorhub::kTrimPulseBase, 0x1000, &trim) != NBRK_ST_OK) NBRK_abort("map trim pulse");
  g->trim_pulse.init(trim);
  g->prox.setBoard(1, &g_i2c_bus, &g->trim_pulse, HeskerTrimPulse::kTimerHz);
  g->als.setBoard(&g_i2c_bus, sensorhub::kAlsPin);
  g->als2.setBoard(&g_i2c_bus, sensorhub::kAls2Pin);
  g->touch_link.init(sensorhub::kTouchUartBase, NBRK_INTERRUPT(1, sensorhub::kTouchUartLine));
  g->ttw.setLink(&g->touch_link);
  g->wireless_chrg.setBoard(&g_i2c_bus, sensorhub::kWirelessCharger, sensorhub::kWirelessChargerPin);
  // KAVREN_init's own set-up: host memory on the main run loop, the
  // accelerometer's historical ring from the loader.
  DRAMRunLoopEventSource::init(KAVREN_host_memory_source(), nullptr, nullptr);
  RunLoop::addEventSource(&KAVREN_main_run_loop, &KAVREN_host_memory_source()->source.base);
  g_sizes[2].historical = LoaderValue("aclH");
  KAVREN_init(LoaderValue("napE") != 0);
  RunLoop::enableWatchdog(&KAVREN_main_run_loop);
}

// The image's main: the platform start-up, then the main run loop for ever.
void Main() {
  // A cold boot builds everything afresh, as loading the image does.
  KAVREN_service_reset();
  KAVREN_systick_reset();
  SharedMemoryEndpoint::resetList();
  EndpointStore::reset();
  DRAMAccess::reset();
  KAVREN_reports_reset();
  RunLoop::resetWatchdog();
  KAVREN_camera_links_reset();
  KAVREN_prng = kavren_prng_device{};
  KAVREN_random_reset();
  zv_events_reset();
  zv_dm_provider()->reset();
  zv_compass_calibration()->reset();
  zvl_log_reset();
  lumbre::LUMBRE_voicetrigger_cold_reset();
  lumbre::LUMBRE_audio_cold_reset();
  lumbre::LUMBRE_callback_reset();
  g = new (g_objects_storage) Objects();
  KAVREN_platform_main();
  NBRK_workloop_run(&KAVREN_main_run_loop.loop, false);
}

}  // namespace

const nbrk_image_config kSensorHubConfig = {
    .name = "VelmorKavrenFirmware",
    .init_stack = g_init_stack,
    .init_stack_size = sizeof g_init_stack,
    .heap_regions = kHeap,
    .heap_region_count = 1,
    .threads = nullptr,
    .thread_count = 0,
    .wrapper_base = NBRK_WRAPPER_BASE,
    .wrapper_size = NBRK_WRAPPER_SIZE,
    .decrementer_interrupt = NBRK_DECREMENTER_INTERRUPT,
    .main = &Main,
    .quantum = 0,
};
