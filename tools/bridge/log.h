// The bridge's log lines: log4cxx, under a logger of the bridge's own ("zevcam.bridge").
#pragma once

#include <string>

#include "bridge/config.h"

namespace bridge {

// Before the library's Init: the bridge's lines at `level` and the library's at WARN and above go
// to standard error as UTF-8 (a service's journal takes them), whatever the locale. A
// log4cxx.properties in the working directory, which the library loads at Init, replaces that.
void log_to_stderr(LogLevel level);
// After Init: when a log4cxx.properties of the working directory took over, the bridge's logger
// follows it too.
void log_after_init();
// After Init: a log4cxx configuration file named on the command line replaces any other.
bool log_config_file(const std::string &path, std::string *err);

void log_debug(const std::string &text);
void log_info(const std::string &text);
void log_warn(const std::string &text);
void log_error(const std::string &text);
// Also to standard error when the log lines go elsewhere, for the lines a person starting the
// bridge must see.
void log_fatal(const std::string &text);

}  // namespace bridge
