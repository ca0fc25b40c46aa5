// Buffer maths shared by the detection stages: an in-place generic sort and
// a square assignment solver, both working only in memory the caller gives.
#pragma once

#include <cstdint>

namespace fd {

// compare(a, b) > 0 means a belongs after b.
using BmCompare = int (*)(void const* a, void const* b);

// Sorts `count` elements of `elementSize` bytes in place: insertion sort
// (stable) below 7 elements, heap sort (not stable) from 7. 0, or -1 for
// an element size of 0 (nothing touched).
int32_t bmHeapsort(void* base, uint32_t count, uint32_t elementSize, BmCompare compare);

// Bytes of the assignment solver's work area for an n x n problem.
constexpr uint64_t BmMunkresWorkSize(uint32_t n) { return 5ull * n * n + 26ull * n + 18; }

// Pairs the rows and columns of the n x n row-major `cost` (changed in
// place) so that the sum of the chosen costs is least: assignment[c] is
// the row given to column c (n: none). `workSize` and `assignmentSize` are
// not read; the work area must hold BmMunkresWorkSize(n) bytes. When the
// final search over the zero cells ran, *probes (if given) gets the rows
// it tried.
void bmMunkres(float* cost, uint32_t n, uint8_t* work, uint32_t workSize, uint32_t* assignment,
               uint32_t assignmentSize, uint32_t* probes);

}  // namespace fd
