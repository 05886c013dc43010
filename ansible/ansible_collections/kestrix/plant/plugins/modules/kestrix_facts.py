#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kestrix_facts
short_description: The modules of a field controller and its system information, as facts
description:
  - Scans the module addresses (C(kestrix-cli scan)) and reads the system information
    (C(kestrix-cli read system)) at I(address).
  - A scan takes at most the number of addresses times five reads times I(scan_timeout); keep
    I(addresses) to the plant's range.
options:
  host:
    description: Address of the controller's TCP link. One of I(host) and I(serial) is needed.
    type: str
  port:
    description: TCP port of the controller.
    type: int
    default: 5020
  serial:
    description: Serial device of the controller's link.
    type: str
  baud:
    description: Baud rate of the serial link.
    type: int
  station:
    description: Station number.
    type: int
    default: 1
  address:
    description: Module address at which the system information is read.
    type: int
    default: 0
  timeout:
    description: Answer time-out in milliseconds of the system information read.
    type: int
  addresses:
    description: The addresses scanned, as C(0-255), C(7) or C(0-6,255).
    type: str
    default: "0-255"
  scan_timeout:
    description: Answer time-out of each read of the scan, in milliseconds.
    type: int
    default: 200
  cli:
    description: The kestrix-cli program (a name on the PATH, or a path).
    type: str
    default: kestrix-cli
"""

EXAMPLES = r"""
- name: Modules of the controller
  kestrix.plant.kestrix_facts:
    host: "{{ kestrix_host }}"
    addresses: "0-15,255"
- debug:
    var: kestrix_modules
"""

RETURN = r"""
ansible_facts:
  description: Facts about the controller.
  returned: always
  type: dict
  contains:
    kestrix_modules:
      description: One entry per address that answered, with its modules (kind, page, outcome, module text or version).
      type: list
      elements: dict
    kestrix_system:
      description: The system information (状态, 错误信息, 版本) as kestrix-cli read prints it.
      type: dict
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kestrix.plant.plugins.module_utils.kestrix_cli import (
    EXIT_OK,
    LINK_OPTIONS,
    LINK_MUTUALLY_EXCLUSIVE,
    LINK_REQUIRED_ONE_OF,
    link_arguments,
    run_cli,
)


def main():
    options = dict(LINK_OPTIONS)
    options.update(
        addresses=dict(type="str", default="0-255"),
        scan_timeout=dict(type="int", default=200),
    )
    module = AnsibleModule(
        argument_spec=options,
        mutually_exclusive=LINK_MUTUALLY_EXCLUSIVE,
        required_one_of=LINK_REQUIRED_ONE_OF,
        supports_check_mode=True,
    )
    p = module.params
    scan_params = dict(p, timeout=p["scan_timeout"])
    rc, modules, err = run_cli(module, link_arguments(scan_params) + ["scan", p["addresses"]])
    if rc != EXIT_OK:
        module.fail_json(msg="no module answered the scan of %s (exit %d): %s"
                         % (p["addresses"], rc, err), rc=rc, stderr=err)
    rc, lines, err = run_cli(module, link_arguments(p) + ["read", "system"])
    if rc != EXIT_OK or len(lines) != 1:
        outcome = lines[0].get("outcome") if lines else ""
        module.fail_json(msg="the system information did not come (exit %d): %s %s"
                         % (rc, outcome, err), rc=rc, stderr=err, kestrix_modules=modules)
    system = dict((k, v) for k, v in lines[0].items() if k not in ("page", "outcome", "received"))
    module.exit_json(changed=False,
                     ansible_facts=dict(kestrix_modules=modules, kestrix_system=system))


if __name__ == "__main__":
    main()
