// What the dual-stream channel controllers ask of the objects around them
// that this image does not build yet: the flow graph, each channel's
// statistics, focus and lens-shading filters, the algorithm control's
// processors, the board configuration's start-up steps, the power supply,
// the shared services, the trace path and the newest generation's
// processors. A component is named by its class ("CImageFlow", "CFEStat",
// "CAlgoControlBayerProc", ...); where a component's own operations
// already exist (camera/ic_base.h, camera/channel_components.h) the
// controllers call those instead.
//
// Every call names its component and operation and carries its arguments
// as integers, the channel first where the operation has one; a record the
// callee reads while the call lasts goes with Send. The answer is the
// callee's status or, for a query, its value. Components are reached only
// through these calls, so the controller's logic runs the same over the
// image's objects and over a test's recording stand-in.
#pragma once

#include <cstdint>
#include <initializer_list>

class CDSPorts {
 public:
  virtual ~CDSPorts() = default;
  virtual uint64_t Call(char const* component, char const* operation, std::initializer_list<uint64_t> args) = 0;
  virtual uint64_t Send(char const* component, char const* operation, std::initializer_list<uint64_t> args,
                        void const* data, uint32_t size) = 0;
  // A query whose answer is a record: `out` is filled (zeros when the
  // callee gives nothing) and the status returned.
  virtual uint64_t Receive(char const* component, char const* operation, std::initializer_list<uint64_t> args,
                           void* out, uint32_t size) = 0;
  // Whether an optional component exists (for the channel, where it has
  // one): a missing one skips its steps.
  virtual bool Has(char const* component, unsigned long channel) = 0;
};

// The ports of an image without those objects: every call succeeds and
// does nothing, every optional component is missing.
class CDSNoPorts : public CDSPorts {
 public:
  uint64_t Call(char const*, char const*, std::initializer_list<uint64_t>) override { return 0; }
  uint64_t Send(char const*, char const*, std::initializer_list<uint64_t>, void const*, uint32_t) override {
    return 0;
  }
  uint64_t Receive(char const*, char const*, std::initializer_list<uint64_t>, void* out, uint32_t size) override {
    for (uint32_t i = 0; out && i < size; ++i) static_cast<uint8_t*>(out)[i] = 0;
    return 0;
  }
  bool Has(char const*, unsigned long) override { return false; }
};
