// The keypoint filter on the kernel: the settings loop with the detector
// (sequence gate, thresholds, shifts, reset and overrides), the keypoints
// in the shared metadata section, the strongest 32 on the display, and
// malformed commands and detector outputs.
#include "camera/keypoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/analysis_frame_meta.h"
#include "camera/flow_types.h"
#include "camera/roi_service.h"
#include "capture.h"
#include "isp/front_end.h"
#include "kernel_harness.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace {

using yomble::testing::KernelHarness;

// The detector buffer must hold the output structure plus the largest accepted offset, 16448, and
// still leave room for some words.
constexpr uint32_t kDetectorBytes = 20000, kSharedBytes = 36000, kSectionAt = 1024;

// Packs a keypoint the way the filter unpacks it. Values wider than their field are cut, so a
// magnitude of 512 would turn into 0.
uint32_t Key(uint32_t x, uint32_t y, uint32_t mag, bool negative = false) {
  return (x & 0x7FF) | (y & 0x7FF) << 11 | (negative ? 1u : 0u) << 22 | (mag & 0x1FF) << 23;
}

// One running filter with its pipes, its pools and the display service. Send plays the detector
// for a frame, Settings takes what the filter posted, and Node reads what reached the display.
struct World {
  CKeypointWendo* key = nullptr;
  CROIService* roi = nullptr;
  CFilter* holder = nullptr;
  CPipe *in = nullptr, *out = nullptr;
  CBufferPoolStatic *pool = nullptr, *metas = nullptr, *shared = nullptr, *detector = nullptr;
  // Keeps the bytes of the last section that fitted; Send does not touch it when the offset leaves
  // too little room.
  std::vector<uint8_t> section;     // the shared record's section after the frame
  std::vector<uint32_t> wordsAfter;  // the detector's words after the frame
  uint32_t sectionOffset = kSectionAt;
  bool recordIntact = true;  // no frame changed its record's capture or focus part

  World() {
    // Created before the filter and deleted after it, so the filter finds a display service for as
    // long as it runs.
    roi = new CROIService("ROI", nullptr);
    key = new CKeypointWendo("Key", nullptr, 20, 96, 4);
    EXPECT_TRUE(key->Spawned());
    key->DbgLevelSet(10);
    holder = new CFilter("Algo", nullptr, 30, 1, 0, 0);
    in = new CPipe("Algo2KEY", nullptr, 4);
    // No other code takes messages from this pipe: the tests read it through Settings, and the
    // destructor empties it.
    out = new CPipe("Key2Algo", nullptr, 8);
    out->AttachFilter(holder);
    uint32_t const align[1] = {64}, stride[1] = {0}, kSize[1] = {sizeof(sKeypointSettings)},
                   mSize[1] = {sizeof(sMetaData)}, sSize[1] = {kSharedBytes}, dSize[1] = {kDetectorBytes};
    pool = new CBufferPoolStatic("keyPool", nullptr, 4, 1, kSize, align, stride);
    metas = new CBufferPoolStatic("Meta", nullptr, 2, 1, mSize, align, stride);
    shared = new CBufferPoolStatic("Shared", nullptr, 2, 1, sSize, align, stride);
    detector = new CBufferPoolStatic("Keypoints", nullptr, 2, 1, dSize, align, stride);
    EXPECT_EQ(key->BindInput(0, 0, 0, in), 0u);
    EXPECT_EQ(key->BindOutput(0, 0, 0, out), 0u);
    EXPECT_EQ(key->BindBufferPool(0, 0, 0, pool), 0u);
    // Starting restores the default properties, so tests write theirs only after this constructor
    // has finished.
    EXPECT_EQ(key->Start(), 0u);
    EXPECT_EQ(key->ChannelStart(0), 0u);
  }
  // Unread settings go back first, since their pool is deleted below. The filter is stopped and
  // deleted before the pipes and pools it is bound to.
  ~World() {
    yombleMsg m{};
    while (out->Pend(&m, 0) == 0) m.ref.buffers[0]->Release(false, false);
    key->ChannelStop(0, -1);
    key->Stop();
    delete key;
    delete holder;
    delete in, delete out;
    delete pool, delete metas, delete shared, delete detector;
    delete roi;
  }

  // The detector's count is the words sent unless the output names one.
  void Send(sVisionKeypointOutput kp, std::vector<uint32_t> const& words, uint64_t stamp = 0x1234,
            uint8_t outputSelect = 0) {
    // An empty list leaves the count at 0, while a count set by the test stays even when it
    // disagrees with the words.
    if (!kp.keyCount) kp.keyCount = static_cast<uint32_t>(words.size());
    CBuffer* mb = metas->Get(0);
    CBuffer* sb = shared->Get(0);
    CBuffer* db = detector->Get(0);
    ASSERT_TRUE(mb && sb && db);
    // The capture's and focus parts a pattern but for the fields read.
    auto* r = static_cast<uint8_t*>(mb->Data(0));
    std::memset(r, 0, mb->Size(0));
    // A varied pattern in place of zeros makes a stray write by the filter show up in the
    // comparison after the frame.
    for (size_t i = 0; i < sMetaData::kStagesOffset && i < mb->Size(0); ++i) r[i] = static_cast<uint8_t>(i * 5 + 1);
    // Null for the pool with the short record, in which case the bytes keep the bare pattern.
    if (sMetaData* rec = MetaDataOf(mb)) {
      rec->capture.frameNumber = 77, rec->capture.startOfFrame = stamp, rec->capture.channel = 0;
      MetaDataAnalysis(rec)->keypoint.outputSelect = outputSelect;
    }
    // Copied after the fields are set, so that only changes made by the filter count.
    std::vector<uint8_t> const before(r, r + std::min<size_t>(sMetaData::kStagesOffset, mb->Size(0)));
    auto* s = static_cast<uint8_t*>(sb->Data(0));
    // A filler other than zero shows whether the filter really cleared the unused entries.
    std::memset(s, 0xEE, kSharedBytes);
    // The word at byte 128 tells the filter where the section begins.
    std::memcpy(s + 128, &sectionOffset, 4);
    auto* d = static_cast<uint8_t*>(db->Data(0));
    std::memset(d, 0, kDetectorBytes);
    std::memcpy(d, &kp, sizeof kp);
    size_t const at = sizeof kp + kp.keyOutOffset;
    // Words that do not fit are dropped while the count in the structure stays, which imitates a
    // detector that claims more than it wrote. The offset must lie inside the buffer, or the
    // subtraction would wrap.
    size_t const fit = std::min(words.size(), (kDetectorBytes - at) / 4);
    if (fit) std::memcpy(d + at, words.data(), fit * 4);
    yombleMsg msg{};
    // The length includes the extra frame information, which stays zero here and so selects the
    // ordinary display domain.
    msg.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength + sizeof(sFrameExtraInfo));
    // Slot 0 stays empty: the filter takes the record from 1, the shared buffer from 2 and the
    // detector output from 3.
    msg.ref.count = 4;
    msg.ref.buffers[1] = mb, msg.ref.buffers[2] = sb, msg.ref.buffers[3] = db;
    // The code below reads the results at once, so it relies on the filter having finished the
    // frame when Post returns.
    ASSERT_EQ(in->Post(&msg, 0), 0u);
    recordIntact = recordIntact && std::equal(before.begin(), before.end(), r);
    if (sectionOffset + CKeypointWendo::kSectionSize <= kSharedBytes)
      section.assign(s + sectionOffset, s + sectionOffset + CKeypointWendo::kSectionSize);
    // Kept because the display step sorts these words inside the detector buffer.
    wordsAfter.resize(fit);
    if (fit) std::memcpy(wordsAfter.data(), d + at, fit * 4);
    mb->Release(false, false), sb->Release(false, false), db->Release(false, false);
  }
  // Takes one posted record without waiting and releases its buffer. False means that nothing was
  // posted.
  bool Settings(sKeypointSettings* s) {
    yombleMsg m{};
    if (out->Pend(&m, 0) != 0) return false;
    std::memcpy(s, m.ref.buffers[0]->Data(0), sizeof *s);
    m.ref.buffers[0]->Release(false, false);
    return true;
  }
  // Reads display 3 of channel 0, the channel bound to the pipes.
  sROIDisplayNode Node() const {
    sROIDisplayNode n{};
    roi->DisplayGetNode(0, 3, &n);
    return n;
  }
  // True when no buffer is missing from its pool. Posted settings must have been taken first, as a
  // buffer waiting in the pipe counts as missing.
  bool AllHome() const {
    return pool->BufferInPoolGet() == 4 && metas->BufferInPoolGet() == 2 && shared->BufferInPoolGet() == 2 &&
           detector->BufferInPoolGet() == 2;
  }
};

// A neutral output: 300 keypoints a block lie between 200 and 500, so adaptive mode leaves the
// thresholds alone. Each block has its own threshold, 1000 to 1024, so a mix-up of blocks would
// show.
sVisionKeypointOutput Detector(uint32_t sequence) {
  sVisionKeypointOutput kp{};
  kp.sequence = sequence;
  kp.responseShift = 9, kp.keyOutShift = 5;
  for (int j = 0; j < 25; ++j) kp.counts[j] = 300, kp.thresh[j] = static_cast<uint16_t>(1000 + j);
  return kp;
}

class CameraKeypoint : public ::testing::Test {
 protected:
  // Clears the captured log, so that a search in it finds only lines of the current test.
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
  }
  KernelHarness h;
};

TEST_F(CameraKeypoint, SettingsFollowTheDetectorsSequence) {
  h.Run([] {
    World w;
    // A fresh channel expects sequence 0, so this first output matches.
    w.Send(Detector(0), {Key(10, 20, 300)});
    sKeypointSettings s;
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(s.configSequence, 1u);
    for (int j = 0; j < 25; ++j) {
      EXPECT_EQ(s.thresh[j], 400);  // neither mode set
      EXPECT_EQ(s.prevThresh[j], 1000 + j);
    }
    EXPECT_EQ(s.responseShift, 9);
    EXPECT_EQ(s.prevKeyOutShift, 5);
    // An output of older settings: nothing posted, the display still updated.
    w.Send(Detector(0), {Key(1, 2, 3), Key(4, 5, 6)}, 0x9999);
    EXPECT_FALSE(w.Settings(&s));
    EXPECT_EQ(w.Node().timeStamp, 0x9999u);
    EXPECT_EQ(w.Node().count, 2u);
    // The skipped frame did not advance the sequence, so 1 still matches and the next number is 2.
    w.Send(Detector(1), {});
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(s.configSequence, 2u);
    EXPECT_TRUE(w.AllHome());
  });
}

// The frame's time stamp (the display node's) comes from the capture's
// part, and nothing of the capture's or focus parts changes; a record
// plane shorter than the whole record refuses the frame.
TEST_F(CameraKeypoint, TheFrameIsReadFromTheRecordsPartsAndLeavesThemUnchanged) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropDisplay, 1), 0u);
    w.Send(Detector(0), {Key(10, 20, 300)}, 0xABCDEF0123ull);
    sKeypointSettings s;
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(w.Node().timeStamp, 0xABCDEF0123ull);
    EXPECT_EQ(w.Node().count, 1u);
    EXPECT_TRUE(w.recordIntact);
    EXPECT_TRUE(w.AllHome());
    // The pool can be replaced here because its buffers were just seen to be home; the destructor
    // later deletes the new one.
    delete w.metas;
    // Eight bytes short of a whole record is enough for the frame to be refused.
    uint32_t const align[1] = {64}, stride[1] = {0}, shortSize[1] = {sizeof(sMetaData) - 8};
    w.metas = new CBufferPoolStatic("Short", nullptr, 2, 1, shortSize, align, stride);
    w.Send(Detector(1), {Key(10, 20, 300)}, 0x55);
    EXPECT_FALSE(w.Settings(&s));
    EXPECT_EQ(w.Node().timeStamp, 0xABCDEF0123ull);  // untouched
    EXPECT_TRUE(w.recordIntact);
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraKeypoint, ThresholdsAndShifts) {
  h.Run([] {
    World w;
    uint32_t seq = 0;
    sKeypointSettings s;
    // Adaptive: count 150 / thresh 80 -> 0; count 600 / thresh 65500 -> 65535.
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropAdaptive, 1), 0u);
    // Each matched frame advances the filter's number by one, so the counter has to move with
    // every Send.
    sVisionKeypointOutput kp = Detector(seq++);
    kp.counts[0] = 150, kp.thresh[0] = 80;
    kp.counts[1] = 600, kp.thresh[1] = 65500;
    kp.counts[2] = 300, kp.thresh[2] = 700;
    // A magnitude of 200 is not below 100 and nothing clipped, so the response shift holds and
    // only the block counts act.
    w.Send(kp, {Key(0, 0, 200)});
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(s.thresh[0], 0);
    EXPECT_EQ(s.thresh[1], 65535);
    EXPECT_EQ(s.thresh[2], 700);
    EXPECT_EQ(s.responseShift, 9);
    // Clipped at r = 15: r stays 15, the thresholds are not shifted.
    kp = Detector(seq++);
    kp.clipCount = 3, kp.responseShift = 15;
    w.Send(kp, {Key(0, 0, 200)});
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(s.responseShift, 15);
    // Still 1000 + 3: without a change of shift there is no doubling.
    EXPECT_EQ(s.thresh[3], 1003);
    // Clipped below 15: up one, thresholds doubled.
    kp = Detector(seq++);
    kp.clipCount = 3;
    w.Send(kp, {Key(0, 0, 200)});
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(s.responseShift, 10);
    // 1003 doubled; a count of 300 adds no correction of its own.
    EXPECT_EQ(s.thresh[3], 2006);
    // Key-output shift: up above the high mark, down below the low one.
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropKeyOutShiftAdapt, 1), 0u);
    kp = Detector(seq++);
    // 460 is above the default high mark of 450, so the shift goes from 5 to 6. The response shift
    // stays at 9, without which this step would not run.
    w.Send(kp, {Key(0, 0, 460)});
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(s.keyOutShift, 6);
    kp = Detector(seq++);
    // 150 lies below the default low mark of 200 but not below 100, so the key-output shift drops
    // while the response shift holds.
    w.Send(kp, {Key(0, 0, 150)});
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(s.keyOutShift, 4);
    // Fixed thresholds.
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropFixedThresh, 0x10BB8), 0u);
    w.Send(Detector(seq++), {});
    ASSERT_TRUE(w.Settings(&s));
    for (uint16_t t : s.thresh) EXPECT_EQ(t, 0x0BB8);
    // A reset with an override: the override wins.
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropResetThresh, 0), 0u);
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropResponseShift, 3), 0u);
    w.Send(Detector(seq++), {});
    ASSERT_TRUE(w.Settings(&s));
    // The reset sets 9 and 5, then the override replaces the 9 alone.
    EXPECT_EQ(s.responseShift, 3);
    EXPECT_EQ(s.keyOutShift, 5);
    EXPECT_NE(yomble::testing::Snapshot().find("resetThresh 1"), std::string::npos);
    uint32_t v = 0;
    ASSERT_EQ(w.key->PropertyRead(0, kKeyPropResetThresh, &v), 0u);
    EXPECT_EQ(v, 0u);  // used once
  });
}

// The edges of the shift steps: a largest magnitude of 99 lowers the
// response shift and 100 keeps it; the key-output shift rises to 7 and no
// further.
TEST_F(CameraKeypoint, ShiftStepsAtTheirEdges) {
  h.Run([] {
    World w;
    sKeypointSettings s;
    uint32_t seq = 0;
    // Adaptive mode by its number; the response shift does not move without it.
    ASSERT_EQ(w.key->PropertyWrite(0, 0x1289, 1), 0u);
    struct R {
      uint32_t mag, response;
    } const rs[] = {{99, 8}, {100, 9}};
    for (R const& r : rs) {
      w.Send(Detector(seq++), {Key(0, 0, r.mag)});
      ASSERT_TRUE(w.Settings(&s));
      EXPECT_EQ(s.responseShift, r.response) << r.mag;
    }
    // With adaptive mode off the response shift stays fixed, which the key-output step needs
    // before it moves.
    ASSERT_EQ(w.key->PropertyWrite(0, 0x1289, 0), 0u);
    ASSERT_EQ(w.key->PropertyWrite(0, 0x1290, 1), 0u);
    struct K {
      // From 6 the shift may still rise to 7; from 7 the same strong keypoint leaves it there.
      uint8_t from, to;
    } const ks[] = {{6, 7}, {7, 7}};
    for (K const& k : ks) {
      sVisionKeypointOutput kp = Detector(seq++);
      kp.keyOutShift = k.from;
      w.Send(kp, {Key(0, 0, 460)});
      ASSERT_TRUE(w.Settings(&s));
      EXPECT_EQ(s.keyOutShift, k.to) << int(k.from);
    }
  });
}

TEST_F(CameraKeypoint, ExportAndDisplay) {
  h.Run([] {
    World w;
    sKeypointSettings s;
    // keyCount 0: every entry cleared, a node of 0.
    w.Send(Detector(0), {});
    ASSERT_TRUE(w.Settings(&s));
    ASSERT_EQ(w.section.size(), CKeypointWendo::kSectionSize);
    // Send filled the buffer with 0xEE, so zeros here prove that the filter wrote every entry.
    for (uint32_t i = CKeypointWendo::kSectionEntries; i < w.section.size(); ++i) ASSERT_EQ(w.section[i], 0) << i;
    EXPECT_EQ(w.Node().count, 0u);
    // Signed magnitudes and the counts.
    sVisionKeypointOutput kp = Detector(1);
    kp.keyCount = 2, kp.clipCount = 1;
    w.Send(kp, {Key(100, 200, 50, true), Key(7, 8, 9)});
    ASSERT_TRUE(w.Settings(&s));
    uint16_t x, y;
    int32_t m;
    // The first entry starts at byte 244, with x and y in two bytes each and the signed magnitude
    // in four.
    std::memcpy(&x, w.section.data() + 244, 2);
    std::memcpy(&y, w.section.data() + 246, 2);
    std::memcpy(&m, w.section.data() + 248, 4);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 200);
    EXPECT_EQ(m, -50);
    uint32_t keys, clip;
    // The numeric offsets pin the layout that readers of the section depend on: the counts at 182,
    // the clip count at 236 and the keypoint count at 240.
    std::memcpy(&keys, w.section.data() + 240, 4);
    std::memcpy(&clip, w.section.data() + 236, 4);
    EXPECT_EQ(keys, 2u);
    EXPECT_EQ(clip, 1u);
    uint16_t c0;
    std::memcpy(&c0, w.section.data() + 182, 2);
    EXPECT_EQ(c0, 300);
    // 40 keypoints with the display on: the 32 largest, kind 5.
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropDisplay, 1), 0u);
    std::vector<uint32_t> many;
    // The magnitudes are all different and out of order: keypoint 10 has 370 and keypoint 11 wraps
    // to 7. The expected order is therefore unique.
    for (uint32_t i = 0; i < 40; ++i) many.push_back(Key(i * 10, i * 5, (i * 37) % 400));
    kp = Detector(2);
    kp.keyCount = 40;
    w.Send(kp, many);
    ASSERT_TRUE(w.Settings(&s));
    sROIDisplayNode const n = w.Node();
    EXPECT_EQ(n.count, 32u);
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(n.rects[i].colour, 5);
    std::vector<uint32_t> mags;
    for (uint32_t k : many) mags.push_back(k >> 23);
    std::sort(mags.begin(), mags.end(), std::greater<>());
    ASSERT_EQ(w.wordsAfter.size(), 40u);
    // All 40 words are in order and not just the 32 shown, because the filter sorts the whole
    // list.
    for (uint32_t i = 0; i < 40; ++i) EXPECT_EQ(w.wordsAfter[i] >> 23, mags[i]) << i;
    EXPECT_TRUE(w.AllHome());
  });
}

TEST_F(CameraKeypoint, TheDetectorModelInTheLoop) {
  h.Run([] {
    World w;
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropAdaptive, 1), 0u);
    // Squares of 8 x 8 on an 80 x 80 frame: the ISP model's detector with
    // the settings the filter last posted, three rounds.
    isp::FrontEndFrame frame;
    frame.width = frame.height = 80;
    frame.pixels.resize(80 * 80);
    for (uint32_t y = 0; y < 80; ++y)
      for (uint32_t x = 0; x < 80; ++x) frame.pixels[y * 80 + x] = ((x / 8 + y / 8) % 2) ? 3000 : 100;
    isp::KeypointSettings k;
    k.blkX = k.blkY = 16, k.responseShift = 8, k.keyOutShift = 6;
    // The thresholds start equal at 300 and fall to 200, 100 and 0 over the three rounds.
    for (uint16_t& t : k.thresh) t = 300;
    for (uint32_t round = 1; round <= 3; ++round) {
      std::vector<uint8_t> const out = isp::KeypointOutputOf(frame, k);
      sVisionKeypointOutput kp;
      std::memcpy(&kp, out.data(), sizeof kp);
      std::vector<uint32_t> words(kp.keyCount);
      std::memcpy(words.data(), out.data() + sizeof kp, 4 * words.size());
      // An output without keypoints would make the checks on the count below say nothing.
      ASSERT_GT(kp.keyCount, 0u);
      w.Send(kp, words);
      sKeypointSettings s;
      ASSERT_TRUE(w.Settings(&s)) << round;
      EXPECT_EQ(s.configSequence, round);
      EXPECT_EQ(std::memcmp(s.prevThresh, k.thresh, sizeof s.prevThresh), 0);
      uint32_t keys;
      std::memcpy(&keys, w.section.data() + CKeypointWendo::kSectionKeys, 4);
      EXPECT_EQ(keys, kp.keyCount);
      // Few keypoints a block: every threshold 100 lower, to 0.
      for (int j = 0; j < 25; ++j) EXPECT_EQ(s.thresh[j], k.thresh[j] > 100 ? k.thresh[j] - 100 : 0) << j;
      std::memcpy(k.thresh, s.thresh, sizeof k.thresh);
      // The detector model gets the posted sequence along with the shifts; without it the next
      // output would not match and no settings would follow.
      k.responseShift = s.responseShift, k.keyOutShift = s.keyOutShift, k.sequence = s.configSequence;
    }
    EXPECT_TRUE(w.AllHome());
  });
}

// The properties by the numbers the host sends: each default, then each
// written value read back.
TEST_F(CameraKeypoint, PropertiesByNumberWithTheirDefaults) {
  h.Run([] {
    World w;
    struct Case {
      uint32_t id, initial, write, back;
    } const cases[] = {
        {0x1280, 0, 7, 7},          {0x1281, 0, 9, 1},          {0x1283, 0xFFFFFFFF, 3, 3},
        {0x1284, 0xFFFFFFFF, 4, 4}, {0x1285, 1000, 1234, 1234}, {0x1286, 0, 5, 1},
        {0x1287, 200, 11, 11},      {0x1288, 450, 12, 12},      {0x1289, 0, 2, 1},
        {0x1290, 0, 3, 1},
    };
    for (Case const& c : cases) {
      // A value that is no property's default shows that the read really fills the word.
      uint32_t v = 0x5A5A;
      // No frame is sent here, so the dump and reset requests are still pending when they are read
      // back.
      ASSERT_EQ(w.key->PropertyRead(1, c.id, &v), 0u) << std::hex << c.id;
      EXPECT_EQ(v, c.initial) << std::hex << c.id;
      ASSERT_EQ(w.key->PropertyWrite(1, c.id, c.write), 0u) << std::hex << c.id;
      ASSERT_EQ(w.key->PropertyRead(1, c.id, &v), 0u) << std::hex << c.id;
      EXPECT_EQ(v, c.back) << std::hex << c.id;
    }
  });
}

TEST_F(CameraKeypoint, MalformedCommandsAndOutputs) {
  h.Run([] {
    World w;
    uint32_t v = 0;
    // Channels of 4 or more, unknown and short commands.
    EXPECT_EQ(w.key->PropertyWrite(4, kKeyPropAdaptive, 1), 0xFFFFFFFFu);
    EXPECT_EQ(w.key->PropertyRead(0xFFFFFFFFull, kKeyPropAdaptive, &v), 0xFFFFFFFFu);
    struct Case {
      uint32_t id, length;
    } const cases[] = {{2, 24}, {0x1280, 24}, {0, 23}, {1, 8}};
    for (Case const& c : cases) {
      sCIOObjectCmd r{};
      CIOObject::CmdBuild(&r, 1, static_cast<int32_t>(c.id), c.length);
      // A mark that is neither success nor failure shows that the filter itself wrote the status.
      r.msg.reserved = 0x55;
      // Delivery succeeds although the command is refused; the refusal shows only in the status
      // word.
      ASSERT_EQ(w.key->Cmd(&r, -1), 0u);
      EXPECT_EQ(r.msg.reserved, 0xFFFFFFFFu) << c.id << " " << c.length;
    }
    // An unknown property changes nothing and leaves the value word.
    v = 0xAB;
    // The number lies in a gap between known properties. The read succeeds and returns the value
    // that was sent along.
    EXPECT_EQ(w.key->PropertyRead(0, 0x1282, &v), 0u);
    EXPECT_EQ(v, 0xABu);
    ASSERT_EQ(w.key->PropertyRead(0, kKeyPropAdaptive, &v), 0u);
    EXPECT_EQ(v, 0u);
    sKeypointSettings s;
    // A key-output offset past 16448: nothing at all.
    sVisionKeypointOutput kp = Detector(0);
    // One word past the largest accepted offset; the next case uses 16448 itself and is accepted.
    kp.keyOutOffset = 16452;
    w.Send(kp, {});
    EXPECT_FALSE(w.Settings(&s));
    // More keypoints than the detector buffer holds: bounded by the buffer.
    kp = Detector(0);
    kp.keyCount = 1000000, kp.keyOutOffset = 16448;
    ASSERT_EQ(w.key->PropertyWrite(0, kKeyPropDisplay, 1), 0u);
    // Fewer than 900 words fit behind that offset, so Send cuts the list and the filter must not
    // trust the count of a million.
    w.Send(kp, std::vector<uint32_t>(900, Key(1, 1, 1)));
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_EQ(w.Node().count, 32u);
    // A section past its record is not written.
    w.sectionOffset = kSharedBytes - 100;
    w.section.clear();
    w.Send(Detector(1), {Key(1, 1, 1)});
    // A refused section stops only the export; the settings are posted all the same.
    ASSERT_TRUE(w.Settings(&s));
    EXPECT_NE(yomble::testing::Snapshot().find("past its record"), std::string::npos);
    EXPECT_TRUE(w.AllHome());
  });
}

}  // namespace
