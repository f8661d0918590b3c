// The kept compiled profiles: reused while the bytes are the same, made anew on any edit,
// the least recently used forgotten first, a failed start never kept.
#include "serve/compiled_profiles.h"

#include <gtest/gtest.h>

#include <string>

namespace pelorin {
namespace {

// A compile that names its setup by the bytes it was made from, and counts its calls.
struct Counting {
    int calls = 0;
    CompiledProfiles::Compile from(const std::string& bytes, bool ok = true) {
        return [this, bytes, ok](Setup* setup) {
            ++calls;
            setup->profile_name = bytes;
            return ok;
        };
    }
};

TEST(CompiledProfiles, ReusedWhileTheBytesAreTheSameAndMadeAnewOnAnyEdit) {
    CompiledProfiles kept(4);
    Counting compile;
    const auto first = kept.get("Boiler.prf\nMerkers\nprtg", "* MW10: A\n", compile.from("a"));
    const auto again = kept.get("Boiler.prf\nMerkers\nprtg", "* MW10: A\n", compile.from("b"));
    EXPECT_EQ(first, again);
    EXPECT_EQ(compile.calls, 1);
    // The same size, one byte changed: a new start.
    const auto edited = kept.get("Boiler.prf\nMerkers\nprtg", "* MW10: B\n", compile.from("c"));
    EXPECT_NE(edited, first);
    EXPECT_EQ(edited->profile_name, "c");
    // Another kind of the same profile and request is its own.
    const auto other =
        kept.get("Boiler.prf\nMerkers\nprometheus", "* MW10: B\n", compile.from("d"));
    EXPECT_EQ(other->profile_name, "d");
    EXPECT_EQ(kept.hits(), 1U);
    EXPECT_EQ(kept.compiles(), 3U);
    EXPECT_EQ(kept.size(), 2U);
}

TEST(CompiledProfiles, TheLeastRecentlyUsedGoesFirstAndAFailureIsNotKept) {
    CompiledProfiles kept(2);
    Counting compile;
    kept.get("a", "1", compile.from("a"));
    kept.get("b", "1", compile.from("b"));
    kept.get("a", "1", compile.from("a2"));  // a is the most recent now
    kept.get("c", "1", compile.from("c"));   // b goes
    EXPECT_EQ(kept.size(), 2U);
    EXPECT_EQ(kept.get("a", "1", compile.from("a3"))->profile_name, "a");
    EXPECT_EQ(kept.get("b", "1", compile.from("b2"))->profile_name, "b2");
    EXPECT_EQ(compile.calls, 4);

    EXPECT_EQ(kept.get("d", "1", compile.from("d", false)), nullptr);
    EXPECT_EQ(kept.get("d", "1", compile.from("d2"))->profile_name, "d2");
}

}  // namespace
}  // namespace pelorin
