/*
 * Checks the mapping between part texts, parts and families in both directions, then what happens
 * to texts that match no part. The first test walks a table of expected triples; the second feeds
 * near misses to the same lookups and to the command decoder, which must keep the text unchanged.
 */
#include "link/Part.h"
#include "link/ListenerCommand.h"

#include <gtest/gtest.h>

#include <set>

namespace listener {
namespace {

TEST(Part, EveryTextNamesItsPartAndFamily)
{
    struct Case {
        const char* text;
        Part part;
        Family family;
    };
    const Case cases[] = {
        {"bass", Part::bass, Family::bass},
        {"drums", Part::drums, Family::drums},
        {"percussion", Part::percussion, Family::drums},
        {"keys", Part::keys, Family::keys},
        {"piano", Part::piano, Family::keys},
        {"pad", Part::pad, Family::keys},
        {"synth", Part::synth, Family::keys},
        {"guitar", Part::guitar, Family::guitars},
        {"acoustic_guitar", Part::acousticGuitar, Family::guitars},
        {"strings", Part::strings, Family::orchestral},
        {"brass", Part::brass, Family::orchestral},
        {"woodwinds", Part::woodwinds, Family::orchestral},
        {"backing_vocals", Part::backingVocals, Family::vocals},
        {"lead_vocal", Part::leadVocal, Family::vocals},
    };
    // Collects the parts met, so a row that repeats a part leaves the final size below 14.
    std::set<Part> seen;
    for (const auto& c : cases) {
        EXPECT_EQ(partFromText(c.text), c.part) << c.text;
        EXPECT_EQ(partText(c.part), c.text);
        EXPECT_EQ(familyOf(c.part), c.family) << c.text;
        // The explicit optional selects the overload that starts from text, which must agree with
        // the one taking a Part.
        EXPECT_EQ(familyOf(std::optional<std::string>(c.text)), c.family) << c.text;
        seen.insert(c.part);
    }
    EXPECT_EQ(seen.size(), 14u);
}

TEST(Part, OtherTextsHaveNoPartButStillDecode)
{
    // Matching is exact: case, separators, a plural ending and a leading space each matter.
    for (const char* text : {"Bass", "acoustic guitar", "acousticGuitar", "lead_vocals", "", " bass"}) {
        EXPECT_FALSE(partFromText(text)) << text;
        EXPECT_FALSE(familyOf(std::optional<std::string>(text))) << text;
        // The text is spliced in unescaped, so entries must not contain quotes or backslashes.
        const auto c = ListenerCommand::decode(std::string(R"({"v":1,"seq":0,"takePart":")") + text
            + R"(","takeStartBeat":0,"audition":false,"level":0.5,"listenAgain":0})");
        ASSERT_TRUE(c) << text;
        EXPECT_EQ(c->takePart, text);
    }
    EXPECT_FALSE(familyOf(std::optional<std::string>()));
}

} // namespace
} // namespace listener
