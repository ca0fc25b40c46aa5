// The generic timer: the time base (counter plus offset) and the
// decrementer (the physical compare timer, reloaded 31 bits at a time).
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/config.h"
#include "nimbra/interrupt.h"
#include "nimbra/patchbay.h"
#include "nimbra/timebase.h"

#define NBRK_ASSERT_FILE "dev_generic_timer.c"

namespace {

constexpr uint64_t kMicro = 1'000'000;
constexpr uint32_t kCtlEnable = 1;

uint64_t Saturate(unsigned __int128 v) { return v > UINT64_MAX ? UINT64_MAX : static_cast<uint64_t>(v); }

uint64_t TicksPerMicrosecond(uint64_t frequency) {
  return frequency % kMicro == 0 ? frequency / kMicro : 0;
}

// Microseconds to ticks, rounded up when the frequency is not whole MHz.
uint64_t TimeToTicks(uint64_t per, uint64_t frequency, uint64_t time, bool round_up) {
  if (per != 0) return Saturate(static_cast<unsigned __int128>(time) * per);
  const unsigned __int128 scaled = static_cast<unsigned __int128>(time) * frequency + (round_up ? kMicro - 1 : 0);
  return Saturate(scaled / kMicro);
}

// The counter's frequency: the boot parameter "v8Fq" when the loader gives
// one (the boot puts it in CNTFRQ), else CNTFRQ as the core has it.
uint64_t CounterFrequency() {
  uint32_t patched = 0;
  nbrk_patch_entry(NBRK_PATCH_TAG("v8Fq"), &patched, sizeof patched);
  return patched != 0 ? patched : _nbrk_arch_read_cntfrq();
}

nbrk_timebase_device* AsTimebase(nbrk_device* d) { return reinterpret_cast<nbrk_timebase_device*>(d); }
nbrk_decrementer_device* AsDecrementer(nbrk_device* d) { return reinterpret_cast<nbrk_decrementer_device*>(d); }

// ---- Time base ----------------------------------------------------------------

void TimebaseSetFrequency(nbrk_timebase_device* tb, uint64_t frequency) {
  NBRK_ASSERT(frequency != 0);
  tb->frequency = frequency;
  tb->ticks_per_us = TicksPerMicrosecond(frequency);
}

nbrk_status_t TimebaseControl(nbrk_device* d, uint32_t operation, uint64_t argument, uint64_t* out) {
  nbrk_timebase_device* tb = AsTimebase(d);
  switch (operation) {
    case NBRK_DEV_CTRL_INIT:
      d->flags |= NBRK_DEV_RDI_MAPPED;  // system registers: nothing to map
      TimebaseSetFrequency(tb, CounterFrequency());
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_NOTHING: return NBRK_ST_OK;
    case NBRK_DEV_CTRL_CLASS: tb->offset = 0; return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_DOWN: tb->saved = _nbrk_timebase_read_counter(tb); return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_UP: _nbrk_timebase_set_counter(tb, tb->saved); return NBRK_ST_OK;
    case NBRK_DEV_CTRL_READ_METHOD: return _nbrk_dev_read_method(d, argument, out);
    case NBRK_DEV_CTRL_SET_FREQUENCY: TimebaseSetFrequency(tb, argument); return NBRK_ST_OK;
    default: return NBRK_ST_UNKNOWN_OPERATION;
  }
}

uint64_t TimebaseRead(nbrk_device* d) { return _nbrk_timebase_read_counter(AsTimebase(d)); }
void TimebaseSet(nbrk_device* d, uint64_t counter) { _nbrk_timebase_set_counter(AsTimebase(d), counter); }
uint64_t TimebaseToTime(nbrk_device* d, uint64_t ticks) { return _nbrk_timebase_ticks_to_time(AsTimebase(d), ticks); }
uint64_t TimebaseToTicks(nbrk_device* d, uint64_t time) { return _nbrk_timebase_time_to_ticks(AsTimebase(d), time); }

const nbrk_dev_method kTimebaseMethods[7] = {
    reinterpret_cast<nbrk_dev_method>(&TimebaseControl), &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,                               reinterpret_cast<nbrk_dev_method>(&TimebaseRead),
    reinterpret_cast<nbrk_dev_method>(&TimebaseSet),     reinterpret_cast<nbrk_dev_method>(&TimebaseToTime),
    reinterpret_cast<nbrk_dev_method>(&TimebaseToTicks),
};

// ---- Decrementer ------------------------------------------------------------------

void DecrementerInterrupt(void* argument);
void DecrementerRearm(void* argument);

nbrk_status_t DecrementerSetFrequency(nbrk_decrementer_device* dec, uint64_t freq) {
  NBRK_ASSERT(freq);
  dec->frequency = freq;
  dec->ticks_per_us = TicksPerMicrosecond(freq);
  return NBRK_ST_OK;
}

nbrk_status_t DecrementerControl(nbrk_device* d, uint32_t operation, uint64_t argument, uint64_t* out) {
  nbrk_decrementer_device* dec = AsDecrementer(d);
  switch (operation) {
    case NBRK_DEV_CTRL_INIT: {
      d->flags |= NBRK_DEV_RDI_MAPPED;
      DecrementerSetFrequency(dec, CounterFrequency());
      _nbrk_arch_write_cntp_ctl(0);
      dec->running = false;
      nbrk_status_t status;
      if (dec->wrapper_interrupt != 0) {
        // The timer signals the wrapper's line; its own line, triggered
        // from there, re-arms or calls the handler.
        status = NBRK_interrupt_attach(dec->interrupt, &DecrementerRearm, dec);
        if (status == NBRK_ST_OK) status = NBRK_interrupt_configure(dec->interrupt, NBRK_ICU_CONFIGURE_ACK);
        if (status == NBRK_ST_OK) status = NBRK_interrupt_enable(dec->interrupt);
        if (status == NBRK_ST_OK) status = NBRK_interrupt_attach(dec->wrapper_interrupt, &DecrementerInterrupt, dec);
        if (status == NBRK_ST_OK) status = NBRK_interrupt_enable(dec->wrapper_interrupt);
      } else {
        status = NBRK_interrupt_attach(dec->interrupt, &DecrementerInterrupt, dec);
        if (status == NBRK_ST_OK) status = NBRK_interrupt_enable(dec->interrupt);
      }
      return NBRK_ST_IS_ERROR(status) ? status : NBRK_ST_OK;
    }
    case NBRK_DEV_CTRL_NOTHING: return NBRK_ST_OK;
    case NBRK_DEV_CTRL_READ_METHOD: return _nbrk_dev_read_method(d, argument, out);
    case NBRK_DEV_CTRL_SET_FREQUENCY: return DecrementerSetFrequency(dec, argument);
    case NBRK_DEV_CTRL_TIMER_INTERRUPT:
      if (argument == 0) {
        const bool enabled = _nbrk_arch_interrupts_save();
        _nbrk_arch_write_cntp_ctl(0);
        dec->running = false;
        dec->rest = 0;
        _nbrk_arch_interrupts_restore(enabled);
        return NBRK_ST_OK;
      }
      return NBRK_interrupt_enable(dec->interrupt);
    default: return NBRK_ST_UNKNOWN_OPERATION;
  }
}

void DecrementerSetHandlerSlot(nbrk_device* d, void (*handler)(void*), void* argument) {
  _nbrk_decrementer_set_handler(AsDecrementer(d), handler, argument);
}
nbrk_status_t DecrementerArmSlot(nbrk_device* d, uint64_t ticks) { return _nbrk_decrementer_arm(AsDecrementer(d), ticks); }
nbrk_status_t DecrementerRemainingSlot(nbrk_device* d, uint64_t* out) {
  return _nbrk_decrementer_remaining(AsDecrementer(d), out);
}
uint64_t DecrementerToTimeSlot(nbrk_device* d, uint64_t ticks) {
  return _nbrk_decrementer_ticks_to_time(AsDecrementer(d), ticks);
}
uint64_t DecrementerToTicksSlot(nbrk_device* d, uint64_t time) {
  return _nbrk_decrementer_time_to_ticks(AsDecrementer(d), time);
}

const nbrk_dev_method kDecrementerMethods[9] = {
    reinterpret_cast<nbrk_dev_method>(&DecrementerControl),
    &_nbrk_dev_bad_method,
    &_nbrk_dev_bad_method,
    reinterpret_cast<nbrk_dev_method>(&DecrementerSetHandlerSlot),
    reinterpret_cast<nbrk_dev_method>(&DecrementerArmSlot),
    &_nbrk_dev_bad_method,
    reinterpret_cast<nbrk_dev_method>(&DecrementerRemainingSlot),
    reinterpret_cast<nbrk_dev_method>(&DecrementerToTimeSlot),
    reinterpret_cast<nbrk_dev_method>(&DecrementerToTicksSlot),
};

// The timer fired: stop it, then either hand over to the timer's own line
// (when it came through the wrapper's), or go on waiting for the rest, or
// call the handler.
void DecrementerInterrupt(void* argument) {
  auto* dec = static_cast<nbrk_decrementer_device*>(argument);
  _nbrk_arch_write_cntp_ctl(0);
  dec->running = false;
  if (dec->wrapper_interrupt != 0) {
    NBRK_interrupt_trigger(dec->interrupt);
    return;
  }
  DecrementerRearm(dec);
}

void DecrementerRearm(void* argument) {
  auto* dec = static_cast<nbrk_decrementer_device*>(argument);
  if (dec->rest != 0) {
    _nbrk_decrementer_arm(dec, dec->rest);
    return;
  }
  if (dec->handler != nullptr) dec->handler(dec->argument);
}

}  // namespace

nbrk_timebase_device _nbrk_timebase = {{kTimebaseMethods, 0, 0, 0}, 0, 0, 0, 0};
nbrk_decrementer_device _nbrk_decrementer = {{kDecrementerMethods, 0, 0, 0}, 0, 0, 0, nullptr, nullptr, 0, 0, false};

uint64_t _nbrk_timebase_read_counter(nbrk_timebase_device* tb) { return _nbrk_arch_read_cntpct() + tb->offset; }

void _nbrk_timebase_set_counter(nbrk_timebase_device* tb, uint64_t counter) {
  tb->offset = counter - _nbrk_arch_read_cntpct();
}

uint64_t _nbrk_timebase_ticks_to_time(const nbrk_timebase_device* tb, uint64_t ticks) {
  if (tb->ticks_per_us != 0) return ticks / tb->ticks_per_us;
  if (tb->frequency == 0) return 0;  // not initialised yet
  return Saturate(static_cast<unsigned __int128>(ticks) * kMicro / tb->frequency);
}

uint64_t _nbrk_timebase_time_to_ticks(const nbrk_timebase_device* tb, uint64_t time) {
  return TimeToTicks(tb->ticks_per_us, tb->frequency, time, false);
}

uint64_t NBRK_timebase_get_time(nbrk_timebase_device* timebase) {
  nbrk_timebase_device* tb = timebase != nullptr ? timebase : &_nbrk_timebase;
  nbrk_device* d = &tb->dev;
  const uint64_t ticks = NBRK_dev_call<uint64_t (*)(nbrk_device*)>(NBRK_ASSERT_FILE, __LINE__, d, NBRK_TIMEBASE_SLOT_READ);
  return NBRK_dev_call<uint64_t (*)(nbrk_device*, uint64_t)>(NBRK_ASSERT_FILE, __LINE__, d, NBRK_TIMEBASE_SLOT_TO_TIME,
                                                             ticks);
}

void _nbrk_timebase_set_time(nbrk_timebase_device* timebase, int64_t time) {
  if (time < 0) return;
  nbrk_timebase_device* tb = timebase != nullptr ? timebase : &_nbrk_timebase;
  _nbrk_timebase_set_counter(tb, _nbrk_timebase_time_to_ticks(tb, static_cast<uint64_t>(time)));
}

nbrk_status_t _nbrk_decrementer_arm(nbrk_decrementer_device* instance, uint64_t ticks) {
  NBRK_ASSERT(instance->frequency != 0);
  const bool enabled = _nbrk_arch_interrupts_save();
  if (ticks < 2) ticks = 1;
  const uint64_t load = ticks < NBRK_DECREMENTER_MAX_LOAD ? ticks : NBRK_DECREMENTER_MAX_LOAD;
  instance->rest = ticks - load;
  _nbrk_arch_write_cntp_tval(NBRK_DECREMENTER_MAX_LOAD);
  _nbrk_arch_barrier();
  _nbrk_arch_write_cntp_ctl(kCtlEnable);
  _nbrk_arch_barrier();
  _nbrk_arch_write_cntp_tval(static_cast<uint32_t>(load));
  _nbrk_arch_barrier();
  instance->running = true;
  _nbrk_arch_interrupts_restore(enabled);
  return NBRK_ST_OK;
}

nbrk_status_t _nbrk_decrementer_arm_at(nbrk_decrementer_device* dec, uint64_t time) {
  const uint64_t now = NBRK_timebase_get_time();
  return _nbrk_decrementer_arm(dec, _nbrk_decrementer_time_to_ticks(dec, time > now ? time - now : 0));
}

nbrk_status_t _nbrk_decrementer_remaining(nbrk_decrementer_device* dec, uint64_t* out) {
  if (!dec->running) return NBRK_ST_NOT_READY;
  const int32_t value = static_cast<int32_t>(_nbrk_arch_read_cntp_tval());
  *out = (value > 0 ? static_cast<uint64_t>(value) : 0) + dec->rest;
  return NBRK_ST_OK;
}

uint64_t _nbrk_decrementer_ticks_to_time(const nbrk_decrementer_device* dec, uint64_t ticks) {
  if (dec->ticks_per_us != 0) return Saturate((static_cast<unsigned __int128>(ticks) + dec->ticks_per_us - 1) / dec->ticks_per_us);
  if (dec->frequency == 0) return 0;  // not initialised yet
  return Saturate((static_cast<unsigned __int128>(ticks) * kMicro + dec->frequency - 1) / dec->frequency);
}

uint64_t _nbrk_decrementer_time_to_ticks(const nbrk_decrementer_device* dec, uint64_t time) {
  return TimeToTicks(dec->ticks_per_us, dec->frequency, time, true);
}

void _nbrk_decrementer_set_handler(nbrk_decrementer_device* dec, void (*handler)(void*), void* argument) {
  const bool enabled = _nbrk_arch_interrupts_save();
  dec->handler = handler;
  dec->argument = argument;
  _nbrk_arch_interrupts_restore(enabled);
}
