// A benchmark's own network namespace, where some loopback cameras can be put behind a rule that
// drops every packet to and from them: their connection attempts then go unanswered, as behind a
// firewall that drops everything, while nothing can leave the machine.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/private_net.h"

namespace bench {

class PrivateNet {
  public:
    // Enters a fresh network namespace (needs root), switches its loopback up and checks that
    // loopback is all there is, so that no packet can go anywhere else. Then makes the table with
    // the drop rule, empty. Call before any thread is started; false, with a message, otherwise.
    bool enter() {
        if (unshare(CLONE_NEWNET) != 0) {
            fprintf(stderr, "cannot enter a network namespace of its own (needs root): %s\n", strerror(errno));
            return false;
        }
        if (!camtest::set_loopback(true) || !camtest::only_loopback()) {
            fprintf(stderr, "the private network namespace has more than its loopback: nothing is sent\n");
            return false;
        }
        return nft(
            "table ip zevbench {\n"
            " set cut { type ipv4_addr; }\n"
            " chain in { type filter hook input priority 0; policy accept;\n"
            "  ip daddr @cut drop\n"
            "  ip saddr @cut drop\n"
            " }\n"
            "}\n");
    }
    // Puts the addresses behind the drop rule, in one nft run.
    bool cut(const std::vector<std::string> &addresses) {
        if (addresses.empty()) return true;
        std::string list;
        for (const std::string &a : addresses) list += (list.empty() ? "" : ", ") + a;
        return nft("add element ip zevbench cut { " + list + " }\n");
    }

  private:
    // Runs `nft -f -` with the rules on its standard input, never through a shell. The arguments are
    // made before the fork: the child of a process with threads must not allocate before exec.
    static bool nft(const std::string &rules) {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return false;
        char arg0[] = "nft", arg1[] = "-f", arg2[] = "-";
        char *argv[] = {arg0, arg1, arg2, nullptr};
        pid_t pid = fork();
        if (pid < 0) {
            ::close(p[0]);
            ::close(p[1]);
            return false;
        }
        if (pid == 0) {
            dup2(p[0], 0);
            execvp(argv[0], argv);
            _exit(127);
        }
        ::close(p[0]);
        bool written = ::write(p[1], rules.data(), rules.size()) == static_cast<ssize_t>(rules.size());
        ::close(p[1]);
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        bool ok = written && WIFEXITED(st) && WEXITSTATUS(st) == 0;
        if (!ok) fprintf(stderr, "nft refused: %s", rules.c_str());
        return ok;
    }
};

}  // namespace bench
