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
        // An async void handler's exception is posted to the synchronization context it started
        // under; with none it is thrown on a pool thread, which ends the process. The host runs in a
        // process of its own here.
        [Test]
        public void AsyncVoidHandlersThatThrowAreReportedAndTheHostLives()
        {
            using (var sim = new Sim(Env.Address(100)))
            {
                string probe = Path.Combine(TestContext.CurrentContext.TestDirectory, "ExitProbe.exe");
                var psi = new ProcessStartInfo("mono", "\"" + probe + "\" " + sim.Address + " " + Env.User + " " +
                                                       Env.Password + " async-handlers")
                { UseShellExecute = false, RedirectStandardOutput = true };
                using (Process p = Process.Start(psi))
                {
                    Assert.AreEqual("connected", p.StandardOutput.ReadLine());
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
    }
}
