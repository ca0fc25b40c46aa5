// The back-end scaler's cores on the bus: program memories keep their
// words, each control write is kept with its time, a run takes the program
// memory as it stands and a reset stops the core.
#include <gtest/gtest.h>

#include "isp/bes.h"
#include "isp/isp_hardware.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace {

class BesCoresModel : public ::testing::Test {
 protected:
  BesCoresModel() : hw([](unsigned, bool) {}), cores(hw) {
    EXPECT_TRUE(hw.Attach(bus));
    hw.Connect(&core);
    cores.Connect(&core);
  }
  ~BesCoresModel() override {
    cores.Connect(nullptr);
    hw.Connect(nullptr);
  }
  void Write32(uint64_t a, uint32_t v) { bus.Write(a, 4, &v); }

  simcore::Core core;
  soc::Bus bus;
  isp::IspHardware hw;
  isp::BesCores cores;
};

TEST_F(BesCoresModel, RunTakesTheProgramAndResetStopsTheCore) {
  using B = isp::BesCores;
  EXPECT_FALSE(cores.Running(B::kWarp));
  EXPECT_TRUE(cores.StartedProgram(B::kWarp).empty());
  Write32(B::kBase + B::kMemory[B::kWarp], 0x10001000);
  Write32(B::kBase + B::kMemory[B::kWarp] + 0xFFC, 0xCAFE);
  Write32(B::kBase + B::kMemory[B::kSensor] + 0x3FFC, 0xBEEF);
  Write32(B::kBase + B::kControl[B::kWarp], B::kReset);
  Write32(B::kBase + B::kControl[B::kWarp], B::kRun);
  EXPECT_TRUE(cores.Running(B::kWarp));
  EXPECT_FALSE(cores.Running(B::kSensor));
  std::vector<uint32_t> const program = cores.StartedProgram(B::kWarp);
  ASSERT_EQ(program.size(), 1024u);
  EXPECT_EQ(program[0], 0x10001000u);
  EXPECT_EQ(program[1023], 0xCAFEu);
  // A later write to the memory does not change what the core started from.
  Write32(B::kBase + B::kMemory[B::kWarp], 0);
  EXPECT_EQ(cores.StartedProgram(B::kWarp)[0], 0x10001000u);
  EXPECT_EQ(cores.MemoryWord(B::kWarp, 0), 0u);
  EXPECT_EQ(cores.MemoryWord(B::kSensor, 0x3FFC), 0xBEEFu);
  // Outside a memory, or a core past the two: nothing.
  EXPECT_EQ(cores.MemoryWord(B::kWarp, 0x1000), 0u);
  EXPECT_EQ(cores.MemoryWord(2, 0), 0u);
  EXPECT_FALSE(cores.Running(2));
  EXPECT_TRUE(cores.StartedProgram(5).empty());
  Write32(B::kBase + B::kControl[B::kWarp], B::kReset);
  EXPECT_FALSE(cores.Running(B::kWarp));
  std::vector<B::Control> const c = cores.Controls();
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ(c[0].value, B::kReset);
  EXPECT_EQ(c[1].value, B::kRun);
  EXPECT_EQ(c[2].core, B::kWarp);
  cores.ClearControls();
  EXPECT_TRUE(cores.Controls().empty());
  // Another control value is kept but changes nothing.
  Write32(B::kBase + B::kControl[B::kSensor], 7);
  EXPECT_FALSE(cores.Running(B::kSensor));
  EXPECT_EQ(cores.Controls().size(), 1u);
}

}  // namespace
