"""The machinery of the system-call fault sweep (test_fault_sweep.py): find a run's calls under strace,
pick the points to fail, and run a command with one call failed.

strace counts `when=N` per thread, so a point is (system call, N) and means "the Nth such call of each
thread". In a single-threaded run that is one exact call. In a run with threads of its own (workers, the
gRPC library's) the ordinals shift from one run to the next, so there only SIGKILL goes by ordinal (a kill
ends the process wherever it lands) and a failed call is counted on one file at a time (`-P`). Signal
injection needs plain ptrace (it is ignored under --seccomp-bpf), so no run here uses that option.
"""
import os
import re
import signal
import subprocess
from collections import defaultdict
from dataclasses import dataclass, field
from pathlib import Path

from conftest import BINARY

SYSCALLS = ("write", "rename", "fsync", "openat")
FAULTS = ("signal=KILL", "error=EIO", "error=ENOSPC")

# "1234 write(3</tmp/x>, ..." or "1234 write(3</tmp/x>, ... <unfinished ...>"; "<... write resumed>" lines
# finish a call already counted.
_CALL = re.compile(r"^(\d+) +(\w+)\((.*)$")


@dataclass(frozen=True)
class Point:
    syscall: str
    when: int
    paths: tuple = ()  # with paths, `when` counts only the calls on them (strace -P)

    def __str__(self):
        return f"{self.syscall}#{self.when}" + (f" on {self.paths[0]}" if self.paths else "")


@dataclass
class Calls:
    """Per thread, the calls of each traced system call in order, each with its argument text."""
    by_thread: dict = field(default_factory=lambda: defaultdict(lambda: defaultdict(list)))

    def plan(self, owned, per_syscall):
        """[(point, faults)], up to `per_syscall` points for each system call. An ordinal at which every
        thread that gets there makes a call that `owned(args)` accepts (on the run's own files, or its
        standard output and error) gets every fault; the rest get SIGKILL only: failing a wake-up write on an
        eventfd or a library's own open with EIO tells nothing about the program, but a kill can land
        anywhere. The choice depends on the trace alone."""
        chosen = []
        for syscall in SYSCALLS:
            verdicts = defaultdict(set)
            for calls in self.by_thread.values():
                for i, args in enumerate(calls[syscall], start=1):
                    verdicts[i].add(owned(args))
            # A neighbour must be the run's own too: a retried request or a line written in more pieces
            # shifts the ordinals of a later run by one, and the end of a run writes to its own wake-up pipe.
            own = sorted(n for n in verdicts if all(verdicts.get(m, {True}) == {True} for m in (n - 1, n, n + 1)))
            other = sorted(set(verdicts) - set(own))
            picked = spread(own, per_syscall - min(2, len(other)))
            killed = set(spread(other, per_syscall - len(picked)))
            # The end of a run, where it puts its state files away, is killed at its last calls always.
            killed |= set(sorted(verdicts)[-2:]) - set(picked)
            chosen += [(Point(syscall, n), FAULTS) for n in picked]
            chosen += [(Point(syscall, n), FAULTS[:1]) for n in sorted(killed)]
        return chosen

    def plan_by_file(self, owned, cwd, per_syscall):
        """[(point, faults)] for a run with threads of its own, whose ordinals shift from one run to the next:
        SIGKILL at ordinals as in plan(), and the failed calls counted on one file each (strace -P), so no
        thread's internal wake-up write is ever the one that fails. Files with a random name (a temporary
        file) cannot be named in advance; the same code is swept in the single-threaded targets."""
        chosen = [(p, f) for p, f in self.plan(lambda args: False, per_syscall)]
        # The files the run writes come first; the ones it only reads get what is left.
        written = {file_of(args, cwd) for calls in self.by_thread.values() for syscall in SYSCALLS[:3]
                   for args in calls[syscall]}
        for syscall in SYSCALLS:
            per_file = defaultdict(lambda: defaultdict(int))  # file -> thread -> calls
            for thread, calls in self.by_thread.items():
                for args in calls[syscall]:
                    path = file_of(args, cwd)
                    if path and owned(args) and ".tmp-" not in path and "/.certs-" not in path:
                        per_file[path][thread] += 1
            budget = per_syscall
            for path, threads in sorted(per_file.items(), key=lambda item: (item[0] not in written, item[0])):
                names = (path, os.path.relpath(path, cwd)) if path.startswith(str(cwd) + "/") else (path,)
                for n in spread(list(range(1, max(threads.values()) + 1)), min(2, budget)):
                    chosen.append((Point(syscall, n, names), FAULTS[1:]))
                    budget -= 1
        return chosen


def file_of(args, cwd):
    """The file a traced call works on, as an absolute path: a descriptor's file, openat's path, or
    rename's destination; None for pipes, sockets and the like."""
    if args.startswith("AT_FDCWD"):
        path = args.split(">, ", 1)[-1].split('", ', 1)[0].strip('"')
    elif args[:1].isdigit():
        path = args.split("<", 1)[-1].split(">", 1)[0] if "<" in args.split(",", 1)[0] else ""
    elif args.startswith('"'):
        path = args.split('", "', 1)[-1].split('"', 1)[0]
    else:
        return None
    if not path or ":" in path:
        return None
    return os.path.normpath(os.path.join(str(cwd), path))


def spread(values, count):
    """`count` of `values`, evenly spaced, the first and the last among them."""
    if count <= 0 or not values:
        return []
    if len(values) <= count:
        return list(values)
    if count == 1:
        return [values[0]]
    return [values[round(i * (len(values) - 1) / (count - 1))] for i in range(count)]


def parse_trace(text):
    calls = Calls()
    for line in text.splitlines():
        m = _CALL.match(line)
        if m and m.group(2) in SYSCALLS:
            calls.by_thread[m.group(1)][m.group(2)].append(m.group(3))
    return calls


@dataclass
class Outcome:
    returncode: int
    stdout: bytes
    stderr: bytes
    fired: bool  # the fault was injected (the point was reached)


def owned_by(root):
    """Whether a traced call works on something of the run's own: a file under `root` (its home and working
    folder), a path relative to its working folder, or its standard output or error."""
    root = str(root)

    def owned(args):
        if args.startswith(("1<", "2<")):
            return True
        if args.startswith("AT_FDCWD"):  # openat: the path, whatever the folder
            path = args.split(">, ", 1)[-1].split('", ', 1)[0]
            return root in path or not path.startswith('"/')
        if args[:1].isdigit():  # a descriptor: the file it stands for, not the bytes written to it
            return root in args.split(">", 1)[0]
        return root in args  # rename: both paths

    return owned


def run_traced(args, cwd, env, trace_file, timeout=60):
    """Runs the program under strace, recording the calls of SYSCALLS with their file names."""
    argv = ["strace", "-f", "-qq", "-y", "-o", str(trace_file), "-e", "trace=" + ",".join(SYSCALLS),
            str(BINARY), *map(str, args)]
    r = subprocess.run(argv, cwd=str(cwd), env=env, capture_output=True, timeout=timeout)
    return r, parse_trace(Path(trace_file).read_text(errors="replace"))


def run_faulted(args, cwd, env, point, fault, trace_file, timeout=60):
    """Runs the program with `fault` injected at `point`; only that system call is traced. A run that has
    not ended after `timeout` seconds is killed with strace and reported as hung (returncode None)."""
    paths = [a for p in point.paths for a in ("-P", str(p))]
    argv = ["strace", "-f", "-qq", "-o", str(trace_file), *paths, "-e", "trace=" + point.syscall,
            "-e", f"inject={point.syscall}:{fault}:when={point.when}", str(BINARY), *map(str, args)]
    # A session of its own, so that a hung run and strace with it can be ended together.
    proc = subprocess.Popen(argv, cwd=str(cwd), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True)
    try:
        stdout, stderr = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        stdout, stderr = proc.communicate()
        return Outcome(None, stdout, stderr, True)
    trace = Path(trace_file).read_text(errors="replace")
    # strace ends with the signal that ended the program; an injected error is marked in the trace.
    fired = proc.returncode == -9 if fault == "signal=KILL" else "(INJECTED)" in trace
    return Outcome(proc.returncode, stdout, stderr, fired)
