// Layout of a dump bundle: a small archive of named files in directories
// that the firmware writes into one shared block (tag 'DUMP') and the host
// reads as a whole. Little-endian offsets from the block's start; shared
// by both sides, the layout is the wire format.
//
// Header (124 bytes): +0 name (32 bytes), +32 name length (at most 32),
// +36 block size, +44 directories created, +48 files created, +116 offset
// of the directory table (124), +120 offset of the file table. Then the
// directory table (48-byte entries), the file table (132-byte entries) and
// the data area, each file's bytes in the order the files were created.
// An entry is in use when its own-index word holds its position.
#pragma once

#include <cstdint>

namespace dumpbundle {

constexpr uint32_t kTag = 0x44554D50;  // 'DUMP'
constexpr uint32_t kNameSize = 32;
constexpr uint32_t kHeaderSize = 124;
constexpr uint32_t kFree = 0xFFFFFFFFu;
constexpr uint32_t kTagWords = 16;

// Header words.
constexpr uint32_t kNameLength = 32;
constexpr uint32_t kBlockSize = 36;
constexpr uint32_t kDirectoriesCreated = 44;
constexpr uint32_t kFilesCreated = 48;
constexpr uint32_t kDirectoryTable = 116;
constexpr uint32_t kFileTable = 120;

// Directory entry.
constexpr uint32_t kDirectoryEntrySize = 48;
constexpr uint32_t kDirParent = 40;
constexpr uint32_t kDirIndex = 44;

// File entry.
constexpr uint32_t kFileEntrySize = 132;
constexpr uint32_t kFileSize = 36;
constexpr uint32_t kFileWritten = 40;
constexpr uint32_t kFileData = 44;
constexpr uint32_t kFileDirectory = 48;
constexpr uint32_t kFileIndex = 52;
constexpr uint32_t kFileAttribute = 56;
constexpr uint32_t kFileReserved = 60;
constexpr uint32_t kFileCleaned = 64;
constexpr uint32_t kFileTags = 68;

// The block for D directories, F files and `data` bytes, rounded up to 64
// bytes (64-bit: the sum cannot wrap).
constexpr uint64_t BlockSize(uint32_t directories, uint32_t files, uint32_t data) {
  return (kHeaderSize + uint64_t{kDirectoryEntrySize} * directories + uint64_t{kFileEntrySize} * files + data + 63) /
         64 * 64;
}

}  // namespace dumpbundle
