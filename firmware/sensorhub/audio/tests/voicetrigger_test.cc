// The voice trigger's controller and service on a booted kernel: the host
// commands and properties (malformed ones in tables), the audio messages
// through the queue and its thread, a toy model detecting a scripted tone,
// the test harness's event, and the service's start-up against an audio
// service of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "Kavren/service.h"
#include "audio/voicetrigger.h"
#include "audio_case.h"
#include "host/vt_toy_model.h"

namespace lumbre_test {
namespace {

using namespace vt_toy;

namespace V = VtProperty;
using C = VelmorLUMBREVoiceTriggerController;

// What Capture keeps of a delivered event: its type and running number, and the three time fields
// the tests compare, with sampleTime and length counted in samples and timestamp in microseconds.
struct Event {
  uint16_t type;
  uint16_t number;
  uint64_t timestamp, sampleTime, length;
};

// Fixture for one controller and the run loop it works with. A test body runs inside Case,
// collects plain values into locals of the test, and mostly checks them after Case returns. Events
// reach events_ through Capture, which finds the fixture by the context pointer handed to start.
class VoiceTriggerTest : public AudioCase {
 protected:
  // The resets and the loop's set-up come before the controller is constructed, so the controller
  // never meets state left by an earlier case. The loop must be initialised here because Ready
  // passes it to systemReady.
  void Case(std::function<void()> body) {
    RunCase([this, body] {
      LUMBRE_voicetrigger_cold_reset();
      KAVREN_service_reset();
      RunLoop::init(&loop_, "main", nullptr, 0, 15);
      vt_ = std::make_unique<C>();
      body();
    });
  }
  // The controller brought to 'redy', its events kept.
  void Ready() {
    // The order matters: start is accepted before systemReady, but until systemReady is called the
    // controller stays in 'init' and answers configure, start and reset with kOffline. A failed
    // assertion here leaves only this helper; the calling body goes on.
    vt_->init();
    ASSERT_EQ(vt_->start(&Capture, this), 0u);
    vt_->systemReady(&loop_);
  }
  // Static, because the controller takes a plain function and a context pointer. The event is
  // stored before got_event_ is set, so a loop waiting on that flag finds the event in place when
  // it wakes.
  static uint32_t Capture(void* self, uint16_t type, const VoiceTriggerEvent* e, uint64_t size, uint16_t number) {
    auto* t = static_cast<VoiceTriggerTest*>(self);
    EXPECT_EQ(size, 156u);
    t->events_.push_back({type, number, e->timestamp, e->sampleTime, e->triggerLength});
    t->got_event_ = 1;
    return 0;
  }
  // Runs one host command and returns its status. The length goes in as the room offered and comes
  // back as the bytes written, which is how a cut reply is seen: five bytes pinged into a room of
  // 3 leave three in out.
  uint32_t Command(uint32_t code, const std::vector<uint8_t>& in, std::vector<uint8_t>* out = nullptr,
                   uint64_t room = 64) {
    std::vector<uint8_t> o(room + 1);  // a buffer even of no room
    uint64_t n = room;
    // Empty input travels as a null pointer with length 0, so the rows without input also exercise
    // the null case.
    const uint32_t st = vt_->processCommand(code, in.empty() ? nullptr : in.data(), in.size(), o.data(), &n);
    // A returned length larger than the room is not followed, since that would read past the
    // buffer; out is then left empty and the size check in the table shows it.
    if (out != nullptr) out->assign(o.begin(), o.begin() + static_cast<long>(n <= room ? n : 0));
    return st;
  }
  // Reads a counter or state straight from the controller, with no status or buffer; getProperty
  // is the host's path and is called directly where its refusals matter.
  uint32_t Prop(uint32_t i) { return vt_->property(i); }
  uint32_t Configure(const std::vector<uint8_t>& model) { return Command(C::kConfigure, model); }
  // One audio packet: 36-byte header {?, type, ..., total at 28}, then samples.
  static std::vector<uint8_t> Packet(uint32_t type, const int16_t* samples, uint32_t count, int32_t total = -1) {
    // Two bytes per sample follow the header, so 576 samples give 36 + 1152 = 1188 bytes. Header
    // fields not set below stay zero.
    std::vector<uint8_t> p(36 + 2 * count, 0);
    Put32(p, 4, type);
    // A negative total means the true size. Any other value is written as given, which lets a test
    // build a header that disagrees with its packet, such as a total of 400 on 56 bytes.
    Put32(p, 28, total < 0 ? static_cast<uint32_t>(p.size()) : static_cast<uint32_t>(total));
    if (count) std::memcpy(p.data() + 36, samples, 2 * count);
    return p;
  }
  // Posts a packet and lets the worker take it.
  uint32_t Give(const std::vector<uint8_t>& p, uint64_t ts = 0, uint64_t st = 0) {
    // This status tells only whether the packet was queued. What the worker made of it shows in
    // the log and the counters, and those may be read once the pause has let it run.
    const uint32_t r = vt_->audio(p.data(), p.size(), ts, st);
    NBRK_scheduler_pause(100);
    return r;
  }

  RunLoop loop_{};
  std::unique_ptr<C> vt_;
  std::vector<Event> events_;
  // A byte of its own rather than a test of events_, because RunLoop::runUntil waits on an
  // address.
  uint8_t got_event_ = 0;
};

// Lets a byte list stand inside EXPECT_EQ: the call's parentheses keep the list's commas from
// being taken as macro argument separators.
std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// The controller is carried from one row to the next, so the order of rows is part of the test: a
// row's expected status depends on the state the rows before it left.
TEST_F(VoiceTriggerTest, StatesAndCommandsTable) {
  struct Step {
    const char* what;
    uint32_t code;
    std::vector<uint8_t> input;
    uint64_t room;
    uint32_t status;
    uint32_t state_after;
    int out_bytes;  // -1: not checked
  };
  const std::vector<uint8_t> toy = ToyModel{}.Build();
  std::vector<uint8_t> bad = toy;
  bad[0] = 'X';
  // One byte more than the 40960-byte configuration buffer, the smallest size that cannot fit.
  const std::vector<uint8_t> big(40961, 0);
  // These rows run after start but before systemReady, where the state must stay 'init' whatever
  // is asked.
  const std::vector<Step> steps = {
      {"configure before ready: offline", C::kConfigure, toy, 64, kOffline, VtState::kInit, -1},
      {"start before ready: offline", C::kStart, {}, 64, kOffline, VtState::kInit, -1},
      {"reset before ready: offline", C::kReset, {}, 64, kOffline, VtState::kInit, -1},
  };
  // Refused configurations leave the state at kReady. The empty configure succeeds only because
  // the toy model of the row before is still in the buffer, and the final reset falls back to
  // kConfigured, not kReady, so the model survives it.
  const std::vector<Step> ready = {
      {"ping without input", C::kPing, {}, 64, 0, VtState::kReady, 0},
      {"ping 5 bytes into 3", C::kPing, {1, 2, 3, 4, 5}, 3, 0, VtState::kReady, 3},
      {"ping into no room", C::kPing, {1, 2}, 0, 0, VtState::kReady, 0},
      {"hello cut to 10", C::kHello, {}, 10, 0, VtState::kReady, 10},
      {"start unconfigured", C::kStart, {}, 64, kNotReady, VtState::kReady, -1},
      {"configure 40961 bytes", C::kConfigure, big, 64, kNoResources, VtState::kReady, -1},
      {"configure a bad magic", C::kConfigure, bad, 64, kNoResources, VtState::kReady, -1},
      {"configure the toy model", C::kConfigure, toy, 64, 0, VtState::kConfigured, 0},
      {"configure again from the buffer", C::kConfigure, {}, 64, 0, VtState::kConfigured, 0},
      {"start", C::kStart, {}, 64, 0, VtState::kRunning, -1},
      {"start twice", C::kStart, {}, 64, 0, VtState::kRunning, -1},
      {"configure while running", C::kConfigure, toy, 64, kBusy, VtState::kRunning, -1},
      {"harness without input", C::kHarness, {}, 64, kBadArgument, VtState::kRunning, -1},
      {"harness of one byte", C::kHarness, {0}, 64, kBadArgument, VtState::kRunning, -1},
      {"harness test command 1", C::kHarness, {1, 3}, 64, kBadArgument, VtState::kRunning, -1},
      {"harness cancel", C::kHarness, {0, 0}, 64, 0, VtState::kRunning, 4},
      {"unknown command 0x26", 0x26, {}, 64, kUnsupported, VtState::kRunning, -1},
      {"reset", C::kReset, {}, 64, 0, VtState::kConfigured, -1},
  };
  std::vector<uint32_t> st, state;
  std::vector<std::vector<uint8_t>> outs;
  Case([&] {
    auto run = [&](const std::vector<Step>& list) {
      for (const Step& s : list) {
        std::vector<uint8_t> out;
        st.push_back(Command(s.code, s.input, &out, s.room));
        state.push_back(vt_->state());
        outs.push_back(out);
      }
    };
    // Ready() is not used here because it would call systemReady at once and leave no chance to
    // run the offline rows.
    vt_->init();
    vt_->start(&Capture, this);
    run(steps);
    vt_->systemReady(&loop_);
    run(ready);
  });
  // Joined in the order they ran, so that index i means the same step in all, st, state and outs.
  std::vector<Step> all = steps;
  all.insert(all.end(), ready.begin(), ready.end());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(st[i], all[i].status) << all[i].what;
    EXPECT_EQ(Code(state[i]), Code(all[i].state_after)) << all[i].what;
    if (all[i].out_bytes >= 0) {
      EXPECT_EQ(int(outs[i].size()), all[i].out_bytes) << all[i].what;
    }
  }
  // Index 4 is the second ready row, after three offline rows and the ping without input; by the
  // same count index 6 is the cut hello.
  EXPECT_EQ(outs[4], Bytes({1, 2, 3}));
  EXPECT_EQ(std::string(outs[6].begin(), outs[6].end()), "VelmorLUMB");  // cut, no NUL
  // The harness input is a command byte and then a delay, so the row {1, 3} is the one logged here
  // as test command 1.
  EXPECT_EQ(CountLines("VoiceTrig: unknown test command: 1"), 1);
  EXPECT_EQ(CountLines("VTCntl::_configure() busy"), 1);
  EXPECT_EQ(CountLines("VTCntl::_start() - not configured"), 1);
  EXPECT_EQ(CountLines("VTCntl::_configure() - offline, current state: init"), 1);
}

TEST_F(VoiceTriggerTest, PropertiesTable) {
  struct Read {
    uint32_t index;
    uint64_t room;
    uint32_t status;
  };
  // Index 1 is read with exactly the four bytes it needs and then with one too few. Indexes 20 and
  // 21 sit on either side of a limit: the first is answered, the second is not. More room than
  // needed, as in the last row, is accepted.
  const Read reads[] = {{1, 4, 0}, {1, 3, kNoResources}, {20, 4, 0}, {21, 4, kUnsupported}, {48, 4, kUnsupported},
                        {13, 8, 0}};
  std::vector<uint32_t> got, sets;
  std::vector<uint32_t> values;
  Case([&] {
    Ready();
    for (const Read& r : reads) {
      uint8_t out[8] = {};
      // A fresh copy for each row, since the call may change the length it is given.
      uint64_t n = r.room;
      got.push_back(vt_->getProperty(r.index, out, &n));
      uint32_t v;
      std::memcpy(&v, out, 4);
      values.push_back(v);
    }
    // Its status is pushed after those of the table, so it is checked below as got.back().
    got.push_back(vt_->getProperty(1, nullptr, nullptr));
    const uint32_t one = 1;
    // Indexes 0 and 7 are known but read-only, while 8 and above get kBadArgument. That includes
    // 20, which can be read.
    for (uint32_t i : {0u, 7u, 8u, 20u, 99u}) sets.push_back(vt_->setProperty(i, &one, 4));
  });
  for (size_t i = 0; i < std::size(reads); ++i) EXPECT_EQ(got[i], reads[i].status) << reads[i].index;
  EXPECT_EQ(got.back(), kBadArgument);
  // Each refused read is logged; an index not ours is left to the service.
  EXPECT_EQ(CountLines("pointer \"outBuffer && outBufferSize\" is null"), 1);
  EXPECT_EQ(CountLines("condition \"!(sizeof(uint32_t) > *inoutBufferSize)\" failed, getProperty() line"), 1);
  // Two lines in total: the null pointers and the short buffer. Indexes 21 and 48 therefore add
  // none.
  EXPECT_EQ(CountLines("getProperty()"), 2);
  EXPECT_EQ(Code(values[0]), "redy");
  EXPECT_EQ(sets, (std::vector<uint32_t>{kNotWritable, kNotWritable, kBadArgument, kBadArgument, kBadArgument}));
}

// No model is configured here, so these figures must be in place as soon as the controller is
// ready. Other tests lean on them: the 40960-byte limit, the worker's priority of 13, and 16000
// samples a second, which makes a block of 576 samples last 36 ms.
TEST_F(VoiceTriggerTest, StartPublishesTheWorkersFigures) {
  std::vector<uint32_t> p;
  Case([&] {
    Ready();
    for (uint32_t i : {V::kInputNode, V::kConfigBufferSize, V::kBytesPerSample, V::kChannels, V::kSampleRate,
                       V::kPriority, V::kStackSize, V::kInfoValue})
      p.push_back(Prop(i));
  });
  EXPECT_EQ(p, (std::vector<uint32_t>{FourCC("wemb"), 40960, 2, 1, 16000, 13, 6144, 0}));
}

// Malformed audio packets while running: each refused or ignored as its
// kind asks, with the counters untouched, and a good one counted after.
TEST_F(VoiceTriggerTest, AudioPacketsTable) {
  // The underscore keeps the fixture's Case method visible; a local type of that name would hide
  // it.
  struct Case_ {
    const char* what;
    std::vector<uint8_t> packet;
    // A running total, not a count for this row: the refused rows leave it at 0 and the two good
    // ones take it to 1 and 2.
    uint32_t messages_after;
    const char* log;
    bool null_packet = false;  // posted with no packet but the length given
  };
  const std::vector<int16_t> s = Script(576, 0, 0);
  // Ten samples make a packet of 56 bytes, so a total of 400 claims too much and a total of 20
  // does not even cover the 36-byte header. The last row carries 236 bytes but declares 76, so
  // only 40 bytes of samples count.
  std::vector<Case_> cases = {
      {"36 bytes of type 1", Packet(1, nullptr, 0), 0, "-> 0xe00002c2"},
      {"a total beyond the packet", Packet(1, s.data(), 10, 400), 0, "-> 0xe00002c2"},
      {"a total of 20", Packet(1, s.data(), 10, 20), 0, "-> 0xe00002c2"},
      {"shorter than a header", std::vector<uint8_t>(20, 0), 0, "\"inMsg\" is null"},
      {"no packet, a length of 400", std::vector<uint8_t>(400, 0), 0, "\"inMsg\" is null", true},
      {"type 7", Packet(7, s.data(), 10), 0, "unsupported msg type: 0x7"},
      {"a good packet", Packet(1, s.data(), 576), 1, nullptr},
      {"a total within the packet", Packet(1, s.data(), 100, 36 + 40), 2, nullptr},
  };
  std::vector<uint32_t> messages, bytes, statuses;
  std::vector<int> logs;
  int failure_names_packet = 0;
  Case([&] {
    Ready();
    Configure(ToyModel{}.Build());
    Command(C::kStart, {});
    for (const Case_& c : cases) {
      // Marks where this row's log begins. Several rows expect the same text, so a search over the
      // whole log would credit one row with another's line.
      const size_t lines = Lines().size();
      if (c.null_packet) {
        // Give takes its pointer from a vector and cannot post a null one, so this row posts by
        // hand and repeats the pause.
        statuses.push_back(vt_->audio(nullptr, c.packet.size(), 0, 0));
        NBRK_scheduler_pause(100);
      } else {
        statuses.push_back(Give(c.packet));
      }
      messages.push_back(Prop(V::kMessages));
      bytes.push_back(Prop(V::kBytes));
      int hit = 0;
      for (size_t i = lines; i < Lines().size(); ++i) hit += c.log != nullptr && Lines()[i].find(c.log) != std::string::npos;
      logs.push_back(hit);
    }
    // The worker's failure line names the packet as it came.
    char head[64];
    // The line is expected to hold the caller's own address. That works because the loop passes
    // the packets by reference, so cases[0] is still the buffer that was posted.
    std::snprintf(head, sizeof head, "VTCntl::_processMsg(%p, 36, 0, 0) {pck ty: 0x1} -> 0xe00002c2",
                  static_cast<const void*>(cases[0].packet.data()));
    failure_names_packet = CountLines(head);
  });
  EXPECT_EQ(failure_names_packet, 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    // Malformed packets are queued like good ones; the refusal comes later, on the worker's side.
    EXPECT_EQ(statuses[i], 0u) << cases[i].what;  // queued
    EXPECT_EQ(messages[i], cases[i].messages_after) << cases[i].what;
    if (cases[i].log != nullptr) {
      EXPECT_EQ(logs[i], 1) << cases[i].what;
    }
  }
  // Sample bytes only, without headers: 576 * 2 from the good packet, then 76 - 36 from the one
  // with the short total.
  EXPECT_EQ(bytes.back(), 1152u + 40u);
}

TEST_F(VoiceTriggerTest, TheNinthWaitingMessageIsDroppedAndCounted) {
  std::vector<uint32_t> st;
  // The starting 9 differs from the expected 0, so a value that was never read cannot pass for a
  // drained queue.
  uint32_t dropped = 0, dropped_bytes = 0, queued = 0, after = 9;
  Case([&] {
    Ready();
    const std::vector<int16_t> s = Script(576, 0, 0);
    // The controller is ready but neither configured nor started: messages are queued and drained
    // all the same.
    const std::vector<uint8_t> p = Packet(1, s.data(), 576);
    // The worker (priority 13) does not run while this thread (15) posts.
    for (int i = 0; i < 9; ++i) st.push_back(vt_->audio(p.data(), p.size(), 0, 0));
    uint8_t out[4];
    uint64_t n = 4;
    vt_->getProperty(V::kQueued, out, &n);
    std::memcpy(&queued, out, 4);
    dropped = Prop(V::kDropped);
    dropped_bytes = Prop(V::kDroppedBytes);
    // Gives up the processor long enough for the worker to empty the queue; before this the eight
    // messages must still be waiting.
    NBRK_scheduler_pause(1000);
    n = 4;
    vt_->getProperty(V::kQueued, out, &n);
    std::memcpy(&after, out, 4);
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, 0, 0, 0, 0, kNoResources}));
  EXPECT_EQ(queued, 8u);
  EXPECT_EQ(dropped, 1u);
  // Dropped bytes count the whole packet, header included, unlike the byte counter of processed
  // audio.
  EXPECT_EQ(dropped_bytes, 36u + 1152u);
  EXPECT_EQ(after, 0u);
}

// The toy model on scripted microphone audio: one 197 event for the tone,
// its time moved back to the start of the phrase.
TEST_F(VoiceTriggerTest, AToyModelDetectsTheScriptedTone) {
  uint32_t score = 0, messages = 0, queued_bytes = 9;
  Case([&] {
    Ready();
    ASSERT_EQ(Configure(ToyModel{}.Build()), 0u);
    ASSERT_EQ(Command(C::kStart, {}), 0u);
    // Three seconds of audio at 16000 samples a second.
    const std::vector<int16_t> audio = Script(48000, 16000, 24000);
    // Only whole blocks are sent: 83 of them cover 47808 samples, and the last 192 are left out.
    for (uint32_t at = 0; at + 576 <= audio.size(); at += 576) {
      // Time stamps of the block's first sample: 36 ms per block, from 1 s.
      Give(Packet(1, audio.data() + at, 576), 1000000 + uint64_t{at} * 1000000 / 16000, at);
    }
    score = Prop(V::kScore);
    messages = Prop(V::kMessages);
    queued_bytes = Prop(V::kQueuedBytes);
  });
  // Fatal on purpose, since the next line indexes the first event.
  ASSERT_EQ(events_.size(), 1u);
  const Event& e = events_[0];
  EXPECT_EQ(e.type, kEventFinal);
  EXPECT_EQ(e.number, 1u);
  // The block of the onset starts at 15552; the phrase near 16000.
  // The message's times moved back by the phrase's length: the phrase ends
  // with the message of the onset (samples 15552 to 16128) and starts
  // within a frame of the tone.
  EXPECT_EQ(e.sampleTime + e.length, 15552u);
  // 16128 is the end of the onset block, so subtracting the length gives the start of the phrase,
  // which may lie up to 400 samples (25 ms) from the tone's onset at 16000.
  EXPECT_LE(std::abs(int(16128 - e.length) - 16000), 400);
  // The same shift in microseconds, at 62.5 per sample. The onset block is stamped 1000000 +
  // 972000 = 1972000; a phrase of 160 samples, for example, would move that back by 10000 to
  // 1962000.
  EXPECT_EQ(e.timestamp, uint64_t{1000000} + uint64_t{15552} * 1000000 / 16000 - e.length * 1000000 / 16000);
  // Integer division gives 83, the number of blocks the loop above sends.
  EXPECT_EQ(messages, 48000u / 576u);
  EXPECT_EQ(queued_bytes, 0u);
  EXPECT_NE(score, 0u);
  EXPECT_EQ(CountLines(" VoiceTrig 'Hey Vocca' event #1"), 1);
}

TEST_F(VoiceTriggerTest, TheHarnessSendsOneFinalEventAfterItsDelay) {
  uint64_t fired_at = 0, armed_at = 0;
  uint32_t finals = 0;
  std::vector<uint8_t> reply;
  Case([&] {
    Ready();
    armed_at = KAVREN_get_current_timestamp();
    // The second byte is the delay in seconds, and the reply repeats it as a 32-bit little-endian
    // number, hence {3, 0, 0, 0}.
    Command(C::kHarness, {0, 3}, &reply);
    // Re-armed one second later: the event comes 3 s after that.
    NBRK_scheduler_pause(1000000);
    Command(C::kHarness, {0, 3});
    // Runs the loop until Capture sets the flag, so the time read next is that of the delivery.
    RunLoop::runUntil(&loop_, &got_event_);
    fired_at = KAVREN_get_current_timestamp();
    // Read before the cancelled round, so it covers only the re-armed event; the size of events_
    // covers both rounds.
    finals = Prop(V::kFinalEvents);
    // Cancelled: nothing more.
    got_event_ = 0;
    Command(C::kHarness, {0, 2});
    Command(C::kHarness, {0, 0});
    // Longer than the 2 s delay just cancelled, so the event would have been due within this wait.
    NBRK_scheduler_pause(3000000);
  });
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].type, kEventFinal);
  EXPECT_EQ(events_[0].number, 1u);
  EXPECT_EQ(events_[0].sampleTime, 0u);
  EXPECT_EQ(events_[0].length, 0u);
  // One second before the re-arming plus three after it. An event from the first arming would come
  // at about 3 s and fail the lower bound, so this shows that the second command replaces the
  // first.
  EXPECT_GE(fired_at - armed_at, 4000000u);
  EXPECT_LT(fired_at - armed_at, 4100000u);
  EXPECT_EQ(finals, 1u);
  EXPECT_EQ(reply, (std::vector<uint8_t>{3, 0, 0, 0}));
}

TEST_F(VoiceTriggerTest, AnEngineResetClearsTheCountersButNotTheTimeouts) {
  std::vector<uint32_t> after;
  Case([&] {
    Ready();
    Configure(ToyModel{}.Build());
    Command(C::kStart, {});
    const std::vector<int16_t> s = Script(576, 0, 0);
    // Makes the counters non-zero first; without it the zeros checked below would prove nothing.
    Give(Packet(1, s.data(), 576));
    // A bare header is enough for type 4, though the same 36 bytes are refused for type 1.
    Give(Packet(4, nullptr, 0));  // restart: reset and start again
    after = {vt_->state(), Prop(V::kMessages), Prop(V::kBytes), Prop(V::kTimeoutEvents)};
  });
  EXPECT_EQ(after, (std::vector<uint32_t>{VtState::kRunning, 0, 0, 0}));
}

// The engine interface of the detection engine: a refused model leaves the
// invalid mark under which reset and processing answer 0 with no event;
// with no engine at all they answer 0xE00002C9; only final events can be
// built; the state needs 20 bytes.
TEST_F(VoiceTriggerTest, TheEngineInterfaceTable) {
  // Statuses are pushed in call order and compared as one list at the end, so adding or moving a
  // call means changing the expected list at the same place.
  std::vector<uint32_t> st;
  int32_t kind_after_refusal = 9;
  RunCase([&] {
    LUMBRE_voicetrigger_cold_reset();
    vt_ = std::make_unique<C>();
    // This test goes through RunCase and not Case, so it prepares the controller and the loop
    // itself; Ready needs both.
    RunLoop::init(&loop_, "main", nullptr, 0, 15);
    Ready();
    VelmorLUMBREVoiceTriggerEngine& e = VelmorLUMBREVoiceTriggerEngine::Get();
    const int16_t samples[8] = {};
    uint64_t ts = 100, time = 10, length = 0;
    int32_t kind = 0;
    uint32_t score = 0;
    st.push_back(e.Reset());                                                    // no engine
    st.push_back(e.Process(samples, 8, &ts, &time, &length, &kind, &score));   // no engine
    std::vector<uint8_t> bad = ToyModel{}.Build();
    // The first byte, which the commands table spoils, stays good here; a wrong byte 8 is enough
    // to have the model refused.
    bad[8] = 3;
    st.push_back(e.Initialize(bad.data(), bad.size()));
    st.push_back(e.Reset());
    st.push_back(e.Process(samples, 8, &ts, &time, &length, &kind, &score));
    kind_after_refusal = kind;
    // A pointer without a length and a length without a pointer are the two halves of one check,
    // which is why its condition is logged twice below.
    st.push_back(e.Initialize(nullptr, 10));
    st.push_back(e.Initialize(bad.data(), 0));
    std::vector<uint8_t> big(40961, 0);
    st.push_back(e.Initialize(big.data(), big.size()));
    const std::vector<uint8_t> good = ToyModel{}.Build();
    // A good model is accepted after the refused ones, so the invalid mark does not outlast the
    // next successful Initialize.
    st.push_back(e.Initialize(good.data(), good.size()));
    VoiceTriggerEvent event;
    for (int32_t k : {kTriggerEarly, kTriggerFinalV2, kTriggerTimeout, kTriggerFinal}) {
      // Set again for each kind, because the size is passed by address and a refused call might
      // alter it.
      uint64_t size = sizeof event;
      st.push_back(e.GetEvent(k, 1, 2, 3, &event, &size));
    }
    uint8_t state[20];
    // One byte short of the 20 that GetStateSize reports, then exactly enough.
    uint64_t n = 19;
    st.push_back(e.GetState(state, &n));
    n = 20;
    st.push_back(e.GetState(state, &n));
    st.push_back(e.GetStateSize());
    st.push_back(e.SetInputFormat(state));
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0xE00002C9, 0xE00002C9, 0xE00002BE, 0, 0, 0xE00002C2, 0xE00002C2,
                                       0xE00002BE, 0, 0xE00002C2, 0xE00002C2, 0xE00002C2, 0, 0xE00002C2, 0, 20,
                                       0xE00002C7}));
  EXPECT_EQ(kind_after_refusal, 0);
  // Each refusal logged with its condition, the function and its status.
  EXPECT_EQ(CountLines("condition \"!(-1 == nde_reset(mNDEHandle))\" failed, Reset() line"), 1);
  EXPECT_EQ(CountLines("condition \"!(-1 == nde_process(mNDEHandle, inData, static_cast<int>(inNSamples), "
                  "&outTriggered, static_cast<void*>(&mState)))\" failed, Process() line"),
            1);
  // One line from Reset and one from Process, both made with no engine; the calls made under the
  // invalid mark succeed and add none.
  EXPECT_EQ(CountLines("status: 0xe00002c9"), 2);
  EXPECT_EQ(CountLines("pointer \"mNDEHandle\" is null, cannot continue, Initialize(), line"), 1);
  EXPECT_EQ(CountLines("condition \"Initialize\" failed, Initialize() line"), 1);
  EXPECT_EQ(CountLines("condition \"inBuffer && inBufferSize\" failed, Initialize() line"), 2);
  EXPECT_EQ(CountLines("condition \"!(inBufferSize > mConfigurationBufferSize)\" failed, Initialize() line"), 1);
}

// The service: started against an audio service of the test's own, which
// takes the voice trigger's data client from an in-image caller only.
class FakeAudio : public KAVRENService {
 public:
  // Key 106 hands over the data client. The length must match the record exactly, and the bytes
  // are copied, so the test can use the record after the caller's own is gone. Other keys go to
  // the base class.
  uint32_t setProperty(uint32_t key, const void* value, uint64_t length, void* client) override {
    if (key != 106) return KAVRENService::setProperty(key, value, length, client);
    if (length != sizeof(AudioDataClient)) return kBadArgument;
    std::memcpy(&record, value, sizeof record);
    return kSuccess;
  }
  // Key 109 is answered with 32 zero bytes. The room is checked before anything is written, and
  // the length is then set to what was written.
  uint32_t getProperty(uint32_t key, void* output, uint64_t* output_length, void* client) override {
    if (key != 109) return KAVRENService::getProperty(key, output, output_length, client);
    if (*output_length < 32) return kBadArgument;
    std::memset(output, 0, 32);
    *output_length = 32;
    return kSuccess;
  }
  AudioDataClient record{};
};

TEST_F(VoiceTriggerTest, TheServiceReachesReadyThroughTheAudioService) {
  uint32_t init_state = 0, ready_state = 0, alone_state = 0, via_callback = 9;
  uint32_t command = 9, property = 9, unit = 9;
  Case([&] {
    static FakeAudio audio;
    static VelmorLUMBREVoiceTriggerKAVRENService vt;
    // The service is a static and would keep its state if the test ran again in the same process,
    // so its controller is cleared first.
    vt.controller().clear();
    // Static, like the services and the started list, so the pointers registered below stay valid
    // after the body returns.
    static kavren_service_entry rows[2];
    rows[0] = {"lumbre-voicetrigger", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &vt, 100, 0, 0x10000017, 0, 0};
    rows[1] = {"lumbre-audio", KAVREN_ROW_HIDDEN, &KAVREN_service_handler, &audio, 100, 0, 0x10000018, 0, 0};
    KAVREN_set_service_table(rows, 2);
    static kavren_service_entry* started[2] = {&rows[0], &rows[1]};
    KAVREN_set_started_list(started, 2);
    // The row is given to the service before init, and both tables are set before that, so the
    // audio service can already be found when it is looked for.
    vt.setRow(&rows[0]);
    vt.init(&loop_);
    init_state = vt.controller().state();
    vt.start(&loop_);
    vt.connected(&loop_);
    ready_state = vt.controller().state();
    // The audio service calls the data client it was given by its handle.
    auto fn = reinterpret_cast<VtDataCallback>(LUMBRE_callback_lookup(audio.record.callback, CallbackKind::kData));
    const std::vector<int16_t> s = Script(576, 0, 0);
    const std::vector<uint8_t> p = Packet(1, s.data(), 576);
    // If the handle did not resolve, via_callback keeps its 9 and the check below fails, instead
    // of the test calling a null function.
    if (fn != nullptr) via_callback = fn(reinterpret_cast<void*>(audio.record.context), p.data(), p.size(), 0, 0);
    uint8_t out[8];
    uint64_t n = 8;
    // The same ping as in the commands table, this time through the service, to show that it
    // passes commands on to its controller.
    command = vt.handleCommand(C::kPing, "ab", 2, out, &n);
    n = 8;
    property = vt.getProperty(V::kState, out, &n, nullptr);
    n = 8;
    vt.getProperty(48, out, &n, nullptr);  // the base answers the unit
    std::memcpy(&unit, out, 4);
    // Without an audio service the trigger stays in 'init'.
    static VelmorLUMBREVoiceTriggerKAVRENService alone;
    alone.controller().clear();
    // The same table cut to its first row, so the trigger is still listed and started but no row
    // named lumbre-audio remains.
    KAVREN_set_service_table(rows, 1);
    KAVREN_set_started_list(started, 1);
    alone.init(&loop_);
    alone.connected(&loop_);
    alone_state = alone.controller().state();
  });
  EXPECT_EQ(Code(init_state), "init");
  EXPECT_EQ(Code(ready_state), "redy");
  EXPECT_EQ(Code(alone_state), "init");
  EXPECT_EQ(via_callback, 0u);
  EXPECT_EQ(command, 0u);
  EXPECT_EQ(property, 0u);
  EXPECT_EQ(CountLines("failed to find lumbre-audio service"), 1);
  // One line in the whole case: the first service became ready and the one without audio never
  // did.
  EXPECT_EQ(CountLines("VoiceTrig ready!! <VelmorLUMBREVoiceTriggerController v2.1"), 1);
}

}  // namespace
}  // namespace lumbre_test
