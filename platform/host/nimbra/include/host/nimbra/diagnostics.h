// The host driver library's readers of a Nimbra image's diagnostics: crash
// logs, syslog ring entries, kdebug records and the I/O-reporting buffer,
// each decoded from the bytes the image left in host memory, checked
// against their bounds, and printable as readable text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace host::nimbra {

// Four characters, the first in the most significant byte ("Cstr").
std::string TagText(uint32_t tag);
// Up to eight characters packed into a u64, the first in the most
// significant byte, zero padded.
std::string PackedName(uint64_t name);
uint64_t PackName(const std::string& name);

// ---- Crash log --------------------------------------------------------

struct CrashLogHeader {
  uint32_t magic = 0;
  uint16_t version = 0;
  uint32_t length = 0;
  uint32_t flags = 0;
  uint64_t pc = 0;
  uint32_t second_type = 0;
  uint32_t end = 0;
  uint32_t type() const { return flags & 0xFF; }
};

struct CrashSection {
  uint32_t tag = 0;
  uint32_t value = 0;
  std::vector<uint8_t> payload;  // padding included
};

struct CrashLog {
  CrashLogHeader header;
  CrashLogHeader trailer;
  bool has_trailer = false;
  std::vector<CrashSection> sections;
  const CrashSection* Find(const std::string& tag) const;  // the first with that tag
};

// Fails with a reason (an empty buffer, no magic, a section running past
// the length or the buffer, a misaligned size).
bool DecodeCrashLog(const uint8_t* data, size_t size, CrashLog* out, std::string* error);
std::string CrashTypeName(uint32_t type);

// The records of a "Ccdp" section (the image's memory map), up to the
// first with size 0 (the padding and what a cut section leaves zeroed).
struct MemoryMapRecord {
  uint64_t virtual_address = 0;
  uint64_t physical = 0;
  uint32_t size = 0;
};
inline constexpr size_t kMemoryMapRecordSize = 20;
std::vector<MemoryMapRecord> DecodeMemoryMap(const CrashSection& section);
// The log as lines: the header, then one line per section with what the
// kernel's sections hold ("Cstr" text, "Cver" versions, "Ctim" time,
// "Ccst" call stack, "Ccdp" one line per record, "Csta"), the others as
// their size.
std::string FormatCrashLog(const CrashLog& log);

// ---- Syslog -----------------------------------------------------------

inline constexpr uint32_t kSyslogUnused = 0xFFFFFFFF;
inline constexpr uint32_t kSyslogCut = 1u << 31;
inline constexpr uint32_t kSyslogNonBlocking = 1u << 30;

struct SyslogEntry {
  uint32_t flags = kSyslogUnused;
  std::string location;
  std::string text;
  bool unused() const { return flags == kSyslogUnused; }
};

// Entry `index` of a ring of `count` entries of 32 + `text_size` bytes at
// `ring` (`size` bytes available); false when it lies outside.
bool DecodeSyslogEntry(const uint8_t* ring, size_t size, uint32_t count, uint32_t text_size, uint32_t index,
                       SyslogEntry* out);
std::string FormatSyslogEntry(const SyslogEntry& entry);

// ---- Kdebug -----------------------------------------------------------

struct KdebugRecord {
  uint64_t time = 0;  // 0: a free slot
  uint32_t code = 0;
  uint32_t thread = 0;
  uint32_t arguments[4] = {};
};
inline constexpr size_t kKdebugRecordSize = 32;

// Records from `read` up to (not including) `write` in a ring of `slots`
// slots; false when an index or the ring's extent is out of bounds.
bool DecodeKdebugRing(const uint8_t* ring, size_t size, uint32_t slots, uint32_t read, uint32_t write,
                      std::vector<KdebugRecord>* out);
std::string FormatKdebugRecord(const KdebugRecord& record);
// An image message of the kdebug endpoint as text ("write index 4").
std::string FormatKdebugMessage(uint64_t message);
// A host message of the kdebug endpoint as text ("ring at 0x20010000").
std::string FormatKdebugHostMessage(uint64_t message);

// The host's end of the kdebug endpoint (endpoint 3). An image that owns
// its ring describes the ring and the filter (0x0302, 0x0303); one that
// asks for host memory (0x0301, its slot count) gets a ring of that many
// 32-byte slots and an 8 KB filter with every class on, from `supply`, as
// types 1 and 2. After each write-index notice (0x0304) the ring is read
// through `read`, the records from the consumed index up to the notice's
// are decoded, and the answer is the new consumed index (type 3). The
// image notices again after the host's next "ready" (type 7).
class KdebugHost {
 public:
  using ReadMemory = std::function<bool(uint64_t physical, void* out, size_t length)>;
  // `size` bytes of host memory the image can reach, page aligned, every
  // byte `fill`: its physical address, or none.
  using SupplyMemory = std::function<std::optional<uint64_t>(uint64_t size, uint8_t fill)>;
  explicit KdebugHost(ReadMemory read, SupplyMemory supply = {}) : read_(std::move(read)), supply_(std::move(supply)) {}

  // A host message: the type in bits 55..48, the argument below.
  static uint64_t Message(uint32_t type, uint64_t argument = 0);
  static uint64_t Describe() { return Message(8); }
  static uint64_t Ready() { return Message(7); }
  static uint64_t FilterChanged() { return Message(9); }
  // The image empties the ring and starts again at slot 0; so does the host.
  uint64_t Reset();

  // One image message and the host's answers, in order. After a notice
  // `records` holds its records and the answer is the consumed index; a
  // notice that cannot be read (no ring, an index outside the ring, memory
  // the link refuses) or a request for memory this host cannot supply sets
  // `error` and gets no answer. A second request for memory gets the same
  // memory again while the slot count is the same (the image keeps what it
  // mapped first); memory once given is never taken back, since the image
  // may still write there. Other messages are only taken note of.
  std::vector<uint64_t> Take(uint64_t message, std::vector<KdebugRecord>* records, std::string* error);

  // The byte of the image's filter that holds the class bit of `code`.
  uint64_t FilterByte(uint32_t code) const { return filter_ + (code >> 19); }
  static uint8_t FilterBit(uint32_t code) { return static_cast<uint8_t>(1u << ((code >> 16) & 7)); }

  uint64_t ring() const { return ring_; }
  uint64_t filter() const { return filter_; }
  uint32_t slots() const { return slots_; }
  uint32_t consumed() const { return consumed_; }
  uint32_t time_type() const { return time_type_; }

 private:
  std::vector<uint64_t> Supply(uint64_t slots, std::string* error);

  ReadMemory read_;
  SupplyMemory supply_;
  uint64_t ring_ = 0;
  uint64_t filter_ = 0;
  uint32_t slots_ = 0;
  uint32_t consumed_ = 0;
  uint32_t time_type_ = 0;
};

// ---- I/O reporting ----------------------------------------------------

inline constexpr uint32_t kIoReportingMagic = 0x494F5262;  // "IORb"
inline constexpr size_t kIoReportHeaderSize = 80;

struct IoReportValue {
  uint64_t value = 0;
  uint64_t second = 0;  // state reports only
  uint64_t name = 0;
};

struct IoReport {
  uint64_t key = 0;
  uint32_t type = 0;  // 1 simple, 2 state, 3 histogram
  uint32_t unit_class = 0;
  std::string group;
  std::string subgroup;
  uint64_t unit = 0;
  uint32_t count = 0;
  uint32_t flags = 0;
  std::vector<IoReportValue> values;
};

struct IoReportingBuffer {
  uint32_t count = 0;
  uint64_t time = 0;
  std::vector<IoReport> reports;
  const IoReport* Find(const std::string& key) const;
};

bool DecodeIoReporting(const uint8_t* data, size_t size, IoReportingBuffer* out, std::string* error);
std::string FormatIoReporting(const IoReportingBuffer& buffer);

}  // namespace host::nimbra
