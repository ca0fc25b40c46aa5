/*
 * Checks the one-line text DescribeCommand gives for a raw command record: id, name, channel and
 * group where shown, then the status in words. A helper builds each record in memory and a table
 * pairs it with the exact text expected.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/camera/command_text.h"

namespace {

std::vector<uint8_t> Record(uint16_t id, uint16_t status, uint32_t size, uint16_t channel = 0, uint16_t group = 0) {
  std::vector<uint8_t> r(size, 0);
  // Each pair of fields is written only if the record holds both, so 7 bytes stay all zero and 10
  // bytes carry id and status alone.
  if (size >= 8) {
    std::memcpy(r.data() + 4, &id, 2);
    std::memcpy(r.data() + 6, &status, 2);
  }
  if (size >= 12) {
    std::memcpy(r.data() + 8, &channel, 2);
    std::memcpy(r.data() + 10, &group, 2);
  }
  return r;
}

TEST(CommandText, EveryRecordByItsCommandsName) {
  struct {
    std::vector<uint8_t> record;
    char const* text;
  } const cases[] = {
      {Record(0x0000, 0, 8), "0x0000 CISP_CMD_START, status 0 (done)"},
      {Record(0x0104, 0, 12, 2), "0x0104 CISP_CMD_CH_BUFFER_RETURN ch 2, status 0 (done)"},
      {Record(0x0200, 2, 12, 1, 0x8003), "0x0200 CISP_CMD_CH_AE_START ch 1 group 0x8003, status 2 (rejected)"},
      {Record(0x0022, 1, 12, 3), "0x0022 UNKNOWN ID ch 3, status 1 (failed)"},
      {Record(0x0005, 7, 12), "0x0005 CISP_CMD_REG_FILE_LOAD ch 0, status 7 (unknown status)"},
      {Record(0x0104, 0, 10), "0x0104 CISP_CMD_CH_BUFFER_RETURN, status 0 (done)"},  // no room for the channel
      {Record(0x3200, 0, 12, 5), "0x3200 CISP_CMD_SPMI_READ, status 0 (done)"},       // global: no channel
      {Record(0, 0, 7), "record of 7 bytes, shorter than its 8-byte header"},
  };
  for (auto const& c : cases)
    EXPECT_EQ(host::camera::DescribeCommand(c.record.data(), static_cast<uint32_t>(c.record.size())), c.text);
  // A null record reads as too short even with a stated size of 12.
  EXPECT_EQ(host::camera::DescribeCommand(nullptr, 12), "record of 12 bytes, shorter than its 8-byte header");
  // Passing false leaves the status off the text.
  EXPECT_EQ(host::camera::DescribeCommand(cases[0].record.data(), 8, false), "0x0000 CISP_CMD_START");
}

}  // namespace
