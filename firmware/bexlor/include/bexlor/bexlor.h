// The peripheral I/O image's channel layer: the channel table, the control
// and performance channels, one DMA channel per shim direction, the shims
// they drive and the main loop's pass.
//
// Everything here runs on the main thread. The shims are serviced from the
// channel's service step: a shim whose trigger-status bit is set gets one
// bounded copy pass per main-loop pass.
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
  void Init(Bexlor* owner, DmaEndpoint* channel, uint32_t direction, uint32_t index, uint32_t type);
  // Returns false after stopping the image.
  bool Configure(uint64_t mode, uint32_t size, uint32_t trigger, uint32_t limit);
  void Start();
  void Enable();
  bool Disable();
  void Stop();
  void Program();
  uint32_t FillLevel();
  // One bounded copy pass if the shim's trigger-status bit is set.
  void Service();
  bool enabled() const { return enabled_; }
  bool configured() const { return fifo_base_ != kUnplaced; }
  uint32_t index() const { return index_; }
  uint32_t direction() const { return direction_; }
  uint32_t watermark() const { return watermark_; }
  uint32_t trigger_register() const { return trigger_reg_; }
  const PageRecord* current() const;
  void Dump();

  static constexpr uint32_t kUnplaced = 0x4000;

 private:
  uint64_t Control() const;
  uint64_t Data() const;
  void ServiceM2D();
  void ServiceD2M();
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
};

class BexlorEndpoint {
 public:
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

 protected:
  Bexlor* owner_ = nullptr;
  uint64_t log_[16] = {};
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
  void Init(Bexlor* owner, uint32_t number, uint32_t type, uint32_t shim, uint32_t direction);
  void dump() override;
  void retire() override;
  void handle(const Message& m) override;
  void service() override;

  uint32_t state = kNotConfigured;
  BexlorShimDma shim;

  // Rings the shim shares.
  PageRecord pages[16];
  Ring<16> inflight;
  Ring<16> done;

 private:
  void Reply(uint8_t tag, uint8_t code, uint8_t detail, uint32_t arg);
  void Error(uint8_t tag, uint8_t code, uint32_t arg);
  void Configure(const Message& m);
  void Queue(const Message& m);
  void Query(const Message& m);
  void StopChannel(const Message& m);
  void Segment();
  void Complete();
  bool StartNext();
  void Finish(uint8_t record, uint64_t when);
  void Deactivate(uint32_t trace);
  void ReleasePage(uint8_t page);

  uint32_t type_ = 0;
  bool no_free_slot_ = false;
  BufferRecord buffers_[kTags];
  Ring<32> free_;
  Ring<32> pending_;
  int segmenting_ = -1;
  Ring<32> segmented_;
  Ring<32> completed_;
  Ring<16> free_pages_;
  uint32_t segment_ = 0;         // segment of the segmenting buffer
  uint64_t segment_issued_ = 0;  // bytes issued from it
  uint32_t history_started_[8] = {};
  uint32_t history_retired_[8] = {};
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

  void Init(Port* port, const BlockWindows& blocks);
  // One pass of the main loop; returns true when it found work.
  bool Pass(bool* outbox_full);
  // Back from a power state that lost the blocks' registers: the tunables
  // again, the shim controller's set-up word and every configured shim
  // reprogrammed.
  void Resume();
  // Hands one endpoint 6 message to its channel.
  void Dispatch(uint64_t payload);

  Port& port() { return *port_; }
  BexlorEndpoint* channel(uint32_t n) { return n < kChannels ? table_[n] : &default_; }
  DmaEndpoint* dma(uint32_t n);
  BexlorPerfEndpoint& perf() { return perf_; }
  void Signal() { work_ = true; }
  // True while a channel is running or paused.
  bool busy() const { return active_ != nullptr; }

  // Host buffers and their lookups.
  HostBuffer segments, responses, crash_text, device_addresses, device_counts, tunables[2], perf_buffer;
  // The bytes at [index x 12, + bytes) of the segment list, or null when
  // the list is not mapped or the range runs past it.
  const uint8_t* SegmentBytes(uint64_t index, uint64_t bytes) const;
  void WriteResponse(uint32_t channel, uint8_t tag, uint64_t start, uint64_t end);
  // Returns the error code (0 on success) for a set sub-command.
  uint8_t SetBuffer(HostBuffer& buffer, bool page, uint32_t arg, uint64_t max_size);
  void OnMapped(HostBuffer& buffer);
  void WriteSnapshot();
  void Activate(BexlorEndpoint* e);
  void Deactivate(BexlorEndpoint* e);
  // Crash-log text of the channels and shims.
  void DumpText();
  // Appends formatted text to the crash text.
  void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const char* text() const { return text_; }
  uint32_t text_length() const { return text_length_; }
  void ClearText() { text_length_ = 0, text_[0] = 0; }

  uint64_t block_va[5] = {};
  uint64_t wrapper_va = 0;
  uint64_t shim_controller_va = 0;
  uint32_t pool_counter[5][2] = {};
  uint32_t block_first[5] = {0, 5, 14, 28, 41};
  bool stopped = false;

 private:
  void CreateChannels();
  void ApplyTunables(const HostBuffer& table, uint64_t window, uint64_t window_size);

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
  bool work_ = false;
  char text_[32768] = {};
  uint32_t text_length_ = 0;
};

}  // namespace bexlor
