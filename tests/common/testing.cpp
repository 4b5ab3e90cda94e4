#include "common/testing.h"

#include <gtest/gtest.h>
#include <log4cxx/appenderskeleton.h>
#include <log4cxx/helpers/pool.h>
#include <log4cxx/logger.h>
#include <log4cxx/spi/loggingevent.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/platform.h"

namespace camtest {

namespace {

std::string hashed_address(const std::string &name, int attempt) {
    // The build folder is part of the name, so that two builds testing on one machine at once
    // (a developer's and a sanitizer build, say) do not meet on the same addresses.
    uint32_t h = 2166136261u;  // FNV-1a
    for (unsigned char c : std::string(ZEV_BINARY_DIR) + "/" + name + "#" + std::to_string(attempt)) {
        h ^= c;
        h *= 16777619u;
    }
    // 127.1-250.x.1-254: never 127.0.0.1, never a .0 or .255 host part.
    unsigned a = 1 + (h % 250), b = (h >> 8) & 0xFF, c = 1 + ((h >> 16) % 254);
    return "127." + std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
}

std::map<std::string, std::string> &assigned() {
    static std::map<std::string, std::string> m;
    return m;
}

}  // namespace

void assign_addresses(const std::vector<std::string> &test_names) {
    // Every test process walks the same list in the same order, so all agree on who gets what.
    std::set<std::string> taken;
    for (const auto &name : test_names) {
        std::string addr;
        for (int attempt = 0;; ++attempt) {
            addr = hashed_address(name, attempt);
            if (taken.insert(addr).second) break;
        }
        assigned()[name] = addr;
    }
}

std::string address_for(const std::string &name) {
    auto it = assigned().find(name);
    return it != assigned().end() ? it->second : hashed_address(name, 0);
}

std::string unique_address() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
    return address_for(name);
}

namespace {

class MemoryAppender : public log4cxx::AppenderSkeleton {
  public:
    mutable std::mutex mu;  // guards lines
    std::vector<LogLine> lines;
    void append(const log4cxx::spi::LoggingEventPtr &event, log4cxx::helpers::Pool &) override {
        std::lock_guard<std::mutex> lk(mu);
        lines.push_back(LogLine{event->getLevel()->toInt(), event->getRenderedMessage()});
    }
    void close() override {}
    bool requiresLayout() const override { return false; }
};

}  // namespace

struct LogCapture::Impl {
    std::shared_ptr<MemoryAppender> app = std::make_shared<MemoryAppender>();
};

LogCapture::LogCapture() : impl_(new Impl) { attach(); }

void LogCapture::attach() {
    auto root = log4cxx::Logger::getRootLogger();
    root->removeAppender(impl_->app);
    root->addAppender(impl_->app);
    root->setLevel(log4cxx::Level::getDebug());
}

LogCapture::~LogCapture() {
    log4cxx::Logger::getRootLogger()->removeAppender(impl_->app);
    delete impl_;
}

std::vector<LogLine> LogCapture::lines() const {
    std::lock_guard<std::mutex> lk(impl_->app->mu);
    return impl_->app->lines;
}

int LogCapture::count(const std::string &needle, int level) const {
    int n = 0;
    for (const auto &l : lines())
        if ((level == 0 || l.level == level) && l.text.find(needle) != std::string::npos) ++n;
    return n;
}

bool LogCapture::contains(const std::string &needle, int level) const { return count(needle, level) > 0; }

void LogCapture::clear() {
    std::lock_guard<std::mutex> lk(impl_->app->mu);
    impl_->app->lines.clear();
}

std::string temp_dir() {
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::error_code ec;
    std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
    std::string dir = (ec ? std::string("/tmp") : tmp.generic_string());
    if (!dir.empty() && dir.back() == '/') dir.pop_back();
    dir += "/zev_tests_" + std::to_string(plat::process_id());
    if (info) dir += std::string("_") + info->name();
    // A folder of that name may be left by an earlier test process that had the same process id:
    // its files (a FIFO, a picture of another size) would be taken for this test's. The first use
    // in this process starts it empty.
    static std::mutex mu;  // guards made
    static std::set<std::string> made;
    std::lock_guard<std::mutex> lk(mu);
    if (made.insert(dir).second) std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directory(dir, ec);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, ec);
    return dir;
}

std::string write_temp_file(const std::string &name, const std::string &bytes) {
    std::string path = temp_dir() + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace camtest
