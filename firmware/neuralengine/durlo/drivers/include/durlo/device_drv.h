// The base of every driver of the accelerator image: a named object with a
// register base, an identifier, a mode word and a use counter.
// RegisterSettingsLoad writes (offset, value) pairs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "yomble/object.h"

class CDeviceDriver : public CObject {
 public:
  CDeviceDriver(char const* name, CObject* parent, uint64_t base);
  ~CDeviceDriver() override = default;
  virtual uint32_t IDGet() const { return 0xFFFFFFFF; }
  virtual uint32_t AltIDGet() const { return 0xFFFFFFFF; }
  virtual uint32_t UseCountGet() const { return useCount; }
  virtual void UseCountAdd(uint32_t n) { useCount += n; }
  virtual uint64_t BaseAddressGet() const { return baseAddr; }
  virtual int Reset() = 0;
  virtual int Standby(bool on) = 0;
  virtual uint32_t ModeGet() const { return mode; }
  // (byte offset, value) pairs from the first size / 4 words; a trailing
  // single word is ignored.
  virtual void RegisterSettingsLoad(void const* settings, size_t size);
  using CObject::Info;
  int Info() const override;

 protected:
  uint32_t Read(uint64_t offset) const;
  void Write(uint64_t offset, uint32_t value);

  uint64_t id = 0xFFFFFFFF;
  uint64_t baseAddr;
  uint32_t mode = 0;
  uint32_t useCount = 0;
};
