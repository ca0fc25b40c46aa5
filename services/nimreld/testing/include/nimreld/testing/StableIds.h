// Host pointers in log lines, shown as stable ids.
//
// The pointer service's log lines name objects by their address, as its
// log format has it ("<KelbRYXClientController: 0x5604be0c85f0>"). A
// transcript printed from them would differ from run to run; the tools
// that print one pass each line through StableIds, which shows every
// address as "#N", numbered in order of first appearance. Only hex numbers
// wider than 32 bits are taken for addresses: ids, flags and sizes the
// lines carry stay as they are.
#pragma once

#include <cctype>
#include <cstddef>
#include <map>
#include <string>

namespace nimreld::testing {

class StableIds {
 public:
  std::string operator()(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    size_t i = 0;
    while (i < line.size()) {
      const bool starts = line.compare(i, 2, "0x") == 0 && (i == 0 || !std::isalnum(static_cast<unsigned char>(line[i - 1])));
      size_t end = i + 2;
      if (starts) {
        while (end < line.size() && std::isxdigit(static_cast<unsigned char>(line[end]))) ++end;
      }
      if (!starts || end - i - 2 <= 8 || (end < line.size() && std::isalnum(static_cast<unsigned char>(line[end])))) {
        out += line[i++];
        continue;
      }
      auto [it, added] = ids_.emplace(line.substr(i, end - i), ids_.size() + 1);
      out.append("#").append(std::to_string(it->second));
      i = end;
    }
    return out;
  }

 private:
  std::map<std::string, size_t> ids_;
};

}  // namespace nimreld::testing
