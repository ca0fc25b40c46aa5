// The algorithm container: the stages created and started, offsets taken
// from symbol descriptions, one frame through the three stages in order,
// failures logged by debug level, stages that cannot be made (no memory)
// absent, and the tracker's external state saved and restored (malformed
// images refused whole).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bsp/heap.h"
#include "camera/zeraz/ac_container.h"
#include "capture.h"
#include "det_fixture.h"
#include "trk_fixture.h"

namespace {

using namespace zeraz;

// Keeps the count as given even when it is past kCapacity, while the loop bound keeps the copy
// inside both arrays. Entries not filled stay 0 from the value initialisation.
sCIspSymbolBuffer Symbols(uint8_t const* area, uint32_t size, uint32_t const* offsets, uint32_t count) {
  sCIspSymbolBuffer s{};
  s.address = reinterpret_cast<uintptr_t>(area);
  s.size = size;
  s.count = count;
  for (uint32_t k = 0; k < count && k < sCIspSymbolBuffer::kCapacity; ++k) s.symbols[k].offset = offsets[k];
  return s;
}

// A container with its three stages started and wired to buffers owned by the fixture. TearDown
// stops the stages while those buffers still exist, since members are destroyed only after it.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    c_ = std::make_unique<AcV1AlgorithmContainer>(false);
    // A fatal assertion here ends SetUp and skips the test body, but gtest still runs TearDown.
    ASSERT_EQ(c_->DetStatus(), 0);
    ASSERT_EQ(c_->StartDet(), 0);
    ASSERT_EQ(c_->StartTrk(), 0);
    ASSERT_EQ(c_->StartAttr(), 0);
    batches_ = std::make_unique<zeraztest::TrkBatches>(c_->TrkParams());
    c_->TrkPointers() = batches_->pointers;
    // The container states how large its buffers must be, so they are sized from it before
    // SetInput and SetOutput hand over their addresses.
    attrIn_.assign(c_->AttrPointers().inputSize, 0);
    attrOut_.assign(c_->AttrPointers().outputSize, 0);
    c_->AttrPointers().SetInput(attrIn_.data(), static_cast<uint32_t>(attrIn_.size()));
    c_->AttrPointers().SetOutput(attrOut_.data(), static_cast<uint32_t>(attrOut_.size()));
    // The seven outputs lie back to back, each 10 x 64 bytes times its channels. The channels add
    // up to 36, so the area is 640 x 36 = 23040 bytes, the output size the first test expects.
    uint32_t const channels[7] = {2, 3, 3, 4, 10, 10, 4};
    uint32_t offsets[7], at = 0;
    // The comma stores the running position before it advances: 0, 1280, 3200, 5120, 7680, 14080,
    // 20480.
    for (uint32_t o = 0; o < 7; ++o) offsets[o] = at, at += 10 * 64 * channels[o];
    attrSymbols_ = Symbols(attrOut_.data(), static_cast<uint32_t>(attrOut_.size()), offsets, 7);
    c_->AttrSetOffset(attrSymbols_);
    out_ = std::make_unique<zeraztest::DetOutputs>(c_->DetParams());
    detSymbols_ = Symbols(out_->Area(), out_->Size(), out_->Offsets(), 26);
    c_->SetOffset(detSymbols_);
    std::memset(&result_, 0, sizeof(result_));
  }
  // The results are not checked, because a test may already have stopped a stage and a second stop
  // answers -4.
  void TearDown() override {
    if (c_) {
      c_->StopDet();
      c_->StopTrk();
      c_->StopAttr();
    }
  }
  // Runs one frame in the order the stages depend on: the tracker decides whether the detector
  // runs, then tracker and attribute stage each work on the same result_. A failed ASSERT returns
  // from this helper only, and the calling test goes on.
  void Frame() {
    AcTrkV1DetScheduleInfo info{};
    ASSERT_EQ(c_->TrkGetDetScheduleInfo(info), 0);
    // Cleared every frame, so that model names and objects left by the last frame cannot pass for
    // this one's.
    std::memset(&result_, 0, sizeof(result_));
    if (info.runDetector) {
      ASSERT_EQ(c_->PostProcess({1920, 1080, 0}, result_, detSymbols_), 0);
    }
    AcTrkV1Control const tc = {1920, 1080, zeraztest::Pyramid1080(), 0, 0, 0, 0};
    AcTrkV1NetInputCropControls crops{};
    ASSERT_EQ(c_->TrkPreProcess(tc, result_, crops), 0);
    ASSERT_EQ(c_->TrkPostProcess(tc, result_), 0);
    AcAttrV1Control const ac = {1920, 1080, zeraztest::Pyramid1080(), 0};
    AcAttrV1NetInputCropControls attrCrops{};
    ASSERT_EQ(c_->AttrPreProcess(ac, result_, attrCrops), 0);
    ASSERT_EQ(c_->AttrPostProcess(ac, result_), 0);
  }

  std::unique_ptr<AcV1AlgorithmContainer> c_;
  std::unique_ptr<zeraztest::TrkBatches> batches_;
  std::unique_ptr<zeraztest::DetOutputs> out_;
  // Neither vector may be resized after SetUp, as the container and attrSymbols_ were given their
  // addresses.
  std::vector<uint8_t> attrIn_, attrOut_;
  sCIspSymbolBuffer detSymbols_{}, attrSymbols_{};
  AcV1Result result_{};
};

TEST_F(ContainerTest, OneFrameThroughTheThreeStagesInOrder) {
  EXPECT_EQ(c_->TrkPointers().batch[kAcTrkScoreOutput].size, 7360u);
  EXPECT_EQ(c_->AttrPointers().inputSize, 655360u);
  EXPECT_EQ(c_->AttrPointers().outputSize, 23040u);
  // Scale 0 anchor at (167.5, 87.5) of 597 x 448, in 1920 x 1080: / 0.3109375.
  out_->SplitCandidate(0, 0, 30, 40, 127);
  Frame();
  ASSERT_EQ(result_.objectCount, 1u);
  // A stage adds its model in the order it runs, so the detector comes first here. In the second
  // frame it is skipped, the count drops to 2 and "trk" moves to index 0.
  EXPECT_EQ(result_.modelInfo.numModels, 3);
  EXPECT_STREQ(result_.modelInfo.modelName[0], "det");
  EXPECT_STREQ(result_.modelInfo.modelName[1], "trk");
  EXPECT_STREQ(result_.modelInfo.modelName[2], "attr");
  EXPECT_STREQ(result_.modelInfo.modelVersion[2], "1.7.3");
  EXPECT_EQ(result_.objects[0].id, 1u);
  // Column 40 in steps of 8 from 7.5 gives 327.5, less 8.96 is 318.54. The scale is 597 / 1920 =
  // 0.3109375, so x is about 1024.5 in the frame.
  EXPECT_NEAR(result_.objects[0].x, (7.5f + 8 * 40 - 8.96f) / 0.3109375f, 0.05f);
  EXPECT_EQ(result_.objects[0].attrValid[0], 1);
  EXPECT_EQ(c_->AttrPointers().objectCount, 1u);  // the objects the estimator was given
  EXPECT_EQ(c_->TrkState().trackCount, 1u);
  // The next frame: no detector, the track followed.
  batches_->Map(0, zeraztest::kHalfZero, zeraztest::kHalfOne, 11, 11);
  Frame();
  EXPECT_EQ(result_.objectCount, 1u);
  EXPECT_EQ(result_.modelInfo.numModels, 2);
  EXPECT_STREQ(result_.modelInfo.modelName[0], "trk");
}

TEST_F(ContainerTest, SymbolDescriptionsGiveTheOffsets) {
  uint32_t const before = c_->DetOutputOffsets()[25];
  uint32_t offs[26];
  // Each value carries its own index, so an offset stored at the wrong place shows.
  for (uint32_t k = 0; k < 26; ++k) offs[k] = 1000 + k;
  // The size given is 0 and the offsets are still expected to be taken: setting them does not
  // depend on the size of the area.
  c_->SetOffset(Symbols(out_->Area(), 0, offs, 3));  // fewer: the rest unchanged
  EXPECT_EQ(c_->DetOutputOffsets()[2], 1002u);
  EXPECT_EQ(c_->DetOutputOffsets()[3], out_->Offsets()[3]);
  EXPECT_EQ(c_->DetOutputOffsets()[25], before);
  c_->SetOffset(Symbols(out_->Area(), 0, offs, 0));  // none: nothing
  EXPECT_EQ(c_->DetOutputOffsets()[2], 1002u);
  sCIspSymbolBuffer longer = Symbols(out_->Area(), 0, offs, 26);
  longer.count = 40;  // only the 26 the description holds
  c_->SetOffset(longer);
  EXPECT_EQ(c_->DetOutputOffsets()[25], 1025u);
  // A post-process over a description of 25 symbols is refused.
  c_->SetOffset(detSymbols_);
  // SetOffset accepts a short description as a partial update, but PostProcess needs all 26
  // symbols and answers -4 for one fewer.
  sCIspSymbolBuffer s25 = detSymbols_;
  s25.count = 25;
  EXPECT_EQ(c_->PostProcess({1920, 1080, 0}, result_, s25), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("AcDetV1PostProcess failed (-4)!"), std::string::npos);
}

TEST_F(ContainerTest, FailuresAreLoggedByDebugLevelAndTheAttributeStatusReturned) {
  result_.objectCount = 11;
  AcAttrV1Control const ac = {1920, 1080, zeraztest::Pyramid1080(), 0};
  EXPECT_EQ(c_->AttrPostProcess(ac, result_), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("AcAttrV1PostProcess failed (-4)!"), std::string::npos);
  // The container's reports name its own source.
  EXPECT_NE(yomble::testing::Snapshot().find("ERR: filters/ZERaz/anfd1/CAICamAlgoContainerAnfd1:"), std::string::npos);
  AcAttrV1NetInputCropControls refused{};
  EXPECT_EQ(c_->AttrPreProcess(ac, result_, refused), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("AcAttrV1PreProcess failed (-4)!\n"), std::string::npos);
  // A tracker pre-process twice without its post-process.
  AcTrkV1Control const tc = {1920, 1080, zeraztest::Pyramid1080(), 0, 0, 0, 0};
  AcTrkV1NetInputCropControls trkCrops{};
  AcV1Result none{};
  ASSERT_EQ(c_->TrkPreProcess(tc, none, trkCrops), 0);
  // A call out of order has its own code, -7, where a bad argument or an absent stage gives -4.
  EXPECT_EQ(c_->TrkPreProcess(tc, none, trkCrops), -7);
  EXPECT_NE(yomble::testing::Snapshot().find("AcTrkV1PreProcess failed (-7)!\n"), std::string::npos);
  // The reports above already name the container's source, so the search for its absence below
  // means something only on an emptied log.
  yomble::testing::Clear();
  // At level 9 the container is silent and at 20 it reports again. The return codes are the same
  // at either level.
  c_->debugLevel = 9;
  EXPECT_EQ(c_->AttrPostProcess(ac, result_), -4);
  AcAttrV1NetInputCropControls crops{};
  EXPECT_EQ(c_->AttrPreProcess(ac, result_, crops), -4);
  // The stage's own reports stay; the container's are silenced.
  EXPECT_EQ(yomble::testing::Snapshot().find("CAICamAlgoContainerAnfd1"), std::string::npos);
  EXPECT_NE(yomble::testing::Snapshot().find("Too many objects (11)!"), std::string::npos);
  c_->debugLevel = 20;
  EXPECT_EQ(c_->StopAttr(), 0);
  EXPECT_EQ(c_->StopAttr(), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("AcStopAttr failed (-4)!"), std::string::npos);
  EXPECT_EQ(c_->AttrPreProcess(ac, result_, crops), -4);  // no estimator any more
}

// Takes every block the heap has left for as long as it lives.
class HeapTaken {
 public:
  // The free total may be split over several blocks, so one request for all of it can fail. Each
  // size is taken until it is refused, then halved, down to 8 bytes: from 1000 free the sizes
  // tried are 1000, 500, 250, 125, 62, 31 and 15.
  HeapTaken() {
    for (size_t s = heap_space_free(); s >= 8; s /= 2)
      while (void* p = _yombleMalloc(s)) taken_.push_back(p);
  }
  ~HeapTaken() {
    for (void* p : taken_) _yombleFree(p);
  }

 private:
  std::vector<void*> taken_;
};

TEST_F(ContainerTest, StagesThatCannotBeMadeAreAbsentAndEachCallSaysSo) {
  yomble::testing::Clear();
  std::unique_ptr<AcV1AlgorithmContainer> bare;
  {
    // Held only while the container is constructed. The heap is given back before the calls below,
    // so their failures come from the absent stages and not from a lack of memory.
    HeapTaken const full;
    bare = std::make_unique<AcV1AlgorithmContainer>(true);
  }
  EXPECT_EQ(bare->DetStatus(), -4);
  EXPECT_EQ(bare->TrkStatus(), -4);
  EXPECT_EQ(bare->AttrStatus(), -4);
  EXPECT_EQ(bare->StartDet(), -4);
  EXPECT_EQ(bare->StartTrk(), -4);
  EXPECT_EQ(bare->StartAttr(), -4);
  AcTrkV1DetScheduleInfo info{};
  EXPECT_EQ(bare->TrkGetDetScheduleInfo(info), -4);
  EXPECT_EQ(bare->PostProcess({1920, 1080, 0}, result_, detSymbols_), -4);
  AcTrkV1Control const tc = {1920, 1080, zeraztest::Pyramid1080(), 0, 0, 0, 0};
  AcTrkV1NetInputCropControls crops{};
  EXPECT_EQ(bare->TrkPreProcess(tc, result_, crops), -4);
  EXPECT_EQ(bare->StopDet(), -4);
  EXPECT_EQ(bare->StopTrk(), -4);
  EXPECT_EQ(bare->StopAttr(), -4);
  // One snapshot covers both the constructor's reports and those of the calls above.
  std::string const log = yomble::testing::Snapshot();
  for (char const* line : {"AcDetV1Create failed (-4)!\n", "AcTrkV1Create failed (-4)!\n",
                           "AcAttrV1Create failed (-4)!\n", "AcDetV1GetParams failed (-4)!\n",
                           "AcTrkV1GetParams failed (-4)!\n", "AcDetV1Stop failed (-4)!\n",
                           "AcTrkV1Stop failed (-4)!\n", "AcStopAttr failed (-4)!\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  bare.reset();  // nothing made, nothing destroyed: no destroy failure either
  EXPECT_EQ(yomble::testing::Snapshot().find("Destroy failed"), std::string::npos);
}

TEST_F(ContainerTest, TheTrackerStateSavedAndRestored) {
  out_->SplitCandidate(0, 0, 30, 40, 127);
  // Leaves one live track in the state, so that tracks[0] is in use when the slot case below
  // spoils it.
  Frame();
  batches_->bytes[kAcTrkTemplateInput][5] = 0x5A;
  // Index 81919 is the last byte of the 81920-byte batch, so a copy that stops short is noticed.
  batches_->bytes[kAcTrkKernelOutput][81919] = 0xA5;
  auto image = std::make_unique<sCIspAnfdDebugTrkExtState>();
  // Filled with a pattern first, so that zeros found in the header were written by the save.
  std::memset(image.get(), 0xAB, sizeof(*image));
  ASSERT_EQ(c_->TrkSaveExtState(image.get()), 0);
  EXPECT_EQ(image->regionCount, 3u);
  // The whole 68-byte header is written: the entries past the three are 0.
  for (uint32_t k = 3; k < 8; ++k) {
    EXPECT_EQ(image->regions[k].offset, 0u) << k;
    EXPECT_EQ(image->regions[k].size, 0u) << k;
  }
  // Regions are packed in order without gaps: the 1560-byte state at 0, the template batch at
  // 1560, the kernel batch at 83480.
  EXPECT_EQ(image->regions[1].offset, 1560u);
  EXPECT_EQ(image->regions[2].offset, 1560u + 81920u);
  EXPECT_EQ(image->data[1560 + 5], 0x5A);
  // Into another container whose batches lie elsewhere.
  AcV1AlgorithmContainer other(false);
  ASSERT_EQ(other.StartTrk(), 0);
  zeraztest::TrkBatches elsewhere(other.TrkParams());
  // The image holds contents and no place to put them: the restore writes to the batches of the
  // container it is called on.
  other.TrkPointers() = elsewhere.pointers;
  ASSERT_EQ(other.TrkRestoreExtState(image.get()), 0);
  EXPECT_EQ(0, std::memcmp(&other.TrkState(), &c_->TrkState(), sizeof(AcTrkV1NodeState)));
  EXPECT_EQ(elsewhere.bytes[kAcTrkTemplateInput], batches_->bytes[kAcTrkTemplateInput]);
  EXPECT_EQ(elsewhere.bytes[kAcTrkKernelOutput], batches_->bytes[kAcTrkKernelOutput]);

  // Images the host got wrong: refused, nothing copied.
  struct Case {
    char const* what;
    // Two offsets are chosen by arithmetic. 368640 - 81919 + 81920 ends at 368641, one byte past
    // the area. 0xFFFFFFF0 + 81920 wraps in 32 bits to 81904, which would look inside the area if
    // the sum were tested without care for overflow.
    void (*change)(sCIspAnfdDebugTrkExtState&);
  } const cases[] = {
      {"two regions", [](sCIspAnfdDebugTrkExtState& i) { i.regionCount = 2; }},
      {"nine regions", [](sCIspAnfdDebugTrkExtState& i) { i.regionCount = 9; }},
      {"offset past the area", [](sCIspAnfdDebugTrkExtState& i) { i.regions[2].offset = 368640 - 81919; }},
      {"offset wrapping", [](sCIspAnfdDebugTrkExtState& i) { i.regions[1].offset = 0xFFFFFFF0u; }},
      {"eleven tracks", [](sCIspAnfdDebugTrkExtState& i) { reinterpret_cast<AcTrkV1NodeState*>(i.data)->trackCount = 11; }},
      {"state version", [](sCIspAnfdDebugTrkExtState& i) { reinterpret_cast<AcTrkV1NodeState*>(i.data)->version = 2; }},
      {"slot 10", [](sCIspAnfdDebugTrkExtState& i) { reinterpret_cast<AcTrkV1NodeState*>(i.data)->tracks[0].slot = 10; }},
  };
  for (Case const& k : cases) {
    // A fresh copy for each case, so that only one thing is wrong at a time. The image is 368708
    // bytes and is kept off the stack.
    auto bad = std::make_unique<sCIspAnfdDebugTrkExtState>(*image);
    k.change(*bad);
    // The state is the first region, so an image found bad only after copying had begun would show
    // as a change here.
    AcTrkV1NodeState const before = other.TrkState();
    EXPECT_EQ(other.TrkRestoreExtState(bad.get()), -4) << k.what;
    EXPECT_EQ(0, std::memcmp(&before, &other.TrkState(), sizeof(before))) << k.what;
  }
  EXPECT_EQ(other.TrkRestoreExtState(nullptr), -4);
  EXPECT_EQ(c_->TrkSaveExtState(nullptr), -4);
  // A region ending exactly at the end of the data area is taken.
  auto last = std::make_unique<sCIspAnfdDebugTrkExtState>(*image);
  // 286720 + 81920 = 368640, the exact end, so the area's last byte must arrive as the batch's
  // last byte.
  last->regions[2].offset = 368640 - 81920;
  last->data[368640 - 1] = 0x3C;
  ASSERT_EQ(other.TrkRestoreExtState(last.get()), 0);
  EXPECT_EQ(elsewhere.bytes[kAcTrkKernelOutput][81919], 0x3C);
  // Without the batches the tracker has no region list: its status, logged.
  yomble::testing::Clear();
  other.TrkPointers().batch[kAcTrkTemplateInput].size = 0;
  EXPECT_EQ(other.TrkRestoreExtState(image.get()), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("AcTrkV1GetExtState failed (-4)!\n"), std::string::npos);
  // A local container is not covered by the fixture's TearDown. Its attribute stage was never
  // started, and the result of that stop is not looked at.
  other.StopTrk();
  other.StopAttr();
}

TEST_F(ContainerTest, AdjacentRegionsSaveAsFewer) {
  // The kernel batch right after the template batch: their regions merge.
  std::vector<uint8_t> both(81920 * 2);
  c_->TrkPointers().batch[kAcTrkTemplateInput].Set(both.data(), 81920);
  // Both batches sit in one allocation, which is what makes them adjacent for certain.
  c_->TrkPointers().batch[kAcTrkKernelOutput].Set(both.data() + 81920, 81920);
  auto image = std::make_unique<sCIspAnfdDebugTrkExtState>();
  ASSERT_EQ(c_->TrkSaveExtState(image.get()), 0);
  // The state and one merged region of 163840 bytes. The count follows from where the batches lie,
  // and a tracker with three regions refuses an image of two, as the cases above show.
  EXPECT_EQ(image->regionCount, 2u);
  EXPECT_EQ(image->regions[1].size, 2u * 81920u);
  c_->TrkPointers().batch[kAcTrkKernelOutput].size = 0;
  EXPECT_EQ(c_->TrkSaveExtState(image.get()), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("AcTrkV1GetExtState failed (-4)!"), std::string::npos);
}

TEST_F(ContainerTest, RegionsFillingTheDataAreaSaveAndOneByteMoreDoesNot) {
  // State 1560 bytes, then batches of the rest of the area less one byte
  // and of one or two bytes.
  std::vector<uint8_t> tpl(368640 - 1560 - 1), ker(2);
  tpl.back() = 0x77;
  ker[0] = 0x66;
  c_->TrkPointers().batch[kAcTrkTemplateInput].Set(tpl.data(), static_cast<uint32_t>(tpl.size()));
  // 1560 + 367079 + 1 = 368640 fills the area exactly. The second byte of ker is used only by the
  // attempt that is one byte too large.
  c_->TrkPointers().batch[kAcTrkKernelOutput].Set(ker.data(), 1);
  auto image = std::make_unique<sCIspAnfdDebugTrkExtState>();
  ASSERT_EQ(c_->TrkSaveExtState(image.get()), 0);
  EXPECT_EQ(image->regionCount, 3u);
  EXPECT_EQ(image->data[368640 - 2], 0x77);
  EXPECT_EQ(image->data[368640 - 1], 0x66);
  // Only the header is overwritten again. If the pattern survives in the count, the sizes were
  // added up and refused before the header was written.
  std::memset(image.get(), 0xAB, 68);
  c_->TrkPointers().batch[kAcTrkKernelOutput].Set(ker.data(), 2);
  EXPECT_EQ(c_->TrkSaveExtState(image.get()), -4);
  EXPECT_EQ(image->regionCount, 0xABABABABu);  // nothing saved
}

}  // namespace
