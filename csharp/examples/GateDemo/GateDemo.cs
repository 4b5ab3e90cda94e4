// GateDemo: connects to a camera, prints every plate, saves its pictures, and opens the gate
// (GPIO output 1 for a moment) for plates on an allow-list.
//
//   mono GateDemo.exe ADDRESS ALLOW_LIST_FILE [PICTURE_DIR]
//   (user and password from ZEVCAM_USER and ZEVCAM_PASSWORD)
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using ZevCamSdk;

internal static class GateDemo
{
    private static int Main(string[] args)
    {
        if (args.Length < 2)
        {
            Console.Error.WriteLine("usage: GateDemo ADDRESS ALLOW_LIST_FILE [PICTURE_DIR]");
            return 2;
        }
        string user = Environment.GetEnvironmentVariable("ZEVCAM_USER") ?? "admin";
        string password = Environment.GetEnvironmentVariable("ZEVCAM_PASSWORD");
        if (password == null)
        {
            Console.Error.WriteLine("GateDemo: set ZEVCAM_PASSWORD");
            return 2;
        }
        var allowed = new HashSet<string>(File.ReadAllLines(args[1]).Select(l => l.Trim()).Where(l => l.Length > 0));
        string pictures = args.Length > 2 ? args[2] : "pictures";
        Directory.CreateDirectory(pictures);

        var quit = new ManualResetEventSlim();
        Console.CancelKeyPress += (s, e) =>
        {
            e.Cancel = true;
            quit.Set();
        };
        try
        {
            using (var cam = new Camera(args[0], user, password))
            {
                // Handlers run on the library's thread: keep them short, never block in them.
                cam.PlateRecognized += (s, e) => OnPlate(cam, e, allowed, pictures);
                cam.StatusChanged += (s, e) => Console.WriteLine(e.Online ? "online" : "offline, reconnecting");
                cam.SubscribePlates();
                Console.WriteLine("connected to {0}; Ctrl-C ends", args[0]);
                quit.Wait();
            }
            return 0;
        }
        catch (CameraException e)
        {
            Console.Error.WriteLine("GateDemo: {0}", e.Message);
            return 1;
        }
    }

    private static void OnPlate(Camera cam, PlateEventArgs e, HashSet<string> allowed, string pictures)
    {
        string stamp = (e.CaptureTime ?? DateTime.Now).ToString("yyyyMMdd-HHmmss");
        Console.WriteLine("{0} {1} {2} {3:0.00}", stamp, e.Plate, e.Color, e.Confidence);
        string name = stamp + "-" + string.Concat(e.Plate.Where(char.IsLetterOrDigit));
        if (e.FullPicture.Length > 0) File.WriteAllBytes(Path.Combine(pictures, name + "-full.jpg"), e.FullPicture);
        if (e.PlatePicture.Length > 0) File.WriteAllBytes(Path.Combine(pictures, name + "-plate.jpg"), e.PlatePicture);
        if (!allowed.Contains(e.Plate)) return;
        // The gate opens on a pulse: off again from a timer, not by sleeping on the library's thread.
        cam.SetGpio(1, true);
        Console.WriteLine("  gate opened for {0}", e.Plate);
        Task.Delay(1000).ContinueWith(_ =>
        {
            try
            {
                cam.SetGpio(1, false);
            }
            catch (Exception x) when (x is CameraException || x is ObjectDisposedException)
            {
            }
        });
    }
}
