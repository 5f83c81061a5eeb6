"""The checks' ("key", KEYS, TITLE) step against real processes, idle, busy or
ended, and a screen that brings up the window after a given number of keys."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import program_checks  # noqa: E402


class Screen:
    """Shows the window once it has had KEYS_NEEDED keys."""

    def __init__(self, keys_needed):
        self.keys_needed = keys_needed
        self.keys = 0

    def windows(self, title):
        return [(1, title)] if self.keys >= self.keys_needed else []

    def focus(self, window):
        pass

    def xdotool(self, *args):
        self.keys += 1


class KeyUntilTest(unittest.TestCase):
    def run_with(self, program_code, keys_needed, wait, busy_again=3.0):
        program = subprocess.Popen([sys.executable, "-c", program_code])
        try:
            screen = Screen(keys_needed)
            started = time.monotonic()
            try:
                program_checks.key_until(screen, None, "ctrl+l", "Search", program, wait=wait,
                                         busy_again=busy_again)
                failure = None
            except program_checks.Failure as e:
                failure = str(e)
            return screen.keys, failure, time.monotonic() - started
        finally:
            if program.poll() is None:
                program.kill()
            program.wait()

    def test_an_idle_program_that_dropped_the_key_gets_it_again(self):
        keys, failure, _ = self.run_with("import time; time.sleep(60)", 2, wait=10)
        self.assertIsNone(failure)
        self.assertEqual(keys, 2)

    def test_a_program_that_never_goes_idle_gets_the_key_again(self):
        keys, failure, took = self.run_with("while True: pass", 2, wait=10)
        self.assertIsNone(failure)
        self.assertEqual(keys, 2)
        self.assertGreater(took, 3.0)  # not before it has worked busy_again seconds

    def test_a_program_that_ends_is_reported_at_once(self):
        keys, failure, took = self.run_with("import sys; sys.exit(3)", 2, wait=20)
        self.assertIn("the program ended (3)", failure or "")
        self.assertLess(took, 10)
        self.assertLessEqual(keys, 1)


if __name__ == "__main__":
    unittest.main()
