// Events from zevcam-sim: plate results with their pictures byte for byte, apart delivery, GPIO and
// RS485, waits, handlers that throw or dispose, reconnects, and the garbage collector at work while
// thousands of events flow.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Threading;
using System.Threading.Tasks;
using NUnit.Framework;

namespace ZevCamSdk.Tests
{
    [TestFixture]
    public class EventTests
    {
        private static bool IsJpeg(byte[] b) =>
            b.Length > 100 && b[0] == 0xFF && b[1] == 0xD8 && b[b.Length - 2] == 0xFF && b[b.Length - 1] == 0xD9;

        // A thread-safe list that wakes its waiters.
        private sealed class Got<T>
        {
            private readonly List<T> _items = new List<T>();

            public void Add(T item)
            {
                lock (_items)
                {
                    _items.Add(item);
                    Monitor.PulseAll(_items);
                }
            }

            public int Count
            {
                get { lock (_items) return _items.Count; }
            }

            public List<T> WaitFor(int n, int limitMs = 20000)
            {
                lock (_items)
                {
                    var end = DateTime.UtcNow.AddMilliseconds(limitMs);
                    while (_items.Count < n)
                    {
                        int left = (int)(end - DateTime.UtcNow).TotalMilliseconds;
                        if (left <= 0) Assert.Fail("waited for " + n + " events, got " + _items.Count);
                        Monitor.Wait(_items, left);
                    }
                    return _items.ToList();
                }
            }
        }

        [Test]
        public void PlateResultsCarryTheirFieldsAndPicturesByteForByte()
        {
            string dir = Env.TempDir();
            byte[] scene = Env.Jpeg(960, 540, 300000, 7); // several frames on the wire, every byte value
            File.WriteAllBytes(Path.Combine(dir, "scene.jpg"), scene);
            try
            {
                using (var sim = new Sim(Env.Address(20), "--pictures " + dir))
                using (var cam = new Camera(sim.Address, Env.User, Env.Password))
                {
                    var when = new DateTime(2026, 12, 24, 8, 30, 5);
                    cam.Time = when;
                    var got = new Got<PlateEventArgs>();
                    var threads = new Got<int>();
                    cam.PlateRecognized += (s, e) =>
                    {
                        Assert.AreSame(cam, s);
                        threads.Add(Thread.CurrentThread.ManagedThreadId);
                        got.Add(e);
                    };
                    cam.SubscribePlates();
                    sim.Push("plate ABC123 blue");
                    sim.Push("plate 京A88888 green");
                    List<PlateEventArgs> r = got.WaitFor(2);
                    Assert.AreEqual(new[] { "ABC123", "blue", "京A88888", "green" },
                                    new[] { r[0].Plate, r[0].Color, r[1].Plate, r[1].Color });
                    PlateEventArgs p = r[0];
                    Assert.AreEqual(0.96f, p.Confidence, 1e-6);
                    Assert.AreEqual(new PlateRect(420, 510, 560, 552), p.Rect);
                    Assert.AreEqual(new object[] { "ZEV", "Model S", "2021", 1, 2, 0, 1, false },
                                    new object[] { p.Brand, p.SubBrand, p.ProductYear, p.VehicleType, p.VehicleColor,
                                                   p.VehicleDirection, p.PlateType, p.IsFake });
                    Assert.AreEqual(TriggerType.Video, p.Trigger);
                    Assert.AreEqual(when, p.CaptureTime);
                    // Copies: the library's buffer was cleared and rewritten for the second result.
                    foreach (PlateEventArgs e in r)
                    {
                        CollectionAssert.AreEqual(scene, e.FullPicture);
                        Assert.IsTrue(IsJpeg(e.PlatePicture));
                    }
                    Assert.AreNotEqual(Thread.CurrentThread.ManagedThreadId, threads.WaitFor(1)[0],
                                       "raised on the library's thread");

                    cam.Trigger();
                    Assert.AreEqual(TriggerType.Software, got.WaitFor(3)[2].Trigger);
                    cam.Capture();
                    Assert.AreEqual(TriggerType.Snapshot, got.WaitFor(4)[3].Trigger);
                }
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }

        [Test]
        public void ApartDeliveryPairsResultsAndPicturesByRecordId()
        {
            using (var sim = new Sim(Env.Address(21)))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password,
                                        new CameraOptions { PlatePicture = false, Delivery = ResultDelivery.Apart }))
            {
                var plates = new Got<PlateEventArgs>();
                var pictures = new Got<PicturesEventArgs>();
                cam.PlateRecognized += (s, e) => plates.Add(e);
                cam.PicturesReceived += (s, e) => pictures.Add(e);
                cam.SubscribePlates();
                sim.Push("plate KX4471 yellow");
                PlateEventArgs info = plates.WaitFor(1)[0];
                PicturesEventArgs pic = pictures.WaitFor(1)[0];
                Assert.AreEqual("KX4471", info.Plate);
                Assert.AreNotEqual(0, info.RecordId);
                Assert.AreEqual(info.RecordId, pic.RecordId);
                Assert.AreEqual(info.CaptureTime, pic.CaptureTime);
                Assert.IsEmpty(info.FullPicture);
                Assert.IsTrue(IsJpeg(pic.FullPicture));
                Assert.IsEmpty(pic.PlatePicture, "the plate picture was not asked for");
            }
        }

        [Test]
        public void GpioAndRs485Events()
        {
            using (var sim = new Sim(Env.Address(22)))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password))
            {
                var io = new Got<IoEventArgs>();
                var serial = new Got<SerialDataEventArgs>();
                cam.IoChanged += (s, e) => io.Add(e);
                cam.SerialData += (s, e) => serial.Add(e);
                cam.SubscribeIo();
                cam.SubscribeSerial(0);
                cam.SubscribeSerial(1);
                sim.Push("gpio 2 1");
                sim.Push("rs485 1 A55A00FF");
                sim.Push("rs485 0 01");
                IoEventArgs g = io.WaitFor(1)[0];
                Assert.AreEqual(4, g.InputCount);
                Assert.AreEqual(new[] { 0, 1, 0, 0 }, g.Inputs);
                List<SerialDataEventArgs> d = serial.WaitFor(2);
                Assert.AreEqual(1, d[0].Channel);
                Assert.AreEqual(new byte[] { 0xA5, 0x5A, 0x00, 0xFF }, d[0].Data);
                Assert.AreEqual(0, d[1].Channel);
                Assert.AreEqual(new byte[] { 0x01 }, d[1].Data);

                cam.UnsubscribeIo();
                cam.UnsubscribeSerial(1);
                int mark = sim.Mark();
                sim.Send("gpio 2 0");
                StringAssert.Contains("not pushed", sim.Line(sim.WaitFor("push gpio", mark)));
                sim.Send("rs485 1 00");
                StringAssert.Contains("not pushed", sim.Line(sim.WaitFor("push rs485", mark)));
            }
        }

        [Test]
        public void WaitForPlateAsyncCompletesOffTheLibrarysThreadAndIsCancelledOrFailedByDispose()
        {
            using (var sim = new Sim(Env.Address(23)))
            {
                var cam = new Camera(sim.Address, Env.User, Env.Password);
                int libraryThread = 0;
                cam.PlateRecognized += (s, e) => libraryThread = Thread.CurrentThread.ManagedThreadId;
                cam.SubscribePlates();
                Task<PlateEventArgs> wait = cam.WaitForPlateAsync();
                Task<int> continuation = wait.ContinueWith(t => Thread.CurrentThread.ManagedThreadId,
                                                           TaskContinuationOptions.ExecuteSynchronously);
                var other = new CancellationTokenSource();
                Task<PlateEventArgs> cancelled = cam.WaitForPlateAsync(other.Token);
                other.Cancel();
                Assert.IsTrue(cancelled.ContinueWith(_ => { }).Wait(20000));
                Assert.IsTrue(cancelled.IsCanceled);

                sim.Push("plate W41T01 blue");
                Assert.IsTrue(continuation.Wait(20000));
                Assert.AreEqual("W41T01", wait.Result.Plate);
                Assert.AreNotEqual(libraryThread, continuation.Result, "a continuation ran on the library's thread");

                Task<PlateEventArgs> pending = cam.WaitForPlateAsync();
                cam.Dispose();
                var failed = Assert.Throws<AggregateException>(() => pending.Wait(20000));
                Assert.IsInstanceOf<ObjectDisposedException>(failed.InnerException);
                Assert.Throws<ObjectDisposedException>(() => cam.WaitForPlateAsync());
            }
        }

        [Test]
        public void DisposeFromInsideItsOwnHandler()
        {
            using (var sim = new Sim(Env.Address(24)))
            {
                var cam = new Camera(sim.Address, Env.User, Env.Password);
                var done = new ManualResetEventSlim();
                Exception after = null;
                int raised = 0;
                cam.IoChanged += (s, e) =>
                {
                    Interlocked.Increment(ref raised);
                    cam.Dispose();
                    try
                    {
                        cam.Trigger();
                    }
                    catch (Exception x)
                    {
                        after = x;
                    }
                    done.Set();
                };
                // Set after the first handler's done: the second handler runs once that one returns.
                var secondHandlerRan = new ManualResetEventSlim();
                cam.IoChanged += (s, e) => secondHandlerRan.Set();
                cam.SubscribeIo();
                int mark = sim.Mark();
                sim.Push("gpio 1 1");
                Assert.IsTrue(done.Wait(20000));
                sim.WaitFor("disconnDev", mark);
                Assert.IsInstanceOf<ObjectDisposedException>(after);
                Assert.IsTrue(secondHandlerRan.Wait(20000), "the handlers after it still ran for that event");
                Assert.AreEqual(1, raised);
                // Another camera on the same library is unaffected.
                using (var again = new Camera(sim.Address, Env.User, Env.Password))
                    Assert.IsTrue(again.Online);
            }
        }

        [Test]
        public void AThrowingHandlerIsReportedAndEventsGoOn()
        {
            using (var sim = new Sim(Env.Address(25)))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password))
            {
                var failures = new Got<HandlerFailedEventArgs>();
                EventHandler<HandlerFailedEventArgs> onFailure = (s, e) =>
                {
                    if (e.Camera == cam) failures.Add(e);
                };
                Camera.HandlerFailed += onFailure;
                try
                {
                    var seen = new Got<int[]>();
                    EventHandler<IoEventArgs> throwing = (s, e) =>
                    {
                        if (e.Inputs[0] == 1) throw new InvalidOperationException("host bug");
                    };
                    cam.IoChanged += throwing;
                    cam.IoChanged += (s, e) => seen.Add(e.Inputs);
                    cam.SerialData += (s, e) => { throw new NullReferenceException(); };
                    cam.SubscribeIo();
                    cam.SubscribeSerial(0);
                    sim.Push("gpio 1 1");
                    sim.Push("rs485 0 AA");
                    sim.Push("gpio 1 0");
                    List<int[]> inputs = seen.WaitFor(2);
                    Assert.AreEqual(new[] { 1, 0 }, inputs.Select(i => i[0]).ToArray());
                    List<HandlerFailedEventArgs> f = failures.WaitFor(2);
                    Assert.AreEqual(new[] { "IoChanged", "SerialData" }, f.Select(x => x.EventName).ToArray());
                    Assert.IsInstanceOf<InvalidOperationException>(f[0].Exception);
                    Assert.IsInstanceOf<NullReferenceException>(f[1].Exception);
                    Assert.IsTrue(cam.Online);
                    cam.IoChanged -= throwing;
                    sim.Push("gpio 1 1");
                    Assert.AreEqual(1, seen.WaitFor(3)[2][0]);
                    Assert.AreEqual(2, failures.Count, "a removed handler is not called");
                }
                finally
                {
                    Camera.HandlerFailed -= onFailure;
                }
            }
        }

        [Test]
        public void ReconnectRenewsTheSubscriptions()
        {
            using (var sim = new Sim(Env.Address(26)))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password))
            {
                var status = new Got<bool>();
                var plates = new Got<string>();
                var io = new Got<int>();
                cam.StatusChanged += (s, e) => status.Add(e.Online);
                cam.PlateRecognized += (s, e) => plates.Add(e.Plate);
                cam.IoChanged += (s, e) => io.Add(e.Inputs[3]);
                cam.SubscribePlates();
                cam.SubscribeIo();
                sim.Send("drop");
                Assert.AreEqual(new[] { false, true }, status.WaitFor(2, 60000));
                // Online is raised once the renewals were answered: the camera has its subscribers again.
                sim.Push("plate R3C0NN blue");
                sim.Push("gpio 4 1");
                Assert.AreEqual("R3C0NN", plates.WaitFor(1)[0]);
                Assert.AreEqual(1, io.WaitFor(1)[0]);
                Assert.AreEqual(1, cam.Statistics.Reconnects);
            }
        }

        [Test]
        public void CommandWhileOfflineIsNotConnected()
        {
            string address = Env.Address(27);
            var offline = new ManualResetEventSlim();
            Camera cam;
            using (new Sim(address))
            {
                cam = new Camera(address, Env.User, Env.Password);
                cam.StatusChanged += (s, e) => { if (!e.Online) offline.Set(); };
            }
            using (cam)
            {
                Assert.IsTrue(offline.Wait(20000));
                var e = Assert.Throws<NotConnectedException>(() => cam.Trigger());
                Assert.AreEqual(ResultCode.NotConnected, e.Code);
                Assert.IsFalse(cam.Online);
            }
        }

        [Test]
        public void DisposeEndsACommandInFlightOnAnotherThread()
        {
            using (var sim = new Sim(Env.Address(30)))
            {
                var cam = new Camera(sim.Address, Env.User, Env.Password);
                Exception failure = null;
                ulong sent = cam.Statistics.CommandsSent;
                sim.Pause(); // the command will wait for a reply that does not come
                var caller = new Thread(() =>
                {
                    try
                    {
                        DateTime _ = cam.Time;
                    }
                    catch (Exception e)
                    {
                        failure = e;
                    }
                });
                caller.Start();
                Env.WaitUntil(() => cam.Statistics.CommandsSent > sent, "the command to be sent");
                cam.Dispose();
                Assert.IsTrue(caller.Join(20000), "the command did not end");
                sim.Resume();
                Assert.IsInstanceOf<ObjectDisposedException>(failure);
            }
        }

        // 10 000 GPIO reports while another thread collects garbage without pause: nothing crashes,
        // and every report is either raised as an event or counted as dropped by the library.
        [Test]
        public void TenThousandEventsWithTheCollectorRunning()
        {
            const int sent = 10000;
            using (var sim = new Sim(Env.Address(28), "--quiet"))
            using (var cam = new Camera(sim.Address, Env.User, Env.Password))
            {
                int raised = 0;
                long bytes = 0;
                cam.IoChanged += (s, e) =>
                {
                    Interlocked.Increment(ref raised);
                    Interlocked.Add(ref bytes, e.Inputs.Length); // garbage of its own on the library's thread
                };
                cam.SubscribeIo();
                var stop = new ManualResetEventSlim();
                int collections = 0;
                var collector = new Thread(() =>
                {
                    while (!stop.IsSet)
                    {
                        var junk = new object[1000];
                        for (int i = 0; i < junk.Length; ++i) junk[i] = new byte[64];
                        GC.Collect();
                        GC.WaitForPendingFinalizers();
                        ++collections;
                    }
                });
                collector.Start();
                try
                {
                    int mark = sim.Mark();
                    for (int i = 0; i < sent; i += 500)
                    {
                        var batch = string.Join("\n", Enumerable.Range(i, 500).Select(k => "gpio 1 " + (k & 1)));
                        sim.Send(batch);
                        Env.WaitUntil(() => sim.Count("push gpio", mark) >= i + 500, "the camera's pushes");
                    }
                    Assert.AreEqual(0, sim.Count("not pushed", mark));
                    Env.WaitUntil(() =>
                    {
                        CameraStatistics st = cam.Statistics;
                        return st.IoDelivered + st.IoDropped == sent;
                    }, "every report delivered or dropped", 60000);
                    Env.WaitUntil(() => (ulong)Volatile.Read(ref raised) == cam.Statistics.IoDelivered,
                                  "an event for every delivered report", 60000);
                }
                finally
                {
                    stop.Set();
                    collector.Join();
                }
                CameraStatistics s2 = cam.Statistics;
                Assert.AreEqual((ulong)raised, s2.IoDelivered);
                Assert.AreEqual(sent, s2.IoDelivered + s2.IoDropped);
                Assert.That(raised, Is.GreaterThan(0));
                Assert.That(collections, Is.GreaterThan(0));
                Console.WriteLine("10 000 GPIO reports: {0} raised, {1} dropped, {2} collections", raised,
                                  s2.IoDropped, collections);
            }
        }

        // A camera the host forgot (no reference, never disposed) keeps its events and does not crash
        // the process when collections run.
        [Test]
        public void AForgottenCameraIsNotCollectedUnderTheLibrary()
        {
            using (var sim = new Sim(Env.Address(29)))
            {
                var io = new Got<int>();
                WeakReference forgotten = Forget(sim.Address, io);
                for (int i = 0; i < 3; ++i)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                sim.Push("gpio 1 1");
                Assert.AreEqual(1, io.WaitFor(1)[0]);
                Assert.IsTrue(forgotten.IsAlive);
                ((Camera)forgotten.Target).Dispose();
            }
        }

        private static WeakReference Forget(string address, Got<int> io)
        {
            var cam = new Camera(address, Env.User, Env.Password);
            cam.IoChanged += (s, e) => io.Add(e.Inputs[0]);
            cam.SubscribeIo();
            return new WeakReference(cam);
        }
    }
}
