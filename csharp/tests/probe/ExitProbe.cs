// A host that returns from Main with a camera still open and subscribed: the
// test that starts it checks that the camera was logged out at the exit.
//
//   ExitProbe ADDRESS USER PASSWORD
using System;
using System.Threading;
using ZevCamSdk;

internal static class ExitProbe
{
    private static int Main(string[] args)
    {
        var cam = new Camera(args[0], args[1], args[2]);
        cam.SubscribeIo();
        Console.WriteLine("connected");
        return cam.Online ? 0 : 1;
    }
}
