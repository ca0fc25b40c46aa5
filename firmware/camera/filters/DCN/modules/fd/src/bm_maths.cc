#include "camera/fd/bm_maths.h"

#include <cstring>

namespace fd {

namespace {

// --- Sort ------------------------------------------------------------------------

void Swap(uint8_t* a, uint8_t* b, uint32_t size) {
  if (a == b) return;
  if (size % 4 == 0) {
    for (uint32_t i = 0; i < size; i += 4) {
      uint32_t x, y;
      std::memcpy(&x, a + i, 4);
      std::memcpy(&y, b + i, 4);
      std::memcpy(a + i, &y, 4);
      std::memcpy(b + i, &x, 4);
    }
    return;
  }
  for (uint32_t i = 0; i < size; ++i) {
    uint8_t const t = a[i];
    a[i] = b[i];
    b[i] = t;
  }
}

// Sifts element i down within 0 .. end - 1: the greatest of it and its
// children goes up, ties going to the element, then to the left child.
void SiftDown(uint8_t* base, uint32_t i, uint32_t end, uint32_t size, BmCompare compare) {
  for (;;) {
    uint32_t greatest = i;
    uint32_t const left = 2 * i + 1, right = 2 * i + 2;
    if (left < end && compare(base + uint64_t{left} * size, base + uint64_t{greatest} * size) > 0) greatest = left;
    if (right < end && compare(base + uint64_t{right} * size, base + uint64_t{greatest} * size) > 0) greatest = right;
    if (greatest == i) return;
    Swap(base + uint64_t{i} * size, base + uint64_t{greatest} * size, size);
    i = greatest;
  }
}

// --- Assignment --------------------------------------------------------------------

constexpr float kZero = 1e-6f;
enum : uint8_t { kFree = 0, kNonZero = 1, kAssigned = 2, kCrossed = 3 };

// The caller's work area, laid out as the solver uses it.
struct Work {
  // The round block (cleared every round).
  uint32_t* rowZeros;
  uint32_t* colZeros;
  uint8_t* state;
  uint8_t* markedCols;
  uint8_t* assignedRows;
  uint8_t* markedRows;
  uint8_t* arbitrary;
  uint64_t roundBytes;
  uint8_t* round;
  // The rest.
  uint8_t* coveredCols;
  uint8_t* coveredRows;
  uint32_t* zeroCount;
  uint32_t* saved;
  uint32_t* zeroRows;
  uint32_t* position;

  Work(uint8_t* w, uint32_t n) {
    auto align = [](uint8_t*& p) { p += (4 - reinterpret_cast<uintptr_t>(p) % 4) % 4; };
    uint8_t* p = w;
    align(p);
    round = p;
    rowZeros = reinterpret_cast<uint32_t*>(p), p += 4ull * n;
    colZeros = reinterpret_cast<uint32_t*>(p), p += 4ull * n;
    state = p, p += uint64_t{n} * n;
    markedCols = p, p += n;
    assignedRows = p, p += n;
    markedRows = p, p += n;
    arbitrary = p, p += n;
    roundBytes = static_cast<uint64_t>(p - round);
    coveredCols = p, p += n;
    coveredRows = p, p += n;
    align(p);
    zeroCount = reinterpret_cast<uint32_t*>(p), p += 4ull * n;
    saved = reinterpret_cast<uint32_t*>(p), p += 4ull * n;
    zeroRows = reinterpret_cast<uint32_t*>(p), p += 4ull * n * n;
    position = reinterpret_cast<uint32_t*>(p);
  }
};

class Solver {
 public:
  Solver(float* cost, uint32_t n, uint8_t* work, uint32_t* assignment)
      : c_(cost), n_(n), w_(work, n), a_(assignment) {}

  void Run(uint32_t* probes) {
    Reduce();
    // Each round either finds n lines or makes a new zero; the bound only
    // guards against values that never settle.
    uint64_t const maxRounds = 4ull * n_ * n_ + 16;
    for (uint64_t round = 0; round < maxRounds; ++round) {
      Assign();
      if (Cover() == n_) {
        for (uint32_t c = 0; c < n_; ++c)
          if (w_.arbitrary[c] && a_[c] != n_) w_.assignedRows[a_[c]] = 0, a_[c] = n_;
        break;
      }
      if (!Shift()) break;
    }
    Complete(probes);
  }

 private:
  float& At(uint32_t r, uint32_t c) { return c_[uint64_t{r} * n_ + c]; }
  uint8_t& State(uint32_t r, uint32_t c) { return w_.state[uint64_t{r} * n_ + c]; }
  bool Zero(uint32_t r, uint32_t c) { return At(r, c) <= kZero; }

  void Reduce() {
    for (uint32_t c = 0; c < n_; ++c) {
      float m = At(0, c);
      for (uint32_t r = 1; r < n_; ++r) m = At(r, c) < m ? At(r, c) : m;
      if (m > 0)
        for (uint32_t r = 0; r < n_; ++r) At(r, c) -= m;
    }
    for (uint32_t r = 0; r < n_; ++r) {
      float m = At(r, 0);
      for (uint32_t c = 1; c < n_; ++c) m = At(r, c) < m ? At(r, c) : m;
      if (m > 0)
        for (uint32_t c = 0; c < n_; ++c) At(r, c) -= m;
    }
  }

  void Leave(uint32_t r, uint32_t c, uint8_t state) {
    State(r, c) = state;
    w_.rowZeros[r]--;
    w_.colZeros[c]--;
  }
  void Take(uint32_t r, uint32_t c) {
    Leave(r, c, kAssigned);
    a_[c] = r;
    w_.assignedRows[r] = 1;
  }
  void CrossColumn(uint32_t c) {
    for (uint32_t r = 0; r < n_; ++r)
      if (State(r, c) == kFree) Leave(r, c, kCrossed);
  }
  void CrossRow(uint32_t r) {
    for (uint32_t c = 0; c < n_; ++c)
      if (State(r, c) == kFree) Leave(r, c, kCrossed);
  }
  uint32_t FirstFree(uint32_t r) {
    for (uint32_t c = 0; c < n_; ++c)
      if (State(r, c) == kFree) return c;
    return n_;
  }

  void Assign() {
    std::memset(w_.round, 0, w_.roundBytes);
    for (uint32_t c = 0; c < n_; ++c) a_[c] = n_;
    for (uint32_t r = 0; r < n_; ++r)
      for (uint32_t c = 0; c < n_; ++c) {
        bool const zero = Zero(r, c);
        State(r, c) = zero ? kFree : kNonZero;
        w_.rowZeros[r] += zero;
        w_.colZeros[c] += zero;
      }
    for (bool any = true; any;) {
      any = false;
      for (uint32_t r = 0; r < n_; ++r) {
        if (w_.rowZeros[r] != 1) continue;
        uint32_t const c = FirstFree(r);
        Take(r, c);
        CrossColumn(c);
        any = true;
      }
      for (uint32_t c = 0; c < n_; ++c) {
        if (w_.colZeros[c] != 1) continue;
        uint32_t r = 0;
        while (State(r, c) != kFree) ++r;
        Take(r, c);
        CrossRow(r);
        any = true;
      }
    }
    for (uint32_t r = 0; r < n_; ++r) {
      if (w_.rowZeros[r] == 0) continue;
      uint32_t const c = FirstFree(r);
      Take(r, c);
      w_.arbitrary[c] = 1;
      CrossColumn(c);
      CrossRow(r);
    }
  }

  // Marks rows and columns; the number of lines.
  uint32_t Cover() {
    for (uint32_t r = 0; r < n_; ++r) w_.markedRows[r] = !w_.assignedRows[r];
    for (bool changed = true; changed;) {
      changed = false;
      for (uint32_t r = 0; r < n_; ++r) {
        if (!w_.markedRows[r]) continue;
        for (uint32_t c = 0; c < n_; ++c) {
          if (State(r, c) == kNonZero || w_.markedCols[c]) continue;
          w_.markedCols[c] = 1;
          changed = true;
          if (a_[c] != n_ && !w_.markedRows[a_[c]]) w_.markedRows[a_[c]] = 1;
        }
      }
    }
    uint32_t lines = 0;
    for (uint32_t i = 0; i < n_; ++i) {
      w_.coveredRows[i] = !w_.markedRows[i];
      w_.coveredCols[i] = w_.markedCols[i];
      lines += w_.coveredRows[i] + w_.coveredCols[i];
    }
    return lines;
  }

  // Moves the least uncovered value; false when there is none.
  bool Shift() {
    bool found = false;
    float m = 0;
    for (uint32_t r = 0; r < n_; ++r)
      for (uint32_t c = 0; c < n_; ++c) {
        if (w_.coveredRows[r] || w_.coveredCols[c] || At(r, c) <= kZero) continue;
        if (!found || At(r, c) < m) m = At(r, c), found = true;
      }
    if (!found) return false;
    for (uint32_t r = 0; r < n_; ++r)
      for (uint32_t c = 0; c < n_; ++c) {
        if (!w_.coveredRows[r] && !w_.coveredCols[c]) {
          float const v = At(r, c) - m;
          At(r, c) = v > 0 ? v : 0;
        } else if (w_.coveredRows[r] && w_.coveredCols[c]) {
          At(r, c) += m;
        }
      }
    return true;
  }

  // Pairs the columns left without a row by a search over the zero cells.
  void Complete(uint32_t* probes) {
    bool complete = true;
    for (uint32_t c = 0; c < n_; ++c) complete = complete && a_[c] != n_;
    if (complete) return;
    uint8_t* const used = w_.assignedRows;
    std::memset(used, 0, n_);
    for (uint32_t c = 0; c < n_; ++c) {
      w_.saved[c] = a_[c];
      if (a_[c] != n_) used[a_[c]] = 1;
      w_.zeroCount[c] = 0;
      w_.position[c] = 0;
      for (uint32_t r = 0; r < n_; ++r)
        if (Zero(r, c)) w_.zeroRows[uint64_t{c} * n_ + w_.zeroCount[c]++] = r;
    }
    uint32_t tried = 0;
    // The search goes column by column over the columns without a row.
    int64_t c = 0;
    uint64_t const limit = 1ull << 24;
    while (c >= 0 && c < static_cast<int64_t>(n_) && tried < limit) {
      if (w_.saved[c] != n_) {
        ++c;
        continue;
      }
      bool placed = false;
      while (w_.position[c] < w_.zeroCount[c]) {
        uint32_t const r = w_.zeroRows[uint64_t(c) * n_ + w_.position[c]++];
        ++tried;
        if (used[r]) continue;
        used[r] = 1;
        a_[c] = r;
        placed = true;
        break;
      }
      if (placed) {
        ++c;
        continue;
      }
      // Back to the latest earlier searched column, which takes its next row.
      w_.position[c] = 0;
      do --c;
      while (c >= 0 && w_.saved[c] != n_);
      if (c >= 0) used[a_[c]] = 0, a_[c] = n_;
    }
    if (probes) *probes = tried;
  }

  float* c_;
  uint32_t n_;
  Work w_;
  uint32_t* a_;
};

}  // namespace

int32_t bmHeapsort(void* base, uint32_t count, uint32_t size, BmCompare compare) {
  if (size == 0) return -1;
  auto* b = static_cast<uint8_t*>(base);
  if (count < 2) return 0;
  if (count < 7) {
    for (uint32_t i = 1; i < count; ++i)
      for (uint32_t j = i; j > 0 && compare(b + uint64_t{j - 1} * size, b + uint64_t{j} * size) > 0; --j)
        Swap(b + uint64_t{j - 1} * size, b + uint64_t{j} * size, size);
    return 0;
  }
  for (int64_t i = (int64_t{count} - 2) / 2; i >= 0; --i) SiftDown(b, static_cast<uint32_t>(i), count, size, compare);
  for (uint32_t k = count - 1; k >= 1; --k) {
    Swap(b, b + uint64_t{k} * size, size);
    SiftDown(b, 0, k, size, compare);
  }
  return 0;
}

void bmMunkres(float* cost, uint32_t n, uint8_t* work, uint32_t, uint32_t* assignment, uint32_t, uint32_t* probes) {
  if (n == 0 || !assignment) return;
  if (n == 1 || !work) {
    assignment[0] = 0;
    return;
  }
  Solver(cost, n, work, assignment).Run(probes);
}

}  // namespace fd
