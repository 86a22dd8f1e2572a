#pragma once
// A small RIFF/WAVE chunk reader of the tests' own, for reading back what the Listener wrote:
// the broadcast-wave extension fields and the INFO texts.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace listener::test {

struct WaveChunks {
    std::map<std::string, std::string> chunks; // id -> payload, first of each id
    std::map<std::string, std::string> info; // INFO id -> text, without its terminating zero
    std::vector<std::string> order; // chunk ids in file order
};

inline std::uint32_t littleEndian32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// The chunks of a WAVE file, or absent when it is not one or a chunk runs past the end.
inline std::optional<WaveChunks> readWaveChunks(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    if (littleEndian32(file, 4) + 8 != file.size())
        return std::nullopt;
    WaveChunks out;
    std::size_t at = 12;
    while (at + 8 <= file.size()) {
        const std::string id = file.substr(at, 4);
        const std::size_t size = littleEndian32(file, at + 4);
        if (at + 8 + size > file.size())
            return std::nullopt;
        const std::string payload = file.substr(at + 8, size);
        out.order.push_back(id);
        out.chunks.emplace(id, payload);
        if (id == "LIST" && payload.compare(0, 4, "INFO") == 0) {
            std::size_t sub = 4;
            while (sub + 8 <= payload.size()) {
                const std::string subId = payload.substr(sub, 4);
                const std::size_t length = littleEndian32(payload, sub + 4);
                if (sub + 8 + length > payload.size())
                    return std::nullopt;
                std::string text = payload.substr(sub + 8, length);
                if (text.empty() || text.back() != '\0')
                    return std::nullopt; // INFO texts end in a zero byte
                text.pop_back();
                out.info.emplace(subId, text);
                sub += 8 + length + (length & 1);
            }
        }
        at += 8 + size + (size & 1);
    }
    return out;
}

// A zero-padded text field of the bext chunk.
inline std::string bextText(const std::string& bext, std::size_t offset, std::size_t width)
{
    const std::string field = bext.substr(offset, width);
    return field.substr(0, field.find('\0'));
}

} // namespace listener::test
