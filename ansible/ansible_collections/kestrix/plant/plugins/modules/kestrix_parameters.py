#!/usr/bin/python
# -*- coding: utf-8 -*-

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r"""
---
module: kestrix_parameters
short_description: Puts a parameter file onto a field controller, with read-back
description:
  - Compares the controller's blocks with C(src) (C(kestrix-cli diff)) and writes only the
    blocks that differ, reading each back (C(kestrix-cli apply)). Compared are the fields that
    the page's write sends; the module texts and the module's own readings are not.
  - Before the first write the controller's blocks are saved to a backup, so that a run with the
    backup as C(src) undoes the change.
  - Changed only when a block was written. In check mode nothing is written and the blocks that
    would be are reported; with C(--diff) the differing fields are shown, field by field.
  - A block that does not read back as written fails the task.
options:
  host:
    description: Address of the controller's TCP link. One of I(host) and I(serial) is needed.
    type: str
  port:
    description: TCP port of the controller.
    type: int
    default: 5020
  serial:
    description: Serial device of the controller's link (for example C(/dev/ttyUSB0)).
    type: str
  baud:
    description: Baud rate of the serial link.
    type: int
  station:
    description: Station number.
    type: int
    default: 1
  address:
    description: Module address (0 to 254 a module, 255 the controller).
    type: int
    default: 0
  timeout:
    description: Answer time-out in milliseconds (kestrix-cli's default when left out).
    type: int
  page:
    description: The page whose block is written (C(pi), C(ao), ...), or C(all) for every block of C(src).
    type: str
    default: all
  src:
    description:
      - A parameter file (C(.par)), the JSON of one block as C(kestrix-cli read) prints it, or
        for C(all) an object of pages as C(kestrix-cli par show) prints it.
    type: path
    required: true
  flash:
    description: Compare with and write to the FLASH copy rather than RAM.
    type: bool
    default: false
  backup:
    description:
      - Where the controller's blocks are saved before the first write (a C(.par) file for all
        blocks of a parameter file, JSON otherwise). Left out, kestrix-cli saves them beside
        C(src) under a name with a time stamp, the link and the address, never over another file.
    type: path
  cli:
    description: The kestrix-cli program (a name on the PATH, or a path).
    type: str
    default: kestrix-cli
"""

EXAMPLES = r"""
- name: Parameter set of the plant, into FLASH
  kestrix.plant.kestrix_parameters:
    host: "{{ kestrix_host }}"
    port: 5020
    page: all
    src: files/plant.par
    flash: true
    backup: "backups/{{ inventory_hostname }}.par"
"""

RETURN = r"""
blocks:
  description: One entry per block as kestrix-cli reports it (page, memory, result, differences or fields).
  returned: always
  type: list
  elements: dict
written:
  description: Number of blocks written and verified.
  returned: always
  type: int
backup_file:
  description: The backup written before the first write; empty when nothing was written.
  returned: always
  type: str
cli_exit:
  description: Exit status of kestrix-cli apply (0 done, 3 check mode would write, 4 mismatch, 1 link failure).
  returned: always
  type: int
"""

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.kestrix.plant.plugins.module_utils.kestrix_cli import (
    EXIT_DIFFERENT,
    EXIT_MISMATCH,
    EXIT_OK,
    LINK_OPTIONS,
    LINK_MUTUALLY_EXCLUSIVE,
    LINK_REQUIRED_ONE_OF,
    link_arguments,
    run_cli,
)


def field_name(page, difference):
    name = "%s %s" % (page, difference["field"])
    if "channel" in difference:
        name += "[%d]" % difference["channel"]
    if "offset" in difference:
        name += "[%d]" % difference["offset"]
    return name


def value_text(value):
    return "null" if value is None else str(value)


def diff_texts(blocks):
    """Before and after, one line per differing field, for Ansible's --diff."""
    before, after = [], []
    for block in blocks:
        for d in block.get("differences", []):
            name = field_name(block["page"], d)
            before.append("%s: %s\n" % (name, value_text(d["device"])))
            after.append("%s: %s\n" % (name, value_text(d["file"])))
    return {"before": "".join(before), "after": "".join(after)}


def main():
    options = dict(LINK_OPTIONS)
    options.update(
        page=dict(type="str", default="all"),
        src=dict(type="path", required=True),
        flash=dict(type="bool", default=False),
        backup=dict(type="path"),
    )
    module = AnsibleModule(
        argument_spec=options,
        mutually_exclusive=LINK_MUTUALLY_EXCLUSIVE,
        required_one_of=LINK_REQUIRED_ONE_OF,
        supports_check_mode=True,
    )
    p = module.params
    args = link_arguments(p) + ["apply", p["page"], p["src"]]
    if p["flash"]:
        args.append("--flash")
    if module.check_mode:
        args.append("--dry-run")
    elif p["backup"]:
        args += ["--backup", p["backup"]]

    rc, lines, err = run_cli(module, args)
    blocks = [line for line in lines if "page" in line]
    summary = next((line for line in lines if "dry_run" in line), {})
    result = dict(
        changed=False,
        blocks=blocks,
        written=summary.get("written", 0),
        backup_file=summary.get("backup") or "",
        # Not "rc": Ansible takes a result with a non-zero rc for a failure (check mode exits 3).
        cli_exit=rc,
    )
    if module._diff:
        result["diff"] = diff_texts(blocks)

    if module.check_mode and rc in (EXIT_OK, EXIT_DIFFERENT):
        result["changed"] = rc == EXIT_DIFFERENT
        module.exit_json(**result)
    if rc == EXIT_OK:
        result["changed"] = result["written"] > 0
        module.exit_json(**result)
    result["changed"] = result["written"] > 0
    if rc == EXIT_MISMATCH:
        wrong = ["%s: %s" % (b["page"], ", ".join(field_name(b["page"], f) for f in b.get("fields", [])))
                 for b in blocks if b.get("result") == "mismatch"]
        module.fail_json(msg="blocks did not read back as written: " + "; ".join(wrong),
                         stderr=err, **result)
    failed = [b for b in blocks if b.get("outcome")]
    reason = err or "; ".join("%s: %s" % (b["page"], b.get("outcome")) for b in failed)
    module.fail_json(msg="kestrix-cli apply failed (exit %d): %s" % (rc, reason), stderr=err,
                     **result)


if __name__ == "__main__":
    main()
