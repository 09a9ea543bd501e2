"""A child's output read line by line, for every Python test, benchmark and the demo.

LineCollector reads a pipe on a thread of its own and keeps every line with the time it
arrived, so that a test can ask for "the first line from here on that shows X" and measure how
long it took. read_line takes a single line off a pipe nobody else reads. Every wait here has a
limit, and a wait that runs out returns None rather than raising: the caller says what was
missing.
"""
import threading
import time


class Line:
    """One output line as it arrived: `arrived` (time.monotonic()) and `text` (newline kept)."""

    def __init__(self, arrived, text):
        self.arrived = arrived
        self.text = text


class LineCollector:
    """Every line of `stream` (bytes are read as UTF-8, a bad byte as U+FFFD), in order.

    `make(arrived, text)` builds the kept object (default: Line); a line for which it raises
    ValueError is kept as text in `bad` instead. Two ways to walk the lines: by index (count()
    before acting, then wait(..., start=that count)), or by the collector's own read position
    (next, wait_next and drain move it past what they return).
    """

    def __init__(self, stream, make=Line):
        self.bad = []
        self._lines = []
        self._ended = False
        self._position = 0
        self._make = make
        self._cond = threading.Condition()
        threading.Thread(target=self._read, args=(stream,), daemon=True).start()

    def _read(self, stream):
        try:
            for raw in stream:
                arrived = time.monotonic()
                text = raw.decode("utf-8", "replace") if isinstance(raw, bytes) else raw
                try:
                    line, bad = self._make(arrived, text), None
                except ValueError:
                    line, bad = None, text
                with self._cond:
                    if bad is None:
                        self._lines.append(line)
                    else:
                        self.bad.append(bad)
                    self._cond.notify_all()
        except (OSError, ValueError):
            pass  # the pipe was closed under the reader: that is its end
        with self._cond:
            self._ended = True
            self._cond.notify_all()

    @property
    def ended(self):
        """True once the stream has reached its end (the child closed it or ended)."""
        with self._cond:
            return self._ended

    def count(self):
        with self._cond:
            return len(self._lines)

    def lines_from(self, start=0):
        with self._cond:
            return list(self._lines[start:])

    def last(self):
        with self._cond:
            return self._lines[-1] if self._lines else None

    def wait(self, predicate, timeout, start=None):
        """The first line from index `start` on (default: the next line to arrive) for which
        `predicate(line)` holds, waiting at most `timeout` seconds; None if none came, or if the
        output ended first."""
        found = self._find(predicate, timeout, start)
        return found[1] if found else None

    def next(self, timeout):
        """The line after the read position, waiting at most `timeout` seconds; None if none."""
        return self.wait_next(lambda _: True, timeout)

    def wait_next(self, predicate, timeout):
        """Like wait() from the read position; the position moves past the line found."""
        with self._cond:
            start = self._position
        found = self._find(predicate, timeout, start)
        if found:
            with self._cond:
                self._position = found[0] + 1
            return found[1]
        return None

    def drain(self, seconds):
        """Every line after the read position that has arrived within `seconds` from now (or
        until the output ends); the read position moves past them."""
        deadline = time.monotonic() + seconds
        with self._cond:
            while not self._ended and (left := deadline - time.monotonic()) > 0:
                self._cond.wait(left)
            got = self._lines[self._position:]
            self._position = len(self._lines)
            return got

    def _find(self, predicate, timeout, start):
        deadline = time.monotonic() + timeout
        with self._cond:
            index = len(self._lines) if start is None else start
            while True:
                while index < len(self._lines):
                    if predicate(self._lines[index]):
                        return index, self._lines[index]
                    index += 1
                left = deadline - time.monotonic()
                if left <= 0 or self._ended:
                    return None
                self._cond.wait(left)


def read_line(stream, timeout):
    """One line from a child's pipe, or None after `timeout` seconds. For a pipe that nothing
    else reads: a line that comes after the timeout is lost to the next reader."""
    result = []
    reader = threading.Thread(target=lambda: result.append(stream.readline()), daemon=True)
    reader.start()
    reader.join(timeout)
    return result[0] if result else None


def read_answer(stream, timeout=60.0):
    """The next line of a child's pipe nobody else reads, without its line end: "" when none came
    within `timeout` seconds or the pipe ended; spaces at either end are dropped too. For a child
    that answers one line at a time."""
    line = read_line(stream, timeout)
    return line.strip() if line else ""
