// zevcam [--user U] [--password P] [--json] ADDRESS COMMAND [ARGS]; zevcam demo [ADDRESS]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zevcam/codes.h"
#include "zevcam/zevcam.h"

namespace {

void usage() {
    fprintf(stderr,
            "usage: zevcam [--user U] [--password P] [--json] ADDRESS COMMAND [ARGS]\n"
            "       zevcam demo [ADDRESS]   a tour against the built-in emulated camera\n"
            "credentials also come from ZEVCAM_USER and ZEVCAM_PASSWORD\n");
}

}  // namespace

int main(int argc, char **argv) {
    zevcam::Options opt;
    if (const char *u = getenv("ZEVCAM_USER")) opt.user = u;
    if (const char *p = getenv("ZEVCAM_PASSWORD")) opt.password = p;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--user" || a == "--password") && i + 1 < argc) {
            (a == "--user" ? opt.user : opt.password) = argv[++i];
        } else if (a == "--json") {
            opt.json = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            rest.push_back(a);
        }
    }
    if (!rest.empty() && rest[0] == "demo") {
        if (rest.size() > 1) opt.address = rest[1];
        return zevcam::run_demo(opt);
    }
    usage();
    return 2;
}
