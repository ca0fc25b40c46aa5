/*
 * Unpacks and patches TDs held as raw bytes. Parsing copies the header out and replays the
 * register writes that follow it into a word array; the other methods replace the header or stamp
 * and fetch the NID. TDE decides whether the header includes Hdr7, and so where the body begins.
 * Both writers end by cleaning the cache over what they changed.
 */
#include "durlo/tm_drv.h"

#include <cstring>

#include "durlo/port.h"
#include "yomble/logger.h"

namespace {
constexpr char kTMSource[] = "./durlo/drivers/tm/CDurloTMDrv";
constexpr char kTDSource[] = "./durlo/drivers/td/CDurloTDDrv";

// Copying the bytes avoids an aligned 32-bit load, which p + offset may not allow.
uint32_t Word(uint8_t const* p, uint64_t offset) {
  uint32_t v;
  memcpy(&v, p + offset, 4);
  return v;
}
}  // namespace

bool CDurloTMDrv::ParseTD(uint8_t const* td, uint32_t tdSize, uint32_t* regs, nuvo_TD_HEADER_t* out, bool) {
  if (!DurloCheck(out != nullptr, kTMSource, 0, "__null != pOutTd")) return false;
  if (!DurloCheck(td != nullptr && tdSize >= kNuvoTdMinSize, kTMSource, 0,
                  "__null != pTD && tdSize >= (sizeof(nuvo_TD_HEADER_t) - 4)"))
    return false;
  if (!DurloCheck(regs != nullptr, kTMSource, 0, "__null != pOutNuvo")) return false;
  memset(out, 0, sizeof(*out));
  // Hdr7 lies past these bytes and stays 0 from the memset unless TDE is set.
  memcpy(out, td, kNuvoTdMinSize);
  if (out->TDE()) {
    // TDE comes from the host's TD: a TD too short for Hdr7 is refused.
    if (tdSize < sizeof(nuvo_TD_HEADER_t)) {
      CLogger::Error("ERR: ", kTMSource, 0, "%s", "tdSize >= (sizeof(nuvo_TD_HEADER_t))");
      return false;
    }
    out->Hdr[7] = Word(td, 28);
  }
  uint64_t at = out->Length();
  while (at + 4 <= tdSize) {
    const uint32_t command = Word(td, at);
    // Bits 2-25 hold the first word index and bits 26-31 the count minus one: 0x04000020 writes
    // two values, to regs[8] and regs[9], and moves on by 12 bytes.
    const uint64_t index = (command >> 2) & 0xFFFFFF;
    const uint64_t count = (command >> 26) + 1;
    // A command that does not fit is dropped whole and ends the walk; earlier writes stay and the
    // result is still true.
    if (at + 4 + 4 * count > tdSize || index + count > kNuvoRegWords) break;
    for (uint64_t i = 0; i < count; ++i) regs[index + i] = Word(td, at + 4 + 4 * i);
    at += 4 + 4 * count;
  }
  return true;
}

bool CDurloTDDrv::UpdateTDHdr(uint8_t* td, uint32_t size, nuvo_TD_HEADER_t const* in, bool) {
  if (!DurloCheck(in != nullptr, kTDSource, 0, "__null != pInTd")) return false;
  if (td == nullptr || size < kNuvoTdMinSize) return false;
  nuvo_TD_HEADER_t current;
  memcpy(&current, td, kNuvoTdMinSize);
  // The host can rewrite the TD while it is patched: a changed TDE is a
  // refusal, not a stop.
  if (current.TDE() != in->TDE()) {
    CLogger::Error("ERR: ", kTDSource, 0, "%s", "pCurTd->r.Hdr4.f.TDE == pInTd->r.Hdr4.f.TDE");
    return false;
  }
  // With TDE set the header takes 32 bytes, so a size of 31 is refused before anything is written.
  if (size < in->Length()) return false;
  memcpy(td, in, in->Length());
  // The accelerator reads the header from memory.
  DurloCacheClean(td, in->Length());
  return true;
}

bool CDurloTDDrv::AssignNID(uint8_t* td, uint32_t size, uint32_t nid) {
  if (!DurloCheck(td != nullptr && size >= kNuvoTdMinSize, kTDSource, 0,
                  "__null != pTD && tdSize >= (sizeof(nuvo_TD_HEADER_t) - 4)"))
    return false;
  if (!DurloCheck(nid != 0 && nid < 0x100, kTDSource, 0, "nid && nid < 0x100")) return false;
  td[2] = static_cast<uint8_t>(nid);  // NetID: bits 16-23 of Hdr0
  DurloCacheClean(td, size);
  return true;
}

unsigned CDurloTDDrv::GetNID(uint8_t const* td, uint32_t size) {
  if (!DurloCheck(td != nullptr && size >= kNuvoTdMinSize, kTDSource, 0,
                  "__null != pTD && tdSize >= (sizeof(nuvo_TD_HEADER_t) - 4)"))
    return 0;
  const unsigned nid = td[2];
  // A zero NID is reported and still returned, so 0 means failure to the caller.
  DurloCheck(nid != 0, kTDSource, 0, "ptd->r.Hdr0.f.NetID");
  return nid;
}
