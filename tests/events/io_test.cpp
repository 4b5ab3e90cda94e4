// GPIO and RS485 reports fed to the dispatcher, their parsers and the hexadecimal decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "events/io.h"
#include "events/report_sink.h"
#include "support/hex.h"
#include "common/testing.h"

namespace {

using camtest::LoneHandle;
using camtest::ReportSink;

// Feeds GPIO reports (50024) and RS485 reports (50021) into a handle of the test's own and checks
// what comes out: the calls recorded by the sink, the bytes left in the handle's picture buffer,
// and the log. The fixture connects the callbacks before a test starts, so a test about missing
// callbacks makes a second handle. The sink gathers calls over a whole test, which is why tables
// of cases compare counts before and after a report. The plain TEST cases call the GPIO parser and
// the hexadecimal decoder directly.
class IoReports : public ::testing::Test {
  protected:
    LoneHandle lone;
    ReportSink sink;
    camtest::LogCapture log;
    void SetUp() override { lone.connect_all(&sink); }
};

TEST(IoParsers, GpioReports) {
    struct Case {
        const char *json;
        int count;
        // Leading slots may be listed alone: the loop below expects 0 in every slot past the end
        // of the list.
        std::vector<int> slots;  // inputs 1 to 16
    } cases[] = {
        {"{\"gpioCnt\":2,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1},{\"gpioNum\":2,\"gpioVal\":0}]}",
         2,
         {1, 0, 0, 0}},
        {"{\"gpioCnt\":3,\"allInValue\":[{\"gpioNum\":0,\"gpioVal\":1},{\"gpioNum\":17,\"gpioVal\":1},"
         "{\"gpioNum\":3,\"gpioVal\":1}]}",
         3,
         {0, 0, 1, 0}},
        {"{\"gpioCnt\":9,\"allInValue\":[{\"gpioNum\":16,\"gpioVal\":7}]}",
         9,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7}},  // a count beyond the array stops at its end
        {"{\"gpioCnt\":1,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1},{\"gpioNum\":2,\"gpioVal\":1}]}",
         1,
         {1, 0, 0, 0}},  // only count entries are read
        {"{\"gpioCnt\":4}", 4, {0, 0, 0, 0}},
        {"{\"gpioCnt\":4,\"allInValue\":\"1111\"}", 4, {0, 0, 0, 0}},
        {"{\"gpioCnt\":\"4\",\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1}]}", 0, {0, 0, 0, 0}},
        {"{\"gpioCnt\":2,\"allInValue\":[{\"gpioNum\":\"1\",\"gpioVal\":1},{\"gpioNum\":2,\"gpioVal\":\"1\"}]}",
         2,
         {0, 0, 0, 0}},
        {"{\"GPIOCNT\":2,\"allinvalue\":[{\"GpioNum\":2,\"GPIOVAL\":5}]}", 2, {0, 5, 0, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        std::string body(c.json);
        // The count starts at -1, so the 0 expected for the textual "4" shows that the parser
        // wrote it and did not just leave the variable alone.
        int count = -1, slots[zev::kGpioSlots] = {};
        // The return value is 1 for every case, also where the array is missing or a member has
        // the wrong type: such members read as 0 and are no parse failure.
        ASSERT_EQ(
            zev::io_parse_gpio(reinterpret_cast<const unsigned char *>(body.data()), int(body.size()), &count, slots),
            1);
        EXPECT_EQ(count, c.count);
        // Inputs are numbered from 1 and slots from 0: input 16 with value 7 lands in slots[15],
        // while inputs 0 and 17 have no slot and are skipped.
        for (int i = 0; i < zev::kGpioSlots; ++i)
            EXPECT_EQ(slots[i], i < int(c.slots.size()) ? c.slots[i] : 0) << "input " << i + 1;
    }
}

TEST_F(IoReports, GpioReportsReachTheCallbackWithFourInputs) {
    // The count of 2 ends the reading before the third entry, so input 5 leaves no trace in the
    // call.
    lone.report(50024,
                "{\"cmd\":\"recvGpioData\",\"gpioCnt\":2,\"allInValue\":[{\"gpioNum\":1,\"gpioVal\":1},"
                "{\"gpioNum\":2,\"gpioVal\":0},{\"gpioNum\":5,\"gpioVal\":1}]}");
    lone.report(50024, "{\"gpioCnt\":4}");
    auto calls = sink.io();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].reserved, 0);
    EXPECT_EQ(calls[0].count, 2);
    EXPECT_EQ(std::vector<int>(calls[0].in, calls[0].in + 4), (std::vector<int>{1, 0, 0, 0}));
    // The count is handed on as reported, even though no array came with it and the four inputs
    // are therefore 0.
    EXPECT_EQ(calls[1].count, 4);
    EXPECT_EQ(std::vector<int>(calls[1].in, calls[1].in + 4), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(log.contains("10.1.2.3 收到IO数据", 20000));
    EXPECT_TRUE(log.contains("10.1.2.3 上报IO数据 {\"gpioCnt\":4}", 20000));

    // The callback is connected here, so the warning below also stands for a text that does not
    // parse. The sink keeps its two earlier calls.
    lone.report(50024, "{\"gpioCnt\":");
    EXPECT_EQ(sink.io().size(), 2u);
    EXPECT_TRUE(log.contains("10.1.2.3 未上报IO数据,NULL != handle->pfIOEvent", 30000));
}

// A long report is logged with the first 1024 bytes of its text at most, cut back to a whole
// character, and is still delivered.
TEST_F(IoReports, ALongGpioReportLogsABoundedPrefix) {
    std::string pad;
    // Three bytes of UTF-8 per character make 90000 bytes, far beyond the logged prefix.
    for (int i = 0; i < 30000; ++i) pad += "门";
    const std::string json = "{\"gpioCnt\":1,\"pad\":\"" + pad + "\"}";  // 20 bytes, then 3 per character
    lone.report(50024, json);
    ASSERT_EQ(sink.io().size(), 1u);
    EXPECT_EQ(sink.io()[0].count, 1);
    const std::string line = "10.1.2.3 上报IO数据 ";
    int found = 0;
    for (const auto &l : log.lines()) {
        if (l.text.rfind(line, 0) != 0) continue;
        ++found;
        // 20 + 334 * 3 = 1022 bytes; a further character would end at 1025, so the cut falls two
        // bytes before the limit.
        EXPECT_EQ(l.text, line + json.substr(0, 20 + 334 * 3)) << "1024 bytes would cut a character";
    }
    EXPECT_EQ(found, 1);
}

TEST_F(IoReports, WithoutCallbacksGpioAndRs485ReportsEndQuietly) {
    LoneHandle bare;
    // This text is broken on purpose: without a callback the report ends before any parse warning,
    // which the exact line count below proves.
    bare.report(50024, "{\"gpioCnt\":");
    bare.report(50021, "{\"channel\":\"RS485-1\",\"dataLen\":2,\"dataType\":\"hex2string\",\"data\":\"0A\"}");
    auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "10.1.2.3 收到IO数据");
    EXPECT_EQ(lines[1].text, "10.1.2.3 收到RS485数据");
    // A decoded RS485 report would have left its byte count here, so 0 means that the data was not
    // decoded either.
    EXPECT_EQ(bare.h.picture_used, 0u);
}

// The length counts hexadecimal digits, not bytes: 4 digits give two bytes, 2 digits of "0A1B"
// give 0A alone, and the 3 digits "ABC" give AB and then 0C. An unknown data type or missing data
// is still delivered, with no bytes, whereas an unknown channel or a length that is not a positive
// number drops the report.
TEST_F(IoReports, Rs485Reports) {
    struct Case {
        const char *json;
        bool delivered;
        int channel;
        std::string bytes;
    } cases[] = {
        {"{\"channel\":\"RS485-1\",\"dataLen\":4,\"dataType\":\"hex2string\",\"data\":\"0A1b\"}", true, 0, "\x0a\x1b"},
        {"{\"channel\":\"RS485-2\",\"dataLen\":3,\"dataType\":\"hex2string\",\"data\":\"ABC\"}", true, 1, "\xab\x0c"},
        {"{\"channel\":\"RS485-2\",\"dataLen\":2,\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", true, 1, "\x0a"},
        {"{\"channel\":\"RS485-1\",\"dataLen\":4,\"dataType\":\"text\",\"data\":\"0A1B\"}", true, 0, ""},
        {"{\"channel\":\"RS485-1\",\"dataLen\":4,\"dataType\":\"hex2string\"}", true, 0, ""},
        {"{\"channel\":\"rs485-1\",\"dataLen\":4,\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", false, 0, ""},
        {"{\"channel\":\"RS485-3\",\"dataLen\":4,\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", false, 0, ""},
        {"{\"channel\":1,\"dataLen\":4,\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", false, 0, ""},
        {"{\"channel\":\"RS485-1\",\"dataLen\":0,\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", false, 0, ""},
        {"{\"channel\":\"RS485-1\",\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", false, 0, ""},
        {"{\"channel\":\"RS485-1\",\"dataLen\":-4,\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", false, 0, ""},
        {"{\"channel\":\"RS485-1\",\"dataLen\":\"4\",\"dataType\":\"hex2string\",\"data\":\"0A1B\"}", false, 0, ""},
        {"RS485-1 0A1B", false, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.json);
        // Without this, a warning left by an earlier case would satisfy the check for this one.
        log.clear();
        size_t before = sink.serial().size();
        lone.report(50021, c.json);
        auto calls = sink.serial();
        if (!c.delivered) {
            EXPECT_EQ(calls.size(), before);
            EXPECT_TRUE(log.contains("10.1.2.3 未上报RS485数据,NULL != handle->pfSerialPortEvent", 30000));
            continue;
        }
        ASSERT_EQ(calls.size(), before + 1);
        EXPECT_EQ(calls.back().channel, c.channel);
        // The bytes are decoded into the same buffer that holds plate pictures, and the callback
        // gets a pointer into it, not a block of its own.
        EXPECT_EQ(calls.back().data, lone.h.picture_buffer);
        EXPECT_EQ(calls.back().len, int(c.bytes.size()));
        EXPECT_EQ(calls.back().bytes, c.bytes);
        EXPECT_TRUE(log.contains("10.1.2.3 上报RS485数据", 20000));
    }
}

TEST_F(IoReports, Rs485BytesAreClearedByTheNextReport) {
    lone.report(50021, "{\"channel\":\"RS485-1\",\"dataLen\":6,\"dataType\":\"hex2string\",\"data\":\"FFEEDD\"}");
    ASSERT_EQ(sink.serial().size(), 1u);
    EXPECT_EQ(lone.h.picture_used, 3u);
    lone.report(50024, "{}");
    // The recorded pointer still points into the handle's buffer, so it shows the clearing. A GPIO
    // report with nothing in it is enough to wipe the three RS485 bytes: a host must copy them
    // during its callback.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sink.serial()[0].data[i], 0) << i;
}

TEST(IoParsers, HexDecodeCapacities) {
    struct Case {
        const char *text;
        size_t capacity;
        std::string bytes;
    } cases[] = {
        {"0A1b", 8, "\x0a\x1b"},
        {"ABC", 8, "\xab\x0c"},
        {"abc", 8, "\xab\x0c"},
        {"0A1B", 1, "\x0a"},
        {"ABC", 1, "\xab"},
        {"ABC", 2, "\xab\x0c"},
        {"", 4, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " / " << c.capacity);
        // The filler makes a write past the decoded bytes visible: the byte right after the last
        // one must still be 0xEE.
        unsigned char buf[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        int len = -1;
        EXPECT_EQ(zev::hex_decode(c.text, buf, c.capacity, &len), int(c.bytes.size()));
        EXPECT_EQ(len, int(c.bytes.size()));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), c.bytes.size()), c.bytes);
        EXPECT_EQ(buf[c.bytes.size()], 0xEE);
    }
    unsigned char buf[2];
    int len = -1;
    // A capacity of 0 returns 0 and leaves the length untouched, unlike an empty text with room to
    // spare, which sets the length to 0.
    EXPECT_EQ(zev::hex_decode("0A", buf, 0, &len), 0);
    EXPECT_EQ(len, -1);
}

}  // namespace
