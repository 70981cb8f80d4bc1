// Fuzzes the parsing of the certificate role extension and of role rights.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "modbus/wire/tls_role.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  if (auto role = quorvant::ParseRoleExtension(bytes)) {
    if (role->empty() || role->size() > quorvant::kMaxRoleLength) __builtin_trap();
  }
  quorvant::ParseFunctionRights(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
