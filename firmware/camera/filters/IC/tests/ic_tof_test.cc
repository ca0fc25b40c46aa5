// The time-of-flight sequencer on a recording depth sensor, frame by
// frame: frames kept sorted (a repeated id replaces its record), sequences
// refused when they overlap, have gaps or lie outside the format, the
// validation's blanking rule, a sequence with a transmitter-bank sequence
// of two programmed one frame ahead, the metadata of matching frames, a
// mismatch that clears the in-sync flag and a second that resynchronises,
// a runtime update swapped in at its frame; records from the host outside
// their limits; the clocking, the bias loop, the compliance frames and the
// built-in sequences.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/ic_tof.h"
#include "camera/tof_sensor.h"
#include "capture.h"
#include "ic_projector_fixture.h"
#include "ic_test_support.h"
#include "ic_tof_fixture.h"

namespace {

using camera::ic_testing::RunBody;
using Sensor = camera::ic_testing::DepthSensor;

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void Put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t Get32(uint8_t const* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint16_t Get16(uint8_t const* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

class Host : public CICTofHost {
 public:
  char const* Name() const override { return "IC3"; }
  bool Streaming() override { return streaming; }
  uint8_t Revision() override { return revision; }
  uint32_t MultiSyncMode() override { return syncMode; }
  void MultiSyncModeSet(uint32_t m) override { syncMode = m; }
  uint32_t SensorSpecial(uint32_t fn, uint32_t, void*) override {
    specials.push_back(fn);
    return fn == 11 ? variant : 0;
  }
  void StreamingStop() override { calls.push_back("stop"); }
  void StreamingStart() override { calls.push_back("start"); }
  void LinkTraining() override { calls.push_back("link"); }
  void DelayMs(uint32_t ms) override { calls.push_back("delay " + std::to_string(ms)); }
  void MiscOutputSet(uint32_t output, float value) override { outputs.push_back({output, value}); }
  int TimerStart(uint64_t ns) override { return timers.push_back(ns), 0; }
  uint64_t TimeCode() override { return 0; }
  uint8_t* ProjectorSection(uint32_t* bytes) override {
    *bytes = static_cast<uint32_t>(section.size());
    return section.empty() ? nullptr : section.data();
  }
  void ErrorFlagsSet(uint32_t bits) override { errorFlags |= bits; }
  void ProjectorStandby() override { ++standbys; }
  uint32_t ModuleMemoryRead(uint8_t* out, uint32_t capacity) override {
    uint32_t const n = memory.size() < capacity ? static_cast<uint32_t>(memory.size()) : capacity;
    if (n) std::memcpy(out, memory.data(), n);
    return n;
  }
  std::vector<uint8_t> memory;  // the module's NV storage
  std::vector<uint8_t> section;
  uint32_t errorFlags = 0;
  int standbys = 0;
  bool streaming = false;
  uint8_t revision = 1;
  uint32_t syncMode = 3, variant = 0;
  std::vector<uint32_t> specials;
  std::vector<std::string> calls;
  struct sOut {
    uint32_t output;
    float value;
  };
  std::vector<sOut> outputs;
  std::vector<uint64_t> timers;
};

// A classic frame: one modulation entry (period 50, count 1), TE and TP
// with enough blanking, the version word and the laser intensity.
sCIspTofFrameConfig Frame(uint16_t v, uint32_t te = 1000000, uint32_t tp = 900000) {
  sCIspTofFrameConfig c{};
  Put16(c.b + ICTofAt::kV, v);
  Put32(c.b + ICTofAt::kTE, te);
  Put32(c.b + ICTofAt::kTP, tp);
  c.b[ICTofAt::kGlobal] = 0;
  c.b[ICTofAt::kGlobal + 2] = 50;
  Put16(c.b + ICTofAt::kGlobal + 3, 1);
  Put16(c.b + ICTofAt::kLaser, 100);
  for (unsigned s = 0; s < ICTofAt::kSpots; ++s) {
    c.b[ICTofAt::kSpx + s] = 50;
    c.b[ICTofAt::kSpy + s] = 50;
  }
  return c;
}

// The bank command of bank b ({b, b}); banks past 3 for the refusals.
sCIspTofBankCommandParams const* Bank(uint8_t b) {
  static sCIspTofBankCommandParams table[16];
  table[b & 15].bank = table[b & 15].pairBank = b;
  return &table[b & 15];
}

uint32_t Add(CICTof* tof, uint8_t bank, sCIspTofFrameConfig const& f, uint32_t id, bool scale = false) {
  return tof->TofFrameSeqAddFrame(Bank(bank), &f, id, scale);
}

sCIspTofFrameSequences Seqs(std::initializer_list<sCIspTofFrameSequence> list, uint8_t tbc = 4) {
  sCIspTofFrameSequences s{};
  s.tbc = tbc;
  for (auto const& q : list) s.seq[s.count++] = q;
  return s;
}

struct Rig {
  Host host;
  Sensor sensor;
  CICTof* tof = nullptr;
  explicit Rig(CStrobeDriver* projector = nullptr) {
    tof = new CICTof(&host, &sensor, projector);
    EXPECT_EQ(tof->Init(), 0);
  }
  ~Rig() { delete tof; }
  std::vector<uint32_t> Ids(CICTof::sRecord const* r) const {
    std::vector<uint32_t> v;
    for (; r; r = r->next) v.push_back(r->id);
    return v;
  }
};

// A frame buffer whose header carries the frame id the sensor read out.
struct FrameBuffer {
  std::vector<uint8_t> frame = std::vector<uint8_t>(ICTofAt::kFrameBufferMin, 0);
  std::vector<uint8_t> meta = std::vector<uint8_t>(ICTofAt::kMetaSize, 0xEE);
  void Id(uint16_t id) {
    frame[4] = static_cast<uint8_t>(id >> 8);
    frame[5] = static_cast<uint8_t>(id);
    std::fill(meta.begin(), meta.end(), 0xEE);
  }
  void Done(CICTof* tof) { tof->OnFrameDone(frame.data(), frame.size(), meta.data(), meta.size()); }
};

TEST(CameraICTof, FramesAreSortedAndSequencesChecked) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig r;
    for (uint32_t id : {4u, 1u, 3u, 2u, 6u, 5u}) EXPECT_EQ(Add(r.tof, 0, Frame(1), id, false), 0u);
    EXPECT_EQ(r.Ids(r.tof->NewFrames()), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
    unsigned const free = r.tof->FreeFrames();
    // The same id again replaces the record; the old one is free at once.
    EXPECT_EQ(Add(r.tof, 1, Frame(7), 3, false), 0u);
    EXPECT_EQ(r.tof->FreeFrames(), free);
    EXPECT_EQ(r.Ids(r.tof->NewFrames()), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));

    yomble::testing::Clear();
    auto overlap = Seqs({{1, 4, 1}, {3, 6, 1}});
    EXPECT_EQ(r.tof->CreateSequence(&overlap), 1u);
    EXPECT_NE(yomble::testing::Snapshot().find("Sequences overlap [1,4], [3,6]"), std::string::npos);
    // Outside the format: none, seventeen, a range that runs backwards.
    sCIspTofFrameSequences none{};
    EXPECT_EQ(r.tof->CreateSequence(&none), 1u);
    sCIspTofFrameSequences many{};
    many.count = 17;
    EXPECT_EQ(r.tof->CreateSequence(&many), 1u);
    auto backwards = Seqs({{4, 1, 1}});
    EXPECT_EQ(r.tof->CreateSequence(&backwards), 1u);
    EXPECT_EQ(r.tof->CreateSequence(nullptr), 1u);
    EXPECT_FALSE(r.tof->Active());

    auto two = Seqs({{1, 4, 1}, {5, 6, 2}}, 2);
    EXPECT_EQ(r.tof->CreateSequence(&two), 0u);
    EXPECT_TRUE(r.tof->Active());
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(0)), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(1)), (std::vector<uint32_t>{5, 6}));
    EXPECT_EQ(r.tof->TbcCount(), 2);
    EXPECT_EQ(r.tof->TbcCountdown(), 1);
    EXPECT_EQ(r.sensor.loads.size(), 0u) << "not streaming: programmed at the capture's start";

    // A gap: [10,12] with 10, 11 and 13.
    for (uint32_t id : {10u, 11u, 13u}) Add(r.tof, 0, Frame(1), id, false);
    yomble::testing::Clear();
    auto gap = Seqs({{10, 12, 1}});
    EXPECT_EQ(r.tof->CreateSequence(&gap), 1u);
    EXPECT_NE(yomble::testing::Snapshot().find("Sequence error for [10,12]"), std::string::npos);
    EXPECT_NE(yomble::testing::Snapshot().find("TofFrameSeqExtractSequence failed for sequence: 0"), std::string::npos);
    EXPECT_FALSE(r.tof->Active());
    // The reset at stop gives every record back.
    r.tof->Reset(true);
    EXPECT_EQ(r.tof->FreeFrames(), CICTof::kFramePool);
  });
}

TEST(CameraICTof, HostRecordsOutsideTheirLimitsAreRefused) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig r;
    sCIspTofFrameConfig f = Frame(1);
    EXPECT_EQ(r.tof->TofFrameSeqAddFrame(Bank(4), &f, 1, false), 1u) << "bank 4";
    EXPECT_EQ(r.tof->TofFrameSeqAddFrame(nullptr, &f, 1, false), 1u);
    EXPECT_EQ(r.tof->TofFrameSeqAddFrame(Bank(0), nullptr, 1, false), 1u);
    f.b[ICTofAt::kGlobal] = 16;  // seventeen entries
    EXPECT_EQ(r.tof->TofFrameSeqAddFrame(Bank(0), &f, 1, false), 1u);
    f = Frame(1);
    f.b[ICTofAt::kReps] = 2;  // two repetitions of one entry
    EXPECT_EQ(r.tof->TofFrameSeqAddFrame(Bank(0), &f, 1, false), 1u);
    f = Frame(1);
    Put16(f.b + ICTofAt::kGlobal + 3, 0);  // no pulses
    EXPECT_EQ(r.tof->TofFrameSeqAddFrame(Bank(0), &f, 1, false), 1u);
    f = Frame(1);
    f.b[ICTofAt::kGlobal + 2] = 0;  // no period
    EXPECT_EQ(r.tof->TofFrameSeqAddFrame(Bank(0), &f, 1, false), 1u);
    EXPECT_EQ(r.tof->PreloadFrame(Bank(7), &f, false), 1u);
    sCIspTofGlobalConfig g{};
    uint8_t* gb = reinterpret_cast<uint8_t*>(&g);
    gb[0] = 16;
    EXPECT_EQ(r.tof->TofFrameSeqAddOffsetFrame(Bank(0), nullptr, nullptr, &g, 1, 1), 1u);
    gb[0] = 0;
    EXPECT_EQ(r.tof->TofFrameSeqAddOffsetFrame(Bank(9), nullptr, nullptr, &g, 1, 1), 1u);
    EXPECT_EQ(r.tof->FreeFrames(), CICTof::kFramePool);
    EXPECT_EQ(r.tof->FreeOffsetFrames(), CICTof::kOffsetPool);
    // The pool runs out: a clear message and 1.
    yomble::testing::Clear();
    for (uint32_t id = 0; id < CICTof::kFramePool; ++id) ASSERT_EQ(Add(r.tof, 0, Frame(1), id, false), 0u);
    EXPECT_EQ(Add(r.tof, 0, Frame(1), 999, false), 1u);
    EXPECT_NE(yomble::testing::Snapshot().find("No free frames for sequence"), std::string::npos);
    for (uint32_t id = 0; id < CICTof::kOffsetPool; ++id)
      ASSERT_EQ(r.tof->TofFrameSeqAddOffsetFrame(Bank(0), nullptr, nullptr, &g, id, 1), 0u);
    EXPECT_EQ(r.tof->TofFrameSeqAddOffsetFrame(Bank(0), nullptr, nullptr, &g, 9999, 1), 1u);
    EXPECT_NE(yomble::testing::Snapshot().find("No free offset frames for sequence"), std::string::npos);
  });
}

// The sensor's copies of a host frame and of an offset frame's global
// configuration, for each silicon revision: the later revisions keep the
// host layout with the multi-byte fields big-endian; revision 0 takes the
// compacted layout (the words after 0x656 moved up two bytes, the pair
// after them, the table as three-byte entries, the laser and the four
// bytes after it at 0x693).
TEST(CameraICTof, TheSensorsCopiesForEachRevision) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    sCIspTofFrameConfig f = Frame(1);
    uint8_t* h = f.b;
    Put16(h + ICTofAt::kId, 0x1234);
    Put16(h + ICTofAt::kTables, 0x0102);
    Put16(h + ICTofAt::kTables + 3 * ICTofAt::kTableStep + 2 * 143, 0x0304);
    Put16(h + 0x63a, 0x0506);
    Put16(h + 0x652, 0x0708);
    h[0x656] = 0xA1;
    h[0x657] = 0xA2;
    Put32(h + 0x658, 0x11223344);
    Put32(h + 0x65c, 0x55667788);
    Put32(h + 0x664, 0x99AABBCC);
    h[ICTofAt::kGlobal] = 1;  // two entries: (50, 1) and (60, 0x0203)
    h[ICTofAt::kGlobal + 6] = 60;
    Put16(h + ICTofAt::kGlobal + 7, 0x0203);
    for (unsigned k = 0; k < 5; ++k) h[ICTofAt::kLaser + k] = static_cast<uint8_t>(0xD0 + k);
    Put16(h + ICTofAt::kGlobal + 0x97, 0x0C0D);
    sCIspTofGlobalConfig g{};
    uint8_t* gb = reinterpret_cast<uint8_t*>(&g);
    gb[0] = 1;
    gb[2] = 40;
    Put16(gb + 3, 0x0E0F);
    gb[6] = 41;
    Put16(gb + 7, 0x1011);
    for (unsigned k = 0; k < 5; ++k) gb[ICTofAt::kGLaser + k] = static_cast<uint8_t>(0xE0 + k);
    Put16(gb + 0x97, 0x1213);
    for (uint8_t revision : {uint8_t{0}, uint8_t{1}}) {
      SCOPED_TRACE(int{revision});
      Host host;
      host.revision = revision;
      Sensor sensor;
      CICTof* tof = new CICTof(&host, &sensor, nullptr);
      ASSERT_EQ(tof->Init(), 0);
      ASSERT_EQ(tof->TofFrameSeqAddFrame(Bank(0), &f, 1, false), 0u);
      ASSERT_EQ(tof->TofFrameSeqAddOffsetFrame(Bank(0), nullptr, nullptr, &g, 2, 1), 0u);
      auto const* fr = static_cast<CICTof::sFrame const*>(tof->NewFrames());
      auto const* of = static_cast<CICTof::sOffsetFrame const*>(fr->next);
      uint8_t const* w = fr->hw;
      uint8_t const* wg = of->hwGlobal;
      auto bytes = [](uint8_t const* p, unsigned n) { return std::vector<int>(p, p + n); };
      using V = std::vector<int>;
      // The fields both layouts share.
      EXPECT_EQ(bytes(w + 4, 2), (V{0x12, 0x34})) << "frame id";
      EXPECT_EQ(bytes(w + ICTofAt::kTables, 2), (V{0x01, 0x02}));
      EXPECT_EQ(bytes(w + ICTofAt::kTables + 3 * ICTofAt::kTableStep + 2 * 143, 2), (V{0x03, 0x04}));
      EXPECT_EQ(bytes(w + 0x63a, 2), (V{0x05, 0x06}));
      EXPECT_EQ(bytes(w + ICTofAt::kTE, 4), (V{0x00, 0x0F, 0x42, 0x40})) << "TE 1000000";
      EXPECT_EQ(bytes(w + ICTofAt::kTP, 4), (V{0x00, 0x0D, 0xBB, 0xA0})) << "TP 900000";
      EXPECT_EQ(bytes(w + 0x652, 2), (V{0x07, 0x08}));
      EXPECT_EQ(w[ICTofAt::kSpx], 50);
      if (revision == 0) {
        EXPECT_EQ(bytes(w + 0x656, 8), (V{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
        EXPECT_EQ(bytes(w + 0x65e, 2), (V{0xA1, 0xA2}));
        EXPECT_EQ(w[0x662], 1) << "last entry";
        EXPECT_EQ(bytes(w + 0x663, 6), (V{50, 0x00, 0x01, 60, 0x02, 0x03}));
        EXPECT_EQ(bytes(w + 0x693, 5), (V{0xD0, 0xD1, 0xD2, 0xD3, 0xD4})) << "laser first, as the host wrote it";
        EXPECT_EQ(wg[0x0c], 1);
        EXPECT_EQ(bytes(wg + 0x0d, 6), (V{40, 0x0E, 0x0F, 41, 0x10, 0x11}));
        EXPECT_EQ(bytes(wg + 0x3d, 5), (V{0xE0, 0xE1, 0xE2, 0xE3, 0xE4}));
      } else {
        EXPECT_EQ(bytes(w + 0x656, 2), (V{0xA1, 0xA2}));
        EXPECT_EQ(bytes(w + 0x658, 4), (V{0x11, 0x22, 0x33, 0x44}));
        EXPECT_EQ(bytes(w + 0x664, 4), (V{0x99, 0xAA, 0xBB, 0xCC}));
        EXPECT_EQ(bytes(w + ICTofAt::kGlobal, 9), (V{1, 0, 50, 0x00, 0x01, 0, 60, 0x02, 0x03}));
        EXPECT_EQ(bytes(w + ICTofAt::kLaser, 2), (V{0xD0, 0xD1})) << "only the listed fields turn";
        EXPECT_EQ(bytes(w + ICTofAt::kGlobal + 0x97, 2), (V{0x0C, 0x0D}));
        EXPECT_EQ(bytes(wg, 9), (V{1, 0, 40, 0x0E, 0x0F, 0, 41, 0x10, 0x11}));
        EXPECT_EQ(bytes(wg + 0x97, 2), (V{0x12, 0x13}));
      }
      delete tof;
    }
  });
}

// Streams the sequence [1, 4] and takes its first frame (the one that
// only arms the transmitter banks).
void StreamOneToFour(Rig& r, FrameBuffer& b) {
  r.host.streaming = true;
  auto seqs = Seqs({{1, 4, 1}}, 2);
  ASSERT_EQ(r.tof->CreateSequence(&seqs), 0u);
  b.Id(0);
  b.Done(r.tof);
}

// Frames done, each carrying the id the sensor was given for it, until
// frame id is the one to program next (at most eight frames).
void PlayTo(Rig& r, FrameBuffer& b, uint32_t id) {
  for (int k = 0; k < 8 && r.tof->Current()->id != id; ++k) {
    b.Id(static_cast<uint16_t>(r.tof->Previous()->id));
    b.Done(r.tof);
  }
}

// An offset frame's spot shift: inside the projected area (x below 140,
// y from 1 to 180) every spot moves by it and the sensor gets it; a shift
// that would take a spot outside is logged and not applied that frame:
// the spots stay where the bank's frame put them, the sensor gets none.
TEST(CameraICTof, AnOffsetFramesShiftOutsideTheAreaLeavesTheSpots) {
  yomble::testing::CaptureLogger();
  struct Case {
    char const* what;
    int8_t dx, dy;
    bool applied;
    char const* log;
  } const cases[] = {
      {"inside", 10, -20, true, nullptr},
      {"to the area's last column and row", 89, 127, true, nullptr},
      {"x to 140", 90, 0, false, "spx[0] = 140, deltaX = 90"},
      {"x below 0", -51, 0, false, "deltaX = -51"},
      {"y to 0", 0, -50, false, "spy[0] = 0, deltaY = -50"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    RunBody([&] {
      yomble::testing::Clear();
      Rig r;
      Add(r.tof, 0, Frame(1), 1, false);
      Add(r.tof, 1, Frame(2), 2, false);
      sCIspTofGlobalConfig g{};
      sCIspTofBankXyShiftParams const shift{static_cast<uint8_t>(c.dx), static_cast<uint8_t>(c.dy)};
      ASSERT_EQ(r.tof->TofFrameSeqAddOffsetFrame(Bank(0), &shift, nullptr, &g, 3, 1), 0u);
      Add(r.tof, 1, Frame(4), 4, false);
      FrameBuffer b;
      StreamOneToFour(r, b);
      PlayTo(r, b, 3);
      ASSERT_EQ(r.tof->Current()->id, 3u);
      uint8_t const* next = r.tof->Next(0);
      for (unsigned s = 0; s < ICTofAt::kSpots; ++s) {
        EXPECT_EQ(next[ICTofAt::kSpx + s], c.applied ? 50 + c.dx : 50) << s;
        EXPECT_EQ(next[ICTofAt::kSpy + s], c.applied ? 50 + c.dy : 50) << s;
      }
      ASSERT_FALSE(r.sensor.shifts.empty());
      EXPECT_EQ(r.sensor.shifts.back().id, 3u);
      EXPECT_EQ(r.sensor.shifts.back().x, c.applied ? c.dx : 0);
      EXPECT_EQ(r.sensor.shifts.back().y, c.applied ? c.dy : 0);
      std::string const log = yomble::testing::Captured();
      if (c.log) {
        EXPECT_NE(log.find(c.log), std::string::npos) << log;
      } else {
        EXPECT_EQ(log.find("nextFrameConfigs["), std::string::npos) << log;
      }
    });
  }
}

// A refused shift is refused for that frame only: the offset frame keeps
// its shift, and the next time the sequence plays it, from spots it now
// fits, the spots move and the sensor gets it.
TEST(CameraICTof, ARefusedShiftIsAppliedWhenTheSequencePlaysItAgain) {
  yomble::testing::CaptureLogger();
  RunBody([&] {
    Rig r;
    Add(r.tof, 0, Frame(1), 1, false);
    Add(r.tof, 1, Frame(2), 2, false);
    sCIspTofGlobalConfig g{};
    sCIspTofBankXyShiftParams const right{90, 0}, left{static_cast<uint8_t>(-40), 0};
    ASSERT_EQ(r.tof->TofFrameSeqAddOffsetFrame(Bank(0), &right, nullptr, &g, 3, 1), 0u);
    ASSERT_EQ(r.tof->TofFrameSeqAddOffsetFrame(Bank(0), &left, nullptr, &g, 4, 1), 0u);
    FrameBuffer b;
    StreamOneToFour(r, b);
    struct Step {
      uint32_t id;
      int spx, sensorX;
    } const steps[] = {
        {3, 50, 0},     // 50 + 90 is outside: refused
        {4, 10, -40},   // the bank's spots move to 10
        {3, 100, 90},   // 10 + 90 fits: applied this time
    };
    for (Step const& s : steps) {
      SCOPED_TRACE(s.id);
      PlayTo(r, b, s.id);
      ASSERT_EQ(r.tof->Current()->id, s.id);
      EXPECT_EQ(static_cast<int>(r.tof->Next(0)[ICTofAt::kSpx]), s.spx);
      ASSERT_FALSE(r.sensor.shifts.empty());
      EXPECT_EQ(r.sensor.shifts.back().id, s.id);
      EXPECT_EQ(r.sensor.shifts.back().x, s.sensorX);
    }
  });
}

// The module memory at the sequencer's start goes to the sensor; with a
// calibration the projector takes its intensity scale, and a projector of a
// type below 0x40 that reports its supply sets the supply's output 4.
// Otherwise (no memory, a later type, no answer) the frames' own laser
// intensities are sent.
TEST(CameraICTof, TheModuleMemorySetsTheProjectorSupplyOrTheFramesLaser) {
  struct CalibratedSensor : Sensor {
    uint32_t TofSetExternalNVM(void const* image, uint32_t n) override {
      bytes = image ? n : 0;
      return image ? 0 : 1;
    }
    uint32_t TofCalDataGet(sTofCalData* c) override {
      if (!bytes) return 1;
      *c = {};
      c->layout = layout;
      c->scaleFactor = 0.75f;
      return 0;
    }
    uint32_t bytes = 0;
    uint8_t layout = 0;
  };
  struct SuppliedProjector : camera::ic_testing::TestProjector {
    SuppliedProjector() : TestProjector(12) {}
    int TofSetLaserIntensityScale(float s) override { return scales.push_back(s), 0; }
    uint32_t MiscOutputParamGet(eProjectorOutputParam, float* v) override {
      if (!answers) return 0;
      *v = 5100.0f;
      return 1;
    }
    bool answers = true;
    std::vector<float> scales;
  };
  struct Case {
    char const* what;
    size_t memory;
    uint8_t layout;
    bool answers;
    uint32_t sensorBytes;
    bool scaled, supplied;
  } const cases[] = {
      {"calibrated, type below 0x40", 4096, 0x3F, true, 4096, true, true},
      {"a later type", 4096, 0x40, true, 4096, true, false},
      {"no supply answer", 4096, 0x20, false, 4096, true, false},
      {"no memory", 0, 0x20, true, 0, false, false},
      {"a memory past the buffer", 40000, 0x20, true, CICTof::kModuleMemoryMax, true, true},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    RunBody([&] {
      Host host;
      host.memory.assign(c.memory, 0x5A);
      CalibratedSensor sensor;
      sensor.layout = c.layout;
      SuppliedProjector projector;
      projector.answers = c.answers;
      auto* tof = new CICTof(&host, &sensor, &projector);
      ASSERT_EQ(tof->Init(), 0);
      EXPECT_EQ(sensor.bytes, c.sensorBytes);
      EXPECT_EQ(projector.scales, c.scaled ? std::vector<float>{0.75f} : std::vector<float>{});
      std::vector<float> supply;
      for (auto const& o : host.outputs)
        if (o.output == 4) supply.push_back(o.value);
      EXPECT_EQ(supply, c.supplied ? std::vector<float>{5100.0f} : std::vector<float>{});
      EXPECT_EQ(tof->FrameConfigLaser(), !c.supplied);
      delete tof;
      EXPECT_EQ(sensor.bytes, 0u) << "the sensor lets the memory go with the sequencer";
    });
  }
}

TEST(CameraICTof, ValidationLeavesTheLeastBlanking) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig r;
    yomble::testing::Clear();
    // TE = TP = 1020000 with scale: both 1000000, no blanking, so TP is
    // rewritten to leave 0.33 ms at the fixed clock.
    ASSERT_EQ(Add(r.tof, 0, Frame(1, 1020000, 1020000), 1, true), 0u);
    auto const* f = static_cast<CICTof::sFrame const*>(r.tof->NewFrames());
    uint32_t const te = Get32(f->host.b + ICTofAt::kTE), tp = Get32(f->host.b + ICTofAt::kTP);
    EXPECT_EQ(te, 1000000u);
    double const t = 50.0 / 1.2e9;
    EXPECT_EQ(tp, 992080u) << "1000000 less the 7920 cycles of 0.33 ms";
    EXPECT_NEAR((te - tp) * t * 1000.0, 0.33, 1e-9);
    std::string const log = yomble::testing::Snapshot();
    EXPECT_NE(log.find("Blanking time too short"), std::string::npos);
    EXPECT_NE(log.find("ValidateFrameConfig ORIG TE="), std::string::npos);
    // The sensor's copy is in its byte order: TE big-endian.
    EXPECT_EQ(f->hw[ICTofAt::kTE], 0x00);
    EXPECT_EQ(f->hw[ICTofAt::kTE + 1], 0x0F);
    EXPECT_EQ(f->hw[ICTofAt::kTE + 2], 0x42);
    EXPECT_EQ(f->hw[ICTofAt::kTE + 3], 0x40);
  });
}

TEST(CameraICTof, ASequenceWithTbcTwoRunsFrameByFrameWithARuntimeUpdateAndAResync) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig r;
    uint8_t const banks[4] = {0, 1, 0, 1};
    for (uint32_t id = 1; id <= 4; ++id) Add(r.tof, banks[id - 1], Frame(static_cast<uint16_t>(id)), id, false);
    r.host.streaming = true;
    auto seqs = Seqs({{1, 4, 1}}, 2);
    ASSERT_EQ(r.tof->CreateSequence(&seqs), 0u);
    // Programmed at once while streaming: the first frame of each bank,
    // and the transmitter banks of the next two frames.
    ASSERT_EQ(r.sensor.loads.size(), 2u);
    EXPECT_EQ(r.sensor.loads[0].id, 1);
    EXPECT_EQ(r.sensor.loads[1].id, 2);
    ASSERT_EQ(r.sensor.tbc.size(), 1u);
    EXPECT_EQ(r.sensor.tbc[0], (std::vector<int>{0, 1, 4, 4, 2}));

    FrameBuffer b;
    // The first frame only resets the transmitter banks.
    b.Id(0);
    b.Done(r.tof);
    EXPECT_EQ(r.sensor.resets, (std::vector<int>{3 << 8}));
    EXPECT_EQ(r.tof->Current()->id, 1u);
    // Each frame read out carries the id of the frame programmed for it
    // (the previous one): its record goes into the frame's metadata.
    auto readOut = [&] {
      uint32_t const id = r.tof->Previous()->id;
      unsigned const bank = r.tof->Previous()->cmd.bank;
      b.Id(static_cast<uint16_t>(id));
      b.Done(r.tof);
      EXPECT_EQ(Get32(b.meta.data()), 5u) << id;
      EXPECT_EQ(b.meta[0x805], bank) << id;
      EXPECT_EQ(b.meta[0x804], 1) << "revision";
      return Get16(b.meta.data() + 4 + ICTofAt::kId);  // the applied configuration's frame id
    };
    readOut();
    EXPECT_EQ(r.tof->Current()->id, 2u);
    // A runtime update of frame 3 while streaming waits in its list...
    ASSERT_EQ(Add(r.tof, 0, Frame(33), 3, false), 0u);
    EXPECT_EQ(r.Ids(r.tof->RuntimeUpdates()), (std::vector<uint32_t>{3}));
    EXPECT_EQ(readOut(), 1u);
    // ...and is swapped in when frame 3 comes up, and programmed.
    EXPECT_EQ(r.tof->Current()->id, 3u);
    EXPECT_EQ(r.tof->RuntimeUpdates(), nullptr);
    EXPECT_EQ(Get16(r.tof->Next(0) + ICTofAt::kV), 33);
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(0)), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_EQ(r.tof->FreeFrames(), CICTof::kFramePool - 4) << "the replaced record went back";
    EXPECT_EQ(readOut(), 2u);
    EXPECT_EQ(readOut(), 3u);
    // The transmitter banks of the next two frames every second frame,
    // from the frame after the current one.
    ASSERT_GE(r.sensor.tbc.size(), 3u);
    for (auto const& t : r.sensor.tbc) {
      EXPECT_EQ(t[2], 4);
      EXPECT_EQ(t[3], 4);
      EXPECT_EQ(t[4], 2);
      EXPECT_NE(t[0], t[1]) << "banks 0 and 1 alternate";
    }
    // A mismatch after a matching frame only clears the in-sync flag (a
    // transmitter-bank boundary clears it too: the frame after one is
    // taken)...
    for (int k = 0; k < 4 && !r.tof->InSync(); ++k) readOut();
    ASSERT_TRUE(r.tof->InSync());
    size_t const tbcBefore = r.sensor.tbc.size(), resetsBefore = r.sensor.resets.size();
    uint32_t const expected = r.tof->Previous()->id;
    yomble::testing::Clear();
    b.Id(77);
    b.Done(r.tof);
    EXPECT_EQ(Get32(b.meta.data()), 0u);
    EXPECT_NE(yomble::testing::Snapshot().find("Metadata mismatch: Frame: " + std::to_string(expected) + " Metadata: 77"),
              std::string::npos);
    EXPECT_FALSE(r.tof->InSync());
    EXPECT_EQ(r.sensor.resets.size(), resetsBefore);
    // ...a second resynchronises the transmitter banks.
    b.Id(78);
    b.Done(r.tof);
    EXPECT_EQ(r.sensor.resets.size(), resetsBefore + 1);
    EXPECT_EQ(r.sensor.resets.back(), 3 << 8);
    EXPECT_GT(r.sensor.tbc.size(), tbcBefore);
    // The next matching frame is in step again.
    readOut();
    EXPECT_GT(r.tof->UpdateCount(0), 0);
    // Buffers too short for the record: nothing written, the frame steps.
    std::vector<uint8_t> shortFrame(16, 0), shortMeta(16, 0xEE);
    r.tof->OnFrameDone(shortFrame.data(), shortFrame.size(), shortMeta.data(), shortMeta.size());
    EXPECT_EQ(shortMeta, std::vector<uint8_t>(16, 0xEE));
    r.tof->OnFrameDone(nullptr, 0, nullptr, 0);
    // A command holding the sequence: the frame is skipped with a warning.
    r.tof->LockForTest(true);
    yomble::testing::Clear();
    uint32_t const current = r.tof->Current()->id;
    b.Done(r.tof);
    EXPECT_NE(yomble::testing::Snapshot().find("TofFrameSeqOnFrameDone called while user is setting frame sequence."),
              std::string::npos);
    EXPECT_EQ(r.tof->Current()->id, current);
    r.tof->LockForTest(false);
  });
}

TEST(CameraICTof, ClockingAndTheBiasLoop) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig r;
    uint32_t agile[9] = {400, 40, 44, 40, 44, 48, 52, 48, 52};
    EXPECT_EQ(r.tof->TofCurrAgileFreqArraySet(agile, 8), 1u);
    EXPECT_EQ(r.tof->TofCurrAgileFreqArraySet(nullptr, 9), 1u);
    uint32_t zero[9] = {};
    EXPECT_EQ(r.tof->TofCurrAgileFreqArraySet(zero, 9), 1u);
    // A multiplier of 0 (its low 16 bits) or any one period of 0 gives no
    // clock: refused, nothing taken.
    for (unsigned k = 0; k < 9; ++k) {
      uint32_t one[9];
      std::memcpy(one, agile, sizeof one);
      one[k] = k == 0 ? 0x10000u : 0;
      EXPECT_EQ(r.tof->TofCurrAgileFreqArraySet(one, 9), 1u) << "word " << k;
    }
    EXPECT_TRUE(r.sensor.pll.empty());
    EXPECT_FALSE(r.tof->AgilePending());
    // Not streaming: the multiplier set at once, pending for the frames.
    EXPECT_EQ(r.tof->TofCurrAgileFreqArraySet(agile, 9), 0u);
    EXPECT_EQ(r.sensor.pll, (std::vector<int>{400 << 1}));
    EXPECT_TRUE(r.tof->AgilePending());
    // Streaming with a new multiplier: the stream stops, the link trains
    // again, the clock changes, the banks reset, the stream starts.
    Add(r.tof, 0, Frame(1), 1, false);
    Add(r.tof, 1, Frame(2), 2, false);
    auto seqs = Seqs({{1, 2, 1}}, 2);
    ASSERT_EQ(r.tof->CreateSequence(&seqs), 0u);
    r.host.streaming = true;
    agile[0] = 800;
    ASSERT_EQ(r.tof->TofCurrAgileFreqArraySet(agile, 9), 0u);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    r.tof->TofAgileClockingParamsUpdate();
    EXPECT_EQ(r.host.calls, (std::vector<std::string>{"stop", "delay 1", "link", "start"}));
    EXPECT_NE(
        yomble::testing::Captured().find(": Agile clocking update: PLL=800, B0=40,44, B1=40,44, B2=48,52, B3=48,52\n"),
        std::string::npos)
        << yomble::testing::Captured();
    EXPECT_EQ(r.sensor.pll.back(), 800 << 1 | 1);
    EXPECT_EQ(r.sensor.lpdp, 1);
    EXPECT_EQ(r.sensor.resets.back(), 4 << 8);
    // The frames' durations for the new periods: two entries (40, 44) on
    // bank 0; TE count = TE time / (t x (40 + 44) / 2).
    auto const* f = static_cast<CICTof::sFrame const*>(r.tof->SequenceHead(0));
    EXPECT_EQ(f->host.b[ICTofAt::kGlobal], 1);
    EXPECT_EQ(f->host.b[ICTofAt::kGlobal + 2], 40);
    EXPECT_EQ(f->host.b[ICTofAt::kGlobal + 6], 44);
    double const a = (800.0 / 800) / 1.2e9 * (40 + 44) / 2.0;
    EXPECT_EQ(Get32(f->host.b + ICTofAt::kTE), static_cast<uint32_t>(f->te / a));

    // The bias: -20 V is DAC code 1598 and -20.0007 V, output 5 in mV.
    r.tof->SetVSPAD(-20.0f);
    EXPECT_EQ(r.tof->DacCode(), 1598);
    EXPECT_NEAR(r.tof->Vspad(), -20.0007f, 0.00005f);
    ASSERT_FALSE(r.host.outputs.empty());
    EXPECT_EQ(r.host.outputs.back().output, 5u);
    EXPECT_NEAR(r.host.outputs.back().value, -20000.7f, 0.05f);
    r.tof->SetVSet(0x3FF);
    EXPECT_NEAR(r.tof->VSet(), 1023 * 0.00273 - 1.4, 1e-5);
    // Temperatures of the codes.
    struct {
      uint8_t code;
      float t;
    } const temps[] = {{0, -15}, {12, -10}, {61, 10}, {255, 90}, {6, -12.5f}};
    for (auto const& c : temps) EXPECT_NEAR(CICTof::TemperatureOfCode(c.code), c.t, 1e-4) << int{c.code};
    // The loop: the mean of what is there, thirty at most.
    CICTof::sCalData cal;
    cal.dacCode = 0x8000;
    cal.high[0] = 20;
    cal.low[0] = 18;
    cal.low[1] = 0.01f;
    cal.threshold = 40;
    r.tof->CalDataSet(cal);
    r.tof->TofInitCtrlLoop();
    r.tof->ProcessNewFrameTemp(0, 0, 61);
    EXPECT_EQ(r.tof->HistoryCount(), 1u);
    EXPECT_NEAR(r.tof->MeanTemperature(), 10.0f, 1e-4);
    EXPECT_NEAR(r.tof->Vspad(), -(18 + 0.01f * 10), 1e-4);
    for (int k = 0; k < 30; ++k) r.tof->ProcessNewFrameTemp(0, 0, 255);
    EXPECT_EQ(r.tof->HistoryCount(), 30u);
    EXPECT_NEAR(r.tof->MeanTemperature(), 90.0f, 1e-3) << "the oldest entry left the sum";
    EXPECT_NEAR(r.tof->Vspad(), -20.0f, 1e-4) << "above the threshold: the high set";
    // The host's manual bias stops the loop.
    r.tof->VspadPropertySet(20000000);
    EXPECT_TRUE(r.tof->ManualVspad());
    float const manual = r.tof->Vspad();
    yomble::testing::Clear();
    r.tof->ProcessNewFrameTemp(0, 0, 0);
    EXPECT_EQ(r.tof->Vspad(), manual);
    EXPECT_NE(yomble::testing::Snapshot().find("VBD Debug: Skipping VSPAD update!"), std::string::npos);
  });
}

TEST(CameraICTof, ComplianceFramesAndTheirTimers) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig r;
    EXPECT_EQ(r.tof->TofStartComplianceMode(40, false), 1u);
    EXPECT_EQ(r.tof->ComplianceMode(), -1);
    // Mode 0 (x = 25000): bank 0, TE 150000 / x + 125000 / 150000 / x +
    // 100000, TP 25000 or x; 30 ms, then 24 ms.
    ASSERT_EQ(r.tof->TofStartComplianceMode(0, true), 0u);
    EXPECT_EQ(r.tof->ComplianceMode(), 0);
    EXPECT_EQ(r.host.syncMode, 4u);
    std::vector<uint32_t> ids;
    std::vector<uint32_t> te;
    for (CICTof::sRecord const* q = r.tof->SequenceHead(0); q; q = q->next) {
      ids.push_back(q->id);
      EXPECT_EQ(q->cmd.bank, 0);
      auto const* f = static_cast<CICTof::sFrame const*>(q);
      te.push_back(Get32(f->host.b + ICTofAt::kTE));
      EXPECT_EQ(Get32(f->host.b + ICTofAt::kTP), 25000u);
    }
    EXPECT_EQ(ids, (std::vector<uint32_t>{100, 101, 102, 103}));
    EXPECT_EQ(te, (std::vector<uint32_t>{150000, 150000, 150000, 125000}));
    EXPECT_EQ(r.tof->TbcCount(), 4);
    ASSERT_EQ(r.tof->StartInternalFSyncTimer(), 0);
    EXPECT_EQ(r.host.timers, (std::vector<uint64_t>{0})) << "the shortest period first";
    EXPECT_EQ(r.tof->StartInternalFSyncTimer(), -1) << "already running";
    for (int k = 0; k < 3; ++k) r.tof->TofOnFakeFSyncTimer();
    EXPECT_EQ(r.host.timers, (std::vector<uint64_t>{0, 30000000, 24000000, 24000000}));
    EXPECT_EQ(r.sensor.syncs, 3);
    // Mode 14: bank 0 with the laser alternating 141 and 0.
    Rig r2;
    ASSERT_EQ(r2.tof->TofStartComplianceMode(14, false), 0u);
    std::vector<int> lasers;
    for (CICTof::sRecord const* q = r2.tof->SequenceHead(0); q; q = q->next) {
      EXPECT_EQ(q->cmd.bank, 0);
      lasers.push_back(Get16(static_cast<CICTof::sFrame const*>(q)->host.b + ICTofAt::kLaser));
    }
    EXPECT_EQ(lasers, (std::vector<int>{141, 0, 141, 0}));
    // Mode 37: bank 1, pulse counts of period 47.
    Rig r3;
    ASSERT_EQ(r3.tof->TofStartComplianceMode(37, false), 0u);
    auto const* f = static_cast<CICTof::sFrame const*>(r3.tof->SequenceHead(0));
    EXPECT_EQ(f->cmd.bank, 1);
    EXPECT_EQ(f->host.b[ICTofAt::kGlobal + 2], 47);
    EXPECT_EQ(Get32(f->host.b + ICTofAt::kTP), static_cast<uint32_t>((175000 / 25000.0) / 3.9166666666666665e-05));
    // A new sequence ends compliance.
    r3.tof->Reset(true);
    EXPECT_EQ(r3.tof->ComplianceMode(), -1);
  });
}

// The filter-driven frame sync of a classic frame (TE 1000000 and TP
// 900000 pulses of period 50 at 1.2 GHz: 41.67 ms, 37.5 ms): the sensor
// gets the frame's blanking and what the rate leaves of its period, a
// rate the sequence cannot keep is said and gives no delay, and without a
// sequence no sync is started.
TEST(CameraICTof, TheFilterDrivenFrameSyncTimesTheCurrentFrame) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig idle;
    EXPECT_EQ(idle.tof->StartInternalFSyncTimer(), -1) << "no sequence";
    EXPECT_TRUE(idle.sensor.blanking.empty());
    EXPECT_EQ(idle.sensor.syncs, 0);
    Rig r;
    ASSERT_EQ(Add(r.tof, 0, Frame(1), 1, false), 0u);
    auto seqs = Seqs({{1, 1, 1}}, 1);
    ASSERT_EQ(r.tof->CreateSequence(&seqs), 0u);
    EXPECT_EQ(r.tof->SyncRate(), 30u) << "the internal sync's first rate";
    struct {
      uint32_t fps;
      double blankingNs;
      bool refused;
    } const cases[] = {
        {20, 50e6 - 37.5e6, false},  // 4.17 ms blanking and 8.33 ms left of 50 ms
        {30, 41666666.67 - 37.5e6, true},
        {0, 41666666.67 - 37.5e6, false},
    };
    for (auto const& c : cases) {
      r.tof->SyncRateSet(c.fps);
      r.sensor.blanking.clear();
      int const syncs = r.sensor.syncs;
      yomble::testing::Clear();
      ASSERT_EQ(r.tof->StartInternalFSyncTimer(), 0) << c.fps;
      ASSERT_EQ(r.sensor.blanking.size(), 1u);
      EXPECT_NEAR(r.sensor.blanking[0], c.blankingNs, 2.0) << c.fps;
      EXPECT_EQ(r.sensor.syncs, syncs + 1);
      std::string const log = yomble::testing::Snapshot();
      EXPECT_NE(log.find("Frame Duration: Total = 0.041667, Exposure = 0.037500\n"), std::string::npos) << log;
      EXPECT_EQ(log.find("Error: Invalid FPS setting, FPS=30 (33.333333 ms) contradicts with:\n"
                         "frame duration x tbcnum = 41.666667 x 1 = 41.666667 ms. Reducing FPS to 24.000000\n") !=
                    std::string::npos,
                c.refused)
          << log;
    }
    EXPECT_TRUE(r.host.timers.empty()) << "the sensor keeps its own time outside the self-test and compliance";
  });
}

// The projector's temperatures into the frame's projector section: its
// first word 0x1100A, word 9 the third value x 32, word 11 the sixth x 32
// (a section too short for word 11 is left as it is); the read's status
// raises the filter's error flag 0x10, and option bit 5 prints the read.
TEST(CameraICTof, TheProjectorTemperaturesGoIntoTheFrameMetadata) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    struct {
      uint32_t status;
      uint8_t options;
      size_t section;
      bool written, printed;
    } const cases[] = {
        {0, 0, 48, true, false},
        {1, 0x20, 64, true, true},
        {4, 0x1F, 44, false, false},
    };
    for (auto const& c : cases) {
      camera::ic_testing::TestProjector projector(12);
      projector.temperatureStatus = c.status;
      projector.temperatures[2] = 31.25f;
      projector.temperatures[5] = -2.5f;
      Rig r(&projector);
      r.host.section.assign(c.section, 0xEE);
      yomble::testing::Clear();
      r.tof->TofUpdateTempMeasurements(c.options);
      std::vector<uint8_t> const& s = r.host.section;
      if (c.written) {
        EXPECT_EQ(Get32(s.data()), 0x1100Au);
        EXPECT_EQ(Get32(s.data() + 36), 1000u);
        EXPECT_EQ(static_cast<int32_t>(Get32(s.data() + 44)), -80);
        EXPECT_EQ(s[4], 0xEE) << "the other words are not the temperature's";
        EXPECT_EQ(s[40], 0xEE);
      } else {
        EXPECT_EQ(s, std::vector<uint8_t>(c.section, 0xEE));
      }
      EXPECT_EQ(r.host.errorFlags, c.status ? 0x10u : 0u) << c.status;
      EXPECT_EQ(yomble::testing::Snapshot().find("TofProjectorTemp: 1 - 31.250, -2.500\n") != std::string::npos,
                c.printed);
    }
  });
}

// A one-shot compliance run puts the projector in standby at the frame
// after its last frame (101 for mode 0) has been read out, once, unless
// the projector is in state 1; a run that is not one-shot keeps it on.
TEST(CameraICTof, AOneShotComplianceRunEndsWithTheProjectorInStandby) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    struct {
      bool oneShot;
      uint8_t state;
      int standbys;
    } const cases[] = {{true, 3, 1}, {true, 1, 0}, {false, 3, 0}};
    for (auto const& c : cases) {
      camera::ic_testing::TestProjector projector(12);
      projector.state = c.state;
      Rig r(&projector);
      ASSERT_EQ(r.tof->TofStartComplianceMode(0, c.oneShot), 0u);
      FrameBuffer b;
      std::vector<uint32_t> before;  // the frame read out before each standby
      yomble::testing::Clear();
      for (int k = 0; k < 8; ++k) {
        uint32_t const previous = r.tof->Previous() ? r.tof->Previous()->id : 0;
        int const standbys = r.host.standbys;
        b.Id(static_cast<uint16_t>(previous));
        b.Done(r.tof);
        if (r.host.standbys != standbys) before.push_back(previous);
      }
      EXPECT_EQ(r.host.standbys, c.standbys * 2) << "each pass of the four frames ends once";
      for (uint32_t id : before) EXPECT_EQ(id, 101u);
      EXPECT_EQ(yomble::testing::Snapshot().find("One shot compliance sequence done, turning off projector\n") !=
                    std::string::npos,
                c.standbys > 0);
    }
  });
}

TEST(CameraICTof, BuiltInSequences) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    Rig r;
    EXPECT_EQ(r.tof->ConfigureBuiltinSequence(205, 0, 0, 0, 4), 1u);
    EXPECT_FALSE(r.tof->BaseIdFlag()) << "an unknown id changes nothing";
    ASSERT_EQ(r.tof->ConfigureBuiltinSequence(101, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4), 0u);
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(0)), (std::vector<uint32_t>{10000, 10001, 10002, 10003}));
    EXPECT_EQ(r.host.syncMode, 4u);
    ASSERT_EQ(r.tof->ConfigureBuiltinSequence(101, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4), 0u);
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(0)), (std::vector<uint32_t>{20000, 20001, 20002, 20003}));
    auto const* e = static_cast<CICTof::sFrame const*>(r.tof->SequenceHead(0));
    EXPECT_EQ(e->host.b[ICTofAt::kReps], 2);
    EXPECT_EQ(e->host.b[ICTofAt::kGlobal], 9) << "ten entries";
    ASSERT_EQ(r.tof->ConfigureBuiltinSequence(102, 0, 0, 0, 4), 0u);
    EXPECT_EQ(r.host.syncMode, 3u);
    // Scan 1 on all banks: 180 offset frames, a bank's shifts sum to 0.
    ASSERT_EQ(r.tof->ConfigureBuiltinSequence(201, 60, 1, 2, 4), 0u);
    std::vector<uint32_t> const ids = r.Ids(r.tof->SequenceHead(0));
    ASSERT_EQ(ids.size(), 180u);
    EXPECT_EQ(ids.front(), 0u);
    EXPECT_EQ(ids.back(), 179u);
    int sx = 0, sy = 0;
    for (CICTof::sRecord const* q = r.tof->SequenceHead(0); q; q = q->next)
      if (q->cmd.bank == 2) {
        auto const* o = static_cast<CICTof::sOffsetFrame const*>(q);
        sx += o->shift[0];
        sy += o->shift[1];
      }
    EXPECT_EQ(sx, 0);
    EXPECT_EQ(sy, 0);
    // Scan 2 on one bank: 180, and on all four 720 (the pool's largest).
    ASSERT_EQ(r.tof->ConfigureBuiltinSequence(202, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 4), 0u);
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(0)).size(), 720u);
    EXPECT_EQ(r.tof->SequenceHead(0)->id, 11264u);
    ASSERT_EQ(r.tof->ConfigureBuiltinSequence(203, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1), 0u);
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(0)).size(), 70u);
    // 204: the sensor variant 1's byte and the spot fill of bank k.
    r.host.variant = 1;
    ASSERT_EQ(r.tof->ConfigureBuiltinSequence(204, 0, 0, 0, 4), 0u);
    EXPECT_EQ(r.Ids(r.tof->SequenceHead(0)), (std::vector<uint32_t>{53248, 53249, 53250, 53251}));
    auto const* d = static_cast<CICTof::sFrame const*>(r.tof->SequenceHead(0)->next);  // bank 1
    EXPECT_EQ(d->host.b[0x654], 0x21);
    EXPECT_EQ(d->host.b[0x1b6], 0x40);
    EXPECT_EQ(Get16(d->host.b + ICTofAt::kTables + ICTofAt::kTableStep * 1), 0x0FFF);
    EXPECT_EQ(Get16(d->host.b + ICTofAt::kTables), 0);
    EXPECT_EQ(d->host.b[0x1b8], 2);
  });
}

// The scans' order and values, the sensor variants of the depth set, the
// sequences built on each bank's own configuration, and the values a
// configuration cannot hold.
TEST(CameraICTof, BuiltInScansVariantsAndCurrentConfigurations) {
  yomble::testing::CaptureLogger();
  RunBody([] {
    auto offsets = [](Rig const& r) {
      std::vector<CICTof::sOffsetFrame const*> v;
      for (CICTof::sRecord const* q = r.tof->SequenceHead(0); q; q = q->next)
        v.push_back(static_cast<CICTof::sOffsetFrame const*>(q));
      return v;
    };
    {
      // Scan 1 on every bank, the laser and the two bytes applied: banks
      // 0..3 in turn at each step, eight (2, 0) steps then (-16, 2).
      Rig r;
      ASSERT_EQ(r.tof->ConfigureBuiltinSequence(201, 60, 1, 2, 4), 0u);
      auto const o = offsets(r);
      ASSERT_EQ(o.size(), 180u);
      for (unsigned k = 0; k < 8; ++k) EXPECT_EQ(o[k]->cmd.bank, k % 4);
      for (unsigned s = 0; s < 9; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(o[4 * s + 1]->shift[0], s < 8 ? 2 : -16);
        EXPECT_EQ(o[4 * s + 1]->shift[1], s < 8 ? 0 : 2);
      }
      EXPECT_EQ(o[4 * 44 + 3]->shift[1], -8) << "the last row goes back up";
      EXPECT_EQ(o[0]->flags, 1u);
      EXPECT_EQ(Get16(o[5]->host + ICTofAt::kGLaser), 60);
      EXPECT_EQ(o[5]->host[2], 51) << "table A's period";
      EXPECT_EQ(r.host.syncMode, 4u);
    }
    {
      // Scan 3 on bank 1 alone: the byte pairs (i, i + 70) unshifted.
      Rig r;
      ASSERT_EQ(r.tof->ConfigureBuiltinSequence(203, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 1), 0u);
      auto const o = offsets(r);
      ASSERT_EQ(o.size(), 70u);
      for (unsigned i = 0; i < 70; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(o[i]->id, 50176u + i);
        EXPECT_EQ(o[i]->cmd.bank, 1);
        EXPECT_EQ(o[i]->flags, 3u);
        EXPECT_EQ(o[i]->shift[0] | o[i]->shift[1], 0);
        EXPECT_EQ(o[i]->pair[0], i);
        EXPECT_EQ(o[i]->pair[1], i + 70);
      }
      EXPECT_EQ(Get16(o[0]->host + ICTofAt::kGLaser), 170) << "table C's laser kept";
    }
    // The depth set on each module variant: its byte 0x654, period and
    // timings; every bank k gets table k filled.
    struct sVariant {
      uint32_t variant;
      uint8_t b654, period;
      uint32_t te, tp;
    };
    for (sVariant const& c : {sVariant{1, 0x21, 52, 761843, 738757}, sVariant{2, 0x13, 52, 761843, 738757},
                              sVariant{0, 0xD1, 44, 900360, 873077}, sVariant{7, 0xD1, 44, 900360, 873077}}) {
      SCOPED_TRACE(c.variant);
      Rig r;
      r.host.variant = c.variant;
      ASSERT_EQ(r.tof->ConfigureBuiltinSequence(204, 0, 0, 0, 4), 0u);
      unsigned k = 0;
      for (CICTof::sRecord const* q = r.tof->SequenceHead(0); q; q = q->next, ++k) {
        auto const* f = static_cast<CICTof::sFrame const*>(q);
        EXPECT_EQ(f->cmd.bank, k);
        EXPECT_EQ(f->host.b[0x654], c.b654);
        EXPECT_EQ(f->host.b[ICTofAt::kGlobal + 2], c.period);
        EXPECT_EQ(Get32(f->host.b + ICTofAt::kTE), c.te);
        EXPECT_EQ(Get32(f->host.b + ICTofAt::kTP), c.tp);
        EXPECT_EQ(f->host.b[0x1b7], 0x4A);
        EXPECT_EQ(f->host.b[0x1b8], (k & 1) + 1);
        for (unsigned t = 0; t < 4; ++t)
          EXPECT_EQ(Get16(f->host.b + ICTofAt::kTables + ICTofAt::kTableStep * t + 2 * 143), t == k ? 0x0FFF : 0);
      }
      EXPECT_EQ(k, 4u);
    }
    {
      // On the bank's preloaded configuration: table A's spot data and
      // modulation, the configuration's own laser; a bank not preloaded
      // starts from its current configuration.
      Rig r;
      sCIspTofFrameConfig own = Frame(5);
      Put16(own.b + ICTofAt::kOM, 256);
      ASSERT_EQ(r.tof->PreloadFrame(Bank(0), &own, false), 0u);
      ASSERT_EQ(r.tof->ConfigureBuiltinSequence(301, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0), 0u);
      auto const o = offsets(r);
      ASSERT_EQ(o.size(), 45u);
      EXPECT_EQ(o[0]->cmd.bank, 0);
      EXPECT_EQ(Get16(o[0]->host + ICTofAt::kGLaser), 100) << "the preloaded laser, not table A's 52";
      EXPECT_EQ(o[0]->host[2], 51) << "table A's modulation";
    }
    {
      // The four-frame set on each bank's preloaded configuration: the
      // configuration kept (its TE, its OM) but for bank k's spot table.
      Rig r;
      for (uint8_t b = 0; b < 4; ++b) {
        sCIspTofFrameConfig own = Frame(5, 1000000 + 1000 * b);
        Put16(own.b + ICTofAt::kOM, 256);
        ASSERT_EQ(r.tof->PreloadFrame(Bank(b), &own, false), 0u);
      }
      ASSERT_EQ(r.tof->ConfigureBuiltinSequence(304, 0, 0, 0, 4), 0u);
      unsigned k = 0;
      for (CICTof::sRecord const* q = r.tof->SequenceHead(0); q; q = q->next, ++k) {
        auto const* f = static_cast<CICTof::sFrame const*>(q);
        SCOPED_TRACE(k);
        EXPECT_EQ(f->id, 53248u + k);
        EXPECT_EQ(Get32(f->host.b + ICTofAt::kTE), 1000000u + 1000 * k);
        EXPECT_EQ(Get16(f->host.b + ICTofAt::kOM), 256);
        EXPECT_EQ(Get16(f->host.b + ICTofAt::kTables + ICTofAt::kTableStep * k), 0x0FFF);
      }
      EXPECT_EQ(k, 4u);
    }
    {
      // A laser or byte the configuration cannot hold: refused, nothing
      // changes; the values are not looked at where they are not applied.
      Rig r;
      ASSERT_EQ(r.tof->ConfigureBuiltinSequence(101, 0, 0, 0, 4), 0u);
      bool const flag = r.tof->BaseIdFlag();
      for (auto const& v : {std::array<uint32_t, 3>{0x10000, 0, 0}, std::array<uint32_t, 3>{0, 0x100, 0},
                            std::array<uint32_t, 3>{0, 0, 0xFFFFFFFE}}) {
        EXPECT_EQ(r.tof->ConfigureBuiltinSequence(202, v[0], v[1], v[2], 4), 1u);
        EXPECT_EQ(r.tof->BaseIdFlag(), flag);
        EXPECT_EQ(r.tof->SequenceHead(0)->id, 10000u) << "the sequence in place stays";
      }
      EXPECT_EQ(r.tof->ConfigureBuiltinSequence(204, 0x10000, 0x100, 0x100, 4), 0u);
      EXPECT_EQ(r.tof->ConfigureBuiltinSequence(201, 0xFFFF, 0xFF, 0xFF, 4), 0u);
    }
  });
}

}  // namespace
