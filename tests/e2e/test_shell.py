"""Dispatch, top-level help, version and exit statuses, as a script sees them."""
import pytest

HELP_SECTIONS = [
    "SYNOPSIS", "COMMANDS", "QUICK START", "QUALITY SCORE", "AUTHENTICATION", "MODEL TIERS", "TARGETS",
    "OUTPUT CONTRACT", "EXIT CODES", "CONFIG & ENVIRONMENT", "SEE ALSO",
]


def test_no_argument_prints_help_to_stderr_and_fails(cli):
    r = cli.run()
    assert r.returncode == 1
    assert r.stdout == b""
    assert r.stderr.startswith(b"tamlo-cli")
    assert r.stderr.endswith(b"endpoint catalogue\n")
    assert not r.stderr.startswith(b"error: ")


def test_help_has_every_section_in_order_and_one_trailing_line_feed(cli):
    r = cli.run("help", "extra", "words")
    assert r.returncode == 0 and r.stderr == b""
    text = r.stdout.decode()
    positions = [text.index("\n" + s) for s in HELP_SECTIONS]
    assert positions == sorted(positions)
    assert text.endswith("catalogue\n") and not text.endswith("\n\n")
    for word in ("-h", "-help", "--help"):
        assert cli.run(word).stdout == r.stdout


def test_help_targets_show_built_in_addresses(cli):
    text = cli.run("help").stdout.decode()
    targets = text[text.index("\nTARGETS"):text.index("\nOUTPUT CONTRACT")]
    assert "http://localhost:8080" in targets
    assert ":8443" in targets and "https://" in targets


@pytest.mark.parametrize("word", ["version", "--version"])
def test_version_ignores_trailing_arguments(cli, word):
    r = cli.run(word, "--json")
    assert (r.returncode, r.stdout, r.stderr) == (0, b"tamlo-cli v0.5.2\n", b"")


@pytest.mark.parametrize("word", ["-v", "-version", "--Version", "Embed", "--quiet", "", "nosuch"])
def test_unknown_commands(cli, word):
    r = cli.run(word, "embed", "--text", "x")
    assert r.returncode == 1
    assert r.stdout == b""
    help_text = cli.run("help").stdout
    assert r.stderr == f"error: unknown command: {word}\n\n".encode() + help_text


def test_embed_flag_errors_and_help(cli):
    r = cli.run("embed", "--nosuch")
    assert r.returncode == 2
    assert r.stderr == b"flag provided but not defined: -nosuch\n"
    assert r.stdout.startswith(b"tamlo-cli embed")
    assert r.stdout.endswith(b"length'\n")

    r = cli.run("embed", "--help")
    assert r.returncode == 0 and r.stderr == b""
    assert r.stdout.startswith(b"tamlo-cli embed")

    r = cli.run("embed", "--dim", "x")
    assert r.returncode == 2
    assert r.stderr == b'invalid value "x" for flag -dim: parse error\n'

    r = cli.run("embed", "--text")
    assert r.returncode == 2
    assert r.stderr == b"flag needs an argument: -text\n"
