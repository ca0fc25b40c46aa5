// What a block driver's call changed in a job's register image: every word
// that differs from a snapshot taken before the call (the tables' access
// and data words left out: the tables are checked as tables), so a test
// can hold the whole change against an image written by hand.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "camera/isp_hw_reg_config.h"
#include "camera/isp_register_map.h"

namespace camera_backend_testing {

using Image = std::map<uint32_t, uint32_t>;

class RegisterSnapshot {
 public:
  explicit RegisterSnapshot(CIspHWRegConfigWendo const& s) : shadow(s) { Take(); }
  void Take() {
    words.resize(kWords);
    for (uint32_t i = 0; i < kWords; ++i) words[i] = shadow.Word(4 * i);
  }
  // The words changed since the snapshot, by offset.
  Image Changes() const {
    Image out;
    for (uint32_t i = 0; i < kWords; ++i) {
      uint32_t const v = shadow.Word(4 * i);
      if (v != words[i] && !TablePort(4 * i)) out[4 * i] = v;
    }
    return out;
  }
  // "" when the change is exactly `want` (entries of `want` that equal the
  // snapshot's word are no change and are dropped), else the differences.
  std::string Mismatch(Image want) const {
    for (auto it = want.begin(); it != want.end();)
      it = it->second == words[it->first / 4] ? want.erase(it) : std::next(it);
    Image const got = Changes();
    std::string out;
    char line[80];
    for (auto const& [o, v] : want) {
      auto const g = got.find(o);
      if (g == got.end()) {
        std::snprintf(line, sizeof line, "0x%05X: want 0x%08X, unchanged 0x%08X\n", o, v, words[o / 4]);
        out += line;
      } else if (g->second != v) {
        std::snprintf(line, sizeof line, "0x%05X: want 0x%08X, got 0x%08X\n", o, v, g->second);
        out += line;
      }
    }
    for (auto const& [o, v] : got)
      if (!want.count(o)) {
        std::snprintf(line, sizeof line, "0x%05X: not expected, got 0x%08X\n", o, v);
        out += line;
      }
    return out;
  }
  static bool TablePort(uint32_t offset) {
    for (sIspTableInfo const& t : isp_map::kTables)
      if (offset == t.port || offset == t.port + 4) return true;
    return false;
  }

 private:
  static constexpr uint32_t kWords = 0x80000 / 4;
  CIspHWRegConfigWendo const& shadow;
  std::vector<uint32_t> words;
};

}  // namespace camera_backend_testing
