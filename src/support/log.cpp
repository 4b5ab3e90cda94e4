#include "support/log.h"

#include <log4cxx/asyncappender.h>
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
#include <cstdlib>
#include <string>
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

// The library's own key in log4cxx.properties: "zev_camsdk.async=true" hands every line to a
// log4cxx AsyncAppender, whose thread formats and writes it, so that a camera's threads only queue
// their lines (log4cxx 1.0 configures an AsyncAppender from XML only). The order in the file stays
// the order of the calls. "zev_camsdk.async.bufferSize" sets how many lines may wait (default 4096);
// when that many wait, the caller waits too, so no line is lost.
struct AsyncSetting {
    bool on = false;
    int buffer_size = 4096;
};

std::string trimmed(const std::string &t) {
    size_t a = t.find_first_not_of(" \t\r\n"), b = t.find_last_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
}

AsyncSetting read_async_setting(std::FILE *f) {
    AsyncSetting s;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string l = trimmed(line);
        if (l.empty() || l[0] == '#' || l[0] == '!') continue;
        size_t eq = l.find_first_of("=:");
        if (eq == std::string::npos) continue;
        std::string key = trimmed(l.substr(0, eq)), value = trimmed(l.substr(eq + 1));
        if (key == "zev_camsdk.async") s.on = value == "true" || value == "1";
        if (key == "zev_camsdk.async.bufferSize") {
            int n = std::atoi(value.c_str());
            if (n > 0) s.buffer_size = n;
        }
    }
    return s;
}

void make_root_async(int buffer_size) {
    log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    log4cxx::AppenderList appenders = root->getAllAppenders();
    if (appenders.empty()) return;
    log4cxx::AsyncAppenderPtr async(new log4cxx::AsyncAppender());
    async->setName(LOG4CXX_STR("zev_camsdk.async"));
    async->setBufferSize(buffer_size);
    async->setBlocking(true);
    log4cxx::helpers::Pool pool;
    async->activateOptions(pool);
    // Moved one by one: removing them all at once would close them.
    for (const log4cxx::AppenderPtr &a : appenders) {
        async->addAppender(a);
        root->removeAppender(a);
    }
    root->addAppender(async);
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
        size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
        // Many of the texts end in a newline of their own; the layout adds one to every line, and
        // the file would show a blank line after each of them.
        if (len > 0 && text[len - 1] == '\n') --len;
        root->forcedLogLS(lv, log4cxx::LogString(text, len), LOG4CXX_LOCATION);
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
            AsyncSetting async = read_async_setting(f);
            std::fclose(f);
            log4cxx::PropertyConfigurator::configure(log4cxx::File(kConfigFile));
            if (async.on) make_root_async(async.buffer_size);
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
