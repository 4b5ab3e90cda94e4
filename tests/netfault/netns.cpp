// Commands run from this process (ip, nft, nsenter), and the check that this namespace has no way out.
#include "netfault/netfault.h"

#include <net/if.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace netfault {

// Commands run from this process (ip, nft, nsenter), never through a shell.

bool run_cmd(const std::vector<std::string> &argv, bool quiet_fail) {
    // The argument array is made before the fork: this process has many threads, and a child that
    // allocates before exec can wait for ever on an allocator lock another thread held at the fork.
    std::vector<char *> a;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        execvp(a[0], a.data());
        _exit(127);
    }
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    if (!ok && !quiet_fail) {
        std::string line;
        for (const std::string &s : argv) line += s + " ";
        fprintf(stderr, "netfault: command failed: %s\n", line.c_str());
    }
    return ok;
}

// Scratch files go where run.sh says (a directory it removes at its exit), else into /tmp.
std::string scratch(const char *name) {
    const char *dir = getenv("NETFAULT_TMP");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + name + "-XXXXXX";
}

bool run_batch(const std::vector<std::string> &prefix, const std::string &text) {
    std::string tmpl = scratch("netfault-batch");
    std::vector<char> path(tmpl.begin(), tmpl.end());
    path.push_back('\0');
    int fd = mkstemp(path.data());
    if (fd < 0) return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    std::vector<std::string> argv = prefix;
    argv.push_back(path.data());
    ok = ok && run_cmd(argv);
    unlink(path.data());
    return ok;
}

// This namespace must have no way out: interfaces only loopback and the ones made here, routes
// only on those.
bool isolated(const std::set<std::string> &ours, std::string *why) {
    struct if_nameindex *ifs = if_nameindex();
    if (ifs == nullptr) {
        *why = "cannot list interfaces";
        return false;
    }
    bool ok = true;
    for (struct if_nameindex *i = ifs; i->if_index != 0; ++i) {
        std::string name = i->if_name;
        if (name != "lo" && ours.count(name) == 0) {
            *why = "interface " + name + " was not made here";
            ok = false;
        }
    }
    if_freenameindex(ifs);
    if (!ok) return false;
    auto check_routes = [&](const char *file, int iface_field) {
        std::ifstream in(file);
        std::string line;
        bool header = std::string(file) == "/proc/net/route";
        while (std::getline(in, line)) {
            if (header) {
                header = false;
                continue;
            }
            std::istringstream ls(line);
            std::vector<std::string> f;
            std::string w;
            while (ls >> w) f.push_back(w);
            if (f.empty()) continue;
            std::string dev = iface_field >= 0 ? f[static_cast<size_t>(iface_field)] : f.back();
            if (dev != "lo" && ours.count(dev) == 0) {
                *why = std::string("a route in ") + file + " leads through " + dev;
                return false;
            }
        }
        return true;
    };
    return check_routes("/proc/net/route", 0) && check_routes("/proc/net/ipv6_route", -1);
}

}  // namespace netfault
