/*
 * Gives register devices a shared log of the writes they receive. A hook in each block turns the
 * offset into an absolute address and adds value, size, time and block name, while WriteLog guards
 * its entries with its own lock and hands out copies.
 */
#include "isp/register_block.h"

namespace isp {

void WriteLog::Add(RegisterWrite write) {
  if (!keeps()) return;
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(write));
}

std::vector<RegisterWrite> WriteLog::Entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<RegisterWrite> WriteLog::Within(uint64_t base, uint64_t size) const {
  std::lock_guard lock(mutex_);
  std::vector<RegisterWrite> out;
  for (RegisterWrite const& w : entries_)
    if (w.address >= base && w.address - base < size) out.push_back(w);
  return out;
}

size_t WriteLog::Size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void WriteLog::Clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
}

RegisterBlock::RegisterBlock(std::string name, uint64_t base, uint64_t size, WriteLog* log, Clock clock)
    : soc::Device(std::move(name), size), base_(base), log_(log), clock_(std::move(clock)) {
  OnAnyWrite([this](soc::Access& a) {
    // Checking keeps first avoids building an entry that Add would drop.
    if (log_ && log_->keeps()) log_->Add({base_ + a.offset, a.Value(), a.size, Now(), this->name()});
  });
}

RegisterBlock::~RegisterBlock() = default;

void RegisterBlock::SetLog(WriteLog* log, Clock clock) {
  std::lock_guard lock(mutex());
  log_ = log;
  clock_ = std::move(clock);
}

}  // namespace isp
