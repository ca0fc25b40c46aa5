/*
 * Adapts the video flow's engine interface to the ISP engine client. Interrupt, destination and
 * start calls are mostly forwarded, while a generic DMA record is translated into the fields of a
 * logical DMA object. Those objects belong to the manager of a slot, so a caller takes a slot
 * first, names it in the DMA calls and gives it back at the end. The register helpers work on a
 * request's shadow registers, or on the hardware for a direct read.
 */
#include "camera/flow_engine_wendo.h"

#include "camera/isp_engine.h"
#include "camera/isp_logical_dma.h"
#include "camera/isp_register_map.h"
#include "soc/access.h"

// The client hands back the table entry as its context, and this unwraps it to reach the real
// callback. An entry without a callback answers 1.
int CFlowEngineClientWendo::Trampoline(void* handler, uint32_t value, uint32_t source, uint32_t slot, uint32_t jobId) {
  auto* h = static_cast<sHandler*>(handler);
  return h->callback ? static_cast<int>(h->callback(h->context, value, source, slot, jobId)) : 1;
}

// Returns the client's handle, or -1 when the table is full, the callback is null or the client
// refuses.
int CFlowEngineClientWendo::InterruptRegister(uint32_t source, Callback cb, void* ctx) {
  sHandler* h = nullptr;
  for (sHandler& k : handlers)
    if (!h && !k.callback) h = &k;
  if (!h || !cb) return -1;
  // The entry is taken before the client knows it.
  *h = {cb, ctx, 0};
  h->handle = client->InterruptRegister(source, &Trampoline, h);
  // A zero handle is a refusal, so the entry is cleared and can serve a later registration.
  if (h->handle == 0) {
    *h = {};
    return -1;
  }
  return static_cast<int>(h->handle);
}

void CFlowEngineClientWendo::InterruptUnregister(int handle) {
  // The -1 of a failed registration may be passed here and is ignored.
  if (handle <= 0) return;
  // The client drops the handle before the entry is cleared, so an interrupt arriving until then
  // still finds its callback.
  client->InterruptUnregister(static_cast<uint32_t>(handle));
  for (sHandler& k : handlers)
    if (k.callback && k.handle == static_cast<uint32_t>(handle)) k = {};
}

void CFlowEngineClientWendo::Unmask(uint32_t source) { client->Unmask(source); }
void CFlowEngineClientWendo::Mask(uint32_t source) { client->Mask(source); }

void CFlowEngineClientWendo::DataDestinationConfig(uint32_t source, uint32_t destination, uint32_t requestId) {
  client->DataDestinationConfig(source, destination, requestId);
}

uint32_t CFlowEngineClientWendo::SourceGo(uint32_t source, uint32_t requestId, uint32_t slot, uint32_t jobId,
                                          uint32_t companion) {
  return client->SourceGo(source, requestId, slot, jobId, 0, companion, false);
}

void CFlowEngineClientWendo::RequestLock(bool take) {
  if (take)
    CIspEngineServerWendo::lockCmpnReq();
  else
    CIspEngineServerWendo::unlockCmpnReq();
}

// Succeeds only for a user that has a DMA manager; on failure *slot is left unwritten.
bool CFlowEngineClientWendo::DmaSlotTake(uint32_t* slot) {
  uint32_t const user = client->TakeUser();
  if (user == 0xFFFFFFFF || !client->Manager(user)) return false;
  *slot = user;
  return true;
}

void CFlowEngineClientWendo::DmaSlotReturn(uint32_t slot) { client->ReturnUser(slot); }

void CFlowEngineClientWendo::DmaDisableSource(uint32_t slot, uint32_t source) {
  if (CISPLogicalDMAManagerWendo* m = client->Manager(slot)) m->DisableAllDMABySource(source);
}

void CFlowEngineClientWendo::DmaDisableDestination(uint32_t slot, uint32_t destination) {
  if (CISPLogicalDMAManagerWendo* m = client->Manager(slot)) m->DisableAllDMAByDestination(destination);
}

void CFlowEngineClientWendo::DmaDeleteAll(uint32_t slot) {
  // The manager keeps its DMA objects: every section's DMAs are turned off.
  if (CISPLogicalDMAManagerWendo* m = client->Manager(slot))
    for (uint32_t s = 0; s < isp_map::kSectionCount; ++s) m->DisableAllDMABySection(s);
}

// Programs one DMA of a slot. The fd flag chooses between the face-detector objects and the
// ordinary ones, which have separate index ranges; a missing manager or an index out of range
// makes the call do nothing.
void CFlowEngineClientWendo::DmaSet(uint32_t slot, uint32_t dma, sDma const& d) {
  CISPLogicalDMAManagerWendo* m = client->Manager(slot);
  if (d.fd) {
    CISPLogicalFDDMAWendo* f = m && dma < CISPLogicalDMAManagerWendo::kFdDmas ? m->GetFDDma(dma) : nullptr;
    if (!f) return;
    f->address = d.address;
    f->stride = static_cast<uint16_t>(d.stride);
    f->size = static_cast<uint32_t>(d.size);
    f->x = f->y = 0;
    f->SetEnable(d.enable);
    return;
  }
  CISPLogicalDMAWendo* l = m && dma < CISPLogicalDMAWendo::kIds ? m->GetDma(dma, d.comp) : nullptr;
  if (!l) return;
  // The address in 64-byte units, the rest as the first pixel's offset.
  l->address = d.address & ~63ull;
  // For example, address 0x1234 is stored as 0x1200 with x = 52.
  l->x = static_cast<uint32_t>(d.address & 63);
  l->y = 0;
  l->stride = static_cast<uint16_t>(d.stride);
  l->width = d.width;
  l->height = d.height;
  l->size = static_cast<uint32_t>(d.size);
  l->format = d.format;
  l->mode0 = d.flagA;
  l->mode1 = d.flagB;
  // Without setCrop this function leaves the crop fields alone, so a window set by an earlier call
  // stays in the object.
  if (d.setCrop) {
    l->x2 = d.crop[0];
    l->y2 = d.crop[1];
    l->width2 = d.crop[2];
    l->height2 = d.crop[3];
  }
  if (d.comp) {
    l->DMACompTileModeConfig(d.tileMode);
    l->DMACompHdrModeConfig(d.hdrMode, 0, d.hdr2);
    l->DMACompBfrConfig(d.bfrA, d.bfrB, d.bfrData, d.bfrD, 0);
  }
  l->tailHigh = 0;
  l->tailLow = d.control2;
  if (d.cmpn) {
    _sCmpnDmaParameterCmpn r{};
    r.bit1 = d.cmpnSlot;
    r.bit0 = 1;
    r.word1 = d.cmpnLength;
    l->DMACmpnConfig(&r, nullptr);
  }
  // Enabling comes last, when the other fields are in place. A record with enable false takes the
  // same path to turn the DMA off.
  l->SetEnable(d.enable);
}

// Adds bits to a register in the request's shadow, keeping those already set; it cannot clear any.
// False means that the request has no shadow.
bool CFlowEngineClientWendo::RegisterSetBits(uint32_t requestId, uint32_t offset, uint32_t bits) {
  // The list, the index and the entry are tested in this order so that nothing is read through a
  // null list or past its end.
  if (!CIspEngineClientWendo::ppReqList || requestId >= CIspEngineClientWendo::nbrOfReq ||
      !CIspEngineClientWendo::ppReqList[requestId])
    return false;
  CIspHWRegConfigWendo* shadow = CIspEngineClientWendo::ppReqList[requestId];
  shadow->WriteRegValue(offset, shadow->RegValue(offset) | bits);
  return true;
}

// A direct read takes the live register and ignores requestId; otherwise the value comes from the
// request's shadow. On false, *value is not written.
bool CFlowEngineClientWendo::RegisterRead(uint32_t requestId, bool direct, uint32_t offset, uint32_t* value) {
  constexpr uint64_t kIspRegisters = 0x22B800000;
  if (direct) {
    *value = soc::Read32(kIspRegisters + offset);
    return true;
  }
  if (!CIspEngineClientWendo::ppReqList || requestId >= CIspEngineClientWendo::nbrOfReq ||
      !CIspEngineClientWendo::ppReqList[requestId])
    return false;
  *value = CIspEngineClientWendo::ppReqList[requestId]->RegValue(offset);
  return true;
}
