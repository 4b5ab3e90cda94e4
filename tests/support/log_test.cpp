// The log file as a host sees it: one line per call, in call order, and no blank line after the
// texts that end in a newline.
#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/date.h>
#include <log4cxx/logger.h>
#include <log4cxx/mdc.h>
#include <log4cxx/ndc.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/loggingevent.h>
#include <pthread.h>
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "support/log.h"
#include "common/testing.h"
#include "zev_camsdk.h"

namespace {

// Writes a log4cxx.properties into dir and makes it the current directory; the file appender
// writes layout into zev.log there.
void enter_log_dir(const std::string &dir, const std::string &layout, bool async) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    EXPECT_FALSE(ec) << dir << ": " << ec.message();
    {
        std::ofstream p(dir + "/log4cxx.properties");
        p << "log4j.rootLogger=INFO, file\n"
             "log4j.appender.file=org.apache.log4j.FileAppender\n"
             "log4j.appender.file.File="
          << dir
          << "/zev.log\n"
             "log4j.appender.file.Append=false\n"
             "log4j.appender.file.Encoding=UTF-8\n"
             "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
             "log4j.appender.file.layout.ConversionPattern="
          << layout << "\n";
        if (async) p << "zev_camsdk.async=true\n";
    }
    std::filesystem::current_path(dir, ec);
    EXPECT_FALSE(ec) << dir << ": " << ec.message();
}

std::vector<std::string> file_lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::string> log_file_lines(bool async) {
    std::string dir = camtest::temp_dir() + (async ? "/async" : "/sync");
    std::filesystem::path old = std::filesystem::current_path();
    enter_log_dir(dir, "%p [%t] %m%n", async);
    ZEV_CAMSDK_Init();
    EXPECT_EQ(zev::CLog::Asynchronous(), async);
    // Three threads log at once, the main thread's lines in order among them.
    std::vector<std::thread> others;
    for (int t = 0; t < 2; ++t)
        others.emplace_back([] {
            for (int i = 0; i < 100; ++i) zev::CLog::Logf(zev::kInfo, "%s", "other");
        });
    for (int i = 0; i < 200; ++i) zev::CLog::Logf(zev::kInfo, "%s:%d 收到心跳回复数据 %d\n", "127.0.0.1", 9117, i);
    for (auto &t : others) t.join();
    // A warning is in the file when the call returns, with everything before it.
    zev::CLog::Logf(zev::kWarn, "%s", "warned");
    {
        std::ifstream in(dir + "/zev.log");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(all.find("WARN ["), std::string::npos) << "the warning waited for the writer";
        EXPECT_NE(all.find("收到心跳回复数据 199"), std::string::npos);
    }
    zev::CLog::Logf(zev::kInfo, "%s", "last");
    ZEV_CAMSDK_Fini();  // flushes and closes the appenders
    std::filesystem::current_path(old);
    return file_lines(dir + "/zev.log");
}

TEST(LogFile, OneLinePerCallInOrderAlsoFromTheWriterThread) {
    for (bool async : {false, true}) {
        SCOPED_TRACE(async ? "writer thread" : "written at once");
        std::vector<std::string> lines = log_file_lines(async);
        ASSERT_EQ(lines.size(), 402u);
        std::vector<std::string> mine;
        std::string main_thread;
        int others = 0;
        for (const std::string &l : lines) {
            if (l.find(" other") != std::string::npos) {
                ++others;
                continue;
            }
            mine.push_back(l.substr(l.find("] ") + 2));
            // The thread named in the line is the one that logged it, not the writer.
            std::string thread = l.substr(l.find('[') + 1, l.find(']') - l.find('[') - 1);
            if (main_thread.empty()) main_thread = thread;
            EXPECT_EQ(thread, main_thread);
        }
        EXPECT_EQ(others, 200);
        ASSERT_EQ(mine.size(), 202u);
        for (int i = 0; i < 200; ++i)
            EXPECT_EQ(mine[size_t(i)], "127.0.0.1:9117 收到心跳回复数据 " + std::to_string(i));
        EXPECT_EQ(mine[200], "warned");
        EXPECT_EQ(mine[201], "last");
    }
}

// Formats every line with a host's layout as the writer thread hands it on; the line "hold" keeps
// the writer inside it until release(), so that the threads that logged the lines behind it have
// ended before they are formatted.
class HoldingAppender : public log4cxx::AppenderSkeleton {
  public:
    struct Line {
        std::string text;  // "thread|thread's own name|NDC|MDC lane|message"
        log4cxx::log4cxx_time_t time;
    };
    HoldingAppender() : layout_(LOG4CXX_STR("%t|%T|%x|%X{lane}|%m")) {}
    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &pool) override {
        log4cxx::LogString text;
        layout_.format(text, event, pool);
        std::unique_lock<std::mutex> lk(mu_);
        if (event->getMessage() == "hold") {
            holding_ = true;
            cv_.notify_all();
            cv_.wait(lk, [&] { return released_; });
        }
        lines_.push_back(Line{text, event->getTimeStamp()});
        cv_.notify_all();
    }
    void close() override {}
    bool requiresLayout() const override { return false; }

    bool wait_holding() {
        std::unique_lock<std::mutex> lk(mu_);
        return cv_.wait_for(lk, std::chrono::seconds(20), [&] { return holding_; });
    }
    void release() {
        std::lock_guard<std::mutex> lk(mu_);
        released_ = true;
        cv_.notify_all();
    }
    std::vector<Line> lines() {
        std::lock_guard<std::mutex> lk(mu_);
        return lines_;
    }

  private:
    log4cxx::PatternLayout layout_;
    std::mutex mu_;  // guards everything below
    std::condition_variable cv_;
    bool holding_ = false, released_ = false;
    std::vector<Line> lines_;
};

// The thread name log4cxx gives the calling thread.
std::string own_thread_name() {
    log4cxx::spi::LoggingEvent probe(LOG4CXX_STR(""), log4cxx::Level::getInfo(), LOG4CXX_STR(""), LOG4CXX_LOCATION);
    return probe.getThreadName();
}

// Logs lines lines from each of two rounds of threads that end at once, the second round's threads
// taking over the first round's stacks; thread t, named "host-t", logs "line t i" with the
// diagnostic contexts "cam-t" (NDC) and lane = "lanet" (MDC). names[t] is the name log4cxx gives
// thread t.
void log_from_ended_threads(int threads, int lines, std::vector<std::string> *names) {
    names->assign(size_t(2 * threads), "");
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> running;
        for (int t = round * threads; t < (round + 1) * threads; ++t)
            running.emplace_back([t, lines, names] {
                pthread_setname_np(pthread_self(), ("host-" + std::to_string(t)).c_str());
                (*names)[size_t(t)] = own_thread_name();
                log4cxx::NDC::push("cam-" + std::to_string(t));
                log4cxx::MDC::put("lane", "lane" + std::to_string(t));
                for (int i = 0; i < lines; ++i) zev::CLog::Logf(zev::kInfo, "line %d %d", t, i);
                log4cxx::MDC::clear();
                log4cxx::NDC::remove();
            });
        for (auto &th : running) th.join();
    }
}

// The name a host gave thread t, as %T shows it. The Windows build of log4cxx keeps no per-thread
// state (no thread_local with this toolchain) and reads no thread's name: it shows "(noname)".
std::string user_name_of(const std::string &t) {
#ifdef _WIN32
    (void)t;
    return "(noname)";
#else
    return "host-" + t;
#endif
}

// Host threads that log and end before the writer thread has formatted their lines: each line
// still names its own thread, carries its thread's diagnostic contexts and the time it was logged.
// (The lines were formatted from the ended threads' storage: empty or foreign thread names, and a
// crash when that storage was unmapped.)
TEST(LogWriterThread, LinesOfEndedThreadsKeepTheirThreadAndTime) {
    std::filesystem::path old = std::filesystem::current_path();
    std::string dir = camtest::temp_dir() + "/ended";
    enter_log_dir(dir, "[%t] %m%n", true);
    ZEV_CAMSDK_Init();
    ASSERT_TRUE(zev::CLog::Asynchronous());
    auto holder = std::make_shared<HoldingAppender>();
    log4cxx::Logger::getRootLogger()->addAppender(holder);
    zev::CLog::Logf(zev::kInfo, "%s", "hold");
    ASSERT_TRUE(holder->wait_holding());

    constexpr int kThreads = 16, kLines = 12;
    std::vector<std::string> names;
    log_from_ended_threads(kThreads, kLines, &names);
    log4cxx::log4cxx_time_t logged_by = log4cxx::helpers::Date::getCurrentTimeStd();
    holder->release();
    zev::CLog::Logf(zev::kWarn, "%s", "done");  // returns once it and everything before it are written

    std::vector<HoldingAppender::Line> lines = holder->lines();
    log4cxx::Logger::getRootLogger()->removeAppender(holder);
    ZEV_CAMSDK_Fini();
    std::filesystem::current_path(old);
    ASSERT_EQ(lines.size(), size_t(2 + 2 * kThreads * kLines));
    std::vector<int> next(2 * kThreads, 0);
    for (size_t n = 1; n + 1 < lines.size(); ++n) {
        const std::string &text = lines[n].text;
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(text.substr(text.rfind("|line ") + 1).c_str(), "line %d %d", &t, &i), 2) << text;
        ASSERT_TRUE(t >= 0 && t < 2 * kThreads) << text;
        EXPECT_EQ(i, next[size_t(t)]++) << text;
        std::string tt = std::to_string(t);
        EXPECT_EQ(text, names[size_t(t)] + "|" + user_name_of(tt) + "|cam-" + tt + "|lane" + tt + "|line " + tt + " " + std::to_string(i));
        EXPECT_LE(lines[n].time, logged_by) << "the line carries the time it was written, not logged: " << text;
    }
    // The file appender's layout names the same threads.
    std::vector<std::string> file = file_lines(dir + "/zev.log");
    ASSERT_EQ(file.size(), lines.size());
    for (size_t n = 1; n + 1 < file.size(); ++n) {
        int t = std::stoi(file[n].substr(file[n].find("] line ") + 7));
        EXPECT_EQ(file[n].substr(0, file[n].find(']') + 1), "[" + names[size_t(t)] + "]") << file[n];
    }
}

#ifndef _WIN32  // Windows: left out, the host processes are made with fork
HoldingAppender *g_exit_holder = nullptr;  // released by the child's exit handler

// A host that exits, with or without Fini, while the writer thread still holds lines of threads
// that have ended: they are all written at the exit, each naming its thread, and the process ends
// normally.
TEST(LogWriterThread, ExitWithLinesOfEndedThreadsQueued) {
    for (bool fini : {true, false}) {
        SCOPED_TRACE(fini ? "with Fini" : "without Fini");
        std::string dir = camtest::temp_dir() + (fini ? "/exit-fini" : "/exit");
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            enter_log_dir(dir, "[%t] %m%n", true);
            ZEV_CAMSDK_Init();
            g_exit_holder = new HoldingAppender;
            log4cxx::Logger::getRootLogger()->addAppender(log4cxx::AppenderPtr(g_exit_holder));
            zev::CLog::Logf(zev::kInfo, "%s", "hold");
            if (!g_exit_holder->wait_holding()) std::_Exit(20);
            std::vector<std::string> names;
            log_from_ended_threads(8, 5, &names);
            std::ofstream out("names");
            for (const std::string &n : names) out << n << "\n";
            out.close();
            if (fini) {
                g_exit_holder->release();
                ZEV_CAMSDK_Fini();
            } else {
                // Runs before the library's own exit handler, registered earlier.
                std::atexit([] { g_exit_holder->release(); });
            }
            std::exit(0);
        }
        int st = 0;
        ASSERT_EQ(waitpid(pid, &st, 0), pid);
        ASSERT_TRUE(WIFEXITED(st)) << "signal " << (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
        EXPECT_EQ(WEXITSTATUS(st), 0);
        std::vector<std::string> names = file_lines(dir + "/names");
        ASSERT_EQ(names.size(), 16u);
        int seen = 0;
        for (const std::string &l : file_lines(dir + "/zev.log")) {
            size_t at = l.find("] line ");
            if (at == std::string::npos) continue;
            int t = std::stoi(l.substr(at + 7));
            ASSERT_TRUE(t >= 0 && t < 16) << l;
            EXPECT_EQ(l.substr(0, at + 1), "[" + names[size_t(t)] + "]") << l;
            ++seen;
        }
        EXPECT_EQ(seen, 16 * 5);
    }
}
#endif  // _WIN32

// A level set while the library runs takes effect at the next line, at every level and also for a
// logger the host's configuration had switched off.
TEST(LogLevel, AChangedLevelCountsFromTheNextLine) {
    camtest::LogCapture log;
    auto root = log4cxx::Logger::getRootLogger();
    struct Case {
        log4cxx::LevelPtr set;
        int level;
        bool on;
    } cases[] = {
        {log4cxx::Level::getOff(), zev::kFatal, false},  {log4cxx::Level::getDebug(), zev::kDebug, true},
        {log4cxx::Level::getWarn(), zev::kInfo, false},  {log4cxx::Level::getWarn(), zev::kWarn, true},
        {log4cxx::Level::getError(), zev::kWarn, false}, {log4cxx::Level::getInfo(), zev::kInfo, true},
        {log4cxx::Level::getFatal(), zev::kError, false}, {log4cxx::Level::getAll(), zev::kDebug, true},
    };
    for (const Case &c : cases) {
        root->setLevel(c.set);
        log.clear();
        EXPECT_EQ(zev::CLog::Enabled(c.level), c.on) << c.set->toString() << " " << c.level;
        zev::CLog::Logf(c.level, "%s", "line");
        EXPECT_EQ(log.count("line"), c.on ? 1 : 0) << c.set->toString() << " " << c.level;
    }
    root->setLevel(log4cxx::Level::getDebug());
}

}  // namespace
