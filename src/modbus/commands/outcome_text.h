// The words of outcomes, in one place: what a command says of an exchange,
// of a transaction, of a network failure and of an exception code, as
// modbus_strerror gives a code's text. The exchanges return outcomes as
// values; only this file turns them into messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "modbus/exchange/client.h"
#include "shell/context.h"

namespace quorvant {

// What a command asks of an exchange it runs and says.
struct RunOptions {
  bool announce = true;       // "Press <Esc> to break receiving." first
  bool reportTimeout = true;  // SayOutcome: "No reply in time from ..." on a TCP stream
};

// The message a master shows for an exception code, and its name (as mbping
// and mbinfo show it); nothing for codes without a name (7, 9, 12 on).
std::optional<MessageId> ExceptionMessage(uint8_t code);
std::optional<MessageId> ExceptionName(uint8_t code);

// The message of a network failure, which names the endpoint ("Connection
// refused: %s"); nothing for kTlsSettings, whose certificates have said
// their own message already.
std::optional<MessageId> NetErrorMessage(NetError error);
// The text of a network failure, with the endpoint: "Connection refused: H:P".
void SayNetError(Context& ctx, NetError error, const std::string& endpoint);

// What a command says of an exchange that did not come to a reply: err18
// for a refused port, the network failure with its endpoint, the timeout
// unless the options leave it out. Nothing for the other outcomes.
void SayOutcome(Context& ctx, const Exchange& done, const RunOptions& options = {});

// $mbresult, for scripts: how a command's exchange with a device ended. `$?`
// tells whether the command did its work (0 also after a device's refusal);
// this tells what the device did: 0 it answered as asked, 1-255 its
// exception code, or one of these. A command that sends nothing leaves it
// as it was.
enum ExchangeResult : int {
  kResultAnswered = 0,
  kResultNoAnswer = 256,   // nothing came in time
  kResultChecksum = 257,   // read, write or copy took a reply whose CRC or LRC is wrong
                           // (where the checksum is checked, such a reply is malformed)
  kResultMalformed = 258,  // a reply that does not answer the request
  kResultNoLink = 259,     // the port, the connection or its TLS failed: nothing was asked
};

// The code of a judged reply (kNothing, kException, kMalformed, ...).
int ResultOf(const ReplyVerdict& verdict);
// The code of a transaction of read, write, copy or the gateway, whose
// replies are taken with any checksum.
int ResultOf(const Transaction& done);
// The code of one exchange of `request` (unit id, function, ...) whose reply
// is checked with its checksum (poll and the map forms judge it further).
int ResultOf(const Exchange& done, std::span<const uint8_t> request);

// Sets $mbresult to `code`: what the running command's exchanges came to so far.
void SetExchangeResult(Context& ctx, int code);
// Sets $mbresult to `code` unless an exchange of the running command has
// failed already: the first failure is the one a command tells.
void TellExchangeResult(Context& ctx, int code);

// What a command says of a transaction: SayOutcome of its last exchange,
// then err28 for a malformed reply, the message of an exception code.
// False when a TCP stream could not be had, timed out or was closed.
bool SayTransaction(Context& ctx, const Transaction& done, const RunOptions& options = {});

}  // namespace quorvant
