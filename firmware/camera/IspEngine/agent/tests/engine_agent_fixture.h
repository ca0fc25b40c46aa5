// The engine agent on the engine's server world (engine_server_fixture.h):
// the agent of one channel, its vision sub-agent's input on pin 1 and a
// sink on output pin 0, the pools of a vision request's lists, data
// buffers and request, and the post of a request whose two lists are
// given as their bytes.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "camera/isp_engine_agent.h"
#include "engine_server_fixture.h"
#include "isp/bes.h"
#include "yomble/rtxc/buffer.h"
#include "yomble/rtxc/buffer_pool.h"
#include "yomble/rtxc/pipe.h"

namespace camera_engine_testing {

inline void Put32(uint8_t* p, uint64_t at, uint32_t v) { std::memcpy(p + at, &v, 4); }
inline void Put16(uint8_t* p, uint64_t at, uint16_t v) { std::memcpy(p + at, &v, 2); }
inline void PutPtr(uint8_t* p, uint64_t at, void const* v) { std::memcpy(p + at, &v, 8); }

// Output pin 0's consumer: the buffer counts of the messages it got.
class Sink : public CFilter {
 public:
  Sink() : CFilter("Sink", nullptr, 40, 1, 0, 0) {}
  std::vector<unsigned long> messages;

 protected:
  void BufferProcessor(unsigned long, unsigned long count, CBuffer** b, unsigned long, void*) override {
    unsigned long n = 0;
    for (unsigned long k = 0; k < count; ++k) n += b[k] != nullptr;
    messages.push_back(n);
    CIOObject::BufferProcessor(0, count, b, 0, nullptr);
  }
};

class CameraEngineAgentBase : public CameraEngineServer {
 protected:
  // The scaler's cores, which its driver loads.
  void SetUp() override {
    CameraEngineServer::SetUp();
    yomble::testing::Clear();  // each case reads only what it printed itself
    cores.Connect(&h.core);
  }
  void TearDown() override {
    cores.Connect(nullptr);
    CameraEngineServer::TearDown();
  }
  isp::BesCores cores{hw};
  static constexpr uint32_t kListBytes = 4096;
  void Make() {
    uint32_t const list = kListBytes, data = 4096, request = 128;
    uint32_t const aligns[1] = {64}, strides[1] = {64};
    lists = new CBufferPoolStatic("Lists", nullptr, 9, 1, &list, aligns, strides);
    datas = new CBufferPoolStatic("Data", nullptr, 6, 1, &data, aligns, strides);
    requests = new CBufferPoolStatic("Requests", nullptr, 3, 1, &request, aligns, strides);
    agent = new CIspEngineAgentWendo("FlowUserAgent", nullptr, 50, 96, 1);
    ASSERT_TRUE(agent->Vision()->Ready());
    sink = new Sink;
    long sema = CSemaphorePool::instance->ObjectAcquire();
    CSignalPool::instance->Acquire();
    out = new CPipe("AgentOut", nullptr, 8);
    in = new CPipe("AgentIn", nullptr, 4);
    ASSERT_EQ(sink->Spawn(2048, 1, &sema, false), 0u);
    ASSERT_EQ(sink->BindInput(0, out), 0u);
    sink->Start();
    ASSERT_EQ(agent->BindOutput(0, 0, 0, out), 0u);
    ASSERT_EQ(agent->BindInput(0, 0, 1, in), 0u);
    agent->Start();
    ASSERT_EQ(agent->ChannelStart(0), 0u);
  }
  void Destroy() {
    agent->ChannelStop(0, -1);
    agent->Stop();
    agent->BindInput(0, 0, 1, nullptr);
    delete agent;
    sink->Stop();
    delete sink;
    delete out;
    delete in;
    EXPECT_EQ(lists->BufferInPoolGet(), 9);
    EXPECT_EQ(datas->BufferInPoolGet(), 6);
    EXPECT_EQ(requests->BufferInPoolGet(), 3);
    delete lists;
    delete datas;
    delete requests;
  }
  // Posts a vision request whose count says `dataCount` data buffers (it
  // names that many, at most two) and whose configuration and invocation
  // lists hold the bytes given (at most a list buffer's 4096, zero past
  // them); waits until the agent took it.
  void Post(std::vector<uint8_t> const& configList, std::vector<uint8_t> const& invocationList, uint32_t dataCount) {
    CBuffer* config = lists->Get(0);
    CBuffer* invocation = lists->Get(0);
    CBuffer* third = lists->Get(0);
    CBuffer* d[2] = {dataCount > 0 ? datas->Get(0) : nullptr, dataCount > 1 ? datas->Get(0) : nullptr};
    CBuffer* req = requests->Get(0);
    ASSERT_TRUE(config && invocation && third && req);
    ASSERT_TRUE((d[0] || dataCount == 0) && (d[1] || dataCount < 2));
    for (auto [list, bytes] : {std::pair{config, &configList}, std::pair{invocation, &invocationList}}) {
      auto* at = static_cast<uint8_t*>(list->Data(0));
      std::memset(at, 0, kListBytes);
      std::copy_n(bytes->begin(), std::min<size_t>(bytes->size(), kListBytes), at);
    }
    auto* p = static_cast<uint8_t*>(req->Data(0));
    std::memset(p, 0, 128);
    Put32(p, 4, dataCount);
    PutPtr(p, 8, config);
    PutPtr(p, 16, invocation);
    PutPtr(p, 24, third);
    PutPtr(p, 48, d[0]);
    PutPtr(p, 56, d[1]);
    lastData[0] = d[0];
    lastData[1] = d[1];
    req->PayloadSet(64);
    yombleMsg m{};
    m.header = yombleMsg::Header(eYombleMsgBufferRef, 0, yombleMsg::kRefLength);
    m.ref.count = 1;
    m.ref.buffers[0] = req;
    uint32_t const before = agent->Vision()->Requests();
    ASSERT_EQ(in->Post(&m, 0), 0u);
    req->Release(false, false);  // the message holds its own reference
    for (int k = 0; k < 200 && agent->Vision()->Requests() == before; ++k) KS_delay(0, 1);
    KS_delay(0, 5);
  }
  std::vector<unsigned> BanksOf30() const {
    std::vector<unsigned> b;
    for (auto const& r : ran)
      if (r.source == 30) b.push_back(r.bank);
    return b;
  }

  CBuffer* lastData[2] = {};
  CIspEngineAgentWendo* agent = nullptr;
  Sink* sink = nullptr;
  CPipe *out = nullptr, *in = nullptr;
  CBufferPoolStatic *lists = nullptr, *datas = nullptr, *requests = nullptr;
};

}  // namespace camera_engine_testing
