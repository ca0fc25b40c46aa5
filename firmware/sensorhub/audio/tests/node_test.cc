// The property table, the node base, the node list and AudioNode's state
// machine on a booted kernel, with fake device nodes.
#include <gtest/gtest.h>

#include <memory>

#include "audio_case.h"

namespace lumbre_test {
namespace {

namespace P = AudioNodeProperties;
using namespace AudioNodeStates;

class NodeTest : public AudioCase {};

// OwnTable comes first among the bases because C++ builds bases in the order they are listed: the
// table has to exist before the node base's constructor is handed its address.
struct PlainNode : private OwnTable, public VelmorLUMBREAudioNodeBase {
  // Passing 0 for attachable makes a fixed node, whose attach() is refused; the tests below use
  // one under the name 'fixd'.
  explicit PlainNode(uint32_t id, uint32_t attachable = 1)
      : VelmorLUMBREAudioNodeBase(id, FourCC("test"), &table_, attachable) {}
  // Keeps who changed and which number, drops the value, and answers success. A write of property
  // 300 on 'aaaa' is kept as "aaaa:300", so a test can compare both the order and the number of
  // notifications.
  uint32_t propertyChanged(uint32_t source, uint32_t id, const void*, uint64_t) override {
    changes.push_back(Code(source) + ":" + std::to_string(id));
    return kSuccess;
  }
  std::vector<std::string> changes;
};

// Seven descriptors of its own, so the eighth number added is the first that has to come from an
// allocated block.
struct SevenTable : public SizedPropertyTable<7> {};

// Two ways for a table to gain an entry: reading an unknown number through the node, and asking
// the table directly. For the second, ids 1 to 7 use the table's own descriptors, id 8 brings the
// first block of ten, ids 8 to 17 use that block up, and id 18 brings the second. The line counts
// after 8, 17 and 18 are therefore 1, 1 and 2.
TEST_F(NodeTest, UnknownNumbersAreAddedForTheImageAndThePoolGrowsTenAtATime) {
  uint32_t before = 0, after = 0, read = 1;
  uint32_t allocations_at_8 = 0, allocations_at_17 = 0, allocations_at_18 = 0;
  RunCase([&] {
    // A static local is built when control first reaches it, so the node is constructed inside the
    // case body and outlives it. The other tests build their nodes and tables the same way.
    static PlainNode node(FourCC("node"));
    node.getProperty32(NodeProperties::kPropertyCount, &before);
    // The read succeeds by creating the entry with value 0. As the variable starts at 1, the 0
    // expected below shows that the read really wrote its answer.
    node.getProperty32(500, &read);
    node.getProperty32(NodeProperties::kPropertyCount, &after);
    static SevenTable t;
    for (uint32_t id = 1; id <= 18; ++id) {
      t.findOrAddDescriptor(id);
      if (id == 8) allocations_at_8 = CountLines("Allocating 10 PropertyDescriptor");
      if (id == 17) allocations_at_17 = CountLines("Allocating 10 PropertyDescriptor");
      if (id == 18) allocations_at_18 = CountLines("Allocating 10 PropertyDescriptor");
    }
  });
  EXPECT_EQ(read, 0u);
  EXPECT_EQ(after, before + 1);
  EXPECT_EQ(allocations_at_8, 1);
  EXPECT_EQ(allocations_at_17, 1);  // the next nine come from that block
  EXPECT_EQ(allocations_at_18, 2);
}

// The table's 17 buckets seen through the longest chain (property 11):
// 17 and 34 share bucket 0 with the identifier, 0; an attachable node's
// property 2 reads 1 and a detached node's client (property 3) 0xFFFFFFFF.
TEST_F(NodeTest, SeventeenBucketsAndTheDetachedClient) {
  uint32_t before = 0, longest = 0, client = 0, count = 0, attachable = 0;
  RunCase([&] {
    static PlainNode node(FourCC("node"));
    // At this point the node holds only its own properties 0 to 3, which fall into four different
    // buckets, so the longest chain is 1.
    node.getProperty32(11, &before);
    uint32_t v = 0;
    // 17 % 17 and 34 % 17 are both 0, so these two reads add entries to the identifier's bucket
    // and its chain grows from 1 to 3.
    node.getProperty32(17, &v);
    node.getProperty32(34, &v);
    node.getProperty32(11, &longest);
    node.getProperty32(3, &client);
    // The count comes to 4 + 2 = 6 because reading 10 and 11 adds no descriptor for those numbers
    // themselves; they are answered without taking one from the pool.
    node.getProperty32(10, &count);
    node.getProperty32(2, &attachable);
  });
  EXPECT_EQ(before, 1u);
  EXPECT_EQ(longest, 3u);
  EXPECT_EQ(client, 0xFFFFFFFFu);
  EXPECT_EQ(count, 6u);  // identifier, type, attachable, client, 17 and 34
  EXPECT_EQ(attachable, 1u);
}

// The node's write path takes new numbers from the free descriptors but does not allocate more,
// unlike findOrAddDescriptor() on the seven-entry table above.
TEST_F(NodeTest, WritesOfNewNumbersStopWhenThePoolIsUsedUp) {
  std::vector<uint32_t> st;
  uint32_t left = 9;
  RunCase([&] {
    static PlainNode node(FourCC("node"));  // 4 of its 24 descriptors taken
    // 21 writes for 24 - 4 = 20 free descriptors: ids 500 to 519 take the last of them, and 520 is
    // the one that has to fail.
    for (uint32_t id = 500; id < 521; ++id) st.push_back(node.setProperty32(id, id));
    left = node.properties().descriptorsLeft();
  });
  EXPECT_EQ(std::vector<uint32_t>(st.begin(), st.begin() + 20), std::vector<uint32_t>(20, 0u));
  EXPECT_EQ(st.back(), 0xE00002BEu);
  EXPECT_EQ(left, 0u);
  EXPECT_EQ(CountLines("Allocating"), 0);
}

// A bound buffer has two sizes: its capacity, which limits writes, and the length of the last
// write, which reads report. The test moves the second (8, then 16 bytes) and checks that the
// first stays 16. The statuses here are the table's own small numbers: 3 for a refused access or a
// value read into too little room, 4 for a size that does not fit.
TEST_F(NodeTest, DataPropertiesKeepTheirBufferSizeAcrossShortWrites) {
  std::vector<uint32_t> st;
  uint64_t read_size = 0, small = 3;
  uint8_t out[32] = {};
  RunCase([&] {
    static SizedPropertyTable<4> t;
    static uint8_t buffer[16];
    PropertyDescriptor* d = t.findOrAddDescriptor(7);
    bindData(d, buffer, sizeof buffer, kReadWrite);
    // The second array has 17 elements although 16 is its usual length, so that the oversized
    // write below still names memory that exists.
    const uint8_t eight[8] = {1, 2, 3, 4, 5, 6, 7, 8}, sixteen[17] = {9};
    st.push_back(SetPropertyData(d, eight, 8));
    // The size goes in as the room available (32) and comes back as the valid length (8), not as
    // the buffer's capacity of 16.
    read_size = sizeof out;
    st.push_back(GetPropertyData(d, out, &read_size));
    st.push_back(SetPropertyData(d, sixteen, 16));  // the buffer's size, after a short write
    st.push_back(SetPropertyData(d, sixteen, 17));
    // A refused read sets the size to 0, which is why a 0 follows the status 4 in the expected
    // list. It also leaves the output alone: out[7] is still the 8 from the first read, where a
    // copy of the second array would have put 0.
    uint64_t tiny = 8;
    st.push_back(GetPropertyData(d, out, &tiny));  // 16 valid bytes into 8
    st.push_back(static_cast<uint32_t>(tiny));
    PropertyDescriptor* v = t.findOrAddDescriptor(8);
    const size_t lines = Lines().size();
    // Three bytes cannot hold a 32-bit value, so this read answers 3. It is the one refusal here
    // expected to write no line, hence the difference of the line counts pushed next.
    st.push_back(GetPropertyData(v, out, &small));
    st.push_back(static_cast<uint32_t>(Lines().size() - lines));
    v->access = kReadOnly;
    st.push_back(SetPropertyData(v, eight, 4));
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 4u, 4u, 0, 3u, 0, 3u}));
  EXPECT_EQ(read_size, 8u);
  EXPECT_EQ(out[7], 8);
}

// Every refusal of the table and the node base answers its status and
// writes its one line; a read into 3 bytes is refused before the table is
// consulted, so it adds nothing.
TEST_F(NodeTest, RefusalsWriteTheirLines) {
  // One refusal: a label for the failure message, the status expected, and a piece of text that
  // the last line written must contain.
  struct Case {
    const char* what;
    uint32_t status;
    const char* line;
  };
  // Entry i describes call i of the list of lambdas further down. Nothing but the order ties the
  // two together, so an entry added or moved here needs the same change there. The first five go
  // to the table's functions and answer 3 or 4; the rest go to a node or a node list and answer
  // 0xE00002xx.
  const Case cases[] = {
      {"write of a read-only property", 3u, "this->access != kReadWrite"},
      {"write past the bound buffer", 4u, "dataSize(17) > size(16)"},
      {"value written with 2 bytes", 4u, "kDataType with valuePtr == nullptr"},
      {"read of an uninitialised property", 3u, "this->access == kUninitialized"},
      {"data read into a short buffer", 4u, "dataSize(8) < size(16)"},
      {"node read into 3 bytes", 0xE00002C2u,
       "cond \"outPropertyData && inoutPropertyDataSize && *inoutPropertyDataSize >= 4\" fail"},
      {"node read of a short data property", 0xE00002C2u,
       "cond \"!(mPropertyTable[inProperty].GetPropertyData(outPropertyData, inoutPropertyDataSize) != kSuccess)\" "
       "fail"},
      {"node write of a read-only property", 0xE00002C2u, "Node<node>::_setProperty(5, 0x0, 4) status 0xe00002c2"},
      {"node write of 2 bytes", 0xE00002C2u, "cond \"inPropertyData && inPropertyDataSize >= 4\" fail"},
      {"attach of a fixed node", 0xE00002E2u, "cond \"mPropertyTable[NodeProperties::kAttachable].value\" fail"},
      {"attach of an attached node", 0xE00002E2u, "cond \"isDetached()\" fail"},
      {"detach of a detached node", 0xE00002E2u, "cond \"isAttached()\" fail"},
      {"selectors into 8 bytes", 0xE00002DBu, "cond \"sizeof(uint32_t) * (count+1) < inoutDataSize\" fail"},
      {"listener of an absent owner", 0xE00002C2u, "ptr \"propertyOwnerNode\" is null, cant cont"},
      {"init without a run loop", 0xE00002C2u, "ptr \"inRunLoop\" is null, cant cont"},
      {"listener without an allocator", 0xE00002BCu, "fail, stat 0xe00002bc, registerPropertyChangeNotificationFrom()"},
  };
  std::vector<uint32_t> st;
  std::vector<std::vector<std::string>> lines;
  uint32_t count_before = 0, count_after = 0;
  RunCase([&] {
    static PlainNode node(FourCC("node")), fixed(FourCC("fixd"), 0);
    static SizedPropertyTable<4> t;
    static uint8_t buffer[16];
    static SizedNodeList<2> list;
    static AudioProvider provider{&list, &list};
    // Only this node is listed and given the provider. That is what makes 'none' an absent owner,
    // while 'node' is found and gets as far as needing a listener record, for which its table has
    // no allocator.
    list.AddNode(&node);
    node.init(&provider, SomeLoop());
    PropertyDescriptor* data = t.findOrAddDescriptor(7);
    bindData(data, buffer, sizeof buffer, kReadWrite);
    PropertyDescriptor* fixed_value = t.findOrAddDescriptor(8);
    fixed_value->access = kReadOnly;
    PropertyDescriptor* value = t.findOrAddDescriptor(9);
    PropertyDescriptor* blank = t.findOrAddDescriptor(10);
    // Set by hand, because a descriptor fresh from the table is already usable: the one for
    // property 8 in the test above could be read without this state.
    blank->access = kUninitialized;
    static uint8_t node_buffer[16];
    bindData(node.properties().findOrAddDescriptor(4), node_buffer, sizeof node_buffer, kReadWrite);
    node.properties().findOrAddDescriptor(5)->access = kReadOnly;
    const uint8_t in[17] = {};
    uint8_t out[16] = {};
    uint32_t words[4] = {};
    // Taken after properties 4 and 5 have been added for the set-up, so that any difference at the
    // end comes from the refused calls alone, such as the read of 999 or the write of 6.
    node.getProperty32(NodeProperties::kPropertyCount, &count_before);
    // The calls run in order and some lean on earlier ones. The attach pair leaves the node
    // attached to 1, which the first detach of the next entry needs in order to succeed, so that
    // its second detach is the one refused.
    const std::function<uint32_t()> calls[] = {
        [&] { return SetPropertyData(fixed_value, in, 4); },
        [&] { return SetPropertyData(data, in, 17); },
        [&] { return SetPropertyData(value, in, 2); },
        [&] {
          uint64_t size = 4;
          return GetPropertyData(blank, out, &size);
        },
        [&] {
          uint64_t size = 8;
          return GetPropertyData(data, out, &size);
        },
        [&] {
          uint64_t size = 3;
          return node.getProperty(999, out, &size);
        },
        [&] {
          uint64_t size = 8;
          return node.getProperty(4, out, &size);
        },
        [&] { return node.setProperty32(5, 1); },
        [&] { return node.setProperty(6, in, 2); },
        [&] { return fixed.attach(1); },
        [&] {
          node.attach(1);
          return node.attach(2);
        },
        [&] {
          node.detach(1);
          return node.detach(1);
        },
        [&] { return list.toSelector32Vec(words, 8); },
        [&] { return node.registerPropertyChangeNotificationFrom(FourCC("none"), 4); },
        [&] { return fixed.init(&provider, nullptr); },
        [&] { return node.registerPropertyChangeNotificationFrom(FourCC("node"), 4); },
    };
    for (const auto& call : calls) {
      // Emptied before each call, so that the last line afterwards belongs to this call and the
      // number of lines can be checked for it alone.
      Lines().clear();
      st.push_back(call());
      lines.push_back(Lines());
    }
    node.getProperty32(NodeProperties::kPropertyCount, &count_after);
  });
  ASSERT_EQ(st.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(st[i], cases[i].status) << cases[i].what;
    // The node's refusal of a write follows the table's line and the check.
    ASSERT_FALSE(lines[i].empty()) << cases[i].what;
    // Only the last line is compared, since a refusal can pass through several layers that each
    // write one. The write of read-only property 5 is such a case: the table's access check, the
    // node's check and the node's closing status line make the three lines expected of entry 7.
    EXPECT_NE(lines[i].back().find(cases[i].line), std::string::npos) << cases[i].what << ": " << lines[i].back();
  }
  EXPECT_EQ(lines[7].size(), 3u);
  EXPECT_EQ(count_after, count_before);
}

// The results are pushed in call order into one list, statuses mixed with the answers of AddNode()
// (1 for added, 0 for full) and with the ordinal found.
TEST_F(NodeTest, NodeListsSelectorsAndAttachment) {
  std::vector<uint32_t> st;
  uint32_t words[5] = {};
  RunCase([&] {
    static PlainNode a(FourCC("aaaa")), b(FourCC("bbbb")), c(FourCC("cccc")), fixed(FourCC("fixd"), 0);
    static SizedNodeList<3> list;
    st.push_back(list.AddNode(&a));
    st.push_back(list.AddNode(&b));
    st.push_back(list.AddNode(&c));
    st.push_back(list.AddNode(&fixed));  // full
    // Three nodes need 4 * (3 + 1) = 16 bytes, and the room must exceed that, so 16 is refused and
    // 17 accepted. The answer is the count followed by the identifiers in the order added, which
    // puts 'cccc' in words[3].
    st.push_back(list.toSelector32Vec(words, 16));
    st.push_back(list.toSelector32Vec(words, 17));
    st.push_back(list.toSelector32Vec(nullptr, 17));
    uint32_t ord = 9;
    // Ordinals count from 0 in the order added, so the third node answers 2. An identifier not in
    // the list answers 0xE00002F0.
    st.push_back(list.findOrdByIdentifier(FourCC("cccc"), &ord));
    st.push_back(ord);
    st.push_back(list.findOrdByIdentifier(FourCC("zzzz"), &ord));
    st.push_back(fixed.attach(1));  // not attachable
    st.push_back(a.attach(FourCC("cli1")));
    st.push_back(a.attach(FourCC("cli2")));  // already attached
    // Succeeds although 'cli1' holds the node: detach() only asks whether the node is attached at
    // all. The following detach by the real client therefore finds nothing to release and is
    // refused.
    st.push_back(a.detach(FourCC("anyb")));  // the client is not compared
    st.push_back(a.detach(FourCC("cli1")));
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{1, 1, 1, 0, 0xE00002DBu, 0, 0xE00002C2u, 0, 2, 0xE00002F0u, 0xE00002E2u, 0,
                                       0xE00002E2u, 0, 0xE00002E2u}));
  EXPECT_EQ(words[0], 3u);
  EXPECT_EQ(words[3], FourCC("cccc"));
}

// Covers both directions of registration: a listener asking for another node's property by the
// owner's identifier, and an owner entering a listener by the listener's identifier.
TEST_F(NodeTest, WritesNotifyListenersThatAreInTheList) {
  std::vector<std::string> changes_b, changes_c;
  uint32_t st_to_absent = 1, st_to_present = 1, st_register = 1, st_no_owner = 1;
  RunCase([&] {
    static PlainNode a(FourCC("aaaa")), b(FourCC("bbbb")), c(FourCC("cccc"));
    struct Allocator : ListenerAllocator {
      PropertyListener records[4] = {};
      int used = 0;
      // Hands out the four records in turn and never takes one back; once they are used up it
      // answers null, as an allocator without room.
      PropertyListener* allocate() override { return used < 4 ? &records[used++] : nullptr; }
    };
    static Allocator alloc;
    static SizedNodeList<4> nodes;
    static SizedNodeList<4> managers;
    static AudioProvider provider{&nodes, &managers};
    nodes.AddNode(&a);
    nodes.AddNode(&b);
    // All three are initialised alike, so the one thing that sets c apart is that it is missing
    // from the node list.
    for (PlainNode* n : {&a, &b, &c}) n->init(&provider, SomeLoop());
    // a's table: listeners from an allocator.
    reinterpret_cast<SizedPropertyTable<24>&>(a.properties()).setListenerAllocator(&alloc);
    // The owner is looked up in the provider's node list, so a has to be listed before this call;
    // with 'none' the same call fails with 0xE00002C2.
    st_register = b.registerPropertyChangeNotificationFrom(FourCC("aaaa"), 300);
    a.registerPropertyChangeNotificationFor(FourCC("cccc"), 301);  // c is in no list
    // b already listens to 300 through its own call above. Were a second record kept, the single
    // write of 300 would reach b twice and its list would hold two entries.
    a.registerPropertyChangeNotificationFor(FourCC("bbbb"), 300);  // twice: one record
    st_no_owner = b.registerPropertyChangeNotificationFrom(FourCC("none"), 300);
    st_to_present = a.setProperty32(300, 5);
    // The identifier of the listener is resolved when the property is written. 'cccc' is not
    // found, yet the write still answers success and c simply hears nothing.
    st_to_absent = a.setProperty32(301, 6);
    changes_b = b.changes;
    changes_c = c.changes;
  });
  EXPECT_EQ(st_register, 0u);
  EXPECT_EQ(st_no_owner, 0xE00002C2u);
  EXPECT_EQ(st_to_present, 0u);
  EXPECT_EQ(st_to_absent, 0u);
  EXPECT_EQ(changes_b, (std::vector<std::string>{"aaaa:300"}));
  EXPECT_TRUE(changes_c.empty());
}

// The host's road to a node's properties: every malformed or forbidden
// request answered with its status, nothing added to the table, nothing
// changed.
TEST_F(NodeTest, HostRequestsForUnknownOrLayoutPropertiesAreRefused) {
  // One host request. The size is both the number of bytes written and the room offered to a read.
  struct Case {
    const char* what;
    bool write;
    uint32_t id;
    uint64_t size;
    uint32_t status;
  };
  // Three statuses carry most of the table: 0xE00002C7 for a number the node does not have,
  // 0xE00002CF for one the host may not write, and 0xE00002C2 or 0xE00002DB for too little room.
  // An unknown number read from inside the image is added with value 0 instead, as the first test
  // shows.
  const Case cases[] = {
      {"read of an unknown number", false, 999, 4, 0xE00002C7u},
      {"write of an unknown number", true, 999, 4, 0xE00002C7u},
      {"write of the identifier", true, 0, 4, 0xE00002CFu},
      {"write of the type", true, 1, 4, 0xE00002CFu},
      {"write of the attached client", true, 3, 4, 0xE00002CFu},
      {"write of the descriptor count", true, 10, 4, 0xE00002CFu},
      {"write of the state", true, P::kState, 4, 0xE00002CFu},
      {"write of the downstream count", true, P::kDeviceDownstreamDeviceCount, 4, 0xE00002CFu},
      {"write of the downstream format", true, P::kDownstreamFormatProperty, 16, 0xE00002CFu},
      {"write of the bytes out", true, P::kBytesOut, 4, 0xE00002CFu},
      {"write of the client states", true, 114, 12, 0xE00002CFu},
      {"write of the dropped bytes", true, P::kLastDroppedBytes, 4, 0xE00002CFu},
      {"read into 3 bytes", false, 0, 3, 0xE00002C2u},
      {"read of the client states into 4 bytes", false, 114, 4, 0xE00002DBu},
      {"enable, never published", true, P::kEnable, 1, 0xE00002C7u},
      {"read of the identifier", false, 0, 4, 0},
      {"read of the upstream list (none)", false, P::kUpstreamDevices, 4, 0},
  };
  std::vector<uint32_t> got;
  uint32_t count_before = 0, count_after = 0, state_after = 0;
  RunCase([&] {
    static std::vector<std::string> journal;
    static FakeNode node(FourCC("dev0"), &journal);
    node.getProperty32(10, &count_before);
    for (const Case& c : cases) {
      uint8_t buffer[32] = {};
      uint64_t size = c.size;
      // The size is copied for each case because a read writes the answered length back into it.
      // The 32-byte buffer covers the largest size in the table, 16.
      got.push_back(c.write ? node.hostSetProperty(c.id, buffer, c.size) : node.hostGetProperty(c.id, buffer, &size));
    }
    node.getProperty32(10, &count_after);
    state_after = node.getState();
  });
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(count_after, count_before);
  // The node was never initialised, so it is still in the state it was built with. The refused
  // write of the state carried a 0, which would show here had it gone through.
  EXPECT_EQ(state_after, kError);
}

// ---- AudioNode -----------------------------------------------------------------

// Two client managers (chains) over one node, both registered.
struct Clients {
  Clients(std::vector<std::string>* journal) : node(FourCC("dev0"), journal) {}
  // The lists are filled before init(), and the chains registered after start(). With
  // register_both false, 'cha2' is still in the managers' list but not registered, which the node
  // tells apart from an unknown client: 0xE00002C9 against 0xE00002F0.
  void Up(bool register_both = true) {
    managers.AddNode(&c1);
    managers.AddNode(&c2);
    nodes.AddNode(&node);
    node.init(&provider, SomeLoop());
    node.start();
    node.registerClientManager(FourCC("cha1"));
    if (register_both) node.registerClientManager(FourCC("cha2"));
  }
  PlainNode c1{FourCC("cha1")}, c2{FourCC("cha2")};
  FakeNode node;
  SizedNodeList<4> nodes, managers;
  // Holds the addresses of the two lists declared just before it, so a Clients object has to stay
  // where it was built.
  AudioProvider provider{&nodes, &managers};
};

// Walks the whole cycle: the node begins in kError, init() takes it to kInit, start() to kReady,
// stop() back to kInit and free() back to kError. Each refused call sits where the state is not
// the one it demands, and the states read in between show what the accepted calls did.
TEST_F(NodeTest, LifeCycleNeedsInitBeforeStartAndInitOnce) {
  std::vector<uint32_t> st;
  RunCase([&] {
    static Clients c(nullptr);
    st.push_back(c.node.start());
    st.push_back(c.node.init(&c.provider, SomeLoop()));
    st.push_back(c.node.init(&c.provider, SomeLoop()));
    st.push_back(c.node.getState());
    st.push_back(c.node.stop());  // not idle
    st.push_back(c.node.start());
    st.push_back(c.node.getState());
    st.push_back(c.node.stop());
    st.push_back(c.node.getState());
    st.push_back(c.node.free());
    st.push_back(c.node.getState());
    st.push_back(c.node.forceReset());  // from 'err ': nothing but a line
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0xE00002E2u, 0, 0xE00002E2u, kInit, 0xE00002E2u, 0, kReady, 0, kInit, 0,
                                       kError, 0}));
  EXPECT_EQ(CountLines("cond \"AudioNodeStates::kError == mPropertyTable[AudioNodeProperties::kState].value\" fail, "
                       "init() ln "),
            1);
  EXPECT_EQ(CountLines("cond \"AudioNodeStates::kReady == mPropertyTable[AudioNodeProperties::kState].value\" fail, "
                       "stop() ln "),
            1);
  EXPECT_EQ(CountLines("AudioNode() 'dev0' cannot reset from state 'err '"), 1);
}

// The node follows the maximum over its clients' requests, not the latest request. The journal
// shows a transition only where that maximum moves: 1, 2 and 3 on the way up, 105, 106 and 107 on
// the way down.
TEST_F(NodeTest, TheHighestRequestOfTheRegisteredClientsWins) {
  std::vector<std::string> journal;
  std::vector<uint32_t> st;
  uint8_t states[16] = {};
  uint64_t answered = 0;
  RunCase([&] {
    static std::vector<std::string>* j = &journal;
    static Clients c(j);
    c.Up();
    bool pending = false;
    for (uint32_t s : {kPreWarm0, kPreWarm1, kPowered}) st.push_back(c.node.requestStateChange(FourCC("cha1"), s, &pending));
    st.push_back(c.node.requestStateChange(FourCC("cha2"), kReady, &pending));  // below the maximum: nothing
    st.push_back(c.node.getState());
    // The count and two states take 4 * (2 + 1) = 12 bytes, and the room must be larger than the
    // answer, so 12 is refused and 16 accepted.
    uint64_t size = 12;
    st.push_back(c.node.getProperty(114, states, &size));
    size = 16;
    st.push_back(c.node.getProperty(114, states, &size));
    answered = size;
    // The first lowers to idle: the maximum is idle now, transition 107.
    for (uint32_t s : {kPreWarm1, kPreWarm0, kReady}) st.push_back(c.node.requestStateChange(FourCC("cha1"), s, &pending));
    st.push_back(c.node.getState());
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, 0, 0, 0, kPowered, 0xE00002DBu, 0, 0, 0, 0, kReady}));
  EXPECT_EQ(journal, (std::vector<std::string>{"dev0 perform:1", "dev0 perform:2", "dev0 perform:3", "dev0 perform:105",
                                               "dev0 perform:106", "dev0 perform:107"}));
  uint32_t w[4];
  std::memcpy(w, states, 16);
  // The layout is the count, then one state for each client in the order cha1, cha2. cha2 reads
  // kReady although the node itself was at kPowered, since each client's own request is kept.
  EXPECT_EQ(w[0], 2u);
  EXPECT_EQ(w[1], kPowered);
  EXPECT_EQ(w[2], kReady);
  EXPECT_EQ(answered, 12u);  // the count and two states, not the 16 bytes of room
}

// A request is checked against three things: the client's own last request (at most one ordinal
// away), the settled state (at most one above it) and, while a change is in progress, the state
// being moved to (not above it). Each case is arranged so that one particular check decides, and
// the line counts at the end confirm which one did.
TEST_F(NodeTest, ReadinessChecksTable) {
  struct Case {
    const char* what;
    std::vector<uint32_t> steps;  // requests of cha1 before the check
    bool in_progress;             // kRequestedState set ahead of kState
    uint32_t client;
    uint32_t state;
    uint32_t status;
    bool node_idle = false;       // the node settled back at idle after the steps
  };
  const Case cases[] = {
      {"one above the settled state", {}, false, FourCC("cha1"), kPreWarm0, 0},
      {"one above its own request, two above the node", {kPreWarm0}, false, FourCC("cha1"), kPreWarm1, 0xE00002E2u,
       true},
      {"two above the settled state", {kPreWarm0}, false, FourCC("cha2"), kPreWarm1, 0xE00002E2u},
      {"two ordinals from its own request", {kPreWarm0, kPreWarm1}, false, FourCC("cha1"), kRunning, 0xE00002E2u},
      {"not a client state", {}, false, FourCC("cha1"), kInit, 0xE00002C2u},
      {"unregistered client", {}, false, FourCC("cha2"), kPreWarm0, 0xE00002C9u},
      {"unknown client", {}, false, FourCC("nope"), kPreWarm0, 0xE00002F0u},
      {"up to the change in progress", {kPreWarm0, kPreWarm1}, true, FourCC("cha1"), kPowered, 0},
      {"past the change in progress", {kPreWarm0, kPreWarm1, kPowered}, true, FourCC("cha1"), kRunning, 0xE00002D5u},
  };
  std::vector<uint32_t> got;
  std::vector<std::unique_ptr<Clients>> kept;
  RunCase([&] {
    for (const Case& k : cases) {
      // A new set of nodes for each case, so that requests made for one do not carry over into the
      // next; the vector outside the body keeps them alive until the test ends.
      kept.push_back(std::make_unique<Clients>(nullptr));
      Clients* c = kept.back().get();
      // The set-up is chosen by the case's label, here and again below for the change in progress.
      // Rewording a label therefore changes what its case does.
      c->Up(std::string(k.what) != "unregistered client");
      bool pending = false;
      for (uint32_t s : k.steps) c->node.requestStateChange(FourCC("cha1"), s, &pending);
      // Both properties go back to idle, so no change appears to be in progress, while cha1's own
      // request stays at pw0. Asking for pw1 is then one step for the client but two for the node,
      // which is the only way to reach the settled-state check by itself.
      if (k.node_idle) c->node.properties()[P::kState].value = c->node.properties()[P::kRequestedState].value = kReady;
      if (k.in_progress) {
        // A device still on its way: the settled state one step behind.
        c->node.properties()[P::kState].value = StateOfOrdinal(StateOrdinal(c->node.getState()) - 1);
        if (std::string(k.what) == "up to the change in progress")
          c->node.properties()[P::kRequestedState].value = kPowered;
      }
      got.push_back(c->node.checkIfReadyForStateChange(k.client, k.state));
    }
  });
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(got[i], cases[i].status) << cases[i].what;
  EXPECT_EQ(CountLines("cond \"ci.mRegistered\" fail"), 1);
  // The two are cha2 asking for pw1 while its own request is still idle, though the node is at
  // pw0, and cha1 asking for runn from pw1.
  EXPECT_EQ(CountLines("cond \"abs(clientCurState.ord() - clientReqState.ord()) <= 1\" fail"), 2);
  EXPECT_EQ(CountLines("cond \"clientReqState.ord() <= curState.ord() + 1\" fail"), 1);
  EXPECT_EQ(CountLines("cond \"clientReqState.ord() <= curReqState.ord()\" fail"), 1);
  EXPECT_EQ(CountLines("AudioNode<dev0>::_checkIfReadyForStateChange('cha1', 'pw1 ') failed 0xe00002e2, cs 'idle' "
                       "client cs 'pw0 '"),
            1);
}

// A request that would move the node away from a change still in
// progress (0xE00002BC), a request for a state without an ordinal (logged,
// the rest goes on), an enable write of no byte and an in-image write the
// base refuses, each with its line.
TEST_F(NodeTest, ARequestAwayFromAChangeInProgressAndOtherRefusals) {
  uint32_t away = 0, invalid = 1, enable0 = 0, readonly = 0;
  RunCase([&] {
    static Clients c(nullptr);
    c.Up();
    bool pending = false;
    c.node.requestStateChange(FourCC("cha1"), kPreWarm0, &pending);
    // With the requested state ahead of the settled one (pw0), the node counts as changing. The
    // request for idle that follows differs from pw1 and so is refused.
    c.node.properties()[P::kRequestedState].value = kPreWarm1;  // on its way to pw1
    away = c.node.requestStateChange(FourCC("cha1"), kReady, &pending);
    // Put back level with the settled state, otherwise the next request would meet the same
    // refusal before its own check was seen.
    c.node.properties()[P::kRequestedState].value = kPreWarm0;
    invalid = c.node.requestStateChange(FourCC("cha1"), FourCC("zomb"), &pending);
    enable0 = c.node.setProperty(P::kEnable, "\x01", 0);
    uint8_t b[4] = {};
    readonly = c.node.setProperty(P::kDownstreamDevices, b, 4);
  });
  EXPECT_EQ(away, 0xE00002BCu);
  EXPECT_EQ(CountLines("cond \"false == _stateChangePending() || "
                       "mPropertyTable[AudioNodeProperties::kRequestedState].value == newSt\" fail"),
            1);
  EXPECT_EQ(invalid, 0u);
  EXPECT_EQ(CountLines("cond \"inStateOrd.valid()\" fail"), 1);
  EXPECT_EQ(enable0, 0xE00002C2u);
  EXPECT_EQ(CountLines("cond \"sizeof(bool) <= inPropertySize\" fail"), 1);
  EXPECT_EQ(readonly, 0xE00002C2u);
  EXPECT_EQ(CountLines("exp \"super::_setProperty(inProperty, inPropertyData, inPropertySize) == kSuccess\" fail"), 1);
}

// The neighbour counts and lists as the host reads them by number: 102
// and 103 the counts, 104 and 105 the neighbours' identifiers.
TEST_F(NodeTest, TheNeighboursAsTheHostReadsThem) {
  // A node with two downstream neighbours, one upstream neighbour and no client list, built on
  // AudioNode directly. The table base comes first for the same reason as in PlainNode.
  struct Linked : private OwnTable, public AudioNode {
    Linked(VelmorLUMBREAudioNodeBase** down, VelmorLUMBREAudioNodeBase** up)
        : AudioNode(FourCC("lnk0"), FourCC("fake"), &table_, 1, nullptr, down, 2, up, 1) {}
  };
  uint32_t counts[2] = {}, down[4] = {}, up[4] = {};
  // Each read is given 16 bytes of room and answers only the size of its value
  // (114 of a node with no client list: the count alone).
  struct Read {
    uint32_t id;
    uint64_t answered;
  };
  // The expected lengths follow from the links: 104 answers 2 * 4 = 8 bytes for two neighbours
  // below and 105 answers 4 for the one above, while single values take 4.
  const Read reads[] = {{102, 4}, {103, 4}, {104, 8}, {105, 4}, {114, 4}, {P::kState, 4},
                        {NodeProperties::kPropertyCount, 4}, {NodeProperties::kLongestChain, 4},
                        {NodeProperties::kFreeDescriptors, 4}, {P::kDownstreamFormatProperty, 16}};
  std::vector<uint64_t> answered;
  RunCase([&] {
    static FakeNode a(FourCC("dn_a"), nullptr), b(FourCC("dn_b"), nullptr), u(FourCC("up_u"), nullptr);
    static VelmorLUMBREAudioNodeBase* downs[2] = {&a, &b};
    static VelmorLUMBREAudioNodeBase* ups[1] = {&u};
    static Linked n(downs, ups);
    for (uint32_t i = 0; i < 2; ++i) {
      uint64_t size = 4;
      n.hostGetProperty(102 + i, &counts[i], &size);
    }
    // The size has to be set again before each read, since the call replaces the room offered with
    // the length answered.
    uint64_t size = sizeof down;
    n.hostGetProperty(104, down, &size);
    size = sizeof up;
    n.hostGetProperty(105, up, &size);
    for (const Read& r : reads) {
      uint32_t room[4] = {};
      size = sizeof room;
      // A refused read is entered as 0, a length no entry expects, so a failure shows up as a
      // mismatch for that property.
      answered.push_back(n.hostGetProperty(r.id, room, &size) == kSuccess ? size : 0);
    }
  });
  EXPECT_EQ(counts[0], 2u);
  EXPECT_EQ(counts[1], 1u);
  EXPECT_EQ(down[0], FourCC("dn_a"));
  EXPECT_EQ(down[1], FourCC("dn_b"));
  EXPECT_EQ(up[0], FourCC("up_u"));
  for (size_t i = 0; i < std::size(reads); ++i) EXPECT_EQ(answered[i], reads[i].answered) << "property " << reads[i].id;
}

// With both pend flags set, the fake node reports its power steps as not finished. The power-up
// then shows in isPreWarmed() at once while the state stays kReady, so the two have to be read
// separately.
TEST_F(NodeTest, PendingPowerChangesAndTheirUndo) {
  std::vector<std::string> journal;
  std::vector<uint32_t> st;
  bool pending_up = false, pending_down = false;
  RunCase([&] {
    static std::vector<std::string>* j = &journal;
    static Clients c(j);
    c.Up();
    c.node.pend_up = true;
    c.node.pend_down = true;
    st.push_back(c.node.powerEnable(&pending_up));
    st.push_back(c.node.getState());
    st.push_back(c.node.isPreWarmed());
    // The check goes by the state, which is still kReady: the call answers success, reports
    // nothing pending and does not reach the device. The single "down" in the journal comes from
    // the property write below.
    st.push_back(c.node.powerDisable(&pending_down));  // idle: nothing to switch off
    // Powering down while the power-up is still pending undoes it; the
    // power-down pending too leaves the node powered until it settles.
    st.push_back(c.node.setProperty32(P::kPreWarmed, 0));
    st.push_back(c.node.getState());
    st.push_back(c.node.isPreWarmed());
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0, kReady, 1, 0, 0, kPowered, 0}));
  EXPECT_TRUE(pending_up);
  EXPECT_FALSE(pending_down);
  EXPECT_EQ(journal, (std::vector<std::string>{"dev0 up", "dev0 down"}));
}

// Goes from idle to running and back by force, trying at each state a request that it does not
// allow. The flags start as true and the words as 9, so the expected false and 0 can only come
// from the calls.
TEST_F(NodeTest, PowerAndStreamingRequestsByState) {
  std::vector<std::string> journal;
  std::vector<uint32_t> st;
  uint32_t pre = 9, io = 9;
  bool enable_settled = true, disable_settled = true;
  RunCase([&] {
    static std::vector<std::string>* j = &journal;
    static Clients c(j);
    c.Up();
    bool p = false;
    st.push_back(c.node.startIO(&p));  // idle: not ready
    st.push_back(c.node.powerEnable(&p));
    st.push_back(c.node.getState());
    st.push_back(c.node.startIO(&p));
    st.push_back(c.node.getState());
    enable_settled = c.node.isPowerEnableSettled();
    disable_settled = c.node.isPowerDisableSettled();
    st.push_back(c.node.powerDisable(&p));  // running: busy
    st.push_back(c.node.isPoweredWithoutIO());
    // The fake node enters the step in its journal before the number is turned down, so
    // "perform:5" appears there even though the status is 0xE00002C9 and the node stays in
    // kRunning.
    st.push_back(c.node.perform(5, &p));  // no such transition
    st.push_back(c.node.getState());
    // From kRunning the reset undoes both layers in reverse order, first stopping the stream and
    // then switching the power off, which gives the "stop" and "down" that end the journal and
    // leaves the node at kReady.
    st.push_back(c.node.forceReset());
    st.push_back(c.node.getState());
    pre = c.node.isPreWarmed();
    io = c.node.isIORunning();
  });
  EXPECT_EQ(st, (std::vector<uint32_t>{0xE00002D8u, 0, kPowered, 0, kRunning, 0xE00002D5u, 0, 0xE00002C9u, kRunning, 0, kReady}));
  EXPECT_EQ(journal, (std::vector<std::string>{"dev0 up", "dev0 start", "dev0 perform:5", "dev0 stop", "dev0 down"}));
  EXPECT_EQ(pre, 0u);
  EXPECT_EQ(io, 0u);
  EXPECT_FALSE(enable_settled);
  EXPECT_FALSE(disable_settled);
  EXPECT_EQ(CountLines("cond \"AudioNodeStates::kReady != state\" fail, _startIO() ln "), 1);
  EXPECT_EQ(CountLines("cond \"AudioNodeStates::kRunning != state\" fail, _powerDisable() ln "), 1);
  EXPECT_EQ(CountLines("cond \"!(targetNodeState == kStateUndefined || targetNodeState == kStateError)\" fail, "
                       "_performStateChange() ln "),
            1);
  EXPECT_EQ(CountLines("Power enable request on node 'dev0' ignored (io running), state <runn>, iorun 1"), 1);
  EXPECT_EQ(CountLines("Power disable request on node 'dev0' ignored (io running), state <runn>, iorun 1"), 1);
}

}  // namespace
}  // namespace lumbre_test
