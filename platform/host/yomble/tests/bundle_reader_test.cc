/*
 * Tests ReadBundle on blocks built in memory and on a seed file. Block lays out the header, the
 * directory table, the file table and the data area; a test adds directories and files, may
 * overwrite single words, and passes the bytes to the reader. Sound blocks must give the expected
 * paths and contents, and each spoiled one must fail with an error text.
 */
#include "host/yomble/bundle_reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "yomble/rtxc/bundle_format.h"

namespace {

using namespace dumpbundle;
using host::yomble::Bundle;
using host::yomble::ReadBundle;

// Lays out a bundle block by hand, as the firmware would.
struct Block {
  // Table entries start out as kFree, and Dir and File then claim them in order from 0. kFileTable
  // has to be set before the loop over the files, because FileEntry reads it back from the block.
  Block(uint32_t dirs, uint32_t files, uint32_t data) : bytes(BlockSize(dirs, files, data)), maxFiles(files) {
    Name(0, "dump");
    Word(kBlockSize) = static_cast<uint32_t>(bytes.size());
    Word(kDirectoryTable) = kHeaderSize;
    Word(kFileTable) = kHeaderSize + kDirectoryEntrySize * dirs;
    for (uint32_t d = 0; d < dirs; ++d) Word(kHeaderSize + kDirectoryEntrySize * d + kDirIndex) = kFree;
    for (uint32_t f = 0; f < files; ++f) Word(FileEntry(f) + kFileIndex) = kFree;
    cursor = Word(kFileTable) + kFileEntrySize * files;
  }
  // The reference points into bytes, so a test can read or overwrite a field in place; it holds as
  // long as bytes is not resized.
  uint32_t& Word(uint64_t offset) { return *reinterpret_cast<uint32_t*>(bytes.data() + offset); }
  // Writes no ending zero; the length goes into the word at +32, right behind the name, so a name
  // may have at most 32 characters.
  void Name(uint64_t at, std::string const& name) {
    std::memcpy(bytes.data() + at, name.data(), name.size());
    Word(at + 32) = static_cast<uint32_t>(name.size());
  }
  uint32_t FileEntry(uint32_t f) { return Word(kFileTable) + kFileEntrySize * f; }
  // Returns the new index for use as a parent or as a file's directory. The first directory gets
  // index 0 and, with parent 0, names itself; that marks the top of a path.
  uint32_t Dir(std::string const& name, uint32_t parent) {
    uint32_t const d = Word(kDirectoriesCreated)++;
    uint32_t const e = kHeaderSize + kDirectoryEntrySize * d;
    Name(e, name);
    Word(e + kDirParent) = parent;
    Word(e + kDirIndex) = d;
    return d;
  }
  // `size` is the space reserved and `content` the part written, which must not be longer. After
  // "abc" with size 16 the next file's data starts 16 bytes on, not 3.
  uint32_t File(std::string const& name, uint32_t dir, std::string const& content, uint32_t size) {
    uint32_t const f = Word(kFilesCreated)++;
    uint32_t const e = FileEntry(f);
    Name(e, name);
    Word(e + kFileSize) = size;
    Word(e + kFileWritten) = static_cast<uint32_t>(content.size());
    Word(e + kFileData) = cursor;
    Word(e + kFileDirectory) = dir;
    Word(e + kFileIndex) = f;
    Word(e + kFileAttribute) = 0x77;
    std::memcpy(bytes.data() + cursor, content.data(), content.size());
    cursor += size;
    return f;
  }
  std::vector<uint8_t> bytes;
  uint32_t maxFiles;
  uint32_t cursor = 0;
};

TEST(HostBundle, ReadsDirectoriesAndFiles) {
  Block b(4, 4, 256);
  uint32_t const top = b.Dir("isp", 0);
  uint32_t const regs = b.Dir("regs", top);
  b.File("bank0", regs, "abc", 16);
  b.File("script", top, "go", 8);
  // Sets the second tag word of file 1, "script", which is read back below as tags[1].
  b.Word(b.FileEntry(1) + kFileTags + 4) = 9;
  Bundle out;
  std::string error;
  ASSERT_TRUE(ReadBundle(b.bytes.data(), b.bytes.size(), &out, &error)) << error;
  EXPECT_EQ(out.name, "dump");
  ASSERT_EQ(out.directories.size(), 2u);
  EXPECT_EQ(out.directories[1], "isp/regs");
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files[0].path, "isp/regs/bank0");
  // Only the 3 bytes written come back, although 16 were reserved; `size` still reports the 16.
  EXPECT_EQ(std::string(out.files[0].bytes.begin(), out.files[0].bytes.end()), "abc");
  EXPECT_EQ(out.files[0].size, 16u);
  EXPECT_EQ(out.files[0].attribute, 0x77u);
  EXPECT_EQ(out.files[1].path, "isp/script");
  EXPECT_EQ(out.files[1].tags[1], 9u);
}

TEST(HostBundle, FilesWithoutDirectoriesSitAtTheTop) {
  Block b(0, 2, 64);
  // Directory 0 does not exist in this block. The reader must accept that and give the bare name
  // as the path.
  b.File("only", 0, "x", 4);
  Bundle out;
  std::string error;
  ASSERT_TRUE(ReadBundle(b.bytes.data(), b.bytes.size(), &out, &error)) << error;
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].path, "only");
}

// Whatever the image wrote is checked before it is read through.
TEST(HostBundle, MalformedBlocksAreRefused) {
  struct Case {
    char const* what;
    // Changes the block after it has been filled, just before it is read.
    std::function<void(Block&)> spoil;
    size_t mapped;  // 0: the whole block
  };
  // Each case alters one word or the mapped size, so a failure points to a single check. Several
  // values lie just past a limit: 5 directories in a table for 4, 17 bytes written to a file of
  // 16, a name length of 33.
  Case const cases[] = {
      {"short mapping", [](Block&) {}, 100},
      {"block size beyond mapping", [](Block& b) { b.Word(kBlockSize) = 1u << 30; }, 0},
      {"name length", [](Block& b) { b.Word(kNameLength) = 33; }, 0},
      {"directory table offset", [](Block& b) { b.Word(kDirectoryTable) = 128; }, 0},
      {"file table offset", [](Block& b) { b.Word(kFileTable) = 0xFFFFFFF0u; }, 0},
      {"directory count", [](Block& b) { b.Word(kDirectoriesCreated) = 5; }, 0},
      {"file count", [](Block& b) { b.Word(kFilesCreated) = 0x10000000; }, 0},
      {"directory not in use", [](Block& b) { b.Word(kHeaderSize + kDirIndex) = kFree; }, 0},
      {"parent unknown", [](Block& b) { b.Word(kHeaderSize + kDirectoryEntrySize + kDirParent) = 7; }, 0},
      {"parents loop",
       [](Block& b) {
         // Directory 1 becomes its own parent, so following the parents never reaches directory 0.
         b.Word(kHeaderSize + kDirectoryEntrySize + kDirParent) = 1;
       },
       0},
      {"file directory unknown", [](Block& b) { b.Word(b.FileEntry(0) + kFileDirectory) = 3; }, 0},
      {"file data offset", [](Block& b) { b.Word(b.FileEntry(0) + kFileData) = 0xFFFFFF00u; }, 0},
      {"file data in the tables", [](Block& b) { b.Word(b.FileEntry(0) + kFileData) = 0; }, 0},
      {"file size", [](Block& b) { b.Word(b.FileEntry(0) + kFileSize) = 0xFFFFFFFFu; }, 0},
      {"written beyond size", [](Block& b) { b.Word(b.FileEntry(0) + kFileWritten) = 17; }, 0},
      {"file name length", [](Block& b) { b.Word(b.FileEntry(0) + 32) = 1000; }, 0},
  };
  for (Case const& c : cases) {
    // Built anew for each case, so no damage carries over. The cases rely on this content: they
    // change the parent of directory 1 and the fields of file 0.
    Block b(4, 4, 256);
    b.Dir("top", 0);
    b.Dir("sub", 0);
    b.File("f", 1, "abc", 16);
    c.spoil(b);
    Bundle out;
    std::string error;
    EXPECT_FALSE(ReadBundle(b.bytes.data(), c.mapped ? c.mapped : b.bytes.size(), &out, &error)) << c.what;
    // A refusal must also say why; c.what names the case when it does not.
    EXPECT_FALSE(error.empty()) << c.what;
  }
}

// The fuzzer's seed is a whole bundle, so fuzzing starts from the deepest
// path of the reader.
TEST(HostBundle, FuzzSeedIsReadInFull) {
  FILE* f = std::fopen(NB_BUNDLE_SEED, "rb");
  // ASSERT, not EXPECT: the test must end here, before fread is given a null file.
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(4096);
  // Shrinks the buffer to what was read, so the reader gets the file's real length. A seed may
  // have at most 4096 bytes; the rest of a longer one would not be read.
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  Bundle out;
  std::string error;
  ASSERT_TRUE(ReadBundle(bytes.data(), bytes.size(), &out, &error)) << error;
  ASSERT_EQ(out.files.size(), 1u);
  EXPECT_EQ(out.files[0].path, "isp/regs/bank0");
}

}  // namespace
