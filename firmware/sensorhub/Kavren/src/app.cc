// The hub's application service (app.h).
#include "Kavren/app.h"

#include "Kavren/systick.h"
#include "nimbra/arch.h"

#include <cstring>

#include "Kavren/EndpointAdapter.h"
#include "Kavren/gpio.h"
#include "Kavren/packet.h"
#include "Kavren/psm.h"
#include "Kavren/answer.h"
#include "Kavren/dram_access.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "nimbra/abort.h"
#include "nimbra/format.h"
#include "nimbra/mgmt.h"
#include "nimbra/thread.h"

#define APP_FILE "MovraApp"

namespace {


uint32_t Fail(int line, uint32_t status) {
  KAVREN_ASSERT_LOG(APP_FILE, line, status);
  return status;
}

// Appends at the text's end, never past the buffer.
void Append(char* out, uint64_t capacity, uint64_t* at, const char* format, const char* a = "",
            const char* b = "") {
  if (*at + 1 >= capacity) return;
  const size_t n = _nbrk_format(out + *at, capacity - *at, format, a, b);
  *at += n < capacity - *at ? n : capacity - *at - 1;
}

// The two audio services that share property 69.
const char* const kAudioPeers[] = {"arc", "btmspk"};

}  // namespace

uint64_t MovraApp::banner(char* out, uint64_t capacity) const {
  if (out == nullptr || capacity == 0) return 0;
  out[0] = 0;
  uint64_t at = 0;
  const KavrenBuildInfo* b = build_;
  Append(out, capacity, &at, "Nimbra: %s - Client: %s", b != nullptr ? b->kernel : "", b != nullptr ? b->client : "");
  Append(out, capacity, &at, "\nModules:\n");
  for (uint32_t i = 0; b != nullptr && i < b->module_count; ++i) Append(out, capacity, &at, "    %s\n", b->modules[i]);
  Append(out, capacity, &at, "\n");
  // Every identification text of the constant data: "@(#)" then its text.
  if (b != nullptr && b->data != nullptr) {
    for (uint64_t i = 0; i + 4 <= b->data_size;) {
      if (std::memcmp(b->data + i, "@(#)", 4) != 0) {
        ++i;
        continue;
      }
      i += 4;
      const auto* text = reinterpret_cast<const char*>(b->data + i);
      const void* end = std::memchr(text, 0, b->data_size - i);
      if (end == nullptr) break;  // an unterminated text at the end: not a text
      Append(out, capacity, &at, "%s", text);
      i = uint64_t(static_cast<const uint8_t*>(end) - b->data) + 1;
    }
  }
  return at;
}

uint32_t MovraApp::start(RunLoop* loop) {
  loop_ = loop;
  residency_ = {};
  residency_.last_change = KAVREN_get_current_timestamp();
  residency_.last_state = _nbrk_power.current;
  NBRK_power_register_callback(&PowerChanged, this);
  TimerRunLoopEventSource::initTimer(&wake_, &ScheduledWake, this);
  TimerRunLoopEventSource::initTimer(&panic_, &ScheduledPanic, this);
  TimerRunLoopEventSource::initTimer(&release_, &TestRelease, this);
  TimerRunLoopEventSource::initTimer(&test_start_, &TestStart, this);
  DRAMRunLoopEventSource::init(&host_memory_, &TestAction, this);
  host_memory_.release_after_action = false;
  DRAMRunLoopEventSource::init(&touch_, &TouchAction, this);  // released after its action
  TimerRunLoopEventSource::initTimer(&load_, &LoadFired, this);  // on the loaded service's loop
  RunLoop::addEventSource(loop, &wake_.source.base);
  RunLoop::addEventSource(loop, &panic_.source.base);
  RunLoop::addEventSource(loop, &release_.source.base);
  RunLoop::addEventSource(loop, &test_start_.source.base);
  RunLoop::addEventSource(loop, &host_memory_.source.base);
  RunLoop::addEventSource(loop, &touch_.source.base);
  return KAVREN_OK;
}

void MovraApp::connected(RunLoop*) {
  companion_ = nullptr;
  if (KAVREN_service_find(12, 1, &companion_)) return;
  companion_ = nullptr;
  if (KAVREN_service_find_by_name("lumbre-haptics-audio", &companion_)) {
    KAVREN_LOG(1, APP_FILE, 120, "MovraApp Haptics Audio Service Found");
  } else {
    companion_ = nullptr;
  }
}

// The time since the last report goes to the state it was spent in (9 or
// 16); a report of a new state counts one change into it. A report that
// repeats the state only adds its time, never counting it twice.
void MovraApp::PowerChanged(void* app, uint32_t, uint32_t to) {
  KavrenPowerResidency& r = static_cast<MovraApp*>(app)->residency_;
  const uint64_t now = KAVREN_get_current_timestamp();
  const uint64_t spent = now - r.last_change;
  if (r.last_state == 9) r.time_9 += spent;
  if (r.last_state == 16) r.time_16 += spent;
  r.last_change = now;
  if (to == r.last_state) return;
  if (to == 9) ++r.changes_9;
  if (to == 16) ++r.changes_16;
  r.last_state = to;
}

void MovraApp::ScheduledWake(void* app, RunLoopEventSource*) {
  auto* a = static_cast<MovraApp*>(app);
  struct __attribute__((packed)) {
    kavren_packet_header h;
    char text[16];
  } report{};
  report.h.length = sizeof report.text;
  report.h.version = KAVREN_PACKET_VERSION;
  report.h.kind = KAVREN_KIND_DATA << 4;
  report.h.type = kScheduledWakeType;
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(report.h.timestamp, &now, 8);
  std::memcpy(report.text + 1, "scheduled wake", 15);  // one zero byte, then the text and its NUL
  const kavren_iovec buffers[1] = {{&report, sizeof report}};
  if (a->endpoint() != nullptr) KAVREN_endpoint_send_wake(a->endpoint(), a->row(), 1, buffers, 1);
}

void MovraApp::ScheduledPanic(void*, RunLoopEventSource*) { NBRK_abort("scheduled panic"); }

uint32_t MovraApp::TestAction(void* app) {
  auto* a = static_cast<MovraApp*>(app);
  if (a->hold_seconds_ == 0) {
    DRAMRunLoopEventSource::release(&a->host_memory_);
    return 0;
  }
  a->release_.interval = uint64_t(a->hold_seconds_) * 1000000;
  a->release_.periodic = false;
  TimerRunLoopEventSource::start(&a->release_);
  return 0;
}

// Host memory held for a second: the loop sleeps, so its watchdog is
// suspended meanwhile (unless the host already suspended it, property 228).
uint32_t MovraApp::TouchAction(void* app) {
  auto* a = static_cast<MovraApp*>(app);
  const bool suspend = a->watchdog_suspended_ == 0;
  if (suspend) RunLoop::suspendWatchdog();
  NBRK_power_keep_awake(true);
  NBRK_scheduler_pause(1000000);
  NBRK_power_keep_awake(false);
  if (suspend) RunLoop::resumeWatchdog();
  return 0;
}

void MovraApp::TestRelease(void* app, RunLoopEventSource*) {
  DRAMRunLoopEventSource::release(&static_cast<MovraApp*>(app)->host_memory_);
}

void MovraApp::TestStart(void* app, RunLoopEventSource*) { static_cast<MovraApp*>(app)->startHostMemoryTest(); }

void MovraApp::startHostMemoryTest() { DRAMRunLoopEventSource::request(&host_memory_); }

uint32_t MovraApp::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  switch (key) {
    case 69: {
      // 32 bytes of each audio service, zeros for one the board lacks.
      if (output == nullptr || output_length == nullptr || *output_length < 64) return Fail(360, KAVREN_BAD_ARGUMENT);
      auto* out = static_cast<uint8_t*>(output);
      std::memset(out, 0, 64);
      for (uint32_t i = 0; i < 2; ++i) {
        kavren_service_entry* row = nullptr;
        if (!KAVREN_service_find_by_name(kAudioPeers[i], &row)) continue;
        uint8_t part[32] = {};
        uint64_t n = sizeof part;
        if (KAVREN_service_get_property(row, 69, part, &n, client) == KAVREN_OK)
          std::memcpy(out + 32 * i, part, n < sizeof part ? n : sizeof part);
      }
      *output_length = 64;
      return KAVREN_OK;
    }
    case 71: {
      // Each started service's 12-byte record, as many as the buffer holds.
      if (output_length == nullptr || (output == nullptr && *output_length != 0)) return Fail(370, KAVREN_BAD_ARGUMENT);
      const uint64_t room = *output_length / 12;
      uint64_t records = 0;
      uint32_t count = 0;
      kavren_service_entry** started = KAVREN_started_list(&count);
      for (uint32_t i = 0; started != nullptr && i < count && records < room; ++i) {
        if (started[i] == nullptr || started[i] == row_) continue;
        uint8_t record[12];
        uint64_t n = sizeof record;
        if (KAVREN_service_get_property(started[i], 71, record, &n, client) != KAVREN_OK || n != 12) continue;
        std::memcpy(static_cast<uint8_t*>(output) + 12 * records++, record, 12);
      }
      *output_length = 12 * records;
      return KAVREN_OK;
    }
    case 223: {
      // One byte per force-wake client: its count of held requests.
      const KavrenPowerStateManager* m = KAVREN_psm();
      if (m == nullptr) {
        if (output_length != nullptr) *output_length = 0;
        return KAVREN_UNSUPPORTED;
      }
      if (output == nullptr || output_length == nullptr || *output_length < m->id_limit) {
        KAVREN_ASSERT_LOG("ForceWakeSource", 45, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      for (uint64_t i = 0; i < m->id_limit; ++i)
        static_cast<uint8_t*>(output)[i] = i < KAVREN_PSM_CLIENT_TYPES ? m->counts[i] : 0;
      *output_length = m->id_limit;
      return KAVREN_OK;
    }
    case 20: {
      if (output == nullptr || output_length == nullptr || *output_length == 0) return Fail(380, KAVREN_BAD_ARGUMENT);
      *output_length = banner(static_cast<char*>(output), *output_length);
      return KAVREN_OK;
    }
    case 210:
      if (companion_ == nullptr) return Fail(398, KAVREN_BAD_ARGUMENT);
      return KAVREN_service_get_property(companion_, key, output, output_length, client);
    case 213: case 220:
      return KAVREN_UNSUPPORTED;
    case 218: {
      kavren_service_entry* row = nullptr;
      if (!KAVREN_service_find_by_name("brotiv", &row)) return KAVREN_NOT_FOUND;
      return KAVREN_service_get_property(row, key, output, output_length, client);
    }
    default:
      return KAVRENService::getProperty(key, output, output_length, client);
  }
}

uint32_t MovraApp::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const auto* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 69: {
      // Written to each audio service the board has; the first refusal is
      // the answer, after both were asked.
      uint32_t result = KAVREN_OK;
      for (const char* name : kAudioPeers) {
        kavren_service_entry* row = nullptr;
        if (!KAVREN_service_find_by_name(name, &row)) continue;
        const uint32_t st = KAVREN_service_set_property(row, 69, value, length, client);
        if (st != KAVREN_OK && result == KAVREN_OK) result = st;
      }
      return result;
    }
    case 44: {
      if (v == nullptr || length != 4) return Fail(600, KAVREN_BAD_ARGUMENT);
      const uint32_t on = kavren_u32(v);
      if (on == 2) return KAVREN_UNSUPPORTED;
      if (on > 2) return Fail(605, KAVREN_BAD_ARGUMENT);
      if (on == 1 && keep_awake_ == 0) {
        NBRK_power_keep_awake(true);
        keep_awake_ = 1;
      } else if (on == 0 && keep_awake_ != 0) {
        NBRK_power_keep_awake(false);
        keep_awake_ = 0;
      }
      return KAVREN_OK;
    }
    case 70: {
      if (v == nullptr || length < 4) return Fail(620, KAVREN_BAD_ARGUMENT);
      kavren_service_entry* row = nullptr;
      if (!KAVREN_service_find_by_id(kavren_u32(v), &row)) return KAVREN_NO_DEVICE;
      return KAVREN_service_set_property(row, 70, v, length, client);
    }
    case 71: {
      // Records of 12 bytes, each for the service its first word names.
      if (v == nullptr || length == 0 || length % 12 != 0) return Fail(684, KAVREN_BAD_ARGUMENT);
      for (uint64_t at = 0; at < length; at += 12) {
        kavren_service_entry* row = nullptr;
        if (!KAVREN_service_find_by_id(kavren_u32(v + at), &row)) return Fail(687, KAVREN_NO_DEVICE);
        if (row == row_) return Fail(688, 0xE00002C1);
        const uint32_t st = KAVREN_service_set_property(row, 71, v + at, 12, client);
        if (st != KAVREN_OK) return Fail(691, st);
      }
      return KAVREN_OK;
    }
    case 72:
      if (v == nullptr || length == 0) return Fail(699, KAVREN_BAD_ARGUMENT);
      return KAVREN_UNSUPPORTED;
    case 208: case 209: case 210: case 211:
      if (companion_ == nullptr) return Fail(633, KAVREN_BAD_ARGUMENT);
      return KAVREN_service_set_property(companion_, key, value, length, client);
    case 218: {
      kavren_service_entry* row = nullptr;
      if (!KAVREN_service_find_by_name("brotiv", &row)) return KAVREN_NOT_FOUND;
      return KAVREN_service_set_property(row, key, value, length, client);
    }
    case 220:
      return KAVREN_UNSUPPORTED;
    case 221: {
      if (v == nullptr || length < 8) return Fail(715, KAVREN_BAD_ARGUMENT);
      if (kavren_u32(v) != 1) return Fail(716, KAVREN_BAD_ARGUMENT);
      uint32_t state = 0;
      if (kavren_u32(v + 4) != 0) {
        ++power_count_;
        NBRK_power_keep_awake(true);
        state = kavren_u32(v + 4);
      } else if (power_count_ > 0) {
        --power_count_;
        NBRK_power_keep_awake(false);
      }
      KAVREN_LOG(1, APP_FILE, 725, "Seting LUMBRE_CPU power state: %d [count=%d]", state, power_count_);
      return KAVREN_OK;
    }
    case 222:
      // The board configures no radio lines: only the value is checked.
      if (v == nullptr || length != 4) return Fail(733, KAVREN_BAD_ARGUMENT);
      return KAVREN_OK;
    case 228: {
      if (v == nullptr || length < 4) return Fail(740, KAVREN_BAD_ARGUMENT);
      const bool suspend = kavren_u32(v) != 0;
      // The systick watchdogs are held with the run-loop watchdog.
      systick_watchdog_inhibit(suspend ? 0 : 1, KAVREN_SYSTICK_INHIBIT_APP);
      if (suspend && watchdog_suspended_ == 0) {
        RunLoop::suspendWatchdog();
        watchdog_suspended_ = 1;
      } else if (!suspend && watchdog_suspended_ != 0) {
        RunLoop::resumeWatchdog();
        watchdog_suspended_ = 0;
      }
      return KAVREN_OK;
    }
    default:
      return KAVRENService::setProperty(key, value, length, client);
  }
}

uint32_t MovraApp::relay(const uint8_t* in, uint64_t length, void* output, uint64_t* output_length) {
  if (in == nullptr || length < 12) return Fail(300, KAVREN_BAD_ARGUMENT);
  const uint32_t id = kavren_u32(in), mode = kavren_u32(in + 4), key = kavren_u32(in + 8);
  kavren_service_entry* row = nullptr;
  if (!KAVREN_service_find_by_id(id, &row)) return KAVREN_NO_DEVICE;
  const uint8_t* data = in + 12;
  const uint64_t n = length - 12;
  switch (mode) {
    case 0:
      return KAVREN_service_get_property(row, key, output, output_length, nullptr);
    case 1:
      *output_length = 0;
      return KAVREN_service_set_property(row, key, n != 0 ? data : nullptr, n, nullptr);
    case 2:
      // Operations only the image issues carry pointers and rows: the
      // host never names one through the relay.
      if (KAVREN_op_internal(key)) return Fail(312, KAVREN_BAD_ARGUMENT);
      return KAVREN_service_call(row, key, reinterpret_cast<uintptr_t>(data), n, reinterpret_cast<uintptr_t>(output),
                                 reinterpret_cast<uintptr_t>(output_length), nullptr);
    default:
      return Fail(318, KAVREN_BAD_ARGUMENT);
  }
}

// Command 38: {u32 bits}; each bit acted on only when it changes. Bit 0:
// property 53 (test ownership) to every started service, last to first
// when set and first to last when cleared; bit 1: the host-memory test
// started with the host-memory line's watchdog held off, or host memory
// released and the watchdog let run again; bit 2: this service's keep-awake
// (property 44).
uint32_t MovraApp::controlBits(const uint8_t* in, uint64_t length, uint64_t* output_length) {
  if (in == nullptr || length < 4) return Fail(350, KAVREN_BAD_ARGUMENT);
  const uint8_t bits = uint8_t(kavren_u32(in) & 7);
  const uint8_t changed = bits ^ control_bits_;
  if ((changed & 1) != 0) {
    uint32_t count = 0;
    kavren_service_entry** started = KAVREN_started_list(&count);
    const uint32_t on = bits & 1;
    for (uint32_t i = 0; started != nullptr && i < count; ++i) {
      kavren_service_entry* row = started[on != 0 ? count - 1 - i : i];
      // A service without test ownership answers unsupported.
      KAVREN_service_set_property(row, 53, &on, 4, nullptr);
    }
  }
  if ((changed & 2) != 0) {
    if ((bits & 2) != 0) {
      DRAMAccess::holdWatchdog(true);
      startHostMemoryTest();
    } else {
      TimerRunLoopEventSource::cancel(&release_);
      DRAMRunLoopEventSource::release(&host_memory_);
      DRAMAccess::holdWatchdog(false);
    }
  }
  if ((changed & 4) != 0) {
    const uint32_t on = (bits >> 2) & 1;
    setProperty(44, &on, 4, nullptr);
  }
  control_bits_ = bits;
  *output_length = 0;
  return KAVREN_OK;
}

void MovraApp::dispatch(uint64_t p, uint64_t b, uint64_t q, uint64_t r, kavren_completion* completion, void* client) {
  const uint32_t op = completion->operation;
  if (RunLoop::sourceOperation(loop_, op, p)) {
    KAVREN_complete(completion, KAVREN_OK, nullptr, 0);
    return;
  }
  KAVRENService::dispatch(p, b, q, r, completion, client);
}

void MovraApp::LoadFired(void* app, RunLoopEventSource*) {
  auto* a = static_cast<MovraApp*>(app);
  ++a->load_spins_;
  const bool masked = a->load_masked_ != 0;
  const bool enabled = masked ? _nbrk_arch_interrupts_save() : false;
  _nbrk_arch_busy_wait(uint64_t(a->load_spin_us_) * 24);  // the 24-MHz time base
  if (masked) _nbrk_arch_interrupts_restore(enabled);
}

uint32_t MovraApp::load(const uint8_t* in, uint64_t length, uint64_t* output_length) {
  if (in == nullptr || length < 12) return Fail(200, KAVREN_BAD_ARGUMENT);
  *output_length = 0;
  if (load_service_ != nullptr) {
    TimerRunLoopEventSource::stop(&load_);
    RunLoopEventSource::disable(&load_.source);
    const uint32_t st = KAVREN_service_call(load_service_, kRemoveSource,
                                            reinterpret_cast<uintptr_t>(&load_.source.base), 0, 0, 0, nullptr);
    if (st != KAVREN_OK) return Fail(206, st);
    load_service_ = nullptr;
  }
  const uint32_t period = kavren_u32(in);
  if (period == 0) return KAVREN_OK;
  // The name: a terminated text within the payload.
  char name[33] = {};
  const uint64_t n = length - 12 < sizeof name - 1 ? length - 12 : sizeof name - 1;
  std::memcpy(name, in + 12, n);
  kavren_service_entry* row = nullptr;
  if (n == 0 || std::memchr(in + 12, 0, length - 12) == nullptr || !KAVREN_service_find_by_name(name, &row))
    return Fail(215, KAVREN_NOT_FOUND);
  const uint32_t st =
      KAVREN_service_call(row, kAddSource, reinterpret_cast<uintptr_t>(&load_.source.base), 0, 0, 0, nullptr);
  if (st != KAVREN_OK) return Fail(218, st);
  load_service_ = row;
  load_spin_us_ = kavren_u32(in + 4);
  load_masked_ = kavren_u32(in + 8) != 0 ? 1 : 0;
  load_.interval = period;
  load_.periodic = true;
  TimerRunLoopEventSource::start(&load_);
  return KAVREN_OK;
}

namespace {

// The core's cycles a second, measured over 1000 microseconds of the time
// base with interrupts masked and the cycle counter's two enable bits set
// (their old values restored after); 0 when no time passed.
uint64_t CycleRate() {
  const bool were_enabled = _nbrk_arch_interrupts_save();
  const uint64_t control0 = _nbrk_arch_read_s3_1_c15_c0_0(), control1 = _nbrk_arch_read_s3_1_c15_c1_0();
  _nbrk_arch_write_s3_1_c15_c0_0(control0 | 1);
  _nbrk_arch_write_s3_1_c15_c1_0(control1 | (1u << 16));
  const uint64_t frequency = _nbrk_arch_read_cntfrq();
  // From the start of a tick of the time base.
  const uint64_t first = _nbrk_arch_read_cntpct();
  while (_nbrk_arch_read_cntpct() == first) _nbrk_arch_busy_wait(1);
  const uint64_t b = _nbrk_arch_read_cntpct(), c = _nbrk_arch_read_s3_2_c15_c0_0();
  const uint64_t end = b + 1000 * frequency / 1000000;
  for (uint64_t now = b; now < end; now = _nbrk_arch_read_cntpct()) _nbrk_arch_busy_wait(end - now);
  const uint64_t f = _nbrk_arch_read_cntpct(), g = _nbrk_arch_read_s3_2_c15_c0_0();
  _nbrk_arch_write_s3_1_c15_c0_0((_nbrk_arch_read_s3_1_c15_c0_0() & ~uint64_t{1}) | (control0 & 1));
  _nbrk_arch_write_s3_1_c15_c1_0((_nbrk_arch_read_s3_1_c15_c1_0() & ~uint64_t{1u << 16}) | (control1 & (1u << 16)));
  _nbrk_arch_interrupts_restore(were_enabled);
  const uint64_t us = frequency == 0 ? 0 : (f - b) * 1000000 / frequency;
  return us == 0 ? 0 : (g - c) * 1000000 / us;
}

}  // namespace

uint32_t MovraApp::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                 uint64_t* output_length) {
  const auto* in = static_cast<const uint8_t*>(input);
  switch (operation) {
    case kEcho: {
      const uint64_t n = input_length < *output_length ? input_length : *output_length;
      if (n != 0) std::memcpy(output, in, n);
      *output_length = n;
      return KAVREN_OK;
    }
    case kSchedulePanic:
    case kScheduleWake: {
      if (in == nullptr || input_length < 4) return Fail(250, KAVREN_BAD_ARGUMENT);
      TimerRunLoopEventSource* t = operation == kSchedulePanic ? &panic_ : &wake_;
      TimerRunLoopEventSource::cancel(t);
      t->interval = uint64_t(kavren_u32(in)) * 1000000;
      t->periodic = false;
      TimerRunLoopEventSource::start(t);
      *output_length = 0;
      return KAVREN_OK;
    }
    case kHostMemoryTest: {
      if (in == nullptr || input_length < 8) return Fail(262, KAVREN_BAD_ARGUMENT);
      const uint32_t a = kavren_u32(in), b = kavren_u32(in + 4);
      if (b > 9) return Fail(265, KAVREN_BAD_ARGUMENT);  // checked before it is kept
      hold_seconds_ = b;
      *output_length = 0;
      if (a == 0) {
        startHostMemoryTest();
        return KAVREN_OK;
      }
      TimerRunLoopEventSource::cancel(&test_start_);
      test_start_.interval = uint64_t(a) * 1000000;
      test_start_.periodic = false;
      TimerRunLoopEventSource::start(&test_start_);
      return KAVREN_OK;
    }
    case kGpioPoke: {
      // {u8 pin, u8 level}: the pin of the first controller driven, the
      // times before and after.
      if (in == nullptr || input_length < 2 || output == nullptr || *output_length < 16)
        return Fail(270, KAVREN_BAD_ARGUMENT);
      HubGpioController* c = gpio_controller_for_pin(0);
      *output_length = 0;
      if (c == nullptr || c->configure(in[0], 0x80B, nullptr) != 0) return KAVREN_ERROR;
      const uint64_t before = KAVREN_get_current_timestamp();
      c->setOutput(in[0], in[1] != 0 ? 1 : 0);
      const uint64_t after = KAVREN_get_current_timestamp();
      std::memcpy(output, &before, 8);
      std::memcpy(static_cast<uint8_t*>(output) + 8, &after, 8);
      *output_length = 16;
      return KAVREN_OK;
    }
    case kGpioRead: {
      // {u8 pin}: its input level.
      if (in == nullptr || input_length < 1 || output == nullptr || *output_length < 1)
        return Fail(285, KAVREN_BAD_ARGUMENT);
      HubGpioController* c = gpio_controller_for_pin(0);
      uint32_t level = 0;
      *output_length = 0;
      if (c == nullptr) return KAVREN_NO_DEVICE;
      const uint32_t st = c->readInput(in[0], &level);
      if (st != 0) return KAVREN_ERROR;
      *static_cast<uint8_t*>(output) = uint8_t(level);
      *output_length = 1;
      return KAVREN_OK;
    }
    case kHostMemoryTouch:
      DRAMRunLoopEventSource::request(&touch_);
      *output_length = 0;
      return KAVREN_OK;
    case kControlBits:
      return controlBits(in, input_length, output_length);
    case kCycleRate: {
      if (output == nullptr || *output_length < 8) return KAVREN_BAD_ARGUMENT;
      const uint64_t rate = CycleRate();
      std::memcpy(output, &rate, 8);
      *output_length = 8;
      return KAVREN_OK;
    }
    case kLoad:
      return load(in, input_length, output_length);
    case kRelay:
      return relay(in, input_length, output, output_length);
    case kNeedsPayload:
      if (in == nullptr || input_length == 0) return Fail(340, KAVREN_BAD_ARGUMENT);
      *output_length = 0;
      return KAVREN_OK;
    case kUserPanic: {
      const bool text = in != nullptr && input_length != 0 && in[input_length - 1] == 0;
      NBRK_abort("user panic: %s", text ? reinterpret_cast<const char*>(in) : "<unknown>");
    }
    default:
      return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
  }
}
