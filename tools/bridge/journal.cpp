#include "bridge/journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "bridge/log.h"

namespace bridge {

Journal::~Journal() { close(); }

bool Journal::exec_locked(const char *sql) {
    char *msg = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
    log_error(std::string("journal: ") + sql + ": " + (msg ? msg : "?"));
    sqlite3_free(msg);
    return false;
}

bool Journal::open(const std::string &path, int64_t max_events, int64_t max_bytes, std::string *err) {
    std::lock_guard<std::mutex> lk(mu_);
    max_events_ = max_events;
    max_bytes_ = max_bytes;
    path_ = path;
    write_ok_ = true;
    if (open_locked(path, err)) return remember_file_locked();
    int code = db_ != nullptr ? (sqlite3_errcode(db_) & 0xFF) : 0;
    if (lock_fd_ < 0 || (code != SQLITE_NOTADB && code != SQLITE_CORRUPT)) {
        close_locked();
        return false;
    }
    // A damaged file (or one that is no database) would keep the bridge from starting for ever:
    // it is kept aside, under the lock still, and a new journal started.
    std::string aside = path + ".damaged";
    struct stat st;
    if (stat(aside.c_str(), &st) == 0) aside += "." + std::to_string(time(nullptr));
    bool moved = rename(path.c_str(), aside.c_str()) == 0;
    int e = errno;
    if (moved) {
        rename((path + "-wal").c_str(), (aside + "-wal").c_str());
        unlink((path + "-shm").c_str());
    }
    close_locked();
    if (!moved) {
        *err += "; cannot move it aside: " + std::string(strerror(e));
        return false;
    }
    log_error("journal: " + *err + "; kept as " + aside + ", starting a new journal");
    if (open_locked(path, err)) return remember_file_locked();
    close_locked();
    return false;
}

// Opens the file; on failure err says why and the caller closes what was opened.
bool Journal::open_locked(const std::string &path, std::string *err) {
    // Plates and pictures are personal data: a new journal is readable by the bridge's user only
    // (SQLite gives its -wal and -shm files the same mode).
    // The file is held under an exclusive lock while it is open: a second bridge on the same
    // journal would publish, and remove, the events of the first.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        ::close(fd);
        *err = "the journal " + path +
               (e == EWOULDBLOCK ? std::string(" is in use by another process (another bridge on the same journal?)")
                                 : ": cannot lock it: " + std::string(strerror(e)));
        return false;
    }
    lock_fd_ = fd;
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        *err = "cannot open the journal " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "no memory");
        return false;
    }
    sqlite3_busy_timeout(db_, 5000);
    // WAL with synchronous NORMAL: a commit survives a crash of the process (the case the journal
    // is for) without an fsync per event; a power cut may lose the last commits, never the file.
    // AUTOINCREMENT keeps ids increasing even after the newest event was removed, so that an id
    // is never given to two events.
    if (!exec_locked("PRAGMA journal_mode=WAL") || !exec_locked("PRAGMA synchronous=NORMAL") ||
        !exec_locked("CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY AUTOINCREMENT, camera TEXT NOT NULL,"
                     " kind TEXT NOT NULL, json TEXT NOT NULL, full BLOB, crop BLOB, bytes INTEGER NOT NULL)")) {
        *err = "cannot set up the journal " + path + ": " + sqlite3_errmsg(db_);
        return false;
    }
    struct {
        sqlite3_stmt **st;
        const char *sql;
    } stmts[] = {
        {&insert_, "INSERT INTO events(camera, kind, json, full, crop, bytes) VALUES(?,?,?,?,?,?)"},
        {&select_, "SELECT id, camera, kind, json, full, crop FROM events WHERE id > ? ORDER BY id LIMIT ?"},
        {&delete_, "DELETE FROM events WHERE id = ?"},
        {&size_of_, "SELECT bytes FROM events WHERE id = ?"},
        {&oldest_, "SELECT id, bytes FROM events ORDER BY id LIMIT 64"},
    };
    for (auto &s : stmts) {
        if (sqlite3_prepare_v2(db_, s.sql, -1, s.st, nullptr) != SQLITE_OK) {
            *err = std::string("journal: ") + sqlite3_errmsg(db_);
            return false;
        }
    }
    if (!recount_locked()) {
        *err = "cannot read the journal " + path + ": " + sqlite3_errmsg(db_);
        return false;
    }
    dropped_ = 0;
    return true;
}

bool Journal::recount_locked() {
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db_, "SELECT count(*), coalesce(sum(bytes), 0) FROM events", -1, &st, nullptr);
    bool counted = st != nullptr && sqlite3_step(st) == SQLITE_ROW;
    if (counted) {
        count_ = sqlite3_column_int64(st, 0);
        bytes_ = sqlite3_column_int64(st, 1);
    }
    sqlite3_finalize(st);
    return counted;
}

void Journal::close() {
    std::lock_guard<std::mutex> lk(mu_);
    close_locked();
}

void Journal::close_locked() {
    for (sqlite3_stmt **st : {&insert_, &select_, &delete_, &size_of_, &oldest_}) {
        sqlite3_finalize(*st);
        *st = nullptr;
    }
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
    // After SQLite has closed the file: closing another descriptor of it first would drop
    // SQLite's own locks.
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
}

// Runs a statement that writes. When the write fails for want of room (a full disk, a file size
// limit), the WAL is checkpointed into the database and truncated, which gives back its space,
// and the statement is run once more.
int Journal::step_locked(sqlite3_stmt *st) {
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW) return rc;
    int ext = sqlite3_extended_errcode(db_);
    if (rc != SQLITE_FULL && (ext & 0xFF) != SQLITE_IOERR) return rc;
    sqlite3_reset(st);
    int log = 0, ckpt = 0;
    int crc = sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &ckpt);
    log_warn(std::string("journal: a write failed (") + sqlite3_errstr(ext) + "), checkpoint " +
             (crc == SQLITE_OK ? "done" : sqlite3_errstr(crc)) + ", trying once more");
    return sqlite3_step(st);
}

void Journal::drop_oldest_locked(int64_t need_bytes) {
    int64_t n = 0, first = 0, last = 0;
    while (count_ > 0 && (count_ + 1 > max_events_ || bytes_ + need_bytes > max_bytes_)) {
        std::vector<std::pair<int64_t, int64_t>> victims;
        sqlite3_reset(oldest_);
        while (sqlite3_step(oldest_) == SQLITE_ROW)
            victims.emplace_back(sqlite3_column_int64(oldest_, 0), sqlite3_column_int64(oldest_, 1));
        sqlite3_reset(oldest_);
        if (victims.empty()) break;
        int64_t before = n;
        for (const auto &v : victims) {
            if (!(count_ + 1 > max_events_ || bytes_ + need_bytes > max_bytes_)) break;
            sqlite3_reset(delete_);
            sqlite3_bind_int64(delete_, 1, v.first);
            if (step_locked(delete_) != SQLITE_DONE) break;
            if (sqlite3_changes(db_) > 0) {
                --count_;
                bytes_ -= v.second;
                ++n;
                if (first == 0) first = v.first;
                last = v.first;
            }
        }
        if (n == before) break;  // nothing could be removed: give up rather than spin
    }
    if (n > 0) {
        dropped_ += n;
        log_warn("journal full: dropped " + std::to_string(n) + " oldest event(s), ids " + std::to_string(first) +
                 " to " + std::to_string(last) + " (" + std::to_string(dropped_) + " dropped since start)");
    }
}

int64_t Journal::append(JournalEvent &ev) {
    std::lock_guard<std::mutex> lk(mu_);
    if (db_ == nullptr) return 0;
    int64_t size = ev.bytes();
    drop_oldest_locked(size);
    sqlite3_reset(insert_);
    sqlite3_bind_text(insert_, 1, ev.camera.data(), static_cast<int>(ev.camera.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 2, ev.kind.data(), static_cast<int>(ev.kind.size()), SQLITE_STATIC);
    sqlite3_bind_text(insert_, 3, ev.json.data(), static_cast<int>(ev.json.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 4, ev.full.data(), static_cast<int>(ev.full.size()), SQLITE_STATIC);
    sqlite3_bind_blob(insert_, 5, ev.crop.data(), static_cast<int>(ev.crop.size()), SQLITE_STATIC);
    sqlite3_bind_int64(insert_, 6, size);
    int rc = step_locked(insert_);
    sqlite3_reset(insert_);
    sqlite3_clear_bindings(insert_);
    write_ok_ = rc == SQLITE_DONE;
    if (rc != SQLITE_DONE) {
        // The disk is full or the file cannot grow: the event is lost, and counted as such.
        ++dropped_;
        log_error("journal: cannot store an event of " + ev.camera + ": " + sqlite3_errmsg(db_) + "; it is lost (" +
                  std::to_string(dropped_) + " dropped since start)");
        return 0;
    }
    ev.id = sqlite3_last_insert_rowid(db_);
    ++count_;
    bytes_ += size;
    return ev.id;
}

std::vector<JournalEvent> Journal::fetch(int64_t after_id, int limit) {
    std::vector<JournalEvent> out;
    std::lock_guard<std::mutex> lk(mu_);
    if (db_ == nullptr) return out;
    sqlite3_reset(select_);
    sqlite3_bind_int64(select_, 1, after_id);
    sqlite3_bind_int(select_, 2, limit);
    auto text = [&](int col) {
        const void *p = sqlite3_column_blob(select_, col);
        int n = sqlite3_column_bytes(select_, col);
        return p ? std::string(static_cast<const char *>(p), static_cast<size_t>(n)) : std::string();
    };
    while (sqlite3_step(select_) == SQLITE_ROW) {
        JournalEvent ev;
        ev.id = sqlite3_column_int64(select_, 0);
        ev.camera = text(1);
        ev.kind = text(2);
        ev.json = text(3);
        ev.full = text(4);
        ev.crop = text(5);
        out.push_back(std::move(ev));
    }
    sqlite3_reset(select_);
    return out;
}

void Journal::done(const std::vector<int64_t> &ids) {
    std::lock_guard<std::mutex> lk(mu_);
    if (db_ == nullptr || ids.empty()) return;
    // One commit for the lot (a commit per event cost more than the deletes); should it fail,
    // the events stay and go out again (at least once).
    bool tx = ids.size() > 1 && exec_locked("BEGIN");
    for (int64_t id : ids) remove_locked(id);
    if (tx && !exec_locked("COMMIT")) {
        exec_locked("ROLLBACK");
        recount_locked();
    }
}

bool Journal::remove_locked(int64_t id) {
    if (db_ == nullptr) return false;
    sqlite3_reset(size_of_);
    sqlite3_bind_int64(size_of_, 1, id);
    if (sqlite3_step(size_of_) != SQLITE_ROW) {
        sqlite3_reset(size_of_);
        return false;
    }
    int64_t size = sqlite3_column_int64(size_of_, 0);
    sqlite3_reset(size_of_);
    sqlite3_reset(delete_);
    sqlite3_bind_int64(delete_, 1, id);
    bool removed = step_locked(delete_) == SQLITE_DONE && sqlite3_changes(db_) > 0;
    if (removed) {
        --count_;
        bytes_ -= size;
    }
    sqlite3_reset(delete_);
    return removed;
}

void Journal::drop(int64_t id) {
    std::lock_guard<std::mutex> lk(mu_);
    if (remove_locked(id)) ++dropped_;
}

int64_t Journal::max_id() {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t id = 0;
    sqlite3_stmt *st = nullptr;
    if (db_ != nullptr &&
        sqlite3_prepare_v2(db_, "SELECT coalesce(max(id), 0) FROM events", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        id = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return id;
}

int64_t Journal::min_id() {
    std::lock_guard<std::mutex> lk(mu_);
    int64_t id = 0;
    sqlite3_stmt *st = nullptr;
    if (db_ != nullptr &&
        sqlite3_prepare_v2(db_, "SELECT coalesce(min(id), 0) FROM events", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
        id = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return id;
}

bool Journal::remember_file_locked() {
    struct stat st;
    has_file_ = stat(path_.c_str(), &st) == 0;
    file_dev_ = has_file_ ? st.st_dev : 0;
    file_ino_ = has_file_ ? st.st_ino : 0;
    return true;
}

bool Journal::writable() const {
    std::lock_guard<std::mutex> lk(mu_);
    if (db_ == nullptr || !write_ok_) return false;
    // A journal file removed or replaced under the bridge takes writes that no later start finds.
    struct stat st;
    return !has_file_ || (stat(path_.c_str(), &st) == 0 && st.st_dev == file_dev_ && st.st_ino == file_ino_);
}

std::string Journal::path() const {
    std::lock_guard<std::mutex> lk(mu_);
    return path_;
}

int64_t Journal::waiting() const {
    std::lock_guard<std::mutex> lk(mu_);
    return count_;
}
int64_t Journal::waiting_bytes() const {
    std::lock_guard<std::mutex> lk(mu_);
    return bytes_;
}
int64_t Journal::dropped() const {
    std::lock_guard<std::mutex> lk(mu_);
    return dropped_;
}

}  // namespace bridge
