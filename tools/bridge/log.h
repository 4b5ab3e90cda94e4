// The bridge's log lines: log4cxx, on the configuration the library loads at Init, under a logger
// of the bridge's own.
#pragma once

#include <string>

namespace bridge {

void log_debug(const std::string &text);
void log_info(const std::string &text);
void log_warn(const std::string &text);
void log_error(const std::string &text);
// Also to standard error, for the lines a person starting the bridge must see (before the
// logging configuration is loaded, or when it logs nowhere).
void log_fatal(const std::string &text);

}  // namespace bridge
