/*
 * Lets filters and sinks address their pins by channel, port and pin, while the base CIOObject
 * keeps flat tables. The bind calls compute a flat index and post a command with it to the object;
 * start and stop post the channel with its number of input pins. CMultiFilter has inputs, outputs
 * and buffer pools, CMultiSink inputs only. The dimensions fixed at construction size the tables
 * and also serve as strides, so the two must agree.
 */
#include "yomble/rtxc/filter.h"

#include <cstdarg>
#include <cstdio>

#include "target/arith.h"
#include "yomble/logger.h"

namespace {

// One line of an object's information on the log output (where the
// logger's back end keeps log lines apart from prints): formatted here, as
// the log path takes no argument list; a line longer than the buffer is cut.
int LogOut(char const* format, ...) {
  char line[256] = {};
  va_list args;
  va_start(args, format);
  int const n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return 0;
  // The finished line goes in as an argument, so a percent sign in it is not taken for a format
  // again.
  return CLogger::Log("%s", line);
}

}  // namespace

// --- CMultiFilter ----------------------------------------------------------------

CMultiFilter::CMultiFilter(char const* name, CObject* parent, int priority, unsigned long inCh, unsigned long outCh,
                           unsigned long inP, unsigned long outP, unsigned long inPer, unsigned long outPer,
                           unsigned long poolPer)
    : CIOObject(name, parent, priority, inCh * inP * inPer, outCh * outP * outPer, outCh * outP * poolPer),
      inChannels(inCh),
      outChannels(outCh),
      inPorts(inP),
      outPorts(outP),
      inputsPerPort(inPer),
      outputsPerPort(outPer),
      poolsPerPort(poolPer) {
  // One channel per input channel; the output channels enter only into the sizes of the output and
  // pool tables.
  ChannelsCreate(inChannels);
}

// Pins vary fastest, then ports, then channels. With 2 ports of 3 inputs, channel 1, port 1, pin 2
// gives (2 * 1 + 1) * 3 + 2 = 11. The arguments are not range checked, so a pin of 3 would land on
// the next port.
unsigned long CMultiFilter::InputIndexGet(unsigned long channel, unsigned long port, unsigned long pin) {
  return (inPorts * channel + port) * inputsPerPort + pin;
}

// Undoes InputIndexGet: with 2 ports of 3 inputs a channel spans 6 indices, so 11 belongs to
// channel 1.
unsigned long CMultiFilter::InputChannelGet(unsigned long index) {
  return target::Div(index, inPorts * inputsPerPort);
}

unsigned long CMultiFilter::InputPortGet(unsigned long index) {
  // The remainder removes the channel first: 11 leaves 5 within its channel, and 5 over 3 inputs
  // is port 1.
  return target::Div(target::Mod(index, inPorts * inputsPerPort), inputsPerPort);
}

unsigned int CMultiFilter::BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe) {
  return BindPost(eCIOObjectCmdBindInput, InputIndexGet(channel, port, pin), pipe);
}

// Same layout as the inputs, but with the output dimensions as strides.
unsigned int CMultiFilter::BindOutput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe) {
  return BindPost(eCIOObjectCmdBindOutput, pin + (port + outPorts * channel) * outputsPerPort, pipe);
}

unsigned int CMultiFilter::BindBufferPool(unsigned long channel, unsigned long port, unsigned long pin,
                                          CBufferPool* pool) {
  // Pools have their own count per port, so a pool's index differs from that of the output with
  // the same pin when the two counts differ.
  return BindPost(eCIOObjectCmdBindPool, pin + (port + outPorts * channel) * poolsPerPort, pool);
}

unsigned int CMultiFilter::ChannelStart(unsigned long channel) {
  return ChannelPost(eCIOObjectCmdChannelStart, channel, inPorts * inputsPerPort, -1);
}

// A nonzero result is logged with the object's state to show what held the stop up, and is still
// returned for the caller to handle.
unsigned int CMultiFilter::ChannelStop(unsigned long channel, int timeout) {
  unsigned int r = ChannelPost(eCIOObjectCmdChannelStop, channel, inPorts * inputsPerPort, timeout);
  if (r != 0) {
    YOMBLE_WRN(dbgLevel, "%s [ch %zu]: ChannelStop timed out!", Name(), static_cast<size_t>(channel));
    Info(LogOut);
  }
  return r;
}

int CMultiFilter::Info() const {
  tOutputter out = Outputter();
  int n = CIOObject::Info();
  n += out("  IN Channels = %zu\n", static_cast<size_t>(inChannels));
  n += out("    Max ports = %zu\n", static_cast<size_t>(inPorts));
  n += out("    Max inputs = %zu\n", static_cast<size_t>(inputsPerPort));
  n += out("  OUT Channels = %zu\n", static_cast<size_t>(outChannels));
  n += out("    Max ports = %zu\n", static_cast<size_t>(outPorts));
  n += out("    Max outputs = %zu\n", static_cast<size_t>(outputsPerPort));
  return n + out("    Max buffer pools = %zu\n", static_cast<size_t>(poolsPerPort));
}

// --- CMultiSink ------------------------------------------------------------------

CMultiSink::CMultiSink(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long p,
                       unsigned long perPort)
    : CIOObject(name, parent, priority, channels * p * perPort, 0, 0), ports(p), inputsPerPort(perPort) {
  ChannelsCreate(channels);
}

// Uses the filter's index order: with 2 ports of 2 inputs, channel 1, port 0, pin 1 is 1 + (0 + 2
// * 1) * 2 = 5.
unsigned int CMultiSink::BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe) {
  return BindPost(eCIOObjectCmdBindInput, pin + (port + ports * channel) * inputsPerPort, pipe);
}

unsigned int CMultiSink::ChannelStart(unsigned long channel) {
  return ChannelPost(eCIOObjectCmdChannelStart, channel, ports * inputsPerPort, -1);
}

// Takes no timeout from the caller and, unlike the filter's stop, returns the result without
// logging it.
unsigned int CMultiSink::ChannelStop(unsigned long channel) {
  return ChannelPost(eCIOObjectCmdChannelStop, channel, ports * inputsPerPort, -1);
}

int CMultiSink::Info() const {
  tOutputter out = Outputter();
  int n = CIOObject::Info();
  n += out("  IN Channels = %zu\n", static_cast<size_t>(channelCount));
  n += out("    Max ports = %zu\n", static_cast<size_t>(ports));
  return n + out("    Max inputs = %zu\n", static_cast<size_t>(inputsPerPort));
}
