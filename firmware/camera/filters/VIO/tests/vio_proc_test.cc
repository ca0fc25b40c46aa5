// The visual-inertial-odometry filter over a recording engine: the
// blob's layout, key operations from the host's lists run one at a time
// with their DMAs, the blob handed to the host by the sink on its input
// c x 8 + 6, the sizes and enables, and malformed lists, sizes and frames.
#include "camera/vio_proc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "camera/sync_sink.h"
#include "capture.h"
#include "flow_world.h"
#include "vio_world.h"

namespace {

using namespace vio_testing;

// A list: the record count, the offsets, the records.
std::vector<uint8_t> List(std::vector<std::vector<uint8_t>> const& records) {
  // The header takes 4 bytes for the count and 4 for each offset, so the first record of a
  // two-record list starts at byte 12.
  std::vector<uint8_t> l(4 + 4 * records.size());
  uint32_t n = static_cast<uint32_t>(records.size());
  std::memcpy(l.data(), &n, 4);
  for (unsigned i = 0; i < records.size(); ++i) {
    // The offset counts from the start of the list and is read before the insert, while the list's
    // size is still this record's first byte.
    uint32_t const off = static_cast<uint32_t>(l.size());
    std::memcpy(l.data() + 4 + 4 * i, &off, 4);
    l.insert(l.end(), records[i].begin(), records[i].end());
  }
  return l;
}
// Makes an operation record with 25 u16 thresholds, 100 to 124, at bytes 92 to 141. A gid of
// 0xFFFFFFFF makes the operation local, reached by its index in the list instead of a global id.
std::vector<uint8_t> OpRecord(uint32_t gid, uint32_t type = 7) {
  std::vector<uint8_t> r(CVioProcWendo::kOpRecord);
  std::memcpy(r.data(), &gid, 4);
  std::memcpy(r.data() + 4, &type, 4);
  for (unsigned i = 0; i < 25; ++i) {
    uint16_t const t = static_cast<uint16_t>(100 + i);
    std::memcpy(r.data() + 92 + 2 * i, &t, 2);
  }
  return r;
}
// One I/O entry of an action. Action() writes the mode at byte 0, the offset at byte 4 and the
// four u16 fields from byte 8 of an 84-byte entry.
struct Io {
  uint32_t mode, offset;
  uint16_t w, h, stride, format;
};
// Makes an action record. Bit 31 of ref selects a local operation by list index, so 0x80000001 is
// local operation 1, while a plain 5 is global id 5. A count other than the default is written as
// given, so a record can claim more entries than were filled in.
std::vector<uint8_t> Action(uint32_t ref, std::vector<Io> const& ios, uint32_t count = 0xFFFFFFFF) {
  // Room for at least seven entries is kept, 152 + 84 x 7 = 740 bytes, with the entries not given
  // left zero.
  std::vector<uint8_t> r(152 + 84 * (ios.size() < 7 ? 7 : ios.size()));
  std::memcpy(r.data() + 4, &ref, 4);
  uint32_t const n = count == 0xFFFFFFFF ? static_cast<uint32_t>(ios.size()) : count;
  std::memcpy(r.data() + 144, &n, 4);
  for (unsigned j = 0; j < ios.size(); ++j) {
    uint8_t* io = r.data() + 152 + 84 * j;
    std::memcpy(io, &ios[j].mode, 4);
    std::memcpy(io + 4, &ios[j].offset, 4);
    uint16_t const g[4] = {ios[j].w, ios[j].h, ios[j].stride, ios[j].format};
    std::memcpy(io + 8, g, 8);
  }
  return r;
}

class Vio : public ::testing::Test {
 protected:
  // Also called by hand for each malformed case, so it has to rebuild everything from any earlier
  // state.
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // The old filter goes before its port is replaced: it holds a bare pointer to the port and
    // gives its lists back through it when destroyed.
    vio.reset();
    port = std::make_unique<Port>();
    vio = std::make_unique<CVioProcWendo>("Vio", port.get());
    port->Pool(0, 0, 2, 8192);
    port->Pool(1, 0, 1, 8192);
  }
  // Sends command 0: the context at byte 0, the list type at 8 (1 for operations, 0 for actions),
  // the size at 12 and the list's address at 16. Callers pass temporary lists that are gone when
  // the frame runs, so the filter must have its own copy by the time the command returns. A size
  // of 0 stands for the list's real length.
  unsigned long Load(unsigned long k, uint32_t type, std::vector<uint8_t> const& list, uint32_t size = 0) {
    uint8_t r[24] = {};
    uint64_t const kk = k, data = reinterpret_cast<uintptr_t>(list.data());
    uint32_t const s = size ? size : static_cast<uint32_t>(list.size());
    std::memcpy(r, &kk, 8);
    std::memcpy(r + 8, &type, 4);
    std::memcpy(r + 12, &s, 4);
    std::memcpy(r + 16, &data, 8);
    return vio->CmdProcessor(0, r, sizeof r);
  }
  // Sets a context up for a frame that runs whole. Call it before Started(), since SetEnable is
  // refused while streaming.
  void Ready(unsigned long k) {
    ASSERT_TRUE(vio->SetBlobSize(k, 256));
    ASSERT_TRUE(vio->SetReserveSize(k, 0, 0));
    ASSERT_TRUE(vio->SetEnable(k, 1));
    ASSERT_EQ(Load(k, 1, List({OpRecord(5), OpRecord(0xFFFFFFFF)})), 0u);
    ASSERT_EQ(Load(k, 0,
                   List({Action(5, {{0, 0, 64, 16, 0, 1}, {0, 0, 16, 4, 16, 1}}),
                         Action(0x80000001u, {{0x7FFFFFFF, 0, 0, 0, 0, 0}, {0x80000000u, 0, 8, 8, 0, 1}})})),
              0u);
  }
  struct Sent {
    Buf *image, *companion;
  };
  // Sends one frame directly into the filter, with a 1024-byte image plane. The extra data holds
  // the frame number at byte 0 and the plane level at byte 8; the other bytes stay zero.
  Sent Frame(unsigned long k, uint32_t frame = 7, uint8_t level = 0) {
    Sent s{port->Own(64 * 16), port->Own(4096)};
    s.companion->poolId = static_cast<long>(k * 31);  // the frame's host metadata
    CBuffer* b[2] = {C(s.image), C(s.companion)};
    uint8_t x[12] = {};
    std::memcpy(x, &frame, 4);
    x[8] = level;
    vio->BufferProcessor(k, 2, b, sizeof x, x);
    return s;
  }
  std::string Log() const { return yomble::testing::Captured(); }
  std::unique_ptr<Port> port;
  std::unique_ptr<CVioProcWendo> vio;
};

TEST_F(Vio, AFramesBlobReachesTheHostOnTheSinksVioInput) {
  CSyncSink sink("Sink", 2, port.get());
  // With a sink set, the port's Post both records the message and passes it to the sink, so the
  // test can look at each stage.
  port->sink = &sink;
  Ready(1);
  // The blob section's 256 bytes, the 2048 that the reserve gets on top of its 0, and 576 for the
  // 64-byte header and 512 bytes of parameters: 2880 in all.
  EXPECT_EQ(vio->GetOutputSize(1), 256u + 2048u + 576u);
  vio->Started();
  Sent s = Frame(1, 33);
  // Two actions, one at a time on alternate DMA managers.
  ASSERT_EQ(port->ops.size(), 2u);
  EXPECT_TRUE(port->ops[0].global);
  EXPECT_EQ(port->ops[0].index, 5u);
  EXPECT_EQ(port->ops[0].manager, 0u);
  EXPECT_EQ(port->ops[1].manager, 1u);
  EXPECT_FALSE(port->ops[1].global);
  ASSERT_EQ(port->ops[0].count, 2u);
  EXPECT_EQ(port->ops[0].dmas[0].address, s.image->address[0]);
  // The unused I/O entry of the second action is skipped.
  EXPECT_EQ(port->ops[1].count, 1u);
  EXPECT_EQ(port->traces, std::vector<uint32_t>{CVioProcWendo::kTraceInBuffer});
  // The blob: header, sections, parameters.
  auto const out = port->On(6);
  ASSERT_EQ(out.size(), 1u);
  Buf* blob = out[0].buffers[0];
  EXPECT_EQ(out[0].buffers[1], s.companion);
  uint32_t h[16];
  std::memcpy(h, blob->plane[0].data(), sizeof h);
  EXPECT_EQ(h[0], 1u);
  EXPECT_EQ(h[1], 33u);
  EXPECT_EQ(h[2], 4u);
  EXPECT_EQ(h[3], 2880u);
  // From here the header holds pairs of section offset and size, each section starting where the
  // last ends: 64 + 512 = 576, 576 + 256 = 832, and 832 + 2048 = 2880, the total in h[3].
  EXPECT_EQ(h[8], 64u);
  EXPECT_EQ(h[9], 512u);
  EXPECT_EQ(h[10], 576u);
  EXPECT_EQ(h[11], 256u);
  EXPECT_EQ(h[12], 832u);
  EXPECT_EQ(h[13], 2048u);
  // An entry's offset counts from the blob section, not from the blob's start, so offset 0 lands
  // at byte 576.
  EXPECT_EQ(port->ops[0].dmas[1].address, blob->address[0] + 576);
  uint32_t p[2];
  std::memcpy(p, blob->plane[0].data() + 64, 8);
  EXPECT_EQ(p[0], 6u);
  EXPECT_EQ(p[1], 0xFFFFFFFFu);
  // The sink hands the blob and its companion over on pin 1 x 8 + 6.
  sink.SignalProcessor();
  ASSERT_EQ(port->gives.size(), 1u);
  EXPECT_EQ(port->gives[0].input, 1u * CSyncSink::kInputs + 6);
  EXPECT_EQ(port->gives[0].buffers[0], blob);
  EXPECT_EQ(port->Held(), 0);
}

TEST_F(Vio, ParametersThresholdsAndTheDump) {
  Ready(0);
  // The parameter record has the context at byte 8, the frame rate at 12 and the threshold at 16.
  uint8_t r[20] = {};
  uint32_t const a[3] = {0, 30, 0x12345};
  std::memcpy(r + 8, a, 12);
  ASSERT_EQ(vio->CmdProcessor(1, r, sizeof r), 0u);
  // thresh 0xFFFFFFFF keeps the earlier value.
  uint32_t const b[3] = {0, 0xFFFFFFFF, 0xFFFFFFFF};
  std::memcpy(r + 8, b, 12);
  ASSERT_EQ(vio->CmdProcessor(1, r, sizeof r), 0u);
  EXPECT_EQ(vio->Context(0)->frameRate, 30u);
  EXPECT_EQ(vio->Context(0)->thresh, 0x12345u);
  ASSERT_TRUE(vio->SetReserveSize(0, 0, 4096));  // larger than the input plane
  Sent s = Frame(0);
  // The context's threshold replaces the record's own 100, cut to its low 16 bits: 0x12345 becomes
  // 0x2345. Both the threshold array and the copy inside the configuration must carry it.
  EXPECT_EQ(port->lastThresholds[0], 0x2345);
  EXPECT_EQ(port->lastConfigThreshold, 0x2345);
  auto const out = port->On(6);
  ASSERT_EQ(out.size(), 1u);
  uint32_t h[16];
  std::memcpy(h, out[0].buffers[0]->plane[0].data(), sizeof h);
  // The dump section comes after the reserve, at 2880. Its size is cut from the 4096 asked for to
  // the 1024 bytes the image plane holds.
  EXPECT_EQ(h[14], 576u + 256u + 2048u);
  EXPECT_EQ(h[15], 64u * 16u);  // the plane's size
  (void)s;
  EXPECT_EQ(port->Held(), 0);
}

TEST_F(Vio, EnablesInitialiseOnceAndOnlyWhileNotStreaming) {
  EXPECT_TRUE(vio->SetEnable(0, 1));
  EXPECT_TRUE(vio->SetEnable(3, 1));
  EXPECT_EQ(port->inits, 1);
  EXPECT_TRUE(vio->SetEnable(0, 0));
  // Context 3 is still enabled, so the engine stays up until the last context is disabled.
  EXPECT_EQ(port->deinits, 0);
  vio->Started();
  EXPECT_FALSE(vio->SetEnable(3, 0));
  vio->Stopped();
  EXPECT_TRUE(vio->SetEnable(3, 0));
  EXPECT_EQ(port->deinits, 1);
  EXPECT_FALSE(vio->Initialised());
  // Sizes: the reserve gets 2048 more, every size rounded up to 64.
  EXPECT_TRUE(vio->SetBlobSize(2, 100));
  // The reserve becomes 1 + 2048 = 2049, rounded to 2112; the dump's 65 rounds to 128.
  EXPECT_TRUE(vio->SetReserveSize(2, 1, 65));
  EXPECT_EQ(vio->Context(2)->blobSize, 128u);
  EXPECT_EQ(vio->Context(2)->reserveSize, 2112u);
  EXPECT_EQ(vio->Context(2)->dumpSize, 128u);
  EXPECT_FALSE(vio->SetBlobSize(8, 64));
  // Rounding this size up to 64 would wrap past 32 bits to 0, as would adding 2048 to 0xFFFFF800
  // below, so both are refused and the earlier sizes stay.
  EXPECT_FALSE(vio->SetBlobSize(2, 0xFFFFFFFF));
  EXPECT_FALSE(vio->SetReserveSize(2, 0xFFFFF800, 0));
  EXPECT_EQ(vio->Context(2)->blobSize, 128u);
  EXPECT_EQ(vio->GetOutputSize(9), 0u);
}

// The loads succeed even for malformed lists: their contents are checked when a frame uses them,
// and the frame is then dropped with a log line, no message and no buffer kept.
TEST_F(Vio, MalformedListsAndFramesSkipTheFrame) {
  struct Case {
    char const* name;
    std::vector<uint8_t> ops, actions;
    uint8_t level;
    bool silent;
    char const* log;
  };
  auto const ops = List({OpRecord(5)});
  std::vector<uint8_t> shortOp = ops;
  // The count and offset remain valid; only the record's last byte falls outside the list.
  shortOp.resize(shortOp.size() - 1);
  std::vector<uint8_t> manyOffsets = ops;
  uint32_t const many = 1000;
  std::memcpy(manyOffsets.data(), &many, 4);
  // Two of the cases miss by little: a blob DMA of 16 bytes at offset 250 ends at 266 of 256, and
  // an input of 64 x 17 needs 1088 of the image's 1024 bytes.
  Case const cases[] = {
      {"an operation record past its list", shortOp, List({Action(5, {{0, 0, 8, 8, 0, 1}})}), 0, false,
       "outside its list"},
      {"a count of records past the list", manyOffsets, List({Action(5, {{0, 0, 8, 8, 0, 1}})}), 0, false,
       "counts more records than it holds"},
      {"a global id past 255", List({OpRecord(300)}), List({Action(300, {{0, 0, 8, 8, 0, 1}})}), 0, false,
       "global operation 300"},
      {"eight I/O entries", ops, List({Action(5, {{0, 0, 8, 8, 0, 1}}, 8)}), 0, false, "with 8 I/O entries"},
      {"an action whose entries pass its list", ops, [] {
         auto a = Action(5, {{0, 0, 8, 8, 0, 1}}, 7);
         // Seven entries need 740 bytes, so the count is allowed but the list ends inside the
         // entries.
         a.resize(600);
         return List({a});
       }(), 0, false, "with 7 I/O entries"},
      {"a global operation not set up", ops, List({Action(6, {{0, 0, 8, 8, 0, 1}})}), 0, false,
       "global operation 6 not set up"},
      {"a local operation past the list", ops, List({Action(0x80000009u, {{0, 0, 8, 8, 0, 1}})}), 0, false,
       "local operation 9"},
      {"a blob DMA past the blob", ops, List({Action(5, {{0, 0, 8, 8, 0, 1}, {0, 250, 16, 1, 0, 1}})}), 0, false,
       "outside the blob section"},
      {"an input DMA past the image", ops, List({Action(5, {{0, 0, 64, 17, 0, 1}})}), 0, false,
       "does not fit plane 0"},
      {"a plane level of 4", ops, List({Action(5, {{0, 0, 8, 8, 0, 1}})}), 4, false, "plane level 4"},
      {"a silent engine", ops, List({Action(5, {{0, 0, 8, 8, 0, 1}})}), 0, true, "did not complete within 100 ms"},
  };
  for (auto const& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    ASSERT_TRUE(vio->SetBlobSize(0, 256));
    ASSERT_TRUE(vio->SetReserveSize(0, 0, 0));
    ASSERT_TRUE(vio->SetEnable(0, 1));
    ASSERT_EQ(Load(0, 1, c.ops), 0u);
    ASSERT_EQ(Load(0, 0, c.actions), 0u);
    // A silent engine moves the port's clock on by the wait's length, so the timeout passes
    // without real waiting.
    port->silent = c.silent;
    Frame(0, 1, c.level);
    EXPECT_TRUE(port->On(6).empty());
    EXPECT_NE(Log().find(c.log), std::string::npos) << Log();
    EXPECT_EQ(port->Held(), 0);
  }
}

// Each step supplies what the previous frame lacked, so the next check is reached: the lists, the
// blob size, an output buffer, and then one large enough.
TEST_F(Vio, FramesBeforeTheSetUpAndMalformedCommands) {
  ASSERT_TRUE(vio->SetEnable(0, 1));
  Frame(0);
  EXPECT_NE(Log().find("pOpListHdr[0]: 0, pActionListHdr[0]: 0, not set up yet!!!"), std::string::npos);
  ASSERT_EQ(Load(0, 1, List({OpRecord(5)})), 0u);
  ASSERT_EQ(Load(0, 0, List({Action(5, {{0, 0, 8, 8, 0, 1}})})), 0u);
  Frame(0);
  EXPECT_NE(Log().find("blobSize[0]: 0, not set up yet!!!"), std::string::npos);
  ASSERT_TRUE(vio->SetBlobSize(0, 64));
  port->pools.clear();
  Frame(0);
  EXPECT_NE(Log().find("Can't get VIO out buffer[0]"), std::string::npos);
  // A blob larger than the output buffer.
  ASSERT_TRUE(vio->SetBlobSize(0, 4096));
  port->Pool(0, 0, 1, 1024);
  Frame(0);
  EXPECT_NE(Log().find("below the blob's"), std::string::npos);
  EXPECT_TRUE(port->On(6).empty());
  EXPECT_EQ(port->Held(), 0);
  // Commands.
  std::vector<uint8_t> l = List({OpRecord(1)});
  EXPECT_EQ(Load(8, 1, l), CVioProcWendo::kRefused);
  EXPECT_EQ(Load(0, 2, l), CVioProcWendo::kRefused);
  // The list is far shorter than the size claimed, so the refusal must come before anything is
  // copied from it.
  EXPECT_EQ(Load(0, 1, l, CVioProcWendo::kMaxList + 1), CVioProcWendo::kRefused);
  EXPECT_EQ(Load(0, 1, l, 3), CVioProcWendo::kRefused);
  uint8_t r[8] = {};
  EXPECT_EQ(vio->CmdProcessor(0, r, sizeof r), CVioProcWendo::kRefused);
  EXPECT_EQ(vio->CmdProcessor(3, r, sizeof r), CVioProcWendo::kRefused);
  EXPECT_EQ(vio->CmdProcessor(2, r, sizeof r), 0u);
  uint8_t p[20] = {};
  uint32_t const bad[3] = {8, 1, 1};
  std::memcpy(p + 8, bad, 12);
  EXPECT_EQ(vio->CmdProcessor(1, p, sizeof p), CVioProcWendo::kRefused);
  // A list loaded again replaces the earlier one.
  int const live = port->sharedLive;
  port->allocTags.clear();
  ASSERT_EQ(Load(0, 1, l), 0u);
  ASSERT_EQ(Load(0, 0, l), 0u);
  EXPECT_EQ(port->sharedLive, live);
  // Operation lists live under the tag 0x4F50, action lists under 0x414354,
  // and each goes back under its own.
  EXPECT_EQ(port->allocTags, (std::vector<uint32_t>{0x4F50, 0x414354}));
  // The filter is destroyed here, while the port is still alive, so that its freed lists can be
  // counted.
  vio.reset();
  EXPECT_EQ(port->sharedLive, 0);
  EXPECT_EQ(port->tagMismatches, 0);
}

}  // namespace
