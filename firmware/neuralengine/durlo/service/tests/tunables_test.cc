#include "durlo/tunables.h"

#include <gtest/gtest.h>

#include <string>

#include "capture.h"
#include "durlo/trace_buffer.h"
#include "durlo_testing.h"

namespace {

class TunablesTest : public ::testing::Test {
 protected:
  TunablesTest() {
    world.bus.Attach(0x281051C20ull, pelvar0);
    world.bus.Attach(0x281140040ull, pelvar1);
    world.bus.Attach(0x281400000ull, wrap);
  }
  ~TunablesTest() override { delete TunableManager::mInstance; }

  uint32_t Nuvo(uint32_t offset) { return world.registers.Peek<uint32_t>(offset); }

  durlo::testing::World world;
  soc::neural::RegisterStorage pelvar0{"pelvar-a", 8}, pelvar1{"pelvar-b", 8}, wrap{"drelby-wrap", 0x100};
};

TEST_F(TunablesTest, TheVersionChoosesTheManager) {
  struct Case {
    uint32_t version;
    bool tunables;
    uint32_t tunableVersion;
  } const cases[] = {{0, true, 0}, {1, true, 3}, {2, true, 0}, {3, true, 0}, {4, true, 3}, {5, true, 0},
                     {6, false, 0}, {0xFFFFFFFF, false, 0}};
  for (auto const& c : cases) {
    TunableManager* m = TunableManager::Create(static_cast<eNuvoVersionID>(c.version));
    EXPECT_EQ(m->hasTunables(), c.tunables) << c.version;
    EXPECT_STREQ(m->name(), c.tunables ? "SolvaneTunableMgr" : "dummy");
    if (c.tunables) {
      EXPECT_EQ(static_cast<WendoTunableManager*>(m)->version(), c.tunableVersion);
      EXPECT_EQ(m->loadedCount(), 46u);
    }
    delete m;
  }
  // Without tunables every operation only warns.
  TunableManager* m = TunableManager::Create(static_cast<eNuvoVersionID>(6));
  m->dbgLevel = 20;
  world.registers.Poke<uint32_t>(0x1F074, 0);
  yomble::testing::Clear();
  m->WriteTunables(&WendoTunableManager::kNuvo);
  m->LoadTunables(&WendoTunableManager::kNuvo, true);
  m->ReloadTunables();
  m->Reset();
  EXPECT_EQ(Nuvo(0x1F074), 0u);
  EXPECT_EQ(m->loadedCount(), 0u);
  // Each a warning line of its own.
  std::string const& log = yomble::testing::Captured();
  constexpr char kWarning[] = "WRN: ./durlo/Service/Tunables/TunableManager:0: Current NUVO doens't have tunables!";
  size_t n = 0;
  for (size_t at = log.find(kWarning); at != std::string::npos; at = log.find(kWarning, at + 1)) ++n;
  EXPECT_EQ(n, 4u);
  EXPECT_TRUE(world.stops.empty());
}

TEST_F(TunablesTest, GoldenTunableSequence) {
  wrap.Poke<uint32_t>(0x40, 0xFFFF);
  world.registers.Poke<uint32_t>(0x14008, 0xFFFF);
  world.chip.Poke<uint32_t>(0x10, 0x12345678);
  TunableManager* m = TunableManager::Create(static_cast<eNuvoVersionID>(5));
  // 64-bit pairs, the masked writes, value bits outside the mask.
  EXPECT_EQ(pelvar0.Peek<uint64_t>(0), 1ull << 50);
  EXPECT_EQ(pelvar1.Peek<uint64_t>(0), 4ull << 32);
  EXPECT_EQ(wrap.Peek<uint32_t>(0x40), 0x04FE | 0x401u);
  EXPECT_EQ(world.chip.Peek<uint32_t>(0x10), 0x12345610u);
  EXPECT_EQ(world.chip.Peek<uint32_t>(0), soc::neural::ChipId::kDefault);  // the chip id is not a tunable
  EXPECT_EQ(Nuvo(0x14008), 0x2FEFu);
  EXPECT_EQ(Nuvo(0x5068), 1u);
  EXPECT_EQ(Nuvo(0xA514), 1u);
  EXPECT_EQ(Nuvo(0x1438C), 0x100u);
  EXPECT_EQ(Nuvo(0x1902C), 0x100u);
  EXPECT_EQ(Nuvo(0x1F074), 0x11u);
  EXPECT_EQ(m->loadedCount(), 46u);

  // The accelerator loses them over a power-off; Reset rewrites only the two
  // unrecorded tables, a reload the 46 recorded registers as read back.
  for (uint32_t off : {0x5068u, 0x14008u, 0x1F074u, 0x1902Cu}) world.registers.Poke<uint32_t>(off, 0);
  world.chip.Poke<uint32_t>(0x10, 0);
  wrap.Poke<uint32_t>(0x40, 0);
  m->Reset();
  EXPECT_EQ(wrap.Peek<uint32_t>(0x40), 0x401u);
  EXPECT_EQ(Nuvo(0x5068), 0u);
  m->ReloadTunables();
  EXPECT_EQ(Nuvo(0x5068), 1u);
  EXPECT_EQ(Nuvo(0x14008), 0x2FEFu);
  EXPECT_EQ(Nuvo(0x1F074), 0x11u);
  EXPECT_EQ(Nuvo(0x1902C), 0x100u);
  EXPECT_EQ(world.chip.Peek<uint32_t>(0x10), 0x12345610u);
  EXPECT_TRUE(world.stops.empty());
}

TEST_F(TunablesTest, LimitsOfTheRecordAndTheSingleton) {
  TunableManager* m = TunableManager::Create(static_cast<eNuvoVersionID>(0));
  // A second manager is a fault of the caller.
  EXPECT_EQ(TunableManager::Create(static_cast<eNuvoVersionID>(0)), m);
  ASSERT_EQ(world.stops.size(), 1u);
  EXPECT_NE(world.stops[0].find("mInstance == __null"), std::string::npos);
  world.stops.clear();
  // 46 recorded, 150 room: the fourth NUVO table overflows at the 151st.
  for (int i = 0; i < 2; ++i) m->LoadTunables(&WendoTunableManager::kNuvo, false);
  EXPECT_EQ(m->loadedCount(), 128u);
  EXPECT_TRUE(world.stops.empty());
  m->LoadTunables(&WendoTunableManager::kNuvo, false);
  EXPECT_EQ(m->loadedCount(), 150u);
  ASSERT_EQ(world.stops.size(), 1u);
  EXPECT_NE(world.stops[0].find("mLoadedTunablesSize < mLoadedTunablesSizeMax"), std::string::npos);
  world.stops.clear();
  // A reset record is not reloaded until loading completes.
  m->dbgLevel = 10;
  m->LoadTunables(&WendoTunableManager::kDurloCtrl, true);
  world.registers.Poke<uint32_t>(0x5068, 0);
  m->ReloadTunables();
  EXPECT_NE(yomble::testing::Captured().find("Tunable is not loaded!"), std::string::npos);
  EXPECT_EQ(Nuvo(0x5068), 0u);
}

// With the trace bit of its level the manager adds a trace item per table
// written or loaded and per register, and frames a reload.
TEST_F(TunablesTest, TraceItemsOfAWriteALoadAndAReload) {
  TunableManager* m = TunableManager::Create(static_cast<eNuvoVersionID>(0));
  CTraceBuffer tb("NUVOTraceBuffer", nullptr, 256);
  m->dbgLevel |= int(kTraceFlag);
  world.registers.Poke<uint32_t>(0x5068, 0x6);
  const uint32_t from = tb.RunningIndex();
  m->WriteTunables(&WendoTunableManager::kNuvo);
  m->LoadTunables(&WendoTunableManager::kNuvo, true);
  m->CompleteLoading();
  world.registers.Poke<uint32_t>(0x5068, 0);
  m->ReloadTunables();
  m->Reset();
  std::vector<std::string> texts;
  for (uint32_t i = from; i < tb.RunningIndex(); ++i) texts.push_back(tb.Entries()[i].text);
  ASSERT_EQ(texts.size(), 42u + 42u + 43u + 2u + 4u);  // Reset: two pairs, then "DRELBYWRAP"
  EXPECT_EQ(texts[0], "Write tunable table [NUVO] base_addr=0x281c00000 tunable_cnt=41");
  EXPECT_EQ(texts[1], "[0] addr=(0x281c05068) value=(0x6, 0x7, 0x7)");
  EXPECT_EQ(texts[42], "Load tunable table [NUVO] base_addr=0x281c00000 tunable_cnt=41");
  EXPECT_EQ(texts[43], "[0] addr:value=(0x281c05068:0x7)");
  EXPECT_EQ(texts[84], "---------- RELOAD TUNABLES ----------");
  EXPECT_EQ(texts[85], "[0] addr:value=(0x281c05068:0x7)");
  EXPECT_EQ(texts[126], "-------------------------------------");
  EXPECT_EQ(Nuvo(0x5068), 0x7u);  // the reload wrote the recorded value back
  // Reset: the pairs of "DRELBY_PELVAR" as one 64-bit register each.
  EXPECT_EQ(texts[127], "[0] addr=(0x281051c20) value=(0x4000000000000, 0x4000000000000, 0x4000000000000)");
}

}  // namespace
