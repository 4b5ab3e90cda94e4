// Subscriptions, delivery settings and the audio play list against the emulated camera.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "common/device_fixture.h"

namespace {

// Calls the SDK through the fixture's handle and checks both the return code and the exact JSON
// text that reached the camera. `sent` fetches a received body by message id, `answer` puts a
// chosen reply in place of the camera's own, and `dev` shows what the camera made of the messages.
// A refused call is recognised by a message count that does not move. Tests that drop the
// connection wait for the new login before they go on, because calls made earlier fail with 8.
class Subscriptions : public camtest::DeviceFixture {};
using camtest::wait_until;

// Atomic, since the tests poll them while reports come in. They are shared by the whole process
// and not reset, so another test that delivers a report to either callback would upset the exact
// counts checked below.
std::atomic<int> g_io_first{0}, g_io_second{0};
void ZEV_STDCALL io_first(void *, void *, int, int, int, int, int, int) { ++g_io_first; }
void ZEV_STDCALL io_second(void *, void *, int, int, int, int, int, int) { ++g_io_second; }

// Needs no camera, hence no fixture. The handle is checked first: 1 comes back whether the other
// arguments are null or usable.
TEST(SubscriptionArguments, NullHandleGives1) {
    EXPECT_EQ(ZEV_CAMSDK_SetLprRltEventCallback(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetLprInfoEventCallback(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetLprPicEventCallback(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetSerialPortEventCallback(nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_RegLprResultEvent(nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_UnregLprResultEvent(nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_RegIOEvent(nullptr, io_first, nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_UnregIOEvent(nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_RegSerialPortEvent(nullptr, 0), 1);
    EXPECT_EQ(ZEV_CAMSDK_UnregSerialPortEvent(nullptr, 0), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetLprResultSendType(nullptr, 0, 0, 0), 1);
    EXPECT_EQ(ZEV_CAMSDK_Broadcast(nullptr, "a.wav"), 1);
}

// The cases run in order on one connection and their effects add up. RS485 channels 0 and 1 are
// both subscribed, then only 0 is released, so channel 1 alone remains at the end.
TEST_F(Subscriptions, EachSubscriptionSendsItsMessageAndTheCameraFollows) {
    struct Case {
        // Lambdas without captures convert to this pointer type, which lets calls with extra
        // arguments share the table.
        int (*call)(void *);
        uint32_t id;
        const char *body;
    } cases[] = {
        {ZEV_CAMSDK_RegLprResultEvent, 50035, "{\"cmd\":\"regLprResultEvent\"}"},
        {ZEV_CAMSDK_UnregLprResultEvent, 50036, "{\"cmd\":\"unregLprResultEvent\"}"},
        {[](void *h) { return ZEV_CAMSDK_RegIOEvent(h, io_first, nullptr); }, 50025, "{\"cmd\":\"regGpioEvent\"}"},
        {ZEV_CAMSDK_UnregIOEvent, 50026, "{\"cmd\":\"unregGpioEvent\"}"},
        {[](void *h) { return ZEV_CAMSDK_RegSerialPortEvent(h, 0); }, 50022,
         "{\"cmd\":\"regRS485Event\",\"channel\":\"RS485-1\"}"},
        {[](void *h) { return ZEV_CAMSDK_RegSerialPortEvent(h, 1); }, 50022,
         "{\"cmd\":\"regRS485Event\",\"channel\":\"RS485-2\"}"},
        {[](void *h) { return ZEV_CAMSDK_UnregSerialPortEvent(h, 0); }, 50023,
         "{\"cmd\":\"unregRS485Event\",\"channel\":\"RS485-1\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(c.call(handle), 0);
        EXPECT_EQ(sent(c.id, 1), c.body);
    }
    EXPECT_FALSE(dev.lpr_subscribed());
    EXPECT_FALSE(dev.gpio_subscribed());
    EXPECT_FALSE(dev.rs485_subscribed(0));
    EXPECT_TRUE(dev.rs485_subscribed(1));
    // Indexes 0 and 1 become "RS485-1" and "RS485-2". Index 2 has no channel name and is refused
    // before anything is sent.
    size_t before = cam.received().size();
    EXPECT_EQ(ZEV_CAMSDK_RegSerialPortEvent(handle, 2), 2);
    EXPECT_EQ(ZEV_CAMSDK_UnregSerialPortEvent(handle, 2), 2);
    EXPECT_EQ(cam.received().size(), before);
    answer(50035, "{\"cmd\":\"regLprResultEventRsp\",\"errMsg\":\"full\"}", 2);
    EXPECT_EQ(ZEV_CAMSDK_RegLprResultEvent(handle), 6);
}

// A new callback may replace the old one only once the subscription has succeeded. Two failures
// are tried: a camera that answers with an error (6) and a missing login (8).
TEST_F(Subscriptions, RegIoEventKeepsTheOldCallbackWhenItFails) {
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, io_first, nullptr), 0);
    answer(50025, "{\"cmd\":\"regGpioEventRsp\",\"errMsg\":\"busy\"}", 1);
    EXPECT_EQ(ZEV_CAMSDK_RegIOEvent(handle, io_second, nullptr), 6);
    // Listening stops before the drop. Otherwise the library could reconnect at once and the wait
    // for status 0 might miss the gap.
    cam.set_listening(false);
    cam.drop_connection();
    ASSERT_TRUE(wait_until([&] {
        // Starts at -1 so that a status call that writes nothing is not taken for status 0.
        int s = -1;
        ZEV_CAMSDK_GetStatus(handle, &s);
        return s == 0;
    }));
    size_t before = cam.received().size();
    EXPECT_EQ(ZEV_CAMSDK_RegIOEvent(handle, io_second, nullptr), 8);  // not logged in
    EXPECT_EQ(cam.received().size(), before);
    cam.set_listening(true);
    ASSERT_TRUE(cam.wait_connected(10000, 2));
    ASSERT_TRUE(wait_until([&] { return cam.logged_in(); }, 10000));
    // GPIO reports reach the first callback: the failed subscriptions left it in place.
    ASSERT_TRUE(cam.push_report(50024, "{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}"));
    ASSERT_TRUE(wait_until([&] { return g_io_first.load() == 1; }));
    ASSERT_EQ(ZEV_CAMSDK_UnregIOEvent(handle), 0);
    ASSERT_TRUE(cam.push_report(50024, "{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":0}]}"));
    ASSERT_TRUE(wait_until([&] { return g_io_first.load() == 2; }));  // unsubscribing keeps the callback
    // Checked after both reports have arrived; any earlier, a zero could just mean that nothing
    // had been delivered yet.
    EXPECT_EQ(g_io_second.load(), 0);
}

// Each position gets a 2 while the others are valid, so one missing check shows. 0xFFFFFFFF is -1
// when read as signed and would slip past a signed "greater than 1" test.
TEST_F(Subscriptions, DeliveryValuesAbove1AreRefused) {
    const unsigned cases[][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0xFFFFFFFFu, 1, 1}};
    for (const auto &c : cases) EXPECT_EQ(ZEV_CAMSDK_SetLprResultSendType(handle, c[0], c[1], c[2]), 2);
    EXPECT_EQ(cam.count(50034), 0u);
}

// The login after a reconnect, once the library has logged in again.
std::string relogin(camsim::Camera &cam) {
    // Counted before the drop, or a quick new login could already be included and the wait for one
    // more would run out.
    size_t logins = cam.count(50000);
    cam.drop_connection();
    // EXPECT rather than ASSERT, which cannot be used in a function that returns a value. The
    // empty list is therefore handled below.
    EXPECT_TRUE(cam.wait_for_count(50000, logins + 1, 10000));
    EXPECT_TRUE(wait_until([&] { return cam.logged_in(); }, 10000));
    auto all = cam.received(50000);
    return all.empty() ? std::string() : all.back().json();
}

// Only settings the camera accepted are remembered. The refused 0, 0, 1 leaves the next login at
// 1, 1 and "together"; the accepted 1, 0, 1 changes it to 1, 0 and "apart".
TEST_F(Subscriptions, DeliverySettingsTravelWithTheNextLogin) {
    answer(50034, "{\"cmd\":\"setLprResultSendTypeRsp\",\"errMsg\":\"unsupported\"}", 1);
    EXPECT_EQ(ZEV_CAMSDK_SetLprResultSendType(handle, 0, 0, 1), 6);
    std::string login = relogin(cam);
    EXPECT_NE(login.find("\"fullPic\":1,\"platePic\":1,"), std::string::npos) << login;  // as connected
    EXPECT_NE(login.find("\"together\""), std::string::npos) << login;

    cam.set_handler(50034, camsim::Handler());  // the camera's default: accepted
    ASSERT_EQ(ZEV_CAMSDK_SetLprResultSendType(handle, 1, 0, 1), 0);
    EXPECT_EQ(sent(50034, 1),
              "{\"cmd\":\"setLprResultSendType\",\"fullPic\":1,\"platePic\":0,\"resultSendType\":\"apart\"}");
    login = relogin(cam);
    EXPECT_NE(login.find("\"fullPic\":1,\"platePic\":0,"), std::string::npos) << login;
    EXPECT_NE(login.find("\"apart\""), std::string::npos) << login;
}

// Empty pieces between separators produce no entry and use up no number: "a.wav, ,b.wav" gives
// indexes 1 and 2, not 1 and 3. A list without names is still sent, with an empty fileInfo,
// whereas a null list is refused.
TEST_F(Subscriptions, BroadcastNumbersTheNamesOfItsList) {
    struct Case {
        const char *list;
        const char *entries;  // between "fileInfo":[ and ]}
    } cases[] = {
        {"a.wav;b.wav", "{\"fileIndex\":1,\"fileName\":\"a.wav\"},{\"fileIndex\":2,\"fileName\":\"b.wav\"}"},
        {"a.wav, ,b.wav", "{\"fileIndex\":1,\"fileName\":\"a.wav\"},{\"fileIndex\":2,\"fileName\":\"b.wav\"}"},
        {"\ta.wav\n\n b.wav;;c.wav,",
         "{\"fileIndex\":1,\"fileName\":\"a.wav\"},{\"fileIndex\":2,\"fileName\":\"b.wav\"},"
         "{\"fileIndex\":3,\"fileName\":\"c.wav\"}"},
        {"", ""},
        {" ;,\t\n", ""},
        {"say\"hi\\.wav", "{\"fileIndex\":1,\"fileName\":\"say\\\"hi\\\\.wav\"}"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.list);
        ASSERT_EQ(ZEV_CAMSDK_Broadcast(handle, c.list), 0);
        EXPECT_EQ(sent(50040, 1), std::string("{\"cmd\":\"broadcast\",\"fileInfo\":[") + c.entries + "]}");
    }
    EXPECT_EQ(ZEV_CAMSDK_Broadcast(handle, nullptr), 2);
}

TEST_F(Subscriptions, BroadcastLeavesOutNamesTooLongForTheirEntry) {
    // {"fileIndex":1,"fileName":""}, takes 30 characters of the 127 an entry may have.
    std::string fits(97, 'f'), too_long(98, 'g');
    // Unlike an empty piece, a name that is too long keeps its number: "a" is 1, the dropped name
    // 2 and the fitting one 3. With 97 characters the entry is exactly 127 long, with 98 it would
    // be 128.
    ASSERT_EQ(ZEV_CAMSDK_Broadcast(handle, ("a;" + too_long + ";" + fits + ";" + too_long).c_str()), 0);
    EXPECT_EQ(sent(50040, 1),
              "{\"cmd\":\"broadcast\",\"fileInfo\":[{\"fileIndex\":1,\"fileName\":\"a\"},"
              "{\"fileIndex\":3,\"fileName\":\"" +
                  fits + "\"}]}");
    ASSERT_EQ(ZEV_CAMSDK_Broadcast(handle, too_long.c_str()), 0);
    EXPECT_EQ(sent(50040, 1), "{\"cmd\":\"broadcast\",\"fileInfo\":[]}");
    // Escapes count: 49 quotation marks take 98 characters.
    ASSERT_EQ(ZEV_CAMSDK_Broadcast(handle, (std::string(49, '"') + ";b").c_str()), 0);
    EXPECT_EQ(sent(50040, 1), "{\"cmd\":\"broadcast\",\"fileInfo\":[{\"fileIndex\":2,\"fileName\":\"b\"}]}");
}

TEST_F(Subscriptions, ALongListStopsBeforeTheMessageOutgrowsItsBuffer) {
    std::string list;
    for (int i = 0; i < 400; ++i) list += "a;";
    ASSERT_EQ(ZEV_CAMSDK_Broadcast(handle, list.c_str()), 0);
    std::string body = sent(50040, 1);
    // Guards the subtraction below, which would wrap around for a shorter body.
    ASSERT_GE(body.size(), 3u);
    EXPECT_EQ(body.substr(body.size() - 3), "}]}");
    // Count the entries and check that one more would have reached list length + 2046.
    int entries = 0;
    for (size_t p = body.find("fileIndex"); p != std::string::npos; p = body.find("fileIndex", p + 1)) ++entries;
    ASSERT_GT(entries, 0);
    ASSERT_LT(entries, 400);
    // The last index equals the number of entries, so the numbering has no gaps and the final
    // entry is whole.
    EXPECT_NE(body.find("{\"fileIndex\":" + std::to_string(entries) + ",\"fileName\":\"a\"}]}"), std::string::npos);
    size_t before_close = body.size() - 2 + 1;  // without "]}", with the removed comma
    // Measured with the next index, since an entry grows by a character when its number gains a
    // digit.
    size_t next = std::string("{\"fileIndex\":" + std::to_string(entries + 1) + ",\"fileName\":\"a\"},").size();
    // The 800-character list gives a limit of 2846. The opening takes 31 characters, nine entries
    // take 31 each and the following 79 take 32 each, 2838 in all. Entry 89 would make it 2870, so
    // 88 are sent.
    EXPECT_LT(before_close, list.size() + 2046);
    EXPECT_GE(before_close + next, list.size() + 2046);
}

}  // namespace
