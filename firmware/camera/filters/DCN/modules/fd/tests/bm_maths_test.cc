// The shared sort and the assignment solver: their edge cases as tables,
// and the solver against every pairing of small matrices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "camera/fd/bm_maths.h"
#include "fd_fixture.h"

namespace {

using namespace fd;

struct Item {
  int32_t key;
  int32_t tag;  // arrival order
};
int ByKey(void const* a, void const* b) {
  return static_cast<Item const*>(a)->key - static_cast<Item const*>(b)->key;
}
struct Odd {
  uint8_t bytes[3];
};
int ByFirst(void const* a, void const* b) {
  return static_cast<Odd const*>(a)->bytes[0] - static_cast<Odd const*>(b)->bytes[0];
}

TEST(FdBmMaths, HeapsortSortsAndKeepsEqualsInOrderBelowSeven) {
  struct Case {
    std::vector<int32_t> keys;
    bool stable;  // equal keys keep their arrival order
  } const cases[] = {
      {{}, true},
      {{5}, true},
      {{2, 1}, true},
      {{3, 1, 3, 1, 2, 1}, true},          // six: insertion sort
      {{3, 1, 3, 1, 2, 1, 0}, false},      // seven: heap sort
      {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0, -1}, false},
      {{4, 4, 4, 4, 4, 4, 4, 4}, false},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9}, false},
      {{1, 2, 3, 0, 5, 6, 7, 9}, false},   // eight: the heap starts from element 3
  };
  for (Case const& c : cases) {
    std::vector<Item> items;
    for (size_t i = 0; i < c.keys.size(); ++i) items.push_back({c.keys[i], static_cast<int32_t>(i)});
    ASSERT_EQ(bmHeapsort(items.data(), static_cast<uint32_t>(items.size()), sizeof(Item), ByKey), 0);
    std::vector<int32_t> sorted = c.keys;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < items.size(); ++i) {
      EXPECT_EQ(items[i].key, sorted[i]) << c.keys.size() << " at " << i;
      if (c.stable && i > 0 && items[i].key == items[i - 1].key) {
        EXPECT_LT(items[i - 1].tag, items[i].tag);
      }
    }
  }
  // Seven equal keys under heap sort do not keep their order.
  std::vector<Item> seven;
  for (int32_t i = 0; i < 7; ++i) seven.push_back({1, i});
  bmHeapsort(seven.data(), 7, sizeof(Item), ByKey);
  bool inOrder = true;
  for (int32_t i = 0; i < 7; ++i) inOrder = inOrder && seven[i].tag == i;
  EXPECT_FALSE(inOrder);
  // Elements of 3 bytes are swapped byte by byte.
  Odd odd[8];
  for (int i = 0; i < 8; ++i) odd[i] = {{static_cast<uint8_t>(80 - i * 10), static_cast<uint8_t>(i), 0xEE}};
  bmHeapsort(odd, 8, sizeof(Odd), ByFirst);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(odd[i].bytes[0], 10 + i * 10);
    EXPECT_EQ(odd[i].bytes[1], 7 - i);
    EXPECT_EQ(odd[i].bytes[2], 0xEE);
  }
  // An element size of 0 is refused and nothing moves.
  Item two[2] = {{2, 0}, {1, 1}};
  EXPECT_EQ(bmHeapsort(two, 2, 0, ByKey), -1);
  EXPECT_EQ(two[0].key, 2);
}

struct Solved {
  std::vector<uint32_t> assignment;
  uint32_t probes;
  std::vector<float> cost;  // as the solver left it
};
Solved Solve(std::vector<float> cost, uint32_t n) {
  std::vector<uint8_t> work(BmMunkresWorkSize(n) + 3);
  Solved s{std::vector<uint32_t>(n, 0xDEAD), 0xFFFFFFFF, {}};
  // Deliberately misaligned work area: the solver aligns its arrays itself.
  bmMunkres(cost.data(), n, work.data() + 1, 0, s.assignment.data(), 0, &s.probes);
  s.cost = cost;
  return s;
}

double Best(std::vector<float> const& cost, uint32_t n) {
  std::vector<uint32_t> p(n);
  std::iota(p.begin(), p.end(), 0u);
  double best = 1e300;
  do {
    double sum = 0;
    for (uint32_t c = 0; c < n; ++c) sum += cost[uint64_t{p[c]} * n + c];
    best = std::min(best, sum);
  } while (std::next_permutation(p.begin(), p.end()));
  return best;
}

TEST(FdBmMaths, AssignmentEdgeCases) {
  // A diagonal of zeros: the identity, in one round (nothing subtracted,
  // no final search).
  std::vector<float> const diag = {0, 5, 6, 7, 0, 8, 9, 1, 0};
  Solved d = Solve(diag, 3);
  EXPECT_EQ(d.assignment, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_EQ(d.cost, diag);
  EXPECT_EQ(d.probes, 0xFFFFFFFFu);
  // 2 x 2 zeros: the arbitrary choice is undone by the cover test and the
  // search pairs 0 with 0 and 1 with 1 after three rows tried.
  Solved z = Solve({0, 0, 0, 0}, 2);
  EXPECT_EQ(z.assignment, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(z.probes, 3u);
  // Cells of 0.0002 and 0.0006 are not zeros (only up to 1e-6 is): one zero
  // per row and column, assigned at once without the search.
  Solved small = Solve({0, 0.0006f, 0.0002f, 0}, 2);
  EXPECT_EQ(small.assignment, (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(small.probes, 0xFFFFFFFFu);
  // The reduction takes each column's least value, then each row's, only
  // where it is above 0: the matrix is left reduced, a negative cell stays.
  struct Reduced {
    uint32_t n;
    std::vector<float> cost, left;
    std::vector<uint32_t> assignment;
    uint32_t probes;
  } const reduced[] = {
      {2, {0.5f, 3, 2, 4}, {0, 0, 0.5f, 0}, {0, 1}, 0xFFFFFFFFu},
      {2, {-1, 2, 3, 4}, {-1, 0, 1, 0}, {0, 1}, 0xFFFFFFFFu},
      {3, {1, 3, 3, 2, 2, 2, 1, 3, 1}, {0, 1, 2, 1, 0, 1, 0, 1, 0}, {0, 1, 2}, 0xFFFFFFFFu},
      {4,
       {0.5f, 1.5f, 0.5f, 1, 0.5f, 0.5f, 0.5f, 1, 4, 3, 1, 4, 0.5f, 0.5f, 2, 3},
       {0, 1, 0, 0, 0, 0, 0, 0, 3, 2, 0, 2.5f, 0, 0, 1.5f, 2},
       {0, 3, 2, 1},
       7},
  };
  for (Reduced const& r : reduced) {
    Solved s = Solve(r.cost, r.n);
    EXPECT_EQ(s.cost, r.left) << "n " << r.n;
    EXPECT_EQ(s.assignment, r.assignment) << "n " << r.n;
    EXPECT_EQ(s.probes, r.probes) << "n " << r.n;
  }
  // One element; no work area.
  std::vector<float> one = {4};
  uint32_t a1 = 7;
  bmMunkres(one.data(), 1, nullptr, 0, &a1, 0, nullptr);
  EXPECT_EQ(a1, 0u);
  std::vector<float> nine(9, 1.0f);
  uint32_t a3[3] = {7, 7, 7};
  bmMunkres(nine.data(), 3, nullptr, 0, a3, 0, nullptr);
  EXPECT_EQ(a3[0], 0u);
  EXPECT_EQ(a3[1], 7u);
}

TEST(FdBmMaths, AssignmentFindsTheLeastSum) {
  struct Case {
    uint32_t n;
    std::vector<float> cost;
  };
  std::vector<Case> cases = {
      {2, {1, 2, 3, 4}},
      {3, {4, 1, 3, 2, 0, 5, 3, 2, 2}},
      {3, {1, 1, 1, 1, 1, 1, 1, 1, 1}},
      {4, {9, 2, 7, 8, 6, 4, 3, 7, 5, 8, 1, 8, 7, 6, 9, 4}},
      {4, {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0}},
  };
  fdtest::Random rnd(77);
  for (uint32_t n : {3u, 4u, 5u, 6u, 7u})
    for (int k = 0; k < 6; ++k) {
      Case c{n, {}};
      for (uint32_t i = 0; i < n * n; ++i) c.cost.push_back(std::round((rnd.Next() + 1.0f) * 5.0f));
      cases.push_back(c);
    }
  for (Case const& c : cases) {
    Solved s = Solve(c.cost, c.n);
    std::vector<uint8_t> rowUsed(c.n, 0);
    double sum = 0;
    for (uint32_t col = 0; col < c.n; ++col) {
      ASSERT_LT(s.assignment[col], c.n) << "column " << col << " without a row, n " << c.n;
      EXPECT_FALSE(rowUsed[s.assignment[col]]) << "row given twice";
      rowUsed[s.assignment[col]] = 1;
      sum += c.cost[uint64_t{s.assignment[col]} * c.n + col];
    }
    EXPECT_DOUBLE_EQ(sum, Best(c.cost, c.n)) << "n " << c.n;
  }
}

}  // namespace
