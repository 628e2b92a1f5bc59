"""A stand-in for the Kubernetes Job controller and kubelet, just enough to run the pods of an Indexed Job
from a manifest as local processes, one after another per index and the indexes side by side:

    job = IndexedJob.load(manifest, binary, volume_dir, home,
                          config_maps={"name": {"KEY": "value override"}}, secrets={"name": {"KEY": "value"}},
                          tokens={"audience": "token text"})
    job.pod(2).argv, job.pod(2).env, job.pod(2).cwd   # what the kubelet would start for index 2
    job.run()                                         # {index: IndexOutcome(succeeded, exit_codes)}
    job.action_for(143)                               # the podFailurePolicy action for a container's exit code

A pod is made as the kubelet makes it: its environment from plain values, ConfigMap and Secret keys and the
completion-index annotation, `$(VAR)` expanded in values, args and subPathExpr; the image's entry point
(the binary) with the container's args; the working directory inside the volume folder that the mount's
subPathExpr names, made on first use; a projected service-account token as a file in a local folder that
stands for its mount, holding the token `tokens` gives for its audience, if any (an environment value under
the mount path names the local file instead, since a local process sees no mounts). The retry rules are
the Job controller's for restartPolicy Never: podFailurePolicy rules on exit codes (pod conditions never
arise locally), then backoffLimitPerIndex. Anything in the manifest that this model does not know fails the test instead of being skipped.
"""
import os
import re
import subprocess
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from pathlib import Path

import yaml

INDEX_FIELDS = {
    "metadata.annotations['batch.kubernetes.io/job-completion-index']",
    "metadata.labels['batch.kubernetes.io/job-completion-index']",
}
MAX_IGNORED = 5  # an Ignore rule that keeps matching would loop for ever in a real cluster too


@dataclass
class Pod:
    argv: list
    env: dict
    cwd: Path


@dataclass
class IndexOutcome:
    succeeded: bool
    exit_codes: list = field(default_factory=list)
    outputs: list = field(default_factory=list)  # (stdout, stderr) of each attempt


def exit_code(returncode):
    """A process's status as Kubernetes reports a container's: ended by signal S, it shows as 128 + S."""
    return returncode if returncode >= 0 else 128 - returncode


def expand(text, env):
    """The kubelet's $(VAR) expansion: a defined name is replaced, an undefined one kept, $$ is one $."""
    def replace(match):
        if match.group(1) == "$":
            return "$"
        return env.get(match.group(2), match.group(0))
    return re.sub(r"\$(\$|\(([^)]*)\))", replace, text)


class IndexedJob:
    def __init__(self, job, config_maps, secrets, claims, binary, volume_dir, home, accounts=(), tokens=None):
        spec = job["spec"]
        assert spec.get("completionMode") == "Indexed", "only Indexed Jobs are modelled"
        assert spec["template"]["spec"].get("restartPolicy") == "Never", "only restartPolicy Never is modelled"
        (self.container,) = spec["template"]["spec"]["containers"]
        self.job = job
        self.completions = spec["completions"]
        self.parallelism = spec.get("parallelism", 1)
        self.backoff_limit_per_index = spec["backoffLimitPerIndex"]
        self.rules = spec.get("podFailurePolicy", {}).get("rules", [])
        self.volumes = {v["name"]: v for v in spec["template"]["spec"].get("volumes", [])}
        self.config_maps, self.secrets, self.claims = config_maps, secrets, claims
        self.binary, self.volume_dir, self.home = Path(binary), Path(volume_dir), Path(home)
        self.tokens = dict(tokens or {})
        account = spec["template"]["spec"].get("serviceAccountName")
        assert account is None or account in accounts, f"the manifest has no ServiceAccount {account}"

    @classmethod
    def load(cls, manifest, binary, volume_dir, home, config_maps=None, secrets=None, tokens=None):
        """The manifest's Job, its ConfigMaps with `config_maps` overriding some of their keys (each
        overridden key must exist in the manifest), `secrets` standing in for the cluster's Secrets and
        `tokens` ({audience: token}) for its service-account token issuer."""
        objects = [o for o in yaml.safe_load_all(Path(manifest).read_text()) if o]
        (job,) = [o for o in objects if o["kind"] == "Job"]
        maps = {o["metadata"]["name"]: dict(o.get("data", {})) for o in objects if o["kind"] == "ConfigMap"}
        for name, overrides in (config_maps or {}).items():
            assert name in maps, f"the manifest has no ConfigMap {name}"
            unknown = set(overrides) - set(maps[name])
            assert not unknown, f"ConfigMap {name} has no keys {sorted(unknown)}"
            maps[name].update(overrides)
        claims = {o["metadata"]["name"] for o in objects if o["kind"] == "PersistentVolumeClaim"}
        accounts = {o["metadata"]["name"] for o in objects if o["kind"] == "ServiceAccount"}
        return cls(job, maps, dict(secrets or {}), claims, binary, volume_dir, home, accounts, tokens)

    def pod(self, index):
        env = self._pod_env(index)
        for mount_path, folder in self._projected_mounts(index).items():
            for name, value in env.items():
                if value == mount_path or value.startswith(mount_path.rstrip("/") + "/"):
                    env[name] = str(folder) + value[len(mount_path.rstrip("/")):]
        assert "command" not in self.container, "the image's entry point is the binary; no command expected"
        argv = [str(self.binary)] + [expand(str(a), env) for a in self.container.get("args", [])]
        return Pod(argv, env, self._working_dir(env))

    def action_for(self, exit_code):
        for rule in self.rules:
            codes = rule.get("onExitCodes")
            if codes is None:
                assert set(rule) == {"action", "onPodConditions"}, f"unmodelled rule {rule}"
                continue  # pod conditions (disruptions) do not arise for a local process
            if codes.get("containerName", self.container["name"]) != self.container["name"]:
                continue
            listed = exit_code in codes["values"]
            if {"In": listed, "NotIn": not listed and exit_code != 0}[codes["operator"]]:
                return rule["action"]
        return "Count"

    def run(self, timeout=120):
        with ThreadPoolExecutor(self.parallelism) as pool:
            outcomes = pool.map(lambda i: self._run_index(i, timeout), range(self.completions))
            return dict(enumerate(outcomes))

    def _run_index(self, index, timeout):
        outcome, failures, ignored = IndexOutcome(False), 0, 0
        while True:
            pod = self.pod(index)
            done = subprocess.run(pod.argv, cwd=str(pod.cwd), env=self.process_env(pod), capture_output=True,
                                  timeout=timeout)
            code = exit_code(done.returncode)
            outcome.exit_codes.append(code)
            outcome.outputs.append((done.stdout, done.stderr))
            if code == 0:
                outcome.succeeded = True
                return outcome
            action = self.action_for(code)
            if action in ("FailIndex", "FailJob"):
                return outcome
            if action == "Ignore":
                ignored += 1
                assert ignored <= MAX_IGNORED, f"index {index} keeps failing with an ignored status"
                continue
            assert action == "Count", f"unknown action {action}"
            failures += 1
            if failures > self.backoff_limit_per_index:
                return outcome

    def process_env(self, pod):
        """The pod's environment with what the image and the runtime add: PATH, and HOME."""
        return {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(self.home), **pod.env}

    def _pod_env(self, index):
        env = {}
        for var in self.container.get("env", []):
            if "value" in var:
                env[var["name"]] = expand(str(var["value"]), env)
                continue
            source = var["valueFrom"]
            if "fieldRef" in source:
                path = source["fieldRef"]["fieldPath"]
                assert path in INDEX_FIELDS, f"unmodelled field {path}"
                value = str(index)
            elif "configMapKeyRef" in source:
                value = self._key(self.config_maps, "ConfigMap", source["configMapKeyRef"])
            elif "secretKeyRef" in source:
                value = self._key(self.secrets, "Secret", source["secretKeyRef"])
            else:
                raise AssertionError(f"unmodelled env source {source}")
            if value is not None:
                env[var["name"]] = value
        # The Job controller adds the index variable to a container that does not name it.
        env.setdefault("JOB_COMPLETION_INDEX", str(index))
        return env

    @staticmethod
    def _key(objects, kind, ref):
        if ref["name"] not in objects:
            assert ref.get("optional"), f"{kind} {ref['name']} is missing: the pod would not start"
            return None
        data = objects[ref["name"]]
        if ref["key"] not in data:
            assert ref.get("optional"), f"{kind} {ref['name']} has no key {ref['key']}: the pod would not start"
            return None
        return str(data[ref["key"]])

    def _projected_mounts(self, index):
        """{mount path: local folder} of the projected volumes, their token files written."""
        mounts = {}
        for mount in self.container.get("volumeMounts", []):
            volume = self.volumes[mount["name"]]
            if "projected" not in volume:
                continue
            assert "subPath" not in mount and "subPathExpr" not in mount, "unmodelled subPath of a projected volume"
            folder = self.volume_dir.parent / "projected" / f"index-{index}" / mount["name"]
            folder.mkdir(parents=True, exist_ok=True)
            for source in volume["projected"]["sources"]:
                assert set(source) == {"serviceAccountToken"}, f"unmodelled projected source {source}"
                token = source["serviceAccountToken"]
                audience = token.get("audience", "")
                # The cluster always issues one; a test that does not use it need not name it.
                (folder / token["path"]).write_text(self.tokens.get(audience, f"unused-token-for-{audience}"))
            mounts[mount["mountPath"]] = folder
        return mounts

    def _working_dir(self, env):
        workdir = self.container["workingDir"]
        for mount in self.container.get("volumeMounts", []):
            inside = os.path.relpath(workdir, mount["mountPath"])
            if inside.startswith(".."):
                continue
            claim = self.volumes[mount["name"]]["persistentVolumeClaim"]["claimName"]
            assert claim in self.claims, f"the manifest has no PersistentVolumeClaim {claim}"
            sub = expand(mount["subPathExpr"], env) if "subPathExpr" in mount else mount.get("subPath", "")
            folder = (self.volume_dir / sub / inside).resolve()
            assert folder.is_relative_to(self.volume_dir.resolve()), f"{sub} leaves the volume"
            folder.mkdir(parents=True, exist_ok=True)
            return folder
        raise AssertionError(f"the working directory {workdir} is on no volume")
