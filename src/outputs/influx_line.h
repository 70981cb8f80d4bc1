// A reading as one line of the InfluxDB line protocol: the device as the
// measurement, its tags, a field a point that was read (numbers as floats,
// texts as strings), and the time of the read in nanoseconds:
//   con0,connection=con0,unit=1 voltage=230.1,model="Q1" 1707642300123456000
#pragma once

#include <string>
#include <string_view>

#include "outputs/reading.h"

namespace quorvant {

// Empty when no point was read: a line needs a field.
std::string InfluxLine(const DeviceReading& reading);

// The escapes of the protocol: a measurement escapes commas and blanks; tag
// keys and values and field keys also '='; a string field '"' and '\'.
// Line ends, which would end the line, become "\n" as two characters.
std::string InfluxName(std::string_view text, bool measurement = false);
std::string InfluxString(std::string_view text);

}  // namespace quorvant
