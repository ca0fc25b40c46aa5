/*
 * Unpacks LZ4 containers, keeps reference frames in a table by group and slot, and checks the
 * numbers of a calibration block. ReadRefFooter takes slot, group and temperature from the end of
 * a file, RefTable::Register files the entry under them, and SelectByTemperature later picks a
 * slot of one group. Clear empties both the entries and the per-group counts that this choice
 * relies on. Failures come back as a kLz4 code, false, null or -1.
 */
#include "pde/data_files.h"

#include <lz4.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

namespace pde {

namespace {

// Builds the value byte by byte, lowest first, so host byte order and the alignment of p do not
// matter: 01 02 00 00 gives 513.
uint32_t U32(uint8_t const* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint64_t U64(uint8_t const* p) { return uint64_t(U32(p)) | uint64_t(U32(p + 4)) << 32; }

constexpr char kRefFrameMagic[8] = {'R', 'e', 'f', 'F', 'r', 'a', 'm', 'e'};

}  // namespace

bool HasRefFrameHeader(uint8_t const* data, uint32_t size) {
  return size >= sizeof kRefFrameMagic && std::memcmp(data, kRefFrameMagic, sizeof kRefFrameMagic) == 0;
}

// Returns the number of decoded bytes, or the code of the first check that fails. After an
// optional prefix the header holds magic, version, decoded size and compressed size, four bytes
// each.
int DecodeLZ4(void const* source, uint32_t sourceSize, void* destination, uint32_t destinationCapacity) {
  auto const* p = static_cast<uint8_t const*>(source);
  if (!p || sourceSize < kContainerHeaderBytes) return kLz4TooShort;
  uint32_t remaining = sourceSize;
  if (HasRefFrameHeader(p, sourceSize)) {
    if (sourceSize < kRefFrameHeaderBytes + kContainerHeaderBytes) return kLz4RefFrameShort;
    if (U64(p + 8) != 0) return kLz4BadSeparator;
    p += kRefFrameHeaderBytes;
    remaining -= kRefFrameHeaderBytes;
  }
  uint32_t const compressed = U32(p + 12);
  // The compressed size must equal exactly what follows the header, so trailing bytes are refused
  // just like a cut file. The INT_MAX bound is there because LZ4 takes its sizes as int.
  if (U32(p) != kContainerMagic || U32(p + 4) != kContainerVersion || compressed != remaining - kContainerHeaderBytes ||
      compressed > uint32_t(INT_MAX))
    return kLz4NotContainer;
  uint32_t const decoded = U32(p + 8);
  if (decoded > destinationCapacity) return kLz4TooLarge;
  if (!destination) return kLz4DecodeFailed;
  int const capacity = destinationCapacity > uint32_t(INT_MAX) ? INT_MAX : int(destinationCapacity);
  int const produced = LZ4_decompress_safe(reinterpret_cast<char const*>(p + kContainerHeaderBytes),
                                           static_cast<char*>(destination), int(compressed), capacity);
  if (produced < 0) return kLz4DecodeFailed;
  // A block that decodes without error still fails if its length differs from the header's; the
  // destination has been written by then.
  if (uint32_t(produced) != decoded) return kLz4Short;
  return produced;
}

bool ReadRefFooter(uint8_t const* file, uint32_t size, RefFooter* footer) {
  if (!file || size < kRefMinFileBytes) return false;
  uint8_t const* f = file + size - kRefFooterBytes;
  footer->slot = U32(f);
  footer->group = U32(f + 4);
  uint64_t bits = U64(f + 8);
  std::memcpy(&footer->temperature, &bits, sizeof bits);
  footer->indexWord = U32(f + 16);
  return true;
}

void RefTable::Clear() {
  std::memset(entries_, 0, sizeof entries_);
  std::memset(count_, 0, sizeof count_);
}

bool RefTable::Register(uint32_t fileType, uint64_t address, uint32_t fileSize, RefFooter const& footer) {
  if (footer.group >= kRefGroups || footer.slot >= kRefSlots || fileSize < kRefFooterBytes) return false;
  sCPDEProcGlimraSingleRef& e = entries_[footer.group][footer.slot];
  e.fileType = fileType;
  e.address = address;
  e.size = fileSize - kRefFooterBytes;
  e.indexWord = footer.indexWord;
  e.slot = uint8_t(footer.slot);
  e.temperature = float(footer.temperature);
  e.valid = 1;
  // The count is the highest registered slot plus one, not the number of entries: slot 3 alone
  // gives 4, which is why lookups also test valid.
  if (footer.slot + 1 > count_[footer.group]) count_[footer.group] = uint8_t(footer.slot + 1);
  return true;
}

sCPDEProcGlimraSingleRef const* RefTable::Entry(uint32_t group, uint32_t index) const {
  if (group >= kRefGroups || index >= kRefSlots || !entries_[group][index].valid) return nullptr;
  return &entries_[group][index];
}

int RefTable::SelectByTemperature(uint32_t group, float temperature) const {
  if (group >= kRefGroups || count_[group] == 0) return -1;
  int const count = count_[group];
  sCPDEProcGlimraSingleRef const* e0 = Entry(group, 0);
  sCPDEProcGlimraSingleRef const* e1 = Entry(group, 1);
  int index = 0;
  if (e0 && e1 && std::isfinite(temperature)) {
    double const t0 = e0->temperature;
    // Entries 0 and 1 define an evenly spaced grid, and adding half a step rounds to the nearest
    // slot: with 20 and 30, a temperature of 36 gives (16 + 5) / 10 = 2.1, slot 2.
    long const step = std::lround(double(e1->temperature) - t0);
    if (step != 0) {
      double const v = (double(temperature) - t0 + double(step / 2)) / double(step);
      // Far outside the grid: the last or the first entry.
      index = v >= count ? count : v <= -1 ? -1 : int(v);
    }
  }
  if (index >= count) index = count - 1;
  if (index < 0) index = 0;
  // An unregistered slot falls back to the nearest one below, and only then to those above.
  for (int k = index; k >= 0; --k)
    if (Entry(group, uint32_t(k))) return k;
  for (int k = index + 1; k < count; ++k)
    if (Entry(group, uint32_t(k))) return k;
  return -1;
}

namespace {

struct Check {
  sCIspCmdChGlimraCalibration const& c;
  uint32_t bad = 0;
  bool ok = true;
  double D(uint32_t at) { return Field<double>(c, at); }
  void Fail(uint32_t at) {
    if (ok) bad = at;
    ok = false;
  }
  void Finite(uint32_t at, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i)
      if (!std::isfinite(D(at + 8 * i))) Fail(at + 8 * i);
  }
  void Positive(uint32_t at) {
    // The negated comparison makes NaN fail too.
    if (!(D(at) > 0.0)) Fail(at);
  }
  void Increasing(uint32_t at) {
    for (uint32_t i = 1; i < 256; ++i)
      if (!(D(at + 8 * i) > D(at + 8 * (i - 1)))) Fail(at + 8 * i);
    if (!(D(at + 8 * 255) > 0.0)) Fail(at + 8 * 255);
  }
};

}  // namespace

// Every check runs even after a failure, but badOffset gets only the first failing offset and is
// left alone on success.
bool ValidateCalibration(sCIspCmdChGlimraCalibration const& calibration, uint32_t* badOffset) {
  Check k{calibration};
  for (uint32_t record : {cal::kRecord1, cal::kRecord2, cal::kRecord3}) {
    k.Finite(record, 4);
    k.Positive(record + cal::kPitch);
    k.Positive(record + cal::kFocal);
    k.Finite(record + cal::kIdeal, 256);
    k.Finite(record + cal::kDistorted, 256);
    k.Increasing(record + cal::kIdeal);
    k.Increasing(record + cal::kDistorted);
  }
  k.Finite(cal::kRotation2, 12);
  k.Finite(cal::kReferencePosition, 3);
  k.Finite(cal::kReferenceDistance, 4);
  k.Positive(cal::kReferenceDistance);
  k.Finite(cal::kRotation3, 12);
  if (!k.ok && badOffset) *badOffset = k.bad;
  return k.ok;
}

}  // namespace pde
