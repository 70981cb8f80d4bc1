// Connection settings files: savecfg writes the device, protocol and
// connection tables to <base>.ddt, .pdt and .cdt; loadcfg reads them back.
//
// Each file holds the table's eight records in entry order, no header,
// little-endian numbers, every field written whatever the entry's type:
//
//   DeviceEntry, 24 bytes      ProtocolEntry, 24 bytes    ConnectionEntry, 3 bytes
//    0  valid                   0  valid                   0  valid
//    1  deviceType              1  protocolType            1  device
//    2  name length             2  address length          2  protocol
//    3  15 name bytes           3  15 address bytes
//   18  port (u16)             18  2 reserved bytes, kept as loaded
//   20  baudRateIndex          20  uid (i32)
//   21  dataBits
//   22  parityIndex
//   23  stopBits
#include <algorithm>
#include <cstring>

#include "files/file_cmds.h"
#include "modbus/commands/device_port.h"
#include "modbus/commands/modbus_state.h"
#include "modbus/link/connections.h"
#include "shell/project_files.h"
#include "shell/report.h"
#include "sys/file_io.h"
#include "sys/paths.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

constexpr size_t kShortTextBytes = 16;

void PutShortText(unsigned char* out, const ShortText& text) {
  out[0] = text.length;
  std::memcpy(out + 1, text.chars.data(), text.chars.size());
}

void GetShortText(const unsigned char* in, ShortText& text) {
  text.length = in[0];
  std::memcpy(text.chars.data(), in + 1, text.chars.size());
}

void EncodeDevice(const ConnectionTables& t, int i, unsigned char* out) {
  const DeviceEntry& e = t.devices[i];
  out[0] = e.valid;
  out[1] = e.deviceType;
  PutShortText(out + 2, e.deviceName);
  PutLe16(out + 2 + kShortTextBytes, e.port);
  out[20] = e.baudRateIndex;
  out[21] = e.dataBits;
  out[22] = e.parityIndex;
  out[23] = e.stopBits;
}

void DecodeDevice(ConnectionTables& t, int i, const unsigned char* in) {
  DeviceEntry& e = t.devices[i];
  e.valid = in[0];
  e.deviceType = in[1];
  GetShortText(in + 2, e.deviceName);
  e.port = GetLe16(in + 2 + kShortTextBytes);
  e.baudRateIndex = in[20];
  e.dataBits = in[21];
  e.parityIndex = in[22];
  e.stopBits = in[23];
}

void EncodeProtocol(const ConnectionTables& t, int i, unsigned char* out) {
  const ProtocolEntry& e = t.protocols[i];
  out[0] = e.valid;
  out[1] = e.protocolType;
  PutShortText(out + 2, e.ipAddress);
  out[18] = e.reserved[0];
  out[19] = e.reserved[1];
  PutLe32(out + 20, static_cast<uint32_t>(e.uid));
}

void DecodeProtocol(ConnectionTables& t, int i, const unsigned char* in) {
  ProtocolEntry& e = t.protocols[i];
  e.valid = in[0];
  e.protocolType = in[1];
  GetShortText(in + 2, e.ipAddress);
  e.reserved = {in[18], in[19]};
  e.uid = static_cast<int32_t>(GetLe32(in + 20));
}

void EncodeConnection(const ConnectionTables& t, int i, unsigned char* out) {
  const ConnectionEntry& e = t.connections[i];
  out[0] = e.valid;
  out[1] = e.device;
  out[2] = e.protocol;
}

void DecodeConnection(ConnectionTables& t, int i, const unsigned char* in) {
  ConnectionEntry& e = t.connections[i];
  e.valid = in[0];
  e.device = in[1];
  e.protocol = in[2];
}

struct TableFile {
  const char* extension;
  size_t recordSize;
  void (*encode)(const ConnectionTables&, int, unsigned char*);
  void (*decode)(ConnectionTables&, int, const unsigned char*);
};

constexpr TableFile kTableFiles[] = {
    {".ddt", 24, EncodeDevice, DecodeDevice},
    {".pdt", 24, EncodeProtocol, DecodeProtocol},
    {".cdt", 3, EncodeConnection, DecodeConnection},
};

std::string Encode(const ConnectionTables& tables, const TableFile& file) {
  std::string bytes(file.recordSize * kTableSize, '\0');
  auto* out = reinterpret_cast<unsigned char*>(bytes.data());
  for (int i = 0; i < kTableSize; ++i) file.encode(tables, i, out + file.recordSize * i);
  return bytes;
}

// Decodes the complete records among `bytes` into the live table; a cut last
// record is left out. True when all eight were there.
bool Decode(ConnectionTables& tables, const TableFile& file, const std::string& bytes) {
  int complete = static_cast<int>(std::min<size_t>(bytes.size() / file.recordSize, kTableSize));
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  for (int i = 0; i < complete; ++i) file.decode(tables, i, in + file.recordSize * i);
  return complete == kTableSize;
}

// The three files of the settings set named by p1.
std::vector<std::string> SettingsSet(Context& ctx, const CommandArgs& args) {
  std::string base = FolderAndBase(ctx, ctx.values.ResolveValue(args.p[1]));
  std::vector<std::string> set;
  for (const TableFile& file : kTableFiles) set.push_back(base + file.extension);
  return set;
}

}  // namespace

CommandResult CmdSavecfg(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  const std::vector<std::string> set = SettingsSet(ctx, args);
  // Each file is asked for and written in turn, but the files go into place
  // together once the last is decided: a kill never leaves a new .ddt beside
  // an old .pdt. A refusal or a failure puts those written before in place.
  FileSetWrite write(set);
  for (size_t i = 0; i < set.size(); ++i) {
    const std::string& name = set[i];
    if (FileExists(name) && !AskOverwrite(ctx)) break;
    if (WriteOutcome out = write.Add(name, Encode(ctx.modbus.tables, kTableFiles[i])); !out.ok()) {
      write.Commit();
      return FailWrite(ctx, kErr08, name + "!", out);
    }
    Say(ctx, kMsg16, name + ".");
  }
  if (WriteOutcome out = write.Commit(); !out.ok())
    return FailWrite(ctx, kErr08, set[out.failed] + "!", out, true);
  return kSuccess;
}

CommandResult CmdLoadcfg(Context& ctx, const CommandArgs& args) {
  if (args.p[1].empty()) return Fail(ctx, kErr05);
  const std::vector<std::string> set = SettingsSet(ctx, args);
  CloseKeptLinks(ctx);
  RecoverFileSet(set);
  for (size_t i = 0; i < set.size(); ++i) {
    const TableFile& file = kTableFiles[i];
    std::optional<FilePrefix> read = ReadFilePrefix(set[i], file.recordSize * kTableSize);
    if (!read || !Decode(ctx.modbus.tables, file, read->bytes)) return Fail(ctx, kErr09, set[i] + "!");
    Say(ctx, kMsg17, set[i] + ".");
  }
  return kSuccess;
}

}  // namespace quorvant
