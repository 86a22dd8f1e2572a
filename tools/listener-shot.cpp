// listener-shot: draws the plug-in window for a report to a PNG, without a display.
//
//   listener-shot --report FILE [--note TEXT] [--appearance light|dark] --out FILE.png
//
// --help (or -h) prints the usage on stdout and exits 0.
// The picture is written beside FILE.png under a temporary name and renamed into place, so FILE.png
// is either the earlier picture or the whole new one. Exit status 0 when the picture was written, 1
// when it could not be (unreadable report, missing typeface, unwritable file), 2 on bad arguments
// and when FILE.png exists and is not a regular file (a folder, for example).

#include "engine/AtomicFile.h"
#include "link/ListenerReport.h"
#include "ui/PanelContent.h"
#include "ui/juce/ListenerPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr const char* usage
    = "usage: listener-shot --report FILE [--note TEXT] [--appearance light|dark] --out FILE.png";

struct Arguments {
    std::string report;
    std::optional<std::string> note;
    listener::Appearance appearance = listener::Appearance::light();
    std::string out;
};

// True when --help or -h stands where an option name goes (not as another option's value).
bool wantsHelp(int argc, char** argv)
{
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option == "--help" || option == "-h")
            return true;
    }
    return false;
}

std::optional<Arguments> parse(int argc, char** argv)
{
    Arguments args;
    bool haveReport = false;
    bool haveOut = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view option = argv[i];
        if (i + 1 >= argc)
            return std::nullopt;
        const std::string value = argv[++i];
        if (option == "--report") {
            args.report = value;
            haveReport = true;
        } else if (option == "--note") {
            args.note = value;
        } else if (option == "--appearance") {
            if (value != "light" && value != "dark")
                return std::nullopt;
            args.appearance = listener::Appearance {value};
        } else if (option == "--out") {
            args.out = value;
            haveOut = true;
        } else {
            return std::nullopt;
        }
    }
    if (!haveReport || !haveOut || args.report.empty() || args.out.empty())
        return std::nullopt;
    return args;
}

int run(const Arguments& args)
{
    std::ifstream in(args.report, std::ios::binary);
    if (!in) {
        std::cerr << "listener-shot: cannot read " << args.report << "\n";
        return 1;
    }
    std::ostringstream json;
    json << in.rdbuf();
    const auto report = listener::ListenerReport::decode(json.str());
    if (!report) {
        std::cerr << "listener-shot: " << args.report << " is not a Listener report\n";
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI gui;
    const auto content
        = listener::panelContent(*report, args.note, listener::isAppConnected(report->audition.appSeenAgo));
    std::string error;
    const auto image = listener::renderPanel(content, args.appearance, error);
    if (!image) {
        std::cerr << "listener-shot: cannot draw the panel: " << error << "\n";
        return 1;
    }

    juce::MemoryOutputStream encoded;
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(*image, encoded)) {
        std::cerr << "listener-shot: cannot encode the picture\n";
        return 1;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(encoded.getData());
    if (const auto failure = listener::AtomicFile::write(args.out, {bytes, encoded.getDataSize()})) {
        std::cerr << "listener-shot: " << *failure << "\n";
        return 1;
    }
    return 0;
}

// Why `out` cannot be replaced by the picture, if it exists and is anything but a regular file (a
// folder, a link, a device): nothing is ever put in the place of such a thing.
std::optional<std::string> unreplaceable(const std::string& out)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(out, error);
    if (error || status.type() == std::filesystem::file_type::not_found
        || status.type() == std::filesystem::file_type::regular)
        return std::nullopt;
    const char* kind = status.type() == std::filesystem::file_type::directory ? "a folder"
        : status.type() == std::filesystem::file_type::symlink                ? "a symbolic link"
                                                                              : "not a regular file";
    return out + " is " + kind + "; --out must name a new file or a picture to replace";
}

} // namespace

int main(int argc, char** argv)
{
    if (wantsHelp(argc, argv)) {
        std::cout << usage << "\n";
        return 0;
    }
    const auto args = parse(argc, argv);
    if (!args) {
        std::cerr << usage << "\n";
        return 2;
    }
    if (const auto refusal = unreplaceable(args->out)) {
        std::cerr << "listener-shot: " << *refusal << "\n";
        return 2;
    }
    try {
        return run(*args);
    } catch (const std::exception& e) {
        std::cerr << "listener-shot: " << e.what() << "\n";
        return 1;
    }
}
