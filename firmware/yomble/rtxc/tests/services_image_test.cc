// The framework services in the booted test image, against the simulated
// host: the debug agent answers over "DEBUG", and the host driver library
// reads back the dump bundle the image wrote.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "capture.h"
#include "host/yomble/bundle_reader.h"
#include "test_image.h"
#include "yomble/rtxc/bundle.h"
#include "yomble/rtxc/debug_agent.h"
#include "yomble/rtxc/environment.h"

namespace {

using yomble::testing::Snapshot;
using yomble::testing::TestImage;

// Carries the bundle from the image's top object to the test bodies. SetUp nulls it before each
// boot, so a case does not start with the pointer of an earlier image.
std::atomic<CBundle*> gBundle;
std::atomic<bool> gReady, gTearDown, gGone;

// What the image saw of the bundle's limits.
struct Limits {
  // These fields have no lock and are not atomic. CheckLimits fills them before StartServices
  // stores gReady, and SetUp waits for that store, so the test bodies read finished values.
  // Calling CheckLimits after the store would lose that order.
  uint32_t bigSize, firstData, cutName, clippedEnd;
  int beyondOffset, unknownFile, tagIndex;
  uint32_t fileTooLarge, secondFile, filesCounted, unknownParent, unknownDirectory;
} gLimits;

// Runs into the limits on two short-lived bundles inside the image and only stores the raw
// results; BundleLimits compares them later from the test side. Directory 0 serves as the root
// here, since files are created in it without any CreateDir before.
void CheckLimits() {
  // Room for 500 files and 1048576 data bytes. The first file's data starts at 66412, and 66412 +
  // 1048576 = 1114988, which rounds up to the next multiple of 64 as 1115008, the block size
  // BundleLimits expects.
  CBundle big(6, 500, 1 << 20, "big", 3);
  gLimits.bigSize = big.BlockSize();
  uint32_t const f = big.CreateFile("0123456789012345678901234567890123456789", 40, 16, 0, 0);
  auto word = [&](uint32_t offset) {
    uint32_t v;
    std::memcpy(&v, big.Block() + offset, 4);
    return v;
  };
  // The word at block offset 120 locates the file table, whose entries are 132 bytes apart. Within
  // an entry, +32 is the stored name length (40 characters cut to 32), +40 the end of the written
  // data and +44 the data's place in the block. A change of the block layout must be followed
  // here.
  uint32_t const entry = word(120) + 132 * f;
  gLimits.firstData = word(entry + 44);
  gLimits.cutName = word(entry + 32);
  // 32 bytes from offset 8 would end at 40, but the file holds 16, so only 8 bytes fit and the end
  // reads 16.
  big.WriteFile(f, 32, "abcdefghijklmnopqrstuvwxyz012345", 8, 0);
  gLimits.clippedEnd = word(entry + 40);
  // Offset 17 is already past the 16-byte file, so this write fails as a whole instead of being
  // cut like the one above.
  gLimits.beyondOffset = big.WriteFile(f, 1, "x", 17, 0);
  gLimits.unknownFile = big.WriteFile(7, 1, "x", 0, 0);
  gLimits.tagIndex = big.SetTag(f, 16, 1);
  gLimits.fileTooLarge = big.CreateFile("huge", 4, (1 << 20) + 64, 0, 0);
  gLimits.unknownParent = big.CreateDir("d", 1, 3);
  gLimits.unknownDirectory = big.CreateFile("g", 1, 4, 5, 0);
  // Two 8-byte files would fit in the 64 data bytes, so it is the file count of 1 that refuses the
  // second. The count at block offset 48 must still read 1 afterwards.
  CBundle small(1, 1, 64, "small", 5);
  small.CreateFile("a", 1, 8, 0, 0);
  gLimits.secondFile = small.CreateFile("b", 1, 8, 0, 0);
  std::memcpy(&gLimits.filesCounted, small.Block() + 48, 4);
}

// The image's top object: a dump with one register file, and the agent.
void StartServices(bool, bool) {
  CBundle* bundle = new CBundle(2, 4, 1024, "isp-dump", 8);
  uint32_t const isp = bundle->CreateDir("isp", 3, 0);
  uint32_t const regs = bundle->CreateDir("regs", 4, isp);
  // Reserves 64 bytes, of which the write below fills 8; the host reader returns just those 8 as
  // the file's contents.
  uint32_t const bank = bundle->CreateFile("bank0", 5, 64, regs, 5);
  bundle->WriteFile(bank, 8, "REGS0123", 0, 1);
  bundle->SetTag(bank, 2, 0xAA);
  bundle->FlushAll();
  gBundle = bundle;
  CheckLimits();
  CEnvironment* env = CEnvironment::instance;
  auto* agent =
      new CDebugAgent("DEBUG AGENT", env, 35, env->ChannelManagerGet("DEBUG"), env->ChannelIndexGet("DEBUG"));
  // Releases SetUp, so the bundle, the limits and the agent must exist by now. The loop then keeps
  // agent and bundle alive for the test, pausing between looks at gTearDown so that other tasks
  // can run.
  gReady = true;
  while (!gTearDown) KS_delay(0, 1);
  delete agent;
  delete bundle;
  gGone = true;
}

// Boots an image with StartServices as its top object for each case, then plays the host. A case
// fills a record in shared memory with Record, passes it through Exchange and reads the agent's
// answer from the same bytes.
class YombleServicesImage : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // Cleared before the image starts: a gReady left over from an earlier case would end the wait
    // below too soon, and a leftover gTearDown would make StartServices delete the agent at once.
    gReady = gTearDown = gGone = false;
    gBundle = nullptr;
    YombleTopConstructorSet(StartServices);
    image_.Start();
    ASSERT_TRUE(image_.host.ColdBoot(image_.Layout(1, {}), nullptr, nullptr));
    ASSERT_TRUE(image_.Until([] { return gReady.load(); })) << Snapshot();
    ASSERT_TRUE(image_.Until([this] { return image_.LinkOpen(); }));
  }
  // Sends a record on "DEBUG" and waits for it to come back.
  bool Exchange(uint32_t address, uint32_t size) {
    // True only if the record was sent and the first reply carries the same address, size and
    // argument 9. Replies are not matched to requests, so keep one record outstanding at a time.
    bool sent = false;
    image_.OnService([&](host::yomble::FrameworkLink& link) { sent = link.Send("DEBUG", address, size, 9); });
    if (!sent) return false;
    host::yomble::SlotMessage reply;
    bool const back = image_.Until([&] {
      bool got = false;
      image_.OnService([&](host::yomble::FrameworkLink& link) { got = link.Channel("DEBUG")->Reply(&reply); });
      return got;
    });
    return back && reply.address == address && reply.size == size && reply.argument == 9;
  }
  // Allocates a zeroed record and sets its 16-bit id at +4. The agent puts its status at +6; the
  // caller may set verbose at +8 and the text area's size at +12, with the text itself from +16.
  // Zeroing leaves verbose off and the area size 0, which the log-only cases rely on.
  uint8_t* Record(uint16_t id, uint32_t* address, uint32_t size = 256) {
    image_.OnService([&](host::yomble::FrameworkLink& link) { *address = static_cast<uint32_t>(link.Allocate(size)); });
    uint8_t* r = image_.Shared(*address, size);
    std::memset(r, 0, size);
    std::memcpy(r + 4, &id, 2);
    return r;
  }
  TestImage image_;
};

TEST_F(YombleServicesImage, DebugAgentAnswersOverTheChannel) {
  uint32_t address = 0;
  uint8_t* r = Record(0x04, &address);
  ASSERT_TRUE(Exchange(address, 256)) << Snapshot();
  uint16_t status;
  std::memcpy(&status, r + 6, 2);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(reinterpret_cast<char const*>(r + 16), "ROOT");

  uint32_t unknown = 0;
  uint8_t* u = Record(0x40, &unknown);
  ASSERT_TRUE(Exchange(unknown, 256));
  std::memcpy(&status, u + 6, 2);
  EXPECT_EQ(status, 2);

  // A record outside shared memory comes back untouched.
  ASSERT_TRUE(Exchange(0x40, 256)) << Snapshot();
  EXPECT_TRUE(image_.Until([] { return Snapshot().find("outside the shared window") != std::string::npos; }))
      << Snapshot();

  // The agent's task ends with the agent.
  gTearDown = true;
  // gGone is stored after both deletes have returned, so a delete that hangs shows up here as a
  // timeout.
  EXPECT_TRUE(image_.Until([] { return gGone.load(); })) << Snapshot();
}

// The kernel objects report: each pool's total and free count, framed,
// into the record's text area; with a size-0 area it goes to the log only
// when verbose is set.
TEST_F(YombleServicesImage, DebugAgentReportsKernelObjects) {
  uint32_t address = 0;
  uint8_t* r = Record(0x16, &address, 2048);
  // The text area is what remains after the 16 bytes ahead of it: 2048 - 16 = 2032.
  uint32_t const area = 2048 - 16;
  std::memcpy(r + 12, &area, 4);
  ASSERT_TRUE(Exchange(address, 2048)) << Snapshot();
  uint16_t status;
  std::memcpy(&status, r + 6, 2);
  EXPECT_EQ(status, 0);
  std::string const text(reinterpret_cast<char const*>(r + 16));
  size_t at = 0;
  for (char const* what : {"  Queues: Total: ", "  Mailboxes: Total: ", "  Signals: Total: ", "  Mutexes: Total: ",
                           "  Semaphores: Total: "}) {
    size_t const found = text.find(what, at);
    ASSERT_NE(found, std::string::npos) << what << "\n" << text;
    EXPECT_NE(text.find(", Available = ", found), std::string::npos) << text;
    // The next search starts from this heading, so the pools must appear in the order listed.
    at = found;
  }
  EXPECT_NE(text.find("  Signals: Total: 1536, Available = "), std::string::npos) << text;
  // A missing name gives npos, the largest size_t, so it fails this comparison too.
  EXPECT_LT(text.find(CEnvironment::instance->Name()), text.find("  Queues: ")) << "titled by the environment";

  for (uint32_t verbose : {0u, 1u}) {
    uint32_t quiet = 0;
    uint8_t* q = Record(0x16, &quiet);
    std::memcpy(q + 8, &verbose, 4);
    // Drops what earlier rounds logged, or an old report could satisfy the search below.
    yomble::testing::Clear();
    ASSERT_TRUE(Exchange(quiet, 256)) << Snapshot();
    std::memcpy(&status, q + 6, 2);
    EXPECT_EQ(status, 0);
    image_.Steps(10);
    EXPECT_EQ(Snapshot().find("  Mutexes: Total: ") != std::string::npos, verbose == 1) << Snapshot();
  }
}

// The reports into the record's text area, each between delimiter lines
// titled by the environment (the kernel statistics print nothing); with a
// size-0 area the heap, interrupt and memory-manager reports go to the log
// only when verbose is set.
TEST_F(YombleServicesImage, DebugAgentReports) {
  std::string const title = std::string("\n- ") + CEnvironment::instance->Name() + " -";
  std::string const closing = "\n" + std::string(79, '-') + "\n\n";
  // The image's starts since it was loaded: 1 in a process of its own, more
  // after the images of earlier cases in the same process.
  std::string const restarts =
      "  Restart count : " + std::to_string(CEnvironment::instance->RestartCounter()) + "\n";
  // One case points into restarts, so that string has to outlive the table.
  struct Case {
    uint16_t id;
    char const* line;  // null: the report is empty
    bool quiet;        // skipped with a size-0 area unless verbose
  } const cases[] = {
      {0x00, restarts.c_str(), false},       {0x01, nullptr, false},
      {0x02, nullptr, false},                {0x03, "| DEBUG AGENT\n", false},
      {0x14, "       free memory: ", true},   {0x15, "  Interrupts enabled: YES\n", true},
      {0x19, "  Buffers operations = ", true},
  };
  for (Case const& c : cases) {
    uint32_t address = 0;
    uint8_t* r = Record(c.id, &address, 4096);
    uint32_t const area = 4096 - 16;
    std::memcpy(r + 12, &area, 4);
    ASSERT_TRUE(Exchange(address, 4096)) << Snapshot();
    uint16_t status;
    std::memcpy(&status, r + 6, 2);
    EXPECT_EQ(status, 0) << c.id;
    std::string const text(reinterpret_cast<char const*>(r + 16));
    // An empty report has no delimiter lines either, so the framing checks below do not apply.
    if (c.line == nullptr) {
      EXPECT_EQ(text, "") << c.id;
      continue;
    }
    // Searching backwards from position 0 can match only at the start, so 0 means the text begins
    // with the title.
    EXPECT_EQ(text.rfind(title, 0), 0u) << c.id << "\n" << text;
    EXPECT_NE(text.find(c.line), std::string::npos) << c.id << "\n" << text;
    // Keeps the unsigned subtraction below from wrapping when the text is shorter than the
    // 82-character closing.
    ASSERT_GE(text.size(), closing.size());
    EXPECT_EQ(text.substr(text.size() - closing.size()), closing) << c.id << "\n" << text;
    if (!c.quiet) continue;
    for (uint32_t verbose : {0u, 1u}) {
      uint32_t logged = 0;
      uint8_t* q = Record(c.id, &logged);
      std::memcpy(q + 8, &verbose, 4);
      yomble::testing::Clear();
      ASSERT_TRUE(Exchange(logged, 256)) << Snapshot();
      // Gives a report time to reach the log; without it the verbose 0 round could pass just by
      // looking too early.
      image_.Steps(10);
      EXPECT_EQ(Snapshot().find(c.line) != std::string::npos, verbose == 1) << c.id << "\n" << Snapshot();
    }
  }
}

// ENV GET: the environment's handle, name, debug level and child count.
TEST_F(YombleServicesImage, DebugAgentGetsTheEnvironment) {
  CEnvironment* env = CEnvironment::instance;
  uint32_t address = 0;
  uint8_t* r = Record(0x1B, &address);
  uint32_t const verbose = 1;
  std::memcpy(r + 8, &verbose, 4);
  yomble::testing::Clear();
  ASSERT_TRUE(Exchange(address, 256)) << Snapshot();
  uint32_t handle, level, children;
  // The answer reuses +12, the text area's size in the report records, for the low 32 bits of the
  // environment's address. The log line below carries the full pointer.
  std::memcpy(&handle, r + 12, 4);
  std::memcpy(&level, r + 48, 4);
  std::memcpy(&children, r + 52, 4);
  EXPECT_EQ(handle, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(env)));
  EXPECT_STREQ(reinterpret_cast<char const*>(r + 16), env->Name());
  EXPECT_EQ(level, static_cast<uint32_t>(env->DbgLevelGet()));
  EXPECT_EQ(children, static_cast<uint32_t>(env->ChildTot()));
  EXPECT_GT(children, 0u) << "the agent at least";
  image_.Steps(10);
  char line[96];
  std::snprintf(line, sizeof line, "DEBUG AGENT: ENV GET - Environment handle : %p\n", static_cast<void*>(env));
  EXPECT_NE(Snapshot().find(line), std::string::npos) << Snapshot();
}

TEST_F(YombleServicesImage, HostReadsTheDumpBundle) {
  CBundle* bundle = gBundle;
  ASSERT_TRUE(bundle->Usable()) << Snapshot();
  host::yomble::Bundle read;
  std::string error;
  ASSERT_TRUE(host::yomble::ReadBundle(bundle->Block(), bundle->BlockSize(), &read, &error)) << error;
  EXPECT_EQ(read.name, "isp-dump");
  ASSERT_EQ(read.files.size(), 1u);
  // The path is joined from the nested directories, so it also checks the parent handles given to
  // CreateDir and CreateFile.
  EXPECT_EQ(read.files[0].path, "isp/regs/bank0");
  EXPECT_EQ(std::string(read.files[0].bytes.begin(), read.files[0].bytes.end()), "REGS0123");
  EXPECT_EQ(read.files[0].tags[2], 0xAAu);
  EXPECT_TRUE(read.files[0].cleaned);
  EXPECT_EQ(read.blockSize % 64, 0u);
}

TEST_F(YombleServicesImage, BundleLimits) {
  EXPECT_EQ(gLimits.bigSize, 1115008u);
  EXPECT_EQ(gLimits.firstData, 66412u);
  EXPECT_EQ(gLimits.cutName, 32u);
  EXPECT_EQ(gLimits.clippedEnd, 16u) << "a write stops at the file's size";
  EXPECT_EQ(gLimits.beyondOffset, -1) << "a write starting beyond the file is refused";
  EXPECT_EQ(gLimits.unknownFile, -1);
  EXPECT_EQ(gLimits.tagIndex, -1);
  EXPECT_EQ(gLimits.fileTooLarge, CBundle::kNone) << "no file past the data area";
  EXPECT_EQ(gLimits.unknownParent, CBundle::kNone);
  EXPECT_EQ(gLimits.unknownDirectory, CBundle::kNone);
  EXPECT_EQ(gLimits.secondFile, CBundle::kNone);
  EXPECT_EQ(gLimits.filesCounted, 1u) << "a refused file changes nothing";
}

}  // namespace
