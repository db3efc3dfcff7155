// The version texts of symlib: libpq's version numbers and the JSON object.
#include "host/app/Version.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

// From 100000 up the text has two parts, number / 10000 and the rest, so 150005 gives 15.5. Below
// that it has three, so 90624 gives 9.6.24. Zero and negative numbers give an empty text.
TEST(Version, LibpqNumbersReadAsTheirReleaseNames) {
    const struct {
        int number;
        const char* text;
    } cases[] = {
        {150005, "15.5"}, {100000, "10.0"}, {170012, "17.12"}, {90624, "9.6.24"},
        {80400, "8.4.0"}, {0, ""},          {-1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(symlib::LibpqVersionText(c.number), c.text) << c.number;
}

TEST(Version, JsonHoldsEveryFieldAndNullForAMissingQt) {
    // The exact text also fixes the order of the keys, and that a missing qt stays as null instead
    // of being dropped.
    symlib::VersionInfo info{"38.0.0", "unknown", std::nullopt, "3.40.1", "15.5", "72.1"};
    EXPECT_EQ(symlib::VersionJson(info),
              R"({"version":"38.0.0","commit":"unknown","qt":null,"sqlite":"3.40.1",)"
              R"("libpq":"15.5","icu":"72.1"})");
    info.qt = "6.4.2";
    EXPECT_EQ(nlohmann::json::parse(symlib::VersionJson(info))["qt"], "6.4.2");
}

TEST(Version, LineNamesTheProgramAndTheRunningVersion) {
    EXPECT_EQ(symlib::VersionLine(), "symlib " + symlib::CurrentVersionInfo().version);
}

}  // namespace
