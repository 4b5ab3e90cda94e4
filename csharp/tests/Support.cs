// Test support: zevcam-sim on a loopback address of each test's own (127.0.60.N), driven through
// its standard input and read through its standard output, and waits for conditions.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using NUnit.Framework;

namespace ZevCamSdk.Tests
{
    internal static class Env
    {
        internal static readonly string Root =
            Environment.GetEnvironmentVariable("ZEV_SOURCE_DIR") ??
            Path.GetFullPath(Path.Combine(TestContext.CurrentContext.TestDirectory, "..", "..", ".."));
        internal static readonly string SimPath =
            Environment.GetEnvironmentVariable("ZEVCAM_SIM") ?? Path.Combine(Root, "build", "tools", "zevcam-sim");
        internal static string Header => Path.Combine(Root, "include", "zev_camsdk.h");

        internal const string User = "admin";
        internal const string Password = "cs-test-secret";

        // 127.0.60.1 to 127.0.60.254: the C# tests' own addresses.
        internal static string Address(int n) => "127.0.60." + n;

        internal static string TempDir()
        {
            string d = Path.Combine(Path.GetTempPath(), "zev-cs-" + Guid.NewGuid().ToString("N"));
            Directory.CreateDirectory(d);
            return d;
        }

        // A well-formed baseline JPEG layout of the given size whose scan data are seeded random bytes.
        internal static byte[] Jpeg(int width, int height, int scanBytes, int seed)
        {
            var j = new List<byte> { 0xFF, 0xD8 };
            Segment(j, 0xE0, Encoding.ASCII.GetBytes("JFIF\0\x01\x01\0\0\x01\0\x01\0\0"));
            Segment(j, 0xDB, Repeat(1, 65));
            Segment(j, 0xC0, new byte[] { 8, (byte)(height >> 8), (byte)height, (byte)(width >> 8), (byte)width,
                                          3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1 });
            Segment(j, 0xC4, new byte[28]);
            Segment(j, 0xDA, new byte[] { 3, 1, 0, 2, 0x11, 3, 0x11, 0, 0x3F, 0 });
            var scan = new byte[scanBytes];
            new Random(seed).NextBytes(scan);
            j.AddRange(scan);
            j.Add(0xFF);
            j.Add(0xD9);
            return j.ToArray();
        }

        private static byte[] Repeat(byte b, int n)
        {
            var a = new byte[n];
            for (int i = 0; i < n; ++i) a[i] = b;
            return a;
        }

        private static void Segment(List<byte> j, byte marker, byte[] payload)
        {
            int len = payload.Length + 2;
            j.Add(0xFF);
            j.Add(marker);
            j.Add((byte)(len >> 8));
            j.Add((byte)len);
            j.AddRange(payload);
        }

        // Waits until condition holds; fails after limit (generous: conditions, not durations, are tested).
        internal static void WaitUntil(Func<bool> condition, string what, int limitMs = 20000)
        {
            var sw = Stopwatch.StartNew();
            while (!condition())
            {
                if (sw.ElapsedMilliseconds > limitMs) Assert.Fail("waited " + limitMs + " ms for " + what);
                Thread.Sleep(5);
            }
        }
    }

    /// <summary>One zevcam-sim process on its own address.</summary>
    internal sealed class Sim : IDisposable
    {
        private readonly Process _proc;
        private readonly List<string> _lines = new List<string>(); // guarded by itself
        private bool _exited; // guarded by _lines

        internal string Address { get; }

        internal Sim(string address, string args = "", string password = Env.Password)
        {
            Address = address;
            var psi = new ProcessStartInfo(Env.SimPath,
                                           "--address " + address + " --user " + Env.User + " --password " + password +
                                           " " + args)
            {
                UseShellExecute = false,
                RedirectStandardInput = true,
                RedirectStandardOutput = true,
                RedirectStandardError = false,
                StandardOutputEncoding = new UTF8Encoding(false),
            };
            _proc = Process.Start(psi);
            var input = new StreamWriter(_proc.StandardInput.BaseStream, new UTF8Encoding(false)) { AutoFlush = true };
            _input = input;
            var reader = new Thread(Read) { IsBackground = true };
            reader.Start();
            WaitFor("zevcam-sim: camera");
        }

        private readonly StreamWriter _input;

        private void Read()
        {
            string line;
            while ((line = _proc.StandardOutput.ReadLine()) != null)
            {
                lock (_lines)
                {
                    _lines.Add(line);
                    Monitor.PulseAll(_lines);
                }
            }
            lock (_lines)
            {
                _exited = true;
                Monitor.PulseAll(_lines);
            }
        }

        internal int Mark()
        {
            lock (_lines) return _lines.Count;
        }

        internal string Line(int i)
        {
            lock (_lines) return _lines[i];
        }

        internal void Send(string line)
        {
            _input.Write(line + "\n");
        }

        /// <summary>Index of the first line from start on that contains text.</summary>
        internal int WaitFor(string text, int start = 0, int limitMs = 20000)
        {
            var sw = Stopwatch.StartNew();
            lock (_lines)
            {
                for (int i = start;; )
                {
                    for (; i < _lines.Count; ++i)
                        if (_lines[i].Contains(text)) return i;
                    if (_exited) Assert.Fail("zevcam-sim ended before it said \"" + text + "\"");
                    long left = limitMs - sw.ElapsedMilliseconds;
                    if (left <= 0) Assert.Fail("zevcam-sim did not say \"" + text + "\" in " + limitMs + " ms");
                    Monitor.Wait(_lines, (int)Math.Min(left, 1000));
                }
            }
        }

        /// <summary>How many lines from start on contain text.</summary>
        internal int Count(string text, int start = 0)
        {
            lock (_lines)
            {
                int n = 0;
                for (int i = start; i < _lines.Count; ++i)
                    if (_lines[i].Contains(text)) ++n;
                return n;
            }
        }

        /// <summary>Sends a push line and waits until the camera says it pushed it.</summary>
        internal void Push(string line)
        {
            int mark = Mark();
            Send(line);
            int i = WaitFor("push ", mark);
            StringAssert.DoesNotContain("not pushed", Line(i), line);
        }

        /// <summary>Stops the camera's process (SIGSTOP) and returns once every thread of it has
        /// stopped: it answers nothing until Resume; the kernel still takes the bytes sent to it.</summary>
        internal void Pause()
        {
            Signal("STOP");
            string tasks = "/proc/" + _proc.Id + "/task";
            Env.WaitUntil(() => Directory.GetDirectories(tasks).All(t =>
            {
                try
                {
                    string stat = File.ReadAllText(Path.Combine(t, "stat"));
                    string state = stat.Substring(stat.LastIndexOf(')') + 2, 1);
                    return state == "T" || state == "t";
                }
                catch (IOException)
                {
                    return true; // the thread ended
                }
            }), "zevcam-sim to stop");
        }

        internal void Resume() => Signal("CONT");

        private void Signal(string name)
        {
            using (Process kill = Process.Start(new ProcessStartInfo("kill", "-" + name + " " + _proc.Id)
                                                { UseShellExecute = false }))
                kill.WaitForExit();
        }

        public void Dispose()
        {
            if (!_proc.HasExited)
            {
                try
                {
                    Send("quit");
                }
                catch (IOException)
                {
                }
                if (!_proc.WaitForExit(10000)) _proc.Kill();
            }
            _proc.WaitForExit();
            _proc.Dispose();
        }
    }
}
