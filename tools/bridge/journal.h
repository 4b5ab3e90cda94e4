// The journal: every event is stored in SQLite (WAL) before it is published and removed only when
// the broker has acknowledged it, so that a broker outage or a crash of the bridge loses nothing.
// It is bounded in events and bytes; when full, the oldest events give way and are counted.
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace bridge {

struct JournalEvent {
    int64_t id = 0;          // the event id: increasing, never reused, published with the event
    std::string camera;      // camera name
    std::string kind;        // "plate", "gpio", "rs485"
    std::string json;        // the message without its event id
    std::string full, crop;  // pictures (plate events), as the camera sent them
    int64_t bytes() const { return static_cast<int64_t>(json.size() + full.size() + crop.size()); }
};

class Journal {
  public:
    Journal() = default;
    ~Journal();
    Journal(const Journal &) = delete;
    Journal &operator=(const Journal &) = delete;

    // Opens or creates the file; events left by an earlier run are kept. false with err on failure,
    // and when another journal (another bridge) has the file open.
    bool open(const std::string &path, int64_t max_events, int64_t max_bytes, std::string *err);
    void close();

    // Stores an event and returns its id (0 when it could not be written). Makes room first by
    // dropping the oldest events when the bounds would be passed.
    int64_t append(JournalEvent &ev);
    // Events with an id above after_id, oldest first, at most limit of them.
    std::vector<JournalEvent> fetch(int64_t after_id, int limit);
    // Removes acknowledged events (an id already gone is fine), all in one transaction.
    void done(const std::vector<int64_t> &ids);
    void done(int64_t id) { done(std::vector<int64_t>{id}); }
    // Removes an event that can never be published, counted as dropped.
    void drop(int64_t id);

    int64_t max_id();         // the newest stored id (0 when empty)
    int64_t min_id();         // the oldest stored id (0 when empty)
    // Open, its last write went in (false after a write that failed for good, until the next one
    // succeeds), and its file is still the one opened (not removed or replaced).
    bool writable() const;
    std::string path() const;
    int64_t waiting() const;  // events in the journal
    int64_t waiting_bytes() const;
    int64_t dropped() const;  // events dropped to keep the bounds or not stored (disk full), since open

  private:
    void drop_oldest_locked(int64_t need_bytes);
    bool exec_locked(const char *sql);
    void close_locked();
    bool open_locked(const std::string &path, std::string *err);
    int step_locked(sqlite3_stmt *st);
    bool remove_locked(int64_t id);
    bool remember_file_locked();  // notes which file path_ names now; true
    bool recount_locked();        // count_ and bytes_ from the table

    mutable std::mutex mu_;  // guards the database connection and the counters
    sqlite3 *db_ = nullptr;
    int lock_fd_ = -1;  // the journal file, locked (flock) while it is open
    sqlite3_stmt *insert_ = nullptr, *select_ = nullptr, *delete_ = nullptr, *size_of_ = nullptr, *oldest_ = nullptr;
    int64_t max_events_ = 0, max_bytes_ = 0;
    int64_t count_ = 0, bytes_ = 0, dropped_ = 0;
    bool write_ok_ = true;
    std::string path_;
    bool has_file_ = false;  // path_ named a file at open: file_dev_, file_ino_
    dev_t file_dev_ = 0;
    ino_t file_ino_ = 0;
};

}  // namespace bridge
