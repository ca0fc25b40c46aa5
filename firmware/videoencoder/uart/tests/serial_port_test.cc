/*
 * Drives the serial port driver against a simulated register block, so both its return codes and
 * the register values it leaves can be checked. The fixture attaches the model to a bus, installs
 * that bus globally and opens the port with request 1, so a test body starts from an open device.
 * Requests then go through the driver, while the tests look at or change registers from the
 * model's side. Bytes the driver writes end up in the model's log, and bytes a test queues come
 * back through the receive register.
 */
#include "videoencoder/serial_port.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "soc/access.h"
#include "soc/bus.h"
#include "soc/device.h"

using namespace davev_uart;

namespace {

// The UART's register block as the tests need it: transmitted bytes are
// logged and fill a FIFO of `capacity` (its full bit set then), received
// bytes come from `input`; the transmitter is always empty.
class UartModel : public soc::Device {
 public:
  UartModel() : soc::Device("uart", 4096) {
    SetReg<uint32_t>(kStatus, 0x6);
    OnWrite(kTransmit, [this](soc::Access& a) {
      sent.push_back(uint8_t(a.Value()));
      // Nothing in the model clears this bit again, so once `capacity` bytes are logged the
      // transmitter stays full for the rest of the test. The limit is read on each write, which
      // lets a test lower it after the port is open.
      if (sent.size() >= capacity) SetReg<uint32_t>(kFifoStatus, Reg<uint32_t>(kFifoStatus) | 0x200);
    });
    OnRead(kReceive, [this](soc::Access& a) {
      a.SetValue(input.empty() ? 0 : input.front());
      if (!input.empty()) input.pop_front();
      // The count field is four bits wide: 15 waiting bytes read as 15, but 16 would read as 0, so
      // tests should queue fewer than 16.
      SetReg<uint32_t>(kFifoStatus, (Reg<uint32_t>(kFifoStatus) & ~0xFu) | uint32_t(input.size() & 0xF));
    });
  }
  void Receive(std::vector<uint8_t> bytes) {
    for (uint8_t b : bytes) input.push_back(b);
    Poke<uint32_t>(kFifoStatus, (Peek<uint32_t>(kFifoStatus) & ~0xFu) | uint32_t(input.size() & 0xF));
  }
  std::vector<uint8_t> sent;
  std::deque<uint8_t> input;
  size_t capacity = 1000;
};

class SerialPortTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kBase = 0x250000000;
  void SetUp() override {
    // Attaching and installing come before request 1, because opening the port already writes
    // registers.
    ASSERT_TRUE(bus.Attach(kBase, model));
    soc::Bus::Install(&bus);
    dev.base = kBase;
    dev.clock = 24000000;
    dev.active = 1;
    ASSERT_EQ(SerialPortControl(&dev, 1, 0, nullptr), kUartOk);
  }
  // Uninstalls the bus while it still exists; the fixture's members are destroyed only after this
  // runs.
  void TearDown() override { soc::Bus::Install(nullptr); }
  uint32_t R(uint64_t r) { return model.Peek<uint32_t>(r); }
  // Declared before the bus, so it is destroyed after it and the bus never outlives its attached
  // device.
  UartModel model;
  soc::Bus bus;
  SerialPortDevice dev{};
};

uint64_t gTicks = 0;
// Time moves by 10 per reading, so a polling loop given a limit of 100 ends after about ten polls
// without any real waiting.
uint64_t Ticks() { return gTicks += 10; }

}  // namespace

TEST_F(SerialPortTest, OpenSetsUpThePort) {
  EXPECT_EQ(dev.windowSize, 64u);
  EXPECT_EQ(dev.oversampling, 13);
  EXPECT_EQ(R(kLineControl) & 3, 3u);
  EXPECT_EQ(R(kFifoControl) & 7, 7u);
  EXPECT_EQ((R(kControl) >> 2) & 3, 1u);
}

TEST_F(SerialPortTest, BaudRates) {
  // The low half of the divisor register holds the divisor less one: 24000000 / (13 * 16) is
  // 115384, the nearest to 115200, hence 15. For 769230, whole-number division gives 923076 with
  // divisor 2 and 615384 with 3, each 153846 away.
  struct Case {
    uint32_t baud, divisor, fraction;
  } cases[] = {
      {1250000, (2 - 1) | 6u << 16, 209100},
      {115200, 15 | 3u << 16, 0},
      {3000000, (2 - 1) | 12u << 16, 0},  // above 999,999: oversampling 4
      {999999, (2 - 1) | 3u << 16, 0},    // the fastest rate that keeps oversampling 13
      {769230, (2 - 1) | 3u << 16, 0},    // as far from divisor 2's rate as from 3's: the smaller divisor
  };
  // The rates are set one after another on the same device, so the zero fractions also prove that
  // 209100 from the first case is not left behind.
  for (const Case& c : cases) {
    ASSERT_EQ(SerialPortControl(&dev, 20, c.baud, nullptr), kUartOk);
    EXPECT_EQ(R(kDivisor), c.divisor) << c.baud;
    EXPECT_EQ(R(kFraction0), c.fraction);
    EXPECT_EQ(R(kFraction1), c.fraction);
  }
  const uint32_t before = R(kDivisor);
  EXPECT_EQ(SerialPortSetBaud(&dev, 0), kUartBadArgument);
  EXPECT_EQ(SerialPortControl(&dev, 20, 0x100000000ull, nullptr), kUartBadArgument);
  EXPECT_EQ(R(kDivisor), before);
}

TEST_F(SerialPortTest, MalformedControlRequestsGetAStatus) {
  const uint32_t fifo = R(kFifoControl);
  uint64_t out = 0;
  // Requests 21 and 35 fail here because the fixture leaves `interrupt` at 0, and request 5
  // because no request 4 came before it.
  struct Case {
    uint32_t op;
    uint64_t arg;
    void* p;
    uint32_t status;
  } cases[] = {
      {33, 6, &out, kUartBadArgument},       {33, 20, &out, kUartBadArgument},  {32, 3, &out, kUartBadArgument},
      {32, 16, nullptr, kUartBadArgument},   {8, 5, &out, kUartBadArgument},    {8, 0xFFFFFFFF, &out, kUartBadArgument},
      {8, 0, nullptr, kUartBadArgument},     {0, 0, nullptr, kUartNotOffered},  {6, 0, nullptr, kUartNotOffered},
      {19, 0, nullptr, kUartNotOffered},     {41, 0, nullptr, kUartNotOffered}, {0xFFFFFFFF, 0, nullptr, kUartNotOffered},
      {21, 1, nullptr, kUartNoInterrupt},    {35, 1, nullptr, kUartNoInterrupt}, {5, 0, nullptr, kUartNotReady},
      {39, 0, nullptr, kUartBadArgument},    {11, 0, nullptr, kUartBadArgument},
  };
  for (const Case& c : cases) EXPECT_EQ(SerialPortControl(&dev, c.op, c.arg, c.p), c.status) << c.op;
  EXPECT_EQ(R(kFifoControl), fifo);
  // Request 5 gave kUartNotReady above; now the inactive state takes precedence.
  dev.active = 0;
  EXPECT_EQ(SerialPortControl(&dev, 4, 0, nullptr), kUartNotActive);
  EXPECT_EQ(SerialPortControl(&dev, 5, 0, nullptr), kUartNotActive);
  uint32_t n = 4;
  EXPECT_EQ(SerialPortTransfer(&dev, 0, nullptr, &n), kUartBadArgument);
  EXPECT_EQ(n, 0u);
  n = 4;
  EXPECT_EQ(SerialPortTransfer(&dev, 2, nullptr, &n), kUartBadArgument);
  EXPECT_EQ(SerialPortTransfer(&dev, 2, nullptr, nullptr), kUartBadArgument);
}

TEST_F(SerialPortTest, TriggerLevelsInBytes) {
  // Starts at a value the driver should not return, so an output left unwritten would show. Field
  // value 2 means 12 bytes for request 33 but 8 for request 32, so the two cannot share one
  // conversion.
  uint64_t previous = 99;
  ASSERT_EQ(SerialPortControl(&dev, 33, 12, &previous), kUartOk);
  EXPECT_EQ(previous, 4u);
  EXPECT_EQ((R(kFifoControl) >> 4) & 3, 2u);
  ASSERT_EQ(SerialPortControl(&dev, 32, 8, &previous), kUartOk);
  EXPECT_EQ(previous, 0u);
  EXPECT_EQ((R(kFifoControl) >> 6) & 3, 2u);
  uint64_t entry = 0;
  ASSERT_EQ(SerialPortControl(&dev, 8, 3, &entry), kUartOk);
  EXPECT_EQ(entry, 3u);
}

TEST_F(SerialPortTest, TransfersStopAtAFullOrEmptyFifo) {
  model.capacity = 3;
  uint8_t text[5] = {'h', 'e', 'l', 'l', 'o'};
  uint32_t n = 5;
  // A short transfer still counts as success; the caller learns from `n` that only 3 of 5 bytes
  // went out.
  ASSERT_EQ(SerialPortTransfer(&dev, 2, text, &n), kUartOk);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(model.sent, (std::vector<uint8_t>{'h', 'e', 'l'}));
  model.Receive({1, 2});
  uint8_t in[8] = {};
  n = 8;
  ASSERT_EQ(SerialPortTransfer(&dev, 1, in, &n), kUartOk);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(in[1], 2);
  uint64_t fill = 9;
  ASSERT_EQ(SerialPortControl(&dev, 40, 0, &fill), kUartOk);
  EXPECT_EQ(fill, 16u);  // transmit FIFO full
}

TEST_F(SerialPortTest, DrainWaitsForTheTransmitter) {
  ASSERT_EQ(SerialPortControl(&dev, 37, 0, nullptr), kUartOk);  // no FIFO: polled
  EXPECT_EQ(SerialPortControl(&dev, 36, 0, nullptr), kUartOk);   // null: no limit
  model.Poke<uint32_t>(kStatus, 0x2);  // transmitter busy
  // The status is now stuck at busy, so only an advancing clock can end the wait.
  dev.now = Ticks;
  int64_t limit = 100;
  EXPECT_EQ(SerialPortControl(&dev, 36, reinterpret_cast<uint64_t>(&limit), nullptr), kUartTimeOut);
  ASSERT_EQ(SerialPortControl(&dev, 37, 1, nullptr), kUartOk);
  EXPECT_EQ(SerialPortControl(&dev, 36, reinterpret_cast<uint64_t>(&limit), nullptr), kUartNoInterrupt);
}

TEST_F(SerialPortTest, SuspendAndResumeKeepTheSettings) {
  ASSERT_EQ(SerialPortControl(&dev, 20, 115200, nullptr), kUartOk);
  ASSERT_EQ(SerialPortControl(&dev, 29, 1, nullptr), kUartOk);
  const uint32_t control = R(kControl), divisor = R(kDivisor);
  model.Poke<uint32_t>(kFifoStatus, 0);
  ASSERT_EQ(SerialPortControl(&dev, 4, 0, nullptr), kUartOk);
  EXPECT_EQ(R(kControl) & 0xF, 0u);
  // Wipes the divisor while suspended, so resuming passes only if the driver writes its saved
  // value back.
  model.Poke<uint32_t>(kDivisor, 0);
  ASSERT_EQ(SerialPortControl(&dev, 5, 0, nullptr), kUartOk);
  EXPECT_EQ(R(kControl), control);
  EXPECT_EQ(R(kDivisor), divisor);
}

TEST_F(SerialPortTest, InterruptCallsTheCallbacks) {
  // Must be nonzero before the callbacks are registered, or the requests are refused with
  // kUartNoInterrupt.
  dev.interrupt = 40;
  // Static because the callbacks are passed as plain function pointers, which rules out captures;
  // the reset below keeps repeated runs independent.
  static int calls[3];
  static uint32_t errors;
  calls[0] = calls[1] = calls[2] = 0;
  errors = 0;
  ASSERT_EQ(SerialPortControl(&dev, 22, reinterpret_cast<uint64_t>(+[](void*) { ++calls[0]; }), nullptr), kUartOk);
  ASSERT_EQ(SerialPortControl(&dev, 34, reinterpret_cast<uint64_t>(+[](void*) { ++calls[1]; }), nullptr), kUartOk);
  ASSERT_EQ(SerialPortControl(&dev, 35, reinterpret_cast<uint64_t>(+[](uint32_t b, void*) { errors |= b; }), nullptr),
            kUartOk);
  EXPECT_TRUE(R(kControl) & (1u << 14));
  model.Poke<uint32_t>(kStatus, 0x6 | 0x20 | 0x08 | 0x40);
  model.Poke<uint32_t>(kErrorStatus, 0x5);
  SerialPortInterrupt(&dev);
  EXPECT_EQ(calls[0], 1);
  EXPECT_EQ(calls[1], 1);
  EXPECT_EQ(errors, 5u);
  EXPECT_EQ(R(kControl) & 0xA80, 0xA80u);
}
