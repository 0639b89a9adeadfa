"""The operator's guide (docs/operator-guide.md) and the README against the
whole system: their shell examples run in order with bash and curl against one
fresh agent on the emulated default host, and each output must be the reply
the document shows.

An example is a ```sh block; the ```json or ```text block right after it is
the output it must give. In that output a line "..." stands for any lines and
"..." inside a line for any text. The examples read AGENT, PW and INSTALL from
the environment and run in a working folder laid out as an operator's source
tree is (its scripts/ folder), where they make the files they upload. The
guide's section "Use HTTPS" runs against a second agent serving HTTPS with the
certificate scripts/agent-cert.sh makes, as scripts/run.sh --https does; the
README's examples name http://localhost:8080, which becomes the agent's
address.
"""
import os
import re
import subprocess

import pytest

from conftest import SOURCE, SystemAgent, require_complete_library

GUIDE = os.path.join(SOURCE, "docs", "operator-guide.md")
README = os.path.join(SOURCE, "README.md")
AGENT_CERT = os.path.join(SOURCE, "scripts", "agent-cert.sh")
HTTPS_SECTION = "Use HTTPS"
README_AGENT = "http://localhost:8080"
FENCE = re.compile(r"^```(\w*)\n(.*?)^```\n", re.M | re.S)
HEADING = re.compile(r"^## (.*)$", re.M)
METHOD_NAME = re.compile(r"`((?:discovery|configuration|event|diagnostics|system|os)\.\w+)`")
ELLIPSIS = "..."


def read(path):
    with open(path) as f:
        return f.read()


def guide():
    return read(GUIDE)


def section_at(text, position):
    """The title of the ## section a position of the text lies in ("" before the first)."""
    titles = [m.group(1).strip() for m in HEADING.finditer(text, 0, position)]
    return titles[-1] if titles else ""


def examples(text):
    """(line number, section, commands, expected output or None) per sh block, in order."""
    blocks = [(m.start(), m.end(), m.group(1), m.group(2)) for m in FENCE.finditer(text)]
    found = []
    for i, (start, end, language, body) in enumerate(blocks):
        if language != "sh":
            continue
        following = blocks[i + 1] if i + 1 < len(blocks) else None
        expected = None
        if following and following[2] in ("json", "text") and not text[end:following[0]].strip():
            expected = following[3]
        found.append((text.count("\n", 0, start) + 1, section_at(text, start), body, expected))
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


def operator_folder(path):
    """A working folder as the top of an operator's source tree: the scripts the examples run."""
    os.symlink(os.path.join(SOURCE, "scripts"), os.path.join(path, "scripts"))
    return path


@pytest.fixture
def guide_agent():
    """Starts fresh agents as scripts/run.sh starts them, but on test ports. The
    login window is scaled like every pause of the agent, so it is set to last
    the shipped 60 s at the test's time scale (the examples do not wait for it)."""
    made = []

    def make(secure=False):
        require_complete_library()
        agent = SystemAgent(secure=secure)
        made.append(agent)
        if secure:
            # The certificate the run command makes, not the suite's own.
            for name in ("agent-key.pem", "agent-cert.pem"):
                os.remove(os.path.join(agent.conf, name))
            subprocess.run(["bash", AGENT_CERT, agent.conf], check=True, env=agent.env, capture_output=True)
        agent.set_config(AuthFailureWindow=str(round(60 / float(agent.env["KVX_TIME_SCALE"]))))
        return agent.start()

    yield make
    for agent in made:
        agent.close()


def run_examples(document, text, env_for, cwd):
    """Runs every example of a document in order; env_for(section) gives its environment."""
    ran = examples(text)
    assert ran, f"{document} has no example"
    for line, section, commands, expected in ran:
        result = subprocess.run(["bash", "-c", commands], cwd=cwd, env=env_for(section), text=True, timeout=120,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        where = f"the example at line {line} of {document}:\n{commands}\n"
        assert result.returncode == 0, where + "ended with " + str(result.returncode) + ":\n" + result.stdout
        if expected is not None:
            assert output_matches(expected, result.stdout), where + "gave:\n" + result.stdout + \
                "\ninstead of:\n" + expected


def environment(agent, scheme="http", host="127.0.0.1"):
    port = agent.secure_port if scheme == "https" else agent.port
    return dict(os.environ, AGENT=f"{scheme}://{host}:{port}", PW=agent.password, INSTALL=agent.dir)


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


def test_every_example_of_the_guide_gives_the_reply_it_shows(guide_agent, tmp_path):
    agent = guide_agent()
    secure = guide_agent(secure=True)
    plain, https = environment(agent), environment(secure, "https", "localhost")
    text = guide()
    assert HTTPS_SECTION in {section for _, section, _, _ in examples(text)}, "the guide has no HTTPS example"
    run_examples("docs/operator-guide.md", text, lambda section: https if section == HTTPS_SECTION else plain,
                 operator_folder(tmp_path))
    assert agent.process.poll() is None, agent.output()
    assert secure.process.poll() is None, secure.output()


def test_the_readme_examples_give_the_reply_they_show(guide_agent, tmp_path):
    agent = guide_agent()
    text = read(README)
    assert README_AGENT in text
    env = environment(agent)
    run_examples("README.md", text.replace(README_AGENT, env["AGENT"]), lambda section: env,
                 operator_folder(tmp_path))
