// The profile service (Kavren/profile.h).
#include "Kavren/profile.h"

#include <cstdio>
#include <cstring>

#include "Kavren/EndpointAdapter.h"
#include "Kavren/packet.h"
#include "nimbra/abort.h"
#include "nimbra/arch.h"
#include "nimbra/interrupt.h"
#include "nimbra/mmu.h"

namespace {

// Set as the last step of the ProfileService constructor. The free functions below test it for
// null, so an event raised before then is dropped and the timestamp falls back to the plain clock.
ProfileService* g_profile;
// One counter numbers the event, data and flush records of all profilers, so a jump in the numbers
// shows where a full queue dropped records. Relaxed order is enough because just the number has to
// be unique.
uint32_t g_sequence;

// The host's buffer: read offset, write offset and data size stand 64 bytes apart, and records
// start at byte 192. The two offsets count from kHostData, not from the start of the buffer.
constexpr uint32_t kHostRead = 0, kHostWrite = 64, kHostSize = 128, kHostData = 192;

// Both helpers copy bytes instead of casting the pointer, so fields may lie at any alignment.
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// The class bound keeps the lookup inside the masks in use, and the code bound keeps the shift
// below 32. Bit n of a class's mask admits code n: mask 0x5 admits codes 0 and 2.
bool Enabled(const KavrenProfiler* p, uint32_t klass, uint32_t code) {
  return p != nullptr && p->any && klass < p->class_count && code < 32 && (p->masks[klass] >> code & 1) != 0;
}

// Parses all of [from, end) as hex without a prefix; an empty range or any other character fails
// and leaves *out untouched. "1F" gives 1, then 1 << 4 | 15 = 31.
bool ParseHex(const char* from, const char* end, uint32_t* out) {
  if (from == end) return false;
  uint32_t v = 0;
  for (const char* c = from; c != end; ++c) {
    uint32_t d;
    if (*c >= '0' && *c <= '9') {
      d = static_cast<uint32_t>(*c - '0');
    } else if (*c >= 'a' && *c <= 'f') {
      d = static_cast<uint32_t>(*c - 'a' + 10);
    } else if (*c >= 'A' && *c <= 'F') {
      d = static_cast<uint32_t>(*c - 'A' + 10);
    } else {
      return false;
    }
    // Tested before the shift: a value with its top four bits in use would lose them. Leading
    // zeros do not count against the limit.
    if (v > 0x0FFFFFFF) return false;
    v = v << 4 | d;
  }
  *out = v;
  return true;
}

}  // namespace

KavrenProfiler* KAVREN_profiler_for_index(uint32_t index) {
  return g_profile != nullptr ? g_profile->profiler(index) : nullptr;
}

uint64_t KAVREN_profile_timestamp() {
  return g_profile != nullptr ? g_profile->timestamp() : KAVREN_get_current_timestamp();
}

// Answers as many whole words as fit, up to kReadWords, starting at kFirstRead. The request needs
// 8 bytes with a zero second word. With room for 10 bytes it returns two words and sets the length
// to 8; a null output is accepted when the length is 0.
uint32_t KavrenWakeProfile::Read(void* profile, const uint8_t* input, uint64_t input_length, void* output,
                                 uint64_t* output_length) {
  if (input == nullptr || input_length <= 7) {
    KAVREN_ASSERT_LOG("wake_profile", input == nullptr ? 60 : 61, KAVREN_BAD_ARGUMENT);
    return KAVREN_BAD_ARGUMENT;
  }
  if (Get32(input + 4) != 0 || output_length == nullptr || (output == nullptr && *output_length != 0))
    return KAVREN_BAD_ARGUMENT;
  const auto* p = static_cast<const KavrenWakeProfile*>(profile);
  const uint64_t room = *output_length / 4;
  const uint32_t n = room < kReadWords ? static_cast<uint32_t>(room) : kReadWords;
  if (n != 0) std::memcpy(output, p->words + kFirstRead, 4 * n);
  *output_length = 4 * n;
  return KAVREN_OK;
}

// Builds one record: id at byte 0, sequence at 4, timestamp at 8 and up to six argument words from
// 16, which end at byte 40. Unused words stay zero. The profiler is just tested for null here; the
// callers have already checked its masks.
void KAVREN_profile_record(KavrenProfiler* profiler, uint32_t id, uint32_t sequence, uint64_t timestamp,
                           uint32_t count, const uint32_t* arguments) {
  if (count > 6) KAVREN_assert_fail("profile", 202, count);
  if (g_profile == nullptr || profiler == nullptr) return;
  uint8_t r[KAVREN_PROFILE_RECORD] = {};
  Put32(r, id);
  Put32(r + 4, sequence);
  std::memcpy(r + 8, &timestamp, 8);
  for (uint32_t i = 0; i < count; ++i) Put32(r + 16 + 4 * i, arguments[i]);
  g_profile->record(r);
}

// The id packs 6, class, code and 3 from the top byte down: class 2 with code 5 gives 0x06020503.
// The code also travels as the second argument, so it survives whole even though the id keeps its
// low byte alone.
void KAVREN_profile_event6(KavrenProfiler* profiler, uint32_t klass, uint32_t code, uint32_t a, uint32_t c,
                           uint32_t d, uint32_t e, uint32_t g) {
  if (!Enabled(profiler, klass, code)) return;
  const uint32_t args[6] = {a, code, c, d, e, g};
  const uint32_t id = 6u << 24 | (klass & 0xFF) << 16 | (code & 0xFF) << 8 | 3;
  KAVREN_profile_record(profiler, id, __atomic_fetch_add(&g_sequence, 1, __ATOMIC_RELAXED), KAVREN_profile_timestamp(),
                        6, args);
}

// Here the class is the low byte of the code and the event number is the rest, the reverse of
// their order in the id. Code 0x0502 is class 2, event 5, and gives the id 0x0C020503.
void KAVREN_trace_event(uint32_t code, uint32_t a, uint32_t c, uint32_t d, uint32_t e, uint32_t g) {
  KavrenProfiler* profiler = KAVREN_profiler_for_index(KAVREN_TRACE_PROFILER);
  if (!Enabled(profiler, code & 0xFF, code >> 8)) return;
  const uint32_t args[6] = {a, code, c, d, e, g};
  const uint32_t id = (code & 0xFF) << 16 | (code & 0xFF00) | 0xC000003;
  KAVREN_profile_record(profiler, id, __atomic_fetch_add(&g_sequence, 1, __ATOMIC_RELAXED), KAVREN_profile_timestamp(),
                        6, args);
}

// Splits the data over records that share id and value, each with its own sequence number,
// timestamp, chunk length and offset, so a reader can join them again. 50 bytes become chunks of
// 24, 24 and 2 at offsets 0, 24 and 48.
void KAVREN_profile_data(KavrenProfiler* profiler, uint32_t klass, uint32_t code, uint32_t value, const void* data,
                         uint32_t length) {
  if (!Enabled(profiler, klass, code) || g_profile == nullptr) return;
  const uint32_t id = 6u << 24 | (klass & 0xFF) << 16 | (code & 0xFF) << 8 | 1;
  // Whole 24-byte chunks, the last one short; no data is one empty chunk.
  uint32_t offset = 0;
  // The test comes after the body so that a length of 0 still sends one record; the copy is
  // skipped for it, so data may then be null.
  do {
    const uint32_t chunk = length - offset < 24 ? length - offset : 24;
    uint8_t r[KAVREN_PROFILE_RECORD] = {};
    Put32(r, id);
    Put32(r + 4, __atomic_fetch_add(&g_sequence, 1, __ATOMIC_RELAXED));
    const uint64_t now = KAVREN_profile_timestamp();
    std::memcpy(r + 8, &now, 8);
    Put32(r + 16, value);
    const uint16_t cl = static_cast<uint16_t>(chunk), co = static_cast<uint16_t>(offset);
    std::memcpy(r + 20, &cl, 2);
    std::memcpy(r + 22, &co, 2);
    if (chunk != 0) std::memcpy(r + 24, static_cast<const uint8_t*>(data) + offset, chunk);
    g_profile->record(r);
    offset += chunk;
  } while (offset < length);
}

// Marks the listed profilers present and gives them their class count; an index out of range is
// passed over. config is kept as a pointer and read again in init() and connected(), so the text
// must outlive both.
ProfileService::ProfileService(const uint8_t* indices, uint32_t count, const char* config) : config_(config) {
  for (uint32_t i = 0; i < count; ++i) {
    if (indices[i] >= KAVREN_PROFILERS) continue;
    present_[indices[i]] = true;
    slots_[indices[i]].id = indices[i];
    slots_[indices[i]].class_count = KAVREN_PROFILE_CLASSES;
  }
  // Published after the slots are filled, since from here on the free functions use them.
  g_profile = this;
}

// The queue keeps the newest records: a full queue drops the oldest.
void ProfileService::record(const uint8_t (&bytes)[KAVREN_PROFILE_RECORD]) {
  constexpr uint32_t kSlots = sizeof queue_ / KAVREN_PROFILE_RECORD;
  // Interrupts stay off while head_ and count_ change, because records can also come from
  // interrupt context. The oldest record sits at head_ and the next free slot is head_ + count_,
  // modulo the slot count.
  const uint32_t irq = NBRK_disable_interrupts();
  if (count_ == kSlots) {
    head_ = (head_ + 1) % kSlots;
    --count_;
  }
  std::memcpy(queue_ + ((head_ + count_) % kSlots) * KAVREN_PROFILE_RECORD, bytes, KAVREN_PROFILE_RECORD);
  ++count_;
  // Decided while the count is still protected, but acted on after interrupts are back. Outside
  // thread context no push is requested; the record waits for a later one.
  const bool over = count_ > threshold_;
  NBRK_restore_interrupts(irq);
  if (over && host_ != nullptr && NBRK_arch_in_thread_context()) requestPush();
}

// Time since the offset that powerStateChanged() keeps; while that is 0, this is the plain clock.
uint64_t ProfileService::timestamp() const {
  const uint64_t now = KAVREN_get_current_timestamp();
  return now - __atomic_load_n(&offset_, __ATOMIC_RELAXED);
}

// State 16 makes the present moment the new zero of the profile clock, and state 9 goes back to
// the plain clock. Other states leave the offset alone.
void ProfileService::powerStateChanged(uint32_t state) {
  if (state == 16) __atomic_store_n(&offset_, KAVREN_get_current_timestamp(), __ATOMIC_RELAXED);
  if (state == 9) __atomic_store_n(&offset_, 0, __ATOMIC_RELAXED);
}

void ProfileService::PowerChanged(void* service, uint32_t state) {
  static_cast<ProfileService*>(service)->powerStateChanged(state);
}

uint32_t ProfileService::PanicAction(void*) { NBRK_abort("profiler panic"); }

// The owner is handed back as the first argument of the command, so it must live as long as the
// command is set. An index without a profiler is ignored.
void ProfileService::setCommand(uint32_t index, KavrenProfilerCommand command, void* owner) {
  if (KavrenProfiler* p = profiler(index)) {
    p->command = command;
    p->owner = owner;
  }
}

// The push source is initialised and added to the loop first, then the power notifier; if that is
// refused, init stops before the masks are touched. The threshold starts at half the queue, until
// a host buffer is attached.
uint32_t ProfileService::init(RunLoop* loop) {
  loop_ = loop;
  DRAMRunLoopEventSource::init(&push_, &PushAction, this);
  RunLoop::addEventSource(loop, &push_.source.base);
  if (NBRK_power_register_notifier(&power_, &PowerChanged, this) != NBRK_ST_OK) return KAVREN_ERROR;
  RunLoopEventSource::init(&panic_, &PanicAction, this);
  RunLoop::addEventSource(loop, &panic_.base);
  RunLoopEventSource::enable(&panic_, true);
  threshold_ = sizeof queue_ / KAVREN_PROFILE_RECORD / 2;
  // First of two passes over the same text: items with a "+" take effect now, the others in
  // connected().
  applyText(config_, true);
  return KAVRENService::init(loop);
}

// Applies the items without "+" and prepares the deadline timer, which is started later through
// property 210.
void ProfileService::connected(RunLoop* loop) {
  if (endpoint_ != nullptr) KAVREN_service_unregister_device_callback(row_, endpoint_, endpoint_);
  uint32_t n = 0;
  for (bool p : present_) n += p;
  KAVREN_log(1, "ProfileService", 128, "ProfileService ready; num-profilers=%d [thr=%d, size=%d]", n, threshold_,
             static_cast<uint32_t>(sizeof queue_));
  KAVREN_log(1, "ProfileService", 129, "ProfileService cfg=%s", config_);
  applyText(config_, false);
  TimerRunLoopEventSource::initTimer(&deadline_timer_, &DeadlineFired, this);
  RunLoop::addEventSource(loop, &deadline_timer_.source.base);
}

// The deadline is cleared before the flush, so property 210 reads 0 from then on.
void ProfileService::DeadlineFired(void* service, RunLoopEventSource*) {
  auto* s = static_cast<ProfileService*>(service);
  s->deadline_ = ~uint64_t{0};
  s->flush();
}

// No deadline, and no timer left to flush for one.
void ProfileService::removeDeadline() {
  TimerRunLoopEventSource::stop(&deadline_timer_);
  deadline_ = ~uint64_t{0};
}

// One entry is four words: index, class, mode, mask. Mode 0 sets the mask of a class, 1 clears it,
// and 2 clears all classes of the profiler without looking at the class word.
uint32_t ProfileService::configure(const uint8_t* c) {
  const uint32_t index = Get32(c), klass = Get32(c + 4), mode = Get32(c + 8), mask = Get32(c + 12);
  KavrenProfiler* p = profiler(index);
  if (p == nullptr) return KAVREN_UNSUPPORTED;
  switch (mode) {
    case 0:
      if (klass >= p->class_count) return KAVREN_BAD_ARGUMENT;
      p->masks[klass] = mask;
      break;
    case 1:
      if (klass >= p->class_count) return KAVREN_BAD_ARGUMENT;
      p->masks[klass] = 0;
      break;
    case 2:
      std::memset(p->masks, 0, sizeof p->masks);
      break;
    default:
      return KAVREN_BAD_ARGUMENT;
  }
  // any is worked out again from all masks after each change, since Enabled() relies on it to turn
  // events away early.
  p->any = false;
  for (uint32_t i = 0; i < p->class_count; ++i) p->any |= p->masks[i] != 0;
  return KAVREN_OK;
}

// Items "[+]index:class:mask" in hex, comma separated; a malformed item
// clears every profiler and fails the whole text.
uint32_t ProfileService::applyText(const char* text, bool plus) {
  // No text counts as success and changes nothing.
  if (text == nullptr) return KAVREN_OK;
  const char* item = text;
  while (*item != 0) {
    const char* end = item;
    while (*end != 0 && *end != ',') ++end;
    const bool is_plus = *item == '+';
    const char* f = is_plus ? item + 1 : item;
    const char* c1 = f;
    while (c1 != end && *c1 != ':') ++c1;
    const char* c2 = c1 == end ? end : c1 + 1;
    while (c2 != end && *c2 != ':') ++c2;
    uint32_t v[3];
    // An item may be at most 63 characters long and needs both colons. "+0:1:ff" gives index 0,
    // class 1, mask 0xFF. The check covers items of either kind, so a bad one fails the pass that
    // would have skipped it.
    const bool ok = end - item <= 63 && c1 != end && c2 != end && ParseHex(f, c1, &v[0]) &&
                    ParseHex(c1 + 1, c2, &v[1]) && ParseHex(c2 + 1, end, &v[2]);
    if (!ok) {
      KAVREN_ASSERT_LOG("ProfileService", 256, 0);
      KAVREN_ASSERT_LOG("ProfileService", 202, 0);
      for (KavrenProfiler& p : slots_) {
        std::memset(p.masks, 0, sizeof p.masks);
        p.any = false;
      }
      return KAVREN_ERROR;
    }
    // The mode word stays zero, which configure() takes as "set the mask". Its result is not used,
    // so an item for an absent profiler is passed over and the next one still applies.
    if (is_plus == plus) {
      uint8_t c[KAVREN_PROFILE_CONFIG] = {};
      Put32(c, v[0]);
      Put32(c + 4, v[1]);
      Put32(c + 12, v[2]);
      configure(c);
    }
    // A comma at the very end of the text is accepted, but an empty item between two commas fails
    // the check above.
    item = *end == ',' ? end + 1 : end;
  }
  return KAVREN_OK;
}

// With clear_on_flush_ set, the queued records are thrown away first. The zero-id record is added
// afterwards, so it is the newest in the queue and tells the reader that a flush took place.
void ProfileService::flush() {
  if (clear_on_flush_ != 0) {
    const uint32_t irq = NBRK_disable_interrupts();
    head_ = count_ = 0;
    NBRK_restore_interrupts(irq);
  }
  const uint32_t none[1] = {0};
  KAVREN_profile_record(&slots_[0], 0, __atomic_fetch_add(&g_sequence, 1, __ATOMIC_RELAXED), KAVREN_profile_timestamp(),
                        0, none);
  requestPush();
}

// Goes through the DRAM source, so push() runs from its action, with host memory held. Requests
// made while one is under way are merged by that source.
void ProfileService::requestPush() {
  if (host_ == nullptr) return;
  DRAMRunLoopEventSource::request(&push_);
}

uint32_t ProfileService::PushAction(void* service) { return static_cast<ProfileService*>(service)->push(); }

// Copies the queue into the host's buffer. The host writes the read
// offset and the data size: a size the mapping cannot hold, or one that
// is not whole records, and a read offset outside the data, are not
// followed; the records stay queued for a buffer that makes sense.
uint32_t ProfileService::push() {
  if (host_ == nullptr) return 0;
  // The host changes the read offset and size behind the cache, so the header lines are dropped
  // before they are read.
  NBRK_dcache_invalidate(reinterpret_cast<uintptr_t>(host_), kHostData);
  const uint32_t size = Get32(host_ + kHostSize);
  const uint32_t read = Get32(host_ + kHostRead);
  uint32_t write = Get32(host_ + kHostWrite);
  // The subtraction cannot wrap, because attaching refuses sizes up to kHostData. Whole-record
  // offsets below a whole-record size keep each copy inside the data area.
  if (size == 0 || size > host_size_ - kHostData || size % KAVREN_PROFILE_RECORD != 0 || read >= size ||
      read % KAVREN_PROFILE_RECORD != 0 || write >= size || write % KAVREN_PROFILE_RECORD != 0) {
    KAVREN_log(3, "profile_queue", 90, "host buffer refused: size=%u read=%u", size, read);
    return 0;
  }
  constexpr uint32_t kSlots = sizeof queue_ / KAVREN_PROFILE_RECORD;
  uint32_t moved = 0;
  const uint32_t irq = NBRK_disable_interrupts();
  // With room for four records, read at 0 and write at the third slot, one record is copied; the
  // following step would land on read, and equal offsets have to mean empty.
  while (count_ != 0) {
    const uint32_t next = (write + KAVREN_PROFILE_RECORD) % size;
    if (next == read) break;  // the ring of records never fills completely
    std::memcpy(host_ + kHostData + write, queue_ + head_ * KAVREN_PROFILE_RECORD, KAVREN_PROFILE_RECORD);
    head_ = (head_ + 1) % kSlots;
    --count_;
    write = next;
    ++moved;
  }
  NBRK_restore_interrupts(irq);
  Put32(host_ + kHostWrite, write);
  // The records are cleaned to memory before the write offset, so a host that sees the new offset
  // also finds the data it points past.
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(host_ + kHostData), size);
  NBRK_cache_clean(reinterpret_cast<uintptr_t>(host_ + kHostWrite), 4);
  uint8_t r[KAVREN_PROFILE_RECORD] = {};
  Put32(r, KAVREN_PROFILE_PUSHED_ID);
  const uint64_t now = KAVREN_get_current_timestamp();
  std::memcpy(r + 8, &now, 8);
  // The notice carries the number of records moved, and it is sent even when that is 0.
  Put32(r + 16, moved);
  kavren_packet_header h{};
  h.length = KAVREN_PROFILE_RECORD;
  h.version = KAVREN_PACKET_VERSION;
  h.type = KAVREN_TYPE_PROFILE_PUSHED;
  std::memcpy(h.timestamp, &now, 8);
  const kavren_iovec buffers[2] = {{&h, sizeof h}, {r, sizeof r}};
  if (endpoint_ != nullptr) KAVREN_endpoint_send(endpoint_, row_, buffers, 2);
  return 0;
}

uint32_t ProfileService::getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) {
  auto* out = static_cast<uint8_t*>(output);
  const uint64_t room = output_length != nullptr ? *output_length : 0;
  // Shared by the 4-byte answers: a null output or too little room is refused before anything is
  // written.
  auto u32 = [&](uint32_t v) {
    if (out == nullptr || room < 4) return KAVREN_BAD_ARGUMENT;
    Put32(out, v);
    *output_length = 4;
    return KAVREN_OK;
  };
  switch (key) {
    case 208: {
      uint64_t n = 0;
      for (uint32_t i = 0; i < KAVREN_PROFILERS; ++i) {
        // Writes one entry for each non-zero mask, in the form configure() takes, so the answer
        // can be set again as it stands. Entries that no longer fit are left out and the length
        // tells how much was written.
        for (uint32_t k = 0; present_[i] && k < slots_[i].class_count; ++k) {
          if (slots_[i].masks[k] == 0) continue;
          if (n + KAVREN_PROFILE_CONFIG > room) break;
          uint8_t* c = out + n;
          std::memset(c, 0, KAVREN_PROFILE_CONFIG);
          Put32(c, i);
          Put32(c + 4, k);
          Put32(c + 12, slots_[i].masks[k]);
          n += KAVREN_PROFILE_CONFIG;
        }
      }
      *output_length = n;
      return KAVREN_OK;
    }
    case 209: {
      if (room < KAVREN_PROFILE_RECORD) {
        KAVREN_ASSERT_LOG("ProfileService", 445, KAVREN_BAD_ARGUMENT);
        return KAVREN_BAD_ARGUMENT;
      }
      constexpr uint32_t kSlots = sizeof queue_ / KAVREN_PROFILE_RECORD;
      uint64_t n = 0;
      const uint32_t irq = NBRK_disable_interrupts();
      // Reading takes the records off the queue, oldest first, so they will not be pushed to the
      // host as well. A part of a record is not returned.
      while (count_ != 0 && n + KAVREN_PROFILE_RECORD <= room) {
        std::memcpy(out + n, queue_ + head_ * KAVREN_PROFILE_RECORD, KAVREN_PROFILE_RECORD);
        head_ = (head_ + 1) % kSlots;
        --count_;
        n += KAVREN_PROFILE_RECORD;
      }
      NBRK_restore_interrupts(irq);
      *output_length = n;
      return KAVREN_OK;
    }
    case 210: {
      // All ones in deadline_ mean none is set. A deadline already past, whose timer has not been
      // handled yet, answers 0xFFFFFFFF, to keep it apart from 0 for no deadline.
      if (deadline_ == ~uint64_t{0}) return u32(0);
      const uint64_t now = KAVREN_get_current_timestamp();
      return u32(now >= deadline_ ? 0xFFFFFFFF : static_cast<uint32_t>(deadline_ - now));
    }
    case 212:
      return u32(host_ != nullptr ? 1 : 0);
    case 213:
      return u32(enable_);
    case 214:
      return u32(__atomic_load_n(&g_sequence, __ATOMIC_RELAXED));
    default:
      return KAVRENService::getProperty(key, output, output_length, client);
  }
}

uint32_t ProfileService::setProperty(uint32_t key, const void* value, uint64_t length, void* client) {
  const auto* v = static_cast<const uint8_t*>(value);
  switch (key) {
    case 208: {
      if (length % KAVREN_PROFILE_CONFIG != 0) return KAVREN_BAD_ARGUMENT;
      // All indices are checked before the first entry is applied, so an index out of range
      // changes nothing. An absent profiler is reported later and does not stop the rest; a bad
      // class or mode does, with earlier entries in place.
      for (uint64_t at = 0; at < length; at += KAVREN_PROFILE_CONFIG) {
        if (Get32(v + at) >= KAVREN_PROFILERS) {
          KAVREN_ASSERT_LOG("ProfileService", 357, KAVREN_BAD_ARGUMENT);
          return KAVREN_BAD_ARGUMENT;
        }
      }
      uint32_t result = KAVREN_OK;
      for (uint64_t at = 0; at < length; at += KAVREN_PROFILE_CONFIG) {
        const uint32_t st = configure(v + at);
        if (st == KAVREN_BAD_ARGUMENT) return st;
        if (st != KAVREN_OK) {
          KAVREN_log(3, "ProfileService", 373, "Configuring profiler %d failed", Get32(v + at));
          result = KAVREN_UNSUPPORTED;
        }
      }
      return result;
    }
    case 210: {
      if (length != 4) return KAVREN_BAD_ARGUMENT;
      const uint32_t duration = Get32(v);
      // The old deadline goes first, so a new duration replaces it and a duration of 0 just
      // cancels.
      removeDeadline();
      if (duration == 0) return KAVREN_OK;
      deadline_ = KAVREN_get_current_timestamp() + duration;
      deadline_timer_.interval = duration;
      deadline_timer_.periodic = false;
      TimerRunLoopEventSource::start(&deadline_timer_);
      return KAVREN_OK;
    }
    case 212: {
      if (length != 16) return KAVREN_BAD_ARGUMENT;
      const uint32_t attach = Get32(v), size = Get32(v + 4);
      uint64_t physical;
      std::memcpy(&physical, v + 8, 8);
      const KavrenHostMemory* memory = KAVREN_host_memory();
      const bool attached = host_ != nullptr;
      // An existing mapping is given up before the new one is tried, so a failed attach leaves the
      // service without a buffer.
      if (attached) {
        memory->unmap(host_mapping_);
        host_ = nullptr;
        host_mapping_ = 0;
        host_size_ = 0;
      }
      if (attached || attach == 0) removeDeadline();
      if (attach == 0) return KAVREN_OK;
      // Rounds the size up to whole pages: one byte over a page maps two. push() checks the host's
      // data size against this rounded size.
      const uint64_t mapped = (uint64_t{size} + NBRK_MMU_PAGE - 1) / NBRK_MMU_PAGE * NBRK_MMU_PAGE;
      if (size <= kHostData || memory == nullptr || memory->map(physical, mapped, &host_, &host_mapping_) != KAVREN_OK) {
        KAVREN_ASSERT_LOG("profile_queue", size <= kHostData ? 26 : 29, KAVREN_ERROR);
        host_ = nullptr;
        return KAVREN_ERROR;
      }
      host_size_ = mapped;
      // A push is asked for once the queue holds more than half of what the host can take, or half
      // of the queue if that is less. With room for 100 host records, the limit is at most 50.
      const uint32_t data_records = static_cast<uint32_t>((host_size_ - kHostData) / (2 * KAVREN_PROFILE_RECORD));
      const uint32_t half = sizeof queue_ / KAVREN_PROFILE_RECORD / 2;
      threshold_ = data_records < half ? data_records : half;
      return KAVREN_OK;
    }
    case 213:
      if (length != 4) return KAVREN_BAD_ARGUMENT;
      enable_ = Get32(v);
      return KAVREN_OK;
    default:
      return KAVRENService::setProperty(key, value, length, client);
  }
}

uint32_t ProfileService::handleCommand(uint32_t operation, const void* input, uint64_t input_length, void* output,
                                       uint64_t* output_length) {
  const auto* in = static_cast<const uint8_t*>(input);
  switch (operation) {
    case ' ':
    {
      if (input_length < 8 || Get32(in) >= KAVREN_PROFILERS) return KAVREN_BAD_ARGUMENT;
      // The first word selects the profiler; the command then gets the whole input, index
      // included.
      KavrenProfiler* p = profiler(Get32(in));
      if (p == nullptr) return KAVREN_NOT_FOUND;
      if (p->command == nullptr) return KAVREN_UNSUPPORTED;  // a profiler without commands of its own
      return p->command(p->owner, in, input_length, output, output_length);
    }
    case '!':
      // All masks are cleared before the flush, so the zero-id record follows the last events that
      // got through.
      for (KavrenProfiler& p : slots_) {
        std::memset(p.masks, 0, sizeof p.masks);
        p.any = false;
      }
      flush();
      *output_length = 0;
      return KAVREN_OK;
    case '"':
      flush();
      *output_length = 0;
      return KAVREN_OK;
    case '#':
      requestPush();
      *output_length = 0;
      return KAVREN_OK;
    case '$':
      return getProperty(208, output, output_length, nullptr);
    case '%': {
      // applyText() walks to a zero byte, so the input must end in one.
      if (input_length == 0 || in[input_length - 1] != 0) return KAVREN_BAD_ARGUMENT;
      // Clearing first makes the text replace the old masks. Items with "+" are checked for form
      // but not applied here.
      for (KavrenProfiler& p : slots_) {
        std::memset(p.masks, 0, sizeof p.masks);
        p.any = false;
      }
      *output_length = 0;
      return applyText(reinterpret_cast<const char*>(in), false) == KAVREN_OK ? KAVREN_OK : KAVREN_ERROR;
    }
    case '&': {
      if (input_length < 4) return KAVREN_BAD_ARGUMENT;
      const uint32_t keep = Get32(in);
      constexpr uint32_t kSlots = sizeof queue_ / KAVREN_PROFILE_RECORD;
      const uint32_t irq = NBRK_disable_interrupts();
      // Drops from the oldest end until keep records are left: with 10 queued and keep 3, the
      // newest 3 stay. A larger keep changes nothing.
      while (count_ > keep) {
        head_ = (head_ + 1) % kSlots;
        --count_;
      }
      NBRK_restore_interrupts(irq);
      *output_length = 0;
      return KAVREN_OK;
    }
    default:
      return KAVRENService::handleCommand(operation, input, input_length, output, output_length);
  }
}
