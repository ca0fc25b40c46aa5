// Time sync: time never runs backwards across a power-down, and the
// software timers' earliest deadline is re-armed on the way up.
#include "nimbra/timer.h"
#include "nimbra/wrapper.h"

#define NBRK_ASSERT_FILE "time_sync.c"

namespace {

void RecordPair(nbrk_time_sync_device* s) {
  s->pair_local = NBRK_timebase_get_time(s->local);
  s->pair_reference = NBRK_timebase_get_time(s->reference);
}

// The local time the reference says it is now.
uint64_t FromReference(nbrk_time_sync_device* s) {
  const uint64_t reference = NBRK_timebase_get_time(s->reference);
  if (s->mode != 1) return reference;
  return reference >= s->pair_reference ? s->pair_local + (reference - s->pair_reference) : s->pair_local;
}

nbrk_status_t Control(nbrk_device* d, uint32_t operation, uint64_t argument, uint64_t* out) {
  auto* s = reinterpret_cast<nbrk_time_sync_device*>(d);
  switch (operation) {
    case NBRK_DEV_CTRL_INIT:
      if (s->local == nullptr) s->local = &_nbrk_timebase;
      if (s->timer == nullptr) s->timer = &_nbrk_decrementer;
      if (s->reference != nullptr) {
        const nbrk_status_t status = NBRK_dev_control(&s->reference->dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
        if (status != NBRK_ST_OK) return status;
        if (s->mode == 1) {
          RecordPair(s);
        } else {
          _nbrk_timebase_set_time(s->local, static_cast<int64_t>(NBRK_timebase_get_time(s->reference)));
        }
      }
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_NOTHING: return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_DOWN:
      s->has_deadline = _nbrk_timer_next_deadline(&s->deadline) == NBRK_ST_OK;
      s->sleep_time = NBRK_timebase_get_time(s->local);
      return NBRK_ST_OK;
    case NBRK_DEV_CTRL_POWER_UP: {
      if (s->reference != nullptr) {
        // Idle (state 9) in pair mode keeps the recorded pair; deeper
        // states set the reference up again first.
        if (s->mode == 1 && argument != 9) NBRK_dev_control(&s->reference->dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
        const uint64_t derived = FromReference(s);
        const uint64_t now = derived > s->sleep_time ? derived : s->sleep_time;
        _nbrk_timebase_set_time(s->local, static_cast<int64_t>(now));
        if (s->mode == 1) RecordPair(s);
      }
      if (s->has_deadline) _nbrk_decrementer_arm_at(s->timer, s->deadline);
      return NBRK_ST_OK;
    }
    case NBRK_DEV_CTRL_READ_METHOD: return _nbrk_dev_read_method(d, argument, out);
    default: return NBRK_ST_UNKNOWN_OPERATION;
  }
}

}  // namespace

const nbrk_dev_method _nbrk_time_sync_methods[1] = {reinterpret_cast<nbrk_dev_method>(&Control)};
