/*
 * Models the MIPI receivers as two kinds of register block: one controller block that decodes the
 * PHY test interface, and one wrapper per receiver that holds status, errors and an interrupt
 * line. PHY writes arrive bit-banged through controller registers and are collected as page, code
 * and value for PhyWrites. Inject sets bits in a wrapper as if the receiver had seen an event,
 * which may raise its line.
 */
#include "isp/mipi.h"

#include <mutex>
#include <string>

#include "isp/isp_hardware.h"
#include "simcore/core.h"

namespace isp {

namespace {
std::mutex& PhyMutex() {
  static std::mutex m;
  return m;
}
}  // namespace

class MipiReceivers::Controller : public RegisterBlock {
 public:
  Controller() : RegisterBlock("mipi-controllers", kController, kControllerStep * kReceivers) {
    for (unsigned n = 0; n < kReceivers; ++n) {
      uint64_t const at = kControllerStep * n;
      // Decodes one PHY write from two clock edges. A falling edge with the enable bit (bit 16 of
      // the data register) set latches the low byte as the code; the next rising edge with enable
      // clear supplies the value. For example, data 0x10044 on a falling edge selects code 0x44.
      OnWrite(at + 0x30, [this, n, at](soc::Access& a) {
        Store(a);
        bool const high = a.Value() & 2;
        Phy& p = phy_[n];
        uint32_t const data = Reg<uint32_t>(at + 0x34);
        bool const enable = data >> 16 & 1;
        if (p.clock && !high && enable) {
          p.code = static_cast<uint8_t>(data);  // a code, on the falling edge
          p.pending = true;
        } else if (!p.clock && high && !enable && p.pending) {
          uint8_t const value = static_cast<uint8_t>(data);
          // One value is taken per code; further clock edges are ignored until a new code is
          // latched.
          p.pending = false;
          if (p.code == 0) {
            // Code 0 selects the page for later writes and is not recorded itself.
            p.page = value;
          } else {
            std::lock_guard lock(PhyMutex());
            writes_.push_back({n, p.page, p.code, value});
          }
        }
        p.clock = high;
      });
    }
  }
  std::vector<PhyTestWrite> Writes() const {
    std::lock_guard lock(PhyMutex());
    return writes_;
  }
  void Clear() {
    std::lock_guard lock(PhyMutex());
    writes_.clear();
  }

 private:
  struct Phy {
    bool clock = false, pending = false;
    uint8_t code = 0, page = 0;
  };
  std::array<Phy, kReceivers> phy_{};
  std::vector<PhyTestWrite> writes_;
};

class MipiReceivers::Wrapper : public RegisterBlock {
 public:
  Wrapper(unsigned n, Line line) : RegisterBlock("mipi" + std::to_string(n), kMipi[n], kMipiSize), n_(n), line_(line) {
    // Status (0x0C) and errors (0x1C) are cleared by writing ones to them.
    for (uint64_t offset : {uint64_t{0x0C}, uint64_t{0x1C}})
      OnWrite(offset, [this, offset](soc::Access& a) {
        SetReg<uint32_t>(offset, Reg<uint32_t>(offset) & ~static_cast<uint32_t>(a.Value()));
        Update();
      });
    OnWrite(0x10, [this](soc::Access& a) {
      Store(a);
      Update();
    });
  }
  void Inject(uint32_t status, uint32_t errors) {
    std::lock_guard lock(mutex());
    SetReg<uint32_t>(0x0C, Reg<uint32_t>(0x0C) | status);
    SetReg<uint32_t>(0x1C, Reg<uint32_t>(0x1C) | errors);
    Update();
  }

 private:
  // The line follows status masked by the register at 0x10; error bits alone do not raise it.
  void Update() {
    bool const level = (Reg<uint32_t>(0x0C) & Reg<uint32_t>(0x10)) != 0;
    if (level == level_) return;
    level_ = level;
    if (line_) line_(kFirstLine + n_, level);
  }
  unsigned n_;
  Line line_;
  bool level_ = false;
};

MipiReceivers::MipiReceivers(IspHardware& hw, Line line) : controllers_(std::make_unique<Controller>()) {
  // Reads core_ at the time of the call, so the blocks can be built before Connect and log time 0
  // until then.
  auto clock = [this] { return core_ ? core_->Now() : 0; };
  controllers_->SetLog(&hw.log(), clock);
  hw.Plug(kController, *controllers_);
  for (unsigned n = 0; n < kReceivers; ++n) {
    auto wrapper = std::make_unique<Wrapper>(n, line);
    wrapper->SetLog(&hw.log(), clock);
    // The hardware owns the wrapper; this pointer is kept for Inject and is valid only as long as
    // that owner keeps it.
    wrappers_[n] = wrapper.get();
    hw.mipi[n] = std::move(wrapper);
  }
}

MipiReceivers::~MipiReceivers() = default;

void MipiReceivers::Connect(simcore::Core* core) { core_ = core; }

std::vector<PhyTestWrite> MipiReceivers::PhyWrites() const { return controllers_->Writes(); }
void MipiReceivers::ClearPhyWrites() { controllers_->Clear(); }
void MipiReceivers::Inject(unsigned receiver, uint32_t status, uint32_t errors) {
  if (receiver < kReceivers) wrappers_[receiver]->Inject(status, errors);
}

}  // namespace isp
