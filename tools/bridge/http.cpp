// /metrics (Prometheus text format) and /healthz on a local address, with libmicrohttpd: Debian's
// kept C library for a small embedded server, with its own thread, so that nothing here waits on
// the MQTT or camera threads.
#include <arpa/inet.h>
#include <microhttpd.h>

#include <cstring>

#include "bridge/bridge.h"
#include "bridge/log.h"

namespace bridge {

namespace {

// A label value in the text format: backslash, quote and line feed escaped.
std::string label(const std::string &v) {
    std::string o;
    for (char c : v) {
        // Escaping keeps a camera name from ending its label early: a name a"b is written as a\"b.
        if (c == '\\' || c == '"')
            o += '\\', o += c;
        else if (c == '\n')
            o += "\\n";
        else
            o += c;
    }
    return o;
}

// Collects the exposition text. Call head() once for a metric, then value() for its samples,
// before starting the next metric: the format wants the lines of one metric together.
struct Metrics {
    std::string text;
    void head(const char *name, const char *type, const char *help) {
        text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    void value(const char *name, const std::string &labels, double v) {
        // %.17g keeps a double exact and prints whole numbers plainly, so 3 comes out as "3"; its
        // longest result fits well within 64 bytes. With empty labels the braces are left out too.
        char num[64];
        snprintf(num, sizeof num, "%.17g", v);
        text += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + " " + num + "\n";
    }
};

// Queues one complete reply. The body is copied because callers pass temporaries that are gone
// before the library sends it. Destroying the response gives up only this function's reference;
// the queued one keeps it alive until it is sent.
MHD_Result answer(MHD_Connection *c, unsigned status, const std::string &body, const char *type) {
    MHD_Response *r =
        MHD_create_response_from_buffer(body.size(), const_cast<char *>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (r == nullptr) return MHD_NO;
    MHD_add_response_header(r, "Content-Type", type);
    MHD_Result rc = MHD_queue_response(c, status, r);
    MHD_destroy_response(r);
    return rc;
}

// Runs on libmicrohttpd's thread, with cls being the Bridge that start_http() passed. Whatever it
// calls on the bridge must therefore be safe beside the other threads. HEAD takes the same path as
// GET; the library leaves out the body.
MHD_Result on_request(void *cls, MHD_Connection *c, const char *url, const char *method, const char *, const char *,
                      size_t *upload_size, void **) {
    auto *b = static_cast<Bridge *>(cls);
    if (strcmp(method, "GET") != 0 && strcmp(method, "HEAD") != 0) return answer(c, 405, "GET only\n", "text/plain");
    if (*upload_size != 0) return answer(c, 400, "no body expected\n", "text/plain");
    if (strcmp(url, "/metrics") == 0)
        return answer(c, MHD_HTTP_OK, b->metrics_text(), "text/plain; version=0.0.4; charset=utf-8");
    if (strcmp(url, "/healthz") == 0) {
        std::string reason;
        // reason is filled only when the result is false, and only then is it sent, with status
        // 503.
        bool ok = b->healthy(&reason);
        return answer(c, ok ? MHD_HTTP_OK : MHD_HTTP_SERVICE_UNAVAILABLE, (ok ? "ok" : reason) + "\n", "text/plain");
    }
    return answer(c, MHD_HTTP_NOT_FOUND, "/metrics or /healthz\n", "text/plain");
}

}  // namespace

// Starts the server with this as the handler's argument, so stop_http() has to run before the
// bridge goes away. On failure http_ stays null and err names the address and port.
bool Bridge::start_http(std::string *err) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(cfg_.http.port));
    inet_pton(AF_INET, cfg_.http.address.c_str(), &sa.sin_addr);
    // poll, not select: a bridge of a large fleet holds more descriptors than select can watch,
    // and its listening and accepted sockets come above them. (With epoll, libmicrohttpd took new
    // connections again only some 10 s after clients that held all 16 had gone.)
    http_ = MHD_start_daemon(MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, on_request, this,
                             MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr *>(&sa), MHD_OPTION_CONNECTION_LIMIT,
                             16u, MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_END);
    if (http_ == nullptr) {
        *err = "cannot serve /metrics on " + cfg_.http.address + ":" + std::to_string(cfg_.http.port) +
               " (the address is not local or the port is taken)";
        return false;
    }
    log_info("http: /metrics and /healthz on " + cfg_.http.address + ":" + std::to_string(cfg_.http.port));
    // Allowed, for a scraper on another host; but nothing there asks who reads.
    if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127)
        log_warn("http: " + cfg_.http.address +
                 " is not a loopback address: other hosts can read /metrics and /healthz (camera names, "
                 "counters), without authentication");
    return true;
}

// MHD_stop_daemon waits for the server's thread, so no request is being handled once this returns.
// Don't call it with mu_ held: a scrape waiting for mu_ in metrics_text() would never finish.
// Clearing the pointer makes a second call harmless.
void Bridge::stop_http() {
    if (http_ != nullptr) MHD_stop_daemon(http_);
    http_ = nullptr;
}

// Reports the first check that fails, the broker before the journal, so with both down only the
// broker is named. reason is left untouched when all is well.
bool Bridge::healthy(std::string *reason) {
    if (!mqtt_.connected()) {
        *reason = "broker not connected (" + cfg_.broker.host + ":" + std::to_string(cfg_.broker.port) + ")";
        return false;
    }
    if (!journal_.writable()) {
        *reason = "journal not writable (" + cfg_.journal.path + ")";
        return false;
    }
    return true;
}

// Builds the whole scrape in two stages: shared figures are copied under mu_, then the text is
// formatted without it, so a scrape holds up the other threads only briefly.
std::string Bridge::metrics_text() {
    Metrics m;
    // Read before mu_ is taken, as it locks the journal's own mutex: this method never holds both.
    // It is 0 when the journal is empty.
    int64_t min_id = journal_.min_id();
    double oldest_age = 0, latency_sum = 0;
    uint64_t latency_count = 0, too_large = 0;
    std::map<std::string, uint64_t> published;
    {
        std::lock_guard<std::mutex> lk(mu_);
        auto now = std::chrono::steady_clock::now();
        // Entries of events the journal dropped at its bounds go here.
        stored_at_.erase(stored_at_.begin(), stored_at_.lower_bound(min_id));
        // Events left by an earlier run have no storing time here, so their age counts from the
        // start of this one. With earlier_until_ at 120, a min_id of 118 uses started_at_, while
        // 121 uses the first entry left in stored_at_.
        if (min_id > 0 && min_id <= earlier_until_)
            oldest_age = std::chrono::duration<double>(now - started_at_).count();
        else if (min_id > 0 && !stored_at_.empty())
            oldest_age = std::chrono::duration<double>(now - stored_at_.begin()->second).count();
        latency_sum = latency_sum_s_;
        latency_count = latency_count_;
        published = plates_published_;
        too_large = too_large_;
    }
    // One camera's figures, read once before any output, with its label already escaped for reuse
    // in every metric.
    struct Cam {
        std::string labels;
        bool online;
        uint64_t plates_in;
        ZevCamStats s;
    };
    std::vector<Cam> cams;
    for (auto &c : cameras_) {
        Cam x{"camera=\"" + label(c->config().name) + "\"", c->online(), c->plates_in(), {}};
        c->stats(&x.s);
        cams.push_back(x);
    }
    m.head("zevcam_bridge_camera_online", "gauge", "1 while the camera is connected and logged in");
    for (const auto &c : cams) m.value("zevcam_bridge_camera_online", c.labels, c.online ? 1 : 0);
    m.head("zevcam_bridge_plates_received_total", "counter", "plate results received from the camera");
    for (const auto &c : cams) m.value("zevcam_bridge_plates_received_total", c.labels, c.plates_in);
    m.head("zevcam_bridge_plates_published_total", "counter", "plate results the broker acknowledged");
    // cams was filled in the order of cameras_, so the index matches. published is a local copy: a
    // camera without an entry gets 0 here without changing the shared map.
    for (size_t i = 0; i < cams.size(); ++i)
        m.value("zevcam_bridge_plates_published_total", cams[i].labels, published[cameras_[i]->config().name]);
    m.head("zevcam_bridge_reports_dropped_total", "counter",
           "reports dropped: by the library while 21 waited for the bridge (callback_queue), by the journal at its "
           "bounds or on a failed write (journal), too large for the broker (too_large)");
    for (const auto &c : cams)
        m.value("zevcam_bridge_reports_dropped_total", c.labels + ",reason=\"callback_queue\"",
                static_cast<double>(c.s.lprDropped + c.s.ioDropped + c.s.serialDropped));
    // The journal's count also includes events removed through drop(), so the oversized ones are
    // taken off: 12 dropped with 5 too large gives 7. The two numbers are read at different
    // moments, and the unsigned difference would wrap round if too_large were the higher, hence
    // the floor of 0.
    uint64_t journal_dropped = static_cast<uint64_t>(journal_.dropped());
    m.value("zevcam_bridge_reports_dropped_total", "reason=\"journal\"",
            static_cast<double>(journal_dropped > too_large ? journal_dropped - too_large : 0));
    m.value("zevcam_bridge_reports_dropped_total", "reason=\"too_large\"", static_cast<double>(too_large));
    m.head("zevcam_bridge_camera_reconnects_total", "counter", "connections to the camera re-opened by the library");
    for (const auto &c : cams) m.value("zevcam_bridge_camera_reconnects_total", c.labels, c.s.reconnects);
    m.head("zevcam_bridge_camera_login_failures_total", "counter", "logins refused, unanswered or not sent");
    for (const auto &c : cams) m.value("zevcam_bridge_camera_login_failures_total", c.labels, c.s.loginFailures);
    m.head("zevcam_bridge_journal_events", "gauge", "events waiting in the journal");
    // Read later than min_id, so an event stored or removed in between can make this disagree with
    // the age below for one scrape.
    m.value("zevcam_bridge_journal_events", "", static_cast<double>(journal_.waiting()));
    m.head("zevcam_bridge_journal_oldest_age_seconds", "gauge",
           "age of the oldest waiting event (events of an earlier run: since the bridge started); 0 when empty");
    m.value("zevcam_bridge_journal_oldest_age_seconds", "", oldest_age);
    m.head("zevcam_bridge_broker_connected", "gauge", "1 while the broker connection is up");
    m.value("zevcam_bridge_broker_connected", "", mqtt_.connected() ? 1 : 0);
    m.head("zevcam_bridge_publish_latency_seconds", "summary",
           "from storing an event to the broker's acknowledgement of all its messages");
    // A summary with no quantiles: sum over count gives the mean, so 12.5 s over 50 events is 0.25
    // s each.
    m.value("zevcam_bridge_publish_latency_seconds_sum", "", latency_sum);
    m.value("zevcam_bridge_publish_latency_seconds_count", "", static_cast<double>(latency_count));
    return m.text;
}

}  // namespace bridge
