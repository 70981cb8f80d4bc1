// The words of outcomes.
#include "modbus/commands/outcome_text.h"

#include "modbus/commands/modbus_state.h"
#include "modbus/wire/codec.h"
#include "shell/report.h"
#include "values/value_table.h"

namespace quorvant {

namespace {

// The message of the exception code (err29 .. err32 for 1..4, then 5, 6,
// 8, 10 and 11; codes without a name print nothing) or of a malformed reply.
void SayReply(Context& ctx, const ReplyVerdict& parsed) {
  switch (parsed.kind) {
    case ReplyVerdict::kException:
      // A code without a message stays silent here, yet ResultOf still hands the same code on for
      // $mbresult.
      if (std::optional<MessageId> message = ExceptionMessage(parsed.exceptionCode))
        Say(ctx, *message);
      break;
    case ReplyVerdict::kValues:
    case ReplyVerdict::kAcknowledged:
    case ReplyVerdict::kOtherFunction:
      break;
    default:  // kMalformed: a transfer's verdict has no other kinds
      Say(ctx, kErr28);
      break;
  }
}

}  // namespace

std::optional<MessageId> ExceptionMessage(uint8_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4:
      // The ids from kErr29 on must stay consecutive in MessageId: code 3 gives kErr29 + 2, which
      // is err31.
      return static_cast<MessageId>(kErr29 + code - 1);
    case 5: return kExc05;
    case 6: return kExc06;
    case 8: return kExc08;
    case 10: return kExc10;
    case 11: return kExc11;
    default: return std::nullopt;
  }
}

std::optional<MessageId> ExceptionName(uint8_t code) {
  switch (code) {
    case 1: case 2: case 3: case 4: case 5: case 6:
      // Here the run covers 1 to 6, two codes more than ExceptionMessage computes, so kExn01 and
      // the five ids after it must stay in order; code 6 gives kExn01 + 5.
      return static_cast<MessageId>(kExn01 + code - 1);
    case 8: return kExn08;
    case 10: return kExn10;
    case 11: return kExn11;
    default: return std::nullopt;
  }
}

std::optional<MessageId> NetErrorMessage(NetError error) {
  switch (error) {
    case NetError::kRefused: return kTcp01;
    case NetError::kUnreachable: return kTcp02;
    case NetError::kTimedOut: return kTcp03;
    case NetError::kClosed: return kTcp04;
    case NetError::kUnknownHost: return kTcp06;
    case NetError::kAddressInUse: return kTcp08;
    case NetError::kAddressUnavailable: return kTcp09;
    case NetError::kTlsSettings: return std::nullopt;
    case NetError::kTlsUnknownCa: return kTls01;
    case NetError::kTlsBadDate: return kTls02;
    case NetError::kTlsNameMismatch: return kTls03;
    case NetError::kTlsNoClientCert: return kTls04;
    case NetError::kTlsNoCommonVersion: return kTls05;
    case NetError::kTlsNotTls: return kTls06;
    case NetError::kTlsCertRefused: return kTls07;
    case NetError::kTlsRevoked: return kTls38;
    case NetError::kTlsCrlUnusable: return kTls39;
    case NetError::kTlsFailed: return kTls08;
    // These have no words of their own and share kTcp07 below. The switch has no default, so a
    // compiler that warns about unhandled enumerators will point out a new NetError.
    case NetError::kNone:
    case NetError::kFailed:
    case NetError::kPermissionDenied:
      break;
  }
  return kTcp07;
}

void SayNetError(Context& ctx, NetError error, const std::string& endpoint) {
  std::optional<MessageId> message = NetErrorMessage(error);
  if (!message) return;
  // What the server's certificate names instead of the host.
  if (error == NetError::kTlsNameMismatch && ctx.modbus.tls.client)
    return Say(ctx, *message,
               endpoint + CertificateNamesNote(ctx, ctx.modbus.tls.client->MismatchNames()));
  Say(ctx, *message, endpoint);
}

void SayOutcome(Context& ctx, const Exchange& done, const RunOptions& options) {
  switch (done.outcome) {
    case Exchange::kPortRefused:
      return Say(ctx, kErr18, done.where);
    case Exchange::kStreamFailed:
      return SayNetError(ctx, done.netError, done.where);
    case Exchange::kTimedOut:
      // Leaving the message out changes only what is printed: SayTransaction still returns false
      // and ResultOf still gives kResultNoAnswer.
      if (options.reportTimeout) Say(ctx, kTcp05, done.where);
      return;
    default:
      return;
  }
}

int ResultOf(const ReplyVerdict& verdict) {
  switch (verdict.kind) {
    case ReplyVerdict::kNothing:
      return kResultNoAnswer;
    case ReplyVerdict::kException:
      return verdict.exceptionCode;
    // A wrong checksum counts as malformed (258) here; 257 comes only from the Transaction
    // overload below. The default covers kValues and kAcknowledged, which give 0.
    case ReplyVerdict::kBadChecksum:
    case ReplyVerdict::kMalformed:
    case ReplyVerdict::kOtherFunction:
      return kResultMalformed;
    default:
      return kResultAnswered;
  }
}

namespace {

// The code of an exchange that did not bring a reply to judge; nothing for
// one that did.
std::optional<int> UnrepliedResult(const Exchange& done) {
  // Callers must ask this first: a code from here means there is no reply, so the verdict must not
  // be looked at.
  switch (done.outcome) {
    case Exchange::kReplied:
      return std::nullopt;
    case Exchange::kTimedOut:
      return kResultNoAnswer;
    case Exchange::kNotAFrame:
    case Exchange::kMalformed:
      return kResultMalformed;
    default:  // a refused port, a stream that failed
      return kResultNoLink;
  }
}

}  // namespace

int ResultOf(const Transaction& done) {
  if (std::optional<int> code = UnrepliedResult(done.last)) return *code;
  // This also guards the dereference of `done.reply` on the next line.
  if (done.last.message.empty() || !done.reply) return kResultNoAnswer;
  const int code = ResultOf(*done.reply);
  // The checksum is looked at only when the verdict is otherwise good, so an exception keeps its
  // code: exception 2 with a wrong CRC gives 2, while values with a wrong CRC give 257.
  if (code == kResultAnswered && !VerifiedMessage(done.last.framing, done.last.message))
    return kResultChecksum;
  return code;
}

int ResultOf(const Exchange& done, std::span<const uint8_t> request) {
  if (std::optional<int> code = UnrepliedResult(done)) return *code;
  // The unit id and the function are read from request[0] and request[1] below, so a shorter
  // request must stop here.
  if (request.size() < 2) return kResultNoLink;
  return ResultOf(
      JudgeReply(done.framing, done.message, ChecksumPolicy::kRequire, request[0], request[1]));
}

void SetExchangeResult(Context& ctx, int code) {
  ctx.values.SetValue(kModbusResultEntry, std::to_string(code));
  // Overwrites whatever was told before, and a code of 0 clears the flag, so a later
  // TellExchangeResult can write again.
  ctx.modbus.failureTold = code != kResultAnswered;
}

void TellExchangeResult(Context& ctx, int code) {
  // Codes 0, 256 and 2 told in that order leave 256: the 0 keeps the flag down, the 256 raises it,
  // and the 2 is dropped.
  if (!ctx.modbus.failureTold) SetExchangeResult(ctx, code);
}

// True does not mean that a reply came: a refused port has its message printed by SayOutcome and
// still returns true. Callers that need to know how the exchange ended take ResultOf.
bool SayTransaction(Context& ctx, const Transaction& done, const RunOptions& options) {
  SayOutcome(ctx, done.last, options);
  // Returning here keeps a transaction whose last exchange failed or timed out from also printing
  // words about a reply.
  if (done.last.outcome == Exchange::kStreamFailed || done.last.outcome == Exchange::kTimedOut)
    return false;
  // A reply that cannot be a frame is malformed, whatever carried it.
  if (done.last.outcome == Exchange::kMalformed) Say(ctx, kErr28);
  if (done.reply) SayReply(ctx, *done.reply);
  return true;
}

}  // namespace quorvant
