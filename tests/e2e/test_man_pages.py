"""The generated man pages: each renders without a groff warning, and each command's page documents every
flag that the program defines for it. The flag list comes from the program (its fish completions, one line
per flag), and every flag listed is checked against the program's own parser."""
import json
import re
import subprocess

import pytest

from conftest import BINARY

MAN_DIR = BINARY.parent / "man"
FLAG_LINE = re.compile(r"^complete -c tamlo-cli -n '__tamlo_cli_is \\'([a-z ]+)\\'' -l ([a-z0-9-]+)( -[xr])?", re.M)


def program_flags(cli):
    """{command path: {flag: takes a value}} as the program itself reports them."""
    r = cli.run("completion", "fish")
    assert r.returncode == 0
    flags = {}
    for command, flag, valued in FLAG_LINE.findall(r.stdout.decode()):
        flags.setdefault(command, {})[flag] = bool(valued)
    return flags


def page_of(command):
    return MAN_DIR / ("tamlo-cli-" + command.replace(" ", "-") + ".1")


def test_every_page_renders_without_a_warning():
    pages = sorted(MAN_DIR.glob("*.1"))
    assert MAN_DIR / "tamlo-cli.1" in pages and len(pages) > 10
    for page in pages:
        r = subprocess.run(["groff", "-man", "-ww", "-z", str(page)], capture_output=True)
        assert (r.returncode, r.stderr) == (0, b""), page.name
        text = page.read_text()
        for section in ("NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "ENVIRONMENT", "FILES", "EXIT STATUS",
                        "EXAMPLES"):
            assert f"\n.SH {section}\n" in text, (page.name, section)


def test_every_flag_of_every_command_is_in_its_page_with_its_default(cli):
    flags = program_flags(cli)
    assert {"embed", "answers", "quality score", "config appliance", "auth init", "auth status"} <= set(flags)
    for command, names in flags.items():
        text = page_of(command).read_text()
        for flag in names:
            entry = re.search(r"^\.BI? \\-\\-" + re.escape(flag.replace("-", "\\-")) + r"\b.*?(?=^\.TP|^\.PP|^\.SH)",
                              text, re.M | re.S)
            assert entry, (command, flag)
            assert "Default: " in entry.group(0), (command, flag)


def test_every_documented_flag_is_one_the_parser_defines(cli):
    """A value-taking flag given last lacks its value; a boolean given a non-boolean fails to parse: either
    way the parser names the flag, which it could not do for a flag it does not define."""
    prefix = {"answers": ["answers", "handbook"]}
    for command, names in program_flags(cli).items():
        for flag, valued in names.items():
            args = prefix.get(command, command.split()) + ([f"--{flag}"] if valued else [f"--{flag}=maybe"])
            r = cli.run(*args)
            expected = f"flag needs an argument: -{flag}" if valued else f'invalid boolean value "maybe" for -{flag}'
            assert r.returncode == 2 and r.stderr.decode().startswith(expected), (command, flag, r.stderr)


@pytest.mark.parametrize("command", ["auth init", "auth status", "config appliance"])
def test_pages_list_exactly_the_flags_of_the_parsers_own_summary(cli, command):
    r = cli.run(*command.split(), "--nosuch")
    assert r.returncode == 2
    summary = set(re.findall(r"^  -([a-z0-9-]+)", r.stderr.decode(), re.M))
    documented = set(re.findall(r"^\.BI? \\-\\-([a-z0-9\\-]+)", page_of(command).read_text(), re.M))
    assert summary == {f.replace("\\-", "-") for f in documented} - {"help"}


def test_the_mcp_page_lists_every_tool_with_its_arguments(cli):
    r = cli.run("mcp", "--quiet", input=b'{"jsonrpc":"2.0","id":1,"method":"tools/list"}\n')
    assert r.returncode == 0, r.stderr
    tools = json.loads(r.stdout.decode().splitlines()[0])["result"]["tools"]
    lines = page_of("mcp").read_text().splitlines()
    for tool in tools:
        # A term line with the tool's name, then the meaning that names each argument, required ones so.
        meaning = lines[lines.index(tool["name"]) + 1]
        schema = tool["inputSchema"]
        for name, spec in schema["properties"].items():
            mark = "\\fB%s\\fR (required)" % name if name in schema["required"] else "\\fB%s\\fR:" % name
            assert mark in meaning, (tool["name"], name)
            for item in spec.get("items", {}).get("properties", {}):
                assert "\\fB%s\\fR" % item in meaning, (tool["name"], name, item)
