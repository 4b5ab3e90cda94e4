// Test main: refuses to run when two tests would share a loopback address.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <map>

#include "support/testing.h"

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Maps each address to the first test that got it, so that the message can name both tests.
    std::map<std::string, std::string> seen;
    auto *unit = ::testing::UnitTest::GetInstance();
    // The total counts include tests that a filter or a DISABLED_ prefix leaves out, so a clash is
    // found whichever tests are selected.
    for (int i = 0; i < unit->total_test_suite_count(); ++i) {
        const auto *suite = unit->GetTestSuite(i);
        for (int j = 0; j < suite->total_test_count(); ++j) {
            std::string name = std::string(suite->name()) + "." + suite->GetTestInfo(j)->name();
            std::string addr = camtest::address_for(name);
            auto it = seen.find(addr);
            if (it != seen.end()) {
                fprintf(stderr, "tests %s and %s share the address %s: rename one\n", it->second.c_str(),
                        name.c_str(), addr.c_str());
                // Ends before any test has run.
                return 2;
            }
            seen[addr] = name;
        }
    }
    return RUN_ALL_TESTS();
}
