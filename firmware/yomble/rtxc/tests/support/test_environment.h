// An environment a test fills in: its board id and boot arguments, which
// the parts under test read through CEnvironment::instance (the last one
// made). Arguments past `count` read as missing.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "yomble/rtxc/environment.h"

namespace yomble::testing {

class TestEnvironment : public CEnvironment {
 public:
  using Arg = std::pair<unsigned long, uint32_t>;  // index, value
  explicit TestEnvironment(std::initializer_list<Arg> args = {}, uint32_t board = 0, unsigned long count = 19)
      : CEnvironment("Env", false, count, 0, nullptr, false) {
    boardId = board;
    for (Arg const& a : args)
      if (bootArgs && a.first < count) bootArgs[a.first] = a.second;
  }
};

}  // namespace yomble::testing
