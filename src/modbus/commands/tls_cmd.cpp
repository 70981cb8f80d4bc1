// tls: shows the files of the TLS settings with their certificates (subject,
// issuer, validity, names, role) and the roles, and checks what mbsrv and its
// clients would refuse: that the certificates load, the roles' rights, the
// lines of [tls-roles], that the CA signed the own certificate; each way
// they do not has its message. The command reads the settings
// from the configuration file again first (app/program_config.cpp).
#include "modbus/commands/modbus_cmds.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/commands/tls_setup.h"
#include "shell/report.h"

namespace quorvant {

namespace {

// Why a file could not be read; false.
bool SayUnread(Context& ctx, TlsLoadError error, const std::string& path) {
  TlsLoadResult failed;
  failed.error = error;
  failed.file = path;
  SayTlsLoadError(ctx, failed);
  return false;
}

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
  if (!found) return SayUnread(ctx, error, path);
  for (const CertificateInfo& c : *found) {
    Say(ctx, kTls18, c.subject);
    Say(ctx, kTls19, c.issuer);
    Say(ctx, kTls20, c.notBefore);
    Say(ctx, kTls21, c.notAfter);
    std::string names;
    for (const std::string& name : c.altNames) names += (names.empty() ? "" : " ") + name;
    Say(ctx, kTls33, names.empty() ? ctx.Text(kTls29) : names);
    if (label == kTls16) Say(ctx, kTls22, c.role ? *c.role : ctx.Text(kTls29));
  }
  return true;
}

// The crl line and, for each list in the file, its issuer, dates and count.
// False when the file cannot be read or a list has expired (every check
// against it would fail).
bool ShowRevocations(Context& ctx, const std::string& path) {
  if (path.empty()) {
    Say(ctx, kTls41, ctx.Text(kTls24));
    return true;
  }
  Say(ctx, kTls41, path);
  TlsLoadError error = TlsLoadError::kNone;
  std::optional<std::vector<RevocationInfo>> found =
      ctx.modbus.tlsLoader.ReadRevocations(path, error);
  if (!found) return SayUnread(ctx, error, path);
  bool ok = true;
  for (const RevocationInfo& r : *found) {
    Say(ctx, kTls19, r.issuer);
    Say(ctx, kTls42, r.lastUpdate);
    Say(ctx, kTls43, r.nextUpdate);
    Say(ctx, kTls44, std::to_string(r.revoked));
    if (r.expired) ok = false;
  }
  if (!ok) Say(ctx, kTls45, path + "!");
  return ok;
}

// What mbsrv's clients and the roles would refuse though the files load: a
// line of [tls-roles] that is no ROLE=RIGHTS, an own certificate that the CA
// did not sign. False after saying each.
bool CheckRolesAndChain(Context& ctx, const TlsFiles& files) {
  bool ok = true;
  for (const std::string& line : ctx.settings.tls.badRoleLines) {
    Say(ctx, kTls34, line + "!");
    ok = false;
  }
  if (!files.ca.empty() && !files.cert.empty()) {
    if (std::optional<std::string> why = ctx.modbus.tlsLoader.NotSignedBy(files.cert, files.ca)) {
      Say(ctx, kTls35, files.cert + " (" + *why + ")!");
      ok = false;
    }
  }
  return ok;
}

}  // namespace

CommandResult CheckTls(Context& ctx) {
  const TlsFiles files = TlsFilesOf(ctx);
  bool ok = ShowFile(ctx, kTls15, files.ca, true);
  ok = ShowFile(ctx, kTls16, files.cert, true) && ok;
  ok = ShowFile(ctx, kTls17, files.key, false) && ok;
  if (!files.keyPasswordFile.empty()) Say(ctx, kTls40, files.keyPasswordFile);
  ok = ShowRevocations(ctx, files.crl) && ok;
  Say(ctx, kTls23, files.verifyName ? "on" : "off");
  std::string roles;
  for (const auto& [role, rights] : ctx.settings.tls.roles)
    roles += (roles.empty() ? "" : " ") + role + "=" + rights;
  Say(ctx, kTls28, roles.empty() ? ctx.Text(kTls29) : roles);
  if (!ok) return kFailure;
  if (!RolesOrReport(ctx)) return kFailure;
  if (!CheckRolesAndChain(ctx, files)) return kFailure;
  // The files load as one set: the key matches, the own certificate is valid.
  ctx.modbus.tls.client.reset();
  return ClientTlsOrReport(ctx) != nullptr ? kSuccess : kFailure;
}

}  // namespace quorvant
