#include "camera/algo_control_wendo_engine.h"

#include <cmath>

#include "bsp/irqs_off.h"

CAlgoMiscCalculators* CAlgoMiscCalculators::Get() {
  static CAlgoMiscCalculators calculators;
  return &calculators;
}

int16_t const* CAlgoMiscCalculators::GetFSCLCoeffs(uint32_t ratio, int8_t& index) {
  return AlgoMisc::Instance()->GetFSCLCoeffs(ratio, index);
}

void CAlgoMiscCalculators::GetMBNRInvStdScale(uint32_t* three, uint32_t* two) {
  uint32_t const* first = nullptr;
  uint32_t const* second = nullptr;
  AlgoMisc::Instance()->GetMBNRInvStdScale(first, second);
  for (uint32_t k = 0; k < 3 && three && first; ++k) three[k] = first[k];
  for (uint32_t k = 0; k < 2 && two && second; ++k) two[k] = second[k];
}

void CAlgoMiscCalculators::CalcMBNRinvStdMemValue(float const* deviations, uint32_t* out65, uint8_t strength,
                                                  uint16_t const* gains, int16_t const* row) {
  AlgoMisc::Instance()->CalcMBNRinvStdMemValue(deviations, out65, strength, gains, row);
}

void CAlgoMiscCalculators::CalcMsMBNRinvStdMemValue(float const* deviations, uint32_t* out65, uint32_t strength) {
  if (!deviations || !out65) return;
  uint32_t words[65];
  for (uint32_t j = 0; j < 65; ++j) {
    float const d = deviations[j];
    words[j] = !(d > 0.0f) ? 0u : d >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<uint32_t>(std::lround(d));
  }
  AlgoMisc::Instance()->CalcMsMBNRinvStdMemValue(words, out65, static_cast<uint8_t>(strength > 255 ? 255 : strength));
}

void CAlgoMiscCalculators::Calc5x5Coeff(float a, float b, bool full, int8_t* A, int8_t* B, bool compact) {
  AlgoMisc::Instance()->Calc5x5Coeff(a, b, full, A, B, compact);
}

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

CIspFDRegConfigWendo* CAlgoEngineWendoPort::FDRecord(uint32_t index) {
  return index < CIspEngineClientWendo::nbrOfReq && CIspEngineClientWendo::ppFDReqList
             ? CIspEngineClientWendo::ppFDReqList[index]
             : nullptr;
}

uint32_t CAlgoEngineWendoPort::FDSectionCopy(uint32_t index, uint32_t section, bool a, bool b, bool c) {
  CIspFDRegConfigWendo* r = FDRecord(index);
  if (!r || !fdImage) return CIspHWRegConfigWendo::kFailed;
  return r->CopySectionFrom(fdImage, section, a, b, c);
}

uint32_t CAlgoEngineWendoPort::FDVariance(void* fd, uint32_t index) {
  if (!fd) return 0;
  CISPAHFD1p4Drv* d = static_cast<CAlgoFDPort*>(fd)->Driver();
  d->SetReadRegConfig(FDRecord(index));
  return d->GetFVAR();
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
    case kDrvBESProc: return new CAlgoBESPort(new CISPBESProcDrvWendo(name, parent, base, dmas));
    case kDrvNoiProc: return new CAlgoNoiPort(new CISPNOIProcDrvWendo(name, parent, base));
    case kDrvRawProc: {
      auto* raw = new CISPRawProcDrvWendo(name, parent, base);
      raw->SetCalculators(CAlgoMiscCalculators::Get());
      return new CAlgoRawPort(raw);
    }
    case kDrvClrProc: return new CAlgoClrPort(new CISPCLRProcDrvWendo(name, parent, base));
    case kDrvMsProc: {
      auto* ms = new CISPMSProcDrvWendo(name, parent, base);
      ms->SetCalculators(CAlgoMiscCalculators::Get());
      return new CAlgoMsPort(ms);
    }
    case kDrvFEStats0:
    case kDrvFEStats1:
      return new CAlgoFEStatsPort(new CISPFEStatsDrvWendo(
          name, parent, base, kind == kDrvFEStats0 ? CISPFEStatsDrvWendo::kBlock0 : CISPFEStatsDrvWendo::kBlock1));
    case kDrvVisStats: return new CAlgoVisionPort(new CISPVisionStatsDrvWendo(name, parent, base));
    case kDrvBEIFProc: return new CAlgoBEIFPort(new CISPBEIFDrvWendo(name, parent, base));
    case kDrvFD: {
      // The register image takes a buffer of the detector's pool, whose Get
      // waits for one: none is made when the pool has none free.
      if (fdImage) return nullptr;
      CIspBufferPool* pool = CIspFDRegConfigWendo::pRegPool;
      if (!pool || pool->Free() == 0) return nullptr;
      fdImage = new CIspFDRegConfigWendo("AlgoCtrlFDRegImage", nullptr, 0, 0);
      return new CAlgoFDPort(new CISPAHFD1p4Drv(name, parent, fdImage));
    }
    default: return nullptr;
  }
}

namespace {

// A driver's port and the driver behind it.
template <class Port>
void DeletePort(void* driver) {
  auto* p = static_cast<Port*>(driver);
  delete p->Driver();
  delete p;
}

}  // namespace

void CAlgoEngineWendoPort::DriverDelete(eAlgoWendoDriver kind, void* driver) {
  if (!driver) return;
  switch (kind) {
    case kDrvBESProc: DeletePort<CAlgoBESPort>(driver); break;
    case kDrvNoiProc: DeletePort<CAlgoNoiPort>(driver); break;
    case kDrvRawProc: DeletePort<CAlgoRawPort>(driver); break;
    case kDrvClrProc: DeletePort<CAlgoClrPort>(driver); break;
    case kDrvFEStats0:
    case kDrvFEStats1: DeletePort<CAlgoFEStatsPort>(driver); break;
    case kDrvMsProc: DeletePort<CAlgoMsPort>(driver); break;
    case kDrvVisStats: DeletePort<CAlgoVisionPort>(driver); break;
    case kDrvBEIFProc: DeletePort<CAlgoBEIFPort>(driver); break;
    case kDrvFD:
      DeletePort<CAlgoFDPort>(driver);
      delete fdImage;
      fdImage = nullptr;
      break;
    default: break;
  }
}

CAlgoEngineWendoPort::~CAlgoEngineWendoPort() {
  delete fdImage;
}

// --- The component commands' units on the block drivers. ---

void CAlgoRawPort::UnitSwitch(eAlgoUnit u, bool on) {
  switch (u) {
    case kUnitRawSLIN: d->SLINBypass(on); break;
    case kUnitRawFPNR: d->FPNRBypass(on); break;
    case kUnitRawBLC0Enable: d->BLCGet(0)->Enable(on); break;
    case kUnitRawPDC: d->PDCBypass(on, 0); break;
    case kUnitRawRNF: d->RNFBypass(on); break;
    case kUnitRawRVF: d->RVFBypass(on); break;
    case kUnitRawHRD: d->HRDBypass(on); break;
    case kUnitRawLSCEnable: d->LSCDrv()->Enable(on); break;
    case kUnitRawWBGEnable: d->WBGDrv()->Enable(on); break;
    case kUnitRawHR: d->HRBypass(on); break;
    case kUnitRawCSC: d->CSCBypass(on); break;
    case kUnitRawDemosaic: d->DemosaicBypass(on); break;
    case kUnitRawGamma: d->GammaBypass(on); break;
    case kUnitRawCSC2: d->CSC2Bypass(on); break;
    case kUnitRawFSCL: d->FSCLBypass(on); break;
    case kUnitRawMBNR: d->MBNRBypass(on); break;
    default: break;
  }
}

void CAlgoRawPort::UnitRegionSet(eAlgoUnit u, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  switch (u) {
    case kUnitRawBLC0Enable: d->BLCGet(0)->RegionSet(x0, y0, x1, y1); break;
    case kUnitRawDPC: d->DPCRegionSet(); break;
    case kUnitRawRNF: d->RNFRegionSet(); break;
    case kUnitRawLSCEnable: d->LSCDrv()->RegionSet(x0, y0, x1, y1); break;
    case kUnitRawWBGEnable: d->WBGDrv()->RegionSet(x0, y0, x1, y1); break;
    default: break;
  }
}

void CAlgoRawPort::UnitRegionGet(eAlgoUnit u, sBTRect* rect) {
  *rect = {};
  switch (u) {
    case kUnitRawBLC0Enable: d->BLCGet(0)->RegionGet(rect); break;
    case kUnitRawLSCEnable: d->LSCDrv()->RegionGet(rect); break;
    case kUnitRawWBGEnable: d->WBGDrv()->RegionGet(rect); break;
    default: break;  // the DPC and RNF regions of this generation read nothing
  }
}

void CAlgoNoiPort::UnitSwitch(eAlgoUnit u, bool on) {
  switch (u) {
    case kUnitNoiCSC0: d->CSCBypass(0, on); break;
    case kUnitNoiGamma1: d->GammaBypass(1, on); break;
    case kUnitNoiCSC2: d->CSCBypass(2, on); break;
    case kUnitNoiCTF: d->CTFBypass(on); break;
    case kUnitNoiNF: d->NFBypass(on); break;
    case kUnitNoiCSC5: d->CSCBypass(5, on); break;
    case kUnitNoiGamma6: d->GammaBypass(6, on); break;
    case kUnitNoiCSC7: d->CSCBypass(7, on); break;
    default: break;
  }
}

void CAlgoNoiPort::UnitRegionSet(eAlgoUnit u, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  if (u == kUnitNoiCTF) d->CTFRegionSet(x0, y0, x1, y1);
  if (u == kUnitNoiNF) d->NFRegionSet();
}

void CAlgoNoiPort::UnitRegionGet(eAlgoUnit u, sBTRect* rect) {
  *rect = {};
  if (u == kUnitNoiCTF) d->CTFRegionGet(rect);
}

void CAlgoClrPort::UnitSwitch(eAlgoUnit u, bool on) {
  switch (u) {
    case kUnitClrLTM: d->LTMBypass(on); break;
    case kUnitClrGOC1: d->GOC1Bypass(on); break;
    case kUnitClrCCM: d->CCMBypass(on); break;
    case kUnitClrCLUT: d->CLUTBypass(on); break;
    case kUnitClrHist: d->HistBypass(on); break;
    case kUnitClrGOC2: d->GOC2Bypass(on); break;
    case kUnitClrGamma: d->GammaBypass(on); break;
    case kUnitClrCSC: d->CSCBypass(on); break;
    case kUnitClrCPP: d->CPPBypass(on); break;
    case kUnitClrBHist: d->BHistBypass(on); break;
    case kUnitClrHDEC: d->HDECBypass(on); break;
    case kUnitClrLocalHistEnable: d->LocalHistogramEnable(on); break;
    case kUnitClrGlobalHistEnable: d->GlobalHistogramEnable(on); break;
    case kUnitClrCPPHueSatLutEnable: d->CPPHueSatLutEnable(on); break;
    default: break;
  }
}

void CAlgoClrPort::UnitRegionSet(eAlgoUnit u, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  switch (u) {
    case kUnitClrLTM: d->LTMRegionSet(x0, y0, x1, y1); break;
    case kUnitClrHist: d->HistRegionSet(x0, y0, x1, y1); break;
    case kUnitClrBHist: d->BHistRegionSet(x0, y0, x1, y1); break;
    case kUnitClrThumbnail: d->ThumbnailRegionSet(x0, y0, x1, y1); break;
    case kUnitClrLocalHistEnable: d->LocalHistRegionSet(x0, y0, x1, y1); break;
    case kUnitClrGlobalHistEnable: d->GlobalHistRegionSet(x0, y0, x1, y1); break;
    default: break;
  }
}

void CAlgoClrPort::UnitRegionGet(eAlgoUnit u, sBTRect* rect) {
  *rect = {};
  switch (u) {
    case kUnitClrLTM: d->LTMRegionGet(rect); break;
    case kUnitClrHist: d->HistRegionGet(rect); break;
    case kUnitClrBHist: d->BHistRegionGet(rect); break;
    case kUnitClrThumbnail: d->ThumbnailRegionGet(rect); break;
    case kUnitClrLocalHistEnable: d->LocalHistRegionGet(rect); break;
    case kUnitClrGlobalHistEnable: d->GlobalHistRegionGet(rect); break;
    default: break;
  }
}

// A statistics component's switch and region on the unit's driver, by
// component (`eCFEStatComponent`); a component without one takes nothing.
void CAlgoFEStatsPort::ComponentEnable(unsigned c, bool on) {
  switch (c) {
    case 0: d->DPREnable(on); break;
    case 1: d->BLCDrvGet()->Enable(on); break;
    case 2:
      d->IBLCDrvGet()->Enable(on);
      d->AFIBLCDrvGet()->Enable(on);
      break;
    case 3: d->ColorHistogramEnable(on); break;
    case 4: d->LumaRowSumEnable(on); break;
    case 5: d->HistogramEnable(on); break;
    case 6: d->Histogram1Enable(on); break;
    case 8: d->LSCDrvGet()->Enable(on); break;
    case 10: d->LocalHistogramEnable(on); break;
    case 12: d->SlinEnable(on); break;
    default: break;
  }
}

void CAlgoFEStatsPort::ComponentRegionSet(unsigned c, uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  switch (c) {
    case 1: d->BLCDrvGet()->RegionSet(x0, y0, x1, y1); break;
    case 2:
      d->IBLCDrvGet()->RegionSet(x0, y0, x1, y1);
      d->AFIBLCDrvGet()->RegionSet(x0, y0, x1, y1);
      break;
    case 3: d->ColorHistogramRegionSet(x0, y0, x1, y1); break;
    case 4: d->LumaRowSumRegionSet(x0, y0, x1, y1); break;
    case 5: d->HistogramRegionSet(x0, y0, x1, y1); break;
    case 6: d->Histogram1RegionSet(x0, y0, x1, y1); break;
    case 7: d->TileRegisonSet(x0, y0, x1, y1); break;
    case 8: d->LSCDrvGet()->RegionSet(x0, y0, x1, y1); break;
    case 9: d->ThumbnailRegionSet(x0, y0, x1, y1); break;
    case 10: d->LocalHistRegionSet(x0, y0, x1, y1); break;
    case 11: d->FPNSRegionSet(x0, y0, x1, y1); break;
    case 14: d->Histogram0BRegionSet(x0, y0, x1, y1); break;
    case 13: d->SDECRegionSet(x0, y0, x1, y1); break;
    default: break;
  }
}
