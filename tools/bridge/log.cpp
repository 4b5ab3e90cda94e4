#include "bridge/log.h"

#include <log4cxx/appenderskeleton.h>
#include <log4cxx/file.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/loggingevent.h>
#include <unistd.h>

#include <cstdio>

static_assert(LOG4CXX_LOGCHAR_IS_UTF8, "log texts are handed to log4cxx as UTF-8");
#include <mutex>

namespace bridge {

namespace {

const char kStderrName[] = "zevcam-bridge-stderr";

log4cxx::LoggerPtr logger() {
    // Looked up on every line: the library reloads the configuration at Init, which may replace
    // the hierarchy's loggers.
    return log4cxx::Logger::getLogger("zevcam.bridge");
}

// log4cxx's console appender converts each line to the locale's character set, and under the C
// locale of a service every Chinese text of the library came out as "???": this one writes the
// layout's UTF-8 bytes as they are, one write per line.
class Utf8StderrAppender : public log4cxx::AppenderSkeleton {
  public:
    Utf8StderrAppender() {
        setName(kStderrName);
        setLayout(std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%-5p %c - %m%n")));
    }
    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &pool) override {
        log4cxx::LogString line;
        getLayout()->format(line, event, pool);
        std::lock_guard<std::mutex> lk(mu_);
        const char *p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t n = ::write(STDERR_FILENO, p, left);
            if (n <= 0) break;  // a closed or full standard error loses the line, never the bridge
            p += n;
            left -= static_cast<size_t>(n);
        }
    }
    void close() override {}
    bool requiresLayout() const override { return true; }

  private:
    std::mutex mu_;  // keeps lines of different threads whole
};

log4cxx::LevelPtr level_of(LogLevel l) {
    switch (l) {
        case LogLevel::debug: return log4cxx::Level::getDebug();
        case LogLevel::warn: return log4cxx::Level::getWarn();
        case LogLevel::error: return log4cxx::Level::getError();
        default: return log4cxx::Level::getInfo();
    }
}

bool to_stderr() {
    return log4cxx::Logger::getRootLogger()->getAppender(kStderrName) != nullptr;
}

}  // namespace

void log_to_stderr(LogLevel level) {
    auto root = log4cxx::Logger::getRootLogger();
    if (root->getAppender(kStderrName) == nullptr) root->addAppender(std::make_shared<Utf8StderrAppender>());
    // The library logs on the root logger: WARN and above (or the bridge's own level when that is
    // higher); the bridge's logger has its own level.
    root->setLevel(level == LogLevel::error ? log4cxx::Level::getError() : log4cxx::Level::getWarn());
    logger()->setLevel(level_of(level));
}

void log_after_init() {
    if (!to_stderr()) logger()->setLevel(log4cxx::LevelPtr());
}

bool log_config_file(const std::string &path, std::string *err) {
    if (access(path.c_str(), R_OK) != 0) {
        *err = "cannot read the log configuration " + path;
        return false;
    }
    log4cxx::LogManager::resetConfiguration();
    log4cxx::PropertyConfigurator::configure(log4cxx::File(path));
    return true;
}

namespace {

// The texts are UTF-8, log4cxx's own character type here: handed over as they are. (Its macros
// take a narrow text as the locale's, and the C locale of a service made every Chinese camera
// name "???".)
void log_at(const log4cxx::LevelPtr &level, const std::string &text) {
    try {
        log4cxx::LoggerPtr l = logger();
        if (l->isEnabledFor(level)) l->forcedLogLS(level, log4cxx::LogString(text), LOG4CXX_LOCATION);
    } catch (...) {
        // Logging never changes the outcome of what logs.
    }
}

}  // namespace

void log_debug(const std::string &text) { log_at(log4cxx::Level::getDebug(), text); }
void log_info(const std::string &text) { log_at(log4cxx::Level::getInfo(), text); }
void log_warn(const std::string &text) { log_at(log4cxx::Level::getWarn(), text); }
void log_error(const std::string &text) { log_at(log4cxx::Level::getError(), text); }
void log_fatal(const std::string &text) {
    log_error(text);
    if (!to_stderr()) fprintf(stderr, "zevcam-bridge: %s\n", text.c_str());
}

}  // namespace bridge
