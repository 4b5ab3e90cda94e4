// Host names of cameras and brokers, resolved to IPv4 at each connection attempt: the library
// takes IPv4 text only, and a camera that gets a new address is found again.
#pragma once

#include <functional>
#include <string>

namespace bridge {

// An IPv4 text is returned as it is; a name is looked up (IPv4 only). false with err (the
// resolver's words) when it does not resolve.
bool resolve_ipv4(const std::string &host, std::string *ip, std::string *err);
bool is_ipv4_text(const std::string &host);

// Replaces the system's resolver for the whole process (null: the system's again), so that the
// bridge's tests give names of their own without touching any resolver outside.
using ResolverFn = std::function<bool(const std::string &name, std::string *ip, std::string *err)>;
void set_resolver(ResolverFn fn);

// Logs a name's lookup on changes only: what it resolved to when that is new, that it does not
// resolve when it last did (or never did). One per camera or broker connection.
class ResolveLog {
  public:
    explicit ResolveLog(std::string who) : who_(std::move(who)) {}
    // Resolves host; false when it does not resolve (the line is logged).
    bool resolve(const std::string &host, std::string *ip);

  private:
    std::string who_, last_;  // last_: the address last logged, "!" after a failure
};

}  // namespace bridge
