// The GPU control firmware's state and services: host init data and memory
// mapping, the endpoint 7 messages, the log, trace, event and statistics
// rings, the host queues with their control commands, the stamp graph of
// the channel rings, the data-master starts that publish jobs into the
// hardware queues, their completion (stamps, completion groups, event
// records) and the power-up sequence. The image's threads call into it;
// everything here runs on the thread the caller names.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "gfx/layout.h"
#include "gfx/port.h"

namespace gfx {

// Status of a refused host request (logged, the request dropped).
inline constexpr uint32_t kRefused = 0x8000000b;

struct QueueSlot {
  uint64_t start;
  uint64_t current;
  uint64_t time;
  uint64_t unused[2];
  uint64_t return_address;
  uint32_t lane_mask;
  uint64_t entry;
};

// A hardware queue as the command-stream interpreter reads it.
struct HardwareQueue {
  uint32_t enabled, hold, run_now, waiting_lanes;
  uint32_t wait_events[3], lane_slot[3];
  uint32_t active_slots, busy_slots;
  uint32_t stop_exclude[3];
  uint64_t jump_base, last_start_time;
  uint32_t state, lane_age[3], age_counter, bound_lanes;
  uint32_t group_count;
  uint32_t lane_group[3];
  // alt_lane_mask is the word below lane_mask_words[0]; a channel's mask
  // index picks lane_mask_words[i] (0 to 3: the mask, preferred,
  // available and stopping lanes).
  uint32_t alt_lane_mask;
  uint32_t lane_mask_words[4];
  uint32_t slot_priority[16];
  uint32_t* slot_lane_mask[16];
  QueueSlot slots[16];
  uint32_t groups[2][5];
  uint32_t word_550, word_558;
  uint64_t stamp_address;
  uint32_t stamp_value, skip_stamp;

  uint32_t& preferred_lanes() { return lane_mask_words[1]; }
  uint32_t& available_lanes() { return lane_mask_words[2]; }
};

struct StampRow {
  uint32_t done;
  uint8_t fill, start, retire;
  uint8_t* entries;
  uint8_t* channel;
  uint8_t priority;
  uint32_t dm;
};

struct RowSet {
  uint64_t bits[2];
  bool Has(uint32_t r) const { return (bits[r >> 6] >> (r & 63)) & 1; }
  void Set(uint32_t r) { bits[r >> 6] |= uint64_t{1} << (r & 63); }
  void Clear(uint32_t r) { bits[r >> 6] &= ~(uint64_t{1} << (r & 63)); }
  RowSet And(const RowSet& o) const { return {{bits[0] & o.bits[0], bits[1] & o.bits[1]}}; }
  bool Empty() const { return (bits[0] | bits[1]) == 0; }
};

struct IdleRecord {
  uint64_t total;
  uint64_t since;
  uint64_t window_start;
  uint32_t idle;
  uint32_t percent;
};
static_assert(sizeof(IdleRecord) == 32);

struct HostRegion {
  uint64_t pa, va, size;
};

// The completion accumulator of one retire pass.
struct Accumulator {
  uint32_t cost, items, first_done, trace_argument, ring_index;
  uint32_t pixel_count;
  uint8_t* pb;
};

class Firmware {
 public:
  static constexpr uint32_t kDependencyWords = 6144;
  static constexpr uint32_t kRanges = 256;

  explicit Firmware(Port* port) : port_(port) {}
  // Everything back to a cold boot's state.
  void Reset();

  // --- Boot (main) ---
  // Receives and applies the init data; false after a fatal stop.
  bool ReceiveInitData();
  // Maps host regions 0, 6, 7, 5, 8, 10, 2 and 12.
  bool MapHostRegions();
  // The boot steps between the init data and the service threads: the
  // ready word, the banner, the first log line, statistics and job blocks.
  void BootServices(const char* build_date);
  void SetReady();
  // The firmware information block (firmware memory).
  struct FirmwareInfo {
    uint32_t ready;
    uint64_t identification;
    struct Hang {
      uint32_t pipes, select, zero[2];
    } hang;
    const Hang* hang_config;
    struct Block {
      uint32_t zero[2];
      uint32_t registers[64];
      uint32_t count, pipes, select;
      const uint32_t* self[3];
      uint8_t unused[60];
    } block;
  };
  static_assert(sizeof(FirmwareInfo::Block) == 368);
  const FirmwareInfo& firmware_info() const { return info_; }
  bool stopped() const { return stopped_; }

  // --- Host link ---
  // Endpoint 7; returns 1 (consumed).
  uint32_t HandleIntsMessage(uint64_t message);
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void Fatal(const char* where, const char* what);
  // The firmware's software timers: 0x40000000 wakes the progress check
  // (background bit 30), 0x40, 0x80, 0x100 and 0x200 the power thread's
  // timer events; other codes are ignored.
  void TimerEventPost(uint32_t code);
  void VLog(const char* format, va_list args);

  // --- Background thread ---
  void BackgroundPass(uint32_t bits);
  void ProcessMapRequests();
  void RunQueueGroup(uint32_t group);
  void IdlePowerCheck();
  bool GpuHasWork();
  bool HostQueuesEmpty() const;
  void PowerEvent(uint32_t bit);

  // --- Rings ---
  void PostTrace(uint32_t code, uint32_t a0, uint64_t a1, uint64_t a2, uint64_t a3, uint64_t a4);
  bool TraceOn(uint32_t bit) const { return (trace_mask_ >> bit) & 1; }
  // Posts one 56-byte event record; false when it was given up (host
  // recovery request or recovery flag while the ring stayed full).
  bool PostMessage(const uint8_t* record);
  void StatisticsWrite(uint32_t type, uint32_t count, const uint64_t* args);

  // --- Power ---
  // The interrupt thread's view of the GPU's power: bit 4 (off), and bits
  // 28 (powered), 29 (off) and 30 (a power-down begins).
  void IntPowerState(uint32_t bits);
  void GpuPowerUp();
  void PowerHandlePowerUp();
  // Performance control (power thread): the controller tick (power event
  // 6), the dither's switch (event 8); background rows 0x10000000 and
  // 0x20000000.
  void ControllerTick();
  void DitherSwitch();
  void PowerTransition(uint32_t bit);
  // A full reset's power rows: background 0x10 and power 0x400 (event 10).
  void PowerForceOff();
  void PowerStopTimers();
  void SetPerformanceState(uint32_t state);
  void PerfController(uint64_t length);
  void PerfSelectTarget();
  void PerfApply(uint64_t now);
  void PowerLimiter(uint32_t periods);
  void EnergyAccount(uint64_t length);
  void StateAverage(uint64_t now);
  void CatchUp(uint64_t periods, uint64_t now);
  // The GPU's power estimator (1 at power-up, 2 after a state change, 3
  // after a temperature reading, 4 its energy counters read).
  void PowerModel(uint32_t mode);
  // Arbitration between the data masters: the usage counters sampled
  // (and the weights recomputed unless `skip`), the weights, the
  // pseudo-random weights of arbitration mode 1; power event 14.
  void SampleUsage(bool skip);
  void UpdateArbitration();
  void RandomArbitration();
  void StressState();
  bool ArbitrationDisabled() const;
  // A poll of a device word with a time limit: past it, a fatal stop when
  // the configuration says so, else a log line and a wait without limit.
  bool PioPoll(uint64_t va, uint32_t expected, uint32_t mask, uint32_t max_us, const char* caller);
  uint32_t perf_state() const { return perf_state_; }
  // Counter sampling: control commands 4 to 10 (under the sampling lock)
  // and the event sampler (a record into the host's sample ring).
  void SamplingCommand(const uint8_t* command);
  void SampleEvent(uint32_t kind, uint32_t cls, uint32_t flags, uint32_t context, uint32_t tag);
  // The sampler thread's run: a periodic record (mode 1: the USC slots'
  // record); the ticks until the next run, 0 when it is to stop.
  uint64_t SamplerStep();
  // A command stream's sampled region (type 32): false when the work
  // kind's record it names is not in mapped memory.
  bool SampleRegion(const uint8_t* command, uint32_t word);
  static constexpr uint32_t kCounterSets = 18;
  struct CounterSet {
    bool running;
    uint8_t stream;
    uint16_t context;
    uint32_t size;
    uint64_t start;
    uint64_t position[2];
    uint64_t report[2];
    uint32_t selections[256];
    uint32_t count;
  };
  const CounterSet& counter_set(uint32_t i) const { return sets_[i % kCounterSets]; }
  bool sampler_running() const { return sampler_run_; }
  // The OS power manager's callback: current and next OS power state.
  void OsPowerCallback(uint32_t current, uint32_t next);
  // The OS power notifier: each new OS power state, traced with the one
  // before it.
  void OsPowerNotifier(uint32_t state);
  uint32_t keep_awake_references() const { return keep_awake_refs_; }

  // --- Work ---
  // Ends a job's stamp entry (the entry done, its dependants released)
  // and writes the job's stamp when `stamp_address` is mapped.
  // --- Command streams (interrupt thread) ---
  // Commands one run executes at most; a stream still going then keeps
  // its place and the run is posted again (interrupt bit 3).
  static constexpr uint32_t kRunBudget = 4096;
  static constexpr uint32_t kMaxRegisterList = 64;
  // Kind 3 runs the streams (unless a recovery is in progress, and under
  // the sampling lock while sampling is active); kind 2 drops event bit
  // 29; kind 0 handles the vertex-unit events (from_signal: no events
  // read, vertex lanes 0 and 1 walked).
  void CommandProcessing(uint32_t kind, bool from_signal = false);
  // The vertex lanes' finished and out-of-memory events, then the lanes
  // that had them (both lanes with from_signal or when none is pending).
  void VertexEvents(bool from_signal);
  void RunCommandStreams();
  // --- GPU interrupts ---
  // Line 0x10000's top half: posts bit 31 to the interrupt thread, masks
  // the line, and wakes the recovery thread (bit 0) on a fault bit.
  void GpuInterrupt();
  // Line 0x10004: always fatal.
  void KorvelInterrupt();
  // The interrupt thread's bit 31: the status register's served events
  // into the pending word, acknowledged and the line unmasked unless a
  // fault bit is pending, then routed (vertex events, bit 29, the streams).
  void GpuInterruptService();
  // The interrupt thread's pass over the bits it took; command processing
  // of `kind` (0 the host queues' vertex events, 3 the streams) framed by
  // its traces.
  void InterruptPass(uint32_t bits);
  void RunCommandProcessing(uint32_t kind);
  uint32_t pending_events() const { return pending_events_; }
  void RaisePendingEvents(uint32_t bits) { pending_events_ |= bits; }
  uint32_t fault_bits() const { return variant_ != 0 ? 0xC0000000u : 0x40000000u; }
  uint32_t refused_streams() const { return refused_streams_; }
  uint32_t streams_ended() const { return streams_ended_; }
  uint64_t stream_register(uint32_t i) const { return stream_regs_[i & 3]; }
  uint32_t pb_binding(uint32_t i) const { return pb_binding_[i % 6]; }
  void EndStampEntry(uint8_t* entry, uint64_t stamp_address, uint32_t stamp_value);

  // --- Progress check and recovery ---
  // Background bit 30: tunables re-read, the periodic duties, the hang
  // check of every active lane group.
  void ProgressCheck();
  void DeferredComputePreemption();
  void ComputeWatchdog();
  void FlushAllContexts();
  void UscDump();
  void HangCheck();
  // The recovery thread's pass over the bits it took: row 0x1 then row
  // 0x2; a fault recovery empties the pass, so a request taken with it is
  // not run again.
  void RecoveryPass(uint32_t bits);
  // Recovery rows 0x1 (a fault interrupt) and 0x2 (the hang check, the
  // host or a data master asks).
  void FaultRecovery();
  void RequestedRecovery();
  bool LaneActive(uint32_t dm, uint32_t lane) const;
  bool SlotIsActive(uint32_t dm, uint32_t group) const;
  uint32_t progress_ticks() const { return progress_ticks_; }
  uint32_t compute_stops() const { return compute_stops_; }

  // --- Utilisation ---
  void UtilisationSample();
  void EndIdlePeriods();

  // --- Ordering ---
  // Stops the data master's current job when a channel of a strictly
  // better priority has work in flight; 1 when it did.
  uint32_t PreemptionCheck(uint32_t dm);
  // The periodic refresh (progress check): service folded every 64 ticks,
  // the preemption check every 3, time slicing every 8.
  void OrderingRefresh(uint32_t dm);
  uint32_t preemptions() const { return preemptions_; }
  // --- Parameter buffers ---
  // Releases descriptor `d`'s binding (every binding with null); with the
  // leak check on, a descriptor whose counters disagree stops the image.
  void ParameterBufferCleanup(uint8_t* d);
  // Adds the host's new chunks to the page list; the pages added.
  uint32_t PbAddChunks(uint8_t* d, uint32_t context);
  void PbReadBack(uint8_t* d);
  // The vertex start's binding: the table row written when the buffer is
  // not bound to it, the descriptor recorded under the number.
  void PbBind(uint8_t* d, uint32_t number, uint8_t* record);
  // A vertex start's attachment command at `va` (channel ring type 5:
  // grow the buffer; type 6: set it up, or reset it).
  void PbAttachment(uint64_t va);
  // A pixel completion's statistics step and the release after its row.
  void PbHighWater(const uint8_t* d, uint8_t* record);
  void PbReleaseIfDone(uint8_t* d, uint32_t trace_argument);
  uint32_t PbRowOf(uint32_t number) const;

  // Stops lanes (4-bit mask) of data master `dm` whose work is `channel`'s
  // (any work when null) through the firmware queue, and waits until the
  // interpreter has run the request. Nothing when HostControl +0x18 turns
  // preemption off for the data master.
  void RequestPreemption(uint32_t dm, uint8_t* channel, uint32_t lanes);
  // Preempts the compute lane when it is active; 1 when it queued it.
  uint32_t QueueComputePreempt();
  uint64_t usage(uint32_t dm, uint32_t level) const { return usage_[dm][level & 3]; }

  // GPU virtual memory: a pointer through which the calling context reads
  // [gpu_va, gpu_va + size) of GPU context `context`, in one of the
  // context's two 8 MB windows; null when both are in use, the range does
  // not fit a window, or the GPU page tables do not lead to memory.
  static constexpr uint64_t kGpuWindowSize = 0x800000;
  uint8_t* MapGpuRange(uint64_t gpu_va, uint32_t context, uint64_t size);
  void UnmapGpuRange(uint64_t gpu_va, uint32_t context);
  // Zeroes [gpu_va, gpu_va + size) of GPU context `context` through a
  // window, one window-sized span at a time; false at the first span
  // that cannot be mapped (the spans before it stay zeroed).
  bool ZeroGpuRange(uint64_t gpu_va, uint32_t context, uint64_t size);

  // Host memory: a pointer through which [va, va + length) is reached when
  // it lies wholly inside one mapped range, else null.
  uint8_t* HostPtr(uint64_t va, uint64_t length) const;

  // For the image and tests.
  uint32_t power_state() const { return power_state_; }
  uint32_t interrupt_power_state() const { return int_power_state_; }
  uint32_t generation() const { return generation_; }
  uint32_t context_generation(uint32_t c) const { return c < kContexts ? fw_generations_[c] : 0; }
  bool recovery() const { return recovery_flag_; }
  uint32_t outstanding() const { return outstanding_; }
  const HardwareQueue& queue(int q) const { return hwq_[q]; }
  HardwareQueue& queue(int q) { return hwq_[q]; }
  const StampRow& row(int r) const { return rows_[r]; }
  RowSet ready_rows() const { return ready_rows_; }
  RowSet parked_rows() const { return parked_rows_; }
  uint32_t dropped_traces() const { return dropped_; }
  uint8_t* root() const { return root_; }
  uint8_t* host_control() const { return hc_; }
  const HostRegion& region(int k) const { return regions_[k]; }
  const IdleRecord& idle_record(int i) const { return idle_[i]; }
  uint32_t free_dependency_words() const;

 private:
  friend class FirmwareTest;

  void PublishFirmwareInfo();

  // Host memory.
  bool AddRange(uint64_t va, uint64_t bytes);
  void RemoveRange(uint64_t va, uint64_t bytes);
  uint32_t MapHostRange(uint64_t va, uint64_t pages, uint64_t pa, bool cacheable);
  void StopMapping(uint64_t va, uint64_t pa, uint64_t pages, bool cacheable, uint32_t status);
  void StopUnmapping(uint64_t va, uint64_t pages, uint32_t status);
  bool ApplyDescriptors(uint64_t pa, uint32_t count);
  bool LoadConfig();

  // The event ring.
  bool WriteEvent(uint8_t* control, uint8_t* records, const uint8_t* record, bool masked);
  void FlushDeferred(uint8_t* control, uint8_t* records, bool masked);
  void ReleaseEventRing(bool masked);

  // Host queues.
  void RunControlCommand(const uint8_t* command);
  void TakeWorkItems(uint32_t dm, uint32_t limit, uint32_t snapshot_write, bool* stopped_early);
  bool WaitRegisterClear(uint64_t offset, uint32_t bits);
  bool WaitRegisterSet(uint64_t offset, uint32_t bits);
  bool EarlyExit();
  void SyncContext(uint32_t context);
  void DispatchLoop();

  // Stamp graph.
  uint8_t* ChannelChecked(uint64_t va);
  // A channel's ring-information block and ring as they stand now (the
  // host may have changed the channel since its intake): false when
  // either is not mapped or the ring size is out of range.
  struct ChannelRing {
    uint8_t* info;
    const uint8_t* ring;
    uint32_t slots;
  };
  bool RingOf(uint8_t* channel, ChannelRing* out);
  uint8_t* EntryOf(uint32_t row, uint32_t index);
  bool BindRow(uint32_t row, uint8_t* channel, uint32_t dm, uint32_t index);
  void IntakeChannel(uint8_t* channel, uint32_t row, uint32_t dm);
  uint32_t ParseChannel(uint8_t* channel, uint32_t row, uint32_t dm, uint32_t* producer);
  bool RecordStampEntry(uint8_t* command, uint32_t row, uint32_t value, uint8_t* channel, uint32_t dm, uint32_t slot);
  uint32_t CheckSoftBarriers(uint8_t* channel, uint32_t slot, uint32_t count);
  bool StartReadyEntries(uint32_t priority, uint32_t dm);
  bool RetireEndedEntries(uint32_t priority, uint32_t dm);
  int32_t TakeDependencyWord();
  void FreeDependencyWord(uint32_t word);

  // Data masters.
  uint8_t* DmRecord(uint32_t dm) const { return dm_[dm]; }
  uint8_t* JobBlock(uint32_t dm) const;
  uint8_t* OrderingTable(uint32_t dm) const;
  uint32_t QueueOf(uint32_t dm) const { return dm == 0 ? 1 : dm == 1 ? 0 : 2; }
  uint32_t Start(uint32_t dm, uint8_t* channel, uint8_t* item, uint8_t* entry);
  void FillJobHeader(uint8_t* job, const uint8_t* table, uint8_t* ch, uint8_t* entry,
                     uint32_t priority, uint64_t command, uint32_t tag);
  uint32_t RestartLaunch(uint8_t* channel, uint8_t* item, uint8_t* entry);
  void LaunchRestarts();
  void Idle(uint32_t dm);
  uint32_t Complete(uint32_t dm, Accumulator* acc, uint8_t* channel, uint8_t* item, uint32_t phase, uint8_t* entry);
  bool ReadyForWork();
  bool GateOpen(bool vertex);
  bool VertexLaneRunning();
  void PublishSlot(HardwareQueue& q, uint32_t s, const uint8_t* slot);
  void KickJob(uint32_t dm, uint32_t trace_argument);
  void InitJobSlots(uint8_t* job, uint32_t queue);
  void ReclaimSlots(uint32_t dm);
  void SchedulerReset();
  void ResetHardwareQueues();
  void UpdateBackgroundState(uint32_t active, uint32_t priority);
  void EndIdle(uint32_t i, uint64_t now);
  void OpenIdle(uint32_t i, uint64_t now);
  void OpenIdleFor(uint32_t dm, uint64_t now);
  uint64_t FwNow() const;

  // Ordering tables.
  void OrderingReset(uint8_t* table);
  void OrderingInsert(uint8_t* table, uint8_t* channel);
  void OrderingSort(uint8_t* table);
  void OrderingSlotUsed(uint8_t* table, uint8_t* channel, uint32_t dm, uint32_t slot);
  void OrderingJobsDone(uint8_t* table, uint8_t* channel, uint32_t count);
  void OrderingCharge(uint8_t* table, uint32_t dm, uint32_t time, uint8_t* channel, uint32_t units);
  int32_t KeyIndexOf(uint8_t* table, uint8_t* channel);
  uint32_t CollectRunningJobs(uint32_t dm, uint8_t** channels, uint8_t** items);
  uint64_t JobItem(const uint8_t* job, uint8_t* channel);
  void SetHold(uint32_t queue, uint32_t value);

  // Parameter buffers.
  uint8_t* PbTableRow(uint32_t number) const;
  void PbWriteRow(const uint8_t* d, uint32_t number);
  void PbSelectAndReadBack(uint8_t* d);
  bool PbBound(const uint8_t* d) const;
  uint8_t* PbDescriptor(uint32_t number) const;
  void PbClearBindings(uint32_t number);
  void PbUnbind(uint32_t number);
  // Why adding chunks to `d` would be refused (null when it would not).
  const char* PbChunksRefused(const uint8_t* d) const;
  uint32_t PbAppendChunks(uint8_t* d, uint32_t context);

  // The firmware command queue.
  uint8_t* FwSlotAt(uint64_t va);
  uint8_t* FwLinkAt(uint64_t va);
  void ResetKickedList();
  void LinkKicked(uint8_t* slot);
  void RetireFirmwareBlocks();
  bool PrepareFirmwareBlock();
  void PutFirmwareCommands(const uint8_t* commands, uint32_t bytes);
  void KickFirmwareBlock();
  bool RunFirmwareBlock(const uint8_t* commands, uint32_t bytes);
  void ReissueSlotPriorities(uint8_t* table, uint32_t dm, uint8_t* channel, int32_t key_index);
  void ComputePreemptionCheck(uint32_t priority_mask);
  void UsageCounters(uint32_t dm);
  void ChargeUnit(uint32_t dm, uint32_t unit);
  void AccumulateBusyTime(uint32_t dm, uint32_t lanes);
  void BusyTimeBoundary(uint32_t dm, uint32_t lane, uint64_t accumulator);

  // Completion.
  void LinkGroup(uint8_t* head, uint8_t* group);
  void RetireGroups(uint8_t* head, uint32_t argument);
  void LinkStamp(uint32_t dm, uint8_t* group, uint8_t* item, Accumulator* acc);
  void FirstItemReclaim(uint32_t dm, Accumulator* acc);
  void PowerOffSweep();
  void SaveSlotPositions(uint8_t* job, const HardwareQueue& q);

  // Power.
  void RegisterBringUp();
  bool PowerGating() const;
  void PowerDown(uint32_t reason);
  bool ContinuePeriod(uint64_t now);
  void PowerGateDone();
  void TakeKeepAwake();
  uint32_t StateCount() const;
  void SampleConfigure();
  void RestartSampling();
  void StopSamplerThread();
  void CounterSets(const uint8_t* command);
  void HardwareSamplerStart();
  void HardwareSamplerStop();
  void StopRunningSampler();
  bool ReadUscSlot(uint32_t slot, uint64_t* words);
  uint32_t UscBlock(uint8_t* ring, uint32_t l, uint32_t at, uint64_t now, uint64_t cycles);
  void UscRecord();
  uint64_t ReadCycles();
  void OrtiskRequestState(uint32_t state, uint32_t mode, uint32_t timeout_us);
  void OnTimeAccount(uint64_t now);
  void ReleaseKeepAwake();

  // Recovery.
  static constexpr uint32_t kSignatureWords = 16;
  bool SignatureChanged(uint32_t dm, uint32_t unit);
  void HandleEvent();
  void AttributeFault();
  bool DecideStall();
  void RecoveryReport(uint8_t* record, const uint64_t* cleared);
  uint32_t ClearVertexOutputs(uint64_t* cleared);
  void Recover();

  // Vertex-unit events.
  static constexpr uint64_t kVdmItemSize = 1440;
  uint8_t* VertexItem(uint32_t lane) const;
  uint32_t VertexWorkId(uint32_t lane) const;
  void TakeRecoveryWanted(uint32_t group);
  void VertexLane(uint32_t lane);
  void VertexSample(uint32_t lane, uint32_t phase);
  void ReleasePartialRender(uint32_t lane, uint32_t group, uint8_t* item, uint8_t* record, uint8_t* descriptor);
  void SaveVertexPb(uint8_t* record);

  // Command streams.
  struct Turn {
    uint32_t q, lane, slot;
    uint64_t at;
    const uint8_t* c;
    uint32_t w, length;
  };
  bool RegisterOk(uint64_t offset, uint32_t width) const;
  uint8_t* StreamPtr(uint64_t va, uint64_t length) const;
  bool Spin(uint64_t offset, uint64_t mask, uint64_t value, bool wide);
  void TimedHandshake(uint64_t offset, uint32_t bits, bool set, uint32_t microseconds);
  void ReleaseLane(uint32_t q, uint32_t lane, bool end);
  void RewindQueueLane(uint32_t q, uint32_t lane);
  void RefuseStream(uint32_t q, uint32_t lane, uint64_t at, const char* why);
  uint32_t ExecuteSlot(uint32_t q, uint32_t lane, uint32_t* budget);
  bool Source(uint32_t field, uint64_t immediate, uint64_t* out) const;
  uint8_t* LaneRecord(const Turn& t, uint64_t va, uint64_t size) const;
  uint32_t Command(Turn& t);
  uint32_t End(Turn& t);
  uint32_t Timestamp(Turn& t);
  uint32_t Abandon(Turn& t, int32_t skip);
  void SyncVmContext(uint32_t dm);
  bool WriteList32(uint64_t va, const uint16_t* regs, uint32_t n);
  bool WriteList64(uint64_t va, const uint16_t* regs, uint32_t n);
  void ProgramPb(const uint8_t* pb, bool vertex);
  void ResumeVertexPb(const uint8_t* pb);
  void StoreVertex(uint8_t* rec);
  void RestoreVertex(const uint8_t* rec);
  void StoreFragment(uint8_t* rec);
  void StoreFragmentContext(uint8_t* rec, uint32_t event, uint64_t work);
  void RestoreFragment(const uint8_t* rec);
  void WakeVertexAfterRender();
  bool ApplyRenderSetup(uint8_t* render);
  uint32_t StartVertex(Turn& t);
  uint32_t FinishVertex(Turn& t);
  uint32_t StartFragment(Turn& t, bool continued);
  uint32_t FinishFragment(Turn& t);
  uint32_t FinishFragmentQuick(Turn& t);
  uint32_t StartCompute(Turn& t);
  uint32_t FinishCompute(Turn& t);
  uint32_t PreemptCompute(Turn& t);
  uint32_t StopLanes(Turn& t);

  // GPU page tables.
  bool ReadPhysical64(uint64_t pa, uint64_t* value);
  bool GpuPagePa(uint32_t context, uint64_t gpu_va, uint64_t* pa);

  Port* port_;
  bool stopped_ = false;

  struct Range {
    uint64_t va, bytes;
  };
  Range ranges_[kRanges] = {};
  uint32_t range_count_ = 0;

  uint8_t header_[kInitHeaderSize] = {};
  uint8_t* root_ = nullptr;
  uint8_t* hc_ = nullptr;
  uint8_t* map_queue_ = nullptr;
  uint8_t* config_ = nullptr;
  uint8_t* dm_[3] = {};
  uint8_t* power_record_ = nullptr;
  uint8_t* fault_block_ = nullptr;
  uint8_t* host_generations_ = nullptr;  // host's per-context words
  uint32_t fw_generations_[kContexts] = {};
  HostRegion regions_[cfg::kRegionCount] = {};

  // Configuration and tunables copied at boot.
  uint32_t trace_mask_ = 0;
  uint32_t idle_power_down_ = 0;
  bool pm_active_ = false;
  uint32_t variant_ = 0;
  uint32_t progress_period_ = 0;
  uint32_t retire_threshold_enable_ = 0;
  uint64_t time_offset_ = 0;
  uint64_t address_pair_ = 0;
  uint32_t address_pair_size_ = 0;
  uint32_t state_count_ = 0;
  uint8_t state_tables_[cfg::kStateTablesSize] = {};
  float inverse_values_[16] = {};  // 1000 / each state's value, 0 for none

  // Thread-side state.
  uint32_t power_state_ = 4;
  uint32_t int_power_state_ = 4;
  uint32_t perf_state_ = 0;
  uint32_t generation_ = 0;
  bool controller_running_ = false;
  bool recovery_flag_ = false;
  bool retry_ = false;     // a soft barrier held an entry back
  uint32_t progress_ = 0;  // jobs published and entries retired
  uint32_t taken_ = 0;     // work items taken in this pass
  uint32_t outstanding_ = 0;  // counted objects (command 12)
  uint32_t pending_events_ = 0;
  uint32_t event_mask_ = 0;

  // Command-stream interpreter.
  uint64_t stream_regs_[4] = {};
  uint32_t condition_ = 0;
  uint32_t streams_running_ = 0, current_queue_ = 0, current_slot_ = 16;
  uint32_t yielded_[4] = {};  // lanes that ran out of the run's budget
  uint32_t refused_streams_ = 0, streams_ended_ = 0;
  uint32_t fragment_finish_option_ = 0, vm_sync_option_ = 0;
  uint32_t dm_context_[3] = {};  // the VM context of each data master's last start

  // Trace ring state.
  uint32_t dropped_ = 0;
  uint64_t drop_since_ = 0;
  uint32_t trace_last_doorbell_ = 0x100;
  uint32_t stats_last_doorbell_ = 0x100;
  static constexpr uint32_t kDeferred = 16;
  uint8_t deferred_[kDeferred][kRingRecordSize] = {};
  uint32_t deferred_first_ = 0, deferred_count_ = 0;
  bool stats_warned_ = false;

  // Stamp graph.
  StampRow rows_[128] = {};
  RowSet ready_rows_ = {}, completed_rows_ = {}, dm_rows_[3] = {}, priority_rows_[4] = {};
  RowSet parked_rows_ = {}, awaited_rows_ = {};
  uint32_t parked_count_ = 0, awaited_count_ = 0;
  uint32_t ready_count_ = 0, fragment_ready_count_ = 0;
  uint32_t dep_[kDependencyWords] = {};
  uint32_t dep_full_groups_[32] = {};  // a bit per full group of 6 words
  uint32_t dep_full_map_ = 0;          // a bit per full word of dep_full_groups_
  uint16_t restart_[24] = {};
  uint32_t waiting_restarts_ = 0;

  // Hardware queues and the firmware's own job block.
  HardwareQueue hwq_[4] = {};
  uint32_t fw_shared_lane_mask_[4] = {};  // per queue, the shared lane mask of slots without a channel
  uint8_t fw_command_buffer_[0x2000] = {};
  IdleRecord idle_[4] = {};
  uint8_t* utilisation_ = nullptr;
  uint32_t pb_binding_[6] = {};
  uint64_t pb_table_[127] = {};  // descriptor VAs by buffer number
  uint64_t slot_item_[16] = {};
  // Progress check and recovery.
  bool progress_armed_ = false;
  uint32_t progress_ticks_ = 0;
  // The compute watchdog: the head item last seen, the checks that found
  // it, and the stops it queued.
  uint64_t watchdog_item_ = 0;
  uint32_t watchdog_count_ = 0, compute_stops_ = 0;
  uint64_t signatures_[3][2][kSignatureWords] = {};
  uint32_t signature_generation_ = 0;
  uint32_t fault_word_ = 0;
  bool wait_for_idle_logged_ = false;
  // Power management.
  bool keep_awake_armed_ = false, os_veto_ = false;
  uint32_t os_power_state_ = 16;
  uint32_t keep_awake_refs_ = 0;
  // Performance control.
  uint64_t last_tick_ = 0;
  uint64_t sample_time_ = 0, sample_cycles_ = 0;
  // Counter sampling: the sampler thread's run flag and period, the
  // boost, a sampled region open; the counter sets (kept here: the
  // root's words from +0x1ff8 hold the parameter-buffer table's VA).
  bool sampler_run_ = false, sampler_boost_ = false, region_open_ = false;
  uint64_t sampler_period_ = 0;
  CounterSet sets_[kCounterSets] = {};
  uint32_t set_count_ = 0;
  bool power_off_delay_armed_ = false;
  struct Limiter {
    static constexpr uint32_t kEntries = 8;
    struct Entry {
      uint32_t state, threshold, n;
      float value;
    };
    Entry entries[kEntries];
    uint32_t count, cap_n, pi_n, ceiling_min;
    float g1, g2, integrator, cap, power;
  };
  Limiter limiter_ = {};  // the vertex work item published in each queue-1 slot
  uint32_t leak_check_ = 0;
  uint32_t queue_params_[3][3] = {};
  struct GpuSlot {
    uint64_t gpu_va, va;
    uint32_t context, pages;
    bool used;
  };
  GpuSlot gpu_slots_[6][2] = {};
  uint32_t preemptions_ = 0;  // data-master stops asked for
  // A unit's busy record: the host accumulator's VA (0 = none), the total
  // and the last counter sample.
  struct Counter {
    uint64_t external;
    uint64_t total, baseline;
  };
  Counter counters_[3][3] = {};
  uint64_t usage_[3][4] = {};
  uint8_t charged_level_[3] = {};
  uint32_t usage_samples_ = 0;
  FirmwareInfo info_ = {};
  uint8_t page_[kHostPage] = {};
};

}  // namespace gfx
