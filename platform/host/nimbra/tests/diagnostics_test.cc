// The readers of a Nimbra image's diagnostics, on hand-built buffers and
// malformed ones.
#include "host/nimbra/diagnostics.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <vector>

namespace host::nimbra {
namespace {

// Checks the diagnostics decoders and formatters against buffers put together field by field with
// Bytes, which appends values without padding, so the order of the Put calls is the memory layout.
// Sample functions build one well-formed crash log and one I/O-reporting buffer; the malformed
// cases overwrite a single field or cut the end and expect a refusal. The kdebug tests feed
// message words to a KdebugHost whose memory reads are served from a small ring in the fixture,
// and compare the answers, the records and the error text.
class Bytes {
 public:
  // The type of the argument sets the field width, which is why literals are passed with an
  // explicit type: Put<uint16_t>(0) adds two bytes, Put<uint64_t>(0) eight.
  template <typename T>
  Bytes& Put(T v) {
    const size_t at = data.size();
    data.resize(at + sizeof v);
    memcpy(data.data() + at, &v, sizeof v);
    return *this;
  }
  // Fills the field with zeros up to width and cuts longer text, so a text of the full width has
  // no closing zero.
  Bytes& Text(const std::string& s, size_t width) {
    const size_t at = data.size();
    data.resize(at + width, 0);
    memcpy(data.data() + at, s.data(), std::min(s.size(), width));
    return *this;
  }
  // Overwrites in place and does not grow the buffer: at plus the size of v must lie within data.
  template <typename T>
  void Set(size_t at, T v) {
    memcpy(data.data() + at, &v, sizeof v);
  }
  std::vector<uint8_t> data;
};

// Writes 32 bytes, with the length at offset 8. The same layout serves as header and trailer,
// which differ in the last word.
void CrashHeader(Bytes& b, uint32_t length, uint32_t flags, uint32_t end) {
  b.Put<uint32_t>(0x434C4845).Put<uint16_t>(0x0301).Put<uint16_t>(0).Put(length).Put(flags).Put<uint64_t>(0).Put<uint32_t>(0).Put(end);
}

// Header at 0, sections at 32 and 64, trailer at 96, 128 bytes in all. The length of 96 covers the
// header and both sections but not the trailer.
Bytes SampleCrashLog() {
  Bytes b;
  CrashHeader(b, 32 + 32 + 32, 0x40, 0xFFFFFFFF);
  // Four words of section header (the size is the fourth, at offset 44 of the log) and a 16-byte
  // payload: the number 1 and 12 bytes of text.
  b.Put<uint32_t>(0x43737472).Put<uint32_t>(0).Put<uint32_t>(257).Put<uint32_t>(32).Put<uint32_t>(1).Text("Message Log", 12);
  b.Put<uint32_t>(0x4374696D).Put<uint32_t>(0).Put<uint32_t>(256).Put<uint32_t>(32).Put<uint64_t>(1234).Put<uint64_t>(0);
  CrashHeader(b, 96, 0x40, 0);
  return b;
}

TEST(NimbraCrashLog, DecodesSectionsAndTrailer) {
  const Bytes b = SampleCrashLog();
  CrashLog log;
  std::string error;
  ASSERT_TRUE(DecodeCrashLog(b.data.data(), b.data.size(), &log, &error)) << error;
  EXPECT_TRUE(log.has_trailer);
  ASSERT_EQ(log.sections.size(), 2u);
  EXPECT_EQ(TagText(log.sections[0].tag), "Cstr");
  EXPECT_EQ(log.sections[1].value, 256u);
  EXPECT_EQ(FormatCrashLog(log),
            "crash log v301: host-requested log, 96 bytes, 2 sections\n"
            "  Cstr (257) \"Message Log\"\n"
            "  Ctim (256) counter 1234\n");
}

TEST(NimbraCrashLog, MalformedLogsAreRefusedWithAReason) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
    size_t truncate;
  };
  // Offset 8 is the log's length and 44 the first section's size. A section of 96 bytes starting
  // at 32 ends at 128: inside the buffer, yet past the log's length of 96, so the check has to use
  // the length.
  const Case cases[] = {
      {"no magic", 0, 0xEFEFEFEF, 0},      {"length past the buffer", 8, 4096, 0}, {"length below a header", 8, 8, 0},
      {"section size 0", 44, 0, 0},        {"section size unaligned", 44, 33, 0},  {"section past length", 44, 96, 0},
      {"short buffer", 0, 0x434C4845, 20},
  };
  for (const Case& c : cases) {
    Bytes b = SampleCrashLog();
    b.Set(c.at, c.value);
    // Zero means no cut. The short-buffer case writes the magic back unchanged, so the cut to 20
    // bytes, less than a header, is its one defect.
    if (c.truncate != 0) b.data.resize(c.truncate);
    CrashLog log;
    std::string error;
    EXPECT_FALSE(DecodeCrashLog(b.data.data(), b.data.size(), &log, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  Bytes b = SampleCrashLog();
  b.data.resize(96);  // no room for the trailer: decoded, without it
  CrashLog log;
  std::string error;
  ASSERT_TRUE(DecodeCrashLog(b.data.data(), b.data.size(), &log, &error));
  EXPECT_FALSE(log.has_trailer);
}

TEST(NimbraCrashLog, MemoryMapRecordsUpToTheFirstEmptyOne) {
  Bytes b;
  // A record takes 20 bytes. This one has virtual address 0 and must still be read, so a zero
  // address alone does not end the list.
  b.Put<uint64_t>(0).Put<uint64_t>(0x1000).Put<uint32_t>(115408);
  b.Put<uint64_t>(0x3C000000).Put<uint64_t>(0x20010000).Put<uint32_t>(0x4000);
  b.Put<uint64_t>(0).Put<uint64_t>(0).Put<uint32_t>(0).Put<uint64_t>(7);  // zeros, then what a cut left
  CrashSection section{0x43636470, 512, b.data};
  const std::vector<MemoryMapRecord> records = DecodeMemoryMap(section);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1].virtual_address, 0x3C000000u);
  EXPECT_EQ(records[1].physical, 0x20010000u);
  EXPECT_EQ(records[1].size, 0x4000u);
  // 39 bytes hold one whole record and 19 bytes of the next.
  section.payload.resize(39);  // a partial record is not read
  EXPECT_EQ(DecodeMemoryMap(section).size(), 1u);
  CrashLog log;
  // Built from b again, because the payload of the first section has been cut.
  log.sections.push_back(CrashSection{0x43636470, 512, b.data});
  EXPECT_NE(FormatCrashLog(log).find("  Ccdp (512) 2 records\n    va 0x000000000 pa 0x000001000 size 0x1c2d0\n"
                                     "    va 0x03c000000 pa 0x020010000 size 0x4000\n"),
            std::string::npos)
      << FormatCrashLog(log);
}

TEST(NimbraSyslog, EntriesAreReadWithinTheRing) {
  Bytes b;
  for (int i = 0; i < 2; ++i) {
    // Each entry takes 4 + 4 + 24 + 80 = 112 bytes. The first word carries the state: the top bit
    // alone yields the "(cut)" mark although the text is short, all ones mean unused.
    b.Put<uint32_t>(i == 0 ? 0x80000000u : 0xFFFFFFFFu).Put<uint32_t>(0).Text("main.c:12", 24).Text("hello\n", 80);
  }
  SyslogEntry e;
  ASSERT_TRUE(DecodeSyslogEntry(b.data.data(), b.data.size(), 2, 80, 0, &e));
  EXPECT_EQ(FormatSyslogEntry(e), "[main.c:12] hello (cut)");
  ASSERT_TRUE(DecodeSyslogEntry(b.data.data(), b.data.size(), 2, 80, 1, &e));
  EXPECT_TRUE(e.unused());
  // Index 2 is one past the end of a ring of 2.
  EXPECT_FALSE(DecodeSyslogEntry(b.data.data(), b.data.size(), 2, 80, 2, &e));
  EXPECT_FALSE(DecodeSyslogEntry(b.data.data(), b.data.size(), 3, 80, 2, &e));  // ring larger than the memory
}

TEST(NimbraKdebug, RecordsBetweenTheIndicesAcrossTheWrap) {
  Bytes b;
  for (uint32_t i = 0; i < 3; ++i) b.Put<uint64_t>(100 + i).Put<uint32_t>(0x81000010).Put<uint32_t>(0xABCD).Put<uint32_t>(i).Put<uint32_t>(0).Put<uint64_t>(0);
  std::vector<KdebugRecord> records;
  // Reading starts at slot 2 and stops before slot 1, so the records come from slots 2 and 0, in
  // that order.
  ASSERT_TRUE(DecodeKdebugRing(b.data.data(), b.data.size(), 3, 2, 1, &records));
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].time, 102u);
  EXPECT_EQ(records[1].arguments[0], 0u);
  EXPECT_EQ(FormatKdebugRecord(records[0]),
            "t=102 code 0x81000010 \"channel activated\" thread 0x0000abcd args 2 0 0 0");
  // A code without a known name is printed in parts: 0x82 is the class, 0x03 the subclass, 0x0004
  // the event.
  records[0].code = 0x82030004;
  EXPECT_EQ(FormatKdebugRecord(records[0]),
            "t=102 code 0x82030004 (class 0x82 sub 0x03 event 0x0004) thread 0x0000abcd args 2 0 0 0");
  // In turn: read index equal to the slot count, write index equal to it, 4 slots (128 bytes) over
  // a buffer of 96, and a ring of no slots. The third is refused although slot 0 itself is there.
  for (auto [slots, read, write] : {std::tuple{3u, 3u, 0u}, {3u, 0u, 3u}, {4u, 0u, 1u}, {0u, 0u, 0u}})
    EXPECT_FALSE(DecodeKdebugRing(b.data.data(), b.data.size(), slots, read, write, &records)) << slots << read << write;
}

// The host's end of the endpoint over a ring of 3 slots at 0x5000 and a
// filter at 0x9000.
class KdebugHostTest : public ::testing::Test {
 protected:
  using Answers = std::vector<uint64_t>;
  // The first argument of each record is its slot number, so a test can tell from a record which
  // slot it was read from.
  KdebugHostTest() {
    for (uint32_t i = 0; i < 3; ++i)
      ring_.Put<uint64_t>(100 + i).Put<uint32_t>(0x81000010).Put<uint32_t>(7).Put<uint32_t>(i).Put<uint32_t>(0).Put<uint64_t>(0);
  }
  // Clears error_ but leaves records_ alone, so the record counts the tests expect also show that
  // a new notice replaces the earlier records.
  Answers Take(uint64_t m) {
    error_.clear();
    return host_.Take(m, &records_, &error_);
  }
  Bytes ring_;
  bool readable_ = true;
  std::vector<KdebugRecord> records_;
  std::string error_;
  // Serves reads at the ring's base of at most 96 bytes; anything else fails like unreadable
  // memory, and readable_ turns every read off.
  KdebugHost::ReadMemory read_ = [this](uint64_t physical, void* out, size_t length) {
    if (!readable_ || physical != 0x5000 || length > ring_.data.size()) return false;
    memcpy(out, ring_.data.data(), length);
    return true;
  };
  // Declared after read_, since members are initialised in order and it is built from it. It gets
  // no allocator, so it stands for a host with no memory to give.
  KdebugHost host_{read_};
};

TEST_F(KdebugHostTest, EachNoticeGivesTheNewRecordsAndTheConsumedIndex) {
  // The slot count sits in the low bits and the page number from bit 24 up: 5 is address 0x5000,
  // with 3 slots.
  EXPECT_EQ(Take(0x0302000005000003), Answers{});
  EXPECT_EQ(Take(0x0303000000009000), Answers{});
  EXPECT_EQ(Take(0x0306000000000001), Answers{});
  EXPECT_EQ(host_.ring(), 0x5000u);
  EXPECT_EQ(host_.slots(), 3u);
  EXPECT_EQ(host_.time_type(), 1u);
  // The filter has one bit per 0x10000 codes, eight to a byte: 0x81000010 >> 19 is byte 0x1020,
  // and bits 16 to 18 of the code pick the bit, 3 for 0x8103FFFF.
  EXPECT_EQ(host_.FilterByte(0x81000010), 0x9000u + (0x81000010u >> 19));
  EXPECT_EQ(KdebugHost::FilterBit(0x8103FFFF), 1u << 3);
  // Write index 2 makes slots 0 and 1 new, and the answer repeats the index as consumed.
  EXPECT_EQ(Take(0x0304000000000002), Answers{0x0003000000000002u});
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[1].arguments[0], 1u);
  EXPECT_EQ(Take(0x0304000000000001), Answers{0x0003000000000001u});  // across the wrap: slot 2, then 0
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[0].arguments[0], 2u);
  EXPECT_EQ(records_[1].arguments[0], 0u);
  EXPECT_EQ(host_.Reset(), 0x0004000000000000u);
  EXPECT_EQ(host_.consumed(), 0u);
  EXPECT_EQ(KdebugHost::Ready(), 0x0007000000000000u);
  EXPECT_EQ(KdebugHost::Describe(), 0x0008000000000000u);
  EXPECT_EQ(KdebugHost::FilterChanged(), 0x0009000000000000u);
  EXPECT_EQ(error_, "");
}

TEST_F(KdebugHostTest, NoticesThatCannotBeReadGetNoAnswer) {
  EXPECT_EQ(Take(0x0304000000000000), Answers{});  // no description yet
  EXPECT_NE(error_, "");
  Take(0x0302000005000003);
  EXPECT_EQ(Take(0x0304000000000003), Answers{});  // outside the ring
  EXPECT_EQ(error_, "write index 3 outside a ring of 3 slots");
  Take(0x0302000005000004);  // more slots than the memory holds
  // Four slots need 128 bytes and read_ has 96, so the read fails and not the index check.
  EXPECT_EQ(Take(0x0304000000000001), Answers{});
  EXPECT_EQ(error_, "the ring at 0x5000 cannot be read");
  readable_ = false;
  Take(0x0302000005000003);
  EXPECT_EQ(Take(0x0304000000000001), Answers{});
  // Failed notices leave the index where it was, so their records are not counted as consumed.
  EXPECT_EQ(host_.consumed(), 0u);
  EXPECT_EQ(Take(0x07FF000000000000), Answers{});  // unknown
  EXPECT_TRUE(records_.empty());
}

// An image that asks for host memory gets a ring of its slot count and a
// filter with every class on, the same again when it asks again, new
// memory only for another count; without memory to give there is no
// answer.
TEST_F(KdebugHostTest, AnImageThatAsksForMemoryGetsARingAndAFilter) {
  struct Given {
    uint64_t size;
    uint8_t fill;
  };
  std::vector<Given> given;
  uint64_t next = 0x5000;
  bool out_of_memory = false;
  // Hands out addresses upwards from 0x5000, so the first ring lands where read_ can serve it, its
  // filter at 0x6000 and the next block at 0x8000.
  KdebugHost host(read_, [&](uint64_t size, uint8_t fill) -> std::optional<uint64_t> {
    if (out_of_memory) return std::nullopt;
    given.push_back({size, fill});
    const uint64_t at = next;
    next += size;
    return at;
  });
  std::string error;
  EXPECT_EQ(host.Take(0x0301000000000003, &records_, &error), (Answers{0x0001000000005000, 0x0002000000006000}));
  ASSERT_EQ(given.size(), 2u);
  EXPECT_EQ(given[0].size, 0x1000u);  // 3 slots of 32 bytes, a page
  EXPECT_EQ(given[0].fill, 0);
  EXPECT_EQ(given[1].size, 8192u);
  EXPECT_EQ(given[1].fill, 0xFF);
  EXPECT_EQ(host.slots(), 3u);
  EXPECT_EQ(host.Take(0x0304000000000002, &records_, &error), Answers{0x0003000000000002});
  EXPECT_EQ(records_.size(), 2u);
  EXPECT_EQ(host.Take(0x0301000000000003, &records_, &error), (Answers{0x0001000000005000, 0x0002000000006000}));
  EXPECT_EQ(given.size(), 2u);
  EXPECT_EQ(host.consumed(), 2u);  // the image keeps the ring it has
  // 0x81 is 129 slots, 4128 bytes, rounded up to two pages. The ring moves to 0x8000 while the
  // filter stays at 0x6000, its size being independent of the slot count.
  EXPECT_EQ(host.Take(0x0301000000000081, &records_, &error), (Answers{0x0001000000008000, 0x0002000000006000}));
  EXPECT_EQ(given.back().size, 0x2000u);  // 129 slots
  EXPECT_EQ(error, "");
  for (uint64_t m : {0x0301000000000000ull, 0x0301000001000000ull}) {
    error.clear();
    EXPECT_EQ(host.Take(m, &records_, &error), Answers{}) << std::hex << m;
    EXPECT_NE(error, "");
  }
  out_of_memory = true;
  // Four slots differ from the 129 held, so the ring in place cannot be given again and the
  // allocator has to be asked.
  EXPECT_EQ(host.Take(0x0301000000000004, &records_, &error), Answers{});
  EXPECT_EQ(error, "no host memory for a ring of 4 slots");
  EXPECT_EQ(Take(0x0301000000000004), Answers{});  // a host with no memory to give
  EXPECT_EQ(error_, "the image wants host memory for its ring; this host gives none");
}

TEST(NimbraKdebug, ImageMessagesAsText) {
  EXPECT_EQ(FormatKdebugMessage(0x0302010000000041), "ring at 0x10000000, 65 slots");
  EXPECT_EQ(FormatKdebugMessage(0x0303000010001000), "filter at 0x10001000");
  EXPECT_EQ(FormatKdebugMessage(0x0304000000000004), "write index 4");
  EXPECT_EQ(FormatKdebugMessage(0x0306000000000001), "time type 1");
  EXPECT_EQ(FormatKdebugMessage(0x0301000000000041), "ring of 65 slots wanted");
  EXPECT_EQ(FormatKdebugMessage(0x0399000000000000), "unknown message 0x0399");
  EXPECT_EQ(FormatKdebugHostMessage(0x0001000020010000), "ring at 0x20010000");
  EXPECT_EQ(FormatKdebugHostMessage(0x0002000020012000), "filter at 0x20012000");
  EXPECT_EQ(FormatKdebugHostMessage(0x0003000000000007), "consumed up to 7");
  EXPECT_EQ(FormatKdebugHostMessage(0x0008000000000000), "describe the ring");
  EXPECT_EQ(FormatKdebugHostMessage(0x0077000000000000), "unknown message 0x77");
}

// A 16-byte header, then reports at 16 and 104. A report has 80 fixed bytes with its type at
// offset 8 and its value count at 72; the first adds one 8-byte value, the second two states of 24
// bytes each.
Bytes SampleIoReporting() {
  Bytes b;
  b.Put<uint32_t>(kIoReportingMagic).Put<uint32_t>(2).Put<uint64_t>(555);
  b.Put(PackName("NBDutyCl")).Put<uint32_t>(1).Put<uint32_t>(0).Text("Power", 16).Text("Duty cycle", 16);
  b.Put<uint64_t>(0).Put<uint64_t>(0).Put<uint64_t>(0).Put<uint32_t>(1).Put<uint32_t>(0).Put<uint64_t>(100);
  b.Put(PackName("NBOnOfft")).Put<uint32_t>(2).Put<uint32_t>(0).Text("Power", 16).Text("Power state", 16);
  b.Put<uint64_t>(0).Put<uint64_t>(0).Put<uint64_t>(0).Put<uint32_t>(2).Put<uint32_t>(0);
  // Each state is two numbers and a packed name, printed as "Off=5/1".
  b.Put<uint64_t>(5).Put<uint64_t>(1).Put(PackName("Off")).Put<uint64_t>(9).Put<uint64_t>(2).Put(PackName("On"));
  return b;
}

TEST(NimbraIoReporting, ReportsWithTheirValues) {
  const Bytes b = SampleIoReporting();
  IoReportingBuffer buffer;
  std::string error;
  ASSERT_TRUE(DecodeIoReporting(b.data.data(), b.data.size(), &buffer, &error)) << error;
  ASSERT_EQ(buffer.reports.size(), 2u);
  EXPECT_EQ(buffer.Find("NBDutyCl")->values[0].value, 100u);
  EXPECT_EQ(PackedName(buffer.Find("NBOnOfft")->values[1].name), "On");
  EXPECT_EQ(FormatIoReporting(buffer),
            "I/O reporting: 2 reports, updated at 555 us\n"
            "  NBDutyCl \"Duty cycle\" (Power): 100\n"
            "  NBOnOfft \"Power state\" (Power): Off=5/1 On=9/2\n");
}

TEST(NimbraIoReporting, MalformedBuffersAreRefused) {
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // The offsets follow the sample's layout: 16 + 8 is the type of the first report, 16 + 88 + 72
  // the state count of the second.
  for (const Case& c : {Case{"magic", 0, 0}, {"count past the buffer", 4, 3}, {"unknown type", 16 + 8, 7},
                        {"state count past the buffer", 16 + 88 + 72, 0x10000000}}) {
    Bytes b = SampleIoReporting();
    b.Set(c.at, c.value);
    IoReportingBuffer buffer;
    std::string error;
    EXPECT_FALSE(DecodeIoReporting(b.data.data(), b.data.size(), &buffer, &error)) << c.what;
  }
}

TEST(NimbraNames, PackedNamesRoundTripAndCutAtEight) {
  // The first character goes into the top byte, and a name of seven leaves the lowest byte zero.
  EXPECT_EQ(PackName("NBHPALL"), 0x4E424850414C4C00ull);
  EXPECT_EQ(PackedName(PackName("twelve chars")), "twelve c");
  EXPECT_EQ(TagText(0x43737472), "Cstr");
}

}  // namespace
}  // namespace host::nimbra
