// The emulated camera's gate screen: handlers for the screen commands on a camsim::Camera and the
// state they leave (control mode, backlight, layout, display parameters, the current information
// page and the advertising pictures of each set), readable from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camsim/camera.h"

namespace camsim {

constexpr uint32_t kSetLcdCtrlModeId = 50050;
constexpr uint32_t kSetLcdBkLightId = 50051;
constexpr uint32_t kSetSplitScreenId = 50052;
constexpr uint32_t kClearOsdId = 50055;
constexpr uint32_t kSetLcdParamId = 50056;
constexpr uint32_t kClearAdvertPicId = 50057;
constexpr uint32_t kUploadAdvertPicId = 50059;
constexpr uint32_t kLcdShowInfoId = 50061;

struct ScreenLine {
    std::string text, font_size, color;  // as sent: "large", "medium" or "small"; hexadecimal colour text
};

// The information page on the screen, as the last "lcdShowInfo" gave it.
struct ScreenPage {
    bool shown = false;     // a page has arrived since the start or the last "clearOsd"
    std::string text_type;  // "plateline" or "anyline"
    bool has_plate = false;
    std::string plate_text, plate_color;
    std::vector<ScreenLine> lines;
    bool has_qr = false;
    std::string qr_text;
    bool has_voice = false;
    std::string voice_text;
};

struct AdvertPicture {
    std::string name;  // "picName"
    int64_t size = 0;  // "picSize"
    int width = 0, height = 0;
    std::string bytes;  // the picture bytes behind the description's NUL, exactly as received
};

struct Screen {
    std::string ctrl_mode;  // "active", "passive" or empty before the first command
    int backlight = 0;
    std::string split;  // "fullScreen", "halfScreen"
    int pic_switch_time = 0, plate_show_time = 0;
    std::string display_dir, qr_bg_color;  // "normal"/"invert"; hexadecimal text
    ScreenPage page;
    int osd_clears = 0;
    // By "advertPicType": "full" and "half" keep their pictures in upload order (a name uploaded
    // again replaces its picture), "background" holds the last one.
    std::map<std::string, std::vector<AdvertPicture>> pictures;
};

class ScreenState {
  public:
    ScreenState();
    // Installs the screen's handlers on cam, replacing those of the screen commands. The handlers
    // share the state with this object, so either may outlive the other.
    void install(Camera &cam);

    // Every later upload is answered with result 1 and this "errMsg" ("resolutionError", say) and
    // leaves the pictures as they are; an empty text accepts uploads again.
    void set_upload_error(const std::string &err_msg);

    Screen snapshot() const;
    std::vector<AdvertPicture> pictures(const std::string &set) const;
    // The current page as a person would read it: the plate line, the lines with their font sizes
    // and colours, the QR text and the voice text, one item a line; empty when no page is shown.
    std::string page_text() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The text page_text() shows for a page.
std::string screen_page_text(const ScreenPage &page);

}  // namespace camsim
