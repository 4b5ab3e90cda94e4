// zevcam: the command-line client.
#pragma once

#include <string>
#include <vector>

namespace zevcam {

struct Options {
    std::string user;
    std::string password;
    bool json = false;
    std::string address;
    std::string command;
    std::vector<std::string> args;
};

int run_demo(const Options &opt);

}  // namespace zevcam
