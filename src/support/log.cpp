#include "support/log.h"

#include <log4cxx/file.h>
#include <log4cxx/helpers/date.h>
#include <log4cxx/helpers/threadspecificdata.h>
#include <log4cxx/log4cxx.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/mdc.h>
#include <log4cxx/ndc.h>
#include <log4cxx/propertyconfigurator.h>
#include <log4cxx/spi/loggingevent.h>
#include <log4cxx/spi/location/locationinfo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <thread>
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

// What log4cxx shows of the thread that logs a line: its name and its user name, copied on the
// thread at its first line. log4cxx keeps both in the thread's own storage and an event only refers
// to them, so that an event formatted after its thread had ended read storage that was gone (empty
// names, or a crash once it was unmapped). Plain arrays: nothing to destroy when a thread ends.
struct ThreadNames {
    bool known;
    char name[40];
    char user[64];
};
thread_local ThreadNames t_names;

void copy_name(char *out, size_t cap, const log4cxx::LogString &name) {
    size_t n = name.size() < cap ? name.size() : cap - 1;
    // Cut a long name (a thread description on Windows) before a whole character.
    if (n < name.size())
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
    memcpy(out, name.data(), n);
    out[n] = '\0';
}

const ThreadNames &thread_names() {
    ThreadNames &t = t_names;
    if (!t.known) {
        log4cxx::spi::LoggingEvent probe(LOG4CXX_STR(""), levels().info, LOG4CXX_STR(""),
                                         log4cxx::spi::LocationInfo::getLocationUnavailable());
        copy_name(t.name, sizeof t.name, probe.getThreadName());
        copy_name(t.user, sizeof t.user, probe.getThreadUserName());
        t.known = true;
    }
    return t;
}

// A line for the writer thread, with everything of its thread that a layout may show, copied when
// the line was logged.
struct Line {
    log4cxx::Logger *root;
    const log4cxx::LevelPtr *level;
    const log4cxx::spi::LocationInfo *where;
    log4cxx::LogString text;
    log4cxx::log4cxx_time_t time;
    log4cxx::LogString thread, user;
    bool has_ndc;
    log4cxx::LogString ndc;
    log4cxx::MDC::Map mdc;

    Line(log4cxx::Logger *r, const log4cxx::LevelPtr &lv, const log4cxx::spi::LocationInfo &w, const char *t,
         size_t len)
        : root(r), level(&lv), where(&w), text(t, len), time(log4cxx::helpers::Date::currentTime()) {
        const ThreadNames &names = thread_names();
        thread = names.name;
        user = names.user;
        // The map first: looking up an empty NDC frees the thread's context record when the map is
        // empty too.
        if (log4cxx::helpers::ThreadSpecificData *d = log4cxx::helpers::ThreadSpecificData::getCurrentData())
            mdc = d->getMap();
        has_ndc = log4cxx::NDC::get(ndc);
    }
};

// log4cxx takes an event's time from its clock, and its thread's names and diagnostic contexts from
// the thread that makes it. The writer makes each line's event itself, one line at a time: its own
// names set to those of the thread that logged the line, its clock reading the line's time, its
// contexts holding the line's. The clock is log4cxx's for every other thread (it is set once per
// process; a host's own clock function set before it is replaced by the system clock).
thread_local log4cxx::log4cxx_time_t t_line_time;

log4cxx::log4cxx_time_t line_clock() {
    log4cxx::log4cxx_time_t t = t_line_time;
    return t != 0 ? t : log4cxx::helpers::Date::getCurrentTimeStd();
}

class LinePresenter {
  public:
    LinePresenter()
        : own_(LOG4CXX_STR(""), levels().info, LOG4CXX_STR(""), log4cxx::spi::LocationInfo::getLocationUnavailable()),
          name_(const_cast<log4cxx::LogString &>(own_.getThreadName())),
          user_(const_cast<log4cxx::LogString &>(own_.getThreadUserName())) {}

    void write(const Line &l) {
        // log4cxx keeps a name only when it is not empty; a thread's names never are.
        name_ = l.thread;
        user_ = l.user;
        t_line_time = l.time;
        log4cxx::spi::LoggingEventPtr event;
        try {
            event.reset(new log4cxx::spi::LoggingEvent(l.root->getName(), *l.level, l.text, *l.where));
        } catch (...) {
            t_line_time = 0;
            throw;
        }
        t_line_time = 0;
        log4cxx::LogString unused;
        if (l.has_ndc) {
            log4cxx::NDC::pushLS(l.ndc);
            event->getNDC(unused);  // the event keeps its copy
            log4cxx::NDC::clear();
        }
        if (!l.mdc.empty()) {
            for (const auto &kv : l.mdc) log4cxx::MDC::putLS(kv.first, kv.second);
            event->getMDCCopy();
            log4cxx::MDC::clear();
        }
        l.root->callAppenders(event, pool_);
    }

  private:
    log4cxx::helpers::Pool pool_;
    log4cxx::spi::LoggingEvent own_;  // made on the writer thread: refers to its names
    log4cxx::LogString &name_, &user_;
};

// The library's own key in log4cxx.properties: "zev_camsdk.async=true" lets one writer thread of the
// library hand the lines to the appenders (the layout's formatting and the file write), so that a
// camera's threads only copy the line and what a layout may show of their thread, and queue it.
// The writer takes every queued line at once and then waits 10 ms before it looks again, so that a
// thousand cameras' lines cost it a hundred wake-ups a second, not one per line; idle, it sleeps
// until the next line. Lines keep their order; a line of WARN or above waits until it and all
// before it have been written, so that what explains a failure is in the file before the call goes
// on; when 4096 lines wait, a caller waits too: nothing is lost. (log4cxx's own AsyncAppender is
// configured from XML only in log4cxx 1.0, wakes its thread for every line, and its dispatcher races
// with the thread that logged.)
class Writer {
  public:
    bool running() const { return running_.load(std::memory_order_acquire); }

    void start() {
        std::lock_guard<std::mutex> lk(mu_);
        if (running_) return;
        static bool clock_set = (log4cxx::helpers::Date::setGetCurrentTimeFunction(line_clock), true);
        (void)clock_set;
        stop_ = false;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (...) {
            return;
        }
        running_ = true;
    }

    // Writes what waits and ends the thread.
    void stop() {
        std::thread t;
        {
            std::lock_guard<std::mutex> lk(mu_);
            if (!running_) return;
            stop_ = true;
            running_ = false;
            t = std::move(thread_);
        }
        cv_.notify_all();
        if (t.joinable()) t.join();
    }

    // False when the writer does not run: the caller writes the line itself.
    bool put(Line &&line, bool wait_written) {
        std::unique_lock<std::mutex> lk(mu_);
        if (!running_ || stop_) return false;
        space_cv_.wait(lk, [&] { return queue_.size() < kCap || stop_; });
        if (stop_) return false;
        bool wake = queue_.empty() && idle_;
        queue_.push_back(std::move(line));
        uint64_t mine = ++queued_;
        if (wait_written) urgent_upto_ = mine;
        if (wake || wait_written) cv_.notify_one();
        if (wait_written) written_cv_.wait(lk, [&] { return written_ >= mine || stop_; });
        return true;
    }

  private:
    static constexpr size_t kCap = 4096;

    void run() {
        std::unique_ptr<LinePresenter> presenter;
        try {
            presenter.reset(new LinePresenter);
        } catch (...) {
        }
        std::unique_lock<std::mutex> lk(mu_);
        for (;;) {
            idle_ = true;
            cv_.wait(lk, [&] { return !queue_.empty() || stop_; });
            idle_ = false;
            while (!queue_.empty()) {
                std::deque<Line> batch;
                batch.swap(queue_);
                size_t n = batch.size();
                lk.unlock();
                space_cv_.notify_all();
                for (Line &l : batch) {
                    try {
                        if (presenter) presenter->write(l);
                    } catch (...) {
                    }
                }
                batch.clear();
                lk.lock();
                written_ += n;
                written_cv_.notify_all();
                if (stop_) continue;  // write what is left, then end
                // Batches the lines that come meanwhile; a line that must be written wakes it.
                cv_.wait_for(lk, std::chrono::milliseconds(10), [&] { return stop_ || urgent_upto_ > written_; });
            }
            if (stop_) break;
        }
        written_cv_.notify_all();
    }

    std::mutex mu_;  // guards queue_, the counters, idle_, stop_, thread_
    std::condition_variable cv_, space_cv_, written_cv_;
    std::deque<Line> queue_;
    uint64_t queued_ = 0, written_ = 0;
    uint64_t urgent_upto_ = 0;  // a caller waits until this line is written
    bool idle_ = false, stop_ = false;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

Writer &writer() {
    static Writer *w = new Writer;  // never destroyed: lines may be logged while the process exits
    return *w;
}

bool async_setting(std::FILE *f) {
    bool on = false;
    char line[1024];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        std::string l(line);
        size_t a = l.find_first_not_of(" \t");
        if (a == std::string::npos || l[a] == '#' || l[a] == '!') continue;
        size_t eq = l.find_first_of("=:", a);
        if (eq == std::string::npos) continue;
        std::string key = l.substr(a, eq - a), value = l.substr(eq + 1);
        key.erase(key.find_last_not_of(" \t") + 1);
        size_t v = value.find_first_not_of(" \t");
        value = v == std::string::npos ? std::string() : value.substr(v);
        value.erase(value.find_last_not_of(" \t\r\n") + 1);
        if (key == "zev_camsdk.async") on = value == "true";
    }
    return on;
}

// log4cxx's inline tests read the level the logger keeps cached (it follows every level change)
// before they ask the hierarchy: a disabled line costs one comparison. They take a LoggerPtr; this
// one shares no ownership, so no count is touched.
bool level_on(log4cxx::Logger *root, int level) {
    const log4cxx::LoggerPtr logger(log4cxx::LoggerPtr(), root);
    switch (level) {
        case kDebug: return log4cxx::Logger::isDebugEnabledFor(logger);
        case kWarn: return log4cxx::Logger::isWarnEnabledFor(logger);
        case kError: return log4cxx::Logger::isErrorEnabledFor(logger);
        case kFatal: return log4cxx::Logger::isFatalEnabledFor(logger);
        default: return log4cxx::Logger::isInfoEnabledFor(logger);
    }
}

const log4cxx::LevelPtr &level_ptr(int level) {
    switch (level) {
        case kDebug: return levels().debug;
        case kWarn: return levels().warn;
        case kError: return levels().error;
        case kFatal: return levels().fatal;
        default: return levels().info;
    }
}

}  // namespace

bool CLog::Enabled(int level) {
    try {
        log4cxx::Logger *root = root_logger();
        return root != nullptr && level_on(root, level);
    } catch (...) {
        return false;
    }
}

void CLog::Logf(int level, const char *format, ...) {
    try {
        log4cxx::Logger *root = root_logger();
        if (root == nullptr || !level_on(root, level)) return;
        const log4cxx::LevelPtr &lv = level_ptr(level);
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
        // One location for every line, made once and never destroyed: a line may be logged while the
        // process's statics are torn down.
        static const log4cxx::spi::LocationInfo *const where = new log4cxx::spi::LocationInfo(LOG4CXX_LOCATION);
        Writer &w = writer();
        if (w.running() && w.put(Line(root, lv, *where, text, len), level >= kWarn)) return;
        root->forcedLogLS(lv, log4cxx::LogString(text, len), *where);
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
        writer().stop();  // lines queued under the old configuration go out under it
        if (std::FILE *f = plat::open_regular_file(kConfigFile, &irregular)) {
            bool async = async_setting(f);
            std::fclose(f);
            log4cxx::PropertyConfigurator::configure(log4cxx::File(kConfigFile));
            if (async && !log4cxx::Logger::getRootLogger()->getAllAppenders().empty()) writer().start();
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
        log4cxx::LogString ndc;
        (void)log4cxx::NDC::get(ndc);
    } catch (...) {
    }
}

void CLog::Flush() { writer().stop(); }

bool CLog::Asynchronous() { return writer().running(); }

void CLog::Shutdown() {
    writer().stop();
    try {
        log4cxx::LogManager::shutdown();
    } catch (...) {
    }
}

}  // namespace zev
