// The GPIO map of boards 194 and 195: lines resolved to the ISP's and the
// power-supply chip's drivers, a shared line counted (on, on, off stays
// high; the last off drives it low; one more off is unbalanced), lines and
// indexes the map or driver has not refused, the interrupt operations'
// 1, suspend and tear-down.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "camera/gpio_driver.h"
#include "camera/gpio_drivers.h"
#include "camera/system_configurator.h"
#include "yomble/rtxc/environment.h"
#include "capture.h"
#include "kernel_harness.h"

namespace {

using yomble::testing::KernelHarness;

struct Driver : CGPIODriver {
  Driver(char const* name_, unsigned long lines_) : name(name_), lines(lines_) {}
  char const* Name() const override { return name; }
  unsigned long LineCount() const override { return lines; }
  void GpioSet(unsigned long index, bool on) override {
    level[index] = on;
    ++writes[index];
  }
  uint32_t GpioRead(unsigned long index) override { return level[index]; }
  int Deinit() override { return failDeinit ? 1 : 0; }
  char const* name;
  unsigned long lines;
  std::map<unsigned long, bool> level;
  std::map<unsigned long, int> writes;
  bool failDeinit = false;
};

// What a GPIO driver answers unless it overrides it: its lines by index
// below its count, no converter channel on any line (both -1) and no
// reading, and its interrupt operations not done (1).
TEST(CameraGpioMap, TheGpioBaseHasNoConverterAndDoesNoInterrupts) {
  struct Bare : CGPIODriver {
    char const* Name() const override { return "Bare"; }
    unsigned long LineCount() const override { return 4; }
    void GpioSet(unsigned long, bool) override {}
    uint32_t GpioRead(unsigned long) override { return 0; }
  } d;
  EXPECT_TRUE(d.IndexValid(3));
  EXPECT_FALSE(d.IndexValid(4));
  int voltage = 7, current = 7;
  EXPECT_FALSE(d.GetAdcChannel(0, voltage, current));
  EXPECT_EQ(voltage, -1);
  EXPECT_EQ(current, -1);
  EXPECT_EQ(d.GetOutputs(0, false), 0.0f);
  EXPECT_EQ(d.IsrRegister(1, 2), 1);
  EXPECT_EQ(d.IsrUnregister(1, 2), 1);
  EXPECT_EQ(d.IsrClear(1), 1);
  EXPECT_EQ(d.Deinit(), 0);
}

TEST(CameraGpioMap, Board194LinesSharedCountsAndRefusals) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto c = std::make_unique<CSystemConfigurator>();
    auto* isp = new Driver("GPIODrvISP", 14);
    auto* pmu = new Driver("GPIODrvTolvar", 22);
    yomble::testing::Clear();
    EXPECT_EQ(c->GpioMapInitWobrey(isp, pmu), 1);
    EXPECT_NE(yomble::testing::Captured().find("GPIODrvISP 14"), std::string::npos);
    EXPECT_EQ(c->Gpio().lineCount, 26);
    EXPECT_EQ(c->Gpio().firstLine[1], 14);
    EXPECT_EQ(c->Gpio().totalLines, 36);

    // Line 5 is the ISP's index 9; line 9 the power supply's 12 (not shared).
    c->GpioSet(5, true);
    EXPECT_TRUE(isp->level[9]);
    c->GpioSet(9, true);
    EXPECT_TRUE(pmu->level[12]);
    EXPECT_EQ(c->GpioRead(9), 1u);

    // Line 17 (the power supply's 20) is shared.
    c->GpioSet(17, true);
    c->GpioSet(17, true);
    EXPECT_EQ(pmu->writes[20], 1);
    c->GpioSet(17, false);
    EXPECT_TRUE(pmu->level[20]);
    c->GpioSet(17, false);
    EXPECT_FALSE(pmu->level[20]);
    yomble::testing::Clear();
    c->GpioSet(17, false);
    // The warning's text as it stands (the report adds no line of its own).
    std::string const warned = yomble::testing::Captured();
    ASSERT_GE(warned.size(), 25u);
    EXPECT_EQ(warned.substr(warned.size() - 25), "gpio 17 unbalanced ON/OFF") << warned;
    EXPECT_EQ(warned.rfind("WRN: ", 0), 0u) << warned;
    EXPECT_FALSE(pmu->level[20]);
    // 256 users: the counter stops at 255 with a line.
    for (int k = 0; k < 256; ++k) c->GpioSet(2, true);
    EXPECT_EQ(c->Gpio().refCount[2], 255);
    EXPECT_NE(yomble::testing::Captured().find("gpio 2 has 255 users"), std::string::npos);

    // A line past the map: reported twice by GpioRead (0) and GpioSet (the
    // second time without the newline), once by an interrupt operation (1);
    // negative lines and lines past 2^31 too.
    struct Refusal {
      char const* what;
      std::function<void()> call;
      char const* line;
      int withNewline, without;
    } const refusals[] = {
        {"GpioRead(26)", [&] { EXPECT_EQ(c->GpioRead(26), 0u); }, "gpio 26 not exist!", 2, 0},
        {"GpioSet(26)", [&] { c->GpioSet(26, true); }, "gpio 26 not exist!", 1, 1},
        {"GpioSet(-1)", [&] { c->GpioSet(-1, true); }, "gpio -1 not exist!", 1, 1},
        {"GpioRead(-5)", [&] { EXPECT_EQ(c->GpioRead(-5), 0u); }, "gpio -5 not exist!", 2, 0},
        {"GpioIsrClear(99)", [&] { EXPECT_EQ(c->GpioIsrClear(99), 1); }, "gpio 99 not exist!", 1, 0},
        {"GpioIsrUnregister(0xFFFFFFFF)", [&] { EXPECT_EQ(c->GpioIsrUnregister(0xFFFFFFFF, 0), 1); },
         "gpio -1 not exist!", 1, 0},
        {"GpioIsrRegister(0x80000000)", [&] { EXPECT_EQ(c->GpioIsrRegister(0x80000000u, 0), 1); },
         "gpio -2147483648 not exist!", 1, 0},
    };
    for (auto const& r : refusals) {
      yomble::testing::Clear();
      r.call();
      std::string const out = yomble::testing::Captured();
      int withNewline = 0, without = 0;
      for (size_t at = out.find(r.line); at != std::string::npos; at = out.find(r.line, at + 1)) {
        size_t const end = at + std::strlen(r.line);
        ++(end < out.size() && out[end] == '\n' ? withNewline : without);
      }
      EXPECT_EQ(withNewline, r.withNewline) << r.what << ": " << out;
      EXPECT_EQ(without, r.without) << r.what << ": " << out;
    }
    // The interrupt operations: 1 from the drivers.
    EXPECT_EQ(c->GpioIsrRegister(7, 0), 1);

    // A driver with fewer lines than the map's index: refused with its name.
    auto* small = new Driver("GPIODrvISP", 4);
    auto* pmu2 = new Driver("GPIODrvTolvar", 22);
    c->GpioMapInitWobrey(small, pmu2);  // the first drivers are deleted
    yomble::testing::Clear();
    c->GpioSet(5, true);
    EXPECT_NE(yomble::testing::Captured().find("GPIODrvISP invalid gpio index 9"), std::string::npos);
    EXPECT_TRUE(small->level.empty());

    // Suspend zeroes the counts and reports a driver that fails.
    c->GpioSet(19, true);
    pmu2->failDeinit = true;
    yomble::testing::Clear();
    c->GpioSuspend();
    EXPECT_EQ(c->Gpio().refCount[19], 0);
    EXPECT_NE(yomble::testing::Captured().find("GpioSuspend GPIO 1 deinit failed!"), std::string::npos);
    pmu2->failDeinit = false;

    // A line whose driver is not there: GpioSet's report has no newline,
    // GpioRead's and the interrupt operations' have.
    c->GpioMapInitWobrey(new Driver("GPIODrvISP", 14), nullptr);
    yomble::testing::Clear();
    c->GpioSet(9, true);
    EXPECT_EQ(c->GpioRead(9), 0u);
    EXPECT_EQ(c->GpioIsrClear(9), 1);
    std::string const absent = yomble::testing::Captured();
    size_t const set = absent.find("gpio 9 not exist!");
    ASSERT_NE(set, std::string::npos);
    EXPECT_EQ(absent.compare(set, 20, "gpio 9 not exist!ERR"), 0) << absent;
    size_t const read = absent.find("gpio 9 not exist!\n", set + 1);
    ASSERT_NE(read, std::string::npos) << absent;
    EXPECT_NE(absent.find("gpio 9 not exist!\n", read + 1), std::string::npos) << absent;
    c->GeneralGpioDeinit();
    EXPECT_EQ(c->Gpio().lineCount, 0);
    c->GpioSet(5, true);  // nothing left to drive
  });
}

// A driver whose index 12 carries a voltage channel (0x12) and index 13
// both (0x14, 0x15), each reading its channel number times 100.
struct ConverterDriver : Driver {
  using Driver::Driver;
  bool GetAdcChannel(unsigned long index, int& v, int& i) override {
    v = index == 12 ? 0x12 : index == 13 ? 0x14 : -1;
    i = index == 13 ? 0x15 : -1;
    return v >= 0;
  }
  float GetOutputs(uint32_t channel, bool) override { return static_cast<float>(channel) * 100.0f + 0.75f; }
};

std::string Row(CSystemConfigurator const& c, int line, char const* driver, int index, bool shared, int value,
                char const* adc = nullptr) {
  char buffer[160];
  std::snprintf(buffer, sizeof buffer, "%02d: {%s.%02d %s}, %42s   %d%s\n", line, driver, index,
                shared ? "shared" : "alone ", c.Gpio().map[line].name, value, adc ? adc : "");
  return buffer;
}

// The debug commands on the board's lines: 9911 prints a line's value
// (negative lines refused), 9918 the GPIO table or every line's value by
// its selector (another selector prints nothing). The table has a row for
// each line whose driver resolves, a shared line marked so, a line with
// converter channels its readings; a line past its driver's lines is left
// out without an error.
TEST(CameraGpioMap, TheDebugCommandsPrintTheTableAndEachLine) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto c = std::make_unique<CSystemConfigurator>();
    auto* isp = new Driver("GPIODrvISP", 14);
    auto* pmu = new ConverterDriver("GPIODrvTolvar", 20);  // the map's indexes 20 and 21 are past it
    ASSERT_EQ(c->GpioMapInitWobrey(isp, pmu), 1);
    c->GpioSet(5, true);
    c->GpioSet(9, true);

    struct Case {
      int64_t line;
      char const* printed;  // null: refused
    } const reads[] = {{5, "gpio(5) = 1\n"}, {9, "gpio(9) = 1\n"}, {0, "gpio(0) = 0\n"},
                       {26, "gpio(26) = 0\n"}, {-1, nullptr}, {int64_t{1} << 31, nullptr}};
    for (Case const& k : reads) {
      yomble::testing::Clear();
      EXPECT_EQ(c->SpecialFn(9911, k.line, 0, 0), 0);
      std::string const out = yomble::testing::Captured();
      if (k.printed) {
        EXPECT_NE(out.find(k.printed), std::string::npos) << k.line << ": " << out;
      } else {
        EXPECT_NE(out.find("SpecialFn 9911: gpio"), std::string::npos) << k.line;
        EXPECT_EQ(out.find("gpio("), std::string::npos) << k.line;
      }
    }

    yomble::testing::Clear();
    c->SpecialFn(9918, CSystemConfigurator::kGpioInfoSelector, 0, 0);
    std::string const table = yomble::testing::Captured();
    EXPECT_NE(table.find(Row(*c, 5, "GPIODrvISP", 9, false, 1)), std::string::npos) << table;
    EXPECT_NE(table.find(Row(*c, 19, "GPIODrvTolvar", 11, true, 0)), std::string::npos) << table;
    EXPECT_EQ(table.find("\n17: {"), std::string::npos) << "the supply's index 20 is past its lines";
    EXPECT_EQ(table.find("not exist"), std::string::npos);
    EXPECT_EQ(table.find("invalid gpio index"), std::string::npos);
    size_t rows = 0;
    for (size_t at = table.find("}, "); at != std::string::npos; at = table.find("}, ", at + 1)) ++rows;
    size_t resolvable = 0;
    for (int line = 0; line < c->Gpio().lineCount; ++line) {
      sGPIOLine const& row = c->Gpio().map[line];
      if (row.driver == 0 || row.index < 20) ++resolvable;
    }
    EXPECT_EQ(rows, resolvable);
    EXPECT_LT(resolvable, static_cast<size_t>(c->Gpio().lineCount));
    // Line 9 is the supply's index 12 (one voltage channel), line 10 its
    // index 13 (both).
    EXPECT_NE(table.find(Row(*c, 9, "GPIODrvTolvar", 12, false, 1, "    <1800 mV, -1 uA>")), std::string::npos) << table;
    EXPECT_NE(table.find(Row(*c, 10, "GPIODrvTolvar", 13, false, 0, "    <2000 mV, 2100 uA>")), std::string::npos)
        << table;

    yomble::testing::Clear();
    c->SpecialFn(9918, CSystemConfigurator::kGpioValuesSelector, 0, 0);
    std::string const values = yomble::testing::Captured();
    EXPECT_NE(values.find("gpio(05) = 1\n"), std::string::npos);
    EXPECT_NE(values.find("gpio(00) = 0\n"), std::string::npos);
    char last[32];
    std::snprintf(last, sizeof last, "gpio(%02d) = ", c->Gpio().lineCount - 1);
    EXPECT_NE(values.find(last), std::string::npos);
    yomble::testing::Clear();
    c->SpecialFn(9918, 1, 0, 0);
    c->SpecialFn(9999, 5, 0, 0);
    EXPECT_EQ(yomble::testing::Captured().find("gpio"), std::string::npos);
  });
}

}  // namespace

namespace {

// Without a board that routes lines through the supply chip, the map is the
// ISP's own driver "GPIODrvISP" (14 lines) as driver 0, made here and
// deleted with the map; on boards 194 and 195 without a supply nothing.
TEST(CameraGpioMap, TheBoardsMapIsTheIspDriverOnOtherBoards) {
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    auto c = std::make_unique<CSystemConfigurator>();
    yomble::testing::Clear();
    EXPECT_EQ(c->GeneralGpioInit(), 0);
    EXPECT_NE(yomble::testing::Captured().find("GPIODrvISP 14\n"), std::string::npos);
    ASSERT_NE(c->Gpio().driver[0], nullptr);
    EXPECT_EQ(c->Gpio().driver[0], CGPIODriverISP::Instance());
    EXPECT_EQ(c->Gpio().totalLines, 14);
    EXPECT_EQ(c->Gpio().driver[1], nullptr);
    // Again: the map rebuilt, one driver.
    EXPECT_EQ(c->GeneralGpioInit(), 0);
    EXPECT_EQ(c->Gpio().driver[0], CGPIODriverISP::Instance());
    c->GeneralGpioDeinit();
    EXPECT_EQ(CGPIODriverISP::Instance(), nullptr);
  });
}

// Boards 44, 45 and 80-83 have no GPIO driver; boards 194 and 195 without
// the supply chip's driver get none either ("Missing hPowerSupplyDrv!").
TEST(CameraGpioMap, BoardsWithoutDriversAndTheWobreyBoardsWithoutASupply) {
  struct Board : CEnvironment {
    explicit Board(uint32_t id) : CEnvironment("Env", false, 1, 0, nullptr, false) { boardId = id; }
  };
  KernelHarness h;
  h.Run([] {
    yomble::testing::CaptureLogger();
    for (uint32_t id : {44u, 83u, 194u, 195u}) {
      Board board(id);
      auto c = std::make_unique<CSystemConfigurator>();
      yomble::testing::Clear();
      EXPECT_EQ(c->GeneralGpioInit(), 0) << id;
      EXPECT_EQ(c->Gpio().driver[0], nullptr) << id;
      EXPECT_EQ(c->Gpio().totalLines, 0) << id;
      EXPECT_EQ(yomble::testing::Captured().find("Missing hPowerSupplyDrv!") != std::string::npos, id >= 194) << id;
    }
  });
}

}  // namespace
