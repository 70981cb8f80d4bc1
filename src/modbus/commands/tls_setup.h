// The certificates of the [tls] settings, as the master, the slave and the
// tls command load them, with the message for each way loading fails.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/context.h"
#include "modbus/link/tls.h"
#include "modbus/wire/tls_role.h"

namespace quorvant {

// The [tls] files as paths: a name without a folder lies in the project folder.
TlsFiles TlsFilesOf(Context& ctx);

// The message for a failed load (result 1 follows).
void SayTlsLoadError(Context& ctx, const TlsLoadResult& result);

// The master's certificates, loaded when first needed or when the settings
// point elsewhere; nothing, after the message, when they cannot be loaded.
TlsContext* ClientTlsOrReport(Context& ctx);

// Loaded anew for each serve; nothing after the message.
std::unique_ptr<TlsContext> ServerTlsOrReport(Context& ctx);

// [tls-roles] as rights by role; "default" is the right of a client without
// a role. Nothing, after the message naming the role, when a value is bad.
std::optional<std::map<std::string, FunctionRights>> RolesOrReport(Context& ctx);

}  // namespace quorvant
