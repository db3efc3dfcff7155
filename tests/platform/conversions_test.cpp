// Number and text conversions that behave as the automation runtime's do.
#include "Conversions.h"

#include <gtest/gtest.h>

#include "Failure.h"

namespace {

// Returns 0 when nothing is thrown, so a missing failure shows up as a mismatch with the expected
// number. The parameter is a plain function pointer: lambdas passed here cannot capture.
int32_t FailureNumberOf(void (*call)()) {
    try {
        call();
    } catch (const Failure& f) {
        return f.number();
    }
    return 0;
}

TEST(Conversions, RoundHalfToEvenAndOverflow) {
    struct Case {
        double in;
        int32_t out;
    } cases[] = {{0.5, 0},   {1.5, 2},       {2.5, 2},
                 {-2.5, -2}, {2500.5, 2500}, {2147483647.4, 2147483647}};
    // Ties go to the even neighbour: 1.5 and 2.5 both give 2, and 2500.5 gives 2500.
    for (const auto& c : cases) EXPECT_EQ(Conversions::ToLong(c.in), c.out) << c.in;
    EXPECT_EQ(Conversions::ToInteger(32766.5), 32766);
    // The range is checked after rounding: 2147483647.4 still rounds down to the largest value,
    // but this tie goes up to 2147483648, one too many.
    EXPECT_EQ(FailureNumberOf([] { Conversions::ToLong(2147483647.5); }), FailureNumber::Overflow);
    EXPECT_EQ(FailureNumberOf([] { Conversions::ToInteger(35000); }), FailureNumber::Overflow);
}

TEST(Conversions, TextToBoolAndLong) {
    EXPECT_TRUE(Conversions::TextToBool(" tRuE "));
    EXPECT_FALSE(Conversions::TextToBool("FALSE"));
    EXPECT_FALSE(Conversions::TextToBool("0"));
    EXPECT_TRUE(Conversions::TextToBool("-1.5"));
    EXPECT_EQ(FailureNumberOf([] { Conversions::TextToBool("yes"); }), FailureNumber::TypeMismatch);
    // Empty text is a type mismatch, not False.
    EXPECT_EQ(FailureNumberOf([] { Conversions::TextToBool(""); }), FailureNumber::TypeMismatch);
    EXPECT_EQ(Conversions::TextToLong(" 1e4 "), 10000);
    EXPECT_EQ(FailureNumberOf([] { Conversions::TextToLong("0x10"); }),
              FailureNumber::TypeMismatch);
    // Well-formed but too large, hence Overflow; "0x10" is not read as a number at all.
    EXPECT_EQ(FailureNumberOf([] { Conversions::TextToLong("9e99"); }), FailureNumber::Overflow);
}

TEST(Conversions, SplitKeepsOrDropsEmptyParts) {
    using Parts = std::vector<std::string>;
    struct Case {
        const char* text;
        Parts kept, dropped;
    } cases[] = {
        {"", {""}, {}},
        {"A", {"A"}, {"A"}},
        {"A;", {"A", ""}, {"A"}},
        {";B;;C", {"", "B", "", "C"}, {"B", "C"}},
        {" A ; B", {" A ", " B"}, {" A ", " B"}},
    };
    // Three separators in ";B;;C" make four parts when empty ones are kept, two when dropped.
    // Blanks are never trimmed.
    for (const auto& c : cases) {
        EXPECT_EQ(Conversions::Split(c.text, ';', true), c.kept) << c.text;
        EXPECT_EQ(Conversions::Split(c.text, ';', false), c.dropped) << c.text;
    }
}

}  // namespace
