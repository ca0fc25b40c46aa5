// The host's side of the phase-detection pixel engine: procedures 14, 15
// and 17 over the back channel's record, the same engine run on the update
// buffer's context it is handed, scripted statuses, a hostile output, and
// malformed calls refused with nothing written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "host/camera/t2h_server.h"
#include "pdaf_engine_fixture.h"

namespace {

using namespace PDAF::PixelEngine;

// Shared memory: the record at 0, the update buffer at 0x1000, the input
// plane behind it.
class PixelEngineCall : public ::testing::Test {
 public:
  // kBase is where shared memory starts in the addresses the server is given, kUpdate an offset
  // into it: the update buffer's address is 0x4001000.
  static constexpr uint32_t kBase = 0x4000000, kUpdate = 0x1000;
  pdaf_testing::EngineRig rig;
  std::vector<uint8_t> memory;
  uint32_t planeAt = 0;
  // Turns a shared-memory address into a pointer, or null if the range leaves `memory`. The lambda
  // looks at `memory` on each call, so the server can be built before the constructor sizes it.
  host::camera::T2HServer server{[this](uint64_t a, uint64_t s) -> uint8_t* {
                                   if (a < kBase || a + s > kBase + memory.size()) return nullptr;
                                   return memory.data() + (a - kBase);
                                 },
                                 "/nonexistent"};
  std::vector<uint8_t> reference;

  // Lays out shared memory and runs the engine once locally, keeping that output as the reference
  // for what the server must produce.
  PixelEngineCall() {
    rig.Fill(8, 4);
    EXPECT_TRUE(rig.Setup(2));
    rig.Planes(2);
    // Rounds the update buffer's size up to whole 4096-byte pages, so 5000 bytes would take 8192,
    // and puts the planes after it.
    planeAt = kUpdate + ((sizeof(UpdateBuffer) + 4095) & ~4095u);
    memory.assign(planeAt + rig.fpc.size() * 4, 0);
    // Set before the copy, so that the local run and the server's run use the same implementation.
    rig.buffer->context.engineImpl = SCALAR;
    // The copy must come before Process_x1: that call writes its output into the rig's own
    // context, and copying afterwards would put the answer into shared memory before the server
    // had run.
    std::memcpy(memory.data() + kUpdate, rig.buffer, sizeof(UpdateBuffer));
    for (int k = 0; k < 4; ++k) std::memcpy(memory.data() + planeAt + k * rig.fpc.size(), rig.fpc.data(), rig.fpc.size());
    Process_x1(rig.fpc.data(), &rig.buffer->context);
    reference.assign(reinterpret_cast<uint8_t*>(&rig.buffer->context.output),
                     reinterpret_cast<uint8_t*>(&rig.buffer->context.output) + sizeof(Output));
  }
  // The context sits 512 bytes into the update buffer, the same offset Call() puts in its
  // descriptor.
  Context* Ctx() { return reinterpret_cast<Context*>(memory.data() + kUpdate + 512); }
  // The record as the back channel lays it out: procedure, count, then
  // {address, 0, size, flags} per buffer; inputs first, the context last.
  void Call(uint32_t procedure, uint32_t inputs, uint32_t count) {
    // 196 bytes are a 68-byte head and eight 16-byte descriptors. Clearing them also wipes the
    // status at 24, so a later Get(24) can't see the previous call's.
    std::memset(memory.data(), 0, 196);
    uint16_t const id = 0x7000;
    std::memcpy(memory.data() + 4, &id, 2);
    Put(8, 1), Put(12, procedure), Put(64, count);
    for (uint32_t k = 0; k < inputs && k < 8; ++k)
      Put(68 + 16 * k, kBase + planeAt + k * static_cast<uint32_t>(rig.fpc.size())),
          Put(76 + 16 * k, static_cast<uint32_t>(rig.fpc.size())), Put(80 + 16 * k, 1);
    // The context's descriptor follows the last input: with one input its address is at 84 and its
    // size at 92. `count` is written separately, so a test can make it disagree with `inputs`.
    if (inputs < 8) Put(68 + 16 * inputs, kBase + kUpdate + 512), Put(76 + 16 * inputs, sizeof(Context));
  }
  void Put(uint32_t at, uint32_t v) { std::memcpy(memory.data() + at, &v, 4); }
  uint32_t Get(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, memory.data() + at, 4);
    return v;
  }
};

TEST_F(PixelEngineCall, TheHostRunsTheSameEngine) {
  Call(14, 1, 2);
  auto const out = server.Serve(kBase, 196);
  EXPECT_FALSE(out.fault) << out.text;
  EXPECT_EQ(Get(24), 0u);
  EXPECT_NE(out.text.find("pixel engine over 1 input"), std::string::npos) << out.text;
  EXPECT_EQ(std::memcmp(&Ctx()->output, reference.data(), sizeof(Output)), 0);
  EXPECT_EQ(server.PixelEngineRuns(), 1u);
  // Two and four inputs reach their entry points; statuses are scripted.
  struct {
    uint32_t procedure, inputs, status;
  } const cases[] = {{15, 2, 0}, {17, 4, 0}, {14, 1, 1}, {15, 2, 6}, {17, 4, 9}};
  for (auto const& c : cases) {
    server.ScriptResult(c.procedure, c.status);
    Call(c.procedure, c.inputs, c.inputs + 1);
    auto const o = server.Serve(kBase, 196);
    EXPECT_FALSE(o.fault) << o.text;
    EXPECT_EQ(Get(24), c.status) << c.procedure;
    // A scripted status is put back to 0 so that it doesn't carry into a later case using the same
    // procedure.
    server.ScriptResult(c.procedure, 0);
  }
  // One run from the first call and five from the cases: a call given a failing status still
  // counts as a run.
  EXPECT_EQ(server.PixelEngineRuns(), 6u);
}

TEST_F(PixelEngineCall, AHostileHostWritesAnImpossibleOutput) {
  server.ScriptPixelEngineHostile(true);
  Call(14, 1, 2);
  server.Serve(kBase, 196);
  // A reference into shared memory, so the checks see what the server wrote; sanitizing then works
  // on a copy.
  Output const& o = Ctx()->output;
  EXPECT_EQ(o.flare.count, 500);
  EXPECT_EQ(o.flare.level, 9);
  EXPECT_TRUE(std::isnan(o.tiles[0].estimate[0].defocus));
  // What the firmware makes of it.
  Output copy = o;
  EXPECT_GT(SanitizeOutput(copy, 32), 0u);
  EXPECT_LE(copy.flare.count, 128);
  // t & 1 alternates between a tile's two estimates: the first for tile 0, the second for tile 1,
  // and so on.
  for (int t = 0; t < kMaxTiles; ++t) EXPECT_EQ(copy.tiles[t].estimate[t & 1].flags & kValid, 0) << t;
}

TEST_F(PixelEngineCall, MalformedCallsAreRefused) {
  struct {
    char const* what;
    uint32_t procedure, inputs, count;
    // Runs after Call() has written a well-formed record and overwrites one word of it; left empty
    // where the counts alone make the call malformed.
    std::function<void(PixelEngineCall*)> spoil;
  } const cases[] = {
      {"no context", 14, 1, 1, nullptr},
      {"one input for procedure 15", 15, 1, 2, nullptr},
      {"three inputs for procedure 17", 17, 3, 4, nullptr},
      {"a short context", 14, 1, 2, [](PixelEngineCall* t) { t->Put(76 + 16, 4096); }},
      {"a context outside shared memory", 14, 1, 2, [](PixelEngineCall* t) { t->Put(68 + 16, 0x10); }},
      {"an input outside shared memory", 15, 2, 3, [](PixelEngineCall* t) { t->Put(68 + 16, 0x10); }},
      {"a zero-sized input", 14, 1, 2, [](PixelEngineCall* t) { t->Put(76, 0); }},
      {"nine buffers", 17, 4, 9, nullptr},
  };
  for (auto const& c : cases) {
    Call(c.procedure, c.inputs, c.count);
    if (c.spoil) c.spoil(this);
    // The server is shared by the cases and its counters add up, so each case compares with the
    // values just before its own call.
    size_t const faults = server.Faults(), runs = server.PixelEngineRuns();
    auto const out = server.Serve(kBase, 196);
    EXPECT_TRUE(out.fault) << c.what;
    EXPECT_EQ(Get(24), 0xFFFFFFFFu) << c.what;
    EXPECT_EQ(server.Faults(), faults + 1) << c.what;
    EXPECT_EQ(server.PixelEngineRuns(), runs) << c.what;
    // Still zero because shared memory was filled before the reference run and no call in this
    // test may reach the engine.
    EXPECT_EQ(Ctx()->output.lensPosition, 0u) << c.what << ": the output untouched";
  }
}

}  // namespace
