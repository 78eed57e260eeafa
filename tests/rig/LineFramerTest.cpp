#include "core/rig/LineFramer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varn {
namespace {

using Lines = std::vector<std::string>;

TEST(LineFramerTest, SplitsLinesAcrossFeeds)
{
    LineFramer framer;
    EXPECT_EQ(framer.feed(std::string_view("S 1 2 ")), Lines{});
    EXPECT_EQ(framer.feed(std::string_view("1 0 0\nA 3\r\nA")), (Lines{"S 1 2 1 0 0", "A 3"}));
    EXPECT_EQ(framer.feed(std::string_view(" 4\n")), (Lines{"A 4"}));
    EXPECT_EQ(framer.feed(std::string_view("\n\r\n\r\r\n")), (Lines{"\r"}));
    EXPECT_EQ(framer.feed(std::string_view("a\rb\n")), (Lines{"a\rb"}));
    EXPECT_TRUE(framer.buffer().empty());
}

TEST(LineFramerTest, LineLengthLimit)
{
    struct Case {
        std::size_t bodyBytes;
        std::string expected;
    };
    const std::string x1024(1024, 'x');
    const Case cases[] = {
        {1024, x1024},               // exactly the limit arrives whole
        {1025, ""},                  // the 1025th byte throws the line away with it
        {1030, std::string(5, 'x')}, // the rest is collected as a fresh line
    };
    for (const Case& c : cases) {
        LineFramer framer;
        const Lines lines = framer.feed(std::string(c.bodyBytes, 'x') + "\n");
        EXPECT_EQ(lines, c.expected.empty() ? Lines{} : Lines{c.expected}) << c.bodyBytes;
    }

    // A trailing carriage return counts toward the limit.
    LineFramer framer;
    EXPECT_EQ(framer.feed(std::string(1024, 'x') + "\r\n"), Lines{});
    // Overflow spread over several feeds behaves the same.
    for (int i = 0; i < 103; ++i) framer.feed(std::string(10, 'y'));
    EXPECT_EQ(framer.feed(std::string_view("\n")), (Lines{std::string(5, 'y')}));
}

TEST(LineFramerTest, InvalidUtf8BecomesReplacementCharacters)
{
    LineFramer framer;
    EXPECT_EQ(framer.feed(std::string_view("A \xFF" "1\n")), (Lines{"A \xEF\xBF\xBD" "1"}));
    // A truncated sequence is one replacement; a valid sequence passes unchanged.
    EXPECT_EQ(framer.feed(std::string_view("\xE2\x82x \xE2\x82\xAC\n")), (Lines{"\xEF\xBF\xBDx \xE2\x82\xAC"}));
    // Surrogates and overlongs are ill-formed byte by byte.
    EXPECT_EQ(framer.feed(std::string_view("\xED\xA0\x80|\xC0\xAF\n")),
              (Lines{"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD"}));
    framer.feed(std::string_view("partial"));
    framer.reset();
    EXPECT_EQ(framer.feed(std::string_view("A 1\n")), (Lines{"A 1"}));
}

}  // namespace
}  // namespace varn
