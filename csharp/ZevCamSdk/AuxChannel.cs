// The camera's auxiliary channel (port 8117): no connection object and no login, the camera's
// address text instead. Each call opens its own connection, bounded to about 3 s.
// (The file is not named after the class: "AUX" is a reserved file name on Windows.)
using System;
using ZevCamSdk.Native;

namespace ZevCamSdk
{
    public static class Aux
    {
        public static NetworkSettings GetNetworkSettings(string address)
        {
            byte[] a = Address(address);
            byte[] b1 = new byte[16], b2 = new byte[16], b3 = new byte[16], id = new byte[64];
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_GetNetCfg(a, b1, b2, b3, id), "GetNetCfg");
            return new NetworkSettings
            {
                Address = Utf8.FromBuffer(b1), Netmask = Utf8.FromBuffer(b2), Gateway = Utf8.FromBuffer(b3),
                DeviceId = Utf8.FromBuffer(id),
            };
        }

        /// <summary>Writes address, netmask and gateway (dotted IPv4 texts).</summary>
        public static void SetNetworkSettings(string address, string newAddress, string netmask, string gateway)
        {
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_SetNetCfg(Address(address), Text(newAddress, nameof(newAddress)),
                                                                 Text(netmask, nameof(netmask)),
                                                                 Text(gateway, nameof(gateway))),
                              "SetNetCfg");
        }

        /// <summary>The camera's two DNS servers.</summary>
        public static string[] GetDns(string address)
        {
            byte[] d1 = new byte[16], d2 = new byte[16];
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_GetDNS(Address(address), d1, d2), "GetDNS");
            return new[] { Utf8.FromBuffer(d1), Utf8.FromBuffer(d2) };
        }

        public static void SetDns(string address, string dns1, string dns2)
        {
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_SetDNS(Address(address), Text(dns1, nameof(dns1)),
                                                              Text(dns2, nameof(dns2))),
                              "SetDNS");
        }

        /// <summary>The camera's 64-byte unique id.</summary>
        public static byte[] GetUid(string address)
        {
            var uid = new byte[64];
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_GetUID(Address(address), uid), "GetUID");
            return uid;
        }

        /// <summary>The six volume values (the first two are levels 0 to 10).</summary>
        public static int[] GetVolume(string address)
        {
            var v = new int[6];
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_GetVolumeParam(Address(address), v), "GetVolumeParam");
            return v;
        }

        /// <summary>Sets the six volume values, as GetVolume reads them.</summary>
        public static void SetVolume(string address, int[] volume)
        {
            if (volume == null) throw new ArgumentNullException(nameof(volume));
            // The library reads exactly six: a shorter array would be read past its end.
            if (volume.Length != 6) throw new ArgumentException("six values are needed", nameof(volume));
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_SetVolumeParam(Address(address), volume), "SetVolumeParam");
        }

        public static void ClearAudioDirectory(string address)
        {
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_ClearAudioDir(Address(address)), "ClearAudioDir");
        }

        /// <summary>Writes bytes out of RS485 port 0 ("RS485-1") or 1 ("RS485-2").</summary>
        public static void SendSerial(string address, int channel, byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            uint c = channel < 0 ? uint.MaxValue : (uint)channel;
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_TransSerialPort(Address(address), data, data.Length, c),
                              "TransSerialPort");
        }

        /// <summary>Uploads a ".wav" or ".g711a" file into the camera's audio directory.</summary>
        public static void UploadAudio(string address, string path)
        {
            byte[] p = Utf8.Path(path ?? throw new ArgumentNullException(nameof(path)), nameof(path));
            ResultCodes.Check(NativeMethods.ZEV_CAMSDK_UploadAudioFile(Address(address), p), "UploadAudioFile");
        }

        private static byte[] Address(string address) => Text(address, nameof(address));

        // A null text is the host's mistake, as everywhere in the binding, not a result code 2.
        private static byte[] Text(string text, string parameter)
        {
            return Utf8.Z(text ?? throw new ArgumentNullException(parameter), parameter);
        }
    }
}
