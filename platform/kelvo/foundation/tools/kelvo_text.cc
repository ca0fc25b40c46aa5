// kelvo_text: checks, formats and compares files of the canonical text form.
//
//   kelvo_text check FILE...     parse each file; report the first fault of each
//   kelvo_text format FILE       print the file in canonical form
//   kelvo_text diff EXPECTED ACTUAL [--subset]   list the differences
//
// Exit status 0 when every file parses (check), or when the values are
// equal (diff).
#include <cstdio>
#include <cstring>

#include "kelvo/foundation/TextForm.h"
#include "kelvo/foundation/ValueDiff.h"

namespace {

std::optional<kelvo::Value> load(const char* path) {
  kelvo::TextError error;
  auto v = kelvo::readTextFile(path, &error);
  if (!v) std::fprintf(stderr, "%s\n", error.message.c_str());
  return v;
}

int usage(const char* self) {
  std::fprintf(stderr, "usage: %s check FILE... | format FILE | diff EXPECTED ACTUAL [--subset]\n", self);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage(argv[0]);
  std::string_view command = argv[1];
  if (command == "check") {
    int status = 0;
    for (int i = 2; i < argc; ++i)
      if (!load(argv[i])) status = 1;
    return status;
  }
  if (command == "format" && argc == 3) {
    auto v = load(argv[2]);
    if (!v) return 1;
    std::fputs(kelvo::toText(*v).c_str(), stdout);
    return 0;
  }
  if (command == "diff" && (argc == 4 || (argc == 5 && std::strcmp(argv[4], "--subset") == 0))) {
    auto expected = load(argv[2]);
    auto actual = load(argv[3]);
    if (!expected || !actual) return 2;
    auto lines = kelvo::valueDifferences(*expected, *actual, argc == 5 ? kelvo::DiffMode::Subset : kelvo::DiffMode::Exact);
    for (const auto& line : lines) std::printf("%s\n", line.c_str());
    return lines.empty() ? 0 : 1;
  }
  return usage(argv[0]);
}
