#include "key_map.h"

namespace tallvik::nand {
namespace {
constexpr KeyMapRow kKeyMap[] = {
#include "data/key_map.inc"
};
}  // namespace

std::span<const KeyMapRow> KeyMap() { return kKeyMap; }

const char* KeySuffixForCounter(std::string_view counter) {
  constexpr size_t kCompared = 100;
  counter = counter.substr(0, kCompared);
  for (const auto& row : kKeyMap) {
    if (std::string_view(row.counter).substr(0, kCompared) == counter) return row.key;
  }
  return nullptr;
}

}  // namespace tallvik::nand
