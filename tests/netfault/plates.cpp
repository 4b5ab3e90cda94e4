// Plate results and the addresses of the cameras and the host.
#include "netfault/netfault.h"

#include <cstdio>
#include <random>
#include <string>

namespace netfault {

// Plate results: what camera `cam` sends as its report number `seq` follows from the two numbers,
// so the host checks every delivered report without being told what was sent.

uint64_t fnv1a(const unsigned char *p, size_t n, uint64_t h) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

std::string plate_pictures(int cam, uint32_t seq, PlateShape *shape) {
    std::mt19937_64 rng(static_cast<uint64_t>(cam) * 1000003u + seq);
    int full = static_cast<int>(rng() % 20000), plate = static_cast<int>(rng() % 3000);
    std::string pics(static_cast<size_t>(full + plate), '\0');
    for (char &b : pics) b = static_cast<char>(rng());
    const auto *p = reinterpret_cast<const unsigned char *>(pics.data());
    shape->full = full;
    shape->plate = plate;
    shape->sum = fnv1a(p + full, static_cast<size_t>(plate), fnv1a(p, static_cast<size_t>(full)));
    return pics;
}

std::string plate_body(int cam, uint32_t seq) {
    PlateShape s;
    std::string pics = plate_pictures(cam, seq, &s);
    char json[512];
    snprintf(json, sizeof json,
             "{\"cmd\":\"lprResult\",\"triggerType\":\"videoTrigger\",\"plateInfo\":{\"plateNum\":\"K%dN%u\","
             "\"plateColor\":\"blue\",\"confidence\":97},\"fullPicLen\":%d,\"platePicLen\":%d,"
             "\"capTime\":\"2026/01/02 03:04:05\"}",
             cam, seq, s.full, s.plate);
    return std::string(json) + '\0' + pics;
}

std::string cam_address(int group, int index) {
    return "10.77." + std::to_string(group) + "." + std::to_string(index + 1);
}
std::string host_address(int group) { return "10.77." + std::to_string(group) + ".254"; }

}  // namespace netfault
