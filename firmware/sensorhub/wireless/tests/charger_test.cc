// The wireless-charging bridge on a booted kernel against the controller's
// model on the I2C block's model: ids, descriptors, the host's feature
// reports and their refusals, input reports and charger events.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "../../Kavren/tests/i2c_block_case.h"
#include "counters.h"
#include "Kavren/i2c.h"
#include "Kavren/packet.h"
#include "Kavren/service.h"
#include "Kavren/status.h"
#include "sensorhub/i2c.h"
#include "sensorhub/wireless_charger.h"
#include "soc/bus.h"
#include "wireless/charger.h"
#include "wireless/transfer_log.h"

namespace {

using sensorhub::WirelessChargerModel;

// What the host receives from the service's row: each report with its flags.
struct HostReport {
  std::vector<uint8_t> payload;
  uint32_t flags;
};
// Where Received puts its reports; null except while a test is collecting, and reports are then
// ignored.
std::vector<HostReport>* g_host_reports;

void Received(void*, kavren_service_entry*, const void* header, uint64_t header_length, const void*, uint64_t,
              uint32_t flags) {
  // The packet header comes first in these bytes; what follows it up to header_length is the
  // report.
  const auto* p = static_cast<const uint8_t*>(header);
  if (g_host_reports != nullptr)
    g_host_reports->push_back({std::vector<uint8_t>(p + sizeof(kavren_packet_header), p + header_length), flags});
}

class ChargerTest : public kavren_test::I2cBlockCase {
 public:
  // The model is a member of the fixture, so its descriptor, features, status and recorded set
  // reports outlive a single Start. Tests that call Start in a loop therefore compare counts
  // before and after.
  ChargerTest() { block_.AddSlave(WirelessChargerModel::kAddress7, &chip_); }

  // Brings the service up on the modelled bus in the order init, start, connected, then runs body
  // with it. Results are copied into the test's locals and checked after Start returns, once
  // stopped() has shown that the kernel didn't stop.
  void Start(std::function<void(ZIRBWirelessCharger&)> body) {
    StartOnBus([this, body](const kavren_i2c_bus* bus) {
      static RunLoop loop;
      RunLoop::init(&loop, "chrg", nullptr, 0, 15);
      // The storage is the same for each Start, but placement new builds a new charger in it, so
      // its counters begin at 0, its log is off and its line numbers start again.
      alignas(ZIRBWirelessCharger) static uint8_t storage[sizeof(ZIRBWirelessCharger)];
      auto* c = new (storage) ZIRBWirelessCharger();
      KAVREN_service_reset();
      static kavren_service_entry row;
      row = {"wireless_chrg", 0, &KAVREN_service_handler, c, 100, 0, 0x1000001D, 0, 0};
      KAVREN_service_register_data_callback(&row, &Received, this, this);
      // 0x48 is the 8-bit form of the address, while the model is added under its 7-bit one. Pin 0
      // means no interrupt, so tests call readInput themselves.
      c->setBoard(bus, 0x48, 0);
      // Stands in for the platform counters: the charger's counter() calls end up in
      // counters_.calls.
      c->addProvider(&counters_);
      // Initialised as the table does it, with its row: its reports go out
      // from there.
      kavren_completion init{};
      init.operation = KAVREN_OP_INIT;
      c->dispatch(reinterpret_cast<uintptr_t>(&loop), reinterpret_cast<uintptr_t>(&row), 0, 0, &init, nullptr);
      c->start(&loop);
      // Sends the 0x83 greeting, so the model has already recorded one set report when body
      // begins. It also looks up "ttw", which is why tests set their own row later, inside body.
      c->connected(&loop);
      body(*c);
    });
  }

  WirelessChargerModel chip_;
  TestCounters counters_;
};

TEST_F(ChargerTest, IdsDescriptorAndTheGreeting) {
  uint16_t vendor = 0, product = 0;
  uint32_t st_short = 0, st_desc = 1, st_small = 0, st_empty = 0, st_default = 1;
  uint64_t n_desc = 0, n_default = 0;
  std::vector<uint8_t> desc(64), dflt(64);
  Start([&](ZIRBWirelessCharger& c) {
    uint64_t n = 2;
    c.getProperty(90, &vendor, &n, nullptr);
    // Set again because getProperty uses n both for the room and for the size written.
    n = 2;
    c.getProperty(91, &product, &n, nullptr);
    uint8_t one;
    n = 1;
    // One byte of room is refused before the chip is asked, so the variable is never written.
    st_short = c.getProperty(90, &one, &n, nullptr);
    st_desc = c.query(desc.data(), desc.size(), &n_desc);
    // A failed query writes neither the buffer nor n_desc, so the checks below still see the 16
    // bytes of the query before.
    st_small = c.query(desc.data(), 10, &n_desc);  // the chip's does not fit, nor the default
    chip_.descriptor.clear();                     // length 0: the chip's is empty
    uint32_t len = 0;
    // The transport reports the empty descriptor as an error; the query after it hides that error
    // behind the 50-byte default.
    st_empty = c.transport().getReportDescriptor(dflt.data(), 64, &len);
    st_default = c.query(dflt.data(), dflt.size(), &n_default);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(vendor, 0x05AC);
  EXPECT_EQ(product, 0x0A51);
  EXPECT_EQ(st_short, KAVREN_BAD_ARGUMENT);
  EXPECT_EQ(st_desc, KAVREN_OK);
  EXPECT_EQ(n_desc, 16u);
  EXPECT_EQ(st_small, KAVREN_ERROR);
  EXPECT_EQ(st_empty, 0xE00002CAu);
  // The chip's own descriptor, read from its register 0xFD.
  const std::vector<uint8_t> chip = {0x06, 0x00, 0xFF, 0x09, 0x36, 0xA1, 0x01, 0x85,
                                     0xA0, 0x95, 0x0E, 0x75, 0x08, 0x81, 0x02, 0xC0};
  EXPECT_EQ(std::vector<uint8_t>(desc.begin(), desc.begin() + 16), chip);
  EXPECT_EQ(st_default, KAVREN_OK);
  EXPECT_EQ(n_default, 50u);
  EXPECT_EQ(dflt[0], 0x06);
  EXPECT_EQ(dflt[49], 0xC0);
  // systemReady's set report 0x83 with four zero bytes.
  ASSERT_FALSE(chip_.set_reports.empty());
  EXPECT_EQ(chip_.set_reports[0].type, 2);
  EXPECT_EQ(chip_.set_reports[0].id, 0x83);
  EXPECT_EQ(chip_.set_reports[0].data, (std::vector<uint8_t>{0, 0, 0, 0}));
}

// The host's feature reports, and their malformed forms.
TEST_F(ChargerTest, FeatureReports) {
  // The model's features are stored without the id, so report 5 has 3 bytes here and 4 in the
  // answer.
  chip_.features[5] = {1, 2, 3};
  chip_.features[6] = std::vector<uint8_t>(300, 7);
  chip_.features[7] = std::vector<uint8_t>(0xFFFF, 7);
  struct Get {
    const char* what;
    std::vector<uint8_t> request;
    // Both the size of the buffer and the length handed to requestA.
    uint64_t room;
    uint8_t chip_status;
    uint32_t status;
    // Compared only when the status is KAVREN_OK.
    std::vector<uint8_t> answer;
  };
  // Report 5 needs 3 + 1 bytes, so a room of 3 is one short. The 300-byte report fails with 400
  // bytes of room as well, because counts of 256 and more are refused whatever the buffer. Report
  // 9 isn't in the model, which announces length 0 for it.
  const Get gets[] = {
      {"report 5", {5}, 16, 0, KAVREN_OK, {5, 1, 2, 3}},
      {"report 5 in 3 bytes", {5}, 3, 0, ZIRB_TOO_SMALL, {}},
      {"an unknown report (length 0)", {9}, 16, 0, KAVREN_UNSUPPORTED, {}},
      {"a report of 300 bytes", {6}, 64, 0, ZIRB_TOO_SMALL, {}},
      {"a report of 300 bytes with room for it", {6}, 400, 0, ZIRB_TOO_SMALL, {}},
      {"a report announced as 0xFFFF bytes", {7}, 0x20000, 0, ZIRB_TOO_SMALL, {}},
      {"the chip's status 1", {5}, 16, 1, ZIRB_CHIP_STATUS, {}},
      {"two request bytes", {5, 5}, 16, 0, KAVREN_BAD_ARGUMENT, {}},
      {"no request byte", {}, 16, 0, KAVREN_BAD_ARGUMENT, {}},
  };
  for (const Get& g : gets) {
    SCOPED_TRACE(g.what);
    uint32_t st = 1;
    std::vector<uint8_t> out(g.room);
    uint64_t n = g.room;
    // In place before Start, so the greeting gets this status too; connected ignores the result
    // and the service still comes up.
    chip_.status = g.chip_status;
    Start([&](ZIRBWirelessCharger& c) {
      st = c.requestA(g.request.data(), g.request.size(), out.data(), &n, nullptr);
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, g.status);
    if (g.status == KAVREN_OK) {
      // Cut to the returned length, so a wrong length fails the comparison as well as wrong bytes.
      out.resize(n);
      EXPECT_EQ(out, g.answer);
    }
  }
  struct Set {
    const char* what;
    std::vector<uint8_t> data;
    uint8_t chip_status;
    uint32_t status;
  };
  // The limit is 59 bytes with the id, so 60 is the first length refused.
  const Set sets[] = {
      {"report 0x10 {9, 8}", {0x10, 9, 8}, 0, KAVREN_OK},
      {"no bytes", {}, 0, KAVREN_BAD_ARGUMENT},
      {"60 bytes (more than one transfer)", std::vector<uint8_t>(60, 1), 0, KAVREN_BAD_ARGUMENT},
      {"the chip's status 2", {0x10, 9}, 2, ZIRB_CHIP_STATUS},
  };
  for (const Set& s : sets) {
    SCOPED_TRACE(s.what);
    uint32_t st = 1;
    size_t before = 0, after = 0;
    chip_.status = s.chip_status;
    Start([&](ZIRBWirelessCharger& c) {
      // Taken inside body, after the greeting, so that the difference is this request's alone.
      before = chip_.set_reports.size();
      uint64_t n = 0;
      st = c.requestB(s.data.data(), s.data.size(), nullptr, &n, nullptr);
      after = chip_.set_reports.size();
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, s.status);
    // A malformed request never gets to the chip. One that the chip answers with a status did
    // reach it, and is recorded although the call fails.
    EXPECT_EQ(after - before, s.status == KAVREN_BAD_ARGUMENT ? 0u : 1u);
    if (s.status == KAVREN_OK) {
      // Only one row succeeds, so its id and data can be written out here. The model keeps the
      // data without the id.
      EXPECT_EQ(chip_.set_reports.back().id, 0x10);
      EXPECT_EQ(chip_.set_reports.back().data, (std::vector<uint8_t>{9, 8}));
    }
  }
}

// Builds a charger event: kind at 1, code at 2 to 5, r6 at 6, value at 7 to 10, the rest zero. The
// tests on n keep the writes inside a shortened report; the 14-byte one still has all its fields,
// so only its length can disqualify it.
std::vector<uint8_t> Event(uint8_t kind, uint32_t code, uint32_t value, uint8_t r6 = 0, size_t n = 15) {
  std::vector<uint8_t> r(n, 0);
  r[0] = 0xA0;
  if (n > 1) r[1] = kind;
  if (n > 5) std::memcpy(&r[2], &code, 4);
  if (n > 6) r[6] = r6;
  if (n > 10) std::memcpy(&r[7], &value, 4);
  return r;
}

// Charger events (0xA0, 15 bytes, r[6] = 0) reach the counters: kind 0
// marks, 1 sets, 2 adds; codes 1-6 are keys 66-71, 255 is 72; anything
// else is only forwarded. Injected by property 208 or read from the chip.
TEST_F(ChargerTest, ChargerEventsReachTheCounters) {
  struct Case {
    const char* what;
    std::vector<uint8_t> report;
    bool counted;
    // Left at 0 in the rows that are not counted, where they aren't compared.
    uint32_t operation, key, value;
  };
  // The keys follow from 65 + code: 1 gives 66, 3 gives 68, 6 gives 71. Each row that isn't
  // counted breaks one condition and keeps the others valid, apart from the pass-through report.
  const Case cases[] = {
      {"kind 0, code 1", Event(0, 1, 5), true, 19, 66, 5},
      {"kind 1, code 3", Event(1, 3, 1234), true, 20, 68, 1234},
      {"kind 2, code 6", Event(2, 6, 7), true, 8, 71, 7},
      {"kind 1, code 255", Event(1, 255, 9), true, 20, 72, 9},
      {"kind 3", Event(3, 1, 5), false, 0, 0, 0},
      {"code 7", Event(1, 7, 5), false, 0, 0, 0},
      {"r[6] not 0", Event(1, 3, 5, 1), false, 0, 0, 0},
      {"14 bytes", Event(1, 3, 5, 0, 14), false, 0, 0, 0},
      {"a pass-through report (no ttw here)", {0x82, 1, 2, 3}, false, 0, 0, 0},
  };
  // The same cases go in both ways, since an injected report and one read from the chip must be
  // treated alike.
  for (bool from_chip : {false, true}) {
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(k.what) + (from_chip ? ", from the chip" : ", by property 208"));
      // The recorder belongs to the fixture, so the calls of the previous case have to go.
      counters_.calls.clear();
      uint32_t st = 1, inputs = 0;
      Start([&](ZIRBWirelessCharger& c) {
        if (from_chip) {
          chip_.SendInput(k.report);
          // Called in place of the interrupt, which pin 0 leaves out. readInput returns no status,
          // hence the one set by hand below.
          c.transport().readInput();
          st = KAVREN_OK;
        } else {
          st = c.setProperty(208, k.report.data(), k.report.size(), nullptr);
        }
        inputs = c.inputReports;
      });
      ASSERT_FALSE(stopped()) << StopText();
      EXPECT_EQ(st, KAVREN_OK);
      // The input counter moves for each report, whether or not it is a valid event.
      EXPECT_EQ(inputs, 1u);
      // An ASSERT, because calls[0] is read next and must exist.
      ASSERT_EQ(counters_.calls.size(), k.counted ? 1u : 0u);
      if (k.counted) {
        EXPECT_EQ(counters_.calls[0].operation, k.operation);
        EXPECT_EQ(counters_.calls[0].key, k.key);
        EXPECT_EQ(counters_.calls[0].value, k.value);
      }
    }
  }
}

// Every input report reaches the host as it came, with the flags
// 0x1B0002; a pass-through report does not.
TEST_F(ChargerTest, InputReportsReachTheHostWithTheirFlags) {
  std::vector<HostReport> reports;
  g_host_reports = &reports;
  // One valid charger event and one report with an unrelated id: being counted must not keep an
  // event from the host.
  const std::vector<uint8_t> event = Event(1, 3, 1234), other = {0x10, 1, 2};
  Start([&](ZIRBWirelessCharger& c) {
    chip_.SendInput(event);
    c.transport().readInput();
    c.setProperty(208, other.data(), other.size(), nullptr);
    const uint8_t pass[3] = {0x82, 1, 2};
    // The third report is the one that must not arrive, so two are expected below.
    c.setProperty(208, pass, sizeof pass, nullptr);
  });
  // Cleared before the assertions, which may leave the test early, so the global never points at a
  // vector that is gone.
  g_host_reports = nullptr;
  ASSERT_FALSE(stopped()) << StopText();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].payload, event);
  EXPECT_EQ(reports[0].flags & ~0x80u, 0x1B0002u);  // the core marks data-like operations with 0x80
  EXPECT_EQ(reports[1].payload, other);
  EXPECT_EQ(reports[1].flags & ~0x80u, 0x1B0002u);
}

TEST_F(ChargerTest, MalformedProperties) {
  struct Case {
    const char* what;
    uint32_t key;
    std::vector<uint8_t> value;
    // Passes a null pointer while keeping the length, so it is the pointer and not the length that
    // is refused.
    bool null;
    uint32_t status;
  };
  const Case cases[] = {
      {"208 of 0 bytes", 208, {}, false, KAVREN_BAD_ARGUMENT},
      {"208 of 65 bytes", 208, std::vector<uint8_t>(65, 0xA0), false, KAVREN_BAD_ARGUMENT},
      {"208 without a value", 208, {0xA0}, true, KAVREN_BAD_ARGUMENT},
      {"209 of 1 byte", 209, {1}, false, KAVREN_BAD_ARGUMENT},
      {"209 on", 209, {1, 0, 0, 0}, false, KAVREN_OK},
      {"an unknown key", 300, {1}, false, KAVREN_UNSUPPORTED},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // Starts at 1, so the 0 expected below can only have come from the charger.
    uint32_t st = 1, inputs = 1;
    bool logging = false;
    Start([&](ZIRBWirelessCharger& c) {
      st = c.setProperty(k.key, k.null ? nullptr : k.value.data(), k.value.size(), nullptr);
      inputs = c.inputReports;
      logging = c.transport().logging();
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, k.status);
    // The refused injections stop before input(), so nothing is counted.
    EXPECT_EQ(inputs, 0u);
    // Only the accepted property 209 may switch the log on; the one-byte form must leave it off.
    EXPECT_EQ(logging, k.key == 209 && k.status == KAVREN_OK);
  }
}

// The transfer log's lines: register operations, long data split in lines
// of 50 bytes, immediate data, and the operations it cannot show.
TEST(TransferLog, LinesOfATransaction) {
  std::vector<uint8_t> data(120);
  // Each byte is its own index, so a chunk taken from the wrong offset shows in the text.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  // The expected text of bytes from up to, but not including, to, made without the logger's own
  // formatting. b holds a space, two digits and the terminator.
  auto hex = [&](size_t from, size_t to) {
    std::string t;
    char b[4];
    for (size_t i = from; i < to; ++i) {
      std::snprintf(b, sizeof b, " %02X", data[i]);
      t += b;
    }
    return t;
  };
  struct Case {
    const char* what;
    std::vector<ZIRBOperation> ops;
    std::vector<std::string> lines;
  };
  const uint8_t two[2] = {0x51, 0x0A};
  // Line numbers start at 0000 in each case because each has its own log. The error lines take no
  // number: after the unreadable read, the empty write is still 0000 and the next read 0001. The
  // 51-byte read is the shortest that needs a second line.
  const Case cases[] = {
      {"a write of 120 bytes",
       {ZIRBData(ZIRB_OP_WRITE, data.data(), 120)},
       {"[0000][I2C   Write]" + hex(0, 50), "[0001][I2CWriteCon]" + hex(50, 100), "[0002][I2CWriteCon]" + hex(100, 120)}},
      {"a read of 51 bytes",
       {ZIRBData(ZIRB_OP_READ, data.data(), 51)},
       {"[0000][I2C    Read]" + hex(0, 50), "[0001][I2CReadCont]" + hex(50, 51)}},
      {"a register read",
       {ZIRBRegister(ZIRB_OP_READ_REGISTER, 0xFA), ZIRBData(ZIRB_OP_READ, two, 2)},
       {"[0000][I2C ReadReg] FA", "[0001][I2C    Read] 51 0A"}},
      {"the command register and an immediate length",
       {ZIRBRegister(ZIRB_OP_WRITE_REGISTER, 0xF1), ZIRBImmediate(0x0102, 2)},
       {"[0000][I2CWriteReg] F1", "[0001][I2C   Write] 02 01"}},
      {"register operations by pointer",
       {{0xF1, ZIRBDescriptor(ZIRB_OP_READ_REGISTER, false, 1)}, {0xF1, ZIRBDescriptor(ZIRB_OP_WRITE_REGISTER, false, 1)}},
       {"ERROR! ReadRegisterOperation is not immediate", "ERROR! WriteRegisterOperation is not immediate"}},
      {"a read and a write pointing at nothing",
       {ZIRBData(ZIRB_OP_READ, nullptr, 4), ZIRBData(ZIRB_OP_WRITE, nullptr, 4), ZIRBData(ZIRB_OP_READ, two, 2)},
       {"ERROR! ReadOperation is not immediate", "[0000][I2C   Write]", "[0001][I2C    Read] 51 0A"}},
      {"an unknown kind and a descriptor without 0xFF",
       {{0, 0xFF090001}, {0, 0x00020001}},
       {"ERROR! OperationNotFound is not immediate", "ERROR! OperationNotFound is not immediate"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> lines;
    ZIRBTransferLog log;
    log.log(c.ops.data(), uint32_t(c.ops.size()),
            [](void* out, const char* line, uint32_t n) {
              // The line buffer is 218 bytes with its terminator.
              EXPECT_LE(n, 217u);
              static_cast<std::vector<std::string>*>(out)->push_back(std::string(line, n));
            },
            &lines);
    EXPECT_EQ(lines, c.lines);
  }
  // More than 16 operations: the first 16.
  std::vector<ZIRBOperation> many(20, ZIRBRegister(ZIRB_OP_WRITE_REGISTER, 1));
  uint32_t count = 0;
  ZIRBTransferLog log;
  log.log(many.data(), 20, [](void* n, const char*, uint32_t) { ++*static_cast<uint32_t*>(n); }, &count);
  // A register operation gives exactly one line, so lines and operations can be compared directly.
  EXPECT_EQ(count, 16u);
  EXPECT_EQ(log.lines(), 16u);
}

TEST(TransferLog, TheRecordForTheHost) {
  uint8_t out[ZIRB_LOG_RECORD_BYTES];
  const char text[] = "[0000][I2C ReadReg] FA";
  const uint32_t n = ZIRBLogRecord(text, 22, 0x1122334455667788ull, out, sizeof out);
  ASSERT_EQ(n, 24u + 22 + 1);
  const std::vector<uint8_t> header(out, out + 24);
  // The first field is the text length plus 2, here 22 + 2 = 24. The value 208 starts at offset 6
  // and the time at offset 10, low byte first.
  EXPECT_EQ(header, (std::vector<uint8_t>{24, 0, 0, 0, 2, 0, 208, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22,
                                          0x11, 0, 0, 0, 0, 0, 0}));
  // Built from the bare pointer, so the string ends at the terminator and the check covers that
  // byte too.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 24)), text);
  // 46 bytes where 47 are needed.
  EXPECT_EQ(ZIRBLogRecord(text, 22, 0, out, 24 + 22), 0u);  // no room for the terminator
  EXPECT_EQ(ZIRBLogRecord(nullptr, 0, 0, out, sizeof out), 0u);
}

// With the log on (property 209), a set report is logged as its five
// operations; off again, nothing more.
TEST_F(ChargerTest, TheTransferLogFollowsProperty209) {
  std::vector<std::string> lines;
  size_t after_off = 0;
  Start([&](ZIRBWirelessCharger& c) {
    // The sink is a plain function pointer, so the lambda captures nothing and finds the vector
    // through logSinkContext.
    c.logSink = [](void* out, const char* line, uint32_t n) {
      static_cast<std::vector<std::string>*>(out)->push_back(std::string(line, n));
    };
    c.logSinkContext = &lines;
    const uint8_t on[4] = {1, 0, 0, 0}, off[4] = {};
    const uint8_t report[3] = {7, 0xAA, 0xBB};
    c.transport().setReport(2, 7, report, 1);  // off: not logged
    c.setProperty(209, on, 4, nullptr);
    // Becomes the command register, the command word with the id, the length 2 without the id, the
    // two data bytes and the status read back.
    c.transport().setReport(2, 7, report, 3);
    c.setProperty(209, off, 4, nullptr);
    // Taken after switching off and before the last report, so a line logged by that report would
    // make the two sizes differ.
    after_off = lines.size();
    c.transport().setReport(2, 7, report, 3);
  });
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(lines, (std::vector<std::string>{"[0000][I2CWriteReg] F1", "[0001][I2C   Write] 3F 03 07",
                                             "[0002][I2C   Write] 02 00", "[0003][I2C   Write] AA BB",
                                             "[0004][I2C    Read] 00"}));
  EXPECT_EQ(after_off, lines.size());
}

// A "ttw" row whose object only names the sender.
kavren_service_entry& TouchBridgeRow() {
  // Only the address of this int matters: write compares it with the sender and never uses it as a
  // service. The row has no handler because these tests send nothing to it.
  static int object;
  static kavren_service_entry row = {"ttw", 0, nullptr, reinterpret_cast<KAVRENService*>(&object), 100, 0, 0, 0, 0};
  return row;
}

// The touch bridge's pass-through data: queued from "ttw" only, at most 16
// bytes, eight at a time, then sent to the chip as set report 0x82 in order.
TEST_F(ChargerTest, PassThroughFromTheTouchBridge) {
  struct Case {
    const char* what;
    bool from_ttw;
    std::vector<uint8_t> data;
    bool null;
    uint32_t status;
  };
  const Case cases[] = {
      {"16 bytes", true, std::vector<uint8_t>(16, 0x5A), false, KAVREN_OK},
      {"1 byte", true, {9}, false, KAVREN_OK},
      {"17 bytes", true, std::vector<uint8_t>(17, 1), false, 0xE00002E8},
      {"another sender", false, {1, 2}, false, KAVREN_UNSUPPORTED},
      {"no data", true, {}, true, KAVREN_BAD_ARGUMENT},
      {"length 0", true, {}, false, KAVREN_BAD_ARGUMENT},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    uint32_t st = 1;
    size_t greeting = 0;
    Start([&](ZIRBWirelessCharger& c) {
      kavren_service_entry& ttw = TouchBridgeRow();
      // Set inside body, after connected, which has just overwritten the pointer with its own
      // lookup.
      c.setTouchBridge(&ttw);
      greeting = chip_.set_reports.size();
      // Any address other than the row's object will do for a foreign sender.
      int other = 0;
      st = c.write(0, k.null ? nullptr : k.data.data(), k.data.size(), k.from_ttw ? static_cast<void*>(ttw.object) : &other, nullptr);
      // Does the run loop's part: the queued data goes through ToChip to the model before the
      // checks.
      c.passThrough().drain();
    });
    ASSERT_FALSE(stopped()) << StopText();
    EXPECT_EQ(st, k.status);
    // The refused writes must leave nothing in the queue for the drain to send.
    ASSERT_EQ(chip_.set_reports.size(), greeting + (k.status == KAVREN_OK ? 1 : 0));
    if (k.status == KAVREN_OK) {
      EXPECT_EQ(chip_.set_reports.back().id, 0x82);
      // The id 0x82 is recorded apart, so the data must equal what was written.
      EXPECT_EQ(chip_.set_reports.back().data, k.data);
    }
  }
  // Nine before the run loop drains: the ninth is refused, the eight go in order.
  std::vector<uint32_t> statuses;
  size_t greeting = 0;
  Start([&](ZIRBWirelessCharger& c) {
    kavren_service_entry& ttw = TouchBridgeRow();
    c.setTouchBridge(&ttw);
    greeting = chip_.set_reports.size();
    // Each push passes the address of the same variable, so the order check at the end also shows
    // that the queue took a copy of the byte and did not keep the pointer.
    for (uint8_t i = 0; i < 9; ++i) statuses.push_back(c.write(0, &i, 1, ttw.object, nullptr));
    c.passThrough().drain();
  });
  ASSERT_FALSE(stopped()) << StopText();
  // Eight entries fit; the ninth is refused with KAVREN_ERROR, unlike an overlong one, and must
  // not push out an earlier entry.
  EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, KAVREN_ERROR}));
  ASSERT_EQ(chip_.set_reports.size(), greeting + 8);
  for (uint8_t i = 0; i < 8; ++i) EXPECT_EQ(chip_.set_reports[greeting + i].data, (std::vector<uint8_t>{i}));
}

}  // namespace
