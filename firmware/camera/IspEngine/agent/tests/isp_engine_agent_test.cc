// The engine agent on the engine's server and the ISP model: a vision
// request of two local resize operations (one used twice) runs three
// jobs on source 30 through the sub-agent's two user slots in turn, one
// at a time or, with the dual bank on, two in flight from the two banks;
// its lists and data buffers leave on output pin 0. Requests outside
// their limits run nothing and give every buffer back; the agent's
// commands and properties.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "camera/debug_utility.h"
#include "camera/fakes/files.h"
#include "camera/fakes/recorder.h"
#include "camera/frame_meta.h"
#include "camera/isp_engine_agent.h"
#include "camera/isp_logical_dma.h"
#include "camera/rpc_client.h"
#include "camera/tm_types.h"
#include "engine_agent_fixture.h"
#include "isp/bes.h"
#include "soc/access.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/time_profiler.h"

namespace {

using camera_engine_testing::CameraEngineAgentBase;
using camera_engine_testing::Put16;
using camera_engine_testing::Put32;
using camera_engine_testing::PutPtr;
using Agent = CIspEngineAgentVisionWendo;
// The bodies wait on kernel ticks (the agents' deliveries).
constexpr int kTicks = 3000;

// A request's parts, laid out as the controller does; each field can be
// spoilt by a case.
struct RequestShape {
  uint32_t dataCount = 2;
  uint32_t configs = 2;
  uint32_t configOffset1 = 12 + 236;
  uint32_t globalId0 = 0xFFFFFFFF;
  static constexpr uint32_t kOps[] = {0x80000000u, 0x80000001u, 0x80000000u};
  std::vector<uint32_t> ops = std::vector<uint32_t>(std::begin(kOps), std::end(kOps));
  uint32_t refs = 2;
  uint32_t refOffset = 64, refStride = 128, refHeight = 8;
};

// The agent's world with requests built from their shape.
class CameraEngineAgent : public CameraEngineAgentBase {
 protected:
  // Builds and posts a request; waits until the agent took it.
  void Send(RequestShape const& s) {
    std::vector<uint8_t> configList(kListBytes), invocationList(kListBytes);
    uint8_t* c = configList.data();
    Put32(c, 0, s.configs);
    uint32_t const offsets[2] = {12, s.configOffset1};
    for (uint32_t k = 0; k < 2; ++k) {
      Put32(c, 4 + 4 * k, offsets[k]);
      if (offsets[k] + 236 > kListBytes) continue;
      Put32(c, offsets[k], k == 0 ? s.globalId0 : 0xFFFFFFFF);
      Put32(c, offsets[k] + 4, 7);
      sCIspGeneralProcessGCPrimConf_TresloResKey rk{};
      rk.inputWidth = 640;
      rk.inputHeight = 480;
      rk.controlA = 1u << 9;  // resize only
      std::memcpy(c + offsets[k] + 16, &rk, sizeof rk);
    }
    uint8_t* v = invocationList.data();
    uint32_t const n = static_cast<uint32_t>(s.ops.size());
    Put32(v, 0, n);
    uint32_t at = 4 + 4 * n;
    for (uint32_t k = 0; k < n; ++k) {
      Put32(v, 4 + 4 * k, at);
      Put32(v, at + 4, s.ops[k]);
      Put32(v, at + 144, s.refs);
      for (uint32_t j = 0; j < s.refs && j < 7; ++j) {
        uint32_t const r = at + 152 + 84 * j;
        if (j != 1) {
          // Data buffer 0 whole; the seventh reference buffer 1 whole.
          Put32(v, r, j == 6 ? 0x80000001u : 0x80000000u);
        } else {
          Put32(v, r, 1);
          Put32(v, r + 4, s.refOffset);
          Put16(v, r + 8, static_cast<uint16_t>(s.refStride));
          Put16(v, r + 10, static_cast<uint16_t>(s.refHeight));
          Put16(v, r + 12, 64);
          Put16(v, r + 14, 4);
        }
      }
      at += 152 + 84 * (s.refs < 7 ? s.refs : 7);
    }
    Post(configList, invocationList, s.dataCount);
  }
};

TEST_F(CameraEngineAgent, AVisionRequestRunsItsOperationsThroughBothUserSlots) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    Agent* vision = agent->Vision();
    // One at a time: three jobs, the user slots in turn, the local
    // operation used twice configured once.
    Send(RequestShape{});
    EXPECT_EQ(vision->Refused(), 0u);
    EXPECT_EQ(vision->OperationsStarted(), 3u);
    EXPECT_EQ(vision->LocalConfigurations(), 2u);
    EXPECT_EQ(vision->UserOfOperation(0), vision->User(0));
    EXPECT_EQ(vision->UserOfOperation(1), vision->User(1));
    EXPECT_EQ(vision->UserOfOperation(2), vision->User(0));
    EXPECT_NE(vision->User(0), vision->User(1));
    EXPECT_EQ(BanksOf30().size(), 3u);
    // The whole-buffer reference: 4096 bytes at stride 64 are 64 lines of
    // format 4; the other its own part of buffer 1.
    ASSERT_NE(vision->Manager(0), nullptr);
    CISPLogicalDMAWendo const* whole = vision->Manager(0)->dmas[182];
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole->height, 64u);
    EXPECT_EQ(whole->stride, 64u);
    CISPLogicalDMAWendo const* part = vision->Manager(0)->dmas[184];
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->height, 8u);
    EXPECT_EQ(part->width, 64u);
    // Lists, then the two data buffers in a message of five slots.
    ASSERT_EQ(sink->messages.size(), 2u);
    EXPECT_EQ(sink->messages[0], 3u);
    EXPECT_EQ(sink->messages[1], 2u);
    // Dual bank: two in flight, from the two banks in turn.
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropDualBank, 1), 0u);
    EXPECT_TRUE(vision->DualBank());
    ran.clear();
    Send(RequestShape{});
    EXPECT_EQ(vision->OperationsStarted(), 6u);
    EXPECT_EQ(vision->LocalConfigurations(), 4u);
    EXPECT_EQ(vision->UserOfOperation(3), vision->User(0));  // each request from user 0
    EXPECT_EQ(vision->UserOfOperation(4), vision->User(1));
    EXPECT_EQ(BanksOf30(), (std::vector<unsigned>{0, 1, 0}));
    EXPECT_EQ(sink->messages.size(), 4u);
    // A key-point pass with all seven references: its points land in the
    // seventh buffer.
    RequestShape keys;
    keys.refs = 7;
    keys.ops = {0x80000000u};
    Send(keys);
    EXPECT_EQ(vision->OperationsStarted(), 7u);
    uint32_t first = 0;
    std::memcpy(&first, lastData[1]->Data(0), 4);
    EXPECT_EQ(first, 0xABu);
    // An empty list starts nothing and waits for nothing.
    RequestShape empty;
    empty.ops.clear();
    Send(empty);
    EXPECT_EQ(vision->OperationsStarted(), 7u);
    EXPECT_EQ(vision->Refused(), 0u);
    Destroy();
  }, kTicks);
}

// A stalled engine: an operation that does not finish in the key-point
// pass's 1 s fails its request (the rest not started, every buffer back,
// no result posted), and once its late completion comes the next request
// runs as before, one at a time and with dual bank.
TEST_F(CameraEngineAgent, AnOperationThatDoesNotFinishFailsItsRequest) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    Agent* vision = agent->Vision();
    for (uint32_t dual = 0; dual < 2; ++dual) {
      SCOPED_TRACE(dual ? "dual bank" : "one at a time");
      EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropDualBank, dual), 0u);
      uint32_t const started = vision->OperationsStarted(), failed = vision->Failed();
      size_t const messages = sink->messages.size();
      hw.sources.SetNeverDone(30, true);
      uint64_t const sent = KS_inqtime();
      Send(RequestShape{});  // three operations
      for (int k = 0; k < 2500 && vision->Failed() == failed; ++k) KS_delay(0, 1);
      EXPECT_EQ(vision->Failed(), failed + 1);
      // The bound on the kernel's clock; dual bank waits for both in flight.
      EXPECT_GE(KS_inqtime() - sent, 1000u * (1 + dual));
      // Dual bank starts the second before it waits for the first.
      EXPECT_EQ(vision->OperationsStarted(), started + 1 + dual);
      EXPECT_EQ(sink->messages.size(), messages);
      hw.sources.SetNeverDone(30, false);
      for (uint32_t k = 0; k <= dual; ++k) hw.sources.Finish(30);  // the late completions
      Send(RequestShape{});
      for (int k = 0; k < 100 && sink->messages.size() < messages + 2; ++k) KS_delay(0, 1);
      EXPECT_EQ(vision->OperationsStarted(), started + 4 + dual);
      EXPECT_EQ(vision->Failed(), failed + 1);
      EXPECT_EQ(sink->messages.size(), messages + 2);
    }
    EXPECT_EQ(vision->Refused(), 0u);
    Destroy();  // every buffer back in its pool
  }, kTicks + 6000);
  EXPECT_NE(yomble::testing::Captured().find("did not finish in 1000 ms"), std::string::npos);
}

// An operation the engine did not run (its registers stalled in the PIO
// engine: value 0) fails its request at once, owing no late completion, so
// the next request, on an engine that completes again, runs whole.
TEST_F(CameraEngineAgent, AnOperationTheEngineDidNotRunFailsItsRequestAndTheNextRuns) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    Agent* vision = agent->Vision();
    hw.pio0.Hold(true);
    Send(RequestShape{});
    for (int k = 0; k < 1500 && vision->Failed() == 0; ++k) KS_delay(0, 1);
    EXPECT_EQ(vision->Failed(), 1u);
    EXPECT_EQ(vision->OperationsStarted(), 1u);
    EXPECT_TRUE(BanksOf30().empty());
    EXPECT_TRUE(sink->messages.empty());
    while (hw.pio0.Release(32)) (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);
    hw.pio0.Hold(false);
    Send(RequestShape{});
    for (int k = 0; k < 100 && sink->messages.size() < 2; ++k) KS_delay(0, 1);
    EXPECT_EQ(vision->OperationsStarted(), 4u);
    EXPECT_EQ(BanksOf30().size(), 3u);
    EXPECT_EQ(sink->messages.size(), 2u);
    EXPECT_EQ(vision->Failed(), 1u);
    Destroy();
  }, kTicks + 3000);
  std::string const log = yomble::testing::Captured();
  EXPECT_NE(log.find("GPVis: the operation of user slot"), std::string::npos);
  EXPECT_NE(log.find("was not run"), std::string::npos);
  EXPECT_EQ(log.find("did not finish in 1000 ms"), std::string::npos);
}

TEST_F(CameraEngineAgent, RequestsOutsideTheirLimitsRunNothing) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    struct Case {
      char const* what;
      RequestShape shape;
    };
    std::vector<Case> cases;
    auto add = [&](char const* what, auto spoil) {
      RequestShape s;
      spoil(s);
      cases.push_back({what, s});
    };
    add("seventeen data buffers", [](RequestShape& s) { s.dataCount = 17; });
    add("a configuration entry past its list", [](RequestShape& s) { s.configOffset1 = 4000; });
    add("a configuration count past its list", [](RequestShape& s) { s.configs = 2000; });
    add("a global id of 300", [](RequestShape& s) { s.globalId0 = 300; });
    add("a local index of 256", [](RequestShape& s) { s.ops = {0x80000100u}; });
    add("a local index past the list", [](RequestShape& s) { s.ops = {0x80000002u}; });
    add("a global operation nobody configured", [](RequestShape& s) { s.ops = {5}; });
    add("a global id of 256", [](RequestShape& s) { s.ops = {256}; });
    add("eight references", [](RequestShape& s) { s.refs = 8; });
    add("a reference past its buffer", [](RequestShape& s) { s.refHeight = 40; });
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      uint32_t const refused = agent->Vision()->Refused(), started = agent->Vision()->OperationsStarted();
      Send(c.shape);
      EXPECT_EQ(agent->Vision()->Refused(), refused + 1);
      EXPECT_EQ(agent->Vision()->OperationsStarted(), started);
      EXPECT_EQ(lists->BufferInPoolGet(), 9);
      EXPECT_EQ(datas->BufferInPoolGet(), 6);
    }
    EXPECT_TRUE(sink->messages.empty());
    // A global operation configured by its request runs; its id's block.
    RequestShape g;
    g.globalId0 = 3;
    g.ops = {3};
    Send(g);
    EXPECT_EQ(agent->Vision()->OperationsStarted(), 1u);
    EXPECT_NE(agent->Vision()->GlobalOp(3), nullptr);
    // Later requests may use it without configuring it again.
    RequestShape again;
    again.ops = {3};
    Send(again);
    EXPECT_EQ(agent->Vision()->OperationsStarted(), 2u);
    Destroy();
  }, kTicks);
}

// The host's object browser finds the agent's parts by their names: the
// two sub-agents, their pipes, engine clients and the scaler's driver, and
// the vision sub-agent's operations once a request made them (a name
// keeps its first 31 characters, as every object's does).
TEST_F(CameraEngineAgent, ThePartsCarryTheirNamesInTheObjectTree) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    // A request of local operations, and one of a global operation alone.
    RequestShape global;
    global.globalId0 = 5;
    global.ops = {5};
    for (RequestShape const& shape : {RequestShape{}, global}) {
      Make();
      Send(shape);
      std::vector<std::string> names;
      std::function<void(CObject const*)> walk = [&](CObject const* o) {
        for (int k = 0; k < o->ChildTot(); ++k) {
          CObject const* c = o->Child(k);
          names.push_back(c->Name());
          walk(c);
        }
      };
      walk(agent);
      EXPECT_EQ(agent->Vision()->OperationsStarted(), shape.ops.size());
      for (char const* name : {"BesUserAgent", "VisionUserAgent", "UserAgentBESPipe", "UserAgentVISIONPipe",
                               "BesUserAgentIspEngClient", "BesUserAgentIspBesProcDrv",
                               "VisionUserAgentIspEngVisionClie", "KeyOp"})
        EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
      Destroy();
    }
  }, kTicks);
}

TEST_F(CameraEngineAgent, TheAgentsCommandsAndStatistics) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    Make();
    struct Case {
      uint32_t code;
      unsigned int result;
    };
    uint8_t args[48] = {};
    for (Case const c : {Case{7, 0}, Case{9, 0}, Case{13, 0}, Case{17, 0}, Case{0, 0}, Case{1, 0}, Case{4, 0},
                         Case{16, 0}, Case{20, CIspEngineAgentWendo::kRefused},
                         Case{0xFFFF, CIspEngineAgentWendo::kRefused}})
      EXPECT_EQ(agent->Command(c.code, args, sizeof args), c.result) << c.code;
    EXPECT_EQ(agent->RegisterBankOpModeSet(0, 2), 0u);
    EXPECT_EQ(agent->BankMode(), 2u);
    // The back-end settings are taken and change nothing; the sharpness
    // read answers the byte it sent.
    sBTRect const crop{8, 4, 640, 480};
    EXPECT_EQ(agent->OutputSizeSet(0, 640, 480, 1, 0), 0u);
    EXPECT_EQ(agent->ScalerCropSet(0, &crop, 1), 0u);
    EXPECT_EQ(agent->ChromaSampleOffsetSet(0, 1, 2, 0), 0u);
    EXPECT_EQ(agent->Zoom1xCropSet(0, &crop, 1), 0u);
    EXPECT_EQ(agent->VisAlgParamSet(0, 1, 2, 3, 0.5f), 0u);
    EXPECT_EQ(agent->ScalerSharpnessKnobSet(0, 9), 0u);
    uint8_t knob = 0x77;
    EXPECT_EQ(agent->ScalerSharpnessKnobGet(0, &knob), 0u);
    EXPECT_EQ(knob, 0u);
    EXPECT_EQ(agent->BankMode(), 2u);
    uint32_t frames = 77;
    EXPECT_EQ(agent->StripProcessingFrameCntGet(&frames), 0u);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(agent->StripProcessingCompressConfigSet(nullptr), CIspEngineAgentWendo::kRefused);
    static uint8_t config[CIspEngineAgentWendo::kCompressConfigBytes];
    config[4115] = 0x5A;
    EXPECT_EQ(agent->StripProcessingCompressConfigSet(config), 0u);
    ASSERT_NE(agent->CompressConfig(), nullptr);
    EXPECT_EQ(agent->CompressConfig()[4115], 0x5A);
    // A property write too short for its value.
    EXPECT_EQ(agent->Command(12, args, 20), CIspEngineAgentWendo::kRefused);
    // The statistics: cleared by 0, printed by anything else.
    Send(RequestShape{});
    EXPECT_EQ(agent->RequestCount(), 1u);
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropStatistics, 0), 0u);
    EXPECT_EQ(agent->RequestCount(), 0u);
    yomble::testing::Clear();
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropStatistics, 1), 0u);
    EXPECT_NE(yomble::testing::Captured().find("Tot request 0, duration"), std::string::npos);
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropDualBank, 0), 0u);
    EXPECT_NE(yomble::testing::Captured().find("GPVis: dual bank Off"), std::string::npos);
    Destroy();
  }, kTicks);
}

// The back-end scaler's tiled pass: three tiles of a first pass on source
// 37, three of a continuation on source 38, each tile's input and output
// where its rectangle lies in the pictures; the results with the
// context's buffers on pin 0 when the pass asks for them.
struct BesShape {
  uint8_t tiles = 3, continuation = 0;
  uint16_t height = 64;
  uint16_t matrices = 1;
  uint8_t deliver = 3;
  CBuffer* named[5] = {};  // the record's buffer slots
  // Two-plane pictures (format 0): each from the pool of full chroma
  // planes or from the one whose chroma holds half the lines it needs.
  bool twoPlanes = false, shortIn = false, shortOut = false;
  // Compressed pictures, from the request's own section (at `sectionAt`)
  // or from the settings command 19 set.
  bool inCompressed = false, outCompressed = false, section = true;
  uint32_t sectionAt = 2048, headerSize = 1024, dataSize = 8192;
  uint16_t y = 0;  // every tile's source and destination row
};

// A compression section's flags and descriptors (the settings from 12):
// every plane's header of 1024 bytes at 0 (pitch 64, HDR modes 1 and 1)
// and its data at 1024.
void FillCompression(uint8_t* at, BesShape const& s) {
  at[2] = s.inCompressed, at[3] = s.outCompressed;
  for (uint32_t descriptor : {8u, 2056u})
    for (uint32_t plane : {0u, 32u}) {
      uint8_t* c = at + descriptor + plane;
      c[2] = 1;
      Put32(c, 4, 0);
      Put32(c, 8, 64);
      Put32(c, 12, s.headerSize);
      Put32(c, 16, 1024);
      Put32(c, 20, s.dataSize);
      c[24] = 1;
    }
}

class CameraEngineBes : public CameraEngineAgent {
 protected:
  void MakeBes() {
    Make();
    uint32_t const pic = 256 * 64, req = 1024, big = kRequestBytes, ctx = sMetaData::kSize, small = 64;
    uint32_t const aligns[1] = {64}, picStride[1] = {256}, none[1] = {64};
    pics = new CBufferPoolStatic("Pictures", nullptr, 4, 1, &pic, aligns, picStride);
    reqs = new CBufferPoolStatic("BesRequests", nullptr, 1, 1, &req, aligns, none);
    bigReqs = new CBufferPoolStatic("CompressedRequests", nullptr, 1, 1, &big, aligns, none);
    ctxs = new CBufferPoolStatic("Contexts", nullptr, 1, 1, &ctx, aligns, none);
    sizes = new CBufferPoolStatic("Sizes", nullptr, 1, 1, &small, aligns, none);
    uint32_t const duoSizes[2] = {pic, pic / 2}, shortSizes[2] = {pic, pic / 4}, duoAligns[2] = {64, 64},
                   duoStrides[2] = {256, 256};
    duos = new CBufferPoolStatic("TwoPlanes", nullptr, 2, 2, duoSizes, duoAligns, duoStrides);
    shorts = new CBufferPoolStatic("ShortChroma", nullptr, 2, 2, shortSizes, duoAligns, duoStrides);
    besIn = new CPipe("BesIn", nullptr, 4);
    ASSERT_EQ(agent->BindInput(0, 0, 0, besIn), 0u);
  }
  void DestroyBes() {
    agent->BindInput(0, 0, 0, nullptr);
    Destroy();
    delete besIn;
    EXPECT_EQ(pics->BufferInPoolGet(), 4);
    EXPECT_EQ(reqs->BufferInPoolGet(), 1);
    EXPECT_EQ(bigReqs->BufferInPoolGet(), 1);
    EXPECT_EQ(ctxs->BufferInPoolGet(), 1);
    EXPECT_EQ(sizes->BufferInPoolGet(), 1);
    EXPECT_EQ(duos->BufferInPoolGet(), 2);
    EXPECT_EQ(shorts->BufferInPoolGet(), 2);
    delete duos;
    delete shorts;
    delete pics;
    delete reqs;
    delete bigReqs;
    delete ctxs;
    delete sizes;
  }
  void SendBes(BesShape const& s) {
    CBuffer* in = s.twoPlanes ? (s.shortIn ? shorts : duos)->Get(0) : pics->Get(0);
    CBuffer* out = s.twoPlanes ? (s.shortOut ? shorts : duos)->Get(0) : pics->Get(0);
    // A request with a compression section takes a larger buffer.
    bool const compressed = s.inCompressed || s.outCompressed;
    CBuffer* req = (compressed ? bigReqs : reqs)->Get(0);
    CBuffer* ctx = ctxs->Get(0);
    CBuffer* size = sizes->Get(0);
    ASSERT_TRUE(in && out && req && ctx && size);
    input = in;
    output = out;
    sizeRecord = size;
    auto* r = static_cast<uint8_t*>(req->Data(0));
    std::memset(r, 0, req->Size(0));
    Put32(r, 4, 4);
    if (compressed && s.section) {
      Put32(r, 4, 5);
      Put32(r, 24, s.sectionAt);
      if (s.sectionAt + 4104 <= kRequestBytes) FillCompression(r + s.sectionAt, s);
    }
    Put32(r, 16, 32);
    uint8_t* info = r + 32;
    info[0] = s.tiles;
    info[1] = s.continuation;
    info[2] = s.twoPlanes ? 0 : 1;  // 1 byte a pixel, one plane (0: two)
    info[3] = s.twoPlanes ? 0 : 1;
    for (uint32_t t = 0; t < 3; ++t) {
      uint16_t const tile[10] = {static_cast<uint16_t>(64 * t), s.y, 64, s.height, static_cast<uint16_t>(64 * t), s.y,
                                 64, 64, s.matrices, 64};
      std::memcpy(info + 4 + 20 * t, tile, sizeof tile);
      float const identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      std::memcpy(info + 644 + 36 * t, identity, sizeof identity);
    }
    std::memset(ctx->Data(0), 0, sMetaData::kSize);
    // The rebuilt record: its request word, and the buffers it names, each
    // with the record's own reference.
    auto* meta = MetaDataStage<timemachine::sTMFrameMeta>(ctx);
    ASSERT_NE(meta, nullptr);
    meta->requestWord = 5;
    for (unsigned k = 0; k < 5; ++k) {
      meta->buffers[k] = reinterpret_cast<uintptr_t>(s.named[k]);
      if (s.named[k]) s.named[k]->Retain(false, false);
    }
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + yombleMsg::kRefExtra);
    m.ref.count = 5;
    CBuffer* const five[5] = {in, out, req, ctx, size};
    for (int k = 0; k < 5; ++k) m.ref.buffers[k] = five[k];
    m.ref.extra[37] = s.deliver;
    uint32_t const before = agent->Bes()->Requests();
    ASSERT_EQ(besIn->Post(&m, 0), 0u);
    for (CBuffer* b : five) b->Release(false, false);
    for (int k = 0; k < 300 && agent->Bes()->Requests() == before; ++k) KS_delay(0, 1);
    KS_delay(0, 20);
  }
  std::vector<unsigned> SourcesRun() const {
    std::vector<unsigned> v;
    for (auto const& r : ran)
      if (r.source == 37 || r.source == 38) v.push_back(r.source);
    return v;
  }
  static constexpr uint32_t kRequestBytes = 8192;
  CBufferPoolStatic *pics = nullptr, *reqs = nullptr, *bigReqs = nullptr, *ctxs = nullptr, *sizes = nullptr;
  CBufferPoolStatic *duos = nullptr, *shorts = nullptr;
  CPipe* besIn = nullptr;
  CBuffer* input = nullptr;
  CBuffer *output = nullptr, *sizeRecord = nullptr;
};

TEST_F(CameraEngineBes, ATiledPassRunsEachTileOnItsSource) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    MakeBes();
    CIspEngineAgentBesWendo* bes = agent->Bes();
    ASSERT_TRUE(bes->Ready());
    SendBes(BesShape{});
    EXPECT_EQ(bes->Refused(), 0u);
    EXPECT_EQ(bes->Tiles(), 3u);
    EXPECT_EQ(SourcesRun(), (std::vector<unsigned>{37, 37, 37}));
    // The last tile's input and output at x = 128 of their pictures.
    CISPLogicalDMAWendo const* d151 = bes->Manager()->dmas[151];
    CISPLogicalDMAWendo const* d158 = bes->Manager()->dmas[158];
    ASSERT_TRUE(d151 && d158);
    EXPECT_EQ(d151->address, reinterpret_cast<uintptr_t>(input->Data(0)) + 128);
    EXPECT_EQ(d151->width, 64u);
    EXPECT_EQ(d151->stride, 256u);
    EXPECT_EQ(d151->format, 16u);
    EXPECT_EQ(d158->width, 64u);
    EXPECT_EQ(bes->Manager()->dmas[153] && bes->Manager()->dmas[153]->enabled, true);  // the warp table
    // The results: input, the size record and the context's six (none here).
    ASSERT_EQ(sink->messages.size(), 1u);
    EXPECT_EQ(sink->messages[0], 2u);
    uint32_t frames = 0;
    EXPECT_EQ(agent->StripProcessingFrameCntGet(&frames), 0u);
    EXPECT_EQ(frames, 5u);
    // The continuation runs on 38; without byte 37 = 3 nothing is sent.
    ran.clear();
    BesShape next;
    next.continuation = 1;
    next.deliver = 0;
    SendBes(next);
    EXPECT_EQ(SourcesRun(), (std::vector<unsigned>{38, 38, 38}));
    EXPECT_EQ(sink->messages.size(), 1u);
    // Two planes in and out whose chroma holds the tiles' half lines.
    ran.clear();
    BesShape duo;
    duo.twoPlanes = true;
    SendBes(duo);
    EXPECT_EQ(bes->Refused(), 0u);
    EXPECT_EQ(SourcesRun(), (std::vector<unsigned>{37, 37, 37}));
    ASSERT_TRUE(bes->Manager()->dmas[159]);
    EXPECT_EQ(bes->Manager()->dmas[159]->height, 32u);
    DestroyBes();
  }, kTicks);
}

// A stalled engine: a tile that does not finish in 1 s stops the pass (the
// rest not started, every buffer back, no result posted); once its late
// completion comes the next pass runs all its tiles.
TEST_F(CameraEngineBes, ATileThatDoesNotFinishStopsThePass) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    MakeBes();
    CIspEngineAgentBesWendo* bes = agent->Bes();
    ASSERT_TRUE(bes->Ready());
    hw.sources.SetNeverDone(37, true);
    uint64_t const sent = KS_inqtime();
    SendBes(BesShape{});
    for (int k = 0; k < 1500 && bes->Failed() == 0; ++k) KS_delay(0, 1);
    EXPECT_EQ(bes->Failed(), 1u);
    EXPECT_GE(KS_inqtime() - sent, 1000u);  // the bound, on the kernel's clock
    EXPECT_EQ(bes->Tiles(), 0u);
    EXPECT_EQ(hw.sources.Jobs(37), 1u);  // the first tile only
    EXPECT_TRUE(sink->messages.empty());
    hw.sources.SetNeverDone(37, false);
    hw.sources.Finish(37);  // the late completion
    ran.clear();
    SendBes(BesShape{});
    for (int k = 0; k < 100 && sink->messages.empty(); ++k) KS_delay(0, 1);
    EXPECT_EQ(bes->Tiles(), 3u);
    EXPECT_EQ(SourcesRun(), (std::vector<unsigned>{37, 37, 37}));
    EXPECT_EQ(sink->messages.size(), 1u);
    EXPECT_EQ(bes->Failed(), 1u);
    EXPECT_EQ(bes->Refused(), 0u);
    DestroyBes();  // every buffer back in its pool
  }, kTicks + 3000);
  EXPECT_NE(yomble::testing::Captured().find("BesUserAgent: tile 0 did not finish in 1000 ms"),
            std::string::npos);
}

// A tile the engine did not run (its registers stalled in the PIO engine:
// value 0) stops the pass at once, owing no late completion; the next pass
// runs all its tiles.
TEST_F(CameraEngineBes, ATileTheEngineDidNotRunStopsThePassAndTheNextRuns) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    MakeBes();
    CIspEngineAgentBesWendo* bes = agent->Bes();
    ASSERT_TRUE(bes->Ready());
    hw.pio0.Hold(true);
    SendBes(BesShape{});
    for (int k = 0; k < 1500 && bes->Failed() == 0; ++k) KS_delay(0, 1);
    EXPECT_EQ(bes->Failed(), 1u);
    EXPECT_EQ(hw.sources.Jobs(37), 0u);
    EXPECT_TRUE(sink->messages.empty());
    while (hw.pio0.Release(32)) (void)soc::Read32(isp::kPio0 + isp::PioDma::kStatus);
    hw.pio0.Hold(false);
    ran.clear();
    SendBes(BesShape{});
    for (int k = 0; k < 100 && sink->messages.empty(); ++k) KS_delay(0, 1);
    EXPECT_EQ(SourcesRun(), (std::vector<unsigned>{37, 37, 37}));
    EXPECT_EQ(sink->messages.size(), 1u);
    EXPECT_EQ(bes->Failed(), 1u);
    DestroyBes();
  }, kTicks + 3000);
  std::string const log = yomble::testing::Captured();
  EXPECT_NE(log.find("BesUserAgent: tile 0 was not run"), std::string::npos);
  EXPECT_EQ(log.find("did not finish in 1000 ms"), std::string::npos);
}

// The record's buffers go out with the results (slot 2 is the output
// picture the frame history named) and its references come back, whether
// the pass delivers, does not, or is refused.
TEST_F(CameraEngineBes, TheRecordsBuffersGoWithTheResultsAndComeBack) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    MakeBes();
    struct Case {
      char const* what;
      uint8_t deliver;
      uint16_t height;
      size_t messages;
    } const cases[] = {{"delivered", 3, 64, 1}, {"not asked for", 0, 64, 0}, {"refused", 3, 65, 0}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      sink->messages.clear();
      BesShape s;
      s.deliver = c.deliver;
      s.height = c.height;
      s.named[0] = pics->Get(0);
      s.named[2] = pics->Get(0);
      ASSERT_TRUE(s.named[0] && s.named[2]);
      SendBes(s);
      for (CBuffer* b : s.named) {
        if (b) b->Release(false, false);
      }
      ASSERT_EQ(sink->messages.size(), c.messages);
      // Input, the size record and the record's two.
      if (c.messages) {
        EXPECT_EQ(sink->messages[0], 4u);
      }
      EXPECT_EQ(pics->BufferInPoolGet(), 4);
    }
    DestroyBes();
  }, kTicks);
}

// Compressed pictures: a compressed input makes every tile a
// continuation (source 38) read by DMA 147 from its header and data, a
// compressed output is written by DMA 154 from where the previous tile's
// ended (the driver's tile offset, low 28 bits), and the last tile's
// offsets go into the size record. The settings come from the request's
// section or, without one, from command 19.
TEST_F(CameraEngineBes, ACompressedPassTakesItsPlanesFromTheirDescriptors) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    MakeBes();
    CIspEngineAgentBesWendo* bes = agent->Bes();
    // Each continuation ends its compressed planes where the model says:
    // the luma's end (and the chroma's one past it) in the high bits'
    // company, which the firmware leaves out.
    std::vector<uint32_t> lumaEnds, tileConfigs;
    hw.sources.SetJobHook([&](unsigned source, unsigned job, uint32_t go) {
      isp::PipeBank& b = (go >> 1 & 1) ? hw.pipe1 : hw.pipe0;
      if (source == 38) {
        // Scaler 0's tile configuration: bit 0 a compressed output.
        tileConfigs.push_back(b.Peek<uint32_t>(0x4C4EC));
        uint32_t const end = 0x100 * (job + 1);
        b.Poke<uint32_t>(0x7C7A4, 0xF0000000 | end);
        b.Poke<uint32_t>(0x7C7FC, 0xE0000000 | (end + 1));
        lumaEnds.push_back(end);
      }
      ran.push_back({source, go >> 1 & 1, h.core.Now()});
    });
    struct Case {
      char const* what;
      bool section, twoPlanes;
    } const cases[] = {{"the request's section", true, false},
                       {"command 19", false, false},
                       {"two planes", true, true}};
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      BesShape shape;
      shape.inCompressed = shape.outCompressed = true;
      shape.section = c.section;
      // A two-plane picture's chroma holds half the data.
      shape.twoPlanes = c.twoPlanes;
      if (c.twoPlanes) shape.dataSize = 4096;
      static uint8_t config[CIspEngineAgentWendo::kCompressConfigBytes];
      std::memset(config, 0, sizeof config);
      if (!c.section) FillCompression(config + 12, shape);
      ASSERT_EQ(agent->StripProcessingCompressConfigSet(config), 0u);
      shape.y = 8;
      ran.clear();
      lumaEnds.clear();
      tileConfigs.clear();
      SendBes(shape);
      EXPECT_EQ(bes->Refused(), 0u);
      EXPECT_EQ(SourcesRun(), (std::vector<unsigned>{38, 38, 38}));
      CISPLogicalDMAWendo const* in = bes->Manager()->dmas[147];
      CISPLogicalDMAWendo const* out = bes->Manager()->dmas[154];
      ASSERT_TRUE(in && out);
      uintptr_t const inAt = reinterpret_cast<uintptr_t>(input->Data(0)),
                      outAt = reinterpret_cast<uintptr_t>(output->Data(0));
      EXPECT_TRUE(in->enabled && in->compression && in->compressionBufferValid);
      EXPECT_EQ(in->tileMode, 1u);
      EXPECT_EQ(in->burst, 0u);
      EXPECT_EQ(in->hdrA, 1u);
      EXPECT_EQ(in->hdrB, 0u);
      EXPECT_EQ(in->hdrC, 1u);
      EXPECT_EQ(in->address, inAt);
      EXPECT_EQ(in->x, 128u);  // the last tile's place
      EXPECT_EQ(in->y, 8u);
      EXPECT_EQ(in->width, 64u);
      EXPECT_EQ(in->headerPitch, 64u);
      EXPECT_EQ(in->headerSize, 1024u);
      EXPECT_EQ(in->dataAddress, inAt + 1024);
      EXPECT_EQ(in->dataSize, shape.dataSize);
      EXPECT_EQ(in->size, 256u * 64);
      EXPECT_EQ(in->continuation, 0u);
      EXPECT_TRUE(out->enabled && out->compression);
      EXPECT_EQ(out->tileMode, 2u);
      EXPECT_EQ(out->x, 128u);
      EXPECT_EQ(out->dataAddress, outAt + 1024);
      ASSERT_EQ(lumaEnds.size(), 3u);
      EXPECT_EQ(tileConfigs, std::vector<uint32_t>(3, c.twoPlanes ? 7u : 1u));
      EXPECT_EQ(out->continuation, lumaEnds[1]);
      // The chroma planes: the input's at the tile's x and half its y,
      // the output's at half of both, after the previous tile's chroma.
      CISPLogicalDMAWendo const* inChroma = bes->Manager()->dmas[149];
      CISPLogicalDMAWendo const* outChroma = bes->Manager()->dmas[156];
      if (c.twoPlanes) {
        ASSERT_TRUE(inChroma && outChroma);
        EXPECT_TRUE(inChroma->enabled && inChroma->compression);
        EXPECT_EQ(inChroma->address, reinterpret_cast<uintptr_t>(input->Data(1)));
        EXPECT_EQ(inChroma->dataAddress, reinterpret_cast<uintptr_t>(input->Data(1)) + 1024);
        EXPECT_EQ(inChroma->x, 128u);
        EXPECT_EQ(inChroma->y, 4u);
        EXPECT_EQ(inChroma->tileMode, 1u);
        EXPECT_TRUE(outChroma->enabled && outChroma->compression);
        EXPECT_EQ(outChroma->x, 64u);
        EXPECT_EQ(outChroma->y, 4u);
        EXPECT_EQ(outChroma->tileMode, 2u);
        EXPECT_EQ(outChroma->continuation, lumaEnds[1] + 1);
      } else {
        EXPECT_TRUE(outChroma == nullptr || !outChroma->enabled);
      }
      uint32_t ends[2] = {};
      std::memcpy(ends, sizeRecord->Data(0), sizeof ends);
      EXPECT_EQ(ends[0], lumaEnds[2]);
      EXPECT_EQ(ends[1], lumaEnds[2] + 1);
    }
    DestroyBes();
  }, kTicks);
}

TEST_F(CameraEngineBes, PassesOutsideTheirPicturesRunNothing) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    MakeBes();
    struct Case {
      char const* what;
      BesShape shape;
    };
    std::vector<Case> cases;
    auto add = [&](char const* what, auto spoil) {
      BesShape s;
      spoil(s);
      cases.push_back({what, s});
    };
    add("33 tiles", [](BesShape& s) { s.tiles = 33; });
    add("a tile below its picture", [](BesShape& s) { s.height = 65; });
    add("matrices past the request", [](BesShape& s) { s.matrices = 32; });
    add("an input chroma plane short of the tile's lines", [](BesShape& s) { s.twoPlanes = s.shortIn = true; });
    add("an output chroma plane short of the tile's lines", [](BesShape& s) { s.twoPlanes = s.shortOut = true; });
    add("a compressed input's data past its plane", [](BesShape& s) { s.inCompressed = true, s.dataSize = 15361; });
    add("a compressed output's data past its plane", [](BesShape& s) { s.outCompressed = true, s.dataSize = 15361; });
    add("a compressed input's header past its plane", [](BesShape& s) { s.inCompressed = true, s.headerSize = 16385; });
    add("a compression section past the request", [](BesShape& s) { s.inCompressed = true, s.sectionAt = 4096; });
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      uint32_t const refused = agent->Bes()->Refused(), tiles = agent->Bes()->Tiles();
      SendBes(c.shape);
      EXPECT_EQ(agent->Bes()->Refused(), refused + 1);
      EXPECT_EQ(agent->Bes()->Tiles(), tiles);
      EXPECT_EQ(pics->BufferInPoolGet(), 4);
    }
    EXPECT_TRUE(SourcesRun().empty());
    EXPECT_TRUE(sink->messages.empty());
    DestroyBes();
  }, kTicks);
}

// Each request's arrival goes to the host as a trace event with the task
// that took it and to the time profiler as a label: the parent's (275,
// "CBESBUFFERIN") for whatever reaches its pins, then the sub-agent's own
// (the scaler's the same, the vision's 301, "CVISOINBUFFERIN").
TEST_F(CameraEngineBes, EachRequestIsTracedToTheHost) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    MakeBes();
    using camera::fakes::Recorder;
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    auto traced = [] {
      std::vector<std::string> events;
      for (std::string const& c : Recorder::Instance().Calls())
        if (c.rfind("TracePost2Host(8, 8, ", 0) == 0) events.push_back(c.substr(21));
      return events;
    };
    // The event's arguments as the host gets them: the id, the task, 0, 0.
    auto event = [](uint32_t id, TASK task) {
      std::string e = camera::fakes::Arg(id);
      e += ", ";
      e += camera::fakes::Arg(static_cast<uint64_t>(task));
      e += ", 0, 0)";
      return e;
    };
    TASK const parent = agent->TaskId(), vision = agent->Vision()->TaskId(), bes = agent->Bes()->TaskId();
    ASSERT_NE(parent, vision);
    ASSERT_NE(parent, bes);
    struct Case {
      char const* what;
      std::function<void()> send;
      std::vector<std::string> events;
      std::vector<std::string> labels;
    } const cases[] = {
        {"a vision request", [&] { Send(RequestShape{}); }, {event(275, parent), event(301, vision)},
         {"CBESBUFFERIN", "CVISOINBUFFERIN"}},
        {"a scaler pass", [&] { SendBes(BesShape{}); }, {event(275, parent), event(275, bes)},
         {"CBESBUFFERIN", "CBESBUFFERIN"}},
    };
    for (Case const& c : cases) {
      SCOPED_TRACE(c.what);
      Recorder::Instance().Reset();
      CTimeProfiler profiler("Profiler", nullptr, 8, [] { return static_cast<unsigned long long>(KS_inqtime()); },
                             [] { return 1000u; }, [](unsigned int t) { return t; });
      profiler.ProfilingBegin();
      c.send();
      profiler.ProfilingEnd();
      EXPECT_EQ(traced(), c.events);
      std::vector<std::string> labels;
      for (uint32_t k = 0; k < profiler.WriteIndex(); ++k) labels.push_back(profiler.Label(k));
      EXPECT_EQ(labels, c.labels);
    }
    CRPCClient::instance = nullptr;
    DestroyBes();
  }, kTicks);
}

}  // namespace

// The key-operation file test: one resize pass whose configuration and
// invocation come from the host's files, its two references on iobuf0
// and iobuf1, run once on source 30; the five buffers go back as
// "ref/<name>" (the inputs as read, a missing file not at all). A
// reference that would run past its file stops the test before anything
// runs or is saved; so does a list without a whole first entry.
TEST_F(CameraEngineAgent, TheKeyOperationFileTestRunsOnePassFromTheHostsFiles) {
  WithServer([&](CIspEngineServerWendo&, CIspEngineClientWendo&) {
    CRPCClient rpc;
    CRPCClient::instance = &rpc;
    auto* dbg = new CDebugUtility("DebugUtil", nullptr);
    camera::fakes::ClearFiles();
    std::string ops(8 + 16 + sizeof(sCIspGeneralProcessGCPrimConf_TresloResKey), '\0');
    auto* o = reinterpret_cast<uint8_t*>(ops.data());
    Put32(o, 0, 1);
    Put32(o, 4, 8);
    Put32(o, 8, 0xFFFFFFFF);
    Put32(o, 12, 7);
    sCIspGeneralProcessGCPrimConf_TresloResKey rk{};
    rk.inputWidth = 640;
    rk.inputHeight = 480;
    rk.controlA = 1u << 9;  // resize only
    std::memcpy(o + 24, &rk, sizeof rk);
    auto actions = [](uint32_t secondHeight) {
      std::string a(8 + 152 + 2 * 84, '\0');
      auto* v = reinterpret_cast<uint8_t*>(a.data());
      Put32(v, 0, 1);
      Put32(v, 4, 8);
      Put32(v, 8 + 4, 0x80000000u);
      Put32(v, 8 + 144, 2);
      for (uint32_t j = 0; j < 2; ++j) {
        uint32_t const r = 8 + 152 + 84 * j;
        Put32(v, r, j);
        Put32(v, r + 4, 0);
        Put16(v, r + 8, 128);
        Put16(v, r + 10, static_cast<uint16_t>(j ? secondHeight : 8));
        Put16(v, r + 12, 64);
        Put16(v, r + 14, 4);
      }
      return a;
    };
    std::string const input(1024, '\x5A');
    camera::fakes::SetFile("operationbuf.bin", ops);
    camera::fakes::SetFile("actionbuf.bin", actions(8));
    camera::fakes::SetFile("iobuf0.bin", input);
    camera::fakes::SetFile("iobuf1.bin", std::string(1024, '\x11'));
    Make();
    size_t const before = ran.size();
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropFileTest, 1), 0u);
    ASSERT_EQ(ran.size(), before + 1);
    EXPECT_EQ(ran.back().source, 30u);
    for (char const* name : {"operationbuf.bin", "actionbuf.bin", "iobuf0.bin", "iobuf1.bin"}) {
      std::string const* saved = camera::fakes::File(std::string("ref/") + name);
      ASSERT_NE(saved, nullptr) << name;
      EXPECT_EQ(saved->size(), camera::fakes::File(name)->size()) << name;
    }
    EXPECT_EQ(*camera::fakes::File("ref/iobuf0.bin"), input);
    EXPECT_EQ(*camera::fakes::File("ref/operationbuf.bin"), ops);
    EXPECT_EQ(camera::fakes::File("ref/iobuf2.bin"), nullptr);
    // iobuf1 holds 1,024 bytes: 128 x 9 is one row too many.
    camera::fakes::ClearFiles();
    camera::fakes::SetFile("operationbuf.bin", ops);
    camera::fakes::SetFile("actionbuf.bin", actions(9));
    camera::fakes::SetFile("iobuf0.bin", input);
    camera::fakes::SetFile("iobuf1.bin", std::string(1024, '\x11'));
    yomble::testing::Clear();
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropFileTest, 1), 0u);
    EXPECT_EQ(ran.size(), before + 1);
    EXPECT_EQ(camera::fakes::File("ref/iobuf0.bin"), nullptr);
    std::string const log = yomble::testing::Captured();
    EXPECT_NE(log.find("Insufficient buf. size: Action Buffer out of bound"), std::string::npos);
    EXPECT_NE(log.find("Buffer 1 sz 1024"), std::string::npos);
    // No lists at all: nothing runs.
    camera::fakes::ClearFiles();
    EXPECT_EQ(agent->PropertyWrite(0, CIspEngineAgentWendo::kPropFileTest, 1), 0u);
    EXPECT_EQ(ran.size(), before + 1);
    Destroy();
    delete dbg;
    CRPCClient::instance = nullptr;
    camera::fakes::ClearFiles();
  }, kTicks);
}
