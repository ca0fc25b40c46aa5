// The host metadata of a frame: the first frame's input words, the colour
// section's gains and curve, the lux and still bytes, the processing
// rectangle, the vision word by aspect, a table far past any block refused;
// blocks with sections missing or lying; the paired cameras' module table
// and the pair's gathering; the finger-occlusion result; the clock requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "algo_world.h"
#include "camera/fakes/time_machine_out.h"
#include "camera/proc_window_service.h"

namespace {

using algo_testing::World;

// A block with the sections at the given offsets (0: absent).
struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(size_t size = 65536) : bytes(size, 0) {}
  void Section(unsigned k, uint32_t offset) { std::memcpy(&bytes[AlgoHostSection(k)], &offset, 4); }
  template <class T>
  T At(uint32_t offset) const {
    T v;
    std::memcpy(&v, &bytes[offset], sizeof v);
    return v;
  }
  hostmeta::CHostMetaView View() { return hostmeta::CHostMetaView(bytes.data(), bytes.size()); }
};

// Sections 0-9, 19, 27, 30, 32, 34, 54, 58, each with room for its fields.
struct FullBlock : Block {
  static constexpr uint32_t S0 = 272, S1 = 1040, S2 = 5440, S3 = 10752, S4 = 14464, S5 = 15360, S6 = 15424,
                            S7 = 15488, S8 = 16000, S9 = 16768, S19 = 17024, S27 = 53248, S30 = 53504, S32 = 53632,
                            S34 = 53696, S54 = 54976, S58 = 55040;
  FullBlock() {
    uint32_t const at[][2] = {{0, S0},  {1, S1},   {2, S2},   {3, S3},   {4, S4},   {5, S5},
                              {6, S6},  {7, S7},   {8, S8},   {9, S9},   {19, S19}, {27, S27},
                              {30, S30}, {32, S32}, {34, S34}, {54, S54}, {58, S58}};
    for (auto const& a : at) Section(a[0], a[1]);
  }
};

class CameraAlgoHostMeta : public algo_testing::KernelTest {};

sAlgoHostMetaSource Source() {
  sAlgoHostMetaSource m{};
  for (uint32_t i = 0; i < 11; ++i) m.inputInfo[i] = 100 + i;
  m.hrOn = 1;
  m.levelsA[0] = 11, m.levelsA[1] = 12, m.levelsA[3] = 14;
  m.wbGains[0] = 21, m.wbGains[1] = 22, m.wbGains[3] = 24;
  m.ccm[0] = 4096, m.ccm[8] = -7;
  m.timingWords[0] = 77;
  m.motionData[0] = 0.5f;
  m.motionData[3] = 0.25f;
  uint16_t const count = 9;
  std::memcpy(&m.motionData[9], &count, 2);
  return m;
}

TEST_F(CameraAlgoHostMeta, TheFirstFramesFieldsOfTheBlock) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoControlChDescr& d = *w.D(1);
    d.host.gainReport[0] = 0xABCD1234;
    d.host.gainReport[1] = 0x10200;
    d.host.gainReport[2] = 0x3300;
    d.host.luxLevel = 321;
    d.host.luxScaleSet = 1;
    d.clr.luxSuspended[2] = 1;
    FullBlock b;
    std::memset(&b.bytes[FullBlock::S8 + 36], 0xAA, 514);  // a curve left by someone
    std::memset(&b.bytes[FullBlock::S0 + 716], 0xAA, 32);
    sAlgoHostMetaSource const m = Source();
    sAlgoSizeMeta sm{};
    sm.frame = 1;
    w.algo->UpdateHostMetaData(1, m, sm, b.View(), 1, 1, true);
    // The input words, once.
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 428), 100u);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 424), 101u);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 420), 102u);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 464), 103u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 456), 104u);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 616), 110u);
    // Colour: the gain report, no gamma (bypassed): zeros over the old curve.
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S8 + 0), 0xABCD1234u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S8 + 4), 0x0200u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S8 + 550), 0x3300u);
    for (uint32_t i = 0; i < 514; ++i) ASSERT_EQ(b.bytes[FullBlock::S8 + 36 + i], 0) << i;
    // HR, lux, still.
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S54 + 2), 1u);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S1 + 4108), 321u);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S1 + 4112), 1u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S1 + 4122), 1u);
    EXPECT_EQ(b.bytes[FullBlock::S1 + 4188], 0);
    // The processing rectangle only for colour outputs 2 and 3.
    for (uint32_t i = 0; i < 8; ++i) ASSERT_EQ(b.bytes[FullBlock::S0 + 716 + i], 0) << i;
    // The raw section: levels, gains from the frame (manual mode 0), matrix.
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S7 + 88), 11u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S7 + 92), 14u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S7 + 120), 24u);
    EXPECT_EQ(b.At<int16_t>(FullBlock::S7 + 110), -7);
    EXPECT_EQ(b.bytes[FullBlock::S7 + 128], 1);  // HR on, not pass type 1
    // The knobs and the zero bias as the commands left them (defaults here).
    EXPECT_EQ(b.bytes[FullBlock::S7 + 66], 128);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S7 + 168), 8448u);
    EXPECT_EQ(b.bytes[FullBlock::S9 + 162], 128);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S4 + 148), 77u);
    // Motion: the first x 1000, the others x 10^6, the count.
    EXPECT_EQ(b.At<int32_t>(FullBlock::S30 + 20), 500);
    EXPECT_EQ(b.At<int32_t>(FullBlock::S30 + 76), 250000);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S30 + 60), 9u);
    // The keypoint section's fixed words.
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S27 + 0), 1u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S27 + 158), 4u);
    // The vision table far past any block is refused, nothing written past it.
    EXPECT_NE(b.View().Section(AlgoHostSection(32)), nullptr);
    // A second frame leaves the input words.
    sAlgoHostMetaSource m2 = m;
    m2.inputInfo[0] = 999;
    w.algo->UpdateHostMetaData(1, m2, sm, b.View(), 1, 2, true);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 428), 100u);

    // A still with colour output 3: the rectangle moved by the crop, the
    // crop's shift, the still byte; the crops by processing mode 2.
    d.isStill = 1;
    d.host.camProcMode = 2;
    sm.clrOutMode = 3;
    sm.cropRect = {100, 200, 2000, 1500};
    d.sizes.procRect = {10, 20, 300, 400};
    d.sizes.stillCropShift = {5, 6, 1990, 1490};
    w.algo->UpdateHostMetaData(1, m, sm, b.View(), 2, 3, true);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 716), 110u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 718), 220u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 728), 300u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 744), 1990u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 732), 105u);
    EXPECT_EQ(b.bytes[FullBlock::S1 + 4188], 1);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 652), 100u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 682), 1500u);
    EXPECT_EQ(b.At<uint16_t>(FullBlock::S0 + 408), 2000u);  // a still's crop size
    EXPECT_EQ(b.bytes[FullBlock::S7 + 243], 1);              // the kind
    w.Destroy();
  });
}

TEST_F(CameraAlgoHostMeta, VisionWordByAspectAndBlocksWithSectionsMissingOrLying) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(1));
    sAlgoControlChDescr& d = *w.D(0);
    d.host.visionReport[0] = 7, d.host.visionReport[1] = 1, d.host.visionReport[2] = 2;
    d.host.gainReport[0] = 55;
    d.host.visionTableValid = 1;
    std::memset(d.host.visionTable, 0x5A, sizeof d.host.visionTable);
    struct Case {
      uint16_t w, h, word;
    } const aspect[] = {{1400, 1000, 1}, {1401, 1000, 2}, {1920, 1080, 2}, {640, 480, 1}};
    for (Case const& c : aspect) {
      FullBlock b;
      d.bes.outW[0] = c.w, d.bes.outH[0] = c.h;
      w.algo->UpdateHostMetaData(0, sAlgoHostMetaSource{}, sAlgoSizeMeta{}, b.View(), 1, 1, false);
      EXPECT_EQ(b.At<uint16_t>(FullBlock::S32 + 0), 7u);
      EXPECT_EQ(b.At<uint16_t>(FullBlock::S32 + 2), c.word) << c.w << "x" << c.h;
    }
    // Without section 7 the block still gets sections 0, 1 and 8; a vision
    // table 1437700 bytes into its section is refused (the block is smaller).
    FullBlock b;
    b.Section(7, 0);
    hostmeta::CHostMetaView const v = b.View();
    sAlgoHostMetaSource m = Source();
    w.algo->UpdateHostMetaData(0, m, sAlgoSizeMeta{}, v, 1, 1, true);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 428), 100u);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S8 + 0), 55u);
    EXPECT_EQ(b.bytes[FullBlock::S1 + 4188], 0);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S1 + 4108), 0u);
    for (uint32_t i = FullBlock::S7; i < FullBlock::S8; ++i) ASSERT_EQ(b.bytes[i], 0) << i;
    EXPECT_NE(v.Refused() & hostmeta::SectionBit(AlgoHostSection(32)), 0u);
    // Lying blocks: sections past the end, misaligned, overlapping the
    // directory, a block shorter than its directory: nothing is written
    // outside the block (the sanitizer would see it) and nothing crashes.
    struct Lie {
      char const* what;
      size_t size;
      uint32_t offset;
    } const lies[] = {{"past the end", 4096, 0xFFFFFFF0u}, {"misaligned", 65536, 1027},
                      {"in the directory", 65536, 8},      {"at the very end", 4096, 4092},
                      {"a block without a directory", 64, 256}};
    for (Lie const& l : lies) {
      Block lie(l.size);
      if (l.size >= hostmeta::kDirectoryEnd)
        for (unsigned k : {0u, 1u, 2u, 3u, 4u, 6u, 7u, 8u, 9u, 19u, 27u, 30u, 32u, 34u, 54u, 58u}) lie.Section(k, l.offset);
      w.algo->UpdateHostMetaData(0, m, sAlgoSizeMeta{}, lie.View(), 2, 1, true);
      Block other(l.size);
      if (l.size >= hostmeta::kDirectoryEnd) other.Section(0, 272);
      EXPECT_FALSE(w.algo->FillSlaveMetaData(lie.View(), other.View(), 1, 0)) << l.what;
      EXPECT_FALSE(w.algo->FillSlaveMetaData(other.View(), lie.View(), 1, 0)) << l.what;
    }
    w.Destroy();
  });
}

TEST_F(CameraAlgoHostMeta, ThePairedModulesTableHoldsThreeEntries) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(3));
    FullBlock dst, src;
    uint32_t const v388 = 0x1388, v360 = 360, v2_4 = 0x2004, v5252 = 0x00C0FFEE;
    std::memcpy(&src.bytes[FullBlock::S0 + 388], &v388, 2);
    std::memcpy(&src.bytes[FullBlock::S0 + 360], &v360, 4);
    std::memcpy(&src.bytes[FullBlock::S2 + 4], &v2_4, 2);
    std::memcpy(&src.bytes[FullBlock::S2 + 5252], &v5252, 4);
    for (uint32_t i = 0; i < 24; ++i) src.bytes[FullBlock::S3 + 3364 + i] = static_cast<uint8_t>(i + 1);
    w.D(2)->bes.outW[0] = 1920, w.D(2)->bes.outH[0] = 1080;
    w.D(2)->bes.outW[2] = 4000;
    for (unsigned long ch : {1ul, 2ul, 0ul}) EXPECT_TRUE(w.algo->FillSlaveMetaData(dst.View(), src.View(), 1, ch));
    EXPECT_EQ(dst.At<uint32_t>(FullBlock::S34 + 1212), 3u);
    // The second entry: channel 2's.
    uint32_t const e = FullBlock::S34 + 404;
    EXPECT_EQ(dst.At<uint16_t>(e + 0), 1u);
    EXPECT_EQ(dst.At<uint16_t>(e + 2), 0x1388u);
    EXPECT_EQ(dst.At<uint32_t>(e + 12), 360u);
    EXPECT_EQ(dst.At<uint16_t>(e + 40), 1920u);
    EXPECT_EQ(dst.At<uint16_t>(e + 42), 1080u);
    EXPECT_EQ(dst.At<uint16_t>(e + 44), 0x2004u);
    EXPECT_EQ(dst.At<uint32_t>(e + 400), 0x00C0FFEEu);
    EXPECT_EQ(dst.At<uint16_t>(e + 46), 0xFFEEu);
    EXPECT_EQ(dst.bytes[e + 50], 1);  // no still asked of the channel
    EXPECT_EQ(dst.At<uint16_t>(e + 398), 2u);
    for (uint32_t i = 0; i < 24; ++i) EXPECT_EQ(dst.bytes[e + 92 + i], i + 1) << i;
    // A still's entry takes output 2's size.
    FullBlock stillDst;
    EXPECT_TRUE(w.algo->FillSlaveMetaData(stillDst.View(), src.View(), 2, 2));
    EXPECT_EQ(stillDst.At<uint16_t>(FullBlock::S34 + 40), 4000u);
    // A fourth is refused and the table stays as it was.
    std::vector<uint8_t> const before = dst.bytes;
    EXPECT_FALSE(w.algo->FillSlaveMetaData(dst.View(), src.View(), 1, 1));
    EXPECT_EQ(dst.bytes, before);
    // A count the host left past the table is refused too.
    FullBlock odd;
    uint32_t const huge = 0xFFFFFFFFu;
    std::memcpy(&odd.bytes[FullBlock::S34 + 1212], &huge, 4);
    EXPECT_FALSE(w.algo->FillSlaveMetaData(odd.View(), src.View(), 1, 1));
    w.Destroy();
  });
}

TEST_F(CameraAlgoHostMeta, ThePairGathersIntoTheMastersBlock) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoDualSync& sync = w.algo->DualSync();
    sync.active = 1, sync.masterKnown = 1, sync.masterChannel = 0, sync.slaveChannel = 1, sync.channelMask = 3;
    int const whole = w.records->BufferInPoolGet();
    auto block = [&] {
      CBuffer* b = w.records->Get(0);
      std::memset(b->Data(0), 0, b->Size(0));
      uint32_t const s34 = 272, s0 = 1536;
      std::memcpy(static_cast<uint8_t*>(b->Data(0)) + AlgoHostSection(34), &s34, 4);
      std::memcpy(static_cast<uint8_t*>(b->Data(0)) + AlgoHostSection(0), &s0, 4);
      return b;
    };
    CBuffer* master = block();
    CBuffer* slave = block();
    uint8_t const pair = 0x02 | 2;  // a pair of two
    w.algo->HostMetaGather(0, master, pair, 1);
    EXPECT_EQ(w.algo->HeldHostMeta(), master);
    w.algo->HostMetaGather(1, slave, pair, 1);
    EXPECT_EQ(w.algo->HeldHostMeta(), nullptr);  // complete: let go
    uint32_t count;
    std::memcpy(&count, static_cast<uint8_t*>(master->Data(0)) + 272 + 1212, 4);
    EXPECT_EQ(count, 1u);
    // A channel outside the pair, or the pair without a group, keeps nothing.
    w.algo->HostMetaGather(0, master, 0x00, 1);
    EXPECT_EQ(w.algo->HeldHostMeta(), nullptr);
    sync.channelMask = 2;
    w.algo->HostMetaGather(0, master, pair, 1);
    EXPECT_EQ(w.algo->HeldHostMeta(), nullptr);
    // The master's next frame lets the held block go; one held at the end
    // goes back with the filter.
    sync.channelMask = 3;
    w.algo->HostMetaGather(0, master, pair, 1);
    EXPECT_EQ(w.algo->HeldHostMeta(), master);
    w.algo->HostMetaGather(0, slave, 0x00, 1);
    EXPECT_EQ(w.algo->HeldHostMeta(), nullptr);
    master->Release(false, false);
    slave->Release(false, false);
    EXPECT_EQ(w.records->BufferInPoolGet(), whole);
    CBuffer* last = block();
    w.algo->HostMetaGather(0, last, pair, 1);
    last->Release(false, false);
    EXPECT_EQ(w.records->BufferInPoolGet(), whole - 1);
    w.Destroy();
  });
}

TEST_F(CameraAlgoHostMeta, ThePairsFieldOfViewInTheMastersFrame) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2));
    sAlgoDualSync& sync = w.algo->DualSync();
    sync.active = 1, sync.channelMask = 3;
    sAlgoSizeMeta sm{};
    sm.pairZoom[1] = 1.0f;
    auto corners = [](FullBlock const& b) {
      std::vector<int> v;
      for (uint32_t k = 0; k < 8; ++k) v.push_back(b.At<int16_t>(FullBlock::S0 + 564 + 2 * k));
      return v;
    };
    // Without the processing-window service: zeros over what was there.
    FullBlock b;
    std::memset(&b.bytes[FullBlock::S0 + 564], 0x77, 16);
    w.algo->PairFOVToHost(0, sm, b.View());
    EXPECT_EQ(corners(b), std::vector<int>(8, 0));
    {
      // Both cameras with the same windows: the identity in thousandths.
      CProcWindowService service(4, 4);
      sProcWindowRect crops[CProcWindowService::kCrops] = {};
      sProcWindowSize sizes[CProcWindowService::kSizes] = {};
      sizes[0] = {4000, 3000};
      crops[0] = {100, 50, 3800, 2900};
      crops[1] = {10, 20, 3780, 2880};
      crops[2] = {0, 0, 1900, 1400};
      sizes[1] = {950, 700};
      for (unsigned long c = 0; c < 2; ++c)
        service.ProcWindowSet(c, 1, crops, sizes, false, 0x7FFF, 0x1FFF, 0, 0, false, false, false, false);
      w.algo->PairFOVToHost(0, sm, b.View());
      EXPECT_EQ(corners(b), (std::vector<int>{0, 0, 1000, 0, 0, 1000, 1000, 1000}));
      // Another channel, or channel 0 outside a pair: zeros.
      FullBlock other;
      std::memset(&other.bytes[FullBlock::S0 + 564], 0x77, 16);
      w.algo->PairFOVToHost(1, sm, other.View());
      EXPECT_EQ(corners(other), std::vector<int>(8, 0));
      sync.channelMask = 2;
      w.algo->PairFOVToHost(0, sm, b.View());
      EXPECT_EQ(corners(b), std::vector<int>(8, 0));
    }
    w.Destroy();
  });
}

struct ClockRec : IAlgoClock {
  bool locked = false;
  std::string log;
  bool Locked() override { return locked; }
  void Request(uint32_t c) override { log += "Request(" + std::to_string(c) + ")"; }
  void RequestDefault() override { log += "Default"; }
};

TEST_F(CameraAlgoHostMeta, TheFingerOcclusionResultAndTheClockRequests) {
  h.Run([] {
    World w;
    ASSERT_NO_FATAL_FAILURE(w.Make(2, 3, 4, true));
    sAlgoDualSync& sync = w.algo->DualSync();
    sync.active = 1, sync.channelMask = 2;
    // Too short: refused with a line, nothing marked.
    uint8_t data[9] = {0x34, 0x12, 0, 0, 0, 0, 0x80, 0x3F, 1};  // 0x1234, 1.0f, 1
    yomble::testing::Clear();
    w.algo->FODDataProcess(0, 8, data);
    EXPECT_NE(yomble::testing::Snapshot().find("finger-occlusion data of 8 bytes"), std::string::npos);
    EXPECT_EQ(w.D(1)->host.fodPending, 0);
    w.algo->FODDataProcess(0, 9, data);
    EXPECT_EQ(w.algo->FODResult().value, 0x1234);
    EXPECT_EQ(w.D(1)->host.fodPending, 1);
    EXPECT_EQ(w.D(0)->host.fodPending, 0);  // not in the pair
    FullBlock b;
    sAlgoSizeMeta sm{};
    sm.pairMode = 0x02 | 2;
    w.algo->UpdateHostMetaData(1, sAlgoHostMetaSource{}, sm, b.View(), 1, 1, false);
    EXPECT_EQ(b.At<uint32_t>(FullBlock::S0 + 596), 0x1234u);
    EXPECT_EQ(b.At<int32_t>(FullBlock::S0 + 600), 65536);
    EXPECT_EQ(b.bytes[FullBlock::S0 + 604], 1);
    EXPECT_EQ(w.D(1)->host.fodPending, 0);

    // Clock: none without a clock; the default without stills; the stills'
    // while one is outstanding; nothing while locked.
    w.algo->ISPPowerControl();
    ClockRec clock;
    w.algo->ClockSet(&clock);
    w.algo->ISPPowerControl();
    EXPECT_EQ(clock.log, "Default");
    w.StartChannel(0);
    ASSERT_EQ(w.Frame(0, World::PlainMeta(1), kAlgoFlowStill, camera::fakes::TimeMachineOut::kStill), 0u);
    ASSERT_EQ(w.algo->StillOutstanding(), 1u);
    clock.log.clear();
    w.algo->ISPPowerControl();
    EXPECT_EQ(clock.log, "Request(2)");
    clock.locked = true;
    clock.log.clear();
    w.algo->ISPPowerControl();
    EXPECT_EQ(clock.log, "");
    w.algo->ClockSet(nullptr);
    w.Destroy();
  });
}

}  // namespace
