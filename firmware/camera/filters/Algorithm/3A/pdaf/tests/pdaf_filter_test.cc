// The phase-detection filter's commands on the kernel: properties
// 1920-1938 with their log lines and read-backs, refused and malformed
// commands, the mailbox entries of commands posted without waiting,
// configure's first output and focus hints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camera/fakes/recorder.h"
#include "camera/pdaf_filter_port.h"
#include "camera/rpc_client.h"
#include "pdaf_filter_fixture.h"
#include "yomble/rtxc/environment.h"
#include "yomble/rtxc/task_pool.h"
#include "test_environment.h"

namespace {

using namespace pdaf_testing;

constexpr unsigned int kRefused = CPDAF::kRefused;

// The rows run in order on one filter, so each expected read depends on the rows before it. After
// 1920 is written as 2, the ignored 3 still reads 2; after 1924 is written as 6, both 7 and -2
// leave 6. Moving or inserting a row can change what later rows must expect.
TEST(PdafFilter, PropertiesLogTheirLinesAndReadBack) {
  OnKernel([] {
    FilterWorld w;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    struct {
      uint32_t property;
      int32_t value;
      // Compared with the whole captured text, not searched for in it, so an extra line or a
      // changed character fails the row.
      char const* line;  // "" when nothing is printed
      int64_t read;      // -1 with `refused`: the read answers kRefused
      // Set for 1921 and for ids that are not properties here. Their writes still answer 0, so the
      // refusal shows in the read alone.
      bool refused;
    } const rows[] = {
        {1920, 0, "PDAF: protocol(LOCAL)\n", 0, false},
        {1920, 1, "PDAF: protocol(REMOTE_BLOCKING)\n", 1, false},
        {1920, 2, "PDAF: protocol(REMOTE_NON_BLOCKING)\n", 2, false},
        {1920, 3, "PDAF: protocol(value=0x00000003) ignored\n", 2, false},
        {1921, 5, "", -1, true},
        {1922, 0, "PDAF: engineImpl(SCALAR)\n", 0, false},
        {1922, 2, "PDAF: engineImpl(value=0x00000002) ignored\n", 0, false},
        {1922, 1, "PDAF: engineImpl(NEON64)\n", 1, false},
        {1923, 0x100, "PDAF: logging(0x00000100)\n", 0x100, false},
        {1924, -1, "PDAF: multiCamBehavior(UNSET)\n", -1, false},
        {1924, 0, "PDAF: multiCamBehavior(MASTER_ONLY)\n", 0, false},
        {1924, 1, "PDAF: multiCamBehavior(WIDE_ONLY)\n", 1, false},
        {1924, 2, "PDAF: multiCamBehavior(TELE_ONLY)\n", 2, false},
        {1924, 3, "PDAF: multiCamBehavior(NONE)\n", 3, false},
        {1924, 4, "PDAF: multiCamBehavior(ANY)\n", 4, false},
        {1924, 5, "PDAF: multiCamBehavior(ALL)\n", 5, false},
        {1924, 6, "PDAF.multiCamBehavior(WIDE_MASTER)\n", 6, false},
        {1924, 7, "PDAF: multiCamBehavior(value=0x00000007) ignored\n", 6, false},
        {1924, -2, "PDAF: multiCamBehavior(value=0xFFFFFFFE) ignored\n", 6, false},
        {1925, 12, "PDAF: setMaxWorkload(ch=0, workload=12)\n", 12, false},
        {1926, 0, "PDAF: recordedROIs(0x00000000)\n", 0, false},
        {1927, 1, "PDAF: setCorrEnable(ch=0, value=1)\n", 1, false},
        {1928, 5, "PDAF: histoIIRoverride(5)\n", 5, false},
        {1929, 3, "PDAF: traces(ch=0, 0x00000003)\n", 3, false},
        {1930, 1, "PDAF: setIgnoreUpdates(ch=0, YES)\n", 1, false},
        {1930, 0, "PDAF: setIgnoreUpdates(ch=0, NO)\n", 0, false},
        {1931, 1, "PDAF: setAFEVerticalMode(ch=0, verticalMode=1)\n", 1, false},
        {1931, 2, "PDAF: setAFEVerticalMode(ch=0, verticalMode=2) ignored\n", 1, false},
        {1931, -2, "PDAF: setAFEVerticalMode(ch=0, verticalMode=-2) ignored\n", 1, false},
        {1931, -1, "PDAF: setAFEVerticalMode(ch=0, verticalMode=-1)\n", -1, false},
        {1932, 7, "PDAF: setFocusMapMaxWorkload(ch=0, workload=7)\n", 7, false},
        {1933, 0, "PDAF: setFocusMapCorrEnable(ch=0, value=0)\n", 0, false},
        {1934, 2, "PDAF: setFocusMapMergeMethod(ch=0, value=2)\n", 2, false},
        {1935, 77, "PDAF: setTest(value=77)\n", 77, false},
        {1936, 0x0201, "PDAF: enableObjectCategory(cat=2, state=FORCED_ON)\n", 0x201, false},
        {1936, 0xFFFF, "PDAF: enableObjectCategory(state=FORCED_OFF)\n", 0xFFFF, false},
        {1936, 0x0300, "PDAF: enableObjectCategory(cat=3, state=AUTO)\n", 0x300, false},
        {1936, 0x0401, "", 0x401, false},
        {1937, 1, "PDAF: setIntent(VIDEO)\n", 1, false},
        {1937, 2, "PDAF: setIntent(PHOTO)\n", 2, false},
        {1937, 0x109, "PDAF: setIntent(auto)\n", 0, false},
        {1938, 1, "PDAF: setWeightMapEnable(ch=0, value=1)\n", 1, false},
        {1815, 1, "", -1, true},
        {1939, 1, "", -1, true},
        {0, 1, "", -1, true},
    };
    yomble::testing::CaptureLogger();
    for (auto const& r : rows) {
      // Emptied for each row, so that the comparison below sees what this one write printed and
      // nothing from an earlier row.
      yomble::testing::Clear();
      // The write answers 0 even for a value that is logged as ignored or an id the filter does
      // not know. A caller that needs to know whether a value took effect has to read it back.
      EXPECT_EQ(w.f->PropertyWrite(0, r.property, static_cast<uint32_t>(r.value), -1), 0u) << r.property;
      EXPECT_EQ(yomble::testing::Captured(), r.line) << r.property << " = " << r.value;
      // A pattern that no row expects as a result, so a refused read that wrote to the value
      // anyway would be noticed.
      unsigned int v = 0xA5A5A5A5u;
      unsigned int const status = w.f->PropertyRead(0, r.property, &v);
      if (r.refused) {
        EXPECT_EQ(status, kRefused) << r.property;
        EXPECT_EQ(v, 0xA5A5A5A5u) << r.property << ": the value is left alone";
      } else {
        EXPECT_EQ(status, 0u) << r.property;
        // Negative values come back as their 32-bit pattern: behaviour -1 reads as 0xFFFFFFFF,
        // which is why the expected value is cast before the comparison.
        EXPECT_EQ(v, static_cast<uint32_t>(r.read)) << r.property << " = " << r.value;
      }
    }
    // What the writes reached.
    PDAF::Channel* c = w.f->ChannelGet(0);
    ASSERT_NE(c, nullptr);
    // Still the mode from the third row, because the write of 3 after it was ignored.
    EXPECT_EQ(w.f->EnginePool().protocol(), PDAF::PixelEngine::REMOTE_NON_BLOCKING);
    // One write of property 1923 has to reach three copies of the mask: the channel's own, its
    // controller's and its scene's.
    EXPECT_EQ(c->logMask, 0x100u);
    EXPECT_EQ(c->controller.logMask, 0x100u);
    EXPECT_EQ(c->scene.logMask, 0x100u);
    // The property reads back 6 at this point while this accessor answers 7, so the two numbers
    // are not interchangeable.
    EXPECT_EQ(w.f->MultiCamOverride(), 7);
    EXPECT_EQ(c->maxWorkload, 12);
    EXPECT_EQ(c->corrEnable, 1);
    EXPECT_EQ(c->verticalMode, -1);
    EXPECT_EQ(c->weightMapEnable, 1);
    EXPECT_EQ(PDAF::test, 77u);
    // Property 1936 packs the category in the high byte and a signed state in the low byte. 0xFFFF
    // put every category at -1, then 0x0300 returned category 3 to 0, and 0x0401 changed neither.
    // Category 0 therefore holds -1 and category 3 holds 0.
    EXPECT_EQ(w.f->CategoryState(0), -1);
    EXPECT_EQ(w.f->CategoryState(3), 0);
    // 0x109 was logged as auto and read back as 0, but the stored override is -1, so a read of 0
    // means that no intent is imposed.
    EXPECT_EQ(w.f->IntentOverride(), -1);
    // This value is shared and outlives the filter, so it is put back for the tests that run
    // afterwards.
    PDAF::test = 0;
  });
}

TEST(PdafFilter, PerChannelPropertiesOfAMissingChannelAreLoggedOnly) {
  OnKernel([] {
    FilterWorld w;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // No channel has been configured in this world. The write still answers 0 and logs its line,
    // but it must not create the channel, which the null ChannelGet below confirms.
    EXPECT_EQ(w.f->PropertyWrite(1, 1925, 5, -1), 0u);
    EXPECT_EQ(yomble::testing::Captured(), "PDAF: setMaxWorkload(ch=1, workload=5)\n");
    unsigned int v = 3;
    EXPECT_EQ(w.f->PropertyRead(1, 1925, &v), kRefused);
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(w.f->ChannelGet(1), nullptr);
    // A channel above 3 is ignored: nothing printed, nothing stored.
    yomble::testing::Clear();
    // Property 1923 is not tied to one channel, yet the channel number is checked for it too: with
    // channel 4 the log mask stays 0. The second write tries the largest 32-bit number, where a
    // signed or wrapped comparison would go wrong.
    EXPECT_EQ(w.f->PropertyWrite(4, 1923, 0xFF, -1), 0u);
    EXPECT_EQ(w.f->PropertyWrite(0xFFFFFFFFul, 1929, 0xFF, -1), 0u);
    EXPECT_EQ(yomble::testing::Captured(), "");
    EXPECT_EQ(w.f->LogMask(), 0u);
    EXPECT_EQ(w.f->PropertyRead(4, 1923, &v), kRefused);
  });
}

// A raw command record: id, payload length and the payload's bytes.
unsigned int Raw(CPDAF& f, int32_t code, std::vector<uint8_t> const& payload) {
  sCIOObjectCmd record{};
  CIOObject::CmdBuild(&record, f.CmdSequenceNext(), code, static_cast<uint32_t>(payload.size()));
  // The status comes back in this field. It starts as refused, so a command that is dropped
  // without an answer counts as a refusal and not as success.
  record.msg.reserved = kRefused;
  // The length in the record is the payload's own size, even when that is too short for the
  // command. An empty payload skips the copy because its data pointer may be null.
  if (!payload.empty()) std::memcpy(record.msg.cmd.args, payload.data(), payload.size());
  // 0xDEAD differs from both 0 and kRefused, so a failure to deliver the command cannot pass for
  // an answer from the filter.
  if (f.Cmd(&record, -1) != 0) return 0xDEADu;
  return record.msg.reserved;
}

// Builds a 16-byte head, with the channel in bytes 0 to 7 and byte 8 set to 1, followed by the
// data and then `pad` zero bytes. Four words with a pad of 1 give 16 + 16 + 1 = 33 bytes, the last
// at index 32.
std::vector<uint8_t> PerChannel(uint64_t ch, std::vector<uint8_t> data, size_t pad = 0) {
  std::vector<uint8_t> p(16 + data.size() + pad, 0);
  std::memcpy(p.data(), &ch, sizeof ch);
  p[8] = 1;
  if (!data.empty()) std::memcpy(p.data() + 16, data.data(), data.size());
  return p;
}

// Lays the words end to end in the machine's own byte order, as the filter reads them on the same
// machine. Two words give 8 bytes.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> w) {
  std::vector<uint8_t> v(w.size() * 4);
  size_t i = 0;
  for (uint32_t x : w) std::memcpy(v.data() + 4 * i++, &x, 4);
  return v;
}

TEST(PdafFilter, MalformedCommandsAreRefusedAndChangeNothing) {
  OnKernel([] {
    FilterWorld w;
    // Channel 0 is configured so that the checks after the loop have live state to compare;
    // channel 1 stays unconfigured so that a refused configure can be seen to leave it disabled.
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    std::vector<uint8_t> sensorBytes(sizeof(PDAF::Sensor));
    std::memcpy(sensorBytes.data(), &w.sensor, sizeof w.sensor);
    std::vector<uint8_t> noDescr = sensorBytes;
    std::memset(noDescr.data(), 0, 8);  // descriptor pointer null
    struct {
      char const* what;
      int32_t code;
      std::vector<uint8_t> payload;
      unsigned int status;
    } const cases[] = {
        {"unknown id 11", 11, PerChannel(0, Words({1923, 1})), kRefused},
        {"unknown id 1000", 1000, PerChannel(0, {}), kRefused},
        {"property write without its value", 0, PerChannel(0, Words({1923})), kRefused},
        {"property write with no channel head", 0, {1, 2, 3}, kRefused},
        {"property read without its value", 1, PerChannel(0, Words({1923})), kRefused},
        {"property read of channel 9", 1, PerChannel(9, Words({1923, 0})), kRefused},
        {"remote set-up change without its byte", 2, {}, kRefused},
        {"multi-camera behaviour without its value", 3, Words({1}), kRefused},
        {"multi-camera behaviour 8", 3, Words({1, 8}), kRefused},
        {"multi-camera behaviour -1", 3, Words({1, 0xFFFFFFFFu}), kRefused},
        {"configure with a short sensor", 4, PerChannel(0, std::vector<uint8_t>(40, 0)), kRefused},
        {"configure of channel 4", 4, PerChannel(4, sensorBytes), kRefused},
        {"configure of channel 2^63", 4, PerChannel(uint64_t{1} << 63, sensorBytes), kRefused},
        {"configure of channel 1 without a descriptor", 4, PerChannel(1, noDescr), kRefused},
        {"AF rectangle without its type", 5, PerChannel(0, Words({0, 0, 100, 100})), kRefused},
        {"AF rectangle of type 7", 5, PerChannel(0, Words({0, 0, 100, 100}), 1), kRefused},
        {"visible rectangle of three words", 6, PerChannel(0, Words({1, 2, 3})), kRefused},
        {"focus-now of 30 bytes", 8, PerChannel(0, std::vector<uint8_t>(30, 0)), kRefused},
        {"focus-now of channel 5", 8, PerChannel(5, std::vector<uint8_t>(44, 0)), kRefused},
        {"control of 20 bytes", 9, PerChannel(0, std::vector<uint8_t>(20, 0)), kRefused},
        {"debug without its set byte", 10, PerChannel(0, Words({1})), kRefused},
        {"debug of channel 4", 10, PerChannel(4, {1, 0, 0, 0, 1}), kRefused},
        {"focus hint of channel 4", 7, PerChannel(4, {}), kRefused},
    };
    for (auto const& c : cases) {
      std::vector<uint8_t> p = c.payload;
      // Picks out the one AF rectangle row that was padded to 33 bytes. The row without a type is
      // 32 bytes long and has to stay that way.
      if (c.code == 5 && p.size() == 33) p[32] = 7;  // the type byte
      EXPECT_EQ(Raw(*w.f, c.code, p), c.status) << c.what;
    }
    // Nothing changed: the log mask, the behaviour, channel 1, channel 0's
    // focus rectangles, the debug masks.
    EXPECT_EQ(w.f->LogMask(), 0u);
    // Nothing in this test has set the behaviour yet, so this is also the value a new filter
    // starts with.
    EXPECT_EQ(w.f->MultiCamBehavior(), PDAF_MULTICAM_MASTER_ONLY);
    EXPECT_FALSE(w.f->isEnabled(1));
    EXPECT_FALSE(w.f->isEnabled(4));
    EXPECT_EQ(w.f->RoiManager(0).userRoi.width, 0);
    EXPECT_EQ(w.f->DebugMask(0), 0u);
    EXPECT_TRUE(w.f->isEnabled(0));
    // And it still answers.
    unsigned int v = 0;
    EXPECT_EQ(w.f->PropertyRead(0, 1922, &v), 0u);
    EXPECT_EQ(v, 1u);
    // Wrappers refuse null records outright.
    EXPECT_EQ(w.f->focusNow(0, nullptr), kRefused);
    EXPECT_EQ(w.f->control(0, 0, nullptr), kRefused);
    EXPECT_EQ(w.f->setUserDefinedROI(0, nullptr, nullptr, true), kRefused);
    // Well-formed ones answer 0.
    EXPECT_EQ(w.f->setMultiCamBehavior(PDAF_MULTICAM_ALL), 0u);
    EXPECT_EQ(w.f->MultiCamBehavior(), PDAF_MULTICAM_ALL);
    // Sets bits 0 and 2, giving 5; the next call clears bit 2 and leaves 1. The filter's mask and
    // the channel's copy must agree afterwards.
    EXPECT_EQ(w.f->setDebug(0, 5, true), 0u);
    EXPECT_EQ(w.f->setDebug(0, 4, false), 0u);
    EXPECT_EQ(w.f->DebugMask(0), 1u);
    EXPECT_EQ(w.f->ChannelGet(0)->debugMask, 1u);
    EXPECT_EQ(w.f->rpcSetupChanged(), 0u);
    EXPECT_TRUE(w.AllHome());
  });
}

// Posts nine focus hints from a task more urgent than the filter, so that
// none is taken before the last is posted.
struct Burst {
  CPDAF* f;
  // One more than the mailbox's eight entries, so that the last post finds it full. The test reads
  // these after the task has ended.
  unsigned int status[9];
  static void Entry() {
    // The argument points at an object on the test's own stack, which is why the test waits for
    // this task to end before it goes on.
    auto* self = static_cast<Burst*>(KS_inqtask_arg(0));
    for (unsigned int& s : self->status) s = self->f->focusHint(0);
    CTaskPool::instance->Terminate(0);
  }
};

TEST(PdafFilter, CommandsPostedWithoutWaitingHaveTheirOwnEntriesAndAFullMailboxRefuses) {
  OnKernel([] {
    FilterWorld w;
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    Burst burst{w.f, {}};
    EXPECT_EQ(CPDAF::kMailboxEntries, 8u);
    TASK t = CTaskPool::instance->Spawn("Burst", 10, 8192, &Burst::Entry, &burst, false);
    ASSERT_NE(t, 0);
    while (CTaskPool::instance->IsAlive(t)) KS_delay(0, 1);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(burst.status[k], 0u) << k;
    EXPECT_EQ(burst.status[8], kRefused) << "every entry was taken";
    // A refused post is counted and logged, and it takes no entry.
    EXPECT_EQ(w.f->MailboxRefusals(), 1u);
    EXPECT_NE(yomble::testing::Captured().find("PDAF:CH0 command 7 refused: mailbox full\n"), std::string::npos)
        << yomble::testing::Captured();
    // The eight that went in were each served once; the entries are free.
    unsigned int v;
    // This read queues behind the eight hints, so they have been served by the time it returns.
    // The value itself is not used. Without it the count below could be read too early.
    EXPECT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.f->HintCount(0), 8u);
    EXPECT_EQ(w.f->MailboxFree(), 8u);
    // Two focus-now records posted back to back both arrive whole.
    sCIspCmdVelmorChAFFocusNow a{}, b{};
    uint32_t const tagA = 11, tagB = 22;
    std::memcpy(a.bytes + sCIspCmdVelmorChAFFocusNow::kTag, &tagA, 4);
    std::memcpy(b.bytes + sCIspCmdVelmorChAFFocusNow::kTag, &tagB, 4);
    a.bytes[sCIspCmdVelmorChAFFocusNow::kCaptureType] = 1;
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    EXPECT_EQ(w.f->focusNow(0, &a), 0u);
    EXPECT_EQ(w.f->focusNow(0, &b), 0u);
    EXPECT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    // The later record wins. Its capture type was left at 0, so if the two had shared an entry and
    // mixed, a's type 1 could show up as VIDEO in the next check.
    EXPECT_EQ(w.f->ChannelGet(0)->hostFocusNow.tag, 22u);
    EXPECT_EQ(w.f->RoiManager(0).intent, static_cast<uint32_t>(PDAF::INTENT_PHOTO)) << "b's capture type 0";
  });
}

// Construction tells the host: trace event 281 of class 8, subclass 8.
TEST(PdafFilter, ConstructionPostsItsTraceEventToTheHost) {
  OnKernel([] {
    camera::fakes::Recorder::Instance().Reset();
    CRPCClient rpc;
    // Must be set before the filter is built, because the event is posted during construction. The
    // inner block destroys the filter before the pointer is cleared and the client goes away.
    CRPCClient::instance = &rpc;
    {
      FilterWorld w;
      EXPECT_EQ(camera::fakes::Recorder::Instance().Count("TracePost2Host"), 1u);
      std::string first;
      for (std::string const& c : camera::fakes::Recorder::Instance().Calls())
        if (c.rfind("TracePost2Host", 0) == 0 && first.empty()) first = c;
      // Matches just the start of the call, leaving the arguments after 281 open.
      EXPECT_EQ(first.rfind("TracePost2Host(8, 8, 281,", 0), 0u) << first;
    }
    CRPCClient::instance = nullptr;
  });
}

TEST(PdafFilter, FocusHintsCountUpToNine) {
  OnKernel([] {
    FilterWorld w;
    // Twelve posts exceed the eight mailbox entries, yet all are accepted, since the filter takes
    // hints out while this task is still posting. The count stops at nine instead of reaching
    // twelve.
    for (int k = 0; k < 12; ++k) EXPECT_EQ(w.f->focusHint(0), 0u);
    unsigned int v;
    EXPECT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    EXPECT_EQ(w.f->HintCount(0), 9u);
    // One bit for each channel: bit 0 stands for channel 0.
    EXPECT_TRUE(w.f->HintChannels() & 1u);
  });
}

TEST(PdafFilter, ConfigurePostsTheFirstOutputAndStartsContinuousFocus) {
  OnKernel([] {
    struct {
      int32_t intent;
      uint32_t cbaf, capture;
    } const cases[] = {{PDAF::INTENT_PHOTO, 1, 0}, {PDAF::INTENT_VIDEO, 2, 1}};
    for (auto const& c : cases) {
      FilterWorld w;
      // Set before configure, which derives the first focus-now record from it: PHOTO gives
      // contrast method 1 and capture type 0, VIDEO gives 2 and 1.
      w.sensor.intent = c.intent;
      ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
      ASSERT_EQ(w.sink->seen.size(), 1u);
      Seen const& s = w.sink->seen[0];
      EXPECT_EQ(s.channel, 0u);
      EXPECT_EQ(s.flow, static_cast<uint32_t>(PDAF::FLOW_NO_DATA));
      EXPECT_EQ(s.payload, sizeof(CPDAFResult));
      EXPECT_EQ(s.focusPos, 9999);
      PDAF::Channel* ch = w.f->ChannelGet(0);
      ASSERT_NE(ch, nullptr);
      EXPECT_TRUE(w.f->isEnabled(0));
      // The tag marks the record that configure makes itself; a focus-now command replaces it with
      // its own tag.
      EXPECT_EQ(ch->hostFocusNow.tag, 0xdeadbeefu);
      EXPECT_EQ(ch->hostFocusNow.cbafMethod, c.cbaf);
      EXPECT_EQ(ch->hostFocusNow.captureType, c.capture);
      EXPECT_EQ(ch->hostFocusNow.objectLevel, 2u);
      EXPECT_TRUE(ch->hostFocusNow.pdafAllowed);
      // The next result carries that focus-now record at byte 100, as the
      // contrast focus reads it.
      w.sink->keepRecords = true;
      w.Frame(0);
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
      ASSERT_FALSE(w.sink->records.empty());
      uint8_t const* const fn = w.sink->records.back().focusNow;
      // Copies the four bytes instead of casting the pointer, since the record is a plain byte
      // array with no promise of alignment. Offsets count from the start of the focus-now record,
      // so word(20) is at byte 120 of the result.
      auto word = [fn](int at) {
        uint32_t x;
        std::memcpy(&x, fn + at, sizeof x);
        return x;
      };
      EXPECT_EQ(fn[12], 1) << "PDAF allowed";
      EXPECT_EQ(fn[13], 0) << "not locking";
      EXPECT_EQ(word(20), 2u) << "object level";
      EXPECT_EQ(word(24), c.cbaf) << "contrast method";
      EXPECT_EQ(word(32), c.capture) << "capture type";
      EXPECT_EQ(word(36) & 0xFF, 9u) << "lens motion speed hint";
      EXPECT_EQ(word(40), 0xdeadbeefu) << "tag";
      EXPECT_TRUE(w.AllHome());
    }
  });
}

// The channel commands' port on the filter: every call reaches the filter's
// own wrapper; without a filter the port refuses.
TEST(PdafFilter, TheChannelCommandsPortReachesTheFilter) {
  OnKernel([] {
    FilterWorld w;
    CPDAFFilterPort port(w.f);
    EXPECT_FALSE(port.isEnabled(0)) << "not configured";
    ASSERT_EQ(w.f->configure(0, w.sensor), 0u);
    EXPECT_TRUE(port.isEnabled(0));
    EXPECT_FALSE(port.isEnabled(4));
    EXPECT_EQ(port.PropertyWrite(0, 1923, 0x20, -1), 0);
    EXPECT_EQ(w.f->LogMask(), 0x20u);
    EXPECT_EQ(port.PropertyWrite(0, CPDAFPort::kTracking, 1, -1), 0) << "not a property of the filter: no effect";
    EXPECT_EQ(port.focusHint(0), 0);
    // The port's answer tells only whether the command was posted. The same command sent through
    // Raw, which reads the filter's own status, comes back refused.
    EXPECT_EQ(port.focusHint(4), 0) << "posted; the filter ignores channel 4";
    uint8_t data[CPDAFPort::kControlBytes] = {};
    EXPECT_EQ(port.control(0, 7, data), 0);
    unsigned int v;
    ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
    // Of the two hints posted, channel 0's alone is counted; the one for channel 4 has left no
    // trace here.
    EXPECT_EQ(w.f->HintCount(0), 1u);
    EXPECT_EQ(port.setDebug(0, 1, true), 0);
    EXPECT_EQ(w.f->DebugMask(0), 1u);
    EXPECT_EQ(port.setDebug(0, 1, false), 0);
    EXPECT_EQ(w.f->DebugMask(0), 0u);
    // Built without a filter: each command answers -1 and isEnabled answers false, so callers need
    // no check of their own.
    CPDAFFilterPort none;
    EXPECT_EQ(none.setDebug(0, 1, true), -1);
    EXPECT_FALSE(none.isEnabled(0));
    EXPECT_EQ(none.focusHint(0), -1);
    EXPECT_EQ(none.control(0, 0, data), -1);
    EXPECT_EQ(none.PropertyWrite(0, 1923, 1, -1), -1);
  });
}

TEST(PdafFilter, WithRemoteEnginesUnsupportedConfigureOnlyPostsTheDefaultOutput) {
  OnKernel([] {
    // Declared outside the inner block so that it outlives the filter, and checked at once to be
    // the installed environment.
    yomble::testing::TestEnvironment env({{5, 1}});
    ASSERT_EQ(CEnvironment::instance, &env);
    {
      FilterWorld w;
      // Configure answers 0 although the channel is not brought up, so success has to be judged by
      // isEnabled. The output it posts carries FLOW_NA, where a completed configure posts
      // FLOW_NO_DATA.
      EXPECT_EQ(w.f->configure(0, w.sensor), 0u);
      ASSERT_EQ(w.sink->seen.size(), 1u);
      EXPECT_EQ(w.sink->seen[0].flow, static_cast<uint32_t>(PDAF::FLOW_NA)) << "the channel's default output";
      EXPECT_EQ(w.sink->seen[0].focusPos, 9999);
      EXPECT_FALSE(w.f->isEnabled(0)) << "never configured";
      w.Frame(0);
      unsigned int v;
      ASSERT_EQ(w.f->PropertyRead(0, 1923, &v), 0u);
      // Still the single output from configure: the frame added none.
      EXPECT_EQ(w.sink->seen.size(), 1u) << "a channel that is not configured passes its frames on";
      EXPECT_TRUE(w.AllHome());
    }
  });
}

}  // namespace
