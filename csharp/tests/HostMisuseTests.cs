// What a careless host does to the binding: async void handlers that throw, cameras that dispose
// each other from their handlers, Dispose from several threads at once, handlers changed from
// inside handlers, many cameras connecting and disposing at once, texts at their byte limits and
// null arguments.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace ZevCamSdk.Tests
{
    [TestFixture]
    public class HostMisuseTests
    {
        // The probe host in the given mode, once it said it is connected.
        private static Process StartHost(Sim sim, string mode)
        {
            string probe = Path.Combine(TestContext.CurrentContext.TestDirectory, "ExitProbe.exe");
            var psi = new ProcessStartInfo("mono", "\"" + probe + "\" " + sim.Address + " " + Env.User + " " +
                                                   Env.Password + " " + mode)
            { UseShellExecute = false, RedirectStandardOutput = true };
            Process p = Process.Start(psi);
            Assert.AreEqual("connected", p.StandardOutput.ReadLine());
            return p;
        }

        // An async void handler's exception is posted to the synchronization context it started
        // under; with none it is thrown on a pool thread, which ends the process. The host runs in a
        // process of its own here.
        [Test]
        public void AsyncVoidHandlersThatThrowAreReportedAndTheHostLives()
        {
            using (var sim = new Sim(Env.Address(100)))
            {
                using (Process p = StartHost(sim, "async-handlers"))
                {
                    sim.Push("gpio 1 1");
                    var reports = new List<string> { p.StandardOutput.ReadLine(), p.StandardOutput.ReadLine() };
                    Assert.IsTrue(p.WaitForExit(20000), "the host did not exit");
                    reports.Sort(StringComparer.Ordinal);
                    Assert.AreEqual(new[] { "reported IoChanged after an await", "reported IoChanged before an await" },
                                    reports);
                    Assert.AreEqual(0, p.ExitCode);
                }
            }
        }

        // A handler that ends the process (Environment.Exit on the library's thread): the exit
        // disposes that camera from inside its own handler, and must neither hang nor crash.
        [Test]
        public void AHandlerThatEndsTheProcess()
        {
            using (var sim = new Sim(Env.Address(112)))
            {
                using (Process p = StartHost(sim, "exit-in-handler"))
                {
                    int mark = sim.Mark();
                    sim.Push("gpio 1 1");
                    if (!p.WaitForExit(20000)) p.Kill();
                    Assert.AreEqual(3, p.ExitCode);
                    sim.WaitFor("disconnDev", mark);
                }
            }
        }

        // Main returns while a handler runs: the exit waits for it, then logs the camera out.
        [Test]
        public void TheExitWhileAHandlerRuns()
        {
            using (var sim = new Sim(Env.Address(114)))
            {
                using (Process p = StartHost(sim, "exit-while-handler-runs"))
                {
                    int mark = sim.Mark();
                    sim.Push("gpio 1 1");
                    Task<string> line = p.StandardOutput.ReadLineAsync();
                    bool exited = line.Wait(20000) && p.WaitForExit(20000);
                    if (!exited) p.Kill();
                    Assert.IsTrue(exited, "the exit hung");
                    Assert.AreEqual("handler returns", line.Result);
                    Assert.AreEqual(0, p.ExitCode);
                    sim.WaitFor("disconnDev", mark);
                }
            }
        }

        // Each camera's handler disposes the other camera while the other's handler runs: neither
        // disconnect may wait for the other's handler, which waits for it.
        [Test]
        public void CamerasThatDisposeEachOtherFromTheirHandlers()
        {
            using (var simA = new Sim(Env.Address(101)))
            using (var simB = new Sim(Env.Address(102)))
            {
                var a = new Camera(simA.Address, Env.User, Env.Password);
                var b = new Camera(simB.Address, Env.User, Env.Password);
                var entered = new CountdownEvent(2);
                var after = new Exception[2];
                var done = new CountdownEvent(2);
                Func<Camera, int, EventHandler<IoEventArgs>> disposer = (other, i) => (s, e) =>
                {
                    entered.Signal();
                    entered.Wait(20000); // both handlers are running
                    other.Dispose();
                    try
                    {
                        other.Trigger();
                    }
                    catch (Exception x)
                    {
                        after[i] = x;
                    }
                    done.Signal();
                };
                a.IoChanged += disposer(b, 0);
                b.IoChanged += disposer(a, 1);
                a.SubscribeIo();
                b.SubscribeIo();
                int markA = simA.Mark(), markB = simB.Mark();
                simA.Push("gpio 1 1");
                simB.Push("gpio 1 1");
                Assert.IsTrue(done.Wait(20000), "the handlers did not return");
                Assert.IsInstanceOf<ObjectDisposedException>(after[0]);
                Assert.IsInstanceOf<ObjectDisposedException>(after[1]);
                simA.WaitFor("disconnDev", markA);
                simB.WaitFor("disconnDev", markB);
                a.Dispose();
                b.Dispose();
            }
        }

        // A second Dispose while the first still waits for a running handler, or while the handler
        // that disposed its camera goes on: "no event after it returns" holds for every caller on a
        // host thread, not only the first.
        [TestCase(false)]
        [TestCase(true)]
        public void ASecondDisposeReturnsOnlyOnceNoHandlerRuns(bool firstFromTheHandler)
        {
            using (var sim = new Sim(Env.Address(103)))
            {
                var cam = new Camera(sim.Address, Env.User, Env.Password);
                var inHandler = new ManualResetEventSlim();
                var release = new ManualResetEventSlim();
                int running = 0;
                cam.IoChanged += (s, e) =>
                {
                    Volatile.Write(ref running, 1);
                    if (firstFromTheHandler) cam.Dispose();
                    inHandler.Set();
                    release.Wait(20000);
                    Volatile.Write(ref running, 0);
                };
                cam.SubscribeIo();
                sim.Push("gpio 1 1");
                Assert.IsTrue(inHandler.Wait(20000));
                Thread first = null;
                if (!firstFromTheHandler)
                {
                    first = new Thread(cam.Dispose);
                    first.Start();
                    Env.WaitUntil(() => cam.Statistics == null, "the first Dispose to begin");
                }
                int runningWhenReturned = -1;
                var second = new Thread(() =>
                {
                    cam.Dispose();
                    runningWhenReturned = Volatile.Read(ref running);
                });
                second.Start();
                // the handler goes on once the second Dispose returned or waits
                Env.WaitUntil(() => !second.IsAlive || (second.ThreadState & System.Threading.ThreadState.WaitSleepJoin) != 0,
                              "the second Dispose to return or wait");
                release.Set();
                Assert.IsTrue(second.Join(20000) && (first?.Join(20000) ?? true), "Dispose did not return");
                Assert.AreEqual(0, runningWhenReturned, "a Dispose returned while a handler ran");
            }
        }

        private sealed class DisposesWhenFinalized
        {
            internal Camera Camera;

            ~DisposesWhenFinalized()
            {
                Camera.Dispose();
            }
        }

        private static void Abandon(string address)
        {
            var cam = new Camera(address, Env.User, Env.Password);
            cam.IoChanged += (s, e) => { };
            cam.SubscribeIo();
            new DisposesWhenFinalized { Camera = cam };
        }

        // A host's finalizer disposes the camera on the finalizer thread while its events flow.
        [Test]
        public void DisposeFromAFinalizer()
        {
            using (var sim = new Sim(Env.Address(104)))
            {
                int mark = sim.Mark();
                Abandon(sim.Address);
                sim.WaitFor("regGpioEvent", mark);
                for (int i = 0; i < 20 && sim.Count("disconnDev", mark) == 0; ++i)
                {
                    sim.Send("gpio 1 " + (i & 1));
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                sim.WaitFor("disconnDev", mark);
            }
        }

        internal static readonly TestCaseData[] AfterDispose =
        {
            new TestCaseData((Action<Camera>)(c => { bool _ = c.Online; })).SetName("Online"),
            new TestCaseData((Action<Camera>)(c => { DateTime _ = c.Time; })).SetName("Time"),
            new TestCaseData((Action<Camera>)(c => c.TimeZone = "UTC")).SetName("TimeZone"),
            new TestCaseData((Action<Camera>)(c => c.SubscribePlates())).SetName("SubscribePlates"),
            new TestCaseData((Action<Camera>)(c => c.UnsubscribeSerial(0))).SetName("UnsubscribeSerial"),
            new TestCaseData((Action<Camera>)(c => c.ReadUserData())).SetName("ReadUserData"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(ScreenPage.FreeText(new ScreenLine("x")))))
                .SetName("Screen.Show"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Clear())).SetName("Screen.Clear"),
            new TestCaseData((Action<Camera>)(c => c.WaitForPlateAsync())).SetName("WaitForPlateAsync"),
        };

        // A handler disposes its own camera, then goes on using it: each call is an
        // ObjectDisposedException, never a crash or a command on a freed handle.
        [TestCaseSource("AfterDispose")]
        public void CallsAfterDisposeFromItsOwnHandler(Action<Camera> call)
        {
            using (var sim = new Sim(Env.Address(105)))
            {
                var cam = new Camera(sim.Address, Env.User, Env.Password);
                Exception thrown = null;
                var done = new ManualResetEventSlim();
                cam.IoChanged += (s, e) =>
                {
                    cam.Dispose();
                    try
                    {
                        call(cam);
                    }
                    catch (Exception x)
                    {
                        thrown = x;
                    }
                    done.Set();
                };
                cam.SubscribeIo();
                sim.Push("gpio 1 1");
                Assert.IsTrue(done.Wait(20000));
                Assert.IsInstanceOf<ObjectDisposedException>(thrown);
                Assert.IsNull(cam.Statistics);
                cam.Dispose();
            }
        }

        // Handlers that remove themselves and add others from inside an event: the event goes to the
        // handlers it began with, the next one to the new set.
        [Test]
        public void HandlersChangedFromInsideAHandler()
        {
            using (var sim = new Sim(Env.Address(106)))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password))
            {
                var seen = new List<string>();
                var second = new ManualResetEventSlim();
                EventHandler<IoEventArgs> late = (s, e) => { lock (seen) seen.Add("late " + e.Inputs[0]); second.Set(); };
                EventHandler<IoEventArgs> once = null;
                once = (s, e) =>
                {
                    lock (seen) seen.Add("once " + e.Inputs[0]);
                    cam.IoChanged -= once;
                    cam.IoChanged += late;
                };
                cam.IoChanged += once;
                cam.IoChanged += (s, e) => { lock (seen) seen.Add("kept " + e.Inputs[0]); };
                cam.SubscribeIo();
                sim.Push("gpio 1 1");
                sim.Push("gpio 1 0");
                Assert.IsTrue(second.Wait(20000));
                Env.WaitUntil(() => { lock (seen) return seen.Count == 4; }, "four handler calls");
                lock (seen) Assert.AreEqual(new[] { "once 1", "kept 1", "kept 0", "late 0" }, seen);
            }
        }

        // 50 cameras connect, take events and dispose at once, twice each, while each camera pushes
        // GPIO reports without pause: every event reaches only the camera object it was for, none
        // after that object's Dispose returned.
        [Test]
        public void FiftyCamerasConnectAndDisposeAtOnce()
        {
            var sims = new List<Sim>();
            var faults = new List<string>();
            var stop = new ManualResetEventSlim();
            Thread pusher = null;
            try
            {
                // 127.0.62.1 to .50: this test's cameras
                for (int n = 1; n <= 50; ++n) sims.Add(new Sim("127.0.62." + n, "--quiet"));
                pusher = new Thread(() =>
                {
                    for (int k = 0; !stop.IsSet; ++k)
                    {
                        foreach (Sim sim in sims) sim.Send("gpio 1 " + (k & 1));
                        stop.Wait(2);
                    }
                });
                pusher.Start();
                var hosts = sims.Select(sim => new Thread(() =>
                {
                    for (int round = 0; round < 2; ++round)
                    {
                        var cam = new Camera(sim.Address, Env.User, Env.Password);
                        int disposed = 0;
                        var got = new ManualResetEventSlim();
                        cam.IoChanged += (s, e) =>
                        {
                            if (!ReferenceEquals(s, cam) || Volatile.Read(ref disposed) != 0)
                                lock (faults) faults.Add("an event reached another or a disposed camera");
                            got.Set();
                        };
                        cam.SubscribeIo();
                        if (!got.Wait(20000)) lock (faults) faults.Add("no event in 20 s");
                        cam.Dispose();
                        Volatile.Write(ref disposed, 1);
                    }
                })).ToList();
                hosts.ForEach(t => t.Start());
                foreach (Thread t in hosts) Assert.IsTrue(t.Join(120000), "a host thread did not end");
            }
            finally
            {
                stop.Set();
                pusher?.Join();
                sims.ForEach(sim => sim.Dispose());
            }
            lock (faults) Assert.IsEmpty(faults);
        }

        // The binding's own limit of the NTP server name is in bytes of UTF-8 (120), not characters.
        [TestCase(120, "n", true)]
        [TestCase(121, "n", false)]
        [TestCase(40, "京", true)]    // 3 bytes each
        [TestCase(41, "京", false)]
        [TestCase(30, "\U0001F600", true)] // 4 bytes each, two UTF-16 units
        [TestCase(31, "\U0001F600", false)]
        public void NtpServerLimitIsInBytes(int count, string unit, bool fits)
        {
            using (var sim = new Sim(Env.Address(108)))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password))
            {
                string server = string.Concat(Enumerable.Repeat(unit, count));
                var ntp = new NtpSettings { Enabled = true, SyncPeriod = 60, SyncDiff = 2, Port = 123, Server = server };
                if (fits)
                {
                    cam.Ntp = ntp;
                    Assert.AreEqual(server, cam.Ntp.Server);
                }
                else
                {
                    ulong sent = cam.Statistics.CommandsSent;
                    var e = Assert.Throws<CameraException>(() => cam.Ntp = ntp);
                    Assert.AreEqual(ResultCode.Param, e.Code);
                    Assert.AreEqual(sent, cam.Statistics.CommandsSent, "nothing is sent");
                }
            }
        }

        internal static readonly TestCaseData[] BadTexts =
        {
            new TestCaseData((Action<Camera>)(c => c.TimeZone = "CST-8\0junk")).SetName("time zone with a NUL"),
            new TestCaseData((Action<Camera>)(c => c.TimeZone = "CST\udc00")).SetName("time zone with a lone surrogate"),
            new TestCaseData((Action<Camera>)(c => c.Ntp = new NtpSettings { SyncPeriod = 60, SyncDiff = 2, Server = "pool\0x" }))
                .SetName("NTP server with a NUL"),
            new TestCaseData((Action<Camera>)(c => c.Broadcast("door1.wav\0other.wav"))).SetName("audio file with a NUL"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(ScreenPage.FreeText(new ScreenLine("x\0y")))))
                .SetName("screen line with a NUL"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(
                ScreenPage.WithPlate("\ud800A1", 0xFF, new ScreenLine(""), new ScreenLine("")))))
                .SetName("plate with a lone surrogate"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(ScreenPage.FreeText(new ScreenLine("x")), "http://q\0")))
                .SetName("QR code with a NUL"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(ScreenPage.FreeText(new ScreenLine("x")), null, "\udfff")))
                .SetName("voice prompt with a lone surrogate"),
        };

        // A NUL would cut a text short without a word, a lone surrogate would become another text:
        // both are the host's mistake, refused before anything is sent.
        [TestCaseSource("BadTexts")]
        public void TextsThatCannotCrossAsUtf8(Action<Camera> call)
        {
            using (var sim = new Sim(Env.Address(113)))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password))
            {
                ulong sent = cam.Statistics.CommandsSent;
                Assert.Throws<ArgumentException>(() => call(cam));
                Assert.AreEqual(sent, cam.Statistics.CommandsSent, "nothing is sent");
            }
        }

        internal static readonly TestCaseData[] NullArguments =
        {
            new TestCaseData((Action<string>)(a => Aux.SetNetworkSettings(a, null, "255.0.0.0", "10.0.0.1")))
                .SetName("SetNetworkSettings address"),
            new TestCaseData((Action<string>)(a => Aux.SetNetworkSettings(a, "10.0.0.2", null, "10.0.0.1")))
                .SetName("SetNetworkSettings netmask"),
            new TestCaseData((Action<string>)(a => Aux.SetNetworkSettings(a, "10.0.0.2", "255.0.0.0", null)))
                .SetName("SetNetworkSettings gateway"),
            new TestCaseData((Action<string>)(a => Aux.SetDns(a, null, "1.1.1.1"))).SetName("SetDns first"),
            new TestCaseData((Action<string>)(a => Aux.SetDns(a, "9.9.9.9", null))).SetName("SetDns second"),
            new TestCaseData((Action<string>)(a => Aux.SetVolume(a, null))).SetName("SetVolume"),
            new TestCaseData((Action<string>)(a => Aux.SendSerial(a, 0, null))).SetName("SendSerial"),
            new TestCaseData((Action<string>)(a => Aux.UploadAudio(a, null))).SetName("UploadAudio"),
            new TestCaseData((Action<string>)(a => Aux.GetDns(null))).SetName("GetDns address"),
        };

        // A null argument is the host's mistake: ArgumentNullException (the library would answer 2,
        // a CameraException), before anything is sent.
        [TestCaseSource("NullArguments")]
        public void NullArgumentsOfTheAuxiliaryChannel(Action<string> call)
        {
            Assert.Throws<ArgumentNullException>(() => call("127.0.60.250"));
        }

        // A handler that blocks on WaitForPlateAsync of its own camera waits for a result its own
        // thread would have to deliver. Dispose (and the exit) must end that wait, not wait for the
        // handler for ever.
        [Test]
        public void DisposeEndsAHandlerThatBlocksOnWaitForPlate()
        {
            using (var sim = new Sim(Env.Address(110)))
            {
                var cam = new Camera(sim.Address, Env.User, Env.Password);
                var waiting = new ManualResetEventSlim();
                Exception ended = null;
                cam.IoChanged += (s, e) =>
                {
                    Task<PlateEventArgs> next = cam.WaitForPlateAsync();
                    waiting.Set();
                    try
                    {
                        next.Wait();
                    }
                    catch (AggregateException x)
                    {
                        ended = x.InnerException;
                    }
                };
                cam.SubscribeIo();
                sim.Push("gpio 1 1");
                Assert.IsTrue(waiting.Wait(20000));
                var disposer = new Thread(cam.Dispose) { IsBackground = true };
                disposer.Start();
                Assert.IsTrue(disposer.Join(20000), "Dispose waited for the handler, which waited for Dispose");
                Assert.IsInstanceOf<ObjectDisposedException>(ended);
            }
        }

        // A host that loads the binding into an application domain of its own and unloads it while
        // events flow: the domain's cameras are logged out, nothing calls into the unloaded domain,
        // and cameras of another domain work on.
        [Test]
        public void UnloadingADomainWithACameraOpen()
        {
            using (var sim = new Sim(Env.Address(111)))
            {
                AppDomain domain = AppDomain.CreateDomain("camera host", null, new AppDomainSetup
                {
                    ApplicationBase = TestContext.CurrentContext.TestDirectory,
                });
                var host = (DomainHost)domain.CreateInstanceAndUnwrap(typeof(DomainHost).Assembly.FullName,
                                                                      typeof(DomainHost).FullName);
                int mark = sim.Mark();
                host.Open(sim.Address, Env.User, Env.Password);
                sim.Push("gpio 1 1");
                Env.WaitUntil(() => host.Events > 0, "an event in the other domain");
                var stop = new ManualResetEventSlim();
                var pusher = new Thread(() =>
                {
                    for (int k = 0; !stop.IsSet; ++k)
                    {
                        sim.Send("gpio 1 " + (k & 1));
                        stop.Wait(1);
                    }
                });
                pusher.Start();
                try
                {
                    AppDomain.Unload(domain);
                }
                finally
                {
                    stop.Set();
                    pusher.Join();
                }
                sim.WaitFor("disconnDev", mark);
                using (var cam = new Camera(sim.Address, Env.User, Env.Password))
                {
                    var got = new ManualResetEventSlim();
                    cam.IoChanged += (s, e) => got.Set();
                    cam.SubscribeIo();
                    sim.Push("gpio 2 1");
                    Assert.IsTrue(got.Wait(20000));
                }
            }
        }
    }

    public sealed class DomainHost : MarshalByRefObject
    {
        private Camera _camera;
        private int _events;

        public int Events => Volatile.Read(ref _events);

        public void Open(string address, string user, string password)
        {
            _camera = new Camera(address, user, password);
            _camera.IoChanged += (s, e) => Interlocked.Increment(ref _events);
            _camera.SubscribeIo();
        }
    }
}
