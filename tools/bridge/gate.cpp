/*
 * Decides whether a plate may pass under one gate rule. The constructor fills the inline set from
 * the configuration once and forces a first read of the list file; later, allows() triggers a
 * throttled re-read and then looks in both sets. Plates go through normalise_plate() on the way in
 * and on lookup, so the two sides compare in the same form.
 */
#include "bridge/gate.h"

#include <sys/stat.h>

#include <fstream>

#include "bridge/log.h"
#include "bridge/messages.h"

namespace bridge {

GateRule::GateRule(std::shared_ptr<GateRuleConfig> cfg) : cfg_(std::move(cfg)) {
    for (const auto &p : cfg_->allow) {
        std::string n = normalise_plate(p);
        if (!n.empty()) inline_.insert(n);
    }
    std::lock_guard<std::mutex> lk(mu_);
    reload_locked(true);
}

void GateRule::reload_locked(bool force) {
    if (cfg_->allow_file.empty()) return;
    auto now = std::chrono::steady_clock::now();
    // The forced first read skips this throttle, since checked_ holds no real time yet.
    if (!force && now - checked_ < std::chrono::seconds(1)) return;
    checked_ = now;
    struct stat st;
    if (stat(cfg_->allow_file.c_str(), &st) != 0) {
        // A file that went away keeps the last list: a lane should not lock out every car
        // because an editor replaced the file in two steps.
        if (force) log_warn("gate rule: cannot read " + cfg_->allow_file);
        return;
    }
    // The stamp was taken before the file is read, so an edit made during the read shows up as a
    // change at the next check.
    if (!force && st.st_mtim.tv_sec == mtime_ && st.st_mtim.tv_nsec == mtime_ns_ && st.st_size == size_) return;
    std::ifstream f(cfg_->allow_file);
    if (!f) return;
    std::set<std::string> list;
    std::string line;
    while (std::getline(f, line)) {
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.erase(hash);
        std::string n = normalise_plate(line);
        if (!n.empty()) list.insert(n);
    }
    // Swapped in whole, so plates deleted from the file stop matching.
    from_file_.swap(list);
    mtime_ = st.st_mtim.tv_sec;
    mtime_ns_ = st.st_mtim.tv_nsec;
    size_ = st.st_size;
    log_info("gate rule " + (cfg_->name.empty() ? std::string("(camera's own)") : cfg_->name) + ": " +
             std::to_string(from_file_.size()) + " plate(s) from " + cfg_->allow_file);
}

bool GateRule::allows(const std::string &plate) {
    std::string n = normalise_plate(plate);
    if (n.empty()) return false;
    std::lock_guard<std::mutex> lk(mu_);
    reload_locked(false);
    return inline_.count(n) > 0 || from_file_.count(n) > 0;
}

}  // namespace bridge
