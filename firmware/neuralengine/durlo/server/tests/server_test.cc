// The program server over the program manager, the engine loop and the
// task-manager model, with a media bus that records what the server sends:
// set-up of the built-in slots, descriptions, load and unload, calls
// answered on completion, the fifth call waiting, and a table of malformed
// peer requests, each dropped with nothing answered and nothing changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "durlo/engine.h"
#include "durlo/nuvo_server.h"
#include "durlo/trace_buffer.h"
#include "durlo_testing.h"
#include "soc_neural/task_manager.h"

namespace {

using soc::neural::TaskManager;

// The world's shared memory as the firmware's window.
class Window : public IDurloSharedWindow {
 public:
  explicit Window(durlo::testing::World& w) : world_(w) {}
  uint8_t* Reach(uint32_t address, uint32_t size) override {
    if (size == 0 || world_.At(address) == nullptr || world_.At(uint64_t{address} + size - 1) == nullptr)
      return nullptr;
    return static_cast<uint8_t*>(world_.At(address));
  }
  int Wire(uint32_t, uint32_t) override { return 0; }
  int Unwire(uint32_t, uint32_t) override { return 0; }

 private:
  durlo::testing::World& world_;
};

struct Bus : INuvoServerBus {
  struct Sent {
    uint32_t endpoint, sapId, length, count;
    sNeuralIpcCmdHeader header;
    uint64_t address[8], size[8];
    uint32_t handle[8];
  };
  int Register() override { return 0; }
  int Unregister() override { return 0; }
  int Send(uint32_t endpoint, uint32_t sapId, void const* payload, uint32_t length, uint32_t count,
           uint64_t const* addresses, uint64_t const* sizes, uint32_t const* handles) override {
    Sent s{endpoint, sapId, length, count, {}, {}, {}, {}};
    memcpy(&s.header, payload, length < 64 ? length : 64);
    for (uint32_t k = 0; k < count && k < 8; ++k) {
      s.address[k] = addresses[k];
      s.size[k] = sizes[k];
      s.handle[k] = handles[k];
    }
    sent.push_back(s);
    return 0;
  }
  std::vector<Sent> sent;
};

// The back channel: the trace points the server posts.
struct Traces : INuvoBackChannel {
  struct Point {
    unsigned long type;
    int code;
    uint32_t a, b, c, d;
    bool operator==(Point const& o) const {
      return type == o.type && code == o.code && a == o.a && b == o.b && c == o.c && d == o.d;
    }
  };
  void TracePost2Host(unsigned long type, int code, uint32_t a, uint32_t b, uint32_t c, uint32_t d) override {
    points.push_back({type, code, a, b, c, d});
  }
  int PropertyWrite(uint32_t, uint32_t) override { return 0; }
  void SetRpcEnable(uint32_t) override {}
  std::vector<Point> points;
};

class ServerTest : public ::testing::Test {
 public:  // the table rows of the malformed test send through it

  void SetUp() override {
    world.bus.Detach(world.registers);
    world.bus.Attach(TaskManager::kBase, tm);
    tm.SetMemory([this](uint64_t a, uint64_t n) -> uint8_t const* { return window.Reach(uint32_t(a), uint32_t(n)); });
    manager.SetClient(&client);
    ASSERT_EQ(server.RegSapService(), 0);
    ASSERT_EQ(server.ProgramSetup(), 0);
    slotBlock = static_cast<sNeuralIpcProgramSlot*>(DurloSharedMalloc(sizeof(sNeuralIpcProgramSlot), 0, "", 0));
    for (auto& b : io) b = DurloSharedMalloc(kIoBytes, 0, "", 0);
  }
  void TearDown() override {
    for (auto& b : io) DurloSharedFree(b);
    DurloSharedFree(slotBlock);
  }
  // A request with the slot block as buffer 0 (and `extra` I/O buffers).
  int Request(uint16_t cmd, uint32_t slot, uint32_t procedure = 0, uint32_t extra = 0, uint32_t subPacket = 48) {
    NuvoServerMessage m{};
    m.endpoint = 0;
    m.sapId = 0;
    m.bufNbr = 1 + extra;
    m.address[0] = world.HostOf(slotBlock);
    m.size[0] = sizeof(sNeuralIpcProgramSlot);
    for (uint32_t k = 1; k <= extra && k < 8; ++k) {
      m.address[k] = world.HostOf(io[k - 1]);
      m.size[k] = kIoBytes;
    }
    return Send(m, cmd, slot, procedure, subPacket);
  }
  // A 48-byte request whose header counts `headerSize` bytes.
  int RequestSized(uint16_t cmd, uint32_t slot, uint32_t headerSize) {
    NuvoServerMessage m{};
    m.bufNbr = 1;
    m.address[0] = world.HostOf(slotBlock);
    m.size[0] = sizeof(sNeuralIpcProgramSlot);
    return Send(m, cmd, slot, 0, 48, headerSize);
  }
  int Send(NuvoServerMessage const& m, uint16_t cmd, uint32_t slot, uint32_t procedure, uint32_t subPacket,
           uint32_t headerSize = 0) {
    sNeuralIpcCmdHeader h{};
    h.cmd = cmd;
    h.tag = 0xC0DE0000 | cmd;
    h.size = headerSize != 0 ? headerSize : subPacket;
    h.builtinProgramId = slot;
    h.procedureId = procedure;
    uint8_t packet[96] = {};
    memcpy(packet, &h, sizeof(h));
    return server.HandleRequest(m, packet, subPacket);
  }
  uint32_t BufIdx(uint32_t i) const { return slotBlock->desc.ioBuffers[i].bufIdx; }
  // Each I/O buffer of a request: the largest a built-in program describes
  // (the AI camera's detector input).
  static constexpr uint32_t kIoBytes = kDetNetInBytes;

  durlo::testing::World world;
  TaskManager tm;
  Window window{world};
  Bus bus;
  CNuvoEngineExeLoopWendo engine{window, nullptr, nullptr};
  CNuvoProgramManagerWendo manager{window, nullptr, nullptr};
  CNuvoEngineClient client{engine, &CNuvoProgramManagerWendo::NuvoCallBack, nullptr};
  Traces traces;
  CNuvoServer server{manager, window, &bus, &traces};
  sNeuralIpcProgramSlot* slotBlock = nullptr;
  void* io[7] = {};
};

TEST_F(ServerTest, SetUpInstallsTheEightBuiltInSlots) {
  uint32_t programs = 0, processes = 0;
  server.Counts(&programs, &processes);
  EXPECT_EQ(programs, 8u);
  EXPECT_EQ(processes, 8u);
  int32_t id = 0;
  for (uint32_t s : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    EXPECT_TRUE(server.slot(s).valid) << s;
    EXPECT_EQ(server.slot(s).progId, id) << s;
    ++id;
  }
  EXPECT_FALSE(server.slot(1).valid);
  EXPECT_NE(server.ProgramSetup(), 0);  // once only
}

// The installed programs by the names the console shows, and a set-up
// whose shared memory is refused names each slot by its enumerator.
TEST_F(ServerTest, TheSlotsNamesAndEnumerators) {
  struct Case {
    char const* enumerator;
    char const* name;
  } const cases[] = {
      {"NUVO_NET_VEXAN_FD2D", "vexan_fd"},       {"NUVO_NET_VEXAN_AD", "vexan_ad"},
      {"NUVO_NET_VEXAN_LO", "vexan_lo"},         {"NUVO_NET_ZERAZ_SSD", "anfd_ssd"},
      {"NUVO_NET_ANFD_TRK_EXEMPLAR", "anfd_trk_ex"}, {"NUVO_NET_ANFD_TRK_XCORR", "anfd_trk_xcorr"},
      {"NUVO_NET_ANFD_ATTR", "anfd_attr"},       {"NUVO_NET_VEXAN_OD", "vexan_od"},
  };
  yomble::testing::Clear();
  server.ProgramInfo();
  std::string printed = yomble::testing::Snapshot();
  for (auto const& c : cases) {
    char line[64];
    snprintf(line, sizeof line, "net: %16s, compiler %12s\n", c.name, "n/a");
    EXPECT_NE(printed.find(line), std::string::npos) << line;
  }
  world.refuseShared = true;
  CNuvoServer refused{manager, window, &bus, nullptr};
  yomble::testing::Clear();
  refused.ProgramSetup();
  printed = yomble::testing::Snapshot();
  for (auto const& c : cases) {
    const std::string text = std::string("progInTd[") + c.enumerator + "]";
    EXPECT_NE(printed.find(text), std::string::npos) << text;
  }
  world.refuseShared = false;
}

TEST_F(ServerTest, DescriptionsFollowTheSlotsRules) {
  struct Case {
    uint32_t slot, count;
    std::vector<uint32_t> bufIdx;  // generic buffer i has index 10 + i
    uint32_t version;
  } const cases[] = {
      {5, 3, {10, 19, 20}, 0x01020000},     {6, 4, {10, 23, 24, 25}, 0x01020000},
      {7, 3, {10, 29, 30}, 0x01010703},     {0, 3, {10, 11, 12}, 0x030D0000},
      {2, 3, {10, 11, 12}, 0x030D0000},     {3, 2, {10, 11}, 0x010A0000},
      {4, 3, {10, 11, 12}, 0x01070002},     {8, 3, {10, 11, 12}, 0x01020000},
      {1, 0, {}, 0},  // nothing installed: an empty description
  };
  for (auto const& c : cases) {
    bus.sent.clear();
    ASSERT_EQ(Request(ENeuralIpcCmd_GetDescription, c.slot), 0) << c.slot;
    EXPECT_EQ(slotBlock->desc.numIoBuffers, c.count) << c.slot;
    for (size_t i = 0; i < c.bufIdx.size(); ++i) EXPECT_EQ(BufIdx(uint32_t(i)), c.bufIdx[i]) << c.slot << " " << i;
    EXPECT_EQ(slotBlock->desc.netVersion, c.version) << c.slot;
    ASSERT_EQ(bus.sent.size(), 1u);
    EXPECT_EQ(bus.sent[0].header.cmd, ENeuralIpcCmd_DescriptionDone);
    EXPECT_EQ(bus.sent[0].header.tag, 0xC0DE0000u);  // echoed
    EXPECT_EQ(bus.sent[0].length, 48u);
    EXPECT_EQ(bus.sent[0].count, 1u);
  }
}

// The face, attention, landmark and occlusion networks and the AI
// camera's detector describe buffers of the sizes the camera's filters use
// (types: 0 input, 1 output, 2 scratch); each buffer lies in the program's
// block behind the one before it.
TEST_F(ServerTest, DescriptionsGiveTheBufferSizesOfTheCamerasNetworks) {
  struct Buffer {
    uint32_t type, size;
  };
  struct Case {
    uint32_t slot;
    std::vector<Buffer> buffers;
  } const cases[] = {
      {0, {{0, 65536}, {1, 65536}, {2, 4096}}}, {2, {{0, 16384}, {1, 128}, {2, 4096}}},
      {3, {{0, 16384}, {1, 8192}}},             {8, {{0, 16384}, {1, 16384}, {2, 4096}}},
      {4, {{0, 2432 * 448}, {1, 0xC5180}, {2, 4096}}},
      // The tracker's and attribute network's highest procedures: the
      // scratch buffer first, then the procedure's inputs and output.
      {5, {{2, 4096}, {0, 81920}, {1, 81920}}},
      {6, {{2, 4096}, {0, 327680}, {0, 81920}, {1, 7360}}},
      {7, {{2, 4096}, {0, 655360}, {1, 104704}}},
  };
  for (auto const& c : cases) {
    ASSERT_EQ(Request(ENeuralIpcCmd_GetDescription, c.slot), 0) << c.slot;
    ASSERT_EQ(slotBlock->desc.numIoBuffers, c.buffers.size()) << c.slot;
    for (size_t i = 0; i < c.buffers.size(); ++i) {
      sCDurloBufferDescriptor const& d = slotBlock->desc.ioBuffers[i];
      EXPECT_EQ(d.type, c.buffers[i].type) << c.slot << " " << i;
      EXPECT_EQ(d.size, c.buffers[i].size) << c.slot << " " << i;
      if (i > 0) {
        sCDurloBufferDescriptor const& before = slotBlock->desc.ioBuffers[i - 1];
        EXPECT_GE(d.buffer, before.buffer + before.size) << c.slot << " " << i;
      }
    }
  }
}

TEST_F(ServerTest, LoadAndUnloadHandOutTheInstalledIds) {
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 7), 0);
  EXPECT_EQ(slotBlock->ctx.programId, 6);
  EXPECT_EQ(slotBlock->ctx.processId, 6);
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 7), 0);  // the same ids again
  EXPECT_EQ(slotBlock->ctx.programId, 6);
  ASSERT_EQ(Request(ENeuralIpcCmd_Unload, 7), 0);
  EXPECT_EQ(slotBlock->ctx.programId, -1);
  EXPECT_EQ(slotBlock->ctx.processId, -1);
  EXPECT_TRUE(server.slot(7).valid);  // the program stays installed
  EXPECT_EQ(bus.sent.back().header.cmd, ENeuralIpcCmd_Unloaded);
  slotBlock->ctx.programId = 3;  // not slot 7's
  slotBlock->ctx.processId = 3;
  yomble::testing::Clear();
  EXPECT_NE(Request(ENeuralIpcCmd_Unload, 7), 0);
  EXPECT_NE(yomble::testing::Captured().find("(int32_t) progProcInfo[builtinProgramId].progId == pCtx->programId"),
            std::string::npos);
  slotBlock->ctx.programId = 6;  // slot 7's program, another process
  yomble::testing::Clear();
  EXPECT_NE(Request(ENeuralIpcCmd_Unload, 7), 0);
  EXPECT_NE(yomble::testing::Captured().find("progProcInfo[builtinProgramId].procId == pCtx->processId"),
            std::string::npos);
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 1), 0);  // nothing installed there
  EXPECT_EQ(slotBlock->ctx.programId, -1);
}

TEST_F(ServerTest, ACallRunsOnTheEngineAndIsAnsweredWhenDone) {
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 6), 0);
  bus.sent.clear();
  ASSERT_EQ(Request(ENeuralIpcCmd_CallProcedure, 6, 2, 4, 64), 0);  // the slot block and buffers 0, 7, 8, 9
  EXPECT_TRUE(bus.sent.empty());  // answered on completion
  EXPECT_EQ(tm.ListsRun(), 1u);
  engine.PollEvents();
  ASSERT_EQ(bus.sent.size(), 1u);
  EXPECT_EQ(bus.sent[0].header.cmd, ENeuralIpcCmd_CallDone);
  EXPECT_EQ(bus.sent[0].length, 64u);
  EXPECT_EQ(bus.sent[0].count, 5u);
  EXPECT_EQ(bus.sent[0].endpoint, 0u);
  EXPECT_EQ(server.callsDone, 1u);
  EXPECT_EQ(engine.runningStatus(7), 0u);  // priority 0 runs in queue 7
  // Procedure 5 of the tracker is past its limit.
  yomble::testing::Clear();
  EXPECT_NE(Request(ENeuralIpcCmd_CallProcedure, 6, 5, 4, 64), 0);
  EXPECT_NE(yomble::testing::Captured().find("anfd trk X procedureId is out of range 5"), std::string::npos);
  // Slot 7 takes procedures up to 9.
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 7), 0);
  EXPECT_EQ(Request(ENeuralIpcCmd_CallProcedure, 7, 9, 3, 64), 0);
  EXPECT_NE(Request(ENeuralIpcCmd_CallProcedure, 7, 10, 3, 64), 0);
}

// The face network's call is answered with the model's answer for the
// scene in its input: feature 0 (255) of each cell whose samples average
// 192 or more, every other output byte zero; the other networks' outputs
// are left as the engine left them.
TEST_F(ServerTest, TheFaceNetworksAnswerMarksTheCellsOfTheFacesInItsInput) {
  struct Patch {
    uint32_t x, y, width, height;
    uint8_t value;
  };
  struct Case {
    char const* what;
    std::vector<Patch> scene;                                // on a background of 40
    std::vector<std::pair<uint32_t, uint32_t>> faceCells;    // (row, column)
  } const cases[] = {
      {"nothing", {}, {}},
      {"one face over a cell", {{30, 64, 30, 32, 230}}, {{2, 1}}},
      {"a face over four cells' corners", {{45, 48, 30, 32, 255}}, {}},
      {"a cell averaging just 192", {{180, 224, 30, 32, 192}}, {{7, 6}}},
      {"a cell averaging just below", {{180, 224, 30, 31, 192}}, {}},
      {"two faces", {{0, 0, 60, 32, 200}, {150, 128, 30, 64, 250}}, {{0, 0}, {0, 1}, {4, 5}, {5, 5}}},
      {"past the used columns", {{210, 0, 46, 256, 255}}, {}},
  };
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 0), 0);
  for (auto const& c : cases) {
    SCOPED_TRACE(c.what);
    auto* in = static_cast<uint8_t*>(io[0]);
    auto* out = static_cast<uint8_t*>(io[1]);
    memset(in, 40, kIoBytes);
    memset(out, 0xA5, kIoBytes);
    for (Patch const& p : c.scene)
      for (uint32_t y = p.y; y < p.y + p.height; ++y) memset(in + y * 256 + p.x, p.value, p.width);
    bus.sent.clear();
    ASSERT_EQ(Request(ENeuralIpcCmd_CallProcedure, 0, 0, 3, 64), 0);
    engine.PollEvents();
    ASSERT_EQ(bus.sent.size(), 1u);
    std::vector<uint8_t> expected(65536, 0);  // the face network's 64 KiB of output
    for (auto const& [r, col] : c.faceCells) expected[r * 64 + col] = 255;
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out));
    EXPECT_EQ(out[65536], 0xA5);  // nothing written past it
  }
  // The occlusion network's output is not the face network's answer.
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 8), 0);
  memset(io[0], 255, kIoBytes);
  memset(io[1], 0xA5, kIoBytes);
  ASSERT_EQ(Request(ENeuralIpcCmd_CallProcedure, 8, 0, 3, 64), 0);
  engine.PollEvents();
  EXPECT_EQ(static_cast<uint8_t*>(io[1])[0], 0xA5);
}

// The AI camera's detector as the model answers it: on the third scale's
// grid (18 x 13 cells, 32 pixels apart from 27.5, 43.5) a cell is bright
// when its 32 x 32 pixels around its centre average 192 or more over red,
// green and blue; the middle cell of each region of bright cells has its
// first anchor's object plane 127 against background -128, roll class 6
// and yaw class 2 (0 degrees) at 100 and the region's box (centre offset
// and size against the 89.6-pixel anchor, steps of 0.003645); every other
// cell is background (127 against -128) with box values 0, and the first
// two scales' object planes are -128 against 0.
TEST(DetectorAnswer, TheCellsOfTheBrightPatchesHoldObjectsAndEverythingElseIsBackground) {
  struct Patch {
    uint32_t x, y, width, height;
    uint8_t r, g, b;
  };
  struct Object {
    uint32_t row, column;
    int8_t box[4];
  };
  // A one-cell region's box is 32 pixels a side: below the reach of the
  // size values (-128). Two cells side by side: the centre half a cell
  // (16 / (89.6 x 0.003645) = 49) to the right, the width 64 pixels
  // (ln(64 / 89.6) / 0.003645 = -92).
  struct Case {
    char const* what;
    std::vector<Patch> scene;  // on a background of 40
    std::vector<Object> objects;
  } const cases[] = {
      {"nothing", {}, {}},
      {"one patch over a cell", {{165, 117, 60, 60, 230, 230, 230}}, {{3, 5, {0, 0, -128, -128}}}},
      {"a cell averaging just 192", {{172, 124, 32, 32, 192, 192, 192}}, {{3, 5, {0, 0, -128, -128}}}},
      {"a cell averaging just below", {{172, 124, 32, 32, 191, 191, 191}}, {}},
      {"a cell one row short of the patch", {{172, 124, 32, 31, 192, 192, 192}}, {}},
      {"yellow: two colours of three", {{165, 117, 60, 60, 255, 255, 0}}, {}},
      {"two cells side by side: one object", {{172, 124, 64, 32, 230, 230, 230}}, {{3, 5, {49, 0, -92, -128}}}},
      {"two cells corner to corner: two objects",
       {{172, 124, 32, 32, 230, 230, 230}, {204, 156, 32, 32, 230, 230, 230}},
       {{3, 5, {0, 0, -128, -128}}, {4, 6, {0, 0, -128, -128}}}},
      {"the first and the last cell, cut at the edges", {{0, 0, 60, 70, 255, 255, 255}, {550, 400, 47, 48, 255, 255, 255}},
       {{0, 0, {0, 0, -128, -128}}, {12, 17, {0, 0, -128, -128}}}},
  };
  constexpr uint32_t kClass = 0xA4000, kRoll = 0xAC000, kYaw = 0xB4000, kBox = 0xA8000, kFirst = 0x30000;
  std::vector<uint8_t> in(kDetNetInBytes), out(kDetNetOutBytes);
  auto at = [&](uint32_t map, uint32_t plane, uint32_t rows, uint32_t r, uint32_t c, uint32_t stride = 64) {
    return static_cast<int8_t>(out[map + (plane * rows + r) * stride + c]);
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    for (uint32_t y = 0; y < kDetNetHeight; ++y)
      for (uint32_t x = 0; x < kDetNetWidth; ++x) {
        uint8_t* p = &in[y * kDetNetStride + 4 * x];
        p[0] = p[1] = p[2] = 40;
        p[3] = 0;
        for (Patch const& q : c.scene)
          if (x >= q.x && x < q.x + q.width && y >= q.y && y < q.y + q.height) p[0] = q.r, p[1] = q.g, p[2] = q.b;
      }
    std::fill(out.begin(), out.end(), 0xA5);
    DetectorAnswer(in.data(), out.data());
    for (uint32_t r = 0; r < 13; ++r)
      for (uint32_t col = 0; col < 18; ++col) {
        Object const* o = nullptr;
        for (Object const& q : c.objects)
          if (q.row == r && q.column == col) o = &q;
        EXPECT_EQ(at(kClass, 0, 13, r, col), o ? -128 : 127) << r << "," << col;
        EXPECT_EQ(at(kClass, 1, 13, r, col), o ? 127 : -128) << r << "," << col;
        EXPECT_EQ(at(kClass, 2, 13, r, col), 127) << r << "," << col;  // the second anchor
        EXPECT_EQ(at(kRoll, 6, 13, r, col), o ? 100 : 0) << r << "," << col;
        EXPECT_EQ(at(kYaw, 2, 13, r, col), o ? 100 : 0) << r << "," << col;
        for (uint32_t plane = 0; plane < 8; ++plane)
          EXPECT_EQ(at(kBox, plane, 13, r, col), o && plane < 4 ? o->box[plane] : 0) << r << "," << col << " " << plane;
      }
    EXPECT_EQ(at(kFirst, 0, 55, 54, 72, 128), -128);
    EXPECT_EQ(at(kFirst, 1, 55, 0, 0, 128), -128);
    EXPECT_EQ(out[0x20000], 0);  // the first scale's background classes
    EXPECT_EQ(out[kDetNetOutBytes - 1], 0);
  }
}

TEST_F(ServerTest, TheFifthCallWaitsForARecord) {
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 0), 0);
  tm.Hold(true);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(Request(ENeuralIpcCmd_CallProcedure, 0, 0, 3, 64), 0) << i;
  EXPECT_EQ(server.callsInFlight(), 4u);
  EXPECT_EQ(server.callsPassed, 4u);
  EXPECT_NE(engine.runningStatus(7), 0u);  // priority 0 runs in engine queue 7
  EXPECT_EQ(engine.runningStatus(6), 0u);
  tm.Hold(false);
  for (int i = 0; i < 6; ++i) engine.PollEvents();
  EXPECT_EQ(server.callsDone, 5u);
  EXPECT_EQ(server.callsInFlight(), 0u);
}

TEST_F(ServerTest, MalformedRequestsAreDroppedUnanswered) {
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 5), 0);
  bus.sent.clear();
  struct Row {
    char const* what;
    int (*send)(ServerTest&);
    char const* rule;  // the rule its log line names
  } const rows[] = {
      {"sub-packet of 40 bytes", [](ServerTest& t) { return t.Request(0, 5, 0, 0, 40); },
       "sizeof(sNeuralIpcCmdHeader) <= subPacketSize"},
      {"sub-packet of 72 bytes", [](ServerTest& t) { return t.Request(0, 5, 0, 0, 72); },
       "cmdBuf->Size() >= sizeof(*pMsg) + subPacketSize"},
      {"a header's size of 69", [](ServerTest& t) { return t.RequestSized(0, 5, 69); },
       "maxCmdBufSize >= sizeof(*pMsg) + pCmdHdr->size"},
      {"command 8", [](ServerTest& t) { return t.Request(8, 5); }, "0"},
      {"slot 16", [](ServerTest& t) { return t.Request(0, 16); }, "builtinProgramId < maxProgramServerSupported"},
      {"slot 0xFFFFFFFF", [](ServerTest& t) { return t.Request(1, 0xFFFFFFFF); },
       "builtinProgramId < maxProgramServerSupported"},
      {"a description with two buffers", [](ServerTest& t) { return t.Request(0, 5, 0, 1); }, "pMsg->bufNbr == 1"},
      {"a call header of 48 bytes", [](ServerTest& t) { return t.Request(3, 5, 1, 3, 48); },
       "sizeof(sNeuralIpcCmdHeader) <= subPacketSize"},
      {"a call with 3 buffers for 4", [](ServerTest& t) { return t.Request(3, 5, 1, 2, 64); },
       "pMsg->bufNbr == 1 + progDesc.numIoBuffers"},
      {"a call with 5 buffers for 4", [](ServerTest& t) { return t.Request(3, 5, 1, 4, 64); },
       "pMsg->bufNbr == 1 + progDesc.numIoBuffers"},
      {"a call with no I/O buffers", [](ServerTest& t) { return t.Request(3, 5, 1, 0, 64); },
       "pMsg->bufNbr == 1 + progDesc.numIoBuffers"},
      {"a call of a slot not loaded by this context", [](ServerTest& t) { return t.Request(3, 6, 1, 4, 64); },
       "(int32_t) progProcInfo[builtinProgramId].progId == pCtx->programId"},
      {"a call whose context names another process",
       [](ServerTest& t) {
         t.slotBlock->ctx.processId = 9;
         const int rc = t.Request(3, 5, 1, 3, 64);
         t.slotBlock->ctx.processId = 4;
         return rc;
       },
       "progProcInfo[builtinProgramId].procId == pCtx->processId"},
      {"a call of slot 1 (not installed)", [](ServerTest& t) { return t.Request(3, 1, 0, 2, 64); },
       "progProcInfo[builtinProgramId].valid"},
      {"a call beyond the tracker's last procedure", [](ServerTest& t) { return t.Request(3, 5, 5, 2, 64); },
       "procedureId <= tempMaxProcedure"},
      {"buffer 0 of 2,000 bytes",
       [](ServerTest& t) {
         NuvoServerMessage m{};
         m.bufNbr = 1;
         m.address[0] = t.world.HostOf(t.slotBlock);
         m.size[0] = 2000;
         return t.Send(m, 0, 5, 0, 48);
       },
       "pMsg->size[0] >= 2840"},
      {"buffer 0 outside shared memory",
       [](ServerTest& t) {
         NuvoServerMessage m{};
         m.bufNbr = 1;
         m.address[0] = 0xD0000000;
         m.size[0] = 4096;
         return t.Send(m, 0, 5, 0, 48);
       },
       "pMsg->size[0] >= 2840"},
      {"a call buffer shorter than the description's",
       [](ServerTest& t) {
         NuvoServerMessage m{};
         m.bufNbr = 4;
         m.address[0] = t.world.HostOf(t.slotBlock);
         m.size[0] = sizeof(sNeuralIpcProgramSlot);
         for (int k = 1; k < 4; ++k) m.address[k] = t.world.HostOf(t.io[k]), m.size[k] = 16;
         return t.Send(m, 3, 5, 1, 64);
       },
       "pMsg->size[k] >= progDesc.ioBuffers[k - 1].size"},
      {"nine buffers",
       [](ServerTest& t) {
         NuvoServerMessage m{};
         m.bufNbr = 9;
         m.address[0] = t.world.HostOf(t.slotBlock);
         m.size[0] = sizeof(sNeuralIpcProgramSlot);
         return t.Send(m, 3, 5, 1, 64);
       },
       "pMsg->bufNbr <= 8"},
      {"no buffer",
       [](ServerTest& t) {
         NuvoServerMessage m{};
         return t.Send(m, 0, 5, 0, 48);
       },
       "pMsg->bufNbr >= 1"},
  };
  for (auto const& row : rows) {
    yomble::testing::Clear();
    EXPECT_NE(row.send(*this), 0) << row.what;
    EXPECT_NE(yomble::testing::Captured().find(std::string(" (") + row.rule + ")"), std::string::npos)
        << row.what << ": " << yomble::testing::Captured();
    EXPECT_TRUE(bus.sent.empty()) << row.what;
    EXPECT_EQ(server.callsPassed, 0u) << row.what;
    EXPECT_EQ(slotBlock->ctx.programId, 4) << row.what;  // the context is left as it was
  }
  EXPECT_EQ(server.HandleRequest(NuvoServerMessage{}, nullptr, 48), -1);
  EXPECT_EQ(Request(ENeuralIpcCmd_GetDescription, 5), 0);  // the server goes on
}

}  // namespace

namespace {

int Collect(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  yomble::testing::Captured() += line;
  return n;
}

// The server's own commands and its counters.
TEST_F(ServerTest, CommandsOfTheServerAndItsCounters) {
  uint8_t args[20] = {};
  args[16] = 0x34;
  args[17] = 0x12;
  yomble::testing::Clear();
  EXPECT_EQ(server.CmdProcessor(0, args, sizeof(args)), 0);
  EXPECT_EQ(server.CmdProcessor(1, args, sizeof(args)), 0);
  EXPECT_EQ(server.CmdProcessor(3, args, sizeof(args)), -1);
  EXPECT_EQ(yomble::testing::Captured(), "CNuvoServer Property Operation(W): id 4660 \n"
                                         "CNuvoServer Property Operation(R): id 4660 \n"
                                         "Got an unknown Command\n");
  yomble::testing::Clear();
  EXPECT_EQ(server.CmdProcessor(2, nullptr, 0), 0);  // a second set-up is refused
  EXPECT_NE(yomble::testing::Captured().find("(!programSetupDone)"), std::string::npos);
  ASSERT_EQ(Request(ENeuralIpcCmd_GetDescription, 5), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_GetDescription, 7), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 0), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 0), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 0), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_CallProcedure, 0, 0, 3, 64), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_CallProcedure, 0, 0, 3, 64), 0);
  engine.PollEvents();
  engine.PollEvents();
  ASSERT_EQ(Request(ENeuralIpcCmd_Unload, 0), 0);
  yomble::testing::Clear();
  server.Info(&Collect);
  EXPECT_EQ(yomble::testing::Captured(), "  total request GetDescription = 2\n"
                                         "  total request LoadProgram = 3\n"
                                         "  total request UnloadProgram = 1\n"
                                         "  total request CallProc = 2\n"
                                         "  total process CallProc = 2\n");
}

// With the trace flag, each request leaves its trace items.
TEST_F(ServerTest, RequestsLeaveTheirTraceItems) {
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 256);
  server.dbgLevel |= int(kTraceFlag);
  const uint32_t from = tb.RunningIndex();
  EXPECT_EQ(server.CmdProcessor(2, nullptr, 0), 0);  // a second set-up: refused after its trace item
  ASSERT_EQ(Request(ENeuralIpcCmd_GetDescription, 6), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_Load, 0), 0);
  ASSERT_EQ(Request(ENeuralIpcCmd_CallProcedure, 0, 0, 3, 64), 0);
  engine.PollEvents();
  ASSERT_EQ(Request(ENeuralIpcCmd_Unload, 0), 0);
  server.dbgLevel &= ~int(kTraceFlag);
  std::vector<std::string> texts;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i % 256].text);
  auto has = [&](std::string const& prefix) {
    return std::any_of(texts.begin(), texts.end(), [&](std::string const& t) { return t.rfind(prefix, 0) == 0; });
  };
  for (char const* text : {"CmdProgramSetup starting 1", "sapId 0x0 with nbrOfBuf 1 subPacketSize 48\n",
                           "sapId 0x0 with nbrOfBuf 1 size 0 188 subPacketSize 48 cmd 0\n",
                           "GetProgramDescription rc 0 4\n", "LoadProgram rc 0 progId 0 procId 0\n",
                           "sapId 0x0 with nbrOfBuf 4 size 0 188 subPacketSize 64 cmd 3\n", "[ipc] callProc ",
                           "Events Received in Server: 0 0 0 0 0x0\n", "Events Received in Server: 0 0 0 0 0x1\n",
                           "NUVO processCallProc+ 1", "UnloadProgram rc 0 progId -1 procId -1\n"}) {
    EXPECT_TRUE(has(text)) << text;
  }
}

}  // namespace

namespace {

// Each step posts its trace point of type 3 with its values: created (0),
// each built-in slot's installation begun and done (12; 13 with its ids),
// the media-bus callback entered (11) ahead of each request, a description
// begun and done (2; 3 with its buffer count), a load (4; 5 with the ids
// handed out), a call passed on (10: the ids and the buffer count), an
// unload (6 with the context's ids; 7) and destroyed (1).
TEST_F(ServerTest, EachStepPostsItsTracePoint) {
  using P = Traces::Point;
  std::vector<P> expected = {{3, 0, 0, 0, 0, 0}};
  uint32_t id = 0;
  for (uint32_t s : {0u, 2u, 3u, 4u, 5u, 6u, 7u, 8u}) {
    expected.push_back({3, 12, s, 0, 0, 0});
    expected.push_back({3, 13, s, id, id, 0});
    ++id;
  }
  EXPECT_EQ(traces.points, expected);
  traces.points.clear();
  ASSERT_EQ(Request(0, 6), 0);
  ASSERT_EQ(Request(1, 6), 0);
  ASSERT_EQ(Request(3, 6, 2, 4, 64), 0);
  engine.PollEvents();
  ASSERT_EQ(Request(2, 6), 0);
  EXPECT_EQ(traces.points, (std::vector<P>{{3, 11, 0, 0, 0, 0},
                                           {3, 2, 6, 0, 0, 0},
                                           {3, 3, 6, 4, 0, 0},
                                           {3, 11, 0, 0, 0, 0},
                                           {3, 4, 6, 0, 0, 0},
                                           {3, 5, 6, 5, 5, 0},
                                           {3, 11, 0, 0, 0, 0},
                                           {3, 10, 5, 5, 4, 0},
                                           {3, 11, 0, 0, 0, 0},
                                           {3, 6, 6, 5, 5, 0},
                                           {3, 7, 6, 0, 0, 0}}));
  traces.points.clear();
  { CNuvoServer other{manager, window, &bus, &traces}; }
  EXPECT_EQ(traces.points, (std::vector<P>{{3, 0, 0, 0, 0, 0}, {3, 1, 0, 0, 0, 0}}));
  CNuvoServer::instance = &server;  // the second server took the instance for its life
}

// A description, load or unload is answered (commands 4, 5, 6) to the
// endpoint and SAP it came from with its own buffer list and every field
// of its 48-byte header as it came but the command; a call is answered
// (command 7) to endpoint 0, SAP 0, with its 64-byte header and all its
// buffers.
TEST_F(ServerTest, RepliesCarryTheRequestsHeaderAndBuffers) {
  NuvoServerMessage m{};
  m.endpoint = 3;
  m.sapId = 0x21;
  m.address[0] = world.HostOf(slotBlock);
  m.size[0] = sizeof(sNeuralIpcProgramSlot) + 8;
  m.handle[0] = 0x51;
  for (uint32_t k = 1; k <= 4; ++k) {
    m.address[k] = world.HostOf(io[k - 1]);
    m.size[k] = kIoBytes;
    m.handle[k] = 0x60 + k;
  }
  uint8_t packet[64];
  for (uint32_t i = 0; i < sizeof(packet); ++i) packet[i] = uint8_t(0x80 + i);
  sNeuralIpcCmdHeader h;
  memcpy(&h, packet, sizeof(h));
  h.builtinProgramId = 6;
  h.procedureId = 2;
  struct Case {
    uint16_t cmd, reply;
    uint32_t bufNbr, length, endpoint, sapId;
  } const cases[] = {{0, 4, 1, 48, 3, 0x21}, {1, 5, 1, 48, 3, 0x21}, {3, 7, 5, 64, 0, 0}, {2, 6, 1, 48, 3, 0x21}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.cmd);
    bus.sent.clear();
    h.cmd = c.cmd;
    h.size = c.length;
    m.bufNbr = c.bufNbr;
    memcpy(packet, &h, sizeof(h));
    ASSERT_EQ(server.HandleRequest(m, packet, c.length), 0);
    engine.PollEvents();
    ASSERT_EQ(bus.sent.size(), 1u);
    Bus::Sent const& r = bus.sent[0];
    EXPECT_EQ(r.endpoint, c.endpoint);
    EXPECT_EQ(r.sapId, c.sapId);
    EXPECT_EQ(r.length, c.length);
    EXPECT_EQ(r.header.cmd, c.reply);
    sNeuralIpcCmdHeader want = h;
    want.cmd = c.reply;
    EXPECT_EQ(memcmp(&r.header, &want, c.length), 0);
    ASSERT_EQ(r.count, c.bufNbr);
    for (uint32_t k = 0; k < c.bufNbr; ++k) {
      EXPECT_EQ(r.address[k], m.address[k]) << k;
      EXPECT_EQ(r.size[k], m.size[k]) << k;
      EXPECT_EQ(r.handle[k], m.handle[k]) << k;
    }
  }
}

// From debug level 10 an unknown command and a procedure past the last of a
// multi-procedure program are logged with their own line before the rule
// they break; below it only the rule is.
TEST_F(ServerTest, UnknownCommandsAndProceduresOutOfRangeAreLoggedFromLevelTen) {
  struct Row {
    uint16_t cmd;
    uint32_t slot, procedure, extra;
    char const* line;
    char const* rule;
  } const rows[] = {
      {4, 5, 0, 0, "ERROR: NuvoSever cmd 4 not expected", "(0)"},
      {3, 5, 5, 2, "anfd trk E procedureId is out of range 5", "(procedureId <= tempMaxProcedure)"},
      {3, 6, 5, 3, "anfd trk X procedureId is out of range 5", "(procedureId <= tempMaxProcedure)"},
      {3, 7, 10, 2, "anfd attr procedureId is out of range 10", "(procedureId <= tempMaxProcedure)"},
  };
  for (Row const& row : rows) {
    for (int level : {10, 9}) {
      SCOPED_TRACE(std::string(row.line) + " at level " + std::to_string(level));
      ASSERT_EQ(Request(1, row.slot), 0);
      server.dbgLevel = level;
      yomble::testing::Clear();
      EXPECT_NE(Request(row.cmd, row.slot, row.procedure, row.extra, row.cmd == 3 ? 64 : 48), 0);
      std::string const log = yomble::testing::Captured();
      EXPECT_EQ(log.find(row.line) != std::string::npos, level >= 10) << log;
      EXPECT_NE(log.find(row.rule), std::string::npos) << log;
    }
  }
}

// A call takes the low 8 bits of its header's procedure id, and procedure p
// of the tracker's correlation (slot 6) takes generic buffers 0 and 3p+1 to
// 3p+3: for procedure 2 the scratch buffer and three fifths of the highest
// procedure's (196,608 and 49,152 bytes in, 4,416 out). Each buffer of the
// call may be as long as that, not shorter.
TEST_F(ServerTest, ACallTakesItsProceduresBuffersByTheLowByteOfItsId) {
  ASSERT_EQ(Request(1, 6), 0);
  const uint64_t sizes[4] = {4096, 196608, 49152, 4416};
  auto call = [&](uint32_t procedure, int shortBuffer) {
    NuvoServerMessage m{};
    m.bufNbr = 5;
    m.address[0] = world.HostOf(slotBlock);
    m.size[0] = sizeof(sNeuralIpcProgramSlot);
    for (uint32_t k = 1; k <= 4; ++k) {
      m.address[k] = world.HostOf(io[k - 1]);
      m.size[k] = sizes[k - 1] - (int(k) - 1 == shortBuffer ? 1 : 0);
    }
    return Send(m, 3, 6, procedure, 64);
  };
  EXPECT_EQ(call(2, -1), 0);
  EXPECT_EQ(call(0x302, -1), 0);  // procedure 2
  for (int k = 0; k < 4; ++k) EXPECT_NE(call(2, k), 0) << k;
  EXPECT_EQ(server.callsPassed, 2u);
  engine.PollEvents();
  engine.PollEvents();
  EXPECT_EQ(server.callsDone, 2u);
}

// A call the program manager refuses reaches the server as its abort: its
// record is free again, it is not counted as passed on, nothing is
// answered, and the refusal names its rule.
TEST_F(ServerTest, ACallTheProgramManagerRefusesIsNotCounted) {
  ASSERT_EQ(Request(1, 0), 0);
  manager.SetClient(nullptr);
  bus.sent.clear();
  yomble::testing::Clear();
  EXPECT_NE(Request(3, 0, 0, 3, 64), 0);
  EXPECT_NE(yomble::testing::Captured().find("(rc == 0)"), std::string::npos) << yomble::testing::Captured();
  EXPECT_EQ(server.callsPassed, 0u);
  EXPECT_EQ(server.callsInFlight(), 0u);
  EXPECT_TRUE(bus.sent.empty());
  manager.SetClient(&client);
  EXPECT_EQ(Request(3, 0, 0, 3, 64), 0);
  engine.PollEvents();
  EXPECT_EQ(server.callsPassed, 1u);
  EXPECT_EQ(server.callsDone, 1u);
}

}  // namespace
