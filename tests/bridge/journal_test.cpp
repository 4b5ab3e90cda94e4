// The journal keeps events across a restart, in order, and gives way at its bounds, oldest first.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/journal.h"
#include "common/testing.h"

namespace {

bridge::JournalEvent event(const std::string &json, size_t picture = 0) {
    bridge::JournalEvent e;
    e.camera = "lane1";
    e.kind = "plate";
    e.json = json;
    e.full = std::string(picture, '\xFF');
    e.crop = std::string(picture / 2, '\x00');
    return e;
}

std::string path() {
    std::string p = camtest::temp_dir() + "/j.db";
    unlink(p.c_str());
    return p;
}

TEST(BridgeJournal, KeepsEventsAcrossReopenInOrderAndNeverReusesIds) {
    std::string p = path();
    std::string err;
    int64_t last = 0;
    {
        bridge::Journal j;
        ASSERT_TRUE(j.open(p, 100, 1 << 20, &err)) << err;
        struct stat st;
        ASSERT_EQ(stat(p.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << "plates and pictures readable by others";
        for (int i = 1; i <= 5; ++i) {
            auto e = event("{\"n\":" + std::to_string(i) + "}", 1000);
            EXPECT_GT(j.append(e), last);
            last = e.id;
        }
        j.done(last);  // the newest one was acknowledged
        j.done(last);  // twice is harmless
        EXPECT_EQ(j.waiting(), 4);
    }  // closed as a crash would leave it: nothing marks a clean end
    bridge::Journal j;
    ASSERT_TRUE(j.open(p, 100, 1 << 20, &err)) << err;
    EXPECT_EQ(j.waiting(), 4);
    auto all = j.fetch(0, 100);
    ASSERT_EQ(all.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(all[i].json, "{\"n\":" + std::to_string(i + 1) + "}");
        EXPECT_EQ(all[i].full, std::string(1000, '\xFF'));  // blobs come back byte for byte, zeros included
        EXPECT_EQ(all[i].crop, std::string(500, '\x00'));
    }
    EXPECT_EQ(j.fetch(all[1].id, 1).at(0).id, all[2].id);
    auto e = event("{}");
    EXPECT_GT(j.append(e), last) << "an id of a removed event was given again";
}

TEST(BridgeJournal, FullJournalDropsTheOldestAndCountsThem) {
    std::string err;
    {
        bridge::Journal j;  // bound by the number of events
        ASSERT_TRUE(j.open(path(), 3, 1 << 20, &err)) << err;
        for (int i = 1; i <= 5; ++i) {
            auto e = event("{\"n\":" + std::to_string(i) + "}");
            j.append(e);
        }
        EXPECT_EQ(j.waiting(), 3);
        EXPECT_EQ(j.dropped(), 2);
        auto all = j.fetch(0, 10);
        ASSERT_EQ(all.size(), 3u);
        EXPECT_EQ(all[0].json, "{\"n\":3}");
        EXPECT_EQ(all[2].json, "{\"n\":5}");
    }
    bridge::Journal j;  // bound by bytes: pictures of 10000 + 5000 bytes, room for 2 events
    ASSERT_TRUE(j.open(path(), 1000, 32000, &err)) << err;
    for (int i = 1; i <= 4; ++i) {
        auto e = event("{\"n\":" + std::to_string(i) + "}", 10000);
        j.append(e);
    }
    EXPECT_EQ(j.waiting(), 2);
    EXPECT_EQ(j.dropped(), 2);
    EXPECT_LE(j.waiting_bytes(), 32000);
    EXPECT_EQ(j.fetch(0, 10).at(0).json, "{\"n\":3}");
}

// A bridge killed while its journal is busy: events stored, some acknowledged (removed in
// batches), the WAL checkpointed many times over. The next start finds exactly the events that
// were stored and not removed, byte for byte.
TEST(BridgeJournal, KilledMidStreamKeepsEveryEventNotRemoved) {
    std::string p = path();
    constexpr int kEvents = 410;  // 90 KB each
    auto picture = [](int i) { return std::string(90000, static_cast<char>('A' + i % 26)); };
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bridge::Journal j;
        std::string err;
        if (!j.open(p, 100000, int64_t{1} << 40, &err)) _exit(3);
        std::vector<int64_t> acked;
        for (int i = 0; i < kEvents; ++i) {
            auto e = event("{\"n\":" + std::to_string(i) + "}");
            e.full = picture(i);
            if (j.append(e) == 0) _exit(4);
            if (i % 2 == 0) acked.push_back(e.id);
            if (acked.size() == 8) {
                j.done(acked);
                acked.clear();
            }
        }
        // The last batch, acknowledged and never removed, stays (and goes out again: at least once).
        raise(SIGKILL);
        _exit(5);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with " << status;
    bridge::Journal j;
    std::string err;
    ASSERT_TRUE(j.open(p, 100000, int64_t{1} << 40, &err)) << err;
    auto all = j.fetch(0, kEvents);
    // The even ones went in batches of 8; the last five (400 to 408) made no full batch.
    std::vector<int> expect;
    for (int i = 0; i < kEvents; ++i)
        if (i % 2 == 1 || i >= 400) expect.push_back(i);
    ASSERT_EQ(all.size(), expect.size());
    EXPECT_EQ(j.waiting(), static_cast<int64_t>(expect.size()));
    for (size_t k = 0; k < all.size(); ++k) {
        ASSERT_EQ(all[k].json, "{\"n\":" + std::to_string(expect[k]) + "}");
        ASSERT_EQ(all[k].full, picture(expect[k])) << "event " << expect[k] << " came back damaged";
    }
    // Removing several at once: ids already gone and unknown ones are fine.
    std::vector<int64_t> ids = {all[0].id, all[0].id, all[1].id, 999999};
    j.done(ids);
    EXPECT_EQ(j.waiting(), static_cast<int64_t>(expect.size()) - 2);
    EXPECT_EQ(j.fetch(0, 1).at(0).id, all[2].id);
}

// A disk that fills up (here: a file size limit) while acknowledged events are removed in one
// commit: whatever the commit did, the journal's counts are those of the events it still holds,
// and every event it holds comes back whole.
TEST(BridgeJournal, RemovalsOnAFullDiskLeaveTheCountsTrue) {
    std::string p = path();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        signal(SIGXFSZ, SIG_IGN);
        rlimit rl{2000000, 2000000};
        setrlimit(RLIMIT_FSIZE, &rl);
        bridge::Journal j;
        std::string err;
        if (!j.open(p, 100000, int64_t{1} << 40, &err)) _exit(3);
        std::vector<int64_t> ids;
        for (int i = 0; i < 100; ++i) {
            auto e = event("{\"n\":" + std::to_string(i) + "}", 60000);
            if (j.append(e) == 0) break;
            ids.push_back(e.id);
        }
        if (ids.empty() || ids.size() == 100) _exit(4);  // the limit was to stop the appends
        ids.resize(ids.size() / 2);
        j.done(ids);
        auto left = j.fetch(0, 1000);
        if (static_cast<int64_t>(left.size()) != j.waiting()) _exit(5);
        int64_t bytes = 0;
        for (const auto &e : left) bytes += e.bytes();
        if (bytes != j.waiting_bytes()) _exit(6);
        for (const auto &e : left)
            if (e.full != std::string(60000, '\xFF')) _exit(7);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child died: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: no journal, 4: the limit did not stop the appends, 5: count, "
                                         "6: bytes, 7: a damaged picture";
}

}  // namespace
