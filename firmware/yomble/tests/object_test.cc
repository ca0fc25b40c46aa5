/*
 * Exercises the object tree through its public calls: creation under a parent, lookup, walks,
 * printed information and deletion. The tests share one fixture, which notes the framework heap's
 * allocation before a test and afterwards expects the same figure and no base node. A test
 * therefore has to delete each top-level object it makes, while the children go with their parent.
 * Printed text is gathered by passing Collect as the outputter and reading Captured, and
 * destruction order is read from gDestroyed.
 */
#include "yomble/object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bsp/heap.h"
#include "capture.h"

namespace {

using yomble::testing::Captured;
using yomble::testing::Clear;
using yomble::testing::Collect;

// Records the order in which objects are destroyed.
std::vector<std::string> gDestroyed;
class Probe : public CObject {
 public:
  Probe(char const* name, CObject* parent) : CObject(name, parent) {}
  // The body runs before the base class destructor, so the name is still readable and is recorded
  // ahead of the children that the base then deletes.
  ~Probe() override { gDestroyed.push_back(Name()); }
};

class YombleObject : public ::testing::Test {
 protected:
  void SetUp() override {
    gDestroyed.clear();
    Clear();
    // Taken before the test makes anything, so TearDown compares against what was already
    // allocated rather than against zero.
    allocated_ = heap_space_allocated();
  }
  void TearDown() override {
    EXPECT_EQ(CObjectTree::base, nullptr) << "a test left objects behind";
    EXPECT_EQ(heap_space_allocated(), allocated_) << "framework heap leak";
  }
  size_t allocated_;
};

// A name of 40 characters is stored as its first 31, one of exactly 31 is kept whole, and an empty
// name is allowed. A new object without a parent starts at debug level 20.
TEST_F(YombleObject, NamesAreCutAt31Characters) {
  struct Case {
    std::string name, stored;
  } cases[] = {{"A", "A"}, {std::string(31, 'x'), std::string(31, 'x')}, {std::string(40, 'y'), std::string(31, 'y')},
               {"", ""}};
  for (auto const& c : cases) {
    auto* o = new CObject(c.name.c_str(), nullptr);
    EXPECT_EQ(o->Name(), c.stored);
    EXPECT_EQ(o->DbgLevelGet(), 20);
    delete o;
  }
}

TEST_F(YombleObject, ChildrenAreNewestFirst) {
  auto* p = new CObject("P", nullptr);
  auto* a = new CObject("A", p);
  auto* b = new CObject("B", p);
  auto* c = new CObject("C", p);
  EXPECT_EQ(p->ChildTot(), 3);
  // Index 0 is the newest child, so c, b, a answer to 0, 1, 2. Index 3 equals the child count and
  // -1 lies below the range; both give null.
  struct Case {
    int index;
    CObject* child;
  } cases[] = {{0, c}, {1, b}, {2, a}, {3, nullptr}, {-1, nullptr}};
  for (auto cs : cases) EXPECT_EQ(p->Child(cs.index), cs.child) << cs.index;
  EXPECT_EQ(a->Parent(), p);
  EXPECT_EQ(p->Parent(), nullptr);
  // Deletes a, b and c as well; deleting them separately afterwards would free them twice.
  delete p;
}

// An object's own destructor body runs first; its node then deletes the
// children, newest first, each with its whole subtree.
TEST_F(YombleObject, DeletionTakesTheSubtreeAndUnlinksOnce) {
  auto* top = new Probe("top", nullptr);
  auto* mid = new Probe("mid", top);
  auto* leaf1 = new Probe("leaf1", mid);
  new Probe("leaf11", leaf1);
  new Probe("leaf2", mid);
  auto* other = new Probe("other", top);
  EXPECT_EQ(top->ChildTot(), 2);
  delete mid;
  // leaf2 was made after leaf1 and goes first; leaf11 follows its parent leaf1.
  EXPECT_EQ(gDestroyed, (std::vector<std::string>{"mid", "leaf2", "leaf1", "leaf11"}));
  EXPECT_EQ(top->ChildTot(), 1);
  EXPECT_EQ(top->Child(0), other);
  // Emptied so that the last check would show a second destruction of mid or its descendants when
  // top goes.
  gDestroyed.clear();
  delete top;
  EXPECT_EQ(gDestroyed, (std::vector<std::string>{"top", "other"}));
}

TEST_F(YombleObject, BaseNodeGoesWithTheLastTopLevelObjectAndComesBack) {
  auto* a = new CObject("a", nullptr);
  auto* b = new CObject("b", nullptr);
  CObjectTree* base = CObjectTree::base;
  // An assertion that ends the test, because the next line dereferences base.
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(base->ChildCount(), 2u);
  delete a;
  EXPECT_EQ(CObjectTree::base, base);
  delete b;
  EXPECT_EQ(CObjectTree::base, nullptr);
  auto* c = new CObject("c", nullptr);
  EXPECT_NE(CObjectTree::base, nullptr);
  delete c;
}

TEST_F(YombleObject, BaseNodeIsDeletedUnderTheTreeLock) {
  // Static, so that the lambdas can reach both variables without a capture.
  static int depth;
  static CObjectTree* baseAtLastUnlock;
  depth = 0;
  CObjectTree::Initialize([](void*) { ++depth; },
                          [](void*) {
                            // Locks may nest, so base is sampled only when the outermost one is
                            // released.
                            if (--depth == 0) baseAtLastUnlock = CObjectTree::base;
                          },
                          nullptr);
  auto* a = new CObject("a", nullptr);
  new CObject("a1", a);
  // A marker that is neither null nor a real node: a null seen afterwards must have been stored by
  // an unlock during the delete.
  baseAtLastUnlock = reinterpret_cast<CObjectTree*>(1);
  delete a;
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(baseAtLastUnlock, nullptr) << "the base node outlived the lock";
  // Removes the hooks, so that later tests do not run these lambdas.
  CObjectTree::Initialize(nullptr, nullptr, nullptr);
  delete new CObject("x", nullptr);  // drops the base Initialize created again
}

TEST_F(YombleObject, GetByNameSearchesPreOrderNewestFirst) {
  auto* r = new CObject("R", nullptr);
  auto* first = new CObject("dup", r);
  auto* x = new CObject("X", r);
  auto* nested = new CObject("dup", x);
  auto* deep = new CObject("deep", nested);
  EXPECT_EQ(CObject::GetByName("dup"), nested);  // X is newer than the first "dup"
  EXPECT_EQ(CObject::GetByName("deep"), deep);
  EXPECT_EQ(CObject::GetByName("R"), r);
  EXPECT_EQ(CObject::GetByName("none"), nullptr);
  EXPECT_EQ(CObject::GetByName(nullptr), nullptr);
  // Takes nested and deep along with x, which leaves first as the only "dup".
  delete x;
  EXPECT_EQ(CObject::GetByName("dup"), first);
  delete r;
  // A node comes before its descendants, and the newest top-level object
  // before older ones.
  auto* older = new CObject("twin", nullptr);
  auto* newer = new CObject("twin", nullptr);
  auto* inner = new CObject("twin", newer);
  // Three objects share the name: inner loses because it lies below newer, and older because it
  // was created earlier.
  EXPECT_EQ(CObject::GetByName("twin"), newer);
  delete newer;
  EXPECT_EQ(CObject::GetByName("twin"), older);
  // The newest object of that name, yet older is still found, since being an ancestor outranks
  // age.
  auto* below = new CObject("twin", older);
  EXPECT_EQ(CObject::GetByName("twin"), older);
  (void)inner;
  (void)below;
  delete older;
}

TEST_F(YombleObject, InfoRecursiveIsPreOrderNewestChildFirst) {
  auto* p = new CObject("P", nullptr);
  auto* a = new CObject("A", p);
  new CObject("A1", a);
  new CObject("A2", a);
  auto* b = new CObject("B", p);
  new CObject("B1", b);
  new CObject("other", nullptr);  // not below P
  p->InfoRecursive(Collect);
  const std::string text = Captured();
  std::string order;
  // Rebuilds the visiting order from the printed text. The name starts 8 characters after the
  // match, the length of "OBJECT: ", and ends at the first space or newline, so "OBJECT: B child
  // of P" adds "B,".
  for (size_t at = text.find("OBJECT: "); at != std::string::npos; at = text.find("OBJECT: ", at + 1))
    order += text.substr(at + 8, text.find_first_of(" \n", at + 8) - at - 8) + ",";
  EXPECT_EQ(order, "P,B,B1,A,A2,A1,") << text;
  delete p;
  // No pointer to this object was kept, so it is looked up by name; left alive, it would fail
  // TearDown.
  delete CObject::GetByName("other");
}

// The walk visits every object below a node, depth first, each before its
// descendants and children newest first, never the node's own object; a
// node without children calls nothing.
TEST_F(YombleObject, RecursiveWalkVisitsEveryObjectBelowTheNode) {
  auto* p = new CObject("P", nullptr);
  auto* a = new CObject("A", p);
  new CObject("A1", a);
  auto* a2 = new CObject("A2", a);
  auto* b = new CObject("B", p);
  new CObject("B1", b);
  new CObject("other", nullptr);  // not below P
  struct Case {
    CObject* from;
    char const* visited;
  } const cases[] = {{p, "B,B1,A,A2,A1,"}, {a, "A2,A1,"}, {a2, ""}};
  for (Case const& c : cases) {
    std::string order;
    // The walk passes its last argument through to the callback, which appends to order there
    // because a lambda with a capture would not convert to a function pointer.
    CObject::RecursiveWalk(
        c.from->Tree(), [](CObject* o, void* arg) { *static_cast<std::string*>(arg) += std::string(o->Name()) + ","; },
        &order);
    EXPECT_EQ(order, c.visited) << c.from->Name();
  }
  delete p;
  delete CObject::GetByName("other");
}

TEST_F(YombleObject, IsObjectOnlyForLiveObjectsOfTheTree) {
  auto* o = new CObject("o", nullptr);
  auto* child = new CObject("child", o);
  // Carries the magic word in several places, including where an object would hold it, so matching
  // that word alone is not enough to be accepted.
  uint32_t looksLikeOne[16] = {0, 0, CObject::kMagic, CObject::kMagic, CObject::kMagic, CObject::kMagic};
  struct Case {
    void const* handle;
    bool result;
  } cases[] = {{nullptr, false},
               {o, true},
               {child, true},
               {looksLikeOne, false},
               {reinterpret_cast<void const*>(uintptr_t{0x10}), false},
               {reinterpret_cast<void const*>(~uintptr_t{0}), false}};
  for (auto c : cases) EXPECT_EQ(CObject::IsObject(c.handle), c.result) << c.handle;
  // A live object holds the magic word right after its debug level (after
  // the table pointer and the 32-bit level), where a memory dump finds it.
  uint32_t word = 0;
  // With 8-byte pointers the offset is 8 + 4 = 12. memcpy reads the word without an aliasing
  // problem.
  std::memcpy(&word, reinterpret_cast<char const*>(child) + sizeof(void*) + sizeof(int32_t), sizeof word);
  EXPECT_EQ(word, 0x08042006u);
  delete child;
  EXPECT_FALSE(CObject::IsObject(child));
  delete o;
  EXPECT_FALSE(CObject::IsObject(o));
}

TEST_F(YombleObject, DbgRecursiveSetReachesTheWholeSubtree) {
  auto* r = new CObject("r", nullptr);
  auto* a = new CObject("a", r);
  auto* b = new CObject("b", a);
  auto* other = new CObject("other", nullptr);
  // The call returns 20, the level r had before, not the 5 being set.
  EXPECT_EQ(r->DbgRecursiveSet(5), 20);
  for (CObject* o : {r, a, b}) EXPECT_EQ(o->DbgLevelGet(), 5) << o->Name();
  EXPECT_EQ(other->DbgLevelGet(), 20);
  delete r;
  delete other;
}

TEST_F(YombleObject, InfoTexts) {
  auto* p = new CObject("parent", nullptr);
  auto* c = new CObject("kid", p);
  p->Info(Collect);
  // rfind with position 0 can match only at the start, so this is a prefix test. It stops before
  // the address, which differs from run to run.
  EXPECT_EQ(Captured().rfind("OBJECT: parent\n  this = ", 0), 0u) << Captured();
  EXPECT_NE(Captured().find(", children = 1, debug level = 20\n"), std::string::npos);
  Clear();
  c->Info(Collect);
  EXPECT_EQ(Captured().rfind("OBJECT: kid child of parent\n", 0), 0u) << Captured();
  Clear();
  p->InfoRecursive(Collect);
  EXPECT_NE(Captured().find("OBJECT: parent\n"), std::string::npos);
  EXPECT_NE(Captured().find("OBJECT: kid child of parent\n"), std::string::npos);
  Clear();
  p->Info(nullptr);  // the default outputter, here none: nothing printed
  EXPECT_EQ(Captured(), "");
  delete p;
}

TEST_F(YombleObject, NameAppend) {
  auto* o = new CObject("Owner", nullptr);
  // Room for 31 characters and the terminator, the same limit as for object names.
  char out[32];
  EXPECT_STREQ(o->NameAppend(out, "FSM"), "OwnerFSM");
  // Numbers are padded to two digits, and the argument order decides whether the number follows
  // the suffix or precedes it.
  EXPECT_STREQ(o->NameAppend(out, "Task", 3), "OwnerTask03");
  EXPECT_STREQ(o->NameAppend(out, 7, "X"), "Owner07X");
  // "Owner" takes 5 of the 31 characters, so 26 of the suffix remain.
  EXPECT_STREQ(o->NameAppend(out, "0123456789012345678901234567890"), "Owner01234567890123456789012345");
  delete o;
}

TEST_F(YombleObject, StringDelimiter) {
  // Each line is 79 characters wide: "- Tasks " uses 8 and leaves 71 dashes. An empty title still
  // prints its lead-in, unlike a null one.
  struct Case {
    char const* title;
    std::string line;
  } cases[] = {
      {nullptr, std::string(79, '-')},
      {"Tasks", "- Tasks " + std::string(79 - 8, '-')},
      {"", "-  " + std::string(79 - 3, '-')},
  };
  for (auto const& c : cases) {
    Clear();
    int n = CObject::StringDelimiter(Collect, c.title);
    EXPECT_EQ(Captured(), "\n" + c.line + "\n\n");
    // One leading newline, 79 characters and two trailing newlines make 82.
    EXPECT_EQ(n, 82);
  }
  // The "- " lead-in leaves 77 places, so a title of 100 is cut there, with no closing space or
  // dashes.
  std::string longTitle(100, 't');
  Clear();
  CObject::StringDelimiter(Collect, longTitle.c_str());
  EXPECT_EQ(Captured(), "\n- " + std::string(77, 't') + "\n\n");  // the title fills the line
  EXPECT_EQ(CObject::StringDelimiter(nullptr, "x"), 0);
}

TEST_F(YombleObject, RootIsOneObjectNamedROOT) {
  CRoot* r = CRoot::Instance();
  EXPECT_STREQ(r->Name(), "ROOT");
  EXPECT_EQ(CRoot::Instance(), r);
  delete r;
  // Deletion also clears the static pointer instead of leaving it on the freed object.
  EXPECT_EQ(CRoot::instance, nullptr);
}

}  // namespace
