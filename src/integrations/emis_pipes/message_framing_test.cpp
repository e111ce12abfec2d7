/*
 * Runs a framer over byte strings cut at many places and checks that the same messages come out,
 * then checks what is left after a fault or an abandoned message. Both tests go through feed,
 * which appends one piece and takes out what is ready, so a framer keeps its unfinished bytes from
 * one feed to the next.
 */
#include "integrations/emis_pipes/message_framing.h"

#include <random>

#include <gtest/gtest.h>

namespace zorvi::emis_pipes {
namespace {

// Faults are collected like messages, so a size counts both.
std::vector<FramedMessage> feed(MessageFramer& framer, std::string_view bytes) {
    framer.append(bytes);
    std::vector<FramedMessage> out;
    FramedMessage message;
    while (framer.next(message))
        out.push_back(message);
    return out;
}

// Three messages full of false endings: ">" and "/>" inside quotes, and "</R>" in a comment and in
// CDATA. A byte-order mark and a no-break space lie between the first two.
const std::string stream =
    "<?xml version=\"1.0\" encoding=\"utf-16\"?>\n<R><A x=\"1>2\">one</A><!-- </R> --><![CDATA[</R>]]></R>"
    "\r\n\xEF\xBB\xBF \xC2\xA0<R2/><R3 a='/>'><B/><?pi ?></R3>";

TEST(MessageFraming, FindsEveryMessageHoweverTheBytesAreCut) {
    MessageFramer whole;
    const auto all = feed(whole, stream);
    ASSERT_EQ(all.size(), 3U);
    EXPECT_EQ(all[0].document["A"]["_"], "one");
    EXPECT_EQ(all[0].document["_"], "</R>");
    EXPECT_EQ(all[1].document["$ns"]["local"], "R2");
    EXPECT_EQ(all[2].text, "<R3 a='/>'><B/><?pi ?></R3>");
    EXPECT_EQ(whole.pending_bytes(), 0U);

    // Tries each cut into two pieces, those inside a multi-byte separator, a tag name or a
    // terminator included.
    for (std::size_t cut = 1; cut < stream.size(); ++cut) {
        MessageFramer framer;
        auto first = feed(framer, std::string_view(stream).substr(0, cut));
        const auto rest = feed(framer, std::string_view(stream).substr(cut));
        first.insert(first.end(), rest.begin(), rest.end());
        ASSERT_EQ(first.size(), 3U) << cut;
        EXPECT_EQ(json::write(first[2].document), json::write(all[2].document)) << cut;
    }

    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        MessageFramer framer;
        std::size_t count = 0;
        for (std::size_t at = 0; at < stream.size();) {
            const std::size_t piece = std::uniform_int_distribution<std::size_t>(1, 9)(random);
            // substr shortens the last piece when fewer bytes remain.
            count += feed(framer, std::string_view(stream).substr(at, piece)).size();
            at += piece;
        }
        EXPECT_EQ(count, 3U);
    }
}

TEST(MessageFraming, AFaultEmptiesTheBufferAndTheNextMessageIsRead) {
    MessageFramer framer;
    const auto out = feed(framer, "<a></b><ok/>");
    ASSERT_EQ(out.size(), 1U);
    EXPECT_TRUE(out[0].failed);
    EXPECT_EQ(out[0].error.rfind("Error: Unexpected close tag", 0), 0U);
    EXPECT_EQ(framer.pending_bytes(), 0U);
    // The scan stops after the "g", yet the whole buffer goes with the fault, so "<ok/>" has to be
    // sent again.
    const auto next = feed(framer, "garbage<ok/>");
    ASSERT_EQ(next.size(), 1U);
    EXPECT_TRUE(next[0].failed);
    const auto good = feed(framer, "<ok/>");
    ASSERT_EQ(good.size(), 1U);
    EXPECT_FALSE(good[0].failed);

    EXPECT_TRUE(feed(framer, "<open><x>").empty());
    EXPECT_EQ(framer.pending_bytes(), 9U);
    const FramedMessage dropped = framer.abandon();
    EXPECT_EQ(dropped.error.rfind("Error: Unclosed root tag", 0), 0U);
    EXPECT_EQ(framer.pending_bytes(), 0U);

    // What holds no element yet ends as every other fault does, at its end.
    EXPECT_TRUE(feed(framer, "<?xml version=\"1.0\"?>\n<!-- \xF0\x9F\x98\x80 -->").empty());
    EXPECT_EQ(framer.abandon().error, "Error: Unexpected end\nLine: 1\nColumn: 11\nChar: ");
}

}  // namespace
}  // namespace zorvi::emis_pipes
