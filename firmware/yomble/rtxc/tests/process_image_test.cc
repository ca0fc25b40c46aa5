// The framework test image in its own process under the host link, driven
// the way a host driver written from docs/ drives it: the doorbells it
// rings towards the host, and a table of bad host addresses at start-up
// and later. For each, the image answers and goes on serving, or stops
// with a reported core state; its process never dies.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "host/host_driver.h"
#include "host/yomble/framework_boot.h"
#include "host/yomble/framework_link.h"
#include "host/yomble/framework_process.h"
#include "host/yomble/media_bus_commands.h"
#include "yomble/rtxc/boot_protocol.h"
#include "yomble/rtxc/buffer_exchange_format.h"

namespace {

using host::Event;
using host::HostDriver;
using host::yomble::BootLayout;
using host::yomble::FrameworkBoot;
using host::yomble::FrameworkLink;
using host::yomble::LinkPort;
using host::yomble::SlotMessage;
using namespace yomble::boot;
namespace mbus = host::yomble::mbus;

// Each wait's patience, counted on the image's clock (the image runs on
// the host's clock: a wait steps it 1 ms at a time).
constexpr auto kPatience = std::chrono::seconds(10);
// The image's shared region (its arena) is 32 MiB; the host declares the
// first 16 MiB shared and grants blocks from 1 MiB on.
constexpr uint64_t kDeclared = 16 << 20;
constexpr uint64_t kHeapOffset = 0x100000, kHeapSize = 0x400000;

class ImageProcess {
 public:
  bool Launch(std::string *error) {
    driver = HostDriver::LaunchOnHostClock(NB_IMAGE_DIR "/yomble-mediabus", error);
    if (!driver || driver->arena().FirstHostShared() == nullptr) return false;
    base = driver->arena().FirstHostShared()->physical;
    port = std::make_unique<LinkPort>(*driver, nullptr);
    boot = std::make_unique<FrameworkBoot>(*port);
    return driver->Start().ok();
  }
  BootLayout Layout() const {
    BootLayout l;
    l.block = base + 0x1000;
    l.table = base + 0x10000;
    l.tableRegion = 0x10000;
    l.physicalBase = 0x40000000;
    l.sharedBase = base;
    l.sharedSize = kDeclared;
    l.boardId = 1;
    return l;
  }
  // The core's state and its reason; false when the link is gone.
  bool State(uint32_t *state, std::string *reason) {
    host::Reply r = driver->QueryCore();
    if (!r.ok() || r.data.size() < 4) return false;
    std::memcpy(state, r.data.data(), 4);
    reason->assign(r.data.begin() + 4, r.data.end());
    return true;
  }
  // The next event; false when none came within the patience or the link
  // closed.
  bool Next(Event *e) {
    *e = driver->WaitEvent(kPatience);
    return e->type != Event::Type::kClosed;
  }
  // Waits for the core to halt; its reason.
  std::string Halted() {
    Event e;
    while (Next(&e))
      if (e.type == Event::Type::kCoreState && e.value == static_cast<uint32_t>(host::CoreState::kHalted))
        return e.text;
    return "";
  }
  // Opens the host's end of the channels on the table the boot gave.
  bool Open(uint64_t heapBase, std::string *error) {
    link = std::make_unique<FrameworkLink>(
        *port, [this](unsigned g) { driver->RingDoorbell(g); }, heapBase, kHeapSize);
    link->OnLine([this](std::string const &line) { log += line; });
    return link->Open(boot->Table(), false, error);
  }
  // Serves the link on each doorbell of a channel group until `done`
  // holds; the doorbells seen, as bits of `rung`.
  bool ServeUntil(std::function<bool()> const &done, uint32_t *rung = nullptr) {
    while (!done()) {
      Event e;
      if (!Next(&e)) return false;
      if (e.type != Event::Type::kDoorbell || e.value >= 4) continue;
      if (rung) *rung |= 1u << e.value;
      link->Poll();
    }
    return true;
  }
  // The report command on "IO" in a record at `at` of `size` bytes: the
  // slot's answer.
  bool Command(uint32_t at, uint32_t size, SlotMessage *reply, uint32_t *rung = nullptr) {
    if (!link->Send("IO", at, size, size)) return false;
    return ServeUntil([&] { return link->Channel("IO")->Reply(reply); }, rung);
  }
  // A good report command answered in place, its record in the declared
  // shared memory away from the blocks the host grants.
  bool Serves() {
    const uint64_t at = base + kDeclared - 0x1000;
    uint8_t *record = port->Memory(at, mbus::kRecordSize);
    if (!record) return false;
    uint32_t words[2] = {mbus::kReport, 0xFFFF};
    std::memcpy(record, words, sizeof(words));
    SlotMessage reply;
    bool ok = Command(static_cast<uint32_t>(at), mbus::kRecordSize, &reply);
    std::memcpy(words, record, sizeof(words));
    return ok && reply.size == mbus::kRecordSize && words[1] == 0;
  }

  std::unique_ptr<HostDriver> driver;
  std::unique_ptr<LinkPort> port;
  std::unique_ptr<FrameworkBoot> boot;
  std::unique_ptr<FrameworkLink> link;
  uint64_t base = 0;
  std::string log;
};

// The host rings nothing and reads nothing until a doorbell says so: the
// log records of the start-up ring group 0, the answer to a command on
// "IO" rings group 1, and the answer is in its slot when the doorbell comes.
TEST(YombleProcessImage, IoAnswersAndLogRecordsRingTheHostsDoorbell) {
  ImageProcess image;
  std::string error;
  ASSERT_TRUE(image.Launch(&error)) << error;
  uint64_t table = 0;
  ASSERT_TRUE(image.boot->ColdBoot(image.Layout(), nullptr, &table));
  ASSERT_TRUE(image.Open(image.base + kHeapOffset, &error)) << error;
  uint32_t rung = 0;
  ASSERT_TRUE(image.ServeUntil([&] { return image.log.find("MBUS: ready\n") != std::string::npos; }, &rung))
      << image.log;
  EXPECT_TRUE(rung & 1) << "log records rang group 0";
  EXPECT_TRUE(rung & 8) << "the logger's memory request rang group 3";
  const uint64_t at = image.link->Allocate(mbus::kRecordSize);
  uint32_t words[2] = {mbus::kReport, 0xFFFF};
  std::memcpy(image.port->Memory(at, 8), words, 8);
  ASSERT_TRUE(image.link->Send("IO", static_cast<uint32_t>(at), mbus::kRecordSize, mbus::kRecordSize));
  // Nothing is looked at before the doorbell of group 1.
  bool answered = false;
  Event e;
  while (!answered && image.Next(&e)) {
    if (e.type == Event::Type::kDoorbell && e.value == 1) {
      SlotMessage reply;
      ASSERT_TRUE(image.link->Channel("IO")->Reply(&reply)) << "group 1 rang before its answer was in the slot";
      EXPECT_EQ(reply.size, mbus::kRecordSize);
      answered = true;
    } else if (e.type == Event::Type::kDoorbell && e.value < 4) {
      image.link->Poll();
    }
  }
  EXPECT_TRUE(answered);
  EXPECT_EQ(image.link->ProtocolErrors(), 0u);
}

// Start-up: the host's boot block as the host writes it, then changed.
struct BootCase {
  char const *what;
  // Changes the layout; true when it answered the request itself.
  std::function<bool(ImageProcess &, BootLayout &)> change;
  // What the image says when it stops; null: it boots and serves.
  char const *halt;
  uint64_t heapOffset = kHeapOffset;
};

// The block is answered by hand: registers 0 and 7 as the host driver
// writes them, with the block's words already in place.
bool RawBlock(ImageProcess &image, uint32_t block) {
  image.port->WriteRegister(kRegChannels, block);
  image.port->WriteRegister(kRegStatus, ~kHandshakeWord);
  return true;
}

TEST(YombleProcessImage, BadHostAddressesAreRefusedOrStopTheImageWithAReason) {
  const BootCase cases[] = {
      {"boot block beyond the image's shared memory",
       [](ImageProcess &i, BootLayout &) { return RawBlock(i, 0x50000000); }, "boot block outside the shared window"},
      {"boot block at 0", [](ImageProcess &i, BootLayout &) { return RawBlock(i, 0); },
       "boot block outside the shared window"},
      {"boot block header running past the shared memory",
       [](ImageProcess &i, BootLayout &) { return RawBlock(i, static_cast<uint32_t>(i.base + (32 << 20) - 32)); },
       "boot block outside the shared window"},
      {"declared shared memory beyond the window",
       [](ImageProcess &, BootLayout &l) {
         l.sharedBase = 0x50000000;
         return false;
       },
       "declared shared memory outside the shared window"},
      {"declared shared memory of 0 bytes",
       [](ImageProcess &, BootLayout &l) {
         l.sharedSize = 0;
         return false;
       },
       "declared shared memory outside the shared window"},
      {"declared shared memory running past the window",
       [](ImageProcess &, BootLayout &l) {
         l.sharedSize = 64 << 20;
         return false;
       },
       "declared shared memory outside the shared window"},
      {"boot block outside the declared shared memory",
       [](ImageProcess &i, BootLayout &l) {
         l.block = i.base + kDeclared + 0x1000;
         return false;
       },
       "boot block outside the shared memory"},
      {"boot arguments running past the declared shared memory",
       [](ImageProcess &i, BootLayout &l) {
         l.block = i.base + kDeclared - 64;
         l.args.assign(20, 7);
         return false;
       },
       "boot block outside the shared memory"},
      {"channel table beyond the window",
       [](ImageProcess &, BootLayout &l) {
         l.table = 0x50000000;
         return false;
       },
       "channel table outside the shared memory"},
      {"channel table in the window, outside the declared shared memory",
       [](ImageProcess &i, BootLayout &l) {
         l.table = i.base + kDeclared + 0x10000;
         return false;
       },
       "channel table outside the shared memory"},
      {"channel table running past the declared shared memory",
       [](ImageProcess &i, BootLayout &l) {
         l.table = i.base + kDeclared - 0x4000;
         return false;
       },
       "channel table outside the shared memory"},
      {"channel table region of 4 GiB",
       [](ImageProcess &, BootLayout &l) {
         l.tableRegion = 0xFFFFFFF0;
         return false;
       },
       "channel table outside the shared memory"},
      {"argument count of 0xFFFFFFFF (only the first 20 are read)",
       [](ImageProcess &i, BootLayout &l) {
         // The block as the host writes it, its count then changed, before
         // the host's answer in register 7.
         l.args.assign(20, 7);
         host::yomble::FunctionPort quiet([&](unsigned r) { return i.port->ReadRegister(r); },
                                          [](unsigned, uint32_t) {},
                                          [&](uint64_t pa, uint64_t n) { return i.port->Memory(pa, n); }, [] {});
         FrameworkBoot(quiet).AnswerRequest(l);
         const uint32_t count = 0xFFFFFFFF;
         std::memcpy(i.port->Memory(l.block + kBlockArgCount, 4), &count, 4);
         return RawBlock(i, static_cast<uint32_t>(l.block));
       },
       nullptr},
      {"extra heap outside the declared shared memory",
       [](ImageProcess &i, BootLayout &l) {
         l.extraBase = i.base + kDeclared + 0x100000;
         l.extraSize = 4 << 20;
         return false;
       },
       nullptr},
      {"extra heap beyond the window",
       [](ImageProcess &, BootLayout &l) {
         l.extraBase = 0x50000000;
         l.extraSize = 4 << 20;
         return false;
       },
       nullptr},
      {"log buffer outside the declared shared memory",
       [](ImageProcess &i, BootLayout &l) {
         l.logBase = i.base + kDeclared + 0x100000;
         l.logSize = 0x10000;
         l.logOffset = 64;
         return false;
       },
       nullptr},
      // The host grants the logger's pool outside what it declared: the
      // pool is refused, the log stays with the image, and it serves.
      {"shared-memory blocks granted outside the declared shared memory",
       [](ImageProcess &, BootLayout &) { return false; }, nullptr, kDeclared + 0x100000},
  };
  for (BootCase const &c : cases) {
    SCOPED_TRACE(c.what);
    ImageProcess image;
    std::string error;
    ASSERT_TRUE(image.Launch(&error)) << error;
    ASSERT_TRUE(image.boot->WaitRequest(nullptr));
    BootLayout layout = image.Layout();
    if (!c.change(image, layout)) {
      ASSERT_TRUE(image.boot->AnswerRequest(layout));
    }
    uint32_t state = 0;
    std::string reason;
    if (c.halt) {
      EXPECT_EQ(image.Halted(), c.halt);
      ASSERT_TRUE(image.State(&state, &reason)) << "the image process is gone";
      EXPECT_EQ(state, static_cast<uint32_t>(host::CoreState::kHalted));
      EXPECT_EQ(reason, c.halt);
      continue;
    }
    uint64_t table = 0;
    ASSERT_TRUE(image.boot->WaitTable(&table)) << (image.State(&state, &reason) ? reason : "the image process is gone");
    ASSERT_TRUE(image.boot->PrepareInbound(table));
    image.boot->Acknowledge();
    ASSERT_TRUE(image.boot->WaitBootDone());
    ASSERT_TRUE(image.Open(image.base + c.heapOffset, &error)) << error;
    EXPECT_TRUE(image.Serves()) << image.log;
    ASSERT_TRUE(image.State(&state, &reason)) << "the image process is gone";
    EXPECT_EQ(state, static_cast<uint32_t>(host::CoreState::kRunning)) << reason;
  }
}

// Later: records and buffers the host hands over, each answered in its slot
// as the docs say, the image serving on.
TEST(YombleProcessImage, RecordsAndBuffersOutsideTheDeclaredSharedMemoryAreRefused) {
  ImageProcess image;
  std::string error;
  ASSERT_TRUE(image.Launch(&error)) << error;
  ASSERT_TRUE(image.boot->ColdBoot(image.Layout(), nullptr, nullptr));
  ASSERT_TRUE(image.Open(image.base + kHeapOffset, &error)) << error;
  const uint64_t inWindow = image.base + kDeclared + 0x1000;  // memory behind it, not declared
  struct {
    char const *what;
    char const *channel;
    uint64_t address;
    uint32_t size, argument;
    SlotMessage answer;  // what comes back in the slot
  } const cases[] = {
      {"IO record at 0", "IO", 0, mbus::kRecordSize, mbus::kRecordSize, {0, 0, 0, 0}},
      {"IO record beyond the window", "IO", 0x50000000, mbus::kRecordSize, mbus::kRecordSize, {0, 0x50000000, 0, 0}},
      {"IO record in the window, outside the declared shared memory",
       "IO",
       inWindow,
       mbus::kRecordSize,
       mbus::kRecordSize,
       {0, static_cast<uint32_t>(inWindow), 0, 0}},
      {"IO record running past the declared shared memory",
       "IO",
       image.base + kDeclared - 64,
       mbus::kRecordSize,
       mbus::kRecordSize,
       {0, static_cast<uint32_t>(image.base + kDeclared - 64), 0, 0}},
      {"IO record of 4 GiB",
       "IO",
       image.base + kHeapOffset,
       0xFFFFFFF0,
       mbus::kRecordSize,
       {0, static_cast<uint32_t>(image.base + kHeapOffset), 0, 0}},
      {"DEBUG record outside the declared shared memory",
       "DEBUG",
       inWindow,
       512,
       0,
       {0, static_cast<uint32_t>(inWindow), 512, 0}},
      // Refused: the answer's size word counts the buffer refused, or
      // says the block was not read at all.
      {"BUF_H2T buffer outside the declared shared memory",
       "BUF_H2T",
       inWindow,
       0x2000,
       mbus::kFramesPoolId,
       {0, 0, 1, 0x80000000}},
      {"BUF_H2T block outside the declared shared memory",
       "BUF_H2T",
       inWindow,
       448,
       0x10000000,
       {0, static_cast<uint32_t>(inWindow), bufexchange::kBlockUnread, 0x80000000}},
  };
  for (auto const &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(image.link->Send(c.channel, static_cast<uint32_t>(c.address), c.size, c.argument));
    SlotMessage reply;
    ASSERT_TRUE(image.ServeUntil([&] { return image.link->Channel(c.channel)->Reply(&reply); }));
    EXPECT_EQ(reply.address, c.answer.address);
    EXPECT_EQ(reply.size, c.answer.size);
    EXPECT_EQ(reply.argument, c.answer.argument);
    EXPECT_TRUE(image.Serves()) << image.log;
  }
  // The refusal's log record comes on its own doorbell, which may ring after
  // the last answer: serve until it is in.
  EXPECT_TRUE(image.ServeUntil([&] { return image.log.find("outside the shared window") != std::string::npos; }))
      << image.log;
  uint32_t state = 0;
  std::string reason;
  ASSERT_TRUE(image.State(&state, &reason));
  EXPECT_EQ(state, static_cast<uint32_t>(host::CoreState::kRunning));
}


// The host raises group 1's line without its pending bit (a doorbell of the
// wrong kind): the image acknowledges it, and "IO" and "DEBUG" still answer.
// Register 0 holds the free token (0) after the start-up.
TEST(YombleProcessImage, AGroupLineWithoutItsBitLeavesIoAndDebugServed) {
  ImageProcess image;
  std::string error;
  ASSERT_TRUE(image.Launch(&error)) << error;
  ASSERT_TRUE(image.boot->ColdBoot(image.Layout(), nullptr, nullptr));
  ASSERT_TRUE(image.Open(image.base + kHeapOffset, &error)) << error;
  ASSERT_TRUE(image.Serves()) << image.log;
  EXPECT_EQ(image.port->ReadRegister(kRegChannels), 0u);
  ASSERT_TRUE(image.driver->RingDoorbell(mbus::kLineDoorbell + 5).ok());
  EXPECT_TRUE(image.Serves()) << image.log;
  // DEBUG 0x04: the root's handle and name in the record.
  const uint64_t at = image.base + kDeclared - 0x2000;
  uint8_t* record = image.port->Memory(at, 512);
  ASSERT_NE(record, nullptr);
  std::memset(record, 0, 512);
  const uint16_t command = 0x04;
  std::memcpy(record + 4, &command, 2);
  ASSERT_TRUE(image.link->Send("DEBUG", static_cast<uint32_t>(at), 512, 0));
  SlotMessage reply;
  ASSERT_TRUE(image.ServeUntil([&] { return image.link->Channel("DEBUG")->Reply(&reply); }));
  EXPECT_EQ(reply.size, 512u);
  uint16_t status = 0xFFFF;
  std::memcpy(&status, record + 6, 2);
  EXPECT_EQ(status, 0u);
  EXPECT_STREQ(reinterpret_cast<char const*>(record + 16), "ROOT");
}

}  // namespace
