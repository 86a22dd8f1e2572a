/*
 * Runs a real Ardour 7 for the tests, inside one folder that also serves as its home.
 * installPlugin links and scans the plug-in, createSession has a Lua script make a session, and
 * placeLoop then edits that session file as text, relying on the tracks and rate createSession
 * stored. startLoopPlay launches the player in the background; playLoop, reactivateListeners and
 * stopLoopPlay steer it through small files in the folder, and tap reads the recordings it leaves
 * there. Settings reach the child processes through environment variables. The output of finished
 * runs gathers in logs_, from which failure messages quote the end.
 */
#include "tests/ardour/ArdourHost.h"

#include "tests/engine/TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

namespace listener::test {

namespace fs = std::filesystem;

namespace {

// Ardour 7's unit of time in its session file: positions are "a" followed by superclock ticks.
constexpr std::int64_t superclocksPerSecond = 282240000;

// Identities of what the test adds to the session, above any Ardour gave out when it made it.
constexpr std::int64_t firstAddedId = 1000001;

// Replaces whatever the file held. A stream that failed to open stays failed, so the one check at
// the end covers opening as well as writing. Empty text still creates the file, which is how the
// stop and re-activation requests are made.
bool writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

// Absent only when the file cannot be opened. An empty file gives an empty string: inserting an
// empty buffer marks `text` as failed, but its str() still works.
std::optional<std::string> readFile(const std::string& path)
{
    std::ifstream in(path);
    if (!in)
        return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The first match in the order of PATH wins, as in a shell. Empty entries are skipped, and the
// result is an empty string when nothing matches.
std::string executableOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + name;
        if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Replaces the single occurrence of `from`; false when it occurs not exactly once.
bool replaceOnce(std::string& text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    // The second search starts one character after the first match, so overlapping occurrences
    // count too. The text is untouched when the answer is false, which lets callers treat an
    // unexpected layout as an error.
    if (at == std::string::npos || text.find(from, at + 1) != std::string::npos)
        return false;
    text.replace(at, from.size(), to);
    return true;
}

// One second is "a282240000".
std::string position(std::int64_t superclocks)
{
    return "a" + std::to_string(superclocks);
}

// A region over the whole of the sources, at frame 0, as Ardour 7.3 writes one: the whole-file
// region of the session's region list, or the one the track's playlist plays (its position is the
// "@a0" of its length). Its fades (64 frames by default) are off, so the track plays the sources
// as they are.
std::string regionXml(
    std::int64_t id, bool wholeFile, std::int64_t length, const std::vector<std::int64_t>& sources)
{
    // A list rather than a map, so the attributes are written in this order. Values go into the
    // XML unescaped and must therefore hold no quotes, ampersands or angle brackets.
    std::vector<std::pair<std::string, std::string>> attributes {{"name", "piece"}, {"muted", "0"},
        {"opaque", "1"}, {"locked", "0"}, {"video-locked", "0"}, {"automatic", "0"},
        {"whole-file", wholeFile ? "1" : "0"}, {"import", "0"}, {"external", "0"}, {"sync-marked", "0"},
        {"left-of-split", "0"}, {"right-of-split", "0"}, {"hidden", "0"}, {"position-locked", "0"},
        {"valid-transients", "0"}, {"start", "a0"}, {"length", position(length) + "@a0"},
        {"sync-position", "a0"}, {"ancestral-start", "a0"}, {"ancestral-length", "a0@a0"}, {"stretch", "1"},
        {"shift", "1"}, {"layering-index", "0"}, {"tags", ""}, {"contents", "0"}, {"envelope-active", "0"},
        {"default-fade-in", "0"}, {"default-fade-out", "0"}, {"fade-in-active", "0"},
        {"fade-out-active", "0"}, {"scale-amplitude", "1"}, {"id", std::to_string(id)}, {"type", "audio"},
        {"first-edit", "nothing"}};
    // Source and master source are the same file for each channel. For two channels with the
    // identities 1000001 and 1000002 this writes source-0, master-source-0, source-1 and
    // master-source-1, followed by channels="2".
    for (std::size_t c = 0; c < sources.size(); ++c) {
        attributes.emplace_back("source-" + std::to_string(c), std::to_string(sources[c]));
        attributes.emplace_back("master-source-" + std::to_string(c), std::to_string(sources[c]));
    }
    attributes.emplace_back("channels", std::to_string(sources.size()));
    std::string xml = "<Region";
    for (const auto& [name, value] : attributes)
        xml += " " + name + "=\"" + value + "\"";
    return xml + "/>";
}

// The last `lines` lines of the text.
std::string tail(const std::string& text, std::size_t lines)
{
    std::size_t at = text.size();
    // Takes one step more than `lines`, because the first newline found is the one that closes the
    // text. For "a\nb\nc\n" and 2 lines the steps stop at 5, 3 and 1, and the result starts at
    // index 2 with "b".
    for (std::size_t n = 0; n <= lines; ++n) {
        // Without this check at - 1 would wrap round to a huge position when the text is empty or
        // starts with a newline.
        if (at == 0)
            return text;
        at = text.rfind('\n', at - 1);
        if (at == std::string::npos)
            return text;
    }
    return text.substr(at + 1);
}

} // namespace

// Sets `why` only when it returns nothing. The interpreter is looked up on PATH, while the scanner
// is expected at one fixed place outside it.
std::optional<ArdourInstall> findArdour(std::string& why)
{
    ArdourInstall install;
    install.lua = executableOnPath("ardour7-lua");
    if (install.lua.empty()) {
        why = "Ardour 7 is not installed: no ardour7-lua on PATH (scripts/setup.sh installs the package "
              "ardour)";
        return std::nullopt;
    }
    install.scanner = "/usr/lib/ardour7/ardour-vst3-scanner";
    if (::access(install.scanner.c_str(), X_OK) != 0) {
        why = "Ardour 7 has no VST3 scanner at " + install.scanner;
        return std::nullopt;
    }
    return install;
}

// ---------------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------------

ArdourHost::ArdourHost(ArdourInstall install, std::string folder)
    : install_(std::move(install))
    , folder_(std::move(folder))
    , home_(folder_ + "/home")
    , sessionFolder_(folder_ + "/" + sessionName_)
{
    // The overloads with an error code keep the constructor from throwing. They also let a second
    // host use the same folder, where the link to the script already exists.
    std::error_code ignored;
    fs::create_directories(home_ + "/.vst3", ignored);
    // Ardour finds Lua processors among the scripts of its configuration folder.
    const std::string scripts = home_ + "/.config/ardour7/scripts";
    fs::create_directories(scripts, ignored);
    // LISTENER_ARDOUR_SCRIPTS has to be a string literal, since it is joined to the file name by
    // placing the two side by side.
    fs::create_symlink(LISTENER_ARDOUR_SCRIPTS "/listener-tap.lua", scripts + "/listener-tap.lua", ignored);
}

ArdourHost::~ArdourHost() = default;

std::vector<std::string> ArdourHost::environment(const std::vector<std::string>& extra) const
{
    // Ardour keeps its configuration and its plug-in cache in the home it is given; the plug-in
    // finds its shared folder through the user database, whatever HOME says.
    std::vector<std::string> env
        = environmentWith({"HOME=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=", "XDG_DATA_HOME=", "DISPLAY=",
                              "WAYLAND_DISPLAY=", "LISTENER_ARDOUR_"},
            {});
    // These folders must agree with paths used elsewhere: the constructor puts the script under
    // .config/ardour7, and installPlugin looks for the scan result under .cache/ardour7.
    env.push_back("HOME=" + home_);
    env.push_back("XDG_CONFIG_HOME=" + home_ + "/.config");
    env.push_back("XDG_CACHE_HOME=" + home_ + "/.cache");
    env.push_back("XDG_DATA_HOME=" + home_ + "/.local/share");
    env.push_back("LISTENER_ARDOUR_FOLDER=" + sessionFolder_);
    env.push_back(std::string("LISTENER_ARDOUR_SESSION=") + sessionName_);
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// Runs one tool to its end and succeeds only on exit status 0. No status at all means that it ran
// out of time or died of a signal, which is reported separately from a non-zero status.
testing::AssertionResult ArdourHost::run(const std::string& what, const std::vector<std::string>& argv,
    const std::vector<std::string>& extra, std::chrono::seconds bound)
{
    // The number of logs so far names the file, so each logged run keeps its own.
    const std::string logPath = folder_ + "/" + std::to_string(logs_.size()) + ".log";
    std::optional<int> status;
    {
        // The inner block ends the life of the process object before its log file is read.
        ChildProcess process(argv, environment(extra), logPath);
        if (!process.started())
            return testing::AssertionFailure() << "could not start " << argv.front();
        status = process.wait(bound);
    }
    // Stored before the status is judged, so that log() also shows runs that failed.
    logs_.push_back("== " + what + "\n" + readFile(logPath).value_or(""));
    if (!status)
        return testing::AssertionFailure()
            << what << ": killed after " << bound.count() << " s, or died of a signal\n"
            << tail(logs_.back(), 40);
    if (*status != 0)
        return testing::AssertionFailure() << what << ": exit status " << *status << "\n"
                                           << tail(logs_.back(), 40);
    return testing::AssertionSuccess();
}

// The link takes the last part of the bundle's path as its name, so the path must not end in a
// slash. A second call for the same bundle in the same home fails, because the link is already
// there.
testing::AssertionResult ArdourHost::installPlugin(const std::string& bundle)
{
    const std::string link = home_ + "/.vst3/" + fs::path(bundle).filename().string();
    std::error_code error;
    fs::create_symlink(bundle, link, error);
    if (error)
        return testing::AssertionFailure() << link << ": " << error.message();
    // The scanner is started directly, so it is told to look for shared libraries in its own
    // folder.
    const std::string libraries = fs::path(install_.scanner).parent_path().string();
    auto scanned = run("ardour-vst3-scanner", {install_.scanner, "-f", link},
        {"LD_LIBRARY_PATH=" + libraries}, std::chrono::seconds(60));
    if (!scanned)
        return scanned;
    // Ardour trusts its cache only when it is newer than the bundle's library. A test run right
    // after the build scans within the library's second, so the cache's time is set clearly after.
    fs::file_time_type built {};
    // Finds the newest library anywhere in the bundle, as the cache has to be later than all of
    // them.
    for (const auto& entry : fs::recursive_directory_iterator(bundle, error))
        if (entry.path().extension() == ".so")
            built = std::max(built, fs::last_write_time(entry.path(), error));
    const fs::path cache = home_ + "/.cache/ardour7/vst";
    for (const auto& entry : fs::directory_iterator(cache, error)) {
        if (entry.path().extension() != ".v3i")
            continue;
        const auto wanted = built + std::chrono::seconds(2);
        // Times are only moved forward. With the library written at second 5.8 and the cache at
        // 5.9, the cache is set to 7.8; a cache that is already later keeps its time.
        if (fs::last_write_time(entry.path(), error) < wanted)
            fs::last_write_time(entry.path(), wanted, error);
        if (error)
            return testing::AssertionFailure() << entry.path().string() << ": " << error.message();
    }
    return scanned;
}

// Keeps the tracks and the rate for placeLoop, which checks its audio against them. The rate is
// passed on as a whole number of hertz, any fraction being cut off.
testing::AssertionResult ArdourHost::createSession(const std::vector<TrackSetup>& tracks, double rate)
{
    tracks_ = tracks;
    rate_ = rate;
    std::vector<std::string> extra {"LISTENER_ARDOUR_RATE=" + std::to_string(static_cast<int>(rate)),
        "LISTENER_ARDOUR_TRACKS=" + std::to_string(tracks.size())};
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        // Variables count tracks from 1, so the first track's name travels in
        // LISTENER_ARDOUR_TRACK_1_NAME.
        const std::string prefix = "LISTENER_ARDOUR_TRACK_" + std::to_string(t + 1) + "_";
        extra.push_back(prefix + "NAME=" + tracks[t].name);
        extra.push_back(prefix + "INPUTS=" + std::to_string(tracks[t].inputs));
        extra.push_back(prefix + "STRICT_IO=" + (tracks[t].strictIo ? "1" : "0"));
    }
    return run("create-session.lua", {install_.lua, LISTENER_ARDOUR_SCRIPTS "/create-session.lua"}, extra,
        std::chrono::seconds(90));
}

// Writes the audio files, then adds sources, regions, loop range, tempo and meter to the session
// file. All edits are made on a copy in memory and saved at the very end, so a failure on the way
// leaves the session file as it was. It works once per session, since it insists on the empty
// lists and playlists of a new one.
testing::AssertionResult ArdourHost::placeLoop(const LoopSetup& setup)
{
    if (setup.audio.size() != tracks_.size())
        return testing::AssertionFailure() << "the loop's audio does not fit the tracks";
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        // The audio is indexed by track, channel and frame, with one channel for each input. A
        // track must have at least one input, because front() needs a channel to look at.
        if (setup.audio[t].size() != static_cast<std::size_t>(tracks_[t].inputs)
            || setup.audio[t].front().empty())
            return testing::AssertionFailure() << "the loop's audio does not fit track " << tracks_[t].name;
    }
    const auto rate = static_cast<std::int64_t>(rate_);
    // Frame positions are converted by whole multiplication, so the rate must divide the clock
    // evenly: 48000 Hz gives 5880 ticks per frame and 44100 Hz gives 6400.
    if (superclocksPerSecond % rate != 0)
        return testing::AssertionFailure()
            << "no whole number of superclocks per frame at " << rate_ << " Hz";
    const std::int64_t perFrame = superclocksPerSecond / rate;

    const std::string sessionFile = sessionFolder_ + "/" + sessionName_ + ".ardour";
    std::optional<std::string> xml = readFile(sessionFile);
    if (!xml)
        return testing::AssertionFailure() << "no session file " << sessionFile;

    // One mono source file per channel, in the session's own audio folder, as Ardour records them;
    // one whole-file region of them in the region list, and one in the track's playlist.
    const std::string audioFolder = sessionFolder_ + "/interchange/" + sessionName_ + "/audiofiles";
    std::string sources;
    std::string regions;
    // One counter serves everything added, so no identity repeats. A single stereo track takes
    // 1000001 and 1000002 for its sources, 1000003 for the whole-file region and 1000004 for the
    // playlist's; the loop range then gets 1000005.
    std::int64_t nextId = firstAddedId;
    for (std::size_t t = 0; t < tracks_.size(); ++t) {
        std::vector<std::int64_t> sourceIds;
        for (std::size_t c = 0; c < setup.audio[t].size(); ++c) {
            const std::string name = "piece-" + std::to_string(t + 1) + "-" + std::to_string(c + 1) + ".wav";
            // Stored as floating-point samples, so nothing is rounded to integers on the way into
            // the session.
            writeAudio(audioFolder + "/" + name, {setup.audio[t][c]}, static_cast<int>(rate),
                SF_FORMAT_WAV | SF_FORMAT_FLOAT);
            sourceIds.push_back(nextId++);
            sources += "<Source name=\"" + name + "\" type=\"audio\" flags=\"\" id=\""
                + std::to_string(sourceIds.back())
                + "\" natural-position=\"a0\" channel=\"0\" origin=\"\" gain=\"1\"/>\n";
        }
        // Measured on the first channel, so the channels of a track are expected to be equally
        // long.
        const auto length = static_cast<std::int64_t>(setup.audio[t].front().size()) * perFrame;
        regions += regionXml(nextId++, true, length, sourceIds) + "\n";

        // The track's one empty playlist, which names the track's route as its own.
        const std::string routeName = "name=\"" + tracks_[t].name + "\"";
        // Goes through the routes one at a time and compares the name only within the opening tag,
        // so a name inside a nested element cannot match. The name is compared as the file spells
        // it, so it must need no XML escaping.
        auto routeAt = xml->find("<Route ");
        while (routeAt != std::string::npos
            && xml->substr(routeAt, xml->find('>', routeAt) - routeAt).find(routeName) == std::string::npos)
            routeAt = xml->find("<Route ", routeAt + 1);
        // The space before id keeps attributes that merely end in "id" from matching. The 5 used
        // below is the length of this search text, so the identity starts right behind it.
        const auto idAt = routeAt == std::string::npos ? routeAt : xml->find(" id=\"", routeAt);
        if (idAt == std::string::npos)
            return testing::AssertionFailure() << "the session file has no route " << tracks_[t].name;
        const std::string routeId = xml->substr(idAt + 5, xml->find('"', idAt + 5) - idAt - 5);
        const auto playlistAt = xml->find("orig-track-id=\"" + routeId + "\"");
        const auto playlistEnd = playlistAt == std::string::npos ? playlistAt : xml->find('>', playlistAt);
        // An empty playlist is written as one self-closing tag. A slash before the closing bracket
        // shows that nothing is inside yet.
        if (playlistEnd == std::string::npos || (*xml)[playlistEnd - 1] != '/')
            return testing::AssertionFailure()
                << "the session file has not the empty playlist of a new track " << tracks_[t].name;
        // Swaps the two characters "/>" for an opened tag, the region and a closing tag. This
        // shifts everything behind it, so positions found earlier are not reused and the next
        // track searches from the start.
        xml->replace(
            playlistEnd - 1, 2, ">\n" + regionXml(nextId++, false, length, sourceIds) + "\n</Playlist>");
    }

    // The tempo map: the tempo from beat 0, then the change, both on bar lines; the meter.
    std::ostringstream tempos;
    // The classic locale guarantees a decimal point and no digit grouping whatever the machine's
    // language. Seventeen digits are enough to read back the same double.
    tempos.imbue(std::locale::classic());
    tempos.precision(17);
    // The position is always written as the first beat of a bar, so `beat` must be a multiple of
    // the beats per bar. Beat 16 with four to the bar gives quarters="16:0" and bbt="5|1|0".
    const auto tempoXml = [&](double bpm, std::int64_t superclock, double beat) {
        const auto bar = static_cast<std::int64_t>(beat) / setup.beatsPerBar + 1;
        tempos << "<Tempo npm=\"" << bpm << "\" enpm=\"" << bpm
               << "\" note-type=\"4\" type=\"Tempo::Constant\" active=\"1\" locked-to-meter=\"0\" "
                  "continuing=\"0\" sclock=\""
               << superclock << "\" quarters=\"" << static_cast<std::int64_t>(beat) << ":0\" bbt=\"" << bar
               << "|1|0\" omega=\"0\"/>\n";
    };
    tempoXml(setup.tempo, 0, 0);
    if (setup.change) {
        // The first tempo holds up to the change, so it alone fixes the time: beat 16 at 120 BPM
        // is 8 s, or 2257920000 ticks. At 110 BPM the same beat falls between two ticks and is
        // refused rather than rounded.
        const double seconds = setup.change->beat * 60 / setup.tempo;
        const double superclock = seconds * static_cast<double>(superclocksPerSecond);
        if (superclock != std::round(superclock) || setup.change->beat != std::round(setup.change->beat))
            return testing::AssertionFailure() << "the tempo change is not on a whole superclock and beat";
        tempoXml(setup.change->tempo, static_cast<std::int64_t>(superclock), setup.change->beat);
    }

    // Ardour 7.3 writes a new session with these, 120 BPM and 4/4 from its first beat.
    const bool edited = replaceOnce(*xml, "<Sources/>", "<Sources>\n" + sources + "</Sources>")
        && replaceOnce(*xml, "<Regions/>", "<Regions>\n" + regions + "</Regions>")
        && replaceOnce(*xml, "<Locations/>",
            "<Locations>\n<Location id=\"" + std::to_string(nextId++) + "\" name=\"Loop\" start=\""
                + position(setup.loopStartFrame * perFrame) + "\" end=\""
                + position(setup.loopEndFrame * perFrame)
                + "\" flags=\"IsAutoLoop,IsHidden\" locked=\"0\" timestamp=\"0\" cue=\"0\"/>\n</Locations>")
        && replaceOnce(*xml,
            "<Tempo npm=\"120\" enpm=\"120\" note-type=\"4\" type=\"Tempo::Constant\" active=\"1\" "
            "locked-to-meter=\"0\" continuing=\"0\" sclock=\"0\" quarters=\"0:0\" bbt=\"1|1|0\" "
            "omega=\"0\"/>",
            tempos.str())
        && replaceOnce(*xml, "<Meter note-value=\"4\" divisions-per-bar=\"4\"",
            "<Meter note-value=\"4\" divisions-per-bar=\"" + std::to_string(setup.beatsPerBar) + "\"");
    // The chain stops at the first text that is not there exactly once. The half-edited copy is
    // then dropped, and the file on disk is untouched.
    if (!edited)
        return testing::AssertionFailure()
            << "the session file is not as Ardour 7.3 writes a new one: " << sessionFile;
    // Identities Ardour gives out from now on come after the ones added here.
    const auto counter = xml->find("id-counter=\"");
    // 12 is the length of the search text, so this finds the quote that closes the number.
    const auto counterEnd = counter == std::string::npos ? counter : xml->find('"', counter + 12);
    if (counterEnd == std::string::npos)
        return testing::AssertionFailure() << "the session file has no id-counter";
    xml->replace(counter + 12, counterEnd - counter - 12, std::to_string(nextId + 100));

    if (!writeFile(sessionFile, *xml))
        return testing::AssertionFailure() << "could not write " << sessionFile;
    return testing::AssertionSuccess();
}

// Returns as soon as the process has started, without waiting for the session to load or play. The
// paths of the stop, go and re-activation files are fixed here, and the methods below must write
// to these same names. The log has a name of its own rather than a number, so log() can find it
// while the process still runs.
testing::AssertionResult ArdourHost::startLoopPlay(const std::string& driver)
{
    const std::string logPath = folder_ + "/play.log";
    player_.emplace(std::vector<std::string> {install_.lua, LISTENER_ARDOUR_SCRIPTS "/loop-play.lua"},
        environment({"LISTENER_ARDOUR_DRIVER=" + driver, "LISTENER_ARDOUR_STOP_FILE=" + folder_ + "/stop",
            "LISTENER_ARDOUR_GO_FILE=" + folder_ + "/go",
            "LISTENER_ARDOUR_REACTIVATE_FILE=" + folder_ + "/reactivate",
            "LISTENER_ARDOUR_TAP_FOLDER=" + folder_, "LISTENER_ARDOUR_SECONDS=240"}),
        logPath);
    if (!player_->started())
        return testing::AssertionFailure() << "could not start " << install_.lua;
    return testing::AssertionSuccess();
}

testing::AssertionResult ArdourHost::playLoop()
{
    if (!writeFile(folder_ + "/go", "go"))
        return testing::AssertionFailure() << "could not write " << folder_ << "/go";
    return testing::AssertionSuccess();
}

// False before startLoopPlay and again after stopLoopPlay, which discards the process object.
bool ArdourHost::playing()
{
    return player_ && player_->running();
}

// A handshake through one file: the request empties it, and the other side answers by writing
// "done" into it. Emptying it first also wipes the answer to an earlier request, which would
// otherwise be taken for the new one.
testing::AssertionResult ArdourHost::reactivateListeners(std::chrono::seconds bound)
{
    const std::string request = folder_ + "/reactivate";
    if (!writeFile(request, ""))
        return testing::AssertionFailure() << "could not write " << request;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    // Gives up early when Ardour has quit, as no answer can come then. A file that cannot be
    // opened at that moment counts as no answer yet.
    while (playing() && std::chrono::steady_clock::now() < deadline) {
        if (readFile(request).value_or("") == "done")
            return testing::AssertionSuccess();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return testing::AssertionFailure() << "Ardour did not re-activate the Listener within " << bound.count()
                                       << " s" << (playing() ? "" : " (it quit)");
}

testing::AssertionResult ArdourHost::stopLoopPlay()
{
    if (!player_)
        return testing::AssertionFailure() << "Ardour was not playing";
    // The result is not checked here: if the request does not get through, the wait below runs out
    // and reports it.
    writeFile(folder_ + "/stop", "");
    const std::optional<int> status = player_->wait(std::chrono::seconds(60));
    // Dropped before the output moves into logs_. Otherwise log() would show it twice, the second
    // time as still running.
    player_.reset();
    logs_.push_back("== loop-play.lua\n" + readFile(folder_ + "/play.log").value_or(""));
    if (!status)
        return testing::AssertionFailure()
            << "Ardour did not quit within 60 s of the stop, or died of a signal\n"
            << tail(logs_.back(), 40);
    if (*status != 0)
        return testing::AssertionFailure() << "Ardour quit with exit status " << *status << "\n"
                                           << tail(logs_.back(), 40);
    return testing::AssertionSuccess();
}

// Reads one recording from a pair of files: a text file with the frame and channel counts followed
// by one pair of numbers per block, and a raw file of samples. Indices count from 0 but file names
// from 1, so index 0 with `output` false reads tap-1-input.
std::optional<Tap> ArdourHost::tap(std::size_t index, bool output, std::string& why) const
{
    const std::string stem = folder_ + "/tap-" + std::to_string(index + 1) + (output ? "-output" : "-input");
    std::ifstream lines(stem + ".blocks");
    std::ifstream samples(stem + ".f32", std::ios::binary);
    std::size_t frames = 0;
    std::size_t channels = 0;
    if (!lines || !samples || !(lines >> frames >> channels)) {
        why = "Ardour wrote out no tap " + stem + ".*";
        return std::nullopt;
    }
    Tap tap;
    Tap::Block block;
    // Ends at the first pair that cannot be read in full, so an incomplete last block is not
    // added.
    while (lines >> block.firstFrame >> block.position)
        tap.blocks.push_back(block);
    // The raw file holds the channels one after another, not interleaved, so each is read in one
    // piece. Two channels of 48000 frames take 384000 bytes.
    tap.audio.assign(channels, std::vector<float>(frames));
    for (auto& channel : tap.audio) // little-endian floats, as on this machine
        samples.read(
            reinterpret_cast<char*>(channel.data()), static_cast<std::streamsize>(frames * sizeof(float)));
    // A short read leaves the stream failed and later reads do not clear that, so one check after
    // the loop covers every channel.
    if (!samples) {
        why = stem + ".f32 holds fewer than " + std::to_string(frames) + " frames of "
            + std::to_string(channels) + " channels";
        return std::nullopt;
    }
    return tap;
}

// Finished runs come in the order they ended. A player that has not been stopped yet is added
// last, with whatever it has written so far.
std::string ArdourHost::log() const
{
    std::string all;
    for (const std::string& run : logs_)
        all += run + "\n";
    if (player_)
        all += "== loop-play.lua (still running)\n" + readFile(folder_ + "/play.log").value_or("") + "\n";
    return all;
}

} // namespace listener::test
