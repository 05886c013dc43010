# -*- coding: utf-8 -*-
# Runs kestrix-cli for the modules of this collection and reads its JSON lines.

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json

# Exit statuses of kestrix-cli.
EXIT_OK = 0
EXIT_LINK_FAILED = 1
EXIT_USAGE = 2
EXIT_DIFFERENT = 3
EXIT_MISMATCH = 4

# The options that name a controller, shared by every module.
LINK_OPTIONS = dict(
    host=dict(type="str"),
    port=dict(type="int", default=5020),
    serial=dict(type="str"),
    baud=dict(type="int"),
    station=dict(type="int", default=1),
    address=dict(type="int", default=0),
    timeout=dict(type="int"),
    cli=dict(type="str", default="kestrix-cli"),
)
LINK_MUTUALLY_EXCLUSIVE = [["host", "serial"]]
LINK_REQUIRED_ONE_OF = [["host", "serial"]]


def link_arguments(params):
    """The link options of kestrix-cli for the module's parameters (each value one argument)."""
    args = []
    if params.get("serial"):
        args += ["--serial", params["serial"]]
        if params.get("baud") is not None:
            args += ["--baud", str(params["baud"])]
    else:
        args += ["--tcp", "%s:%d" % (params["host"], params["port"])]
    args += ["--station", str(params["station"]), "--address", str(params["address"])]
    if params.get("timeout") is not None:
        args += ["--timeout", str(params["timeout"])]
    return args


def cli_path(module):
    cli = module.params["cli"]
    if "/" in cli:
        return cli
    return module.get_bin_path(cli, required=True)


def run_cli(module, args):
    """Runs kestrix-cli with `args` (a list: no shell); its exit status, JSON lines and errors."""
    command = [cli_path(module)] + args
    rc, out, err = module.run_command(command, check_rc=False, encoding="utf-8")
    lines = []
    for text in out.splitlines():
        if not text.strip():
            continue
        try:
            lines.append(json.loads(text))
        except ValueError:
            module.fail_json(msg="kestrix-cli printed a line that is not JSON: %s" % text,
                             rc=rc, stderr=err, cmd=command)
    return rc, lines, err.strip()
