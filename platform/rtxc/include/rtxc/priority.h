// Task priority order of the RTXC kernel: a smaller number is more urgent.
// (The camera's numbers rely on it: channel managers 30, the terminator 34,
// the controller 56, MAIN 64, per-channel workers 110.) Every comparison of
// two priorities goes through this header.
#pragma once

namespace rtxc {

constexpr bool MoreUrgent(int a, int b) { return a < b; }
// The idle task (the boot context) is less urgent than every other task.
constexpr int kIdlePriority = 0x7FFFFFFF;

}  // namespace rtxc
