// The peripheral I/O image's channel layer: the channel table, the control
// and performance channels, one DMA channel per shim direction, the shims
// they drive and the main loop's pass.
//
// The channels run on the main thread. The shims' copy loops run in the
// blocks' trigger interrupt; the main thread touches a shim, and the
// in-flight and done page rings it shares with the interrupt, only with
// interrupts masked.
#pragma once

#include <cstdint>

#include "bexlor/port.h"
#include "bexlor/protocol.h"

namespace bexlor {

// A circular array of indices; equal read and write indices mean empty, so
// it holds N - 1 entries.
template <uint32_t N>
struct Ring {
  uint8_t slot[N] = {};
  uint32_t read = 0;
  uint32_t write = 0;
  bool Empty() const { return read == write; }
  bool Full() const { return (write + 1) % N == read; }
  uint32_t Count() const { return (write + N - read) % N; }
  bool Push(uint8_t v) {
    if (Full()) return false;
    slot[write] = v;
    write = (write + 1) % N;
    return true;
  }
  uint8_t Front() const { return slot[read]; }
  uint8_t At(uint32_t i) const { return slot[(read + i) % N]; }
  uint8_t Pop() {
    const uint8_t v = slot[read];
    read = (read + 1) % N;
    return v;
  }
};

// Memory attribute codes a page is moved with.
inline constexpr uint32_t kStyleByCpu = 1051;
inline constexpr uint32_t kStyleTransmit = 8201;
inline constexpr uint32_t kStyleReceive = 8219;
inline constexpr uint64_t kLine = 64;
inline constexpr uint64_t kPage = 4096;

// Shim blocks: SPI, UART, MCA and DPA, first and second audio block.
inline constexpr uint32_t kShimBlocks = 5;
inline constexpr uint32_t kAudioBlock = 3;  // the first audio block; the second follows
// Interrupt controller numbers of each block's error, time-out and trigger
// lines.
enum ShimLine : uint32_t { kErrorLine, kTimeoutLine, kTriggerLine };
inline constexpr uint32_t kShimLines[kShimBlocks][3] = {
    {0x10001, 0x10002, 0x10003}, {0x1000d, 0x1000e, 0x1000f}, {0x10015, 0x10016, 0x10017},
    {0x10038, 0x10039, 0x1003a}, {0x10035, 0x10036, 0x10037}};

struct PageRecord {
  uint32_t style = 0;
  uint64_t va = 0;
  uint64_t pa = 0;
  uint32_t length = 0;
  uint32_t moved = 0;  // bytes the shim has copied so far
  uint64_t comp_time = 0;
  uint8_t owner = 0;  // buffer record
};

struct BufferRecord {
  uint32_t descriptor = 0;  // segment-list index
  uint32_t response = 0;    // entry of (channel, tag) in the response buffer
  uint64_t start = 0;
  uint64_t completion = ~uint64_t{0};
  uint32_t done = 0;
  uint32_t total = 0;
  uint32_t segments = 0;
  uint8_t tag = 0;
  bool repeat = false;
};

class Bexlor;
class DmaEndpoint;

// One direction of a DMA shim.
class BexlorShimDma {
 public:
  // Returns false after stopping the image (a type no block serves).
  bool Init(Bexlor* owner, DmaEndpoint* channel, uint32_t direction, uint32_t index, uint32_t type);
  // Returns false after stopping the image.
  bool Configure(uint64_t mode, uint32_t size, uint32_t trigger, uint32_t limit);
  void Start();
  void Enable();
  bool Disable();
  void Stop();
  void Program();
  uint32_t FillLevel();
  // The copy loop of its direction, timed (the trigger interrupt).
  void Service();
  void Timeout();
  void ReportUnavailable();
  bool enabled() const { return enabled_; }
  bool configured() const { return fifo_base_ != kUnplaced; }
  uint32_t index() const { return index_; }
  uint32_t direction() const { return direction_; }
  uint32_t type() const { return type_; }
  uint32_t block() const { return block_; }
  uint32_t watermark() const { return watermark_; }
  uint32_t trigger_register() const { return trigger_reg_; }
  const PageRecord* current() const;
  void Dump();

  static constexpr uint32_t kUnplaced = 0x4000;
  // The services kept in the history, the most recent last.
  static constexpr uint32_t kHistory = 16;

  struct ServiceRecord {
    uint64_t start = 0;
    uint64_t duration = 0;
    uint32_t bytes = 0;
  };
  const ServiceRecord& history(uint32_t i) const { return history_[i % kHistory]; }
  uint32_t services() const { return services_; }

 private:
  uint64_t Control() const;
  uint64_t Data() const;
  uint32_t Bit() const;
  uint32_t ServiceM2D();
  uint32_t ServiceD2M();
  void Finish(PageRecord& page);

  Bexlor* owner_ = nullptr;
  DmaEndpoint* channel_ = nullptr;
  uint32_t direction_ = 0;
  uint32_t index_ = 0;
  uint32_t type_ = 0;
  uint32_t block_ = 0;
  uint32_t fifo_base_ = kUnplaced;
  uint32_t fifo_size_ = 0;
  uint32_t placement_ = 0;
  uint64_t mode_ = 0;
  uint32_t trigger_ = 0;
  uint32_t trigger_reg_ = 0;
  uint32_t watermark_ = 0;
  bool enabled_ = false;
  bool starved_ = false;
  int current_ = -1;  // page record in progress
  uint32_t max_level_ = 0;
  uint32_t extremes_ = 0;  // services that found the FIFO empty (transmit) or full (receive)
  ServiceRecord history_[kHistory];
  uint32_t services_ = 0;
};

class BexlorEndpoint {
 public:
  // The endpoint 6 messages each channel keeps in its log, for the dumps.
  static constexpr uint32_t kLogEntries = 16;

  virtual ~BexlorEndpoint() = default;
  virtual void dump() {}
  virtual void retire() {}
  virtual void handle(const Message& m) { Log(m); }
  virtual void service() {}

  uint32_t channel = 0;
  bool active = false;
  BexlorEndpoint* next = nullptr;  // active or inactive list

  void Log(const Message& m);
  void DumpLog();
  // Replies on endpoint 6, each logged: Acknowledge takes 101 and 103 only,
  // Error the codes 1..8 (1 names the channel in its argument; only 5
  // carries one of its own), Reply any other code.
  void Acknowledge(uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg);
  void Error(uint8_t tag, uint8_t code, uint32_t arg = 0);
  void Reply(uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg);

 protected:
  void Post(uint8_t channel_byte, uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg);

  Bexlor* owner_ = nullptr;
  uint64_t log_[kLogEntries] = {};
  uint32_t log_index_ = 0;
  uint32_t logged_ = 0;
  friend class Bexlor;
};

class BexlorControlEndpoint : public BexlorEndpoint {
 public:
  void handle(const Message& m) override;
};

class BexlorPerfEndpoint : public BexlorEndpoint {
 public:
  void handle(const Message& m) override;
  uint64_t reset_time = 0, busy = 0, sleep = 0, irq = 0;
  uint32_t passes = 0, sleeps = 0;
  uint64_t shim_time[kPerfSlots] = {};
};

class DmaEndpoint : public BexlorEndpoint {
 public:
  // Returns false after stopping the image.
  bool Init(Bexlor* owner, uint32_t number, uint32_t type, uint32_t shim, uint32_t direction);
  void dump() override;
  void retire() override;
  void handle(const Message& m) override;
  void service() override;

  uint32_t state = kNotConfigured;
  BexlorShimDma shim;

  // The page records the shim works through, and the rings it shares.
  static constexpr uint32_t kPages = 16;
  PageRecord pages[kPages];
  Ring<kPages> inflight;
  Ring<kPages> done;

 private:
  void Configure(const Message& m);
  void Queue(const Message& m);
  void Query(const Message& m);
  void StopChannel(const Message& m);
  void Segment();
  void Complete();
  bool StartNext();
  // Moves the segmenting buffer, every segment issued, to the segmented
  // ring.
  void SegmentingDone();
  // Hands a buffer back: its times into the response buffer, its 104,
  // the record freed. While that runs the buffer is the retiring one.
  void Finish(uint8_t record, uint64_t when);
  void Deactivate(uint32_t trace);
  void ReleasePage(uint8_t page);
  // True while the buffer record is being segmented or waits for its pages.
  bool InProgress(uint8_t record) const;
  // Audio-link and PDM shims take their configuration when a buffer
  // starts the channel, the others when it arrives.
  bool ConfiguredAtStart() const;
  bool ConfigureShim();

  uint32_t type_ = 0;
  struct ShimConfig {
    uint64_t mode;
    uint32_t size, trigger, limit;
  } config_ = {};
  bool no_free_slot_ = false;
  BufferRecord buffers_[kTags];
  Ring<kTags> free_;
  Ring<kTags> pending_;
  int segmenting_ = -1;
  int retiring_ = -1;
  Ring<kTags> segmented_;
  Ring<kTags> completed_;
  Ring<kPages> free_pages_;
  uint32_t segment_ = 0;         // segment of the segmenting buffer
  uint64_t segment_issued_ = 0;  // bytes issued from it
  // The descriptors of the last buffers started and retired.
  static constexpr uint32_t kBufferHistory = 8;
  uint32_t history_started_[kBufferHistory] = {};
  uint32_t history_retired_[kBufferHistory] = {};
  uint32_t started_count_ = 0;
  uint32_t retired_count_ = 0;
};

// A host buffer set by two control sub-commands.
struct HostBuffer {
  uint64_t page = 0;
  uint64_t size = 0;
  bool page_set = false;
  bool size_set = false;
  bool mapped = false;
  uint64_t va = 0;
};

// Physical register windows of the board.
struct BlockWindows {
  uint64_t physical[5];  // shim blocks: SPI, UART, MCA and DPA, first audio, second audio
  uint64_t wrapper;      // the coprocessor wrapper block (tunable table 30/31)
  uint64_t wrapper_size;
  uint64_t shim_controller;  // the shim controller block (tunable table 32/33)
  uint64_t shim_controller_size;
};

class Bexlor {
 public:
  static constexpr uint32_t kMaxDmaChannels = 96;

  // Maps the blocks and sets up the serial and MCA blocks' interrupts.
  void Init(Port* port, const BlockWindows& blocks);
  // One pass of the main loop: retire, take at most one message (none
  // while the outbox is full), service, and sleep on the main semaphore
  // when the pass found nothing to do.
  void Pass();
  // The two power callbacks, in the order they are registered (powering up
  // runs them in that order). Back in 16 from state 8, which lost the
  // blocks' registers, the shim callback applies the tunables again and
  // the channel callback re-runs the interrupt set-up of every block that
  // had it (which reprograms their shims) and wakes the main loop.
  void ShimPower(uint32_t from, uint32_t to);
  void ChannelPower(uint32_t from, uint32_t to);
  // Hands one endpoint 6 message to its channel.
  void Dispatch(uint64_t payload);

  Port& port() { return *port_; }
  BexlorEndpoint* channel(uint32_t n) { return n < kChannels ? table_[n] : &default_; }
  DmaEndpoint* dma(uint32_t n);
  BexlorPerfEndpoint& perf() { return perf_; }
  // Work left behind by a step of the main thread.
  void Signal() { work_ = true; }
  // Work for the main loop from an interrupt handler (the endpoint 6
  // receive handler, the shims): the work flag and the main semaphore.
  void Wake() {
    work_ = true;
    port_->Wake();
  }

  // Shim interrupts. The serial and MCA blocks are set up at start-up and
  // after a power state that lost them; an audio block when its first shim
  // is configured (`which` 0 the audio links' block, 1 the PDM block).
  void ShimIrqSetup();
  void AudioIrqSetup(uint32_t which);
  bool audio_set_up(uint32_t which) const { return audio_set_up_[which]; }
  // Handlers of the blocks' trigger, time-out and error lines.
  void OnTrigger();
  void OnTimeout();
  void OnError();
  // Bit n: shim index n's interrupt is enabled; by direction (0 receive, 1 transmit).
  uint64_t enabled_mask[2] = {};
  uint64_t bytes_moved = 0;  // by every shim since start-up

  // Host buffers and their lookups.
  HostBuffer segments, responses, crash_text, device_addresses, device_counts, tunables[2], perf_buffer;
  // The bytes at [index x 12, + bytes) of the segment list, or null when
  // the list is not mapped or the range runs past it.
  const uint8_t* SegmentBytes(uint64_t index, uint64_t bytes) const;
  // The response-buffer entry of (channel, tag); false after stopping the
  // image for a tag outside 1..32 or a channel past the table.
  bool ResponseEntry(uint32_t channel, uint8_t tag, uint32_t* entry);
  // Writes a completed buffer's times into its entry when the host's
  // buffer is mapped and holds it.
  void WriteResponse(uint32_t entry, uint64_t start, uint64_t end);
  // Returns the error code (0 on success) for a set sub-command.
  uint8_t SetBuffer(HostBuffer& buffer, bool page, uint32_t arg, uint64_t max_size);
  void ForgetSetting(HostBuffer& buffer, bool page);
  void OnMapped(HostBuffer& buffer);
  void WriteSnapshot();
  void Activate(BexlorEndpoint* e);
  void Deactivate(BexlorEndpoint* e);
  // Crash-log text of the channels and shims.
  void DumpText();
  void PrintPage(const PageRecord& page);
  // The "Cstr" section of a crash log of `type`: the text collected so far
  // with the dump after it (for types 3 and 4 first the second audio
  // block's AXI error registers, for 4 and 10 the devices the host's table
  // left unmapped and the always-on power manager's registers, then the
  // channels and shims), cut to `space`; the dump is not kept for the next
  // one.
  uint64_t CrashSection(uint32_t type, void* buffer, uint64_t space);
  // Appends formatted text to the crash text.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* text() const { return text_; }

  uint64_t block_va[kShimBlocks] = {};
  uint64_t wrapper_va = 0;
  uint64_t shim_controller_va = 0;
  // The device address table's windows: the always-on power manager, the
  // two audio blocks (physical, as the host gave them).
  uint64_t device_pa[3] = {};
  uint64_t pmgr_va = 0;
  static constexpr uint64_t kPmgrWindow = 0x1000;
  static constexpr uint32_t kPmgrRegisters = 5;
  uint32_t pool_counter[kShimBlocks][2] = {};
  uint32_t block_first[kShimBlocks] = {0, 5, 14, 28, 41};
  bool stopped = false;

 private:
  void CreateChannels();
  void Sleep(bool outbox_full);
  void ApplyTunables(const HostBuffer& table, uint64_t window, uint64_t window_size);
  // The shim controller's set-up word, then the blocks' lines attached,
  // their shims reprogrammed and the lines enabled.
  void SetUpBlockInterrupts(uint32_t first, uint32_t last);
  // A block's trigger, time-out or error status of one direction as bits
  // of the 64-bit shim-index masks.
  uint64_t BlockBits(uint32_t block, uint64_t offset);
  // The error mask, raw and masked error status of both directions.
  struct ErrorStatus {
    uint64_t mask[2] = {}, raw[2] = {}, masked[2] = {};
  };
  ErrorStatus ReadErrorStatus(uint32_t first, uint32_t last);
  static void FormatErrorStatus(const ErrorStatus& status, char* out, uint32_t size);
  // A line of error status for every block that is set up.
  void PrintShimStatus();
  bool BlockSetUp(uint32_t block) const { return block < kAudioBlock || audio_set_up_[block - kAudioBlock]; }

  Port* port_ = nullptr;
  BlockWindows blocks_ = {};
  BexlorEndpoint default_;
  BexlorControlEndpoint control_;
  BexlorPerfEndpoint perf_;
  BexlorEndpoint* table_[kChannels] = {};
  BexlorEndpoint* inactive_ = nullptr;
  BexlorEndpoint* active_ = nullptr;
  DmaEndpoint dma_[kMaxDmaChannels];
  uint32_t dma_count_ = 0;
  bool channels_created_ = false;
  BexlorShimDma* shims_[kShimIndices][2] = {};
  bool audio_set_up_[2] = {};
  volatile bool work_ = false;  // also set by interrupt handlers
  char text_[32768] = {};
  uint32_t text_length_ = 0;
};

}  // namespace bexlor
