// The interrupt manager: one table of handler lists for every interrupt
// line, the dispatcher the IRQ vector calls, and masking per line. Handlers
// run in interrupt context, newest registration first, and may only signal
// kernel objects.
#pragma once

#include <cstdint>

#include "yomble/object.h"

enum eExternalInterruptTriggerMode : int {
  eExtIntLevelHigh = 0,
  eExtIntLevelLow = 1,
  eExtIntEdgeRising = 2,
  eExtIntEdgeFalling = 3,
};

class CISRManagerBase : public CObject {
 public:
  using Handler = int (*)(void* context);
  using LineHandler = int (*)(void* context, int line);
  static constexpr int kRecords = 5;
  static constexpr int kLinesPerBank = 32;

  CISRManagerBase(char const* name, CObject* parent, int banks);
  ~CISRManagerBase() override;

  // A handle, (bank << 16) | (line in bank << 8) | record 1-5, or 0 when the
  // line's records are taken (or the line does not exist).
  int Register(int line, Handler handler, void* context, bool lineAware);
  void Unregister(int handle);
  void Stats(tOutputter print, char const* title, bool framed) const;
  using CObject::Info;
  int Info() const override;

  virtual unsigned long PendingInterrupts() { return 0; }
  virtual void Mask(int) {}
  virtual void Unmask(int) {}
  virtual void SetExtIntSource(int) {}
  virtual void SetExtIntMode(int, eExternalInterruptTriggerMode) {}
  virtual void ExtIntMask(int) {}
  virtual void ExtIntUnmask(int) {}
  virtual void ServiceRoutine() {}

  // Runs every handler of the line; counts the dispatch.
  void Dispatch(int line);
  int Banks() const { return banks; }

 protected:
  struct sRecord {
    uint32_t handle;
    sRecord* next;
    Handler handler;
    LineHandler lineHandler;
    void* context;
    uint64_t calls;
  };
  struct sLine {
    sRecord records[kRecords];
    sRecord* free;
    sRecord* active;
    uint64_t registered;
    uint64_t dispatches;
  };
  struct sBank {
    sLine lines[kLinesPerBank];
    uint64_t count;
  };
  int LinesInfo(tOutputter out) const;

  sBank* table;
  int banks;
};

class CISRManager : public CISRManagerBase {
 public:
  CISRManager(char const* name, CObject* parent, int banks);
  ~CISRManager() override;
  static CISRManager* instance;
};

class CPlatformISRManager : public CISRManager {
 public:
  static constexpr uint64_t kBase = 0x22B400000ull;
  CPlatformISRManager(char const* name, CObject* parent);
  ~CPlatformISRManager() override;

  void Mask(int line) override;
  void Unmask(int line) override;
  void SetExtIntSource(int source) override;
  void SetExtIntMode(int line, eExternalInterruptTriggerMode mode) override;
  void ExtIntMask(int line) override;
  void ExtIntUnmask(int line) override;
  void ServiceRoutine() override;
  using CObject::Info;
  int Info() const override;

  void Init(bool restore);
  void SaveIntMask();

 private:
  void HandleInterruptExternal(uint32_t event);
  void HandleInterruptMailbox(uint32_t event);

  uint32_t savedMasks[4] = {};
  uint64_t extSourceOffset = 36;  // source 9
};

extern "C" {
// The C-level IRQ entry of the vectors: dispatches, then leaves through the
// kernel's interrupt exit (null frame: returns 0).
void* irqc(void* frame);
}
