// A camera connection: new Camera(...) connects and logs in, Dispose disconnects.
//
// The library calls back through one set of static delegates that live as long as the process
// (a delegate the garbage collector took while the library still held its pointer is the classic
// crash of a wrapper); the user data it passes back is a number that names the camera in a table,
// so a late or stray call finds nothing instead of a freed object.
using System;
using System.Collections.Concurrent;
using System.Collections.Generic;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Threading;
using System.Threading.Tasks;
using ZevCamSdk.Native;

namespace ZevCamSdk
{
    public sealed class Camera : IDisposable
    {
        private static readonly object StartLock = new object(); // guards _started and the library's Init
        private static bool _started;
        private static volatile bool _exiting;
        private static long _nextId;
        private static readonly ConcurrentDictionary<long, Camera> Live = new ConcurrentDictionary<long, Camera>();

        private static readonly CamStatusEventCallback StatusThunk = OnStatus;
        private static readonly IOEventCallback IoThunk = OnIo;
        private static readonly SerialPortEventCallback SerialThunk = OnSerial;
        private static readonly LprEventCallback PlateThunk = OnPlate;
        private static readonly LprInfoEventCallback PlateInfoThunk = OnPlateInfo;
        private static readonly LprPicEventCallback PicturesThunk = OnPictures;

        private readonly long _id;
        private IntPtr _handle;
        private int _disposed; // 1 once Dispose began
        private int _raising; // callbacks of this camera under way (Enter to Leave)
        private readonly object _disposeLock = new object(); // guards _disconnected; pulsed as callbacks end
        private bool _disconnected; // the first Dispose's disconnect returned
        [ThreadStatic] private static int _callbackDepth; // callbacks of the library this thread is in
        private readonly object _subscriptionLock = new object(); // guards the four flags below
        private bool _plates, _io;
        private readonly bool[] _serial = new bool[2];
        private readonly List<TaskCompletionSource<PlateEventArgs>> _waiters =
            new List<TaskCompletionSource<PlateEventArgs>>(); // guarded by itself

        // Handlers are kept as arrays replaced whole on every change, so that raising an event on the
        // library's thread allocates nothing and needs no lock.
        private Handlers<PlateEventArgs> _plateHandlers;
        private Handlers<PicturesEventArgs> _picturesHandlers;
        private Handlers<IoEventArgs> _ioHandlers;
        private Handlers<SerialDataEventArgs> _serialHandlers;
        private Handlers<StatusChangedEventArgs> _statusHandlers;

        /// <summary>Raised for every plate result, on the library's thread for this camera.</summary>
        public event EventHandler<PlateEventArgs> PlateRecognized
        {
            add { Handlers<PlateEventArgs>.Add(ref _plateHandlers, value); }
            remove { Handlers<PlateEventArgs>.Remove(ref _plateHandlers, value); }
        }

        /// <summary>Raised for the pictures of a result in apart delivery.</summary>
        public event EventHandler<PicturesEventArgs> PicturesReceived
        {
            add { Handlers<PicturesEventArgs>.Add(ref _picturesHandlers, value); }
            remove { Handlers<PicturesEventArgs>.Remove(ref _picturesHandlers, value); }
        }

        public event EventHandler<IoEventArgs> IoChanged
        {
            add { Handlers<IoEventArgs>.Add(ref _ioHandlers, value); }
            remove { Handlers<IoEventArgs>.Remove(ref _ioHandlers, value); }
        }

        public event EventHandler<SerialDataEventArgs> SerialData
        {
            add { Handlers<SerialDataEventArgs>.Add(ref _serialHandlers, value); }
            remove { Handlers<SerialDataEventArgs>.Remove(ref _serialHandlers, value); }
        }

        /// <summary>Offline (the library reconnects by itself) and online again; subscriptions made
        /// with Subscribe... are renewed before the online event is raised.</summary>
        public event EventHandler<StatusChangedEventArgs> StatusChanged
        {
            add { Handlers<StatusChangedEventArgs>.Add(ref _statusHandlers, value); }
            remove { Handlers<StatusChangedEventArgs>.Remove(ref _statusHandlers, value); }
        }

        /// <summary>An event handler of any camera threw. The exception is also written to
        /// <see cref="Trace"/>; the camera goes on with its next event.</summary>
        public static event EventHandler<HandlerFailedEventArgs> HandlerFailed;

        public string Address { get; }
        public Screen Screen { get; }

        /// <summary>Connects to the camera at address (dotted IPv4 text) and logs in; blocks for at most
        /// about 3 s.</summary>
        /// <exception cref="LoginRefusedException">the camera refused the login (a wrong user or password,
        /// or another reason)</exception>
        /// <exception cref="NotConnectedException">unreachable, or the login was not answered</exception>
        /// <exception cref="CameraException">code 2: the address is no complete IPv4 text</exception>
        public Camera(string address, string user, string password, CameraOptions options = null)
        {
            if (address == null) throw new ArgumentNullException(nameof(address));
            if (user == null) throw new ArgumentNullException(nameof(user));
            if (password == null) throw new ArgumentNullException(nameof(password));
            options = options ?? new CameraOptions();
            byte[] a = Utf8.Z(address, nameof(address)), u = Utf8.Z(user, nameof(user));
            byte[] p = Utf8.Z(password, nameof(password));
            Start();
            int code;
            IntPtr h = NativeMethods.ZEV_CAMSDK_Connect(a, u, p, options.FullPicture ? 1 : 0,
                                                        options.PlatePicture ? 1 : 0, (int)options.Delivery,
                                                        out code);
            Array.Clear(p, 0, p.Length);
            if (h == IntPtr.Zero)
            {
                if (code == 0) code = (int)ResultCode.NotConnected;
                LoginRefusal refusal = code == (int)ResultCode.NotConnected ? LastLoginRefusal(a) : LoginRefusal.Ok;
                if (Refused(refusal)) throw new LoginRefusedException(refusal, "Connect");
                throw CameraException.For(code, "Connect");
            }
            Address = address;
            Screen = new Screen(this);
            _handle = h;
            _id = Interlocked.Increment(ref _nextId);
            Live[_id] = this;
            if (_exiting)
            {
                // the exit began while this camera connected: it would stay logged in
                Dispose();
                throw new NotConnectedException((int)ResultCode.NotConnected, "Connect");
            }
            var userData = new IntPtr(_id);
            NativeMethods.ZEV_CAMSDK_SetCamStatusCallback(h, StatusThunk, userData);
            NativeMethods.ZEV_CAMSDK_SetLprRltEventCallback(h, PlateThunk, userData);
            NativeMethods.ZEV_CAMSDK_SetLprInfoEventCallback(h, PlateInfoThunk, userData);
            NativeMethods.ZEV_CAMSDK_SetLprPicEventCallback(h, PicturesThunk, userData);
            NativeMethods.ZEV_CAMSDK_SetSerialPortEventCallback(h, SerialThunk, userData);
        }

        // Libraries older than the export cannot tell a refused login from a dead camera.
        private static LoginRefusal LastLoginRefusal(byte[] address)
        {
            try
            {
                return (LoginRefusal)NativeMethods.ZEV_CAMSDK_GetLastLoginRefusal(address);
            }
            catch (EntryPointNotFoundException)
            {
                return LoginRefusal.Ok;
            }
        }

        // No answer is no refusal: the camera may be off or unreachable.
        private static bool Refused(LoginRefusal r) => r == LoginRefusal.BadCredentials || r == LoginRefusal.Refused;

        private static void Start()
        {
            lock (StartLock)
            {
                if (_exiting) throw new NotConnectedException((int)ResultCode.NotConnected, "Connect");
                if (_started) return;
                NativeMethods.ZEV_CAMSDK_Init();
                // The library's threads that ran handlers belong to this domain: an unload (a test
                // runner's) waits for them, so the cameras go first, as at the process's exit.
                AppDomain.CurrentDomain.ProcessExit += (s, e) => DisposeAll();
                AppDomain.CurrentDomain.DomainUnload += (s, e) => DisposeAll();
                _started = true;
            }
        }

        // At exit (or unload) every camera still open is logged out; events that arrive meanwhile are
        // dropped.
        private static void DisposeAll()
        {
            lock (StartLock) _exiting = true;
            foreach (Camera c in Live.Values) c.Dispose();
        }

        /// <summary>Logs out and frees the connection (waiting at most 500 ms for the camera). Called
        /// from a host thread it returns once no handler of this camera runs any more, also when
        /// another thread or a handler began the dispose. It may be called from inside an event
        /// handler, also of this camera: there it does not wait for handlers. Calls in flight on
        /// other threads end with an exception.</summary>
        public void Dispose()
        {
            if (Interlocked.Exchange(ref _disposed, 1) == 0)
            {
                // The waits end first: a handler blocked on one (a WaitForPlateAsync(...).Wait() in a
                // handler of this camera) would hold up the disconnect, which waits for it, for ever.
                TaskCompletionSource<PlateEventArgs>[] waiters;
                lock (_waiters)
                {
                    waiters = _waiters.ToArray();
                    _waiters.Clear();
                }
                foreach (var w in waiters) w.TrySetException(new ObjectDisposedException(nameof(Camera)));
                IntPtr h = _handle;
                NativeMethods.ZEV_CAMSDK_DisConnect(h);
                Camera ignored;
                Live.TryRemove(_id, out ignored);
                lock (_disposeLock)
                {
                    _disconnected = true;
                    Monitor.PulseAll(_disposeLock);
                }
            }
            // Every caller, not only the first, returns once no handler of this camera runs any more
            // (the disconnect waits for them only when called from a host thread). A handler (of any
            // camera) does not wait: the handler it would wait for may be waiting for it.
            if (_callbackDepth != 0) return;
            lock (_disposeLock)
                while (!_disconnected || Volatile.Read(ref _raising) != 0)
                    Monitor.Wait(_disposeLock);
        }

        private IntPtr Handle
        {
            get
            {
                if (Volatile.Read(ref _disposed) != 0) throw new ObjectDisposedException(nameof(Camera));
                return _handle;
            }
        }

        // Runs one call of the library on the handle and turns a failure into its exception.
        internal void Run(string operation, Func<IntPtr, int> call)
        {
            Check(call(Handle), operation);
        }

        private void Check(int code, string operation)
        {
            if (code == 0) return;
            if (Volatile.Read(ref _disposed) != 0 && (code == 1 || code == 8))
                throw new ObjectDisposedException(nameof(Camera));
            if (code == (int)ResultCode.NotConnected)
            {
                LoginRefusal refusal = Statistics?.LastLogin ?? LoginRefusal.Ok;
                if (Refused(refusal)) throw new LoginRefusedException(refusal, operation);
            }
            throw CameraException.For(code, operation);
        }

        // ---- Connection ------------------------------------------------------------------------

        /// <summary>Whether the camera is connected and logged in now (sends nothing).</summary>
        public bool Online
        {
            get
            {
                int status;
                Check(NativeMethods.ZEV_CAMSDK_GetStatus(Handle, out status), "GetStatus");
                return status != 0;
            }
        }

        /// <summary>The connection's counters; null once disposed.</summary>
        public CameraStatistics Statistics
        {
            get
            {
                ZevCamStats s;
                if (Volatile.Read(ref _disposed) != 0 || NativeMethods.ZEV_CAMSDK_GetStats(_handle, out s) != 0)
                    return null;
                return new CameraStatistics
                {
                    PlatesDelivered = s.lprDelivered,
                    PlatesDropped = s.lprDropped,
                    IoDelivered = s.ioDelivered,
                    IoDropped = s.ioDropped,
                    SerialDelivered = s.serialDelivered,
                    SerialDropped = s.serialDropped,
                    StatusChanges = s.statusChanges,
                    Reconnects = s.reconnects,
                    LoginFailures = s.loginFailures,
                    CommandsSent = s.commandsSent,
                    CommandsTimedOut = s.commandsTimedOut,
                    BytesReceived = s.bytesReceived,
                    LastLogin = (LoginRefusal)s.loginRefusal,
                };
            }
        }

        // ---- Time, time zone and NTP -------------------------------------------------------------

        /// <summary>The camera's clock, in its local time.</summary>
        public DateTime Time
        {
            get
            {
                var t = new CamTime();
                Run("GetTime", h => NativeMethods.ZEV_CAMSDK_GetTime(h, ref t));
                DateTime? d = ToDateTime(t);
                if (d == null) throw new CameraException((int)ResultCode.Parse, "GetTime");
                return d.Value;
            }
            set
            {
                var t = new CamTime
                {
                    year = value.Year, month = value.Month, day = value.Day,
                    hour = value.Hour, minute = value.Minute, second = value.Second,
                };
                Run("SetTime", h => NativeMethods.ZEV_CAMSDK_SetTime(h, ref t));
            }
        }

        /// <summary>The camera's time zone, in its own notation.</summary>
        public string TimeZone
        {
            get
            {
                var buf = new byte[512];
                Run("GetTimeZone", h => NativeMethods.ZEV_CAMSDK_GetTimeZone(h, buf));
                return Utf8.FromBuffer(buf);
            }
            set
            {
                byte[] z = Utf8.Z(value ?? throw new ArgumentNullException(nameof(value)), nameof(value));
                Run("SetTimeZone", h => NativeMethods.ZEV_CAMSDK_SetTimeZone(h, z));
            }
        }

        public unsafe NtpSettings Ntp
        {
            get
            {
                var n = new CamNtp();
                Check(NativeMethods.ZEV_CAMSDK_GetNTP(Handle, ref n), "GetNTP");
                return new NtpSettings
                {
                    Enabled = n.enable != 0, SyncPeriod = n.syncPeriod, SyncDiff = n.syncDiff, Port = n.port,
                    Server = Utf8.FromFixed(n.server, 128),
                };
            }
            set
            {
                if (value == null) throw new ArgumentNullException(nameof(value));
                var n = new CamNtp
                {
                    enable = value.Enabled ? 1 : 0, syncPeriod = value.SyncPeriod, syncDiff = value.SyncDiff,
                    port = value.Port,
                };
                // The library reads at most 120 characters; a longer name is refused, not cut.
                if (!Utf8.ToFixed(value.Server, n.server, 121, nameof(value)))
                    throw new CameraException((int)ResultCode.Param, "SetNTP");
                var sent = n;
                Run("SetNTP", h => NativeMethods.ZEV_CAMSDK_SetNTP(h, ref sent));
            }
        }

        // ---- Device control and user data --------------------------------------------------------

        /// <summary>Reads GPIO input 1 to 4.</summary>
        public int GetGpio(int input)
        {
            int value = 0;
            Run("GetGpioVal", h => NativeMethods.ZEV_CAMSDK_GetGpioVal(h, input, out value));
            return value;
        }

        /// <summary>Sets GPIO output 1 to 4 (output 1 on opens the gate on most sites).</summary>
        public void SetGpio(int output, bool on)
        {
            uint n = output < 0 ? uint.MaxValue : (uint)output;
            Run("SetGpioVal", h => NativeMethods.ZEV_CAMSDK_SetGpioVal(h, n, on ? 1u : 0u));
        }

        /// <summary>Software trigger: the camera reads the scene and reports a result.</summary>
        public void Trigger() => Run("Trigger", NativeMethods.ZEV_CAMSDK_Trigger);

        /// <summary>Software snapshot, reported as a result.</summary>
        public void Capture() => Run("Capture", NativeMethods.ZEV_CAMSDK_Capture);

        public void Reboot() => Run("Reboot", NativeMethods.ZEV_CAMSDK_Reboot);

        /// <summary>Stores a block of bytes on the camera (keep it below about 700 bytes to read it back whole).</summary>
        public void WriteUserData(byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            Run("WriteUserData", h => NativeMethods.ZEV_CAMSDK_WriteUserData(h, data, data.Length));
        }

        /// <summary>Reads the camera's block of user data, at most capacity bytes.</summary>
        public byte[] ReadUserData(int capacity = 1024)
        {
            if (capacity <= 0) throw new ArgumentOutOfRangeException(nameof(capacity));
            var buf = new byte[capacity];
            int n = 0;
            Run("ReadUserData", h => NativeMethods.ZEV_CAMSDK_ReadUserData(h, buf, capacity, out n));
            if (n < 0 || n > capacity) throw new CameraException((int)ResultCode.Parse, "ReadUserData");
            Array.Resize(ref buf, n);
            return buf;
        }

        // ---- Subscriptions and delivery ------------------------------------------------------------

        /// <summary>Subscribes to plate results; renewed after every reconnect until Unsubscribe.</summary>
        public void SubscribePlates() => Subscription("RegLprResultEvent", NativeMethods.ZEV_CAMSDK_RegLprResultEvent,
                                                      () => _plates = true);

        public void UnsubscribePlates() => Subscription("UnregLprResultEvent",
                                                        NativeMethods.ZEV_CAMSDK_UnregLprResultEvent,
                                                        () => _plates = false);

        /// <summary>Subscribes to GPIO input changes (<see cref="IoChanged"/>).</summary>
        public void SubscribeIo() => Subscription("RegIOEvent", RegIo, () => _io = true);

        public void UnsubscribeIo() => Subscription("UnregIOEvent", NativeMethods.ZEV_CAMSDK_UnregIOEvent,
                                                    () => _io = false);

        /// <summary>Subscribes to the data of RS485 port 0 ("RS485-1") or 1 ("RS485-2").</summary>
        public void SubscribeSerial(int channel)
        {
            uint c = channel < 0 ? uint.MaxValue : (uint)channel;
            Subscription("RegSerialPortEvent", h => NativeMethods.ZEV_CAMSDK_RegSerialPortEvent(h, c),
                         () => _serial[c] = true);
        }

        public void UnsubscribeSerial(int channel)
        {
            uint c = channel < 0 ? uint.MaxValue : (uint)channel;
            Subscription("UnregSerialPortEvent", h => NativeMethods.ZEV_CAMSDK_UnregSerialPortEvent(h, c),
                         () => _serial[c] = false);
        }

        private int RegIo(IntPtr h) => NativeMethods.ZEV_CAMSDK_RegIOEvent(h, IoThunk, new IntPtr(_id));

        private void Subscription(string operation, Func<IntPtr, int> call, Action remember)
        {
            lock (_subscriptionLock)
            {
                Run(operation, call);
                remember(); // only after the camera accepted it (a refused channel never gets here)
            }
        }

        // After a reconnect the camera knows no subscription: the ones the host made are renewed.
        private void Renew()
        {
            lock (_subscriptionLock)
            {
                if (_plates) Renewing("RegLprResultEvent", NativeMethods.ZEV_CAMSDK_RegLprResultEvent);
                if (_io) Renewing("RegIOEvent", RegIo);
                for (uint c = 0; c < 2; ++c)
                    if (_serial[c])
                        Renewing("RegSerialPortEvent", h => NativeMethods.ZEV_CAMSDK_RegSerialPortEvent(h, c));
            }
        }

        private void Renewing(string operation, Func<IntPtr, int> call)
        {
            int code = call(_handle);
            if (code != 0 && Volatile.Read(ref _disposed) == 0)
                Trace.TraceWarning("ZevCamSdk: {0}: renewing a subscription after the reconnect failed: {1}", Address,
                                   ResultCodes.Meaning(code));
        }

        /// <summary>Changes which pictures the camera attaches and how results travel; kept across reconnects.</summary>
        public void SetResultDelivery(bool fullPicture, bool platePicture, ResultDelivery delivery)
        {
            uint d = delivery == ResultDelivery.Together ? 0u : delivery == ResultDelivery.Apart ? 1u : uint.MaxValue;
            Run("SetLprResultSendType", h => NativeMethods.ZEV_CAMSDK_SetLprResultSendType(
                                            h, fullPicture ? 1u : 0u, platePicture ? 1u : 0u, d));
        }

        /// <summary>Plays audio files of the camera's audio directory, in order.</summary>
        public void Broadcast(params string[] files)
        {
            if (files == null || files.Length == 0) throw new ArgumentException("no file to play", nameof(files));
            byte[] list = Utf8.Z(string.Join(";", files), nameof(files));
            Run("Broadcast", h => NativeMethods.ZEV_CAMSDK_Broadcast(h, list));
        }

        /// <summary>Completes with the next plate result of this camera (continuations run off the
        /// library's thread); cancelled by token, failed with ObjectDisposedException by Dispose.</summary>
        public Task<PlateEventArgs> WaitForPlateAsync(CancellationToken token = default(CancellationToken))
        {
            var tcs = new TaskCompletionSource<PlateEventArgs>(TaskCreationOptions.RunContinuationsAsynchronously);
            if (token.IsCancellationRequested)
            {
                tcs.SetCanceled();
                return tcs.Task;
            }
            lock (_waiters)
            {
                if (Volatile.Read(ref _disposed) != 0) throw new ObjectDisposedException(nameof(Camera));
                _waiters.Add(tcs);
            }
            if (token.CanBeCanceled)
            {
                CancellationTokenRegistration reg = token.Register(() =>
                {
                    lock (_waiters) _waiters.Remove(tcs);
                    tcs.TrySetCanceled();
                });
                tcs.Task.ContinueWith(_ => reg.Dispose(), TaskScheduler.Default);
            }
            return tcs.Task;
        }

        // ---- From the library's thread -----------------------------------------------------------

        // The camera a callback is for, counted as raising until Leave; null once it is disposed (or
        // at the exit). Counting first and reading _disposed after, as Dispose sets it and reads the
        // count after, one of them sees the other: a Dispose that waits for the count misses no event.
        private static Camera Enter(IntPtr user)
        {
            Camera c;
            if (_exiting || !Live.TryGetValue(user.ToInt64(), out c)) return null;
            Interlocked.Increment(ref c._raising);
            ++_callbackDepth;
            if (_exiting || Volatile.Read(ref c._disposed) != 0)
            {
                c.Leave();
                return null;
            }
            return c;
        }

        private void Leave()
        {
            --_callbackDepth;
            if (Interlocked.Decrement(ref _raising) == 0 && Volatile.Read(ref _disposed) != 0)
                lock (_disposeLock) Monitor.PulseAll(_disposeLock);
        }

        // Each handler runs on its own: one that throws is reported and the others still run. Nothing
        // may leave a callback for the library: an exception there would end the process. Handlers
        // run under a HandlerContext, so that an async void handler's exception is reported too.
        private void Raise<T>(Handlers<T> handlers, T args, string name) where T : EventArgs
        {
            if (handlers == null) return;
            SynchronizationContext previous = SynchronizationContext.Current;
            SynchronizationContext.SetSynchronizationContext(ContextOf(name));
            try
            {
                foreach (EventHandler<T> h in handlers.List)
                {
                    try
                    {
                        h(this, args);
                    }
                    catch (Exception e)
                    {
                        Failed(name, e);
                    }
                }
            }
            finally
            {
                SynchronizationContext.SetSynchronizationContext(previous);
            }
        }

        private HandlerContext[] _contexts; // one per event name, made on first use

        private HandlerContext ContextOf(string name)
        {
            HandlerContext[] all = Volatile.Read(ref _contexts);
            if (all != null)
                foreach (HandlerContext c in all)
                    if (c.EventName == name) return c;
            var made = new HandlerContext(this, name);
            var grown = new HandlerContext[(all?.Length ?? 0) + 1];
            all?.CopyTo(grown, 0);
            grown[grown.Length - 1] = made;
            Interlocked.CompareExchange(ref _contexts, grown, all); // a lost race only makes one again later
            return made;
        }

        private void Failed(string name, Exception e)
        {
            // HandlerFailed's own handlers run without the camera's context: an async one that fails
            // is traced, never reported again (which could go on for ever).
            SynchronizationContext previous = SynchronizationContext.Current;
            SynchronizationContext.SetSynchronizationContext(HandlerContext.Quiet);
            try
            {
                Trace.TraceError("ZevCamSdk: {0}: a {1} handler threw: {2}", Address, name, e);
                EventHandler<HandlerFailedEventArgs> h = HandlerFailed;
                h?.Invoke(null, new HandlerFailedEventArgs { Camera = this, EventName = name, Exception = e });
            }
            catch (Exception)
            {
                // a failing HandlerFailed handler or trace listener is not the library's business
            }
            finally
            {
                SynchronizationContext.SetSynchronizationContext(previous);
            }
        }

        // The synchronization context handlers run under. An async void handler posts its
        // continuations here (they run on the thread pool, never on the library's thread) and, when
        // it ends with an exception, a callback that throws it: without a context of its own the
        // exception is thrown on a pool thread and ends the process. Here it is reported like the
        // exception of any handler.
        private sealed class HandlerContext : SynchronizationContext
        {
            internal static readonly HandlerContext Quiet = new HandlerContext(null, null);

            private readonly Camera _camera; // null: failures are only traced
            internal readonly string EventName;

            internal HandlerContext(Camera camera, string eventName)
            {
                _camera = camera;
                EventName = eventName;
            }

            public override void Post(SendOrPostCallback d, object state)
            {
                ThreadPool.QueueUserWorkItem(_ => Run(d, state));
            }

            public override void Send(SendOrPostCallback d, object state) => Run(d, state);

            public override SynchronizationContext CreateCopy() => this;

            private void Run(SendOrPostCallback d, object state)
            {
                SynchronizationContext previous = Current;
                SetSynchronizationContext(this);
                try
                {
                    d(state);
                }
                catch (Exception e)
                {
                    if (_camera != null)
                    {
                        _camera.Failed(EventName, e);
                    }
                    else
                    {
                        try
                        {
                            Trace.TraceError("ZevCamSdk: a HandlerFailed handler threw: {0}", e);
                        }
                        catch (Exception)
                        {
                            // as in Failed
                        }
                    }
                }
                finally
                {
                    SetSynchronizationContext(previous);
                }
            }
        }

        private static void OnStatus(IntPtr user, IntPtr handle, int status, int r1, int r2)
        {
            Camera c = Enter(user);
            if (c == null) return;
            try
            {
                if (status != 0) c.Renew();
                c.Raise(c._statusHandlers, new StatusChangedEventArgs { Online = status != 0 }, nameof(StatusChanged));
            }
            catch (Exception e)
            {
                c.Failed(nameof(StatusChanged), e);
            }
            finally
            {
                c.Leave();
            }
        }

        private static void OnIo(IntPtr user, IntPtr handle, int reserved, int count, int in1, int in2, int in3,
                                 int in4)
        {
            Camera c = Enter(user);
            if (c == null) return;
            try
            {
                if (c._ioHandlers == null) return;
                c.Raise(c._ioHandlers, new IoEventArgs { InputCount = count, Inputs = new[] { in1, in2, in3, in4 } },
                        nameof(IoChanged));
            }
            catch (Exception e)
            {
                c.Failed(nameof(IoChanged), e);
            }
            finally
            {
                c.Leave();
            }
        }

        private static void OnSerial(IntPtr user, IntPtr handle, int channel, IntPtr data, int length)
        {
            Camera c = Enter(user);
            if (c == null) return;
            try
            {
                if (c._serialHandlers == null) return;
                c.Raise(c._serialHandlers, new SerialDataEventArgs { Channel = channel, Data = Copy(data, length) },
                        nameof(SerialData));
            }
            catch (Exception e)
            {
                c.Failed(nameof(SerialData), e);
            }
            finally
            {
                c.Leave();
            }
        }

        private static void OnPlate(IntPtr user, IntPtr handle, IntPtr result, IntPtr full, int fullLength,
                                    IntPtr plate, int plateLength)
        {
            Camera c = Enter(user);
            if (c == null) return;
            try
            {
                PlateEventArgs args = ToPlate(result, 0);
                args.FullPicture = Copy(full, fullLength);
                args.PlatePicture = Copy(plate, plateLength);
                c.Plate(args);
            }
            catch (Exception e)
            {
                c.Failed(nameof(PlateRecognized), e);
            }
            finally
            {
                c.Leave();
            }
        }

        private static void OnPlateInfo(IntPtr user, IntPtr handle, IntPtr result, int recordId)
        {
            Camera c = Enter(user);
            if (c == null) return;
            try
            {
                PlateEventArgs args = ToPlate(result, recordId);
                args.FullPicture = args.PlatePicture = new byte[0];
                c.Plate(args);
            }
            catch (Exception e)
            {
                c.Failed(nameof(PlateRecognized), e);
            }
            finally
            {
                c.Leave();
            }
        }

        private static void OnPictures(IntPtr user, IntPtr handle, IntPtr full, int fullLength, IntPtr plate,
                                       int plateLength, int recordId, IntPtr capTime)
        {
            Camera c = Enter(user);
            if (c == null) return;
            try
            {
                var args = new PicturesEventArgs
                {
                    RecordId = recordId,
                    CaptureTime = capTime == IntPtr.Zero ? null : ToDateTime(Marshal.PtrToStructure<CamTime>(capTime)),
                    FullPicture = Copy(full, fullLength),
                    PlatePicture = Copy(plate, plateLength),
                };
                c.Raise(c._picturesHandlers, args, nameof(PicturesReceived));
            }
            catch (Exception e)
            {
                c.Failed(nameof(PicturesReceived), e);
            }
            finally
            {
                c.Leave();
            }
        }

        private void Plate(PlateEventArgs args)
        {
            TaskCompletionSource<PlateEventArgs>[] waiters = null;
            lock (_waiters)
            {
                if (_waiters.Count > 0)
                {
                    waiters = _waiters.ToArray();
                    _waiters.Clear();
                }
            }
            if (waiters != null)
                foreach (var w in waiters) w.TrySetResult(args);
            Raise(_plateHandlers, args, nameof(PlateRecognized));
        }

        private static byte[] Copy(IntPtr p, int length)
        {
            if (p == IntPtr.Zero || length <= 0) return new byte[0];
            var bytes = new byte[length];
            Marshal.Copy(p, bytes, 0, length);
            return bytes;
        }

        private static unsafe PlateEventArgs ToPlate(IntPtr p, int recordId)
        {
            var r = (LprResult*)p;
            return new PlateEventArgs
            {
                Plate = Utf8.FromFixed(r->plateNum, 128),
                Color = Utf8.FromFixed(r->plateColor, 32),
                IsFake = r->isFlasePlate != 0,
                Confidence = r->confidence,
                PlateType = r->plateType,
                Rect = new PlateRect(r->left, r->top, r->right, r->bottom),
                VehicleType = r->vehicleType,
                VehicleColor = r->vehicleColor,
                VehicleDirection = r->vehicleDir,
                Brand = Utf8.FromFixed(r->logName, 128),
                SubBrand = Utf8.FromFixed(r->subLogName, 128),
                ProductYear = Utf8.FromFixed(r->productYear, 32),
                Trigger = r->triggerType >= 0 && r->triggerType <= 3 ? (TriggerType)r->triggerType : TriggerType.Video,
                CaptureTime = ToDateTime(r->capTime),
                RecordId = recordId,
            };
        }

        private static DateTime? ToDateTime(CamTime t)
        {
            if (t.year < 1 || t.year > 9999 || t.month < 1 || t.month > 12 || t.day < 1 ||
                t.day > DateTime.DaysInMonth(t.year, t.month) || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
                t.minute > 59 || t.second < 0 || t.second > 59)
                return null;
            return new DateTime(t.year, t.month, t.day, t.hour, t.minute, t.second, DateTimeKind.Unspecified);
        }
    }
}
