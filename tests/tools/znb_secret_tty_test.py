"""Passwords typed on a terminal: znb password encode runs on a pseudo
terminal. Echo is off exactly while it reads, nothing typed shows up on the
terminal, and the terminal's settings come back after success, a mismatch,
an interrupt, a termination, and a stop followed by a continue.

Usage: /usr/bin/python3 znb_secret_tty_test.py PATH_TO_ZNB SECRET_CANARY_HEADER
"""

import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

ZNB = os.path.abspath(sys.argv[1])
with open(sys.argv[2], encoding="utf-8") as header:
    CANARY = re.search(r'#define ZNB_SECRET_CANARY "([^"]+)"', header.read()).group(1)


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def echo_on(fd):
    return termios.tcgetattr(fd)[3] & termios.ECHO != 0


class Session:
    """znb password ACTION with stdin and stderr on a fresh pseudo terminal
    and stdout on a pipe."""

    def __init__(self, home, action="encode", stdin_data=None):
        self.master, self.slave = os.openpty()
        self.screen = b""
        env = dict(os.environ, ZNEXEC_HOME=home)
        self.proc = subprocess.Popen([ZNB, "password", action], stdin=self.slave, stdout=subprocess.PIPE,
                                     stderr=self.slave, env=env)

    def wait_for(self, text, timeout=10.0):
        """Reads the terminal until `text` shows up after what was seen so far."""
        start = len(self.screen)
        deadline = time.monotonic() + timeout
        while text.encode() not in self.screen[start:]:
            left = deadline - time.monotonic()
            if left <= 0:
                fail("no %r on the terminal; it shows %r" % (text, self.screen))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.screen += os.read(self.master, 4096)
                except OSError:
                    fail("terminal closed before %r; it shows %r" % (text, self.screen))

    def type(self, text):
        os.write(self.master, (text + "\n").encode())

    def finish(self):
        out, _ = self.proc.communicate(timeout=20)
        # What is left on the terminal.
        while select.select([self.master], [], [], 0.2)[0]:
            try:
                chunk = os.read(self.master, 4096)
            except OSError:
                break
            if not chunk:
                break
            self.screen += chunk
        return out.decode()

    def close(self):
        os.close(self.master)
        os.close(self.slave)


def prompt_and_check_quiet(session, prompt):
    session.wait_for(prompt)
    if echo_on(session.slave):
        fail("echo is on while znb waits for the password")


def check_clean(session, what):
    if not echo_on(session.slave):
        fail(what + ": the terminal was left without echo")
    if CANARY.encode() in session.screen:
        fail(what + ": the password showed up on the terminal")


def main():
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "etc"))

        # Typed twice: the encoded form on stdout, nothing typed on screen,
        # and it decodes back.
        s = Session(home)
        prompt_and_check_quiet(s, "Password: ")
        s.type(CANARY)
        prompt_and_check_quiet(s, "Type it again: ")
        s.type(CANARY)
        out = s.finish()
        if s.proc.returncode != 0 or not out.startswith("{ZNPW1}"):
            fail("encode: status %d, output %r" % (s.proc.returncode, out))
        check_clean(s, "encode")
        s.close()
        decoded = subprocess.run([ZNB, "password", "decode"], input=out, capture_output=True, text=True,
                                 env=dict(os.environ, ZNEXEC_HOME=home))
        if decoded.returncode != 0 or decoded.stdout != CANARY + "\n":
            fail("decoding the typed password gave status %d" % decoded.returncode)

        # Two different passwords: refused, terminal restored.
        s = Session(home)
        prompt_and_check_quiet(s, "Password: ")
        s.type(CANARY)
        prompt_and_check_quiet(s, "Type it again: ")
        s.type(CANARY + "x")
        out = s.finish()
        if s.proc.returncode != 1 or out != "" or b"the two passwords differ" not in s.screen:
            fail("mismatch: status %d, screen %r" % (s.proc.returncode, s.screen))
        check_clean(s, "mismatch")
        s.close()

        # A signal while the password is read ends the program as that
        # signal does, with echo back on.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            s = Session(home)
            prompt_and_check_quiet(s, "Password: ")
            s.proc.send_signal(number)
            s.finish()
            if s.proc.returncode != -number:
                fail("%s: status %d, wanted death by the signal" % (number.name, s.proc.returncode))
            check_clean(s, number.name)
            s.close()

        # A stop: echo is back on while stopped (the shell gets a usable
        # terminal); after the continue the prompt comes again with echo
        # off, and the password typed then is taken. Where the kernel drops
        # the stop (an orphaned process group) the prompt simply comes again.
        s = Session(home)
        prompt_and_check_quiet(s, "Password: ")
        s.proc.send_signal(signal.SIGTSTP)
        deadline = time.monotonic() + 10
        stopped = False
        while time.monotonic() < deadline:
            pid, status = os.waitpid(s.proc.pid, os.WUNTRACED | os.WNOHANG)
            if pid != 0 and os.WIFSTOPPED(status):
                stopped = True
                break
            if s.screen.count(b"Password: ") > 1:
                break
            if select.select([s.master], [], [], 0.05)[0]:
                s.screen += os.read(s.master, 4096)
        if stopped:
            if not echo_on(s.slave):
                fail("stopped with echo off")
            s.proc.send_signal(signal.SIGCONT)
            prompt_and_check_quiet(s, "Password: ")
        elif s.screen.count(b"Password: ") < 2:
            fail("neither stopped nor asked again after SIGTSTP; the terminal shows %r" % s.screen)
        elif echo_on(s.slave):
            fail("echo is on while znb asks again after SIGTSTP")
        s.type(CANARY)
        prompt_and_check_quiet(s, "Type it again: ")
        s.type(CANARY)
        out = s.finish()
        if s.proc.returncode != 0 or not out.startswith("{ZNPW1}"):
            fail("after a stop: status %d, output %r" % (s.proc.returncode, out))
        check_clean(s, "stop and continue")
        s.close()


main()
