// The wrapper's start-up as far as the mailbox goes: the mailbox devices
// and the Drelby device, instance 0 from the image's endpoint table, the
// endpoint work thread and the system endpoints.
#include <initializer_list>

#include "nimbra/abort.h"
#include "nimbra/config.h"
#include "nimbra/drelby.h"
#include "nimbra/mgmt.h"

#define NBRK_ASSERT_FILE "endpoint.c"

nbrk_workloop _nbrk_ep_workloop;
nbrk_drelby_device _NBRK_dev_drelby;

namespace {

constexpr uint64_t kMailboxOffset = 0x4000;
constexpr uint64_t kMailboxSize = 0x4000;
constexpr uint64_t kWorkStack = 2048;
constexpr uint8_t kWorkPriority = 57;

nbrk_endpoint_setup_fn g_setups[NBRK_EP_LAST_SYSTEM + 1];

// The host has accepted the hello and set bit 0 of its value: the
// management endpoint is up, and a synchronous error is no longer
// survivable.
bool ManagementUp() {
  const management_endpoint* m = _nbrk_mgmt_endpoint();
  return m != nullptr && m->state > NBRK_MGMT_HELLO_SENT && (m->host_value & 1) != 0;
}

// The set-up of one system endpoint; those not built into this image say
// so, which the start-up accepts.
nbrk_status_t SetUp(uint32_t endpoint) {
  if (endpoint == NBRK_EP_MANAGEMENT) return _nbrk_mgmt_setup(0);
  return g_setups[endpoint] != nullptr ? g_setups[endpoint](0) : NBRK_ST_NOT_SUPPORTED;
}

}  // namespace

void _nbrk_wrapper_set_endpoint_setup(uint32_t endpoint, nbrk_endpoint_setup_fn setup) {
  if (endpoint <= NBRK_EP_LAST_SYSTEM) g_setups[endpoint] = setup;
}

void _nbrk_wrapper_setups_reset() {
  for (auto& s : g_setups) s = nullptr;
}

nbrk_status_t _nbrk_wrapper_start(const nbrk_endpoint_desc* table) {
  // Started once per boot: a second start leaves the mailbox, its
  // endpoints and the devices as they are.
  if (table != nullptr && _nbrk_mbi_instance(0) != nullptr) return NBRK_ST_ALREADY;
  const nbrk_image_config* config = _nbrk_config();
  for (nbrk_mailbox128_device* d : {&_NBRK_dev_mailbox_inbox, &_NBRK_dev_mailbox_outbox}) {
    NBRK_dev_configure_mmio(&d->dev, config->wrapper_base + kMailboxOffset, kMailboxSize);
    const nbrk_status_t status = NBRK_dev_control(&d->dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
    if (status != NBRK_ST_OK) return status;
  }
  // The Drelby coprocessor-control device comes last; its start-up
  // registers its crash-log section ("CdrC") and its SError hook.
  _NBRK_dev_drelby = nbrk_drelby_device{{_nbrk_drelby_methods, 0, 0, 0}, 0, &ManagementUp, {}, 0, 0, 0, 0};
  NBRK_dev_configure_mmio(&_NBRK_dev_drelby.dev, NBRK_DRELBY_BASE, NBRK_DRELBY_SIZE);
  if (const nbrk_status_t status = NBRK_dev_control(&_NBRK_dev_drelby.dev, NBRK_DEV_CTRL_INIT, 0, nullptr);
      status != NBRK_ST_OK)
    return status;
  if (table == nullptr) return NBRK_ST_OK;
  nbrk_status_t status = _nbrk_mbi_create(0, table, &_NBRK_dev_mailbox_inbox, &_NBRK_dev_mailbox_outbox);
  if (status != NBRK_ST_OK) return status;
  bool system = false;
  for (const nbrk_endpoint_desc* row = table; row->capacity != 0; ++row) system |= row->endpoint <= NBRK_EP_LAST_SYSTEM;
  if (!system) return NBRK_ST_OK;
  status = NBRK_workloop_init(&_nbrk_ep_workloop, "nbrk_ep_work", nullptr, kWorkStack, kWorkPriority);
  if (status != NBRK_ST_OK) return status;
  for (const nbrk_endpoint_desc* row = table; row->capacity != 0; ++row) {
    if (row->endpoint > NBRK_EP_LAST_SYSTEM || row->endpoint == NBRK_EP_KDEBUG) continue;
    status = SetUp(row->endpoint);
    NBRK_ASSERT((NBRK_ST_OK == status) || (NBRK_ST_NOT_SUPPORTED == status));
  }
  return NBRK_ST_OK;
}
