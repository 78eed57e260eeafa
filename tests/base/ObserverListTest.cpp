/*
 * Exercises an observer list whose callbacks change the list while it is being notified. Each call
 * is logged as a letter and a value, so one log shows who ran, in which order and in which round.
 */
#include "core/base/ObserverList.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varn {
namespace {

TEST(ObserverList, CallsInOrderAndToleratesChangesDuringARound)
{
    ObserverList<int> list;
    std::vector<std::pair<char, int>> calls;
    std::optional<ObserverList<int>::Id> second;
    std::optional<ObserverList<int>::Id> added;

    // Captures second and added by reference, since both are filled in only after this lambda is
    // built.
    const auto first = list.add([&](int v) {
        calls.emplace_back('a', v);
        // Removing a later observer and adding a new one in the middle of a round.
        if (v == 1) {
            list.remove(*second);
            added = list.add([&](int w) { calls.emplace_back('c', w); });
        }
    });
    second = list.add([&](int v) { calls.emplace_back('b', v); });

    list.notify(1);
    // b is skipped although its turn had not come yet, and c has to wait for the next round.
    const std::vector<std::pair<char, int>> afterFirst = {{'a', 1}};
    EXPECT_EQ(calls, afterFirst);

    list.notify(2);
    const std::vector<std::pair<char, int>> afterSecond = {{'a', 1}, {'a', 2}, {'c', 2}};
    EXPECT_EQ(calls, afterSecond);

    list.remove(first);
    list.remove(*added);
    EXPECT_TRUE(list.empty());
    list.notify(3);
    EXPECT_EQ(calls, afterSecond);
}

}  // namespace
}  // namespace varn
