// The P/Invoke declarations, records and code table against the C header: every export with its
// argument kinds, every callback type, every record's size and field offsets, every result code.
using System;
using System.Collections.Generic;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using NUnit.Framework;

namespace ZevCamSdk.Tests
{
    [TestFixture]
    public class DeclarationTests
    {
        private static readonly Assembly Sdk = typeof(Camera).Assembly;
        private static readonly Type Methods = Sdk.GetType("ZevCamSdk.Native.NativeMethods", true);

        private static string _header;

        private static string Header
        {
            get
            {
                if (_header != null) return _header;
                string text = File.ReadAllText(Env.Header);
                text = Regex.Replace(text, @"/\*.*?\*/", " ", RegexOptions.Singleline);
                text = Regex.Replace(text, @"//[^\n]*", " ");
                return _header = text;
            }
        }

        private sealed class CFunction
        {
            public string Name, Return;
            public string[] Params;
        }

        private static List<CFunction> Parse(string pattern, int name, int ret, int args)
        {
            var list = new List<CFunction>();
            foreach (Match m in Regex.Matches(Header, pattern, RegexOptions.Singleline))
            {
                string a = Regex.Replace(m.Groups[args].Value, @"\s+", " ").Trim();
                string[] ps = a == "void" || a == "" ? new string[0] : a.Split(',').Select(TypeOf).ToArray();
                list.Add(new CFunction
                {
                    Name = m.Groups[name].Value,
                    Return = ret > 0 ? Norm(m.Groups[ret].Value) : "void",
                    Params = ps,
                });
            }
            return list;
        }

        private static List<CFunction> Exports =>
            Parse(@"ZEV_CAMSDK_API\s+([\w\s\*]+?)\s*ZEV_CDECL\s+(ZEV_CAMSDK_\w+)\s*\(([^)]*)\)\s*;", 2, 1, 3);

        private static List<CFunction> Callbacks =>
            Parse(@"typedef\s+void\s*\(\s*ZEV_STDCALL\s*\*\s*(\w+)\s*\)\s*\(([^)]*)\)\s*;", 1, 0, 2);

        // "const unsigned char *pucData" -> "const unsigned char *"
        private static string TypeOf(string param)
        {
            Match m = Regex.Match(param.Trim(), @"^(.*?)\s*\b(\w+)$");
            return Norm(m.Groups[1].Value);
        }

        private static string Norm(string t)
        {
            t = Regex.Replace(t, @"\s*\*\s*", " *");
            return Regex.Replace(t, @"\s+", " ").Trim();
        }

        private static readonly string[] Records = { "CamTime", "CamNtp", "LprResult", "LcdParam", "LcdLineInfo",
                                                     "LcdShowInfo", "ZevCamStats" };

        private static string Expected(string c, bool callback)
        {
            string bare = c.Replace("const ", "");
            switch (bare)
            {
                case "void": return "System.Void";
                case "int": return "System.Int32";
                case "unsigned int": return "System.UInt32";
                case "void *": return "System.IntPtr";
            }
            if (callback && bare.EndsWith("*")) return "System.IntPtr"; // handed to us: read in place
            switch (bare)
            {
                case "char *":
                case "unsigned char *": return "System.Byte[]";
                case "int *": return c.StartsWith("const") ? "System.Int32[]" : "System.Int32& or System.Int32[]";
            }
            string record = bare.TrimEnd('*', ' ');
            if (Records.Contains(record)) return "ZevCamSdk.Native." + record + "&";
            if (Callbacks.Any(cb => cb.Name == bare)) return "ZevCamSdk.Native." + bare;
            return "unknown C type " + c;
        }

        private static void Compare(CFunction c, MethodInfo m, bool callback)
        {
            // A returned text is the library's own storage: read in place, never freed by the marshaller.
            string ret = c.Return == "const char *" ? "System.IntPtr" : Expected(c.Return, callback);
            Assert.AreEqual(ret, m.ReturnType.FullName, c.Name + " returns");
            ParameterInfo[] ps = m.GetParameters();
            Assert.AreEqual(c.Params.Length, ps.Length, c.Name + ": number of arguments");
            for (int i = 0; i < ps.Length; ++i)
            {
                string want = Expected(c.Params[i], callback);
                string got = ps[i].ParameterType.FullName;
                Assert.IsTrue(want.Split(new[] { " or " }, StringSplitOptions.None).Contains(got),
                              c.Name + " argument " + (i + 1) + " (" + c.Params[i] + "): " + got + ", wanted " + want);
            }
        }

        [Test]
        public void EveryExportIsDeclaredWithItsArguments()
        {
            List<CFunction> exports = Exports;
            Assert.That(exports.Count, Is.GreaterThan(40), "the header's exports were not found");
            var declared = Methods.GetMethods(BindingFlags.Static | BindingFlags.NonPublic)
                                  .Where(m => m.GetCustomAttributes(typeof(DllImportAttribute), false).Any())
                                  .ToDictionary(m => EntryPoint(m));
            foreach (CFunction c in exports)
            {
                MethodInfo m;
                Assert.IsTrue(declared.TryGetValue(c.Name, out m), c.Name + " is not declared");
                Compare(c, m, false);
                var import = (DllImportAttribute)m.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
                Assert.AreEqual(CallingConvention.Cdecl, import.CallingConvention, c.Name);
            }
            CollectionAssert.IsEmpty(declared.Keys.Except(exports.Select(e => e.Name)),
                                     "declared, but the header has no such export");
        }

        private static string EntryPoint(MethodInfo m)
        {
            var import = (DllImportAttribute)m.GetCustomAttributes(typeof(DllImportAttribute), false)[0];
            return string.IsNullOrEmpty(import.EntryPoint) ? m.Name : import.EntryPoint;
        }

        [Test]
        public void EveryDeclarationResolvesInTheBuiltLibrary()
        {
            foreach (MethodInfo m in Methods.GetMethods(BindingFlags.Static | BindingFlags.NonPublic))
            {
                if (!m.GetCustomAttributes(typeof(DllImportAttribute), false).Any())
                    continue;
                Assert.DoesNotThrow(() => Marshal.Prelink(m), EntryPoint(m));
            }
        }

        [Test]
        public void EveryCallbackTypeMatchesItsTypedefAndIsStdcall()
        {
            List<CFunction> callbacks = Callbacks;
            Assert.AreEqual(6, callbacks.Count, "the header's callback types were not found");
            foreach (CFunction c in callbacks)
            {
                Type d = Sdk.GetType("ZevCamSdk.Native." + c.Name);
                Assert.IsNotNull(d, c.Name + " is not declared");
                Compare(c, d.GetMethod("Invoke"), true);
                var a = (UnmanagedFunctionPointerAttribute)d.GetCustomAttributes(
                    typeof(UnmanagedFunctionPointerAttribute), false).SingleOrDefault();
                Assert.IsNotNull(a, c.Name);
                Assert.AreEqual(CallingConvention.StdCall, a.CallingConvention, c.Name);
            }
        }

        // ---- Records: the C layout computed from the header, against the marshalled one ----

        private sealed class CField
        {
            public string Type, Name;
            public int Count, Offset, Size;
        }

        private sealed class CLayout
        {
            public int Size, Align;
            public List<CField> Fields = new List<CField>();
        }

        private static readonly Dictionary<string, int> Primitive = new Dictionary<string, int>
        {
            { "char", 1 }, { "unsigned char", 1 }, { "unsigned short", 2 }, { "int", 4 }, { "unsigned int", 4 },
            { "float", 4 }, { "unsigned long long", 8 },
        };

        private static CLayout Layout(string record)
        {
            Match m = Regex.Match(Header, @"typedef\s+struct\s+" + record + @"\s*\{(.*?)\}\s*" + record + @"\s*;",
                                  RegexOptions.Singleline);
            Assert.IsTrue(m.Success, record + " is not in the header");
            var layout = new CLayout { Align = 1 };
            int offset = 0;
            foreach (Match f in Regex.Matches(m.Groups[1].Value, @"([A-Za-z_][\w ]*?)\s+(\w+)\s*(?:\[(\d+)\])?\s*;"))
            {
                string type = Regex.Replace(f.Groups[1].Value, @"\s+", " ").Trim();
                int count = f.Groups[3].Success ? int.Parse(f.Groups[3].Value) : 1;
                int size, align;
                if (Primitive.TryGetValue(type, out size))
                {
                    align = size;
                }
                else
                {
                    CLayout inner = Layout(type);
                    size = inner.Size;
                    align = inner.Align;
                }
                offset = (offset + align - 1) / align * align;
                layout.Fields.Add(new CField { Type = type, Name = f.Groups[2].Value, Count = count, Offset = offset,
                                               Size = size });
                offset += size * count;
                layout.Align = Math.Max(layout.Align, align);
            }
            layout.Size = (offset + layout.Align - 1) / layout.Align * layout.Align;
            return layout;
        }

        [TestCaseSource("RecordNames")]
        public void RecordHasTheHeadersSizeAndOffsets(string record)
        {
            Type t = Sdk.GetType("ZevCamSdk.Native." + record, true);
            CLayout c = Layout(record);
            Assert.AreEqual(c.Size, Marshal.SizeOf(t), record + " size");
            var declared = t.GetFields(BindingFlags.Instance | BindingFlags.Public).Select(f => f.Name).ToList();
            int seen = 0;
            foreach (CField f in c.Fields)
            {
                if (f.Count == 1 || f.Size == 1)
                {
                    // a single field, or a byte array as a fixed buffer of the same length
                    Assert.AreEqual(f.Offset, (int)Marshal.OffsetOf(t, f.Name), record + "." + f.Name);
                    if (f.Count > 1)
                    {
                        var fixedBuffer = (FixedBufferAttribute)t.GetField(f.Name)
                            .GetCustomAttributes(typeof(FixedBufferAttribute), false).Single();
                        Assert.AreEqual(f.Count, fixedBuffer.Length, record + "." + f.Name + " length");
                    }
                    ++seen;
                }
                else
                {
                    // an array of wider elements as numbered fields: name0, name1, ...
                    for (int i = 0; i < f.Count; ++i)
                    {
                        Assert.AreEqual(f.Offset + i * f.Size, (int)Marshal.OffsetOf(t, f.Name + i),
                                        record + "." + f.Name + "[" + i + "]");
                        ++seen;
                    }
                }
            }
            Assert.AreEqual(seen, declared.Count, record + ": fields the header does not have");
        }

        public static IEnumerable<string> RecordNames() => Records;

        [Test]
        public void PlateResultIs1276Bytes()
        {
            Assert.AreEqual(1276, Marshal.SizeOf(Sdk.GetType("ZevCamSdk.Native.LprResult", true)));
            Assert.AreEqual(1276, Layout("LprResult").Size);
        }

        // ---- Codes ----

        // ZEV_ERR_FILE_MISSING -> FileMissing; words the header runs together are split here.
        private static string Pascal(string upper) =>
            string.Concat(upper.Replace("NOMEM", "NO_MEM").Split('_')
                               .Select(w => w.Substring(0, 1) + w.Substring(1).ToLowerInvariant()));

        private static Dictionary<string, KeyValuePair<int, string>> Defines(string prefix)
        {
            // the header's comments hold the meanings: read the raw text
            string raw = File.ReadAllText(Env.Header);
            var d = new Dictionary<string, KeyValuePair<int, string>>();
            foreach (Match m in Regex.Matches(raw, @"#define " + prefix + @"(\w+)\s+(\d+)\s*/\*\*<\s*(.*?)\s*\*/"))
                d[m.Groups[1].Value] = new KeyValuePair<int, string>(int.Parse(m.Groups[2].Value), m.Groups[3].Value);
            return d;
        }

        [Test]
        public void ResultCodesAndTheirMeaningsAreTheHeaders()
        {
            var codes = Defines("ZEV_");
            var header = codes.Where(kv => kv.Key == "OK" || kv.Key.StartsWith("ERR_"))
                              .ToDictionary(kv => Pascal(kv.Key == "OK" ? "OK" : kv.Key.Substring(4)), kv => kv.Value);
            Assert.That(header.Count, Is.GreaterThan(10), "the header's result codes were not found");
            CollectionAssert.AreEquivalent(header.Keys, Enum.GetNames(typeof(ResultCode)));
            foreach (var kv in header)
            {
                Assert.AreEqual(kv.Value.Key, (int)Enum.Parse(typeof(ResultCode), kv.Key), kv.Key);
                Assert.AreEqual(kv.Value.Value, ResultCodes.Meaning(kv.Value.Key), kv.Key + " meaning");
            }
        }

        [Test]
        public void LoginRefusalsAreTheHeaders()
        {
            var header = Defines("ZEV_LOGIN_").ToDictionary(kv => Pascal(kv.Key), kv => kv.Value.Key);
            Assert.AreEqual(4, header.Count);
            CollectionAssert.AreEquivalent(header.Keys, Enum.GetNames(typeof(LoginRefusal)));
            foreach (var kv in header) Assert.AreEqual(kv.Value, (int)Enum.Parse(typeof(LoginRefusal), kv.Key), kv.Key);
        }

        [TestCase(0, "success")]
        [TestCase(8, "the camera is not connected (not logged in), or connecting failed")]
        [TestCase(7, "unknown result code")]
        [TestCase(-1, "unknown result code")]
        public void MeaningOfACode(int code, string meaning)
        {
            Assert.AreEqual(meaning, ResultCodes.Meaning(code));
        }
    }
}
