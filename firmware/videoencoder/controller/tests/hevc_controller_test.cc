// The HEVC controller's entry points on the Nimbra kernel: a negative mode
// runs the processing in the caller's task and posts nothing; any other
// mode posts the command with its code, header word and payload to the
// controller's own task, which hands the same records to the same
// processing. Malformed posted records run nothing that reads them.
#include "videoencoder/hevc_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "encoder/encoder_block.h"
#include "host/encoder/commands.h"
#include "host_buffer.h"
#include "kernel_harness.h"
#include "nimbra/device.h"
#include "soc/access.h"
#include "soc/bus.h"
#include "videoencoder/common_controller.h"
#include "videoencoder/host_protocol.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/task_pool.h"

namespace {

using namespace davev;
using yomble::testing::Captured;
using yomble::testing::KernelHarness;

struct Seen {
  uint32_t code;
  long task;
  HevcFrameMessage frame;
  HevcTranscodeDoneMessage done;
  uint32_t header;
  unsigned long length;
};

// Records each processing call with the task it ran on; the hardware is
// not reached.
class Probe final : public CHEVCController {
 public:
  Probe() : CHEVCController("HEVC", nullptr, 20, 0, nullptr) {}
  std::vector<Seen> seen;
  uint32_t initResult = kOk;
  HevcInitMessage init{};
  uint32_t lastHeader = 0;
  unsigned long lastLength = 0;
  std::vector<unsigned long> answers;  // the command processor's, in order

 protected:
  unsigned long CmdProcessor(unsigned long code, unsigned long length, unsigned long cap, void* args) override {
    lastHeader = CmdCurrent() ? CmdCurrent()->msg.header : 0;
    lastLength = length;
    const unsigned long a = CHEVCController::CmdProcessor(code, length, cap, args);
    answers.push_back(a);
    return a;
  }
  uint32_t ProcessInit(const HevcInitMessage& m) override {
    init = m;
    Note(davev_common::kCmdInit, {}, {});
    return initResult;
  }
  void ProcessLRMEStart(const HevcFrameMessage& m) override { Note(davev_common::kCmdStartLrme, m, {}); }
  void ProcessPipeStart(const HevcFrameMessage& m) override { Note(davev_common::kCmdStartPipe, m, {}); }
  void ProcessTranscodeStart(const HevcFrameMessage& m) override { Note(davev_common::kCmdStartTranscode, m, {}); }
  void ProcessPipeDone() override { Note(davev_common::kCmdPipeDone, {}, {}); }
  void ProcessTranscodeDone(const HevcTranscodeDoneMessage& m) override {
    Note(davev_common::kCmdTranscodeDone, {}, m);
  }

 private:
  void Note(uint32_t code, const HevcFrameMessage& f, const HevcTranscodeDoneMessage& d) {
    seen.push_back({code, static_cast<long>(KS_inqtask()), f, d, lastHeader, lastLength});
    lastHeader = 0;
    lastLength = 0;
  }
};

uint8_t gEncode[kHevcEncodeSize];
Probe* gProbe;

sCmdInformation Frame(uint32_t context) {
  sCmdInformation f{};
  f.codec = kCodecHevc;
  f.contextId = f.contextId2 = context;
  f.payload = gEncode;
  f.picTemporalId = 2;
  f.picVirtualTId = 3;
  return f;
}

TEST(HevcController, NegativeModeRunsInTheCallersTaskAndPostsNothing) {
  KernelHarness h;
  h.Run([] {
    auto* c = new Probe;
    const long me = static_cast<long>(KS_inqtask());
    sCmdInformation f = Frame(1);
    uint32_t sizes[3] = {10, 20, 30};
    sDAvevTranscodeDoneInternal d{kCodecHevc, 0, nullptr, 3, sizes};
    EXPECT_EQ(c->StartLRME(&f, -1), 0);
    EXPECT_EQ(c->StartPipe(&f, -1), 0);
    EXPECT_EQ(c->StartTranscode(&f, -1), 0);
    EXPECT_EQ(c->PipeDone(&f, -1), 0);
    EXPECT_EQ(c->TranscodeDone(&d, -1), 0);
    uint32_t status = 0;
    c->initResult = 0xEE0005;
    EXPECT_EQ(c->Init(kCodecHevc, sDAvevInitCmdInternalParams{gEncode, nullptr, 1, 0}, -1, &status), 0);
    EXPECT_EQ(status, 0xEE0005u);
    ASSERT_EQ(c->seen.size(), 6u);
    const uint32_t order[] = {3, 4, 5, 8, 9, 2};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_EQ(c->seen[i].code, order[i]);
      EXPECT_EQ(c->seen[i].task, me) << i;
      EXPECT_EQ(c->seen[i].header, 0u) << "nothing went through the mailbox";
    }
    EXPECT_EQ(HevcEncodeOf(c->seen[0].frame), gEncode);
    EXPECT_EQ(c->seen[0].frame.context, 1u);
    EXPECT_EQ(c->seen[4].done.sizeCount, 3u);
    EXPECT_EQ(c->seen[4].done.sizes, reinterpret_cast<uintptr_t>(sizes));
    // The init record's parameters start six words into the command.
    EXPECT_EQ(c->init.params, reinterpret_cast<uintptr_t>(gEncode) + 24);
    EXPECT_EQ(c->init.mcpuControlOff, 1u);
    delete c;
  });
}

TEST(HevcController, PostedCommandsRunOnTheControllersTaskWithTheirHeaderAndPayload) {
  KernelHarness h;
  h.Run([] {
    auto* c = new Probe;
    const long me = static_cast<long>(KS_inqtask());
    sCmdInformation f = Frame(0);
    uint32_t positions[2] = {1, 2};
    sDAvevTranscodeDoneInternal d{kCodecHevc, 2, positions, 0, nullptr};
    EXPECT_EQ(c->StartLRME(&f, 100), 0);
    EXPECT_EQ(c->StartPipe(&f, 100), 0);
    EXPECT_EQ(c->StartTranscode(&f, 100), 0);
    EXPECT_EQ(c->PipeDone(&f, 100), 0);
    EXPECT_EQ(c->TranscodeDone(&d, 100), 0);
    c->initResult = 0xEE0003;
    uint32_t status = 0;
    EXPECT_EQ(c->Init(kCodecHevc, sDAvevInitCmdInternalParams{gEncode, nullptr, 0, 1}, 100, &status), 0);
    EXPECT_EQ(status, 0xEE0003u) << "a waited init hands its result back";
    // The command processor answers the initialisation's result, 0 else.
    EXPECT_EQ(c->answers, (std::vector<unsigned long>{0, 0, 0, 0, 0, 0xEE0003}));
    ASSERT_EQ(c->seen.size(), 6u);
    struct Row {
      uint32_t code, length;
    } rows[] = {{3, 0x44}, {4, 0x44}, {5, 0x44}, {8, 0x05}, {9, 0x24}, {2, 0x2C}};
    uint32_t sequence = c->seen[0].header >> 8 & 0xFFFF;
    for (size_t i = 0; i < 6; ++i) {
      const Seen& s = c->seen[i];
      EXPECT_EQ(s.code, rows[i].code);
      EXPECT_NE(s.task, me) << i;
      EXPECT_EQ(s.header, 0x04000000u | (sequence + i) << 8 | rows[i].length) << i;
      EXPECT_EQ(s.length, rows[i].length - 4) << i;
    }
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(HevcEncodeOf(c->seen[i].frame), gEncode) << i;
      EXPECT_EQ(c->seen[i].frame.picTemporalId, 2u);
      EXPECT_EQ(c->seen[i].frame.picVirtualTId, 3u);
    }
    EXPECT_EQ(c->seen[4].done.positionCount, 2u);
    EXPECT_EQ(c->seen[4].done.positions, reinterpret_cast<uintptr_t>(positions));
    EXPECT_EQ(c->init.word2, Get32(gEncode, kOffClient));
    // Posted without a wait, the command runs once the caller lets the
    // controller's task in.
    c->seen.clear();
    EXPECT_EQ(c->StartPipe(&f, 0), 0);
    gProbe = c;
  });
  h.Tick();
  h.Do([] {
    ASSERT_EQ(gProbe->seen.size(), 1u);
    EXPECT_EQ(gProbe->seen[0].code, 4u);
    EXPECT_NE(gProbe->seen[0].task, static_cast<long>(KS_inqtask()));
    delete gProbe;
  });
}

TEST(HevcController, MalformedPostedRecordsRunNothingThatReadsThem) {
  // Frame records that do not lie where an encode record carries them name
  // no encode record (the frame then only runs the stages uncoded).
  const uintptr_t e = reinterpret_cast<uintptr_t>(gEncode);
  sCmdInformation f = Frame(0);
  const HevcFrameMessage good = HevcFrameMessageOf(&f);
  ASSERT_EQ(HevcEncodeOf(good), gEncode);
  struct Case {
    const char* what;
    HevcFrameMessage m;
  } cases[] = {
      {"no records", HevcFrameMessage{}},
      {"slice header below the command", [&] { auto m = good; m.sliceHeader = 8; return m; }()},
      {"picture management moved", [&] { auto m = good; m.picMgmt += 4; return m; }()},
      {"context control elsewhere", [&] { auto m = good; m.contextControl = e; return m; }()},
      {"reference part missing", [&] { auto m = good; m.sliceRps = 0; return m; }()},
  };
  for (const Case& c : cases) EXPECT_EQ(HevcEncodeOf(c.m), nullptr) << c.what;
  EXPECT_EQ(HevcFrameMessageOf(nullptr).sliceHeader, 0u);
  sCmdInformation empty = Frame(1);
  empty.payload = nullptr;
  EXPECT_EQ(HevcEncodeOf(HevcFrameMessageOf(&empty)), nullptr);
  EXPECT_EQ(HevcCommandLength(1), 0u);
  EXPECT_EQ(HevcCommandLength(12), 0u);

  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto* c = new Probe;
    // Codes outside the command set are logged and run nothing; a payload
    // shorter than its record leaves the rest zero.
    for (uint32_t code : {0u, 12u, 0xFFFFu}) {
      sCIOObjectCmd r;
      CIOObject::CmdBuild(&r, 0, static_cast<int32_t>(code), 8);
      EXPECT_EQ(c->Cmd(&r, 100), 0u) << code;
    }
    EXPECT_TRUE(c->seen.empty());
    EXPECT_NE(Captured().find("invalid encoding command\n"), std::string::npos);
    sCIOObjectCmd r;
    CIOObject::CmdBuild(&r, 0, davev_common::kCmdStartPipe, 8);
    r.ArgSet(0, reinterpret_cast<uintptr_t>(gEncode) + 24);
    EXPECT_EQ(c->Cmd(&r, 100), 0u);
    ASSERT_EQ(c->seen.size(), 1u);
    EXPECT_EQ(c->seen[0].frame.sliceHeader, reinterpret_cast<uintptr_t>(gEncode) + 24);
    EXPECT_EQ(c->seen[0].frame.picMgmt, 0u);
    EXPECT_EQ(HevcEncodeOf(c->seen[0].frame), nullptr);
    delete c;
  });
}

// The start message's words from the frame description: the pipe's
// fast-path permission is the description's same-client word; the
// low-resolution buffer index the low bit of the word after the pipe
// context (the temporal ids, the first in its low half).
TEST(HevcController, TheStartWordsComeFromTheFrameDescription) {
  struct Case {
    const char* name;
    uint16_t temporalId, virtualId;
    uint32_t sameClient;
    uint32_t index, permission;
  } const cases[] = {
      {"layer 0 after the same client", 0, 0, 1, 0, 1},
      {"layer 1 after another client", 1, 0, 0, 1, 0},
      {"layer 2, virtual layer 3", 2, 3, 1, 0, 1},
      {"only the virtual layer odd", 0, 1, 1, 0, 1},
      {"the largest ids", 0xFFFF, 0xFFFF, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sCmdInformation f = Frame(1);
    f.picTemporalId = c.temporalId;
    f.picVirtualTId = c.virtualId;
    f.sameClient = c.sameClient;
    const HevcFrameMessage m = HevcFrameMessageOf(&f);
    EXPECT_EQ(HevcLowResIndex(m), c.index);
    EXPECT_EQ(m.fastPathPermission, c.permission);
    EXPECT_EQ(m.context, 1u);
  }
  // No description: nothing permitted, buffer 0.
  const HevcFrameMessage none = HevcFrameMessageOf(nullptr);
  EXPECT_EQ(none.fastPathPermission, 0u);
  EXPECT_EQ(HevcLowResIndex(none), 0u);
}

// The configuration's two settings reach the core as its attribute bytes.
TEST(HevcController, TheControllerSettingsAreTheCoresAttributeBytes) {
  KernelHarness h;
  h.Run([] {
    auto* c = new Probe;
    EXPECT_EQ(c->Core().DmaAttribute(0), 0u);
    c->ConfigValuesSet(0x12, 0x34);
    EXPECT_EQ(c->Core().DmaAttribute(0), 0x12u);
    EXPECT_EQ(c->Core().DmaAttribute(1), 0x34u);
    EXPECT_EQ(c->DmaClass(), 0x12u);
    c->ConfigValuesSet(0x1FF, 0x100);  // only a byte each
    EXPECT_EQ(c->Core().DmaAttribute(0), 0xFFu);
    EXPECT_EQ(c->Core().DmaAttribute(1), 0u);
    delete c;
  });
}

TEST(HevcController, TheLastBlockDistortionClientIsForgottenWithItsController) {
  KernelHarness h;
  h.Run([] {
    static int buffer;
    Put32(gEncode, kOffClient, 7);
    auto* a = new Probe;
    uint32_t status = 0;
    a->Init(kCodecHevc, sDAvevInitCmdInternalParams{gEncode, nullptr, 0, 0}, -1, &status);
    Put32(gEncode, kOffClient, 8);
    auto* b = new Probe;
    b->Init(kCodecHevc, sDAvevInitCmdInternalParams{gEncode, nullptr, 0, 0}, 100, &status);
    auto* never = new Probe;  // never initialised: no client of its own
    CHEVCController::g_LastBlkSSDClientID = 7;
    CHEVCController::g_LastBlkSSDBuffer = &buffer;
    delete b;
    delete never;
    EXPECT_EQ(CHEVCController::g_LastBlkSSDClientID, 7);
    EXPECT_EQ(CHEVCController::g_LastBlkSSDBuffer, &buffer);
    delete a;
    EXPECT_EQ(CHEVCController::g_LastBlkSSDClientID, -1);
    EXPECT_EQ(CHEVCController::g_LastBlkSSDBuffer, nullptr);
  });
}

// Static areas with selection 2 on the controller: the initialisation
// spawns "StaticAreaQpTask" (the controller's priority less 2), the flag
// buffers of the sampled frames are served on that task, the reference
// frame after a group takes its map; the task ends with the controller.
// Selection 1 spawns no task.
TEST(HevcController, TheStaticAreaTaskServesTheFlagBuffersOfSelectionTwo) {
  constexpr uint64_t kPhysical = 0x240000000;
  constexpr uint32_t kShared = 0x2000000, kW = 128, kH = 96;
  KernelHarness h;
  h.Run([&] {
    encoder::EncoderBlock block;
    soc::Bus* before = soc::Bus::Current();
    soc::Bus own;
    soc::Bus& bus = before ? *before : own;
    ASSERT_TRUE(bus.Attach(kPhysical, block));
    if (!before) soc::Bus::Install(&own);
    // The block's registers as the image maps them.
    nbrk_device window = {nullptr, kPhysical, encoder::kWindowSize, 0};
    ASSERT_EQ(NBRK_dev_map_registers(&window), NBRK_ST_OK);
    const uint64_t kWindow = window.base;
    davev_common_test::HostBuffer memory(kShared, 0x400000);
    block.SetMemory([&](uint64_t a, uint64_t n) { return memory.At(a, n); });
    auto vps = std::make_unique<davev_syntax::HEVC_VIDEO_HEADER_PARAMS>();
    auto sps = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
    auto pps = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
    auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
    host::encoder::HevcContractRecords(kW, kH, vps.get(), sps.get(), pps.get(), rps.get());
    host::encoder::HevcFirmwareSets(rps.get());
    host::encoder::InitParams ip;
    ip.width = kW;
    ip.height = kH;
    ip.rateControlMode = 2;
    ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
    ip.hevcVps = vps.get(), ip.hevcSps = sps.get(), ip.hevcPps = pps.get(), ip.hevcRps = rps.get();
    ip.maxNumRefFrames = 2;
    ip.headerBuffer = kShared + 0x30000;
    ip.headerBufferSize = 0x1000;
    ip.reconBuffers = kShared + 0x200000;
    ip.reconStep = 0x80000;
    ip.entropyBuffers = kShared + 0x160000;
    ip.entropySize = 0x1000;
    for (uint32_t selection : {1u, 2u}) {
      SCOPED_TRACE(selection);
      host::encoder::Record init = host::encoder::Init(9, kCodecHevc, 1, ip);
      Put8(init.bytes.data(), kAvcQpModulation, 1);
      Put32(init.bytes.data(), kAvcStaticSel, selection);
      auto* c = new CHEVCController("HEVC", nullptr, 20, kWindow, &memory);
      uint32_t status = 0;
      c->Init(kCodecHevc, sDAvevInitCmdInternalParams{init.bytes.data(), nullptr, 1, 1}, -1, &status);
      ASSERT_EQ(status, kOk);
      const long task = c->StaticAreaTask();
      if (selection == 1) {
        EXPECT_EQ(task, 0);
        delete c;
        continue;
      }
      ASSERT_NE(task, 0);
      EXPECT_STREQ(CTaskPool::instance->LabelGet(task), "StaticAreaQpTask");
      // Frames 0, 2 and 4 are sampled (a period of 4): every flag set.
      host::encoder::HevcFrameBuffers b;
      b.luma = kShared;
      b.lumaStride = kW;
      b.chroma = kShared + kW * kH;
      b.chromaStride = kW;
      b.output = kShared + 0x80000;
      b.outputSize = 0x40000;
      b.temporary[0] = kShared + 0xC0000;
      b.temporary[1] = kShared + 0x100000;
      b.temporarySize = 0x20000;
      b.headerBuffers = kShared + 0x140000;
      b.headerBufferSize = 1024;
      davev_hevc::HevcCore& core = c->Core();
      for (uint32_t frame = 0; frame < 6; ++frame) {
        host::encoder::Record r =
            host::encoder::Encode(9, kCodecHevc, 100 + frame, frame, frame == 0 ? kFrameIdr : kFrameP,
                                  kShared + 0x40000, b);
        core.PipeStart(kWindow, r.bytes.data(), 0, &memory);
        for (uint32_t row = 0; row < 6; ++row) soc::Write32(kWindow + 0x1364D00 + 4 * row, 0xFF);
        core.PipeDone(kWindow, 0, &memory);
        KS_yield();  // the task's turn
      }
      // Frame 5 took the group's map: every cell marked.
      EXPECT_EQ(core.StaticAreas().serve.doneSignals, 1u);
      EXPECT_EQ(core.StaticAreas().resultsTaken, 1u);
      EXPECT_EQ(core.StaticAreas().totalLowQpMb, 48u);
      EXPECT_EQ(soc::Read32(kWindow + 0x1186F50), 0xFFu);
      // A start the task has not taken and a done nobody waited for are
      // not handed on with the semaphores. With the task made as urgent as
      // the test, the first start wakes it without running it and the
      // second is left for its next wait.
      const long start = c->StaticAreaStart(), done = c->StaticAreaDone();
      ASSERT_NE(start, 0);
      ASSERT_NE(done, 0);
      KS_defpriority(task, KS_inqpriority(0));
      KS_signal(start);
      KS_signal(start);
      EXPECT_EQ(KS_inqsema(start), SEMA_DONE);
      KS_signal(done);
      delete c;
      EXPECT_FALSE(CTaskPool::instance->IsAlive(task));
      EXPECT_EQ(KS_inqsema(start), SEMA_PENDING);
      EXPECT_EQ(KS_inqsema(done), SEMA_PENDING);
    }
    bus.Detach(block);
    soc::Bus::Install(before);
  });
}

// Through the controller's pipe start: the frame description's temporal id
// picks the low-resolution buffer (bit 1 of the context-select word), its
// same-client word 0 hands the block-SSD area of static areas to the
// frame's client, and the pipe completion names that client in the shared
// globals, which the controller going away clears.
TEST(HevcController, TheFrameDescriptionsWordsReachThePipe) {
  constexpr uint64_t kPhysical = 0x240000000;
  constexpr uint32_t kShared = 0x2000000, kW = 128, kH = 96;
  constexpr uint32_t kArea = davev_hevc::HevcCore::kBlockSsdArea, kWords = davev_hevc::HevcCore::kBlockSsdBytes / 4;
  KernelHarness h;
  h.Run([&] {
    encoder::EncoderBlock block;
    soc::Bus* before = soc::Bus::Current();
    soc::Bus own;
    soc::Bus& bus = before ? *before : own;
    ASSERT_TRUE(bus.Attach(kPhysical, block));
    if (!before) soc::Bus::Install(&own);
    nbrk_device window = {nullptr, kPhysical, encoder::kWindowSize, 0};
    ASSERT_EQ(NBRK_dev_map_registers(&window), NBRK_ST_OK);
    const uint64_t kWindow = window.base;
    davev_common_test::HostBuffer memory(kShared, 0x400000);
    block.SetMemory([&](uint64_t a, uint64_t n) { return memory.At(a, n); });
    auto vps = std::make_unique<davev_syntax::HEVC_VIDEO_HEADER_PARAMS>();
    auto sps = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
    auto pps = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
    auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
    host::encoder::HevcContractRecords(kW, kH, vps.get(), sps.get(), pps.get(), rps.get());
    host::encoder::HevcFirmwareSets(rps.get());
    host::encoder::InitParams ip;
    ip.width = kW;
    ip.height = kH;
    ip.rateControlMode = 2;
    ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
    ip.hevcVps = vps.get(), ip.hevcSps = sps.get(), ip.hevcPps = pps.get(), ip.hevcRps = rps.get();
    ip.maxNumRefFrames = 2;
    ip.headerBuffer = kShared + 0x30000;
    ip.headerBufferSize = 0x1000;
    ip.reconBuffers = kShared + 0x200000;
    ip.reconStep = 0x80000;
    ip.entropyBuffers = kShared + 0x160000;
    ip.entropySize = 0x1000;
    CHEVCController::g_LastBlkSSDClientID = -1;
    CHEVCController::g_LastBlkSSDBuffer = nullptr;
    CHEVCController* c[2] = {};
    for (uint32_t k = 0; k < 2; ++k) {
      host::encoder::Record init = host::encoder::Init(9 + k, kCodecHevc, 1, ip);
      Put8(init.bytes.data(), kAvcQpModulation, 1);
      Put32(init.bytes.data(), kAvcStaticSel, 1);
      c[k] = new CHEVCController("HEVC", nullptr, 20, kWindow, &memory);
      uint32_t status = 0;
      c[k]->Init(kCodecHevc, sDAvevInitCmdInternalParams{init.bytes.data(), nullptr, 1, 1}, -1, &status);
      ASSERT_EQ(status, kOk);
    }
    host::encoder::HevcFrameBuffers b;
    b.luma = kShared;
    b.lumaStride = kW;
    b.chroma = kShared + kW * kH;
    b.chromaStride = kW;
    b.output = kShared + 0x80000;
    b.outputSize = 0x40000;
    b.temporary[0] = kShared + 0xC0000;
    b.temporary[1] = kShared + 0x100000;
    b.temporarySize = 0x20000;
    b.headerBuffers = kShared + 0x140000;
    b.headerBufferSize = 1024;
    struct Step {
      uint32_t client;
      uint16_t temporalId;
      uint32_t sameClient;
      uint32_t select;  // bit 1 of 0x1110120
      uint32_t area;    // the first word of the area once the pipe is programmed
    } const steps[] = {{0, 1, 0, 2, 0}, {1, 0, 0, 0, 0}, {0, 2, 0, 0, 0xA000}};
    uint32_t frames[2] = {};
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; ++i) {
      SCOPED_TRACE(i);
      const Step& st = steps[i];
      const uint32_t n = frames[st.client]++;
      host::encoder::Record r = host::encoder::Encode(9 + st.client, kCodecHevc, 100 + n, n,
                                                      n == 0 ? kFrameIdr : kFrameP, kShared + 0x40000, b);
      sCmdInformation f{};
      f.codec = kCodecHevc;
      f.clientId = 9 + st.client;
      f.payload = r.bytes.data();
      f.picTemporalId = st.temporalId;
      f.sameClient = st.sameClient;
      c[st.client]->StartPipe(&f, -1);
      EXPECT_EQ(soc::Read32(kWindow + 0x1110120) & 2, st.select);
      EXPECT_EQ(soc::Read32(kWindow + kArea), st.area);
      for (uint32_t w = 0; w < kWords; ++w) soc::Write32(kWindow + kArea + 4 * w, (st.client ? 0xB000 : 0xA000) + w);
      c[st.client]->PipeDone(&f, -1);
      EXPECT_EQ(CHEVCController::g_LastBlkSSDClientID, int32_t(9 + st.client));
      EXPECT_EQ(CHEVCController::g_LastBlkSSDBuffer, c[st.client]->Core().BlockSsdBuffer());
    }
    // The second client's state was saved when the first took the area back.
    uint32_t w = 0;
    std::memcpy(&w, c[1]->Core().BlockSsdBuffer() + 8, 4);
    EXPECT_EQ(w, 0xB000u + 2);
    delete c[1];
    EXPECT_EQ(CHEVCController::g_LastBlkSSDClientID, 9);
    delete c[0];
    EXPECT_EQ(CHEVCController::g_LastBlkSSDClientID, -1);
    EXPECT_EQ(CHEVCController::g_LastBlkSSDBuffer, nullptr);
    bus.Detach(block);
    soc::Bus::Install(before);
  });
}

// The pipe's statistics record carries the large-picture flag in its
// fourth word: 1 for an all-intra client (IDR period 1) wider than 4,096
// samples, 0 for a smaller one or another period; the low-resolution
// stage's record carries none.
TEST(HevcController, ThePipesRecordCarriesTheLargePictureFlag) {
  constexpr uint64_t kPhysical = 0x240000000;
  constexpr uint32_t kShared = 0x2000000;
  KernelHarness h;
  h.Run([&] {
    encoder::EncoderBlock block;
    soc::Bus* before = soc::Bus::Current();
    soc::Bus own;
    soc::Bus& bus = before ? *before : own;
    ASSERT_TRUE(bus.Attach(kPhysical, block));
    if (!before) soc::Bus::Install(&own);
    nbrk_device window = {nullptr, kPhysical, encoder::kWindowSize, 0};
    ASSERT_EQ(NBRK_dev_map_registers(&window), NBRK_ST_OK);
    davev_common_test::HostBuffer memory(kShared, 0x400000);
    block.SetMemory([&](uint64_t a, uint64_t n) { return memory.At(a, n); });
    struct Case {
      uint32_t width, height, idrPeriod, flag;
    } const cases[] = {{4104, 32, 1, 1}, {4096, 32, 1, 0}, {4104, 32, 30, 0}, {128, 96, 1, 0}};
    for (const Case& k : cases) {
      SCOPED_TRACE(testing::Message() << k.width << "x" << k.height << " period " << k.idrPeriod);
      auto vps = std::make_unique<davev_syntax::HEVC_VIDEO_HEADER_PARAMS>();
      auto sps = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
      auto pps = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
      auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
      host::encoder::HevcContractRecords(k.width, k.height, vps.get(), sps.get(), pps.get(), rps.get());
      host::encoder::HevcFirmwareSets(rps.get());
      host::encoder::InitParams ip;
      ip.width = k.width;
      ip.height = k.height;
      ip.idrPeriod = k.idrPeriod;
      ip.rateControlMode = 2;
      ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
      ip.hevcVps = vps.get(), ip.hevcSps = sps.get(), ip.hevcPps = pps.get(), ip.hevcRps = rps.get();
      ip.maxNumRefFrames = 2;
      ip.headerBuffer = kShared + 0x30000;
      ip.headerBufferSize = 0x1000;
      ip.reconBuffers = kShared + 0x200000;
      ip.reconStep = 0x80000;
      ip.entropyBuffers = kShared + 0x160000;
      ip.entropySize = 0x1000;
      host::encoder::Record init = host::encoder::Init(9, kCodecHevc, 1, ip);
      std::unique_ptr<CHEVCController> owned(new CHEVCController("HEVC", nullptr, 20, window.base, &memory));
      CHEVCController& c = *owned;
      uint32_t status = 0;
      c.Init(kCodecHevc, sDAvevInitCmdInternalParams{init.bytes.data(), nullptr, 0, 0}, -1, &status);
      ASSERT_EQ(status, kOk);
      CPipe notes("Notes", nullptr, 4);
      notes.AttachFilter(&c);  // a consumer: the records queue for the test to take
      c.NotificationPipeInstall(&notes);
      // A frame without an output buffer: the stages pass it uncoded.
      host::encoder::Record r = host::encoder::Encode(9, kCodecHevc, 100, 0, kFrameIdr, kShared + 0x40000,
                                                      host::encoder::HevcFrameBuffers{});
      sCmdInformation f{};
      f.codec = kCodecHevc;
      f.clientId = 9;
      f.payload = r.bytes.data();
      c.StartLRME(&f, -1);
      c.LRMEDone(&f, -1);
      c.StartPipe(&f, -1);
      c.PipeDone(&f, -1);
      for (uint32_t code : {uint32_t(kNoteLrmeStats), uint32_t(kNotePipeStats)}) {
        yombleMsg m{};
        ASSERT_EQ(notes.Pend(&m, 0), 0u) << code;
        const uint8_t* b = reinterpret_cast<const uint8_t*>(&m);
        EXPECT_EQ(Get32(b, 16), code);
        EXPECT_EQ(Get32(b, 20 + 12), code == kNotePipeStats ? k.flag : 0u) << code;
      }
    }
    bus.Detach(block);
    soc::Bus::Install(before);
  });
}

// The initialisation on the controller: the defaults once per controller,
// the micro-controller controller kept only with the micro-controllers'
// control on, the dump with any verbose bit, the PIO DMA's interrupts
// enabled (0x1F) whether or not the set-up succeeds; a command without its
// parameters is refused before anything reads them.
TEST(HevcController, TheInitialisationKeepsTheMicroControllersOnlyUnderTheirControl) {
  constexpr uint64_t kPhysical = 0x240000000;
  constexpr uint32_t kShared = 0x2000000, kW = 128, kH = 96;
  KernelHarness h;
  h.Run([&] {
    encoder::EncoderBlock block;
    soc::Bus* before = soc::Bus::Current();
    soc::Bus own;
    soc::Bus& bus = before ? *before : own;
    ASSERT_TRUE(bus.Attach(kPhysical, block));
    if (!before) soc::Bus::Install(&own);
    nbrk_device window = {nullptr, kPhysical, encoder::kWindowSize, 0};
    ASSERT_EQ(NBRK_dev_map_registers(&window), NBRK_ST_OK);
    davev_common_test::HostBuffer memory(kShared, 0x400000);
    block.SetMemory([&](uint64_t a, uint64_t n) { return memory.At(a, n); });
    auto vps = std::make_unique<davev_syntax::HEVC_VIDEO_HEADER_PARAMS>();
    auto sps = std::make_unique<davev_syntax::HEVC_SEQUENCE_HEADER_PARAMS>();
    auto pps = std::make_unique<davev_syntax::HEVC_PICTURE_HEADER_PARAMS>();
    auto rps = std::make_unique<davev_syntax::HEVC_RPS_PARAMS>();
    host::encoder::HevcContractRecords(kW, kH, vps.get(), sps.get(), pps.get(), rps.get());
    host::encoder::HevcFirmwareSets(rps.get());
    host::encoder::InitParams ip;
    ip.width = kW;
    ip.height = kH;
    ip.rateControlMode = 0;
    ip.fixedQp[0] = 30, ip.fixedQp[1] = 32, ip.fixedQp[2] = 34;
    ip.hevcVps = vps.get(), ip.hevcSps = sps.get(), ip.hevcPps = pps.get(), ip.hevcRps = rps.get();
    ip.headerBuffer = kShared + 0x30000;
    ip.headerBufferSize = 0x1000;
    ip.entropyBuffers = kShared + 0x160000;
    ip.entropySize = 0x1000;
    static int mcpuObject;
    auto* mcpu = reinterpret_cast<DAVEVPipeMcpuControllerOps*>(&mcpuObject);
    yomble::testing::CaptureLogger();
    std::unique_ptr<CHEVCController> c(new CHEVCController("HEVC", nullptr, 20, window.base, &memory));
    struct Case {
      const char* what;
      uint8_t mcpuControlOff;
      uint32_t verbose;
      uint32_t bFrames;  // 5 and more are refused
      uint32_t status;
      bool kept;
    } const cases[] = {
        {"control on, no dump", 0, 0, 0, kOk, true},
        {"control off, the parameters dumped", 1, 0x10, 0, kOk, false},
        {"control on, the parameter sets dumped", 0, 0x02, 0, kOk, true},
        {"a refused set-up still keeps the controller and dumps", 0, 0x12, 5, kBadParameter, true},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      host::encoder::Record init = host::encoder::Init(9, kCodecHevc, 1, ip);
      Put32(init.bytes.data(), kAvcVerbose, k.verbose);
      Put32(init.bytes.data(), kHevcBFrames, k.bFrames);
      soc::Write32(window.base + pio_dma::kIrqEnable, 0);
      yomble::testing::Clear();
      uint32_t status = 0;
      c->Init(kCodecHevc, sDAvevInitCmdInternalParams{init.bytes.data(), mcpu, k.mcpuControlOff, 1}, -1, &status);
      EXPECT_EQ(status, k.status);
      EXPECT_EQ(c->Mcpu(), k.kept ? mcpu : nullptr);
      EXPECT_EQ(soc::Read32(window.base + pio_dma::kIrqEnable), 0x1Fu);
      const std::string log = yomble::testing::Captured();
      EXPECT_EQ(log.find("- CHEVCController::SetDefaultParameters\n") != std::string::npos, &k == cases)
          << "the defaults are set at the first initialisation only";
      EXPECT_EQ(log.find("----KODO_VERBOSE_INIT_PARAMS----\n") != std::string::npos, (k.verbose & 0x10) != 0);
      EXPECT_EQ(log.find("----KODO_VERBOSE_SPS_PPS----\n") != std::string::npos, (k.verbose & 0x02) != 0);
      EXPECT_EQ(log.find("BFrames: 5\n") != std::string::npos, k.bFrames == 5 && (k.verbose & 0x10));
    }
    // Without its parameters the command is refused with its line.
    yomble::testing::Clear();
    uint32_t status = 0;
    c->Init(kCodecHevc, sDAvevInitCmdInternalParams{nullptr, mcpu, 0, 1}, -1, &status);
    EXPECT_EQ(status, kBadParameter);
    EXPECT_NE(yomble::testing::Captured().find("NULL video context!!!\n"), std::string::npos);
    c.reset();
    bus.Detach(block);
    soc::Bus::Install(before);
  });
}

}  // namespace

// With its log on, the controller frames each pipe start in it, the task
// and the pipe context named (an uncoded frame here: the client has no
// initialisation, so only the stages' go registers are written).
TEST(HevcController, APipeStartIsFramedInTheLogWithItsTaskAndContext) {
  class Traced : public CHEVCController {
   public:
    explicit Traced(uint64_t gpr) : CHEVCController("HEVC", nullptr, 20, gpr, nullptr, true) {}
    using CHEVCController::ProcessPipeStart;
    using CHEVCController::ProcessPipeDone;
    using CHEVCController::ProcessRateControlAccumulateBits;
  };
  constexpr uint64_t kPhysical = 0x240000000;
  KernelHarness h;
  h.Run([&] {
    encoder::EncoderBlock block;
    soc::Bus* before = soc::Bus::Current();
    soc::Bus own;
    soc::Bus& bus = before ? *before : own;
    ASSERT_TRUE(bus.Attach(kPhysical, block));
    if (!before) soc::Bus::Install(&own);
    nbrk_device window = {nullptr, kPhysical, encoder::kWindowSize, 0};
    ASSERT_EQ(NBRK_dev_map_registers(&window), NBRK_ST_OK);
    auto* c = new Traced(window.base);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    HevcFrameMessage m{};
    m.context = 1;
    c->ProcessPipeStart(m);
    char first[96];
    std::snprintf(first, sizeof first, " + CHEVCController::ProcessPipeStart thread :%ld pipe_context_id 1\n",
                  static_cast<long>(KS_inqtask()));
    EXPECT_EQ(Captured(), std::string(first) + " - CHEVCController::ProcessPipeStart\n");
    EXPECT_EQ(soc::Read32(window.base + 0x127A080), 3u);
    // Its pipe completion and the frame's rate-control accumulation too.
    yomble::testing::Clear();
    c->ProcessPipeDone();
    c->ProcessRateControlAccumulateBits();
    char done[96], end[64];
    std::snprintf(done, sizeof done, "+ CHEVCController::ProcessPipeDone thread:%ld, contextID:1\n",
                  static_cast<long>(KS_inqtask()));
    std::snprintf(end, sizeof end, "- CHEVCController::ProcessPipeDone thread:%ld\n", static_cast<long>(KS_inqtask()));
    EXPECT_EQ(Captured(), std::string(done) + end + "+ DAVEVController::ProcessRateControlAccumulateBits\n" +
                              "- DAVEVController::ProcessRateControlAccumulateBits\n");
    delete c;
    if (!before) soc::Bus::Install(nullptr);
  });
}
