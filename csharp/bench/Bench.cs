// The binding's cost beside the bare library on the same connection: a call without I/O
// (GetStatus), a command round trip (GetTime), and GPIO events raised per second, each through
// the Camera class and through the raw P/Invoke declarations. Prints the ratios; not a test.
//
//   LD_LIBRARY_PATH=build mono ZevCamBench.exe build/tools/zevcam-sim [ADDRESS]
using System;
using System.Diagnostics;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using ZevCamSdk;

internal static class Bench
{
    [DllImport("zev_camsdk", CallingConvention = CallingConvention.Cdecl)]
    private static extern int ZEV_CAMSDK_GetStatus(IntPtr handle, out int status);

    [StructLayout(LayoutKind.Sequential)]
    private struct CamTime
    {
        public int year, month, day, hour, minute, second;
    }

    [DllImport("zev_camsdk", CallingConvention = CallingConvention.Cdecl)]
    private static extern int ZEV_CAMSDK_GetTime(IntPtr handle, ref CamTime t);

    [UnmanagedFunctionPointer(CallingConvention.StdCall)]
    private delegate void IoCallback(IntPtr user, IntPtr handle, int r, int count, int i1, int i2, int i3, int i4);

    [DllImport("zev_camsdk", CallingConvention = CallingConvention.Cdecl)]
    private static extern int ZEV_CAMSDK_RegIOEvent(IntPtr handle, IoCallback cb, IntPtr user);

    private static int _rawEvents;
    private static readonly IoCallback RawIo = (u, h, r, c, a, b, d, e) => Interlocked.Increment(ref _rawEvents);

    private static int Main(string[] args)
    {
        if (args.Length < 1)
        {
            Console.Error.WriteLine("usage: ZevCamBench.exe ZEVCAM_SIM [ADDRESS]");
            return 2;
        }
        string address = args.Length > 1 ? args[1] : "127.0.61.1";
        var sim = Process.Start(new ProcessStartInfo(args[0], "--quiet --address " + address +
                                                              " --user admin --password bench")
        {
            UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true,
        });
        int pushed = 0;
        var ready = new ManualResetEventSlim();
        var reader = new Thread(() =>
        {
            string line;
            while ((line = sim.StandardOutput.ReadLine()) != null)
            {
                if (line.StartsWith("zevcam-sim: camera")) ready.Set();
                if (line.StartsWith("push gpio")) Interlocked.Increment(ref pushed);
            }
        }) { IsBackground = true };
        reader.Start();
        if (!ready.Wait(10000)) throw new Exception("zevcam-sim did not start");
        try
        {
            using (var cam = new Camera(address, "admin", "bench"))
            {
                IntPtr h = (IntPtr)typeof(Camera).GetField("_handle", BindingFlags.NonPublic | BindingFlags.Instance)
                                                 .GetValue(cam);
                const int calls = 2000000;
                int st;
                double[] call = Best(() => { for (int i = 0; i < calls; ++i) { bool _ = cam.Online; } },
                                     () => { for (int i = 0; i < calls; ++i) ZEV_CAMSDK_GetStatus(h, out st); });
                Report("a call without I/O (GetStatus)", call[0] / calls, call[1] / calls, "ns", 1e9);

                const int trips = 2000;
                var t = new CamTime();
                double[] trip = Best(() => { for (int i = 0; i < trips; ++i) { DateTime _ = cam.Time; } },
                                     () => { for (int i = 0; i < trips; ++i) ZEV_CAMSDK_GetTime(h, ref t); });
                Report("GetTime round trip", trip[0] / trips, trip[1] / trips, "us", 1e6);

                const int events = 5000;
                int raised = 0;
                cam.IoChanged += (s, e) => Interlocked.Increment(ref raised);
                cam.SubscribeIo();
                double camRate = Rate(sim, cam, events, () => raised);
                if (ZEV_CAMSDK_RegIOEvent(h, RawIo, IntPtr.Zero) != 0) throw new Exception("RegIOEvent");
                double rawRate = Rate(sim, cam, events, () => _rawEvents);
                Console.WriteLine("{0,-34} Camera.IoChanged {1,9:0} /s   bare P/Invoke callback {2,9:0} /s   ratio {3:0.00}",
                                  "GPIO events, bursts of " + events, camRate, rawRate, rawRate / camRate);
            }
        }
        finally
        {
            sim.StandardInput.WriteLine("quit");
            sim.WaitForExit(10000);
        }
        return 0;
    }

    private static void Report(string what, double wrapped, double raw, string unit, double scale)
    {
        Console.WriteLine("{0,-34} Camera {1,9:0.000} {4}   bare P/Invoke {2,9:0.000} {4}   ratio {3:0.00}", what,
                          wrapped * scale, raw * scale, wrapped / raw, unit);
    }

    // Best of seven runs of each, in seconds, the two taking turns so that a busy moment of the
    // machine hits both.
    private static double[] Best(Action wrapped, Action raw)
    {
        wrapped();
        raw();
        var best = new[] { double.MaxValue, double.MaxValue };
        for (int round = 0; round < 7; ++round)
        {
            var sw = Stopwatch.StartNew();
            wrapped();
            best[0] = Math.Min(best[0], sw.Elapsed.TotalSeconds);
            sw.Restart();
            raw();
            best[1] = Math.Min(best[1], sw.Elapsed.TotalSeconds);
        }
        return best;
    }

    // Events per second from the first push to the last event (delivered or dropped, as counted).
    private static double Rate(Process sim, Camera cam, int n, Func<int> count)
    {
        CameraStatistics before = cam.Statistics;
        int start = count();
        var sw = Stopwatch.StartNew();
        sim.StandardInput.Write(string.Concat(Enumerable.Range(0, n).Select(i => "gpio 1 " + (i & 1) + "\n")));
        sim.StandardInput.Flush();
        while (true)
        {
            CameraStatistics s = cam.Statistics;
            if (s.IoDelivered + s.IoDropped - before.IoDelivered - before.IoDropped >= (ulong)n &&
                (ulong)(count() - start) >= s.IoDelivered - before.IoDelivered)
                break;
            Thread.Sleep(1);
        }
        double seconds = sw.Elapsed.TotalSeconds;
        CameraStatistics after = cam.Statistics;
        Console.WriteLine("  ({0} raised, {1} dropped)", after.IoDelivered - before.IoDelivered,
                          after.IoDropped - before.IoDropped);
        return (after.IoDelivered - before.IoDelivered) / seconds;
    }
}
