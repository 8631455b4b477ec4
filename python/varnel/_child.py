"""Runs one job through libvarnel.so in a process of its own.

The library runs one job per process, so the package starts this script as a
child for every job. It uses the standard library only, so that it starts
fast. Usage: python3 _child.py LIBRARY MODE EVENT_FD, with the key/value pairs
as a JSON list on standard input. The library's log goes to this process's
standard output; progress events and the outcome are JSON lines on EVENT_FD.

SIGINT and SIGTERM cancel the job: the library stops at its next safe point,
with no iteration half-written, and the outcome has status 6. A second such
signal ends the process at once. While varnel_run runs, no Python signal
handler would get to run, so both signals are blocked in every thread (the
library's worker threads inherit the mask) and a watcher thread waits for them
with sigwait and calls varnel_cancel, which is safe from any thread.
"""

import ctypes
import json
import os
import signal
import sys
import threading

FIELD_SIZE = 256
STOP_SIGNALS = {signal.SIGINT, signal.SIGTERM}
CANCELLED = 6


def watch_stop_signals(cancel, requested: threading.Event):
    def watch():
        while True:
            signum = signal.sigwait(STOP_SIGNALS)
            if requested.is_set():
                os._exit(128 + signum)  # asked twice: end at once
            requested.set()
            cancel()

    threading.Thread(target=watch, name="varnel-stop-signals", daemon=True).start()


def main() -> int:
    library, mode, event_fd = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    # Before the library loads: its thread pools start with it and keep the mask.
    signal.pthread_sigmask(signal.SIG_BLOCK, STOP_SIGNALS)
    lib = ctypes.CDLL(library)
    requested = threading.Event()
    cancel = getattr(lib, "varnel_cancel", None)
    if cancel is not None:
        cancel.restype, cancel.argtypes = None, []
        watch_stop_signals(cancel, requested)
    else:  # a library that cannot cancel: the signals end the process as they used to
        signal.pthread_sigmask(signal.SIG_UNBLOCK, STOP_SIGNALS)

    pairs = json.load(sys.stdin)
    events = os.fdopen(event_fd, "w", buffering=1)

    def send(record):
        try:
            events.write(json.dumps(record) + "\n")
            events.flush()
        except OSError:  # the parent is gone: nobody waits for the rest of the job
            if cancel is not None:
                requested.set()
                cancel()

    lib.varnel_run.restype = ctypes.c_int32
    lib.varnel_last_error.restype = ctypes.c_char_p
    callback_type = ctypes.CFUNCTYPE(None, ctypes.c_int32, ctypes.c_int32, ctypes.c_double)
    lib.varnel_run.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.c_char_p, callback_type,
                               ctypes.POINTER(ctypes.c_int32)]

    fields = [text.encode() for pair in pairs for text in pair]
    block = ctypes.create_string_buffer(FIELD_SIZE * len(fields))
    for k, field in enumerate(fields):
        ctypes.memmove(ctypes.byref(block, k * FIELD_SIZE), field, len(field))

    @callback_type
    def on_progress(stage, iteration, rms):
        if stage == 0 and requested.is_set():
            # Older libraries forget a request made before the job started; repeat it.
            cancel()
        send({"stage": stage, "iteration": iteration, "rms": rms})

    if requested.is_set():  # cancelled before the job started
        send({"status": CANCELLED, "final_iteration": -1,
              "error": "cancelled before the job started"})
        return 0
    final = ctypes.c_int32(-1)
    status = lib.varnel_run(mode, len(fields), block, on_progress, ctypes.byref(final))
    sys.stdout.flush()
    message = lib.varnel_last_error() or b""
    send({"status": status, "final_iteration": final.value,
          "error": message.decode(errors="replace")})
    return 0


if __name__ == "__main__":
    sys.exit(main())
