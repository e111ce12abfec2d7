/*
 * Pins the exact output of redact_text, both what it masks and what it must leave alone. A table
 * of input and expected pairs covers payloads, ten-digit numbers, dates and long key-like runs;
 * two further tests take the backing off inside a run and the length cap. Lengths are expected in
 * UTF-16 units although the strings here are UTF-8 bytes.
 */
#include "integrations/redact.h"

#include <string>

#include <gtest/gtest.h>

#include "base/unicode.h"

namespace zorvi::integrations {
namespace {

TEST(RedactText, MasksWhatMayIdentifyAPatient) {
    const std::string run40(40, 'A');
    // Near misses stand beside the hits: a payload counts only if a tag or JSON seems to start
    // there, so "{c}" and "<3" stay, and eleven digits or a run of 31 stay too. "<b" plus one
    // emoji counts 4 chars, as the emoji is two UTF-16 units.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"reply <Patients/>", "reply [payload redacted: 11 chars]"},
        {"<a>", "[payload redacted: 3 chars]"},
        {"body { \t\"id\": 1}", "body [payload redacted: 11 chars]"},
        {"list [ {\"a\":1}]", "list [payload redacted: 10 chars]"},
        {"x <\xF0\x9F\x98\x80", "x <\xF0\x9F\x98\x80"},
        {"x <b\xF0\x9F\x98\x80", "x [payload redacted: 4 chars]"},
        {"a < b, {c}, [1] and <3", "a < b, {c}, [1] and <3"},
        {"nhs 943 476 5919 ok", "nhs [redacted] ok"},
        {"nhs 943-476-5919 ok", "nhs [redacted] ok"},
        {"nhs 9434765919 ok", "nhs [redacted] ok"},
        {"nhs 94347659190 ok", "nhs 94347659190 ok"},
        {"id x9434765919 _9434765919", "id x9434765919 _9434765919"},
        {"caf\xC3\xA9"
         "9434765919",
         "caf\xC3\xA9[redacted]"},
        {"born 1980-02-31 or 31/02/1980.", "born [redacted] or [redacted]."},
        {"at 2024-01-05T10:00 and 1980/02/03", "at 2024-01-05T10:00 and 1980/02/03"},
        {"key " + run40 + " end", "key [redacted] end"},
        {"key " + run40 + "== end", "key [redacted]== end"},
        {"key " + run40 + "==x", "key [redacted]x"},
        {"key " + std::string(31, 'A') + " end", "key " + std::string(31, 'A') + " end"},
        {"n " + std::string(40, '7') + " end", "n [redacted] end"},
        {"p +" + run40, "p +[redacted]"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(redact_text(input), expected) << input;
}

TEST(RedactText, BacksOffIntoARunToFindAWordBoundary) {
    // The run ends in "+", which a boundary cannot follow before a blank; the match backs off to the last
    // alphanumeric-to-"+" step, leaving the rest of the run.
    const std::string run = std::string(35, 'a') + "++";
    EXPECT_EQ(redact_text("k " + run + " z"), "k [redacted]++ z");
}

TEST(RedactText, CapsTheLengthAtFiveHundredAndTwelveUtf16Units) {
    const std::string exact(512, '.');
    EXPECT_EQ(redact_text(exact), exact);

    const std::string over(513, '.');
    const std::string capped = redact_text(over);
    EXPECT_EQ(capped, std::string(512, '.') + "\u2026[truncated]");
    // 512 kept units, one for the ellipsis and 11 for "[truncated]" make 524.
    EXPECT_EQ(unicode::utf16_length(capped), 524u);

    std::string astral;
    for (int i = 0; i < 300; ++i)
        astral += "\xF0\x9F\x98\x80";
    // 300 emoji are 600 UTF-16 units but 300 code points; the expected text keeps them all and
    // still gains the marker.
    EXPECT_EQ(redact_text(astral), astral + "\u2026[truncated]");
}

}  // namespace
}  // namespace zorvi::integrations
