// The fakes' file store: what the fake back channel serves as the host's
// files, what callers wrote through it, and what the fake bus masters read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace camera::fakes {

void SetFile(std::string const& path, std::string bytes);
// The file's bytes, or null when there is none.
std::string const* File(std::string const& path);
void WriteFile(std::string const& path, char const* bytes, size_t size, bool append);
void ClearFiles();
// What a bus read of `slave` at the register address `address` (its bytes,
// most significant first) gives; kept in the same store.
void SetBusBytes(uint32_t slave, std::string const& address, std::string bytes);

}  // namespace camera::fakes
