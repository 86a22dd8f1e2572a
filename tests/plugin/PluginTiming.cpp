// Prints how long the built plug-in takes from nothing to its first rendered block through the
// VST3 host: load and construct, prepare, first block. Asserts nothing.
//
//   listener-plugin-timing [runs]

#include "tests/plugin/PluginHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Timing {
    double construct = 0, prepare = 0, firstBlock = 0;
    double total() const { return construct + prepare + firstBlock; }
};

bool measure(Timing& timing)
{
    auto start = Clock::now();
    std::string error;
    auto host = listener::PluginHost::load(LISTENER_PLUGIN_VST3, error);
    if (host == nullptr) {
        std::fprintf(stderr, "listener-plugin-timing: %s\n", error.c_str());
        return false;
    }
    timing.construct = millisecondsSince(start);

    start = Clock::now();
    if (!host->prepare(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo(), 48000, 512)) {
        std::fprintf(stderr, "listener-plugin-timing: stereo refused\n");
        return false;
    }
    timing.prepare = millisecondsSince(start);

    const auto input = listener::synthesizePiece(2, 512, 48000);
    listener::ScriptedPlayHead playHead;
    start = Clock::now();
    host->play(input, playHead);
    timing.firstBlock = millisecondsSince(start);
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    const juce::ScopedJuceInitialiser_GUI juce;

    std::vector<Timing> timings(static_cast<size_t>(runs));
    for (auto& t : timings) {
        if (!measure(t))
            return 1;
    }
    std::printf(
        "first (loads the bundle): construct %.2f ms, prepare %.2f ms, first block %.3f ms, total %.2f ms\n",
        timings[0].construct, timings[0].prepare, timings[0].firstBlock, timings[0].total());
    if (runs > 1) {
        std::vector<Timing> rest(timings.begin() + 1, timings.end());
        std::sort(
            rest.begin(), rest.end(), [](const Timing& a, const Timing& b) { return a.total() < b.total(); });
        const auto& median = rest[rest.size() / 2];
        std::printf(
            "median of %d more: construct %.2f ms, prepare %.2f ms, first block %.3f ms, total %.2f ms\n",
            runs - 1, median.construct, median.prepare, median.firstBlock, median.total());
    }
    return 0;
}
