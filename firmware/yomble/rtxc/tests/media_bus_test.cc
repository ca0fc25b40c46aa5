// Two media-bus managers, "A" and "B", talking over one endpoint in this
// process: the test plays the host, which allocates both rings, lays them
// out (the managers do not initialise rings) and delivers the doorbells by
// signalling the readers' semaphores; shared buffers come from a host
// model that maps a handle to the same memory on both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "capture.h"
#include "host/yomble/ring_host.h"
#include "kernel_harness.h"
#include "yomble/iop_channel.h"
#include "yomble/logger.h"
#include "yomble/rtxc/media_bus.h"
#include "yomble/rtxc/platform_managers.h"
#include "yomble/rtxc/pools.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using yomble::testing::KernelCounts;
using yomble::testing::KernelHarness;
using namespace mediabus;

constexpr size_t kRing = 8192;

// Blocks by handle, the same memory wherever they are mapped.
class HostMemory : public CDMediaBusMemory {
 public:
  void* Malloc(unsigned long size, uint32_t* handle) override {
    if (refuse) return nullptr;
    *handle = next++;
    blocks[*handle].resize(size);
    return blocks[*handle].data();
  }
  void Free(void* address) override { frees.push_back(address); }
  void* Remap(uint32_t handle, unsigned long* size) override {
    auto it = blocks.find(handle);
    if (it == blocks.end()) return nullptr;
    *size = it->second.size();
    return it->second.data();
  }
  void UnRemap(void* address) override { unmaps.push_back(address); }

  std::map<uint32_t, std::vector<uint8_t>> blocks;
  std::vector<void*> frees, unmaps;
  uint32_t next = 7;
  bool refuse = false;
};

std::string gInfo;
int CollectInfo(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  gInfo += line;
  return n;
}

struct Received {
  sCDMediaBusManagerRecvBufMsg rec;
  std::string payload;
  unsigned int length;
};
std::vector<Received> gReceived[2];

int OnBuffers(sCDMediaBusManagerRecvBufMsg* rec, unsigned int length, void* payload, unsigned int payloadLength,
              void* context) {
  auto const side = reinterpret_cast<uintptr_t>(context);
  gReceived[side].push_back({*rec, payload ? std::string(static_cast<char*>(payload), payloadLength) : "", length});
  return 0;
}

struct Bus {
  HostMemory memory;
  std::vector<uint8_t> ab = std::vector<uint8_t>(kRing), ba = std::vector<uint8_t>(kRing);
  CDMediaBusManager* a = nullptr;
  CDMediaBusManager* b = nullptr;

  void Open() {
    gReceived[0].clear();
    gReceived[1].clear();
    ASSERT_TRUE(host::yomble::RingInitialise(ab.data(), ab.size()));
    ASSERT_TRUE(host::yomble::RingInitialise(ba.data(), ba.size()));
    // The window shared with the host covers both rings.
    uint64_t const low = std::min(Addr(ab), Addr(ba)), high = std::max(Addr(ab), Addr(ba)) + kRing;
    IOProcessorWindowSet(low, high - low);
    a = new CDMediaBusManager("A", nullptr, 30, 80, false, true, &memory);
    b = new CDMediaBusManager("B", nullptr, 30, 80, false, true, &memory);
    ASSERT_EQ(a->IpcEndpointSet(0, Addr(ba), kRing, Addr(ab), kRing, 0, 0, -1, 0, 0), 0u);
    ASSERT_EQ(b->IpcEndpointSet(0, Addr(ab), kRing, Addr(ba), kRing, 0, 0, -1, 0, 0), 0u);
    ASSERT_EQ(a->RegSAP(0, 4, OnBuffers, reinterpret_cast<void*>(0)), 0u);
    ASSERT_EQ(b->RegSAP(0, 3, OnBuffers, reinterpret_cast<void*>(1)), 0u);
  }
  void Close() {
    delete a;
    delete b;
  }
  static uint64_t Addr(std::vector<uint8_t>& v) { return reinterpret_cast<uintptr_t>(v.data()); }
  // The host's doorbell service: both readers woken until both rings rest
  // (each manager's task runs as soon as it is signalled).
  void Deliver() {
    for (int i = 0; i < 4; ++i) {
      KS_signal(b->EndpointSemaphore(0));
      KS_signal(a->EndpointSemaphore(0));
    }
  }
  // A message of the host's making on B's read ring.
  void Inject(void const* message, uint32_t length) {
    host::yomble::HostRing ring(ab.data(), ab.size());
    ASSERT_TRUE(ring.Write(0, 0, static_cast<uint8_t const*>(message), length));
  }
  uint32_t State(CDMediaBusManager* m) {
    uint32_t s = 0;
    EXPECT_EQ(m->GetEndPointState(0, &s), 0u);
    return s;
  }
};

// Each case runs on a fresh kernel and must reach the end of its body.
class YombleMediaBus : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(closed) << "the case stopped before its end"; }
  KernelHarness h;
  bool closed = false;
};

TEST_F(YombleMediaBus, PingIsAnsweredAndItsRequestIdComesBack) {
  h.Run([&] {
    Bus bus;
    bus.Open();
    EXPECT_EQ(bus.a->Ping(), 0u);
    EXPECT_EQ(bus.a->RequestsOutstanding(0), 1u);
    bus.Deliver();
    EXPECT_EQ(bus.b->Processed(), 1u);
    EXPECT_EQ(bus.a->Acked(), 1u);
    EXPECT_EQ(bus.a->RequestsOutstanding(0), 0u);
    // Without answers wanted the peer still takes the ping but stays quiet.
    bus.a->noAckMode = true;
    EXPECT_EQ(bus.a->Ping(), 0u);
    bus.Deliver();
    EXPECT_EQ(bus.b->Processed(), 2u);
    EXPECT_EQ(bus.a->Acked(), 1u);
    EXPECT_EQ(bus.a->RequestsOutstanding(0), 0u);
    bus.Close();
    closed = true;
  });
}

TEST_F(YombleMediaBus, ABufferGoesOutAndComesBackByItsReference) {
  h.Run([&] {
    Bus bus;
    bus.Open();
    uint32_t record = 99, handle = 0;
    void* block = nullptr;
    ASSERT_EQ(bus.a->IpcSharedMemoryMalloc(0, 0x10000, &record, &handle, &block), 0u);
    EXPECT_EQ(record, 0u);
    EXPECT_EQ(handle, 7u);
    bus.Deliver();  // B maps handle 7 and answers
    EXPECT_EQ(bus.a->Acked(), 1u);

    uint64_t const address = reinterpret_cast<uintptr_t>(block) + 0x100, size = 0x40;
    ASSERT_EQ(bus.a->SendBufMsg(0, 3, "frame", 5, 1, &address, &size, &record), 0u);
    bus.Deliver();
    ASSERT_EQ(gReceived[1].size(), 1u);
    Received const& got = gReceived[1][0];
    EXPECT_EQ(got.length, 188u);
    EXPECT_EQ(got.payload, "frame");
    EXPECT_EQ(got.rec.count, 1u);
    EXPECT_EQ(got.rec.sapId, 3u);
    EXPECT_EQ(got.rec.address[0], address);  // the mapped base (the same memory here) + 0x100
    EXPECT_EQ(got.rec.size[0], 0x40u);
    EXPECT_EQ(got.rec.reference[0], 0xFF000000u);  // remapped record 0

    // B passes it on to A's SAP 4 by its reference: A finds its own record.
    uint32_t const ref = got.rec.reference[0];
    uint64_t const gotAddress = got.rec.address[0], gotSize = got.rec.size[0];
    ASSERT_EQ(bus.b->SendBufMsg(0, 4, nullptr, 0, 1, &gotAddress, &gotSize, &ref), 0u);
    bus.Deliver();
    ASSERT_EQ(gReceived[0].size(), 1u);
    EXPECT_EQ(gReceived[0][0].rec.address[0], address);
    EXPECT_EQ(gReceived[0][0].rec.reference[0], record);
    EXPECT_EQ(gReceived[0][0].payload, "");
    // The reference was given back: B cannot pass it on twice.
    EXPECT_EQ(bus.b->SendBufMsg(0, 4, nullptr, 0, 1, &gotAddress, &gotSize, &ref), kYombleFail);

    // Withdrawing the buffer unmaps it on B and frees it on A.
    ASSERT_EQ(bus.a->IpcSharedMemoryFree(0, block, record), 0u);
    bus.Deliver();
    ASSERT_EQ(bus.memory.unmaps.size(), 1u);
    EXPECT_EQ(bus.memory.frees.size(), 1u);
    EXPECT_EQ(bus.a->RequestsOutstanding(0), 0u);
    EXPECT_EQ(bus.a->Acked(), 3u);  // the remap, the buffer message and the unmap
    bus.Close();
    closed = true;
  });
}

// A SAP callback runs on the bus's own task: an answer it sends from there
// goes out at once (posted to its own task it would wait for ever), and the
// payload it was given, read after the answer, is still the message's.
CDMediaBusManager* gAnswering;
int AnswerFromTheCallback(sCDMediaBusManagerRecvBufMsg* rec, unsigned int length, void* payload,
                          unsigned int payloadLength, void* context) {
  uint64_t address = rec->address[0], size = rec->size[0];
  uint32_t ref = rec->reference[0];
  unsigned int const sent = gAnswering->SendBufMsg(0, 4, "done", 4, 1, &address, &size, &ref);
  OnBuffers(rec, length, payload, payloadLength, context);
  return static_cast<int>(sent);
}

TEST_F(YombleMediaBus, ASapCallbackAnswersOnTheBusItRunsOn) {
  h.Run([&] {
    Bus bus;
    bus.Open();
    gAnswering = bus.b;
    ASSERT_EQ(bus.b->UnRegSAP(0, 3), 0u);
    ASSERT_EQ(bus.b->RegSAP(0, 3, AnswerFromTheCallback, reinterpret_cast<void*>(1)), 0u);
    uint32_t record = 99, handle = 0;
    void* block = nullptr;
    ASSERT_EQ(bus.a->IpcSharedMemoryMalloc(0, 0x1000, &record, &handle, &block), 0u);
    bus.Deliver();
    uint64_t const address = reinterpret_cast<uintptr_t>(block), size = 0x40;
    ASSERT_EQ(bus.a->SendBufMsg(0, 3, "ask", 3, 1, &address, &size, &record), 0u);
    bus.Deliver();
    ASSERT_EQ(gReceived[1].size(), 1u);
    EXPECT_EQ(gReceived[1][0].payload, "ask");
    ASSERT_EQ(gReceived[0].size(), 1u);  // the answer came back to A's SAP 4
    EXPECT_EQ(gReceived[0][0].payload, "done");
    EXPECT_EQ(gReceived[0][0].rec.address[0], address);
    EXPECT_EQ(gReceived[0][0].rec.reference[0], record);
    // B's bus still takes commands from other tasks.
    EXPECT_EQ(bus.b->Ping(), 0u);
    bus.Deliver();
    EXPECT_EQ(bus.b->RequestsOutstanding(0), 0u);
    ASSERT_EQ(bus.a->IpcSharedMemoryFree(0, block, record), 0u);
    bus.Deliver();
    bus.Close();
    closed = true;
  });
}

TEST_F(YombleMediaBus, UnsetWhileABufferIsHeldDrainsUntilItIsPassedOn) {
  h.Run([&] {
    yomble::testing::CaptureLogger();
    Bus bus;
    bus.Open();
    uint32_t record = 0, handle = 0;
    void* block = nullptr;
    ASSERT_EQ(bus.a->IpcSharedMemoryMalloc(0, 0x1000, &record, &handle, &block), 0u);
    bus.Deliver();
    uint64_t const address = reinterpret_cast<uintptr_t>(block), size = 0x1000;
    ASSERT_EQ(bus.a->SendBufMsg(0, 3, nullptr, 0, 1, &address, &size, &record), 0u);
    bus.Deliver();
    ASSERT_EQ(gReceived[1].size(), 1u);
    yomble::testing::Clear();
    ASSERT_EQ(bus.b->IpcEndpointUnset(0), 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("EndPointUnset remap not by local 7\n"), std::string::npos)
        << yomble::testing::Snapshot();
    EXPECT_EQ(bus.State(bus.b), uint32_t{ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_DRAINING});
    EXPECT_TRUE(bus.memory.unmaps.empty());
    uint32_t const ref = gReceived[1][0].rec.reference[0];
    // Passed on while draining: nothing is sent, the buffer is let go.
    EXPECT_EQ(bus.b->SendBufMsg(0, 4, nullptr, 0, 1, &address, &size, &ref), kYombleFail);
    EXPECT_EQ(bus.State(bus.b), uint32_t{ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE});
    EXPECT_EQ(bus.memory.unmaps.size(), 1u);
    // Set again, the endpoint works as before.
    ASSERT_EQ(bus.b->IpcEndpointSet(0, Bus::Addr(bus.ab), kRing, Bus::Addr(bus.ba), kRing, 0, 0, -1, 0, 0), 0u);
    EXPECT_EQ(bus.b->Ping(), 0u);
    bus.Deliver();
    EXPECT_EQ(bus.b->Acked(), 1u);
    gInfo.clear();
    bus.b->Info(&CollectInfo);
    std::string const info = gInfo;
    EXPECT_NE(info.find("  total command acked = 1\n  total command processed = 2\n  total command failed = 0\n"),
              std::string::npos)
        << info;
    bus.Close();
    closed = true;
  });
}

TEST_F(YombleMediaBus, CallerLimitsAreRefused) {
  h.Run([&] {
    yomble::testing::CaptureLogger();
    Bus bus;
    bus.Open();
    yomble::testing::Clear();
    for (uint32_t sap = 1; sap < 16; ++sap) EXPECT_EQ(bus.b->RegSAP(0, 100 + sap, OnBuffers, nullptr), 0u);
    EXPECT_EQ(bus.b->RegSAP(0, 200, OnBuffers, nullptr), kYombleFail);
    EXPECT_NE(yomble::testing::Snapshot().find("Couldn't find spare SapInfo !!!\n"), std::string::npos);
    EXPECT_EQ(bus.b->UnRegSAP(0, 999), kYombleFail);
    EXPECT_NE(yomble::testing::Snapshot().find("Couldn't find SapId 999 registered !!!\n"), std::string::npos);

    uint32_t record = 0, handle = 0;
    void* block = nullptr;
    ASSERT_EQ(bus.a->IpcSharedMemoryMalloc(0, 0x100, &record, &handle, &block), 0u);
    uint64_t const inside = reinterpret_cast<uintptr_t>(block), small = 0x10, big = 0x101;
    uint32_t const badRecord = 31, tooMany = 9, remappedNotHeld = 0xFF000000;
    uint64_t const addresses[9] = {}, sizes[9] = {};
    uint32_t const words[9] = {};
    EXPECT_EQ(bus.a->SendBufMsg(0, 3, nullptr, 0, 1, &inside, &big, &record), kYombleFail);
    EXPECT_EQ(bus.a->SendBufMsg(0, 3, nullptr, 0, 1, &inside, &small, &badRecord), kYombleFail);
    EXPECT_EQ(bus.a->SendBufMsg(0, 3, nullptr, 0, 1, &inside, &small, &remappedNotHeld), kYombleFail);
    EXPECT_EQ(bus.a->SendBufMsg(0, 3, nullptr, 0, tooMany, addresses, sizes, words), kYombleFail);
    std::vector<char> payload(kMaxPayload + 1);
    EXPECT_EQ(bus.a->SendBufMsg(0, 3, payload.data(), kMaxPayload + 1, 0, nullptr, nullptr, nullptr), kYombleFail);
    EXPECT_EQ(bus.a->SendBufMsg(0, 3, payload.data(), kMaxPayload, 0, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(bus.a->IpcSharedMemoryFree(0, block, 5), kYombleFail);
    EXPECT_EQ(bus.a->IpcEndpointSet(0, 0, 0, 0, 0, 0, 0, -1, 0, 0), kYombleFail);  // running already
    EXPECT_EQ(bus.a->IpcEndpointSet(1, 0x1000, 64, 0x2000, 64, 0, 0, -1, 0, 0), kYombleFail);
    // A ring just past the shared window (never touched: it is refused first).
    uint64_t const outside = std::max(Bus::Addr(bus.ab), Bus::Addr(bus.ba)) + kRing;
    EXPECT_EQ(bus.a->IpcEndpointSet(1, outside, kRing, Bus::Addr(bus.ab), kRing, 0, 0, -1, 0, 0), kYombleFail);
    EXPECT_EQ(bus.a->IpcEndpointSet(1, Bus::Addr(bus.ab), kRing, outside - 512, 1024, 0, 0, -1, 0, 0), kYombleFail);
    EXPECT_EQ(bus.a->IpcEndpointUnset(2), kYombleFail);
    EXPECT_EQ(bus.a->IpcEndpointSet(4, 0, 0, 0, 0, 0, 0, -1, 0, 0), kYombleFail);
    uint32_t state = 0;
    EXPECT_EQ(bus.a->GetEndPointState(4, &state), kYombleFail);
    EXPECT_EQ(state, CDMediaBusManager::kStateUnknown);
    bus.memory.refuse = true;
    EXPECT_EQ(bus.a->IpcSharedMemoryMalloc(0, 0x100, &record, &handle, &block), kYombleFail);
    EXPECT_EQ(block, nullptr);
    bus.Deliver();
    EXPECT_EQ(gReceived[1].size(), 1u);  // only the message within the limits
    EXPECT_EQ(bus.a->RequestsOutstanding(0), 0u);
    bus.Close();
    closed = true;
  });
}

// A doorbell must be one of the platform's doorbell registers (on RTXC the
// address gets bits 31..28 ORed in first); 0 rings nothing.
TEST_F(YombleMediaBus, DoorbellsOutsideTheDoorbellBlockAreRefused) {
  h.Run([&] {
    yomble::testing::CaptureLogger();
    HostMemory memory;
    Bus bus;
    bus.Open();
    yomble::testing::Clear();
    struct Case {
      uint64_t doorbell;
      bool accepted;
    };
    uint64_t const base = YombleMediaBusDoorbellBase();
    Case const cases[] = {
        {0, true},
        {base + 0x40, true},    // register 16
        {base + 0xFFC, true},   // the last of the 1,024
        {base + 0x1000, false},  // past them
        {base - 4, false},       // below them
        {0x40, false},
        {base + 0x42, false},  // not a register's start
        {0x300000040, false},
    };
    for (Case const& c : cases) {
      // Endpoint 1 over the rings of endpoint 0: nothing is written on it.
      unsigned int const r = bus.a->IpcEndpointSet(1, Bus::Addr(bus.ab), kRing, Bus::Addr(bus.ba), kRing, c.doorbell,
                                                   1, -1, 0, 0);
      EXPECT_EQ(r == 0, c.accepted) << std::hex << c.doorbell;
      if (r == 0) {
        EXPECT_EQ(bus.a->IpcEndpointUnset(1), 0u);
      }
    }
    EXPECT_NE(yomble::testing::Snapshot().find("doorbell 0x300000040 is no doorbell register"), std::string::npos)
        << yomble::testing::Snapshot();
    bus.Close();
    closed = true;
  });
}

struct Malformed {
  char const* name;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Of(void const* p, size_t n) {
  auto const* b = static_cast<uint8_t const*>(p);
  return {b, b + n};
}

// What the peer sends is checked: each bad message is dropped with an
// error, no SAP sees it, and the good message after them is still served.
TEST_F(YombleMediaBus, MalformedPeerMessagesAreDroppedAndNothingElseIsLost) {
  h.Run([&] {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Bus bus;
    bus.Open();
    uint32_t record = 0, handle = 0;
    void* block = nullptr;
    ASSERT_EQ(bus.a->IpcSharedMemoryMalloc(0, 0x100, &record, &handle, &block), 0u);
    bus.Deliver();
    uint64_t const processed = bus.b->Processed();

    sCDMediaBusManagerEndPointSendBufMsgCmd good{};
    good.header = MakeHeader(kBufMsg, kBufMsgHeaderSize, 40, kNoAnswer);
    good.sapId = 3;
    good.count = 1;
    good.handle[0] = handle;
    good.size[0] = 0x10;
    auto nine = good;
    nine.count = 9;
    auto unknownHandle = good;
    unknownHandle.handle[0] = 0x55;
    auto outside = good;
    outside.offset[0] = 0xF8;  // 0xF8 + 0x10 passes the 0x100 bytes
    auto hugeOffset = good;
    hugeOffset.offset[0] = ~0ull - 4;
    auto noSap = good;
    noSap.sapId = 77;
    auto badMarker = good;
    badMarker.header.marker = 0;
    auto unknown = MakePing(41, kNoAnswer, kPingText);
    unknown.header.command = 9;
    auto answer = [](uint16_t id) {
      auto p = MakePing(42, id, kPingAckText);
      p.header = MakeAnswer(p.header, kDone);
      return p;
    };
    auto strayAnswer = answer(5);  // id 5 never went out
    auto noAnswerId = answer(kNoAnswer);
    auto outOfRangeId = answer(500);
    auto longLength = good;
    longLength.header.length = 2000;
    std::vector<Malformed> const cases = {
        {"nine buffers", Of(&nine, sizeof nine)},
        {"unknown handle", Of(&unknownHandle, sizeof unknownHandle)},
        {"outside the buffer", Of(&outside, sizeof outside)},
        {"offset wraps", Of(&hugeOffset, sizeof hugeOffset)},
        {"no such SAP", Of(&noSap, sizeof noSap)},
        {"marker", Of(&badMarker, sizeof badMarker)},
        {"unknown command", Of(&unknown, sizeof unknown)},
        {"answer never asked for", Of(&strayAnswer, 76)},
        {"answer without id", Of(&noAnswerId, 76)},
        {"answer id out of range", Of(&outOfRangeId, 76)},
        {"length past the bytes", Of(&longLength, sizeof longLength)},
        {"short", std::vector<uint8_t>(20, 0)},
    };
    for (Malformed const& c : cases) bus.Inject(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    bus.Inject(&good, sizeof good);
    bus.Deliver();
    ASSERT_EQ(gReceived[1].size(), 1u);
    EXPECT_EQ(gReceived[1][0].rec.address[0], reinterpret_cast<uintptr_t>(block));
    EXPECT_EQ(bus.b->Dropped(), 4u + 3u + 4u);  // undecodable, bad answers, refused buffer messages
    // The buffer messages that decoded and the request of an unknown command.
    EXPECT_EQ(bus.b->Processed(), processed + 6u);
    for (char const* text : {"Got an unknown EndPoint command 9\n", "ERROR: couldn't find SAP callback registered\n",
                             "ERROR: couldn't find shared buffer item\n"})
      EXPECT_NE(yomble::testing::Snapshot().find(text), std::string::npos) << yomble::testing::Snapshot();
    // The bus still works both ways.
    EXPECT_EQ(bus.b->Ping(), 0u);
    bus.Deliver();
    EXPECT_EQ(bus.b->Acked(), 1u);
    bus.Close();
    closed = true;
  });
}

// The peer's remap and unmap requests are answered with their status: a
// remap with no record left or refused by the host has no room (1), an
// unmap naming no mapped buffer is not found (3).
TEST_F(YombleMediaBus, RemapAndUnmapAnswersCarryTheirStatus) {
  h.Run([&] {
    yomble::testing::CaptureLogger();
    Bus bus;
    bus.Open();
    yomble::testing::Clear();
    struct Case {
      char const* what;
      uint32_t command, handle;
      uint64_t size;
      uint16_t status;
      char const* log;
    };
    std::vector<Case> cases;
    for (uint32_t k = 0; k < CDMediaBusManager::kRecords; ++k) {
      bus.memory.blocks[100 + k].resize(0x100);
      cases.push_back({"remap", kRemap, 100 + k, 0x100, kDone, nullptr});
    }
    bus.memory.blocks[200].resize(0x100);
    cases.push_back({"33rd remap", kRemap, 200, 0x100, kNoRoom, "ERROR: Remap out of space : handle 0xc8 size 0x100\n"});
    cases.push_back({"unknown unmap", kUnmap, 0x55, 0x10, kNotFound, "ERROR: UnRemap out of space : handle 0x55 size 0x10\n"});
    cases.push_back({"unmap larger than mapped", kUnmap, 100, 0x101, kNotFound, nullptr});
    cases.push_back({"unmap", kUnmap, 100, 0x100, kDone, nullptr});
    cases.push_back({"unmap again", kUnmap, 100, 0x100, kNotFound, nullptr});
    cases.push_back({"remap the host refuses", kRemap, 0x5000, 0x100, kNoRoom, nullptr});
    uint16_t id = 0;
    for (Case const& c : cases) {
      auto const request = MakeRemap(c.command, 1, id, c.handle, c.size);
      bus.Inject(&request, sizeof request);
      KS_signal(bus.b->EndpointSemaphore(0));  // B alone: its answer stays on A's read ring
      host::yomble::HostRing ring(bus.ba.data(), bus.ba.size());
      host::yomble::RingMessage answer;
      ASSERT_TRUE(ring.Read(&answer)) << c.what;
      ASSERT_EQ(answer.payload.size(), kRemapSize) << c.what;
      sCDMediaBusManagerEndPointRemapCmd got;
      std::memcpy(&got, answer.payload.data(), kRemapSize);
      EXPECT_EQ(got.header.answer, 1u) << c.what;
      EXPECT_EQ(got.header.status, c.status) << c.what;
      EXPECT_EQ(got.header.requestId, id) << c.what;
      EXPECT_EQ(got.header.command, c.command) << c.what;
      EXPECT_EQ(got.handle, c.handle) << c.what;
      if (c.log) {
        EXPECT_NE(yomble::testing::Snapshot().find(c.log), std::string::npos) << yomble::testing::Snapshot();
      }
      id = static_cast<uint16_t>((id + 1) % 80);
    }
    bus.Close();
    closed = true;
  });
}

// The peer's ping is answered with the answer text under its own request
// id; a ping that wants no answer gets none.
TEST_F(YombleMediaBus, PingAnswersCarryTheRequestIdAndTheAnswerText) {
  h.Run([&] {
    Bus bus;
    bus.Open();
    host::yomble::HostRing ring(bus.ba.data(), bus.ba.size());
    host::yomble::RingMessage answer;
    auto const quiet = MakePing(1, kNoAnswer, kPingText);
    bus.Inject(&quiet, sizeof quiet);
    KS_signal(bus.b->EndpointSemaphore(0));
    EXPECT_FALSE(ring.Read(&answer)) << "no answer wanted";
    auto const ping = MakePing(2, 5, kPingText);
    bus.Inject(&ping, sizeof ping);
    KS_signal(bus.b->EndpointSemaphore(0));
    ASSERT_TRUE(ring.Read(&answer));
    ASSERT_EQ(answer.payload.size(), kPingSize);
    sCDMediaBusManagerEndPointPingCmd got;
    std::memcpy(&got, answer.payload.data(), kPingSize);
    EXPECT_EQ(got.header.answer, 1u);
    EXPECT_EQ(got.header.requestId, 5u);
    EXPECT_EQ(got.header.sequence, 2u);
    EXPECT_EQ(got.header.length, kPingSize);
    EXPECT_EQ(got.header.marker, kMarker);
    EXPECT_STREQ(got.text, "hello DMBus ACK\n");
    EXPECT_EQ(bus.b->Processed(), 2u);
    bus.Close();
    closed = true;
  });
}

// A manager with two request ids: the third request waiting for its answer
// finds none; a buffer message for an endpoint never set is refused.
TEST_F(YombleMediaBus, RequestIdsRunOutAndIdleEndpointsSendNothing) {
  h.Run([&] {
    yomble::testing::CaptureLogger();
    std::vector<uint8_t> out(kRing), in(kRing);
    ASSERT_TRUE(host::yomble::RingInitialise(out.data(), out.size()));
    ASSERT_TRUE(host::yomble::RingInitialise(in.data(), in.size()));
    uint64_t const low = std::min(Bus::Addr(out), Bus::Addr(in)), high = std::max(Bus::Addr(out), Bus::Addr(in)) + kRing;
    IOProcessorWindowSet(low, high - low);
    HostMemory memory;
    auto* m = new CDMediaBusManager("C", nullptr, 30, 2, false, true, &memory);
    yomble::testing::Clear();
    EXPECT_EQ(m->Ping(), kYombleFail);
    EXPECT_NE(yomble::testing::Snapshot().find("No Endpoint is running to send the Ping Message\n"), std::string::npos);
    EXPECT_EQ(m->SendBufMsg(1, 3, nullptr, 0, 0, nullptr, nullptr, nullptr), kYombleFail);
    EXPECT_NE(yomble::testing::Snapshot().find("Recieved a SendBufMsg command during idle state 0\n"), std::string::npos);
    ASSERT_EQ(m->IpcEndpointSet(0, Bus::Addr(in), kRing, Bus::Addr(out), kRing, 0, 0, -1, 0, 0), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(m->Ping(), 0u);
    EXPECT_EQ(m->Ping(), 0u);
    EXPECT_EQ(m->RequestsOutstanding(0), 2u);
    EXPECT_EQ(yomble::testing::Snapshot(), "");
    EXPECT_EQ(m->Ping(), kYombleFail);
    EXPECT_NE(yomble::testing::Snapshot().find("Run out of cmdDepth !!!\n"), std::string::npos);
    // Only the two pings went out, each with its own id and the request text.
    host::yomble::HostRing ring(out.data(), out.size());
    for (uint16_t id : {0, 1}) {
      host::yomble::RingMessage sent;
      ASSERT_TRUE(ring.Read(&sent));
      ASSERT_EQ(sent.payload.size(), kPingSize);
      sCDMediaBusManagerEndPointPingCmd ping;
      std::memcpy(&ping, sent.payload.data(), kPingSize);
      EXPECT_EQ(ping.header.requestId, id);
      EXPECT_EQ(ping.header.answer, 0u);
      EXPECT_STREQ(ping.text, "hello DMBus\n");
    }
    host::yomble::RingMessage none;
    EXPECT_FALSE(ring.Read(&none));
    delete m;
    closed = true;
  });
}

// Each refusal of a shared-buffer command is logged and gives back the
// request id it took: no local record left, the host refusing the block, a
// record or address that names no buffer, a ring with no room for the
// remap or the unmap (the block just allocated is freed again; a buffer
// whose unmap found no room stays allocated). With no id left the command
// stops before it looks at its records.
TEST_F(YombleMediaBus, SharedBufferRefusalsGiveTheirRequestIdsBack) {
  h.Run([&] {
    yomble::testing::CaptureLogger();
    std::vector<uint8_t> out(kRing), in(kRing);
    ASSERT_TRUE(host::yomble::RingInitialise(out.data(), out.size()));
    ASSERT_TRUE(host::yomble::RingInitialise(in.data(), in.size()));
    uint64_t const low = std::min(Bus::Addr(out), Bus::Addr(in)), high = std::max(Bus::Addr(out), Bus::Addr(in)) + kRing;
    IOProcessorWindowSet(low, high - low);
    HostMemory memory;
    auto* m = new CDMediaBusManager("D", nullptr, 30, 2, false, true, &memory);
    ASSERT_EQ(m->IpcEndpointSet(0, Bus::Addr(in), kRing, Bus::Addr(out), kRing, 0, 0, -1, 0, 0), 0u);
    host::yomble::HostRing ring(out.data(), out.size());
    auto const drain = [&] {
      host::yomble::RingMessage sent;
      while (ring.Read(&sent)) {
      }
    };
    auto const logged = [](char const* text) {
      bool const found = yomble::testing::Snapshot().find(text) != std::string::npos;
      yomble::testing::Clear();
      return found;
    };
    uint32_t record = 0, handle = 0;
    void* block = nullptr;
    yomble::testing::Clear();

    // The host refuses the block.
    memory.refuse = true;
    EXPECT_EQ(m->IpcSharedMemoryMalloc(0, 0x40, &record, &handle, &block), kYombleFail);
    EXPECT_TRUE(logged("Run out of CSharedMemory !!!\n"));
    EXPECT_EQ(m->RequestsOutstanding(0), 0u);
    memory.refuse = false;

    // No record of 32 left (filled without answers, so no ids are held).
    m->noAckMode = true;
    void* first = nullptr;
    uint32_t firstRecord = 0;
    for (int k = 0; k < 32; ++k) {
      ASSERT_EQ(m->IpcSharedMemoryMalloc(0, 0x40, &record, &handle, &block), 0u);
      if (k == 0) first = block, firstRecord = record;
      drain();
    }
    m->noAckMode = false;
    EXPECT_EQ(m->IpcSharedMemoryMalloc(0, 0x40, &record, &handle, &block), kYombleFail);
    EXPECT_TRUE(logged("Run out of Shared Mem Info !!!\n"));
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(m->RequestsOutstanding(0), 0u);

    // A record that is not the address's, or past the table.
    EXPECT_EQ(m->IpcSharedMemoryFree(0, first, firstRecord + 1), kYombleFail);
    EXPECT_TRUE(logged("Couldn't find ShareMemInfoItem to free !!!\n"));
    EXPECT_EQ(m->IpcSharedMemoryFree(0, first, 32), kYombleFail);
    EXPECT_TRUE(logged("Couldn't find ShareMemInfoItem to free !!!\n"));
    EXPECT_EQ(m->RequestsOutstanding(0), 0u);

    // The ring full: the unmap cannot go out and the buffer stays; once the
    // ring has room it is withdrawn.
    m->noAckMode = true;
    while (m->Ping() == 0) {
    }
    m->noAckMode = false;
    yomble::testing::Clear();
    EXPECT_EQ(m->IpcSharedMemoryFree(0, first, firstRecord), kYombleFail);
    EXPECT_TRUE(logged("unremap WriteMessage failed\n"));
    EXPECT_EQ(m->RequestsOutstanding(0), 0u);
    EXPECT_TRUE(memory.frees.empty());
    // Its record free again, a new block whose remap finds no room is freed.
    drain();
    m->noAckMode = true;
    ASSERT_EQ(m->IpcSharedMemoryFree(0, first, firstRecord), 0u);
    EXPECT_EQ(memory.frees.size(), 1u);
    while (m->Ping() == 0) {
    }
    m->noAckMode = false;
    EXPECT_EQ(m->IpcSharedMemoryMalloc(0, 0x40, &record, &handle, &block), kYombleFail);
    EXPECT_EQ(memory.frees.size(), 2u);
    EXPECT_EQ(m->RequestsOutstanding(0), 0u);
    drain();

    // Every record in use again and both ids out: the command stops at the
    // id, before it looks for a record.
    m->noAckMode = true;
    ASSERT_EQ(m->IpcSharedMemoryMalloc(0, 0x40, &record, &handle, &block), 0u);
    m->noAckMode = false;
    drain();
    yomble::testing::Clear();
    ASSERT_EQ(m->Ping(), 0u);
    ASSERT_EQ(m->Ping(), 0u);
    EXPECT_EQ(m->IpcSharedMemoryMalloc(0, 0x40, &record, &handle, &block), kYombleFail);
    EXPECT_TRUE(yomble::testing::Snapshot().find("Run out of Shared Mem Info") == std::string::npos);
    EXPECT_TRUE(logged("Run out of cmdDepth !!!\n"));
    EXPECT_EQ(m->IpcSharedMemoryFree(0, first, 32), kYombleFail);
    EXPECT_TRUE(logged("Run out of cmdDepth !!!\n"));
    delete m;
    closed = true;
  });
}

// A task waiting for an endpoint's state; it records when the wait ended.
struct StateWaiter {
  CDMediaBusManager* manager;
  unsigned long endpoint;
  uint32_t state;
  bool done = false;
  unsigned int result = 0;
  uint64_t endedAt = 0;

  void Start() {
    ASSERT_NE(CTaskPool::instance->Spawn("Waiter", 20, 2048, Entry, this, false), 0);
  }
  static void Entry() {
    auto* w = static_cast<StateWaiter*>(KS_inqtask_arg(0));
    w->result = w->manager->WaitUntilEndPointState(w->endpoint, w->state);
    w->endedAt = KS_inqtime();
    w->done = true;
    CTaskPool::instance->Terminate(0);
  }
};

// Every semaphore the pool still has free, held while ticks pass: a timer
// left running by a finished pause would signal one of them.
std::vector<SEMA> TakeFreeSemaphores() {
  std::vector<SEMA> all;
  while (SEMA s = CSemaphorePool::instance->ObjectAcquire()) all.push_back(s);
  return all;
}

TEST_F(YombleMediaBus, WaitUntilEndPointStateReturnsOnceTheStateIsThere) {
  Bus* bus = nullptr;
  StateWaiter running{}, now{}, twice{}, outside{};
  h.Run([&] {
    bus = new Bus;
    bus->Open();
    // Already running: no pause at all.
    running = {bus->a, 0, ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_RUNNING};
    running.Start();
    EXPECT_TRUE(running.done);
    EXPECT_EQ(running.result, 0u);
    // An endpoint outside the table never has a state: refused at once.
    outside = {bus->a, CDMediaBusManager::maxEndpoint, ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE};
    outside.Start();
    EXPECT_TRUE(outside.done);
    EXPECT_EQ(outside.result, 0xFFFFFFFFu);
    // Two tasks wait for the endpoint to go idle.
    now = {bus->a, 0, ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE};
    twice = now;
    now.Start();
    twice.Start();
  });
  // Each pause runs out after a tick and the state is read again.
  h.Tick(3);
  EXPECT_FALSE(now.done);
  EXPECT_FALSE(twice.done);
  uint64_t unsetAt = 0;
  std::vector<SEMA> held;
  h.Do([&] {
    unsetAt = KS_inqtime();
    EXPECT_EQ(bus->a->IpcEndpointUnset(0), 0u);
    held = TakeFreeSemaphores();
  });
  // The unset ends one pause early, within the same tick; its timer is
  // stopped. The other waiter sees the state when its own pause runs out.
  EXPECT_NE(now.done, twice.done);
  StateWaiter const& early = now.done ? now : twice;
  EXPECT_EQ(early.result, 0u);
  EXPECT_EQ(early.endedAt, unsetAt);
  h.Tick(1);
  EXPECT_TRUE(now.done && twice.done);
  EXPECT_EQ(now.result, 0u);
  EXPECT_EQ(twice.result, 0u);
  h.Tick(3);
  h.Do([&] {
    for (SEMA s : held) {
      EXPECT_EQ(KS_inqsema(s), SEMA_PENDING) << s;
      CSemaphorePool::instance->Return(s);
    }
    // Every timer went back to its pool.
    std::vector<_clkblk*> timers;
    while (_clkblk* t = CTimerPool::instance->Acquire()) timers.push_back(t);
    EXPECT_EQ(timers.size(), KernelCounts{}.timers);
    for (_clkblk* t : timers) CTimerPool::instance->Return(t);
    bus->Close();
    delete bus;
    closed = true;
  });
}

TEST_F(YombleMediaBus, AWaitForAnEndpointThatStaysDrainingGivesUpAtItsLimit) {
  Bus* bus = nullptr;
  StateWaiter idle{};
  uint32_t ref = 0;
  uint64_t address = 0, size = 0x1000;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    bus = new Bus;
    bus->Open();
    uint32_t record = 0, handle = 0;
    void* block = nullptr;
    ASSERT_EQ(bus->a->IpcSharedMemoryMalloc(0, 0x1000, &record, &handle, &block), 0u);
    bus->Deliver();
    address = reinterpret_cast<uintptr_t>(block);
    ASSERT_EQ(bus->a->SendBufMsg(0, 3, nullptr, 0, 1, &address, &size, &record), 0u);
    bus->Deliver();
    ASSERT_EQ(gReceived[1].size(), 1u);
    ref = gReceived[1][0].rec.reference[0];
    ASSERT_EQ(bus->b->IpcEndpointUnset(0), 0u);  // the buffer is kept: draining
    yomble::testing::Clear();
    idle = {bus->b, 0, ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE};
    idle.Start();
  });
  h.Tick(CDMediaBusManager::kStateWaitLimitTicks - 2);
  EXPECT_FALSE(idle.done);
  h.Tick(4);
  ASSERT_TRUE(idle.done);
  EXPECT_EQ(idle.result, kYombleFail);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("ERR: "), std::string::npos) << log;
  EXPECT_NE(log.find(": endpoint 0 still in state 2 after 1000 ticks\n"), std::string::npos) << log;
  h.Do([&] {
    EXPECT_EQ(bus->State(bus->b), uint32_t{ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_DRAINING});
    // Passed on late, the buffer still lets the endpoint go idle.
    EXPECT_EQ(bus->b->SendBufMsg(0, 4, nullptr, 0, 1, &address, &size, &ref), kYombleFail);
    EXPECT_EQ(bus->State(bus->b), uint32_t{ECDMEDIABUSMANGER_ENDPOINT_CB_STATE_IDLE});
    bus->Close();
    delete bus;
    closed = true;
  });
}

}  // namespace
