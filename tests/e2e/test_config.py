"""The config command as a user runs it: the file it writes, byte for byte, its modes, and its messages."""
import os
import re
import stat

import pytest

EMPTY_AUTH = b'[auth]\n  cert = ""\n  key = ""\n  ca = ""\n  api_key = ""\n'
SET_USAGE = b"usage: tamlo-cli config set <key> <value>\n  keys: default.target | default.model\n"
HELP_SECTIONS = ["SYNOPSIS", "SUBCOMMANDS", "CONFIG FILE", "EXIT CODES", "EXAMPLES"]


def mode(path):
    return stat.S_IMODE(os.lstat(path).st_mode)


def write_config(cli, text):
    cli.config_file.parent.mkdir(exist_ok=True)
    cli.config_file.write_bytes(text)


def ok(r, stdout):
    assert (r.returncode, r.stderr.decode(), r.stdout.decode()) == (0, "", stdout)


def fails(r, stderr, status=1):
    assert (r.returncode, r.stdout.decode(), r.stderr.decode()) == (status, "", stderr)


@pytest.mark.parametrize("umask", [0o000, 0o022, 0o077])
def test_set_model_without_file_creates_private_folder_and_file(cli, umask):
    old = os.umask(umask)
    try:
        r = cli.run("config", "set", "default.model", "pro")
    finally:
        os.umask(old)
    ok(r, f"✓ default.model = pro\n  wrote {cli.config_file}\n")
    assert cli.config_file.read_bytes() == b'[default]\n  target = ""\n  model = "pro"\n\n' + EMPTY_AUTH
    assert mode(cli.config_file.parent) == 0o700
    assert mode(cli.config_file) == 0o600
    assert os.listdir(cli.config_file.parent) == ["config.toml"]
    # An empty default target in the file is shown empty.
    assert cli.run("config", "show").stdout.startswith(b"default.target = \ndefault.model  = pro\n")


def test_appliance_on_fresh_machine_writes_the_documented_layout(cli):
    r = cli.run("config", "appliance", "--url", "http://10.0.0.5:8080")
    ok(r, f"✓ appliance target set to http://10.0.0.5:8080\n✓ default target = appliance\n"
          f"  wrote {cli.config_file}\n")
    assert cli.config_file.read_bytes() == (
        b'[default]\n  target = "appliance"\n\n' + EMPTY_AUTH +
        b'\n[targets]\n  [targets.appliance]\n    address = "http://10.0.0.5:8080"\n')


def test_rewrite_keeps_settings_mode_and_drops_comments_and_unknown_keys(cli):
    write_config(cli, b'# mine\n[default]\nmodel = "ultra"\ncolour = "red"\n'
                      b'[auth]\napi_key = "old-key"\ncert = "~/c.pem"\n'
                      b'[targets]\n"my lab" = { address = "10.1.2.3:50051" }\nZed = { address = "z:1" }\n')
    cli.config_file.chmod(0o640)
    r = cli.run("config", "appliance", "--url", "https://box:8443//", "--no-default")
    ok(r, f"✓ appliance target set to https://box:8443//\n  wrote {cli.config_file}\n")
    r = cli.run("config", "set", "default.target", "[::1]:50051")
    ok(r, f"✓ default.target = [::1]:50051\n  wrote {cli.config_file}\n")
    assert cli.config_file.read_bytes() == (
        b'[default]\n  target = "[::1]:50051"\n  model = "ultra"\n\n'
        b'[auth]\n  cert = "~/c.pem"\n  key = ""\n  ca = ""\n  api_key = "old-key"\n\n'
        b'[targets]\n'
        b'  [targets.Zed]\n    address = "z:1"\n'
        b'  [targets.appliance]\n    address = "https://box:8443//"\n'
        b'  [targets."my lab"]\n    address = "10.1.2.3:50051"\n')
    assert mode(cli.config_file) == 0o640


def test_appliance_key_is_stored_untrimmed_with_escapes(cli):
    r = cli.run("config", "appliance", "--url", "http://a:1", "--key", ' k"\\ ')
    ok(r, f"✓ appliance target set to http://a:1\n✓ API key stored\n✓ default target = appliance\n"
          f"  wrote {cli.config_file}\n")
    assert b'  api_key = " k\\"\\\\ "\n' in cli.config_file.read_bytes()


@pytest.mark.parametrize("value", [
    "edge", "control", "appliance", "10.0.0.5:50051", "https://box", "http://x", "[::1]:50051",
])
def test_set_target_accepts(cli, value):
    ok(cli.run("config", "set", "default.target", value),
       f"✓ default.target = {value}\n  wrote {cli.config_file}\n")
    assert f'  target = "{value}"\n'.encode() in cli.config_file.read_bytes()


@pytest.mark.parametrize("key,value,message", [
    ("default.model", "Pro", 'error: invalid model "Pro" — must be one of: turbo, pro, ultra\n'),
    ("default.model", "", 'error: invalid model "" — must be one of: turbo, pro, ultra\n'),
    ("default.target", "lab", 'error: invalid target "lab" — use a known name (control/edge/appliance), '
                              'an http(s):// URL, or host:port\n'),
    ("default.target", "box:", 'error: invalid target "box:" — use a known name (control/edge/appliance), '
                               'an http(s):// URL, or host:port\n'),
    ("default.target", ":8080", 'error: invalid target ":8080" — use a known name (control/edge/appliance), '
                                'an http(s):// URL, or host:port\n'),
    ("default.target", "a:b:c", 'error: invalid target "a:b:c" — use a known name (control/edge/appliance), '
                                'an http(s):// URL, or host:port\n'),
    ("auth.api_key", "k", 'error: unknown config key "auth.api_key" — supported: default.target, default.model\n'),
])
def test_set_rejects_before_touching_the_file(cli, key, value, message):
    original = b'[targets.lab]\naddress = "10.0.0.9:1"\n'
    write_config(cli, original)
    fails(cli.run("config", "set", key, value), message)
    assert cli.config_file.read_bytes() == original


@pytest.mark.parametrize("args", [["default.target"], ["default.target", "edge", "extra"], ["-h"], []])
def test_set_needs_exactly_two_arguments(cli, args):
    fails(cli.run("config", "set", *args), SET_USAGE.decode())
    assert not cli.config_file.parent.exists()


@pytest.mark.parametrize("args,message", [
    ([], "error: --url is required (e.g. --url http://localhost:8080)\n"),
    (["--url", "localhost:8080"], 'error: --url must start with http:// or https:// (got "localhost:8080")\n'),
    (["--url=HTTPS://box"], 'error: --url must start with http:// or https:// (got "HTTPS://box")\n'),
])
def test_appliance_url_checks(cli, args, message):
    fails(cli.run("config", "appliance", *args), message)
    assert not cli.config_file.parent.exists()


def test_appliance_flag_errors_and_help_use_the_parser_summary(cli):
    r = cli.run("config", "appliance", "--nosuch")
    assert r.returncode == 2 and r.stdout == b""
    assert r.stderr.startswith(b"flag provided but not defined: -nosuch\nUsage of config appliance:\n")
    for flag in (b"  -key string\n", b"  -no-default\n", b"  -url string\n"):
        assert flag in r.stderr
    assert b"Appliance base URL, e.g. http://localhost:8080" in r.stderr
    assert b"Don't make 'appliance' the default target" in r.stderr
    h = cli.run("config", "appliance", "-h")
    assert (h.returncode, h.stdout) == (0, b"")
    assert h.stderr == r.stderr[len(b"flag provided but not defined: -nosuch\n"):]


@pytest.mark.parametrize("content,detail", [
    (b'[default\ntarget = "edge"\n', ": line 1, column "),
    (b'[default]\ntarget = 5\n', ": line 2, column 10: default.target: expected a string, found an integer\n"),
])
@pytest.mark.parametrize("args", [
    ["set", "default.model", "pro"],
    ["appliance", "--url", "http://box:8080", "--key", "k"],
])
def test_undecodable_file_is_never_replaced(cli, content, detail, args):
    write_config(cli, content)
    r = cli.run("config", *args)
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.startswith(f"error: read config: {cli.config_file}{detail}".encode())
    assert r.stderr.endswith(b"\n") and r.stderr.count(b"\n") == 1
    assert cli.config_file.read_bytes() == content
    assert os.listdir(cli.config_file.parent) == ["config.toml"]


def test_write_failure_reports_and_exits_1(cli):
    (cli.home / ".tamlo").write_text("not a folder")
    fails(cli.run("config", "set", "default.model", "pro"),
          f"error: write config: mkdir {cli.home / '.tamlo'}: not a directory\n")


def test_symlinked_config_stays_a_link(cli):
    real = cli.home / "dotfiles" / "tamlo.toml"
    real.parent.mkdir()
    real.write_bytes(b'[default]\nmodel = "ultra"\n')
    real.chmod(0o644)
    (cli.home / ".tamlo").mkdir()
    cli.config_file.symlink_to("../dotfiles/tamlo.toml")
    assert cli.run("config", "set", "default.target", "edge").returncode == 0
    assert cli.config_file.is_symlink()
    assert real.read_bytes() == b'[default]\n  target = "edge"\n  model = "ultra"\n\n' + EMPTY_AUTH
    assert mode(real) == 0o644


def test_show_defaults_targets_and_kinds(cli):
    write_config(cli, b'[auth]\ncert = "~/.tamlo/client.crt"\nkey = "k.pem"\n'
                      b'[targets]\nlab = { address = "10.1.2.3:50051" }\nverylongname = { address = "http://v:1" }\n'
                      b'"caf\xc3\xa9" = { address = "c:1" }\n')
    r = cli.run("config", "show")
    assert r.returncode == 0 and r.stderr == b""
    lines = r.stdout.decode().split("\n")
    assert lines[:5] == [
        "default.target = control",
        "default.model  = turbo",
        "auth.api_key   = (unset)",
        "auth.cert      = ~/.tamlo/client.crt",
        "targets:",
    ]
    assert lines[-1] == ""
    targets = lines[5:-1]
    assert len(targets) == 6
    assert [t.split()[0] for t in targets] == sorted(t.split()[0] for t in targets)
    assert "  lab        10.1.2.3:50051  (grpc)" in targets
    assert "  café       c:1  (grpc)" in targets  # padded by characters, not bytes
    assert "  verylongname http://v:1  (http)" in targets
    assert "  appliance  http://localhost:8080  (http)" in targets
    assert any(re.fullmatch(r"  control    https://[^ /]+  \(http\)", t) for t in targets)
    assert any(re.fullmatch(r"  edge       [^ ]+:8443  \(grpc\)", t) for t in targets)


@pytest.mark.parametrize("key,shown", [
    ("k" * 40, "k" * 12 + "..."),
    ("0123456789ab", "***"),
    ("0123456789", "***"),
    ("0123456789abc", "0123456789ab..."),
])
def test_show_masks_the_key_and_reflects_environment(cli, key, shown):
    write_config(cli, b'[default]\ntarget = "appliance"\nmodel = "pro"\n[auth]\napi_key = "file-key-that-is-long"\n')
    r = cli.run("config", "show", "ignored", env={"TAMLO_API_KEY": key, "TAMLO_TARGET": "edge"})
    assert r.returncode == 0
    assert r.stdout.startswith(
        f"default.target = edge\ndefault.model  = pro\nauth.api_key   = {shown}\ntargets:\n".encode())
    assert key.encode() not in r.stdout


def test_show_ignores_an_invalid_file(cli):
    write_config(cli, b"not toml at all = = =\n")
    r = cli.run("config", "show")
    assert (r.returncode, r.stderr) == (0, b"")
    assert r.stdout.startswith(b"default.target = control\ndefault.model  = turbo\nauth.api_key   = (unset)\n")


def test_help_and_unknown_subcommands(cli):
    asked = cli.run("config", "help")
    assert (asked.returncode, asked.stderr) == (0, b"")
    text = asked.stdout.decode()
    assert text.startswith("tamlo-cli config") and "~/.tamlo/config.toml" in text.split("\n")[0]
    assert text.endswith("config show\n") and not text.endswith("\n\n")
    positions = [text.index("\n" + s + "\n") for s in HELP_SECTIONS]
    assert positions == sorted(positions)
    for word in ("-h", "-help", "--help"):
        assert cli.run("config", word).stdout == asked.stdout

    bare = cli.run("config")
    assert (bare.returncode, bare.stdout, bare.stderr) == (1, b"", asked.stdout)

    unknown = cli.run("config", "list")
    assert (unknown.returncode, unknown.stdout) == (1, b"")
    assert unknown.stderr == b"error: unknown config subcommand: list\n\n" + asked.stdout


def test_value_that_cannot_be_read_back_is_refused_and_the_file_kept(cli):
    original = b'[default]\nmodel = "pro"\n'
    write_config(cli, original)
    r = cli.run("config", "appliance", "--url", "http://a:1", "--key", os.fsdecode(b"ab\xffc"))
    assert (r.returncode, r.stdout) == (1, b"")
    assert r.stderr.startswith(f"error: write config: encode {cli.config_file}: ".encode())
    assert cli.config_file.read_bytes() == original
