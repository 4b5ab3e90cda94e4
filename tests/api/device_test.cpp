// GPIO lines, trigger, snapshot, reboot and user data against the emulated camera.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "common/device_fixture.h"

namespace {

// Checks the GPIO, trigger, capture, reboot and user data calls from both ends: the result code
// and output values the caller gets, and the message the emulated camera received. Some tests let
// the emulated device keep state and read it back through dev or a second call. Others first use
// answer() to fix the reply to one command id, then check how the library judges that reply.
// Output variables start with a marker such as -1, 7 or 0xEE, so a call that leaves them alone can
// be told from one that writes 0.
class DeviceApi : public camtest::DeviceFixture {};

// Every other argument is valid here, so the 1 can only come from the handle. No fixture is used:
// the check needs neither a camera nor a connection.
TEST(DeviceArguments, NullHandleGives1) {
    int v = 0;
    unsigned char b[4] = {};
    EXPECT_EQ(ZEV_CAMSDK_GetGpioVal(nullptr, 1, &v), 1);
    EXPECT_EQ(ZEV_CAMSDK_SetGpioVal(nullptr, 1, 1), 1);
    EXPECT_EQ(ZEV_CAMSDK_Trigger(nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_Capture(nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_Reboot(nullptr), 1);
    EXPECT_EQ(ZEV_CAMSDK_WriteUserData(nullptr, b, 1), 1);
    EXPECT_EQ(ZEV_CAMSDK_ReadUserData(nullptr, b, 4, &v), 1);
}

// Refused arguments must leave the outputs alone as well as the wire: v serves both as GPIO value
// and as returned length, and still holds 7 at the end.
TEST_F(DeviceApi, OutOfRangeArgumentsGive2AndSendNothing) {
    int v = 7;
    unsigned char b[4] = {1, 2, 3, 4};
    EXPECT_EQ(ZEV_CAMSDK_GetGpioVal(handle, 0, &v), 2);
    EXPECT_EQ(ZEV_CAMSDK_GetGpioVal(handle, 5, &v), 2);
    EXPECT_EQ(ZEV_CAMSDK_GetGpioVal(handle, 1, nullptr), 2);
    EXPECT_EQ(ZEV_CAMSDK_SetGpioVal(handle, 0, 1), 2);
    EXPECT_EQ(ZEV_CAMSDK_SetGpioVal(handle, 5, 1), 2);
    EXPECT_EQ(ZEV_CAMSDK_SetGpioVal(handle, 1, 2), 2);
    EXPECT_EQ(ZEV_CAMSDK_WriteUserData(handle, nullptr, 4), 2);
    EXPECT_EQ(ZEV_CAMSDK_WriteUserData(handle, b, 0), 2);
    EXPECT_EQ(ZEV_CAMSDK_WriteUserData(handle, b, -4), 2);
    // Each byte becomes two hex characters, so this length would need 2 * 2147483647 = 4294967294
    // of them. b holds only 4 bytes, so the refusal has to come before the data is read.
    EXPECT_EQ(ZEV_CAMSDK_WriteUserData(handle, b, 0x7FFFFFFF), 2);  // its text length would not fit an int
    EXPECT_EQ(ZEV_CAMSDK_ReadUserData(handle, nullptr, 4, &v), 2);
    EXPECT_EQ(ZEV_CAMSDK_ReadUserData(handle, b, 0, &v), 2);
    EXPECT_EQ(ZEV_CAMSDK_ReadUserData(handle, b, -1, &v), 2);
    EXPECT_EQ(ZEV_CAMSDK_ReadUserData(handle, b, 4, nullptr), 2);
    EXPECT_EQ(v, 7);
    EXPECT_TRUE(cam.received().empty());
}

TEST_F(DeviceApi, SetGpioSendsItsMessageAndGetReadsTheLineBack) {
    for (unsigned num = 1; num <= 4; ++num)
        for (unsigned val : {1u, 0u}) {
            ASSERT_EQ(ZEV_CAMSDK_SetGpioVal(handle, num, val), 0) << num << " " << val;
            EXPECT_EQ(sent(50014, 1), "{\"cmd\":\"setGpioVal\",\"gpioNum\":" + std::to_string(num) +
                                          ",\"gpioVal\":" + std::to_string(val) + "}");
        }
    ASSERT_EQ(ZEV_CAMSDK_SetGpioVal(handle, 3, 1), 0);
    EXPECT_EQ(dev.gpio(3), 1);
    int v = -1;
    ASSERT_EQ(ZEV_CAMSDK_GetGpioVal(handle, 3, &v), 0);
    EXPECT_EQ(sent(50013, 3), "{\"cmd\":\"getGpioVal\"}");
    EXPECT_EQ(v, 1);
    ASSERT_EQ(ZEV_CAMSDK_GetGpioVal(handle, 2, &v), 0);
    EXPECT_EQ(v, 0);
}

// A set succeeds only if the reply repeats both the line and the value asked for, with a missing
// or non-numeric field read as 0. So {"gpioNum":2} confirms value 0 but contradicts value 1 and
// gives 6. Text that is not JSON gives 9, while an empty body gives 6.
TEST_F(DeviceApi, SetGpioChecksTheCamerasEcho) {
    struct Case {
        unsigned num, val;
        const char *reply;
        int result;
    } cases[] = {
        {2, 1, "{\"gpioNum\":2,\"gpioVal\":0}", 6},  // echoes another value
        {2, 1, "{\"gpioNum\":3,\"gpioVal\":1}", 6},  // another line
        {2, 0, "{\"gpioNum\":2}", 0},                // an absent value counts as 0
        {2, 1, "{\"gpioNum\":2}", 6},
        {2, 1, "{\"GPIONUM\":2,\"GpioVal\":1}", 0},      // keys are looked up case-blind
        {2, 1, "{\"gpioNum\":\"2\",\"gpioVal\":1}", 6},  // a text counts as 0
        {2, 1, "gpio ok", 9},
        {2, 1, "", 6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        answer(50014, c.reply);
        EXPECT_EQ(ZEV_CAMSDK_SetGpioVal(handle, c.num, c.val), c.result);
    }
    // A matching echo is not enough: the reply's error code is judged too.
    answer(50014, "{\"gpioNum\":2,\"gpioVal\":1}", 1);
    EXPECT_EQ(ZEV_CAMSDK_SetGpioVal(handle, 2, 1), 6);  // the camera's error
}

TEST_F(DeviceApi, GetGpioReadsTheFirstCountEntries) {
    // value is what the caller's variable holds afterwards: -1 means it was not touched. When the
    // entry is found but its value is missing or a text, the call gives 9 and yet writes 0.
    struct Case {
        int num;
        std::string reply;
        int result, value;
    } cases[] = {
        {3, "{\"gpioCnt\":2,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1},{\"gpioNum\":2,\"gpioVal\":1}]}", 2, -1},
        {2, "{\"gpioCnt\":2,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1},{\"gpioNum\":3,\"gpioVal\":1}]}", 9, -1},
        {2, "{\"gpioCnt\":2,\"allInValue\":[{\"gpioNum\":1},{\"gpioNum\":3},{\"gpioNum\":2,\"gpioVal\":1}]}", 9, -1},
        {2, "{\"gpioCnt\":4,\"allInValue\":[{\"gpioVal\":1},{\"gpioNum\":2,\"gpioVal\":1}]}", 0, 1},
        {2, "{\"gpioCnt\":4,\"allInValue\":[{\"gpioNum\":2,\"gpioVal\":0},{\"gpioNum\":2,\"gpioVal\":1}]}", 0, 0},
        {1, "{\"gpioCnt\":4,\"allInValue\":[{\"gpioNum\":1}]}", 9, 0},  // the entry lacks its value
        {1, "{\"gpioCnt\":4,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":\"1\"}]}", 9, 0},
        {1, "{\"gpioCnt\":4,\"allInValue\":[{\"gpioNum\":\"1\",\"gpioVal\":1}]}", 9, -1},
        {4, "{\"gpioCnt\":9,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}", 9, -1},  // walked to its end
        {1, "{\"gpioCnt\":4}", 9, -1},
        {1, "{\"gpioCnt\":4,\"allInValue\":{\"gpioNum\":1,\"gpioVal\":1}}", 9, -1},
        {1, "{\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}", 2, -1},  // no count: 0 inputs
        {1, "{\"gpioCnt\":4,\"allInValue\":[", 9, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        answer(50013, c.reply);
        int v = -1;
        EXPECT_EQ(ZEV_CAMSDK_GetGpioVal(handle, c.num, &v), c.result);
        EXPECT_EQ(v, c.value);
    }
}

TEST_F(DeviceApi, TriggerCaptureAndRebootSendTheirMessages) {
    dev.set_results_on_trigger(false);
    EXPECT_EQ(ZEV_CAMSDK_Trigger(handle), 0);
    EXPECT_EQ(sent(50015, 1), "{\"cmd\":\"swTrigger\"}");
    EXPECT_EQ(ZEV_CAMSDK_Capture(handle), 0);
    EXPECT_EQ(sent(50016, 1), "{\"cmd\":\"setSnap\"}");
    EXPECT_EQ(ZEV_CAMSDK_Reboot(handle), 0);
    std::string body = sent(50017, 1);
    // The dots of the address are escaped because a bare dot in a pattern matches any character.
    // The time is checked by its shape only, as its value depends on the clock.
    std::regex pattern("\\{\"cmd\":\"rebootDev\",\"reqIp\":\"" + std::regex_replace(addr, std::regex("\\."), "\\.") +
                       "\",\"datetime\":\"\\d{4}/\\d{2}/\\d{2} \\d{2}:\\d{2}:\\d{2}\"\\}");
    EXPECT_TRUE(std::regex_match(body, pattern)) << body;
    answer(50015, "{\"cmd\":\"swTriggerRsp\",\"errMsg\":\"busy\"}", 3);
    EXPECT_EQ(ZEV_CAMSDK_Trigger(handle), 6);
}

// dataLen counts hex characters, not bytes: 3 bytes give 6. The leading 0x00 shows that the length
// comes from the argument and not from a terminator.
TEST_F(DeviceApi, UserDataTravelsAsUpperCaseHexAndComesBackCut) {
    const unsigned char data[] = {0x00, 0xFF, 0x5A};
    ASSERT_EQ(ZEV_CAMSDK_WriteUserData(handle, data, 3), 0);
    EXPECT_EQ(sent(50018, 1),
              "{\"cmd\":\"setUserData\",\"dataType\":\"hex2string\",\"dataLen\":6,\"data\":\"00FF5A\"}");
    EXPECT_EQ(dev.user_data(), "00FF5A");

    unsigned char buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    int len = -1;
    // Three bytes are stored but there is room for two: the call still succeeds, and len tells the
    // bytes copied, not the bytes stored.
    ASSERT_EQ(ZEV_CAMSDK_ReadUserData(handle, buf, 2, &len), 0);
    EXPECT_EQ(sent(50019, 3), "{\"cmd\":\"getUserData\"}");
    EXPECT_EQ(len, 2);
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0xFF);
    EXPECT_EQ(buf[2], 0xEE);  // nothing past the capacity
    ASSERT_EQ(ZEV_CAMSDK_ReadUserData(handle, buf, 8, &len), 0);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(buf[2], 0x5A);
}

// 600 bytes: the reply (1200 characters of text) still fits one frame.
TEST_F(DeviceApi, UserDataOfAllByteValuesRoundTrips) {
    std::string bytes;
    // 7 shares no factor with 256, so the first 256 steps already produce each byte value once,
    // zero included.
    for (int i = 0; i < 600; ++i) bytes.push_back(static_cast<char>(i * 7));
    ASSERT_EQ(ZEV_CAMSDK_WriteUserData(handle, reinterpret_cast<const unsigned char *>(bytes.data()), 600), 0);
    std::string back(600, '\0');
    int len = 0;
    ASSERT_EQ(ZEV_CAMSDK_ReadUserData(handle, reinterpret_cast<unsigned char *>(&back[0]), 600, &len), 0);
    EXPECT_EQ(len, 600);
    EXPECT_EQ(back, bytes);
}

// Bytes are decoded only from a text in data, with dataType hex2string and a positive dataLen;
// otherwise the call succeeds with 0 bytes, except that a negative length or an unreadable body
// gives 9. The smaller of dataLen and the text's length is used: 3 of "A1FF" leaves "A1F", whose
// odd last digit still counts as a second byte. Lower-case digits are accepted.
TEST_F(DeviceApi, ReadUserDataRepliesAsTheCameraMaySendThem) {
    struct Case {
        const char *reply;
        int result, len;
        unsigned char first;
    } cases[] = {
        {"{\"dataType\":\"hex2string\",\"dataLen\":0,\"data\":\"00FF\"}", 0, 0, 0xEE},
        {"{\"dataType\":\"hex2string\",\"data\":\"00FF\"}", 0, 0, 0xEE},
        {"{\"dataType\":\"hex2string\",\"dataLen\":-4,\"data\":\"00FF\"}", 9, 0, 0xEE},
        {"{\"dataType\":\"hex2string\",\"dataLen\":3,\"data\":\"A1FF\"}", 0, 2, 0xA1},  // "A1F": at most dataLen
        {"{\"dataType\":\"hex2string\",\"dataLen\":2147483647,\"data\":\"0b\"}", 0, 1, 0x0B},
        {"{\"dataType\":\"text\",\"dataLen\":4,\"data\":\"00FF\"}", 0, 0, 0xEE},
        {"{\"dataType\":\"hex2string\",\"dataLen\":4,\"data\":255}", 0, 0, 0xEE},
        {"{\"dataType\":\"hex2string\",\"dataLen\":4}", 0, 0, 0xEE},
        {"not json", 9, 0, 0xEE},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        answer(50019, c.reply);
        unsigned char buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        // Unlike a refused argument, a bad reply does set the length: -1 becomes 0 even when the
        // result is 9.
        int len = -1;
        EXPECT_EQ(ZEV_CAMSDK_ReadUserData(handle, buf, 4, &len), c.result);
        EXPECT_EQ(len, c.len);
        EXPECT_EQ(buf[0], c.first);
    }
}

}  // namespace
