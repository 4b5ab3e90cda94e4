// A gate rule at run time: the allow-list in its normalised form, with the list file re-read when
// it changes, so that an operator edits one file and every lane using the rule follows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bridge/config.h"

namespace bridge {

class GateRule {
  public:
    explicit GateRule(std::shared_ptr<GateRuleConfig> cfg);
    const GateRuleConfig &config() const { return *cfg_; }
    // Whether the plate is on the list (the file is checked for changes at most once a second).
    bool allows(const std::string &plate);

  private:
    void reload_locked(bool force);

    std::shared_ptr<GateRuleConfig> cfg_;
    std::mutex mu_;  // guards the list and the file's state
    std::set<std::string> inline_, from_file_;
    time_t mtime_ = 0;
    long mtime_ns_ = 0;
    off_t size_ = -1;
    std::chrono::steady_clock::time_point checked_{};
};

}  // namespace bridge
