// tls: shows the files of the TLS settings with their certificates (subject,
// issuer, validity, role) and the roles, and checks that the certificates
// load; each way they do not has its message. The command reads the settings
// from the configuration file again first (app/program_config.cpp).
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/tls_setup.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// One file line and, for certificate files, the lines of each certificate
// in it. False when the file cannot be read (its message shown).
bool ShowFile(Context& ctx, MessageId label, const std::string& path, bool certificates) {
  if (path.empty()) {
    Say(ctx, label, ctx.Text(kTls24));
    return true;
  }
  Say(ctx, label, path);
  if (!certificates) return true;
  TlsLoadError error = TlsLoadError::kNone;
  std::optional<std::vector<CertificateInfo>> found =
      ctx.modbus.tlsLoader.ReadCertificates(path, error);
  if (!found) {
    TlsLoadResult failed;
    failed.error = error;
    failed.file = path;
    SayTlsLoadError(ctx, failed);
    return false;
  }
  for (const CertificateInfo& c : *found) {
    Say(ctx, kTls18, c.subject);
    Say(ctx, kTls19, c.issuer);
    Say(ctx, kTls20, c.notBefore);
    Say(ctx, kTls21, c.notAfter);
    if (label == kTls16) Say(ctx, kTls22, c.role ? *c.role : ctx.Text(kTls29));
  }
  return true;
}

}  // namespace

CommandResult CheckTls(Context& ctx) {
  const TlsFiles files = TlsFilesOf(ctx);
  bool ok = ShowFile(ctx, kTls15, files.ca, true);
  ok = ShowFile(ctx, kTls16, files.cert, true) && ok;
  ok = ShowFile(ctx, kTls17, files.key, false) && ok;
  Say(ctx, kTls23, files.verifyName ? "on" : "off");
  std::string roles;
  for (const auto& [role, rights] : ctx.settings.tls.roles)
    roles += (roles.empty() ? "" : " ") + role + "=" + rights;
  Say(ctx, kTls28, roles.empty() ? ctx.Text(kTls29) : roles);
  if (!ok) return kFailure;
  if (!RolesOrReport(ctx)) return kFailure;
  // The files load as one set: the key matches, the own certificate is valid.
  ctx.modbus.tls.client.reset();
  return ClientTlsOrReport(ctx) != nullptr ? kSuccess : kFailure;
}

}  // namespace quorvant
