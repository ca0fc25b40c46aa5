// The host driver's side of a Nimbra image's diagnostics endpoints.
#include "host/nimbra/diagnostics_host.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>

namespace host::nimbra {
namespace {

// Answers an image's messages on endpoints 1 to 4: it hands out buffers from the driver's shared
// memory, decodes what the image then writes there and prints the exchange line by line. After
// Serve, messages arrive either through handlers set in the driver (host clock) or through one
// polling thread per endpoint. Both ways lead to Handle, which holds mutex_ while HandleLocked
// picks the endpoint's method and then wakes the waits. That mutex guards the buffer addresses,
// the counters and the kdebug state, so the per-endpoint methods expect it held. Stop must end the
// serving before the object goes away.
constexpr uint64_t kAddressBits = (uint64_t{1} << 44) - 1;
constexpr uint64_t kBufferWordUnit4K = uint64_t{1} << 52;
constexpr uint64_t kReportsSize = 0x4000;
// kIorWanted equals BufferWord(0, kReportsSize): 0x4000 bytes are 4 units, 4 << 44 gives
// 0x0000400000000000, and the unit bit adds 0x0010000000000000.
constexpr uint64_t kIorWanted = 0x0010400000000000, kIorReady = 0x00C0000000000000;
constexpr uint64_t kIorReportAdded = 0x0080000000000000;
// A serving thread looks at serving_ once per poll, so this also sets about how long Stop waits
// for an idle one.
constexpr std::chrono::milliseconds kServePoll{50};

// A buffer word: the physical address, the size in 4 KB units.
uint64_t BufferWord(uint64_t physical, uint64_t size) {
  // The size is rounded up to whole units: 0x4001 bytes become 5 units.
  return physical | ((size + 0xFFF) / 0x1000) << 44 | kBufferWordUnit4K;
}
uint64_t BufferSize(uint64_t word) {
  const uint64_t units = (word >> 44) & 0xFF;
  // A unit field of 2 counts in megabytes, other values in 4 KB: 0x0020200000000000 is 2 MB,
  // 0x0010400000000000 is 16 KB.
  return ((word >> 52) & 3) == 2 ? units << 20 : units << 12;
}

std::string Hex(uint64_t v) {
  char s[24];
  snprintf(s, sizeof s, "0x%016" PRIx64, v);
  return s;
}

std::string Line(const char* who, uint32_t endpoint, uint64_t message, const std::string& what) {
  return std::string(who) + " ep " + std::to_string(endpoint) + " " + Hex(message) + "  " + what;
}

std::string CountedRecords(const std::vector<KdebugRecord>& records) {
  // The map keeps the codes sorted, so the line lists them by code and not by arrival, for example
  // "0x81000010 x3".
  std::map<uint32_t, int> counts;
  for (const KdebugRecord& r : records) ++counts[r.code];
  std::string s;
  for (const auto& [code, n] : counts) {
    char part[40];
    snprintf(part, sizeof part, "%s0x%08x x%d", s.empty() ? "" : ", ", code, n);
    s += part;
  }
  return s;
}

}  // namespace

DiagnosticsHost::DiagnosticsHost(HostDriver& driver, Print print)
    : driver_(driver),
      print_(std::move(print)),
      kdebug_(
          [this](uint64_t physical, void* out, size_t length) {
            Reply r = driver_.ReadMemoryRemote(physical, static_cast<uint32_t>(length));
            // A short reply counts as a failure, so the caller gets the full length or nothing.
            if (!r.ok() || r.data.size() != length) return false;
            memcpy(out, r.data.data(), length);
            return true;
          },
          [this](uint64_t size, uint8_t fill) -> std::optional<uint64_t> {
            const std::optional<uint64_t> at = driver_.AllocShared(size);
            // The fill is written before the address is returned, so the image cannot be told of
            // memory that still lacks its starting content.
            if (at && !driver_.WriteShared(*at, std::vector<uint8_t>(size, fill).data(), size)) return std::nullopt;
            return at;
          }) {}

// The threads and the driver's handlers hold this pointer, so they must be gone before the members
// are destroyed.
DiagnosticsHost::~DiagnosticsHost() { Stop(); }

// Printing and sending share one lock, which keeps the transcript in the order of the sends and
// out of the middle of a handler's lines.
void DiagnosticsHost::Send(uint32_t endpoint, uint64_t message, const std::string& what) {
  std::lock_guard lock(mutex_);
  print_(Line("host   >", endpoint, message, what));
  driver_.SendMessage(endpoint, message);
}

void DiagnosticsHost::Show(uint32_t endpoint, uint64_t message, const std::string& what) {
  std::lock_guard lock(mutex_);
  print_(Line("image  >", endpoint, message, what));
}

bool DiagnosticsHost::Handle(uint32_t endpoint, uint64_t message) {
  std::lock_guard lock(mutex_);
  return HandleLocked(endpoint, message);
}

// The caller holds mutex_. An endpoint outside 1 to 4 gives false and wakes nobody.
bool DiagnosticsHost::HandleLocked(uint32_t endpoint, uint64_t m) {
  switch (endpoint) {
    case 1: CrashLogMessage(m); break;
    case 2: Syslog(m); break;
    case 3: Kdebug(m); break;
    case 4: IoReporting(m); break;
    default: return false;
  }
  // Reached even when a handler returns early; the waits check their own counters again, so a
  // needless wake does no harm.
  changed_.notify_all();
  return true;
}

void DiagnosticsHost::Serve() {
  std::lock_guard lock(mutex_);
  // A second call while serving would otherwise start a second set of threads on the same
  // endpoints.
  if (serving_) return;
  serving_ = true;
  if (driver_.host_clock()) {
    // On the host's clock the endpoints are answered by whichever thread
    // waits in the driver, in the order the messages came.
    for (uint32_t endpoint = 1; endpoint <= 4; ++endpoint)
      driver_.SetMessageHandler(endpoint, [this, endpoint](uint64_t m) { Handle(endpoint, m); });
    return;
  }
  for (uint32_t endpoint = 1; endpoint <= 4; ++endpoint) {
    servers_.emplace_back([this, endpoint] {
      for (;;) {
        {
          // Held just for the check: WaitMessage below runs without the lock, so an idle endpoint
          // does not hold up the others.
          std::lock_guard l(mutex_);
          if (!serving_) return;
        }
        // The start time tells two empty results apart: one after the full 50 ms is a plain
        // timeout, an earlier one means the link is closed.
        const auto start = std::chrono::steady_clock::now();
        std::optional<Event> e = driver_.WaitMessage(kServePoll, endpoint);
        if (e) {
          Handle(endpoint, e->payload);
        } else if (std::chrono::steady_clock::now() - start < kServePoll) {
          changed_.notify_all();  // the link closed: nothing more will come, the waits below end
          // On a closed link WaitMessage returns at once, so without this sleep the loop would
          // spin until Stop.
          std::this_thread::sleep_for(kServePoll);
        }
      }
    });
  }
}

void DiagnosticsHost::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (serving_ && driver_.host_clock())
      for (uint32_t endpoint = 1; endpoint <= 4; ++endpoint) driver_.SetMessageHandler(endpoint, nullptr);
    serving_ = false;
  }
  // Joined after the lock is released, because each thread needs mutex_ to see that serving_ is
  // false. A repeated Stop finds the list empty.
  for (std::thread& t : servers_) t.join();
  servers_.clear();
}

// A buffer word with no address asks for a buffer of its size (kept from
// one power-up to the next when large enough); one with an address says a
// crash log is ready in it.
void DiagnosticsHost::CrashLogMessage(uint64_t m) {
  if ((m & kAddressBits) != 0) {
    ++crash_logs_;
    print_(Line("image  >", 1, m, "crash log: log ready"));
    return;
  }
  const uint64_t size = BufferSize(m);
  print_(Line("image  >", 1, m, "crash log: buffer of " + std::to_string(size) + " bytes wanted"));
  if (crash_ == 0 || size > crash_size_) {
    // The new buffer is taken before the old one is freed, so when there is no memory the old
    // buffer and its size stay valid and the image gets no answer.
    const std::optional<uint64_t> at = driver_.AllocShared(size);
    if (!at) return print_("host   : no shared memory for a crash log of " + std::to_string(size) + " bytes");
    if (crash_ != 0) driver_.FreeShared(crash_);
    crash_ = *at;
    crash_size_ = size;
  }
  // The word carries the size of the buffer kept, which may exceed the request: with 0x4000 bytes
  // kept, a request for 0x1000 is answered with 4 units.
  print_(Line("host   >", 1, BufferWord(crash_, crash_size_), "crash log: buffer at " + Hex(crash_)));
  driver_.SendMessage(1, BufferWord(crash_, crash_size_));
}

void DiagnosticsHost::Syslog(uint64_t m) {
  const uint32_t kind = m >> 54 & 3;
  if (kind == 2) {
    // Entry count and text width are 24-bit fields: 0x0080000050000002 means 2 entries with 80
    // bytes of text each. Their product further down therefore fits in 64 bits.
    ring_entries_ = static_cast<uint32_t>(m & 0xFFFFFF);
    ring_text_ = static_cast<uint32_t>(m >> 24 & 0xFFFFFF);
    print_(Line("image  >", 2, m,
                "syslog: ring of " + std::to_string(ring_entries_) + " entries, text " + std::to_string(ring_text_)));
  } else if (kind == 0) {
    // A request that names no size gets one page.
    const uint64_t size = BufferSize(m) == 0 ? 0x1000 : BufferSize(m);
    print_(Line("image  >", 2, m, "syslog: ring wanted"));
    if (ring_ == 0 || size > ring_size_) {
      const std::optional<uint64_t> at = driver_.AllocShared(size);
      if (!at) return print_("host   : no shared memory for a syslog ring of " + std::to_string(size) + " bytes");
      ring_ = *at;
      ring_size_ = size;
    }
    print_(Line("host   >", 2, ring_, "syslog: ring at " + Hex(ring_)));
    // The answer is the bare address, without the size and unit bits the crash-log answer has.
    driver_.SendMessage(2, ring_);
  } else {
    const uint32_t index = static_cast<uint32_t>(m);
    // Only the ring the host gave is read, whatever geometry the image says;
    // with no ring, or one of no entries, nothing is read and the entry is
    // out of the ring.
    std::vector<uint8_t> bytes(std::min<uint64_t>(uint64_t{ring_entries_} * (32 + ring_text_), ring_size_));
    if (!bytes.empty()) driver_.ReadShared(ring_, bytes.data(), bytes.size());
    SyslogEntry e;
    const bool ok = DecodeSyslogEntry(bytes.data(), bytes.size(), ring_entries_, ring_text_, index, &e);
    print_(Line("image  >", 2, m, "syslog " + std::to_string(index) + ": " + (ok ? FormatSyslogEntry(e) : "(out of the ring)")));
    // The entry is acknowledged by index even when it could not be read.
    driver_.SendMessage(2, uint64_t{1} << 54 | index);
  }
}

// The ring is read over the link after each notice; the records are
// shown and consumed. An image that asks for memory gets it from the
// host's shared allocation.
void DiagnosticsHost::Kdebug(uint64_t m) {
  print_(Line("image  >", 3, m, "kdebug: " + FormatKdebugMessage(m)));
  std::vector<KdebugRecord> records;
  std::string error;
  // Take gives the answers to send; a notice it cannot read gives an error and no answer.
  const std::vector<uint64_t> answers = kdebug_.Take(m, &records, &error);
  if (!error.empty()) print_("host   : kdebug: " + error);
  if (trace_each_) {
    for (const KdebugRecord& r : records) print_("  trace " + FormatKdebugRecord(r));
  } else if (!records.empty()) {
    print_("  trace " + CountedRecords(records));
  }
  for (const uint64_t answer : answers) {
    std::string what = FormatKdebugHostMessage(answer);
    // Kind 3 reports the consumed index, so just the notices whose records were read are counted.
    // With two records, 0x0003000000000002 prints as "2 records read, consumed up to 2".
    if ((answer >> 48) == 3) {
      ++trace_notices_;
      what = std::to_string(records.size()) + (records.size() == 1 ? " record" : " records") + " read, " + what;
    }
    print_(Line("host   >", 3, answer, "kdebug: " + what));
    driver_.SendMessage(3, answer);
  }
}

void DiagnosticsHost::IoReporting(uint64_t m) {
  if (m == kIorWanted) {
    print_(Line("image  >", 4, m, "ioreporting: buffer of 16384 bytes wanted"));
    // Allocated once; a later request is answered with the same buffer.
    if (ior_ == 0) {
      const std::optional<uint64_t> at = driver_.AllocShared(kReportsSize);
      if (!at) return print_("host   : no shared memory for the I/O-reporting buffer");
      ior_ = *at;
    }
    print_(Line("host   >", 4, BufferWord(ior_, kReportsSize), "ioreporting: buffer at " + Hex(ior_)));
    driver_.SendMessage(4, BufferWord(ior_, kReportsSize));
  } else if (m == kIorReady) {
    print_(Line("image  >", 4, m, "ioreporting: buffer initialised"));
  } else if (m == kIorReportAdded) {
    print_(Line("image  >", 4, m, "ioreporting: report added"));
    // The notice is acknowledged by sending the same word back.
    driver_.SendMessage(4, m);
  } else {
    print_(Line("image  >", 4, m, "ioreporting: refreshed"));
  }
}

bool DiagnosticsHost::ReadCrashLog(CrashLog* log, std::string* error) {
  std::lock_guard lock(mutex_);
  if (crash_ == 0) {
    *error = "no crash-log buffer";
    return false;
  }
  // The buffer is copied out first, so the decoder works on bytes that no longer change. No check
  // is made that the image has announced a log.
  std::vector<uint8_t> bytes(crash_size_);
  driver_.ReadShared(crash_, bytes.data(), bytes.size());
  return DecodeCrashLog(bytes.data(), bytes.size(), log, error);
}

// False also when there is no buffer yet, so false alone does not show that a log was written.
bool DiagnosticsHost::CrashBufferBlank() {
  std::lock_guard lock(mutex_);
  if (crash_ == 0) return false;
  std::vector<uint8_t> bytes(crash_size_);
  driver_.ReadShared(crash_, bytes.data(), bytes.size());
  for (uint8_t b : bytes)
    if (b != 0xEF) return false;
  return true;
}

// The count is a total since construction: after one log, waiting for 1 returns at once and the
// next log needs 2. On the host's clock the wait goes through the driver, whose waiting thread
// runs the handlers, and mutex_ stays free for them.
bool DiagnosticsHost::WaitCrashLogs(uint32_t count, std::chrono::milliseconds patience) {
  if (driver_.host_clock()) return driver_.WaitUntil([&] { return crash_logs() >= count; }, patience);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, patience, [&] { return crash_logs_ >= count || driver_.closed(); });
  // The wait also ends on timeout or a closed link, so the count decides the result.
  return crash_logs_ >= count;
}

uint32_t DiagnosticsHost::crash_logs() {
  std::lock_guard lock(mutex_);
  return crash_logs_;
}

bool DiagnosticsHost::ReadReports(IoReportingBuffer* buffer, std::string* error) {
  std::lock_guard lock(mutex_);
  if (ior_ == 0) {
    *error = "no I/O-reporting buffer";
    return false;
  }
  std::vector<uint8_t> bytes(kReportsSize);
  driver_.ReadShared(ior_, bytes.data(), bytes.size());
  return DecodeIoReporting(bytes.data(), bytes.size(), buffer, error);
}

void DiagnosticsHost::DescribeTrace() { Send(3, KdebugHost::Describe(), "kdebug: describe the ring"); }
void DiagnosticsHost::TraceReady() { Send(3, KdebugHost::Ready(), "kdebug: host ready"); }

void DiagnosticsHost::ResetTrace() {
  std::lock_guard lock(mutex_);
  // The consumed index and the message change hands under one lock, so no notice is handled
  // between the two.
  const uint64_t m = kdebug_.Reset();
  print_(Line("host   >", 3, m, "kdebug: reset the ring"));
  driver_.SendMessage(3, m);
}

void DiagnosticsHost::SetTraceClass(uint32_t code, bool on) {
  uint64_t at;
  {
    std::lock_guard lock(mutex_);
    at = kdebug_.FilterByte(code);
  }
  // Done without the lock, so endpoint messages can be handled while the link read is under way.
  Reply r = driver_.ReadMemoryRemote(at, 1);
  if (!r.ok() || r.data.size() != 1) {
    std::lock_guard lock(mutex_);
    print_("host   : kdebug filter at " + Hex(at) + " not readable: " + r.error());
    return;
  }
  const uint8_t bit = KdebugHost::FilterBit(code);
  // One filter byte holds eight classes, so the other seven bits are kept: switching off bit 3
  // turns 0xFF into 0xF7.
  const uint8_t byte = on ? r.data[0] | bit : r.data[0] & ~bit;
  driver_.WriteMemoryRemote(at, &byte, 1);
  char what[64];
  snprintf(what, sizeof what, "kdebug: class of %08x %s", code, on ? "on" : "off");
  // Sent after the write, so the image hears of the change once the byte has been sent.
  Send(3, KdebugHost::FilterChanged(), what);
}

// Counts notices, not records: one notice that brings three records adds 1. The rest works as in
// WaitCrashLogs.
bool DiagnosticsHost::WaitTraceNotices(uint32_t count, std::chrono::milliseconds patience) {
  if (driver_.host_clock()) return driver_.WaitUntil([&] { return trace_notices() >= count; }, patience);
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, patience, [&] { return trace_notices_ >= count || driver_.closed(); });
  return trace_notices_ >= count;
}

uint32_t DiagnosticsHost::trace_notices() {
  std::lock_guard lock(mutex_);
  return trace_notices_;
}

}  // namespace host::nimbra
