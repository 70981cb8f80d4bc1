#include "modbus/commands/tls_setup.h"

#include <gtest/gtest.h>

#include "testing/fake_tls.h"
#include "testing/fixture.h"

namespace quorvant {
namespace {

// The master's certificates are loaded when first needed and kept while the
// settings name the same files and checks; a server's are loaded for each
// serve; a failed load says why, keeps nothing, and the next need tries again.
TEST(TlsSetup, TheMastersCertificatesAreKeptWhileTheSettingsStay) {
  testing::FakeTlsLoader loader;
  testing::Fixture f(loader);
  f.ctx.settings.tls.ca = "/pki/ca.pem";
  TlsContext* first = ClientTlsOrReport(f.ctx);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ClientTlsOrReport(f.ctx), first);
  ASSERT_EQ(loader.loads.size(), 1u);
  EXPECT_EQ(loader.loads[0].files.ca, "/pki/ca.pem");
  EXPECT_FALSE(loader.loads[0].server);

  f.ctx.settings.tls.verifyName = false;
  EXPECT_NE(ClientTlsOrReport(f.ctx), nullptr);
  ASSERT_EQ(loader.loads.size(), 2u);
  EXPECT_FALSE(loader.loads[1].files.verifyName);

  EXPECT_NE(ServerTlsOrReport(f.ctx), nullptr);
  EXPECT_NE(ServerTlsOrReport(f.ctx), nullptr);
  ASSERT_EQ(loader.loads.size(), 4u);
  EXPECT_TRUE(loader.loads[3].server);

  loader.error = TlsLoadError::kMissing;
  loader.errorFile = "/pki/other.pem";
  f.ctx.settings.tls.ca = "/pki/other.pem";
  EXPECT_EQ(ClientTlsOrReport(f.ctx), nullptr);
  EXPECT_EQ(f.console.Take(), "TLS file not found: /pki/other.pem!\n");
  EXPECT_EQ(f.ctx.modbus.tls.client, nullptr);
  loader.error = TlsLoadError::kNone;
  EXPECT_NE(ClientTlsOrReport(f.ctx), nullptr);
  EXPECT_EQ(loader.loads.size(), 6u);
}

}  // namespace
}  // namespace quorvant
