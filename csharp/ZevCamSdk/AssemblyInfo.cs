using System.Reflection;
using System.Runtime.CompilerServices;

[assembly: AssemblyTitle("ZevCamSdk")]
[assembly: AssemblyDescription(".NET binding of zev_camsdk, the client library of the ZEV plate-recognition camera")]
[assembly: AssemblyVersion("1.0.0.0")]
[assembly: InternalsVisibleTo("ZevCamSdk.Tests")]
