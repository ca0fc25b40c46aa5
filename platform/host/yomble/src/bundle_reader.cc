/*
 * Turns a raw bundle block into directories with full paths and files with their bytes. ReadBundle
 * checks the header first, then the table offsets and counts, then the directory entries, whose
 * joined paths the file entries need at the end. Word and At read without a bounds check, so an
 * offset has to pass Fits or follow from an earlier check before it is used. The result grows in a
 * local Bundle and reaches the caller only after the last file has passed.
 */
#include "host/yomble/bundle_reader.h"

#include <cstring>

#include "yomble/rtxc/bundle_format.h"

namespace host::yomble {

namespace {

using namespace dumpbundle;

class Reader {
 public:
  Reader(uint8_t const* block, size_t size) : block_(block), size_(size) {}
  // Copied rather than cast, because an offset taken from the block need not be a multiple of 4.
  uint32_t Word(uint64_t offset) const {
    uint32_t v;
    std::memcpy(&v, block_ + offset, 4);
    return v;
  }
  // The length is compared with the room left instead of being added to the offset, so a huge one
  // cannot wrap around: with size_ 100 and offset 90, length 10 fits and 11 does not.
  bool Fits(uint64_t offset, uint64_t length) const { return offset <= size_ && length <= size_ - offset; }
  // A name field: its recorded length (at most 32), up to a NUL.
  bool Name(uint64_t entry, std::string* name) const {
    uint32_t const n = Word(entry + kNameSize);
    if (n > kNameSize) return false;
    char const* s = reinterpret_cast<char const*>(block_ + entry);
    // A name may fill its whole field without a NUL, so the recorded length bounds the scan. A
    // slash is refused to keep one name to one path component.
    name->assign(s, strnlen(s, n));
    return name->find('/') == std::string::npos;
  }
  uint8_t const* At(uint64_t offset) const { return block_ + offset; }

 private:
  uint8_t const* block_;
  size_t size_;
};

bool Fail(std::string* error, std::string text) {
  if (error) *error = std::move(text);
  return false;
}

}  // namespace

bool ReadBundle(uint8_t const* block, size_t size, Bundle* out, std::string* error) {
  Reader r(block, size);
  if (block == nullptr || !r.Fits(0, kHeaderSize)) return Fail(error, "block shorter than the bundle header");
  Bundle b;
  if (!r.Name(0, &b.name)) return Fail(error, "bundle name length above 32");
  b.blockSize = r.Word(kBlockSize);
  if (b.blockSize > size || b.blockSize < kHeaderSize) return Fail(error, "block size outside the mapped block");
  // From here on ranges are checked against the size the block records, which can be smaller than
  // the mapping.
  Reader in(block, b.blockSize);
  uint32_t const dirTable = r.Word(kDirectoryTable);
  uint32_t const fileTable = r.Word(kFileTable);
  if (dirTable != kHeaderSize || fileTable < dirTable || (fileTable - dirTable) % kDirectoryEntrySize != 0 ||
      !in.Fits(fileTable, 0)) {
    return Fail(error, "table offsets malformed");
  }
  uint32_t const maxDirs = (fileTable - dirTable) / kDirectoryEntrySize;
  uint32_t const dirs = r.Word(kDirectoriesCreated);
  uint32_t const files = r.Word(kFilesCreated);
  if (dirs > maxDirs) return Fail(error, "more directories than the table holds");
  if (!in.Fits(fileTable, uint64_t{kFileEntrySize} * files)) return Fail(error, "file table beyond the block");

  // Entries are taken first free and never given back, so the ones in use
  // are the first `count` of each table.
  std::vector<uint32_t> parents(dirs);
  std::vector<std::string> names(dirs);
  for (uint32_t d = 0; d < dirs; ++d) {
    uint64_t const e = dirTable + uint64_t{kDirectoryEntrySize} * d;
    if (r.Word(e + kDirIndex) != d) return Fail(error, "directory " + std::to_string(d) + " not in use");
    if (!r.Name(e, &names[d])) return Fail(error, "directory " + std::to_string(d) + " name malformed");
    parents[d] = r.Word(e + kDirParent);
    if (parents[d] >= dirs) return Fail(error, "directory " + std::to_string(d) + " parent unknown");
  }
  // Directory 0, the first one created, is the bundle's top directory:
  // index 0 as a parent or as a file's directory names it. A chain of
  // parents longer than the table is a loop.
  b.directories.resize(dirs);
  for (uint32_t d = 0; d < dirs; ++d) {
    std::string p = names[d];
    // With names a, b, c, where the parent of 2 is 1 and that of 1 is 0, directory 2 grows from c
    // to b/c to a/b/c. The parent field of directory 0 is not followed.
    uint32_t at = d;
    for (uint32_t hops = 0; at != 0; ++hops) {
      if (hops >= dirs) return Fail(error, "directory " + std::to_string(d) + " parents loop");
      at = parents[at];
      p = names[at] + "/" + p;
    }
    b.directories[d] = std::move(p);
  }
  uint64_t const dataStart = fileTable + uint64_t{kFileEntrySize} * files;
  for (uint32_t f = 0; f < files; ++f) {
    uint64_t const e = fileTable + uint64_t{kFileEntrySize} * f;
    std::string const which = "file " + std::to_string(f);
    BundleFile file;
    file.index = f;
    if (r.Word(e + kFileIndex) != f) return Fail(error, which + " not in use");
    std::string name;
    if (!r.Name(e, &name)) return Fail(error, which + " name malformed");
    uint32_t const dir = r.Word(e + kFileDirectory);
    if (dir != 0 && dir >= dirs) return Fail(error, which + " directory unknown");
    file.path = dirs == 0 ? name : b.directories[dir] + "/" + name;
    file.size = r.Word(e + kFileSize);
    uint32_t const written = r.Word(e + kFileWritten);
    uint32_t const data = r.Word(e + kFileData);
    // Contents have to start behind the last file entry, even for an empty file, so that they
    // cannot overlap the tables.
    if (data < dataStart || !in.Fits(data, file.size)) return Fail(error, which + " data outside the block");
    if (written > file.size) return Fail(error, which + " written beyond its size");
    file.attribute = r.Word(e + kFileAttribute);
    file.cleaned = r.Word(e + kFileCleaned) != 0;
    for (uint32_t t = 0; t < kTagWords; ++t) file.tags[t] = r.Word(e + kFileTags + 4 * t);
    // Only the written part is copied, so bytes can be shorter than file.size.
    file.bytes.assign(r.At(data), r.At(data) + written);
    b.files.push_back(std::move(file));
  }
  *out = std::move(b);
  return true;
}

}  // namespace host::yomble
