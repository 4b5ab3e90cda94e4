// Command-channel frames: the 32-byte header, frame types, flags and command ids.
#pragma once

#include <cstdint>

namespace zev {

constexpr uint32_t kFrameMagic = 0x5abababa;
constexpr int kHeaderSize = 32;
constexpr int kMaxFrameBody = 1500;
constexpr int kMessageBufferSize = 1048576;

enum FrameType { kFrameCommand = 1, kFrameReply = 2, kFrameQuery = 3, kFrameReport = 4 };
constexpr uint32_t kFlagFirst = 2;
constexpr uint32_t kFlagLast = 1;

enum CommandId {
    kCmdConnDev = 50000,
    kCmdDisconnDev = 50001,
    kCmdKeepalive = 50002,
    kCmdGetTime = 50003,
    kCmdSetTime = 50004,
    kCmdGetTimezone = 50005,
    kCmdSetTimezone = 50006,
    kCmdGetNtp = 50007,
    kCmdSetNtp = 50008,
    kCmdGetGpioVal = 50013,
    kCmdSetGpioVal = 50014,
    kCmdSwTrigger = 50015,
    kCmdSetSnap = 50016,
    kCmdRebootDev = 50017,
    kCmdSetUserData = 50018,
    kCmdGetUserData = 50019,
    kReportRs485Data = 50021,
    kCmdRegRs485Event = 50022,
    kCmdUnregRs485Event = 50023,
    kReportGpioData = 50024,
    kCmdRegGpioEvent = 50025,
    kCmdUnregGpioEvent = 50026,
    kReportLprResult = 50030,
    kReportLprResultInfo = 50031,
    kReportLprResultPic = 50032,
    kCmdSetLprResultSendType = 50034,
    kCmdRegLprResultEvent = 50035,
    kCmdUnregLprResultEvent = 50036,
    kCmdBroadcast = 50040,
    kCmdSetLcdCtrlMode = 50050,
    kCmdSetLcdBkLight = 50051,
    kCmdSetSplitScreen = 50052,
    kCmdClearOsd = 50055,
    kCmdSetLcdParam = 50056,
    kCmdClearAdvertPic = 50057,
    kCmdUploadAdvertPic = 50059,
    kCmdLcdShowInfo = 50061,
};

struct FrameHeader {
    uint32_t magic;
    uint32_t type;
    uint32_t cmd_id;
    uint32_t flags;
    uint32_t seq;  // frame number
    uint32_t reserved;
    int32_t result;
    int32_t body_len;
};

// The header of a frame the library sends: flags 3, frame number 0, reserved and result 0.
void build_header(int type, int cmd_id, int body_len, unsigned char out[kHeaderSize]);
FrameHeader read_header(const unsigned char *p);

inline uint32_t read_le32(const unsigned char *p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

}  // namespace zev
