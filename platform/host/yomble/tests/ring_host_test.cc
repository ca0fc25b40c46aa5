/*
 * Checks a host-side message ring by writing its control block directly and watching the offsets
 * move. The first 192 bytes hold the data size at +0, the format at +4, the read offset at +64 and
 * the write offset at +128; the data follows. Offsets count from the start of the data, and
 * messages take whole 64-byte lines.
 */
#include "host/yomble/ring_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using host::yomble::HostRing;
using host::yomble::RingInitialise;
using host::yomble::RingMessage;

struct Region {
  explicit Region(size_t size = 192 + 4096) : words(size / 4), size(size) { RingInitialise(Bytes(), size); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(words.data()); }
  // The offset is in bytes and must be a multiple of 4. Storage made of uint32_t keeps these
  // accesses aligned.
  uint32_t& Word(size_t offset) { return words[offset / 4]; }
  std::vector<uint32_t> words;
  size_t size;
};

TEST(HostRing, InitialisesTheControlBlock) {
  Region r(192 + 1000);
  EXPECT_EQ(r.Word(0), 960u) << "whole 64-byte lines";
  EXPECT_EQ(r.Word(4), 0x00070000u);
  std::vector<uint8_t> small(192 + 63);
  EXPECT_FALSE(RingInitialise(small.data(), small.size()));
}

// Only 64 bytes remain at 4032, too few for the 100-byte message, so a marker with the same length
// goes there and the message starts again at 0, taking two lines up to 128. A false Read with an
// empty error means an empty ring, not a corrupt one.
TEST(HostRing, WrapsWithAMarker) {
  Region r;
  r.Word(64) = 1024;
  r.Word(128) = 4032;
  HostRing ring(r.Bytes(), r.size);
  uint8_t payload[100] = {7};
  ASSERT_TRUE(ring.Write(1, 2, payload, 100));
  EXPECT_EQ(r.Word(128), 128u);
  EXPECT_EQ(r.Word(192 + 4032 + 4), 100u);
  r.Word(64) = 4032;
  RingMessage m;
  ASSERT_TRUE(ring.Read(&m)) << ring.Error();
  EXPECT_EQ(m.payload.size(), 100u);
  EXPECT_EQ(m.payload[0], 7);
  EXPECT_EQ(r.Word(64), 128u);
  EXPECT_FALSE(ring.Read(&m)) << "empty";
  EXPECT_TRUE(ring.Error().empty());
}

// Format 6: the length alone at +0 (no type or argument), the same wrap.
TEST(HostRing, FormatSixCarriesTheLengthAlone) {
  Region r;
  ASSERT_TRUE(RingInitialise(r.Bytes(), r.size, 6));
  EXPECT_EQ(r.Word(4), 0x00060000u);
  EXPECT_FALSE(RingInitialise(r.Bytes(), r.size, 5));
  ASSERT_TRUE(RingInitialise(r.Bytes(), r.size, 6));
  r.Word(64) = 1024;
  r.Word(128) = 4032;
  EXPECT_FALSE(HostRing(r.Bytes(), r.size).Drained()) << "not a format-7 ring";
  HostRing ring(r.Bytes(), r.size, 6);
  uint8_t payload[100] = {9};
  ASSERT_TRUE(ring.Write(1, 2, payload, 100));
  EXPECT_EQ(r.Word(192 + 0), 100u) << "the length at +0";
  EXPECT_EQ(r.Word(192 + 4), 0u);
  EXPECT_EQ(r.Word(192 + 4032), 100u) << "the wrap marker";
  r.Word(64) = 4032;
  RingMessage m;
  ASSERT_TRUE(ring.Read(&m)) << ring.Error();
  EXPECT_EQ(m.type, 0u);
  EXPECT_EQ(m.argument, 0u);
  ASSERT_EQ(m.payload.size(), 100u);
  EXPECT_EQ(m.payload[0], 9);
  EXPECT_TRUE(ring.Drained());
}

TEST(HostRing, NeverFillsCompletely) {
  Region r(192 + 256);
  HostRing ring(r.Bytes(), r.size);
  uint8_t payload[48] = {};
  EXPECT_TRUE(ring.Write(0, 0, payload, 48));
  EXPECT_TRUE(ring.Write(0, 0, payload, 48));
  EXPECT_TRUE(ring.Write(0, 0, payload, 48));
  // Three messages take 192 of the 256 bytes. A fourth would bring the write offset round to the
  // read offset, and equal offsets stand for an empty ring.
  EXPECT_FALSE(ring.Write(0, 0, payload, 48));
}

TEST(HostRing, FollowingTheWriterLeavesTheReadersOffset) {
  Region r;
  r.Word(64) = 4032;  // the reader is about to reach the wrap
  r.Word(128) = 4032;
  HostRing ring(r.Bytes(), r.size);
  uint8_t a[100] = {1}, b[10] = {2};
  ASSERT_TRUE(ring.Write(0, 0, a, 100));  // wraps: marker at 4032, message at 0
  ASSERT_TRUE(ring.Write(0, 0, b, 10));
  uint32_t position = 4032;
  RingMessage m;
  ASSERT_TRUE(ring.Follow(&position, &m)) << ring.Error();
  EXPECT_EQ(m.payload.size(), 100u);
  EXPECT_EQ(position, 128u);
  ASSERT_TRUE(ring.Follow(&position, &m));
  EXPECT_EQ(m.payload[0], 2);
  EXPECT_FALSE(ring.Follow(&position, &m)) << "caught up";
  EXPECT_EQ(r.Word(64), 4032u) << "the reader's offset is its own";
  // This lies inside the data but not on a 64-byte line.
  position = 100;
  EXPECT_FALSE(ring.Follow(&position, &m));
  EXPECT_EQ(ring.Error(), "position out of range");
}

TEST(HostRing, CorruptRingsAreRefused) {
  struct Case {
    size_t offset;
    uint32_t value;
  };
  for (Case c : {Case{0, 8192}, Case{0, 100}, Case{4, 0x00060000}, Case{64, 4096}, Case{128, 65}, Case{192 + 4, 200},
                 Case{192 + 4, 0xFFFFFFFF}}) {
    Region r;
    // One line is waiting, so a false Read cannot simply mean an empty ring. The length of 200
    // claims more than was written, and 0xFFFFFFFF would wrap if a header size were added to it.
    r.Word(128) = 64;
    r.Word(c.offset) = c.value;
    HostRing ring(r.Bytes(), r.size);
    RingMessage m;
    EXPECT_FALSE(ring.Read(&m)) << c.offset;
    EXPECT_FALSE(ring.Error().empty()) << c.offset;
  }
}

}  // namespace
