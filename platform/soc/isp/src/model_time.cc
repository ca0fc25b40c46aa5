/*
 * Charges wall-clock time to model parts through nested scopes, where only the outermost scope on
 * a thread measures, so nested work counts once, under the outer part.
 */
#include "isp/model_time.h"

#include <atomic>

#include "simcore/core.h"

namespace isp {

namespace {
std::atomic<uint64_t> totals[ModelTime::kParts];
thread_local unsigned depth = 0;
}  // namespace

// An out-of-range part is charged to kFrame, which keeps the destructor's index valid.
ModelTime::ModelTime(Part part) : part_(part < kParts ? part : kFrame), outermost_(depth++ == 0) {
  if (!outermost_) return;
  begin_ = std::chrono::steady_clock::now();
  core_ = simcore::Core::Current();
  if (core_ != nullptr) core_->BeginWork();
}

ModelTime::~ModelTime() {
  // Nested scopes must also decrement, or later outer scopes would not be seen as outermost.
  --depth;
  if (!outermost_) return;
  if (core_ != nullptr) core_->EndWork();
  auto const spent = std::chrono::steady_clock::now() - begin_;
  totals[part_].fetch_add(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count()),
                          std::memory_order_relaxed);
}

uint64_t ModelTime::PartNs(Part part) { return part < kParts ? totals[part].load(std::memory_order_relaxed) : 0; }

uint64_t ModelTime::TotalNs() {
  uint64_t sum = 0;
  for (unsigned p = 0; p < kParts; ++p) sum += PartNs(static_cast<Part>(p));
  return sum;
}

}  // namespace isp
