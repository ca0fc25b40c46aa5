/*
 * Exercises the arena against a real operating system: regions are mapped into the process, looked
 * up by physical address, mirrored, and attached a second time through the file descriptor. Most
 * tests start from the same two-region layout. Placement matters: tests that check host addresses
 * ask for the physical ones, while others take any address.
 */
#include "soc/arena.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

namespace soc {
namespace {

std::vector<ArenaRegion> Layout() {
  return {{"ram", 0x1200'0000, 0x10000, false, false},
          {"shared", 0x4200'0000, 0x20000, true, true}};
}

TEST(ArenaTest, MapsRegionsAtTheirPhysicalAddresses) {
  std::string error;
  auto arena = Arena::Create(Layout(), Arena::Placement::kAtPhysical, &error);
  ASSERT_NE(arena, nullptr) << error;
  EXPECT_EQ(arena->HostAddress(0x1200'0000, 4), reinterpret_cast<uint8_t*>(0x1200'0000));
  EXPECT_EQ(arena->HostAddress(0x4200'0010, 4), reinterpret_cast<uint8_t*>(0x4200'0010));
  // The cached alias of shared memory is the same byte; RAM has none.
  EXPECT_EQ(arena->HostAddress(0x1'4200'0010, 4), arena->HostAddress(0x4200'0010, 4));
  EXPECT_EQ(arena->HostAddress(0x1'1200'0000, 4), nullptr);
  EXPECT_EQ(arena->Physical(reinterpret_cast<void*>(0x4200'0123)), 0x4200'0123u);
  // Regions lie in the file in list order, so the second starts right after the 0x10000 bytes of
  // the first.
  EXPECT_EQ(arena->file_offset(1), 0x10000u);
}

TEST(ArenaTest, RangesMustLieInOneRegion) {
  std::string error;
  auto arena = Arena::Create(Layout(), Arena::Placement::kAnywhere, &error);
  ASSERT_NE(arena, nullptr) << error;
  // The first region ends at 0x1201'0000, so four bytes at 0x1200'fffc just fit and at 0x1200'fffd
  // run one over. In the last case address plus length wraps to 0x10, which a plain comparison of
  // ends would take for a low address.
  struct Case {
    uint64_t physical, length;
    bool inside;
  } cases[] = {
      {0x1200'0000, 0x10000, true}, {0x1200'fffc, 4, true},      {0x1200'fffd, 4, false},
      {0x11ff'fffc, 8, false},      {0x1201'0000, 1, false},     {0x4201'ffff, 1, true},
      {0x4200'0000, 0x20001, false}, {0xffff'ffff'ffff'fff0, 0x20, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(arena->HostAddress(c.physical, c.length) != nullptr, c.inside) << std::hex << c.physical;
  EXPECT_EQ(arena->RegionOf(0x4200'0100, 4)->name, "shared");
  // A variable on the stack lies outside the arena and has no physical address.
  EXPECT_EQ(arena->Physical(&error), std::nullopt);
}

TEST(ArenaTest, MalformedLayoutsAreRefused) {
  // Each row breaks one rule and names a fragment of the expected message. The last two start
  // below a limit and end past it: 0xffff'f000 + 0x2000 is 0x1'0000'1000, beyond 4 GiB.
  struct Case {
    std::vector<ArenaRegion> regions;
    const char* error;
  } cases[] = {
      {{}, "no region"},
      {{{"a", 0x1000'0000, 0x1001, false, false}}, "not page aligned"},
      {{{"a", 0x1000'0800, 0x1000, false, false}}, "not page aligned"},
      {{{"a", 0x1000'0000, 0x2000, false, false}, {"b", 0x1000'1000, 0x1000, false, false}},
       "overlap"},
      {{{"a", 0xffff'f000, 0x2000, true, true}}, "above 4 GiB"},
      {{{"a", 0xfff'ffff'f000, 0x2000, false, false}}, "44-bit"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(Arena::Create(c.regions, Arena::Placement::kAnywhere, &error), nullptr);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

TEST(ArenaTest, PlacementThatIsTakenFailsClearly) {
  std::string error;
  // This arena must stay alive through the second Create, since its mappings are what occupy the
  // addresses.
  auto first = Arena::Create(Layout(), Arena::Placement::kAtPhysical, &error);
  ASSERT_NE(first, nullptr) << error;
  EXPECT_EQ(Arena::Create(Layout(), Arena::Placement::kAtPhysical, &error), nullptr);
  EXPECT_NE(error.find("cannot map region ram at 0x12000000"), std::string::npos) << error;
}

TEST(ArenaTest, MirrorsShowTheSameBytesElsewhere) {
  std::string error;
  auto arena = Arena::Create(Layout(), Arena::Placement::kAnywhere, &error);
  ASSERT_NE(arena, nullptr) << error;
  // The mirror appears at this very host address, whatever the arena's own placement, so the test
  // reads it through a plain cast.
  const uint64_t at = 0x3c00'0000;
  ASSERT_TRUE(arena->Mirror(at, 0x4200'1000, 0x2000));
  std::memcpy(arena->HostAddress(0x4200'1000, 4), "abc", 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(at), "abc");
  // The second page of the mirror, so this shows both that writes travel back and that the offset
  // carries over: at + 0x1000 is 0x4200'2000.
  std::memcpy(reinterpret_cast<char*>(at + 0x1000), "xyz", 4);
  EXPECT_STREQ(reinterpret_cast<const char*>(arena->HostAddress(0x4200'2000, 4)), "xyz");
  EXPECT_FALSE(arena->Mirror(at, 0x4200'1000, 0x1000));          // the addresses are taken
  EXPECT_FALSE(arena->Mirror(at + 0x10000, 0x4201'f000, 0x2000));  // runs off the region
  EXPECT_FALSE(arena->Mirror(at + 0x10000, 0x4200'0800, 0x1000));  // not page aligned
  EXPECT_TRUE(arena->Unmirror(at, 0x2000));
  // Success here shows that Unmirror really freed the addresses, and that they can then show
  // another region.
  EXPECT_TRUE(arena->Mirror(at, 0x1200'0000, 0x1000));
  EXPECT_TRUE(arena->Unmirror(at, 0x1000));
}

// A peer's region list that its file cannot hold is refused at attach, not
// left to fault on the first access past the file's end.
TEST(ArenaTest, AttachRefusesRegionsBeyondTheFile) {
  std::string error;
  auto arena = Arena::Create(Layout(), Arena::Placement::kAnywhere, &error);
  ASSERT_NE(arena, nullptr) << error;
  std::vector<ArenaRegion> more = Layout();
  // One page more asks for 0x31000 bytes where the file was made for 0x30000.
  more.back().size += Arena::kPageSize;
  EXPECT_EQ(Arena::Attach(arena->fd(), more, Arena::Placement::kAnywhere, &error), nullptr);
  EXPECT_NE(error.find("arena file holds"), std::string::npos) << error;
  // The same descriptor with the true layout still attaches, so the refusal above came from the
  // size alone.
  EXPECT_NE(Arena::Attach(arena->fd(), Layout(), Arena::Placement::kAnywhere, &error), nullptr) << error;
}

// The image process and the host driver are two processes: what one writes
// at a physical address the other reads there, through its own mapping.
TEST(ArenaTest, BothProcessesSeeTheSameBytes) {
  std::string error;
  auto arena = Arena::Create(Layout(), Arena::Placement::kAtPhysical, &error);
  ASSERT_NE(arena, nullptr) << error;
  std::memcpy(arena->HostAddress(0x4200'0000, 6), "image", 6);

  // The child reports through the pipe, so the parent looks at the memory only after the child has
  // written it.
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The host driver: maps the arena from the descriptor, elsewhere.
    auto host = Arena::Attach(arena->fd(), Layout(), Arena::Placement::kAnywhere, &error);
    // The child also inherits the parent's mapping across fork. Different host addresses prove
    // that the bytes are read through the new one.
    bool ok = host != nullptr && host->HostAddress(0x4200'0000, 6) != arena->HostAddress(0x4200'0000, 6) &&
              std::memcmp(host->HostAddress(0x4200'0000, 6), "image", 6) == 0;
    // The answer goes the other way and into the other region; five bytes include the terminator
    // the parent's string compare needs.
    if (ok) std::memcpy(host->HostAddress(0x1200'0100, 5), "host", 5);
    char done = ok ? 'y' : 'n';
    (void)!write(to_parent[1], &done, 1);
    // Leaves without running exit handlers or flushing output buffers copied from the parent, and
    // without returning into the test runner.
    _exit(ok ? 0 : 1);
  }
  char done = 0;
  ASSERT_EQ(read(to_parent[0], &done, 1), 1);
  int status = 0;
  waitpid(child, &status, 0);
  close(to_parent[0]);
  close(to_parent[1]);
  ASSERT_EQ(done, 'y');
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_STREQ(reinterpret_cast<char*>(arena->HostAddress(0x1200'0100, 5)), "host");
}

}  // namespace
}  // namespace soc
