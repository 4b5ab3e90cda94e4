// P/Invoke declarations of every export of zev_camsdk, with the records and callback types as the
// C header lays them out. Texts cross as NUL-terminated UTF-8 byte arrays built by Utf8 (Mono's
// default string marshalling is not UTF-8 everywhere); out buffers are byte arrays of the size the
// header names. Exports are cdecl, callbacks stdcall (both only matter on 32-bit x86).
using System;
using System.Runtime.InteropServices;

namespace ZevCamSdk.Native
{
    [StructLayout(LayoutKind.Sequential)]
    internal struct CamTime
    {
        public int year, month, day, hour, minute, second;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct CamNtp
    {
        public int enable, syncPeriod, syncDiff, port;
        public fixed byte server[128];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct LprResult
    {
        public fixed byte plateNum[128];
        public fixed byte plateColor[32];
        public int isFlasePlate;
        public float confidence;
        public int plateType;
        public ushort left, top, right, bottom;
        public fixed byte reserved1[256];
        public int vehicleType, vehicleColor, vehicleDir;
        public fixed byte logName[128];
        public fixed byte subLogName[128];
        public fixed byte productYear[32];
        public fixed byte reserved2[256];
        public int triggerType;
        public CamTime capTime;
        public fixed byte reserved3[256];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct LcdParam
    {
        public uint uiPicSwitchTime, uiPlateShowTime, uiScreenDisplayDir, uiQRCodeBgColor;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct LcdLineInfo
    {
        public uint uiFontSize, uiTextColor, uiReserved;
        public fixed byte aucLineText[512];
    }

    [StructLayout(LayoutKind.Sequential)]
    internal unsafe struct LcdShowInfo
    {
        public uint uiTextType, uiPlateColor;
        public fixed byte aucPlateText[192];
        public LcdLineInfo atLineInfo0, atLineInfo1, atLineInfo2, atLineInfo3;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct ZevCamStats
    {
        public ulong lprDelivered, lprDropped, ioDelivered, ioDropped, serialDelivered, serialDropped;
        public ulong statusChanges, reconnects, loginFailures, commandsSent, commandsTimedOut, bytesReceived;
        public ulong loginRefusal;
        public ulong reserved0, reserved1, reserved2;
    }

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    internal delegate void CamStatusEventCallback(IntPtr pUser, IntPtr handle, int iStatus, int iReserved1,
                                                  int iReserved2);

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    internal delegate void IOEventCallback(IntPtr pUser, IntPtr handle, int iReserved, int iInputCount, int iIn1,
                                           int iIn2, int iIn3, int iIn4);

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    internal delegate void SerialPortEventCallback(IntPtr pUser, IntPtr handle, int iChannel, IntPtr pucData,
                                                   int iDataLen);

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    internal delegate void LprEventCallback(IntPtr pUser, IntPtr handle, IntPtr ptResult, IntPtr pucFullPic,
                                            int iFullPicLen, IntPtr pucPlatePic, int iPlatePicLen);

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    internal delegate void LprInfoEventCallback(IntPtr pUser, IntPtr handle, IntPtr ptResult, int iRecordId);

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    internal delegate void LprPicEventCallback(IntPtr pUser, IntPtr handle, IntPtr pucFullPic, int iFullPicLen,
                                               IntPtr pucPlatePic, int iPlatePicLen, int iRecordId,
                                               IntPtr ptCapTime);

    internal static class NativeMethods
    {
        // Mono maps this to libzev_camsdk.so.1 (ZevCamSdk.dll.config) or finds libzev_camsdk.so on
        // the library path; Windows loads zev_camsdk.dll.
        internal const string Lib = "zev_camsdk";
        private const CallingConvention Cc = CallingConvention.Cdecl;

        // Lifecycle and connection
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_Init();
        [DllImport(Lib, CallingConvention = Cc)] internal static extern void ZEV_CAMSDK_Fini();
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern IntPtr ZEV_CAMSDK_Connect(byte[] pcIp, byte[] pcUserName, byte[] pcPassword,
                                                         int iFullPic, int iPlatePic, int iResultSendType,
                                                         out int pRet);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_DisConnect(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetStatus(IntPtr handle, out int piStatus);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetCamStatusCallback(IntPtr handle, CamStatusEventCallback pfCallback,
                                                                   IntPtr pUser);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetStats(IntPtr handle, out ZevCamStats ptStats);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetLastLoginRefusal(byte[] pcIp);

        // Time, time zone and NTP
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetTime(IntPtr handle, ref CamTime ptTime);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetTime(IntPtr handle, ref CamTime ptTime);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetTimeZone(IntPtr handle, byte[] pcTimeZone);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetTimeZone(IntPtr handle, byte[] pcTimeZone);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetNTP(IntPtr handle, ref CamNtp ptNtp);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetNTP(IntPtr handle, ref CamNtp ptNtp);

        // Device control and user data
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetGpioVal(IntPtr handle, int iGpioNum, out int piGpioVal);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetGpioVal(IntPtr handle, uint uiGpioNum, uint uiGpioVal);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_Trigger(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_Capture(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_Reboot(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_WriteUserData(IntPtr handle, byte[] pucData, int iLen);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_ReadUserData(IntPtr handle, byte[] pucBuf, int iCapacity, out int piLen);

        // Subscriptions and result delivery
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLprRltEventCallback(IntPtr handle, LprEventCallback pfCallback,
                                                                     IntPtr pUser);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLprInfoEventCallback(IntPtr handle, LprInfoEventCallback pfCallback,
                                                                      IntPtr pUser);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLprPicEventCallback(IntPtr handle, LprPicEventCallback pfCallback,
                                                                     IntPtr pUser);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetSerialPortEventCallback(IntPtr handle,
                                                                         SerialPortEventCallback pfCallback,
                                                                         IntPtr pUser);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_RegLprResultEvent(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_UnregLprResultEvent(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_RegIOEvent(IntPtr handle, IOEventCallback pfCallback, IntPtr pUser);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_UnregIOEvent(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_RegSerialPortEvent(IntPtr handle, uint uiChannel);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_UnregSerialPortEvent(IntPtr handle, uint uiChannel);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLprResultSendType(IntPtr handle, uint uiFullPic, uint uiPlatePic,
                                                                   uint uiResultSendType);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_Broadcast(IntPtr handle, byte[] pcFileList);

        // Auxiliary channel
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetNetCfg(byte[] pcIp, byte[] pcAddr1, byte[] pcAddr2, byte[] pcAddr3,
                                                        byte[] pcDevId);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetNetCfg(byte[] pcIp, byte[] pcAddr1, byte[] pcAddr2, byte[] pcAddr3);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetDNS(byte[] pcIp, byte[] pcDns1, byte[] pcDns2);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetDNS(byte[] pcIp, byte[] pcDns1, byte[] pcDns2);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_GetUID(byte[] pcIp, byte[] pucUid);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetVolumeParam(byte[] pcIp, int[] piVolume);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_GetVolumeParam(byte[] pcIp, [Out] int[] piVolume);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_ClearAudioDir(byte[] pcIp);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_TransSerialPort(byte[] pcIp, byte[] pucData, int iLen, uint uiChannel);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_UploadAudioFile(byte[] pcIp, byte[] pcPath);

        // Gate screen
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLcdCtrlMode(IntPtr handle, uint uiCtrlMode);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLcdBkLight(IntPtr handle, uint uiLightLevel);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetSplitScreen(IntPtr handle, uint uiSplitScreen);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_ClearOsd(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLcdParam(IntPtr handle, ref LcdParam ptLcdParam);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_ClearAdvertPic(IntPtr handle, uint uiAdvertPicType);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_UploadAdvertPic(IntPtr handle, uint uiAdvertPicType, byte[] pcPath);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetLcdShowInfo(IntPtr handle, ref LcdShowInfo ptLcdShowInfo,
                                                             uint uiSetQRCodeUrl, byte[] pucQRCodeUrl,
                                                             uint uiSetVoiceInfo, byte[] pucVoiceInfo);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_SetTextOsd(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_SetPlateOsd(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_EnableAdvertPicPlay(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)]
        internal static extern int ZEV_CAMSDK_SetAdvertPicSize(IntPtr handle);
        [DllImport(Lib, CallingConvention = Cc)] internal static extern int ZEV_CAMSDK_ShowQRCodePic(IntPtr handle);

        // Newer libraries say what a result code means; older ones lack this export.
        [DllImport(Lib, CallingConvention = Cc, EntryPoint = "ZEV_CAMSDK_ResultText")]
        internal static extern IntPtr ResultText(int code);
    }
}
