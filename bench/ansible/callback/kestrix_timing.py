# Time of each host's task, from the start of its worker to its result, written as JSON to
# $KESTRIX_TIMING_FILE at the end of the run (the plant benchmark's per-controller times).

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
name: kestrix_timing
type: aggregate
short_description: per-host task times for the plant benchmark
description: Writes each host's task time, status and changed flag as JSON to $KESTRIX_TIMING_FILE.
requirements:
  - enable in configuration
"""

import json
import os
import time

from ansible.plugins.callback import CallbackBase


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = "aggregate"
    CALLBACK_NAME = "kestrix_timing"
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self._started = {}
        self._hosts = {}

    def v2_runner_on_start(self, host, task):
        self._started[host.get_name()] = time.monotonic()

    def _ended(self, result, status):
        name = result._host.get_name()
        seconds = time.monotonic() - self._started.get(name, time.monotonic())
        self._hosts[name] = {"seconds": seconds, "status": status,
                             "changed": bool(result._result.get("changed"))}

    def v2_runner_on_ok(self, result):
        self._ended(result, "ok")

    def v2_runner_on_failed(self, result, ignore_errors=False):
        self._ended(result, "failed")

    def v2_runner_on_unreachable(self, result):
        self._ended(result, "unreachable")

    def v2_playbook_on_stats(self, stats):
        with open(os.environ["KESTRIX_TIMING_FILE"], "w") as f:
            json.dump(self._hosts, f)
