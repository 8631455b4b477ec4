"""Stopping a running inversion: an interrupt, a termination request, a signal to the job.

Every case inverts the bundled example, which takes several iterations of about a second,
and stops it after iteration 1: the job must end, and every iteration it wrote must be whole.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest
from conftest import REPOSITORY

import varnel


@pytest.fixture
def example(tmp_path, library):
    if not hasattr(ctypes.CDLL(str(library)), "varnel_cancel"):
        pytest.skip("this build of libvarnel.so cannot cancel a job")
    shutil.copy(REPOSITORY / "examples" / "block.dat", tmp_path / "block.dat")
    (tmp_path / "out").mkdir()
    return tmp_path


def jobs_in(folder: Path) -> list[int]:
    """Child processes of this process that run in ``folder``."""
    pids = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            ppid = int((entry / "stat").read_text().rsplit(")", 1)[1].split()[1])
            if ppid == os.getpid() and Path(os.readlink(entry / "cwd")) == folder.resolve():
                pids.append(int(entry.name))
        except (OSError, ValueError, IndexError):
            pass  # ended meanwhile, or not ours to look at
    return pids


def iterations_on_disk(out: Path) -> dict[int, set[str]]:
    """Iteration number -> the kinds of file present for it."""
    found: dict[int, set[str]] = {}
    for path in out.iterdir():
        m = re.fullmatch(r"run(_1)?_(\d{3})\.(m2d|lr|dat)", path.name)
        if m:
            found.setdefault(int(m.group(2)), set()).add(m.group(3))
    return found


def assert_whole_iterations(out: Path):
    found = iterations_on_disk(out)
    assert 1 in found, found
    for k, kinds in found.items():
        assert kinds == ({"m2d", "dat"} if k == 0 else {"m2d", "dat", "lr"}), (k, kinds)
    return max(found)


def stop_after_iteration_1(how):
    def on_event(event):
        if event.stage == 2 and event.iteration == 1:
            if how == "raise":
                raise KeyboardInterrupt
            os.kill(os.getpid(), signal.SIGINT)  # as a Ctrl-C would
    return on_event


@pytest.mark.parametrize("backend", ["library", "cli"])
@pytest.mark.parametrize("how", ["raise", "sigint"])
def test_an_interrupt_cancels_the_job(example, backend, how):
    with pytest.raises(KeyboardInterrupt) as caught:
        varnel.invert("block.dat", "out/run", error=3, target=0.5, cwd=example, backend=backend,
                      progress=stop_after_iteration_1(how))
    # The job was asked to stop, and did so itself at a safe point.
    notes = getattr(caught.value, "__notes__", [])
    assert any("cancelled (status 6)" in note for note in notes), notes
    assert jobs_in(example) == []
    assert assert_whole_iterations(example / "out") < 8


@pytest.mark.parametrize("backend", ["library", "cli"])
def test_a_signal_to_the_job_gives_status_6(example, backend):
    """A job process stopped from outside (a batch system, kill) ends as cancelled."""
    signalled = []

    def on_event(event):
        if event.stage == 2 and event.iteration == 1:
            signalled.extend(jobs_in(example))
            for pid in signalled:
                os.kill(pid, signal.SIGTERM)

    with pytest.raises(varnel.VarnelError) as caught:
        varnel.invert("block.dat", "out/run", error=3, target=0.5, cwd=example, backend=backend,
                      progress=on_event)
    assert len(signalled) == 1
    assert caught.value.status == 6 and "cancelled" in caught.value.message
    assert jobs_in(example) == []
    assert_whole_iterations(example / "out")


SCRIPT = """
import sys
import varnel

def on_event(event):
    if event.stage == 2:
        print("iteration", event.iteration, flush=True)

varnel.invert("block.dat", "out/run", error=3, target=0.5, backend=sys.argv[1], progress=on_event)
print("finished", flush=True)
"""


@pytest.mark.parametrize("backend", ["library", "cli"])
@pytest.mark.parametrize("stop", ["sigterm", "ctrl-c"])
def test_stopping_a_python_program(example, backend, stop):
    """SIGTERM to a program, or Ctrl-C on its terminal (SIGINT to its whole process group):
    the program ends as asked, but only after its job stopped cleanly."""
    program = subprocess.Popen([sys.executable, "-c", textwrap.dedent(SCRIPT), backend],
                               cwd=example, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True, process_group=0)  # a group of its own, as in a shell
    try:
        assert program.stdout.readline().split() == ["iteration", "1"]
        if stop == "sigterm":
            program.send_signal(signal.SIGTERM)
        else:
            os.killpg(program.pid, signal.SIGINT)
        out, err = program.communicate(timeout=60)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    assert "finished" not in out
    if stop == "sigterm":
        assert program.returncode == -signal.SIGTERM, err
    else:
        # An uncaught KeyboardInterrupt ends Python by SIGINT, as the shell expects.
        assert program.returncode == -signal.SIGINT and "KeyboardInterrupt" in err
        assert "cancelled (status 6)" in err  # one interrupt: cancelled, not killed
    # The job process (a child of the program) ended with it, after a whole iteration.
    for entry in Path("/proc").iterdir():
        try:
            assert Path(os.readlink(entry / "cwd")) != example.resolve(), (entry, err)
        except OSError:
            pass
    assert assert_whole_iterations(example / "out") < 8
