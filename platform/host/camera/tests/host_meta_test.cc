// The host's reading of a frame's host metadata: the header and the main
// and exposure sections of a well-formed buffer, and buffers cut short,
// of another version, with a section table past its size or sections
// outside the buffer.
#include "host/camera/host_meta.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using host::camera::HostMeta;
using host::camera::ReadHostMeta;

// Copies `v` in the host's own byte order with no bounds check, so `at + sizeof(T)` must stay
// inside `b`. Callers name `T` because it sets the field's width.
template <typename T>
void Put(std::vector<uint8_t>& b, size_t at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
}

// A buffer laid out as the capture lays it out: sections 0 (760 bytes), 2
// and the white balance's 4 after the header.
std::vector<uint8_t> Frame() {
  // Zero-filled, so a table entry not set below reads as 0, an absent section.
  std::vector<uint8_t> b(4096, 0);
  Put<uint16_t>(b, 0, 0x0A03);
  Put<uint16_t>(b, 2, 0x8103);
  Put<uint32_t>(b, 4, 0x89ABCDEF);
  Put<uint32_t>(b, 8, 0x1);
  Put<uint32_t>(b, 12, 7);
  // The count of table entries: 62 of 4 bytes from 20 end at 268, where section 0 starts; its 760
  // bytes end at 1028, where section 2 starts.
  Put<uint32_t>(b, 16, 62);
  Put<uint32_t>(b, 20, 268);             // section 0
  Put<uint32_t>(b, 20 + 4 * 2, 1028);    // section 2
  Put<uint32_t>(b, 268, 0xBEEF);
  Put<uint16_t>(b, 268 + 458, 1);
  Put<uint32_t>(b, 1028, 30368);
  Put<uint16_t>(b, 1032, 0x200);
  Put<uint16_t>(b, 1034, 0x100);
  Put<uint16_t>(b, 1036, 0x180);
  Put<uint32_t>(b, 20 + 4 * 4, 2048);  // section 4
  // The white balance record's valid mark; one case below clears it.
  b[2048] = 1;
  Put<uint32_t>(b, 2048 + 8, 3750);
  Put<uint16_t>(b, 2048 + 12, 7611);
  Put<uint16_t>(b, 2048 + 14, 4096);
  Put<uint16_t>(b, 2048 + 16, 9183);
  return b;
}

TEST(HostMeta, AFramesHeaderAndSectionsAreRead) {
  std::vector<uint8_t> b = Frame();
  HostMeta m;
  ASSERT_TRUE(ReadHostMeta(b.data(), b.size(), &m));
  EXPECT_EQ(m.chip, 0x8103);
  // The word at 8 is the high half: 0x1 above 0x89ABCDEF.
  EXPECT_EQ(m.timeStamp, 0x189ABCDEFull);
  EXPECT_EQ(m.frame, 7u);
  EXPECT_TRUE(m.main);
  EXPECT_EQ(m.sensor, 0xBEEFu);
  EXPECT_EQ(m.channel, 1);
  EXPECT_TRUE(m.exposure);
  EXPECT_EQ(m.exposureUs, 30368u);
  EXPECT_TRUE(m.whiteBalance);
  EXPECT_EQ(m.colourTemperature, 3750u);
  EXPECT_EQ(m.whiteBalanceGains[0], 7611);
  EXPECT_EQ(m.whiteBalanceGains[1], 4096);
  EXPECT_EQ(m.whiteBalanceGains[2], 9183);
  // The gains printed are the exposure section's, in 256ths (0x180 is 1.50), not the white
  // balance's.
  EXPECT_EQ(host::camera::DescribeHostMeta(m),
            "frame 7, sensor 0xbeef on channel 1, exposure 30368 us, gains 2.00 / 1.00 / 1.50");
}

TEST(HostMeta, MalformedBuffersAreRefusedOrTheirSectionsLeftOut) {
  struct Case {
    char const* what;
    size_t size;
    size_t at;
    uint32_t value;
    bool read, main, exposure;
    // Sections are judged apart: a row that leaves this out still expects white balance when the
    // main or exposure section is bad. Rows with `read` false never reach the check.
    bool whiteBalance = true;
  } const cases[] = {
      {"shorter than the header", 267, 0, 0x0A03, false, false, false},
      {"another version", 4096, 0, 0x0A02, false, false, false},
      {"a section count past the table", 4096, 16, 63, false, false, false},
      {"no sensor: no sections", 4096, 16, 0, true, false, false, false},
      {"the main section inside the header", 4096, 20, 200, true, false, true},
      {"the main section past the buffer", 4096, 20, 4000, true, false, true},
      {"the exposure section absent", 4096, 28, 0, true, true, false},
      {"the exposure section's fields cut by the end", 1034, 16, 62, true, true, false, false},
      {"an offset that would wrap", 4096, 28, 0xFFFFFFF8u, true, true, false},
      {"four sections: no white balance", 4096, 16, 4, true, true, true, false},
      {"the white balance's section absent", 4096, 36, 0, true, true, true, false},
      {"its record not valid", 4096, 2048, 0, true, true, true, false},
      {"its gains cut by the end", 2065, 16, 62, true, true, true, false},
      {"its offset wrapping", 4096, 36, 0xFFFFFFF0u, true, true, true, false},
  };
  for (Case const& c : cases) {
    std::vector<uint8_t> b = Frame();
    // The version is 16 bits; a 32-bit write would also clear the chip at 2.
    if (c.at == 0)
      Put<uint16_t>(b, 0, static_cast<uint16_t>(c.value));
    else
      Put<uint32_t>(b, c.at, c.value);
    HostMeta m;
    m.frame = 0xDEAD;
    // `b` keeps its 4096 bytes whatever `c.size` says, so a reader that ignores the size finds
    // good fields and fails the flags below.
    bool const read = ReadHostMeta(b.data(), c.size, &m);
    EXPECT_EQ(read, c.read) << c.what;
    if (!read) {
      EXPECT_EQ(m.frame, 0xDEADu) << c.what;  // nothing written
      continue;
    }
    EXPECT_EQ(m.main, c.main) << c.what;
    EXPECT_EQ(m.exposure, c.exposure) << c.what;
    EXPECT_EQ(m.whiteBalance, c.whiteBalance) << c.what;
  }
  HostMeta m;
  EXPECT_FALSE(ReadHostMeta(nullptr, 4096, &m));
}

}  // namespace
