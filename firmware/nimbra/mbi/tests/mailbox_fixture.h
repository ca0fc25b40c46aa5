// The kernel test image with the host's mailbox: a 128-bit mailbox model at
// the wrapper's base + 0x4000, its interrupts on the wrapper's sources, and
// the host's end of it driven by the test between runs of the core.
#pragma once

#include <optional>

#include "../../tests/kernel_fixture.h"
#include "nimbra/mailbox128.h"
#include "nimbra/mbi.h"
#include "nimbra_port/wrapper_icu_model.h"
#include "soc/bus.h"
#include "soc/mailbox128.h"

namespace nimbra::testing {

class MailboxTest : public KernelTest, public soc::InterruptSink {
 public:
  MailboxTest() {
    soc::Bus::Current()->Attach(NBRK_WRAPPER_BASE + 0x4000, mailbox_);
    Wire(soc::Mailbox128::kIrqInboxData, NBRK_MBOX_SOURCE_RECEIVE);
    Wire(soc::Mailbox128::kIrqOutboxSpace, NBRK_MBOX_SOURCE_SEND_SPACE);
    mailbox_.error_irq().Connect(this, nimbra_port::WrapperIcuModel::kWrapperLineBase + NBRK_MBOX_SOURCE_ERROR);
  }
  ~MailboxTest() override { soc::Bus::Current()->Detach(mailbox_); }

  // A cold restart on a fresh machine, with the host's mailbox on its bus.
  void ColdRestart(std::function<void()> main) {
    Restart(std::move(main));
    soc::Bus::Current()->Attach(NBRK_WRAPPER_BASE + 0x4000, mailbox_);
  }

  void SetInterruptLevel(unsigned line, bool asserted) override { core().SetLineLevel(line, asserted); }

  // The host's end.
  bool HostSend(uint32_t endpoint, uint64_t payload) {
    return mailbox_.RemotePush(soc::Mailbox128::Message(payload, endpoint));
  }
  std::optional<std::pair<uint32_t, uint64_t>> HostReceive() {
    std::optional<soc::Reg128> m = mailbox_.RemotePop();
    if (!m) return std::nullopt;
    return std::make_pair(soc::Mailbox128::EndpointOf(*m), soc::Mailbox128::PayloadOf(*m));
  }

  soc::Mailbox128 mailbox_{"host mailbox", 8};

 private:
  void Wire(uint32_t bit, uint32_t source) {
    mailbox_.irq(bit).Connect(this, nimbra_port::WrapperIcuModel::kWrapperLineBase + source);
  }
};

}  // namespace nimbra::testing
