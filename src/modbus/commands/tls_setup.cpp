// Loading the [tls] certificates and roles.
#include "modbus/commands/tls_setup.h"

#include "modbus/commands/modbus_state.h"
#include "shell/report.h"
#include "values/value_params.h"

namespace quorvant {

namespace {

// An unset name stays empty instead of becoming a path, because callers such as CheckTls test the
// paths with empty() to tell whether a file is set.
std::string PathOf(Context& ctx, const std::string& typed) {
  return typed.empty() ? std::string() : FilePathFor(ctx, typed);
}

// Stands in as a loader that reads no files: Load gives back no context and kFailed, which
// SayTlsLoadError turns into its general message without a file name.
class AbsentLoader : public TlsLoader {
 public:
  TlsLoadResult Load(const TlsFiles&, bool) override {
    TlsLoadResult refused;
    refused.error = TlsLoadError::kFailed;
    return refused;
  }
  std::optional<std::vector<CertificateInfo>> ReadCertificates(const std::string&,
                                                               TlsLoadError& error) override {
    error = TlsLoadError::kUnreadable;
    return std::nullopt;
  }
};

}  // namespace

TlsLoader& NoTlsLoader() {
  // Built on the first call and kept until the program ends, so the reference may be held; every
  // caller shares this one object.
  static AbsentLoader loader;
  return loader;
}

TlsFiles TlsFilesOf(Context& ctx) {
  const TlsSettings& s = ctx.settings.tls;
  TlsFiles files;
  files.ca = PathOf(ctx, s.ca);
  files.cert = PathOf(ctx, s.cert);
  files.key = PathOf(ctx, s.key);
  files.keyPasswordFile = PathOf(ctx, s.keyPasswordFile);
  files.crl = PathOf(ctx, s.crl);
  files.verifyName = s.verifyName;
  return files;
}

void SayTlsLoadError(Context& ctx, const TlsLoadResult& result) {
  switch (result.error) {
    case TlsLoadError::kNone:
      return;
    case TlsLoadError::kNotSet:
      return Say(ctx, kTls09, result.file + "!");
    case TlsLoadError::kMissing:
      return Say(ctx, kTls10, result.file + "!");
    case TlsLoadError::kUnreadable:
      return Say(ctx, kTls11, result.file + "!");
    case TlsLoadError::kKeyMismatch:
      return Say(ctx, kTls12, result.file + "!");
    case TlsLoadError::kOwnExpired:
      return Say(ctx, kTls13, result.file + "!");
    case TlsLoadError::kKeyLocked:
      return Say(ctx, kTls36, result.file + "!");
    case TlsLoadError::kBadPassword:
      return Say(ctx, kTls37, result.file + "!");
    case TlsLoadError::kKeyLogLink:
      return Say(ctx, kTls58, result.file + "!");
    case TlsLoadError::kKeyLogNotFile:
      return Say(ctx, kTls59, result.file + "!");
    case TlsLoadError::kKeyLogReadable:
      return Say(ctx, kTls60, result.file + "!");
    case TlsLoadError::kKeyLogUnopened:
      return Say(ctx, kTls61, result.file + "!");
    case TlsLoadError::kFailed:
      // Leaves the switch for the general message below, the one that names no file.
      break;
  }
  Say(ctx, kTls14);
}

TlsContext* ClientTlsOrReport(Context& ctx) {
  const TlsFiles files = TlsFilesOf(ctx);
  // The newlines keep the fields apart: ca "a" with no cert starts "a\n\n", no ca with cert "a"
  // starts "\na\n". Only paths and the name check are compared, not file contents, so CheckTls
  // resets the client first to force a new load. A new field of TlsFiles that affects loading must
  // be added here too.
  const std::string from = files.ca + '\n' + files.cert + '\n' + files.key + '\n' +
                           files.keyPasswordFile + '\n' + files.crl + '\n' +
                           (files.verifyName ? "1" : "0");
  // The context stays owned by ctx.modbus.tls; the pointer is good only until the client is reset
  // or loaded again.
  if (ctx.modbus.tls.client && ctx.modbus.tls.clientFrom == from) return ctx.modbus.tls.client.get();
  // Dropped before loading, so that a failure leaves no context from earlier settings. clientFrom
  // may then be stale, but the test above also needs a client, so the next call loads again.
  ctx.modbus.tls.client.reset();
  TlsLoadResult loaded = ctx.modbus.tlsLoader.Load(files, false);
  if (!loaded.context) {
    SayTlsLoadError(ctx, loaded);
    return nullptr;
  }
  ctx.modbus.tls.client = std::move(loaded.context);
  ctx.modbus.tls.clientFrom = from;
  return ctx.modbus.tls.client.get();
}

std::unique_ptr<TlsContext> ServerTlsOrReport(Context& ctx) {
  TlsLoadResult loaded = ctx.modbus.tlsLoader.Load(TlsFilesOf(ctx), true);
  if (!loaded.context) SayTlsLoadError(ctx, loaded);
  // The context is a member of a local, which a plain return would try to copy; after a failure
  // this hands back null.
  return std::move(loaded.context);
}

std::optional<std::map<std::string, FunctionRights>> RolesOrReport(Context& ctx) {
  std::map<std::string, FunctionRights> roles;
  for (const auto& [role, value] : ctx.settings.tls.roles) {
    std::optional<FunctionRights> rights = ParseFunctionRights(value);
    if (!rights) {
      // The first role with a bad value ends the loop, but all its bad items are listed, an empty
      // one as "" so that it can be seen: x and an empty item read x, "".
      std::string items;
      for (const std::string& bad : BadRightsItems(value))
        items += (items.empty() ? "" : ", ") + (bad.empty() ? std::string("\"\"") : bad);
      Say(ctx, kTls27, role + ctx.Text(kTls32) + items + ")!");
      return std::nullopt;
    }
    roles[role] = *rights;
  }
  return roles;
}

}  // namespace quorvant
