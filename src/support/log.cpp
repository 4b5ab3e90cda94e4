#include "support/log.h"

#include <log4cxx/file.h>
#include <log4cxx/log4cxx.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/loggingevent.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "platform/platform.h"

static_assert(LOG4CXX_LOGCHAR_IS_UTF8, "log texts are handed to log4cxx as UTF-8");

namespace zev {

namespace {

const char kConfigFile[] = "log4cxx.properties";

// The root logger, looked up once and again whenever the configuration is loaded. Looking it up
// takes the hierarchy's mutex: with a thousand connections handling their heartbeats at the same
// moment, every log call, even a disabled one, queued on that mutex. The holder is never destroyed,
// so that a line logged while the process's statics are torn down still finds its logger.
std::atomic<log4cxx::Logger *> g_root{nullptr};

log4cxx::Logger *refresh_root() {
    static std::mutex *mu = new std::mutex;
    static log4cxx::LoggerPtr *held = new log4cxx::LoggerPtr;
    std::lock_guard<std::mutex> lk(*mu);
    *held = log4cxx::Logger::getRootLogger();
    g_root.store(held->get(), std::memory_order_release);
    return held->get();
}

log4cxx::Logger *root_logger() {
    log4cxx::Logger *r = g_root.load(std::memory_order_acquire);
    return r != nullptr ? r : refresh_root();
}

// The five levels, held for good: log4cxx makes them on first use and lets them go with the
// process's statics, while a camera's thread may still be logging.
struct Levels {
    log4cxx::LevelPtr debug = log4cxx::Level::getDebug(), info = log4cxx::Level::getInfo(),
                      warn = log4cxx::Level::getWarn(), error = log4cxx::Level::getError(),
                      fatal = log4cxx::Level::getFatal();
};
const Levels &levels() {
    static const Levels *l = new Levels;
    return *l;
}

}  // namespace

void CLog::Logf(int level, const char *format, ...) {
    try {
        log4cxx::Logger *root = root_logger();
        if (root == nullptr) return;
        log4cxx::LevelPtr lv;
        switch (level) {
            case kDebug:
                if (!root->isDebugEnabled()) return;
                lv = levels().debug;
                break;
            case kWarn:
                if (!root->isWarnEnabled()) return;
                lv = levels().warn;
                break;
            case kError:
                if (!root->isErrorEnabled()) return;
                lv = levels().error;
                break;
            case kFatal:
                if (!root->isFatalEnabled()) return;
                lv = levels().fatal;
                break;
            default:
                if (!root->isInfoEnabled()) return;
                lv = levels().info;
                break;
        }
        // The level is tested before the text is formatted: a disabled line then costs the test alone,
        // where formatting it first cost about 200 ns, and the receive path has a DEBUG line for every
        // frame of a report (about 700 for one of 1 MB).
        char text[8192];
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(text, sizeof text, format, ap);
        va_end(ap);
        if (n < 0) return;
        // The library's texts are UTF-8, which is log4cxx's own character type here: handing them over
        // as they are keeps them intact whatever the host's locale (a narrow insertion would be
        // decoded with the locale's character set, and the C locale turns every Chinese text into
        // question marks).
        root->forcedLogLS(lv, log4cxx::LogString(text, static_cast<size_t>(n) < sizeof text ? n : sizeof text - 1),
                          LOG4CXX_LOCATION);
    } catch (...) {
        // Logging never changes the outcome of what logs.
    }
}

void CLog::Configure() {
    try {
        // Without the file log4cxx would print its complaints on standard error, and again on the
        // first line with nowhere to go: the library writes nothing to the host's output. When
        // nothing at all is set up (the root logger has no appender), the root is switched off,
        // so that no line is formatted for nobody; a host that set up log4cxx itself keeps its
        // configuration.
        bool irregular = false;
        if (std::FILE *f = plat::open_regular_file(kConfigFile, &irregular)) {
            std::fclose(f);
            log4cxx::PropertyConfigurator::configure(log4cxx::File(kConfigFile));
        } else {
            log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
            if (root->getAllAppenders().empty()) root->setLevel(log4cxx::Level::getOff());
        }
        refresh_root();
        // What a log line needs of log4cxx's own statics is made now, before the library's exit
        // handler is registered, so that it outlives the handler (statics go in reverse order).
        levels();
        log4cxx::spi::LoggingEvent warm(LOG4CXX_STR("zev"), levels().info, LOG4CXX_STR(""), LOG4CXX_LOCATION);
        (void)warm.getThreadName();
    } catch (...) {
    }
}

void CLog::Shutdown() {
    try {
        log4cxx::LogManager::shutdown();
    } catch (...) {
    }
}

}  // namespace zev
