#include "camera/algo_control_wendo_engine.h"

#include "bsp/irqs_off.h"

bool CAlgoEngineWendoPort::RequestTake(uint32_t* index) {
  uint32_t slot;
  {
    // The slots are shared with every user of the engine.
    IrqsOff irqs;
    slot = CIspEngineClientWendo::TakeSlot();
  }
  if (slot == 0xFFFFFFFF) return false;
  *index = slot;
  return true;
}

CIspHWRegConfigWendo* CAlgoEngineWendoPort::Shadow(uint32_t index) const {
  if (index == kBaseShadow) return base;
  return index < CIspEngineClientWendo::nbrOfReq && CIspEngineClientWendo::ppReqList
             ? CIspEngineClientWendo::ppReqList[index]
             : nullptr;
}

uint32_t CAlgoEngineWendoPort::SectionCopy(uint32_t index, uint32_t section, bool a, bool b, bool c) {
  CIspHWRegConfigWendo* r = index == kBaseShadow ? nullptr : Shadow(index);
  if (!r || !base) return CIspHWRegConfigWendo::kFailed;
  return r->CopySectionFrom(base, section, a, b, c);
}

void CAlgoEngineWendoPort::PipeSelSet(uint32_t index, uint32_t entry, uint32_t value) {
  if (CIspHWRegConfigWendo* s = Shadow(index)) s->PipeSelSet(entry, value);
}

uint32_t CAlgoEngineWendoPort::TableAccess32(uint32_t index, uint32_t table, uint32_t* data, uint32_t count,
                                             uint32_t component, bool write) {
  CIspHWRegConfigWendo* s = Shadow(index);
  return s ? s->AccessTable(table, data, count, 0, component, write) : CIspHWRegConfigWendo::kFailed;
}

uint32_t CAlgoEngineWendoPort::TableAccess16(uint32_t index, uint32_t table, uint16_t* data, uint32_t count,
                                             uint32_t component, bool write) {
  CIspHWRegConfigWendo* s = Shadow(index);
  return s ? s->AccessTable(table, data, count, 0, component, write) : CIspHWRegConfigWendo::kFailed;
}

void* CAlgoEngineWendoPort::DriverCreate(eAlgoWendoDriver kind, char const* name) {
  if (!base) return nullptr;
  switch (kind) {
    case kDrvBESProc: return new CAlgoBESPort(new CISPBESProcDrvWendo(name, parent, base, nullptr));
    case kDrvNoiProc: return new CAlgoNoiPort(new CISPNOIProcDrvWendo(name, parent, base));
    case kDrvRawProc: return new CAlgoRawPort(new CISPRawProcDrvWendo(name, parent, base));
    case kDrvClrProc: return new CAlgoClrPort(new CISPCLRProcDrvWendo(name, parent, base));
    case kDrvMsProc: return new CAlgoMsPort(new CISPMSProcDrvWendo(name, parent, base));
    case kDrvFEStats0:
    case kDrvFEStats1:
      return new CAlgoFEStatsPort(new CISPFEStatsDrvWendo(
          name, parent, base, kind == kDrvFEStats0 ? CISPFEStatsDrvWendo::kBlock0 : CISPFEStatsDrvWendo::kBlock1));
    case kDrvVisStats: return new CAlgoVisionPort(new CISPVisionStatsDrvWendo(name, parent, base));
    default: return nullptr;
  }
}

void CAlgoEngineWendoPort::DriverDelete(eAlgoWendoDriver kind, void* driver) {
  if (!driver) return;
  if (kind == kDrvBESProc) {
    auto* p = static_cast<CAlgoBESPort*>(driver);
    delete p->Driver();
    delete p;
  } else if (kind == kDrvNoiProc) {
    auto* p = static_cast<CAlgoNoiPort*>(driver);
    delete p->Driver();
    delete p;
  } else if (kind == kDrvRawProc) {
    auto* p = static_cast<CAlgoRawPort*>(driver);
    delete p->Driver();
    delete p;
  } else if (kind == kDrvClrProc) {
    auto* p = static_cast<CAlgoClrPort*>(driver);
    delete p->Driver();
    delete p;
  } else if (kind == kDrvFEStats0 || kind == kDrvFEStats1) {
    auto* p = static_cast<CAlgoFEStatsPort*>(driver);
    delete p->Driver();
    delete p;
  } else if (kind == kDrvMsProc) {
    auto* p = static_cast<CAlgoMsPort*>(driver);
    delete p->Driver();
    delete p;
  } else if (kind == kDrvVisStats) {
    auto* p = static_cast<CAlgoVisionPort*>(driver);
    delete p->Driver();
    delete p;
  }
}
