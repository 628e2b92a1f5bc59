"""A private one-node Slurm cluster for the tests of the job-array scripts in deploy/slurm/.

    cluster = SlurmCluster.start(folder)    # munged, slurmctld and slurmd, their own ports and files in `folder`
    job = cluster.sbatch(script, "--array=0-3", env=env, cwd=folder)
    cluster.wait_done(job, 4)               # once its 4 tasks ended: {task id: (state, exit code)}
    cluster.run("scontrol", "requeue", f"{job}_1")
    cluster.stop()

The node is named after this machine's host name, as slurmd insists. Every client command gets SLURM_CONF
pointing at the private configuration, so a system-wide Slurm (if any) is never asked. The daemons run as
children of the test process and are stopped by their process ids.
"""
import os
import pwd
import shutil
import socket
import subprocess
import tempfile
import time
from pathlib import Path

DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "scontrol", "scancel", "squeue", "srun")
SLURM_PREFIXES = ("SLURM_", "SBATCH_", "SRUN_", "SALLOC_")
MUNGE_KEY = Path("/etc/munge/munge.key")
FINISHED = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY", "BOOT_FAIL", "DEADLINE",
            "PREEMPTED"}


class ClusterError(RuntimeError):
    pass


def missing_programs():
    """The daemons and client commands that are not installed; scripts/install-deps.sh installs them."""
    return [name for name in DAEMONS + CLIENTS if shutil.which(name) is None]


def free_ports(count):
    """Ports free on this machine right now, all different (each stays bound until all are picked)."""
    sockets = [socket.socket() for _ in range(count)]
    try:
        for s in sockets:
            s.bind(("127.0.0.1", 0))
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def task_ids(text):
    """The task ids of an ArrayTaskId field: 3, or 0-3, 1,3 and 0-7:2%2 for a record of pending tasks."""
    ids = []
    for part in text.split("%")[0].split(","):
        bounds, _, step = part.partition(":")
        first, _, last = bounds.partition("-")
        ids += range(int(first), int(last or first) + 1, int(step or 1))
    return ids


def log_tail(path, lines=25):
    try:
        text = Path(path).read_text(errors="replace")
    except OSError as e:
        return f"({path}: {e})"
    return "\n".join(text.splitlines()[-lines:]) or f"({path} is empty)"


class SlurmCluster:
    def __init__(self, folder):
        self.folder = Path(folder)
        self.node = socket.gethostname().split(".")[0]
        self.conf = self.folder / "slurm.conf"
        self.env = self.client_env(os.environ)
        self._daemons = []  # (name, Popen, log file), in start order
        self._munge_dir = None

    @classmethod
    def start(cls, folder, deadline=30.0):
        cluster = cls(folder)
        try:
            cluster._start_munged(deadline)
            cluster._write_config()
            cluster._start("slurmctld", ["slurmctld", "-D", "-i", "-f", str(cluster.conf)],
                           cluster.folder / "slurmctld.log")
            cluster._start("slurmd", ["slurmd", "-D", "-f", str(cluster.conf)], cluster.folder / "slurmd.log")
            cluster._wait_for_idle_node(deadline)
        except BaseException:
            cluster.stop()
            raise
        return cluster

    # -- commands ---------------------------------------------------------------------------------------------

    def run(self, *args, env=None, cwd=None, check=True, timeout=30):
        r = subprocess.run([str(a) for a in args], env=env or self.env, cwd=cwd, capture_output=True, text=True,
                           timeout=timeout)
        if check and r.returncode != 0:
            raise ClusterError(f"{' '.join(map(str, args))} exited {r.returncode}: {r.stderr.strip()}\n"
                               + self.logs())
        return r

    def client_env(self, base):
        """`base` made to reach this cluster: SLURM_CONF set, and no variable of an enclosing Slurm job."""
        env = {k: v for k, v in base.items() if not k.startswith(SLURM_PREFIXES)}
        env["SLURM_CONF"] = str(self.conf)
        return env

    def sbatch(self, script, *options, env, cwd):
        r = self.run("sbatch", "--parsable", *options, script, env=env, cwd=cwd)
        return r.stdout.strip().split(";")[0]

    def tasks(self, job):
        """{array task id: record} of an array job, each record the `scontrol show job` fields of that task."""
        r = self.run("scontrol", "--oneliner", "show", "job", job, check=False)
        records = {}
        for line in r.stdout.splitlines():
            fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
            if fields.get("ArrayJobId") == job and "ArrayTaskId" in fields:
                for task in task_ids(fields["ArrayTaskId"]):
                    records[task] = fields
        return records

    def states(self, job):
        return {task: (f["JobState"], f["ExitCode"]) for task, f in self.tasks(job).items()}

    def wait_for(self, condition, what, deadline):
        """Polls `condition` until it gives something true, at most `deadline` seconds."""
        end = time.monotonic() + deadline
        while True:
            value = condition()
            if value:
                return value
            if time.monotonic() > end:
                raise ClusterError(f"gave up after {deadline:.0f} s waiting for {what}\n" + self.logs())
            time.sleep(0.1)

    def finished(self, job, count):
        """The states of the `count` tasks of an array job once every one has ended, else None."""
        states = self.states(job)
        if len(states) == count and all(state in FINISHED for state, _ in states.values()):
            return states
        return None

    def wait_done(self, job, count, deadline=30.0):
        return self.wait_for(lambda: self.finished(job, count), f"the {count} tasks of job {job} to end", deadline)

    def logs(self):
        return "\n".join(f"--- {name} log ({log}) ---\n{log_tail(log)}" for name, _, log in self._daemons)

    # -- start and stop ---------------------------------------------------------------------------------------

    def stop(self):
        """Cancels what still runs, then stops slurmd, slurmctld and munged, by their process ids."""
        if any(name == "slurmctld" and p.poll() is None for name, p, _ in self._daemons):
            self.run("scancel", "--user", pwd.getpwuid(os.getuid()).pw_name, check=False)
            end = time.monotonic() + 10
            while time.monotonic() < end and self.run("squeue", "--noheader", check=False).stdout.strip():
                time.sleep(0.2)
        for _, process, _ in reversed(self._daemons):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        self._daemons.clear()
        if self._munge_dir is not None:
            shutil.rmtree(self._munge_dir, ignore_errors=True)
            self._munge_dir = None

    def _start(self, name, argv, log, **popen):
        with open(log, "ab") as out:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT,
                                       env=self.env, **popen)
        self._daemons.append((name, process, log))
        time.sleep(0.05)
        if process.poll() is not None:
            raise ClusterError(f"{name} exited {process.returncode} at start\n--- {log} ---\n{log_tail(log)}")
        return process

    def _start_munged(self, deadline):
        # munged runs as the munge user, as its package runs it, with the package's key. It wants its folders
        # to belong to that user and its socket's folder to be open to every client, so it gets a folder of its
        # own outside the test's root-only temporary tree.
        if not MUNGE_KEY.exists():
            raise ClusterError(f"{MUNGE_KEY} is missing: the munge package creates it (scripts/install-deps.sh)")
        user = pwd.getpwnam("munge")
        self._munge_dir = Path(tempfile.mkdtemp(prefix="tamlo-munge-"))
        os.chown(self._munge_dir, user.pw_uid, user.pw_gid)
        self._munge_dir.chmod(0o755)  # every client must reach the socket
        self.munge_socket = self._munge_dir / "munge.socket"
        log = self._munge_dir / "munged.log"
        log.touch()
        os.chown(log, user.pw_uid, user.pw_gid)
        self._start("munged", [
            "munged", "--foreground", f"--socket={self.munge_socket}", f"--key-file={MUNGE_KEY}",
            f"--pid-file={self._munge_dir / 'munged.pid'}", f"--seed-file={self._munge_dir / 'munged.seed'}",
        ], log, user=user.pw_uid, group=user.pw_gid)
        self.wait_for(lambda: self._alive("munged") and self.munge_socket.exists(), "munged's socket", deadline)

    def _alive(self, name):
        for n, process, log in self._daemons:
            if n == name and process.poll() is not None:
                raise ClusterError(f"{name} exited {process.returncode}\n--- {log} ---\n{log_tail(log)}")
        return True

    def _write_config(self):
        state, spool = self.folder / "state", self.folder / "spool"
        state.mkdir()
        spool.mkdir()
        ctld_port, slurmd_port = free_ports(2)
        settings = {
            "ClusterName": "tamlo-e2e",
            "SlurmctldHost": f"{self.node}(127.0.0.1)",
            "SlurmUser": "root",
            "SlurmdUser": "root",
            "AuthType": "auth/munge",
            "CredType": "cred/munge",
            # cred_expire also sets how long a requeued job waits before it may start again.
            "AuthInfo": f"socket={self.munge_socket},cred_expire=5",
            "SlurmctldPort": ctld_port,
            "SlurmdPort": slurmd_port,
            "StateSaveLocation": state,
            "SlurmdSpoolDir": spool,
            "SlurmctldPidFile": self.folder / "slurmctld.pid",
            "SlurmdPidFile": self.folder / "slurmd.pid",
            "ProctrackType": "proctrack/linuxproc",
            "TaskPlugin": "task/none",
            "SelectType": "select/cons_tres",
            "SelectTypeParameters": "CR_Core",
            "SchedulerType": "sched/builtin",
            # A requeued job becomes eligible after a delay that no event announces: the periodic pass of
            # the scheduler starts it, so it runs every second instead of every minute.
            "SchedulerParameters": "sched_interval=1",
            # The node offers four CPUs whatever the machine has: the tasks wait on the network, and four
            # slots run an array of four at once, which keeps the test short on a two-core machine.
            "SlurmdParameters": "config_overrides",
            "MpiDefault": "none",
            "MailProg": "/bin/true",
            "JobAcctGatherType": "jobacct_gather/none",
            "AccountingStorageType": "accounting_storage/none",
            "JobCompType": "jobcomp/none",
            "ReturnToService": 2,
            "KillWait": 5,
            "MinJobAge": 600,
        }
        lines = [f"{k}={v}" for k, v in settings.items()]
        lines += [f"NodeName={self.node} NodeAddr=127.0.0.1 CPUs=4 State=UNKNOWN",
                  f"PartitionName=e2e Nodes={self.node} Default=YES MaxTime=INFINITE State=UP"]
        self.conf.write_text("\n".join(lines) + "\n")

    def _wait_for_idle_node(self, deadline):
        def idle():
            for name in ("slurmctld", "slurmd"):
                self._alive(name)
            r = self.run("scontrol", "--oneliner", "show", "node", self.node, check=False)
            return r.returncode == 0 and "State=IDLE" in r.stdout
        self.wait_for(idle, f"node {self.node} to be idle", deadline)
