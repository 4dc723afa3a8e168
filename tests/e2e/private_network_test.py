#!/usr/bin/env python3
"""private_network.py's outcomes, with the namespace calls replaced: a refused
namespace runs the command on the host's network with a line that says so; a
namespace whose loopback interface cannot be brought up is an error with that
reason, and the command does not run."""
import contextlib
import io
import os
import sys
import unittest
from unittest import mock

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import private_network  # noqa: E402

REFUSED = OSError(1, "Operation not permitted")


class PrivateNetwork(unittest.TestCase):
    def run_main(self, *argv):
        stderr = io.StringIO()
        with mock.patch.object(sys, "argv", ["private_network.py", *argv]), \
                mock.patch.object(private_network.os, "execvp") as execvp, \
                contextlib.redirect_stderr(stderr):
            status = private_network.main()
        return status, stderr.getvalue(), execvp

    def test_namespace_with_loopback_up_runs_the_command_quietly(self):
        with mock.patch.object(private_network, "unshare"), \
                mock.patch.object(private_network, "write"), \
                mock.patch.object(private_network, "loopback_up"):
            _, stderr, execvp = self.run_main("true", "x")
            self.assertEqual(private_network.probe(), 0)
        execvp.assert_called_once_with("true", ["true", "x"])
        self.assertEqual(stderr, "")

    def test_refused_namespace_runs_on_the_hosts_network(self):
        with mock.patch.object(private_network, "unshare", side_effect=REFUSED):
            _, stderr, execvp = self.run_main("true")
            self.assertEqual(private_network.probe(), 1)
        execvp.assert_called_once_with("true", ["true"])
        self.assertEqual(stderr, "no private network namespace ([Errno 1] Operation not"
                                 " permitted): the test runs on the host's network\n")

    def test_loopback_that_stays_down_is_an_error_with_its_reason(self):
        with mock.patch.object(private_network, "unshare"), \
                mock.patch.object(private_network, "write"), \
                mock.patch.object(private_network, "loopback_up", side_effect=REFUSED):
            status, stderr, execvp = self.run_main("true")
            self.assertEqual(private_network.probe(), 2)
        self.assertEqual(status, 1)
        execvp.assert_not_called()
        self.assertEqual(stderr, "private network namespace made, but its loopback interface"
                                 " cannot be brought up ([Errno 1] Operation not permitted):"
                                 " the test does not run\n")


if __name__ == "__main__":
    unittest.main()
