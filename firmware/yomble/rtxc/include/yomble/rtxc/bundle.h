// A dump bundle: named files in directories, written by firmware code (the
// register and DMA dump routines) into one shared block the host reads as
// a whole (layout in bundle_format.h). The block comes from the
// shared-memory manager with the tag 'DUMP'.
//
// Every index and range is checked: an unknown directory or file, a file
// that would pass the end of the data area, a write that starts beyond the
// file's size and a tag index above 15 are refused, and a bundle whose
// block was not granted refuses everything.
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CBundle : public CObject {
 public:
  static constexpr uint32_t kNone = 0xFFFFFFFFu;

  CBundle(uint32_t maxDirectories, uint32_t maxFiles, uint32_t dataSize, char const* name, uint32_t nameLength);
  // The same archive laid out in a block the caller owns (`size` bytes, at
  // least BlockSize for the counts; a smaller block leaves the bundle
  // unusable). The block is not freed with the bundle.
  CBundle(uint32_t maxDirectories, uint32_t maxFiles, uint8_t* block, uint64_t size, char const* name,
          uint32_t nameLength);
  ~CBundle() override;

  // The new directory's index, or kNone when every directory is in use or
  // the parent does not exist (0 is the top level).
  uint32_t CreateDir(char const* name, uint32_t nameLength, uint32_t parent);
  // The new file's index, or kNone when every file is in use, the
  // directory does not exist or the data area has no room for `size`.
  uint32_t CreateFile(char const* name, uint32_t nameLength, uint32_t size, uint32_t directory, uint32_t attribute);
  // Copies data into the file at `offset`, clipped to the file's size:
  // 0, or -1 for an unknown file or an offset beyond its size.
  int WriteFile(uint32_t file, uint32_t length, void const* data, uint32_t offset, uint32_t clean);
  int SetTag(uint32_t file, uint32_t index, uint32_t value);
  void FlushAll();
  uint32_t FileCount() const { return maxFiles; }

  bool Usable() const { return block != nullptr; }
  uint8_t const* Block() const { return block; }
  uint32_t BlockSize() const { return blockSize; }

 private:
  uint32_t& Word(uint32_t offset) const { return *reinterpret_cast<uint32_t*>(block + offset); }
  uint8_t* DirectoryEntry(uint32_t index) const;
  uint8_t* FileEntry(uint32_t index) const;
  bool DirectoryExists(uint32_t index) const;
  bool FileExists(uint32_t index) const;

  uint8_t* block = nullptr;
  uint32_t maxDirectories;
  uint32_t maxFiles;
  uint32_t blockSize = 0;
  uint32_t cursor = 0;
  bool ownsBlock = true;
  void Lay(char const* name, uint32_t nameLength);
};
