// The stack the kernel's task table holds for the task of a named object,
// as the task pool lists it (0 when no task of that name is listed).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <sstream>
#include <string>

#include "yomble/rtxc/task_pool.h"

namespace aetest {

inline std::string& TaskList() {
  static std::string list;
  return list;
}

inline int TaskListLine(char const* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  TaskList() += line;
  return n;
}

// A listed task: "... | <stack base> <size> <most used> | <name>".
inline unsigned long TaskStack(char const* name) {
  if (!CTaskPool::instance) return 0;
  TaskList().clear();
  CTaskPool::instance->List(&TaskListLine, nullptr, false);
  std::istringstream lines(TaskList());
  std::string line;
  while (std::getline(lines, line)) {
    size_t const last = line.rfind("| ");
    if (last == std::string::npos || last == 0 || line.substr(last + 2) != name) continue;
    size_t const before = line.rfind('|', last - 1);
    if (before == std::string::npos) continue;
    std::istringstream fields(line.substr(before + 1, last - before - 1));
    std::string base;
    unsigned long size = 0;
    fields >> base >> std::hex >> size;
    return size;
  }
  return 0;
}

}  // namespace aetest
