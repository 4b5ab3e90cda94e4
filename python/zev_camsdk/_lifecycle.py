"""The handle's lifetime: the registry the library's callbacks find their Camera in, the count of
calls in flight on a handle, the connect that a Ctrl-C must not lose, and the exit hook that
closes what is still open before the library finishes. Also the cases a host program runs into
without meaning to: fork, signal handlers, callbacks that close cameras."""

from __future__ import annotations

import itertools
import threading
from threading import get_ident
import weakref
from ctypes import byref, c_int
from typing import TYPE_CHECKING, Any, Callable, Dict, List, Optional, Set, Tuple

from . import _native as N
from .errors import ZEV_ERR_HANDLE, ZEV_ERR_NOT_CONNECTED, NotConnected, error_for

if TYPE_CHECKING:
    from .camera import Camera

MAIN_THREAD = threading.main_thread().ident
FORKED = (
    "this process was made by fork after the library started: its threads and connections stay in the "
    "parent (start the child with multiprocessing's 'spawn' or 'forkserver', or exec it)"
)

# The C callbacks are module-level objects that never die; the user-data pointer carries a key
# that is looked up here. A Camera that was closed or collected is simply not found, so a late
# report can never call into freed memory or a dead Python object.

registry_lock = threading.Lock()  # guards registry's writers (lookup reads without it)
registry: Dict[int, "weakref.ReferenceType[Camera]"] = {}
keys = itertools.count(1)

open_cores: Set["Core"] = set()  # disconnected at exit, before ZEV_CAMSDK_Fini
open_lock = threading.Lock()  # guards open_cores and handoffs
handoffs: List[Callable[[], object]] = []  # waits for disconnects (and connects) handed to threads of their own


def lookup(user: Optional[int]) -> Optional["Camera"]:
    # Without the lock: a dict's get is atomic, and every report of every camera comes here.
    ref = registry.get(user or 0)
    return ref() if ref is not None else None


# ---- The handle and the calls in flight on it ------------------------------------------------


class Core:
    """The C handle. Calls count themselves in and out, so that closing waits for every call in
    flight before the handle is freed."""

    def __init__(self, handle: int, key: int, address: str) -> None:
        self.handle: Optional[int] = handle
        self.key = key
        self.address = address
        self.busy = 0
        self.main_busy = 0  # those of the main thread, where signal handlers run
        self.lock = threading.Lock()  # guards handle, busy and main_busy
        self.cond = threading.Condition(self.lock)  # a disconnect waits on it for the calls in flight
        self.event_threads: Set[int] = set()  # threads that ran this camera's callbacks
        # Set once the disconnect is done: a close that finds it under way on another thread waits.
        self.released = threading.Event()
        self.disconnecting: Optional[int] = None  # the thread that runs the disconnect

    def call(self, operation: str, *args: Any) -> None:
        """Calls ZEV_CAMSDK_<operation>(handle, *args), counted in flight; raises for a failure.
        Every call of a camera passes here: plain locks (their with-statements run in C) and no
        further Python call on the way unless something failed."""
        main = get_ident() == MAIN_THREAD
        lock = self.lock
        with lock:
            handle = self.handle
            if handle is None:
                raise NotConnected(ZEV_ERR_HANDLE, operation, "the camera has been closed")
            self.busy += 1
            self.main_busy += main
        try:
            if N.in_forked_child:
                raise NotConnected(ZEV_ERR_NOT_CONNECTED, operation, FORKED)
            code = N.functions[operation](handle, *args)
        finally:
            with lock:
                self.busy -= 1
                self.main_busy -= main
                if self.handle is None:
                    self.cond.notify_all()  # a disconnect waits
        if code:
            raise error_for(code, operation)

    def release(self, collected: bool = False) -> None:
        """Frees the handle once the calls in flight have returned. collected: the Camera was
        garbage-collected, perhaps in the middle of a call on this very thread (through its
        screen), which must not wait for itself."""
        with self.cond:
            handle, self.handle = self.handle, None
            in_flight = self.busy > 0
        if handle is None:
            # Closed already, or being closed by another thread: wait for it, unless this is that
            # thread (a signal handler) or one the disconnect waits for (a callback, or a signal
            # handler on the main thread that interrupted a call of this camera).
            me = get_ident()
            waited_for = me in self.event_threads or (me == MAIN_THREAD and self.main_busy > 0)
            if me != self.disconnecting and not waited_for:
                self.released.wait()
            return
        with registry_lock:
            registry.pop(self.key, None)
        with open_lock:
            open_cores.discard(self)
        if N.forked_child():
            self.released.set()
            return  # the parent's connection: the parent disconnects it
        own_thread = get_ident() in self.event_threads
        if own_thread or (collected and in_flight):
            # On this camera's own event thread (a callback closed it, or the garbage collector
            # ran there) the disconnect would wait for that very thread: it runs on another one.
            # (Callbacks of two cameras that close each other's are the library's to untangle.)
            self._hand_off(handle)
        else:
            self._disconnect(handle)

    def _disconnect(self, handle: int) -> None:
        # Not the calls of this very thread: a signal handler (they run on the main thread) that
        # closes the camera interrupted them between the library's return and the count going
        # down, and they wait for it.
        self.disconnecting = get_ident()
        own = self.disconnecting == MAIN_THREAD
        try:
            with self.cond:
                while self.busy > (self.main_busy if own else 0):
                    self.cond.wait()
        except BaseException:
            # Interrupted (Ctrl-C) while calls were in flight: the handle is already forgotten,
            # so the disconnect completes on another thread.
            self._hand_off(handle)
            raise
        try:
            N.library().ZEV_CAMSDK_DisConnect(handle)
        finally:
            self.released.set()

    def _hand_off(self, handle: int) -> None:
        """Disconnects on a thread of its own (joined at exit, before the library finishes)."""
        t = threading.Thread(target=self._disconnect, args=(handle,), daemon=True)
        with open_lock:
            handoffs.append(t.join)
        t.start()


class Connecting:
    """One connect: its result once the library returned it, until a Camera holds the handle.
    From the main thread the connect runs on a thread of its own: a KeyboardInterrupt (Ctrl-C
    while the login is under way, or a signal that another thread took) is raised as the call
    returns, or as soon after as the main thread runs Python, and lost the handle with the
    connection, which stayed logged in. A connect given up disconnects what it gets, now or when
    it returns; the exit waits for it."""

    def __init__(self) -> None:
        self.lock = threading.Lock()  # guards result and abandoned
        self.result: Optional[Tuple[Optional[int], int]] = None
        self.abandoned = False
        self.done = threading.Event()  # waited for instead of a join: an interrupted join forgets the thread

    def run(self, lib: Any, *args: Any) -> Tuple[Optional[int], int]:
        """ZEV_CAMSDK_Connect: the handle (None on failure) and the result code."""
        if threading.current_thread() is not threading.main_thread():
            self._call(lib, args)
        else:
            t = threading.Thread(target=self._call, args=(lib, args), name="zev_camsdk connect", daemon=True)
            try:
                t.start()
            except RuntimeError:  # no new thread at interpreter shutdown
                self._call(lib, args)
            self.done.wait()
        return self.result or (None, ZEV_ERR_NOT_CONNECTED)

    def _call(self, lib: Any, args: Any) -> None:
        try:
            ret = c_int(0)
            handle = lib.ZEV_CAMSDK_Connect(*args, byref(ret))
            with self.lock:
                if not self.abandoned:
                    self.result = (handle, ret.value)
                    return
            if handle:
                lib.ZEV_CAMSDK_DisConnect(handle)
        finally:
            self.done.set()

    def give_up(self, lib: Any) -> None:
        """The Camera will not hold the handle: disconnected now, or when the connect returns."""
        with self.lock:
            self.abandoned = True
            result, self.result = self.result, None
        if result is not None and result[0]:
            lib.ZEV_CAMSDK_DisConnect(result[0])
        elif not self.done.is_set():
            with open_lock:
                handoffs.append(self.done.wait)  # the library never finishes under a connect


# The exit hook refuses new connects and waits for those in flight (at most their login's
# time-out): the library must not finish under a connect, and what it makes is closed with the rest.
connects = threading.Condition()  # guards exit_state
exit_state = {"exiting": False, "connecting": 0}


def _close_all_at_exit() -> None:
    with connects:
        exit_state["exiting"] = True
        connects.wait_for(lambda: exit_state["connecting"] == 0)
    with open_lock:
        cores = list(open_cores)
    # Every iterator ends before the first disconnect: a callback waiting in one, of its own
    # camera or another's, would hold that disconnect for ever.
    for core in cores:
        cam = lookup(core.key)
        if cam is not None:
            cam._end_iterators()
        cam = None
    for core in cores:
        core.release()
    with open_lock:
        waits = list(handoffs)
    for wait in waits:
        wait()


N.on_shutdown(_close_all_at_exit)
