/*
 * Checks how a listener report becomes the content of the drag tile, and the decisions made around
 * a drag: whether it may start, which operations it allows and what note it leaves at the end.
 * Most tests build a report with reportWithTake, pass it to DragTile::content with a host name and
 * compare the resulting texts, colour roles and paths as plain values, so no window or real drag
 * is involved. The file check at the start of a drag is separate from building the content, and
 * its test is the one that creates a file on disk.
 */
#include "ui/DragTile.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

namespace listener {
namespace {

// A report in 4/4 with a cycle from beat 16 to 32, which puts the drop at bar 5 (16 / 4 = 4 whole
// bars come before it). Tests that need another cycle or meter overwrite those fields afterwards.
ListenerReport reportWithTake(
    std::optional<std::string> take, std::optional<std::string> title, std::optional<std::string> part)
{
    ListenerReport r;
    r.hasMusicalContext = r.hasTransportState = true;
    r.tempo = 120;
    r.meterNumerator = 4;
    r.meterDenominator = 4;
    r.cycleStartBeat = 16;
    r.cycleEndBeat = 32;
    r.audition.take = std::move(take);
    r.audition.takeTitle = std::move(title);
    r.audition.takePart = std::move(part);
    return r;
}

TEST(DragTile, FileURLPercentEncodesEveryByteOutsideUnreservedAndSlash)
{
    // An empty url means that the path gets no URL at all, which is expected for paths that don't
    // start with a slash, the empty one included.
    struct Case {
        std::string path;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"/home/me/take.wav", "file:///home/me/take.wav"},
        {"/home/me/Music/Brindlewax/Takes/Bass take 3.wav",
            "file:///home/me/Music/Brindlewax/Takes/Bass%20take%203.wav"},
        {"/a/AZaz09-._~/b", "file:///a/AZaz09-._~/b"},
        {"/r/#?%&+:;=@[]!$'(),*", "file:///r/%23%3F%25%26%2B%3A%3B%3D%40%5B%5D%21%24%27%28%29%2C%2A"},
        {"/caf\xC3\xA9/\xE2\x99\xAA.wav", "file:///caf%C3%A9/%E2%99%AA.wav"},
        {"/bad\xFF\x01\x7F", "file:///bad%FF%01%7F"},
        {std::string("/nul\0x", 6), "file:///nul%00x"},
        {"//double", "file:////double"},
        {"relative/take.wav", std::nullopt},
        {"take.wav", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DragTile::fileURL(c.path), c.url) << c.path;
}

TEST(DragTile, NoTakeShowsThePickATakeTile)
{
    const DragTileContent tile
        = DragTile::content(reportWithTake(std::nullopt, std::nullopt, std::nullopt), "Logic");
    // Without a take both the URL and the path are empty, and the host name appears in none of the
    // texts.
    EXPECT_EQ(tile.fileURL, std::nullopt);
    EXPECT_EQ(tile.filePath, std::nullopt);
    EXPECT_EQ(tile.title, "No take selected");
    EXPECT_EQ(tile.instructions, "Pick a take in Brindlewax to drag it from here.");
    EXPECT_EQ(tile.iconSymbol, "hand.point.up.left");
    EXPECT_EQ(tile.iconColour, ColourRole::secondary());
    EXPECT_EQ(tile.accessibilityLabel, "No take to drag. Pick a take in Brindlewax.");
    EXPECT_EQ(tile.family, std::nullopt);
    EXPECT_EQ(tile.stripe, ColourRole::secondary(0.4));
    EXPECT_EQ(tile.border, ColourRole::secondary(0.3));
    EXPECT_EQ(tile.background, ColourRole::secondary(0.08));
}

TEST(DragTile, TakeShowsTheReadyTileWithTheDropBar)
{
    const DragTileContent tile = DragTile::content(
        reportWithTake("/home/me/Bass 3.wav", std::string("Bass 3"), std::string("bass")), "Logic");
    // The URL has its space escaped while filePath stays as the report gave it; refusalAtStart is
    // given the latter.
    EXPECT_EQ(tile.fileURL, "file:///home/me/Bass%203.wav");
    EXPECT_EQ(tile.filePath, "/home/me/Bass 3.wav");
    EXPECT_EQ(tile.title, "Bass 3");
    EXPECT_EQ(tile.dropPosition, "bar 5");
    EXPECT_EQ(tile.instructions, "Drag onto the empty area below your last track, at bar 5.");
    // The host name goes into the accessibility label only; the visible instructions leave it out.
    EXPECT_EQ(tile.accessibilityLabel, "Bass 3. Drag into Logic, below your last track, at bar 5.");
    EXPECT_EQ(tile.iconSymbol, "hand.draw");
    EXPECT_EQ(tile.iconColour, ColourRole::accent());
    EXPECT_EQ(tile.family, Family::bass);
}

TEST(DragTile, DropPositionAndTitleEdges)
{
    struct Case {
        const char* what;
        double start;
        double end;
        double numerator;
        std::optional<std::string> title;
        const char* dropPosition;
        const char* label;
    };
    // The bar is the whole number of bars before the cycle start, plus one: beat 18 in 4/4 is 4.5
    // bars in, so bar 5, and beat 12 in 3/4 is 4 bars in, also bar 5. A cycle that ends at or
    // before its start has no usable bar, and the text falls back to "the cycle start". A take
    // without a title keeps its drop bar but is labelled "No take selected".
    const Case cases[] = {
        {"cycle of no length", 16, 16, 4, "T", "the cycle start",
            "T. Drag into Logic, below your last track, at the cycle start."},
        {"cycle ending first", 32, 16, 4, "T", "the cycle start",
            "T. Drag into Logic, below your last track, at the cycle start."},
        {"start inside a bar", 18, 32, 4, "T", "bar 5",
            "T. Drag into Logic, below your last track, at bar 5."},
        {"3/4", 12, 24, 3, "T", "bar 5", "T. Drag into Logic, below your last track, at bar 5."},
        {"untitled take", 0, 16, 4, std::nullopt, "bar 1",
            "No take selected. Drag into Logic, below your last track, at bar 1."},
    };
    for (const auto& c : cases) {
        ListenerReport r = reportWithTake("/t.wav", c.title, std::nullopt);
        r.cycleStartBeat = c.start;
        r.cycleEndBeat = c.end;
        r.meterNumerator = c.numerator;
        const DragTileContent tile = DragTile::content(r, "Logic");
        EXPECT_EQ(tile.dropPosition, c.dropPosition) << c.what;
        EXPECT_EQ(tile.accessibilityLabel, c.label) << c.what;
    }
}

TEST(DragTile, RelativeTakePathOffersNoDrag)
{
    const DragTileContent tile
        = DragTile::content(reportWithTake("Takes/bass.wav", std::string("Bass"), std::nullopt), "Logic");
    // fileURL gives nothing for a relative path, and the tile then drops filePath as well. The
    // title still comes from the report, while the icon and the label are those of a tile without
    // a take.
    EXPECT_EQ(tile.fileURL, std::nullopt);
    EXPECT_EQ(tile.filePath, std::nullopt);
    EXPECT_EQ(tile.title, "Bass");
    EXPECT_EQ(tile.iconSymbol, "hand.point.up.left");
    EXPECT_EQ(tile.accessibilityLabel, "No take to drag. Pick a take in Brindlewax.");
}

TEST(DragTile, FamilyColoursByPart)
{
    struct Case {
        std::optional<std::string> part;
        std::optional<Family> family;
        std::uint32_t stripe;
        std::uint32_t light;
        std::uint32_t dark;
    };
    // Several parts can share a family, as drums and percussion do here. The stripe uses one
    // colour for both arguments of Brand::dynamic, whereas the background has a light and a dark
    // one.
    const Case cases[] = {
        {"drums", Family::drums, 0xE24C4C, 0xFBE4E1, 0x3A1F1E},
        {"percussion", Family::drums, 0xE24C4C, 0xFBE4E1, 0x3A1F1E},
        {"bass", Family::bass, 0xF08C32, 0xFDEAD8, 0x3A2A1A},
        {"acoustic_guitar", Family::guitars, 0xEAC435, 0xFAF0C8, 0x36301A},
        {"piano", Family::keys, 0x5CB85C, 0xE0F1DF, 0x1D3220},
        {"lead_vocal", Family::vocals, 0x9B6DE6, 0xECE4FB, 0x2A2340},
        {"strings", Family::orchestral, 0x38B2AC, 0xDAF1EE, 0x173331},
    };
    for (const auto& c : cases) {
        const DragTileContent tile
            = DragTile::content(reportWithTake("/t.wav", std::nullopt, c.part), "Logic");
        EXPECT_EQ(tile.family, c.family) << *c.part;
        EXPECT_EQ(tile.stripe, ColourRole::fixed(Brand::dynamic(c.stripe, c.stripe))) << *c.part;
        // With a family the border takes the stripe's colour; without one the two differ, 0.3
        // against 0.4 in the tile for no take.
        EXPECT_EQ(tile.border, tile.stripe) << *c.part;
        EXPECT_EQ(tile.background, ColourRole::fixed(Brand::dynamic(c.light, c.dark))) << *c.part;
    }

    // Parts are matched exactly: "Piano" with a capital and "lead vocal" with a space find no
    // family, though "piano" and "lead_vocal" do. An unknown, empty or absent part gives the same
    // neutral stripe and background as having no take, even though a take is there.
    const std::optional<std::string> neutralParts[] = {"Piano", "lead vocal", "", std::nullopt};
    for (const auto& part : neutralParts) {
        const DragTileContent tile = DragTile::content(reportWithTake("/t.wav", std::nullopt, part), "Logic");
        EXPECT_EQ(tile.family, std::nullopt) << part.value_or("(absent)");
        EXPECT_EQ(tile.stripe, ColourRole::secondary(0.4));
        EXPECT_EQ(tile.background, ColourRole::secondary(0.08));
    }
}

TEST(DragTile, DragStartsOnlyWhenTheTakeFileExists)
{
    // The random suffix keeps runs at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path()
        / ("listener-drag-" + std::to_string(std::random_device {}()));
    std::filesystem::create_directories(folder);
    // The space and the é would be escaped in a URL, so the check passes only if it looks for the
    // plain path.
    const auto file = folder / "take \xC3\xA9.wav";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // tile is built. Four bytes are enough, as the check doesn't need playable audio.
    std::ofstream(file) << "RIFF";

    const auto tile = DragTile::content(
        reportWithTake(file.string(), std::string("Take"), std::string("piano")), "Logic");
    EXPECT_EQ(DragTile::refusalAtStart(tile.filePath), std::nullopt);

    // The tile still looks ready after the file is deleted; the drag itself is refused.
    std::filesystem::remove_all(folder);
    // The content was computed while the file existed and is not updated, which is why the file
    // has to be checked again when a drag starts.
    EXPECT_EQ(tile.iconSymbol, "hand.draw");
    EXPECT_EQ(DragTile::refusalAtStart(tile.filePath), "Pick a take in Brindlewax first.");
    EXPECT_EQ(DragTile::refusalAtStart(std::nullopt), "Pick a take in Brindlewax first.");
}

TEST(DragTile, EndOfDragNotes)
{
    // Counts the clock calls over both notes below. The accepted drop reads the time once and the
    // refused one, whose text has no time, not at all, so the total must be 1.
    int reads = 0;
    const DragTile::LocalClock clock = [&reads] {
        ++reads;
        return DragTile::LocalTime {9, 5};
    };
    EXPECT_EQ(DragTile::endNote(DragTile::DropOutcome::accepted, "Logic", clock), "Dragged to Logic, 09:05.");
    EXPECT_EQ(DragTile::endNote(DragTile::DropOutcome::refused, "Logic", clock),
        "Logic didn't take the drop. Drop it on the empty area below your last track, at the cycle start.");
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(DragTile::shortTime({14, 5}), "14:05");
    EXPECT_EQ(DragTile::shortTime({0, 0}), "00:00");

    // Without a clock argument the note uses a time the test can't know, so only the start and the
    // length are compared. The length is fixed because hours and minutes are padded to two digits
    // each.
    const std::string systemNote = DragTile::endNote(DragTile::DropOutcome::accepted, "Logic");
    EXPECT_EQ(systemNote.size(), std::string("Dragged to Logic, 14:05.").size()) << systemNote;
    EXPECT_TRUE(systemNote.starts_with("Dragged to Logic, ")) << systemNote;
}

TEST(DragTile, AllowedOperations)
{
    using DragTile::allowedOperations;
    using DragTile::DragDestination;
    // Outside the application both operations are allowed; inside it only the first remains.
    EXPECT_EQ(
        allowedOperations(DragDestination::outsideApplication), (DragTile::DragOperations {true, true}));
    EXPECT_EQ(
        allowedOperations(DragDestination::insideApplication), (DragTile::DragOperations {true, false}));
}

} // namespace
} // namespace listener
