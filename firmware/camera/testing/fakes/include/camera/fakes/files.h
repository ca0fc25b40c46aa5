// The fakes' file store: what the fake back channel serves as the host's
// files, and what callers wrote through it.
#pragma once

#include <cstddef>
#include <string>

namespace camera::fakes {

void SetFile(std::string const& path, std::string bytes);
// The file's bytes, or null when there is none.
std::string const* File(std::string const& path);
void WriteFile(std::string const& path, char const* bytes, size_t size, bool append);
void ClearFiles();

}  // namespace camera::fakes
