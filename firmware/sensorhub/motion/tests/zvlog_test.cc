// The motion binary log: records and their words, the ring's wrap and
// loss, levels, the drain's batches, and the host's decoder over them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../../../nimbra/tests/kernel_fixture.h"
#include "host/zvl_log.h"
#include "motion/zvlog.h"

namespace {

// One batch as the sink received it. The leading fields are parsed out for the checks, while
// `bytes` keeps the raw message so that a test can check its type and padding or hand it unchanged
// to the host's collector.
struct Batch {
  uint8_t flags;
  uint16_t count;
  uint32_t sequence;
  std::vector<uint32_t> words;
  std::vector<uint8_t> bytes;
};

// Stands in for the link to the host. `streaming` and `level` are what the drain is told when it
// asks, so a test sets them before draining to pick the path taken: send, hold or drop. The
// defaults let a drain send.
class Sink : public ZVLogSink {
 public:
  bool streaming = true;
  int8_t level = 2;
  std::vector<Batch> batches;
  bool logStreaming() override { return streaming; }
  int8_t logLevelSetting() override { return level; }
  void sendLogBatch(const uint8_t* b, uint32_t length) override {
    // The layout is byte 0 the report type, byte 1 the flags, bytes 2 and 3 the count, bytes 4 to
    // 7 the sequence, then the words from byte 8. The message is copied because the pointer is
    // only borrowed for the call.
    Batch out{b[1], 0, 0, {}, std::vector<uint8_t>(b, b + length)};
    // The fields are read with memcpy because a byte pointer carries no promise of alignment for
    // wider types.
    std::memcpy(&out.count, b + 2, 2);
    std::memcpy(&out.sequence, b + 4, 4);
    // The loop is bounded by the count, not by the length: a message keeps its full 72 bytes
    // however few words it carries, so the length would let padding in as words.
    for (uint16_t i = 0; i < out.count; ++i) {
      uint32_t w;
      std::memcpy(&w, b + 8 + 4 * i, 4);
      out.words.push_back(w);
    }
    batches.push_back(out);
  }
};

// The word that closes a record: the number of argument words in the top 8 bits, the format's
// offset in the low 24. Three arguments give 0x03000000 with the offset or-ed in. It comes after
// the arguments, not before them.
uint32_t Header(uint32_t n, ZvlFormat f) { return n << 24 | zvl_format_offset(f); }

class ZvLog : public nimbra::testing::KernelTest {
 protected:
  // Runs body on the booted kernel with a fresh log.
  void OnKernel(std::function<void()> body) {
    auto main = [body] {
      zvl_log_reset();
      BecomeMainThread();
      body();
    };
    // The first call in a test has to boot; later ones restart the kernel already there. The
    // fixture is built anew for each test, so the flag starts false every time.
    if (booted_) {
      Restart(main);
    } else {
      Boot(main);
    }
    booted_ = true;
    Run();
  }
  bool booted_ = false;
};

// Places the two indexes by hand, writes one record through alloc and commit, and compares the
// ring with the expected state. A record takes n + 1 words and is not split over the ring's end,
// so a caller can fill its arguments through one plain pointer.
TEST_F(ZvLog, RecordsNearTheEndWrapWithFillerAndLossIsMarked) {
  // `write` and `read` are the indexes before the record and `n` its argument words; `record_at`
  // is where the first argument must land. `filler` says the tail was padded by a wrap, `overflow`
  // that unread words were lost.
  struct Case {
    const char* what;
    uint32_t write, read, n;
    uint32_t record_at, write_after, read_after;
    bool filler, overflow;
  };
  // With 3 arguments the end is write + 4. From 507 it is 511 and fits; from 508 it is 512, which
  // wraps even though the last word would still lie inside the ring. A wrapped record fills words
  // 0 to 3, so a reader at 2 is pushed to 4. A reader at 0 stays there, and just the new record is
  // left between the indexes.
  const Case cases[] = {
      {"end 513 wraps", 509, 509, 3, 0, 4, 509, true, false},
      {"end 512 wraps too", 508, 508, 3, 0, 4, 508, true, false},
      {"end 511 fits", 507, 507, 3, 507, 511, 507, false, false},
      {"wrap onto unread words drops them", 509, 2, 3, 0, 4, 4, true, true},
      {"wrap with everything unread from 0", 509, 0, 3, 0, 4, 0, true, true},
      {"wrap over unread tail words", 509, 510, 3, 0, 4, 510, true, true},
      {"catching up with the reader", 10, 12, 3, 10, 14, 14, false, true},
      {"reader just past the end", 10, 15, 3, 10, 14, 15, false, false},
      // A full ring: the record ends where the unread words begin, so the
      // indexes meet and everything unread is dropped with it.
      {"reader at the record's end", 10, 14, 3, 10, 14, 14, false, true},
  };
  for (const Case& c : cases) {
    ZVLogRing seen{};
    uint32_t* at = nullptr;
    OnKernel([&] {
      ZVLogRing& log = zvl_log_ring();
      log.writeIndex = c.write;
      log.readIndex = c.read;
      // Alloc hands out the argument slots, and commit adds the header behind them. The arguments
      // have to be stored between the two calls.
      at = zvl_log_alloc(c.n);
      for (uint32_t i = 0; i < c.n; ++i) at[i] = 100 + i;
      // The format is a mere tag here: nothing decodes these words, so the argument count need not
      // suit its text.
      zvl_log_commit(ZvlFormat::SetAlarm);
      // The ring is copied while the body still runs, so the checks below work on its state
      // straight after the commit.
      seen = log;
    });
    SCOPED_TRACE(c.what);
    EXPECT_EQ(at, &zvl_log_ring().ring[c.record_at]);
    EXPECT_EQ(seen.writeIndex, c.write_after);
    EXPECT_EQ(seen.readIndex, c.read_after);
    EXPECT_EQ(seen.overflow, c.overflow ? 1 : 0);
    for (uint32_t i = 0; i < c.n; ++i) EXPECT_EQ(seen.ring[c.record_at + i], 100 + i);
    EXPECT_EQ(seen.ring[c.record_at + c.n], Header(c.n, ZvlFormat::SetAlarm));
    if (c.filler) {
      // The filler must reach from the old write index to the ring's last word. With a write index
      // of 509 that is words 509, 510 and 511.
      for (uint32_t i = c.write; i < ZVL_RING_WORDS; ++i) EXPECT_EQ(seen.ring[i], 0x0000131Eu) << i;
    } else {
      EXPECT_EQ(seen.ring[511], 0xFFFFFFFFu);  // untouched since set-up
    }
  }
}

// A refused record must leave no trace, so the whole ring is compared and not just the indexes.
// After a reset the level in force is 1, which is why the level 2 record is refused until the
// level is raised.
TEST_F(ZvLog, LevelsRefuseWithoutTouchingTheRing) {
  bool refused_unchanged = false, kept_at_two = false, level_one_kept = false;
  OnKernel([&] {
    ZVLogRing& log = zvl_log_ring();
    zvl_log(1, ZvlFormat::Ping, 5);
    const ZVLogRing before = log;
    zvl_log(2, ZvlFormat::SetPropertyTrace, 1, 2, 3);  // level 1 now: refused
    refused_unchanged = std::memcmp(before.ring, log.ring, sizeof log.ring) == 0 &&
                        before.writeIndex == log.writeIndex && before.readIndex == log.readIndex &&
                        log.discardPending == 0 && log.overflow == 0;
    zvl_log_set_level(2);
    zvl_log(2, ZvlFormat::SetPropertyTrace, 1, 2, 3);
    // Three arguments and the header make four words.
    kept_at_two = log.writeIndex == before.writeIndex + 4;
    zvl_log_set_level(-1);
    const uint32_t w = log.writeIndex;
    zvl_log(0, ZvlFormat::Ping, 6);  // 0 means 1: always kept
    zvl_log(3, ZvlFormat::Ping, 7);
    // One Ping takes two words, so a move of two shows that the level 0 record was stored and the
    // level 3 one refused. Storing goes on at level -1; discarding what was stored is left to the
    // drain.
    level_one_kept = log.writeIndex == w + 2;
  });
  EXPECT_TRUE(refused_unchanged);
  EXPECT_TRUE(kept_at_two);
  EXPECT_TRUE(level_one_kept);
}

// Checks how each argument type becomes 32-bit words. The double -1.5 ends up as a single float
// word, a 64-bit value takes two words, and the int16_t -2 is sign-extended to 0xFFFFFFFE.
TEST_F(ZvLog, ArgumentWordsFollowTheConversions) {
  std::vector<uint32_t> words;
  OnKernel([&] {
    zvl_log(1, ZvlFormat::StillOnAll, 0.25f, -1.5);
    zvl_log(1, ZvlFormat::BiasNotReady, uint64_t{0x123456789ABCull});
    zvl_log(1, ZvlFormat::OverrideGpio, uint8_t{1}, int16_t{-2});
    const ZVLogRing& log = zvl_log_ring();
    // After the reset the records start at word 0, and nine words come nowhere near the wrap, so
    // the range up to the write index holds all three records.
    words.assign(log.ring, log.ring + log.writeIndex);
  });
  float a = 0.25f, b = -1.5f;
  uint32_t fa, fb;
  // Copies the bits of the floats, since the ring holds their representation and a cast would
  // convert the value.
  std::memcpy(&fa, &a, 4);
  std::memcpy(&fb, &b, 4);
  const std::vector<uint32_t> want = {
      fa, fb, Header(2, ZvlFormat::StillOnAll),                    // two floats: three words
      0x56789ABCu, 0x1234u, Header(2, ZvlFormat::BiasNotReady),    // %llu: low word first
      1u, 0xFFFFFFFEu, Header(2, ZvlFormat::OverrideGpio),         // narrow integers widened
  };
  EXPECT_EQ(words, want);
}

// A batch holds at most 16 words. Ten pings make 20 words, sent as 16 and 4. Eight make exactly
// 16, and then an empty batch follows to carry the last flag, so a host waiting for that flag
// still sees the drain end.
TEST_F(ZvLog, DrainsSendBatchesOfSixteenAndFlagTheLastAndTheLoss) {
  struct Case {
    const char* what;
    int pings;  // two words each
    bool lost;
    std::vector<uint16_t> counts;
    std::vector<uint8_t> flags;
  };
  const Case cases[] = {
      // Flags as the host reads them: bit 0 the drain's last batch, bit 1 a loss.
      {"20 words", 10, false, {16, 4}, {0, 1}},
      {"16 words: a full batch, then an empty last one", 8, false, {16, 0}, {0, 1}},
      {"4 words", 2, false, {4}, {1}},
      {"loss in the first batch only", 10, true, {16, 4}, {2, 1}},
      {"nothing pending: no batch", 0, false, {}, {}},
  };
  for (const Case& c : cases) {
    Sink sink;
    uint32_t read_after = 0, write_after = 0;
    OnKernel([&] {
      for (int i = 0; i < c.pings; ++i) zvl_log(1, ZvlFormat::Ping, i);
      // The loss is marked by hand, because a real one would also move the read index and change
      // the word counts expected here.
      if (c.lost) zvl_log_ring().overflow = 1;
      zvl_log_drain(&sink);
      read_after = zvl_log_ring().readIndex;
      write_after = zvl_log_ring().writeIndex;
    });
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sink.batches.size(), c.counts.size());
    for (size_t i = 0; i < c.counts.size(); ++i) {
      EXPECT_EQ(sink.batches[i].count, c.counts[i]) << i;
      EXPECT_EQ(sink.batches[i].flags, c.flags[i]) << i;
      // Numbering starts from 0 in every case, because each runs on a freshly reset log.
      EXPECT_EQ(sink.batches[i].sequence, i) << i;
      EXPECT_EQ(sink.batches[i].bytes[0], 2);
      // 8 bytes of head and room for 16 words of 4 bytes: 72, for the short and the empty batches
      // too.
      EXPECT_EQ(sink.batches[i].bytes.size(), 72u);
    }
    EXPECT_EQ(read_after, write_after);
    // Sending the first batch hands the loss over to the host, so the mark must be gone once the
    // drain is done; otherwise the next drain would report it again.
    EXPECT_EQ(zvl_log_ring().overflow, 0);
  }
}

// Tells two reasons for sending nothing apart. With the link down the words wait in the ring; with
// the level at -1 they are consumed without being sent.
TEST_F(ZvLog, ADrainWaitsForTheLinkAndDropsWordsWhileTheLevelIsOff) {
  Sink off, dropped, later;
  // The starting values differ from the expected 0 and 2, so the checks cannot pass if the body
  // does not get as far as setting them.
  uint32_t read_while_off = 1, write_while_off = 0;
  OnKernel([&] {
    zvl_log(1, ZvlFormat::Ping, 1);
    off.streaming = false;
    zvl_log_drain(&off);  // not streaming: the ring keeps its words
    read_while_off = zvl_log_ring().readIndex;
    write_while_off = zvl_log_ring().writeIndex;
    dropped.level = -1;
    zvl_log_drain(&dropped);  // no configuration yet: dropped, nothing sent
    zvl_log(1, ZvlFormat::Ping, 2);
    zvl_log_drain(&later);
  });
  EXPECT_TRUE(off.batches.empty());
  EXPECT_EQ(read_while_off, 0u);
  EXPECT_EQ(write_while_off, 2u);
  EXPECT_TRUE(dropped.batches.empty());
  ASSERT_EQ(later.batches.size(), 1u);
  // Just the second Ping arrives, as its argument and its header. Had the drain at level -1 kept
  // the first one, its two words would come before these.
  EXPECT_EQ(later.batches[0].words, (std::vector<uint32_t>{2, Header(1, ZvlFormat::Ping)}));
}

// The loss flag travels in a batch, so a drain with no words to send has nothing to carry it. The
// mark has to survive that drain and go out with the next batch.
TEST_F(ZvLog, ALossThatLeftNothingToSendIsToldByTheNextDrain) {
  Sink sink;
  uint8_t overflow_after_empty = 0;
  OnKernel([&] {
    ZVLogRing& log = zvl_log_ring();
    zvl_log(1, ZvlFormat::Ping, 1);
    zvl_log_drain(&sink);
    // The writer catches up with the reader: everything unread is dropped
    // and nothing is left pending.
    log.readIndex = 10;
    log.writeIndex = 6;
    // Four argument words and the header fill 6 to 10 and put the write index at 11. Word 10 was
    // the oldest unread one, so the reader is pushed to 11 as well. Equal indexes mean an empty
    // ring, and the new record is lost with the rest.
    zvl_log(1, ZvlFormat::SetAlarm, 1, 2, uint64_t{3});  // words 6..10
    zvl_log_drain(&sink);                               // nothing to send
    overflow_after_empty = log.overflow;
    zvl_log(1, ZvlFormat::Ping, 2);
    zvl_log_drain(&sink);
  });
  ASSERT_EQ(sink.batches.size(), 2u);
  EXPECT_EQ(sink.batches[0].flags, ZVL_BATCH_LAST);
  EXPECT_EQ(overflow_after_empty, 1);
  EXPECT_EQ(sink.batches[1].flags, ZVL_BATCH_LOST | ZVL_BATCH_LAST);
  // The drain that sent nothing must not use up a sequence number, or the host would take the jump
  // for a missing batch.
  EXPECT_EQ(sink.batches[1].sequence, 1u);  // no batch was skipped
}

// Registering a drain makes each stored record signal its event source, so the draining runs later
// on the work loop and not inside the logging call.
TEST_F(ZvLog, ACommitSignalsTheRegisteredDrain) {
  // The handler is a lambda without captures, so it can reach a static but not a local. The count
  // is set back to 0 because a static keeps its value if the test is repeated in one process.
  static int runs;
  runs = 0;
  int after_one = -1, after_refused = -1;
  OnKernel([&] {
    static nbrk_workloop loop;
    static nbrk_event_source source;
    NBRK_workloop_init(&loop, "zvl-test", nullptr, 0, 15);
    // The comma expression counts the run and then returns 0.
    NBRK_event_source_init(&source, [](void*) -> uint32_t { return ++runs, 0; }, nullptr);
    NBRK_workloop_add_event_source(&loop, &source);
    zvl_log(1, ZvlFormat::Ping, 1);  // before the drain exists: stored only
    zvl_log_set_drain(&source);
    zvl_log(1, ZvlFormat::Ping, 2);
    NBRK_workloop_run(&loop, true);
    // Two records were stored by now, but one came before the registration, so a single run is
    // expected.
    after_one = runs;
    zvl_log(2, ZvlFormat::Ping, 3);  // refused: no signal
    // Looks at the pending mark directly, without running the loop again: a refused record must
    // not even queue the handler.
    after_refused = source.pending;
    // Detaches the source so that later records no longer signal it.
    zvl_log_set_drain(nullptr);
  });
  EXPECT_EQ(after_one, 1);
  EXPECT_EQ(after_refused, 0);
}

// Takes words all the way from the logging call through the ring, the batches and the collector to
// text, with a wrap in the middle.
TEST_F(ZvLog, TheHostDecodesADrainBackToText) {
  Sink sink;
  OnKernel([&] {
    zvl_log(1, ZvlFormat::Ping, -7);
    zvl_log(1, ZvlFormat::SetAlarm, 1, 9, uint64_t{12345678901ull});
    zvl_log(1, ZvlFormat::PressureBiasFit, 1.5f, 25.0f);
    zvl_log(1, ZvlFormat::UnrecognizedCommand, 7);
    zvl_log(1, ZvlFormat::Configure2, 1, 0, 2, 0, 3, uint64_t{42});
    zvl_log(1, ZvlFormat::CommandBufferFull);
    ZVLogRing& log = zvl_log_ring();
    // Push the ring round its end so the drain's words wrap.
    log.readIndex = 500;
    log.writeIndex = 500;
    zvl_log(1, ZvlFormat::Ping, 1);
    for (int i = 0; i < 4; ++i) zvl_log(1, ZvlFormat::BadCommand, 100 + i);
    // The Ping takes words 500 and 501 and the four BadCommand records 502 to 509. This one needs
    // five words from 510, so it wraps and leaves filler in 510 and 511.
    zvl_log(1, ZvlFormat::SetAlarm, 0, 21, uint64_t{0});
    zvl_log_drain(&sink);
  });
  host_sensorhub::ZvlBatchCollector collector;
  for (const Batch& b : sink.batches) ASSERT_TRUE(collector.Add(b.bytes.data(), b.bytes.size()));
  // The 17 words need two batches, of 16 and 1; the collector must join them into one drain,
  // closed by the last flag.
  ASSERT_EQ(collector.drains().size(), 1u);
  EXPECT_FALSE(collector.drains()[0].lost);
  EXPECT_FALSE(collector.drains()[0].sequence_gap);
  // Words 500 to 511 (the last two the filler the wrap left), then 0 to 4.
  ASSERT_EQ(collector.drains()[0].words.size(), 17u);
  EXPECT_EQ(collector.drains()[0].words[10], 0x0000131Eu);
  EXPECT_EQ(collector.drains()[0].words[11], 0x0000131Eu);
  const std::vector<std::string> lines = host_sensorhub::ZvlDecode(collector.drains()[0].words);
  const std::vector<std::string> want = {
      "Ping 1",
      "Received bad command. inBufferSize=100",
      "Received bad command. inBufferSize=101",
      "Received bad command. inBufferSize=102",
      "Received bad command. inBufferSize=103",
      "SetAlarm clear=0, trigger=21, duration=0",
  };
  // Six lines for six records: the two filler words in the middle of the stream must not show up
  // as text.
  EXPECT_EQ(lines, want);

  // The formats' own text, directly.
  const uint32_t args[] = {1, 0, 2, 0, 3, 42, 0};
  EXPECT_EQ(host_sensorhub::ZvlFormatRecord(kZvlFormatTexts[static_cast<int>(ZvlFormat::Configure2)], args, 7),
            "Configure fallStatsMode=1 fallStatsSensorRecordingActive=0 simulateEvent=2 "
            "userStudyPressureDataCollection=0 detectorEnabled=3 lastReplyLumbreTimestamp=42");
}

// Damaged input must give a readable marker or a refusal. As a header follows its arguments, a
// count that is too large points back past the beginning of the stream.
TEST(ZvLogDecoder, MalformedStreamsAndBatches) {
  using host_sensorhub::ZvlDecode;
  // A header whose count runs past the start.
  EXPECT_EQ(ZvlDecode({5u << 24 | zvl_format_offset(ZvlFormat::Ping)}),
            (std::vector<std::string>{"<truncated record>"}));
  // Filler words print nothing; an unknown tag is named.
  EXPECT_EQ(ZvlDecode({kZvlFillerWord, kZvlFillerWord, 0x00000001u}),
            (std::vector<std::string>{"<unknown format 0x000001>"}));
  // A record whose format wants more words than it carries.
  std::vector<uint32_t> one = {3, 1u << 24 | zvl_format_offset(ZvlFormat::FindFailed)};
  // The record carries one argument but its text uses two; the one present is still printed, and
  // the gap is named.
  EXPECT_EQ(ZvlDecode(one), (std::vector<std::string>{"KAVREN_service_find(3, <missing>) failed."}));

  host_sensorhub::ZvlBatchCollector c;
  // Type 2, the last flag, and a count of 17 in two bytes, low byte first. That is one word more
  // than the 64 bytes after the head can hold. Each step below leaves one thing wrong, so each
  // refusal has a single cause.
  uint8_t batch[72] = {2, 1, 17, 0};
  EXPECT_FALSE(c.Add(batch, 72));  // 17 words
  batch[2] = 1;
  EXPECT_FALSE(c.Add(batch, 71));  // short
  batch[0] = 3;
  EXPECT_FALSE(c.Add(batch, 72));  // another report type
  batch[0] = 2;
  EXPECT_TRUE(c.Add(batch, 72));
  // Byte 4 is the low byte of the sequence number, which was 0 in the batch accepted before.
  batch[4] = 5;  // sequence 5 after 0
  EXPECT_TRUE(c.Add(batch, 72));
  // Both accepted batches carry the last flag, so each closes a drain of its own; the three
  // refused ones must leave nothing behind.
  ASSERT_EQ(c.drains().size(), 2u);
  EXPECT_TRUE(c.drains()[1].sequence_gap);
}

}  // namespace

// The motion modules' lines as the host's decoder prints them from their
// argument words.
TEST(ZvLogDecoder, MotionModuleLinesAsTheHostReadsThem) {
  // `args` holds raw words as they lie in the ring, without the header. A float is given by its
  // bits, such as 0x3F800000 for 1.0 or 0x42240000 for 41.0, and a 64-bit value as its low word
  // and then its high word, such as {3000000, 0}.
  struct Case {
    ZvlFormat format;
    std::vector<uint32_t> args;
    const char* text;
  };
  // The texts are compared exactly, including odd spellings, trailing spaces and final newlines,
  // so an edit to a format's text has to be made here as well.
  const Case cases[] = {
      {ZvlFormat::BiasResetCold, {}, "ZVGyroBiasEstimator::reset: cold start"},
      {ZvlFormat::CoexPossible, {1}, "[GBE] coex possible 1"},
      {ZvlFormat::BiasNotReady, {3000000, 0}, "ZVEmbeddedBiasEstimation failed to be ready in 3000000 (us)"},
      {ZvlFormat::AlarmTriggered, {11}, "Alarm Triggered,trigger,11"},
      {ZvlFormat::InvalidTrigger, {22}, "Invalid trigger: 22"},
      {ZvlFormat::BiasConverged, {}, "ZVGyroBiasEstimator::feedGyro: converged!"},
      {ZvlFormat::BiasFitReset, {}, "ZVGyroBiasEstimator::ZVGyroBiasEstimator: biasFitReset"},
      {ZvlFormat::DynamicBiasDisabled, {}, "disabling dynamic bias estimation!"},
      {ZvlFormat::BatteryStatus, {1, 0}, "SENSOR,GBE,battery status 1,0"},
      {ZvlFormat::ProactiveOff, {1, 1, 10000001, 0}, "[GBE] runProactiveBiasEstimator(): Enable->Off (0x1,1,10000001)"},
      {ZvlFormat::ProactiveOn, {900000001, 0}, "[GBE] runProactiveBiasEstimator(), Off->Enable (900000001)"},
      {ZvlFormat::RelaxedMeanEnter, {}, "SENSOR,GyroBiasEstimator,enter relaxed mean mode"},
      {ZvlFormat::RelaxedMeanExit, {}, "SENSOR,GyroBiasEstimator,exit relaxed mean mode"},
      {ZvlFormat::InitializedDown, {1, 0, 0, 0, 0x3F800000, 0},
       "initialized down,1,q.x,0.000000,q.y,0.000000,q.z,0.000000,q.w,1.000000, withAvgGrav, 0"},
      {ZvlFormat::InitializeStateFailed, {}, "initializeState failed"},
      {ZvlFormat::InvalidInitialCovariance, {}, "invalid initial covariance !(P > 0), using default"},
      {ZvlFormat::VectorsTooClose, {0x3F000000}, "n and g are too close 0.500000"},
      {ZvlFormat::KappaZero, {}, "kappa zero!"},
      {ZvlFormat::FactorNotPositive, {2, 0}, "D(2) <= 0 non-positive definite matrix!"},
      {ZvlFormat::TimeUpdateNotPositive, {1, 0}, "D[1] <= 0, matrix ! positive definite"},
      {ZvlFormat::InitializeNorth, {1, 0, 0, 0, 0x3F800000},
       "initialize north,1,q.x,0.000000,q.y,0.000000,q.z,0.000000,q.w,1.000000"},
      {ZvlFormat::InitializeCourse, {0, 0, 0, 0, 0x3F800000},
       "initialize course,0,q.x,0.000000,q.y,0.000000,q.z,0.000000,q.w,1.000000"},
      {ZvlFormat::LargeCourseCorrection, {0x42240000}, "CourseCorrection, large correction, deltaH, 41.000"},
      {ZvlFormat::OisOverrideMode, {1, 1}, "[OIS] override mode 1 -> 1\n"},
      {ZvlFormat::OisRate, {4, 4, 1000, 4000, 0, 15000},
       "[OIS] rate,4,cnt,4,gyrointvl,1000,dorvaneintvl,4000,overrideintvl,0,predictintval,15000"},
      {ZvlFormat::OisStartStop, {1}, "[OIS] start/stop,1"},
      {ZvlFormat::OisClients, {0, 1, 0, 0}, "[OIS] clients updated,AP,0->1,Dorvane,0->0"},
      {ZvlFormat::OisOverridingEnable, {0, 1}, "[OIS] Overriding ISPEnable.  0 -> 1\n"},
      {ZvlFormat::FsmTransition, {3, 2, 0, 1}, "[FSM] 3,event,2,transition,from,0,to,1"},
      {ZvlFormat::DmFastPathOpen, {5, 1}, "[ZVKAVRENDMService-5] FastPath client open -> 1"},
      {ZvlFormat::DmFastPathClose, {5, 0}, "[ZVKAVRENDMService-5] FastPath client close -> 0"},
      {ZvlFormat::DmSetPropertyNotReady, {4}, "[ZVKAVRENDMService-4] setProperty() called when not ready."},
      {ZvlFormat::DmPushSuspended, {8}, "[ZVKAVRENDMService-8] Push suspended"},
      {ZvlFormat::DmCommandNotReady, {5}, "[ZVKAVRENDMService-5] processCommand() called when not ready."},
      {ZvlFormat::DmProcessingCommand, {5, 255}, "[ZVKAVRENDMService-5] Processing command 0xff"},
      {ZvlFormat::DmConfiguration, {4, 0, 1, 0, 1},
       "[ZVKAVRENDMService-4] Received configuration,alwaysOn,0->1,VisionCompassBiasCorrection,0->1"},
      {ZvlFormat::DmUnsupportedCommand, {5, 3}, "[ZVKAVRENDMService-5] Unsupported command 0x03"},
      {ZvlFormat::MotionClassification, {}, "Motion classification at 128 samples at 50hz\n"},
      {ZvlFormat::UnsupportedSampleRate, {}, "Unsupported sample rate"},
      {ZvlFormat::ActivitySessionOverride, {17}, "ActivitySessionOverride,17"},
      {ZvlFormat::ClassifierBatteryStatus, {1}, "BatteryStatus connected=1"},
      {ZvlFormat::GpsSpeed, {0x40400000, 0x3F000000}, "GpsSpeed speed_mps=3.000000 uncertainty=0.500000"},
      {ZvlFormat::BluetoothConnected, {1, 0}, "Bluetooth connected=1 disconnected=0"},
      {ZvlFormat::SimulateMotionState, {1, 0x5}, "SimulateMotionState simEnabled=1 simValue=05"},
      {ZvlFormat::CompassReset, {}, "Received command to reset compass calibration"},
      {ZvlFormat::GeomagneticMagnitude, {0x42400000}, "fGeomagneticModelDataDispatcher,fMagnitude,48.000000"},
      {ZvlFormat::InvalidRadius, {}, "invalid radius, bailing!"},
      {ZvlFormat::SemidefiniteMatrix, {3, 0}, "D[3] == 0, semidefinite matrix!"},
      {ZvlFormat::GestureNotify, {1, 1, 2, 1}, "[Gesture] notify 1, mode 1, start 2, end 1"},
      {ZvlFormat::GestureAbortRotation, {1, 2},
       "[Gesture] pre-dectect aborted. Insufficient rotation. startPose, 1, endPose 2"},
      {ZvlFormat::GestureAbortDynamics, {0x3F000000, 1, 2},
       "[Gesture] pre-dectect aborted. Likely too much dynamics. nonUnitAcc, 0.5, startPose, 1, endPose 2"},
      {ZvlFormat::GestureAbortPose, {2, 6, 0x41200000},
       "[Gesture] pre-detect aborted. Invalid view pose. startPose, 2, endPose, 6, endSwivel, 10.0"},
      {ZvlFormat::GestureControlMode, {5, 0}, "[Gesture] Received Control Mode,5,Options,0"},
      {ZvlFormat::OrientationNoZvl, {}, "[Orientation] Could not find zvl"},
      {ZvlFormat::OrientationNoTtw, {}, "[Orientation] Could not find ttw"},
      {ZvlFormat::OrientationOn, {}, "[Orientation] AP wants orientation on"},
      {ZvlFormat::OrientationOff, {}, "[Orientation] AP wants orientation off"},
      {ZvlFormat::OrientationKeyboard, {3}, "[Orientation] Keyboard state 3 from AP"},
      {ZvlFormat::OrientationConfig, {3, 4}, "[Orientation] Config form factor 3, seen cover 4"},
      {ZvlFormat::OrientationCached, {3}, "[Orientation] Sending cached orientation 3"},
      {ZvlFormat::OrientationPowerGyroOff, {}, "[Orientation] Turning off gyro on endpoint power state change"},
      {ZvlFormat::OrientationWake, {3}, "[Orientation] endpoint wake; resending 3"},
      {ZvlFormat::OrientationEndpointOff, {}, "[Orientation] endpoint off"},
      {ZvlFormat::OrientationActivity, {3, 4}, "[Orientation] Activity (3), Orientation (4)"},
      {ZvlFormat::OrientationAccelGap, {3, 4, 0}, "[Orientation] Accelerometer gap or out of order! seq 3, deltaInterval=4"},
      {ZvlFormat::OrientationNixed, {}, "[Orientation] Nixed rotationAroundZ state."},
      {ZvlFormat::OrientationMagicAngle, {}, "[Orientation] detectedMagicAngle."},
      {ZvlFormat::OrientationNotify, {3, 4}, "[Orientation] Notify from, 3 -> 4 "},
      {ZvlFormat::OrientationUpdating, {3}, "[Orientation] updating orientation change 3"},
      {ZvlFormat::OrientationNotifyZvlFailed, {3}, "[Orientation] notify zvl failed 3"},
      {ZvlFormat::OrientationTouchWake, {3, 4, 5}, "[Orientation] TTW Gross,3, Face,4, Vertical,5"},
      {ZvlFormat::OrientationNotifyTtwFailed, {3}, "[Orientation] notifyTTW failed 3"},
      {ZvlFormat::OrientationGyroOff, {}, "[Orientation] stationary; turning gyro off"},
      {ZvlFormat::OrientationGyroOn, {}, "[Orientation] in motion; turning gyro on"},
      {ZvlFormat::OrientationGyroGap, {3, 4, 0}, "[Orientation] Gyro gap or out of order! seq 3, deltaInterval=4"},
      {ZvlFormat::OrientationTransient, {}, "[Orientation] Transient!"},
      {ZvlFormat::OrientationLikelyTransient, {}, "[Orientation] Likely transient."},
      {ZvlFormat::WakingAP, {9}, "Waking AP.  reason=9"},
      {ZvlFormat::DmApplyConfiguration, {5, 20000, 0, 1},
       "[ZVKAVRENDMService-5] reportInterval,20000,enableAlwaysOn,0,enableFastPath,1"},
  };
  for (const Case& k : cases) {
    // The texts are looked up by the enum's value, so the table and the enum must stay in the same
    // order. For a line without arguments the count is 0 and `data()` may be null, so the
    // formatter must not read through the pointer then.
    EXPECT_EQ(host_sensorhub::ZvlFormatRecord(kZvlFormatTexts[static_cast<int>(k.format)], k.args.data(), k.args.size()),
              k.text)
        << static_cast<int>(k.format);
  }
}
