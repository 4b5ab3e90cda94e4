/*
 * The controls of an emulated camera whose state and network loop live in Impl. start() opens the
 * listener and then runs the loop on a thread of its own; stop() ends that thread and cleans up
 * after it. The other methods change settings, send bytes to the client, or read what was
 * recorded. Shared records are read under mu, the client's socket is shut under write_mu, and the
 * waiting methods sleep on cv until the state they ask for is there.
 */
#include "camsim/camera.h"

#include "camsim/camera_impl.h"

#include <cjson/cJSON.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace camsim {

using namespace detail;

Camera::Camera(Config cfg) : impl_(new Impl(std::move(cfg))) {}

Camera::~Camera() { stop(); }

bool Camera::start(std::string *err) {
    Impl &d = *impl_;
    if (d.thread.joinable()) {
        if (err) *err = "already started";
        return false;
    }
    if (!d.waker.ok()) {
        if (err) *err = "no wake-up for the camera's thread";
        return false;
    }
    d.waker.clear();
    // Opened on the caller's thread, so a failure comes back with its text while there is nothing
    // to undo.
    if (!d.open_listener(err)) return false;
    d.stopping = false;
    {
        std::lock_guard<std::mutex> lk(d.mu);
        d.running = true;
        d.want_listening = true;
        // Reset together: a listen_done left from the last run would end the wait in
        // set_listening() before the change was made.
        d.listen_req = d.listen_done = 0;
    }
    d.thread = std::thread([&d] { d.loop(); });
    return true;
}

void Camera::stop() {
    Impl &d = *impl_;
    if (!d.thread.joinable()) return;
    d.stopping = true;
    // A thread cannot join itself. Until another thread calls stop(), the thread stays joinable
    // and start() answers "already started".
    if (d.on_loop()) return;  // asked from a handler: the loop ends, the destructor joins it
    d.wake();
    d.thread.join();
    // The system may give a finished thread's id to a new one, so the old id is not kept.
    d.loop_id = std::thread::id();
    d.close_client();
    plat::close_socket(d.listen_fd);
    d.listen_fd = plat::kInvalidSocket;
    d.pending.clear();
    {
        std::lock_guard<std::mutex> lk(d.mu);
        d.running = false;
        d.current = 0;
        d.logged_in = false;
    }
    // Wakes those whose condition has just become true: wait_disconnected(), as current is 0, and
    // a set_listening() that was waiting for the loop.
    d.cv.notify_all();
}

const Config &Camera::config() const { return impl_->cfg; }

void Camera::set_handler(uint32_t cmd_id, Handler h) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // An empty handler removes the entry.
    if (h)
        impl_->handlers[cmd_id] = std::move(h);
    else
        impl_->handlers.erase(cmd_id);
}

void Camera::set_login_result(int32_t r) { impl_->login_result = r; }
void Camera::set_answer_login(bool on) { impl_->answer_login = on; }
void Camera::set_answer_heartbeat(bool on) { impl_->answer_heartbeat = on; }
void Camera::set_answer_commands(bool on) { impl_->answer_commands = on; }
void Camera::set_refuse_connections(bool on) { impl_->refuse = on; }
void Camera::set_split_frames(size_t chunk) { impl_->split = chunk; }
void Camera::set_reply_delay(int ms) { impl_->reply_delay = ms; }
void Camera::set_replies_in_order(bool on) { impl_->in_order = on; }
void Camera::set_reading(bool on) {
    impl_->reading = on;
    // The loop may be asleep under the old setting.
    impl_->wake();
}
void Camera::set_receive_buffer(int bytes) { impl_->receive_buffer = bytes; }

void Camera::set_record_limit(size_t max_messages) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    // Also applies to what is already recorded: with 5 messages a limit of 3 drops the 2 oldest,
    // and 0 drops none. counts is untouched, so count() can exceed what received() returns.
    impl_->record_limit = max_messages;
    while (max_messages != 0 && impl_->record.size() > max_messages) impl_->record.pop_front();
}

void Camera::set_listening(bool on) {
    Impl &d = *impl_;
    // On the loop's own thread the change is made directly; waiting below would block the very
    // thread that has to carry it out.
    if (d.on_loop()) {
        d.apply_listening(on);
        return;
    }
    std::unique_lock<std::mutex> lk(d.mu);
    d.want_listening = on;
    if (!d.running) return;
    // Numbers this request. The wait also accepts a higher number, so callers 6 and 7 both return
    // once listen_done is 7.
    uint64_t mine = ++d.listen_req;
    d.wake();
    // Done by the camera's thread, which owns the socket; the call returns once it is in effect.
    d.cv.wait(lk, [&] { return d.listen_done >= mine || !d.running; });
}

bool Camera::push_report(uint32_t cmd_id, const std::string &body, int32_t result, size_t frame_body_max) {
    return impl_->send_bytes(0, encode_message(kReport, cmd_id, result, body, frame_body_max, 1));
}

bool Camera::send_frame(const FrameHeader &h, const std::string &body) {
    // The header is encoded without looking at body, so the two may disagree on purpose or not.
    return impl_->send_bytes(0, encode_header(h) + body);
}

bool Camera::send_raw(const std::string &bytes) { return impl_->send_bytes(0, bytes); }

void Camera::drop_connection() {
    Impl &d = *impl_;
    int conn = 0;
    {
        std::lock_guard<std::mutex> lk(d.write_mu);
        if (d.client_fd != plat::kInvalidSocket && !d.client_dead) {
            // Noted under the lock, so that mark_gone() gets the connection shut here; 0 means
            // there was no live client.
            conn = d.client_conn;
            d.shut_locked();
        }
    }
    if (conn) d.mark_gone(conn);
}

std::vector<Message> Camera::received() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return std::vector<Message>(impl_->record.begin(), impl_->record.end());
}

std::vector<Message> Camera::received(uint32_t cmd_id) const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    std::vector<Message> out;
    for (const auto &m : impl_->record)
        if (m.cmd_id == cmd_id) out.push_back(m);
    return out;
}

size_t Camera::count(uint32_t cmd_id) const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    auto it = impl_->counts.find(cmd_id);
    return it == impl_->counts.end() ? 0 : it->second;
}

bool Camera::wait_for_count(uint32_t cmd_id, size_t n, int timeout_ms) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    // Compares the total, not what arrives during the call: if n was reached earlier, it returns
    // at once.
    return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] {
        auto it = impl_->counts.find(cmd_id);
        return it != impl_->counts.end() && it->second >= n;
    });
}

void Camera::clear_received() {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->record.clear();
    // Cleared along with the record, so wait_for_count() starts from zero again.
    impl_->counts.clear();
}

bool Camera::connected() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->current != 0;
}

int Camera::connections() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->accepted;
}

bool Camera::wait_connected(int timeout_ms, int min_connections) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    // To wait for a reconnection, pass connections() + 1: after 2 accepted, 3 ignores the present
    // client. One that has already left does not satisfy it either.
    return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                              [&] { return impl_->current != 0 && impl_->accepted >= min_connections; });
}

bool Camera::wait_disconnected(int timeout_ms) const {
    std::unique_lock<std::mutex> lk(impl_->mu);
    // True at once when no client is connected, even if none ever was.
    return impl_->cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), [&] { return impl_->current == 0; });
}

bool Camera::logged_in() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->logged_in;
}

Camera::Delivery Camera::delivery() const {
    std::lock_guard<std::mutex> lk(impl_->mu);
    return impl_->delivery;
}

void Camera::set_delivery(const Delivery &dl) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->delivery = dl;
}

void Camera::set_observer(std::function<void(const Message &)> fn) {
    std::lock_guard<std::mutex> lk(impl_->mu);
    impl_->observer = std::move(fn);
}

}  // namespace camsim
