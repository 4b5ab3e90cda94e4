// The emulated camera seen from a raw client socket that speaks the library's side of the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "camsim/camera.h"
#include "camsim/device_state.h"
#include "support/md5.h"
#include "common/socket.h"
#include "common/testing.h"

namespace {

using camsim::Camera;
using camsim::FrameHeader;

// Drives the emulated camera over a real TCP connection and checks what it answers, pushes and
// records. The fixture starts a camera for each test. A raw client connects to it, writes frames
// built with the camera's own header encoder, and reads frames back in the order they arrive.
// Knobs and handlers are set on the camera object in this process, so a test can change its
// behaviour between two frames of one connection. Silence is mostly shown without waiting: a
// second message goes out behind the first, and its reply must be the next frame.
constexpr int kWaitMs = 5000;  // only a bound against hangs

// Keeps no buffer between calls: whatever a read does not ask for stays in the socket for the next
// one. Tests must therefore take every expected frame in order, or a later read returns an older
// one.
class RawClient {
  public:
    // A failed connect does not throw; ok() and refused() tell the outcome afterwards, which lets
    // a test expect the failure.
    RawClient(const std::string &addr, uint16_t port) : result_(camtest::connect_to(addr, port, kWaitMs, &sock_)) {}
    bool ok() const { return sock_.valid(); }
    bool refused() const { return result_ == camtest::ConnectResult::refused; }

    bool send(const std::string &bytes) { return sock_.send_all(bytes, kWaitMs); }
    // One frame the way the library sends it: flags 3, frame number 0.
    bool send_frame(uint32_t type, uint32_t id, const std::string &body) {
        FrameHeader h;
        h.type = type;
        h.cmd_id = id;
        h.body_len = static_cast<int32_t>(body.size());
        return send(camsim::encode_header(h) + body);
    }
    // Gathers exactly n bytes however TCP cuts them up. Each receive is capped at what is still
    // wanted, so the start of the next frame is left unread. On a timeout, an error or a closed
    // connection it returns false, with the bytes so far in out; n of 0 succeeds without touching
    // the socket.
    bool read_exact(size_t n, std::string *out) {
        out->clear();
        char buf[8192];
        while (out->size() < n) {
            long r = sock_.recv_some(buf, std::min(sizeof buf, n - out->size()), kWaitMs);
            if (r <= 0) return false;
            out->append(buf, static_cast<size_t>(r));
        }
        return true;
    }
    // The body's length is known only from the header, so the 32 header bytes are read and decoded
    // first. A header that does not decode leaves the body unread, and the stream is then no
    // longer at a frame boundary.
    bool read_frame(FrameHeader *h, std::string *body) {
        std::string head;
        if (!read_exact(32, &head)) return false;
        if (!camsim::decode_header(reinterpret_cast<const uint8_t *>(head.data()), h)) return false;
        return read_exact(static_cast<size_t>(h->body_len), body);
    }
    // True when the camera closed the connection (end of stream or reset).
    bool closed_by_peer() {
        // End of stream also makes a socket readable, so only the receive below can tell it from
        // data. An unread frame would lose its first byte here and give false, so read all
        // expected replies before calling this.
        if (!sock_.readable(kWaitMs)) return false;
        char c;
        return sock_.recv_some(&c, 1, 0) <= 0;
    }

  private:
    // Must stay declared before result_: members are initialised in this order, and result_'s
    // initialiser has connect_to fill in this socket.
    camtest::TestSocket sock_;
    camtest::ConnectResult result_;
};

// Builds the login request with the password as its digest, not as plain text. The values full,
// plate and type are what Camera::delivery() later reports: 0, 1 and "apart" give full_pic 0,
// plate_pic 1 and apart true.
std::string login_body(const std::string &user, const std::string &password, int full, int plate, const char *type) {
    char digest[25];
    zev::md5_password_digest(password.c_str(), digest);
    return "{\"cmd\":\"connDev\",\"userName\":\"" + user + "\",\"passwd\":\"" + digest +
           "\",\"fullPic\":" + std::to_string(full) + ",\"platePic\":" + std::to_string(plate) +
           ",\t\t\t\"resultSendType\":\"" + type + "\",\"keeepaliveTimeout\":15,\"version\":\"1.0\"}";
}

// Also serves as a probe: TCP keeps the order of bytes, so if its reply is the next frame read,
// nothing was sent for the messages before it.
const std::string kHeartbeat = "{\"cmd\":\"keepalive\",\"datetime\":\"2024/05/06 07:08:09\"}";

class CamsimCamera : public ::testing::Test {
  protected:
    void SetUp() override {
        camsim::Config cfg;
        cfg.address = camtest::unique_address();
        cfg.password = "s3cret-pass";
        cam_ = std::make_unique<Camera>(cfg);
        std::string err;
        // A fatal failure in SetUp makes googletest skip the test body, so no test runs against a
        // camera that did not start.
        ASSERT_TRUE(cam_->start(&err)) << err;
    }
    // The client's connect can succeed before the camera has taken the connection, and a push
    // without a connection fails, so this waits for the camera too. nth is the running number of
    // the connection since the camera started; one that is accepted and closed at once counts as
    // well.
    std::unique_ptr<RawClient> connect_client(int nth = 1) {
        auto c = std::make_unique<RawClient>(cam_->config().address, cam_->config().port);
        EXPECT_TRUE(c->ok());
        EXPECT_TRUE(cam_->wait_connected(kWaitMs, nth));
        return c;
    }
    // Sends a request and reads the next frame the camera sends.
    static FrameHeader exchange(RawClient &c, uint32_t type, uint32_t id, const std::string &body,
                                std::string *reply = nullptr) {
        // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The frame
        // returned is simply the next one, not matched to id, so callers check cmd_id themselves.
        FrameHeader h;
        std::string b;
        EXPECT_TRUE(c.send_frame(type, id, body));
        EXPECT_TRUE(c.read_frame(&h, &b)) << "no frame after command " << id;
        if (reply) *reply = b;
        return h;
    }
    // DeviceState is built on a reference to this camera, so it has to go first; as a local of the
    // test body it does.
    std::unique_ptr<Camera> cam_;
};

TEST_F(CamsimCamera, LoginChecksUserAndDigest) {
    auto c = connect_client();
    struct Case {
        const char *what;
        std::string user, password;
        int32_t forced;
        int32_t result;
    } cases[] = {
        {"right user and password", "admin", "s3cret-pass", 0, 0},
        {"wrong password", "admin", "s3cret-pasS", 0, 1},
        {"wrong user", "Admin", "s3cret-pass", 0, 1},
        {"refusal forced by the knob", "admin", "s3cret-pass", 7, 7},
        {"accepted again", "admin", "s3cret-pass", 0, 0},
    };
    // All five logins use one connection, which shows that a refusal does not close it. A forced
    // result of 7 overrides correct credentials, and 0 brings back the real check.
    for (const auto &k : cases) {
        cam_->set_login_result(k.forced);
        std::string body;
        FrameHeader h = exchange(*c, 1, 50000, login_body(k.user, k.password, 0, 1, "apart"), &body);
        EXPECT_EQ(h.type, 2u) << k.what;
        EXPECT_EQ(h.cmd_id, 50000u) << k.what;
        // Flag 2 marks the first frame of a message and 1 the last, as the pushed report below
        // shows with 2, 0, 1. A reply that fits in one frame is both, hence 3, and its number is
        // 1.
        EXPECT_EQ(h.flags, 3u) << k.what;
        EXPECT_EQ(h.seq, 1u) << k.what;
        EXPECT_EQ(h.result, k.result) << k.what;
        EXPECT_NE(body.find("\"connDevRsp\""), std::string::npos) << k.what;
        // The login state follows the latest attempt: a refused login also ends an earlier
        // accepted one.
        EXPECT_EQ(cam_->logged_in(), k.result == 0) << k.what;
    }
    Camera::Delivery d = cam_->delivery();
    EXPECT_EQ(d.full_pic, 0);
    EXPECT_EQ(d.plate_pic, 1);
    EXPECT_TRUE(d.apart);
    auto logins = cam_->received(50000);
    ASSERT_EQ(logins.size(), 5u);
    EXPECT_EQ(logins[0].cmd, "connDev");
    EXPECT_EQ(logins[0].connection, 1);
}

TEST_F(CamsimCamera, CommandsGetTheDefaultReplyOrTheHandlers) {
    auto c = connect_client();
    std::string body;
    FrameHeader h = exchange(*c, 3, 50003, "{\"cmd\":\"getTime\"}", &body);
    EXPECT_EQ(h.type, 2u);
    EXPECT_EQ(h.cmd_id, 50003u);
    EXPECT_EQ(h.result, 0);
    EXPECT_EQ(body, "{\"cmd\":\"getTimeRsp\",\"errMsg\":\"noerror\"}");

    // The handler replaces the default reply for this command id alone; its result goes into the
    // frame header and its body is sent as given.
    cam_->set_handler(50059, [](const camsim::Message &m) {
        camsim::Reply r;
        r.result = 6;
        r.body = "{\"cmd\":\"" + m.cmd + "Rsp\",\"errMsg\":\"resolutionError\"}";
        return r;
    });
    // A 2 MiB picture behind its description, in one frame, after stray bytes.
    std::string picture(2 * 1024 * 1024, '\0');
    // A pattern that varies and contains zero bytes: offsets 0, 1, 2 and 3 give 0, 16, 32 and 49.
    // A body cut at a zero byte, or put together in the wrong order, would not compare equal.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>((i * 131) >> 3);
    std::string upload = "{\n\"cmd\":\"uploadAdvertPic\",\n\"picName\":\"a.jpg\"\n}";
    upload += '\0';
    upload += picture;
    // The stray bytes belong to no frame. The camera has to skip them and find the header that
    // follows, or the upload gets no proper reply.
    ASSERT_TRUE(c->send("garbage\xba\xba\xba"));
    h = exchange(*c, 1, 50059, upload, &body);
    EXPECT_EQ(h.cmd_id, 50059u);
    EXPECT_EQ(h.result, 6);
    EXPECT_EQ(body, "{\"cmd\":\"uploadAdvertPicRsp\",\"errMsg\":\"resolutionError\"}");
    auto got = cam_->received(50059);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].body, upload);
    // json() ends at the zero byte between description and picture, while body keeps everything
    // behind it.
    EXPECT_EQ(got[0].json(), "{\n\"cmd\":\"uploadAdvertPic\",\n\"picName\":\"a.jpg\"\n}");
    EXPECT_EQ(got[0].type, 1u);

    // A delayed reply is overtaken by the reply to a later command.
    cam_->set_handler(50017, [](const camsim::Message &m) {
        camsim::Reply r = camsim::default_reply(m);
        r.delay_ms = 300;
        return r;
    });
    // Both commands are sent before any reply is read, so the second is handled while the first
    // reply is still held back.
    ASSERT_TRUE(c->send_frame(1, 50017, "{\"cmd\":\"rebootDev\"}"));
    ASSERT_TRUE(c->send_frame(1, 50015, "{\"cmd\":\"swTrigger\"}"));
    ASSERT_TRUE(c->read_frame(&h, &body));
    EXPECT_EQ(h.cmd_id, 50015u);
    ASSERT_TRUE(c->read_frame(&h, &body));
    EXPECT_EQ(h.cmd_id, 50017u);
    EXPECT_EQ(body, "{\"cmd\":\"rebootDevRsp\",\"errMsg\":\"noerror\"}");
}

// Each knob silences its own kind of message; the probe sent behind it is the next thing answered.
TEST_F(CamsimCamera, AnswerKnobsSilenceTheirMessages) {
    auto c = connect_client();
    const std::string login = login_body("admin", "s3cret-pass", 1, 1, "together");
    struct Case {
        const char *what;
        void (Camera::*knob)(bool);
        uint32_t silenced_id;
        std::string silenced_body;
        uint32_t probe_id;
        std::string probe_body;
    } cases[] = {
        {"login", &Camera::set_answer_login, 50000, login, 50002, kHeartbeat},
        {"heartbeat", &Camera::set_answer_heartbeat, 50002, kHeartbeat, 50003, "{\"cmd\":\"getTime\"}"},
        {"commands", &Camera::set_answer_commands, 50016, "{\"cmd\":\"setSnap\"}", 50002, kHeartbeat},
    };
    for (const auto &k : cases) {
        // Counts are kept per command id, and the heartbeat is also the first case's probe.
        // Without clearing, the second case would count 3 heartbeats instead of 2.
        cam_->clear_received();
        ((*cam_).*k.knob)(false);
        ASSERT_TRUE(c->send_frame(1, k.silenced_id, k.silenced_body));
        std::string body;
        // The probe is of a kind the knob leaves alone. If the silenced message were answered
        // after all, its id would turn up here.
        FrameHeader h = exchange(*c, 1, k.probe_id, k.probe_body, &body);
        EXPECT_EQ(h.cmd_id, k.probe_id) << k.what;
        ((*cam_).*k.knob)(true);
        h = exchange(*c, 1, k.silenced_id, k.silenced_body, &body);
        EXPECT_EQ(h.cmd_id, k.silenced_id) << k.what;
        // Both copies count: the camera records a message even when told not to answer it.
        EXPECT_EQ(cam_->count(k.silenced_id), 2u) << k.what;
    }
    std::string body;
    exchange(*c, 1, 50002, kHeartbeat, &body);
    EXPECT_EQ(body, "{\"cmd\":\"keepaliveRsp\",\"errMsg\":\"noerror\"}");
}

TEST_F(CamsimCamera, PushedReportComesInNumberedFramesAndItsAckIsRecorded) {
    EXPECT_FALSE(cam_->push_report(50030, "{}"));  // no connection yet
    auto c = connect_client();
    std::string report = "{\"cmd\":\"lprResult\"}";
    // The text and its zero byte fill offsets 0 to 19; from there each byte is its own offset
    // modulo 256. The second and third frames start at 1500 and 3000, that is with 0xDC and 0xB8,
    // so swapped or repeated frames would show.
    report += '\0';
    while (report.size() < 4000) report += static_cast<char>(report.size() & 0xFF);
    ASSERT_TRUE(cam_->push_report(50030, report, 0));

    std::string joined;
    // 4000 bytes go out as 1500 + 1500 + 1000: the first frame is flagged 2, the middle one 0 and
    // the last one 1.
    const uint32_t flags[] = {2, 0, 1};
    const int32_t lens[] = {1500, 1500, 1000};
    for (int i = 0; i < 3; ++i) {
        FrameHeader h;
        std::string body;
        ASSERT_TRUE(c->read_frame(&h, &body));
        EXPECT_EQ(h.type, 4u);
        EXPECT_EQ(h.cmd_id, 50030u);
        EXPECT_EQ(h.seq, static_cast<uint32_t>(i + 1));
        EXPECT_EQ(h.flags, flags[i]);
        EXPECT_EQ(h.body_len, lens[i]);
        joined += body;
    }
    EXPECT_EQ(joined, report);

    // The acknowledgement is recorded and not answered: the heartbeat reply is the next frame.
    ASSERT_TRUE(c->send_frame(2, 50030, "{\"cmd\":\"lprResultRsp\",\"errMsg\":\"noerror\"}"));
    EXPECT_TRUE(cam_->wait_for_count(50030, 1, kWaitMs));
    EXPECT_EQ(exchange(*c, 1, 50002, kHeartbeat).cmd_id, 50002u);
    auto acks = cam_->received(50030);
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_EQ(acks[0].type, 2u);
    EXPECT_EQ(acks[0].cmd, "lprResultRsp");
}

TEST_F(CamsimCamera, ConnectionKnobs) {
    auto first = connect_client(1);
    auto second = connect_client(2);  // replaces the first
    EXPECT_TRUE(first->closed_by_peer());

    cam_->set_refuse_connections(true);
    RawClient refused(cam_->config().address, cam_->config().port);
    // The connect itself succeeds, since the camera still listens; the refusal is that it closes
    // the connection straight after. It still counts as the third.
    ASSERT_TRUE(refused.ok());
    EXPECT_TRUE(refused.closed_by_peer());
    EXPECT_TRUE(cam_->wait_connected(kWaitMs, 3));
    EXPECT_EQ(exchange(*second, 1, 50002, kHeartbeat).cmd_id, 50002u);  // the current one stays
    cam_->set_refuse_connections(false);
    // Messages carry the number of the connection they came in on: the heartbeat came over the
    // second, although a third had been opened since.
    EXPECT_EQ(cam_->received(50002).back().connection, 2);

    cam_->drop_connection();
    EXPECT_FALSE(cam_->connected());
    // The heartbeat's reply was already read above, so nothing is pending that could be mistaken
    // for an open connection.
    EXPECT_TRUE(second->closed_by_peer());
    EXPECT_FALSE(cam_->push_report(50024, "{}"));

    cam_->set_listening(false);
    RawClient none(cam_->config().address, cam_->config().port);
    EXPECT_FALSE(none.ok());
    EXPECT_TRUE(none.refused()) << "not refused but unanswered";
    cam_->set_listening(true);
    // The fourth, not the fifth: the attempt made while the camera was not listening never reached
    // it.
    auto again = connect_client(4);
    EXPECT_EQ(exchange(*again, 1, 50002, kHeartbeat).cmd_id, 50002u);
    EXPECT_EQ(cam_->connections(), 4);
}

TEST_F(CamsimCamera, SplitFramesDeliverTheSameBytes) {
    auto c = connect_client();
    cam_->set_split_frames(7);
    // Long enough for three frames, so the comparison covers frame boundaries inside a message as
    // well as the one between report and reply.
    std::string report(4000, 'r');
    ASSERT_TRUE(cam_->push_report(50021, report, 2));
    ASSERT_TRUE(c->send_frame(3, 50003, "{\"cmd\":\"getTime\"}"));

    FrameHeader rh;
    rh.type = 2;
    rh.cmd_id = 50003;
    // Replies are numbered from 1, while a default header has 0; the flags keep their default of
    // 3.
    rh.seq = 1;
    const std::string reply_body = "{\"cmd\":\"getTimeRsp\",\"errMsg\":\"noerror\"}";
    rh.body_len = static_cast<int32_t>(reply_body.size());
    std::string expected =
        camsim::encode_message(camsim::kReport, 50021, 2, report) + camsim::encode_header(rh) + reply_body;
    std::string got;
    // Reads the raw stream rather than frames, so headers are compared byte for byte too: 4000 + 3
    // * 32 bytes of report, then 32 + 39 of reply.
    ASSERT_TRUE(c->read_exact(expected.size(), &got));
    EXPECT_EQ(got, expected);
}

// Each command the device state takes reaches its own handler (a request without its members is
// refused by a setter, answered with the state by a getter, a subscription changes its flag), and
// all of them get the default reply again once the device state is gone.
TEST_F(CamsimCamera, DeviceStateAnswersEachOfItsCommandsAndGivesThemBack) {
    auto dev = std::make_unique<camsim::DeviceState>(*cam_);
    auto c = connect_client();
    const std::string noerror = "\"errMsg\":\"noerror\"";
    struct Case {
        uint32_t id;
        const char *cmd, *members;
        int32_t result;
        std::string has;  // a part of the reply's body
    } cases[] = {
        {50003, "getTime", "", 0, "\"year\":2024"},
        {50004, "setTime", "", 1, "paramError"},
        {50005, "getTimezone", "", 0, "\"timezone\":\"Asia/Shanghai\""},
        {50006, "setTimezone", "", 1, "paramError"},
        {50007, "getNtp", "", 0, "\"server\":\"pool.ntp.org\""},
        {50008, "setNtp", "", 1, "paramError"},
        {50013, "getGpioVal", "", 0, "\"gpioCnt\":4"},
        {50014, "setGpioVal", "", 1, "paramError"},
        {50018, "setUserData", "", 1, "paramError"},
        {50019, "getUserData", "", 0, "\"dataType\":\"hex2string\""},
        {50022, "regRs485", "", 1, "paramError"},
        {50022, "regRs485", ",\"channel\":\"RS485-2\"", 0, noerror},
        {50023, "unregRs485", ",\"channel\":\"RS485-1\"", 0, noerror},
        {50025, "regGpio", "", 0, noerror},
        {50034, "setSendType", "", 1, "paramError"},
        {50035, "regLpr", "", 0, noerror},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.cmd);
        std::string body;
        // members is placed right behind the command's name, so each non-empty entry in the table
        // starts with its own comma.
        FrameHeader h = exchange(*c, 1, k.id, std::string("{\"cmd\":\"") + k.cmd + "\"" + k.members + "}", &body);
        EXPECT_EQ(h.cmd_id, k.id);
        EXPECT_EQ(h.result, k.result);
        EXPECT_NE(body.find(std::string("\"cmd\":\"") + k.cmd + "Rsp\""), std::string::npos) << body;
        EXPECT_NE(body.find(k.has), std::string::npos) << body;
    }
    // The index counts from 0 while the channel names count from 1: "RS485-2" was subscribed and
    // is index 1, "RS485-1" was unsubscribed and is index 0.
    EXPECT_TRUE(dev->rs485_subscribed(1));
    EXPECT_FALSE(dev->rs485_subscribed(0));
    EXPECT_TRUE(dev->gpio_subscribed());
    EXPECT_TRUE(dev->lpr_subscribed());
    // A trigger and a snapshot push their plate result ahead of their reply.
    for (auto t : {std::make_pair(50015u, "swTrigger"), std::make_pair(50016u, "swSnap")}) {
        SCOPED_TRACE(t.second);
        std::string body;
        FrameHeader h = exchange(*c, 1, t.first, std::string("{\"cmd\":\"") + t.second + "\"}", &body);
        EXPECT_EQ(h.cmd_id, camsim::kLprResultId);
        EXPECT_NE(body.find(std::string("\"triggerType\":\"") + t.second + "\""), std::string::npos);
        // The rest of the report (its pictures fill several frames), then the reply.
        while (h.type == camsim::kReport) ASSERT_TRUE(c->read_frame(&h, &body));
        // The loop above stops at the first frame that is not a report, so h now holds the
        // command's own reply.
        EXPECT_EQ(h.cmd_id, t.first);
    }
    for (auto u : {std::make_pair(50026u, "unregGpio"), std::make_pair(50036u, "unregLpr")})
        EXPECT_EQ(exchange(*c, 1, u.first, std::string("{\"cmd\":\"") + u.second + "\"}").result, 0);
    EXPECT_FALSE(dev->gpio_subscribed());
    EXPECT_FALSE(dev->lpr_subscribed());

    // Only the device state goes; the camera and the client's connection stay up, so the same
    // socket sees the change.
    dev.reset();
    for (uint32_t id : {50003u, 50004u, 50005u, 50006u, 50007u, 50008u, 50013u, 50014u, 50015u, 50016u, 50018u, 50019u,
                        50022u, 50023u, 50025u, 50026u, 50034u, 50035u, 50036u}) {
        std::string body;
        FrameHeader h = exchange(*c, 1, id, "{\"cmd\":\"x\"}", &body);
        EXPECT_EQ(h.cmd_id, id);
        // Setters such as 50004 refused a request without members with 1 while the device state
        // was there, so 0 shows that its handler is gone.
        EXPECT_EQ(h.result, 0);
        EXPECT_EQ(body, "{\"cmd\":\"xRsp\",\"errMsg\":\"noerror\"}") << id;
    }
}

}  // namespace
