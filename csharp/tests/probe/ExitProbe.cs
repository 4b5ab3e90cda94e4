// A host that returns from Main with a camera still open and subscribed: the
// test that starts it checks that the camera was logged out at the exit.
//
//   ExitProbe ADDRESS USER PASSWORD [async-handlers | exit-in-handler | exit-while-handler-runs]
//
// async-handlers: async void GPIO handlers that throw, before their first await and after one (an
// exception such a handler ends with would end the process on a pool thread); prints "reported"
// and the event's name for each failure the binding reports, and returns 0 once both were reported.
// exit-in-handler: a GPIO handler ends the process with Environment.Exit(3), on the library's thread.
// exit-while-handler-runs: Main returns while a GPIO handler runs; the handler returns once the
// exit has begun.
using System;
using System.Threading;
using System.Threading.Tasks;
using ZevCamSdk;

internal static class ExitProbe
{
    private static int Main(string[] args)
    {
        // Runs before the binding's exit handler, which the first camera adds.
        var exiting = new ManualResetEventSlim();
        AppDomain.CurrentDomain.ProcessExit += (s, e) => exiting.Set();
        var cam = new Camera(args[0], args[1], args[2]);
        if (args.Length > 3 && args[3] == "async-handlers") return AsyncHandlers(cam);
        if (args.Length > 3 && args[3] == "exit-in-handler")
        {
            cam.IoChanged += (s, e) => Environment.Exit(3);
            cam.SubscribeIo();
            Console.WriteLine("connected");
            Thread.Sleep(Timeout.Infinite);
        }
        if (args.Length > 3 && args[3] == "exit-while-handler-runs")
        {
            var running = new ManualResetEventSlim();
            cam.IoChanged += (s, e) =>
            {
                running.Set();
                exiting.Wait();
                Console.WriteLine("handler returns");
            };
            cam.SubscribeIo();
            Console.WriteLine("connected");
            return running.Wait(20000) ? 0 : 2;
        }
        cam.SubscribeIo();
        Console.WriteLine("connected");
        return cam.Online ? 0 : 1;
    }

#pragma warning disable 1998 // the first handler throws before it awaits anything, on purpose
    private static int AsyncHandlers(Camera cam)
    {
        int reported = 0;
        var both = new ManualResetEventSlim();
        Camera.HandlerFailed += (s, e) =>
        {
            Console.WriteLine("reported " + e.EventName + " " + e.Exception.Message);
            if (Interlocked.Increment(ref reported) == 2) both.Set();
        };
        cam.IoChanged += async (s, e) => { throw new InvalidOperationException("before an await"); };
        cam.IoChanged += async (s, e) =>
        {
            await Task.Yield();
            await Task.Delay(1);
            throw new InvalidOperationException("after an await");
        };
        cam.SubscribeIo();
        Console.WriteLine("connected");
        if (!both.Wait(20000)) return 2;
        cam.Dispose();
        return 0;
    }
#pragma warning restore 1998
}
