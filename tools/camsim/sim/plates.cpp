// The plates zevcam-sim pushes.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "camsim/sim/program.h"
#include "platform/platform.h"

namespace zevsim {

namespace {

std::string read_file(const std::string &path) {
    // Binary mode keeps the picture's bytes unchanged on platforms that translate line ends in
    // text mode.
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A bare ".jpg" does not count, as something must precede the extension. Mixed case such as ".Jpg"
// and the longer ".jpeg" do not match either.
bool is_jpeg_name(const std::string &n) {
    return n.size() > 4 && (n.substr(n.size() - 4) == ".jpg" || n.substr(n.size() - 4) == ".JPG");
}

}  // namespace

// Entries are appended to what is already held. Sim's constructor calls this once, before the
// camera is started.
void PlateSource::load(const Args &a) {
    std::lock_guard<std::mutex> lk(mu_);
    if (!a.plate_list.empty()) {
        std::ifstream f(a.plate_list);
        std::string line;
        while (std::getline(f, line)) {
            std::istringstream is(line);
            // The colour stays "blue" when the line names a plate alone, since a read that finds
            // no word leaves the string untouched. Blank lines add no entry.
            std::string plate, colour = "blue";
            if (is >> plate) {
                is >> colour;
                list_.emplace_back(plate, colour);
            }
        }
    }
    std::vector<std::string> names;
    if (!a.pictures_dir.empty() && plat::list_directory(a.pictures_dir.c_str(), &names)) {
        for (const std::string &n : names)
            if (is_jpeg_name(n)) pictures_.push_back(read_file(a.pictures_dir + "/" + n));
    }
}

// One counter walks both the list and the pictures, each wrapped at its own size. With 3 plates
// and 2 pictures the fourth call has next_ = 3 and takes plate 0 with picture 1.
camsim::PlateRecord PlateSource::make() {
    std::lock_guard<std::mutex> lk(mu_);
    camsim::PlateRecord r;
    if (!list_.empty()) {
        r.plate_num = list_[next_ % list_.size()].first;
        r.plate_color = list_[next_ % list_.size()].second;
    } else {
        static const char *kColours[] = {"blue", "yellow", "green", "white"};
        char buf[16];
        // A letter and five padded digits, such as "A00042", need 7 bytes with the NUL. The
        // generator has a fixed seed, so a rerun of the same program makes up the same plates.
        snprintf(buf, sizeof buf, "%c%05u", 'A' + static_cast<int>(rng_() % 26),
                 static_cast<unsigned>(rng_() % 100000));
        r.plate_num = buf;
        r.plate_color = kColours[rng_() % 4];
    }
    if (!pictures_.empty()) r.full_pic = pictures_[next_ % pictures_.size()];
    // Counted for made-up plates too, because the pictures rotate by it even without a list.
    ++next_;
    return r;
}

}  // namespace zevsim
