// The gate screen and speaker of a camera: camera.Screen.
using System;
using System.Collections.Generic;
using ZevCamSdk.Native;

namespace ZevCamSdk
{
    public enum ScreenControlMode
    {
        Active = 1,
        Passive = 2,
    }

    public enum ScreenLayout
    {
        FullScreen = 1,
        HalfScreen = 2,
    }

    /// <summary>A set of advertising pictures, or the background picture (uploads only).</summary>
    public enum AdvertSet
    {
        Full = 1,
        Half = 2,
        Background = 3,
    }

    public enum FontSize
    {
        Large = 0,
        Medium = 1,
        Small = 2,
    }

    /// <summary>Display parameters of the screen.</summary>
    public sealed class ScreenParameters
    {
        /// <summary>Time between two advertising pictures, 1 to 300.</summary>
        public int PictureSwitchTime { get; set; } = 5;
        /// <summary>How long a plate stays on the screen, 1 to 100.</summary>
        public int PlateShowTime { get; set; } = 10;
        public bool UpsideDown { get; set; }
        /// <summary>Background behind the QR code, 0xRRGGBB.</summary>
        public int QrCodeBackground { get; set; } = 0xFFFFFF;
    }

    /// <summary>One text line of an information page.</summary>
    public sealed class ScreenLine
    {
        public ScreenLine(string text, FontSize size = FontSize.Medium, int color = 0xFFFFFF)
        {
            Text = text;
            Size = size;
            Color = color;
        }

        public string Text { get; set; }
        public FontSize Size { get; set; }
        /// <summary>0xRRGGBB.</summary>
        public int Color { get; set; }
    }

    /// <summary>An information page: a plate with two lines under it, or four free lines.</summary>
    public sealed class ScreenPage
    {
        /// <summary>A page with a plate text (at most 18 bytes of UTF-8) and two lines.</summary>
        public static ScreenPage WithPlate(string plate, int plateColor, ScreenLine line1, ScreenLine line2)
        {
            return new ScreenPage { Plate = plate, PlateColor = plateColor, Lines = { line1, line2 } };
        }

        /// <summary>A page of up to four free lines.</summary>
        public static ScreenPage FreeText(params ScreenLine[] lines)
        {
            var p = new ScreenPage();
            p.Lines.AddRange(lines);
            return p;
        }

        /// <summary>The plate text; null for a page of free lines.</summary>
        public string Plate { get; set; }
        public int PlateColor { get; set; } = 0xFFFFFF;
        public List<ScreenLine> Lines { get; } = new List<ScreenLine>();
    }

    /// <summary>The camera's gate screen; every call is a command to the camera.</summary>
    public sealed class Screen
    {
        private readonly Camera _camera;

        internal Screen(Camera camera)
        {
            _camera = camera;
        }

        public void SetControlMode(ScreenControlMode mode) =>
            _camera.Run("SetLcdCtrlMode", h => NativeMethods.ZEV_CAMSDK_SetLcdCtrlMode(h, (uint)mode));

        /// <summary>Backlight level, 1 (darkest) to 10.</summary>
        public void SetBacklight(int level) =>
            _camera.Run("SetLcdBkLight", h => NativeMethods.ZEV_CAMSDK_SetLcdBkLight(h, Unsigned(level)));

        public void SetLayout(ScreenLayout layout) =>
            _camera.Run("SetSplitScreen", h => NativeMethods.ZEV_CAMSDK_SetSplitScreen(h, (uint)layout));

        /// <summary>Removes the information page.</summary>
        public void Clear() => _camera.Run("ClearOsd", NativeMethods.ZEV_CAMSDK_ClearOsd);

        public void SetParameters(ScreenParameters p)
        {
            if (p == null) throw new ArgumentNullException(nameof(p));
            var native = new LcdParam
            {
                uiPicSwitchTime = Unsigned(p.PictureSwitchTime),
                uiPlateShowTime = Unsigned(p.PlateShowTime),
                uiScreenDisplayDir = p.UpsideDown ? 1u : 0u,
                uiQRCodeBgColor = Unsigned(p.QrCodeBackground),
            };
            _camera.Run("SetLcdParam", h => NativeMethods.ZEV_CAMSDK_SetLcdParam(h, ref native));
        }

        public void ClearAdverts(AdvertSet set) =>
            _camera.Run("ClearAdvertPic", h => NativeMethods.ZEV_CAMSDK_ClearAdvertPic(h, (uint)set));

        /// <summary>Uploads a baseline JPEG (".jpg", at most 2 MiB) to a set, or as the background.</summary>
        public void UploadAdvert(AdvertSet set, string path)
        {
            byte[] p = Utf8.Path(path ?? throw new ArgumentNullException(nameof(path)), nameof(path));
            _camera.Run("UploadAdvertPic", h => NativeMethods.ZEV_CAMSDK_UploadAdvertPic(h, (uint)set, p));
        }

        /// <summary>Shows an information page, with a QR code and a spoken prompt when they are given.</summary>
        public unsafe void Show(ScreenPage page, string qrCode = null, string voice = null)
        {
            if (page == null) throw new ArgumentNullException(nameof(page));
            // What does not fit the record is refused as the library refuses what it does not take.
            const string op = "SetLcdShowInfo";
            if (page.Lines.Count > (page.Plate != null ? 2 : 4)) throw new CameraException((int)ResultCode.Param, op);
            var info = new LcdShowInfo
            {
                uiTextType = page.Plate != null ? 0u : 1u,
                uiPlateColor = Unsigned(page.PlateColor),
            };
            if (page.Plate != null && !Utf8.ToFixed(page.Plate, info.aucPlateText, 192, nameof(page)))
                throw new CameraException((int)ResultCode.Param, op);
            LcdLineInfo* slots = &info.atLineInfo0;
            for (int i = 0; i < page.Lines.Count; ++i)
            {
                ScreenLine l = page.Lines[i] ?? new ScreenLine("");
                slots[i].uiFontSize = Unsigned((int)l.Size);
                slots[i].uiTextColor = Unsigned(l.Color);
                if (!Utf8.ToFixed(l.Text, slots[i].aucLineText, 512, nameof(page)))
                    throw new CameraException((int)ResultCode.Param, op);
            }
            byte[] qr = Utf8.Z(qrCode, nameof(qrCode)), speech = Utf8.Z(voice, nameof(voice));
            LcdShowInfo sent = info; // a local whose address is taken cannot live in the closure
            _camera.Run(op,
                        h => NativeMethods.ZEV_CAMSDK_SetLcdShowInfo(h, ref sent, qr != null ? 1u : 0u, qr,
                                                                     speech != null ? 1u : 0u, speech));
        }

        // A negative number would pass as a large unsigned one: the library refuses it as out of range.
        private static uint Unsigned(int v) => v < 0 ? uint.MaxValue : (uint)v;
    }
}
