// The log file as a host sees it: one line per call, in call order, and no blank line after the
// texts that end in a newline.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/log.h"
#include "common/testing.h"
#include "zev_camsdk.h"

namespace {

std::vector<std::string> log_file_lines() {
    std::string dir = camtest::temp_dir() + "/log";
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
             "log4j.appender.file.layout.ConversionPattern=%m%n\n";
    }
    char old[4096];
    EXPECT_NE(getcwd(old, sizeof old), nullptr);
    EXPECT_EQ(chdir(dir.c_str()), 0);
    ZEV_CAMSDK_Init();
    for (int i = 0; i < 200; ++i) zev::CLog::Logf(zev::kInfo, "%s:%d 收到心跳回复数据 %d\n", "127.0.0.1", 9117, i);
    zev::CLog::Logf(zev::kInfo, "%s", "last");
    ZEV_CAMSDK_Fini();  // flushes and closes the appenders
    EXPECT_EQ(chdir(old), 0);
    std::ifstream in(dir + "/zev.log");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(LogFile, OneLinePerCallInOrder) {
    std::vector<std::string> lines = log_file_lines();
    ASSERT_EQ(lines.size(), 201u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(lines[size_t(i)], "127.0.0.1:9117 收到心跳回复数据 " + std::to_string(i));
    EXPECT_EQ(lines.back(), "last");
}

}  // namespace
