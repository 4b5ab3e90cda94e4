// Texts to and from the library as UTF-8 bytes, whatever the runtime's default marshalling is.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace ZevCamSdk
{
    internal static class Utf8
    {
        // Refuses lone surrogates instead of writing U+FFFD in their place.
        private static readonly Encoding Strict = new UTF8Encoding(false, true);

        // The text as NUL-terminated UTF-8, or null for null. A NUL inside the text would cut it
        // short without a word: it is refused.
        internal static byte[] Z(string text, string parameter)
        {
            if (text == null) return null;
            if (text.IndexOf('\0') >= 0) throw new ArgumentException("the text holds a NUL character", parameter);
            byte[] bytes;
            try
            {
                bytes = Strict.GetBytes(text);
            }
            catch (EncoderFallbackException e)
            {
                throw new ArgumentException("the text is not valid Unicode", parameter, e);
            }
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }

        // A file path for the library: UTF-8 where file names are bytes, the ANSI code page on Windows,
        // where the library opens files with the C runtime.
        internal static byte[] Path(string path, string parameter)
        {
            if (path == null) return null;
            if (Environment.OSVersion.Platform != PlatformID.Win32NT) return Z(path, parameter);
            if (path.IndexOf('\0') >= 0) throw new ArgumentException("the path holds a NUL character", parameter);
            IntPtr p = Marshal.StringToHGlobalAnsi(path);
            try
            {
                int n = 0;
                while (Marshal.ReadByte(p, n) != 0) ++n;
                var bytes = new byte[n + 1];
                Marshal.Copy(p, bytes, 0, n);
                return bytes;
            }
            finally
            {
                Marshal.FreeHGlobal(p);
            }
        }

        // The text of a buffer up to its first NUL (or its end). Bytes that are no UTF-8 become U+FFFD.
        internal static string FromBuffer(byte[] buffer)
        {
            int n = Array.IndexOf(buffer, (byte)0);
            return Encoding.UTF8.GetString(buffer, 0, n < 0 ? buffer.Length : n);
        }

        internal static unsafe string FromFixed(byte* p, int capacity)
        {
            int n = 0;
            while (n < capacity && p[n] != 0) ++n;
            return n == 0 ? string.Empty : Encoding.UTF8.GetString(p, n);
        }

        internal static string FromPointer(IntPtr p)
        {
            if (p == IntPtr.Zero) return null;
            int n = 0;
            while (Marshal.ReadByte(p, n) != 0) ++n;
            var bytes = new byte[n];
            Marshal.Copy(p, bytes, 0, n);
            return Encoding.UTF8.GetString(bytes);
        }

        // Copies text into a fixed field of capacity bytes, NUL included; false when it does not fit.
        internal static unsafe bool ToFixed(string text, byte* field, int capacity, string parameter)
        {
            byte[] z = Z(text ?? string.Empty, parameter);
            if (z.Length > capacity) return false;
            for (int i = 0; i < z.Length; ++i) field[i] = z[i];
            return true;
        }
    }
}
