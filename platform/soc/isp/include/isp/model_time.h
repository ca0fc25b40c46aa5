// The host time the ISP model spends on its own work, summed over every
// thread, so that a benchmark can tell the model's share of a stream from
// the firmware's: by part, a frame drawn and written by the front end with
// its statistics, an engine job's pictures and statistics, a PIO DMA
// transfer. A scope counts once on its thread however deeply such scopes
// nest, to the part of the outermost.
//
// The outermost scope on a core's own thread is work under way on that
// core too (simcore::Core::BeginWork): a job the firmware's register write
// runs to its end is the core working towards its next step, never a core
// standing still, however long a loaded machine takes over it, so no
// host's patience moves the clock on past it.
#pragma once

#include <chrono>
#include <cstdint>

namespace simcore {
class Core;
}

namespace isp {

class ModelTime {
 public:
  enum Part : unsigned { kFrame, kJob, kPioDma, kParts };
  explicit ModelTime(Part part);
  ~ModelTime();
  ModelTime(ModelTime const&) = delete;
  ModelTime& operator=(ModelTime const&) = delete;
  // Nanoseconds of host time in outermost scopes so far, since the
  // process started: of one part, and of all.
  static uint64_t PartNs(Part part);
  static uint64_t TotalNs();

 private:
  std::chrono::steady_clock::time_point begin_;
  Part part_;
  bool outermost_;
  simcore::Core* core_ = nullptr;  // the core the outermost scope works for
};

}  // namespace isp
