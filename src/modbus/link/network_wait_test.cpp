// A wait over streams wakes at once for bytes a transport holds itself
// (decoded already, out of sight of the host's descriptor wait), on the
// host's network and on the in-memory one.
#include <gtest/gtest.h>

#include <vector>

#include "hw/host.h"
#include "testing/fixture.h"

namespace quorvant {
namespace {

// A transport with received bytes of its own and no descriptor to wait on.
class Holding : public Waitable {
 public:
  bool Holds() const override { return true; }
};

class Quiet : public Waitable {};

TEST(NetworkWait, BytesHeldByATransportEndTheWaitAtOnce) {
  testing::FakeClock clock;
  testing::FakeNetwork fake(clock);
  for (Network* net : {&HostNetwork(), static_cast<Network*>(&fake)}) {
    Holding holding;
    Quiet quiet;
    std::vector<WaitItem> items{{&quiet, true, false}, {&holding, true, false},
                                {&holding, false, false}};
    const int64_t before = clock.MonotonicUs();
    net->Wait(items, 5'000'000);  // only the held bytes end it early
    EXPECT_EQ(clock.MonotonicUs(), before);
    EXPECT_FALSE(items[0].readable);
    EXPECT_TRUE(items[1].readable);
    EXPECT_FALSE(items[2].readable);  // not waited for reading
  }
}

}  // namespace
}  // namespace quorvant
