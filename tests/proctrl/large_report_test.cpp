// Large reports travel from the frame assembler to the event thread in the buffer they were joined
// in, and that buffer is used again for later messages: every report still arrives whole and
// alone, whatever came before it in the same buffer, whether the queue overflows, the connection
// drops in the middle of one or the handle goes away while some wait.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camsim/frame.h"
#include "common/camera_fixture.h"
#include "common/testing.h"
#include "proctrl/proctrl_internal.h"
#include "zev_camsdk.h"

namespace {

using camtest::wait_until;

// Picture bytes that tell reports apart: byte i of report n.
std::string pattern(size_t n_bytes, unsigned n) {
    std::string s(n_bytes, '\0');
    for (size_t i = 0; i < n_bytes; ++i) s[i] = static_cast<char>((i * 7 + n * 13 + (i >> 9)) & 0xFF);
    return s;
}

// A plate result carrying report n's pictures: full_len bytes of the full picture, 100 of the plate.
std::string plate_report(unsigned n, size_t full_len) {
    std::string json = "{\"cmd\":\"lprResult\",\"id\":" + std::to_string(n) +
                       ",\"fullPicLen\":" + std::to_string(full_len) + ",\"platePicLen\":100}";
    return json + std::string(1, '\0') + pattern(full_len, n) + pattern(100, n + 1000);
}

// What the host saw of each report: whether its pictures were exactly those of the report whose
// full picture length it carries (lengths are unique within a test).
struct Seen {
    std::mutex mu;  // guards everything below
    std::condition_variable cv;
    std::vector<std::pair<int, bool>> reports;  // full length, pictures whole
    bool hold = false;                          // the callback waits while this is set
    int waiting = 0;                            // callbacks inside the wait
    // Which report a full length belongs to.
    std::vector<std::pair<size_t, unsigned>> lengths;
};

void ZEV_STDCALL on_plate(void *user, void *, LprResult *, unsigned char *full, int full_len, unsigned char *plate,
                          int plate_len) {
    auto *s = static_cast<Seen *>(user);
    std::unique_lock<std::mutex> lk(s->mu);
    unsigned n = ~0u;
    for (const auto &l : s->lengths)
        if (l.first == static_cast<size_t>(full_len)) n = l.second;
    bool whole = n != ~0u && full != nullptr && plate != nullptr && plate_len == 100 &&
                 memcmp(full, pattern(static_cast<size_t>(full_len), n).data(), static_cast<size_t>(full_len)) == 0 &&
                 memcmp(plate, pattern(100, n + 1000).data(), 100) == 0;
    s->reports.emplace_back(full_len, whole);
    ++s->waiting;
    s->cv.notify_all();
    s->cv.wait(lk, [&] { return !s->hold; });
    --s->waiting;
}

class LargeReports : public camtest::CameraFixture {
  protected:
    Seen seen;
    void expect(unsigned n, size_t full_len) {
        std::lock_guard<std::mutex> lk(seen.mu);
        seen.lengths.emplace_back(full_len, n);
    }
    void release() {
        {
            std::lock_guard<std::mutex> lk(seen.mu);
            seen.hold = false;
        }
        seen.cv.notify_all();
    }
    size_t delivered() {
        std::lock_guard<std::mutex> lk(seen.mu);
        return seen.reports.size();
    }
};

// Sizes on both sides of the hand-over threshold, the largest that fits a message, and small ones
// after large ones (joined into a buffer that still holds the larger report's bytes behind them).
TEST_F(LargeReports, EachArrivesWholeWhateverTheBufferHeldBefore) {
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, on_plate, &seen), 0);
    const size_t kLargest = zev::kMessageBufferSize - 200;  // the JSON text, its NUL and the plate picture fit
    const size_t sizes[] = {static_cast<size_t>(zev::kHandOffMin) - 300,
                            static_cast<size_t>(zev::kHandOffMin),
                            kLargest,
                            20000,
                            5000,
                            300001,
                            kLargest - 1,
                            17,
                            64000,
                            64001,
                            64002};
    unsigned n = 0;
    for (size_t full : sizes) expect(n++, full);
    n = 0;
    for (size_t full : sizes) ASSERT_TRUE(cam.push_report(50030, plate_report(n++, full)));
    ASSERT_TRUE(wait_until([&] { return delivered() == std::size(sizes); }));
    std::lock_guard<std::mutex> lk(seen.mu);
    for (size_t i = 0; i < std::size(sizes); ++i) {
        EXPECT_EQ(seen.reports[i].first, static_cast<int>(sizes[i])) << i;
        EXPECT_TRUE(seen.reports[i].second) << "report " << i << " of " << sizes[i] << " bytes";
    }
}

// The host holds its callback while the camera pushes far more large reports than the queue takes:
// each report is delivered whole or counted as dropped, none twice, and the buffers of the dropped
// ones are not lost (the run ends with every buffer back, which the sanitizer build checks).
TEST_F(LargeReports, AFloodBeyondTheQueueDeliversWholeReportsOrCountsThem) {
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, on_plate, &seen), 0);
    constexpr unsigned kReports = 80;
    for (unsigned i = 0; i < kReports; ++i) expect(i, 40000 + i);
    {
        std::lock_guard<std::mutex> lk(seen.mu);
        seen.hold = true;
    }
    ASSERT_TRUE(cam.push_report(50030, plate_report(0, 40000)));
    {
        std::unique_lock<std::mutex> lk(seen.mu);
        ASSERT_TRUE(seen.cv.wait_for(lk, std::chrono::seconds(20), [&] { return seen.waiting == 1; }));
    }
    for (unsigned i = 1; i < kReports; ++i) ASSERT_TRUE(cam.push_report(50030, plate_report(i, 40000 + i)));
    // Every report is acknowledged before it is queued or dropped.
    ASSERT_TRUE(cam.wait_for_count(50030, kReports, 20000));
    release();
    ZevCamStats st{};
    ASSERT_TRUE(wait_until([&] {
        ZEV_CAMSDK_GetStats(handle, &st);
        return st.lprDelivered + st.lprDropped == kReports;
    }));
    EXPECT_GT(st.lprDropped, 0u);
    std::lock_guard<std::mutex> lk(seen.mu);
    EXPECT_EQ(seen.reports.size(), st.lprDelivered);
    std::vector<int> count(kReports, 0);
    int prev = -1;
    for (const auto &r : seen.reports) {
        EXPECT_TRUE(r.second) << "the report of " << r.first << " bytes";
        EXPECT_GT(r.first, prev) << "out of order";  // in the order pushed
        prev = r.first;
        ++count[static_cast<size_t>(r.first - 40000)];
    }
    for (unsigned i = 0; i < kReports; ++i) EXPECT_LE(count[i], 1) << "report " << i << " delivered twice";
}

// The connection drops after half of a large report's frames: nothing of it reaches the host, and
// the first report on the new connection arrives whole (its first frames join a clean message).
TEST_F(LargeReports, ADropInTheMiddleOfOneLosesOnlyThatOne) {
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, on_plate, &seen), 0);
    expect(1, 90000);
    expect(2, 70000);
    std::string frames = camsim::encode_message(4, 50030, 0, plate_report(1, 90000));
    ZevCamStats at_start{};
    ZEV_CAMSDK_GetStats(handle, &at_start);
    ASSERT_TRUE(cam.send_raw(frames.substr(0, frames.size() / 2)));
    ASSERT_TRUE(wait_until([&] {
        ZevCamStats st{};
        ZEV_CAMSDK_GetStats(handle, &st);
        return st.bytesReceived >= at_start.bytesReceived + frames.size() / 2;
    }));
    int before = cam.connections();
    cam.drop_connection();
    ASSERT_TRUE(cam.wait_connected(20000, before + 1));
    ASSERT_TRUE(wait_until([&] {
        int online = -1;
        return cam.logged_in() && ZEV_CAMSDK_GetStatus(handle, &online) == 0 && online == 1;
    }));
    ASSERT_TRUE(cam.push_report(50030, plate_report(2, 70000)));
    ASSERT_TRUE(wait_until([&] { return delivered() == 1; }));
    ZevCamStats st{};
    ZEV_CAMSDK_GetStats(handle, &st);
    EXPECT_EQ(st.lprDelivered, 1u);
    std::lock_guard<std::mutex> lk(seen.mu);
    EXPECT_EQ(seen.reports[0].first, 70000);
    EXPECT_TRUE(seen.reports[0].second);
}

// DisConnect while large reports wait behind a callback that is still running: the handle goes
// away with them (the sanitizer build checks that their buffers are freed, and freed once).
TEST_F(LargeReports, ADisconnectWithReportsQueuedFreesThem) {
    ASSERT_NE(connect(), nullptr);
    ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, on_plate, &seen), 0);
    for (unsigned i = 0; i < 6; ++i) expect(i, 50000 + i);
    {
        std::lock_guard<std::mutex> lk(seen.mu);
        seen.hold = true;
    }
    for (unsigned i = 0; i < 6; ++i) ASSERT_TRUE(cam.push_report(50030, plate_report(i, 50000 + i)));
    ASSERT_TRUE(cam.wait_for_count(50030, 6, 20000));  // all acknowledged, so all queued
    {
        std::unique_lock<std::mutex> lk(seen.mu);
        ASSERT_TRUE(seen.cv.wait_for(lk, std::chrono::seconds(20), [&] { return seen.waiting == 1; }));
    }
    void *h = handle;
    handle = nullptr;
    std::atomic<bool> gone{false};
    std::thread disconnect([&] {
        ZEV_CAMSDK_DisConnect(h);
        gone = true;
    });
    release();  // the callback running ends; DisConnect then takes the rest down
    disconnect.join();
    EXPECT_TRUE(gone);
    std::lock_guard<std::mutex> lk(seen.mu);
    ASSERT_GE(seen.reports.size(), 1u);
    for (const auto &r : seen.reports) EXPECT_TRUE(r.second) << r.first;
}

}  // namespace
