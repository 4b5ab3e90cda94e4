// zevcam-bridge: the cameras of a YAML configuration on MQTT.
//   zevcam-bridge FILE                 runs until SIGTERM or SIGINT
//   zevcam-bridge --check-config FILE  checks the configuration and exits (0 good, 1 bad)
//   zevcam-bridge --log-config L FILE  logs as the log4cxx configuration L says (else: standard error)
#include <signal.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bridge/bridge.h"
#include "bridge/config.h"
#include "bridge/log.h"
#include "zev_camsdk.h"

namespace {

int usage() {
    fprintf(stderr, "usage: zevcam-bridge [--check-config] [--log-config FILE] CONFIG.yaml\n");
    return 2;
}

// --help, on standard output: also the source of the manual page.
void help() {
    printf(
        "Usage: zevcam-bridge [OPTIONS] CONFIG.yaml\n"
        "Connects the ZEV cameras of CONFIG.yaml, publishes their plate results, GPIO and RS485\n"
        "events on an MQTT broker, takes commands back, and keeps every event in a journal until\n"
        "the broker has acknowledged it. Runs until SIGTERM or SIGINT.\n"
        "\n"
        "Options:\n"
        "  --check-config      check CONFIG.yaml, name every bad key, and exit (0 good, 1 bad)\n"
        "  --log-config FILE   log as the log4cxx configuration FILE says; without it the bridge's\n"
        "                      lines (log.level, INFO by default) and the library's lines of WARN\n"
        "                      and above go to standard error, unless the working directory holds\n"
        "                      a log4cxx.properties\n"
        "  --version           print the version and exit\n"
        "  -h, --help          print this help and exit\n"
        "\n"
        "The configuration file is described in zevcam-bridge.yaml(5).\n");
}

}  // namespace

int main(int argc, char **argv) {
    // Signals are taken by this thread alone (sigwait): every thread started later inherits the
    // blocked mask, so no library or MQTT thread is interrupted by them. Blocked first of all, so
    // that a SIGTERM while the configuration is read still ends the bridge in order.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    bool check_only = false;
    std::string path, log_config;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--check-config") {
            check_only = true;
        } else if (a == "--log-config") {
            if (++i >= argc) return usage();
            log_config = argv[i];
        } else if (a == "--help" || a == "-h") {
            help();
            return 0;
        } else if (a == "--version") {
            printf("zevcam-bridge %s\n", ZEV_VERSION);
            return 0;
        } else if (!a.empty() && a[0] == '-') {
            return usage();
        } else if (path.empty()) {
            path = a;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();

    bridge::Config cfg;
    std::vector<std::string> errors;
    if (!bridge::load_config(path, &cfg, &errors)) {
        for (const auto &e : errors) fprintf(stderr, "%s: %s\n", path.c_str(), e.c_str());
        return 1;
    }
    if (check_only) {
        printf("%s: configuration good, %zu camera(s), broker %s:%d, prefix %s\n", path.c_str(), cfg.cameras.size(),
               cfg.broker.host.c_str(), cfg.broker.port, cfg.prefix.c_str());
        return 0;
    }

    signal(SIGPIPE, SIG_IGN);
    // A journal that reaches a file size limit makes its write fail (and the journal say so)
    // instead of killing the bridge.
    signal(SIGXFSZ, SIG_IGN);

    // A descriptor per camera: the soft limit goes up to the hard one, so that a fleet beyond
    // about a thousand cameras needs only the service's LimitNOFILE.
    struct rlimit rl;
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }

    if (log_config.empty()) bridge::log_to_stderr(cfg.log_level);
    ZEV_CAMSDK_Init();  // also loads log4cxx.properties from the current directory
    bridge::log_after_init();
    int status = 0;
    std::string log_err;
    if (!log_config.empty() && !bridge::log_config_file(log_config, &log_err)) {
        fprintf(stderr, "zevcam-bridge: %s\n", log_err.c_str());
        status = 1;
    } else {
        bridge::Bridge b(cfg);
        std::string err;
        if (!b.start(&err)) {
            bridge::log_fatal(err);
            status = 1;
        } else {
            for (;;) {
                int sig = 0;
                if (sigwait(&set, &sig) != 0) continue;
                if (sig == SIGHUP) {
                    bridge::log_info("SIGHUP ignored: restart the bridge to read a changed configuration");
                    continue;
                }
                bridge::log_info(std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
                break;
            }
            b.stop();
        }
    }
    ZEV_CAMSDK_Fini();
    return status;
}
