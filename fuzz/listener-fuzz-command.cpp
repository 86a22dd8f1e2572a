// Decodes arbitrary bytes as a command; whatever decodes must encode, as nlohmann's dump of the
// same values (its numbers in their shortest digits), and decode back to itself.

#include "link/ListenerCommand.h"
#include "tests/link/JSONOracle.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto command = listener::ListenerCommand::decode(text);
    if (!command)
        return 0;
    const auto encoded = command->encode();
    if (!encoded || !listener::reference::sameText(encoded, listener::reference::oracle(*command)))
        std::abort();
    const auto again = listener::ListenerCommand::decode(*encoded);
    if (!again || !(*again == *command))
        std::abort();
    return 0;
}
