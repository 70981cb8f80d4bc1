/*
 * Sends refused peers to one console observer under a fake clock and counts the lines that reach
 * the screen. The calls must share the observer, because it holds the times of the lines already
 * shown, and their order matters, since an earlier line can silence a later one.
 */
#include "modbus/commands/echo.h"

#include <gtest/gtest.h>

#include "testing/fixture.h"

namespace quorvant {
namespace {

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A refused peer is on the screen once a minute per address and reason,
// whatever its port; another reason or address is said at once.
TEST(ConsoleObserver, RefusedPeersAreShownOnceAMinutePerAddressAndReason) {
  testing::Fixture f;
  ConsoleObserver observer(f.ctx);
  observer.PeerRefused({"tls 10.0.0.7:50001", PeerRefusal::kNoCertificate, 0, {}});
  // Only the port differs from the call before, so this is the one of the five that prints
  // nothing.
  observer.PeerRefused({"tls 10.0.0.7:50002", PeerRefusal::kNoCertificate, 0, {}});
  observer.PeerRefused({"tls 10.0.0.7:50003", PeerRefusal::kRole, 6, "operator"});
  observer.PeerRefused({"tls 10.0.0.8:50004", PeerRefusal::kNoCertificate, 0, {}});
  observer.PeerRefused({"tls 10.0.0.9:50005", PeerRefusal::kRole, 16, {}});
  std::string out = f.console.Take();
  EXPECT_EQ(Count(out, "Peer refused: "), 4u) << out;
  EXPECT_NE(out.find("Peer refused: tls 10.0.0.7:50001: no certificate."), std::string::npos);
  EXPECT_NE(out.find("tls 10.0.0.7:50003: role refused: function 6, role operator."),
            std::string::npos);
  EXPECT_NE(out.find("tls 10.0.0.9:50005: role refused: function 16, no role."),
            std::string::npos);

  f.clock.Advance(59'000);
  observer.PeerRefused({"tls 10.0.0.7:50006", PeerRefusal::kNoCertificate, 0, {}});
  EXPECT_EQ(f.console.Take(), "");
  // The silenced call at 59 s did not restart the minute, so 60 s after the first line is enough.
  f.clock.Advance(1'000);
  observer.PeerRefused({"tls 10.0.0.7:50007", PeerRefusal::kNoCertificate, 0, {}});
  EXPECT_NE(f.console.Take().find("tls 10.0.0.7:50007: no certificate."), std::string::npos);
}

}  // namespace
}  // namespace quorvant
