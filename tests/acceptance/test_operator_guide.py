"""The operator's guide (docs/operator-guide.md) against the whole system: its
shell examples run in order with bash and curl against one fresh agent on the
emulated default host, and each output must be the reply the guide shows.

An example is a ```sh block; the ```json or ```text block right after it is
the output it must give. In that output a line "..." stands for any lines and
"..." inside a line for any text. The examples read AGENT, PW and INSTALL from
the environment and the files they upload from the working folder, which this
test fills as an operator's would be: the packages the guide names, and a
stand-in driver update program in bin/.
"""
import os
import re
import subprocess

from conftest import SOURCE
from test_updates import BOOT_TXT, CONFIG, FIRMWARE, boot_package, install_update_program, pattern

GUIDE = os.path.join(SOURCE, "docs", "operator-guide.md")
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)
METHOD_NAME = re.compile(r"`((?:discovery|configuration|event|diagnostics|system|os)\.\w+)`")
ELLIPSIS = "..."


def guide():
    with open(GUIDE) as f:
        return f.read()


def examples(text):
    """(line number, commands, expected output or None) per sh block, in order."""
    blocks = [(m.start(), m.end(), m.group(1), m.group(2)) for m in FENCE.finditer(text)]
    found = []
    for i, (start, end, language, body) in enumerate(blocks):
        if language != "sh":
            continue
        following = blocks[i + 1] if i + 1 < len(blocks) else None
        expected = None
        if following and following[2] in ("json", "text") and not text[end:following[0]].strip():
            expected = following[3]
        found.append((text.count("\n", 0, start) + 1, body, expected))
    return found


def line_matches(expected, actual):
    parts = [re.escape(part) for part in expected.split(ELLIPSIS)]
    return re.fullmatch(".*".join(parts), actual) is not None


def output_matches(expected, actual):
    """Line by line, where an expected line "..." takes any number of lines."""
    want = expected.rstrip("\n").split("\n")
    got = actual.rstrip("\n").split("\n")
    # reachable[j]: the expected lines so far can account for the first j lines.
    reachable = [True] + [False] * len(got)
    for line in want:
        if line == ELLIPSIS:
            for j in range(1, len(got) + 1):
                reachable[j] = reachable[j] or reachable[j - 1]
        else:
            reachable = [False] + [reachable[j] and line_matches(line, got[j]) for j in range(len(got))]
    return reachable[-1]


def prepare_operator_files(agent, folder):
    """The packages the guide uploads, and the maker's update program in bin/."""
    with open(os.path.join(folder, "boot-3.0.0.0.tar"), "wb") as f:
        f.write(boot_package(BOOT_TXT, {"fw.bin": FIRMWARE, "cfg.bin": CONFIG}))
    with open(os.path.join(folder, "kvx-driver-3.1.0.0.pkg"), "wb") as f:
        f.write(pattern(20000, 5))
    install_update_program(agent)


def test_the_output_matcher_takes_left_out_lines_and_changing_values():
    reply = '{\n   "id" : 1,\n   "result" : [ 1, 2, 3 ],\n   "time" : 1797534118\n}\n'
    for expected, matching in [
        (reply, True),
        ('{\n...\n   "time" : ...\n}', True),
        ('{\n   "id" : 1,\n...\n}', True),
        ('...\n   "time" : 1797534118\n}', True),
        ('{\n   "id" : 2,\n...\n}', False),
        ('{\n   "id" : 1,\n   "time" : ...\n}', False),  # a line left out without "..."
        ('{\n...\n   "time" : 1\n}', False),
        (reply + "extra\n", False),
    ]:
        assert output_matches(expected, reply) is matching, expected


def test_every_method_the_guide_names_is_one_the_agent_has(own_agent):
    agent = own_agent()
    named = set(METHOD_NAME.findall(guide()))
    assert named, "the guide names no method"
    described = {p["name"] for p in agent.rpc("system.describe")["procs"]}
    assert named - described == set()


def test_every_example_of_the_guide_gives_the_reply_it_shows(own_agent, tmp_path):
    agent = own_agent()
    prepare_operator_files(agent, tmp_path)
    env = dict(os.environ, AGENT=f"http://127.0.0.1:{agent.port}", PW=agent.password, INSTALL=agent.dir)
    ran = examples(guide())
    assert ran, "the guide has no example"
    for line, commands, expected in ran:
        result = subprocess.run(["bash", "-c", commands], cwd=tmp_path, env=env, text=True, timeout=120,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        where = f"the example at line {line} of docs/operator-guide.md:\n{commands}\n"
        assert result.returncode == 0, where + "ended with " + str(result.returncode) + ":\n" + result.stdout
        if expected is not None:
            assert output_matches(expected, result.stdout), where + "gave:\n" + result.stdout + \
                "\ninstead of:\n" + expected
    assert agent.process.poll() is None, agent.output()
