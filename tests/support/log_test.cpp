// The log file as a host sees it: one line per call, in call order, and no blank line after the
// texts that end in a newline.
#include <gtest/gtest.h>
#include <log4cxx/logger.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "support/log.h"
#include "common/testing.h"
#include "zev_camsdk.h"

namespace {

std::vector<std::string> log_file_lines(bool async) {
    std::string dir = camtest::temp_dir() + (async ? "/async" : "/sync");
    std::string mk = "mkdir -p '" + dir + "'";
    EXPECT_EQ(system(mk.c_str()), 0);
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
             "log4j.appender.file.layout.ConversionPattern=%p [%t] %m%n\n";
        if (async) p << "zev_camsdk.async=true\n";
    }
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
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
    EXPECT_EQ(chdir(old), 0);
    std::ifstream in(dir + "/zev.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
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
