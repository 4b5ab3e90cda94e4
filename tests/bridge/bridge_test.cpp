// The bridge end to end: emulated camera -> library -> bridge -> mosquitto -> subscriber, and
// commands back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "bridge/fixture.h"

namespace bridgetest {

namespace {

using camtest::wait_until;

// Counts the plate events still in the bridge's journal. It returns -1 when the file cannot be
// opened, prepared or read, so a caller waiting for 0 is not satisfied by a journal that does not
// exist yet.
int64_t journal_rows(const std::string &path) {
    sqlite3 *db = nullptr;
    int64_t n = -1;
    // Read-only, so polling neither creates the database nor changes what the running bridge
    // stores in it.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT count(*) FROM events WHERE kind = 'plate'", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            n = sqlite3_column_int64(st, 0);
        // The statement must be finalized before the close, or sqlite3_close reports busy and
        // leaves the handle open. On a null statement, after a failed prepare, this does nothing.
        sqlite3_finalize(st);
    }
    // Runs after a failed open as well, because SQLite usually hands out a handle even then;
    // closing null is harmless.
    sqlite3_close(db);
    return n;
}

// Both ends are included: names(5, 7) gives three names, and from greater than to gives an empty
// list.
std::vector<std::string> names(int from, int to) {
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i) v.push_back(BridgeFixture::plate_name(i));
    return v;
}

// A broker of MQTT 3.1.1 only, made of mosquitto and a front that refuses any other protocol
// level as such a broker does (CONNACK 0x01) and relays the rest.
class V311Front {
  public:
    // Binds, listens and starts the accept thread. A failure is not thrown: it leaves ok_ false
    // with no thread running, so the caller has to check ok() before using the front.
    V311Front(const std::string &addr, int port, int broker_port) : addr_(addr), broker_port_(broker_port) {
        lfd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
        setsockopt(lfd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa = sockaddr(addr, port);
        ok_ = bind(lfd_, reinterpret_cast<::sockaddr *>(&sa), sizeof sa) == 0 && listen(lfd_, 8) == 0;
        if (ok_) thread_ = std::thread([this] { run(); });
    }
    // The order matters: stop accepting, join the accept thread, then join the pumps. Only the
    // accept thread appends to pumps_, so once it is joined the vector can be walked without a
    // lock.
    ~V311Front() {
        stop_ = true;
        // Wakes the accept() that the thread is blocked in; it then fails and run() returns.
        // Setting stop_ alone would not end that wait.
        shutdown(lfd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        for (auto &t : pumps_) t.join();  // the relayed connections end with the bridge
        // Closed last, so that the descriptor number cannot be reused while the accept thread
        // still works with it.
        close(lfd_);
    }
    bool ok() const { return ok_; }
    // Returns a copy made under the lock, since the accept thread may append a level at the same
    // moment.
    std::vector<int> levels() {
        std::lock_guard<std::mutex> lk(mu_);
        return levels_;
    }

  private:
    // Inside the class this name hides the system's struct, which is why the casts write
    // ::sockaddr.
    static sockaddr_in sockaddr(const std::string &a, int port) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, a.c_str(), &sa.sin_addr);
        return sa;
    }
    // Reads one whole CONNECT packet; its protocol level, or -1.
    static int read_connect(int fd, std::string *packet) {
        char c;
        // One byte at a time, so that nothing beyond the CONNECT is consumed: what follows stays
        // in the socket for the pump. A close or an error before the packet is complete ends the
        // loop with -1.
        while (read(fd, &c, 1) == 1) {
            packet->push_back(c);
            size_t n = packet->size();
            if (n < 2) continue;
            // The remaining length starts at byte 1, seven bits per byte, lowest group first, with
            // the top bit meaning that another byte follows. The bytes 0x90 0x01 give 0x10 + (1 <<
            // 7) = 144.
            size_t len = 0, shift = 0, i = 1;
            for (; i < n && (static_cast<unsigned char>((*packet)[i]) & 0x80); ++i, shift += 7)
                len |= (static_cast<unsigned char>((*packet)[i]) & 0x7F) << shift;
            // The last byte read still has its continuation bit set, so the length itself is not
            // complete yet.
            if (i >= n) continue;
            len |= static_cast<size_t>(static_cast<unsigned char>((*packet)[i])) << shift;
            // Here i is the index of the last length byte. Two bytes of name length and the four
            // letters "MQTT" follow it, which puts the level at i + 7. With a remaining length of
            // 16, i is 1, the packet is complete at 18 bytes and the level is byte 8. A packet too
            // short to hold a level gives -1.
            if (n == i + 1 + len) return n > i + 7 ? static_cast<unsigned char>((*packet)[i + 7]) : -1;
        }
        return -1;
    }
    // Handles one handshake after the other on the accept thread; an accepted connection then gets
    // a pump thread of its own, so the loop is free for the next attempt.
    void run() {
        while (!stop_) {
            int c = accept(lfd_, nullptr, nullptr);
            if (c < 0) return;
            std::string connect;
            int level = read_connect(c, &connect);
            {
                // Recorded before the decision below, so levels() also shows the attempts that are
                // refused, and -1 for a connection without a readable CONNECT.
                std::lock_guard<std::mutex> lk(mu_);
                levels_.push_back(level);
            }
            // Level 4 is MQTT 3.1.1 and level 5 is MQTT v5.
            if (level != 4) {
                // Packet type CONNACK, two bytes to follow, no session present, return code 1 for
                // an unacceptable protocol version.
                const char refuse[] = {0x20, 0x02, 0x00, 0x01};
                ssize_t w = write(c, refuse, sizeof refuse);
                (void)w;
                close(c);
                continue;
            }
            int u = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in sa = sockaddr(addr_, broker_port_);
            // The CONNECT was already taken off the client's socket, so it is sent on to mosquitto
            // first; the broker then sees the connection from its first byte.
            if (::connect(u, reinterpret_cast<::sockaddr *>(&sa), sizeof sa) != 0 ||
                write(u, connect.data(), connect.size()) != static_cast<ssize_t>(connect.size())) {
                close(u);
                close(c);
                continue;
            }
            // The pump captures both descriptors by value and is the one that closes them. It uses
            // nothing of the object, so it needs no lock.
            pumps_.emplace_back([c, u] {
                pollfd p[2] = {{c, POLLIN, 0}, {u, POLLIN, 0}};
                char buf[65536];
                for (;;) {
                    // After a time-out poll returns 0 with revents cleared, so both sides are
                    // skipped and the loop polls again.
                    if (poll(p, 2, 200) < 0) break;
                    bool done = false;
                    for (int i = 0; i < 2 && !done; ++i) {
                        if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                        ssize_t n = read(p[i].fd, buf, sizeof buf);
                        // 1 - i is the opposite side. End of file, an error or a short write on
                        // either side ends the relay for both.
                        done = n <= 0 || write(p[1 - i].fd, buf, static_cast<size_t>(n)) != n;
                    }
                    if (done) break;
                }
                close(c);
                close(u);
            });
        }
    }
    std::string addr_;
    int broker_port_, lfd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<std::thread> pumps_;
    std::mutex mu_;  // guards levels_
    std::vector<int> levels_;
};

}  // namespace

using BridgeE2E = BridgeFixture;

// TLS with the CA of the configuration: a broker whose certificate that CA signed is used, any
// other is refused.
TEST_F(BridgeE2E, TlsBrokerIsCheckedAgainstTheConfiguredCa) {
    if (system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl is not installed";
    // A port of its own for TLS, beside the plain listener, which the test's subscriber goes on
    // using.
    const int tls_port = kBrokerPort + 2;
    // Creates two authorities but signs the server certificate with ca only, so other.crt is a
    // well-formed CA that does not vouch for this broker. The address goes in as an IP
    // subjectAltName because a client that connects by address compares it with that entry.
    std::string make = "cd " + dir +
                       " && for ca in ca other; do openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1"
                       " -nodes -keyout $ca.key -out $ca.crt -days 2 -subj /CN=$ca-test-ca; done"
                       " && openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key"
                       " -out srv.csr -subj /CN=" +
                       addr + " && printf 'subjectAltName=IP:" + addr +
                       "' > san.ext && openssl x509 -req -in srv.csr -CA ca.crt -CAkey ca.key -CAcreateserial"
                       " -out srv.crt -days 2 -extfile san.ext"
                       // mosquitto may read them after giving up root
                       " && chmod 0644 *.key *.crt && chmod 0755 . >/dev/null 2>&1";
    ASSERT_EQ(system((make + " 2>/dev/null").c_str()), 0) << make;
    sub.disconnect();
    broker.stop();
    // Set while the broker is down, since the listener has to be in the configuration it starts
    // with.
    broker.set_extra("listener " + std::to_string(tls_port) + " " + addr + "\ncafile " + dir + "/ca.crt\ncertfile " +
                     dir + "/srv.crt\nkeyfile " + dir + "/srv.key\n");
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(sub.connect(addr, kBrokerPort, {"zevcam/#"}));

    std::string text = yaml("", "", tls_port);
    // Replacing zero characters inserts the line in front of keepalive, with the same indentation,
    // so it lands in the same YAML map. If the text had no such key, find would give npos and
    // replace would throw.
    text.replace(text.find("  keepalive:"), 0, "  tls_ca_file: " + dir + "/other.crt\n");
    start_bridge(text, false);
    // Absence cannot be waited for, so the bridge gets a fixed time in which a wrongly accepted
    // connection would have published its status.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_TRUE(sub.on("zevcam/bridge/status").empty()) << "connected to a broker that the CA did not sign";
    stop_bridge();

    text = yaml("", "", tls_port);
    text.replace(text.find("  keepalive:"), 0, "  tls_ca_file: " + dir + "/ca.crt\n");
    // The same listener and certificate with only the CA file changed, so the refusal before can
    // be put down to the CA and not to a broker that does not work.
    start_bridge(text);
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "online"; }, 10000));
    ASSERT_GT(push(1), 0);
    ASSERT_TRUE(wait_plates(1));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate/full", 1));
}

// A broker that refuses the plates (v5 PUBACK "not authorised"): they stay in the journal and
// go out once the broker takes them.
TEST_F(BridgeE2E, PlatesTheBrokerRefusesStayUntilItTakesThem) {
    std::string acl = dir + "/acl";
    // Everything may be read, but only the bridge's own topics and the camera status may be
    // written, so the plate topics are refused while the statuses pass. The temporary stream
    // closes at the end of the statement, so the file is complete before the broker starts.
    std::ofstream(acl) << "topic read #\ntopic write zevcam/bridge/#\ntopic write zevcam/lane1/status\n";
    sub.disconnect();
    broker.stop();
    broker.set_extra("acl_file " + acl + "\n");
    chmod(acl.c_str(), 0644);
    chmod(dir.c_str(), 0755);  // mosquitto reads the file after giving up root
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(sub.connect(addr, kBrokerPort, {"zevcam/#"}));
    start_bridge(yaml());
    ASSERT_GT(push(1), 0);
    ASSERT_GT(push(2), 0);
    ASSERT_TRUE(wait_until([&] { return br->counters().events_in == 2; }));
    // The counter shows that both plates have entered the bridge; this pause leaves time for the
    // publishes and the broker's refusals, so that the checks below do not merely run too early.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(sub.on("zevcam/lane1/plate").empty());
    EXPECT_EQ(br->counters().waiting, 2u) << "refused plates were taken for delivered";
    // Opening the file again truncates it, so this single rule replaces the restrictive ones. The
    // running broker takes it over with the reload.
    std::ofstream(acl) << "topic readwrite #\n";
    broker.reload();
    ASSERT_TRUE(wait_plates(2, 10000));
    EXPECT_EQ(plates_received(), names(1, 2));
    // Polled, because the subscriber can have a plate before the bridge has processed the broker's
    // acknowledgement for it.
    EXPECT_TRUE(wait_until([&] { return br->counters().waiting == 0; }));
}

// The bridge has to fall back by itself: the front refuses its v5 CONNECT, and a later attempt at
// level 4 is relayed to the real broker.
TEST_F(BridgeE2E, ABrokerWithoutMqtt5GetsMqtt311) {
    auto front = std::make_unique<V311Front>(addr, kRelayPort, kBrokerPort);
    ASSERT_TRUE(front->ok());
    start_bridge(yaml("", "stats_interval: 1\n", kRelayPort));
    auto lv = front->levels();
    // At least two connections are needed for a fallback: one refused and one accepted. More
    // attempts in between are allowed, hence only the first and the last are compared.
    ASSERT_GE(lv.size(), 2u);
    EXPECT_EQ(lv[0], 5) << "the first attempt speaks MQTT v5";
    EXPECT_EQ(lv.back(), 4);
    ASSERT_GT(push(1), 0);
    ASSERT_TRUE(wait_plates(1));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate/crop", 1));
    // The event id travels with a picture as an MQTT v5 property, which 3.1.1 has no place for, so
    // the subscriber must find it empty.
    EXPECT_EQ(sub.on("zevcam/lane1/plate/crop")[0].event_id, "") << "v5 properties on a 3.1.1 connection";
    ASSERT_TRUE(sub.wait_for("zevcam/bridge/stats", 1, 5000));
    EXPECT_TRUE(cJSON_IsFalse(Json(last_payload("zevcam/bridge/stats")).at("mqtt_v5")));
    // Must come before the front is destroyed: its destructor joins the pumps, and they end when
    // the bridge closes its connections.
    stop_bridge();
    front.reset();
}

// Follows one plate through every field of the JSON and both pictures, then checks what the broker
// retains and how text that is not UTF-8 comes out.
TEST_F(BridgeE2E, PlatesArriveWithEveryFieldAndTheirPictures) {
    start_bridge(yaml());
    camsim::PlateRecord r;
    r.plate_num = "B7H2Q9";
    r.plate_color = "green";
    r.confidence = 0.87;
    r.left = 11, r.top = 22, r.right = 133, r.bottom = 44;
    r.vehicle_type = 3, r.vehicle_color = 4, r.vehicle_dir = 1;
    // The quotes here and the slash in the next field show that the JSON writer escapes text so
    // that it reads back unchanged.
    r.log_name = "Brand \"X\"";
    r.sub_log_name = "Model/Y";
    r.product_year = "2019";
    r.trigger_type = "hwTrigger";
    r.cap_time = "2026/12/24 08:30:05";
    // The length is given because the literal contains a NUL: 2 + 4 + 1 + 7 = 14 bytes. It is
    // split after \xD8 since the f of "full" would otherwise be read as another hex digit. With
    // the filler the picture is 70016 bytes, more than 64 KiB.
    r.full_pic = std::string(
                     "\xFF\xD8"
                     "full\0picture",
                     14) +
                 std::string(70000, 'F') + "\xFF\xD9";
    // 3000 zero bytes in the middle: a picture handled as a C string anywhere on the way would
    // arrive shortened. The whole is 6 + 3000 + 2 = 3008 bytes.
    r.plate_pic = std::string(
                      "\xFF\xD8"
                      "crop",
                      6) +
                  std::string(3000, '\0') + "\xFF\xD9";
    ASSERT_GT(dev.push_plate(r), 0);
    // The crop is the message waited for; the checks below take the plate and the full picture as
    // received by then, so they depend on the crop being published last.
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate/crop", 1));
    auto plate = sub.on("zevcam/lane1/plate");
    ASSERT_EQ(plate.size(), 1u);
    Json j(plate[0].payload);
    ASSERT_TRUE(j.ok()) << plate[0].payload;
    EXPECT_GT(j.num("event_id"), 0);
    EXPECT_EQ(j.str("camera"), "lane1");
    EXPECT_TRUE(cJSON_IsNull(j.at("record_id")));  // together delivery carries no record id
    EXPECT_EQ(j.str("plate"), "B7H2Q9");
    EXPECT_EQ(j.str("color"), "green");
    EXPECT_DOUBLE_EQ(j.num("confidence"), 0.87);
    EXPECT_TRUE(cJSON_IsFalse(j.at("false_plate")));
    EXPECT_EQ(j.num("plate_type"), 1);
    // Capture time in ISO 8601 with the zone's offset.
    EXPECT_EQ(j.str("time").substr(0, 19), "2026-12-24T08:30:05");
    // 19 characters of date and time plus an offset such as +01:00 make 25, with the sign at index
    // 19. The value of the offset depends on the host's zone and is left open.
    EXPECT_TRUE(j.str("time").size() == 25 && (j.str("time")[19] == '+' || j.str("time")[19] == '-')) << j.str("time");
    EXPECT_EQ(j.num("rect.left"), 11);
    EXPECT_EQ(j.num("rect.top"), 22);
    EXPECT_EQ(j.num("rect.right"), 133);
    EXPECT_EQ(j.num("rect.bottom"), 44);
    EXPECT_EQ(j.num("vehicle.type"), 3);
    EXPECT_EQ(j.num("vehicle.color"), 4);
    EXPECT_EQ(j.num("vehicle.direction"), 1);
    EXPECT_EQ(j.str("vehicle.brand"), "Brand \"X\"");
    EXPECT_EQ(j.str("vehicle.model"), "Model/Y");
    EXPECT_EQ(j.str("vehicle.year"), "2019");
    EXPECT_EQ(j.num("trigger"), 1);
    EXPECT_EQ(j.num("full_size"), static_cast<double>(r.full_pic.size()));
    EXPECT_EQ(j.num("crop_size"), static_cast<double>(r.plate_pic.size()));
    // A null pointer means that the key is absent, unlike record_id above, which is present with a
    // JSON null.
    EXPECT_EQ(j.at("gate"), nullptr);  // no gate rule, no decision
    auto full = sub.on("zevcam/lane1/plate/full");
    auto crop = sub.on("zevcam/lane1/plate/crop");
    ASSERT_EQ(full.size(), 1u);
    EXPECT_EQ(full[0].payload, r.full_pic);
    EXPECT_EQ(crop[0].payload, r.plate_pic);
    // Cast to an integer first, because to_string of a double would write decimals, as in
    // "7.000000".
    EXPECT_EQ(full[0].event_id, std::to_string(static_cast<int64_t>(j.num("event_id"))));
    EXPECT_EQ(crop[0].content_type, "image/jpeg");

    // The crop is retained: a dashboard that subscribes later gets the latest car.
    Subscriber late;
    // Both topics in one subscription: once the retained crop has come, the full picture would be
    // expected too if the broker held one.
    ASSERT_TRUE(late.connect(addr, kBrokerPort, {"zevcam/lane1/plate/crop", "zevcam/lane1/plate/full"}));
    ASSERT_TRUE(late.wait_for("zevcam/lane1/plate/crop", 1, 10000));
    EXPECT_TRUE(late.on("zevcam/lane1/plate/crop")[0].retained);
    EXPECT_EQ(late.on("zevcam/lane1/plate/crop")[0].payload, r.plate_pic);
    EXPECT_TRUE(late.on("zevcam/lane1/plate/full").empty()) << "the full picture is not retained";

    // Texts that are not UTF-8 (a camera set to another code page) still make valid UTF-8 JSON.
    r.plate_num =
        "\xBE\xA9"
        "A12345";  // GBK
    // 0xC3 opens a two-byte sequence, but 0x28 is a plain "(" and cannot continue it. The lone
    // 0xC3 is to become one replacement character and the bracket is to stay.
    r.log_name = "\xC3\x28";
    ASSERT_GT(dev.push_plate(r), 0);
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate", 2));
    Json bad(sub.on("zevcam/lane1/plate")[1].payload);
    ASSERT_TRUE(bad.ok());
    // 0xBE and 0xA9 are continuation bytes without a lead byte, so each is replaced by its own
    // U+FFFD (EF BF BD), while the ASCII part is kept.
    EXPECT_EQ(bad.str("plate"),
              "\xEF\xBF\xBD\xEF\xBF\xBD"
              "A12345");
    EXPECT_EQ(bad.str("vehicle.brand"), "\xEF\xBF\xBD(");
}

// In this mode the camera reports the information and the pictures of a plate in two messages, and
// the bridge has to publish them as one event, matched by record id.
TEST_F(BridgeE2E, ApartDeliveryJoinsInformationAndPicturesByRecordId) {
    start_bridge(yaml("    delivery: apart\n    pictures: [crop]\n"));
    // The plates must not be pushed before the camera has switched over, or they would go out
    // together and without a record id.
    ASSERT_TRUE(wait_until([&] { return cam.delivery().apart; }));
    // The values returned by push are compared with the published record_id below, which shows
    // that each half was joined to its own plate and not to the neighbour's.
    int id1 = push(1), id2 = push(2);
    ASSERT_GT(id1, 0);
    ASSERT_TRUE(wait_plates(2));
    auto plate = sub.on("zevcam/lane1/plate");
    Json a(plate[0].payload), b(plate[1].payload);
    EXPECT_EQ(a.str("plate"), plate_name(1));
    EXPECT_EQ(a.num("record_id"), id1);
    EXPECT_EQ(b.num("record_id"), id2);
    // Only the crop is configured, so the full picture counts as zero bytes and its topic stays
    // empty.
    EXPECT_EQ(a.num("full_size"), 0);
    EXPECT_GT(a.num("crop_size"), 0);
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate/crop", 2));
    EXPECT_TRUE(sub.on("zevcam/lane1/plate/full").empty());

    // A camera that loses one half: information whose pictures never come is published without
    // them after a while; pictures whose information never came are published with what they carry.
    camsim::PlateRecord r;
    r.plate_num = "LOST01";
    ASSERT_TRUE(cam.push_report(camsim::kLprInfoId,
                                camsim::plate_report_json(r, "lprResultInfo", 77, "2026/12/24 09:00:00", 0, 0)));
    // Longer than the usual wait, since the bridge publishes this one only after it has given up
    // on the pictures.
    ASSERT_TRUE(wait_plates(3, 10000));
    Json lost(sub.on("zevcam/lane1/plate")[2].payload);
    EXPECT_EQ(lost.str("plate"), "LOST01");
    EXPECT_EQ(lost.num("record_id"), 77);
    EXPECT_EQ(lost.num("crop_size"), 0);
    // A picture report is the JSON, a NUL, then the picture bytes. The final 4 is the crop's size
    // and matches "CROP".
    std::string body = camsim::plate_report_json(r, "lprResultPic", 78, "2026/12/24 09:00:01", 0, 4);
    body.push_back('\0');
    ASSERT_TRUE(cam.push_report(camsim::kLprPicId, body + "CROP"));
    ASSERT_TRUE(wait_plates(4, 10000));
    Json orphan(sub.on("zevcam/lane1/plate")[3].payload);
    EXPECT_EQ(orphan.num("record_id"), 78);
    // The record r still holds LOST01, but the picture half does not bring the plate to the
    // bridge; the record id and the time are what is left to publish.
    EXPECT_EQ(orphan.str("plate"), "");
    EXPECT_EQ(orphan.str("time").substr(0, 19), "2026-12-24T09:00:01");
    // The third crop is the orphan's: two came with the joined plates, and LOST01 had none.
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/plate/crop", 3));
    EXPECT_EQ(sub.on("zevcam/lane1/plate/crop").back().payload, "CROP");
}

TEST_F(BridgeE2E, GpioAndRs485Events) {
    start_bridge(yaml("    rs485: [1]\n"));
    // An event raised before the subscriptions exist would not reach the bridge, so both are
    // awaited first.
    ASSERT_TRUE(wait_until([&] { return dev.gpio_subscribed() && dev.rs485_subscribed(1); }));
    ASSERT_TRUE(dev.change_input(2, 1));
    // The explicit length keeps the bytes from the NUL onwards; the published data must then show
    // all four as hex, 00 included.
    ASSERT_TRUE(dev.push_rs485(1, std::string("\xA5\x5A\x00\x10", 4)));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/gpio", 1));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/rs485", 1));
    Json g(last_payload("zevcam/lane1/gpio"));
    cJSON *in = g.at("inputs");
    ASSERT_TRUE(cJSON_IsArray(in));
    // Inputs are numbered from 1 and the array from 0: input 2 is item 1, and item 0 belongs to
    // the untouched input 1.
    EXPECT_EQ(cJSON_GetArrayItem(in, 1)->valueint, 1);
    EXPECT_EQ(cJSON_GetArrayItem(in, 0)->valueint, 0);
    Json s(last_payload("zevcam/lane1/rs485"));
    EXPECT_EQ(s.str("data"), "A55A0010");
    EXPECT_EQ(s.num("channel"), 1);
    // Channels count from 0 but the port labels from 1, so channel 1 is RS485-2.
    EXPECT_EQ(s.str("port"), "RS485-2");
    EXPECT_GT(s.num("event_id"), 0);
}

TEST_F(BridgeE2E, StatusFollowsTheCameraAndIsRetained) {
    start_bridge(yaml());
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "online"; }, 10000));
    // Forgets the first "online", so the statuses awaited below can only come from the drop and
    // the return.
    sub.clear();
    // Listening stops before the connection is dropped; the other way round the bridge could
    // reconnect at once and "offline" might not be seen.
    cam.set_listening(false);
    cam.drop_connection();
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "offline"; }, 5000));
    cam.set_listening(true);
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 10000));
    // Back online, the bridge subscribes again (a camera that restarted has forgotten it), and
    // plates flow.
    constexpr uint32_t kRegLprResultEvent = 50035;
    // One registration belongs to the first connection, so a count of two proves another one after
    // the reconnect.
    ASSERT_TRUE(wait_until([&] { return cam.count(kRegLprResultEvent) >= 2; })) << "regLprResultEvent not sent again";
    ASSERT_GT(push(1), 0);
    ASSERT_TRUE(wait_plates(1));
    Subscriber late;
    // The + stands for one topic level and so matches the camera's status as well as the bridge's.
    ASSERT_TRUE(late.connect(addr, kBrokerPort, {"zevcam/+/status"}));
    ASSERT_TRUE(late.wait_for("zevcam/lane1/status", 1, 10000));
    EXPECT_TRUE(late.on("zevcam/lane1/status")[0].retained);
    EXPECT_EQ(late.on("zevcam/bridge/status").at(0).payload, "online");
}

// Sends the commands one at a time, waits for each answer, and afterwards looks at the emulated
// device to see that they took effect.
TEST_F(BridgeE2E, EveryCommandIsAnswered) {
    start_bridge(yaml("    allow_reboot: true\n"));
    struct Case {
        std::string name, payload;
        uint32_t cmd_id;  // what the camera must have received (0: the auxiliary channel)
    };
    // Command ids as the camera knows them, found from what it received.
    const std::vector<Case> cases = {
        {"gpio", "{\"gpio\":3,\"value\":1}", 0},
        {"gate", "{\"gpio\":2,\"ms\":50}", 0},
        {"trigger", "{}", 0},
        {"capture", "{}", 0},
        {"time", "{\"time\":\"2026-12-24 08:30:00\"}", 0},
        {"time", "{\"sync\":true}", 0},
        {"screen",
         "{\"plate\":\"B7H2Q9\",\"lines\":[\"Welcome\",{\"text\":\"Fee "
         "0.00\",\"size\":\"medium\",\"color\":\"FFCC00\"}],"
         "\"qr\":\"https://pay.example/t/1\",\"voice\":\"Welcome\"}",
         0},
        {"backlight", "{\"level\":7}", 0},
        {"broadcast", "{\"files\":[\"welcome.wav\",\"door1.wav\"]}", 0},
        {"rs485", "{\"channel\":0,\"data\":\"A55A01\"}", 0},
        {"reboot", "{}", 0},
    };
    int n = 0;
    for (const auto &c : cases) {
        // Cleared for each case, so that the commands found below belong to this one.
        cam.clear_received();
        std::string id = std::to_string(++n);
        // Puts the id in front of the case's own fields: {"level":7} as the eighth case becomes
        // {"id":8,"level":7}. The empty object is handled apart because the splice would leave a
        // trailing comma.
        std::string body = c.payload == "{}" ? "{\"id\":" + id + "}" : "{\"id\":" + id + "," + c.payload.substr(1);
        ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/" + c.name, body));
        // Results accumulate, so the n-th command waits for n of them. This keeps the commands in
        // step, and back() below is then this command's answer.
        ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", static_cast<size_t>(n), 10000)) << c.name;
        Json r(sub.on("zevcam/lane1/result").back().payload);
        EXPECT_EQ(r.str("command"), c.name);
        EXPECT_EQ(r.num("id"), n);
        EXPECT_EQ(r.num("code"), 0) << c.name << ": " << r.str("meaning");
        EXPECT_EQ(r.str("meaning"), "success");
        // The bytes of the rs485 command are looked for on the auxiliary channel after the loop
        // instead.
        if (c.name != "rs485" && c.name != "reboot") {
            EXPECT_FALSE(commands_seen().empty()) << c.name;
        }
    }
    EXPECT_EQ(dev.gpio(3), 1);
    EXPECT_EQ(dev.gpio(2), 0) << "the gate pulse switches its output off again";
    // The clock was set, then synchronised to the host's.
    time_t now = time(nullptr);
    struct tm host;
    localtime_r(&now, &host);
    // The time command first set a fixed date and then synchronised. Only year and day are
    // compared, so seconds passing between the two readings do not matter.
    EXPECT_EQ(dev.clock().year, host.tm_year + 1900);
    EXPECT_EQ(dev.clock().day, host.tm_mday);
    EXPECT_EQ(aux.serial_output(0), std::string("\xA5\x5A\x01", 3));

    // MQTT v5 request/response: the answer also goes to the response topic, with the correlation data.
    Subscriber replies;
    ASSERT_TRUE(replies.connect(addr, kBrokerPort, {"replies/#"}));
    // The correlation data is binary by the standard; a NUL in the middle and an explicit length
    // of 3 show that it comes back whole.
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/backlight", "{\"level\":3}", "replies/me", std::string("c\0d", 3)));
    ASSERT_TRUE(replies.wait_for("replies/me", 1, 10000));
    auto rep = replies.on("replies/me")[0];
    EXPECT_EQ(rep.correlation, std::string("c\0d", 3));
    EXPECT_EQ(Json(rep.payload).str("command"), "backlight");
    EXPECT_EQ(Json(rep.payload).num("code"), 0);
}

// A refused command must be answered with the reason and the sender's id, and nothing of it may
// reach the camera on either channel.
TEST_F(BridgeE2E, BadPayloadsAreAnsweredWithTheFieldAndSendNothing) {
    start_bridge(yaml());
    cam.clear_received();
    aux.clear_requests();
    // Every refusal of the parsers is in tests/bridge/commands_test.cpp; this one goes the whole way.
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/gpio", "{\"id\":\"r1\",\"gpio\":5,\"value\":1}"));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", 1, 5000));
    Json r(sub.on("zevcam/lane1/result").back().payload);
    EXPECT_EQ(r.str("camera"), "lane1");
    EXPECT_EQ(r.str("command"), "gpio");
    EXPECT_EQ(r.num("code"), ZEV_ERR_PARAM);
    EXPECT_EQ(r.str("error"), "gpio: out of range 1 to 4");
    // A text id comes back as text, where the commands of the test before used numbers.
    EXPECT_EQ(r.str("id"), "r1");
    // A command for a camera that is not configured is ignored: no answer at all.
    ASSERT_TRUE(sub.publish("zevcam/lane9/cmd/gpio", "{\"gpio\":1,\"value\":1}"));
    // A good command last: once it is answered, everything before it has been handled.
    ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/gpio", "{\"gpio\":4,\"value\":1}"));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", 2, 10000));
    auto seen = commands_seen();
    // Exactly the one good command: neither the refused one nor the one for lane9 got through.
    ASSERT_EQ(seen.size(), 1u) << "the camera received " << seen.size() << " commands, the first: " << seen[0].body;
    EXPECT_EQ(dev.gpio(4), 1);
    EXPECT_TRUE(aux.requests().empty());
    EXPECT_TRUE(sub.on("zevcam/lane9/result").empty());
}

// The rule's entries are written "b7h2 q9" and "kx 4471", yet must match B7H2Q9 and KX4471, so the
// comparison has to disregard case and spaces.
TEST_F(BridgeE2E, GateRuleOpensForAllowedPlatesOnly) {
    std::string list = camtest::write_temp_file("allow.txt", "# staff\nkx 4471\n");
    start_bridge(
        yaml("    gate: staff\n", "gate_rules:\n  staff:\n    allow: [\"b7h2 q9\"]\n    allow_file: " + list +
                                      "\n    gpio: 2\n    pulse_ms: 100\n"
                                      "    allowed_page: {lines: [\"Welcome {plate}\"]}\n"
                                      "    denied_page: {lines: [{text: \"Not registered\", color: FF0000}]}\n"));
    cam.clear_received();
    // Counts the GPIO commands since the last clear, recognised by name or by a gpio key in the
    // body. One pulse makes two: on and off.
    auto gpio_sets = [&] {
        int n = 0;
        for (const auto &m : commands_seen())
            n += m.cmd == "setGpioValue" || m.json().find("\"gpio") != std::string::npos;
        return n;
    };
    // The display pages sent since the last clear, as their JSON text.
    auto pages = [&] {
        std::vector<std::string> v;
        for (const auto &m : commands_seen())
            if (m.json().find("lcdShowInfo") != std::string::npos) v.push_back(m.json());
        return v;
    };
    camsim::PlateRecord r;
    r.plate_num = "B7H2Q9";
    ASSERT_GT(dev.push_plate(r), 0);
    ASSERT_TRUE(wait_plates(1));
    ASSERT_TRUE(wait_until([&] { return pages().size() == 1 && gpio_sets() == 2; }, 5000))
        << pages().size() << " pages, " << gpio_sets() << " GPIO commands";
    EXPECT_NE(pages()[0].find("Welcome B7H2Q9"), std::string::npos) << pages()[0];
    EXPECT_EQ(dev.gpio(2), 0);  // pulsed: on, then off
    Json a(sub.on("zevcam/lane1/plate")[0].payload);
    EXPECT_EQ(a.str("gate.rule"), "staff");
    EXPECT_TRUE(cJSON_IsTrue(a.at("gate.allowed")));

    // Resets what both helpers count, so the zero GPIO commands expected below refer to the denied
    // plate alone.
    cam.clear_received();
    r.plate_num = "ZZ9999";
    ASSERT_GT(dev.push_plate(r), 0);
    ASSERT_TRUE(wait_plates(2));
    // The denial page shows that the rule has been carried out for this plate; only then does a
    // count of zero GPIO commands mean something.
    ASSERT_TRUE(wait_until([&] { return pages().size() == 1; }, 5000));
    EXPECT_NE(pages()[0].find("Not registered"), std::string::npos) << pages()[0];
    EXPECT_EQ(gpio_sets(), 0) << "the gate opened for a plate not on the list";
    Json b(sub.on("zevcam/lane1/plate")[1].payload);
    EXPECT_TRUE(cJSON_IsFalse(b.at("gate.allowed")));

    // The list file is read again when it changes.
    r.plate_num = "KX4471";
    ASSERT_GT(dev.push_plate(r), 0);
    ASSERT_TRUE(wait_plates(3));
    EXPECT_TRUE(cJSON_IsTrue(Json(sub.on("zevcam/lane1/plate")[2].payload).at("gate.allowed")));
    // More than a second on each side of the rewrite, so that the file's change is visible even
    // where modification times have whole seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    camtest::write_temp_file("allow.txt", "ZZ9999\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    r.plate_num = "ZZ9999";
    ASSERT_GT(dev.push_plate(r), 0);
    r.plate_num = "KX4471";
    ASSERT_GT(dev.push_plate(r), 0);
    ASSERT_TRUE(wait_plates(5));
    // After the rewrite the two plates have changed places: ZZ9999 is on the list and KX4471 no
    // longer is.
    EXPECT_TRUE(cJSON_IsTrue(Json(sub.on("zevcam/lane1/plate")[3].payload).at("gate.allowed")));
    EXPECT_TRUE(cJSON_IsFalse(Json(sub.on("zevcam/lane1/plate")[4].payload).at("gate.allowed")));

    // A plate longer than the screen's plate line is cut between characters, never inside one
    // (the camera would refuse the page).
    cam.clear_received();
    r.plate_num =
        "A\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC";  // A and six 京: 19 bytes
    ASSERT_GT(dev.push_plate(r), 0);
    // Five characters of three bytes after the A make 16 bytes; the sixth would make 19. The
    // closing quote is part of the search text, so a page with the uncut plate, or with stray
    // bytes after the fifth character, does not match.
    const std::string cut = "\"A\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\xE4\xBA\xAC\"";  // A and five 京
    EXPECT_TRUE(wait_until(
        [&] {
            for (const auto &p : pages())
                if (p.find(cut) != std::string::npos) return true;
            return false;
        },
        5000))
        << pages().back();
}

// With the camera silent the command queue fills up. The surplus must be refused at once, and in
// the end each command sent must have its answer.
TEST_F(BridgeE2E, CommandsBeyondTheQueueAreAnsweredBusy) {
    start_bridge(yaml());
    cam.set_answer_commands(false);  // every command waits for its time-out
    // Eight more than the queue holds: one is taken by the worker, which leaves seven that find no
    // place.
    const size_t kSent = bridge::CameraLink::kMaxCommands + 8;
    for (size_t i = 0; i < kSent; ++i) ASSERT_TRUE(sub.publish("zevcam/lane1/cmd/trigger", "{}"));
    auto busy = [&] {
        size_t n = 0;
        // rfind with position 0 tests only the beginning of the text, so this counts the errors
        // that start with "busy".
        for (const auto &m : sub.on("zevcam/lane1/result")) n += Json(m.payload).str("error").rfind("busy", 0) == 0;
        return n;
    };
    // The worker holds one command, kMaxCommands wait: the rest are refused at once.
    ASSERT_TRUE(wait_until([&] { return busy() >= 7; }, 10000)) << busy();
    // Eight rather than seven are refused if the queue fills before the worker has taken its first
    // command.
    EXPECT_LE(busy(), 8u);
    EXPECT_EQ(Json(sub.on("zevcam/lane1/result")[0].payload).num("code"), ZEV_ERR_SEND);
    // Stopping answers what still waits (not connected) instead of dropping it silently.
    stop_bridge();
    // Refused, in progress or still queued: one result for each command, none missing and none
    // answered twice.
    EXPECT_EQ(sub.on("zevcam/lane1/result").size(), kSent);
}

// One device message per camera; its entities work (the button opens the gate, the last plate is
// retained for a dashboard that starts later); a Home Assistant that restarts gets them again; a
// camera that leaves, and entries of the per-entity form of earlier versions, are removed.
TEST_F(BridgeE2E, DiscoveryAnnouncesEachCameraAndRemovesThoseThatLeave) {
    // Nothing in this test starts a camera at this address, yet lane2 is expected to be announced,
    // so the announcement must not wait for a connection.
    std::string second =
        camtest::address_for(::testing::UnitTest::GetInstance()->current_test_info()->name() + std::string("#lane2"));
    std::string two = yaml("  - name: lane2\n    address: " + second + "\n    password_file: " + dir + "/campw\n",
                           "discovery: true\n");
    const std::string old_entry = "homeassistant/sensor/bridge-test/lane1_last_plate/config";
    // Published as retained before the bridge starts, so the broker already holds it, as it would
    // after an update.
    ASSERT_TRUE(sub.publish(old_entry, "{\"object_id\":\"lane1_last_plate\"}", "", "", true));
    start_bridge(two);
    for (const char *cam_name : {"lane1", "lane2"}) {
        std::string t = std::string("homeassistant/device/bridge-test/") + cam_name + "/config";
        ASSERT_TRUE(sub.wait_for(t, 1, 5000)) << t;
        Json j(sub.on(t)[0].payload);
        ASSERT_TRUE(j.ok()) << t;
        EXPECT_EQ(j.str("device.name"), cam_name);
        EXPECT_EQ(cJSON_GetArrayItem(j.at("device.identifiers"), 0)->valuestring,
                  std::string("bridge-test_") + cam_name);
    }
    Json dev(sub.on("homeassistant/device/bridge-test/lane1/config")[0].payload);
    // Reads one key of one component. A missing component or key gives "<absent>", so the
    // comparison fails with a readable text instead of following a null pointer.
    auto cmp = [&](const char *id, const char *key) {
        cJSON *v = cJSON_GetObjectItem(cJSON_GetObjectItem(dev.at("components"), id), key);
        return std::string(cJSON_IsString(v) ? v->valuestring : "<absent>");
    };
    EXPECT_EQ(cmp("lane1_connectivity", "state_topic"), "zevcam/lane1/status");
    EXPECT_EQ(cmp("lane1_crop", "image_topic"), "zevcam/lane1/plate/crop");
    EXPECT_EQ(cmp("lane1_last_plate", "default_entity_id"), "sensor.lane1_last_plate");
    // The subscriber also sees the entry published above, so it is the last message that has to be
    // empty: an empty retained payload makes the broker delete the topic.
    ASSERT_TRUE(wait_until([&] {
        auto m = sub.on(old_entry);
        return !m.empty() && m.back().payload.empty();
    })) << "the entry of the earlier per-entity form stays";

    // The button works: its payload is a valid gate command.
    ASSERT_TRUE(sub.publish(cmp("lane1_open_gate", "command_topic"), cmp("lane1_open_gate", "payload_press")));
    ASSERT_TRUE(sub.wait_for("zevcam/lane1/result", 1, 10000));
    EXPECT_EQ(Json(last_payload("zevcam/lane1/result")).num("code"), 0);
    // The last plate is retained; the plate event is not.
    ASSERT_GT(push(1), 0);
    ASSERT_TRUE(wait_plates(1));
    {
        Subscriber late;
        ASSERT_TRUE(late.connect(addr, kBrokerPort, {"zevcam/lane1/plate", "zevcam/lane1/plate/last"}));
        ASSERT_TRUE(late.wait_for("zevcam/lane1/plate/last", 1, 5000));
        EXPECT_EQ(Json(late.on("zevcam/lane1/plate/last")[0].payload).str("plate"), plate_name(1));
        EXPECT_TRUE(late.on("zevcam/lane1/plate").empty()) << "the plate event is retained";
    }
    // Home Assistant restarts and says so: the cameras are announced again.
    size_t before = sub.on("homeassistant/device/bridge-test/lane1/config").size();
    ASSERT_TRUE(sub.publish("homeassistant/status", "online"));
    EXPECT_TRUE(sub.wait_for("homeassistant/device/bridge-test/lane1/config", before + 1, 5000));

    // lane2 leaves the configuration: its entry is removed (an empty retained payload).
    stop_bridge();
    // Without this, lane2's announcement from the first run would still be among the messages
    // examined below.
    sub.clear();
    start_bridge(yaml("", "discovery: true\n"));
    ASSERT_TRUE(wait_until([&] {
        auto m = sub.on("homeassistant/device/bridge-test/lane2/config");
        return !m.empty() && m.back().payload.empty();
    }));
    Subscriber late;
    // A new subscriber receives what the broker has retained, so a topic naming lane2 here would
    // be an entry left behind.
    ASSERT_TRUE(late.connect(addr, kBrokerPort, {"homeassistant/#"}));
    ASSERT_TRUE(late.wait_for("homeassistant/device/bridge-test/lane1/config", 1, 10000));
    for (const auto &m : late.messages()) EXPECT_EQ(m.topic.find("lane2"), std::string::npos) << m.topic;
}

// The bridge reaches the broker through a relay while the subscriber connects directly, so the
// bridge's path can be cut and restored separately.
TEST_F(BridgeE2E, BrokerStoppedMidStreamEveryPlateArrivesInOrder) {
    Relay relay(addr, kRelayPort, addr, kBrokerPort);
    ASSERT_TRUE(relay.start());
    start_bridge(yaml("", "", kRelayPort));
    constexpr int kPlates = 24;
    std::atomic<int> pushed{0};
    std::atomic<bool> quit{false};
    // A plate the camera could not hand over (no connection at that moment) is pushed again, so
    // that the plates delivered are 1 to kPlates without a gap.
    std::thread pusher([&] {
        for (int i = 1; i <= kPlates && !quit;) {
            if (push(i) > 0) {
                ++pushed;
                ++i;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
    });
    // A failed ASSERT returns from the test at once, and destroying a thread that is still
    // joinable terminates the program. This object is declared after the thread and so is
    // destroyed first: it stops the loop and joins.
    struct Join {
        std::thread &t;
        std::atomic<bool> &quit;
        ~Join() {
            quit = true;
            t.join();
        }
    } join{pusher, quit};
    ASSERT_TRUE(wait_plates(5));
    // The broker goes away in the middle of the stream; the bridge keeps taking plates.
    relay.close();
    sub.disconnect();
    broker.stop();
    // At least this many plates are handed over before the broker returns, so the later ones have
    // to come out of the journal.
    ASSERT_TRUE(wait_until([&] { return pushed >= 16; }, 30000));
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(sub.connect(addr, kBrokerPort, {"zevcam/#"}));
    relay.open();
    ASSERT_TRUE(wait_until([&] { return pushed == kPlates; }, 30000));
    EXPECT_EQ(cam.connections(), 1) << "the bridge's connection to the camera dropped while the broker was away";
    ASSERT_TRUE(wait_plates(kPlates, 20000));
    // What the subscriber saw before the stop and after the start, together: every plate, in order.
    auto after = plates_received();
    ASSERT_GE(after.size(), 1u);
    size_t start_at = 0;
    while (start_at < after.size() && after[start_at] != plate_name(1)) ++start_at;
    std::vector<std::string> tail(after.begin(), after.end());
    // Plates delivered before the stop may come again (not yet acknowledged when the broker went);
    // after dropping duplicates by event id the last ones run up to the newest without a gap.
    int first = std::stoi(tail.front().substr(1));
    EXPECT_LE(first, 6) << "plates acknowledged by nobody were lost";
    // Compares the whole sequence, so a gap, a repeat or a swapped pair after the first plate
    // fails the test.
    EXPECT_EQ(tail, names(first, kPlates));
    EXPECT_TRUE(wait_until([&] { return br->counters().waiting == 0; })) << "acknowledged events stay in the journal";
    EXPECT_EQ(br->counters().dropped, 0u);
}

// With room for three events and no broker, seven plates make the journal give up the four oldest:
// 1 to 4 go, 5 to 7 stay.
TEST_F(BridgeE2E, FullJournalDropsTheOldestAndCountsThem) {
    Relay relay(addr, kRelayPort, addr, kBrokerPort);
    ASSERT_TRUE(relay.start());
    start_bridge(
        yaml("", "stats_interval: 1\njournal:\n  path: " + dir + "/journal.db\n  max_events: 3\n", kRelayPort));
    // Closed only after the bridge has started, and before the first push, so none of the seven
    // plates can leave the journal.
    relay.close();
    ASSERT_TRUE(wait_until([&] { return br->counters().cameras_online == 1; }));
    for (int i = 1; i <= 7; ++i) ASSERT_GT(push(i), 0);
    // All seven have to be counted in before the snapshot is taken, or waiting and dropped would
    // be read halfway.
    ASSERT_TRUE(wait_until([&] { return br->counters().events_in == 7; }));
    auto c = br->counters();
    EXPECT_EQ(c.waiting, 3u);
    EXPECT_EQ(c.dropped, 4u);
    // Removes statistics published earlier, so the ones read below date from after the overflow.
    sub.clear();
    relay.open();
    ASSERT_TRUE(wait_plates(3));
    // Leaves time for a plate that should have been dropped to turn up after the three expected
    // ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(plates_received(), names(5, 7));
    ASSERT_TRUE(sub.wait_for("zevcam/bridge/stats", 1, 5000));
    Json s(last_payload("zevcam/bridge/stats"));
    EXPECT_EQ(s.num("dropped"), 4);
    EXPECT_EQ(s.num("events_in"), 7);
    EXPECT_EQ(s.num("cameras_online"), 1);
    EXPECT_NE(s.at("per_camera.lane1"), nullptr);
}

// The program itself: SIGKILL in the middle of a stream, a start again, nothing lost; the last
// will; SIGTERM publishes "offline".
TEST_F(BridgeE2E, KilledBridgeLosesNoPlateTheCameraDelivered) {
    Relay relay(addr, kRelayPort, addr, kBrokerPort);
    ASSERT_TRUE(relay.start());
    write_config(yaml("", "", kRelayPort));
    Child bridge;
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 10000));
    ASSERT_TRUE(wait_until([&] { return dev.lpr_subscribed(); }));
    for (int i = 1; i <= 5; ++i) ASSERT_GT(push(i), 0);
    ASSERT_TRUE(wait_plates(5));
    // An acknowledged plate leaves the journal. Starting from zero makes the count of five further
    // down mean exactly plates 6 to 10.
    ASSERT_TRUE(wait_until([&] { return journal_rows(dir + "/journal.db") == 0; }));
    // The broker cannot be reached: plates 6 to 10 stay in the journal; then the bridge is killed.
    relay.close();
    for (int i = 6; i <= 10; ++i) ASSERT_GT(push(i), 0);
    ASSERT_TRUE(wait_until([&] { return cam.count(camsim::kLprResultId) >= 10; }))
        << "the library acknowledged " << cam.count(camsim::kLprResultId);
    // The kill must wait until the rows are in the file: only what is on disk outlives the
    // process.
    ASSERT_TRUE(wait_until([&] { return journal_rows(dir + "/journal.db") == 5; }))
        << journal_rows(dir + "/journal.db") << " plates in the journal";
    bridge.signal(SIGKILL);
    // A process ended by a signal is reported in the shell's manner, as 128 plus the signal
    // number.
    EXPECT_EQ(bridge.wait(), 128 + SIGKILL);
    relay.open();
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    // The second connection is required because the subscription alone could still be the state
    // left by the killed process.
    ASSERT_TRUE(wait_until([&] { return cam.connections() >= 2 && dev.lpr_subscribed() && cam.logged_in(); }, 10000));
    ASSERT_TRUE(wait_plates(10));
    for (int i = 11; i <= 15; ++i) ASSERT_GT(push(i), 0);
    ASSERT_TRUE(wait_plates(15));
    // Plates from before the cut, from the journal and from after the restart form one sequence
    // without a gap.
    EXPECT_EQ(plates_received(), names(1, 15));
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(), 0);
}

// Compares the two ways to end: after SIGKILL the broker itself publishes the last will, after
// SIGTERM the bridge reports itself and its camera offline. The log is then searched for both
// passwords.
TEST_F(BridgeE2E, LastWillOnKillOfflineOnTerm) {
    // The broker takes anyone; the bridge logs in with a user and a password all the same.
    setenv("ZEV_TEST_MQTT_PW", kMqttSecret, 1);
    std::string text = yaml();
    text.replace(text.find("  keepalive:"), 0, "  user: bridge\n  password_env: ZEV_TEST_MQTT_PW\n");
    write_config(text);
    // Everything at DEBUG into a file, to look for the secrets afterwards.
    std::ofstream(dir + "/log4cxx.properties")
        << "log4j.rootLogger=DEBUG, file\nlog4j.appender.file=org.apache.log4j.FileAppender\n"
           "log4j.appender.file.File="
        << dir << "/bridge-log4cxx.log\nlog4j.appender.file.Encoding=UTF-8\n"
        << "log4j.appender.file.layout=org.apache.log4j.PatternLayout\n"
           "log4j.appender.file.layout.ConversionPattern=%c %p %m%n\n";
    Child bridge;
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "online"; }, 10000));
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "online"; }, 10000));
    bridge.signal(SIGKILL);
    bridge.wait();
    // The killed process cannot send anything more, so this "offline" comes from the broker, which
    // publishes the will when a connection ends without a DISCONNECT.
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "offline"; }, 10000)) << "no last will";
    ASSERT_TRUE(bridge.start(bridge_path(), {dir + "/bridge.yaml"}, dir + "/bridge.log", dir));
    ASSERT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "online"; }, 10000));
    ASSERT_TRUE(wait_until([&] { return dev.lpr_subscribed() && cam.connected(); }, 10000));
    // Drops the "offline" of the last will, so the ones awaited next must come from the orderly
    // stop.
    sub.clear();
    bridge.signal(SIGTERM);
    EXPECT_EQ(bridge.wait(), 0);
    // The bridge has gone: what it sent last reaches the subscriber, and the camera sees the close.
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/lane1/status") == "offline"; }, 10000));
    EXPECT_TRUE(wait_until([&] { return last_payload("zevcam/bridge/status") == "offline"; }, 10000));
    EXPECT_TRUE(wait_until([&] { return !cam.connected(); }, 10000)) << "the camera was not disconnected";
    Subscriber late;
    ASSERT_TRUE(late.connect(addr, kBrokerPort, {"zevcam/bridge/status"}));
    ASSERT_TRUE(late.wait_for("zevcam/bridge/status", 1, 10000));
    // The stop must also replace the retained "online", or a later subscriber would take the
    // bridge for running.
    EXPECT_EQ(late.on("zevcam/bridge/status")[0].payload, "offline");

    std::ifstream f(dir + "/bridge-log4cxx.log");
    // The extra parentheses around the first argument keep this from being parsed as a function
    // declaration.
    std::string log((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Found first on purpose: these two lines prove that the log was written and read, without
    // which the searches for the passwords would succeed on an empty file.
    EXPECT_NE(log.find("zevcam.bridge INFO lane1: connected"), std::string::npos) << log.substr(0, 2000);
    EXPECT_NE(log.find("zevcam.bridge INFO stopping on SIGTERM"), std::string::npos);
    EXPECT_EQ(log.find(kCameraSecret), std::string::npos) << "the camera's password is in the log";
    EXPECT_EQ(log.find(kMqttSecret), std::string::npos) << "the broker password is in the log";
}

}  // namespace bridgetest
