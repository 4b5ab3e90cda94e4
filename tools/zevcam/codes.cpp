#include "zevcam/codes.h"

namespace zevcam {

const char *code_text(int code) {
    switch (code) {
        case 0: return "success";
        case 1: return "NULL handle or camera address";
        case 2: return "bad argument";
        case 3: return "out of memory";
        case 4: return "sending the command failed";
        case 5: return "no reply from the camera in time";
        case 6: return "the camera refused or answered unexpectedly";
        case 8: return "camera not connected or not reachable";
        case 9: return "the camera's reply could not be parsed";
        case 10: return "file does not exist";
        case 11: return "file cannot be opened";
        case 12: return "file refused (name, extension, size or content)";
        case 13: return "not supported";
        default: return "unknown result code";
    }
}

}  // namespace zevcam
