// The notify socket's names and the datagrams that reach a socket of the
// test's own, at a path and in the abstract namespace.
#include "sys/service_notify.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "testing/temp_dir.h"

namespace quorvant {
namespace {

TEST(NotifyAddress, TakesPathsAndAbstractNamesOnly) {
  const std::string longest(sizeof(sockaddr_un::sun_path) - 1, 'x');
  struct Case {
    std::string name;
    bool taken;
  } cases[] = {
      {"/run/systemd/notify", true}, {"@/org/notify", true}, {"", false},
      {"@", false},                  {"run/notify", false},  {"/" + longest, false},
      {"@" + longest, true},         {"/" + longest.substr(1), true},
  };
  for (const Case& c : cases) EXPECT_EQ(NotifyAddressOf(c.name).has_value(), c.taken) << c.name;
  const auto abstract = NotifyAddressOf("@ab");
  ASSERT_TRUE(abstract);
  EXPECT_EQ(abstract->address.sun_path[0], '\0');
  EXPECT_EQ(abstract->length, offsetof(sockaddr_un, sun_path) + 3);
}

// A datagram socket bound to `name`; what it has received, one at a time.
class Listener {
 public:
  explicit Listener(const std::string& name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const auto a = NotifyAddressOf(name);
    bound_ = a && ::bind(fd_, reinterpret_cast<const sockaddr*>(&a->address), a->length) == 0;
  }
  ~Listener() { ::close(fd_); }
  bool Bound() const { return bound_; }
  std::string Next() {
    char buf[512];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    return n < 0 ? "(none)" : std::string(buf, static_cast<size_t>(n));
  }

 private:
  int fd_ = -1;
  bool bound_ = false;
};

TEST(ServiceNotifier, SendsEachStateAsOneDatagram) {
  testing::TempDir dir;
  const std::string path = dir.Folder() + "notify";
  const std::string abstract = "@quorvant-test-" + std::to_string(getpid());
  for (const std::string& name : {path, abstract}) {
    Listener listener(name);
    ASSERT_TRUE(listener.Bound()) << name;
    ServiceNotifier notifier(name, 20'000'000);
    EXPECT_TRUE(notifier.Send("READY=1"));
    EXPECT_TRUE(notifier.Send("STATUS=ok 3, late 0, degraded 1, failed 0"));
    EXPECT_EQ(listener.Next(), "READY=1");
    EXPECT_EQ(listener.Next(), "STATUS=ok 3, late 0, degraded 1, failed 0");
    EXPECT_EQ(notifier.WatchdogEveryUs(), 10'000'000);
  }
  // No socket, or one nobody listens on: nothing sent, no watchdog.
  EXPECT_FALSE(ServiceNotifier("", 20'000'000).Send("READY=1"));
  EXPECT_EQ(ServiceNotifier("", 20'000'000).WatchdogEveryUs(), 0);
  EXPECT_FALSE(ServiceNotifier(dir.Folder() + "nobody", 0).Send("READY=1"));
}

}  // namespace
}  // namespace quorvant
