#include "soc/device.h"

#include <gtest/gtest.h>

namespace soc {
namespace {

// A model with one write-one-to-clear status register and one register
// whose read counts how often it was read.
class Sample : public Device {
 public:
  Sample() : Device("sample", 0x100) {
    OnWrite(0x10, [this](Access& a) {
      SetReg<uint32_t>(0x10, Reg<uint32_t>(0x10) & ~static_cast<uint32_t>(a.Value()));
    });
    OnRead(0x20, [this](Access& a) {
      SetReg<uint32_t>(0x20, Reg<uint32_t>(0x20) + 1);
      a.SetValue(Reg<uint32_t>(0x20));
    });
  }
};

uint64_t BusRead(Device& d, uint64_t offset, unsigned size) {
  Access a;
  a.offset = offset;
  a.size = size;
  d.BusRead(a);
  return a.Value();
}

void BusWrite(Device& d, uint64_t offset, unsigned size, uint64_t value) {
  Access a;
  a.offset = offset;
  a.size = size;
  a.SetValue(value);
  d.BusWrite(a);
}

TEST(DeviceTest, PlainRegistersKeepWhatWasWritten) {
  Sample d;
  BusWrite(d, 0x40, 4, 0xdeadbeef);
  EXPECT_EQ(d.Peek<uint32_t>(0x40), 0xdeadbeefu);
  EXPECT_EQ(BusRead(d, 0x40, 2), 0xbeefu);
  EXPECT_EQ(BusRead(d, 0x42, 1), 0xadu);
  d.Poke<uint64_t>(0x48, 0x0123456789abcdefull);
  EXPECT_EQ(BusRead(d, 0x48, 8), 0x0123456789abcdefull);
}

TEST(DeviceTest, WriteHookReplacesTheStore) {
  Sample d;
  d.Poke<uint32_t>(0x10, 0xF0F0);
  BusWrite(d, 0x10, 4, 0x00F0);
  EXPECT_EQ(d.Peek<uint32_t>(0x10), 0xF000u);
}

TEST(DeviceTest, ReadHookRunsOnEveryBusReadButNotOnPeek) {
  Sample d;
  EXPECT_EQ(BusRead(d, 0x20, 4), 1u);
  EXPECT_EQ(BusRead(d, 0x20, 4), 2u);
  EXPECT_EQ(d.Peek<uint32_t>(0x20), 2u);
  EXPECT_EQ(d.Peek<uint32_t>(0x20), 2u);
}

}  // namespace
}  // namespace soc
