/*
 * Walks two values side by side and writes one line of text per difference, led by its path, such
 * as "a.b[2]". Dictionaries recurse by key and arrays by index, while other pairs, including
 * mismatched kinds, are left to operator==. An empty result means no difference was found.
 */
#include "kelvo/foundation/ValueDiff.h"

#include "kelvo/foundation/TextForm.h"

namespace kelvo {

namespace {

std::string quoted(const std::string& path) { return "\"" + (path.empty() ? std::string("<root>") : path) + "\""; }

std::string join(const std::string& path, const std::string& key) { return path.empty() ? key : path + "." + key; }

void diff(const Value& e, const Value& a, DiffMode mode, const std::string& path, std::vector<std::string>& out) {
  if (e.is(Kind::Dict) && a.is(Kind::Dict)) {
    const Dict& ed = *e.dict();
    const Dict& ad = *a.dict();
    for (const auto& [key, ev] : ed) {
      auto it = ad.find(key);
      if (it == ad.end()) out.push_back(quoted(join(path, key)) + ": missing, expected " + describe(ev));
      else diff(ev, it->second, mode, join(path, key), out);
    }
    // Expecting {a} and getting {a, b} is reported in Exact mode alone. The mode is passed down,
    // so nested dictionaries follow the same rule.
    if (mode == DiffMode::Exact) {
      for (const auto& [key, av] : ad)
        if (!ed.count(key)) out.push_back(quoted(join(path, key)) + ": unexpected, actual " + describe(av));
    }
    return;
  }
  if (e.is(Kind::Array) && a.is(Kind::Array)) {
    size_t n = std::min(e.count(), a.count());
    for (size_t i = 0; i < n; ++i) diff(e.at(i), a.at(i), mode, path + "[" + std::to_string(i) + "]", out);
    // A length mismatch is reported in either mode, after the shared items: [1, 2] against [1, 3,
    // 4] gives a line for "[1]" and one for the counts.
    if (e.count() != a.count()) {
      out.push_back(quoted(path) + ": expected " + std::to_string(e.count()) + " items, actual " +
                    std::to_string(a.count()));
    }
    return;
  }
  if (!(e == a)) out.push_back(quoted(path) + ": expected " + describe(e) + ", actual " + describe(a));
}

}  // namespace

std::vector<std::string> valueDifferences(const Value& expected, const Value& actual, DiffMode mode) {
  std::vector<std::string> out;
  diff(expected, actual, mode, "", out);
  return out;
}

}  // namespace kelvo
