#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "../../tests/kernel_fixture.h"
#include "nimbra/services.h"

namespace nimbra::testing {
namespace {

using ServicesTest = KernelTest;

TEST_F(ServicesTest, QueueKeepsOrderRefusesWhenFullAndWakesARemover) {
  static nbrk_queue queue;
  std::vector<nbrk_status_t> st;
  std::vector<uint32_t> got;
  Boot([&] {
    BecomeMainThread(20);
    st.push_back(NBRK_queue_init(&queue, 0, 4));
    st.push_back(NBRK_queue_init(&queue, 2, 4));
    Spawn("remover", 30, [&] {
      for (int i = 0; i < 3; ++i) {
        uint32_t v = 0;
        NBRK_queue_remove(&queue, &v);
        got.push_back(v);
      }
    });
    for (uint32_t v : {7u, 8u, 9u}) st.push_back(NBRK_queue_try_add(&queue, &v));
    uint32_t r = 0, w = 0;
    _nbrk_fifo_get_indices(&queue, &r, &w);
    st.push_back(w - r);
  });
  Run();
  // The remover (higher priority) takes each item as it comes.
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_BAD_ARGUMENT, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_OK, 0}));
  EXPECT_EQ(got, (std::vector<uint32_t>{7, 8, 9}));
}

// Where no thread can block (the boot context before the first thread), a
// blocking add to a full queue and a blocking remove from an empty one end
// with the wait's refusal instead of asking for it again for ever; with
// room or an item they need no wait.
TEST_F(ServicesTest, BlockingAddAndRemoveEndWithAWaitThatCannotBeMade) {
  static nbrk_queue queue;
  std::vector<nbrk_status_t> st;
  Boot([&] {
    st.push_back(NBRK_queue_init(&queue, 1, 4));
    uint32_t v = 5;
    st.push_back(NBRK_queue_remove(&queue, &v));
    st.push_back(NBRK_queue_add(&queue, &v));
    st.push_back(NBRK_queue_add(&queue, &v));
    v = 0;
    st.push_back(NBRK_queue_remove(&queue, &v));
    st.push_back(v);
    NBRK_queue_destroy(&queue);
  });
  Run();
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_BAD_ARGUMENT, NBRK_ST_OK, NBRK_ST_BAD_ARGUMENT,
                                            NBRK_ST_OK, 5}));
}

TEST_F(ServicesTest, QueueWithoutRemoverFillsItsSlots) {
  static nbrk_queue queue;
  std::vector<nbrk_status_t> st;
  Boot([&] {
    BecomeMainThread(20);
    NBRK_queue_init(&queue, 2, 8);
    uint64_t v = 1;
    for (int i = 0; i < 3; ++i) st.push_back(NBRK_queue_try_add(&queue, &v));
    NBRK_queue_destroy(&queue);
  });
  Run();
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_OK, NBRK_ST_OK, NBRK_ST_FULL}));
}

// Three adders of higher priority than the remover: each waits for room
// in a queue of two, and every item gets in, in the order the adders ran.
TEST_F(ServicesTest, QueueAddWaitsForRoomAndEveryWaitingAdderGetsIn) {
  static nbrk_queue queue;
  std::vector<uint32_t> got;
  std::vector<uint32_t> counts;
  nbrk_status_t emptyTake = 0, dropped = 0;
  Boot([&] {
    BecomeMainThread(20);
    NBRK_queue_init(&queue, 2, 4);
    emptyTake = NBRK_queue_try_remove(&queue, nullptr);
    for (uint32_t a = 0; a < 3; ++a) {
      Spawn("adder", 30, [a] {
        for (uint32_t i = 0; i < 3; ++i) {
          const uint32_t v = 10 * a + i;
          NBRK_queue_add(&queue, &v);
        }
      });
    }
    counts.push_back(NBRK_queue_count(&queue));  // full, the adders wait
    dropped = NBRK_queue_try_remove(&queue, nullptr);  // the oldest, dropped
    for (int i = 0; i < 8; ++i) {
      uint32_t v = 0;
      NBRK_queue_remove(&queue, &v);
      got.push_back(v);
    }
    counts.push_back(NBRK_queue_count(&queue));
  });
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(emptyTake, NBRK_ST_EMPTY);
  EXPECT_EQ(dropped, NBRK_ST_OK);
  EXPECT_EQ(counts, (std::vector<uint32_t>{2, 0}));
  // Nine items in all: the first (0) was dropped, none lost or doubled.
  std::vector<uint32_t> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<uint32_t>{1, 2, 10, 11, 12, 20, 21, 22}));
}

TEST_F(ServicesTest, ADetachedInterruptNoLongerReachesItsHandler) {
  static int calls;
  static nbrk_semaphore taken;
  static nbrk_status_t detached;
  static constexpr unsigned kLine = 40;
  calls = 0;
  Boot([&] {
    BecomeMainThread(20);
    NBRK_semaphore_init(&taken);
    const uint32_t irq = NBRK_INTERRUPT(NBRK_INTERRUPT_KIND_HW, kLine);
    NBRK_interrupt_attach(irq, [](void*) {
      ++calls;
      ClearLine(kLine);
      NBRK_semaphore_signal(&taken);
    }, nullptr);
    NBRK_interrupt_enable(irq);
    Spawn("detacher", 30, [irq] {
      NBRK_semaphore_wait(&taken);
      detached = NBRK_interrupt_detach(irq);
    });
  });
  Run();
  core().RaiseLine(kLine);
  Run();
  core().RaiseLine(kLine);  // detached: nobody takes it
  Run();
  ASSERT_FALSE(stopped()) << StopText();
  EXPECT_EQ(detached, NBRK_ST_OK);
  EXPECT_EQ(calls, 1);
}

TEST_F(ServicesTest, MutexCountsNestedTakes) {
  static nbrk_recursive_mutex mutex;
  std::vector<uint64_t> seen;
  Boot([&] {
    BecomeMainThread(20);
    seen.push_back(NBRK_mutex_lock(&mutex));
    seen.push_back(NBRK_mutex_lock(&mutex));
    seen.push_back(static_cast<uint64_t>(mutex.recursion));
    NBRK_mutex_unlock(&mutex);
    NBRK_mutex_unlock(&mutex);
    seen.push_back(mutex.lock);
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint64_t>{0, 0, 2, 0}));
}

TEST_F(ServicesTest, NotifierRefusesNullRecords) {
  std::vector<nbrk_status_t> st;
  Boot([&] {
    BecomeMainThread(20);
    static nbrk_power_notifier n;
    st.push_back(NBRK_power_register_notifier(nullptr, [](void*, uint32_t) {}, nullptr));
    st.push_back(NBRK_power_register_notifier(&n, nullptr, nullptr));
  });
  Run();
  EXPECT_EQ(st, (std::vector<nbrk_status_t>{NBRK_ST_BAD_ARGUMENT, NBRK_ST_BAD_ARGUMENT}));
}

// The audio power manager: unready until initialised, then each device's
// state by number, switches counted only when the state changes; a cold
// boot forgets it all.
TEST_F(ServicesTest, AudioPowerManagerKeepsStatesByDeviceNumber) {
  std::vector<uint32_t> seen;
  Boot([&] {
    BecomeMainThread(20);
    seen.push_back(NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, 6, NBRK_PS_ON));
    seen.push_back(NBRK_pmgr_reset(&NBRK_AUD_PMGR_DEVICE, 6, true));
    seen.push_back(NBRK_dev_control(&NBRK_AUD_PMGR_DEVICE, NBRK_DEV_CTRL_INIT, 0, nullptr));
    seen.push_back(NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, 6, NBRK_PS_ON));
    seen.push_back(NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, 6, NBRK_PS_ON));
    seen.push_back(NBRK_aud_pmgr_state(6));
    seen.push_back(NBRK_aud_pmgr_switches(6));
    seen.push_back(NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, 6, NBRK_PS_OFF));
    seen.push_back(NBRK_aud_pmgr_switches(6));
    seen.push_back(NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, NBRK_AUD_PMGR_DEVICES, NBRK_PS_ON));
    seen.push_back(NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, 3, 1));
    seen.push_back(NBRK_pmgr_reset(&NBRK_AUD_PMGR_DEVICE, 7, true));
    seen.push_back(NBRK_aud_pmgr_in_reset(7));
    seen.push_back(NBRK_pmgr_reset(&NBRK_AUD_PMGR_DEVICE, 99, true));
    seen.push_back(NBRK_aud_pmgr_state(99));
    seen.push_back(NBRK_pmgr_set_ps(nullptr, 6, NBRK_PS_ON));
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint32_t>{NBRK_ST_NOT_READY, NBRK_ST_NOT_READY, 0, 0, 0, NBRK_PS_ON, 1, 0, 2,
                                         NBRK_ST_BAD_ARGUMENT, NBRK_ST_BAD_ARGUMENT, 0, 1, NBRK_ST_BAD_ARGUMENT,
                                         0xFFFFFFFFu, NBRK_ST_BAD_ARGUMENT}));
  seen.clear();
  Restart([&] {
    BecomeMainThread(20);
    seen.push_back(NBRK_pmgr_set_ps(&NBRK_AUD_PMGR_DEVICE, 6, NBRK_PS_ON));
    seen.push_back(NBRK_aud_pmgr_switches(6));
  });
  Run();
  EXPECT_EQ(seen, (std::vector<uint32_t>{NBRK_ST_NOT_READY, 0}));
}

// Transfers and pin configuration reach the device's methods 1 and 3 with
// their arguments; null arguments never reach it.
namespace fake_device {
std::vector<uint64_t> calls;
nbrk_status_t Transfer(nbrk_device*, uint32_t direction, void* buffer, uint64_t* count) {
  calls.push_back(direction);
  calls.push_back(*count);
  std::memset(buffer, 0x5A, *count / 2);
  *count /= 2;
  return NBRK_ST_OK;
}
nbrk_status_t Configure(nbrk_device*, uint64_t pin, uint64_t word, uint64_t zero) {
  calls.insert(calls.end(), {pin, word, zero});
  return NBRK_ST_OK;
}
const nbrk_dev_method kMethods[4] = {&_nbrk_dev_bad_method, reinterpret_cast<nbrk_dev_method>(&Transfer),
                                     &_nbrk_dev_bad_method, reinterpret_cast<nbrk_dev_method>(&Configure)};
}  // namespace fake_device

TEST_F(ServicesTest, TransferAndPinConfigurationCallTheDevicesMethods) {
  fake_device::calls.clear();
  std::vector<uint32_t> st;
  uint8_t buffer[8] = {};
  uint64_t count = 8;
  Boot([&] {
    BecomeMainThread(20);
    static nbrk_device dev = {fake_device::kMethods, 0, 0, 0};
    st.push_back(NBRK_dev_transfer(&dev, NBRK_DEV_TO_MEMORY, buffer, &count));
    st.push_back(NBRK_dev_transfer(&dev, NBRK_DEV_TO_MEMORY, buffer, nullptr));
    st.push_back(NBRK_dev_transfer(&dev, NBRK_DEV_TO_MEMORY, nullptr, &count));
    st.push_back(NBRK_dev_transfer(nullptr, NBRK_DEV_TO_MEMORY, buffer, &count));
    st.push_back(NBRK_gpio_configure(&dev, 41, 0x801));
    st.push_back(NBRK_gpio_configure(nullptr, 41, 0x801));
  });
  Run();
  EXPECT_EQ(st, (std::vector<uint32_t>{0, NBRK_ST_BAD_ARGUMENT, NBRK_ST_BAD_ARGUMENT, NBRK_ST_BAD_ARGUMENT, 0,
                                       NBRK_ST_BAD_ARGUMENT}));
  EXPECT_EQ(fake_device::calls, (std::vector<uint64_t>{NBRK_DEV_TO_MEMORY, 8, 41, 0x801, 0}));
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(buffer[3], 0x5A);
  EXPECT_EQ(buffer[4], 0);
  EXPECT_EQ(sizeof _nbrk_ext_stack, 6144u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(_nbrk_ext_stack) % 16, 0u);
}

}  // namespace
}  // namespace nimbra::testing
