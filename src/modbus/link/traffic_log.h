// The traffic log: every frame the program sends or receives (master, slave,
// gateway, serial console), one line each, appended to a text file:
//   2026-12-22T10:00:00.123456 TX dev0 /dev/ttyUSB0 01 03 00 01 00 02 95 CB | unit 1, ...
// a timestamp with microseconds (local time), the direction, where the frame
// went or came from, its bytes in hex and, for Modbus frames, what they say.
// Each line is one write of the whole line to a file opened for appending,
// so a crash loses nothing already exchanged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modbus/wire/codec.h"
#include "shell/clock.h"

namespace quorvant {

enum class Traffic { kSent, kReceived };

// What a frame says: its checksum or header, then the unit, the function and
// the function's fields; never reads past the bytes. Empty for kRaw.
std::string DescribeFrame(Framing framing, FrameRole role, std::string_view bytes);

// A whole log line, without its line end.
std::string TrafficLine(std::string_view timestamp, Traffic direction, std::string_view where,
                        Framing framing, FrameRole role, std::string_view bytes);

class TrafficLog {
 public:
  // The lines are stamped with the local time of `clock` (the program's).
  explicit TrafficLog(Clock& clock) : clock_(clock) {}
  ~TrafficLog() { Close(); }
  TrafficLog(const TrafficLog&) = delete;
  TrafficLog& operator=(const TrafficLog&) = delete;

  // Opens `path` for appending (created when missing); false when it cannot be.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Path() const { return path_; }
  // One whole line, or none when the write fails (a full disk): the line is
  // counted as lost and the log goes on with the next one. Nothing when the
  // log is closed.
  void Record(Traffic direction, std::string_view where, Framing framing, FrameRole role,
              std::string_view bytes);
  // A line of its own that is no frame ("<stamp> REFUSED tls 10.0.0.1:50000
  // unknown CA"): `text` after the timestamp, lost like a frame's.
  void Note(std::string_view text);
  // The timestamps of the lines when set (tests give a fixed one); otherwise
  // "2026-12-22T10:00:00.123456" of the clock.
  std::string (*timestamp)() = nullptr;

  // Lines lost since the file was opened.
  uint64_t Lost() const { return lost_; }
  // Once per run of failed writes (a write that succeeds ends a run): true
  // with the errno of the last failure, so that each loss is said once.
  bool TakeLossNotice(int& error);

 private:
  void Append(const std::string& line);
  Clock& clock_;
  int fd_ = -1;
  std::string path_;
  uint64_t lost_ = 0;
  int lastError_ = 0;
  bool failing_ = false;         // the last write failed
  bool noticePending_ = false;  // a run of failures began and is not said yet
};

}  // namespace quorvant
