// The mqtt command, and what other commands use of it: a connect that says
// its outcome, and the broker state as a word for a header.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mqtt/broker_hosts.h"
#include "mqtt/poll_publisher.h"
#include "shell/dispatcher.h"

namespace quorvant {

CommandResult CmdMqtt(Context& ctx, const CommandArgs& args);

// Connects the session to host:port (or to the first of `hosts` that takes
// it) with the [mqtt] settings and says how it went; failure when it did not
// connect.
CommandResult ConnectMqtt(Context& ctx, const std::string& host, int port,
                          const std::vector<BrokerAddress>& hosts = {});
// The publisher of a poll of connection `connection`, under PREFIX/conN, with
// the settings' QoS and retain flag; the session connected first with the
// settings when it is off. Nothing, with the connect's message said, when
// that fails. With `words.set` the write requests are subscribed to.
std::optional<PollPublisher> StartPollPublisher(Context& ctx, int connection,
                                                const MqttPollWords& words);
// The same under the topic `base` as it is (a collector's PREFIX/DEVICE).
std::optional<PollPublisher> StartPublisher(Context& ctx, const std::string& base,
                                            const MqttPollWords& words);
// "The MQTT broker refused the subscription to FILTER: ..."
void SayRefusedSubscription(Context& ctx, const std::string& filter);
// The end of such a poll: its write requests unsubscribed.
void StopPollPublisher(Context& ctx, const PollPublisher& publisher);
// "connected", "connected, subscription refused", "reconnecting in 4 s", "off".
std::string MqttStateWord(const Context& ctx);

}  // namespace quorvant
