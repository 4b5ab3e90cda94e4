/*
 * Turns a host into IPv4 text for one connection attempt. Text that already is an address passes
 * straight through; anything else goes to the installed resolver or, when none is set, to
 * getaddrinfo. The answer is then checked as IPv4 text before the caller sees success. ResolveLog
 * adds a memory of the last outcome.
 */
#include "bridge/resolve.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <mutex>

#include "bridge/log.h"

namespace bridge {

namespace {

std::mutex g_mu;  // guards g_resolver
ResolverFn g_resolver;

bool system_resolve(const std::string &name, std::string *ip, std::string *err) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    int rc = getaddrinfo(name.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
        *err = rc == EAI_SYSTEM ? "system error" : gai_strerror(rc);
        if (res) freeaddrinfo(res);
        return false;
    }
    char text[INET_ADDRSTRLEN] = "";
    // The first result is used; the hints restrict the list to AF_INET, which makes the cast
    // valid.
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(res->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(res);
    *ip = text;
    return true;
}

}  // namespace

bool is_ipv4_text(const std::string &host) {
    in_addr a;
    return inet_pton(AF_INET, host.c_str(), &a) == 1;
}

void set_resolver(ResolverFn fn) {
    std::lock_guard<std::mutex> lk(g_mu);
    g_resolver = std::move(fn);
}

bool resolve_ipv4(const std::string &host, std::string *ip, std::string *err) {
    if (is_ipv4_text(host)) {
        *ip = host;
        return true;
    }
    ResolverFn fn;
    {
        // Copied out so that g_mu is not held during a lookup, which can block.
        std::lock_guard<std::mutex> lk(g_mu);
        fn = g_resolver;
    }
    bool ok = fn ? fn(host, ip, err) : system_resolve(host, ip, err);
    // What the library takes: a complete IPv4 text.
    if (ok && !is_ipv4_text(*ip)) {
        *err = "not an IPv4 address: " + *ip;
        return false;
    }
    return ok;
}

bool ResolveLog::resolve(const std::string &host, std::string *ip) {
    std::string err;
    if (!resolve_ipv4(host, ip, &err)) {
        if (last_ != "!")
            log_error(who_ + ": the name " + host + " does not resolve to an IPv4 address (" + err +
                      "); trying again");
        // Equal to no IPv4 text, so the next name that resolves is logged even if its address did
        // not change.
        last_ = "!";
        return false;
    }
    if (!is_ipv4_text(host) && *ip != last_) log_info(who_ + ": " + host + " resolves to " + *ip);
    last_ = *ip;
    return true;
}

}  // namespace bridge
