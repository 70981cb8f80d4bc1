// A reading as one JSON object on one line (NDJSON), for pipelines and files:
// {"device":"con0","time":"...","values":{"voltage":230.1,"gone":{"error":"no answer"}}}
// The time is RFC 3339 with the zone; the values as the broker's JSON form
// has them.
#pragma once

#include <string>

#include "outputs/reading.h"

namespace quorvant {

std::string JsonLine(const DeviceReading& reading);

}  // namespace quorvant
