// listener-capture-claimant FOLDER INSTANCE RANGE TRACK TEXT: an instance of another process that
// saves a capture. It saves TEXT as its capture of the range RANGE into the Context folder FOLDER
// under the name CaptureNames gives instance INSTANCE on track TRACK ("-" for none), prints the
// file's path on a line, and then lives, holding its claim, until its standard input ends.
// Exit status 0 when saved, 1 when not (the reason on standard error).

#include "engine/CaptureNames.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: listener-capture-claimant FOLDER INSTANCE RANGE TRACK TEXT\n");
        return 1;
    }
    const std::string folder = argv[1];
    const std::string text = argv[5];
    const std::optional<std::string> track
        = std::string(argv[4]) == "-" ? std::nullopt : std::optional<std::string>(argv[4]);
    listener::CaptureNames names(folder, argv[2]);
    listener::AtomicFile::Writer writer;
    std::optional<std::string> error
        = writer.begin(folder + "/" + listener::CaptureNames::name(argv[3], {}, 1));
    if (!error)
        error = writer.append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!error)
        error = writer.finish();
    if (!error) {
        const auto placed = names.place(writer, argv[3], track, {});
        if (placed.path)
            std::printf("%s\n", placed.path->c_str());
        error = placed.error;
    }
    if (error) {
        std::fprintf(stderr, "listener-capture-claimant: %s\n", error->c_str());
        return 1;
    }
    std::fflush(stdout);
    while (std::getchar() != EOF) { }
    return 0;
}
