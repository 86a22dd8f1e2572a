// Decodes arbitrary bytes as a report; whatever decodes must encode and decode back to itself,
// and the encoded text must be stable from then on and the same as nlohmann's dump of the same
// values (its numbers in their shortest digits). Decoded chords are drawn as a chart too.

#include "link/ListenerReport.h"
#include "tests/link/JSONOracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto report = listener::ListenerReport::decode(text);
    if (!report)
        return 0;
    (void)report->meter();
    if (report->chords)
        (void)listener::ChordDetector::chart(*report->chords, report->meter());
    const auto encoded = report->encode();
    if (!encoded || !listener::reference::sameText(encoded, listener::reference::oracle(*report)))
        std::abort();
    const auto again = listener::ListenerReport::decode(*encoded);
    if (!again || !(*again == *report) || again->encode() != encoded)
        std::abort();
    return 0;
}
