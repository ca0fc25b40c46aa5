// The synchronised output sink over a buffer world with retain counts,
// release hooks and host pool ids: frames kept together across inputs and
// handed to the host in arrival order once nobody else holds them, the
// pass-through inputs, the full queue, the host-metadata checksum, the
// channel stop, and malformed inputs and host metadata.
#include "camera/sync_sink.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camera/linear_allocator.h"
#include "capture.h"

namespace {

struct SBuf {
  int32_t retain = 1;
  long poolId = 0;
  std::vector<uint8_t> plane;
  ISinkBuffers::Hook hook = nullptr;
  void* ctx = nullptr;
};
SBuf* S(CBuffer* b) { return reinterpret_cast<SBuf*>(b); }
CBuffer* C(SBuf* b) { return reinterpret_cast<CBuffer*>(b); }

struct Give {
  uint64_t input;
  std::vector<SBuf*> buffers;
  uint64_t extraLength;
};

class Host : public ISinkBuffers {
 public:
  std::vector<std::unique_ptr<SBuf>> all;
  std::vector<Give> gives;
  int wakes = 0;
  uint64_t now = 6000;
  SBuf* Make(long poolId, uint64_t planeBytes = 0) {
    all.push_back(std::make_unique<SBuf>());
    all.back()->poolId = poolId;
    all.back()->plane.resize(planeBytes);
    return all.back().get();
  }
  int32_t GetRetain(CBuffer* b) override { return S(b)->retain; }
  void Retain(CBuffer* b) override { ++S(b)->retain; }
  void Release(CBuffer* b) override {
    --S(b)->retain;
    if (S(b)->hook) S(b)->hook(S(b)->ctx, b);
  }
  void HookSet(CBuffer* b, Hook h, void* c) override {
    S(b)->hook = h;
    S(b)->ctx = c;
  }
  void* HookContext(CBuffer* b) override { return S(b)->ctx; }
  long HostPoolId(CBuffer* b) override { return S(b)->poolId; }
  uint8_t* Plane0(CBuffer* b, uint64_t* size) override {
    *size = S(b)->plane.size();
    return S(b)->plane.empty() ? nullptr : S(b)->plane.data();
  }
  int GiveAccessToHost(uint64_t input, unsigned long count, CBuffer* const* b, uint64_t extraLength,
                       void const*) override {
    Give g{input, {}, extraLength};
    for (unsigned long i = 0; i < count; ++i) g.buffers.push_back(S(b[i]));
    gives.push_back(g);
    return 0;
  }
  uint64_t TimeCode() override { return now; }
  void Wake() override { ++wakes; }
  bool FaceSourceMaster(unsigned long ch, unsigned long* master) override {
    if (ch != faceChannel) return false;
    *master = faceMaster;
    return true;
  }
  unsigned long faceChannel = 99, faceMaster = 0;
};

// Host metadata with its main section at 256 (length 64) and the
// checksum record at 224.
void HostMeta(SBuf* b, uint32_t frame) {
  b->plane.assign(1024, 0);
  uint32_t const s = 256, c = 224;
  std::memcpy(b->plane.data() + 12, &frame, 4);
  std::memcpy(b->plane.data() + 20, &s, 4);
  std::memcpy(b->plane.data() + 208, &c, 4);
  uint16_t const len = 64;
  std::memcpy(b->plane.data() + c + 2, &len, 2);
  for (int i = 0; i < 64; ++i) b->plane[s + i] = static_cast<uint8_t>(i * 3 + frame);
}
uint16_t Crc(SBuf* b) {
  uint16_t v;
  std::memcpy(&v, b->plane.data() + 224, 2);
  return v;
}
uint16_t Expected(SBuf* b) {
  uint32_t w[16];
  std::memcpy(w, b->plane.data() + 256, 64);
  return static_cast<uint16_t>(CRC16Truncated(w, 64, 512));
}

class SyncSink : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  // A message on (channel, position): the message's own references go to
  // the sink.
  void Post(unsigned long ch, unsigned pos, std::vector<SBuf*> bufs, uint64_t extraLength = 0) {
    std::vector<CBuffer*> b;
    for (SBuf* s : bufs) b.push_back(C(s));
    uint8_t extra[64] = {};
    sink.BufferProcessor(ch * 8 + pos, b.size(), b.data(), extraLength, extra);
  }
  // The sink is woken by the last foreign release.
  void Wake() {
    if (host.wakes) {
      host.wakes = 0;
      sink.SignalProcessor();
    }
  }
  Host host;
  CSyncSink sink{"Sink", 2, &host};
};

TEST_F(SyncSink, AFrameGoesToTheHostOnceNobodyElseHoldsIt) {
  // The frame history's host metadata (kind 0) creates the record on input
  // 3; the flow's scaler buffer (kind 1) joins it on input 0 through the
  // host metadata; the algorithm control still holds the host metadata.
  SBuf* meta = host.Make(0 * 31 + 0);
  HostMeta(meta, 7);
  SBuf* bes = host.Make(0 * 31 + 1);
  meta->retain = 2;  // the message's and the algorithm control's
  Post(0, 3, {meta});
  EXPECT_EQ(sink.Queued(0), 1u);
  ++meta->retain;  // the flow's output message carries it again
  Post(0, 0, {bes, meta}, 40);
  EXPECT_EQ(sink.Queued(0), 1u);
  EXPECT_TRUE(host.gives.empty());
  // The algorithm control lets go: the hook wakes the sink.
  host.Release(C(meta));
  Wake();
  ASSERT_EQ(host.gives.size(), 1u);
  // The record is the one input 3 created: its input and its message's
  // (empty) extra data.
  EXPECT_EQ(host.gives[0].input, 3u);
  EXPECT_EQ(host.gives[0].extraLength, 0u);
  ASSERT_EQ(host.gives[0].buffers.size(), 2u);
  EXPECT_EQ(host.gives[0].buffers[0], meta);
  EXPECT_EQ(host.gives[0].buffers[1], bes);
  EXPECT_EQ(Crc(meta), Expected(meta));
  EXPECT_NE(Crc(meta), 0u);
  EXPECT_EQ(meta->retain, 0);
  EXPECT_EQ(bes->retain, 0);
  EXPECT_EQ(meta->hook, nullptr);
  EXPECT_EQ(sink.Queued(0), 0u);
}

TEST_F(SyncSink, AHeldFrameKeepsLaterFramesOfItsChannelWaiting) {
  SBuf* a = host.Make(1);
  SBuf* b = host.Make(1);
  SBuf* other = host.Make(31 + 1);  // channel 1 is not held back
  a->retain = 2;
  Post(0, 0, {a});
  // Another holder keeps it: the hook does not wake the sink.
  EXPECT_EQ(host.wakes, 0);
  Post(0, 0, {b});
  Post(1, 0, {other});
  ASSERT_EQ(host.gives.size(), 1u);
  EXPECT_EQ(host.gives[0].buffers[0], other);
  EXPECT_EQ(sink.Queued(0), 2u);
  // The last foreign release, leaving the record's reference alone, does.
  host.wakes = 0;
  host.Release(C(a));
  EXPECT_EQ(host.wakes, 1);
  Wake();
  ASSERT_EQ(host.gives.size(), 3u);
  EXPECT_EQ(host.gives[1].buffers[0], a);
  EXPECT_EQ(host.gives[2].buffers[0], b);
}

// A frame's record holds all 14 buffers a message can bring; the
// information line's water mark counts the most records held at once.
TEST_F(SyncSink, ARecordHoldsAMessagesFourteenBuffersAndTheWaterMarkCountsRecords) {
  std::vector<SBuf*> all;
  for (int i = 0; i < 14; ++i) all.push_back(host.Make(1));
  all[13]->retain = 2;  // held elsewhere: the record waits
  Post(0, 0, all);
  for (int i = 0; i < 2; ++i) {
    SBuf* later = host.Make(1);
    Post(0, 0, {later});
  }
  yomble::testing::Clear();
  sink.Info();
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("ch=0 SyncBufQSize=3, waterMark=3,drops=0\n  SyncBufQ Head: buffers=14\n    ID=1, RetainCnt=1\n"),
            std::string::npos)
      << log;
  host.Release(C(all[13]));
  Wake();
  ASSERT_EQ(host.gives.size(), 3u);
  ASSERT_EQ(host.gives[0].buffers.size(), 14u);
  EXPECT_EQ(host.gives[0].buffers[13], all[13]);
}

TEST_F(SyncSink, TheFifteenthRecordDropsTheOldest) {
  sink.dbgLevel = 10;  // the full queue's ERR line
  std::vector<SBuf*> held;
  for (int i = 0; i < 15; ++i) {
    SBuf* s = host.Make(1);
    s->retain = 2;
    held.push_back(s);
    Post(0, 0, {s});
  }
  EXPECT_EQ(sink.Queued(0), 14u);
  EXPECT_EQ(sink.WaterMark(0), 14u);
  EXPECT_EQ(sink.Drops(0), 1u);
  EXPECT_TRUE(host.gives.empty());
  // The dropped frame's buffer goes back without reaching the host.
  EXPECT_EQ(held[0]->retain, 1);
  EXPECT_EQ(held[0]->hook, nullptr);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("ERR: sync buffer for ch=0 is full!!\nch=0 SyncBufQSize=14\n  SyncBufQ Head: buffers=1 are dropped to "
                     "avoid out-of-order delivery\n    ID=1, RetainCnt=2\n"),
            std::string::npos)
      << log;
}

TEST_F(SyncSink, WhatTheHostDoesNotGet) {
  // A record of host metadata alone; a buffer of a pool without a host id.
  SBuf* meta = host.Make(0);
  HostMeta(meta, 1);
  SBuf* local = host.Make(-1);
  Post(0, 3, {meta});
  Post(0, 0, {local});
  EXPECT_TRUE(host.gives.empty());
  EXPECT_EQ(meta->retain, 0);
  EXPECT_EQ(local->retain, 0);
  EXPECT_EQ(sink.Queued(0), 0u);
}

TEST_F(SyncSink, PassThroughInputsGoAtOnce) {
  SBuf* blocker = host.Make(1);
  blocker->retain = 2;
  Post(0, 0, {blocker});
  for (unsigned pos : {1u, 4u, 5u, 7u}) {
    SBuf* s = host.Make(2);
    Post(0, pos, {s});
    ASSERT_FALSE(host.gives.empty());
    EXPECT_EQ(host.gives.back().input, pos);
    EXPECT_EQ(s->retain, 0);
  }
  EXPECT_EQ(host.gives.size(), 4u);
  EXPECT_EQ(sink.Queued(0), 1u);
  // Host metadata passing through gets its checksum fixed; channel 1's last
  // input is input 15.
  SBuf* meta = host.Make(1 * 31 + 0);
  HostMeta(meta, 3);
  Post(1, 7, {meta});
  ASSERT_EQ(host.gives.size(), 5u);
  EXPECT_EQ(host.gives.back().input, 15u);
  EXPECT_EQ(Crc(meta), Expected(meta));
}

// A sink serves at most four channels: the fourth's inputs work, a fifth's
// buffers are released.
TEST_F(SyncSink, ASinkServesFourChannelsAtMost) {
  CSyncSink wide{"Sink", 5, &host};
  SBuf* fourth = host.Make(3 * 31 + 2);
  SBuf* fifth = host.Make(4 * 31 + 2);
  CBuffer* b[1] = {C(fourth)};
  wide.BufferProcessor(3 * 8 + 1, 1, b, 0, nullptr);
  ASSERT_EQ(host.gives.size(), 1u);
  EXPECT_EQ(host.gives[0].input, 25u);
  b[0] = C(fifth);
  wide.BufferProcessor(4 * 8 + 1, 1, b, 0, nullptr);
  EXPECT_EQ(host.gives.size(), 1u);
  EXPECT_EQ(fifth->retain, 0);
}

TEST_F(SyncSink, AChannelStopHandsEverythingOverInOrder) {
  std::vector<SBuf*> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(host.Make(1));
    held.back()->retain = 2;
    Post(0, 0, {held.back()});
  }
  sink.ChannelStopped(0);
  ASSERT_EQ(host.gives.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(host.gives[i].buffers[0], held[i]);
  EXPECT_EQ(sink.Queued(0), 0u);
}

// A channel that takes its faces through its master: its stop lets go of
// the master's records made of its own buffers, which stay queued empty;
// the master's own records are left alone.
TEST_F(SyncSink, AFaceSourceChannelsStopEmptiesItsRecordsOnTheMaster) {
  host.faceChannel = 1;
  host.faceMaster = 0;
  SBuf* mine = host.Make(1 * 31 + 1);
  SBuf* masters = host.Make(0 * 31 + 1);
  mine->retain = 2;
  masters->retain = 2;
  Post(0, 0, {mine});
  Post(0, 0, {masters});
  ASSERT_EQ(sink.Queued(0), 2u);
  sink.ChannelStopped(1);
  EXPECT_EQ(sink.Queued(0), 2u);
  EXPECT_EQ(mine->retain, 1);  // its other holder's only
  EXPECT_EQ(mine->hook, nullptr);
  EXPECT_EQ(masters->retain, 2);
  EXPECT_TRUE(host.gives.empty());
  yomble::testing::Clear();
  sink.Info();
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("ch=0 SyncBufQSize=2, waterMark=2,drops=0\n  SyncBufQ Head: buffers=0\nch=1 SyncBufQSize=0"),
            std::string::npos)
      << log;
  // The emptied record is handed over (to nobody) as it reaches the head;
  // the master's own frame then goes when its holder lets go.
  host.Release(C(masters));
  Wake();
  ASSERT_EQ(host.gives.size(), 1u);
  EXPECT_EQ(host.gives[0].buffers[0], masters);
  EXPECT_EQ(sink.Queued(0), 0u);
  // Without the board setting a stop touches no other channel's records.
  host.faceChannel = 99;
  SBuf* other = host.Make(1 * 31 + 1);
  other->retain = 2;
  Post(0, 0, {other});
  sink.ChannelStopped(1);
  EXPECT_EQ(other->retain, 2);
  EXPECT_EQ(sink.Queued(0), 1u);
}

// The task's stop hands every record of every channel to the host, a
// face-source channel's buffers on its master's queue too.
TEST_F(SyncSink, TheTaskStopHandsOverEveryRecordOfEveryChannel) {
  host.faceChannel = 0;
  host.faceMaster = 1;
  SBuf* own = host.Make(0 * 31 + 1);
  SBuf* onMaster = host.Make(0 * 31 + 1);
  SBuf* masters = host.Make(1 * 31 + 1);
  for (SBuf* b : {own, onMaster, masters}) b->retain = 2;
  Post(0, 0, {own});
  Post(1, 0, {onMaster});
  Post(1, 0, {masters});
  sink.Stopped();
  ASSERT_EQ(host.gives.size(), 3u);
  EXPECT_EQ(host.gives[0].buffers[0], own);
  EXPECT_EQ(host.gives[1].buffers[0], onMaster);
  EXPECT_EQ(host.gives[1].input, 8u);
  EXPECT_EQ(host.gives[2].buffers[0], masters);
  EXPECT_EQ(sink.Queued(0), 0u);
  EXPECT_EQ(sink.Queued(1), 0u);
  for (SBuf* b : {own, onMaster, masters}) {
    EXPECT_EQ(b->retain, 1);
    EXPECT_EQ(b->hook, nullptr);
  }
}

// The "SINK:" line at debug level above 20: the host metadata's kind, its
// channel (main-section byte 458), frame numbers, latency from the block's
// time code and cadence since the channel's last output, every interval
// (main-section word 12's high bytes) frames.
TEST_F(SyncSink, TheTimingLineOfAnOutput) {
  sink.dbgLevel = 21;
  auto frame = [&](uint32_t number, uint64_t now, uint32_t stamp, int kind = 0, uint32_t interval = 2u << 8,
                   uint32_t mainFrame = 0) {
    SBuf* meta = host.Make(0 * 31 + kind);
    HostMeta(meta, number);
    meta->plane.resize(1024);
    uint32_t const word504 = mainFrame;
    uint16_t const channel = 1;
    std::memcpy(meta->plane.data() + 4, &stamp, 4);
    std::memcpy(meta->plane.data() + 256 + 48, &interval, 4);
    std::memcpy(meta->plane.data() + 256 + 458, &channel, 2);
    std::memcpy(meta->plane.data() + 256 + 504, &word504, 4);
    SBuf* bes = host.Make(0 * 31 + 1);
    host.now = now;
    Post(0, 3, {meta, bes});
  };
  frame(2, 6600, 600);
  frame(3, 7200, 1200);
  frame(4, 7800, 1200);
  std::string const log = yomble::testing::Snapshot();
  EXPECT_NE(log.find("SINK: ID=0, ch=1, frame=2,2, latency=1000 (us), cadence=0 (us)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("frame=3,3"), std::string::npos);
  EXPECT_NE(log.find("SINK: ID=0, ch=1, frame=4,4, latency=1100 (us), cadence=100 (us)\n"), std::string::npos) << log;
  EXPECT_EQ(host.gives.size(), 3u);
  // Kinds 8 and 28 are timed as well; another kind is not (nor does it
  // count for the next output's cadence).
  frame(6, 8400, 1200, 28);
  frame(8, 9000, 1200, 8);
  frame(10, 9600, 1200, 27);
  frame(12, 10200, 1200, 8);
  std::string const more = yomble::testing::Snapshot();
  EXPECT_NE(more.find("SINK: ID=28, ch=1, frame=6,6, latency=1200 (us), cadence=100 (us)\n"), std::string::npos)
      << more;
  EXPECT_NE(more.find("SINK: ID=8, ch=1, frame=8,8, latency=1300 (us), cadence=100 (us)\n"), std::string::npos)
      << more;
  EXPECT_EQ(more.find("frame=10,10"), std::string::npos) << more;
  EXPECT_NE(more.find("SINK: ID=8, ch=1, frame=12,12, latency=1500 (us), cadence=200 (us)\n"), std::string::npos)
      << more;
  EXPECT_EQ(host.gives.size(), 7u);
  // An interval of 0 times frame 0 only.
  frame(5, 10800, 1200, 0, 0);
  frame(0, 11400, 1200, 0, 0);
  std::string const zero = yomble::testing::Snapshot();
  EXPECT_EQ(zero.find("frame=5,5"), std::string::npos) << zero;
  EXPECT_NE(zero.find("SINK: ID=0, ch=1, frame=0,0, latency=1700 (us), cadence=100 (us)\n"), std::string::npos) << zero;
  // The main section's frame number (word 504's low 24 bits) comes first.
  frame(9, 12000, 1200, 0, 2u << 8, 0x0A000008);
  std::string const main = yomble::testing::Snapshot();
  EXPECT_NE(main.find("SINK: ID=0, ch=1, frame=9,8, latency=1800 (us), cadence=100 (us)\n"), std::string::npos) << main;
}

TEST_F(SyncSink, MalformedInputsAndHostMetadataAreSafe) {
  // An input past the channels: released, nothing given.
  SBuf* stray = host.Make(1);
  Post(2, 0, {stray});
  EXPECT_EQ(stray->retain, 0);
  // A hook that is not the sink's: the buffer starts its own record.
  SBuf* foreign = host.Make(1);
  int marker = 0;
  foreign->ctx = &marker;
  foreign->retain = 2;
  Post(0, 0, {foreign});
  EXPECT_EQ(sink.Queued(0), 1u);
  EXPECT_NE(foreign->ctx, &marker);  // the sink's own hook now
  host.Release(C(foreign));
  Wake();
  ASSERT_EQ(host.gives.size(), 1u);
  // Extra data longer than 40 bytes is cut to 40.
  SBuf* e = host.Make(1);
  Post(0, 0, {e}, 400);
  ASSERT_EQ(host.gives.size(), 2u);
  EXPECT_EQ(host.gives[1].extraLength, 40u);
  // Host metadata whose offsets or length leave the plane: nothing written.
  struct Case {
    char const* what;
    uint32_t s, c;
    uint16_t length;
    uint64_t plane;
  } const cases[] = {
      {"section past the plane", 4000, 224, 64, 1024},
      {"checksum past the plane", 256, 1022, 64, 1024},
      {"length past the plane", 256, 224, 1000, 1024},
      {"length 0", 256, 224, 0, 1024},
      {"plane shorter than the header", 256, 224, 64, 100},
      {"no plane", 256, 224, 64, 0},
  };
  for (Case const& k : cases) {
    SBuf* m = host.Make(0);
    HostMeta(m, 3);
    std::memcpy(m->plane.data() + 20, &k.s, 4);
    std::memcpy(m->plane.data() + 208, &k.c, 4);
    if (k.c + 4 <= m->plane.size()) std::memcpy(m->plane.data() + k.c + 2, &k.length, 2);
    std::vector<uint8_t> before = m->plane;
    m->plane.resize(k.plane);
    before.resize(k.plane);
    EXPECT_FALSE(sink.FixChecksum(C(m))) << k.what;
    EXPECT_EQ(m->plane, before) << k.what;
    SBuf* x = host.Make(1);
    Post(0, 0, {x, m});  // handed over with it: no crash, nothing lost
    EXPECT_EQ(m->retain, 0) << k.what;
  }
}

// The checksum covers at most the first 512 bytes of the main section (128
// words exclusive-ORed and folded to 16 bits): a word past them changes
// nothing, the last word inside them does.
TEST_F(SyncSink, TheChecksumCoversTheFirst512BytesOfALongMainSection) {
  SBuf* m = host.Make(0);
  HostMeta(m, 2);
  uint16_t const len = 600;
  std::memcpy(m->plane.data() + 224 + 2, &len, 2);
  for (uint32_t k = 0; k < 150; ++k) {
    uint32_t const w = 0x01010101u * (k + 1) ^ (k << 20);
    std::memcpy(m->plane.data() + 256 + 4 * k, &w, 4);
  }
  auto fold = [m] {
    uint32_t x = 0;
    for (uint32_t k = 0; k < 128; ++k) {
      uint32_t w;
      std::memcpy(&w, m->plane.data() + 256 + 4 * k, 4);
      x ^= w;
    }
    return static_cast<uint16_t>((x ^ (x >> 16)) & 0xFFFF);
  };
  ASSERT_TRUE(sink.FixChecksum(C(m)));
  uint16_t const first = Crc(m);
  EXPECT_EQ(first, fold());
  m->plane[256 + 512] ^= 0x5A;  // word 128: outside
  ASSERT_TRUE(sink.FixChecksum(C(m)));
  EXPECT_EQ(Crc(m), first);
  m->plane[256 + 508] ^= 0x5A;  // word 127: inside
  ASSERT_TRUE(sink.FixChecksum(C(m)));
  EXPECT_EQ(Crc(m), fold());
  EXPECT_NE(Crc(m), first);
}

}  // namespace
