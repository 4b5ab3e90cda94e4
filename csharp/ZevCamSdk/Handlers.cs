// An event's handlers as an array that is replaced, never changed: readers take it without a lock.
using System;
using System.Threading;

namespace ZevCamSdk
{
    internal sealed class Handlers<T> where T : EventArgs
    {
        internal readonly EventHandler<T>[] List;

        private Handlers(EventHandler<T>[] list)
        {
            List = list;
        }

        internal static void Add(ref Handlers<T> field, EventHandler<T> handler)
        {
            if (handler == null) return;
            while (true)
            {
                Handlers<T> old = Volatile.Read(ref field);
                int n = old == null ? 0 : old.List.Length;
                var list = new EventHandler<T>[n + 1];
                if (old != null) Array.Copy(old.List, list, n);
                list[n] = handler;
                if (Interlocked.CompareExchange(ref field, new Handlers<T>(list), old) == old) return;
            }
        }

        // Removes the last occurrence of handler, as a delegate's -= does.
        internal static void Remove(ref Handlers<T> field, EventHandler<T> handler)
        {
            while (true)
            {
                Handlers<T> old = Volatile.Read(ref field);
                if (old == null || handler == null) return;
                int i = Array.LastIndexOf(old.List, handler);
                if (i < 0) return;
                Handlers<T> next = null;
                if (old.List.Length > 1)
                {
                    var list = new EventHandler<T>[old.List.Length - 1];
                    Array.Copy(old.List, list, i);
                    Array.Copy(old.List, i + 1, list, i, list.Length - i);
                    next = new Handlers<T>(list);
                }
                if (Interlocked.CompareExchange(ref field, next, old) == old) return;
            }
        }
    }
}
