// The public records of the binding: options, settings, event arguments.
using System;

namespace ZevCamSdk
{
    /// <summary>How plate results travel: one report with the pictures, or the result and its
    /// pictures as two reports that share a record id.</summary>
    public enum ResultDelivery
    {
        Together = 0,
        Apart = 1,
    }

    /// <summary>What made the camera read a plate.</summary>
    public enum TriggerType
    {
        Video = 0,
        Hardware = 1,
        Software = 2,
        Snapshot = 3,
    }

    /// <summary>Options of a connection: which pictures the camera attaches, and how results travel.</summary>
    public sealed class CameraOptions
    {
        public bool FullPicture { get; set; } = true;
        public bool PlatePicture { get; set; } = true;
        public ResultDelivery Delivery { get; set; } = ResultDelivery.Together;
    }

    /// <summary>The plate rectangle in the full picture, in pixels.</summary>
    public struct PlateRect : IEquatable<PlateRect>
    {
        public PlateRect(int left, int top, int right, int bottom)
        {
            Left = left;
            Top = top;
            Right = right;
            Bottom = bottom;
        }

        public int Left { get; }
        public int Top { get; }
        public int Right { get; }
        public int Bottom { get; }

        public bool Equals(PlateRect o) => Left == o.Left && Top == o.Top && Right == o.Right && Bottom == o.Bottom;
        public override bool Equals(object obj) => obj is PlateRect && Equals((PlateRect)obj);
        public override int GetHashCode() => ((Left * 31 + Top) * 31 + Right) * 31 + Bottom;
        public override string ToString() => "(" + Left + ", " + Top + ", " + Right + ", " + Bottom + ")";
    }

    /// <summary>A plate result. It owns its data: the pictures are copies, kept as long as the host
    /// keeps the arguments. In apart delivery the pictures come separately
    /// (<see cref="Camera.PicturesReceived"/>) and these are empty.</summary>
    public sealed class PlateEventArgs : EventArgs
    {
        public string Plate { get; internal set; }
        public string Color { get; internal set; }
        public bool IsFake { get; internal set; }
        public float Confidence { get; internal set; }
        public int PlateType { get; internal set; }
        public PlateRect Rect { get; internal set; }
        public int VehicleType { get; internal set; }
        public int VehicleColor { get; internal set; }
        public int VehicleDirection { get; internal set; }
        public string Brand { get; internal set; }
        public string SubBrand { get; internal set; }
        public string ProductYear { get; internal set; }
        public TriggerType Trigger { get; internal set; }
        /// <summary>Capture time in the camera's local time; null when the camera sent no valid time.</summary>
        public DateTime? CaptureTime { get; internal set; }
        /// <summary>The camera's record id (apart delivery; 0 otherwise).</summary>
        public int RecordId { get; internal set; }
        public byte[] FullPicture { get; internal set; }
        public byte[] PlatePicture { get; internal set; }
    }

    /// <summary>The pictures of a plate result in apart delivery, matched by <see cref="RecordId"/>.</summary>
    public sealed class PicturesEventArgs : EventArgs
    {
        public int RecordId { get; internal set; }
        public DateTime? CaptureTime { get; internal set; }
        public byte[] FullPicture { get; internal set; }
        public byte[] PlatePicture { get; internal set; }
    }

    /// <summary>The camera's GPIO inputs changed.</summary>
    public sealed class IoEventArgs : EventArgs
    {
        /// <summary>Number of inputs the camera reports.</summary>
        public int InputCount { get; internal set; }
        /// <summary>Values of inputs 1 to 4 (index 0 is input 1).</summary>
        public int[] Inputs { get; internal set; }
    }

    /// <summary>Bytes arrived on one of the camera's RS485 ports (0 "RS485-1", 1 "RS485-2").</summary>
    public sealed class SerialDataEventArgs : EventArgs
    {
        public int Channel { get; internal set; }
        public byte[] Data { get; internal set; }
    }

    /// <summary>The connection went offline (the library reconnects by itself) or came back.</summary>
    public sealed class StatusChangedEventArgs : EventArgs
    {
        public bool Online { get; internal set; }
    }

    /// <summary>An event handler threw: the exception and the event it was handling.</summary>
    public sealed class HandlerFailedEventArgs : EventArgs
    {
        public Camera Camera { get; internal set; }
        public string EventName { get; internal set; }
        public Exception Exception { get; internal set; }
    }

    /// <summary>The camera's NTP client.</summary>
    public sealed class NtpSettings
    {
        public bool Enabled { get; set; }
        /// <summary>Time between two synchronisations, 10 to 3600.</summary>
        public int SyncPeriod { get; set; } = 60;
        /// <summary>Clock difference that makes the camera correct its clock, at least 2.</summary>
        public int SyncDiff { get; set; } = 2;
        public int Port { get; set; } = 123;
        /// <summary>Server name or address, at most 120 bytes of UTF-8.</summary>
        public string Server { get; set; } = "";
    }

    /// <summary>The camera's network settings and device id, as the auxiliary channel reads them.</summary>
    public sealed class NetworkSettings
    {
        public string Address { get; set; }
        public string Netmask { get; set; }
        public string Gateway { get; set; }
        public string DeviceId { get; set; }
    }

    /// <summary>Counters of one connection since it was made.</summary>
    public sealed class CameraStatistics
    {
        public ulong PlatesDelivered { get; internal set; }
        public ulong PlatesDropped { get; internal set; }
        public ulong IoDelivered { get; internal set; }
        public ulong IoDropped { get; internal set; }
        public ulong SerialDelivered { get; internal set; }
        public ulong SerialDropped { get; internal set; }
        public ulong StatusChanges { get; internal set; }
        public ulong Reconnects { get; internal set; }
        public ulong LoginFailures { get; internal set; }
        public ulong CommandsSent { get; internal set; }
        public ulong CommandsTimedOut { get; internal set; }
        public ulong BytesReceived { get; internal set; }
        public LoginRefusal LastLogin { get; internal set; }
    }
}
