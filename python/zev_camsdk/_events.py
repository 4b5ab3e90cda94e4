"""A camera's events on their way to the host: to its callback on the library's event thread, or
into a bounded queue read by `events()` (any thread) and `aevents()` (one asyncio reader, woken
through its loop)."""

from __future__ import annotations

import asyncio
import collections
import inspect
import logging
import threading
from typing import Any, AsyncIterator, Callable, Deque, Iterator, Optional, Tuple

log = logging.getLogger("zev_camsdk")


class EventQueue:
    """The events without a callback, at most size of them: the oldest goes when it is full."""

    def __init__(self, address: str, size: int) -> None:
        self.address = address
        self.size = size
        self.dropped = 0
        self._queue: Deque[Any] = collections.deque()
        self._cond = threading.Condition()  # guards _queue, _async_sink, _wake_pending, closed, _discard, dropped
        self._async_sink: Optional[Tuple[asyncio.AbstractEventLoop, asyncio.Event]] = None
        self._wake_pending = False
        self.closed = False  # the iterators end once the queue is empty
        self._discard = False  # the disconnect is done: later events are dropped

    def deliver(self, callback: Optional[Callable[[Any], object]], kind: str, event: Any) -> None:
        """To callback when there is one, else (or when it is a coroutine function) to the queue."""
        if callback is not None:
            try:
                result = callback(event)
            except Exception:
                log.exception("zev_camsdk: the on_%s callback of %s raised", kind, self.address)
                return
            if result is None or not inspect.isawaitable(result):
                return
            # A coroutine function: nothing would ever await what it made, and the event would be
            # lost. The event goes to the queue instead.
            close = getattr(result, "close", None)
            if close is not None:
                close()
            log.error(
                "zev_camsdk: the on_%s callback of %s is a coroutine function; callbacks run on the library's "
                "thread: the event goes to the queue instead (read it with aevents())",
                kind,
                self.address,
            )
        self.put(event)

    def put(self, event: Any) -> None:
        with self._cond:
            if self._discard:
                return
            if len(self._queue) >= self.size:
                self._queue.popleft()
                self._dropped_one()
            self._queue.append(event)
            self._cond.notify()
            self._wake_async()

    def end(self) -> None:
        """The iterators end (once the queue is empty); events still arrive until discard()."""
        with self._cond:
            self.closed = True
            self._cond.notify_all()
            self._wake_pending = False
            self._wake_async()

    def discard(self) -> None:
        with self._cond:
            self._discard = True

    def _wake_async(self) -> None:
        # Under _cond. One wake-up is in flight at a time: the reader drains the whole queue
        # before it waits again.
        sink = self._async_sink
        if sink is None or self._wake_pending:
            return
        try:
            sink[0].call_soon_threadsafe(sink[1].set)
            self._wake_pending = True
        except RuntimeError:  # its loop is closed
            self._async_sink = None

    def _dropped_one(self) -> None:
        self.dropped += 1
        if self.dropped in (1, 10, 100) or self.dropped % 1000 == 0:
            log.warning("zev_camsdk: %s: event queue full, %d events dropped", self.address, self.dropped)

    def events(self, timeout: Optional[float] = None) -> Iterator[Any]:
        while True:
            with self._cond:
                if not self._cond.wait_for(lambda: self._queue or self.closed, timeout):
                    return
                if not self._queue:
                    return
                event = self._queue.popleft()
            yield event

    async def aevents(self, timeout: Optional[float] = None) -> AsyncIterator[Any]:
        loop = asyncio.get_running_loop()
        wake = asyncio.Event()
        with self._cond:
            # A reader whose loop was closed under it (never finished) reads nothing any more.
            if self._async_sink is not None and not self._async_sink[0].is_closed():
                raise RuntimeError("another aevents() reads this camera's events")
            self._async_sink = (loop, wake)
            self._wake_pending = False
        try:
            while True:
                with self._cond:
                    if self._queue:
                        event = self._queue.popleft()
                    elif self.closed:
                        return
                    else:
                        event = None
                        wake.clear()
                        self._wake_pending = False
                if event is None:
                    try:
                        await asyncio.wait_for(wake.wait(), timeout)
                    except asyncio.TimeoutError:
                        return
                    continue
                yield event
        finally:
            with self._cond:
                if self._async_sink is not None and self._async_sink[1] is wake:
                    self._async_sink = None
