"""Shell completion scripts as the shells run them: bash through COMP_WORDS/COMP_CWORD, fish through
`complete -C`, zsh checked by its parser."""
import shutil
import subprocess

import pytest

from conftest import BINARY


def script(cli, shell):
    r = cli.run("completion", shell)
    assert r.returncode == 0 and r.stderr == b""
    path = cli.cwd.parent / f"tamlo-cli.{shell}"
    path.write_bytes(r.stdout)
    return path


def bash_complete(cli, path, words, cword=None):
    """Runs the bash completion function for `words` and returns COMPREPLY."""
    cword = len(words) - 1 if cword is None else cword
    quoted = " ".join("'" + w.replace("'", "'\\''") + "'" for w in [str(BINARY), *words])
    program = f"""
source '{path}'
fn=$(complete -p tamlo-cli | sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p')
COMP_WORDS=({quoted}); COMP_CWORD={cword + 1}
"$fn"
printf '%s\\n' "${{COMPREPLY[@]}}"
"""
    r = subprocess.run(["bash", "--norc", "--noprofile", "-c", program], cwd=cli.cwd, env=cli.env,
                       capture_output=True, timeout=30)
    assert r.returncode == 0, r.stderr
    return [line for line in r.stdout.decode().split("\n") if line]


@pytest.fixture
def configured(cli):
    cli.config_file.parent.mkdir(parents=True)
    cli.config_file.write_text('[targets]\nstaging = { address = "https://staging.example.com" }\n')
    (cli.cwd / "notes.txt").write_text("x")
    (cli.cwd / "notebooks").mkdir()
    return cli


# words typed so far (the last one is being completed), and the exact offers
BASH_CASES = [
    (["em"], ["embed"]),
    (["auth", ""], ["init", "status", "--help"]),
    (["config", "a"], ["appliance"]),
    (["completion", ""], ["bash", "zsh", "fish"]),
    (["config", "set", "default.m"], ["default.model"]),
    (["embed", "--mo"], ["--model"]),
    (["embed", "--model", ""], ["turbo", "pro", "ultra"]),
    (["embed", "--model", "=", "p"], ["pro"]),  # '=' split off as bash does by default
    (["embed", "-model=u"], ["-model=ultra"]),  # '=' kept in the word
    (["embed", "--input-type", ""], ["query", "document"]),
    (["answers", "handbook", "--mode", ""], ["vectors", "answer"]),
    (["wield", "handbook", "--ingest-d"], ["--ingest-dir"]),
    (["quality", "score", "--min"], ["--min-ndcg"]),
    (["auth", "init", "--"], ["--api-key", "--control-url", "--quiet", "--help"]),
    (["embed", "--file", "note"], ["notebooks", "notes.txt"]),
    (["embed", "--dir", "note"], ["notebooks"]),
    (["embed", "--quiet", ""], []),  # a boolean takes no value
    (["embed", "--dim", ""], []),  # a number: nothing to offer
]


@pytest.mark.parametrize("words,offers", BASH_CASES, ids=[" ".join(w) for w, _ in BASH_CASES])
def test_bash_completes_commands_flags_and_values(configured, words, offers):
    path = script(configured, "bash")
    assert sorted(bash_complete(configured, path, words)) == sorted(offers)


def test_bash_top_level_offers_every_command_and_reads_targets_at_completion_time(configured):
    path = script(configured, "bash")
    top = bash_complete(configured, path, [""])
    for word in ("embed", "answers", "wield", "quality", "config", "auth", "version", "update", "completion",
                 "--version", "help"):
        assert word in top
    for words in (["embed", "--target", ""], ["quality", "score", "--target", ""], ["answers", "c", "--target", "=", ""]):
        assert set(bash_complete(configured, path, words)) == {"control", "edge", "appliance", "staging"}, words
    # The file is read when Tab is pressed, not when the script was made.
    configured.config_file.write_text('[targets]\nprod = { address = "https://prod.example.com" }\n')
    assert "prod" in bash_complete(configured, path, ["embed", "--target", "p"])


@pytest.mark.skipif(shutil.which("fish") is None, reason="fish is installed by scripts/install-deps.sh")
def test_fish_script_parses_and_completes(configured):
    path = script(configured, "fish")
    assert subprocess.run(["fish", "-n", str(path)], capture_output=True).returncode == 0

    def offers(line):
        program = f"source '{path}'; complete -C '{line}'"
        env = dict(configured.env, PATH=f"{BINARY.parent}:{configured.env['PATH']}")
        r = subprocess.run(["fish", "--no-config", "-c", program], cwd=configured.cwd, env=env,
                           capture_output=True, timeout=30)
        assert r.returncode == 0, r.stderr
        return [line.split("\t")[0] for line in r.stdout.decode().split("\n") if line]

    assert "embed" in offers("tamlo-cli ")
    assert sorted(offers("tamlo-cli auth ")) == ["init", "status"]
    assert sorted(offers("tamlo-cli embed --model ")) == ["pro", "turbo", "ultra"]
    assert "--ingest-dir" in offers("tamlo-cli answers handbook --ingest-")
    assert "staging" in offers("tamlo-cli embed --target ")


@pytest.mark.skipif(shutil.which("zsh") is None, reason="zsh is installed by scripts/install-deps.sh")
def test_zsh_script_parses(cli):
    path = script(cli, "zsh")
    r = subprocess.run(["zsh", "-n", str(path)], capture_output=True)
    assert r.returncode == 0, r.stderr
    assert path.read_text().startswith("#compdef tamlo-cli\n")


@pytest.mark.parametrize("args,message", [
    ([], b"error: missing shell"),
    (["tcsh"], b"error: unknown shell: tcsh"),
])
def test_completion_without_a_known_shell_fails(cli, args, message):
    r = cli.run("completion", *args)
    assert r.returncode == 1 and r.stdout == b""
    assert r.stderr.startswith(message)


def test_completion_is_not_listed_in_the_top_level_help(cli):
    assert b"completion" not in cli.run("help").stdout
