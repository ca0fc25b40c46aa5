// The 3A command convention through the auto-exposure base: every wrapper's
// message reaches the filter's task with its header, channel, run-now flag
// and fields; parked commands run only at the trigger, in posting order;
// refusals reach the caller.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "camera/ae_base.h"
#include "kernel_harness.h"
#include "yomble/rtxc/pipe.h"
#include "yomble/rtxc/pools.h"

namespace {

using yomble::testing::KernelHarness;

// One record per call of the handler, taken before the handler writes its reply, so the tests
// compare what was posted and not what was answered.
struct Seen {
  unsigned long id;
  uint32_t header;  // the record's header word as the task saw it
  uint64_t channel;
  uint8_t runNow;
  // The payload bytes from offset 9 on, after the 8-byte channel and the 1-byte run-now flag.
  std::vector<uint8_t> fields;
  // Stays true unless the handler finds its payload inside the command record the task is serving
  // at that moment; header stays 0 in the parked case.
  bool parked;
};

// An auto-exposure filter whose handlers record what they are given and
// answer the getters with fixed values.
class RecordingAE : public CAEBase {
 public:
  explicit RecordingAE(unsigned long channels) : CAEBase("AETest", nullptr, 20, channels) {}
  std::vector<Seen> seen;
  // The handler writes its reply into the payload even when this is nonzero, so a getter that
  // copied without looking at the status would be caught.
  unsigned int failWith = 0;  // status of every handler
  bool stateless1 = false;    // channel 1 has no state

 protected:
  // An empty sCommand means the id has no handler, and posting it is refused. kAECmdAGCSet is left
  // out on purpose to give a hole inside the valid range; ids above kAECmdManualExposureGainSet
  // (79) are past its end.
  sCommand CommandFind(unsigned long id) override {
    if (id == kAECmdAGCSet || id > kAECmdManualExposureGainSet) return {};
    // Ids marked here run at once even when the caller asks to park them. What such a payload
    // points to belongs to the caller and may be gone by the time a trigger arrives.
    bool const pointer = id == kAECmdControlParamGet || id == kAECmdBracketingParamsSet ||
                         id == kAECmdExpGainTableSet || id == kAECmdExpGainTableGet ||
                         id == kAECmdProjectorRepeatParamsSet || id == kAECmdUnifiedBracketingParamsSet ||
                         id == kAECmdMultiChUnifiedBracketingParamsSet;
    return {&RecordingAE::Handle, pointer};
  }
  // With stateless1 set, channel 1 is still a valid number but has nothing to act on, which
  // separates that refusal from the one for a channel out of range.
  bool ChannelHasState(unsigned long ch) override { return !(stateless1 && ch == 1); }

 private:
  // Serves every id that CommandFind accepts. The payload holds the channel in bytes 0 to 7, the
  // run-now flag in byte 8 and the fields from byte 9; length counts all of them, so
  // ExposureBiasSet with 6 field bytes arrives with length 15. Replies go back in the same bytes.
  static unsigned int Handle(CAMFBase* f, unsigned long id, unsigned long length, void* payload) {
    auto* self = static_cast<RecordingAE*>(f);
    auto* p = static_cast<uint8_t*>(payload);
    Seen s{id, 0, 0, p[8], {}, true};
    // The addresses tell the two paths apart: a run-now command is handled straight out of the
    // posted record, so its args are this very payload. A parked command is handled from other
    // storage, and the current record may then be null or an unrelated one.
    if (sCIOObjectCmd* rec = self->CmdCurrent(); rec && rec->msg.cmd.args == payload) {
      s.header = rec->msg.header;
      s.parked = false;
    }
    std::memcpy(&s.channel, p, 8);
    // Needs length to be at least 9, otherwise the range would run backwards. The base must refuse
    // shorter commands before they get here, which MalformedCommandsAreRefusedWithNothingRun
    // checks with a length of 5.
    s.fields.assign(p + 9, p + length);
    self->seen.push_back(s);
    // Replies.
    uint32_t const v32 = 0x1000 + static_cast<uint32_t>(id);
    // From here on the payload is overwritten. The request is already stored in seen, so the order
    // of the two parts matters.
    switch (id) {
      case kAECmdConvergenceSpeedGet:
        p[9] = 11, p[10] = 22;
        break;
      case kAMFCmdPropertyRead:
        // The value goes behind the first four field bytes, which are left as posted. For this id
        // it is 0x1000 + 4 = 0x1004.
        std::memcpy(p + 13, &v32, 4);
        break;
      case kAECmdStableGet:
        p[9] = 1, p[10] = 0, p[11] = 1;
        break;
      case kAECmdExpGainTableGet: {
        // The 16-bit count lies at offset 13 and the source byte at 15. No table entries are
        // written, so a caller's entry array says nothing about this reply.
        uint16_t const n = 3;
        std::memcpy(p + 13, &n, 2);
        p[15] = 1;
        break;
      }
      default:
        // Writes no more than the payload can hold: nothing for a command without fields, and the
        // low byte alone for a one-byte field. Id 70 gives 0x1046, so a one-byte getter reads 0x46
        // on a little-endian machine.
        if (length > 9) std::memcpy(p + 9, &v32, std::min<unsigned long>(length - 9, 4));
    }
    return self->failWith;
  }
};

// The case tables store plain function pointers, so their lambdas cannot capture anything and
// reach the filter through this global. It is valid between MakeFilter and Done.
RecordingAE* gAE;
CPipe* gPipe;

// The defaults make a real trigger: 16 bytes whose first word is kTriggerProbe. Passing another
// length or word makes a message the filter must ignore. The tests look at seen as soon as this
// returns, so they rely on the filter's task having served the message by then.
void Trigger(uint32_t first = CIOObject::kTriggerProbe, uint32_t length = 16) {
  yombleMsg m{};
  m.header = yombleMsg::Header(eYombleMsgData, 0, length);
  std::memcpy(m.data, &first, 4);
  ASSERT_EQ(gPipe->Post(&m, 0), 0u);
}

// Builds the filter in the order the tests depend on: spawn the task, bind the pipe that Trigger
// posts to, start the filter, then start channel 0. ASSERT_EQ returns from this helper alone, not
// from the test that called it.
void MakeFilter(unsigned long channels = 2) {
  gAE = new RecordingAE(channels);
  ASSERT_EQ(gAE->Spawn(4096, 0, nullptr, false), 0u);
  gPipe = new CPipe("Trig", nullptr, 4);
  ASSERT_EQ(gAE->BindInput(0, 0, 0, gPipe), 0u);
  ASSERT_EQ(gAE->Start(), 0u);
  // Channel 0 is the one started here, yet the tests expect commands to channels 1 and 2 to
  // succeed. Acceptance follows the channel's range and ChannelHasState, not whether it was
  // started.
  ASSERT_EQ(gAE->ChannelStart(0), 0u);
}

// The filter goes first because the pipe is still bound to its input; the pipe has to outlive it.
void Done() {
  delete gAE;
  delete gPipe;
}

class CameraAEBase : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no test inherits kernel state from
  // the harness of another.
  KernelHarness h;
};

// Posts to channel 2 of 3, so a channel that was dropped or left at zero would show. Each case
// checks the id, channel, flag, header and field length, and the field bytes where they are known
// in advance.
TEST_F(CameraAEBase, EveryWrapperMessageReachesTheTaskWithItsHeaderAndFields) {
  h.Run([] {
    MakeFilter(3);
    EXPECT_EQ(gAE->InputCount(), 12u);  // four input pins per channel
    EXPECT_EQ(gAE->OutputCount(), 3u);
    EXPECT_TRUE(gAE->ChannelInMF(2));
    // Channels count from 0, so with three of them 3 is the first number outside.
    EXPECT_FALSE(gAE->ChannelInMF(3));
    EXPECT_EQ(gAE->ProcessFrequency(), 1u);
    sEITParams eit{};
    // A nonzero value in the record keeps the byte comparison near the end of this test from
    // passing on a block of zeros.
    eit.virtFrmWidth = 2348;
    sAEControlParam control{};
    sCAEExpGainEntry table[4] = {};
    sAEBracketingParams brackets{};
    brackets.mode = 7;
    brackets.frameCount = 3;
    struct Case {
      char const* what;
      unsigned int (*post)();
      unsigned long id;
      std::vector<uint8_t> fields;  // empty: not compared
      unsigned long length;         // of the fields
    };
    // Lambdas without captures cannot name automatic locals but can name statics. These pointers
    // lead to objects on this stack frame and are set again on each run, so they must not be used
    // after the body returns.
    static sEITParams* eitP;
    static sAEControlParam* controlP;
    static sCAEExpGainEntry* tableP;
    static sAEBracketingParams* bracketsP;
    eitP = &eit, controlP = &control, tableP = table, bracketsP = &brackets;
    // Spells a word as the bytes it has in the payload, lowest first: 260 is 0x104 and becomes 04
    // 01 00 00.
    auto le32 = [](uint32_t v) {
      return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    // Joins the pieces without gaps, as the fields are packed in the payload with no padding
    // between a 16-bit and a 32-bit value.
    auto cat = [](std::vector<std::vector<uint8_t>> parts) {
      std::vector<uint8_t> r;
      for (auto& p : parts) r.insert(r.end(), p.begin(), p.end());
      return r;
    };
    // Lengths leave out the 9 bytes of channel and flag. ExposureBiasSet shows the packing: 0x180
    // gives 80 01, then 0xAABBCCDD gives DD CC BB AA, 6 bytes together. EVMinusMinMaxSet turns
    // 2083 (0x0823) into 23 08 and 7692 (0x1E0C) into 0C 1E. The signed limit -5 of PanoAELimitSet
    // travels as FB FF.
    Case const cases[] = {
        {"Reset", [] { return gAE->Reset(2, true); }, 0, {}, 0},
        {"UpdateSuspend", [] { return gAE->UpdateSuspend(2, true); }, 1, {}, 0},
        {"UpdateResume", [] { return gAE->UpdateResume(2, true); }, 2, {}, 0},
        {"PropertyWrite", [] { return gAE->PropertyWrite(2, 260, 7, -1); }, 3, cat({le32(260), le32(7)}), 8},
        // The caller's time-out: bounded, or 0 (the record on the wrapper's
        // stack is still answered before the wrapper returns).
        {"PropertyWrite 5 ticks", [] { return gAE->PropertyWrite(2, 260, 7, 5); }, 3, cat({le32(260), le32(7)}), 8},
        {"PropertyWrite no wait", [] { return gAE->PropertyWrite(2, 260, 7, 0); }, 3, cat({le32(260), le32(7)}), 8},
        {"ProcessFreqSet", [] { return gAE->ProcessFreqSet(2, 2, true); }, 5, {2, 0}, 2},
        {"ConvergenceSpeedSet", [] { return gAE->ConvergenceSpeedSet(2, 40, 50, true); }, 6, {40, 50}, 2},
        {"ExposureBiasSet", [] { return gAE->ExposureBiasSet(2, 0x180, 0xAABBCCDD, true); }, 16,
         {0x80, 0x01, 0xDD, 0xCC, 0xBB, 0xAA}, 6},
        {"MaxIntegrationTimeSet", [] { return gAE->MaxIntegrationTimeSet(2, 33333, true); }, 20, le32(33333), 4},
        {"GainCapSet", [] { return gAE->GainCapSet(2, 4096, true); }, 22, le32(4096), 4},
        {"InitialEITSet", [] { return gAE->InitialEITSet(2, 1000, true); }, 26, le32(1000), 4},
        {"TargetBrightnessSet", [] { return gAE->TargetBrightnessSet(2, 180, true); }, 27, le32(180), 4},
        {"VirtualFrameSizeSet", [] { return gAE->VirtualFrameSizeSet(2, 2348, 1632, 3264, 46700000, true); }, 29,
         cat({le32(2348), le32(1632), le32(3264), le32(46700000)}), 16},
        {"FlickerDetectionDataSet", [] { return gAE->FlickerDetectionDataSet(2, 50 << 16, 46700000, true); }, 33,
         cat({le32(50 << 16), le32(46700000)}), 8},
        {"Configure", [] { return gAE->Configure(2, true); }, 35, {}, 0},
        {"EITBoundariesSet", [] { return gAE->EITBoundariesSet(2, kContextConfig1, eitP, true); }, 36, {}, 80},
        {"EITBoundariesUpdate", [] { return gAE->EITBoundariesUpdate(2, kContextConfig1, true); }, 37, le32(1), 4},
        {"ControlParamGet", [] { return gAE->ControlParamGet(2, controlP); }, 38, {}, 8},
        {"BracketingParamsSet", [] { return gAE->BracketingParamsSet(2, bracketsP, true); }, 40, {}, 43},
        {"ContextSwitchConfig", [] { return gAE->ContextSwitchConfig(2, kContextSwitchAuto, true); }, 44, le32(1),
         4},
        {"ConvergeAndSaveAEParams", [] { return gAE->ConvergeAndSaveAEParams(2, true, true); }, 45, {1}, 1},
        {"IntegrationTimeSet", [] { return gAE->IntegrationTimeSet(2, 1000, true); }, 46, le32(1000), 4},
        {"GainSet", [] { return gAE->GainSet(2, 512, true); }, 47, {0, 2}, 2},
        {"ManualModeSet", [] { return gAE->ManualModeSet(2, kAEManualOn, true); }, 48, le32(1), 4},
        {"EVMinusMinMaxSet", [] { return gAE->EVMinusMinMaxSet(2, 2083, 7692, true); }, 58,
         {0x23, 0x08, 0x0C, 0x1E}, 4},
        {"ExpGainTableSet", [] { return gAE->ExpGainTableSet(2, kCAETableLong, 4, tableP, 1, true); }, 60, {}, 15},
        {"HEDRIXStop", [] { return gAE->HEDRIXStop(2); }, 63, {}, 0},
        {"StageDetectEnableSet", [] { return gAE->StageDetectEnableSet(2, 7); }, 69, {1}, 1},
        {"MultiCamSessionSet none", [] { return gAE->MultiCamSessionSet(2, 0, nullptr); }, 75,
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 6},
        {"MultiCamSessionSet two", [] {
           // Two ids take the first two of the six bytes, in the order given and not sorted. The
           // unused places hold 0xFF, the same filler the case without ids gets throughout.
           static unsigned char const ids[] = {3, 1};
           return gAE->MultiCamSessionSet(2, 2, ids);
         },
         75, {3, 1, 0xFF, 0xFF, 0xFF, 0xFF}, 6},
        {"UpdateSuspendAutoResume", [] { return gAE->UpdateSuspendAutoResume(2, 0, 1, true); }, 77, {}, 16},
        // Arguments 3 and 4 travel swapped.
        {"ManualExposureGainSet", [] { return gAE->ManualExposureGainSet(2, 1, 2, 3, 4, 5, 6, true); }, 79,
         cat({le32(1), {2, 0, 4, 0, 3, 0}, le32(5), le32(6)}), 18},
        {"StabilityToUnstableSet", [] { return gAE->StabilityToUnstableSet(2, 9, true); }, 10, le32(9), 4},
        {"StabilityToStableSet", [] { return gAE->StabilityToStableSet(2, 9, true); }, 12, le32(9), 4},
        {"OutlierClipCountSet", [] { return gAE->OutlierClipCountSet(2, 16, true); }, 14, le32(16), 4},
        {"PreFrameSet", [] { return gAE->PreFrameSet(2, 3, true); }, 18, le32(3), 4},
        {"ConvSpeedSet", [] { return gAE->ConvSpeedSet(2, 1, 2, 3, 4, true); }, 28,
         cat({le32(1), le32(2), le32(3), le32(4)}), 16},
        {"AGCsSet", [] { return gAE->AGCsSet(2, 1920, 4096, true); }, 30, cat({le32(1920), le32(4096)}), 8},
        {"VirtualFrameOffsetsSet", [] { return gAE->VirtualFrameOffsetsSet(2, 4, 3, true); }, 31,
         cat({le32(4), le32(3)}), 8},
        {"MinimumEITSet", [] { return gAE->MinimumEITSet(2, 157, true); }, 32, le32(157), 4},
        {"MainFlashParamsSet", [] {
           static sAEMainFlashParams const p{};
           return gAE->MainFlashParamsSet(2, &p, true);
         },
         34, {}, 32},
        {"LuxCalcParamsSet", [] {
           // Two different values, so that swapping the two words would fail the comparison.
           static sLuxCalcParams const p{472, 5};
           return gAE->LuxCalcParamsSet(2, &p, true);
         },
         39, cat({le32(472), le32(5)}), 8},
        {"ManualFlashExposureSet", [] {
           static sAEFlashManualExposure const p{};
           return gAE->ManualFlashExposureSet(2, &p, true);
         },
         42, {}, 16},
        {"GainCapMinSet", [] { return gAE->GainCapMinSet(2, 300, true); }, 49, le32(300), 4},
        {"GainCapInIntegrationSet", [] { return gAE->GainCapInIntegrationSet(2, 300, true); }, 51, le32(300), 4},
        {"GainCapMinOffExpTimeSet", [] { return gAE->GainCapMinOffExpTimeSet(2, 300, true); }, 53, le32(300), 4},
        {"OperationModeSet", [] { return gAE->OperationModeSet(2, static_cast<eAEMode>(2), true); }, 55, le32(2), 4},
        {"PanoAELimitSet", [] { return gAE->PanoAELimitSet(2, -5, 7, true); }, 57, {0xFB, 0xFF, 7, 0}, 4},
        {"HEDRIXStart", [] { return gAE->HEDRIXStart(2, 3, 1, 2, 3); }, 62, cat({{3}, le32(1), le32(2), le32(3)}), 13},
        {"SlowSyncFlashSet", [] { return gAE->SlowSyncFlashSet(2, true, true); }, 67, {1}, 1},
        {"FdaeWeightMultiplierSet", [] { return gAE->FdaeWeightMultiplierSet(2, 24, true); }, 71, le32(24), 4},
        {"ProjectorRepeatParamsSet", [] {
           // The expected 8 field bytes are the size of an address, not of the record. The handler
           // here stores them without following them, so plain bytes can stand for the record
           // type.
           static uint8_t record[64];
           return gAE->ProjectorRepeatParamsSet(2, reinterpret_cast<sAEProjectorRepeatSequenceParams*>(record), true);
         },
         72, {}, 8},
        {"UnifiedBracketingParamsSet", [] {
           static uint8_t record[224];
           return gAE->UnifiedBracketingParamsSet(2, reinterpret_cast<sAEUnifiedBracketingParams*>(record), true);
         },
         73, {}, 8},
        {"ConfigurationInfoSet", [] { return gAE->ConfigurationInfoSet(2, 0x1234, true, true); }, 74,
         {0x34, 0x12, 1}, 3},
        {"MultiChUnifiedBracketingParamsSet", [] {
           static uint8_t record[1032];
           return gAE->MultiChUnifiedBracketingParamsSet(2, reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(record),
                                                         true);
         },
         76, {}, 8},
    };
    // Posting and checking go one case at a time. A wrapper with the run-now flag set returns
    // after the handler has run, so seen can be read without waiting. The low header byte is 4 for
    // the id, 9 for channel and flag, and the fields: Configure gives 13, EITBoundariesSet 4 + 9 +
    // 80 = 93.
    for (Case const& c : cases) {
      gAE->seen.clear();
      EXPECT_EQ(c.post(), 0u) << c.what;
      // Has to stop the body here on a mismatch, because the next line takes a reference to the
      // first element.
      ASSERT_EQ(gAE->seen.size(), 1u) << c.what;
      Seen const& s = gAE->seen[0];
      EXPECT_EQ(s.id, c.id) << c.what;
      EXPECT_EQ(s.channel, 2u) << c.what;
      EXPECT_EQ(s.runNow, 1u) << c.what;
      EXPECT_FALSE(s.parked) << c.what;
      // Length of the id and payload, class 4.
      EXPECT_EQ(s.header & 0xFF, 4 + 9 + c.length) << c.what;
      EXPECT_EQ(s.header >> 24, 4u) << c.what;
      EXPECT_EQ(s.fields.size(), c.length) << c.what;
      // An empty list stands either for a command without fields or for bytes not worth spelling
      // out, such as addresses and whole records. The length was compared above in both cases.
      if (!c.fields.empty()) {
        EXPECT_EQ(s.fields, c.fields) << c.what;
      }
    }
    // The sequence in bits 8-23 counts one per posted command.
    gAE->seen.clear();
    // Two equal commands back to back, so nothing but the sequence should set their headers apart.
    gAE->Configure(0, true);
    gAE->Configure(0, true);
    ASSERT_EQ(gAE->seen.size(), 2u);
    // The shift drops the length byte and the mask drops the class byte, which leaves the sequence
    // alone.
    EXPECT_EQ(((gAE->seen[1].header >> 8) & 0xFFFF) - ((gAE->seen[0].header >> 8) & 0xFFFF), 1u);
    // The boundary record travels whole behind its configuration word.
    gAE->seen.clear();
    gAE->EITBoundariesSet(1, kContextConfig2, &eit, true);
    ASSERT_EQ(gAE->seen.size(), 1u);
    // The offset skips the 4-byte configuration word. Equal bytes show that the record was copied
    // into the message and that no address was sent in its place.
    EXPECT_EQ(std::memcmp(gAE->seen[0].fields.data() + 4, &eit, sizeof eit), 0);
    Done();
  });
}

// Covers the getters that Handle answers through its default branch, each one on channel 1 and
// once with success and once with refusal. Those with a reply layout of their own are in the next
// test.
TEST_F(CameraAEBase, EveryGetterPostsItsIdRunNowAndCopiesOnlyOnSuccess) {
  h.Run([] {
    MakeFilter();
    struct Case {
      unsigned long id;
      // Calls the getter with outputs holding 0x55 bytes; true when they
      // changed.
      bool (*call)(unsigned int* status);
    };
// Makes a case for a getter with one 32-bit output. The starting value 0x55555555 can't be
// confused with a reply, which is 0x1000 plus the id: GainCapGet, id 23, returns 0x1017.
#define AE_GET32(name)                               \
  [](unsigned int* st) {                             \
    unsigned int v = 0x55555555;                     \
    *st = gAE->name(1, &v);                          \
    return v != 0x55555555;                          \
  }
    Case const cases[] = {
        {11, AE_GET32(StabilityToUnstableGet)},
        {13, AE_GET32(StabilityToStableGet)},
        {15, AE_GET32(OutlierClipCountGet)},
        {19, AE_GET32(PreFrameGet)},
        {21, AE_GET32(MaxIntegrationTimeGet)},
        {23, AE_GET32(GainCapGet)},
        {25, AE_GET32(AGCGet)},
        {41, AE_GET32(TargetBrightnessGet)},
        {50, AE_GET32(GainCapMinGet)},
        {52, AE_GET32(GainCapInIntegrationGet)},
        {54, AE_GET32(GainCapMinOffExpTimeGet)},
        {56, [](unsigned int* st) {
           auto m = static_cast<eAEMode>(0x55555555);
           *st = gAE->OperationModeGet(1, &m);
           return m != static_cast<eAEMode>(0x55555555);
         }},
        {17, [](unsigned int* st) {
           // Sixteen bits are enough for the whole reply here: id 17 gives 0x1011.
           unsigned short v = 0x5555;
           *st = gAE->ExposureBiasGet(1, &v);
           return v != 0x5555;
         }},
        {59, [](unsigned int* st) {
           // The four reply bytes of id 59 cover both outputs, 0x103B and 0. A change in either
           // one counts, so after a refusal both must still hold 0x5555.
           unsigned short a = 0x5555, b = 0x5555;
           *st = gAE->EVMinusMinMaxGet(1, &a, &b);
           return a != 0x5555 || b != 0x5555;
         }},
        {68, [](unsigned int* st) {
           // A bool has no spare value to mark it as untouched, so it starts false. The reply's
           // low byte, 0x44 for id 68, is nonzero and has to turn it true.
           bool v = false;
           *st = gAE->SlowSyncFlashGet(1, &v);
           return v;
         }},
        {70, [](unsigned int* st) {
           unsigned char v = 0x55;
           *st = gAE->StageDetectEnableGet(1, &v);
           return v != 0x55;
         }},
        {78, [](unsigned int* st) {
           unsigned char v = 0x55;
           *st = gAE->suspendMaskGet(1, &v);
           return v != 0x55;
         }},
        {43, [](unsigned int* st) {
           sAEMainFlashParams v;
           // The whole record gets the marker, and mainFlashTarget is then read as the sign that
           // the copy took place.
           std::memset(&v, 0x55, sizeof v);
           *st = gAE->MainFlashParamsGet(1, &v);
           return v.mainFlashTarget != 0x55555555u;
         }},
    };
#undef AE_GET32
    // The first pass lets the handler succeed, the second makes it refuse. The reply bytes are the
    // same in both, so the status alone decides whether the caller's outputs change.
    for (unsigned fail = 0; fail < 2; ++fail) {
      gAE->failWith = fail ? kAMFRefused : 0;
      for (Case const& c : cases) {
        gAE->seen.clear();
        unsigned int status = 1;
        bool const changed = c.call(&status);
        EXPECT_EQ(status, fail ? kAMFRefused : 0u) << c.id;
        EXPECT_EQ(changed, !fail) << c.id;
        ASSERT_EQ(gAE->seen.size(), 1u) << c.id;
        EXPECT_EQ(gAE->seen[0].id, c.id);
        EXPECT_EQ(gAE->seen[0].runNow, 1u) << c.id;
        EXPECT_EQ(gAE->seen[0].channel, 1u) << c.id;
      }
    }
    Done();
  });
}

TEST_F(CameraAEBase, GettersCopyTheirReplyOnlyOnSuccess) {
  h.Run([] {
    MakeFilter();
    // The 9s differ from the replies 1, 0 and 1, so an output that was not copied is noticed even
    // where the expected value is 0.
    unsigned char a = 0, b = 0, s1 = 9, s2 = 9, s3 = 9;
    EXPECT_EQ(gAE->ConvergenceSpeedGet(0, &a, &b), 0u);
    EXPECT_EQ(a, 11);
    EXPECT_EQ(b, 22);
    unsigned int v = 0;
    EXPECT_EQ(gAE->PropertyRead(0, 258, &v), 0u);
    EXPECT_EQ(v, 0x1000u + kAMFCmdPropertyRead);
    // Channel 1 with the same v as the read before it: 0x1004 has to become 0x1017.
    EXPECT_EQ(gAE->GainCapGet(1, &v), 0u);
    EXPECT_EQ(v, 0x1000u + kAECmdGainCapGet);
    EXPECT_EQ(gAE->StableGet(0, &s1, &s2, &s3), 0u);
    EXPECT_EQ(s1, 1);
    EXPECT_EQ(s2, 0);
    EXPECT_EQ(s3, 1);
    unsigned short count = 0;
    unsigned char source = 0;
    sCAEExpGainEntry out[16];
    EXPECT_EQ(gAE->ExpGainTableGet(0, kCAETableLong, &count, out, &source), 0u);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(source, 1);
    // The ids the controller's getters post, run at once.
    std::vector<unsigned long> ids;
    // Collected in posting order. A single run of the five getters above must leave exactly five
    // ids, so none of them posts a second command.
    for (Seen const& seen : gAE->seen) ids.push_back(seen.id);
    EXPECT_EQ(ids, (std::vector<unsigned long>{7, 4, 23, 66, 61}));
    // A failing handler: nothing is copied, the status reaches the caller.
    gAE->failWith = kAMFRefused;
    // Loads values no reply would produce: the handler would answer 0x1004 or 0x1017 for v, 11 and
    // 22 for the speeds and 3 for the count.
    v = 77, a = b = s1 = s2 = s3 = 55;
    count = 99;
    EXPECT_EQ(gAE->PropertyRead(0, 258, &v), kAMFRefused);
    EXPECT_EQ(gAE->GainCapGet(0, &v), kAMFRefused);
    EXPECT_EQ(gAE->ConvergenceSpeedGet(0, &a, &b), kAMFRefused);
    EXPECT_EQ(gAE->StableGet(0, &s1, &s2, &s3), kAMFRefused);
    EXPECT_EQ(gAE->ExpGainTableGet(0, kCAETableLong, &count, out, &source), kAMFRefused);
    unsigned char stage = 55;
    EXPECT_EQ(gAE->StageDetectEnableGet(0, &stage), kAMFRefused);
    sAEMainFlashParams flash{};
    flash.mainFlashTarget = 123;
    EXPECT_EQ(gAE->MainFlashParamsGet(0, &flash), kAMFRefused);
    EXPECT_EQ(flash.mainFlashTarget, 123u);
    // Both PropertyRead and GainCapGet were given v, so the one check covers the two of them.
    EXPECT_EQ(v, 77u);
    EXPECT_EQ(a, 55);
    EXPECT_EQ(s1, 55);
    EXPECT_EQ(stage, 55);
    EXPECT_EQ(count, 99);
    Done();
  });
}

// Parks three commands for two channels and shows that they share one queue: one trigger runs them
// in the order they were posted, not channel by channel.
TEST_F(CameraAEBase, ParkedCommandsRunOnlyAtTheTriggerInPostingOrder) {
  h.Run([] {
    MakeFilter();
    // With the flag clear, a status of 0 means the command was taken into the queue. The handler's
    // own status comes too late for this caller.
    EXPECT_EQ(gAE->TargetBrightnessSet(0, 100, false), 0u);
    EXPECT_EQ(gAE->GainCapSet(1, 2048, false), 0u);
    EXPECT_EQ(gAE->Configure(0, false), 0u);
    EXPECT_TRUE(gAE->seen.empty());
    EXPECT_EQ(gAE->Parked(), 3u);
    // Not a trigger: 15 bytes, or 16 bytes with another first word.
    Trigger(CIOObject::kTriggerProbe, 15);
    Trigger(0xFFFFFFFD, 16);
    EXPECT_TRUE(gAE->seen.empty());
    Trigger();
    ASSERT_EQ(gAE->seen.size(), 3u);
    EXPECT_EQ(gAE->seen[0].id, kAECmdTargetBrightnessSet);
    EXPECT_EQ(gAE->seen[1].id, kAECmdGainCapSet);
    EXPECT_EQ(gAE->seen[1].channel, 1u);
    EXPECT_EQ(gAE->seen[2].id, kAECmdConfigure);
    // The payload keeps the flag it was posted with, so a handler can still see 0 there when the
    // trigger runs it.
    for (Seen const& s : gAE->seen) {
      EXPECT_TRUE(s.parked);
      EXPECT_EQ(s.runNow, 0u);
    }
    EXPECT_EQ(gAE->Parked(), 0u);
    // The three blocks that held the parked commands are back, and the pool is at its full 16
    // again.
    EXPECT_EQ(gAE->PoolFree(), 16u);
    // A command carrying a pointer runs at once even when asked to park.
    gAE->seen.clear();
    sAEBracketingParams brackets{};
    EXPECT_EQ(gAE->BracketingParamsSet(0, &brackets, false), 0u);
    ASSERT_EQ(gAE->seen.size(), 1u);
    EXPECT_FALSE(gAE->seen[0].parked);
    EXPECT_EQ(gAE->Parked(), 0u);
    Done();
  });
}

// Every wrapper whose run-now flag is the caller's passes a clear flag on:
// the command parks and runs at the trigger. A command carrying a pointer
// still runs at once, with the flag as posted. The two wrappers whose flag
// follows another bool keep the two apart.
TEST_F(CameraAEBase, EveryCallerFlagWrapperParksUntilTheTrigger) {
  h.Run([] {
    MakeFilter();
    // Static for the lambdas' sake, as they capture nothing. The 1032 bytes of record serve three
    // different parameter types through casts; the tests never look at its contents.
    static sEITParams const eit{};
    static sAEMainFlashParams const flash{};
    static sLuxCalcParams const lux{1, 2};
    static sAEFlashManualExposure const manual{};
    static sCAEExpGainEntry const table[2] = {};
    static uint8_t record[1032] = {};
    struct Case {
      char const* what;
      unsigned int (*post)();
      unsigned long id;
      bool pointer;  // runs at once although parked was asked
    };
    // The last argument of each call is the clear flag. Field values are not compared here, only
    // whether the command waits, its id, its flag and its channel.
    Case const cases[] = {
        {"ConvergenceSpeedSet", [] { return gAE->ConvergenceSpeedSet(1, 1, 2, false); }, 6, false},
        {"StabilityToUnstableSet", [] { return gAE->StabilityToUnstableSet(1, 1, false); }, 10, false},
        {"ExposureBiasSet", [] { return gAE->ExposureBiasSet(1, 1, 2, false); }, 16, false},
        {"ManualExposureGainSet", [] { return gAE->ManualExposureGainSet(1, 1, 2, 3, 4, 5, 6, false); }, 79, false},
        {"EVMinusMinMaxSet", [] { return gAE->EVMinusMinMaxSet(1, 1, 2, false); }, 58, false},
        {"ConvSpeedSet", [] { return gAE->ConvSpeedSet(1, 1, 2, 3, 4, false); }, 28, false},
        {"VirtualFrameSizeSet", [] { return gAE->VirtualFrameSizeSet(1, 1, 2, 3, 4, false); }, 29, false},
        {"AGCsSet", [] { return gAE->AGCsSet(1, 1, 2, false); }, 30, false},
        {"VirtualFrameOffsetsSet", [] { return gAE->VirtualFrameOffsetsSet(1, 1, 2, false); }, 31, false},
        {"FlickerDetectionDataSet", [] { return gAE->FlickerDetectionDataSet(1, 1, 2, false); }, 33, false},
        {"MainFlashParamsSet", [] { return gAE->MainFlashParamsSet(1, &flash, false); }, 34, false},
        {"EITBoundariesSet", [] { return gAE->EITBoundariesSet(1, kContextConfig1, &eit, false); }, 36, false},
        {"EITBoundariesUpdate", [] { return gAE->EITBoundariesUpdate(1, kContextConfig1, false); }, 37, false},
        {"LuxCalcParamsSet", [] { return gAE->LuxCalcParamsSet(1, &lux, false); }, 39, false},
        {"ManualFlashExposureSet", [] { return gAE->ManualFlashExposureSet(1, &manual, false); }, 42, false},
        {"ContextSwitchConfig", [] { return gAE->ContextSwitchConfig(1, kContextSwitchAuto, false); }, 44, false},
        {"ConvergeAndSaveAEParams", [] { return gAE->ConvergeAndSaveAEParams(1, true, false); }, 45, false},
        {"GainSet", [] { return gAE->GainSet(1, 2, false); }, 47, false},
        {"ManualModeSet", [] { return gAE->ManualModeSet(1, kAEManualOn, false); }, 48, false},
        {"OperationModeSet", [] { return gAE->OperationModeSet(1, static_cast<eAEMode>(1), false); }, 55, false},
        {"PanoAELimitSet", [] { return gAE->PanoAELimitSet(1, 1, 2, false); }, 57, false},
        {"ConfigurationInfoSet", [] { return gAE->ConfigurationInfoSet(1, 1, true, false); }, 74, false},
        {"FdaeWeightMultiplierSet", [] { return gAE->FdaeWeightMultiplierSet(1, 1, false); }, 71, false},
        {"SlowSyncFlashSet", [] { return gAE->SlowSyncFlashSet(1, true, false); }, 67, false},
        {"UpdateSuspendAutoResume", [] { return gAE->UpdateSuspendAutoResume(1, 0, 1, false); }, 77, false},
        {"ExpGainTableSet", [] { return gAE->ExpGainTableSet(1, kCAETableLong, 2, table, 0, false); }, 60, true},
        {"ProjectorRepeatParamsSet", [] {
           return gAE->ProjectorRepeatParamsSet(1, reinterpret_cast<sAEProjectorRepeatSequenceParams*>(record), false);
         },
         72, true},
        {"UnifiedBracketingParamsSet", [] {
           return gAE->UnifiedBracketingParamsSet(1, reinterpret_cast<sAEUnifiedBracketingParams*>(record), false);
         },
         73, true},
        {"MultiChUnifiedBracketingParamsSet", [] {
           return gAE->MultiChUnifiedBracketingParamsSet(
               1, reinterpret_cast<sAEMultiChUnifiedBracketingParams*>(record), false);
         },
         76, true},
    };
    // Each case leaves the queue empty for the next: a parked command is run by its own trigger,
    // and one with a pointer never enters the queue. That is why the count to expect is 1 and not
    // a running total.
    for (Case const& c : cases) {
      gAE->seen.clear();
      EXPECT_EQ(c.post(), 0u) << c.what;
      if (c.pointer) {
        EXPECT_EQ(gAE->Parked(), 0u) << c.what;
        ASSERT_EQ(gAE->seen.size(), 1u) << c.what;
        EXPECT_FALSE(gAE->seen[0].parked) << c.what;
      } else {
        // Checked before the trigger, since afterwards a command that had run too early would look
        // the same in seen apart from its parked mark.
        EXPECT_TRUE(gAE->seen.empty()) << c.what;
        EXPECT_EQ(gAE->Parked(), 1u) << c.what;
        Trigger();
        ASSERT_EQ(gAE->seen.size(), 1u) << c.what;
        EXPECT_TRUE(gAE->seen[0].parked) << c.what;
      }
      EXPECT_EQ(gAE->seen[0].id, c.id) << c.what;
      // Holds for the pointer cases too: running at once does not rewrite the flag in the payload.
      EXPECT_EQ(gAE->seen[0].runNow, 0u) << c.what;
      EXPECT_EQ(gAE->seen[0].channel, 1u) << c.what;
    }
    // The value and the flag of the two bool pairs travel apart.
    gAE->seen.clear();
    // Value and flag are opposite here. If the wrapper mixed them up, the command would park and
    // seen would come out short.
    EXPECT_EQ(gAE->ConvergeAndSaveAEParams(1, false, true), 0u);
    EXPECT_EQ(gAE->ConfigurationInfoSet(1, 5, false, true), 0u);
    ASSERT_EQ(gAE->seen.size(), 2u);
    EXPECT_EQ(gAE->seen[0].fields, (std::vector<uint8_t>{0}));
    EXPECT_EQ(gAE->seen[0].runNow, 1u);
    // 5 as a 16-bit value gives 05 00, and the false bool adds the last 00.
    EXPECT_EQ(gAE->seen[1].fields, (std::vector<uint8_t>{5, 0, 0}));
    EXPECT_EQ(gAE->seen[1].runNow, 1u);
    // A count without an array: six bytes of 0xFF.
    gAE->seen.clear();
    EXPECT_EQ(gAE->MultiCamSessionSet(1, 3, nullptr), 0u);
    ASSERT_EQ(gAE->seen.size(), 1u);
    EXPECT_EQ(gAE->seen[0].fields, (std::vector<uint8_t>(6, 0xFF)));
    EXPECT_EQ(gAE->PoolFree(), 16u);
    Done();
  });
}

// The queue takes 16 commands. The seventeenth is refused to its poster and does not push out an
// older one, while a run-now command needs no place in it.
TEST_F(CameraAEBase, AFullDeferredQueueRefusesAndRunNowCommandsStillRun) {
  h.Run([] {
    MakeFilter();
    // The values 100 to 115 number the commands, so their order can be read back after the
    // trigger.
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(gAE->MinimumEITSet(0, 100 + i, false), 0u) << i;
    EXPECT_EQ(gAE->MinimumEITSet(0, 999, false), kAMFRefused);
    EXPECT_EQ(gAE->Parked(), 16u);
    // Runs ahead of the 16 commands that were posted before it and are still waiting.
    EXPECT_EQ(gAE->MinimumEITSet(0, 500, true), 0u);
    ASSERT_EQ(gAE->seen.size(), 1u);
    Trigger();
    ASSERT_EQ(gAE->seen.size(), 17u);
    for (unsigned i = 0; i < 16; ++i) {
      // Element 0 is the run-now command with 500, so the parked command number i is at 1 + i.
      uint32_t v = 0;
      std::memcpy(&v, gAE->seen[1 + i].fields.data(), 4);
      EXPECT_EQ(v, 100 + i);
    }
    EXPECT_EQ(gAE->PoolFree(), 16u);
    // Parked commands left behind go back with the filter.
    EXPECT_EQ(gAE->MinimumEITSet(0, 1, false), 0u);
    Done();
  });
}

// The refusals come back to the poster in two ways: as the return value of a wrapper or CmdPost3A,
// and in the record itself when it is handed to Cmd directly. The checks after them make sure that
// nothing ran and nothing was left parked.
TEST_F(CameraAEBase, MalformedCommandsAreRefusedWithNothingRun) {
  h.Run([] {
    MakeFilter();
    gAE->stateless1 = true;
    // Channels outside the filter or without state, an id without a handler,
    // a payload too short for the channel and flag, a wrapper's own refusals.
    EXPECT_EQ(gAE->Configure(2, true), kAMFRefused);
    // Bit 31 is dropped before the range check, so this is channel 2 again, one past the last of
    // two.
    EXPECT_EQ(gAE->Configure(0x80000002ul, true), kAMFRefused);  // masked to 2
    EXPECT_EQ(gAE->Configure(1, true), kAMFRefused);
    // A command meant to be parked is checked when it is posted, not when the trigger comes, so
    // the caller learns of the refusal.
    EXPECT_EQ(gAE->Configure(1, false), kAMFRefused);
    EXPECT_EQ(gAE->AGCSet(0, 256, true), kAMFRefused);
    EXPECT_EQ(gAE->CmdPost3A(200, 0, true, nullptr, 0, -1), kAMFRefused);
    // Seven ids do not fit the six bytes of the message. The count is refused even without an
    // array, whereas a count of 3 with a null array is accepted as no ids.
    EXPECT_EQ(gAE->MultiCamSessionSet(0, 7, nullptr), kAMFRefused);
    EXPECT_EQ(gAE->EITBoundariesSet(0, kContextConfig0, nullptr, true), kAMFRefused);
    EXPECT_EQ(gAE->ControlParamGet(0, nullptr), kAMFRefused);
    uint8_t big[160] = {};
    // 160 field bytes are refused, where the 80 of EITBoundariesSet go through.
    EXPECT_EQ(gAE->CmdPost3A(kAECmdConfigure, 0, true, big, sizeof big, -1), kAMFRefused);
    // Built by hand because CmdPost3A always adds the channel and flag; a payload of 5 bytes,
    // short of the required 9, can't be made through it.
    sCIOObjectCmd rec;
    CIOObject::CmdBuild(&rec, 0, kAECmdConfigure, 5);  // no room for the flag
    // The status is returned in this word, so it is cleared first to make sure the refusal read
    // below was written by the task.
    rec.msg.reserved = 0;
    // A return of 0 says that the record was delivered and answered, not that the command was
    // accepted.
    EXPECT_EQ(gAE->Cmd(&rec, -1), 0u);
    EXPECT_EQ(rec.msg.reserved, kAMFRefused);
    EXPECT_TRUE(gAE->seen.empty());
    EXPECT_EQ(gAE->Parked(), 0u);
    // Masked channel 0x80000000 is channel 0.
    EXPECT_EQ(gAE->Configure(0x80000000ul, true), 0u);
    ASSERT_EQ(gAE->seen.size(), 1u);
    // The handler sees the masked number, so the high bit is already gone from the payload it is
    // given.
    EXPECT_EQ(gAE->seen[0].channel, 0u);
    Done();
  });
}

}  // namespace
