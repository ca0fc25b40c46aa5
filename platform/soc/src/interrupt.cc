/*
 * Remembers a line's level and passes it to the connected sink; a sink connected late hears at
 * once of a line already asserted.
 */
#include "soc/interrupt.h"

namespace soc {

void InterruptLine::Connect(InterruptSink* sink, unsigned line) {
  sink_ = sink;
  line_ = line;
  if (sink_ != nullptr && asserted_) sink_->SetInterruptLevel(line_, true);
}

void InterruptLine::Change(bool asserted) {
  asserted_ = asserted;
  if (sink_ != nullptr) sink_->SetInterruptLevel(line_, asserted_);
}

}  // namespace soc
