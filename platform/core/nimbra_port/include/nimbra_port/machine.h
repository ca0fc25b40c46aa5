// A Nimbra coprocessor on the host: the simulated core, the register bus
// and the wrapper's register block, with the kernel's architecture seam
// (firmware/nimbra/include/nimbra/arch.h) implemented on them.
//
// One Machine at a time per process (the bus is process-wide, as the
// kernel's state is). Boot() starts the kernel with an image's
// configuration on the core's boot context; the host then drives the core
// through core() (Run, RunUntil, StartThread ...), and device models are
// attached to bus() and wired to the wrapper's interrupt controller.
#pragma once

#include <memory>

#include "nimbra/config.h"
#include "nimbra_port/wrapper_icu_model.h"
#include "simcore/core.h"
#include "soc/bus.h"
#include "soc/device.h"

namespace nimbra_port {

// The generic timer's line: hardware line 30 of the wrapper.
inline constexpr unsigned kTimerLine = 30;

simcore::CoreConfig DefaultCoreConfig();

// Makes the kernel, started with `config`, the boot context of `core`
// (which must be the core the kernel's seam runs on: one per process).
// `config` must outlive the run.
void BootKernel(simcore::Core& core, const nbrk_image_config* config);
// The host's restart of a core the kernel powered down with its memory
// kept: boot runs again on the same core and, finding the saved context,
// resumes it. False (nothing done) unless the core is powered down.
bool RestartKernel(simcore::Core& core);

// The implementation-defined error-control register (S3_3_C15_C8_0) as
// the firmware reads it; tests set it to model the core's error state.
void SetErrorControl(uint64_t value);
uint64_t ErrorControl();
// The auxiliary ID register (bits 3..2 set: the core supports retention),
// and a wake from retention that the next retention wait reports.
void SetAuxiliaryId(uint64_t value);
void InjectRetentionWake(bool inject);

class Machine {
 public:
  explicit Machine(const simcore::CoreConfig& config = DefaultCoreConfig());
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Boots the kernel with `config` (which must outlive the machine) when
  // the core first runs.
  void Boot(const nbrk_image_config* config);
  // RestartKernel on this machine's core.
  bool Restart();

  simcore::Core& core() { return core_; }
  soc::Bus& bus() { return bus_; }
  WrapperIcuModel& icu() { return icu_; }
  // The coprocessor-control block: a plain register file at 0x2_3600_0000.
  soc::Device& control_block() { return control_block_; }

 private:
  simcore::Core core_;
  soc::Bus bus_;
  WrapperIcuModel icu_;
  soc::Device control_block_{"coprocessor-control", 0x400000};
};

}  // namespace nimbra_port
