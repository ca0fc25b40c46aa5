// The accelerator's hardware state: a bookkeeping object the controller
// creates beside the engine loop ("hwState", two banks, one section). One
// state entry per section and one per section and bank, each a state (0)
// and a tag ('UNKN'); nothing reads or changes them but the information
// print.
#pragma once

#include <cstdint>

#include "yomble/object.h"

class CNuvoHWState : public CObject {
 public:
  static constexpr uint32_t kUnknownTag = 0x554E4B4E;
  struct Entry {
    uint32_t state;
    uint32_t tag;
  };

  CNuvoHWState(char const* name, CObject* parent, uint32_t nbrOfBanksIn, uint32_t nbrOfSectionsIn);
  ~CNuvoHWState() override;
  using CObject::Info;
  // The object's information, then "sectionState[%d] = %d\n" per section
  // and "bankState[%d][%d] = %d\n" per section and bank.
  int Info() const override;

  uint32_t banks() const { return banks_; }
  uint32_t sections() const { return sections_; }
  Entry const* sectionState() const { return sectionState_; }
  Entry const* bankState() const { return bankState_; }  // [section × banks + bank]

 private:
  uint32_t banks_ = 0, sections_ = 0;
  Entry* sectionState_ = nullptr;
  Entry* bankState_ = nullptr;
  void* mutex_ = nullptr;
};
