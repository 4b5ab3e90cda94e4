/*
 * Keeps the emulated gate screen up to date from the commands a camera receives. install()
 * registers handlers that parse a message, lock the shared state, change it and return the reply.
 * The reading methods take the same lock and return copies, so their callers can work on the
 * result while further commands arrive. The state lives in a block owned jointly by the
 * ScreenState and its handlers.
 */
#include "camsim/screen_state.h"

#include <cjson/cJSON.h>

#include <mutex>

namespace camsim {

// Held through a shared_ptr by the ScreenState and by every installed handler, and freed with the
// last of them.
struct ScreenState::Shared {
    mutable std::mutex mu;  // guards screen and upload_error
    Screen screen;
    std::string upload_error;
};

namespace {

// Owns the parsed tree, so that each early return of a handler frees it. Copying is deleted
// because two owners would free the same tree twice. root is null when the text does not parse,
// and cJSON_Delete() accepts that.
struct Json {
    cJSON *root;
    explicit Json(const std::string &text) : root(cJSON_Parse(text.c_str())) {}
    ~Json() { cJSON_Delete(root); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;
};

// Members are looked up with their exact keys: a key the library misspells is missing here.
std::string text_of(const cJSON *obj, const char *key) {
    // The cJSON calls accept null, so a missing object, a missing member and one of another type
    // all end as an empty text.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsString(item) && item->valuestring != nullptr ? item->valuestring : "";
}

bool has_text(const cJSON *obj, const char *key) { return cJSON_IsString(cJSON_GetObjectItemCaseSensitive(obj, key)); }

// A missing or non-numeric member reads as 0, which callers cannot tell from a 0 that was sent.
// cJSON cuts fractions and clamps values to the range of int.
int int_of(const cJSON *obj, const char *key) {
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(obj, key);
    return cJSON_IsNumber(item) ? item->valueint : 0;
}

// Builds the failure answer: a command "lcdShowInfo" gets the "cmd" value "lcdShowInfoRsp". The
// printed text belongs to cJSON and is released after the copy into the body.
Reply error_reply(const Message &m, const std::string &err_msg) {
    Reply r;
    r.result = 1;
    cJSON *obj = cJSON_CreateObject();
    cJSON_AddStringToObject(obj, "cmd", (m.cmd + "Rsp").c_str());
    cJSON_AddStringToObject(obj, "errMsg", err_msg.c_str());
    if (char *text = cJSON_PrintUnformatted(obj)) {
        r.body = text;
        cJSON_free(text);
    }
    cJSON_Delete(obj);
    return r;
}

// Only the "showInfo" object is required; other members that are missing leave their has_ flag
// false or their text empty. Expects a fresh page, since lines are appended and not replaced.
bool parse_page(const cJSON *root, ScreenPage *page) {
    const cJSON *info = cJSON_GetObjectItemCaseSensitive(root, "showInfo");
    if (!cJSON_IsObject(info)) return false;
    page->shown = true;
    page->text_type = text_of(info, "textType");
    const cJSON *plate = cJSON_GetObjectItemCaseSensitive(info, "plateInfo");
    page->has_plate = cJSON_IsObject(plate);
    if (page->has_plate) {
        page->plate_text = text_of(plate, "plateNum");
        page->plate_color = text_of(plate, "textColor");
    }
    const cJSON *lines = cJSON_GetObjectItemCaseSensitive(info, "lineInfo");
    const cJSON *line = nullptr;
    // Runs zero times when "lineInfo" is missing. An entry without the expected members still adds
    // a line with empty texts, so the numbering follows the message.
    cJSON_ArrayForEach(line, lines) {
        page->lines.push_back(
            ScreenLine{text_of(line, "lineText"), text_of(line, "fontSize"), text_of(line, "textColor")});
    }
    page->has_qr = has_text(info, "QRcodeUrl");
    page->qr_text = text_of(info, "QRcodeUrl");
    // The voice part is looked up beside "showInfo", in the root object, not inside it.
    const cJSON *voice = cJSON_GetObjectItemCaseSensitive(root, "voiceInfo");
    page->has_voice = cJSON_IsObject(voice) && has_text(voice, "voiceText");
    page->voice_text = page->has_voice ? text_of(voice, "voiceText") : "";
    return true;
}

}  // namespace

ScreenState::ScreenState() : shared_(std::make_shared<Shared>()) {}

void ScreenState::install(Camera &cam) {
    // The handlers capture this copy and not the object itself, which lets them keep working after
    // the ScreenState is gone.
    std::shared_ptr<Shared> s = shared_;
    // A message whose JSON does not parse, or lacks what the screen needs, is answered with an error.
    auto on = [&cam, s](uint32_t id, std::function<bool(const cJSON *, Screen &)> apply) {
        cam.set_handler(id, [s, apply](const Message &m) {
            // Parsing happens before the lock is taken, so readers wait only for the change
            // itself.
            Json json(m.json());
            std::lock_guard<std::mutex> lk(s->mu);
            if (json.root == nullptr || !apply(json.root, s->screen)) return error_reply(m, "paramError");
            return default_reply(m);
        });
    };
    on(kSetLcdCtrlModeId, [](const cJSON *j, Screen &sc) {
        sc.ctrl_mode = text_of(j, "ctrlMode");
        return !sc.ctrl_mode.empty();
    });
    on(kSetLcdBkLightId, [](const cJSON *j, Screen &sc) {
        sc.backlight = int_of(j, "lightLevel");
        return true;
    });
    on(kSetSplitScreenId, [](const cJSON *j, Screen &sc) {
        sc.split = text_of(j, "splitScreen");
        return !sc.split.empty();
    });
    on(kClearOsdId, [](const cJSON *, Screen &sc) {
        // Clears the information page alone; settings and pictures stay. The counter lets a reader
        // notice a clear even when no page was shown.
        sc.page = ScreenPage{};
        ++sc.osd_clears;
        return true;
    });
    on(kSetLcdParamId, [](const cJSON *j, Screen &sc) {
        // All four parameters are replaced together: one missing from the message goes back to 0
        // or empty instead of keeping its earlier value.
        sc.pic_switch_time = int_of(j, "picSwitchTime");
        sc.plate_show_time = int_of(j, "plateShowTime");
        sc.display_dir = text_of(j, "screenDisplayDir");
        sc.qr_bg_color = text_of(j, "qrCodeBgColor");
        return true;
    });
    on(kClearAdvertPicId, [](const cJSON *j, Screen &sc) {
        std::string set = text_of(j, "advertPicType");
        // For an empty name this removes nothing, since uploads refuse such a set. Clearing a set
        // that holds no pictures succeeds too.
        sc.pictures.erase(set);
        return !set.empty();
    });
    on(kLcdShowInfoId, [](const cJSON *j, Screen &sc) {
        // Parsed into a new page, so a refused message leaves the current one in place and an
        // accepted one inherits nothing from it.
        ScreenPage page;
        if (!parse_page(j, &page)) return false;
        sc.page = page;
        return true;
    });
    // Does not go through on(), because it needs the bytes behind the JSON text and has error
    // texts of its own.
    cam.set_handler(kUploadAdvertPicId, [s](const Message &m) {
        std::string json_text = m.json();
        Json json(json_text);
        std::lock_guard<std::mutex> lk(s->mu);
        // Comes before the checks of the message, so the chosen error also answers an upload that
        // is itself malformed.
        if (!s->upload_error.empty()) return error_reply(m, s->upload_error);
        if (json.root == nullptr) return error_reply(m, "paramError");
        AdvertPicture pic;
        std::string set = text_of(json.root, "advertPicType");
        pic.name = text_of(json.root, "picName");
        pic.size = int_of(json.root, "picSize");
        pic.width = int_of(json.root, "width");
        pic.height = int_of(json.root, "height");
        // With 100 bytes of text and a picture of 5000, the body has 5101 bytes and the picture
        // starts at offset 101. The size test keeps substr() from throwing when nothing follows
        // the text; such a body is refused below, even if it announces 0 bytes.
        if (m.body.size() > json_text.size()) pic.bytes = m.body.substr(json_text.size() + 1);
        if (set.empty() || pic.name.empty()) return error_reply(m, "paramError");
        // The picture must be exactly what the description announces, behind its NUL.
        if (m.body.size() <= json_text.size() || static_cast<int64_t>(pic.bytes.size()) != pic.size)
            return error_reply(m, "picSizeError");
        // The set is created on first use, and only after all checks, so a refused upload leaves
        // no empty set behind.
        std::vector<AdvertPicture> &pics = s->screen.pictures[set];
        if (set == "background") pics.clear();
        // A name occurs at most once in a set, so the search ends at the first match; the iterator
        // is invalid after erase() anyway. The new picture goes to the end: A, B and then A again
        // leaves B, A.
        for (auto it = pics.begin(); it != pics.end(); ++it) {
            if (it->name == pic.name) {
                pics.erase(it);
                break;
            }
        }
        pics.push_back(std::move(pic));
        return default_reply(m);
    });
}

void ScreenState::set_upload_error(const std::string &err_msg) {
    std::lock_guard<std::mutex> lk(shared_->mu);
    shared_->upload_error = err_msg;
}

// Copies the whole state, picture bytes included; pictures() or page_text() copy less when only a
// part is needed.
Screen ScreenState::snapshot() const {
    std::lock_guard<std::mutex> lk(shared_->mu);
    return shared_->screen;
}

std::vector<AdvertPicture> ScreenState::pictures(const std::string &set) const {
    std::lock_guard<std::mutex> lk(shared_->mu);
    // Uses find() so that asking for an unknown set does not create it.
    auto it = shared_->screen.pictures.find(set);
    return it == shared_->screen.pictures.end() ? std::vector<AdvertPicture>{} : it->second;
}

// Holds the lock only for copying the page; the text is put together afterwards.
std::string ScreenState::page_text() const {
    ScreenPage page;
    {
        std::lock_guard<std::mutex> lk(shared_->mu);
        page = shared_->screen.page;
    }
    return screen_page_text(page);
}

std::string screen_page_text(const ScreenPage &page) {
    if (!page.shown) return "";
    std::string out;
    if (page.has_plate) out += "plate " + page.plate_text + " colour " + page.plate_color + "\n";
    for (size_t i = 0; i < page.lines.size(); ++i) {
        const ScreenLine &l = page.lines[i];
        out += "line " + std::to_string(i + 1) + " " + l.font_size + " " + l.color + ": " + l.text + "\n";
    }
    if (page.has_qr) out += "QR code: " + page.qr_text + "\n";
    if (page.has_voice) out += "voice: " + page.voice_text + "\n";
    return out;
}

}  // namespace camsim
