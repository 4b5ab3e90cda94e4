// Test main: hands every test its own loopback address before any test runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/testing.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> names;
    auto *unit = ::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto *suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j)
            names.push_back(std::string(suite->name()) + "." + suite->GetTestInfo(j)->name());
    }
    camtest::assign_addresses(names);
    return RUN_ALL_TESTS();
}
