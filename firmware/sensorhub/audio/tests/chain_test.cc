// The audio chain over fake device nodes: the walk one ordinal at a time
// with a readiness check before each step, completions delivered after the
// lock, the busy rule, refused requests, and the completion queue's bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "audio_case.h"

namespace lumbre_test {
namespace {

namespace C = ChainProperties;
using namespace AudioNodeStates;

// Builds small graphs of two recording nodes and a chain, drives them mostly by property writes,
// and compares statuses, states, journals, log lines and callback text. A test body calls
// Graph::Up before it makes any request, since that fills the lists, initialises the nodes and
// registers the callback. Requests then go through Ask, and delivered completions arrive as
// strings in g_completions, which all the callbacks here share. Because that vector outlives a
// test, a test that compares it clears it first. Results are copied to locals inside RunCase and
// checked after it returns.
class ChainTest : public AudioCase {};

// The chain's protected request path, for filling the completion queue
// without delivering it.
struct TestChain : private OwnTable, public VelmorLUMBREAudioChain {
  TestChain(uint32_t id, AudioNodeList* members) : VelmorLUMBREAudioChain(id, &table_, members) {}
  // Takes the node lock itself and calls the protected setter, skipping the delivery that the
  // public setProperty does after unlocking, so the completion stays in the queue.
  uint32_t Undelivered(const ClientPowerRequest& r) {
    LumbreLocked hold(nodeLock());
    return _setProperty(C::kClientPowerRequest, &r, sizeof r);
  }
  using VelmorLUMBREAudioChain::appendCompletion;
  using VelmorLUMBREAudioChain::_enableMembers;
  using VelmorLUMBREAudioChain::_ioEnable;
  using VelmorLUMBREAudioChain::_powerEnable;
};

// Text lines from the callbacks below, in order of arrival. A test hook may add its own line,
// which places that event among the completions.
std::vector<std::string> g_completions;
// Copies the record out by memcpy, as it arrives untyped. State codes keep their padding, so 'pw0
// ' with tag 1 and status 0 gives "lpai pw0  tag 1 0x0", with two spaces before "tag".
void Completed(uint32_t status, const void* record) {
  ClientPowerRequest r;
  std::memcpy(&r, record, sizeof r);
  char line[64];
  std::snprintf(line, sizeof line, "%s %s tag %u 0x%x", Code(r.chain).c_str(), Code(r.state).c_str(), r.tag, status);
  g_completions.push_back(line);
}

// One chain 'lpai' over two members, under one provider.
struct Graph {
  explicit Graph(std::vector<std::string>* journal) : a(FourCC("mic0"), journal), b(FourCC("dsp0"), journal) {}
  // The order matters: the lists are filled before any init, because the chain's init registers
  // with its members and fails for a chain missing from the client-manager list. The members are
  // initialised and started before the chain. The result is kept in init_status for the test that
  // checks it.
  void Up() {
    members.AddNode(&a);
    members.AddNode(&b);
    managers.AddNode(&chain);
    // The casts give the braced list a single element type, since a and b are FakeNode while chain
    // is a TestChain.
    for (VelmorLUMBREAudioNodeBase* n : {static_cast<VelmorLUMBREAudioNodeBase*>(&a),
                                         static_cast<VelmorLUMBREAudioNodeBase*>(&b),
                                         static_cast<VelmorLUMBREAudioNodeBase*>(&chain)})
      nodes.AddNode(n);
    a.init(&provider, SomeLoop());
    b.init(&provider, SomeLoop());
    a.start();
    b.start();
    init_status = chain.init(&provider, SomeLoop());
    // The request carries this returned handle and not the function's address; a word that was
    // never registered is not called, as the table below checks.
    handle = LUMBRE_callback_register(CallbackKind::kCompletion, reinterpret_cast<void (*)()>(&Completed));
  }
  // Fields not set here stay zero. The default tag of 1 is the "tag 1" in the expected completion
  // lines.
  ClientPowerRequest Request(uint32_t state, uint32_t tag = 1) const {
    ClientPowerRequest r{};
    r.chain = FourCC("lpai");
    r.tag = tag;
    r.state = state;
    r.completion = handle;
    return r;
  }
  // Goes through the public setter, so the completion callback has already run when this returns
  // and g_completions can be read at once.
  uint32_t Ask(uint32_t state, uint32_t tag = 1) {
    const ClientPowerRequest r = Request(state, tag);
    return chain.setProperty(C::kClientPowerRequest, &r, sizeof r);
  }
  // Declaration order is construction order: the lists come before the provider and the chain that
  // are given their addresses. A Graph must also stay where it was built, since its lists and
  // provider point into it.
  FakeNode a, b;
  SizedNodeList<16> members;
  SizedNodeList<4> nodes, managers;
  AudioProvider provider{&nodes, &managers};
  TestChain chain{FourCC("lpai"), &members};
  // Starts at 1 so that an init that was never run cannot pass for success, which is 0.
  uint32_t init_status = 1;
  uint64_t handle = 0;
};

// Four steps lead from idle to 'runn', and in each one both members perform before the next
// begins, which gives eight journal entries. One completion is reported for the whole walk, not
// one per step.
TEST_F(ChainTest, IdleToRunningStepsThroughEveryStateInOrder) {
  std::vector<std::string> journal;
  uint32_t st = 1, state = 0, requested = 0;
  uint32_t members[3] = {};
  RunCase([&] {
    g_completions.clear();
    static std::vector<std::string>* j = &journal;
    static Graph g(j);
    g.Up();
    st = g.Ask(kRunning, 7);
    state = g.chain.getState();
    requested = g.chain.properties()[C::kChainRequestedState].value;
    // One byte more than the reply of 4 + 2 * 4 = 12 bytes, because a size of exactly 12 is
    // refused as too small. The 12 bytes written fit the three words of members.
    uint64_t size = 13;
    g.chain.getProperty(C::kChainNodes, members, &size);
  });
  EXPECT_EQ(st, 0u);
  EXPECT_EQ(Code(state), "runn");
  EXPECT_EQ(Code(requested), "runn");
  EXPECT_EQ(journal, (std::vector<std::string>{"mic0 perform:1", "dsp0 perform:1", "mic0 perform:2", "dsp0 perform:2",
                                               "mic0 perform:3", "dsp0 perform:3", "mic0 perform:4", "dsp0 perform:4"}));
  EXPECT_EQ(g_completions, (std::vector<std::string>{"lpai runn tag 7 0x0"}));
  EXPECT_EQ(members[0], 2u);
  EXPECT_EQ(members[1], FourCC("mic0"));
}

TEST_F(ChainTest, RequestsAndTheirCompletionsTable) {
  // Each case on a fresh graph: what the request leaves and reports.
  struct Case {
    const char* what;
    // Runs after Up and before the request, to arrange a failure or a hook; null when the case
    // needs none.
    std::function<void(Graph&)> before;
    std::function<uint32_t(Graph&)> ask;
    uint32_t status;
    const char* state;      // chain state after
    const char* requested;  // 201 after
    std::vector<std::string> completions;
  };
  // kReady is the state whose code reads 'idle', so the first case asks for the state the chain
  // already has. Wrong sizes and missing data are refused without a completion, whereas a bad
  // state in a full-size request is refused with one.
  const Case cases[] = {
      {"the state it is in: completes at once", nullptr, [](Graph& g) { return g.Ask(kReady); }, 0, "idle", "idle",
       {"lpai idle tag 1 0x0"}},
      {"47 bytes", nullptr,
       [](Graph& g) {
         const ClientPowerRequest r = g.Request(kPreWarm0);
         return g.chain.setProperty(C::kClientPowerRequest, &r, 47);
       },
       kBadArgument, "idle", "idle", {}},
      {"49 bytes", nullptr,
       [](Graph& g) {
         // The first 48 bytes are a complete, valid request, so the refusal can come from nothing
         // but the extra byte.
         uint8_t b[49] = {};
         const ClientPowerRequest r = g.Request(kPreWarm0);
         std::memcpy(b, &r, 48);
         return g.chain.setProperty(C::kClientPowerRequest, b, 49);
       },
       kBadArgument, "idle", "idle", {}},
      {"no data", nullptr,
       [](Graph& g) { return g.chain.setProperty(C::kClientPowerRequest, nullptr, sizeof(ClientPowerRequest)); },
       kBadArgument, "idle", "idle", {}},
      {"the host's request of 47 bytes", nullptr,
       [](Graph& g) {
         const ClientPowerRequest r = g.Request(kPreWarm0);
         return g.chain.hostSetProperty(C::kClientPowerRequest, &r, 47);
       },
       kBadArgument, "idle", "idle", {}},
      {"the host's request without data", nullptr,
       [](Graph& g) { return g.chain.hostSetProperty(C::kClientPowerRequest, nullptr, sizeof(ClientPowerRequest)); },
       kBadArgument, "idle", "idle", {}},
      {"a state without an ordinal", nullptr, [](Graph& g) { return g.Ask(kZombie); }, kBadArgument, "idle", "idle",
       {"lpai zomb tag 1 0xe00002c2"}},
      {"'init' is no client state", nullptr, [](Graph& g) { return g.Ask(kInit); }, kBadArgument, "idle", "idle",
       {"lpai init tag 1 0xe00002c2"}},
      {"no chain word: no completion", nullptr,
       [](Graph& g) {
         ClientPowerRequest r = g.Request(kPreWarm0);
         // The completion handle is still valid here, so the empty chain word alone suppresses the
         // report while the walk to 'pw0 ' goes ahead.
         r.chain = 0;
         return g.chain.setProperty(C::kClientPowerRequest, &r, sizeof r);
       },
       0, "pw0 ", "pw0 ", {}},
      {"a member fails its change: the chain walks back to idle, not busy",
       [](Graph& g) { g.b.fail_perform = kToPowered; }, [](Graph& g) { return g.Ask(kPowered); }, kNotPermitted, "idle",
       "idle", {"lpai pwrd tag 1 0xe00002e2"}},
      {"a member refuses its readiness: the walk stops before the step",
       // The second member is still on its way somewhere else.
       [](Graph& g) { g.b.properties()[AudioNodeProperties::kState].value = kZombie; },
       [](Graph& g) { return g.Ask(kPowered); }, kBusy, "idle", "idle", {"lpai pwrd tag 1 0xe00002d5"}},
      {"a request while a step is in progress: busy, reported",
       [](Graph& g) {
         // Called from inside mic0's step, so the inner request meets a chain in mid-walk. Its
         // busy completion is delivered before Ask returns, hence the order: the 'runn'
         // completion, the "inner" line, then the outer 'pw0 '. The number 3758097109 is
         // 0xe00002d5 in decimal.
         g.a.during_perform = [&g] {
           // The guard limits the hook to one inner request, so it cannot nest if a step is
           // performed again.
           static bool once = false;
           if (once) return;
           once = true;
           g_completions.push_back("inner " + std::to_string(g.Ask(kRunning, 2)));
         };
       },
       [](Graph& g) { return g.Ask(kPreWarm0); }, 0, "pw0 ", "pw0 ",
       {"lpai runn tag 2 0xe00002d5", "inner 3758097109", "lpai pw0  tag 1 0x0"}},
      {"the host's request: its completion word is cleared", nullptr,
       [](Graph& g) {
         // The request holds a registered handle, so the empty completion list shows that the word
         // was dropped on the host's path and not that it was invalid.
         const ClientPowerRequest r = g.Request(kPreWarm0);
         return g.chain.hostSetProperty(C::kClientPowerRequest, &r, sizeof r);
       },
       0, "pw0 ", "pw0 ", {}},
      {"a handle the image never gave", nullptr,
       [](Graph& g) {
         ClientPowerRequest r = g.Request(kPreWarm0);
         r.completion = 0x4000'1234;
         return g.chain.setProperty(C::kClientPowerRequest, &r, sizeof r);
       },
       0, "pw0 ", "pw0 ", {}},
      {"the host writes the chain state", nullptr,
       [](Graph& g) {
         // A known property that the host may not write answers kNotWritable; the unknown number
         // 777 in the next case answers kUnsupported. The two must stay distinct.
         const uint32_t v = kRunning;
         return g.chain.hostSetProperty(C::kChainState, &v, 4);
       },
       kNotWritable, "idle", "idle", {}},
      {"the host writes an unknown property", nullptr,
       [](Graph& g) {
         const uint32_t v = 1;
         return g.chain.hostSetProperty(777, &v, 4);
       },
       kUnsupported, "idle", "idle", {}},
  };
  // Held by pointer so that a growing vector does not move a Graph, whose lists, provider and
  // hooks refer to its own address.
  std::vector<std::unique_ptr<Graph>> graphs;
  std::vector<uint32_t> status;
  std::vector<std::string> state, requested;
  std::vector<std::vector<std::string>> completions;
  RunCase([&] {
    for (const Case& c : cases) {
      // Emptied per case, so that the copy taken after the request holds this case's completions
      // alone.
      g_completions.clear();
      graphs.push_back(std::make_unique<Graph>(nullptr));
      Graph& g = *graphs.back();
      g.Up();
      if (c.before) c.before(g);
      status.push_back(c.ask(g));
      state.push_back(Code(g.chain.getState()));
      requested.push_back(Code(g.chain.properties()[C::kChainRequestedState].value));
      completions.push_back(g_completions);
      // Removes the hook, which refers to this graph, before the next case starts.
      g.a.during_perform = nullptr;
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(status[i], cases[i].status) << cases[i].what;
    EXPECT_EQ(state[i], cases[i].state) << cases[i].what;
    EXPECT_EQ(requested[i], cases[i].requested) << cases[i].what;
    EXPECT_EQ(completions[i], cases[i].completions) << cases[i].what;
  }
}

// A refused or failed request is logged with the chain's state, the state
// asked for, the status and the state of the step in progress (a busy
// chain says so first); a request of the wrong size, a state that is no
// client's, another property's refusal and a member's failure are logged
// with their checks. A request that completes logs nothing.
TEST_F(ChainTest, FailuresAreLoggedWithTheirChecksStatesAndStatus) {
  struct Case {
    const char* what;
    std::function<uint32_t(Graph&)> ask;
    std::vector<std::string> lines;  // each found once
  };
  const Case cases[] = {
      {"completes", [](Graph& g) { return g.Ask(kPowered); }, {}},
      {"busy",
       [](Graph& g) {
         // The inner request supplies the logged failure: the chain is still 'idle' and was asked
         // for 'runn', while the step in progress is the outer 'pw0 '.
         g.a.during_perform = [&g] {
           static bool once = false;
           if (once) return;
           once = true;
           g.Ask(kRunning, 2);
         };
         return g.Ask(kPreWarm0);
       },
       {"Chain cannot perform power change when busy",
        "Client req to change state 'idle'->'runn' failed with 0xe00002d5, cur req state 'pw0 '"}},
      {"a member fails its change",
       [](Graph& g) {
         // The logged line reads 'idle'->'pwrd' with 'idle' as the current request too, so it is
         // written after the walk back and not at the moment the member fails.
         g.b.fail_perform = kToPowered;
         return g.Ask(kPowered);
       },
       {"an->requestStateChange(mPropertyTable[NodeProperties::kIdentifier].value, inNewState, fPending)",
        "Client req to change state 'idle'->'pwrd' failed with 0xe00002e2, cur req state 'idle'"}},
      {"47 bytes",
       [](Graph& g) {
         // The size is checked before the request is read, so no client-request line is expected,
         // just the check's own.
         const ClientPowerRequest r = g.Request(kPreWarm0);
         return g.chain.setProperty(C::kClientPowerRequest, &r, 47);
       },
       {"\"sizeof(ClientPowerRequest) == inPropertyDataSize\" fail"}},
      {"no client state", [](Graph& g) { return g.Ask(kZombie); },
       {"\"reqSt.valid()\" fail",
        "Client req to change state 'idle'->'zomb' failed with 0xe00002c2, cur req state 'idle'"}},
      {"'init' is no client's", [](Graph& g) { return g.Ask(kInit); },
       {"\"reqSt.valid()\" fail",
        "Client req to change state 'idle'->'init' failed with 0xe00002c2, cur req state 'idle'"}},
      {"another property refused",
       [](Graph& g) {
         const uint16_t v = 1;
         return g.chain.setProperty(777, &v, 2);
       },
       {"\"super::_setProperty(inProperty, inPropertyData, inPropertyDataSize)\" fail"}},
      {"a chain no member knows",
       [](Graph& g) {
         // Shares the members of g but has an identifier that the manager list lacks, so the
         // members' registration call fails and is logged.
         static TestChain stray(FourCC("hpai"), &g.members);
         return stray.init(&g.provider, SomeLoop());
       },
       {"\"an->registerClientManager(mPropertyTable[NodeProperties::kIdentifier].value)\" fail"}},
  };
  std::vector<std::unique_ptr<Graph>> graphs;
  std::vector<std::vector<int>> counts;
  std::vector<int> failures;
  RunCase([&] {
    for (const Case& c : cases) {
      graphs.push_back(std::make_unique<Graph>(nullptr));
      Graph& g = *graphs.back();
      g.Up();
      // Cleared after Up so that set-up output cannot count towards the request's lines.
      Lines().clear();
      c.ask(g);
      g.a.during_perform = nullptr;
      counts.emplace_back();
      for (const std::string& l : c.lines) counts.back().push_back(CountLines(l));
      failures.push_back(CountLines("Client req to change state"));
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Parentheses matter: this is a vector of as many ones as there are expected lines, whereas
    // braces would make a list of two numbers.
    EXPECT_EQ(counts[i], std::vector<int>(cases[i].lines.size(), 1)) << cases[i].what;
    int client_lines = 0;
    // rfind with position 0 tests for a prefix and adds 0 or 1. The 'zomb' case expects two lines,
    // of which one starts with "Client req", so client_lines is 1.
    for (const std::string& l : cases[i].lines) client_lines += l.rfind("Client req", 0) == 0;
    EXPECT_EQ(failures[i], client_lines) << cases[i].what;
  }
}

// The failure must leave neither a stuck busy state nor a half-raised member. dsp0 journals its
// perform:3 although it refuses it, and since it never reached 'pwrd' it has no perform:105; mic0,
// which did, has one. Steps 106 and 107 then undo 2 and 1 on both members.
TEST_F(ChainTest, AfterAFailedStepTheNextRequestIsTaken) {
  uint32_t first = 1, second = 1, state = 0;
  std::vector<std::string> journal;
  RunCase([&] {
    g_completions.clear();
    static std::vector<std::string>* j = &journal;
    static Graph g(j);
    g.Up();
    g.b.fail_perform = kToPowered;
    first = g.Ask(kRunning);
    // Lifts the failure so that the second request tests the chain's recovery and not the member's
    // refusal.
    g.b.fail_perform = 0;
    second = g.Ask(kRunning);
    state = g.chain.getState();
  });
  EXPECT_EQ(first, kNotPermitted);
  EXPECT_EQ(second, 0u);
  EXPECT_EQ(Code(state), "runn");
  // Up to pw1, pwrd refused by dsp0, mic0 walked back down from pwrd, then
  // the second request all the way up.
  EXPECT_EQ(journal,
            (std::vector<std::string>{"mic0 perform:1", "dsp0 perform:1", "mic0 perform:2", "dsp0 perform:2",
                                      "mic0 perform:3", "dsp0 perform:3", "mic0 perform:105", "mic0 perform:106",
                                      "dsp0 perform:106", "mic0 perform:107", "dsp0 perform:107", "mic0 perform:1",
                                      "dsp0 perform:1", "mic0 perform:2", "dsp0 perform:2", "mic0 perform:3",
                                      "dsp0 perform:3", "mic0 perform:4", "dsp0 perform:4"}));
}

// When the queue is full the newest entry is lost: tags 1 to 5 arrive in order and tag 6 never
// does. The value 9 in after makes sure the final 0 was really read.
TEST_F(ChainTest, FiveUndeliveredCompletionsAreKeptTheSixthDropped) {
  uint32_t queued = 0, after = 9;
  RunCase([&] {
    g_completions.clear();
    static Graph g(nullptr);
    g.Up();
    // Asking for the state the chain is already in completes at once and moves no member, so each
    // pass offers one completion to the queue and changes nothing else.
    for (uint32_t tag = 1; tag <= 6; ++tag) g.chain.Undelivered(g.Request(kReady, tag));
    queued = g.chain.queuedCompletions();
    g.chain.clientIOCompletion(0, 0);  // delivers what waits
    after = g.chain.queuedCompletions();
  });
  EXPECT_EQ(queued, 5u);
  EXPECT_EQ(after, 0u);
  EXPECT_EQ(g_completions, (std::vector<std::string>{"lpai idle tag 1 0x0", "lpai idle tag 2 0x0", "lpai idle tag 3 0x0",
                                                     "lpai idle tag 4 0x0", "lpai idle tag 5 0x0"}));
}

TEST_F(ChainTest, InitRegistersWithEveryMemberAndFailsForAnUnlistedChain) {
  uint32_t listed = 1, unlisted = 1;
  RunCase([&] {
    static Graph g(nullptr);
    g.Up();
    listed = g.init_status;
    // Uses the same members and provider as the listed chain, so the identifier is what makes the
    // difference.
    static TestChain stray(FourCC("hpai"), &g.members);  // not in the client-manager list
    unlisted = stray.init(&g.provider, SomeLoop());
  });
  EXPECT_EQ(listed, 0u);
  EXPECT_EQ(unlisted, kNotInList);
}

// A node that records the IO completions it is given.
struct IONode : private OwnTable, public VelmorLUMBREAudioNodeBase {
  explicit IONode(uint32_t id) : VelmorLUMBREAudioNodeBase(id, FourCC("test"), &table_, 1) {}
  uint32_t clientIOCompletion(uint32_t kind, uint32_t value) override {
    // The kind is written in decimal and the value in hex, so kind 2 with 0x44 reads "io 2 0x44".
    g_completions.push_back("io " + std::to_string(kind) + " 0x" + Hex(value));
    return kSuccess;
  }
  static std::string Hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
  }
};

// The record's first byte is the mark the test put there, so the line shows which payload came
// with the status and the value.
void ValueDone(uint32_t status, uint64_t value, const void* record) {
  uint8_t first = 0;
  std::memcpy(&first, record, 1);
  g_completions.push_back("value 0x" + IONode::Hex(status) + " " + std::to_string(value) + " " + std::to_string(first));
}
void RecordDone(uint32_t status, const void* record) {
  uint8_t first = 0;
  std::memcpy(&first, record, 1);
  g_completions.push_back("record 0x" + IONode::Hex(status) + " " + std::to_string(first));
}

// Each kind of completion record as the delivery reads it: kinds 1 and 2
// call the value callback at +24 or +40 with the word at +32, kinds 3 and 4
// give the node named at +8 an IO completion of kind 2 or 1, kind 6 calls
// the callback at +24 with the record; a record without a callback, of a
// node not in the image's list, or of an unknown kind is passed over.
TEST_F(ChainTest, EachKindOfCompletionRecordIsDeliveredItsWay) {
  std::vector<std::string> seen;
  RunCase([&] {
    g_completions.clear();
    static Graph g(nullptr);
    static IONode io(FourCC("io00"));
    g.Up();
    // The delivery looks the node up in this list by identifier; without this entry the kind 3 and
    // 4 records for 'io00' would be passed over like the stranger's.
    g.nodes.AddNode(&io);
    const uint64_t value = LUMBRE_callback_register(CallbackKind::kValue, reinterpret_cast<void (*)()>(&ValueDone));
    const uint64_t record = LUMBRE_callback_register(CallbackKind::kCompletion, reinterpret_cast<void (*)()>(&RecordDone));
    // Builds a 48-byte record with a mark in byte 0, the handle at the given offset and the word
    // at +32. A handle at +24 ends at byte 31 and one at +40 starts after byte 39, so neither
    // overlaps the word.
    auto payload = [](uint8_t first, uint32_t at, uint64_t handle, uint64_t word) {
      std::vector<uint8_t> p(48, 0);
      p[0] = first;
      std::memcpy(p.data() + at, &handle, 8);
      std::memcpy(p.data() + 32, &word, 8);
      return p;
    };
    const uint32_t node = FourCC("io00"), stranger = FourCC("none");
    std::vector<uint8_t> p3(48, 0), p4(48, 0), p5(48, 0);
    std::memcpy(p3.data() + 8, &node, 4);
    std::memcpy(p4.data() + 8, &stranger, 4);
    // The temporary vector is gone after this statement, while the delivery below still has to
    // show its mark and word; the test relies on the queue keeping its own copy of the record.
    g.chain.appendCompletion(1, payload(1, 24, value, 77).data(), 0x11);
    g.chain.appendCompletion(2, payload(2, 40, value, 88).data(), 0x22);
    g.chain.appendCompletion(1, payload(3, 24, 0, 99).data(), 0x33);  // no callback
    g.chain.appendCompletion(3, p3.data(), 0x44);
    g.chain.clientIOCompletion(0, 0);
    g.chain.appendCompletion(4, p3.data(), 0x55);
    g.chain.appendCompletion(4, p4.data(), 0x66);  // not in the list
    g.chain.appendCompletion(6, payload(6, 24, record, 0).data(), 0x77);
    g.chain.appendCompletion(6, payload(7, 24, value, 0).data(), 0x88);  // a handle of the other kind
    g.chain.appendCompletion(9, p5.data(), 0x99);  // unknown
    g.chain.clientIOCompletion(0, 0);
    g.chain.appendCompletion(2, payload(8, 24, value, 5).data(), 0xAA);  // kind 2 reads +40, not +24
    g.chain.clientIOCompletion(0, 0);
    seen = g_completions;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"value 0x11 77 1", "value 0x22 88 2", "io 2 0x44", "io 1 0x55",
                                            "record 0x77 6"}));
}

// The chain's fan-outs to its members: the power and IO switches stop at
// the first member that fails (its call logged) and gather the pending
// flags, the checks stop at the first false answer, the flag, enable and
// reset reach every member; the member list answers property 203 and
// refuses a null or short buffer.
TEST_F(ChainTest, TheMemberFanOutsAndTheMemberList) {
  // Most fields start at a value the checks would reject, such as 1 for a status that should be 0,
  // so a skipped call shows up as a failure.
  struct Seen {
    bool idle_without_io = true, idle_disable_settled = false, idle_enable_settled = true;
    uint32_t power_up = 1, io_up_idle = 1, io_up = 1, io_down = 1, power_down_running = 1, power_down = 1;
    bool up_pending = true, powered_without_io = false, enable_settled = false, running_without_io = true;
    int start_io_lines = 0, power_disable_lines = 0;
    uint32_t enable = 1, flag_a = 0, flag_b = 0, reset = 1;
    std::string after_reset_a, after_reset_b;
    uint32_t list_null = 0, list_short = 0, list_room = 1;
    uint64_t list_size = 0;
    int list_lines = 0;
    uint32_t state = 0, requested = 0;
    uint32_t words[4] = {};
    uint32_t type = 0, attachable = 0, set_control = 0, get_control = 0;
    bool has_control = true, has_target = true;
  } s;
  RunCase([&] {
    static Graph g(nullptr);
    g.Up();
    // Starts true, so the false expected in up_pending has to come from the calls.
    bool pending = true;
    s.idle_without_io = g.chain.areMembersPoweredWithoutIO();
    s.idle_disable_settled = g.chain.areMembersSettled(false);
    s.idle_enable_settled = g.chain.areMembersSettled(true);
    s.io_up_idle = g.chain._ioEnable(true, &pending);  // the first member is not powered
    // Counted straight after the call: a single line means that the second member's startIO was
    // not tried and logged as well.
    s.start_io_lines = CountLines("an->startIO(pending)");
    s.power_up = g.chain._powerEnable(true, &pending);
    s.up_pending = pending;
    s.powered_without_io = g.chain.areMembersPoweredWithoutIO();
    s.enable_settled = g.chain.areMembersSettled(true);
    s.io_up = g.chain._ioEnable(true, &pending);
    s.running_without_io = g.chain.areMembersPoweredWithoutIO();
    // Power may not drop while IO runs, so this answers kBusy; the order that works is IO off and
    // then power off, as the next calls do.
    s.power_down_running = g.chain._powerEnable(false, &pending);  // IO still runs
    s.power_disable_lines = CountLines("an->powerDisable(pending)");
    s.io_down = g.chain._ioEnable(false, &pending);
    s.power_down = g.chain._powerEnable(false, &pending);
    s.enable = g.chain._enableMembers(true);
    g.chain.setMembersFlag(5);
    s.flag_a = g.a.nodeFlag();
    s.flag_b = g.b.nodeFlag();
    // Written straight into the property records, without a walk, so that the reset has a state to
    // undo on both members.
    g.a.properties()[AudioNodeProperties::kState].value = kPowered;
    g.b.properties()[AudioNodeProperties::kState].value = kPowered;
    s.reset = g.chain.forceResetAll();
    s.after_reset_a = Code(g.a.properties()[AudioNodeProperties::kState].value);
    s.after_reset_b = Code(g.b.properties()[AudioNodeProperties::kState].value);
    // The size is read and written by the call, so it is set again before each request; a null
    // buffer is refused even though the size is given.
    uint64_t size = 12;
    // By the numbers the host uses: 203 the list, 200 and 201 the states.
    s.list_null = g.chain.getProperty(203, nullptr, &size);
    size = 12;  // the list asks for more than its count and identifiers
    s.list_short = g.chain.getProperty(203, s.words, &size);
    // Two lines are expected, as the null buffer and the short size each fail the same logged
    // check.
    s.list_lines = CountLines("mNodes.toSelector32Vec(outPropertyData, sz)");
    size = 13;
    s.list_room = g.chain.getProperty(203, s.words, &size);
    s.list_size = size;
    // Moves the chain off its initial state, so that 200 and 201 must return 'pw0 ' and not a
    // value that was there from the start.
    g.Ask(kPreWarm0);
    g.chain.getProperty32(200, &s.state);
    g.chain.getProperty32(201, &s.requested);
    // What a chain is: type 'chAn', attachable, no channel control here.
    g.chain.getProperty32(NodeProperties::kType, &s.type);
    g.chain.getProperty32(NodeProperties::kAttachable, &s.attachable);
    uint8_t control[16] = {};
    s.set_control = g.chain.setChannelControl(control);
    s.get_control = g.chain.getChannelControl(control);
    s.has_control = g.chain.hasChannelControl();
    s.has_target = g.chain.getChannelControlTarget() != nullptr;
  });
  EXPECT_FALSE(s.idle_without_io);
  EXPECT_TRUE(s.idle_disable_settled);
  EXPECT_TRUE(s.idle_enable_settled);  // not pre-warmed: settled either way
  EXPECT_EQ(s.io_up_idle, kNotReady);
  EXPECT_EQ(s.start_io_lines, 1);  // the first member's failure ends the walk
  EXPECT_EQ(s.power_up, 0u);
  EXPECT_FALSE(s.up_pending);
  EXPECT_TRUE(s.powered_without_io);
  EXPECT_TRUE(s.enable_settled);
  EXPECT_EQ(s.io_up, 0u);
  EXPECT_FALSE(s.running_without_io);
  EXPECT_EQ(s.power_down_running, kBusy);
  EXPECT_EQ(s.power_disable_lines, 1);
  EXPECT_EQ(s.io_down, 0u);
  EXPECT_EQ(s.power_down, 0u);
  EXPECT_EQ(s.enable, 0u);
  EXPECT_EQ(s.flag_a, 5u);
  EXPECT_EQ(s.flag_b, 5u);
  EXPECT_EQ(s.reset, 0u);
  EXPECT_EQ(s.after_reset_a, "idle");
  EXPECT_EQ(s.after_reset_b, "idle");
  EXPECT_EQ(s.list_null, kBadArgument);
  EXPECT_EQ(s.list_short, kTooSmall);
  EXPECT_EQ(s.list_lines, 2);
  EXPECT_EQ(s.list_room, 0u);
  EXPECT_EQ(s.list_size, 12u);  // the count and two identifiers, not the 13 bytes of room
  EXPECT_EQ(s.words[0], 2u);
  EXPECT_EQ(s.words[1], FourCC("mic0"));
  EXPECT_EQ(s.words[2], FourCC("dsp0"));
  EXPECT_EQ(Code(s.state), "pw0 ");
  EXPECT_EQ(Code(s.requested), "pw0 ");
  EXPECT_EQ(Code(s.type), "chAn");
  EXPECT_EQ(s.attachable, 1u);
  EXPECT_EQ(s.set_control, kUnsupported);
  EXPECT_EQ(s.get_control, kUnsupported);
  EXPECT_FALSE(s.has_control);
  EXPECT_FALSE(s.has_target);
}

}  // namespace
}  // namespace lumbre_test
