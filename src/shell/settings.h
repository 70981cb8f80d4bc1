// The preferences the program configuration file keeps: colours, echo,
// timing, the host devices of the port names and the [tls] sections. Every
// part reads them; app/program_config.cpp reads and writes the file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quorvant {

enum EchoMode : uint8_t { kEchoOff = 0, kEchoOn = 1, kEchoHex = 2 };

// classic: serial exchanges paced by 10 ms passes; fast: at the pace of the
// line, with a response timeout.
enum TimingMode : uint8_t { kTimingClassic = 0, kTimingFast = 1 };
constexpr int kDefaultTimeoutMs = 1000;
constexpr int kMinTimeoutMs = 10;
constexpr int kMaxTimeoutMs = 60000;
// Fast timing: how long a serial port stays open after its last exchange.
constexpr int kDefaultPortIdleMs = 1000;
constexpr int kMaxPortIdleMs = 3'600'000;

// The [tls] settings: PEM files (as typed; a name without a folder lies in
// the project folder) and whether a server must name the host it is
// reached by.
struct TlsSettings {
  std::string ca;
  std::string cert;
  std::string key;
  std::string keyPasswordFile;  // the key's pass phrase is its first line
  std::string crl;              // certificate revocation lists of the CA
  bool verifyName = true;
  // [tls-roles]: role name to the rights text ("1,2,3", "all", "").
  std::map<std::string, std::string> roles;
  // Lines of [tls-roles] that are not ROLE=RIGHTS, as written.
  std::vector<std::string> badRoleLines;
};

// The sections of the outputs of a poll, the user's (read at start, never
// written back).
struct OutputSettings {
  // [prometheus] listen: where the scrape endpoint listens, "HOST:PORT" or
  // "PORT" (on loopback then); checked when a poll opens it.
  std::string prometheusListen = "127.0.0.1:9502";
  // [influx]: where the points are written (line protocol over HTTP).
  struct Influx {
    std::string url = "http://127.0.0.1:8086";
    std::string database = "quorvant";
    std::string username, passwordFile;  // the password is the file's first line
    int batch = 5000;                    // points a write at most
    int flushMs = 1000;                  // a point waits at most this long for its write
    int spoolMb = 100;  // the spool's payloads at most (0: no spool)
  } influx;
  // [sparkplug]: the edge node's group and name, and the primary host
  // application whose state it heeds (empty: none).
  struct Sparkplug {
    std::string group = "quorvant";
    std::string node;  // empty: the project's name
    std::string hostId;
  } sparkplug;
};

struct ProgramSettings {
  int foregroundColor = 7;
  int backgroundColor = 0;
  int receivedTextColor = 10;
  int transmittedTextColor = 12;
  int varmonColor = 14;
  uint8_t echoMode = kEchoOff;
  uint8_t timingMode = kTimingClassic;
  int timeoutMs = kDefaultTimeoutMs;  // fast timing and every TCP exchange
  int portIdleMs = kDefaultPortIdleMs;
  // Host devices behind the port names COM1 to COM4.
  std::array<std::string, 4> comDevices{"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyS2",
                                        "/dev/ttyS3"};
  TlsSettings tls;  // [tls] and [tls-roles], read only
  OutputSettings outputs;  // [prometheus], read only
};

// The five colours, in the order the color command takes them and the
// configuration file writes them.
constexpr int ProgramSettings::*kColourMembers[] = {
    &ProgramSettings::foregroundColor, &ProgramSettings::backgroundColor,
    &ProgramSettings::receivedTextColor, &ProgramSettings::transmittedTextColor,
    &ProgramSettings::varmonColor};

}  // namespace quorvant
