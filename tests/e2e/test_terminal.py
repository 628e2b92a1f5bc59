"""Standard error at a real terminal (tmux): the folder progress block fits the window and is redrawn a few
times a second; and NO_COLOR, which takes every escape sequence out of standard error anywhere."""
import re
import shlex
import subprocess
import time
import uuid

import grpc
import pytest
from fakes.grpc_fake import embed_response

from conftest import BINARY

FILES = 300


def tmux(socket, *args):
    return subprocess.run(["tmux", "-u", "-L", socket, *args], capture_output=True, text=True, timeout=20)


@pytest.fixture
def tmux_socket():
    socket = "tamlo-" + uuid.uuid4().hex[:12]
    yield socket
    tmux(socket, "kill-server")


def corpus(root, files):
    docs = root / "docs"
    docs.mkdir()
    for i in range(files):
        (docs / f"note-{i:03d}-with-a-rather-long-name.txt").write_text(f"note number {i}\n" * 3)


def start_run(cli, fake_grpc, socket, columns, raw, *extra):
    """Starts `embed --dir docs` in a detached tmux window; every byte it writes is copied to `raw`."""
    command = " ".join(shlex.quote(a) for a in [
        str(BINARY), "embed", "--target", fake_grpc.address, "--dir", str(cli.cwd / "docs"),
        "--output", str(cli.cwd / "out.jsonl"), *extra])
    script = f"cd {shlex.quote(str(cli.cwd))} && {command}; echo EXIT=$?; sleep 60"
    env = [a for k in ("HOME", "APPLIANCE_KEY_FILE") for a in ("-e", f"{k}={cli.env[k]}")]
    started = tmux(socket, "-f", "/dev/null", "new-session", "-d", "-x", str(columns), "-y", "50",
                   "-e", "LANG=C.UTF-8", "-e", "TAMLO_API_KEY=k-1", *env, "sh", "-c", f"sleep 0.5; {script}")
    assert started.returncode == 0, started.stderr
    # Every byte the program writes to the terminal, to count the redraws.
    assert tmux(socket, "pipe-pane", "-o", f"cat >> {shlex.quote(str(raw))}").returncode == 0


def screen_of(socket):
    return tmux(socket, "capture-pane", "-p", "-S", "-").stdout


def wait_for_exit(socket):
    deadline = time.monotonic() + 60
    screen = ""
    while time.monotonic() < deadline:
        screen = screen_of(socket)
        if "EXIT=" in screen:
            break
        time.sleep(0.2)
    return screen


@pytest.mark.parametrize("columns", [40, 120])
def test_a_run_at_a_terminal_leaves_one_progress_block(cli, fake_grpc, tmux_socket, tmp_path, columns):
    fake_grpc.answer_with(lambda req: embed_response([[0.25, 0.5]], dim=2, tokens=7))
    corpus(cli.cwd, FILES)
    raw = tmp_path / "stderr.bytes"
    start_run(cli, fake_grpc, tmux_socket, columns, raw)
    screen = wait_for_exit(tmux_socket)
    assert "EXIT=0" in screen, screen

    rows = screen.splitlines()
    assert sum("⚡ tamlo embed" in row for row in rows) == 1, screen
    assert sum("┃" in row for row in rows) == 1, screen
    assert sum("last:" in row for row in rows) == 1, screen
    # The final state is on the screen, cut to the window at 40 columns and whole at 120.
    assert any(row.startswith("Done: ") for row in rows), screen
    if columns == 120:
        assert f"{FILES}/{FILES} files" in screen and "100.0%" in screen
    else:
        block = next(row for row in rows if "⚡ tamlo embed" in row)
        assert block.startswith("⚡ tamlo embed turbo ") and len(block) < columns
    assert len((cli.cwd / "out.jsonl").read_text().splitlines()) == FILES

    # About ten redraws a second at most: the program's own closing line says how long the loop took.
    stream = raw.read_bytes()
    seconds = _duration_seconds(re.search(rb"Done: \d+ files, \d+ tokens, (\S+) ", stream).group(1).decode())
    redraws = stream.count("⚡ tamlo embed".encode())
    assert 1 <= redraws <= 10 * seconds + 3, (redraws, seconds)


def test_a_narrowed_window_gets_blocks_cut_to_its_new_width(cli, fake_grpc, tmux_socket, tmp_path):
    def slowly(req):
        time.sleep(0.02)
        return embed_response([[0.25, 0.5]], dim=2, tokens=7)
    fake_grpc.answer_with(slowly)
    corpus(cli.cwd, 120)
    start_run(cli, fake_grpc, tmux_socket, 120, tmp_path / "stderr.bytes", "--jobs", "1")
    deadline = time.monotonic() + 30
    while "⚡ tamlo embed" not in screen_of(tmux_socket) and time.monotonic() < deadline:
        time.sleep(0.05)
    assert tmux(tmux_socket, "resize-window", "-x", "40").returncode == 0
    screen = wait_for_exit(tmux_socket)
    assert "EXIT=0" in screen and "120/120" not in screen, screen
    rows = screen.splitlines()
    # The last block was cut to 40 columns: its heading takes one row, the bar line follows at once.
    last = max(i for i, row in enumerate(rows) if row.startswith("⚡ tamlo embed"))
    assert rows[last + 1].startswith("  ┃") and rows[last + 2].startswith("  last: "), screen


def _duration_seconds(text):
    total = 0.0
    for value, unit in re.findall(r"([\d.]+)(ms|h|m|s)", text):
        total += float(value) * {"ms": 0.001, "s": 1, "m": 60, "h": 3600}[unit]
    return total


def test_not_at_a_terminal_every_draw_is_written(cli, fake_grpc):
    fake_grpc.answer_with(lambda req: embed_response([[0.25, 0.5]], dim=2, tokens=7))
    docs = cli.cwd / "docs"
    docs.mkdir()
    for i in range(30):
        (docs / f"{i:02d}.txt").write_text("x")
    r = cli.run("embed", "--target", fake_grpc.address, "--dir", "docs", env={"TAMLO_API_KEY": "k-1"})
    assert r.returncode == 0, r.stderr
    assert r.stderr.count("⚡ tamlo embed".encode()) == 30 and r.stderr.count(b"\033[3A") == 29


@pytest.mark.parametrize("extra,failing,status", [
    ([], False, 0),
    ([], True, 1),
    (["--max-tokens", "1"], False, 0),
])
def test_no_color_drops_every_escape(cli, fake_grpc, extra, failing, status):
    if failing:
        fake_grpc.respond(code=grpc.StatusCode.UNAVAILABLE, details="down for maintenance")
    else:
        fake_grpc.answer_with(lambda req: embed_response([[0.25]], dim=1, tokens=3))
    docs = cli.cwd / "docs"
    docs.mkdir()
    for i in range(3):
        (docs / f"{i}.txt").write_text("text")
    args = ["embed", "--dir", "docs", "--jobs", "1", "--target", fake_grpc.address, *extra]
    key = {"TAMLO_API_KEY": "k-1"}
    plain = cli.run(*args, env=dict(key, NO_COLOR="1"))
    styled = cli.run(*args, env=dict(key, NO_COLOR=""))
    unset = cli.run(*args, env=dict(key, NO_COLOR=None))
    assert plain.returncode == styled.returncode == unset.returncode == status
    assert b"\033" in unset.stderr and b"\033" not in plain.stderr
    # Empty counts as unset; set, the text is the same less its escapes.
    masked = [re.sub(rb"[\d.]+(ms|s)\b|\d+ tok/s", b"N", s) for s in (styled.stderr, unset.stderr, plain.stderr)]
    assert masked[0] == masked[1]
    assert masked[2] == re.sub(rb"\033\[[0-9;]*[A-Za-z]", b"", masked[1])
