// Result codes of the library and the exceptions that carry them.
using System;
using ZevCamSdk.Native;

namespace ZevCamSdk
{
    /// <summary>The library's result codes (7 is not used).</summary>
    public enum ResultCode
    {
        Ok = 0,
        Handle = 1,
        Param = 2,
        NoMem = 3,
        Send = 4,
        Timeout = 5,
        Camera = 6,
        NotConnected = 8,
        Parse = 9,
        FileMissing = 10,
        FileOpen = 11,
        FileRefused = 12,
        Unsupported = 13,
    }

    /// <summary>How a camera's last login ended.</summary>
    public enum LoginRefusal
    {
        Ok = 0,
        BadCredentials = 1,
        Refused = 2,
        NoAnswer = 3,
    }

    public static class ResultCodes
    {
        /// <summary>What a result code means, in the library's own words (ZEV_CAMSDK_ResultText).</summary>
        public static string Meaning(int code)
        {
            return Utf8.FromPointer(NativeMethods.ResultText(code));
        }

        /// <summary>Throws the exception that fits code, unless it is 0.</summary>
        internal static void Check(int code, string operation)
        {
            if (code != 0) throw CameraException.For(code, operation);
        }
    }

    /// <summary>A call of the library failed: <see cref="Code"/> says how.</summary>
    public class CameraException : Exception
    {
        public ResultCode Code { get; }
        public string Meaning { get; }
        /// <summary>The library's call that failed, such as "GetTime".</summary>
        public string Operation { get; }

        public CameraException(int code, string operation)
            : this(code, operation, null)
        {
        }

        protected CameraException(int code, string operation, string message)
            : base(message ?? Describe(code, operation))
        {
            Code = (ResultCode)code;
            Meaning = ResultCodes.Meaning(code);
            Operation = operation;
        }

        private static string Describe(int code, string operation)
        {
            return (string.IsNullOrEmpty(operation) ? "" : operation + ": ") + ResultCodes.Meaning(code) + " (" +
                   code + ")";
        }

        internal static CameraException For(int code, string operation)
        {
            switch (code)
            {
                case 5: return new CameraTimeoutException(operation);
                case 8: return new NotConnectedException(code, operation);
                default: return new CameraException(code, operation);
            }
        }
    }

    /// <summary>Code 8: the camera is offline or reconnecting, unreachable, or refused the login.</summary>
    public class NotConnectedException : CameraException
    {
        public NotConnectedException(int code, string operation) : base(code, operation)
        {
        }

        protected NotConnectedException(int code, string operation, string message) : base(code, operation, message)
        {
        }
    }

    /// <summary>The camera refused the login: <see cref="Refusal"/> is BadCredentials for a wrong user
    /// or password, Refused for another reason. After a reconnect the library does not try again.</summary>
    public class LoginRefusedException : NotConnectedException
    {
        public LoginRefusal Refusal { get; }

        public LoginRefusedException(LoginRefusal refusal, string operation)
            : base((int)ResultCode.NotConnected, operation,
                   (string.IsNullOrEmpty(operation) ? "" : operation + ": ") + "the camera refused the login (" +
                   (refusal == LoginRefusal.BadCredentials ? "wrong user or password" : "refused by the camera") + ")")
        {
            Refusal = refusal;
        }
    }

    /// <summary>Code 5: the camera did not answer within the library's time-out (3 s).</summary>
    public class CameraTimeoutException : CameraException
    {
        public CameraTimeoutException(string operation) : base((int)ResultCode.Timeout, operation)
        {
        }
    }
}
