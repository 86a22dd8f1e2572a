#include "ui/HostName.h"

namespace listener::HostName {

std::string shown(const std::optional<std::string>& given)
{
    if (!given)
        return std::string(unnamed);
    // A control character (a line break, a tab, an escape) would break the line it sits in: each
    // becomes a space.
    std::string name = *given;
    for (char& ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F)
            ch = ' ';
    }
    const auto first = name.find_first_not_of(' ');
    if (first == std::string::npos)
        return std::string(unnamed);
    return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

} // namespace listener::HostName
