// What the statistics say about reports: delivered means a host callback received it, and every
// report lost is counted under its reason (malformed, over 1 MiB, queue full by kind). Status
// changes neither count against the queue's cap nor are dropped by it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "common/camera_fixture.h"

namespace {

using camtest::StatusLog;
using camtest::wait_until;

class ReportStats : public camtest::CameraFixture {};

const char kGpio[] = "{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}";
const char kSerial[] = "{\"channel\":\"RS485-1\",\"dataLen\":2,\"dataType\":\"hex2string\",\"data\":\"0A\"}";

std::string plate(const std::string &lengths, const std::string &pictures) {
    return "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"B1\"}," + lengths + "}" + std::string(1, '\0') +
           pictures;
}

// Holds every callback until opened; counts the calls.
struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = true;
    int calls = 0;
    void pass() {
        std::unique_lock<std::mutex> lk(mu);
        ++calls;
        cv.wait(lk, [&] { return open; });
    }
    void set(bool o) {
        {
            std::lock_guard<std::mutex> lk(mu);
            open = o;
        }
        cv.notify_all();
    }
    int count() {
        std::lock_guard<std::mutex> lk(mu);
        return calls;
    }
    static void ZEV_STDCALL io(void *u, void *, int, int, int, int, int, int) { static_cast<Gate *>(u)->pass(); }
    static void ZEV_STDCALL serial(void *u, void *, int, unsigned char *, int) { static_cast<Gate *>(u)->pass(); }
    static void ZEV_STDCALL lpr(void *u, void *, LprResult *, unsigned char *, int, unsigned char *, int) {
        static_cast<Gate *>(u)->pass();
    }
};

ZevCamStats stats_of(void *h) {
    ZevCamStats st = {};
    EXPECT_EQ(ZEV_CAMSDK_GetStats(h, &st), 0);
    return st;
}

// Plate reports whose JSON is cut or whose picture lengths lie, and one over 1 MiB, reach no
// callback: they are counted as lost by reason, never as delivered.
TEST_F(ReportStats, DeliveredMeansACallbackRanAndLostReportsCountByReason) {
    ASSERT_NE(connect(), nullptr);
    Gate gate;
    ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, Gate::lpr, &gate), 0);
    const std::string reports[] = {
        plate("\"fullPicLen\":2,\"platePicLen\":2", "ffpp"),                        // good
        plate("\"fullPicLen\":-1,\"platePicLen\":2", "pp"),                         // negative length
        plate("\"fullPicLen\":100,\"platePicLen\":2", std::string(60, 'f')),        // beyond the body
        plate("\"fullPicLen\":2147483647,\"platePicLen\":2", std::string(60, 'f')),  // past the int range
        "{\"cmd\":\"lprResult\",\"plateInfo\":{\"plateNum\":\"B1\"",                 // JSON cut
        plate("\"fullPicLen\":1,\"platePicLen\":0", "f"),                           // good
    };
    for (const auto &r : reports) ASSERT_TRUE(cam.push_report(50030, r));
    // Over the 1 MiB message buffer, in frames of the usual size.
    ASSERT_TRUE(cam.push_report(50030, plate("\"fullPicLen\":1,\"platePicLen\":0", std::string(1100000, 'f'))));
    ASSERT_TRUE(cam.push_report(50030, plate("\"fullPicLen\":0,\"platePicLen\":0", "")));  // good
    ASSERT_TRUE(wait_until([&] {
        ZevCamStats st = stats_of(handle);
        return st.lprDelivered + st.reportsMalformed + st.reportsTooLarge == 8;
    }));
    ZevCamStats st = stats_of(handle);
    EXPECT_EQ(st.lprDelivered, 3u);
    EXPECT_EQ(gate.count(), 3);
    EXPECT_EQ(st.reportsMalformed, 4u);
    EXPECT_EQ(st.reportsTooLarge, 1u);
    EXPECT_EQ(st.lprDropped + st.ioDropped + st.serialDropped, 0u);
    EXPECT_EQ(st.reserved[0], 0u);
}

// A callback that blocks makes the queue drop the reports of its kind: each kind's drops are
// counted under that kind alone, and what the callback received is what counts as delivered.
TEST_F(ReportStats, QueueDropsCountUnderTheirOwnKind) {
    ASSERT_NE(connect(), nullptr);
    struct Case {
        const char *what;
        uint32_t id;
        std::string body;
        unsigned long long ZevCamStats::*delivered, ZevCamStats::*dropped;
    } cases[] = {
        {"GPIO", 50024, kGpio, &ZevCamStats::ioDelivered, &ZevCamStats::ioDropped},
        {"RS485", 50021, kSerial, &ZevCamStats::serialDelivered, &ZevCamStats::serialDropped},
        {"plate", 50030, plate("\"fullPicLen\":1,\"platePicLen\":0", "f"), &ZevCamStats::lprDelivered,
         &ZevCamStats::lprDropped},
    };
    Gate gate;
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, Gate::io, &gate), 0);
    ASSERT_EQ(ZEV_CAMSDK_SetSerialPortEventCallback(handle, Gate::serial, &gate), 0);
    ASSERT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(handle, Gate::lpr, &gate), 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZevCamStats before = stats_of(handle);
        int calls = gate.count();
        gate.set(false);
        ASSERT_TRUE(cam.push_report(c.id, c.body));
        ASSERT_TRUE(wait_until([&] { return gate.count() == calls + 1; }));
        for (int i = 1; i < 40; ++i) ASSERT_TRUE(cam.push_report(c.id, c.body));
        ASSERT_TRUE(wait_until([&] { return stats_of(handle).*c.dropped - before.*c.dropped >= 18; }));
        gate.set(true);
        ASSERT_TRUE(wait_until([&] {
            ZevCamStats st = stats_of(handle);
            return st.*c.delivered - before.*c.delivered + st.*c.dropped - before.*c.dropped == 40;
        }));
        ZevCamStats st = stats_of(handle);
        EXPECT_EQ(st.*c.delivered - before.*c.delivered, static_cast<unsigned long long>(gate.count() - calls));
        EXPECT_EQ(st.*c.dropped - before.*c.dropped, 18u);  // one in the callback, 21 waiting
        unsigned long long all_dropped = st.lprDropped + st.ioDropped + st.serialDropped;
        unsigned long long all_before = before.lprDropped + before.ioDropped + before.serialDropped;
        EXPECT_EQ(all_dropped - all_before, 18u) << "drops counted under another kind";
    }
}

// While a callback blocks, the connection drops and comes back, before or after 21 reports have
// queued: the status changes wait beside them without taking a report's place, none of them is
// dropped, and the re-login follows once the callback returns.
TEST_F(ReportStats, StatusChangesNeitherTakeAReportsPlaceNorAreDropped) {
    const size_t frame = 32 + sizeof kGpio - 1;
    for (bool status_first : {true, false}) {
        SCOPED_TRACE(status_first ? "status changes first" : "reports first");
        ASSERT_NE(connect(), nullptr);
        StatusLog status;
        ASSERT_EQ(ZEV_CAMSDK_SetCamStatusCallback(handle, StatusLog::cb, &status), 0);
        Gate gate;
        ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, Gate::io, &gate), 0);
        gate.set(false);
        ASSERT_TRUE(cam.push_report(50024, kGpio));
        ASSERT_TRUE(wait_until([&] { return gate.count() == 1; }));
        auto reconnect = [&] {
            int before = cam.connections();
            cam.drop_connection();
            return cam.wait_connected(10000, before + 1);
        };
        if (status_first) {
            ASSERT_TRUE(reconnect());
        }
        // Read even on a socket not logged in yet (the event thread is in the callback).
        unsigned long long bytes = stats_of(handle).bytesReceived;
        for (int i = 0; i < 21; ++i) ASSERT_TRUE(cam.push_report(50024, kGpio));
        ASSERT_TRUE(wait_until([&] { return stats_of(handle).bytesReceived >= bytes + 21 * frame; }));
        if (!status_first) {
            ASSERT_TRUE(reconnect());
        }
        gate.set(true);
        ASSERT_TRUE(wait_until([&] { return stats_of(handle).ioDelivered == 22; }, 10000))
            << stats_of(handle).ioDelivered << " delivered, " << stats_of(handle).ioDropped << " dropped";
        EXPECT_EQ(stats_of(handle).ioDropped, 0u);
        ASSERT_TRUE(wait_until([&] { return status.get().size() >= 2; }, 10000));
        EXPECT_EQ(status.get(), (std::vector<int>{0, 1}));
        ZEV_CAMSDK_DisConnect(handle);
        handle = nullptr;
        ASSERT_TRUE(cam.wait_disconnected(5000));
    }
}

}  // namespace
