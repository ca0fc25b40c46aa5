#include "yomble/rtxc/bundle.h"

#include <cstring>

#include "bsp/cache.h"
#include "yomble/logger.h"
#include "yomble/rtxc/bundle_format.h"
#include "yomble/rtxc/shared_memory.h"

using namespace dumpbundle;

namespace {
uint32_t NameLength(uint32_t length) { return length < kNameSize ? length : kNameSize; }

// Stores the first bytes of a name, up to its NUL, at most 32 of them.
void PutName(uint8_t* to, char const* name, uint32_t length) {
  uint32_t n = name == nullptr ? 0 : NameLength(length);
  if (name != nullptr) n = static_cast<uint32_t>(strnlen(name, n));
  std::memset(to, 0, kNameSize);
  if (n != 0) std::memcpy(to, name, n);
  *reinterpret_cast<uint32_t*>(to + kNameSize) = NameLength(length);
}
}  // namespace

CBundle::CBundle(uint32_t maxDirectories_, uint32_t maxFiles_, uint32_t dataSize, char const* name,
                 uint32_t nameLength)
    : CObject(name, nullptr), maxDirectories(maxDirectories_), maxFiles(maxFiles_) {
  uint64_t const size = dumpbundle::BlockSize(maxDirectories, maxFiles, dataSize);
  if (size > 0xFFFFFFFFull || CSharedMemory::instance == nullptr) {
    YOMBLE_ERR(kDbgLevelError, "bundle %s: no block for %llu bytes\n", Name(), static_cast<unsigned long long>(size));
    return;
  }
  block = static_cast<uint8_t*>(
      CSharedMemory::instance->Malloc(size, kTag, nullptr, nullptr, 0, YOMBLE_SOURCE_FILE, __LINE__));
  if (block == nullptr) {
    YOMBLE_ERR(kDbgLevelError, "bundle %s: block of %llu bytes refused\n", Name(),
               static_cast<unsigned long long>(size));
    return;
  }
  blockSize = static_cast<uint32_t>(size);
  Lay(name, nameLength);
}

CBundle::CBundle(uint32_t maxDirectories_, uint32_t maxFiles_, uint8_t* given, uint64_t size, char const* name,
                 uint32_t nameLength)
    : CObject(name, nullptr), maxDirectories(maxDirectories_), maxFiles(maxFiles_), ownsBlock(false) {
  if (given == nullptr || size > 0xFFFFFFFFull || size < dumpbundle::BlockSize(maxDirectories, maxFiles, 0)) {
    YOMBLE_ERR(kDbgLevelError, "bundle %s: the given block does not hold its tables\n", Name());
    return;
  }
  block = given;
  blockSize = static_cast<uint32_t>(size);
  Lay(name, nameLength);
}

void CBundle::Lay(char const* name, uint32_t nameLength) {
  std::memset(block, 0, kHeaderSize);
  PutName(block, name, nameLength);
  Word(kBlockSize) = blockSize;
  Word(kDirectoryTable) = kHeaderSize;
  Word(kFileTable) = kHeaderSize + kDirectoryEntrySize * maxDirectories;
  for (uint32_t d = 0; d < maxDirectories; ++d) Word(kHeaderSize + kDirectoryEntrySize * d + kDirIndex) = kFree;
  for (uint32_t f = 0; f < maxFiles; ++f) Word(Word(kFileTable) + kFileEntrySize * f + kFileIndex) = kFree;
  cursor = Word(kFileTable) + kFileEntrySize * maxFiles;
}

CBundle::~CBundle() {
  if (ownsBlock && block != nullptr && CSharedMemory::instance != nullptr) CSharedMemory::instance->Free(block, kTag);
}

uint8_t* CBundle::DirectoryEntry(uint32_t index) const { return block + kHeaderSize + kDirectoryEntrySize * index; }

uint8_t* CBundle::FileEntry(uint32_t index) const { return block + Word(kFileTable) + kFileEntrySize * index; }

bool CBundle::DirectoryExists(uint32_t index) const {
  return index < maxDirectories && *reinterpret_cast<uint32_t*>(DirectoryEntry(index) + kDirIndex) == index;
}

bool CBundle::FileExists(uint32_t index) const {
  return Usable() && index < maxFiles && *reinterpret_cast<uint32_t*>(FileEntry(index) + kFileIndex) == index;
}

uint32_t CBundle::CreateDir(char const* name, uint32_t nameLength, uint32_t parent) {
  if (!Usable() || (parent != 0 && !DirectoryExists(parent))) return kNone;
  for (uint32_t d = 0; d < maxDirectories; ++d) {
    if (DirectoryExists(d)) continue;
    uint8_t* e = DirectoryEntry(d);
    PutName(e, name, nameLength);
    *reinterpret_cast<uint32_t*>(e + kDirParent) = parent;
    *reinterpret_cast<uint32_t*>(e + kDirIndex) = d;
    ++Word(kDirectoriesCreated);
    return d;
  }
  return kNone;
}

uint32_t CBundle::CreateFile(char const* name, uint32_t nameLength, uint32_t size, uint32_t directory,
                             uint32_t attribute) {
  if (!Usable() || (directory != 0 && !DirectoryExists(directory))) return kNone;
  if (uint64_t{cursor} + size > blockSize) {
    YOMBLE_ERR(dbgLevel, "bundle %s: no room for a file of %u bytes\n", Name(), size);
    return kNone;
  }
  for (uint32_t f = 0; f < maxFiles; ++f) {
    if (FileExists(f)) continue;
    uint8_t* e = FileEntry(f);
    PutName(e, name, nameLength);
    uint32_t* w = reinterpret_cast<uint32_t*>(e);
    w[kFileSize / 4] = size;
    w[kFileWritten / 4] = 0;
    w[kFileData / 4] = cursor;
    w[kFileDirectory / 4] = directory;
    w[kFileAttribute / 4] = attribute;
    w[kFileReserved / 4] = 0;
    w[kFileCleaned / 4] = 0;
    std::memset(e + kFileTags, 0, 4 * kTagWords);
    w[kFileIndex / 4] = f;
    ++Word(kFilesCreated);
    cursor += size;
    return f;
  }
  return kNone;
}

int CBundle::WriteFile(uint32_t file, uint32_t length, void const* data, uint32_t offset, uint32_t clean) {
  if (!FileExists(file)) return -1;
  uint32_t* w = reinterpret_cast<uint32_t*>(FileEntry(file));
  uint32_t const size = w[kFileSize / 4];
  if (offset > size || (length != 0 && data == nullptr)) return -1;
  uint64_t const wanted = uint64_t{offset} + length;
  uint32_t const end = wanted < size ? static_cast<uint32_t>(wanted) : size;
  uint8_t* to = block + w[kFileData / 4] + offset;
  if (end > offset) std::memcpy(to, data, end - offset);
  w[kFileWritten / 4] = end;
  if (clean != 0) WriteBackDataCacheRange(to, end - offset);
  w[kFileCleaned / 4] = clean != 0 ? 1 : 0;
  return 0;
}

int CBundle::SetTag(uint32_t file, uint32_t index, uint32_t value) {
  if (!FileExists(file) || index >= kTagWords) return -1;
  reinterpret_cast<uint32_t*>(FileEntry(file) + kFileTags)[index] = value;
  return 0;
}

void CBundle::FlushAll() {
  if (Usable()) WriteBackDataCacheRange(block, blockSize);
}
