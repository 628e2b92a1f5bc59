"""A sweep of system-call faults over the commands that leave lasting state behind. Each target runs once
under strace to find its writes, renames, fsyncs and openats; then, for a sample of them, once with the
process killed there (SIGKILL) or the call failed (EIO, ENOSPC), and once more as the user would next
(`--resume`, or the same command again). After each case:

- a run that failed neither exits 0 nor prints its success line, and a run that exits 0 did the whole job;
- every file the next run reads parses (the configuration, the progress file), and the certificate files
  are the earlier set or the new one, whole;
- once the next run is done, nothing is lost and nothing is recorded twice, and no staged private key
  and no temporary file of a killed save remains.

The figures (points, faults that fired, cases whose invariants held) are printed at the end of the session.
"""
import json
import os
import re
import shutil
import tomllib
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest
from cryptography import x509
from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric import ed25519

from conftest import Cli, record_summary
from fakes.cert_issuer import FakeIssuer
from fakes.http_fake import FakeHttp
from fault_sweep import owned_by, run_faulted, run_traced
from test_faults import by_length, echo, sent_names

CERT_NAMES = ("client.key", "client.crt", "istrel-ca.crt")
BATCH = "/v1/wield/c/batch"
PROGRESS = {"embed": ".tamlo-embed-progress.json", "ingest": ".tamlo-answers-progress.json"}
DOCS = 6
# Per system call, at most this many points. The certificate and configuration writers make few calls,
# and every one of their own is tried; the long-running modes repeat the same few calls per item.
POINTS_PER_SYSCALL = {"few": 12, "per item": 6}
WORKERS = max(2, os.cpu_count() or 2)
FIGURES = []  # per target: points, cases, faults injected, cases whose invariants held


@dataclass
class Case:
    cli: Cli
    root: Path
    args: list


def copy_into(template, cli):
    for part in ("home", "work"):
        shutil.copytree(template / part, getattr(cli, "home" if part == "home" else "cwd"), symlinks=True,
                        dirs_exist_ok=True)


def leftovers(case):
    """The run's own files in the working folder once a job is complete: the progress file and whatever
    lives beside it must be gone."""
    return sorted(p.name for p in case.cli.cwd.iterdir() if p.name.startswith(".tamlo-"))


def temporaries(folder):
    """Temporary files of a killed save, which the next run that writes the same file must have removed:
    they may hold a key, and nothing else ever would."""
    return sorted(p.name for p in folder.iterdir() if ".tmp-" in p.name)


# ---- the targets --------------------------------------------------------------------------------------------


class ConfigSet:
    name = "config set"
    threaded = False
    calls = "few"
    old = '[default]\n  target = "control"\n  model = "pro"\n\n[auth]\n  cert = ""\n  key = ""\n  ca = ""\n' \
          '  api_key = "k-1"\n'

    def __init__(self, services):
        self.new = None

    def template(self, cli):
        cli.config_file.parent.mkdir(mode=0o700)
        cli.config_file.write_text(self.old)
        cli.config_file.chmod(0o600)

    def args(self, case_root):
        return ["config", "set", "default.target", "edge"]

    def learn(self, probe):
        self.new = probe.cli.config_file.read_text()
        assert self.new != self.old and 'target = "edge"' in self.new

    def succeeded(self, outcome):
        return b"default.target = edge" in outcome.stdout

    def check_after(self, case, outcome, claimed):
        text = case.cli.config_file.read_text()
        tomllib.loads(text)
        assert text in (self.old, self.new), text
        if claimed:
            assert text == self.new

    def finish(self, case, outcome, claimed):
        r = case.cli.run(*case.args)
        assert r.returncode == 0, r.stderr
        assert case.cli.config_file.read_text() == self.new
        assert temporaries(case.cli.config_file.parent) == []


def key_matches(key_pem, cert_pem):
    key = serialization.load_pem_private_key(key_pem, None)
    cert = x509.load_pem_x509_certificate(cert_pem)
    raw = (serialization.Encoding.Raw, serialization.PublicFormat.Raw)
    return key.public_key().public_bytes(*raw) == cert.public_key().public_bytes(*raw)


class AuthInit:
    """Replaces a set that expires in three days: the files an earlier version wrote, or a set in place."""

    def __init__(self, services, layout):
        self.issuer = services.issuer
        self.issuer_url = services.issuer_url
        self.layout = layout
        self.name = f"auth init ({layout})"
        self.threaded = False
        self.calls = "few"
        self.old = None

    def template(self, cli):
        folder = cli.home / ".tamlo"
        if self.layout == "set in place":
            earlier = FakeHttp()
            try:
                FakeIssuer(earlier).overrides = {"not_after": datetime.now(timezone.utc) + timedelta(days=3)}
                r = cli.run("auth", "init", "--control-url", earlier.url, "--api-key", "k-1", "--quiet")
                assert r.returncode == 0, r.stdout
            finally:
                earlier.close()
        else:
            from fakes.cert_issuer import certs
            ca = certs.CertificateAuthority("earlier issuer")
            key = ed25519.Ed25519PrivateKey.generate()
            cert = ca.issue(key.public_key(), "earlier", not_after=datetime.now(timezone.utc) + timedelta(days=3))
            folder.mkdir(mode=0o700)
            for name, data, mode in (
                    ("client.key", key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                                     serialization.NoEncryption()), 0o600),
                    ("client.crt", certs.pem_text(cert).encode(), 0o644),
                    ("istrel-ca.crt", ca.ca_pem.encode(), 0o644)):
                (folder / name).write_bytes(data)
                (folder / name).chmod(mode)
        self.old = self.stored(folder)

    def args(self, case_root):
        return ["auth", "init", "--control-url", self.issuer_url, "--api-key", "k-1", "--quiet"]

    def learn(self, probe):
        self.check_whole(probe.cli, expect_new=True)

    def succeeded(self, outcome):
        return b'"stored"' in outcome.stdout or b'"exists"' in outcome.stdout

    @staticmethod
    def stored(folder):
        return tuple((folder / n).read_bytes() if (folder / n).exists() else None for n in CERT_NAMES)

    def check_whole(self, cli, expect_new=False):
        folder = cli.home / ".tamlo"
        key, cert, ca = files = self.stored(folder)
        assert os.stat(folder / "client.key").st_mode & 0o777 == 0o600
        if files == self.old and not expect_new:
            return
        issued = {i.response["cert_pem"].encode() for i in self.issuer.issued}
        assert cert in issued, "the certificate is neither the earlier one nor one issued now"
        assert ca == self.issuer.ca.ca_pem.encode(), "the CA file is not the new certificate's"
        assert key_matches(key, cert), "the key is not the new certificate's"

    def check_after(self, case, outcome, claimed):
        self.check_whole(case.cli, expect_new=claimed)
        # A reader that names the files by their usual paths finds the certificate of the set.
        status = json.loads(case.cli.run("auth", "status", "--quiet").stdout)
        cert = x509.load_pem_x509_certificate((case.cli.home / ".tamlo" / "client.crt").read_bytes())
        assert (status["has_cert"], status["serial"]) == (True, format(cert.serial_number, "x"))

    def finish(self, case, outcome, claimed):
        r = case.cli.run(*case.args)
        assert r.returncode == 0, r.stdout
        self.check_whole(case.cli, expect_new=True)
        folder = case.cli.home / ".tamlo"
        keys = {os.path.realpath(os.path.join(d, f)) for d, _, fs in os.walk(folder) for f in fs
                if b"PRIVATE KEY" in Path(d, f).read_bytes()}
        assert keys == {os.path.realpath(folder / "client.key")}, f"staged keys left: {sorted(keys)}"
        # Nothing hidden is left but the folder the stored files live in.
        in_use = os.path.dirname(os.path.realpath(folder / "client.key"))
        hidden = [p.name for p in folder.iterdir() if p.name.startswith(".") and os.path.realpath(p) != in_use]
        assert hidden == [], f"left in {folder}: {sorted(hidden)}"


class BulkIngest:
    def __init__(self, services, jobs):
        self.http, _ = services
        self.jobs = jobs
        self.name = f"bulk ingest --jobs {jobs}"
        self.threaded = jobs > 1
        self.calls = "per item"

    def template(self, cli):
        for i in range(DOCS):
            (cli.cwd / "docs").mkdir(exist_ok=True)
            (cli.cwd / "docs" / f"d{i}.txt").write_text(f"document {i}\n")

    def args(self, case_root):
        return ["answers", "c", "--ingest-dir", case_root / "work" / "docs", "--target", self.http.url,
                "--jobs", self.jobs]

    def learn(self, probe):
        assert sorted(self.posted(probe)) == self.documents(probe)

    def documents(self, case):
        return sorted(str(case.root / "work" / "docs" / f"d{i}.txt") for i in range(DOCS))

    def posted(self, case):
        prefix = str(case.root) + "/"
        return [n for n in sent_names(self.http) if n.startswith(prefix)]

    def succeeded(self, outcome):
        return b"Done:" in outcome.stderr

    def check_after(self, case, outcome, claimed):
        progress = case.cli.cwd / PROGRESS["ingest"]
        if progress.exists():
            assert isinstance(json.loads(progress.read_text())["completed"], dict)
        elif claimed:
            assert sorted(set(self.posted(case))) == self.documents(case), "a document was never posted"

    def finish(self, case, outcome, claimed):
        if claimed and not (case.cli.cwd / PROGRESS["ingest"]).exists():
            assert temporaries(case.cli.cwd) == []
            return  # the job is done: nothing to resume
        r = case.cli.run(*case.args, "--resume", env={"TAMLO_API_KEY": "k"})
        assert r.returncode == 0, r.stderr
        posted = self.posted(case)
        assert sorted(set(posted)) == self.documents(case), "a document was never posted"
        again = len(posted) - DOCS
        assert again <= self.jobs, f"{again} documents posted twice, more than the {self.jobs} in flight"
        assert (leftovers(case), temporaries(case.cli.cwd)) == ([], [])


class EmbedDir:
    def __init__(self, services, jobs):
        _, self.grpc = services
        self.jobs = jobs
        self.name = f"embed --dir --jobs {jobs}"
        self.threaded = True  # the gRPC library's threads write to their own wake-up descriptors
        self.calls = "per item"

    def template(self, cli):
        (cli.cwd / "corpus").mkdir()
        for i in range(DOCS):
            (cli.cwd / "corpus" / f"f{i}.txt").write_text(f"file {i}\n" * (i + 1))

    def args(self, case_root):
        return ["embed", "--target", self.grpc.address, "--dir", "corpus", "--output", "out.jsonl",
                "--jobs", self.jobs]

    def files(self):
        return [f"corpus/f{i}.txt" for i in range(DOCS)]

    def records(self, case):
        out = case.cli.cwd / "out.jsonl"
        return [json.loads(line)["file"] for line in out.read_bytes().splitlines()] if out.exists() else []

    def learn(self, probe):
        assert sorted(self.records(probe)) == self.files()

    def succeeded(self, outcome):
        return b"Done:" in outcome.stderr

    def check_after(self, case, outcome, claimed):
        progress = case.cli.cwd / PROGRESS["embed"]
        if progress.exists():
            assert isinstance(json.loads(progress.read_text())["completed"], dict)
        elif claimed:
            # A file that could not be read is skipped, and the run says so.
            skipped = set(re.findall(r"  skip: (\S+) \(", outcome.stderr.decode(errors="replace")))
            assert sorted(self.records(case)) == [f for f in self.files() if f not in skipped], \
                "a file is missing from the output or in it twice"

    def finish(self, case, outcome, claimed):
        if claimed and not (case.cli.cwd / PROGRESS["embed"]).exists():
            assert temporaries(case.cli.cwd) == []
            return  # the job is done: nothing to resume
        r = case.cli.run(*case.args, "--resume", env={"TAMLO_API_KEY": "k"})
        assert r.returncode == 0, r.stderr
        assert sorted(self.records(case)) == self.files(), "a file is missing from the output or in it twice"
        assert (leftovers(case), temporaries(case.cli.cwd)) == ([], [])


# ---- the sweep ----------------------------------------------------------------------------------------------


class Services(tuple):
    """(ingest HTTP fake, gRPC fake), with the certificate issuer on a fake of its own."""
    issuer = None
    issuer_url = None


@pytest.fixture(scope="module")
def services():
    from fakes.grpc_fake import FakeGrpc

    http = FakeHttp()
    http.route("POST", BATCH, handler=echo)
    grpc_ = FakeGrpc()
    grpc_.answer_with(by_length)
    issuing = FakeHttp()  # apart: the ingest fake's record holds posted documents only
    s = Services((http, grpc_))
    s.issuer = FakeIssuer(issuing)
    s.issuer_url = issuing.url
    yield s
    grpc_.close()
    http.close()
    issuing.close()
    if FIGURES:
        points, cases, fired, held = (sum(f[i] for f in FIGURES) for i in range(4))
        record_summary(f"fault sweep: {len(FIGURES)} targets: {points} points, {cases} cases, {fired} faults "
                       f"injected, invariants held in {held} of {cases}")


TARGETS = {
    "config set": lambda s: ConfigSet(s),
    "auth init, files of an earlier version": lambda s: AuthInit(s, "files of an earlier version"),
    "auth init, set in place": lambda s: AuthInit(s, "set in place"),
    "bulk ingest --jobs 1": lambda s: BulkIngest(s, 1),
    "bulk ingest --jobs 4": lambda s: BulkIngest(s, 4),
    "embed --dir --jobs 1": lambda s: EmbedDir(s, 1),
    "embed --dir --jobs 4": lambda s: EmbedDir(s, 4),
}


def new_case(target, template, root):
    root.mkdir()
    cli = Cli(root)
    copy_into(template, cli)
    return Case(cli, root, target.args(root))


def one_case(target, template, root, point, fault):
    """(fired, problem): whether the fault was injected, and the broken invariant, if any."""
    case = new_case(target, template, root)
    env = dict(case.cli.env, TAMLO_API_KEY="k")
    outcome = run_faulted(case.args, case.cli.cwd, env, point, fault, root / "strace.out")
    if outcome.returncode is None:
        shutil.rmtree(root, ignore_errors=True)
        return True, f"{point} {fault}: the run hung"
    try:
        # A run that failed must not say it succeeded; a kill that lands after the success line ends a run
        # that had finished, and then the job must indeed be done.
        claimed = target.succeeded(outcome)
        if outcome.returncode > 0:
            assert not claimed, "a failed run printed its success line"
        claimed = claimed or outcome.returncode == 0
        target.check_after(case, outcome, claimed)
        target.finish(case, outcome, claimed)
    except (AssertionError, OSError, ValueError) as e:
        return outcome.fired, f"{point} {fault}: exit {outcome.returncode}: {type(e).__name__}: {e}"
    finally:
        shutil.rmtree(root, ignore_errors=True)
    return outcome.fired, None


@pytest.mark.parametrize("name", list(TARGETS))
def test_a_fault_at_any_sampled_call_loses_nothing_and_claims_nothing(services, tmp_path, name):
    target = TARGETS[name](services)
    template = tmp_path / "template"
    template.mkdir()
    target.template(Cli(template))

    probe = new_case(target, template, tmp_path / "probe")
    r, calls = run_traced(probe.args, probe.cli.cwd, dict(probe.cli.env, TAMLO_API_KEY="k"), tmp_path / "probe.out")
    assert r.returncode == 0, r.stderr
    target.learn(probe)
    owned = owned_by(probe.root)
    per_syscall = POINTS_PER_SYSCALL[target.calls]
    plan = (calls.plan_by_file(owned, probe.cli.cwd, per_syscall) if target.threaded else
            calls.plan(owned, per_syscall))
    points = [p for p, _ in plan]
    cases = [(p, f) for p, faults in plan for f in faults]
    with ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(lambda c: one_case(target, template, tmp_path / f"case{c[0]}", *c[1]),
                                enumerate(cases)))

    fired = sum(1 for f, _ in results if f)
    problems = [p for _, p in results if p]
    FIGURES.append((len(points), len(cases), fired, len(cases) - len(problems)))
    record_summary(f"fault sweep: {name}: {len(points)} points, {len(cases)} cases, {fired} faults injected, "
                   f"invariants held in {len(cases) - len(problems)} of {len(cases)}")
    assert not problems, "\n".join(problems)
    # A sweep whose faults never land proves nothing. With worker threads a call's ordinal on its file
    # shifts from run to run, so a point traced once is reached less often (18 to 24 of about 40 seen).
    floor = len(cases) // (4 if target.threaded else 2)
    assert fired >= floor, f"only {fired} of {len(cases)} faults were injected"
