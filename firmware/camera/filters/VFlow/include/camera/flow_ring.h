// A fixed ring of at most N entries, oldest first, for the flows' and the
// sink's queues (no heap).
#pragma once

template <typename T, unsigned N>
class CFlowRing {
 public:
  bool Push(T const& v) {
    if (count == N) return false;
    items[(head + count++) % N] = v;
    return true;
  }
  bool Pop(T* out) {
    if (!count) return false;
    if (out) *out = items[head];
    head = (head + 1) % N;
    --count;
    return true;
  }
  T& At(unsigned i) { return items[(head + i) % N]; }
  T const& At(unsigned i) const { return items[(head + i) % N]; }
  void RemoveAt(unsigned i) {
    for (unsigned k = i; k + 1 < count; ++k) At(k) = At(k + 1);
    --count;
  }
  unsigned Size() const { return count; }
  bool Empty() const { return count == 0; }
  bool Full() const { return count == N; }
  static constexpr unsigned Capacity() { return N; }

 private:
  T items[N] = {};
  unsigned head = 0, count = 0;
};

