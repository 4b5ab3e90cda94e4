// Reports end to end: the emulated camera pushes plate results, GPIO changes and RS485 data over
// TCP, the library joins, acknowledges and dispatches them to the host's callbacks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "camsim/jpeg.h"
#include "events/report_sink.h"
#include "common/device_fixture.h"

namespace {

using camtest::LprCall;
using camtest::PicCall;
using camtest::ReportSink;
using camtest::wait_until;

class Reports : public camtest::DeviceFixture {
  protected:
    ReportSink sink;
    // Setting the callbacks does not subscribe to anything: each test makes its own Reg call. The
    // IO callback is missing here because ZEV_CAMSDK_RegIOEvent takes it together with the
    // subscription.
    void SetUp() override {
        DeviceFixture::SetUp();
        // A failed ASSERT in the base SetUp returns only from that function, so without this check
        // the calls below would run on a handle that may not be connected.
        if (HasFatalFailure()) return;
        dev.set_results_on_trigger(true);
        ZEV_CAMSDK_SetLprRltEventCallback(handle, ReportSink::on_lpr, &sink);
        ZEV_CAMSDK_SetLprInfoEventCallback(handle, ReportSink::on_info, &sink);
        ZEV_CAMSDK_SetLprPicEventCallback(handle, ReportSink::on_pic, &sink);
        ZEV_CAMSDK_SetSerialPortEventCallback(handle, ReportSink::on_serial, &sink);
    }
    // The values sent here are the ones expect_record() looks for, so change both together. The
    // pictures are left for each test to fill in.
    camsim::PlateRecord record() {
        camsim::PlateRecord r;
        // The literal is split because a hex escape takes every hex digit that follows: joined up,
        // B12345 would be read as part of \xa4.
        r.plate_num =
            "\xe7\xb2\xa4"
            "B12345";
        r.plate_color = "yellow";
        r.is_false_plate = 1;
        r.confidence = 0.5;
        r.plate_type = 7;
        r.left = 70001;  // above 65535: its low 16 bits arrive
        r.top = 2;
        r.right = 3;
        r.bottom = 4;
        r.vehicle_type = 5;
        r.vehicle_color = 6;
        r.vehicle_dir = 1;
        r.log_name = "Volvo";
        r.sub_log_name = "XC60";
        r.product_year = "2019";
        r.trigger_type = "hwTrigger";
        r.cap_time = "2024/02/29 23:59:58";
        return r;
    }
};

void expect_record(const LprResult &r) {
    EXPECT_STREQ(r.plateNum,
                 "\xe7\xb2\xa4"
                 "B12345");
    EXPECT_STREQ(r.plateColor, "yellow");
    EXPECT_EQ(r.isFlasePlate, 1);
    EXPECT_FLOAT_EQ(r.confidence, 0.5f);
    EXPECT_EQ(r.plateType, 7);
    // 70001 - 65536 = 4465, the low 16 bits of the value sent.
    EXPECT_EQ(r.left, 70001 - 65536);
    EXPECT_EQ(r.top, 2);
    EXPECT_EQ(r.right, 3);
    EXPECT_EQ(r.bottom, 4);
    EXPECT_EQ(r.vehicleType, 5);
    EXPECT_EQ(r.vehicleColor, 6);
    EXPECT_EQ(r.vehicleDir, 1);
    EXPECT_STREQ(r.logName, "Volvo");
    EXPECT_STREQ(r.subLogName, "XC60");
    EXPECT_STREQ(r.productYear, "2019");
    // "hwTrigger" in the record arrives as 1; the results of a software trigger and a snapshot are
    // expected as 2 and 3 further down.
    EXPECT_EQ(r.triggerType, 1);
    CamTime want{2024, 2, 29, 23, 59, 58};
    // memcmp covers the whole struct, so the date and time sent as text must come back exactly in
    // every field.
    EXPECT_EQ(memcmp(&r.capTime, &want, sizeof want), 0);
}

TEST_F(Reports, APlateResultWithLargePicturesArrivesWhole) {
    camsim::JpegOptions noise;
    // Noise compresses badly, which makes small images give large files; the size check below
    // stops the test if they no longer do.
    noise.pattern = camsim::JpegPattern::kNoise;
    noise.quality = 95;
    camsim::PlateRecord r = record();
    r.full_pic = camsim::make_jpeg(240, 200, noise);
    // Another seed gives the plate picture its own content, so mixing up the two pictures would
    // show.
    noise.seed = 7;
    r.plate_pic = camsim::make_jpeg(120, 40, noise);
    ASSERT_GE(r.full_pic.size() + r.plate_pic.size(), 100u * 1024);  // about 90 frames of 1500 bytes

    // push_plate() returns 0 when nothing was sent, otherwise the record's id.
    EXPECT_EQ(dev.push_plate(r), 0);  // nothing before the subscription
    ASSERT_EQ(ZEV_CAMSDK_RegLprResultEvent(handle), 0);
    EXPECT_TRUE(dev.lpr_subscribed());
    ASSERT_NE(dev.push_plate(r), 0);
    ASSERT_TRUE(wait_until([&] { return sink.lpr().size() == 1; }));
    LprCall c = sink.lpr()[0];
    expect_record(c.result);
    EXPECT_EQ(c.full_len, int(r.full_pic.size()));
    EXPECT_EQ(c.plate_len, int(r.plate_pic.size()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print the whole binary picture.
    EXPECT_TRUE(c.full_bytes == r.full_pic);
    EXPECT_TRUE(c.plate_bytes == r.plate_pic);
    EXPECT_EQ(sink.last_handle(), handle);
    // The acknowledgement reaches the camera separately from the callback, so it needs a wait of
    // its own.
    ASSERT_TRUE(cam.wait_for_count(50030, 1, 5000));
    camsim::Message ack = last(50030);
    EXPECT_EQ(ack.type, 2u);
    EXPECT_EQ(ack.body, "{\"cmd\":\"lprResultRsp\",\"errMsg\":\"noerror\"}");

    ASSERT_EQ(ZEV_CAMSDK_UnregLprResultEvent(handle), 0);
    EXPECT_EQ(dev.push_plate(r), 0);
}

TEST_F(Reports, ApartTheTwoReportsShareIdAndCaptureTime) {
    ASSERT_EQ(ZEV_CAMSDK_RegLprResultEvent(handle), 0);
    // With this setting one recognition comes as two reports, 50031 with the data and 50032 with
    // the pictures, and the combined callback stays silent.
    ASSERT_EQ(ZEV_CAMSDK_SetLprResultSendType(handle, 1, 1, 1), 0);
    camsim::PlateRecord r = record();
    r.full_pic = camsim::make_jpeg(320, 180);
    // Nine bytes: a two-byte start marker, the five letters and a two-byte end marker.
    r.plate_pic = std::string("\xff\xd8plate\xff\xd9", 9);
    int id = dev.push_plate(r);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(wait_until([&] { return sink.info().size() == 1 && sink.pic().size() == 1; }));
    EXPECT_TRUE(sink.lpr().empty());
    expect_record(sink.info()[0].result);
    EXPECT_EQ(sink.info()[0].id, id);
    PicCall p = sink.pic()[0];
    EXPECT_EQ(p.id, id);
    EXPECT_EQ(memcmp(&p.cap, &sink.info()[0].result.capTime, sizeof p.cap), 0);
    EXPECT_TRUE(p.full_bytes == r.full_pic);
    EXPECT_EQ(p.plate_bytes, r.plate_pic);
    // Only the picture report's acknowledgement is waited for; the check of 50031 below relies on
    // that one having come first.
    ASSERT_TRUE(cam.wait_for_count(50032, 1, 5000));
    EXPECT_EQ(last(50031).body, "{\"cmd\":\"lprResultInfoRsp\",\"errMsg\":\"noerror\"}");
    EXPECT_EQ(last(50032).body, "{\"cmd\":\"lprResultPicRsp\",\"errMsg\":\"noerror\"}");
    // The next recognition has a record id of its own.
    EXPECT_EQ(dev.push_plate(r), id + 1);
    ASSERT_TRUE(wait_until([&] { return sink.pic().size() == 2; }));
    EXPECT_EQ(sink.pic()[1].id, id + 1);
}

TEST_F(Reports, TheLoginsPictureFlagsDecideWhatIsSent) {
    // The picture flags are given at login, so the fixture's connection is closed and a new one
    // made with only the middle flag set. The new handle needs its callback set again.
    ZEV_CAMSDK_DisConnect(handle);
    handle = nullptr;
    ASSERT_NE(connect(0, 1, 0), nullptr);
    ZEV_CAMSDK_SetLprRltEventCallback(handle, ReportSink::on_lpr, &sink);
    ASSERT_EQ(ZEV_CAMSDK_RegLprResultEvent(handle), 0);
    CamTime t{2030, 1, 2, 3, 4, 5};
    ASSERT_EQ(ZEV_CAMSDK_SetTime(handle, &t), 0);
    ASSERT_NE(dev.push_plate(), 0);  // generated pictures, capture time from the camera's clock
    ASSERT_TRUE(wait_until([&] { return sink.lpr().size() == 1; }));
    LprCall c = sink.lpr()[0];
    // A picture that was not sent reaches the callback as a null pointer with length 0.
    EXPECT_EQ(c.full, nullptr);
    EXPECT_EQ(c.full_len, 0);
    // This must stop the test: on an empty string, size() - 2 below would wrap around and substr
    // would throw. More than four bytes also keeps the JPEG start and end markers from
    // overlapping.
    ASSERT_GT(c.plate_len, 4);
    EXPECT_EQ(c.plate_bytes.substr(0, 2), "\xff\xd8");
    EXPECT_EQ(c.plate_bytes.substr(c.plate_bytes.size() - 2), "\xff\xd9");
    EXPECT_EQ(memcmp(&c.result.capTime, &t, sizeof t), 0);
}

TEST_F(Reports, TriggerAndSnapshotBringResultsOfTheirKind) {
    ASSERT_EQ(ZEV_CAMSDK_RegLprResultEvent(handle), 0);
    ASSERT_EQ(ZEV_CAMSDK_Trigger(handle), 0);
    // Waiting for the first result before asking for the snapshot fixes the order, so index 0 is
    // the trigger's and index 1 the snapshot's.
    ASSERT_TRUE(wait_until([&] { return sink.lpr().size() == 1; }));
    ASSERT_EQ(ZEV_CAMSDK_Capture(handle), 0);
    ASSERT_TRUE(wait_until([&] { return sink.lpr().size() == 2; }));
    EXPECT_EQ(sink.lpr()[0].result.triggerType, 2);
    EXPECT_EQ(sink.lpr()[1].result.triggerType, 3);
}

TEST_F(Reports, GpioChangesReachTheIoCallbackOnceSubscribed) {
    // Nothing is sent without a subscription, but the camera keeps the new state of input 2, which
    // the first report then includes.
    EXPECT_FALSE(dev.change_input(2, 1));
    ASSERT_EQ(ZEV_CAMSDK_RegIOEvent(handle, ReportSink::on_io, &sink), 0);
    EXPECT_TRUE(dev.gpio_subscribed());
    ASSERT_TRUE(dev.change_input(4, 1));
    ASSERT_TRUE(wait_until([&] { return sink.io().size() == 1; }));
    camtest::IoCall c = sink.io()[0];
    EXPECT_EQ(c.reserved, 0);
    EXPECT_EQ(c.count, 4);
    // Inputs are numbered from 1 and the array from 0, so inputs 2 and 4 being on reads as 0, 1,
    // 0, 1.
    EXPECT_EQ(c.in[0], 0);
    EXPECT_EQ(c.in[1], 1);  // changed before the subscription, reported with the rest
    EXPECT_EQ(c.in[2], 0);
    EXPECT_EQ(c.in[3], 1);
    ASSERT_TRUE(cam.wait_for_count(50024, 1, 5000));
    EXPECT_EQ(last(50024).body, "{\"cmd\":\"recvGpioDataRsp\",\"errMsg\":\"noerror\"}");
    // Starts at a value that is neither 0 nor 1, so a call that left it untouched would fail the
    // check.
    int v = -1;
    ASSERT_EQ(ZEV_CAMSDK_GetGpioVal(handle, 4, &v), 0);
    EXPECT_EQ(v, 1);
}

TEST_F(Reports, Rs485DataArrivesDecodedOnItsChannel) {
    ASSERT_EQ(ZEV_CAMSDK_RegSerialPortEvent(handle, 1), 0);
    // Only channel 1 is subscribed, so the camera sends nothing for channel 0.
    EXPECT_FALSE(dev.push_rs485(0, "no"));
    // The length is given because the first byte is zero and would otherwise end the string at
    // once. The bytes include both ends of the range and the step from 7f to 80, where a signed
    // char turns negative.
    std::string bytes("\x00\x01\x7f\x80\xfe\xff", 6);
    ASSERT_TRUE(dev.push_rs485(1, bytes));
    ASSERT_TRUE(wait_until([&] { return sink.serial().size() == 1; }));
    EXPECT_EQ(sink.serial()[0].channel, 1);
    EXPECT_EQ(sink.serial()[0].bytes, bytes);
    ASSERT_TRUE(cam.wait_for_count(50021, 1, 5000));
    EXPECT_EQ(last(50021).body, "{\"cmd\":\"recvRS485DataRsp\",\"errMsg\":\"noerror\"}");
    ASSERT_EQ(ZEV_CAMSDK_UnregSerialPortEvent(handle, 1), 0);
    EXPECT_FALSE(dev.push_rs485(1, bytes));
}

}  // namespace
