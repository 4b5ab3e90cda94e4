// The gate screen: lcd mode|light|split|param|clear-osd|clear-pics|show|upload-pic.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>

#include "zev_camsdk.h"
#include "zevcam/zevcam.h"

namespace zevcam {

namespace {

void add(Actions &actions, CLI::App *app, std::function<int(Session &)> run,
         std::function<std::string()> check = nullptr) {
    actions.push_back(Action{app, true, std::move(check), std::move(run)});
}

// The parsed colour is thrown away: the option keeps its text, and the command converts it again
// when it runs.
const CLI::Validator kColor(
    [](std::string &v) -> std::string {
        unsigned c;
        return parse_hex_color(v, &c) ? "" : "not a colour RRGGBB: " + v;
    },
    "", "RRGGBB");

// The longest line text the screen takes in each font size, in bytes of UTF-8.
const size_t kLineLimit[] = {64, 84, 128};
// Counted in bytes, not characters: a character that takes 3 bytes in UTF-8 fits six times.
constexpr size_t kPlateLimit = 18;
// With a plate the page has the plate line and two lines of text.
constexpr size_t kLinesWithPlate = 2;
// Also bounds the index into atLineInfo when the page is filled.
constexpr size_t kLines = 4;

// TEXT[@SIZE[@RRGGBB]], SIZE large, medium or small.
bool parse_line(const std::string &spec, LcdLineInfo *l) {
    // Everything not set below stays zero. The defaults are font 1, medium, and white, and they
    // hold for a spec without '@'.
    memset(l, 0, sizeof *l);
    l->uiFontSize = 1;
    l->uiTextColor = 0xFFFFFF;
    std::string text = spec;
    // The first '@' ends the text, so the text itself cannot contain one. "Welcome@large@FFFFFF"
    // splits into "Welcome" and "large@FFFFFF"; the second '@' is then at index 5 and separates
    // size from colour.
    size_t at = text.find('@');
    if (at != std::string::npos) {
        std::string rest = text.substr(at + 1);
        text = text.substr(0, at);
        size_t at2 = rest.find('@');
        // Without a second '@', at2 is npos and substr takes the whole rest as the size.
        int f = records::font_size_of(rest.substr(0, at2));
        // A negative value means an unknown size name. It must be turned away here, because the
        // font size is used below as an index into kLineLimit.
        if (f < 0) return false;
        l->uiFontSize = static_cast<unsigned>(f);
        if (at2 != std::string::npos && !parse_hex_color(rest.substr(at2 + 1), &l->uiTextColor)) return false;
    }
    // Comes after the size is known, since the limit depends on it: 84 bytes pass in medium, but
    // the same text is refused in large, where the limit is 64.
    if (text.size() > kLineLimit[l->uiFontSize]) return false;
    snprintf(l->aucLineText, sizeof l->aucLineText, "%s", text.c_str());
    return true;
}

// Runs the real parser on a scratch line, so what is accepted here is exactly what parse_line can
// fill in later.
const CLI::Validator kLine(
    [](std::string &v) -> std::string {
        LcdLineInfo l;
        return parse_line(v, &l) ? ""
                                 : "not TEXT[@large|medium|small[@RRGGBB]] (text at most 64 bytes of UTF-8 in large, "
                                   "84 in medium, 128 in small): " +
                                       v;
    },
    "", "LINE");

// Builds a whole "lcd" subcommand that takes one number: the option, its range check, the library
// call through fn, and the output under key. Both ends of the range are allowed.
void add_number(CLI::App &fam, Actions &actions, const char *name, const char *what, const char *arg,
                const char *arg_help, unsigned low, unsigned high, const char *example, int (*fn)(void *, unsigned),
                const char *key) {
    auto v = std::make_shared<unsigned>(0);
    CLI::App *sub = add_leaf(fam, name, what, example);
    sub->add_option(arg, *v, arg_help)->required()->check(CLI::Range(low, high));
    // The name is copied into a std::string that the lambda owns. key is captured as a bare
    // pointer, so callers must pass text that outlives the actions, such as a string literal.
    std::string command = std::string("lcd ") + name;
    add(actions, sub, [v, fn, key, command](Session &s) {
        return Output(s.opt, command).arg(key, static_cast<long long>(*v)).print(fn(s.handle, *v));
    });
}

// These four wrappers give the library calls the plain function type that add_number takes.
int set_mode(void *h, unsigned v) { return ZEV_CAMSDK_SetLcdCtrlMode(h, v); }
int set_light(void *h, unsigned v) { return ZEV_CAMSDK_SetLcdBkLight(h, v); }
int set_split(void *h, unsigned v) { return ZEV_CAMSDK_SetSplitScreen(h, v); }
int clear_pics(void *h, unsigned v) { return ZEV_CAMSDK_ClearAdvertPic(h, v); }

// Carries the arguments of one upload through the single void pointer that upload_pic receives. It
// owns nothing: the handle and the path must stay valid for the whole call.
struct PicUpload {
    void *h;
    unsigned type;
    const char *path;
};

// Has the shape with_progress calls; p must point to a PicUpload.
int upload_pic(void *p) {
    auto *u = static_cast<PicUpload *>(p);
    return ZEV_CAMSDK_UploadAdvertPic(u->h, u->type, u->path);
}

// Storage for the parsed options of "lcd show". An empty plate_color, qr or voice counts as not
// given.
struct Show {
    std::string plate, plate_color, qr, voice;
    std::vector<std::string> lines;
};

void add_show(CLI::App &fam, Actions &actions) {
    auto v = std::make_shared<Show>();
    CLI::App *sub = add_leaf(fam, "show", "show a page: a plate line and lines of text, a QR code, a voice prompt",
                             "zevcam 192.0.2.10 lcd show --plate B7H2Q9 --plate-color 00FF00 "
                             "--line \"Welcome@large@FFFFFF\" --qr https://pay.example/t/1 --voice Welcome");
    // The option itself is kept because its count tells whether --plate was given at all, which
    // the text alone cannot: an empty plate text still selects the page with a plate.
    CLI::Option *plate =
        sub->add_option("--plate", v->plate, "the plate text (at most 18 bytes of UTF-8); the page then has 2 lines");
    // needs() makes the parser refuse a plate colour without a plate.
    sub->add_option("--plate-color", v->plate_color, "the plate's colour")
        ->type_name("RRGGBB")
        ->needs(plate)
        ->check(kColor);
    // An option bound to a vector would otherwise go on taking the arguments that follow it; with
    // allow_extra_args(false) each --line takes one value. The number of lines is limited in the
    // check below, because it depends on --plate.
    sub->add_option("--line", v->lines,
                    "a line of text, its size (default medium) and colour (default FFFFFF): up to 4 times, "
                    "2 with --plate; at most 64 bytes of UTF-8 in large, 84 in medium, 128 in small")
        ->allow_extra_args(false)
        ->type_name("TEXT[@large|medium|small[@RRGGBB]]")
        ->check(kLine);
    sub->add_option("--qr", v->qr, "a QR code of this text");
    sub->add_option("--voice", v->voice, "a voice prompt of this text");
    add(
        actions, sub,
        [v, plate](Session &s) {
            LcdShowInfo info;
            // Unused lines, the plate text and the plate colour go out as zero bytes unless an
            // option sets them.
            memset(&info, 0, sizeof info);
            bool has_plate = plate->count() > 0;
            // 0 is a page with a plate line, 1 a page of text lines alone; the same choice is
            // printed below as "plateline" or "anyline".
            info.uiTextType = has_plate ? 0 : 1;
            snprintf(info.aucPlateText, sizeof info.aucPlateText, "%s", v->plate.c_str());
            if (!v->plate_color.empty()) parse_hex_color(v->plate_color, &info.uiPlateColor);
            // The bound protects the array, although the check already refuses more than four
            // lines. Every entry has passed kLine, so the result of parse_line is not tested.
            for (size_t i = 0; i < v->lines.size() && i < kLines; ++i) parse_line(v->lines[i], &info.atLineInfo[i]);
            // A missing code or prompt is passed as flag 0 together with a null pointer. The other
            // pointers refer to strings in v, which the lambda keeps alive during the call.
            bool has_qr = !v->qr.empty(), has_voice = !v->voice.empty();
            int r = ZEV_CAMSDK_SetLcdShowInfo(
                s.handle, &info, has_qr ? 1 : 0,
                has_qr ? reinterpret_cast<const unsigned char *>(v->qr.c_str()) : nullptr, has_voice ? 1 : 0,
                has_voice ? reinterpret_cast<const unsigned char *>(v->voice.c_str()) : nullptr);
            Output o(s.opt, "lcd show");
            o.arg("textType", has_plate ? "plateline" : "anyline");
            if (has_plate) o.arg("plate", v->plate);
            return o.print(r);
        },
        [v, plate]() -> std::string {
            // The rules that span several options are tested here. Three lines pass without a
            // plate and are refused with one.
            if (v->lines.size() > kLines) return "--line: at most 4 lines";
            // The screen record sends only the first two lines beside a plate: a third would vanish.
            if (plate->count() > 0 && v->lines.size() > kLinesWithPlate)
                return "--line: at most 2 lines with --plate (" + std::to_string(v->lines.size()) + " given)";
            if (v->plate.size() > kPlateLimit)
                return "--plate: longer than 18 bytes of UTF-8 (" + std::to_string(v->plate.size()) + ")";
            return "";
        });
}

}  // namespace

void add_lcd_commands(CLI::App &app, Actions &actions) {
    CLI::App *fam = app.add_subcommand("lcd", "the gate screen");
    fam->require_subcommand(1);
    // The texts and limits differ per command, the mechanics do not, so a further command with a
    // single number needs just a wrapper and a call like these.
    add_number(*fam, actions, "mode", "who drives the screen", "MODE", "1 this host, 2 the camera", 1, 2,
               "zevcam 192.0.2.10 lcd mode 1", set_mode, "mode");
    add_number(*fam, actions, "light", "the backlight level", "LEVEL", "1 darkest, 10 brightest", 1, 10,
               "zevcam 192.0.2.10 lcd light 7", set_light, "level");
    add_number(*fam, actions, "split", "split the screen", "SPLIT", "1 full screen, 2 half screen", 1, 2,
               "zevcam 192.0.2.10 lcd split 2", set_split, "split");
    add_number(*fam, actions, "clear-pics", "remove the advertising pictures of one set", "TYPE",
               "1 the full-screen set, 2 the half-screen set", 1, 2, "zevcam 192.0.2.10 lcd clear-pics 1", clear_pics,
               "type");

    CLI::App *osd = add_leaf(*fam, "clear-osd", "clear the page shown", "zevcam 192.0.2.10 lcd clear-osd");
    add(actions, osd, [](Session &s) { return Output(s.opt, "lcd clear-osd").print(ZEV_CAMSDK_ClearOsd(s.handle)); });

    // make_shared value-initialises the struct, so fields without an option are zero. The colour
    // arrives as text, because its hexadecimal form needs parse_hex_color.
    auto p = std::make_shared<LcdParam>();
    auto qr_bg = std::make_shared<std::string>();
    CLI::App *param = add_leaf(*fam, "param", "picture switch time, plate show time, direction, QR background",
                               "zevcam 192.0.2.10 lcd param 10 5 0 FFFFFF");
    param->add_option("SWITCH", p->uiPicSwitchTime, "seconds between advertising pictures")
        ->required()
        ->check(CLI::Range(1u, 300u));
    param->add_option("SHOW", p->uiPlateShowTime, "seconds a plate stays shown")
        ->required()
        ->check(CLI::Range(1u, 100u));
    param->add_option("DIR", p->uiScreenDisplayDir, "0 normal, 1 inverted")->required()->check(CLI::Range(0u, 1u));
    param->add_option("COLOR", *qr_bg, "the QR code's background colour")
        ->type_name("RRGGBB")
        ->required()
        ->check(kColor);
    add(actions, param, [p, qr_bg](Session &s) {
        // Has to come before the struct is handed over, or the background colour would go out as
        // 0. kColor has already accepted the text.
        parse_hex_color(*qr_bg, &p->uiQRCodeBgColor);
        return Output(s.opt, "lcd param").print(ZEV_CAMSDK_SetLcdParam(s.handle, p.get()));
    });

    auto type = std::make_shared<unsigned>(0);
    auto file = std::make_shared<std::string>();
    CLI::App *up = add_leaf(*fam, "upload-pic", "upload an advertising picture (baseline JPEG, at most 2 MiB)",
                            "zevcam 192.0.2.10 lcd upload-pic 1 winter.jpg");
    up->add_option("TYPE", *type, "1 the full-screen set, 2 the half-screen set, 3 the background")
        ->required()
        ->check(CLI::Range(1u, 3u));
    up->add_option("FILE", *file, "the .jpg file")->required();
    add(actions, up, [type, file](Session &s) {
        // u lives on this lambda's stack and borrows the path from *file, so neither may be used
        // after the lambda returns.
        PicUpload u{s.handle, *type, file->c_str()};
        // A negative size does not stop the upload: the library's code still decides the result,
        // and the size is left out of the output.
        long long size = file_size(*file);
        int r = with_progress(*file, size, upload_pic, &u);
        Output o(s.opt, "lcd upload-pic");
        o.arg("file", *file);
        if (size >= 0) o.arg("size", size);
        return o.print(r);
    });

    add_show(*fam, actions);
}

}  // namespace zevcam
