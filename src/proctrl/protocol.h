// What the command channel speaks, shared by the layers above it: frame types, command and report
// ids, and the kinds of item the event thread hands on.
#pragma once

namespace zev {

enum FrameType { kFrameCommand = 1, kFrameReply = 2, kFrameQuery = 3, kFrameReport = 4 };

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

// What the event thread hands on: a status change or a report (the numbers are the frame types').
enum EventKind { kEventStatus = 0, kEventReport = 4 };

}  // namespace zev
