/*
 * Checks that encoding then decoding gives back the same start, that damaged bytes are refused,
 * and that starts beyond either limit are not encoded.
 */
#include "window_shell/instance_message.h"

#include <gtest/gtest.h>

namespace zorvi::window_shell {
namespace {

// Covers an empty argument, an embedded null byte and a non-ASCII character, which a
// null-terminated or text-based format would lose.
TEST(InstanceMessage, RoundTripsArgumentsAndFolderExactly) {
    const SecondStart start{
        {"/opt/zorvi/Zorvi.exe", "zorvi://a/x/y?z=1", "", std::string("nul\0byte", 8), "é"}, "/home/user"};
    auto encoded = encode_second_start(start);
    ASSERT_TRUE(encoded) << encoded.error();
    auto decoded = decode_second_start(*encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->arguments, start.arguments);
    EXPECT_EQ(decoded->working_folder, start.working_folder);
}

TEST(InstanceMessage, RefusesDamagedMessages) {
    const std::string good = *encode_second_start(SecondStart{{"a", "bc"}, "d"});
    std::vector<std::string> bad = {
        "",
        "ZSI2" + good.substr(4),                                                  // other magic
        good.substr(0, good.size() - 1),                                          // truncated
        good + "x",                                                               // trailing byte
        good.substr(0, 4) + std::string("\xff\xff\xff\xff", 4) + good.substr(8),  // absurd count
    };
    std::string long_length = good;
    // Bytes 0 to 3 are the magic and 4 to 7 the count, so byte 8 is the low byte of the folder's
    // length: it now claims 127 bytes where 12 follow.
    long_length[8] = '\x7f';  // the folder claims more bytes than follow
    bad.push_back(long_length);
    for (const auto& message : bad) {
        EXPECT_FALSE(decode_second_start(message)) << message.size();
    }
}

TEST(InstanceMessage, RefusesStartsBeyondTheLimits) {
    SecondStart many;
    many.arguments.assign(max_instance_arguments + 1, "x");
    EXPECT_FALSE(encode_second_start(many));
    SecondStart big;
    // Exactly at the limit, so it passes the check on a single argument and fails on the total
    // with its headers.
    big.arguments.push_back(std::string(max_instance_message, 'x'));
    EXPECT_FALSE(encode_second_start(big));
}

}  // namespace
}  // namespace zorvi::window_shell
