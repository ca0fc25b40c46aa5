/*
 * Exercises the shared-memory ring that carries messages between two processors, with both ends
 * placed over one local region. Writing copies a message into the data area behind the control
 * block and moves the write offset; reading copies it out and moves the read offset, so a test can
 * steer either end by storing offsets straight into the control words. Further tests add what
 * surrounds the ring: doorbell registers, the interrupt handler, the kernel semaphore, the
 * interrupt manager and a host implementation of the same layout. A filled-in control block has to
 * exist before a reader that does not initialise it is constructed.
 */
#include "yomble/rtxc/iop_ring_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "host/yomble/ring_host.h"
#include "kernel_harness.h"
#include "board/camera_board.h"
#include "soc/access.h"
#include "soc/bus.h"
#include "yomble/rtxc/iop_ring_format.h"
#include "yomble/rtxc/isr_manager.h"
#include "yomble/rtxc/pools.h"

namespace {

using namespace iopring;

constexpr uint32_t kCapacity = 4096;

// A writer and a reader over one region, as two processors would hold it.
uint64_t Now0() { return 0; }

// Member order matters: the region is allocated before the two ends that point into it, and the
// writer is constructed before the reader. The writer's true argument makes it fill in the control
// block; the reader passes false and checks what it finds, so built first it would meet a capacity
// of 0 and be unusable. The 64-bit elements keep the control words aligned, and the extra element
// covers a size that is not a multiple of 8.
struct Ring {
  explicit Ring(uint64_t size = kControlSize + kCapacity)
      : region(size / 8 + 1, 0),
        writer("w", nullptr, region.data(), size, false, -1, 0, 0, 0, true, nullptr),
        reader("r", nullptr, region.data(), size, true, -1, 0, 0, 0, false, nullptr) {}
  uint32_t& Word(uint32_t offset) { return *reinterpret_cast<uint32_t*>(Bytes() + offset); }
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(region.data()); }
  // The parameter order differs from WriteMessage, which takes the argument before the type.
  // Write(100, 0x11, 9) sends type 9 with argument 0.
  int Write(uint32_t length, uint8_t fill, uint32_t type = 0, uint32_t arg = 0) {
    std::vector<uint8_t> data(length, fill);
    return writer.WriteMessage(data.data(), length, arg, type);
  }
  std::vector<uint64_t> region;
  CIOPRingBuffer writer;
  CIOPRingBuffer reader;
};

TEST(YombleRing, FreshControlBlock) {
  Ring ring;
  EXPECT_EQ(ring.Word(kCapacityWord), kCapacity);
  // The format number sits in the upper 16 bits: 0x00070000 is the 7 that ReadMessage reports as
  // its format.
  EXPECT_EQ(ring.Word(kFormatWord), 0x00070000u);
  EXPECT_EQ(ring.Word(kReadWord), 0u);
  EXPECT_EQ(ring.Word(kWriteWord), 0u);
  EXPECT_TRUE(ring.reader.Usable());
}

TEST(YombleRing, MessagesTakeWhole64ByteLines) {
  struct Case {
    uint32_t length;
    uint32_t writeOffset;
  };
  // A message costs a 16-byte header plus its data, rounded up to 64. A length of 48 gives 48 + 16
  // = 64, one line; 49 gives 65 and takes two, so the offset moves to 128. A length of 0 still
  // costs one line for its header.
  for (Case c : {Case{0, 64}, Case{48, 64}, Case{49, 128}, Case{100, 128}, Case{112, 128}, Case{113, 192}}) {
    Ring ring;
    ASSERT_EQ(ring.Write(c.length, 0xAB, 5, 6), 0);
    EXPECT_EQ(ring.Word(kWriteWord), c.writeOffset) << "length " << c.length;
    uint8_t buffer[256] = {};
    // length works both ways: the buffer's size going in, the message's length coming out. It has
    // to be set again before another read.
    uint32_t length = sizeof buffer, type = 0, arg = 0, format = 0;
    ASSERT_EQ(ring.reader.ReadMessage(buffer, &length, false, &type, &arg, &format), 0);
    EXPECT_EQ(length, c.length);
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(arg, 6u);
    EXPECT_EQ(format, 7u);
    if (c.length != 0) {
      EXPECT_EQ(buffer[c.length - 1], 0xAB);
    }
    EXPECT_EQ(ring.Word(kReadWord), c.writeOffset);
  }
}

TEST(YombleRing, WrapLeavesAMarkerAndTheReaderContinuesAtZero) {
  Ring ring;
  ring.Word(kWriteWord) = 4032;
  ring.Word(kReadWord) = 4032;
  // The reader has consumed up to 1,024 of a previous pass.
  ring.Word(kReadWord) = 1024;
  // Only 64 bytes remain between 4032 and 4096, while 100 + 16 rounds up to 128. The writer
  // therefore leaves a marker at 4032 and puts the message at 0, where the read offset of 1024
  // leaves room, and the write offset ends at 128.
  ring.Word(kWriteWord) = 4032;
  ASSERT_EQ(ring.Write(100, 0x11, 9), 0);
  EXPECT_EQ(ring.Word(kWriteWord), 128u);
  EXPECT_EQ(ring.Word(kControlSize + 4032 + 4), 100u) << "wrap marker carries the length";
  // Everything from 1,024 to the marker is stale; put the reader at the
  // marker as if it had read them.
  ring.Word(kReadWord) = 4032;
  uint8_t buffer[128];
  uint32_t length = sizeof buffer, type = 0;
  ASSERT_EQ(ring.reader.ReadMessage(buffer, &length, false, &type, nullptr, nullptr), 0);
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(type, 9u);
  EXPECT_EQ(buffer[99], 0x11);
  EXPECT_EQ(ring.Word(kReadWord), 128u);
}

TEST(YombleRing, MessageEndingAtTheEndWrapsTheOffset) {
  Ring ring;
  // The message takes 48 + 16 = 64 bytes and ends exactly at 4096, which is stored as 0. With the
  // read offset at 0 the ring would then look empty and the write would be refused, so the reader
  // stands at 64 here.
  ring.Word(kReadWord) = 64;
  ring.Word(kWriteWord) = 4032;
  ASSERT_EQ(ring.Write(48, 1), 0);
  EXPECT_EQ(ring.Word(kWriteWord), 0u);
  ring.Word(kReadWord) = 4032;
  uint8_t buffer[64];
  uint32_t length = sizeof buffer;
  ASSERT_EQ(ring.reader.ReadMessage(buffer, &length, false, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ring.Word(kReadWord), 0u);
}

TEST(YombleRing, NeverFillsCompletely) {
  struct Case {
    uint32_t read, write, length;
    int result;
  };
  // Equal offsets mean an empty ring, so a write that would bring the write offset onto the read
  // offset is refused. With read 128 and write 0, a length of 48 takes 64 bytes and fits, while
  // 112 takes 128 and would land on the reader. From 4032 a length of 100 needs 128 bytes at the
  // start of the area, too many with the reader at 64 but not at 192. The last length plus 16
  // overflows 32 bits to 0 and must still be refused.
  for (Case c : {Case{128, 0, 48, 0}, Case{128, 0, 112, -1}, Case{0, 4032, 48, -1}, Case{64, 4032, 100, -1},
                 Case{192, 4032, 100, 0}, Case{0, 0, 4080, -1}, Case{0, 0, 0xFFFFFFF0u, -1}}) {
    Ring ring;
    ring.Word(kReadWord) = c.read;
    ring.Word(kWriteWord) = c.write;
    // The huge length gets an empty vector, so its refusal has to come before any byte is copied.
    std::vector<uint8_t> data(c.length <= 8192 ? c.length : 0);
    EXPECT_EQ(ring.writer.WriteMessage(data.data(), c.length, 0, 0), c.result)
        << "r " << c.read << " w " << c.write << " length " << c.length;
  }
}

TEST(YombleRing, TooLargeMessageIsSkipped) {
  // Skipped with a warning from debug level 20, quietly below it.
  for (int level : {20, 19}) {
    Ring ring;
    ring.reader.DbgLevelSet(level);
    yomble::testing::CaptureLogger();
    yomble::testing::Clear();
    // The 32-byte message does not fit the 16-byte buffer; the 8-byte one behind it does. The
    // failed read leaves length at 16 yet still moves past the big message, otherwise the reader
    // would be stuck on it and the second read could not return 8 bytes.
    ASSERT_EQ(ring.Write(32, 1), 0);
    ASSERT_EQ(ring.Write(8, 2), 0);
    uint8_t buffer[16];
    uint32_t length = 16;
    EXPECT_EQ(ring.reader.ReadMessage(buffer, &length, false, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(length, 16u);
    std::string const text = yomble::testing::Captured();
    if (level == 20) {
      EXPECT_NE(text.find("WRN: "), std::string::npos) << text;
      EXPECT_NE(text.find("IOP Ring buffer skip item with larger size"), std::string::npos) << text;
    } else {
      EXPECT_EQ(text, "");
    }
    length = 16;
    ASSERT_EQ(ring.reader.ReadMessage(buffer, &length, false, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(buffer[0], 2);
  }
}

TEST(YombleRing, EmptyRingWithoutSemaphoreReturnsAtOnce) {
  Ring ring;
  uint8_t buffer[16];
  // The semaphore argument is 0, so there is nothing to block on and asking to wait makes no
  // difference.
  for (bool wait : {false, true}) {
    uint32_t length = 16;
    EXPECT_EQ(ring.reader.ReadMessage(buffer, &length, wait, nullptr, nullptr, nullptr), -1);
  }
}

TEST(YombleRing, DiscardDropsEverythingUnread) {
  Ring ring;
  ASSERT_EQ(ring.Write(10, 1), 0);
  ASSERT_EQ(ring.Write(10, 2), 0);
  ring.reader.DiscardAllMessage();
  ringbufferInfo info{};
  ring.reader.DebugInfo(&info);
  EXPECT_EQ(info.rdPtr, info.wrPtr);
  // Discarding moves the read offset up to the write offset without counting the dropped messages
  // as read.
  EXPECT_EQ(info.msgRead, 0u);
  uint8_t buffer[16];
  uint32_t length = 16;
  EXPECT_EQ(ring.reader.ReadMessage(buffer, &length, false, nullptr, nullptr, nullptr), -1);
}

TEST(YombleRing, FormatSixHasOnlyALength) {
  Ring ring;
  ring.Word(kFormatWord) = 0x00060000;
  // This reader is built after the format word changed, so it meets format 6 from the start;
  // ring.reader was constructed while the word still said 7.
  CIOPRingBuffer reader("r6", nullptr, ring.Bytes(), kControlSize + kCapacity, true, -1, 0, 0, 0, false, nullptr);
  ring.Word(kControlSize) = 3;  // length at +0
  std::memcpy(ring.Bytes() + kControlSize + 16, "abc", 3);
  ring.Word(kWriteWord) = 64;
  // The message holds three bytes and no terminator, so the zeroed buffer supplies the one
  // EXPECT_STREQ needs.
  char buffer[8] = {};
  uint32_t length = 8, type = 77, format = 0;
  ASSERT_EQ(reader.ReadMessage(buffer, &length, false, &type, nullptr, &format), 0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(format, 6u);
  EXPECT_EQ(type, 77u) << "no type in format 6";
  EXPECT_STREQ(buffer, "abc");
}

// What the peer wrote is checked before use.
TEST(YombleRing, PeerControlBlockOutOfRangeIsRefused) {
  struct Case {
    uint32_t capacity, format;
  };
  // The capacity must be nonzero, a multiple of 64 and small enough for the region behind the
  // control block, and format 5 is not accepted. 0xFFFFFFC0 is a multiple of 64, but adding the
  // control size to it in 32 bits would wrap to a small number, so the size check must not
  // overflow.
  for (Case c : {Case{0, kFormat7}, Case{kCapacity + 64, kFormat7}, Case{100, kFormat7}, Case{kCapacity, 0x00050000},
                 Case{0xFFFFFFC0u, kFormat7}}) {
    std::vector<uint64_t> region((kControlSize + kCapacity) / 8, 0);
    uint32_t* words = reinterpret_cast<uint32_t*>(region.data());
    words[0] = c.capacity;
    words[1] = c.format;
    CIOPRingBuffer reader("r", nullptr, region.data(), kControlSize + kCapacity, true, -1, 0, 0, 0, false, nullptr);
    EXPECT_FALSE(reader.Usable()) << "capacity " << c.capacity;
    // With a nonzero write offset the ring does not look empty, so the -1 below comes from the
    // refused control block.
    words[128 / 4] = 64;  // something to read
    uint8_t buffer[16];
    uint32_t length = 16;
    EXPECT_EQ(reader.ReadMessage(buffer, &length, false, nullptr, nullptr, nullptr), -1);
  }
}

TEST(YombleRing, PeerOffsetsAndLengthsOutOfRangeAreRefused) {
  struct Case {
    uint32_t read, write, length;
  };
  // The offsets fail by lying at or past the capacity, or off a 64-byte boundary. The lengths fail
  // against what was published: 100 + 16 needs 128 bytes while a write offset of 64 offers one
  // line, and 0xFFFFFFFF + 16 would wrap to 15 in 32 bits. At 3968 a length of 200 needs 256 bytes
  // with 128 left, so the message would have to lie at 0, where only 64 bytes are published.
  for (Case c : {Case{4096, 0, 8}, Case{0, 8192, 8}, Case{3, 64, 8}, Case{0, 65, 8}, Case{0, 64, 100},
                 Case{0, 64, 0xFFFFFFFFu}, Case{3968, 64, 200}, Case{0, 128, 4000}, Case{4032, 0, 100}}) {
    Ring ring;
    ring.Word(kReadWord) = c.read;
    ring.Word(kWriteWord) = c.write;
    // The length is stored at the read offset if that is a valid place in the data area; an offset
    // such as 4096 would make the test itself write past the ring. The copy at 0 serves the cases
    // that wrap.
    uint32_t const at = c.read < kCapacity && c.read % 64 == 0 ? c.read : 0;
    ring.Word(kControlSize + at + 4) = c.length;
    ring.Word(kControlSize + 4) = c.length;
    uint8_t buffer[64];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(ring.reader.ReadMessage(buffer, &length, false, nullptr, nullptr, nullptr), -1)
        << "r " << c.read << " w " << c.write << " length " << c.length;
    EXPECT_EQ(length, sizeof buffer);
  }
}

// Every line of the information print, for a reader that took its
// region from the control block and a writer that keeps the one it was
// given (here 50 bytes more than the data area's whole lines).
TEST(YombleRing, InfoPrintsEveryField) {
  // The control block takes 192 bytes, so this is 192 + 4096 + 50 = 4338, the writer's bufLen. The
  // reader works its size out from the capacity word and gets 192 + 4096 = 4288.
  uint64_t const size = kControlSize + kCapacity + 50;
  std::vector<uint64_t> region(size / 8 + 1, 0);
  CIOPRingBuffer writer("w", nullptr, region.data(), size, false, -1, 0, 0, 0x56, true, nullptr);
  CIOPRingBuffer reader("r", nullptr, region.data(), size, true, -1, 0, 0, 0, false, &Now0);
  ASSERT_EQ(writer.WriteMessage("abc", 3, 0, 0), 0);
  struct Case {
    CIOPRingBuffer& ring;
    char const* expected;
  } const cases[] = {
      {writer,
       "pBuffer is %p\nbufLen is 4338\nreader is 0\npeerNotifier is %p\nnewMsgSema is 0\nisrHandle is 0\n"
       "isrNbr is -1\nregAddr is 0x0 regValue is 0x56\ncount (0x0 0x1 0x0)\nTC %p int (0x0 0xffffffff 0x0)\n"
       "Read IOP_RINGBUFFER_VERSION is 0x70000\nRead rdptr is 0x0 and wrptr is 0x40\n"},
      {reader,
       "pBuffer is %p\nbufLen is 4288\nreader is 1\npeerNotifier is %p\nnewMsgSema is 0\nisrHandle is 0\n"
       "isrNbr is -1\nregAddr is 0x0 regValue is 0x0\ncount (0x0 0x0 0x0)\nTC %p int (0x0 0xffffffff 0x0)\n"
       "Read IOP_RINGBUFFER_VERSION is 0x70000\nRead rdptr is 0x0 and wrptr is 0x40\n"},
  };
  for (Case const& c : cases) {
    char expected[1024];
    // Addresses change from run to run, so the three %p of each text are filled in here: the
    // region, a null notifier and the clock function, which only the reader was given. The wrptr
    // of 0x40 is the one line that 3 + 16 bytes round up to.
    std::snprintf(expected, sizeof expected, c.expected, static_cast<void*>(region.data()), static_cast<void*>(nullptr),
                  &c.ring == &reader ? reinterpret_cast<void*>(&Now0) : static_cast<void*>(nullptr));
    yomble::testing::Clear();
    c.ring.Info(yomble::testing::Collect);
    std::string const& text = yomble::testing::Captured();
    size_t const start = text.find("pBuffer is");
    ASSERT_NE(start, std::string::npos) << text;
    EXPECT_EQ(text.substr(start), expected);
  }
}

TEST(YombleRing, InfoNamesItsFields) {
  Ring ring;
  yomble::testing::Clear();
  ring.reader.Info(yomble::testing::Collect);
  std::string const& text = yomble::testing::Captured();
  EXPECT_NE(text.find("reader is 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Read IOP_RINGBUFFER_VERSION is 0x70000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Read rdptr is 0x0 and wrptr is 0x0\n"), std::string::npos) << text;
}

// The doorbell and acknowledge registers of a ring: two of the camera
// board's shared registers, which keep what is written.
struct Doorbells {
  // Shared register 5, at four bytes each. The interrupt test uses the following register for its
  // acknowledgement.
  static constexpr uint64_t kBase = board::kSharedRegisters + 4 * 5;
  Doorbells() {
    board.Attach(bus);
    soc::Bus::Install(&bus);
  }
  // The body runs before the members are destroyed, so the global bus pointer is dropped while the
  // bus still exists. Tests declare Doorbells ahead of their ring, which is then destroyed first.
  ~Doorbells() { soc::Bus::Install(nullptr); }
  uint32_t At(uint64_t address) { return soc::Read32(address); }
  void Clear(uint64_t address) { soc::Write32(address, 0); }
  soc::Bus bus;
  board::CameraBoard board;
};

uint64_t gNow;
uint64_t Now() { return gNow; }

// A message written rings the reader's doorbell; a refused one does not.
TEST(YombleRing, WriterRingsTheDoorbellAfterEachMessage) {
  Doorbells doorbells;
  uint64_t const doorbell = Doorbells::kBase;
  std::vector<uint64_t> region((kControlSize + 256) / 8);
  CIOPRingBuffer writer("w", nullptr, region.data(), kControlSize + 256, false, -1, 0, doorbell, 7, true, nullptr);
  uint8_t data[200] = {};
  ASSERT_EQ(writer.WriteMessage(data, 48, 0, 0), 0);
  EXPECT_EQ(doorbells.At(doorbell), 7u);
  // Without clearing, the register would still show the 7 of the first message. That message took
  // 64 of the 256 bytes; the second needs 200 + 16, rounded up to 256, and is refused.
  doorbells.Clear(doorbell);
  EXPECT_EQ(writer.WriteMessage(data, 200, 0, 0), -1) << "no room";
  EXPECT_EQ(doorbells.At(doorbell), 0u);
}

// The reader's interrupt acknowledges the doorbell, counts itself and keeps
// the longest and shortest time between two interrupts: a time becomes the
// longest when it exceeds it, otherwise the shortest when below it; times
// over 32 bits are held at 0xFFFFFFFF.
TEST(YombleRing, InterruptAcknowledgesAndTimesItself) {
  Doorbells doorbells;
  uint64_t const ack = Doorbells::kBase + 4;
  std::vector<uint64_t> region((kControlSize + 256) / 8);
  // No writer exists here, so the reader passes true and fills in the control block itself. Its
  // line is -1, so nothing is registered and the test calls the handler directly with the reader
  // as argument.
  CIOPRingBuffer reader("r", nullptr, region.data(), kControlSize + 256, true, -1, 0, ack, 0x40, true, Now);
  struct Case {
    uint64_t now;
    uint32_t longest, shortest;
  };
  // The last gap is 0x100000005. Cut to 32 bits it would be 5 and pass for a new shortest time,
  // below 10; held at 0xFFFFFFFF it becomes the longest instead.
  Case const cases[] = {
      {1000, 0, 0xFFFFFFFF},         // the first: nothing to measure
      {1050, 50, 0xFFFFFFFF},        // 50 exceeds 0
      {1300, 250, 0xFFFFFFFF},
      {1310, 250, 10},               // below 0xFFFFFFFF
      {1330, 250, 10},               // 20: neither
      {1330 + 0x100000005ull, 0xFFFFFFFF, 10},
  };
  uint32_t interrupts = 0;
  for (Case const& c : cases) {
    doorbells.Clear(ack);
    gNow = c.now;
    EXPECT_EQ(CIOPRingBuffer::NewMessageInterruptHandler(&reader), 1);
    EXPECT_EQ(doorbells.At(ack), 0x40u) << "acknowledged";
    ringbufferInfo info{};
    reader.DebugInfo(&info);
    EXPECT_EQ(info.interrupts, ++interrupts);
    yomble::testing::Clear();
    reader.Info(yomble::testing::Collect);
    char line[128];
    std::snprintf(line, sizeof line, "int (0x%x 0x%x 0x%llu)\n", c.longest, c.shortest,
                  static_cast<unsigned long long>(c.now));
    EXPECT_NE(yomble::testing::Captured().find(line), std::string::npos) << c.now << "\n" << yomble::testing::Captured();
  }
}

// A reader with a semaphore waits once on an empty ring; still empty after
// the wake it warns and gives up.
TEST(YombleRing, WakeOnAnEmptyRingWarnsOfARace) {
  yomble::testing::KernelHarness h;
  // A failed ASSERT inside the lambda leaves only the lambda, so done tells the test whether the
  // work ran to its end.
  bool done = false;
  h.Run([&] {
    yomble::testing::CaptureLogger();
    SEMA const sema = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(sema, 0u);
    std::vector<uint64_t> region((kControlSize + 256) / 8);
    CIOPRingBuffer reader("r", nullptr, region.data(), kControlSize + 256, true, -1, sema, 0, 0, true, nullptr);
    yomble::testing::Clear();
    // Signalling ahead of the read lets its wait return at once. One signal covers one wait: a
    // reader that waited again after the empty wake would block, and done would stay false.
    KS_signal(sema);  // a wake with nothing written
    uint8_t buffer[16];
    uint32_t length = sizeof buffer;
    EXPECT_EQ(reader.ReadMessage(buffer, &length, true, nullptr, nullptr, nullptr), -1);
    EXPECT_NE(yomble::testing::Snapshot().find("WRN: "), std::string::npos) << yomble::testing::Snapshot();
    EXPECT_NE(yomble::testing::Snapshot().find("IOP racing"), std::string::npos) << yomble::testing::Snapshot();
    // Below the warning level it is quiet.
    reader.DbgLevelSet(10);
    yomble::testing::Clear();
    KS_signal(sema);
    EXPECT_EQ(reader.ReadMessage(buffer, &length, true, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(yomble::testing::Snapshot(), "");
    CSemaphorePool::instance->Return(sema);
    done = true;
  });
  EXPECT_TRUE(done);
}

// An interrupt manager that records what is masked and unmasked.
class RecordingIsr : public CISRManager {
 public:
  // Constructing it is enough: the rings are not handed a manager, yet their mask and unmask calls
  // arrive here.
  RecordingIsr() : CISRManager("ISR", nullptr, 1) {}
  void Mask(int line) override { calls.push_back("mask " + std::to_string(line)); }
  void Unmask(int line) override { calls.push_back("unmask " + std::to_string(line)); }
  std::vector<std::string> calls;
};

// The reader registers its handler with the line masked, signals its
// semaphore once and unmasks; the writer registers nothing; the reader's
// end masks the line and gives its registration back.
TEST(YombleRing, TheReaderTakesItsInterruptAndGivesItBack) {
  yomble::testing::KernelHarness h;
  bool done = false;
  h.Run([&] {
    RecordingIsr isr;
    SEMA const sema = CSemaphorePool::instance->ObjectAcquire();
    ASSERT_NE(sema, 0u);
    // The semaphore is made pending beforehand, so that the signal from the reader's constructor
    // shows as SEMA_DONE and the writer's silence as SEMA_PENDING.
    KS_pend(sema);
    std::vector<uint64_t> region((kControlSize + 256) / 8);
    {
      CIOPRingBuffer writer("w", nullptr, region.data(), kControlSize + 256, false, 5, sema, 0, 0, true, nullptr);
      EXPECT_TRUE(isr.calls.empty());
      EXPECT_EQ(KS_inqsema(sema), SEMA_PENDING);
      CIOPRingBuffer reader("r", nullptr, region.data(), kControlSize + 256, true, 5, sema, 0, 0, false, nullptr);
      EXPECT_EQ(isr.calls, (std::vector<std::string>{"mask 5", "unmask 5"}));
      EXPECT_EQ(KS_inqsema(sema), SEMA_DONE);
      yomble::testing::Clear();
      reader.Info(yomble::testing::Collect);
      EXPECT_EQ(yomble::testing::Captured().find("isrHandle is 0\n"), std::string::npos) << yomble::testing::Captured();
      EXPECT_NE(yomble::testing::Captured().find("isrNbr is 5\n"), std::string::npos);
      // The line's interrupt reaches the reader's handler.
      KS_pend(sema);
      isr.Dispatch(5);
      ringbufferInfo info{};
      reader.DebugInfo(&info);
      EXPECT_EQ(info.interrupts, 1u);
      EXPECT_EQ(KS_inqsema(sema), SEMA_DONE);
      // Cleared so that the list then holds what the destructors do. Both ends are destroyed at
      // the closing brace, and the single mask call shows that the writer, given the same line,
      // leaves it alone.
      isr.calls.clear();
    }
    EXPECT_EQ(isr.calls, (std::vector<std::string>{"mask 5"}));
    // Every record of the line is free again.
    int handles[CISRManagerBase::kRecords];
    // Filling all kRecords places works only if the reader gave its own back; a record still held
    // would make the last Register return 0.
    for (int& handle : handles) {
      handle = isr.Register(5, [](void*) { return 1; }, nullptr, false);
      EXPECT_NE(handle, 0);
    }
    for (int handle : handles) isr.Unregister(handle);
    CSemaphorePool::instance->Return(sema);
    done = true;
  });
  EXPECT_TRUE(done);
}

// The host's end of a ring, written apart from the firmware's, agrees with
// it both ways and across the wrap.
TEST(YombleRing, HostAndFirmwareEndsAgree) {
  std::vector<uint64_t> toHost((kControlSize + 1024) / 8), toFirmware((kControlSize + 1024) / 8);
  uint8_t* up = reinterpret_cast<uint8_t*>(toHost.data());
  uint8_t* down = reinterpret_cast<uint8_t*>(toFirmware.data());
  // The host side lays out both control blocks, so both firmware ends are constructed with false
  // and have to accept them as they are.
  ASSERT_TRUE(host::yomble::RingInitialise(up, kControlSize + 1024));
  ASSERT_TRUE(host::yomble::RingInitialise(down, kControlSize + 1024));
  CIOPRingBuffer writer("up", nullptr, up, kControlSize + 1024, false, -1, 0, 0, 0, false, nullptr);
  CIOPRingBuffer reader("down", nullptr, down, kControlSize + 1024, true, -1, 0, 0, 0, false, nullptr);
  host::yomble::HostRing hostReader(up, kControlSize + 1024), hostWriter(down, kControlSize + 1024);
  for (uint32_t i = 0; i < 40; ++i) {
    // Lengths run 0, 37, 74 and on, modulo 300, so an empty payload is included. The first six
    // messages take 64 + 64 + 128 + 128 + 192 + 256 = 832 of the 1024 bytes; the seventh needs 256
    // with 192 left and has to go round the end. Each message is read before the next is written,
    // so space does not run out.
    std::vector<uint8_t> payload(37 * i % 300, static_cast<uint8_t>(i));
    ASSERT_EQ(writer.WriteMessage(payload.data(), static_cast<uint32_t>(payload.size()), i, 3), 0) << i;
    host::yomble::RingMessage m;
    ASSERT_TRUE(hostReader.Read(&m)) << i << " " << hostReader.Error();
    EXPECT_EQ(m.payload, payload);
    EXPECT_EQ(m.argument, i);
    ASSERT_TRUE(hostWriter.Write(4, i, payload.data(), static_cast<uint32_t>(payload.size()))) << i;
    std::vector<uint8_t> got(300);
    uint32_t length = 300, type = 0, arg = 0;
    ASSERT_EQ(reader.ReadMessage(got.data(), &length, false, &type, &arg, nullptr), 0) << i;
    got.resize(length);
    EXPECT_EQ(got, payload);
    EXPECT_EQ(type, 4u);
    EXPECT_EQ(arg, i);
  }
}

// The fuzzer's seed holds two whole messages, so fuzzing starts from the
// reader's copy path.
TEST(YombleRing, FuzzSeedReachesTheReader) {
  FILE* f = std::fopen(NB_RING_SEED, "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> bytes(8192);
  bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
  std::fclose(f);
  ASSERT_GT(bytes.size(), 1u);
  std::vector<uint64_t> region(bytes.size() / 8 + 1);
  // The seed's first byte gives the read buffer's size in units of 16, so it must be at least 7
  // for the 100-byte message; the rest is the ring image. Copying it into 64-bit elements gives
  // the control words the alignment that bytes.data() + 1 lacks.
  std::memcpy(region.data(), bytes.data() + 1, bytes.size() - 1);
  CIOPRingBuffer reader("seed", nullptr, region.data(), bytes.size() - 1, true, -1, 0, 0, 0, false, nullptr);
  std::vector<uint8_t> buffer(16u * bytes[0]);
  for (uint32_t want : {5u, 100u}) {
    uint32_t length = static_cast<uint32_t>(buffer.size());
    ASSERT_EQ(reader.ReadMessage(buffer.data(), &length, false, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(length, want);
  }
}

}  // namespace
