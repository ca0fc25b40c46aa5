/*
 * Checks how a console picks its input callback, writes characters to several outputs and copes
 * with a full heap. The consoles talk to fake serial devices whose control and data functions
 * record each request and answer according to flags the test sets. Those functions find their fake
 * through gSerials, so a test lists its fakes there before the console calls them. Each body runs
 * on a booted kernel and sets a finished flag as its last step, which the test checks afterwards.
 */
#include "durlo/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernel_harness.h"
#include "nimbra/heap.h"

namespace {

using yomble::testing::KernelHarness;

// A serial device stand-in: which control operations it accepts, what it
// was asked, and a data method that refuses `busy` times before it takes a
// byte (or fails outright).
struct FakeSerial {
  nbrk_device dev;
  std::vector<uint32_t> asked;
  std::vector<uint64_t> args;
  bool acceptChar = false, acceptFifo = false;
  int busy = 0;
  bool fail = false;
  std::string written;
  void* context = nullptr;
  uint64_t callback = 0;
};
// Holds plain pointers to fakes on a test's stack, so the list is replaced whenever new fakes are
// made.
std::vector<FakeSerial*> gSerials;

// The device functions receive only the nbrk_device, so the owning fake is found by the address of
// its dev member.
FakeSerial* Of(nbrk_device* d) {
  for (FakeSerial* s : gSerials) {
    if (&s->dev == d) return s;
  }
  return nullptr;
}

nbrk_status_t FakeControl(nbrk_device* d, uint32_t op, uint64_t arg, uint64_t* out) {
  FakeSerial* s = Of(d);
  // Recorded before the answer is chosen, so refused requests show up in the order too.
  s->asked.push_back(op);
  s->args.push_back(arg);
  if ((op == kConsoleRxCallback && s->acceptChar) || (op == kConsoleRxFifoCallback && s->acceptFifo)) {
    s->callback = arg;
    // For the callback requests out works as an input: it carries the context to pass to the
    // callback later.
    s->context = reinterpret_cast<void*>(*out);
    return NBRK_ST_OK;
  }
  if (op == kConsoleRxFifoTrigger || op == kConsoleFifoEnable) return NBRK_ST_OK;
  return NBRK_ST_NOT_SUPPORTED;
}

nbrk_status_t FakeData(nbrk_device* d, uint32_t mode, void* buffer, uint64_t* length) {
  FakeSerial* s = Of(d);
  // Two ways of not taking a byte: fail returns an error status, while busy returns OK with a
  // length of 0, which asks the writer to try again.
  if (s->fail) return NBRK_ST_BUSY;
  if (s->busy > 0) {
    --s->busy;
    *length = 0;
    return NBRK_ST_OK;
  }
  // The length stays as the caller gave it, which reports the byte as taken.
  if (mode == kConsoleWriteMode) s->written += static_cast<char>(*static_cast<uint8_t*>(buffer));
  return NBRK_ST_OK;
}

// The position in the table selects the method: control first, data second.
const nbrk_dev_method kMethods[] = {reinterpret_cast<nbrk_dev_method>(&FakeControl),
                                    reinterpret_cast<nbrk_dev_method>(&FakeData)};

TEST(DurloConsole, InputDeviceTakesTheFirstCallbackItAccepts) {
  KernelHarness h(false);
  // Static, so the lambda can reach it without a capture. A failed ASSERT leaves only the lambda,
  // and the flag that then stays false makes the outer test fail as well.
  static bool finished;
  finished = false;
  h.Run([] {
    // The requests expected for each mix of accepted callbacks. A device that refuses both still
    // becomes the input, in mode 1.
    struct Case {
      bool acceptChar, acceptFifo;
      uint8_t mode;
      std::vector<uint32_t> asked;
    } cases[] = {
        {true, true, 0, {21}},
        {false, true, 1, {21, 34, 33, 37}},
        {false, false, 1, {21, 34, 37}},
    };
    for (Case const& c : cases) {
      FakeSerial s;
      s.dev.methods = kMethods;
      s.acceptChar = c.acceptChar;
      s.acceptFifo = c.acceptFifo;
      gSerials = {&s};
      nbrk_console console;
      ASSERT_EQ(NBRK_console_init(&console), NBRK_ST_OK);
      EXPECT_EQ(NBRK_console_set_input_device(&console, &s.dev), NBRK_ST_OK);
      EXPECT_EQ(console.inputMode, c.mode);
      EXPECT_EQ(console.input, &s.dev);
      EXPECT_EQ(console.one, 1);
      EXPECT_EQ(s.asked, c.asked);
      if (c.mode == 1 && c.acceptFifo) {
        // Index 2 is the third request, present only when the FIFO callback was accepted; the
        // refused first request also takes up a slot in args.
        EXPECT_EQ(s.args[2], 4u);  // trigger level 4, then enable 1
        EXPECT_EQ(s.args[3], 1u);
      }
      if (c.acceptChar || c.acceptFifo) {
        // The callback taken signals the console's semaphore.
        EXPECT_EQ(s.context, &console);
        ASSERT_NE(s.callback, 0u);
        EXPECT_EQ(NBRK_semaphore_try(&console.sema), NBRK_ST_TIMEOUT);
        // Calls the stored callback by hand, as a driver would on input; the tries around it show
        // that one call leaves exactly one signal.
        reinterpret_cast<void (*)(void*)>(s.callback)(s.context);
        EXPECT_EQ(NBRK_semaphore_try(&console.sema), NBRK_ST_OK);
        EXPECT_EQ(NBRK_semaphore_try(&console.sema), NBRK_ST_TIMEOUT);
      }
      NBRK_semaphore_uninit(&console.sema);
    }
    finished = true;
  });
  EXPECT_TRUE(finished);
}

TEST(DurloConsole, PutcharWritesToEveryOutputAndRetriesABusyOne) {
  KernelHarness h(false);
  static bool finished;
  finished = false;
  h.Run([] {
    static nbrk_console console;
    ASSERT_EQ(NBRK_console_init(&console), NBRK_ST_OK);
    // NBRK_console_putchar takes no console argument and works on this default, so it is set
    // before the first call and cleared before the fakes go away.
    NBRK_console_default = &console;
    EXPECT_EQ(NBRK_console_putchar('x'), 'x');  // no output device: nothing written
    FakeSerial a, b;
    a.dev.methods = b.dev.methods = kMethods;
    gSerials = {&a, &b};
    ASSERT_EQ(NBRK_console_add_output_device(&console, &a.dev), NBRK_ST_OK);
    ASSERT_EQ(NBRK_console_add_output_device(&console, &b.dev), NBRK_ST_OK);
    EXPECT_EQ(console.outputCount, 2u);
    b.busy = 3;  // takes the byte on the fourth try
    // A byte of 0xFF must come back as 255, distinct from the -1 that reports a failed output.
    EXPECT_EQ(NBRK_console_putchar(0xFF), 255);
    EXPECT_EQ(NBRK_console_putchar('h'), 'h');
    EXPECT_EQ(a.written, "\xFFh");
    EXPECT_EQ(b.written, "\xFFh");
    // The failing device comes first in the list, so this also shows that an error does not stop
    // the loop over the outputs.
    a.fail = true;
    EXPECT_EQ(NBRK_console_putchar('i'), -1);
    EXPECT_EQ(b.written, "\xFFhi");  // the others still get it
    NBRK_console_default = nullptr;
    // The output array comes from the kernel heap and the test has to free it itself.
    NBRK_free(console.outputs);
    NBRK_semaphore_uninit(&console.sema);
    finished = true;
  });
  EXPECT_TRUE(finished);
}

// A console whose output array cannot grow keeps what it had.
TEST(DurloConsole, AnOutputArrayThatCannotGrowLeavesTheConsoleUnchanged) {
  KernelHarness h(false);
  static bool finished;
  finished = false;
  h.Run([] {
    nbrk_console console;
    ASSERT_EQ(NBRK_console_init(&console), NBRK_ST_OK);
    FakeSerial a, b;
    a.dev.methods = b.dev.methods = kMethods;
    ASSERT_EQ(NBRK_console_add_output_device(&console, &a.dev), NBRK_ST_OK);
    nbrk_device** const before = console.outputs;
    // Take every block the heap has left.
    std::vector<void*> taken;
    // Repeats a size until it is refused, then halves it; after size 1 is refused the division
    // gives 0 and the loop ends with even small gaps used up.
    for (size_t size = size_t{1} << 30; size != 0;) {
      if (void* block = NBRK_malloc(size)) {
        taken.push_back(block);
      } else {
        size /= 2;
      }
    }
    // The array grows in place while its block has room; then it cannot.
    uint32_t count = 1;
    nbrk_status_t st = NBRK_ST_OK;
    // The limit of 256 ends the loop even if growth is never refused; st would then still be OK
    // and the check below would fail.
    while (count < 256 && (st = NBRK_console_add_output_device(&console, &b.dev)) == NBRK_ST_OK) {
      ++count;
      EXPECT_EQ(console.outputs, before);
    }
    EXPECT_EQ(st, 0x80000005u);
    EXPECT_EQ(console.outputCount, count);
    EXPECT_EQ(console.outputs, before);
    EXPECT_EQ(console.outputs[0], &a.dev);
    // If the very first growth was refused, count is still 1 and the last entry is the first
    // device.
    EXPECT_EQ(console.outputs[count - 1], count == 1 ? &a.dev : &b.dev);
    for (void* block : taken) NBRK_free(block);
    // With memory back, the same call succeeds, which shows that the refusal left the console
    // usable; the array may move now, so only its contents are compared.
    ASSERT_EQ(NBRK_console_add_output_device(&console, &b.dev), NBRK_ST_OK);
    EXPECT_EQ(console.outputCount, count + 1);
    EXPECT_EQ(console.outputs[count], &b.dev);
    EXPECT_EQ(console.outputs[0], &a.dev);
    NBRK_free(console.outputs);
    NBRK_semaphore_uninit(&console.sema);
    finished = true;
  });
  EXPECT_TRUE(finished);
}

}  // namespace
