#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace listener::test {

// A stereo take whose every frame differs from its neighbours, in steps of 1/256 (exact in a
// 24-bit file and after a reader's scaling), distinct per channel: any frame of it, heard in an
// output, shows where it came from.
inline std::vector<std::vector<float>> steppedTake(std::size_t frames)
{
    std::vector<std::vector<float>> take(2, std::vector<float>(frames));
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < frames; ++i) {
        for (auto& channel : take) {
            state = state * 1664525u + 1013904223u;
            channel[i] = static_cast<float>(static_cast<int>(state >> 25) - 64) / 256.0f;
        }
    }
    return take;
}

} // namespace listener::test
