// A port for the GPU control firmware on plain memory: the host's span is
// both the firmware's VAs (its host addresses) and, offset, the physical
// addresses the init data names; it records maps, posts, doorbells and
// register writes, and models the register handshakes the firmware waits
// on (invalidates clear themselves, cache flushes complete at once).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "gfx/firmware.h"

namespace gfx::test {

class FakePort : public Port {
 public:
  explicit FakePort(uint8_t* base, uint64_t pa, uint64_t size) : base_(base), pa_(pa), size_(size) {}

  Window HostWindow(int which) override {
    return which == 0 ? Window{reinterpret_cast<uint64_t>(base_), size_} : Window{0, 0};
  }
  uint64_t GpuWindowBase() override { return gpu_window_base; }
  uint32_t MapFixed(uint64_t va, uint64_t pa, uint64_t bytes, uint32_t attributes) override {
    maps.push_back({va, pa, bytes, attributes});
    return map_status;
  }
  uint64_t MapDeviceRegion(uint64_t pa, uint64_t) override { return pa == 0 ? 0 : 0x7000'0000'0000 + pa; }
  uint32_t CopyRemote(uint64_t pa, uint64_t, void* out, uint64_t bytes) override {
    if (pa < pa_ || pa - pa_ + bytes > size_) return 0x80000002;
    std::memcpy(out, base_ + (pa - pa_), bytes);
    return 0;
  }
  bool ReceiveInit(uint64_t* message) override {
    *message = init_message;
    return receive_ok;
  }
  uint32_t Read32(uint64_t o) override { return static_cast<uint32_t>(Reg(o)); }
  uint64_t Read64(uint64_t o) override { return Reg(o); }
  void Write32(uint64_t o, uint32_t v) override { WriteReg(o, v); }
  void Write64(uint64_t o, uint64_t v) override { WriteReg(o, v); }
  uint32_t ReadDevice32(uint64_t va) override { return device[va]; }
  // The Ortisk word (region 0 +0x1000) completes a request at once.
  void WriteDevice32(uint64_t va, uint32_t v) override { device[va] = (va & 0xffff) == 0x1000 && ortisk_runs ? v & 0xf : v; }
  void Doorbell() override { ++doorbells; }
  void Post(Thread t, uint32_t bits) override { posts[static_cast<int>(t)] |= bits; }
  uint32_t Context() override { return context; }
  uint32_t Take(Lock, bool) override { return lock_status; }
  void Give(Lock) override { ++gives; }
  bool InterruptsMasked() override { return masked; }
  uint64_t Now() override { return now; }
  void Wait(uint64_t ticks) override {
    now += ticks;
    if (on_wait) on_wait();
  }
  void CleanInvalidate(uint64_t, uint64_t) override { ++cleans; }
  void Invalidate(uint64_t va, uint64_t bytes) override { invalidates.push_back({va, bytes}); }
  void CleanInvalidateAll() override { ++whole_cleans; }
  void Barrier() override {}
  void EnableLine(uint32_t line, bool on) override { lines[line] = on; }
  void ArmPowerTimer(uint32_t code, uint64_t delay) override { power_timers[code] = delay; }
  void CancelPowerTimer(uint32_t code) override { power_timers.erase(code); }
  void KeepAwake(bool take) override { keep_awake += take ? 1 : -1; }
  void RegisterOsPower() override { os_power = true; }
  uint32_t Pending(Thread t) override { return posts[static_cast<int>(t)]; }
  void ClearEvents(Thread t) override { posts[static_cast<int>(t)] = 0; }
  void HoldInts(bool hold) override { ints_held = hold; }
  bool TakeHeldInt(uint64_t* message) override {
    if (held_ints.empty()) return false;
    *message = held_ints.front();
    held_ints.erase(held_ints.begin());
    return true;
  }
  void ArmProgressTimer(uint64_t period) override { progress_period = period; }
  void CancelProgressTimer() override { progress_period = 0; }
  void Stop(const char* text) override { stops.push_back(text); }
  void RaisePriority(Thread t) override { raised |= 1u << static_cast<int>(t); }
  // Semaphores: a wait runs `on_sem_wait` (what the other threads would
  // do meanwhile) with the waiter marked, then takes the signal.
  bool Signal(Semaphore s) override {
    const int i = static_cast<int>(s);
    signals[i] += 1;
    if (waiting[i]) return true;
    pending[i] = true;
    return false;
  }
  void WaitOn(Semaphore s) override {
    const int i = static_cast<int>(s);
    waits.push_back(i);
    if (!pending[i]) {
      waiting[i] = true;
      if (on_sem_wait) on_sem_wait(s);
      waiting[i] = false;
    }
    pending[i] = false;
  }
  bool TakeSignal(Semaphore s) override {
    const int i = static_cast<int>(s);
    const bool had = pending[i];
    pending[i] = false;
    return had;
  }
  bool pending[2] = {}, waiting[2] = {};
  uint32_t signals[2] = {};
  std::vector<int> waits;
  std::function<void(Semaphore)> on_sem_wait;
  uint32_t raised = 0;  // a bit per thread raised to priority 62
  bool sampler_drain_stuck = false, counters_move = true;

  uint32_t Take(int t) {
    const uint32_t v = posts[t];
    posts[t] = 0;
    return v;
  }

  struct Map {
    uint64_t va, pa, bytes;
    uint32_t attributes;
  };
  std::vector<Map> maps;
  uint32_t map_status = 0;
  uint64_t init_message = 0;
  bool receive_ok = true;
  std::map<uint64_t, uint64_t> regs;
  // Bits a register reads as set whatever was written (a status the GPU
  // holds).
  std::map<uint64_t, uint64_t> read_or;
  std::vector<std::pair<uint64_t, uint64_t>> writes;
  std::map<uint64_t, uint32_t> device;
  uint32_t doorbells = 0;
  uint32_t posts[5] = {};
  uint32_t gives = 0;  // locks released
  uint32_t context = 1;
  uint32_t lock_status = 0;
  bool masked = false;
  uint64_t now = 1000;
  std::function<void()> on_wait;
  uint32_t cleans = 0, whole_cleans = 0;
  std::vector<std::pair<uint64_t, uint64_t>> invalidates;  // {va, bytes}
  std::map<uint32_t, bool> lines;
  uint64_t progress_period = 0;
  bool ints_held = false;
  bool ortisk_runs = true;
  std::map<uint32_t, uint64_t> power_timers;
  int keep_awake = 0;
  bool os_power = false;
  std::vector<uint64_t> held_ints;
  std::vector<std::string> stops;
  bool gpu_runs = true;
  // Where the GPU windows are; tests that write through a window point it
  // at memory of their own.
  uint64_t gpu_window_base = 0x1200'0000;

 private:
  uint64_t Reg(uint64_t o) {
    if (o == 0x18038) return 1;  // cache flushes complete at once
    const auto held = read_or.find(o);
    return regs[o] | (held != read_or.end() ? held->second : 0);
  }
  void WriteReg(uint64_t o, uint64_t v) {
    writes.push_back({o, v});
    regs[o] = o == 0x17020 ? 0 : v;  // the invalidate request clears itself
    if (o == 0x10a10) regs[0x10a08] &= ~v;  // acknowledged events
    // Handshakes that complete at once.
    if (o == 0x145F0 || o == 0x145E8 || o == 0x10188 || o == 0x14CE0 || o == 0x14638) regs[o] = 0;
    if (o == 0x14438 || o == 0x14440) regs[o] = v | 1u << 16;
    if (o == 0x14458 || o == 0x14460) regs[o] = v & ~uint64_t{1};  // read-back and completion
    if (o == 0x14448 && (v & 1) != 0) regs[0x14450] |= 1;           // row ready
    if (o == 0x10d00 && !sampler_drain_stuck) regs[o] = 0;          // the sampler drained
    if (o == 0x10ae0 && counters_move) regs[0x10ac8] += 0x40;       // a counter snapshot
    // With `gpu_runs`, the data masters finish a job as it starts.
    if (!gpu_runs || v != 1) return;
    if (o == 0x10180) regs[0x10a08] |= 1;
    if (o == 0x10100) regs[0x10a08] |= 1u << (12 + (regs[0x100E8] & 1));
    if (o == 0x10040) {
      regs[0x10a08] |= 1u << (4 + regs[0x100E0] % 3);
      regs[0x16058] |= 1;
    }
  }
  uint8_t* base_;
  uint64_t pa_, size_;
};

}  // namespace gfx::test
