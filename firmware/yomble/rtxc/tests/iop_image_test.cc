// The framework test image with its host: the channel managers, the
// controller on "IO", the shared-memory manager on "SHAREDMALLOC", the
// logger on "TERMINAL" and the host's protocol errors, end to end through
// shared memory and doorbells.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bsp_port/arm_host.h"
#include "capture.h"
#include "test_image.h"
#include "yomble/logger.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/channel_manager.h"
#include "yomble/rtxc/controller.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/logger_interprocessor.h"
#include "yomble/rtxc/mmu_manager.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/shared_memory.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

using namespace yomble::boot;
using host::yomble::FrameworkLink;
using host::yomble::SlotMessage;
using yomble::testing::Snapshot;
using yomble::testing::TestImage;

// Commands of the test controller: the record's first word is the opcode,
// the second its operand.
enum : uint32_t {
  kAddOne = 1,
  kHold = 2,
  kNoReply = 3,
  kReleaseHeld = 4,
  kTooLong = 5,
  kCoalesce = 6,
  kPending = 7,
  kStartLate = 8,  // the first internal command of the controller that waits for one
  kAskHost = 9,    // a command to the host on "IO_T2H", answered before this one
  kFlood = 10,     // prints the operand's number of numbered lines
  kSwitch = 11,    // a cadence, ten sends, then the cadence of word 2
  kLoggerGone = 12,  // destroys the inter-processor logger, then prints
  kSharedBlocks = 13,  // shared-memory requests of every form (words: results)
  kSharedRegion = 14,  // a block's region in a wiring log that tracks regions
  kWiringOn = 15,      // a manager that wires shared pages takes the image's place
  kWiringOff = 16,     // the image's manager back (words: the wiring log's line tags)
  kCleanedLine = 17,   // a logger with cache maintenance prints one line (words: the lines cleaned)
};
CMMU* gImageMmu;
std::atomic<int> gFlooded;

// A controller that serves nothing before its first internal command.
class LateController : public CController {
 public:
  using CController::CController;
  void CmdInternalProcessor(unsigned int code) override { CLogger::Print("LATE: internal %u\n", code); }
  unsigned int CmdProcessor(void* message, unsigned int, unsigned int* replySize) override {
    static_cast<uint32_t*>(message)[1] = 0x1A7E;
    *replySize = 8;
    return 0;
  }
};
LateController* gLate;
char const* gLateChannel;
std::atomic<bool> gGoneSignalLeft;

// The first of the inbound channels the image's own services leave free.
char const* FreeInbound(CEnvironment* env) {
  for (char const* name : {"DEBUG", "BUF_H2T"}) {
    CChannelManager* m = env->ChannelManagerGet(name);
    IOProcessorChannel* h = m ? m->RegisterByIndex(env->ChannelIndexGet(name), nullptr, nullptr) : nullptr;
    if (!h) continue;
    m->Unregister(h);
    return name;
  }
  return "DEBUG";
}
uint32_t* gToHost;

IOProcessorChannel* gBufT2H;

// The lines written back while one line is printed, from every task.
std::mutex gCleanedLock;
std::vector<uint32_t> gCleaned;
void RecordClean(bsp::host::CacheOp op, uintptr_t line, void*) {
  std::lock_guard<std::mutex> lock(gCleanedLock);
  if (op == bsp::host::CacheOp::kClean) gCleaned.push_back(static_cast<uint32_t>(line));
}

class TestController : public CController {
 public:
  using CController::CController;
  unsigned int CmdProcessor(void* message, unsigned int size, unsigned int* replySize) override {
    auto* words = static_cast<uint32_t*>(message);
    CLogger::Print("CTRL: command %u (%u bytes, reply %u)\n", words[0], size, *replySize);
    switch (words[0]) {
      case kAddOne:
        words[1] += 1;
        *replySize = 8;
        return 0;
      case kHold:
        held = message;
        return 1;
      case kNoReply:
        *replySize = 0;
        return 0;
      case kReleaseHeld:
        if (held) static_cast<uint32_t*>(held)[1] = 0x600D;
        if (held) Post(held, 8);
        held = nullptr;
        *replySize = 4;
        return 0;
      case kTooLong:
        *replySize = 4096;
        return 0;
      case kCoalesce: {  // ten sends on "BUF_T2H" with the given cadence
        CChannelManager* m = RealChannelManagerTargetGet("BUF_T2H");
        words[2] = m->DoorBellCadenceSet(words[1]);
        for (uint32_t i = 0; i < 10; ++i) IOProcessorChannelSend(gBufT2H, 0x01100400, 448, 3);
        words[3] = m->PendingDoorbells();
        *replySize = 16;
        return 0;
      }
      case kSwitch: {
        CChannelManager* m = RealChannelManagerTargetGet("BUF_T2H");
        words[3] = m->DoorBellCadenceSet(words[1]);
        for (uint32_t i = 0; i < 10; ++i) IOProcessorChannelSend(gBufT2H, 0x01100400, 448, 3);
        words[4] = m->PendingDoorbells();
        words[5] = m->DoorBellCadenceSet(words[2]);
        words[6] = m->PendingDoorbells();
        words[7] = m->DoorBellCadence();
        *replySize = 32;
        return 0;
      }
      case kStartLate:
        gLate->CmdInternal(5);
        words[1] = gLate->PostCmdSynchronous(words, 8, nullptr);  // no target-to-host channel
        gLate->Info(CLogger::Print);
        *replySize = 8;
        return 0;
      case kAskHost: {
        gToHost[0] = 0xA5;
        unsigned int reply = 16;
        words[1] = PostCmdSynchronous(gToHost, 64, &reply);
        words[2] = reply;
        words[3] = gToHost[1];
        *replySize = 16;
        return 0;
      }
      case kFlood:
        for (uint32_t i = 0; i < words[1]; ++i) CLogger::Print("FLOOD %03u\n", i);
        words[2] = CLoggerInterProcessor::instance->Dropped();
        gFlooded = 1;
        *replySize = 12;
        return 0;
      case kLoggerGone:
        delete CLoggerInterProcessor::instance;
        words[1] = CLoggerInterProcessor::instance == nullptr;
        CLogger::Print("GONE: printed after the logger\n");
        *replySize = 8;
        return 0;
      case kSharedBlocks: {
        CSharedMemory* sm = CSharedMemory::instance;
        const uint64_t allocations = sm->Allocations(), outstanding = sm->Outstanding();
        uint32_t packedHandle = 0x77, refusedHandle = 0x77;
        void* packed = sm->Malloc(100, 0x43434D44, nullptr, &packedHandle, eCacheModePacked, __FILE__, __LINE__);
        void* noWord = sm->Malloc(0x4001, 0x4D495343, nullptr, nullptr, 2, __FILE__, __LINE__);
        void* refused = sm->Malloc(1, 0x4E4F4E45, nullptr, &refusedHandle, eCacheModeLegacy, __FILE__, __LINE__);
        words[1] = packed != nullptr && noWord != nullptr && refused == nullptr;
        words[2] = packedHandle != 0x77;
        words[3] = refusedHandle;
        words[4] = static_cast<uint32_t>(sm->Allocations() - allocations);
        words[5] = static_cast<uint32_t>(sm->Outstanding() - outstanding);
        sm->Free(nullptr, 0);
        sm->Free(packed, 0);
        sm->UnRemap(noWord, 0);
        words[6] = static_cast<uint32_t>(sm->Outstanding() - outstanding);
        // Size 0 would read as a remap: nothing is sent.
        words[7] = sm->Malloc(0, 0x43434D44, nullptr, nullptr, eCacheModeLegacy, __FILE__, __LINE__) == nullptr;
        sm->Info(CLogger::Print);
        *replySize = 32;
        return 0;
      }
      case kSharedRegion: {
        // The image logs without tracking; a tracking manager in its place
        // shows how a granted block is wired.
        CMMU* image = CMMU::instance;
        auto* tracking = new CMMU("MMUTracking", nullptr, false, true);
        tracking->InitLogger();
        CSharedMemory* sm = CSharedMemory::instance;
        void* block = sm->Malloc(100, 0x43434D44, nullptr, nullptr, eCacheModeLegacy, __FILE__, __LINE__);
        words[1] = block != nullptr;
        words[2] = static_cast<uint32_t>(tracking->BaseRegionLength(block));
        sm->Free(block, 0);
        words[3] = static_cast<uint32_t>(tracking->BaseRegionLength(block));
        delete tracking;
        CMMU::instance = image;
        *replySize = 16;
        return 0;
      }
      case kWiringOn: {
        gImageMmu = CMMU::instance;
        auto* wiring = new CMMU("MMUWiring", nullptr, true, false);
        wiring->InitLogger();
        *replySize = 4;
        return 0;
      }
      case kWiringOff: {
        CMMULogger const* log = CMMU::instance->GetLoggerInstance();
        words[1] = static_cast<uint32_t>(log->Used());
        for (size_t i = 0; i < 3 && i < log->Used(); ++i) {
          words[2 + 2 * i] = log->Entry(i)->operation;
          words[3 + 2 * i] = static_cast<uint32_t>(log->Entry(i)->line);
        }
        delete CMMU::instance;
        CMMU::instance = gImageMmu;
        _yombleMMUInit(gImageMmu->PageWiring());
        *replySize = 32;
        return 0;
      }
      case kCleanedLine: {
        CEnvironment* env = CEnvironment::instance;
        delete CLoggerInterProcessor::instance;
        auto* terminal = new CLoggerInterProcessor(true);
        words[1] = terminal->Channel(env->ChannelManagerGet("TERMINAL"), env->ChannelIndexGet("TERMINAL"));
        gCleaned.clear();
        bsp::host::SetCacheObserver(RecordClean, nullptr);
        CLogger::Print("%s\n", std::string(63, 'c').c_str());  // 64 characters, the NUL in the next line
        bsp::host::SetCacheObserver(nullptr, nullptr);
        std::lock_guard<std::mutex> lock(gCleanedLock);
        words[2] = static_cast<uint32_t>(gCleaned.size());
        for (size_t i = 0; i < gCleaned.size() && i < 12; ++i) words[3 + i] = gCleaned[i];
        *replySize = 64;
        return 0;
      }
      case kPending:
        words[1] = RealChannelManagerTargetGet("BUF_T2H")->PendingDoorbells();
        *replySize = 8;
        return 0;
    }
    return 1;
  }
  void* held = nullptr;
};

TestController* gController;
std::atomic<uint32_t> gAnswers[2];
std::atomic<int> gAnswered;
std::atomic<uint32_t> gMalloc, gRemapped, gRemapSize, gHandle, gLent, gRefusedRemap;
std::atomic<int> gTopDone;

// The image's top object: a controller on "IO", shared memory requests,
// reports of every kind and profiling points.
void Top(bool, bool) {
  CEnvironment* env = CEnvironment::instance;
  gController = new TestController("CTRL", env, 56, false, env->ChannelManagerGet("IO"), env->ChannelIndexGet("IO"),
                                   env->ChannelManagerGet("IO_T2H"), env->ChannelIndexGet("IO_T2H"));
  gController->Spawn(4096, 0, nullptr, false);
  gLateChannel = FreeInbound(env);
  gLate = new LateController("LATE", env, 57, true, env->ChannelManagerGet(gLateChannel),
                             env->ChannelIndexGet(gLateChannel), nullptr, 0);
  gLate->Spawn(4096, 0, nullptr, false);
  // One that waits for a first internal command and is destroyed before
  // it: its task ends at once, its extra signal, raised meanwhile, consumed.
  auto* gone = new LateController("GONE", env, 58, true, nullptr, 0, nullptr, 0);
  long const goneSignal = CSemaphorePool::instance->ObjectAcquire();
  if (CSignalPool::instance) CSignalPool::instance->Acquire();
  gone->Spawn(2048, 1, &goneSignal, false);
  KS_signal(static_cast<SEMA>(goneSignal));
  delete gone;
  gGoneSignalLeft = KS_inqsema(static_cast<SEMA>(goneSignal)) == SEMA_DONE;
  CLogger::Print("TOP: GONE ended\n");
  gToHost = static_cast<uint32_t*>(CSharedMemory::instance->MallocSynchronous(64, 0x4D495343));  // 'MISC'
  uint32_t handle = 0;
  void* block = CSharedMemory::instance->Malloc(100, 0x43434D44, nullptr, &handle, eCacheModeLegacy, __FILE__, __LINE__);
  gMalloc = static_cast<uint32_t>(reinterpret_cast<uint64_t>(block));
  gHandle = handle;
  CSharedMemory::instance->Free(block, 0);
  unsigned long size = 0;
  void* remapped = CSharedMemory::instance->Remap(gLent, &size, nullptr, __FILE__, __LINE__);
  gRemapped = static_cast<uint32_t>(reinterpret_cast<uint64_t>(remapped));
  gRemapSize = static_cast<uint32_t>(size);
  CSharedMemory::instance->UnRemap(remapped, 0);
  gRefusedRemap = static_cast<uint32_t>(
      reinterpret_cast<uint64_t>(CSharedMemory::instance->Remap(99, &size, nullptr, __FILE__, __LINE__)));
  CLogger::Error("ERR: ", "top.cc", 53, "index exceed the entries range : %zu %zu\n", size_t{5}, size_t{4});
  CLogger::Log("TOP: a log line\n");
  CLogger::Print("%s\n", std::string(200, 'x').c_str());
  CTimeProfiler profiler("Profiler", env, 4, [] { return static_cast<unsigned long long>(KS_inqtime()); },
                         [] { return 1000u; }, [](unsigned int t) { return t * 1000; });
  profiler.ProfilingBegin();
  profiler.Profiling("first");
  KS_delay(0, 2);
  profiler.Profiling("second");
  profiler.ProfilingEnd();
  profiler.Show();
  // Two messages towards the host on "BUF_T2H"; their answers are taken in
  // the manager's task as they come.
  CChannelManager* bufs = env->ChannelManagerGet("BUF_T2H");
  gAnswered = 0;
  gBufT2H = bufs->RegisterByIndex(env->ChannelIndexGet("BUF_T2H"),
                                  [](void*) {
                                    uint32_t a;
                                    while (gAnswered < 2 && IOProcessorChannelReceive(gBufT2H, &a, nullptr, nullptr) == 0)
                                      gAnswers[gAnswered++] = a;
                                  },
                                  nullptr);
  IOProcessorChannelSend(gBufT2H, 0x01100000, 448, 1);
  IOProcessorChannelSend(gBufT2H, 0x01100200, 448, 2);
  gTopDone = 1;
  CLogger::Print("TOP: ready\n");
}

class YombleIopImage : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    gTopDone = 0;
    YombleTopConstructorSet(Top);
    // A block another processor allocated, for the image to remap.
    gLent = image_.link.Lend(TestImage::kSharedBase + 0x300000, 0x8000);
    image_.Start();
    ASSERT_TRUE(image_.host.ColdBoot(image_.Layout(1, {}), nullptr, &table_));
    ASSERT_TRUE(image_.Printed("TOP: ready\n"));
  }
  void TearDown() override { gController = nullptr; }

  // A command record in the host's memory.
  uint32_t Record(uint32_t opcode, uint32_t operand, uint32_t size = 64) {
    uint32_t at = 0;
    image_.OnService([&](FrameworkLink& link) { at = static_cast<uint32_t>(link.Allocate(size)); });
    uint32_t words[2] = {opcode, operand};
    std::memcpy(image_.Shared(at, 8), words, 8);
    return at;
  }
  bool Send(uint32_t address, uint32_t size, uint32_t reply) {
    bool ok = false;
    image_.OnService([&](FrameworkLink& link) { ok = link.Send("IO", address, size, reply); });
    return ok;
  }
  bool Reply(SlotMessage* out) {
    return image_.Until([&] {
      bool got = false;
      image_.OnService([&](FrameworkLink& link) { got = link.Channel("IO")->Reply(out); });
      return got;
    });
  }
  std::string HostLog() {
    std::string log;
    image_.OnService([&](FrameworkLink& link) { log = link.Log(); });
    return log;
  }
  uint32_t Word(uint32_t address, uint32_t index) {
    uint32_t v;
    std::memcpy(&v, image_.Shared(address + 4 * index, 4), 4);
    return v;
  }

  TestImage image_;
  uint64_t table_ = 0;
};

// The command's name goes to a "%s" in every controller's log line, so a
// controller that names no command still gives a text.
TEST(YombleController, AControllerThatNamesNoCommandGivesAPrintableName) {
  LateController c("NAMELESS", nullptr, 1, false, nullptr, 0, nullptr, 0);
  CController const& base = c;
  for (unsigned int id : {0u, 7u, 0xFFFFFFFFu}) {
    char const* name = base.CmdStringGet(id);
    ASSERT_NE(name, nullptr) << id;
    EXPECT_STREQ(name, "UNKNOWN ID") << id;
  }
}

TEST_F(YombleIopImage, ManagersPerGroupAndTheirLookUp) {
  struct Case {
    char const* name;
    char const* manager;
    unsigned long index;
  } cases[] = {{"TERMINAL", "LunzikChMan00", 0}, {"IO", "LunzikChMan01", 0},     {"DEBUG", "LunzikChMan01", 1},
               {"BUF_H2T", "LunzikChMan02", 0},  {"BUF_T2H", "LunzikChMan03", 0}, {"SHAREDMALLOC", "LunzikChMan03", 1},
               {"IO_T2H", "LunzikChMan03", 2}};
  for (auto c : cases) {
    CChannelManager* m = RealChannelManagerTargetGet(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_STREQ(m->Name(), c.manager);
    EXPECT_EQ(RealChannelIndexTargetGet(c.name), c.index);
  }
  EXPECT_EQ(RealChannelManagerTargetGet("NONE"), nullptr);
  EXPECT_EQ(RealChannelIndexTargetGet("NONE"), 0u);
  CChannelManager* io = RealChannelManagerTargetGet("IO");
  EXPECT_EQ(io->Size(0), 8);
  EXPECT_EQ(io->Size(2), 0);
  EXPECT_EQ(io->RegisterByIndex(0, nullptr, nullptr), nullptr);  // the controller has it
  EXPECT_EQ(io->RegisterByIndex(2, nullptr, nullptr), nullptr);
}

TEST_F(YombleIopImage, ACommandIsProcessedAndReturnedInPlace) {
  const uint32_t rec = Record(kAddOne, 41);
  ASSERT_TRUE(Send(rec, 64, 8));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(reply.address, rec);
  EXPECT_EQ(reply.size, 8u);
  EXPECT_EQ(Word(rec, 1), 42u);
  EXPECT_TRUE(image_.Printed("CTRL: command 1 (64 bytes, reply 8)\n"));
}

TEST_F(YombleIopImage, QueuedCommandsAreServedInOrderAndAHeldOneIsPostedLater) {
  const uint32_t held = Record(kHold, 0), none = Record(kNoReply, 0), a = Record(kAddOne, 1),
                 release = Record(kReleaseHeld, 0);
  ASSERT_TRUE(Send(held, 64, 8));
  ASSERT_TRUE(Send(a, 64, 8));
  ASSERT_TRUE(Send(release, 64, 8));
  // Replies take the received slots oldest first: the held command's slot
  // is answered by the first reply sent.
  SlotMessage r[3];
  for (auto& m : r) ASSERT_TRUE(Reply(&m));
  EXPECT_EQ(r[0].slot, 0u);
  EXPECT_EQ(r[1].slot, 1u);
  EXPECT_EQ(r[2].slot, 2u);
  EXPECT_EQ(Word(a, 1), 2u);
  EXPECT_EQ(Word(held, 1), 0x600Du);
  ASSERT_TRUE(image_.Printed("CTRL: command 4"));  // the log may come after the replies
  const std::string out = Snapshot();
  EXPECT_LT(out.find("CTRL: command 2"), out.find("CTRL: command 1"));
  EXPECT_LT(out.find("CTRL: command 1"), out.find("CTRL: command 4"));
  // A reply size of 0 sends nothing back.
  ASSERT_TRUE(Send(none, 64, 8));
  ASSERT_TRUE(image_.Printed("CTRL: command 3"));
  SlotMessage m;
  image_.OnService([&](FrameworkLink& link) { EXPECT_FALSE(link.Channel("IO")->Reply(&m)); });
  EXPECT_EQ(gController->ProcessedCommands(), 4u);
}

TEST_F(YombleIopImage, CommandsOutsideTheSharedWindowAreRefusedAndTheImageGoesOn) {
  struct Case {
    uint32_t address, size;
  } cases[] = {{0, 64}, {0x50000000, 64}, {static_cast<uint32_t>(TestImage::kSharedBase + TestImage::kDeclaredSize - 0x40), 128},
               {static_cast<uint32_t>(TestImage::kSharedBase + 0x100000), 0}};
  for (auto c : cases) {
    ASSERT_TRUE(Send(c.address, c.size, 8));
    SlotMessage reply;
    ASSERT_TRUE(Reply(&reply)) << std::hex << c.address;
    EXPECT_EQ(reply.size, 0u);
  }
  EXPECT_TRUE(image_.Printed("outside the shared window\n"));
  EXPECT_EQ(gController->RefusedCommands(), 4u);
  // A reply longer than its record is cut to the record.
  const uint32_t rec = Record(kTooLong, 0, 64);
  ASSERT_TRUE(Send(rec, 16, 8));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(reply.size, 16u);
  EXPECT_TRUE(image_.Printed("reply of 4096 bytes cut to its 16-byte record\n"));
  const uint32_t ok = Record(kAddOne, 9);
  ASSERT_TRUE(Send(ok, 64, 8));
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(ok, 1), 10u);
}

TEST_F(YombleIopImage, SharedMemoryRequestsAreAnsweredByTheHost) {
  EXPECT_NE(gMalloc.load(), 0u);
  EXPECT_EQ(gHandle.load(), 4u);  // after the lent block, the logger's pool and the 'MISC' record
  EXPECT_EQ(gRemapped.load(), TestImage::kSharedBase + 0x300000);
  EXPECT_EQ(gRemapSize.load(), 0x8000u);
  EXPECT_EQ(gRefusedRemap.load(), 0u);
  EXPECT_EQ(CSharedMemory::instance->Allocations(), 4u);
  EXPECT_EQ(CSharedMemory::instance->Outstanding(), 2u);  // the log pool and the record
  const std::string log = HostLog();
  EXPECT_NE(log.find("SHAREDMALLOC 0x10000 bytes, word 0x4c4f47"), std::string::npos) << log;
  EXPECT_NE(log.find("SHAREDMALLOC 0x4000 bytes, word 0x43434d44"), std::string::npos) << log;
  EXPECT_NE(log.find("protocol: SHAREDMALLOC remap of unknown handle 99\n"), std::string::npos) << log;
  image_.OnService([](FrameworkLink& link) { EXPECT_EQ(link.ProtocolErrors(), 1u); });
}

// Each request the host sees: an allocation sends (0, the size rounded up
// to 16 KiB, the request word of its cache mode: packed for 1, none for
// another mode), a refusal counts nothing and leaves the handle, a free or
// an unmap sends (the block, 0, 0), and a null block or a size of 0 sends
// nothing.
TEST_F(YombleIopImage, SharedMemoryRequestsCarryTheirFormsAndRefusalsCountNothing) {
  std::vector<std::array<uint32_t, 3>> requests;
  std::mutex m;
  image_.OnService([&](FrameworkLink& link) {
    link.OnSharedMallocAnswer([&](SlotMessage const& request, uint32_t* address, uint32_t*, uint32_t*) {
      std::lock_guard<std::mutex> l(m);
      requests.push_back({request.address, request.size, request.argument});
      if (request.argument == 0x4E4F4E45) *address = 0;  // 'NONE' is refused
    });
  });
  const uint32_t rec = Record(kSharedBlocks, 0);
  ASSERT_TRUE(Send(rec, 64, 32));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  image_.OnService([](FrameworkLink& link) { link.OnSharedMallocAnswer(nullptr); });
  EXPECT_EQ(Word(rec, 1), 1u);
  EXPECT_EQ(Word(rec, 2), 1u);     // the granted block's handle is stored
  EXPECT_EQ(Word(rec, 3), 0x77u);  // the refused one's is not
  EXPECT_EQ(Word(rec, 4), 2u);
  EXPECT_EQ(Word(rec, 5), 2u);
  EXPECT_EQ(Word(rec, 6), 0u);
  EXPECT_EQ(Word(rec, 7), 1u);
  std::lock_guard<std::mutex> l(m);
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], (std::array<uint32_t, 3>{0, 0x4000, 0x80118DA4}));
  EXPECT_EQ(requests[1], (std::array<uint32_t, 3>{0, 0x8000, 0}));
  EXPECT_EQ(requests[2], (std::array<uint32_t, 3>{0, 0x4000, 0x4E4F4E45}));
  EXPECT_NE(requests[3][0], 0u);
  EXPECT_EQ(requests[3], (std::array<uint32_t, 3>{requests[3][0], 0, 0}));
  EXPECT_NE(requests[4][0], 0u);
  EXPECT_NE(requests[4][0], requests[3][0]);
  EXPECT_EQ(requests[4], (std::array<uint32_t, 3>{requests[4][0], 0, 0}));
  ASSERT_TRUE(image_.Printed("  Total number of successful allocations = 6\n"));
  ASSERT_TRUE(image_.Printed("  Number of outstanding allocations = 2\n"));
}

// A granted block is wired as a top-level region of its own (wiring
// class 2), as long as the rounded size, and its free unwires that region.
TEST_F(YombleIopImage, AGrantedBlockIsARegionOfItsOwnUntilItIsFreed) {
  const uint32_t rec = Record(kSharedRegion, 0);
  ASSERT_TRUE(Send(rec, 64, 16));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(rec, 1), 1u);
  EXPECT_EQ(Word(rec, 2), 0x4000u);
  EXPECT_EQ(Word(rec, 3), 0u);
}

TEST_F(YombleIopImage, TheLogReachesTheHostAsTypedRecords) {
  const std::string log = HostLog();
  EXPECT_NE(log.find("[error] ERR: top.cc, 53: index exceed the entries range : 5 4\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[log] TOP: a log line\n"), std::string::npos);
  // A 200-character print is cut to its record: 126 characters and the end
  // of its line, so the next record starts a line of its own.
  EXPECT_NE(Snapshot().find(std::string(126, 'x') + "\n  Profiling: start #0"), std::string::npos) << Snapshot();
  EXPECT_EQ(Snapshot().find(std::string(127, 'x')), std::string::npos);
  EXPECT_NE(log.find("EVT#0: first @ "), std::string::npos) << log;
  EXPECT_NE(log.find("EVT#1: second @ "), std::string::npos);
  EXPECT_NE(log.find(", diff: 2000 us, delta: 2000 us\n"), std::string::npos) << log;
}

// Destroying the inter-processor logger gives its record pool back to the
// host and puts back the outputs found before it: a line printed after
// goes there, not to "TERMINAL".
TEST_F(YombleIopImage, DestroyingTheLoggerFreesItsPoolAndRestoresTheOutputsBefore) {
  const std::string log = HostLog();
  const std::string granted = "SHAREDMALLOC 0x10000 bytes, word 0x4c4f47 -> ";
  const size_t at = log.find(granted);
  ASSERT_NE(at, std::string::npos) << log;
  const uint32_t pool = static_cast<uint32_t>(std::stoul(log.substr(at + granted.size()), nullptr, 16));
  ASSERT_NE(pool, 0u);
  std::atomic<uint32_t> freed{0};
  image_.OnService([&](FrameworkLink& link) {
    link.OnSharedMallocAnswer([&](SlotMessage const& request, uint32_t*, uint32_t*, uint32_t*) {
      if (request.address != 0) freed = request.address;
    });
  });
  const uint32_t rec = Record(kLoggerGone, 0);
  ASSERT_TRUE(Send(rec, 64, 8));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(rec, 1), 1u);
  EXPECT_EQ(freed.load(), pool);
  ASSERT_TRUE(image_.Printed("GONE: printed after the logger\n"));
  EXPECT_EQ(HostLog().find("GONE:"), std::string::npos);
  image_.OnService([](FrameworkLink& link) {
    link.OnSharedMallocAnswer(nullptr);
    EXPECT_EQ(link.ProtocolErrors(), 1u);  // the remap of handle 99 only
  });
}

// With cache maintenance a record is written back with the NUL that ends
// its text: a 64-character line fills the record's first cache line, and
// the host, which reads the text up to its NUL, must find that NUL in the
// next one.
TEST_F(YombleIopImage, ARecordIsWrittenBackWithTheNulThatEndsItsText) {
  const uint32_t rec = Record(kCleanedLine, 0);
  ASSERT_TRUE(Send(rec, 64, 64));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  ASSERT_EQ(Word(rec, 1), 0u);  // bound to "TERMINAL"
  ASSERT_TRUE(image_.Until([&] { return HostLog().find(std::string(63, 'c') + "\n") != std::string::npos; }));
  // The new logger's record pool: the last grant tagged "LOG".
  const std::string log = HostLog();
  const std::string granted = "SHAREDMALLOC 0x10000 bytes, word 0x4c4f47 -> ";
  const size_t at = log.rfind(granted);
  ASSERT_NE(at, std::string::npos) << log;
  const uint32_t pool = static_cast<uint32_t>(std::stoul(log.substr(at + granted.size()), nullptr, 16));
  std::vector<uint32_t> lines;
  for (uint32_t i = 0; i < Word(rec, 2) && i < 12; ++i) {
    const uint32_t line = Word(rec, 3 + i);
    if (line >= pool && line < pool + 0x10000) lines.push_back(line);
  }
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0] % CLoggerInterProcessor::kRecordSize, 0u);
  EXPECT_EQ(lines, (std::vector<uint32_t>{lines[0], lines[0] + 64}));
}

TEST_F(YombleIopImage, HostProtocolErrorsAreLoggedAndTheImageGoesOn) {
  // The group's line raised without its pending bit: the line must come
  // back, or "IO" and "DEBUG" would never be served again.
  image_.board.irqc.SetExternal(5, true);
  ASSERT_TRUE(image_.Until(
      [&] { return !image_.board.irqc.ExternalAsserted(5) && !image_.board.irqc.ExternalMasked(5); }));
  // A doorbell with nothing in the ring.
  image_.board.ipi.RaiseIpi(1);
  ASSERT_TRUE(image_.Printed("LunzikChMan01: doorbell with nothing in the ring (1 so far)\n"));
  // The host answers the second message on "BUF_T2H" before the first.
  CChannelManager* m = RealChannelManagerTargetGet("BUF_T2H");
  const uint64_t ring = table_ + 0x9B00;
  uint32_t answer = 0x01100200 | 1;
  std::memcpy(image_.Shared(ring + 64, 4), &answer, 4);
  image_.board.ipi.RaiseIpi(3);
  ASSERT_TRUE(image_.Printed("LunzikChMan03: BUF_T2H: host answered slot 1 before slot 0\n"));
  EXPECT_EQ(m->OutOfOrderAnswers(), 1u);
  EXPECT_EQ(gAnswered.load(), 0);
  answer = 0x01100000 | 1;
  std::memcpy(image_.Shared(ring, 4), &answer, 4);
  image_.board.ipi.RaiseIpi(3);
  ASSERT_TRUE(image_.Until([] { return gAnswered.load() == 2; }));
  EXPECT_EQ(gAnswers[0].load(), 0x01100000u);
  EXPECT_EQ(gAnswers[1].load(), 0x01100200u);
  // The first answer written again (a slot answered twice) moves nothing.
  std::memcpy(image_.Shared(ring, 4), &answer, 4);
  image_.board.ipi.RaiseIpi(3);
  ASSERT_TRUE(image_.Printed("LunzikChMan03: doorbell with nothing in the ring (1 so far)\n"));
  EXPECT_EQ(m->OutOfOrderAnswers(), 1u);
  // The image still serves commands.
  const uint32_t rec = Record(kAddOne, 1);
  ASSERT_TRUE(Send(rec, 64, 8));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(rec, 1), 2u);
}

TEST_F(YombleIopImage, AControllerWaitingForItsFirstInternalCommandServesNothingBefore) {
  const uint32_t rec = Record(kAddOne, 1);
  bool sent = false;
  image_.OnService([&](FrameworkLink& link) { sent = link.Send(gLateChannel, rec, 64, 8); });
  ASSERT_TRUE(sent);
  image_.Steps(20);
  SlotMessage reply;
  image_.OnService([&](FrameworkLink& link) { EXPECT_FALSE(link.Channel(gLateChannel)->Reply(&reply)); });
  EXPECT_EQ(gLate->ProcessedCommands(), 0u);
  EXPECT_NE(Snapshot().find("TOP: GONE ended\n"), std::string::npos);
  EXPECT_FALSE(gGoneSignalLeft);  // its extra signal consumed as it ended
  EXPECT_EQ(Snapshot().find("LATE: internal"), std::string::npos);
  const uint32_t start = Record(kStartLate, 0);
  ASSERT_TRUE(Send(start, 64, 8));
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(start, 1), 0xFFFFFFFFu);
  ASSERT_TRUE(image_.Printed("LATE: internal 5\n"));
  ASSERT_TRUE(image_.Printed("  chManT2H = (nil), [NULL], index = 0\n"));
  // The command waiting is served now.
  ASSERT_TRUE(image_.Until([&] {
    bool got = false;
    image_.OnService([&](FrameworkLink& link) { got = link.Channel(gLateChannel)->Reply(&reply); });
    return got;
  }));
  EXPECT_EQ(Word(rec, 1), 0x1A7Eu);
}

TEST_F(YombleIopImage, ACommandToTheHostWaitsForItsAnswerInTheSameSlot) {
  const uint32_t rec = Record(kAskHost, 0);
  ASSERT_TRUE(Send(rec, 64, 8));
  SlotMessage ask;
  ASSERT_TRUE(image_.Until([&] {
    bool got = false;
    image_.OnService([&](FrameworkLink& link) { got = link.Channel("IO_T2H")->Take(&ask); });
    return got;
  }));
  EXPECT_EQ(ask.size, 64u);
  EXPECT_EQ(ask.argument, 16u);  // the reply size the firmware wants
  EXPECT_EQ(Word(ask.address, 0), 0xA5u);
  uint32_t result = 0xBEEF;
  std::memcpy(image_.Shared(ask.address + 4, 4), &result, 4);
  // The host claims a reply longer than the record: it is cut to the record.
  image_.OnService([&](FrameworkLink& link) {
    link.Channel("IO_T2H")->Answer(ask.address, 4096, 0);
    image_.board.ipi.RaiseIpi(3);
  });
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(rec, 1), 0u);
  EXPECT_EQ(Word(rec, 2), 64u);
  EXPECT_EQ(Word(rec, 3), 0xBEEFu);
  EXPECT_TRUE(image_.Printed("CTRL: host answered 4096 bytes for a 64-byte record\n"));
}

// With page wiring on, each command's record is wired while it is served
// and unwired after; the wiring log tags those entries 295 and 314.
TEST_F(YombleIopImage, ACommandIsWiredWhileItIsServedWithItsLineTags) {
  const uint32_t on = Record(kWiringOn, 0), add = Record(kAddOne, 7), off = Record(kWiringOff, 0);
  SlotMessage reply;
  for (uint32_t rec : {on, add, off}) {
    ASSERT_TRUE(Send(rec, 64, 8));
    ASSERT_TRUE(Reply(&reply));
    EXPECT_EQ(reply.address, rec);
  }
  EXPECT_EQ(Word(add, 1), 8u);
  ASSERT_EQ(Word(off, 1), 3u);  // the middle command's wiring and unwiring, then this one's wiring
  const uint32_t want[3][2] = {{eWIRED, 295}, {eUNWIRED, 314}, {eWIRED, 295}};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(Word(off, 2 + 2 * i), want[i][0]) << i;
    EXPECT_EQ(Word(off, 3 + 2 * i), want[i][1]) << i;
  }
}

TEST_F(YombleIopImage, ACadenceCoalescesTheDoorbellsOfABurst) {
  image_.board.ipi.TakeHostBits();
  const uint32_t rec = Record(kCoalesce, 500);
  ASSERT_TRUE(Send(rec, 64, 8));
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(rec, 2), 0u);   // the cadence runs on the general-purpose timer
  EXPECT_EQ(Word(rec, 3), 10u);  // ten sends, no doorbell yet
  // The next tick of the cadence raises the doorbell of group 3 once.
  uint32_t bits = 0;
  ASSERT_TRUE(image_.Until([&] { return ((bits |= image_.board.ipi.TakeHostBits()) & 8) != 0; }));
  const uint32_t pending = Record(kPending, 99);
  ASSERT_TRUE(Send(pending, 64, 8));
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(pending, 1), 0u);
  // Without a cadence every send rings at once.
  const uint32_t off = Record(kCoalesce, 0);
  ASSERT_TRUE(Send(off, 64, 8));
  ASSERT_TRUE(Reply(&reply));
  EXPECT_EQ(Word(off, 3), 0u);
}

// A cadence the general-purpose timer cannot run (past its 1 s, or one
// whose period wraps in 32 bits of nanoseconds) is refused and every send
// rings at once; rings held back by a running cadence go out the moment it
// ends, whether switched off or replaced by a refused one. Held back, a
// request already in its ring would wait for ever for the host to hear of
// it (a free on "SHAREDMALLOC" waiting for its answer).
TEST_F(YombleIopImage, ACadenceTheTimerCannotRunIsRefusedAndNoRingStaysHeldBack) {
  struct Case {
    char const* what;
    uint32_t first, second;
    uint32_t firstResult, heldAfterFirst, secondResult, cadenceAfter;
  };
  const Case cases[] = {
      // 0.9 s: no tick comes while the ten sends are made.
      {"one the timer runs, then off", 900000, 0, 0, 10, 0, 0},
      {"one the timer runs, then a refused one", 900000, 2000000, 0, 10, kIOPFailure, 0},
      {"one the timer runs, then another", 900000, 700, 0, 10, 0, 700},
      {"above the timer's range", 2000000, 0, kIOPFailure, 0, 0, 0},
      {"wrapping to 704 ns", 4294968, 0, kIOPFailure, 0, 0, 0},
      {"the largest word", 0xFFFFFFFFu, 0, kIOPFailure, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    image_.board.ipi.TakeHostBits();
    const uint32_t rec = Record(kSwitch, c.first);
    std::memcpy(image_.Shared(rec + 8, 4), &c.second, 4);
    ASSERT_TRUE(Send(rec, 64, 32));
    SlotMessage reply;
    ASSERT_TRUE(Reply(&reply));
    EXPECT_EQ(Word(rec, 3), c.firstResult);
    EXPECT_EQ(Word(rec, 4), c.heldAfterFirst);
    EXPECT_EQ(Word(rec, 5), c.secondResult);
    EXPECT_EQ(Word(rec, 7), c.cadenceAfter);
    EXPECT_EQ(Word(rec, 6), c.cadenceAfter == 0 ? 0u : c.heldAfterFirst);
    if (c.cadenceAfter == 0 && c.heldAfterFirst != 0) {
      // Nothing is left for a tick: the host heard of the held sends.
      EXPECT_NE(image_.board.ipi.TakeHostBits() & 8, 0u);
    }
    const uint32_t off = Record(kSwitch, 0);
    ASSERT_TRUE(Send(off, 64, 32));
    ASSERT_TRUE(Reply(&reply));
    EXPECT_EQ(Word(off, 6), 0u);
  }
  EXPECT_TRUE(image_.Printed("doorbell cadence of 2000000 us refused, the timer cannot run it"));
}

// A host that reads nothing while the image logs more lines than "TERMINAL"
// has slots: no record it holds is written again, the lines that found no
// room are counted, and the count comes ahead of the next line once the
// host has read.
TEST_F(YombleIopImage, AFullTerminalRingLosesNoHeldRecordAndReportsWhatItDropped) {
  constexpr uint32_t kLines = 640;
  const uint32_t rec = Record(kFlood, kLines);
  gFlooded = 0;
  yomble::testing::Clear();
  // The service is held: the host reads no record until the flood is over.
  image_.OnService([&](FrameworkLink& link) {
    ASSERT_TRUE(link.Send("IO", rec, 64, 12));
    ASSERT_TRUE(image_.Until([] { return gFlooded.load() == 1; }));
  });
  SlotMessage reply;
  ASSERT_TRUE(Reply(&reply));
  const uint32_t dropped = Word(rec, 2);
  // The host has read every record: each slot of the ring is free again.
  ASSERT_TRUE(image_.Until([&] {
    for (uint32_t i = 0; i < 512; ++i)
      if ((Word(static_cast<uint32_t>(table_) + 0x700 + 64 * i, 0) & 1) == 0) return false;
    return true;
  }));
  const uint32_t next = Record(kFlood, 1);
  ASSERT_TRUE(Send(next, 64, 12));
  ASSERT_TRUE(Reply(&reply));
  ASSERT_TRUE(image_.Printed("TERMINAL: "));
  ASSERT_TRUE(image_.Until([] { return Snapshot().find("FLOOD 000\n", Snapshot().find("TERMINAL: ")) != std::string::npos; }));
  const std::string log = Snapshot();
  // The lines the host got are whole, in order, and none is missing
  // between the first and the last it got.
  uint32_t kept = 0;
  size_t at = 0;
  for (; kept < kLines; ++kept) {
    char line[16];
    std::snprintf(line, sizeof(line), "FLOOD %03u\n", kept);
    const size_t found = log.find(line, at);
    if (found == std::string::npos || found > log.find("TERMINAL: ")) break;
    at = found + std::strlen(line);
  }
  EXPECT_GT(kept, 500u) << log;
  EXPECT_LT(kept, 512u);  // the command's own line took a slot
  EXPECT_EQ(dropped, kLines - kept);
  char note[64];
  std::snprintf(note, sizeof(note), "TERMINAL: %u lines dropped\n", kLines - kept);
  const size_t noteAt = log.find(note);
  ASSERT_NE(noteAt, std::string::npos) << log;
  EXPECT_EQ(log.find("TERMINAL: "), noteAt);  // reported once
  EXPECT_EQ(log.rfind("TERMINAL: "), noteAt);
  EXPECT_EQ(log.find("FLOOD", at), log.find("FLOOD 000\n", noteAt)) << "a dropped line reached the host";
  EXPECT_EQ(CLoggerInterProcessor::instance->Dropped(), 0u);
  EXPECT_EQ(Word(next, 2), 0u);
}

}  // namespace
