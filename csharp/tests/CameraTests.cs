// Connecting, commands, the gate screen and the auxiliary channel against zevcam-sim, with the
// exceptions of real failures.
using System;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Text;
using System.Threading;
using NUnit.Framework;

namespace ZevCamSdk.Tests
{
    [TestFixture]
    public class ConnectTests
    {
        [Test]
        public void ConnectsLogsInAndDisposeLogsOut()
        {
            using (var sim = new Sim(Env.Address(1)))
            {
                var cam = new Camera(sim.Address, Env.User, Env.Password);
                Assert.IsTrue(cam.Online);
                Assert.AreEqual(sim.Address, cam.Address);
                int mark = sim.Mark();
                cam.Dispose();
                sim.WaitFor("disconnDev", mark);
                cam.Dispose(); // twice is harmless
                Assert.Throws<ObjectDisposedException>(() => cam.Trigger());
                Assert.Throws<ObjectDisposedException>(() => { bool _ = cam.Online; });
                Assert.IsNull(cam.Statistics);
            }
        }

        [TestCase("0.0.0.0", ResultCode.Param)]
        [TestCase("255.255.255.255", ResultCode.Param)]
        [TestCase("camera.local", ResultCode.Param)]
        [TestCase("127.0.60", ResultCode.Param)]
        [TestCase("127.0.60.250", ResultCode.NotConnected)] // nobody listens there
        public void ConnectFailures(string address, ResultCode code)
        {
            var e = Assert.Throws(code == ResultCode.NotConnected ? typeof(NotConnectedException) : typeof(CameraException),
                                  () => new Camera(address, Env.User, Env.Password));
            Assert.AreEqual(code, ((CameraException)e).Code);
            Assert.AreEqual("Connect", ((CameraException)e).Operation);
            StringAssert.Contains(ResultCodes.Meaning((int)code), e.Message);
        }

        [Test]
        public void ArgumentsThatCannotReachTheLibraryAreRefusedBeforeIt()
        {
            Assert.Throws<ArgumentNullException>(() => new Camera(null, "u", "p"));
            Assert.Throws<ArgumentNullException>(() => new Camera("127.0.60.250", null, "p"));
            Assert.Throws<ArgumentNullException>(() => new Camera("127.0.60.250", "u", null));
            // a NUL would cut the text short, a lone surrogate has no UTF-8 form
            Assert.Throws<ArgumentException>(() => new Camera("127.0.60.250\0junk", "u", "p"));
            Assert.Throws<ArgumentException>(() => new Camera("127.0.60.250", "u", "pass\ud800"));
        }

        // A wrong password is told apart from a camera that is not there, and from one that refuses
        // every login for reasons of its own.
        [TestCase("wrong", "", LoginRefusal.BadCredentials)]
        [TestCase(Env.Password, "--refuse-login", LoginRefusal.Refused)]
        public void RefusedLoginIsLoginRefused(string password, string simArgs, LoginRefusal refusal)
        {
            using (var sim = new Sim(Env.Address(2), simArgs))
            {
                var e = Assert.Throws<LoginRefusedException>(() => new Camera(sim.Address, Env.User, password));
                Assert.AreEqual(refusal, e.Refusal);
                Assert.AreEqual(ResultCode.NotConnected, e.Code);
                StringAssert.Contains(refusal == LoginRefusal.BadCredentials ? "wrong user or password" : "refused",
                                      e.Message);
                Assert.IsInstanceOf<NotConnectedException>(e);
            }
        }

        [Test]
        public void ACameraLeftOpenIsLoggedOutAtTheExit()
        {
            using (var sim = new Sim(Env.Address(5)))
            {
                string probe = Path.Combine(TestContext.CurrentContext.TestDirectory, "ExitProbe.exe");
                var psi = new ProcessStartInfo("mono", "\"" + probe + "\" " + sim.Address + " " + Env.User + " " +
                                                       Env.Password)
                { UseShellExecute = false, RedirectStandardOutput = true };
                using (Process p = Process.Start(psi))
                {
                    Assert.AreEqual("connected", p.StandardOutput.ReadLine());
                    Assert.IsTrue(p.WaitForExit(20000), "the host did not exit");
                    Assert.AreEqual(0, p.ExitCode);
                }
                sim.WaitFor("disconnDev", sim.WaitFor("regGpioEvent"));
            }
        }

        [Test]
        public void PasswordTextsAreUtf8OnTheWire()
        {
            // The camera checks the digest of the password's UTF-8 bytes: any other encoding fails.
            const string password = "pässwörd-京";
            using (var sim = new Sim(Env.Address(3), "", password))
            using (var cam = new Camera(sim.Address, Env.User, password))
                Assert.IsTrue(cam.Online);
        }

        [Test]
        public void RefusedLoginAfterAReconnectIsLoginRefused()
        {
            string address = Env.Address(4);
            Camera cam;
            var offline = new ManualResetEventSlim();
            using (new Sim(address))
            {
                cam = new Camera(address, Env.User, Env.Password);
                cam.StatusChanged += (s, e) => { if (!e.Online) offline.Set(); };
            }
            using (cam)
            {
                Assert.IsTrue(offline.Wait(20000), "offline");
                using (new Sim(address, "", "another-password"))
                {
                    Env.WaitUntil(() => cam.Statistics.LoginFailures > 0, "a refused login", 60000);
                    var e = Assert.Throws<LoginRefusedException>(() => cam.Trigger());
                    Assert.AreEqual(LoginRefusal.BadCredentials, e.Refusal);
                    Assert.AreEqual("Trigger", e.Operation);
                }
            }
        }
    }

    [TestFixture]
    public class CommandTests
    {
        private Sim _sim;
        private Camera _cam;

        [TestFixtureSetUp]
        public void Start()
        {
            _sim = new Sim(Env.Address(10));
            _cam = new Camera(_sim.Address, Env.User, Env.Password);
        }

        [TestFixtureTearDown]
        public void Stop()
        {
            _cam?.Dispose();
            _sim?.Dispose();
        }

        [Test]
        public void ClockTimeZoneAndNtpRoundTrip()
        {
            var when = new DateTime(2028, 2, 29, 23, 59, 58);
            _cam.Time = when;
            Assert.AreEqual(when, _cam.Time);
            _cam.TimeZone = "Europe/Zürich UTC+1 京";
            Assert.AreEqual("Europe/Zürich UTC+1 京", _cam.TimeZone);
            var ntp = new NtpSettings { Enabled = true, SyncPeriod = 3600, SyncDiff = 5, Port = 1123,
                                        Server = "ntp.zev.example" };
            _cam.Ntp = ntp;
            NtpSettings back = _cam.Ntp;
            Assert.AreEqual(new object[] { true, 3600, 5, 1123, "ntp.zev.example" },
                            new object[] { back.Enabled, back.SyncPeriod, back.SyncDiff, back.Port, back.Server });
            _cam.Ntp = new NtpSettings { Server = new string('n', 120) }; // the longest name
            Assert.AreEqual(new string('n', 120), _cam.Ntp.Server);
        }

        internal static readonly TestCaseData[] Refusals =
        {
            new TestCaseData((Action<Camera>)(c => c.SetGpio(0, true))).SetName("GPIO output 0"),
            new TestCaseData((Action<Camera>)(c => c.SetGpio(5, true))).SetName("GPIO output 5"),
            new TestCaseData((Action<Camera>)(c => c.SetGpio(-1, true))).SetName("GPIO output -1"),
            new TestCaseData((Action<Camera>)(c => c.GetGpio(0))).SetName("GPIO input 0"),
            new TestCaseData((Action<Camera>)(c => c.GetGpio(5))).SetName("GPIO input 5"),
            new TestCaseData((Action<Camera>)(c => c.Ntp = new NtpSettings { SyncPeriod = 9 })).SetName("NTP period 9"),
            new TestCaseData((Action<Camera>)(c => c.Ntp = new NtpSettings { SyncDiff = 1 })).SetName("NTP difference 1"),
            new TestCaseData((Action<Camera>)(c => c.Ntp = new NtpSettings { Port = 65536 })).SetName("NTP port 65536"),
            new TestCaseData((Action<Camera>)(c => c.Ntp = new NtpSettings { Server = new string('n', 121) }))
                .SetName("NTP server of 121 characters"),
            new TestCaseData((Action<Camera>)(c => c.TimeZone = new string('z', 477))).SetName("time zone too long"),
            new TestCaseData((Action<Camera>)(c => c.WriteUserData(new byte[0]))).SetName("empty user data"),
            new TestCaseData((Action<Camera>)(c => c.SubscribeSerial(2))).SetName("RS485 port 2"),
            new TestCaseData((Action<Camera>)(c => c.SubscribeSerial(-1))).SetName("RS485 port -1"),
            new TestCaseData((Action<Camera>)(c => c.SetResultDelivery(true, true, (ResultDelivery)2)))
                .SetName("delivery 2"),
            new TestCaseData((Action<Camera>)(c => c.Screen.SetBacklight(0))).SetName("backlight 0"),
            new TestCaseData((Action<Camera>)(c => c.Screen.SetBacklight(11))).SetName("backlight 11"),
            new TestCaseData((Action<Camera>)(c => c.Screen.SetControlMode(0))).SetName("screen mode 0"),
            new TestCaseData((Action<Camera>)(c => c.Screen.SetLayout((ScreenLayout)3))).SetName("layout 3"),
            new TestCaseData((Action<Camera>)(c => c.Screen.ClearAdverts(AdvertSet.Background)))
                .SetName("clearing the background"),
            new TestCaseData((Action<Camera>)(c => c.Screen.SetParameters(new ScreenParameters { PlateShowTime = 101 })))
                .SetName("plate show time 101"),
            new TestCaseData((Action<Camera>)(c => c.Screen.SetParameters(new ScreenParameters { QrCodeBackground = -1 })))
                .SetName("QR background -1"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(ScreenPage.FreeText(new ScreenLine("Café")))))
                .SetName("two-byte UTF-8 on the screen"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(
                ScreenPage.WithPlate("京A123456789012345", 0xFF, new ScreenLine(""), new ScreenLine("")))))
                .SetName("plate text of 19 bytes"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(
                ScreenPage.FreeText(new ScreenLine(new string('x', 65), FontSize.Large))))).SetName("large line of 65"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(ScreenPage.FreeText(new ScreenLine("x", (FontSize)3)))))
                .SetName("font size 3"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(
                ScreenPage.FreeText(new ScreenLine(new string('x', 600), FontSize.Small))))).SetName("line beyond its field"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(
                ScreenPage.WithPlate(new string('P', 200), 0, null, null)))).SetName("plate beyond its field"),
            new TestCaseData((Action<Camera>)(c => c.Screen.Show(
                ScreenPage.FreeText(Enumerable.Range(0, 5).Select(i => new ScreenLine("l")).ToArray()))))
                .SetName("five lines"),
        };

        [TestCaseSource("Refusals")]
        public void OutOfRangeArgumentsAreRefusedByTheLibrary(Action<Camera> call)
        {
            ulong sent = _cam.Statistics.CommandsSent;
            var e = Assert.Throws<CameraException>(() => call(_cam));
            Assert.AreEqual(ResultCode.Param, e.Code);
            Assert.IsNotEmpty(e.Operation);
            Assert.IsTrue(_cam.Online);
            Assert.AreEqual(sent, _cam.Statistics.CommandsSent, "nothing was sent");
        }

        [Test]
        public void GpioOutputsAndInputs()
        {
            int mark = _sim.Mark();
            _cam.SetGpio(1, true);
            _sim.WaitFor("\"gpioNum\":1", mark);
            _cam.SetGpio(1, false);
            int m = _sim.Mark();
            _sim.Send("gpio 3 1"); // not subscribed: the camera only changes its input
            _sim.WaitFor("push gpio", m);
            Assert.AreEqual(new[] { 0, 0, 1, 0 }, Enumerable.Range(1, 4).Select(_cam.GetGpio).ToArray());
        }

        [Test]
        public void UserDataOfEveryByteValueRoundTrips()
        {
            byte[] data = Enumerable.Range(0, 256).Select(i => (byte)(255 - i)).ToArray();
            _cam.WriteUserData(data);
            CollectionAssert.AreEqual(data, _cam.ReadUserData());
            CollectionAssert.AreEqual(data.Take(10).ToArray(), _cam.ReadUserData(10)); // cut to the capacity
            Assert.Throws<ArgumentOutOfRangeException>(() => _cam.ReadUserData(0));
        }

        [Test]
        public void DeliveryBroadcastRebootAndStatistics()
        {
            int mark = _sim.Mark();
            _cam.SetResultDelivery(true, false, ResultDelivery.Apart);
            _sim.WaitFor("\"apart\"", mark);
            _cam.SetResultDelivery(true, true, ResultDelivery.Together);
            _cam.Broadcast("welcome.wav", "door1.wav");
            _sim.WaitFor("door1.wav", _sim.WaitFor("welcome.wav", mark));
            Assert.Throws<ArgumentException>(() => _cam.Broadcast());
            CameraStatistics s = _cam.Statistics;
            Assert.That(s.CommandsSent, Is.GreaterThanOrEqualTo(3));
            Assert.AreEqual(LoginRefusal.Ok, s.LastLogin);
            Assert.AreEqual(0, s.CommandsTimedOut);
        }

        [Test]
        public void UnsupportedScreenCallsSayUnsupported()
        {
            // Declared for completeness; the camera has none of them.
            Assert.AreEqual(13, Native.NativeMethods.ZEV_CAMSDK_SetTextOsd(IntPtr.Zero));
            Assert.AreEqual(ResultCode.Unsupported.ToString(), ((ResultCode)13).ToString());
        }

        [Test]
        public void ScreenCallsReachTheCamera()
        {
            int mark = _sim.Mark();
            _cam.Screen.SetControlMode(ScreenControlMode.Passive);
            _cam.Screen.SetBacklight(10);
            _cam.Screen.SetLayout(ScreenLayout.HalfScreen);
            _cam.Screen.SetParameters(new ScreenParameters { PictureSwitchTime = 5, PlateShowTime = 10,
                                                             UpsideDown = true, QrCodeBackground = 0xFF });
            _cam.Screen.ClearAdverts(AdvertSet.Half);
            _cam.Screen.Clear();
            foreach (string wire in new[] { "\"passive\"", "\"lightLevel\":10", "\"halfScreen\"", "\"invert\"",
                                            "clearAdvertPic", "clearOsd" })
                _sim.WaitFor(wire, mark);

            mark = _sim.Mark();
            _cam.Screen.Show(ScreenPage.WithPlate("京A88888", 0x00FF00, new ScreenLine("欢迎光临", FontSize.Large),
                                                  new ScreenLine("Fee: 0.00", FontSize.Small, 0xFF0000)),
                             "https://pay.example/京A88888", "欢迎");
            _sim.WaitFor("京A88888", _sim.WaitFor("screen:", mark));
            _sim.WaitFor("Fee: 0.00", mark);

            string dir = Env.TempDir();
            try
            {
                string picture = Path.Combine(dir, "winter.jpg");
                byte[] jpeg = Env.Jpeg(1366, 768, 5000, 1);
                File.WriteAllBytes(picture, jpeg);
                mark = _sim.Mark();
                _cam.Screen.UploadAdvert(AdvertSet.Background, picture);
                string line = _sim.Line(_sim.WaitFor("uploadAdvertPic", mark));
                StringAssert.Contains("winter.jpg", line);
                StringAssert.Contains("+" + jpeg.Length + " bytes", line);
                var e = Assert.Throws<CameraException>(() => _cam.Screen.UploadAdvert(AdvertSet.Full,
                                                                                      Path.Combine(dir, "none.jpg")));
                Assert.AreEqual(ResultCode.FileMissing, e.Code);
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }

        [Test]
        public void AuxiliaryCalls()
        {
            string a = _sim.Address;
            Aux.SetNetworkSettings(a, "192.168.7.20", "255.255.0.0", "192.168.7.1");
            NetworkSettings n = Aux.GetNetworkSettings(a);
            Assert.AreEqual(new[] { "192.168.7.20", "255.255.0.0", "192.168.7.1" },
                            new[] { n.Address, n.Netmask, n.Gateway });
            StringAssert.StartsWith("ZEV-", n.DeviceId);
            Aux.SetDns(a, "9.9.9.9", "1.1.1.1");
            Assert.AreEqual(new[] { "9.9.9.9", "1.1.1.1" }, Aux.GetDns(a));
            byte[] uid = Aux.GetUid(a);
            Assert.AreEqual(64, uid.Length);
            StringAssert.StartsWith("ZEVUID-", Encoding.ASCII.GetString(uid));
            Aux.SetVolume(a, new[] { 7, 3, 0, 1, 2, 3 });
            Assert.AreEqual(new[] { 7, 3, 0, 1, 2, 3 }, Aux.GetVolume(a));
            Aux.SendSerial(a, 1, new byte[] { 0xA5, 0x5A, 0x00 });
            string dir = Env.TempDir();
            try
            {
                string sound = Path.Combine(dir, "door1.wav");
                File.WriteAllBytes(sound, Encoding.ASCII.GetBytes("RIFF").Concat(new byte[100]).ToArray());
                Aux.UploadAudio(a, sound);
                Aux.ClearAudioDirectory(a);
                var e = Assert.Throws<CameraException>(() => Aux.UploadAudio(a, Path.Combine(dir, "door 2.wav")));
                Assert.AreEqual(ResultCode.FileMissing, e.Code);
            }
            finally
            {
                Directory.Delete(dir, true);
            }
        }

        internal static readonly TestCaseData[] AuxFailures =
        {
            new TestCaseData((Action)(() => Aux.SetDns("127.0.60.10", "9.9.9", "1.1.1.1")), ResultCode.Param)
                .SetName("partial DNS address"),
            new TestCaseData((Action)(() => Aux.SetNetworkSettings("127.0.60.10", "a.b.c.d", "255.0.0.0", "1.2.3.4")),
                             ResultCode.Param).SetName("address of letters"),
            new TestCaseData((Action)(() => Aux.SetVolume("127.0.60.10", new[] { 11, 0, 0, 0, 0, 0 })), ResultCode.Param)
                .SetName("volume 11"),
            new TestCaseData((Action)(() => Aux.SendSerial("127.0.60.10", 2, new byte[] { 1 })), ResultCode.Param)
                .SetName("RS485 port 2"),
            new TestCaseData((Action)(() => Aux.SendSerial("127.0.60.10", 0, new byte[0])), ResultCode.Param)
                .SetName("no RS485 bytes"),
            new TestCaseData((Action)(() => Aux.GetUid("127.0.60.251")), ResultCode.NotConnected)
                .SetName("nobody at the address"),
            new TestCaseData((Action)(() => Aux.ClearAudioDirectory("camera.local")), ResultCode.Param)
                .SetName("no IPv4 address"),
        };

        [TestCaseSource("AuxFailures")]
        public void AuxiliaryFailures(Action call, ResultCode code)
        {
            var e = Assert.Throws(Is.InstanceOf<CameraException>(), () => call());
            Assert.AreEqual(code, ((CameraException)e).Code);
        }

        [Test]
        public void VolumeOfOtherThanSixValuesIsRefusedBeforeTheLibraryReadsPastIt()
        {
            Assert.Throws<ArgumentException>(() => Aux.SetVolume(_sim.Address, new[] { 1, 2, 3 }));
            Assert.Throws<ArgumentNullException>(() => Aux.GetVolume(null));
        }
    }
}
