// Front ends of IO objects that address their pins: `CFilter` by plain pin
// number, `CMultiFilter` by (channel, port, pin) on both sides, and
// `CMultiSink`, inputs only, by (channel, port, pin). Multi-channel objects
// start with every input disabled: starting a channel enables its inputs.
#pragma once

#include "yomble/rtxc/io_object.h"

class CFilter : public CIOObject {
 public:
  using CIOObject::CIOObject;
  unsigned int BindInput(unsigned long pin, CPipe* pipe) { return BindPost(eCIOObjectCmdBindInput, pin, pipe); }
  unsigned int BindOutput(unsigned long pin, CPipe* pipe) { return BindPost(eCIOObjectCmdBindOutput, pin, pipe); }
  unsigned int BindBufferPool(unsigned long pin, CBufferPool* pool) {
    return BindPost(eCIOObjectCmdBindPool, pin, pool);
  }
};

class CMultiFilter : public CIOObject {
 public:
  CMultiFilter(char const* name, CObject* parent, int priority, unsigned long inChannels, unsigned long outChannels,
               unsigned long inPorts, unsigned long outPorts, unsigned long inputsPerPort, unsigned long outputsPerPort,
               unsigned long poolsPerPort);

  virtual unsigned long InputIndexGet(unsigned long channel, unsigned long port, unsigned long pin);
  virtual unsigned long InputChannelGet(unsigned long index);
  virtual unsigned long InputPortGet(unsigned long index);

  unsigned int BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindOutput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int BindBufferPool(unsigned long channel, unsigned long port, unsigned long pin, CBufferPool* pool);
  unsigned int ChannelStart(unsigned long channel);
  // Warns and prints the object when the stop is not taken in time.
  unsigned int ChannelStop(unsigned long channel, int timeout);
  bool ChannelIsStarted(unsigned long channel) const { return channel < channelCount && channelStarted[channel]; }

  using CObject::Info;
  int Info() const override;

 private:
  unsigned long inChannels, outChannels, inPorts, outPorts, inputsPerPort, outputsPerPort, poolsPerPort;
};

class CMultiSink : public CIOObject {
 public:
  CMultiSink(char const* name, CObject* parent, int priority, unsigned long channels, unsigned long ports,
             unsigned long inputsPerPort);

  unsigned int BindInput(unsigned long channel, unsigned long port, unsigned long pin, CPipe* pipe);
  unsigned int ChannelStart(unsigned long channel);
  unsigned int ChannelStop(unsigned long channel);
  bool ChannelIsStarted(unsigned long channel) const { return channel < channelCount && channelStarted[channel]; }

  using CObject::Info;
  int Info() const override;

 private:
  unsigned long ports, inputsPerPort;
};
