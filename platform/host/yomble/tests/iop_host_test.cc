/*
 * Checks the host's side of the channel protocol over a plain byte buffer that the tests fill as
 * the firmware would. A table laid out there is read back into rows, single channels then send,
 * take and answer slots, and a whole link finally serves allocation and terminal requests. A slot
 * is 64 bytes, with the control word at +0, the size at +4 and the argument at +8. The control
 * word carries an address plus low flag bits, and bit 0 tells which side has the slot.
 */
#include "host/yomble/iop_host.h"

#include "host/yomble/framework_link.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "yomble/rtxc/boot_protocol.h"

namespace {

using namespace host::yomble;
using namespace ::yomble::boot;

// Shared memory at [kBase, kBase + size) seen through a port.
class Shared : public BootPort {
 public:
  static constexpr uint64_t kBase = 0x100000;
  explicit Shared(size_t size) : bytes(size) {}
  uint32_t ReadRegister(unsigned) override { return 0; }
  void WriteRegister(unsigned, uint32_t) override {}
  uint8_t* Memory(uint64_t physical, uint64_t length) override {
    // The first two tests keep the unsigned subtractions from wrapping: physical must not lie
    // below kBase, and length must fit the region. A range that ends exactly at the region's end
    // is still granted.
    if (physical < kBase || length > bytes.size() || physical - kBase > bytes.size() - length) return nullptr;
    return bytes.data() + (physical - kBase);
  }
  void PowerOn() override {}
  // The address must have its four bytes inside the region, because a null from Memory is not
  // caught here. Copying the bytes puts no demand on alignment.
  uint32_t Word(uint64_t physical) {
    uint32_t v;
    std::memcpy(&v, Memory(physical, 4), 4);
    return v;
  }
  void SetWord(uint64_t physical, uint32_t v) { std::memcpy(Memory(physical, 4), &v, 4); }
  std::vector<uint8_t> bytes;
};

// The table as the firmware lays it out.
void LayOut(Shared& m, uint64_t table) {
  uint32_t ring = kFirstRing;
  for (uint32_t i = 0; i < kChannels; ++i) {
    uint8_t* row = m.Memory(table + i * kRowSize, kRowSize);
    std::strncpy(reinterpret_cast<char*>(row), kChannelTable[i].name, 63);
    uint32_t fields[4] = {kChannelTable[i].type, kChannelTable[i].group, kChannelTable[i].slots,
                          static_cast<uint32_t>(table + ring)};
    std::memcpy(row + kRowType, fields, sizeof(fields));
    ring += kChannelTable[i].slots * kSlotSize;
  }
}

TEST(HostYombleIop, TheTableReadsBackWithEveryRow) {
  Shared m(64 * 1024);
  LayOut(m, Shared::kBase);
  std::vector<ChannelRow> rows;
  std::string error;
  ASSERT_TRUE(ReadChannelTable(m, Shared::kBase, &rows, &error)) << error;
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[5].name, "SHAREDMALLOC");
  // The offset is kFirstRing plus the slots of rows 0 to 4 times kSlotSize, so a wrong slot count
  // in an earlier row would show here.
  EXPECT_EQ(rows[5].ring, Shared::kBase + 0xAB00);
  EXPECT_EQ(rows[0].slots, 512u);
}

TEST(HostYombleIop, MalformedTablesAreRefusedWithAReason) {
  struct Case {
    char const* what;
    uint32_t row, offset, value;
  } cases[] = {{"unknown type", 1, kRowType, 3},
               {"ring before the rows", 2, kRowRing, static_cast<uint32_t>(Shared::kBase)},
               {"ring past the table", 6, kRowSlots, 4096},
               {"empty ring", 3, kRowSlots, 0},
               {"name without NUL", 0, 60, 0x41414141}};
  // Each case spoils a freshly laid out table, so no refusal can stem from an earlier case. The
  // 4096 slots of 64 bytes, for example, take 256 KiB, four times the whole region.
  for (auto c : cases) {
    Shared m(64 * 1024);
    LayOut(m, Shared::kBase);
    // Offset 60 marks the name case: all 64 bytes become 'A', and the value in the case goes
    // unused.
    if (c.offset == 60) std::memset(m.Memory(Shared::kBase, 64), 'A', 64);
    else m.SetWord(Shared::kBase + c.row * kRowSize + c.offset, c.value);
    std::string error;
    EXPECT_FALSE(ReadChannelTable(m, Shared::kBase, nullptr, &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  Shared m(1024);
  EXPECT_FALSE(ReadChannelTable(m, Shared::kBase, nullptr, nullptr));
}

// Open writes 1 to the control words, which makes the slots the host's. Send stores an address
// with bit 0 clear, and the firmware answers by setting bit 0. Replies are taken strictly in slot
// order, so an early answer waits for its predecessor. Four sends less two replies leave two
// outstanding.
TEST(HostYombleIop, InboundRingsStartTheHostsAndRepliesComeBackInOrder) {
  Shared m(64 * 1024);
  const uint64_t ring = Shared::kBase + 0x1000;
  HostChannel io(m, {"IO", kInbound, 1, 4, static_cast<uint32_t>(ring)});
  ASSERT_TRUE(io.Open());
  for (uint32_t s = 0; s < 4; ++s) EXPECT_EQ(m.Word(ring + 64 * s), 1u);
  uint32_t slot = 9;
  for (uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(io.Send(0x2000 + 0x40 * i, 32, 16, &slot));
  EXPECT_EQ(slot, 3u);
  EXPECT_FALSE(io.Send(0x3000, 32, 16));  // every slot is with the firmware
  EXPECT_EQ(m.Word(ring), 0x2000u);
  SlotMessage reply;
  EXPECT_FALSE(io.Reply(&reply));
  m.SetWord(ring + 64, 0x2041);  // slot 1 answered first: not taken before slot 0
  EXPECT_FALSE(io.Reply(&reply));
  m.SetWord(ring, 0x2001);
  m.SetWord(ring + 4, 12);
  ASSERT_TRUE(io.Reply(&reply));
  EXPECT_EQ(reply.slot, 0u);
  EXPECT_EQ(reply.size, 12u);
  ASSERT_TRUE(io.Reply(&reply));
  EXPECT_EQ(reply.slot, 1u);
  EXPECT_EQ(io.Outstanding(), 2u);
}

// Here the slots rest with bit 0 set, and the firmware posts a message by clearing it. Answer
// writes the reply's address with bit 0 set again, so 0x5000 is stored as 0x5001.
TEST(HostYombleIop, OutboundMessagesAreAnsweredOnceEach) {
  Shared m(64 * 1024);
  const uint64_t ring = Shared::kBase + 0x1000;
  HostChannel ch(m, {"SHAREDMALLOC", kOutbound, 3, 2, static_cast<uint32_t>(ring)});
  m.SetWord(ring, 1);  // the firmware initialised its slots
  m.SetWord(ring + 64, 1);
  ASSERT_TRUE(ch.Open());
  SlotMessage msg;
  EXPECT_FALSE(ch.Take(&msg));
  // Size and argument go in before the control word, since clearing that word is what offers the
  // message to Take.
  m.SetWord(ring + 4, 4096);
  m.SetWord(ring + 8, 0x43434D44);
  m.SetWord(ring, 0);
  ASSERT_TRUE(ch.Take(&msg));
  EXPECT_EQ(msg.size, 4096u);
  EXPECT_EQ(msg.argument, 0x43434D44u);
  ASSERT_TRUE(ch.Answer(0x5000, 4096, 7));
  EXPECT_EQ(m.Word(ring), 0x5001u);
  EXPECT_EQ(m.Word(ring + 8), 7u);
  EXPECT_FALSE(ch.Answer(0x6000, 1, 1));  // answered already
  EXPECT_EQ(m.Word(ring), 0x5001u);
}

// 0x8002 is address 0x8000 with bit 1 set, which marks a message that wants no answer. Take
// therefore gives the slot back itself by writing 1, and both Answer and Send are refused on this
// channel.
TEST(HostYombleIop, TerminalRecordsAreTakenAndFreed) {
  Shared m(64 * 1024);
  const uint64_t ring = Shared::kBase + 0x1000;
  HostChannel t(m, {"TERMINAL", kTerminal, 0, 2, static_cast<uint32_t>(ring)});
  m.SetWord(ring, 1);
  m.SetWord(ring + 64, 1);
  ASSERT_TRUE(t.Open());
  m.SetWord(ring + 4, 6);
  m.SetWord(ring + 8, 2);
  m.SetWord(ring, 0x8002);
  SlotMessage msg;
  ASSERT_TRUE(t.Take(&msg));
  EXPECT_TRUE(msg.oneWay);
  EXPECT_EQ(msg.address, 0x8000u);
  EXPECT_EQ(msg.argument, 2u);
  EXPECT_EQ(m.Word(ring), 1u);
  EXPECT_FALSE(t.Take(&msg));
  EXPECT_FALSE(t.Answer(0, 0, 0));
  EXPECT_FALSE(t.Send(0, 0, 0));
}

TEST(HostYombleTerminal, RecordsDecodeToTheirTextAndMalformedOnesAreRefused) {
  std::string text, error;
  uint8_t rec[130] = "hello\n";
  ASSERT_TRUE(DecodeTerminalRecord(0, rec, 128, &text, &error));
  EXPECT_EQ(text, "hello\n");
  uint8_t ctl[] = {'a', 0x1B, 'b', 0xFF, 'c'};
  ASSERT_TRUE(DecodeTerminalRecord(4, ctl, sizeof(ctl), &text, &error));
  EXPECT_EQ(text, "a\\x1Bb\\xFFc");  // stops at the length without a NUL
  struct Case {
    uint32_t type, length;
  } bad[] = {{5, 4}, {0, 0}, {0, 129}, {~0u, 4}};
  for (auto c : bad) {
    error.clear();
    EXPECT_FALSE(DecodeTerminalRecord(c.type, rec, c.length, &text, &error)) << c.type << " " << c.length;
    EXPECT_FALSE(error.empty());
  }
  EXPECT_STREQ(TerminalTypeName(3), "assert");
  EXPECT_EQ(TerminalTypeName(5), nullptr);
}

// The service of a booted image over shared memory the test writes as the
// firmware would.
class HostYombleLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table must be in place before the loop below, because Ring looks up each ring's address
    // in it.
    LayOut(m_, Shared::kBase);
    // The firmware's sending rings start owned by the firmware.
    for (uint32_t i : {0u, 4u, 5u, 6u})
      for (uint32_t s = 0; s < kChannelTable[i].slots; ++s) m_.SetWord(Ring(i) + 64 * s, i == 0 ? 3 : 1);
    std::string error;
    ASSERT_TRUE(link_.Open(Shared::kBase, true, &error)) << error;
    link_.OnLine([this](std::string const& l) { lines_ += l; });
  }
  uint64_t Ring(uint32_t row) { return m_.Word(Shared::kBase + row * kRowSize + kRowRing); }
  // The firmware hands slot `slot` of row `row` over.
  void Post(uint32_t row, uint32_t slot, uint32_t control, uint32_t size, uint32_t argument) {
    const uint64_t at = Ring(row) + 64 * slot;
    m_.SetWord(at + 4, size);
    m_.SetWord(at + 8, argument);
    m_.SetWord(at, control);
  }
  // Declared before link_, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  Shared m_{1 << 20};
  std::vector<unsigned> rung_;
  FrameworkLink link_{m_, [this](unsigned g) { rung_.push_back(g); }, Shared::kBase + 0x80000, 0x10000};
  std::string lines_;
};

// The kind of a request follows from its words: address 0 with a size allocates, address 0 with
// size 0 remaps the handle in the argument, and an address with size 0 frees. Answers have bit 0
// set, so a plain 1 means address 0, a refusal. Refused requests still count in Poll's result, and
// the unknown handle and the unknown block make the two protocol errors.
TEST_F(HostYombleLink, SharedMemoryRequestsAreAnsweredInTheirSlots) {
  const uint64_t ring = Ring(5);
  Post(5, 0, 0, 100, 0x43434D44);  // allocate
  EXPECT_EQ(link_.Poll(), 1u);
  const uint32_t block = m_.Word(ring) & ~3u;
  EXPECT_EQ(m_.Word(ring) & 1, 1u);
  EXPECT_GE(block, Shared::kBase + 0x80000);
  EXPECT_EQ(m_.Word(ring + 4), 100u);
  EXPECT_EQ(m_.Word(ring + 8), 1u);  // the handle
  EXPECT_EQ(rung_, std::vector<unsigned>{3});
  const uint32_t lent = link_.Lend(Shared::kBase + 0x90000, 0x2000);
  Post(5, 1, 0, 0, lent);  // remap by handle
  Post(5, 2, 0, 0, 77);    // remap of an unknown handle: refused
  Post(5, 3, block, 0, 0);  // free
  Post(5, 4, Shared::kBase + 0x12340, 0, 0);  // free of a block never granted
  EXPECT_EQ(link_.Poll(), 4u);
  EXPECT_EQ(m_.Word(ring + 64), (Shared::kBase + 0x90000) | 1);
  EXPECT_EQ(m_.Word(ring + 64 + 4), 0x2000u);
  EXPECT_EQ(m_.Word(ring + 128), 1u);  // address 0: refused
  EXPECT_EQ(link_.ProtocolErrors(), 2u);
  EXPECT_NE(lines_.find("protocol: SHAREDMALLOC remap of unknown handle 77\n"), std::string::npos) << lines_;
  EXPECT_NE(lines_.find("never granted"), std::string::npos);
  // A request larger than the region is refused with address 0.
  Post(5, 5, 0, 0x100000, 0);
  link_.Poll();
  EXPECT_EQ(m_.Word(ring + 5 * 64), 1u);
}

// Requests the first region cannot hold are granted from the further
// region; what the first can hold still goes there, and a request that
// fits neither is refused.
TEST_F(HostYombleLink, RequestsTheFirstRegionCannotHoldAreGrantedBeyondIt) {
  constexpr uint64_t kFirst = Shared::kBase + 0x80000, kBeyond = Shared::kBase + 0xA0000;
  link_.GrantBeyond(kBeyond, 0x40000);
  struct Case {
    char const* what;
    uint64_t size, at;
  } const cases[] = {
      {"fits the first", 0x8000, kFirst},
      {"larger than the first", 0x20000, kBeyond},
      {"more than the first has left", 0x9000, kBeyond + 0x20000},
      {"what the first has left", 0x8000, kFirst + 0x8000},
      {"larger than both", 0x50000, 0},
      {"the further region's rest", 0x17000, kBeyond + 0x29000},
      {"nothing left anywhere", 0x40, 0},
  };
  // The cases share one link, so their order matters. The first region has 0x10000 bytes: 0x8000
  // leaves 0x8000, too little for 0x9000, which goes to the further region behind the 0x20000
  // already taken there. That makes 0x29000 of 0x40000, so 0x17000 uses up the rest exactly and
  // even 0x40 then yields 0.
  for (Case const& c : cases) EXPECT_EQ(link_.Allocate(c.size), c.at) << c.what;
  // A block given back in the further region is granted again, also to
  // the image.
  EXPECT_TRUE(link_.Release(kBeyond));
  const uint64_t ring = Ring(5);
  Post(5, 0, 0, 0x1000, 0x53544154);
  EXPECT_EQ(link_.Poll(), 1u);
  EXPECT_EQ(m_.Word(ring) & ~3u, kBeyond);
  EXPECT_EQ(m_.Word(ring + 4), 0x1000u);
  EXPECT_EQ(link_.ProtocolErrors(), 0u);
}

// The first record has no newline, so its text is held until the second completes the line. The
// other four are malformed in one way each, yet their slots are freed as well; otherwise bad
// records would use up the ring.
TEST_F(HostYombleLink, TerminalRecordsBecomeLinesAndMalformedOnesProtocolErrors) {
  const uint64_t text = Shared::kBase + 0x70000;
  std::memcpy(m_.Memory(text, 16), "half a ", 8);
  std::memcpy(m_.Memory(text + 128, 16), "line\n", 6);
  Post(0, 0, static_cast<uint32_t>(text) | 2, 7, 0);
  Post(0, 1, static_cast<uint32_t>(text + 128) | 2, 5, 0);
  Post(0, 2, 0x40000000 | 2, 8, 0);  // outside shared memory
  Post(0, 3, static_cast<uint32_t>(text) | 2, 0, 0);  // length 0
  Post(0, 4, static_cast<uint32_t>(text) | 2, 200, 0);  // longer than a record
  Post(0, 5, static_cast<uint32_t>(text) | 2, 4, 9);  // unknown type
  EXPECT_EQ(link_.Poll(), 6u);
  EXPECT_NE(lines_.find("[print] half a line\n"), std::string::npos) << lines_;
  EXPECT_EQ(link_.ProtocolErrors(), 4u) << lines_;
  for (uint32_t s = 0; s < 6; ++s) EXPECT_EQ(m_.Word(Ring(0) + 64 * s), 1u) << s;  // every slot freed
}

}  // namespace
