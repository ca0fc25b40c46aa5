// The attribute estimator: crops of the enlarged boxes, the smile, blink and
// pose reductions at their thresholds, the pose and hidden-eye gates, eye
// boxes worked by hand, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "camera/zeraz/ac_attr_v1.h"
#include "capture.h"
#include "record_fields.h"
#include "trk_fixture.h"

namespace {

using namespace zeraz;
using zeraztest::Box;

// The second of two softmax values, exp(a1) / (exp(a0) + exp(a1)), rearranged to need one
// exponential.
float Softmax1(float a0, float a1) { return 1.0f / (1.0f + std::exp(a0 - a1)); }

// The buffers are built once and v is rewritten between the calls, so the expectations hold only
// while BmBuffer::Floats reads v in place.
TEST(AttrReduce, SmileBlinkAndAngleAtTheirThresholds) {
  float v[10] = {};
  BmBuffer two = BmBuffer::Floats(v, 2, 1);
  // ln(0.7 / 0.3) = 0.8472979: just above gives the lowest positive score,
  // just below -1; certainty gives 100.
  v[0] = 0, v[1] = 0.84731f;
  // Checks that float rounding leaves p on the accepting side. On the scale (p - 0.7) / 0.3 x 100
  // this p is worth about 0.0008, so the expected 1 is a floor and not a rounded score.
  ASSERT_GE(Softmax1(v[0], v[1]), 0.7f);
  EXPECT_EQ(acAttrV1ReduceSmile(two, 70), 1);
  v[1] = 0.8472f;
  EXPECT_EQ(acAttrV1ReduceSmile(two, 70), -1);
  v[1] = 100;
  EXPECT_EQ(acAttrV1ReduceSmile(two, 70), 100);
  // Blink: p1 0.6 exactly-ish gives 1, a hidden third class 0.
  BmBuffer three = BmBuffer::Floats(v, 3, 1);
  // Starts as true so that the first call has to write false for the check to pass.
  bool hidden = true;
  v[0] = -20, v[1] = 0, v[2] = -20;
  EXPECT_EQ(acAttrV1ReduceBlink(three, 60, 10, hidden), 100);
  EXPECT_FALSE(hidden);
  // The middle class at 1/3 is also below 0.6, which alone would give -1; the expected 0 shows
  // that the hidden test wins.
  v[0] = 0, v[1] = 0, v[2] = 0;  // 1/3 each: hidden
  EXPECT_EQ(acAttrV1ReduceBlink(three, 60, 10, hidden), 0);
  EXPECT_TRUE(hidden);
  // p1 is 1 / (1 + e^5) = 0.0067, far below 0.6, and the third class is close to 0, so the eye
  // counts as closed and not as hidden.
  v[0] = 5, v[1] = 0, v[2] = -20;
  EXPECT_EQ(acAttrV1ReduceBlink(three, 60, 10, hidden), -1);
  // Expected angle, rounded half away from zero.
  float const centres[4] = {-33.75f, -11.25f, 11.25f, 33.75f};
  BmBuffer four = BmBuffer::Floats(v, 4, 1);
  v[0] = v[1] = v[2] = v[3] = 0;
  EXPECT_EQ(acAttrV1ReduceYaw(four, centres, 4), 0);
  // A value of -50 beside 0 has practically no weight, so the result is the mean of the last two
  // centres, (11.25 + 33.75) / 2 = 22.5.
  v[0] = -50, v[1] = -50, v[2] = 0, v[3] = 0;  // 22.5
  EXPECT_EQ(acAttrV1ReduceYaw(four, centres, 4), 23);
  v[0] = 0, v[1] = 0, v[2] = -50, v[3] = -50;  // -22.5
  EXPECT_EQ(acAttrV1ReduceYaw(four, centres, 4), -23);
  EXPECT_EQ(acAttrV1ReduceYaw(four, centres, 0), 0);
}

// Runs the estimator without a network: a test writes raw output bytes into output_ first, then
// Run() makes the crops and reduces those bytes. Each test gets its own handle, state and buffers
// from SetUp().
class AttrTest : public ::testing::Test {
 protected:
  void SetUp() override {
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    ASSERT_EQ(AcAttrV1Create(&handle_, &arg_, &state_), 0);
    ASSERT_EQ(AcAttrV1GetParams(handle_, &state_, params_), 0);
    // The sizes come from the parameters, so AcAttrV1GetParams must succeed first. pointers_ then
    // refers to this storage, so neither vector may be resized afterwards.
    input_.assign(params_.inputBatchSize, 0);
    output_.assign(params_.outputBatchesSize, 0);
    pointers_.SetInput(input_.data(), params_.inputBatchSize);
    pointers_.SetOutput(output_.data(), params_.outputBatchesSize);
    // Outputs lie one after another, each with room for 10 objects at 64 bytes per channel. With
    // 2, 3, 3, 4, 10, 10 and 4 channels the offsets are 0, 1280, 3200, 5120, 7680, 14080 and
    // 20480, and the end is 23040.
    uint32_t at = 0;
    for (uint32_t o = 0; o < kAcAttrOutputs; ++o) {
      pointers_.outputOffset[o] = at;
      at += 10 * params_.outChannels[o] * 64;
    }
    control_ = {1920, 1080, zeraztest::Pyramid1080(), 0};
    std::memset(&result_, 0, sizeof(result_));
  }
  void TearDown() override { EXPECT_EQ(AcAttrV1Destroy(handle_), 0); }

  // Value i of output o for object k (one 64-byte row per channel).
  void Out(uint32_t k, uint32_t o, std::initializer_list<int> values) {
    // Object 1, output 0, value 1 goes to byte (1 x 2 + 1) x 64 = 192. The cast keeps the bit
    // pattern, so the same helper writes signed values such as -128 and unsigned ones such as 200.
    uint32_t i = 0;
    for (int v : values)
      output_[pointers_.outputOffset[o] + (k * params_.outChannels[o] + i++) * 64] = static_cast<uint8_t>(v);
  }
  // A face the network sees smiling (score 3), the left eye open (99), the
  // right closed (-1), pose 0, eyes at (0.3369, 0.40428) and (0.6738,
  // 0.40428) of the crop.
  void Plain(uint32_t k) {
    // 14 x 0.063269 = 0.886 is just past ln(0.7 / 0.3) = 0.847, while 13 would give 0.822 and a
    // score of -1.
    Out(k, 0, {0, 14});
    // 127 x 0.047911 = 6.08 gives p1 = 0.9955, and (0.9955 - 0.6) / 0.4 x 100 = 98.9 rounds to 99.
    Out(k, 1, {0, 127, 0});
    Out(k, 2, {0, -128, -128});
    // Equal values weight all centres alike, and centres symmetric about 0 average to 0. Output 5
    // is not written here and keeps the zeros from SetUp().
    Out(k, 3, {0, 0, 0, 0});
    Out(k, 4, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // These bytes are unsigned and scaled by 0.003369: 100 gives 0.3369, 120 gives 0.40428 and 200
    // gives 0.6738.
    Out(k, 6, {100, 120, 200, 120});
  }
  // Both steps share state_, and the first failure is returned without running the second. Outputs
  // must be written before this call, since nothing here runs a network.
  int32_t Run() {
    int32_t st = AcAttrV1PreProcess(handle_, control_, result_, &state_, pointers_, crops_, views_);
    if (st) return st;
    return AcAttrV1PostProcess(handle_, control_, pointers_, &state_, result_);
  }

  // AcAttrV1Create refuses a null second argument with -4, so the fixture passes the address of
  // this otherwise unused integer.
  int arg_ = 0;
  AcAttrV1Handle* handle_ = nullptr;
  AcAttrV1NodeState state_{};
  AcAttrV1Params params_{};
  std::vector<uint8_t> input_, output_;
  AcAttrV1NetBufferPointers pointers_{};
  AcAttrV1Control control_{};
  AcV1Result result_{};
  AcAttrV1NetInputCropControls crops_{};
  AcAttrV1NetBuffers views_{};
};

TEST_F(AttrTest, ParametersOfTheBuiltInConfiguration) {
  // 10 objects x 128 x 128 x 4 channels.
  EXPECT_EQ(params_.inputBatchSize, 655360u);
  // 10 objects x 36 channels over the seven outputs x 64 bytes.
  EXPECT_EQ(params_.outputBatchesSize, 23040u);
  EXPECT_EQ(params_.smileThreshold, 70u);
  EXPECT_STREQ(params_.outName[6], "conv2d_eye/convolution/q");
  EXPECT_STREQ(params_.procedureName[9], "procedure_10");
  // The last field starts at 476 and holds ten names of 32 bytes, which ends the record at 796.
  EXPECT_EQ(kAcAttrV1NodeConfigDefaultRawData_len, 796u);
}

// The built-in configuration record, field by field at its offsets.
TEST_F(AttrTest, TheBuiltInConfigurationRecordAtItsOffsets) {
  uint8_t const* raw = kAcAttrV1NodeConfigDefaultRawData;
  auto u32 = [raw](uint32_t at) { return yomble::testing::U32At(raw, at); };
  auto f32 = [raw](uint32_t at) { return yomble::testing::F32At(raw, at); };
  EXPECT_STREQ(reinterpret_cast<char const*>(raw), "1.7.3");
  EXPECT_EQ(u32(20), 70u);
  EXPECT_EQ(u32(24), 60u);
  EXPECT_EQ(u32(28), 10u);
  // The last three are the numbers the later tests rest on: yaw is gated at 28, pitch at 20, and a
  // box side of 200 grows by 1.1 to 220.
  float const angles[] = {90, -90, 180, -180, 45, -45, 28, 20, 1.1f};
  for (uint32_t i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(f32(32 + 4 * i), angles[i]) << i;
  EXPECT_EQ(u32(68), 128u);
  EXPECT_EQ(u32(72), 128u);
  EXPECT_EQ(u32(76), 4u);
  // Type 1 belongs to the eye output alone, whose byte 200 has to read as 200 and not as -56; the
  // others are filled with signed values.
  uint32_t const channels[7] = {2, 3, 3, 4, 10, 10, 4}, types[7] = {0, 0, 0, 0, 0, 0, 1};
  float const scales[7] = {0.063269f, 0.047911f, 0.061097f, 0.141597f, 0.253249f, 0.135982f, 0.003369f};
  char const* const names[8] = {"conv2d_sm/convolution/q",    "conv2d_lb/convolution/q",  "conv2d_rb/convolution/q",
                                "conv2d_pitch/convolution/q", "conv2d_yaw/convolution/q", "conv2d_roll/convolution/q",
                                "conv2d_eye/convolution/q",   ""};
  for (uint32_t o = 0; o < 7; ++o) {
    EXPECT_EQ(u32(80 + 4 * o), 1u) << o;
    EXPECT_EQ(u32(108 + 4 * o), 1u) << o;
    EXPECT_EQ(u32(136 + 4 * o), channels[o]) << o;
    EXPECT_EQ(u32(164 + 4 * o), types[o]) << o;
    EXPECT_FLOAT_EQ(f32(192 + 4 * o), scales[o]) << o;
    EXPECT_FLOAT_EQ(params_.outScale[o], scales[o]) << o;
  }
  // Eight slots of 32 bytes for seven outputs: the spare one must be an empty string in both the
  // record and the parameters.
  for (uint32_t k = 0; k < 8; ++k) {
    EXPECT_STREQ(reinterpret_cast<char const*>(raw + 220 + 32 * k), names[k]) << k;
    EXPECT_STREQ(params_.outName[k], names[k]) << k;
  }
  for (uint32_t k = 0; k < 10; ++k) {
    std::string const name = "procedure_" + std::to_string(k + 1);
    EXPECT_STREQ(reinterpret_cast<char const*>(raw + 476 + 32 * k), name.c_str()) << k;
    EXPECT_STREQ(params_.procedureName[k], name.c_str()) << k;
  }
  EXPECT_EQ(params_.blinkThreshold, 60u);
  EXPECT_EQ(params_.inputWidth, 128u);
  EXPECT_EQ(params_.inputHeight, 128u);
  EXPECT_EQ(params_.inputChannels, 4u);
}

// The box (100, 100, 200, 200) enlarged by 1.1: (90, 90, 220, 220); eye
// boxes of 44 x 44 centred at (90 + 220 x 0.6738, 90 + 220 x 0.404280) and
// (90 + 220 x 0.3369, ...).
TEST_F(AttrTest, AttributesOfOneFaceWorkedByHand) {
  result_.objects[0] = Box(100, 100, 200, 200, 4);
  result_.objectCount = 1;
  // Two stages already registered, so this one must take row 2 and leave them counted, giving 3.
  result_.modelInfo.numModels = 2;
  Plain(0);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(crops_.count, 1u);
  EXPECT_FLOAT_EQ(crops_.cropBox[0][0], 90.0f);
  EXPECT_FLOAT_EQ(crops_.cropBox[0][2], 220.0f);
  EXPECT_EQ(crops_.crops[0].valid, 1);
  AcV1Object const& o = result_.objects[0];
  EXPECT_EQ(o.attrValid[0] + o.attrValid[1] + o.attrValid[2], 3);
  EXPECT_EQ(o.smile, 3);  // p = 0.70797: trunc(2.66 + 0.5)
  EXPECT_EQ(o.blink[0], 99);
  EXPECT_EQ(o.blink[1], -1);
  // Eye 0 uses the second coordinate pair: 90 + 220 x 0.6738 = 238.236 is the centre, less half of
  // 44 gives 216.236. Eye 1 uses the first pair.
  EXPECT_NEAR(o.eyeBox[0][0], 216.236f, 1e-2);
  EXPECT_NEAR(o.eyeBox[0][1], 156.9416f, 1e-2);
  EXPECT_NEAR(o.eyeBox[0][2], 44.0f, 1e-3);
  EXPECT_NEAR(o.eyeBox[1][0], 142.118f, 1e-2);
  EXPECT_NEAR(o.eyeBox[1][3], 44.0f, 1e-3);
  EXPECT_EQ(o.id, 4u);
  EXPECT_EQ(result_.modelInfo.numModels, 3);
  EXPECT_STREQ(result_.modelInfo.modelName[2], "attr");
  EXPECT_STREQ(result_.modelInfo.modelVersion[2], "1.7.3");
}

// Both eyes at the crop's corner (90, 90): the 44 x 44 boxes around it keep
// only their quarter inside the crop.
TEST_F(AttrTest, EyeBoxesAreClippedToTheCrop) {
  result_.objects[0] = Box(100, 100, 200, 200);
  result_.objectCount = 1;
  Plain(0);
  // Has to follow Plain(), which writes output 6 as well. Each box would run from 68 to 112, and
  // the crop starts at 90, so 22 remain.
  Out(0, 6, {0, 0, 0, 0});
  ASSERT_EQ(Run(), 0);
  for (uint32_t i = 0; i < 2; ++i) {
    float const* b = result_.objects[0].eyeBox[i];
    EXPECT_FLOAT_EQ(b[0], 90.0f) << i;
    EXPECT_FLOAT_EQ(b[1], 90.0f) << i;
    EXPECT_NEAR(b[2], 22.0f, 1e-3) << i;
    EXPECT_NEAR(b[3], 22.0f, 1e-3) << i;
  }
}

// The gates compare the rounded angle: 27.505 is below 28 but is gated, because it rounds to 28.
// Reaching the limit is enough, as pitch 20 shows.
TEST_F(AttrTest, PoseAndHiddenEyeGates) {
  struct Case {
    char const* what;
    uint32_t output;
    std::vector<int> values;
    bool cleared;     // smile, blinks and eye boxes 0
    bool eyesOnly;    // blinks and eye boxes 0, smile kept
  } const cases[] = {
      // Pitch 11.25 + 22.5 x 0.39537 = 20.1 -> 20: gated; 19.4 -> 19 not.
      {"pitch 20", 3, {-128, -128, 0, -3}, true, false},
      {"pitch 19", 3, {-128, -128, 0, -4}, false, false},
      // Yaw 27 + 18 x 0.02805 = 27.505 -> 28: gated; 27.394 -> 27 not.
      {"yaw 28", 4, {-128, -128, -128, -128, -128, -128, 0, -14, -128, -128}, true, false},
      {"yaw 27", 4, {-128, -128, -128, -128, -128, -128, 0, -15, -128, -128}, false, false},
      // The right eye's third class at 1/3 (> 0.1): hidden.
      {"hidden eye", 2, {0, 0, 0}, false, true},
  };
  for (Case const& c : cases) {
    result_.objects[0] = Box(100, 100, 200, 200);
    result_.objectCount = 1;
    // Each successful run registers one more model, and a result holding four refuses the next, so
    // without this reset the fifth case would fail.
    result_.modelInfo.numModels = 0;
    Plain(0);
    uint32_t i = 0;
    // Overwrites one output of object 0, so it must come after Plain(); the other outputs keep
    // their plain values.
    for (int v : c.values)
      output_[pointers_.outputOffset[c.output] + i++ * 64] = static_cast<uint8_t>(v);
    ASSERT_EQ(Run(), 0) << c.what;
    AcV1Object const& o = result_.objects[0];
    EXPECT_EQ(o.attrValid[0], 1) << c.what;
    EXPECT_EQ(o.smile, c.cleared ? 0 : 3) << c.what;
    // One hidden eye clears both: in that case the left eye still has its open values, yet its
    // blink and box are expected to be 0.
    bool const eyes = !(c.cleared || c.eyesOnly);
    EXPECT_EQ(o.blink[0], eyes ? 99 : 0) << c.what;
    EXPECT_EQ(o.blink[1], eyes ? -1 : 0) << c.what;
    EXPECT_EQ(o.eyeBox[0][2] != 0.0f, eyes) << c.what;
  }
}

TEST_F(AttrTest, AnObjectWithoutACropKeepsItsFields) {
  result_.objects[0] = Box(0, 0, 100, 100);  // enlarged to x = -5: no crop
  // Old values set on purpose: the run must clear attrValid but leave smile at 55, so a reader has
  // to check attrValid before using smile.
  result_.objects[0].smile = 55;
  result_.objects[0].attrValid[0] = 1;
  result_.objects[1] = Box(100, 100, 200, 200);
  result_.objectCount = 2;
  // Object 0 also gets plain outputs, so a score of 3 instead of 55 would reveal that it was
  // reduced despite having no crop.
  Plain(0);
  Plain(1);
  ASSERT_EQ(Run(), 0);
  EXPECT_EQ(state_.cropOk[0], 0);
  EXPECT_EQ(state_.cropOk[1], 1);
  EXPECT_EQ(result_.objects[0].attrValid[0], 0);
  EXPECT_EQ(result_.objects[0].smile, 55);
  EXPECT_EQ(result_.objects[1].smile, 3);
}

TEST_F(AttrTest, MalformedCallsAreRefused) {
  // Eleven objects: refused before anything is written.
  result_.objectCount = 11;
  // A marker value: finding 77 again after the refusal shows that the crops were not touched.
  crops_.count = 77;
  EXPECT_EQ(Run(), -4);
  EXPECT_EQ(crops_.count, 77u);
  EXPECT_NE(yomble::testing::Snapshot().find("Too many objects (11)!"), std::string::npos);
  result_.objectCount = 1;
  result_.objects[0] = Box(100, 100, 200, 200);
  struct Case {
    char const* what;
    void (*change)(AcAttrV1NetBufferPointers&);
    char const* message;
  } const cases[] = {
      {"no input", [](AcAttrV1NetBufferPointers& p) { p.inputLo = p.inputHi = 0; }, nullptr},
      {"short input", [](AcAttrV1NetBufferPointers& p) { p.inputSize -= 1; }, nullptr},
      {"short output", [](AcAttrV1NetBufferPointers& p) { p.outputSize -= 1; }, nullptr},
      {"offset past the area", [](AcAttrV1NetBufferPointers& p) { p.outputOffset[6] = p.outputSize - 63; },
       "Incorrect output offsets, or output batches buffer (23040) too small!"},
  };
  // Each case spoils a fresh copy of pointers_, so the faults do not add up. Both steps are called
  // directly because Run() would stop at the first -4.
  for (Case const& c : cases) {
    yomble::testing::Clear();
    AcAttrV1NetBufferPointers p = pointers_;
    c.change(p);
    // In the offset case output 6 starts 63 bytes before the end, too late for even one row of 64
    // bytes.
    EXPECT_EQ(AcAttrV1PreProcess(handle_, control_, result_, &state_, p, crops_, views_), -4) << c.what;
    EXPECT_EQ(AcAttrV1PostProcess(handle_, control_, p, &state_, result_), -4) << c.what;
    EXPECT_NE(yomble::testing::Snapshot().find("AcAttrV1Node::setUpNetBuffers failed!"), std::string::npos) << c.what;
    if (c.message) {
      EXPECT_NE(yomble::testing::Snapshot().find(c.message), std::string::npos) << c.what;
    }
  }
  // A result already holding four stages.
  Plain(0);
  // The pointers and the object are valid here, so the refusal comes from AcV1RegisterModel, which
  // finds no free row.
  result_.modelInfo.numModels = 4;
  EXPECT_EQ(Run(), -4);
  EXPECT_NE(yomble::testing::Snapshot().find("AcV1Result modelInfo.numModels (4) out of bounds!"), std::string::npos);
  AcAttrV1NodeState wrong = state_;
  wrong.version = 0;
  // Back to 0 so that the full model table cannot be what causes the failure; only the state's
  // version is wrong.
  result_.modelInfo.numModels = 0;
  EXPECT_EQ(AcAttrV1PostProcess(handle_, control_, pointers_, &wrong, result_), -7);
  EXPECT_NE(yomble::testing::Snapshot().find("Incorrect attr node state version (0 vs 1)"), std::string::npos);
  EXPECT_NE(yomble::testing::Snapshot().find("AcAttrV1Node::postProcess() failed!"), std::string::npos);
  // A separate handle keeps handle_ intact for TearDown(), which still has to destroy it
  // successfully.
  AcAttrV1Handle* h = nullptr;
  EXPECT_EQ(AcAttrV1Create(&h, nullptr, &state_), -4);
  EXPECT_EQ(AcAttrV1Destroy(nullptr), -4);
}

}  // namespace
