"""What the enrolment does in which order, with a tzregister that says what the case wants."""

from __future__ import annotations

import fcntl
import os
import time
from collections.abc import Callable
from pathlib import Path

import pytest

import tzregister_enroll as enroll
from fake_host import URL, FakeHost

NETWORK_ERROR = ("Network error during webservice call", "Server'\\''s HTTP response code was 0")
TIMED_OUT = "Webservice call timed out. (curl call did not)"
LOGIN_FAILED = "The webservice returned an error :Login failed"
NO_POOL = "The webservice returned an error :There is no storage pool with the id 1."

DONE, PASSING, REFUSED, CLONE, NOT_READY = 0, 75, 76, 77, 78


def test_a_fresh_host_is_registered(fake: FakeHost) -> None:
    outcome = fake.run()
    assert outcome.status == DONE
    assert outcome.result == f"result=enrolled agentid=7 file={fake.target}\n"
    assert fake.target.read_text() == fake.configuration()
    assert fake.mode(fake.target) == 0o600
    assert sorted(fake.files()) == ["Agent.cfg", "Agent.cfg.machine"]
    assert fake.calls() == ["configfile", "register"]


def test_each_step_is_told(fake: FakeHost) -> None:
    steps = ["look", "rehearse", "register", "check"]
    assert fake.run().steps == "".join(f"step={step} result=ok\n" for step in steps)


def test_a_terminal_gets_words(fake: FakeHost) -> None:
    outcome = fake.run(terminal=True)
    assert outcome.steps.splitlines()[0] == "Looking at this host: ok"
    assert outcome.result == f"This host is registered (agent 7, {fake.target})\n"


def test_what_tzregister_is_given(fake: FakeHost) -> None:
    fake.run("--mkdir")
    account = ["--url", URL, "--login", "admin", "--passwdfile", str(fake.root / "admin.passwd")]
    component = ["--type", "Agent", "--productname", "Agent"]
    assert fake.arguments("configfile") == ["--action", "configfile", *component, *account]
    output = ["--mkdir", "--todisk", "--file", f"{fake.target}.staged"]
    registration = [*component, "--hostname", "web01", "--agentType", "0", *output, *account]
    assert fake.arguments("register") == ["--action", "register", *registration]


def test_a_server_agent(fake: FakeHost) -> None:
    storage = fake.root / "agent"
    assert fake.run("--server", "--storage", str(storage)).status == DONE
    for action in ("configfile", "register"):
        assert fake.arguments(action)[4:7] == ["--server", "--storage", str(storage)]


def test_no_password_is_on_a_command_line_or_told(fake: FakeHost) -> None:
    fake.write_secret(fake.root / "admin.passwd", "passwd=canary\n")
    outcome = fake.run()
    seen = "".join(path.read_text() for path in (fake.root / "calls").iterdir())
    assert "canary" not in seen + outcome.result + outcome.steps + (fake.root / "environment").read_text()


def test_tzregister_sees_a_small_environment(fake: FakeHost) -> None:
    given = {
        "QUORVEX_PLUGIN_PATH": str(fake.root / "certs"),
        "HTTPS_PROXY": "http://proxy:1",
        "LD_PRELOAD": "",
        "X": "y",
    }
    fake.run(environment=given)
    lines = (fake.root / "environment").read_text().splitlines()
    seen = {line.split("=")[0] for line in lines} - {"PWD", "SHLVL", "_", "OLDPWD"}
    assert seen == {"PATH", "LANG", "QUORVEX_SSL_VERIFY", "QUORVEX_PLUGIN_PATH", "HTTPS_PROXY"}
    assert "QUORVEX_SSL_VERIFY=required" in lines


def test_a_registered_host_is_left_alone(fake: FakeHost) -> None:
    fake.enrol_before()
    outcome = fake.run()
    assert (outcome.status, outcome.result) == (DONE, f"result=unchanged agentid=7 file={fake.target}\n")
    assert fake.calls() == ["routingtables"]
    assert fake.target.read_text() == fake.configuration()
    pool = ["--type", "Agent", "--agentid", "7", "--storagepoolid", "1", "--configfile", str(fake.target)]
    assert fake.arguments("routingtables") == ["--action", "routingtables", *pool]


def test_a_registered_host_is_marked_as_this_machines(fake: FakeHost) -> None:
    fake.enrol_before()
    fake.run()
    mark = (fake.target.parent / "Agent.cfg.machine").read_text()
    assert len(mark) == 65 and "0123456789abcdef" not in mark


def test_force_renews_with_the_agents_own_id(fake: FakeHost) -> None:
    fake.enrol_before(fake.configuration(passwd="qx1.before"))
    outcome = fake.run("--force")
    assert outcome.result == f"result=renewed agentid=7 file={fake.target}\n"
    assert fake.calls() == ["configfile", "register"]
    for action in ("configfile", "register"):
        assert fake.arguments(action)[4:6] == ["--agentid", "7"]
    assert fake.target.read_text() == fake.configuration()


def test_the_last_good_file_is_kept(fake: FakeHost) -> None:
    before = fake.configuration(passwd="qx1.before")
    fake.enrol_before(before)
    fake.run("--force")
    assert fake.files()["Agent.cfg.last-good"] == before
    assert sorted(fake.files()) == ["Agent.cfg", "Agent.cfg.last-good", "Agent.cfg.machine"]


def test_a_broken_file_is_not_kept_as_the_last_good_one(fake: FakeHost) -> None:
    fake.enrol_before("[main]\nagentid=7\n")
    good = fake.target.parent / "Agent.cfg.last-good"
    good.write_text("good\n")
    assert fake.run().status == DONE
    assert good.read_text() == "good\n"
    assert fake.target.read_text() == fake.configuration()


def test_mode_and_owner_of_the_file_stay(fake: FakeHost) -> None:
    fake.enrol_before()
    fake.target.chmod(0o640)
    if os.geteuid() == 0:
        os.chown(fake.target, 12345, 54321)
    before = fake.target.stat()
    fake.run("--force")
    after = fake.target.stat()
    assert (after.st_mode, after.st_uid, after.st_gid) == (before.st_mode, before.st_uid, before.st_gid)
    assert after.st_ino != before.st_ino


def test_a_link_stays_a_link(fake: FakeHost) -> None:
    real = fake.root / "agent" / "real.cfg"
    fake.target.symlink_to(real)
    fake.run()
    assert fake.target.is_symlink() and real.read_text() == fake.configuration()


def test_an_account_that_the_authority_does_not_know_is_renewed(fake: FakeHost) -> None:
    fake.enrol_before(fake.configuration(passwd="qx1.before"))
    fake.fail("routingtables", LOGIN_FAILED)
    outcome = fake.run()
    assert (outcome.status, outcome.result.split()[0]) == (DONE, "result=renewed")
    assert fake.arguments("register")[4:6] == ["--agentid", "7"]


def test_an_account_that_cannot_be_read_is_renewed_without_being_tried(fake: FakeHost) -> None:
    fake.enrol_before()
    fake.fail("createds", "Failed to perform action createds. Error: Failed to decrypt password for user agent7")
    fake.answer("createds", f"echo '{_read()}' >&2; exit 255", call=2)
    assert fake.run().result.startswith("result=renewed")
    assert fake.calls() == ["configfile", "register"]


def _read() -> str:
    return "Failed to perform action createds. Error: Parameter dsname is empty. Please provide valid input"


def test_an_account_of_which_nothing_can_be_told_is_left_alone(fake: FakeHost) -> None:
    fake.enrol_before()
    fake.fail("routingtables", NO_POOL)
    outcome = fake.run()
    assert outcome.status == REFUSED
    assert "--storagepoolid" in outcome.steps and "There is no storage pool" in outcome.steps
    assert fake.calls() == ["routingtables"]
    assert fake.run("--storagepoolid", "2").status == REFUSED
    assert fake.arguments("routingtables")[6:8] == ["--storagepoolid", "2"]


def test_what_can_pass_is_tried_again_after_growing_waits(fake: FakeHost) -> None:
    for call in range(1, 10):
        fake.fail("configfile", TIMED_OUT, call=call)
    fake.answer("configfile", fake.print_template(), call=10)
    outcome = fake.run(attempts=10)
    assert outcome.status == DONE
    assert fake.bounds == [5, 10, 20, 40, 80, 160, 300, 300, 300]
    assert fake.waits == [bound / 2 for bound in fake.bounds]
    assert outcome.steps.count("step=rehearse result=passing attempt=") == 9
    assert 'attempt=2 wait_s=5.0 reason="the authority did not answer in time' in outcome.steps


def test_the_waits_are_drawn_from_nothing_to_the_bound() -> None:
    patience = enroll.Patience(3)
    drawn = [patience.wait_s(3) for _ in range(200)]
    assert 0 <= min(drawn) < 5 and 15 < max(drawn) <= 20


def test_what_does_not_pass_in_time_ends_as_passing(fake: FakeHost) -> None:
    fake.fail("configfile", TIMED_OUT)
    outcome = fake.run(attempts=4)
    assert outcome.status == PASSING
    assert fake.calls() == ["configfile"] * 4 and len(fake.waits) == 3
    assert "tried 4 times" in outcome.steps and "status=75" in outcome.steps
    assert not fake.target.exists()


@pytest.mark.parametrize(
    "line",
    [
        LOGIN_FAILED,
        "The webservice returned an error :Only an administrator may register agents.",
        "return status failed.",
        "Failed to perform action register. Error: Failed to encrypt password from file",
        "something that nobody knows",
    ],
)
@pytest.mark.parametrize("action", ["configfile", "register"])
def test_what_lasts_is_not_tried_again(fake: FakeHost, action: str, line: str) -> None:
    fake.fail(action, line)
    outcome = fake.run()
    assert outcome.status == REFUSED
    assert fake.calls().count(action) == 1 and fake.waits == []
    assert line.split(":")[-1] in outcome.steps
    assert sorted(fake.files()) == (["Agent.cfg.machine"] if action == "register" else [])


def test_a_tool_that_dies_without_a_word_is_not_tried_again(fake: FakeHost) -> None:
    fake.answer("configfile", "kill -KILL $$")
    outcome = fake.run()
    assert outcome.status == REFUSED and "status -9" in outcome.steps


def test_terminal_sequences_of_a_server_are_not_handed_on(fake: FakeHost) -> None:
    fake.answer("configfile", "printf 'The webservice returned an error :\\033[2Jgone\\n' >&2; exit 255")
    for terminal in (True, False):
        outcome = fake.run(terminal=terminal)
        assert "\033" not in outcome.steps and "[2Jgone" in outcome.steps


@pytest.mark.parametrize("failure", [TIMED_OUT, LOGIN_FAILED])
def test_a_failed_renewal_leaves_the_old_file(fake: FakeHost, failure: str) -> None:
    fake.enrol_before()
    fake.fail("register", failure)
    assert fake.run("--force").status in (PASSING, REFUSED)
    assert fake.target.read_text() == fake.configuration()


REHEARSALS = {
    "no [paths]": ("[spa]\nurl=http://127.0.0.1:9\n", "no paths/keydir", REFUSED),
    "no address": ("[paths]\nkeydir=/k\n", "no spa/url", REFUSED),
    "a relative path": (
        "[spa]\nurl=http://127.0.0.1:9\n[paths]\nkeydir=/k\nlog=log\n",
        "paths/log is not absolute",
        REFUSED,
    ),
    "no configuration": ("<html>", "cannot be read", REFUSED),
    "an id that is none": ("[main]\nagentid=x\n[spa]\nurl=http://h\n[paths]\nkeydir=/k\n", "main/agentid", REFUSED),
    "an address that is none": ("[spa]\nurl=spa.example\n[paths]\nkeydir=/k\n", "must begin with https://", REFUSED),
    "other keys": ("[spa]\nurl=http://127.0.0.1:9\n[paths]\nkeydir=/k\n", "--keydir /k", NOT_READY),
}


@pytest.mark.parametrize("text, reason, status", REHEARSALS.values(), ids=REHEARSALS.keys())
def test_a_template_that_would_not_do_is_found_before_anything_changes(
    fake: FakeHost, text: str, reason: str, status: int
) -> None:
    fake.answer("configfile", fake.print_template(text))
    outcome = fake.run()
    assert outcome.status == status and reason in outcome.steps
    assert fake.calls() == ["configfile"] and fake.files() == {}


def test_an_authority_that_names_itself_in_clear_text_is_refused(fake: FakeHost) -> None:
    (fake.root / "certs/127.0.0.1.pem").write_text((Path(__file__).parent / "certificate.pem").read_text())
    arguments = [argument for argument in fake.command() if argument != "--cleartext"]
    arguments[1] = "https://127.0.0.1:9"
    status = enroll.main(arguments, fake.environment(), fake.paths, fake.patience(1))
    assert status == NOT_READY
    assert fake.calls() == ["configfile"]


UNWHOLE = {
    "nothing": ("", "no spa/url"),
    "half": (
        "[main]\nagentid=7\n[spa]\nurl=http://127.0.0.1:9\n[systemaccount]\nlogin=agent7\n",
        "no systemaccount/passwd",
    ),
    "no option": ("[main]\nagentid=7\nurl", "no configuration"),
}


@pytest.mark.parametrize("text, reason", UNWHOLE.values(), ids=UNWHOLE.keys())
def test_what_is_not_whole_is_not_put_in_place(fake: FakeHost, text: str, reason: str) -> None:
    fake.enrol_before()
    fake.answer("register", fake.write_file(text))
    outcome = fake.run("--force")
    assert outcome.status == REFUSED and reason in outcome.steps
    assert fake.target.read_text() == fake.configuration()


def test_what_lacks_an_option_of_the_rehearsal_is_not_put_in_place(fake: FakeHost) -> None:
    fake.answer("configfile", fake.print_template(fake.template() + "[Backup]\nThreads=1\n"))
    outcome = fake.run()
    assert outcome.status == REFUSED and "no backup/threads" in outcome.steps
    assert not fake.target.exists()


def test_an_account_that_cannot_be_read_back_is_not_put_in_place(fake: FakeHost) -> None:
    fake.fail("createds", "Failed to perform action createds. Error: Failed to decrypt password for user agent7")
    outcome = fake.run()
    assert outcome.status == REFUSED and "Failed to decrypt password" in outcome.steps
    assert not fake.target.exists()


def test_what_an_earlier_run_left_is_put_in_place_when_it_works(fake: FakeHost) -> None:
    fake.enrol_before(fake.configuration(passwd="qx1.before"))
    fake.write_secret(fake.target.with_name("Agent.cfg.staged"), fake.configuration(passwd="qx1.left"))
    outcome = fake.run()
    assert outcome.result.startswith("result=unchanged") and "step=recover result=ok" in outcome.steps
    assert fake.target.read_text() == fake.configuration(passwd="qx1.left")
    assert "Agent.cfg.staged" not in fake.files()


@pytest.mark.parametrize("left", ["", "[main]\n", None])
def test_what_an_earlier_run_left_is_removed_when_it_is_of_no_use(fake: FakeHost, left: str) -> None:
    fake.enrol_before()
    fake.write_secret(fake.target.with_name("Agent.cfg.staged"), fake.configuration() if left is None else left)
    if left is None:
        fake.fail("routingtables", LOGIN_FAILED)
        fake.answer("routingtables", "exit 0", call=2)
    outcome = fake.run()
    assert outcome.result.startswith("result=unchanged") and "recover" not in outcome.steps
    assert sorted(fake.files()) == ["Agent.cfg", "Agent.cfg.machine"]


def test_what_an_earlier_run_left_stays_while_nobody_can_tell(fake: FakeHost) -> None:
    staged = fake.target.with_name("Agent.cfg.staged")
    fake.write_secret(staged, fake.configuration())
    fake.fail("routingtables", TIMED_OUT)
    assert fake.run().status == PASSING
    assert staged.exists()


def test_a_clone_is_refused(fake: FakeHost) -> None:
    fake.run()
    (fake.root / "machine-id").write_text("f" * 32 + "\n")
    before = len(fake.calls())
    for more in ((), ("--force",)):
        outcome = fake.run(*more)
        assert outcome.status == CLONE and "another machine" in outcome.steps
    assert len(fake.calls()) == before
    fake.target.unlink()
    assert fake.run().result.startswith("result=enrolled")
    assert fake.run().result.startswith("result=unchanged")


@pytest.mark.parametrize("text", ["", "uninitialized\n", "0123\n", "\udcff"])
def test_without_a_machine_id_no_mark_is_made(fake: FakeHost, text: str) -> None:
    (fake.root / "machine-id").write_text(text, errors="surrogateescape")
    outcome = fake.run()
    assert outcome.status == DONE and "step=machine result=unknown" in outcome.steps
    assert sorted(fake.files()) == ["Agent.cfg"]


def test_two_enrolments_do_not_run_at_once(fake: FakeHost) -> None:
    holder = os.open(fake.target.parent, os.O_RDONLY)
    fcntl.flock(holder, fcntl.LOCK_EX)
    outcome = fake.run()
    os.close(holder)
    assert outcome.status == PASSING and "another enrolment" in outcome.steps
    assert fake.calls() == []
    assert fake.run().status == DONE


def test_a_tzregister_that_outlives_its_enrolment_keeps_the_lock(fake: FakeHost) -> None:
    started, go = fake.root / "started", fake.root / "go"
    waiting = f"for i in $(seq 300); do [ -e {go} ] || sleep 0.05; done"
    fake.answer("register", f"touch {started}; {waiting}; touch {fake.root}/over")
    with fake.start() as process:
        wait_for(started.exists)
        process.kill()
    assert fake.run().status == PASSING
    go.touch()
    wait_for((fake.root / "over").exists)
    fake.answer("register", fake.write_file(), call=2)
    wait_for(lambda: fake.run().status == DONE)


def wait_for(condition: Callable[[], bool]) -> None:
    """Waits until this holds, for half a minute at most."""
    deadline = time.monotonic() + 30
    while not condition():
        assert time.monotonic() < deadline
        time.sleep(0.05)


@pytest.mark.parametrize(
    "arguments",
    [
        [],
        ["--url", "ftp://spa.example"],
        ["--url", "spa.example"],
        ["--url", "https://admin:word@spa.example"],
        ["--url", "https://"],
        ["--url", "https://.hidden"],
        ["--url", "https://h:x"],
        ["--server"],
        ["--storage", "/data"],
        ["--attempts", "0"],
        ["--storagepoolid", "-1"],
        ["--passwd", "word"],
        ["--hostn", "abbreviated"],
    ],
)
def test_wrong_options_end_with_2(fake: FakeHost, arguments: list[str], capsys: pytest.CaptureFixture[str]) -> None:
    with pytest.raises(SystemExit) as ended:
        enroll.main([*fake.command(), *arguments] if arguments else [], fake.environment(), fake.paths)
    assert ended.value.code == 2
    assert fake.calls() == []
