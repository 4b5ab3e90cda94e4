#include "bridge/log.h"

#include <log4cxx/logger.h>

#include <cstdio>

namespace bridge {

namespace {

log4cxx::LoggerPtr logger() {
    // Looked up on every line: the library reloads the configuration at Init, which may replace
    // the hierarchy's loggers.
    return log4cxx::Logger::getLogger("zevcam.bridge");
}

}  // namespace

void log_debug(const std::string &text) { LOG4CXX_DEBUG(logger(), text); }
void log_info(const std::string &text) { LOG4CXX_INFO(logger(), text); }
void log_warn(const std::string &text) { LOG4CXX_WARN(logger(), text); }
void log_error(const std::string &text) { LOG4CXX_ERROR(logger(), text); }
void log_fatal(const std::string &text) {
    LOG4CXX_ERROR(logger(), text);
    fprintf(stderr, "zevcam-bridge: %s\n", text.c_str());
}

}  // namespace bridge
