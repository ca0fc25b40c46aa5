// Tunables: fixed register settings of the accelerator and its wrapper,
// written from tables built into the image at start, a subset recorded
// after the write and written back after every power-up.
#pragma once

#include <cstdint>

#include "durlo/port.h"
#include "durlo/sys_util.h"

struct sTunableRegSetting {
  uint32_t offset;  // of a 32-bit register from the table's base
  uint32_t mask;    // bits cleared
  uint32_t value;   // bits set (not masked)
};

struct sTunableTable {
  char const* name;
  uint64_t baseAddr;
  sTunableRegSetting const* regSettings;
  uint32_t regSettingsSize;
};

class TunableManager : public DurloHeapObject {
 public:
  // Versions 0, 2, 3, 5 (tunable version 0) and 1, 4 (version 3) get the
  // Wendo manager; others the manager without tunables. A second Create
  // while one exists stops.
  static TunableManager* Create(eNuvoVersionID version);
  static TunableManager* mInstance;

  TunableManager(char const* name, uint32_t maxLoaded);
  virtual ~TunableManager();

  virtual void Reset();
  virtual void UpdateDSID(uint32_t, uint32_t, uint32_t) {}
  void WriteTunables(sTunableTable const* table);
  void LoadTunables(sTunableTable const* table, bool reset);
  void CompleteLoading() { mLoadCompleted = true; }
  void ReloadTunables();

  char const* name() const { return name_; }
  bool hasTunables() const { return mHasTunables; }
  uint32_t loadedCount() const { return mLoadedTunablesSize; }
  int dbgLevel = 0;

 protected:
  // The manager without tunables only warns (from debug level 20).
  bool NoTunables() const;
  struct Loaded {
    uint64_t address;
    uint32_t value;
    uint32_t reserved;
  };
  char const* name_;
  uint32_t mDsid[3] = {1, 2, 0};
  bool mHasTunables;
  Loaded* mLoadedTunables = nullptr;
  uint32_t mLoadedTunablesSize = 0;
  uint32_t mLoadedTunablesSizeMax;
  bool mLoadCompleted = false;
};

class WendoTunableManager : public TunableManager {
 public:
  explicit WendoTunableManager(uint32_t tunableVersion);
  void Reset() override;
  void writeDrelbyPelvar();
  uint32_t version() const { return version_; }

  static sTunableTable const kDrelbyPelvar, kDrelbyWrap, kDurloCtrl, kNuvo;

 private:
  uint32_t version_;
  sTunableTable const* mTunableTable_DrelbyPelvar;
  sTunableTable const* mTunableTable_DrelbyWrap;
  sTunableTable const* mTunableTable_DurloCtrl;
  sTunableTable const* mTunableTable_Nuvo;
};
