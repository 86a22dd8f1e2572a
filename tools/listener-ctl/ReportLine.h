#pragma once

#include "link/ListenerReport.h"

#include <string>

namespace listener {

// One readable line for a report, as `listener-ctl watch` prints it: the track, the host's
// tempo, meter and playhead, the transport and cycle, the capture, the key heard, the audition
// and when the app was last heard. Any thread.
std::string reportLine(const ListenerReport& report);

} // namespace listener
