/*
 * Checks how T2HServer answers messages laid out by hand in a byte array that stands in for shared
 * memory. A test writes a message's fields at fixed offsets and calls Serve with its address and
 * size; the server reaches the bytes through a lookup function and writes its results back into
 * them. The test then reads those results, together with the returned Outcome and the server's
 * running records of notifications, traces and faults. Messages are built in place over earlier
 * ones, so what a helper clears, and what it leaves, matters to the order of the writes. The last
 * test runs the server behind a real ring channel, where ownership of each slot shows who has
 * answered.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/camera/t2h_server.h"

namespace {

using host::camera::T2HServer;
using D = T2HServer::Disposition;

constexpr uint32_t kBase = 0x1000000;

// Shared memory: one host array at kBase.
class T2HTest : public ::testing::Test {
 protected:
  T2HTest() : memory(0x10000, 0) {
    // The process id keeps test processes running at the same time out of each other's folder,
    // which the destructor deletes whole.
    folder = std::filesystem::temp_directory_path() / ("t2h-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder / "tuning");
    std::ofstream(folder / "tuning" / "ae.bin", std::ios::binary) << "0123456789";
    server = std::make_unique<T2HServer>(
        [this](uint64_t a, uint64_t s) -> uint8_t* {
          // The sum is taken in 64 bits, so a 32-bit address near its top plus a size does not
          // wrap round and pass the check. Null is how the server learns that a range is not in
          // shared memory.
          if (a < kBase || a + s > kBase + memory.size()) return nullptr;
          return memory.data() + (a - kBase);
        },
        folder.string());
  }
  ~T2HTest() override { std::filesystem::remove_all(folder); }

  uint8_t* At(uint32_t offset) { return memory.data() + offset; }
  void Put(uint32_t offset, uint32_t v) { std::memcpy(At(offset), &v, 4); }
  uint32_t Get(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, At(offset), 4);
    return v;
  }
  // Clears the eight header bytes and nothing after them: fields a test wrote earlier from offset
  // 8 on stay in place for the next message.
  void Header(uint32_t offset, uint16_t id) {
    std::memset(At(offset), 0, 8);
    std::memcpy(At(offset + 4), &id, 2);
  }
  // A remote call at 0 with its file record at 0x400 and data at 0x800.
  void FileCall(uint32_t code, std::string const& path, uint32_t arg0, uint32_t arg1, uint32_t dataSize = 64) {
    // Wipes the call, the file record and the data area at 0x800 in one go, so bytes meant for a
    // write have to be placed after FileCall. It also zeroes the result words, so an error value
    // found later was written by the server.
    std::memset(At(0), 0, 0x1000);
    Header(0, 0x7000);
    Put(8, 1);
    Put(12, code);
    // Code 4 carries the file record alone; the other codes add the data buffer. The second
    // descriptor lies 16 bytes after the first: address at 68 + 16 = 84, size at 76 + 16 = 92.
    Put(64, code == 4 ? 1 : 2);
    Put(68, kBase + 0x400);
    Put(76, 208);
    Put(84, kBase + 0x800);
    Put(92, dataSize);
    // The path is copied without a terminator and must fit the 192 bytes before its length word; a
    // longer one would run into the words written next.
    std::memcpy(At(0x400), path.data(), path.size());
    Put(0x400 + 192, static_cast<uint32_t>(path.size()));
    Put(0x400 + 196, arg0);
    Put(0x400 + 200, arg1);
  }

  std::vector<uint8_t> memory;
  std::filesystem::path folder;
  std::unique_ptr<T2HServer> server;
};

TEST_F(T2HTest, NotificationsAreDecodedAndKept) {
  struct {
    uint16_t id;
    uint32_t size;
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    char const* text;
  } const cases[] = {
      {0x0E00, 12, {{8, 2}}, "IO_T2H 0x0e00 CISP_CMD_CH_FRAMEDONE_TIMEOUT, channel 2"},
      {0x0E02, 20, {{8, 1}, {12, 0x4d}, {16, 7}}, "IO_T2H 0x0e02 CISP_CMD_CH_ERROR_NOTIFICATION, code 0x4d, value 0x7, channel 1"},
      {0x0E03, 16, {{12, 1}}, "IO_T2H 0x0e03 CISP_CMD_CH_POWER_CONTROL, power on"},
      {0x0E05, 16 + 48 * 2, {{12, 2}}, "IO_T2H 0x0e05 CISP_CMD_CH_SIGNPOST_NOTIFICATION_GROUP, 2 trace entries"},
      {0x0E08, 12, {{8, 3}}, "IO_T2H 0x0e08 CISP_CMD_MCACHE_RELEASE, cache 3"},
  };
  for (auto const& c : cases) {
    Header(0, c.id);
    for (auto [o, v] : c.fields) Put(o, v);
    T2HServer::Outcome const o = server->Serve(kBase, c.size);
    EXPECT_EQ(o.text, c.text);
    EXPECT_EQ(o.disposition, D::kAnswer);
    EXPECT_FALSE(o.fault);
  }
  // One server handles all the cases, so the list grows by one entry for each.
  EXPECT_EQ(server->Notifications().size(), std::size(cases));
}

TEST_F(T2HTest, ATraceBatchsEntriesAreKeptInOrderAndABatchThatDoesNotFitKeepsNone) {
  Header(0, 0x0E05);
  Put(12, 2);
  // Entry k at 16 + 48 k: class 8 subclass 8 (kind << 8 | category at +12),
  // the event at +16.
  Put(16 + 12, 0x0808);
  Put(16 + 16, 288);
  // Entry 1 starts at 16 + 48 = 64. Its word 0x0809 splits into kind 8 and category 9.
  Put(64 + 12, 0x0809);
  Put(64 + 16, 3);
  EXPECT_FALSE(server->Serve(kBase, 16 + 48 * 2).fault);
  ASSERT_EQ(server->Traces().size(), 2u);
  EXPECT_EQ(server->Traces()[0].kind, 8u);
  EXPECT_EQ(server->Traces()[0].category, 8u);
  EXPECT_EQ(server->Traces()[0].event, 288u);
  EXPECT_EQ(server->Traces()[1].category, 9u);
  EXPECT_EQ(server->Traces()[1].event, 3u);
  // Three entries claimed in a record that holds two: refused, none kept.
  Put(12, 3);
  // Three entries need 16 + 48 * 3 = 160 bytes and the record has 112. The two traces counted
  // below are those of the first batch.
  EXPECT_TRUE(server->Serve(kBase, 16 + 48 * 2).fault);
  EXPECT_EQ(server->Traces().size(), 2u);
}

TEST_F(T2HTest, CacheRequestsGetTheScriptedGrant) {
  Header(0, 0x0E06);
  Put(8, 1);
  Put(12, 0x40000);
  server->Serve(kBase, 36);
  // With nothing scripted, the size asked at +12 is granted in full at +16.
  EXPECT_EQ(Get(16), 0x40000u);
  EXPECT_EQ(Get(20), 4u);
  EXPECT_EQ(Get(32), 2u);
  server->ScriptCacheGrant(0x10000, 2);
  Header(0, 0x0E06);
  Put(12, 0x40000);
  server->Serve(kBase, 36);
  EXPECT_EQ(Get(16), 0x10000u);
  EXPECT_EQ(Get(20), 2u);
  Header(0, 0x0E07);
  Put(12, 0x20000);
  // The scripted grant still holds for this other message: 0x20000 is the 131072 asked and 0x10000
  // the 65536 granted. Cache 1 comes from the word put at +8 for the first request, which Header
  // does not clear.
  EXPECT_EQ(server->Serve(kBase, 20).text, "IO_T2H 0x0e07 CISP_CMD_MCACHE_UPDATE, cache 1, 131072 bytes asked, 65536 granted");
}

TEST_F(T2HTest, FilesComeFromTheFixtureFolderOnly) {
  FileCall(4, "tuning/ae.bin", 0, 0);
  server->Serve(kBase, 196);
  EXPECT_EQ(Get(24), 0u);
  EXPECT_EQ(Get(0x400 + 196), 10u);
  FileCall(4, std::string("tuning/ae.bin").append(115, '\0'), 0, 0);  // a 128-byte field, padded
  server->Serve(kBase, 196);
  EXPECT_EQ(Get(24), 0u);
  EXPECT_EQ(Get(0x400 + 196), 10u);

  // Code 5 reads arg1 bytes from offset arg0 and returns the count at +24: five bytes from offset
  // 2 of "0123456789" are "23456". The leading slash still resolves inside the folder.
  FileCall(5, "/tuning/ae.bin", 2, 5);
  server->Serve(kBase, 196);
  EXPECT_EQ(Get(24), 5u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(At(0x800)), 5), "23456");

  FileCall(5, "tuning/ae.bin", 8, 10);  // past the end: what is there
  server->Serve(kBase, 196);
  EXPECT_EQ(Get(24), 2u);

  std::memcpy(At(0x800), "camera", 6);
  FileCall(6, "dump.txt", 6, 0);
  // Placed after FileCall, which has just cleared the data area.
  std::memcpy(At(0x800), "camera", 6);
  server->Serve(kBase, 196);
  EXPECT_EQ(Get(24), 0u);
  // For code 6, arg0 is the byte count, and an arg1 of 1 adds to the end of the file: "camera"
  // followed by "isp" gives "cameraisp".
  FileCall(6, "dump.txt", 3, 1);
  std::memcpy(At(0x800), "isp", 3);
  server->Serve(kBase, 196);
  std::ifstream in(folder / "dump.txt");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "cameraisp");

  struct {
    char const* what;
    uint32_t code;
    std::string path;
    uint32_t arg0, arg1, dataSize;
  } const refused[] = {
      {"a path above the folder", 5, "../secret", 0, 4, 64},
      {"a path that climbs back out", 4, "tuning/../../x", 0, 0, 64},
      {"an empty path", 4, "", 0, 0, 64},
      {"only padding", 4, std::string(128, '\0'), 0, 0, 64},
      {"a NUL inside the path", 4, std::string("tuning\0ae.bin", 13), 0, 0, 64},
      {"a file that is not there", 4, "missing.bin", 0, 0, 64},
      {"a read larger than its buffer", 5, "tuning/ae.bin", 0, 65, 64},
      {"a write larger than its buffer", 6, "dump.txt", 65, 0, 64},
  };
  for (auto const& r : refused) {
    FileCall(r.code, r.path, r.arg0, r.arg1, r.dataSize);
    T2HServer::Outcome const o = server->Serve(kBase, 196);
    // The error shows twice, in the call's own result and in the file record's at +204. FileCall
    // zeroed both beforehand.
    EXPECT_EQ(Get(24), 0xFFFFFFFFu) << r.what << ": " << o.text;
    EXPECT_EQ(Get(0x400 + 204), 0xFFFFFFFFu) << r.what;
  }
  // A path longer than its field.
  FileCall(4, "x", 0, 0);
  // The path field holds 192 bytes, so a length of 193 would reach into the length word itself.
  Put(0x400 + 192, 193);
  server->Serve(kBase, 196);
  EXPECT_EQ(Get(24), 0xFFFFFFFFu);
  EXPECT_FALSE(std::filesystem::exists(folder.parent_path() / "secret"));
}

TEST_F(T2HTest, MalformedMessagesAreFaultsAnsweredWithAnError) {
  // Shorter than its message.
  Header(0, 0x0E02);
  EXPECT_TRUE(server->Serve(kBase, 12).fault);
  // Not in shared memory, or shorter than a header.
  EXPECT_TRUE(server->Serve(0x10, 64).fault);
  EXPECT_TRUE(server->Serve(kBase, 4).fault);
  // A batch whose count does not fit.
  Header(0, 0x0E05);
  Put(12, 65);
  // 3088 bytes hold 16 + 48 * 64, that is 64 entries, one fewer than claimed.
  EXPECT_TRUE(server->Serve(kBase, 3088).fault);
  // A remote call with 9 buffers, or a buffer outside shared memory.
  Header(0, 0x7000);
  Put(12, 9);
  // Descriptors start at 68 and take 16 bytes each, so eight end exactly at 196, the record's
  // size, and a ninth lies past it.
  Put(64, 9);
  EXPECT_TRUE(server->Serve(kBase, 196).fault);
  EXPECT_EQ(Get(24), 0xFFFFFFFFu);
  Put(64, 1);
  Put(68, 0x20);
  Put(76, 16);
  // Clears the error left by the call before, so that the check below sees a fresh one.
  Put(24, 0);
  EXPECT_TRUE(server->Serve(kBase, 196).fault);
  EXPECT_EQ(Get(24), 0xFFFFFFFFu);
  // A file call without its data buffer.
  FileCall(5, "tuning/ae.bin", 0, 4);
  Put(64, 1);
  EXPECT_TRUE(server->Serve(kBase, 196).fault);
  // One fault for each of the seven malformed messages served above; the fixture gives each test a
  // new server.
  EXPECT_EQ(server->Faults(), 7u);
}

TEST_F(T2HTest, ScriptedResultsAndLateOrMissingAnswers) {
  Header(0, 0x7000);
  Put(12, 0x21);
  Put(64, 0);
  EXPECT_EQ(server->Serve(kBase, 196).text, "IO_T2H 0x7000 CISP_CMD_BACK_CHANNEL_RPC, request 33, no answer scripted, result 0xffffffff");
  server->ScriptResult(0x21, 0x1234);
  server->Serve(kBase, 196);
  EXPECT_EQ(Get(24), 0x1234u);
  // Dispositions scripted for one id queue up: each message served takes the next, and once they
  // run out the server answers as usual.
  server->ScriptDisposition(0x0E03, D::kHold);
  server->ScriptDisposition(0x0E03, D::kNever);
  Header(0, 0x0E03);
  EXPECT_EQ(server->Serve(kBase, 16).disposition, D::kHold);
  EXPECT_EQ(server->Serve(kBase, 16).disposition, D::kNever);
  EXPECT_EQ(server->Serve(kBase, 16).disposition, D::kAnswer);
}

// The depth filter's calibration refinement (request 13) in a window
// large enough for its six buffers: the points at 0x1000, the calibration,
// the parameters and the planes after them.
class T2HGmc : public ::testing::Test {
 protected:
  // The offsets leave room for the largest buffers used. The first plane, for example, takes
  // 797696 = 0xC2C00 bytes and ends at 0xD2C00, below the second at 0xE0000; the last ends at
  // 0x1E9C00, inside the 0x200000 window.
  static constexpr uint32_t kPoints = 0x1000, kCal = 0x8000, kParams = 0xC000, kDx = 0x10000, kDy = 0xE0000,
                            kHalf = 0x1B0000;
  T2HGmc() : memory(0x200000, 0) {
    server = std::make_unique<T2HServer>(
        [this](uint64_t a, uint64_t s) -> uint8_t* {
          if (a < kBase || a + s > kBase + memory.size()) return nullptr;
          return memory.data() + (a - kBase);
        },
        std::filesystem::temp_directory_path().string());
  }
  void Put(uint32_t offset, uint32_t v) { std::memcpy(memory.data() + offset, &v, 4); }
  uint32_t Get(uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, memory.data() + offset, 4);
    return v;
  }
  double Status() {
    double v;
    // Offset 820 is not a multiple of 8, so the double is copied out instead of read through a
    // pointer.
    std::memcpy(&v, memory.data() + kParams + 820, 8);
    return v;
  }
  struct Buffer {
    uint32_t offset, size;
  };
  // The request at 0 with `buffers` (an offset past the window stands for
  // one outside shared memory).
  T2HServer::Outcome Call(std::vector<Buffer> const& buffers, uint32_t version = 4) {
    std::memset(memory.data(), 0, 196);
    uint16_t const id = 0x7000;
    std::memcpy(memory.data() + 4, &id, 2);
    Put(12, 13);
    Put(64, static_cast<uint32_t>(buffers.size()));
    for (size_t k = 0; k < buffers.size(); ++k) {
      Put(static_cast<uint32_t>(68 + 16 * k), kBase + buffers[k].offset);
      Put(static_cast<uint32_t>(76 + 16 * k), buffers[k].size);
      Put(static_cast<uint32_t>(80 + 16 * k), 1);
    }
    Put(kParams, version);
    Put(kParams + 4, 1);
    // A pattern the server would not write as a status: if it is still there after the call, no
    // status was written.
    std::memset(memory.data() + kParams + 820, 0xEE, 8);
    return server->Serve(kBase, 196);
  }
  std::vector<Buffer> Six(uint32_t points = 600) const {
    // The points buffer is a 64-byte header and 8 bytes a point, 4864 bytes for 600 points.
    return {{kPoints, 64 + 8 * points}, {kCal, 13128}, {kParams, 1036}, {kDx, 797696}, {kDy, 797696},
            {kHalf, 236544}};
  }

  std::vector<uint8_t> memory;
  std::unique_ptr<T2HServer> server;
};

TEST_F(T2HGmc, ARefinementIsAnsweredWithTheScriptedStatusAndABrokenOneIsRefused) {
  T2HServer::Outcome o = Call(Six());
  EXPECT_FALSE(o.fault);
  EXPECT_EQ(Get(24), 0u);
  EXPECT_EQ(Status(), 0.0);
  EXPECT_NE(o.text.find("calibration refinement of 600 points, 6 buffers, group 1: status 0.0"), std::string::npos)
      << o.text;
  server->ScriptGmcStatus(-3.0);
  // The first three buffers are enough; the planes may be left out together. "four buffers" below
  // shows that a partial set is refused.
  o = Call({{kPoints, 64 + 8 * 900}, {kCal, 13128}, {kParams, 1036}});
  EXPECT_FALSE(o.fault);
  EXPECT_EQ(Status(), -3.0);
  EXPECT_EQ(server->GmcRequests(), 2u);

  std::vector<Buffer> const six = Six();
  auto with = [&](size_t k, Buffer b) {
    std::vector<Buffer> v = six;
    v[k] = b;
    return v;
  };
  struct Case {
    char const* what;
    std::vector<Buffer> buffers;
    uint32_t version;
  } const cases[] = {
      {"four buffers", {six.begin(), six.begin() + 4}, 4},
      {"no buffers", {}, 4},
      {"points without their header", with(0, {kPoints, 60}), 4},
      {"points not a whole number", with(0, {kPoints, 64 + 7}), 4},
      {"a short calibration", with(1, {kCal, 13127}), 4},
      {"short parameters", with(2, {kParams, 1035}), 4},
      {"parameters of version 3", six, 3},
      {"a short plane", with(3, {kDx, 797695}), 4},
      {"a second level too long", with(5, {kHalf, 236545}), 4},
      {"a plane outside shared memory", with(4, {0x300000, 797696}), 4},
      {"an empty plane", with(3, {kDx, 0}), 4},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    o = Call(c.buffers, c.version);
    EXPECT_TRUE(o.fault);
    EXPECT_EQ(Get(24), 0xFFFFFFFFu);
    uint64_t untouched;
    std::memcpy(&untouched, memory.data() + kParams + 820, 8);
    EXPECT_EQ(untouched, 0xEEEEEEEEEEEEEEEEull) << "no status written";
  }
  // Refused requests do not count here; the two are the accepted calls at the top.
  EXPECT_EQ(server->GmcRequests(), 2u);
  EXPECT_EQ(server->Faults(), std::size(cases));
}

}  // namespace

namespace {

// The IO_T2H ring with the test as the image: it hands messages over and
// sees the host's answers in their slots.
TEST(T2HPump, AnswersInOrderAndHeldMessagesHoldTheRest) {
  constexpr uint64_t kRing = kBase + 0x8000;
  std::vector<uint8_t> memory(0x10000, 0);
  auto at = [&](uint64_t a, uint64_t n) -> uint8_t* {
    return a >= kBase && a + n <= kBase + memory.size() ? memory.data() + (a - kBase) : nullptr;
  };
  // Apart from the memory lookup the callbacks are stubs, so the exchange rests on the words in
  // the ring.
  host::yomble::FunctionPort port([](unsigned) { return 0u; }, [](unsigned, uint32_t) {}, at, [] {});
  host::yomble::HostChannel ch(port, {"IO_T2H", 1, 2, 4, static_cast<uint32_t>(kRing)});
  for (uint32_t slot = 0; slot < 4; ++slot) at(kRing + 64 * slot, 4)[0] = 1;  // the image's, empty
  ASSERT_TRUE(ch.Open());
  T2HServer server(at, "");
  auto handOver = [&](uint32_t slot, uint32_t address, uint16_t id, uint32_t size) {
    std::memset(at(address, 8), 0, 8);
    std::memcpy(at(address + 4, 2), &id, 2);
    // Messages lie at even addresses, which leaves bit 0 of the control word free to mark the
    // owner; an answer is the same address with that bit set.
    uint32_t const words[3] = {address, size, 0};  // control word: owner bit clear, the host's to take
    std::memcpy(at(kRing + 64 * slot, 12), words, 12);
  };
  auto control = [&](uint32_t slot) {
    uint32_t v;
    std::memcpy(&v, at(kRing + 64 * slot, 4), 4);
    return v;
  };
  server.ScriptDisposition(0x0E03, D::kHold);
  handOver(0, kBase + 0x100, 0x0E00, 12);
  handOver(1, kBase + 0x200, 0x0E03, 16);
  handOver(2, kBase + 0x300, 0x0E08, 12);
  size_t answered = 0;
  // All three messages are taken and yield outcomes, but answers go back in slot order, so the
  // hold on the second also keeps back the third, which has no hold of its own.
  std::vector<T2HServer::Outcome> const o = server.Pump(ch, &answered);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(answered, 1u);
  EXPECT_EQ(control(0), (kBase + 0x100) | 1);  // answered in place
  EXPECT_EQ(control(1) & 1, 0u);               // held
  EXPECT_EQ(control(2) & 1, 0u);               // waits behind it
  EXPECT_EQ(server.Held(), 2u);
  EXPECT_EQ(server.ReleaseHeld(ch), 2u);
  EXPECT_EQ(control(1), (kBase + 0x200) | 1);
  EXPECT_EQ(control(2), (kBase + 0x300) | 1);
  // Releasing answered the slots without making new messages, so a further pump finds nothing.
  EXPECT_EQ(server.Pump(ch, &answered).size(), 0u);
}

}  // namespace
