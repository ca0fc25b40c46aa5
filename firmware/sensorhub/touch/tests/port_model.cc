// The touch controller's model for the port tests (port_model.h).
#include "port_model.h"

#include <memory>

#include "sensorhub/touch_controller.h"
#include "simcore/core.h"
#include "soc/bus.h"

namespace touch_test {
namespace {

struct Line : soc::InterruptSink {
  // The current core is looked up on each call, so a level change goes to whichever core is
  // current at that moment.
  void SetInterruptLevel(unsigned line, bool asserted) override { simcore::Core::Current()->SetLineLevel(line, asserted); }
};

std::unique_ptr<sensorhub::TouchControllerModel> g_model;
Line g_line;

}  // namespace

void AttachPortModel() {
  g_model = std::make_unique<sensorhub::TouchControllerModel>();
  g_model->irq().Connect(&g_line, kPortLine);
  soc::Bus::Current()->Attach(kPortBase, *g_model);
}

void DetachPortModel() {
  // The model leaves the bus before it is destroyed; with none attached, both steps do nothing.
  if (g_model != nullptr) soc::Bus::Current()->Detach(*g_model);
  g_model.reset();
}

// This and the two functions below need an attached model, as g_model is null before
// AttachPortModel and after DetachPortModel.
uint32_t PortRequests() { return g_model->requests(); }
uint32_t PortBadFrames() { return g_model->bad_frames(); }
void SetPortBlock(uint8_t first) { g_model->block[0] = first; }

}  // namespace touch_test
