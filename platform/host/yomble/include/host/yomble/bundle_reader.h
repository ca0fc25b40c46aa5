// The host driver's reader of a dump bundle: the archive of named files a
// framework image writes into its 'DUMP' block. The block comes from the
// image and is read as untrusted: every count, offset and length is checked
// against the block before anything is read through it, and a block that
// fails a check is refused with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host::yomble {

struct BundleFile {
  uint32_t index = 0;
  // Directory names from the top, then the file's name, '/'-separated.
  // Directory 0 (the first created) is the top directory: a parent or a
  // file's directory of 0 names it.
  std::string path;
  uint32_t attribute = 0;
  uint32_t size = 0;  // reserved in the data area
  bool cleaned = false;
  uint32_t tags[16] = {};
  std::vector<uint8_t> bytes;  // what was written (up to the last write's end)
};

struct Bundle {
  std::string name;
  uint32_t blockSize = 0;
  std::vector<std::string> directories;  // full paths, by index
  std::vector<BundleFile> files;         // in creation order
};

// Reads the bundle in `block` (`size` bytes mapped). False with a reason
// when the block is malformed.
bool ReadBundle(uint8_t const* block, size_t size, Bundle* out, std::string* error);

}  // namespace host::yomble
