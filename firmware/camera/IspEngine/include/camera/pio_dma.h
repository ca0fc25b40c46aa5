// The ISP's programmed-I/O DMA engine: it runs packet streams that write
// ISP registers (or read them back into memory), or copies memory. Two
// engines exist, "myPIODMA" at 0x2_2BA8_4000 (line 16: the register
// shadows, operations and logical DMA) and "myPIODMA2" at 0x2_2BA8_6000
// (line 17: plain memory copies); the register shadow's initialisation
// makes them.
//
// The class also holds the packet generators of the two formats: the
// classic packet (a header and its data words) and the generic packet (16
// bytes naming a source and a destination). Register offsets in packets
// count from 0x2_2B80_0000; 0x100000-0x1FFFFF is bank 1. Memory handed to
// the engine is the non-cached alias (bit 32 clear, PioAddress).
#pragma once

#include <cstdint>

#include "rtxc/rtxc.h"
#include "yomble/object.h"

union PIODMA_PacketHeader_u {
  uint32_t word;
  struct {
    uint32_t advance : 1;
    uint32_t flag : 1;
    uint32_t offset : 16;  // byte offset >> 2
    uint32_t count : 12;   // data words - 1
    uint32_t window : 2;
  } bits;
};

struct PIODMA_Generic_PacketHeader_u {
  uint64_t word[2];
};

enum pioDmaBase_e : int { ePioDmaBank0 = 0, ePioDmaBank1 = 1 };
enum _eSrcTableElementSize : int { eSrcTableElement8 = 1, eSrcTableElement16 = 2, eSrcTableElement32 = 4 };

class CPIODMA : public CObject {
 public:
  static constexpr uint64_t kEngine0 = 0x22BA84000ull, kEngine1 = 0x22BA86000ull;
  static constexpr uint64_t kRegisterBase = 0x22B800000ull;
  static constexpr uint32_t kBank1 = 0x100000;
  static constexpr uint32_t kMaxPacketWords = 4096;
  static constexpr uint32_t kRingEntries = 128;
  static constexpr uint32_t kRefused = 0xFFFFFFFF;
  static constexpr uint32_t kTimedOut = 0xFFFFFFFE;
  // How long a completion is waited for, in kernel ticks (20 ms): a
  // command takes microseconds, so an engine that has completed nothing in
  // this time has stalled. It is well inside the pipes' 100 ms, so a job
  // whose registers it stalls is refused before its waiter's own bound.
  static constexpr TICKS kCompletionTicks = 20;
  // The classic header's offset field reaches 0x3FFFC within a bank.
  static constexpr uint32_t kClassicOffsetLimit = 0x40000;

  CPIODMA(char const* name, CObject* parent, uint64_t registerBase);
  ~CPIODMA() override;

  // Reset and Standby of the device-driver family: nothing to do.
  int Reset() { return 1; }
  int Standby() { return 1; }
  // Re-arms the engine (resume: after the configuration driver's reset).
  void Init(bool reinit);

  // Each returns 0 when the command was started, kRefused when the engine
  // takes no command (state 0), kTimedOut when a completion it waits for
  // (the older marked command's, a copy's own, a free ring entry) did not
  // come in kCompletionTicks: the command's callback is then withdrawn and
  // no command owes the engine's semaphore a signal.
  uint32_t UpdatePIO(uint64_t packets, uint32_t words, void* context, void (*callback)(void*), bool cleanPackets);
  uint32_t ReadbackPIO(uint64_t packets, uint32_t packetWords, uint64_t destination, uint32_t destinationWords,
                       void* context, void (*callback)(void*), bool cleanPackets, bool invalidateDestination);
  uint32_t Memcpy(uint64_t source, uint64_t destination, uint32_t words, void* context, void (*callback)(void*),
                  bool cleanSource, bool invalidateDestination, bool wait);

  // Waits at most kCompletionTicks for `sema`, which a callback given
  // `context` signals when its command completes. False when it did not
  // come: the commands of `context` not yet completed then call nothing,
  // so no late signal reaches `sema` (nor `context` once it is gone).
  bool Await(SEMA sema, void* context);

  static int isrHandler(void* engine);

  // Packet builders (no engine access). The classic ones refuse an offset
  // the header cannot carry (false, header untouched).
  static bool GeneratebackPIO(pioDmaBase_e base, uint32_t count, uint32_t offset, bool advance, bool flag,
                              PIODMA_PacketHeader_u& out);
  static void PacketPIOUpdateBank(uint32_t bank, PIODMA_PacketHeader_u& header);
  static void GeneratebackGenericPIO(PIODMA_Generic_PacketHeader_u* out, bool srcAdvance, bool dstAdvance,
                                     bool srcIsRegister, bool dstIsRegister, uint64_t src, uint64_t dst,
                                     uint32_t lengthBytes);
  // `count` values as advancing classic packets to `registerAddress`
  // (absolute); the words written, or 0 without room for them all (or for
  // an address the header cannot carry).
  static uint32_t GenPIOOneWrite(uint32_t* out, uint32_t capacityWords, uint32_t const* src, uint32_t count,
                                 uint64_t registerAddress);
  static uint32_t GenPIOOneCompOfTableWrite(uint32_t* out, uint32_t capacityWords, void* src,
                                            _eSrcTableElementSize size, uint32_t, uint32_t, uint32_t, uint32_t& state);
  // The largest stream one table can need, in bytes.
  static uint32_t GenPIOTableWriteMaximumSize(uint32_t tableId);
  // Words a stream of `count` advancing values needs.
  static uint32_t WordsFor(uint32_t count) { return count + (count + kMaxPacketWords - 1) / kMaxPacketWords; }

  // The engine's address for memory the processor reaches at `cpu`: shared
  // memory's cached alias (4-8 GiB) with bit 32 cleared.
  static uint64_t PioAddress(uint64_t cpu);

  static CPIODMA* pInstance;
  static CPIODMA* pInstance2;

  // State the tests look at.
  uint32_t lastStatus() const { return lastIntStatus; }
  bool pendingWait() const { return pendingWaitFlag != 0; }

 private:
  enum Op : uint32_t { kRun = 0, kReadback = 1, kCopy = 2 };
  uint32_t Submit(Op op, uint64_t source, uint64_t destination, uint32_t words, void* context,
                  void (*callback)(void*), bool wait);
  // A wait of the submitter that timed out: the signal flags of every entry
  // not yet completed and the callback of `entry` (kRingEntries: none) are
  // withdrawn, a signal given meanwhile taken back.
  uint32_t Stalled(char const* what, uint32_t entry);
  // Clears, under the lock, what the entries not yet completed would do:
  // their signal flags (`signals`) and the callbacks given `context`.
  void Withdraw(bool signals, void const* context);

  uint64_t base;
  bool second;
  int isrHandle = 0;
  uint32_t completionIndex = 0;
  uint32_t submitIndex = 0;
  uint32_t lastCount = 0;
  uint32_t lastIntStatus = 0;
  void (*ringCallback[kRingEntries])(void*) = {};
  void* ringContext[kRingEntries] = {};
  int32_t ringSignal[kRingEntries] = {};
  uint32_t ringUsed = 0;  // entries submitted and not yet completed
  uint32_t pendingWaitFlag = 0;
  RESOURCE lock = 0;
  SEMA sema = 0;
  SEMA room = 0;  // signalled when a full ring frees an entry
  bool roomWanted = false;
};
