#!/usr/bin/python3
"""The Ansible collection against a plant of simulated controllers.

Starts 20 kestrix-sim processes on loopback TCP ports, writes an inventory for them and runs the
collection's example playbooks with ansible-playbook (forks 10, local connection, the collection
from the repository: nothing is downloaded). Checks, one step after the other:
  check mode   every controller would change, none did, the diff names the fields;
  first run    every controller changed and holds the parameter file;
  second run   none changed;
  facts        the scan's modules and the system information of one controller;
  restore      the backups of the first run bring back the first state;
  fault        one controller that stays silent fails only its own host; the others are done.
Usage: plant_test.py --cli KESTRIX_CLI --sim KESTRIX_SIM --collection-root ANSIBLE_DIR
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

CONTROLLERS = 20
FORKS = 10
SILENT = 7  # the controller that is given a silent fault (its index)
# A hang guard for each child, not a timing assertion.
CHILD_LIMIT_S = 600

# Parameter file layout: (page, offset, size) in file order.
PAR_BLOCKS = [("system", 0, 12), ("ai-acq", 12, 200), ("ai-eng", 212, 152), ("rtd-cal", 364, 156),
              ("rtd-acq", 520, 140), ("rtd-eng", 660, 180), ("ao", 840, 124), ("pi", 964, 88)]

failures = []
passes = []
last_output = [""]  # of the last ansible-playbook run, shown with a failed check


def check(condition, what):
    print(("ok    " if condition else "FAIL  ") + what, flush=True)
    (passes if condition else failures).append(what)
    if not condition and last_output[0]:
        print(last_output[0][-6000:])
        last_output[0] = ""


class Plant:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.sims = {}  # host name -> (process, port)

    def start(self, name, *extra):
        proc = subprocess.Popen([self.args.sim, "--tcp", "127.0.0.1:0"] + list(extra),
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        line = proc.stdout.readline().strip()
        m = re.fullmatch(r"tcp 127\.0\.0\.1:(\d+)", line)
        if not m:
            proc.kill()
            raise RuntimeError("kestrix-sim did not say its port: %r" % line)
        self.sims[name] = (proc, int(m.group(1)))

    def stop(self, name):
        proc, _ = self.sims.pop(name)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=30)

    def stop_all(self):
        for name in list(self.sims):
            self.stop(name)

    def write_inventory(self):
        hosts = {name: {"kestrix_host": "127.0.0.1", "kestrix_port": port}
                 for name, (_, port) in sorted(self.sims.items())}
        inventory = {"controllers": {"hosts": hosts, "vars": {
            "ansible_connection": "local",
            "ansible_python_interpreter": "/usr/bin/python3",
        }}}
        path = os.path.join(self.work, "inventory.json")
        with open(path, "w") as f:
            json.dump(inventory, f)
        return path

    def cli(self, name, *args):
        _, port = self.sims[name]
        return subprocess.run([self.args.cli, "--tcp", "127.0.0.1:%d" % port, "--timeout", "2000"]
                              + list(args), capture_output=True, text=True, timeout=CHILD_LIMIT_S)

    def device_parameter_file(self, name):
        data = bytearray()
        for page, _, size in PAR_BLOCKS:
            r = self.cli(name, "read", page, *(["--flash"] if page not in ("system",) else []))
            raw = bytes.fromhex(json.loads(r.stdout)["_raw"])
            assert len(raw) == size, (page, len(raw))
            data += raw
        return bytes(data)

    def playbook(self, playbook, *extra):
        env = dict(os.environ)
        env.update({
            "ANSIBLE_COLLECTIONS_PATH": self.args.collection_root,
            "ANSIBLE_COLLECTIONS_SCAN_SYS_PATH": "false",
            "ANSIBLE_HOME": os.path.join(self.work, "ansible-home"),
            "ANSIBLE_LOCAL_TEMP": os.path.join(self.work, "ansible-tmp"),
            "ANSIBLE_REMOTE_TEMP": os.path.join(self.work, "ansible-tmp"),
            "ANSIBLE_NOCOLOR": "1",
            "ANSIBLE_RETRY_FILES_ENABLED": "false",
            "ANSIBLE_CONFIG": os.path.join(self.work, "ansible.cfg"),
        })
        command = ["ansible-playbook", "-i", self.write_inventory(), "--forks", str(FORKS),
                   os.path.join(self.args.collection_root, "examples", playbook),
                   "-e", "kestrix_cli=" + self.args.cli,
                   "-e", "kestrix_backup_dir=" + os.path.join(self.work, "backups"),
                   "-e", "kestrix_addresses=0,255",
                   "-e", "kestrix_timeout=1000"] + list(extra)
        r = subprocess.run(command, capture_output=True, text=True, env=env, timeout=CHILD_LIMIT_S,
                           cwd=self.work)
        recap = {}
        for m in re.finditer(r"^(\S+)\s*: ok=(\d+)\s+changed=(\d+)\s+unreachable=(\d+)\s+failed=(\d+)",
                             r.stdout, re.M):
            recap[m.group(1)] = {"ok": int(m.group(2)), "changed": int(m.group(3)),
                                 "unreachable": int(m.group(4)), "failed": int(m.group(5))}
        last_output[0] = r.stdout + r.stderr
        return r, recap


def hosts_where(recap, key, value):
    return sorted(h for h, counts in recap.items() if counts[key] == value)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cli", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--collection-root", required=True)
    args = parser.parse_args()
    for key in ("cli", "sim", "collection_root"):
        setattr(args, key, os.path.abspath(getattr(args, key)))
    if not shutil.which("ansible-playbook"):
        print("ansible-playbook is missing: scripts/setup installs Debian's ansible-core")
        return 1

    work = tempfile.mkdtemp(prefix="kestrix-ansible-")
    os.makedirs(os.path.join(work, "backups"))
    # No configuration of the machine or the user: everything comes from the environment below.
    with open(os.path.join(work, "ansible.cfg"), "w") as f:
        f.write("[defaults]\n")
    plant = Plant(args, work)
    names = ["c%02d" % k for k in range(1, CONTROLLERS + 1)]
    try:
        for name in names:
            plant.start(name)

        # The parameter file: the first controller's own blocks with a few parameters changed.
        first = plant.device_parameter_file(names[0])
        wanted = bytearray(first)
        wanted[840 + 4:840 + 6] = (12345).to_bytes(2, "little")   # ao 零点, channel 1
        wanted[964 + 40:964 + 42] = (1).to_bytes(2, "little")     # pi 保存数据标志, channel 1
        wanted[364 + 10:364 + 12] = (59000).to_bytes(2, "little")  # rtd-cal 满度, channel 1
        with open(os.path.join(work, "first.par"), "wb") as f:
            f.write(first)
        parameter_file = os.path.join(work, "plant.par")
        with open(parameter_file, "wb") as f:
            f.write(wanted)
        pf = ["-e", "kestrix_parameter_file=" + parameter_file]

        def holds(name, path):
            return plant.cli(name, "diff", "all", "--flash", path).returncode == 0

        r, recap = plant.playbook("plant.yml", "--check", "--diff", *pf)
        check(r.returncode == 0, "check mode: the playbook succeeds")
        check(hosts_where(recap, "changed", 1) == names, "check mode: every controller would change")
        check("ao 零点[1]: 13000" in r.stdout and "ao 零点[1]: 12345" in r.stdout,
              "check mode: the diff shows the field before and after")
        check(not any(holds(n, parameter_file) for n in names), "check mode: nothing was written")

        r, recap = plant.playbook("plant.yml", *pf)
        check(r.returncode == 0, "first run: the playbook succeeds")
        check(hosts_where(recap, "changed", 1) == names, "first run: every controller changed")
        check(all(holds(n, parameter_file) for n in names), "first run: every controller holds the file")
        backups = [os.path.join(work, "backups", n + ".par") for n in names]
        check(all(os.path.isfile(b) and os.path.getsize(b) == 1052 for b in backups),
              "first run: one backup per controller")

        r, recap = plant.playbook("plant.yml", *pf)
        check(r.returncode == 0, "second run: the playbook succeeds")
        check(hosts_where(recap, "changed", 0) == names and hosts_where(recap, "failed", 0) == names,
              "second run: no controller changed")

        facts = subprocess.run(
            ["ansible", "-i", plant.write_inventory(), "c01", "-m", "kestrix.plant.kestrix_facts",
             "-a", "host=127.0.0.1 port=%d addresses=0-2,255 scan_timeout=500 cli=%s"
             % (plant.sims["c01"][1], args.cli)],
            capture_output=True, text=True, timeout=CHILD_LIMIT_S,
            env=dict(os.environ, ANSIBLE_COLLECTIONS_PATH=args.collection_root, ANSIBLE_NOCOLOR="1",
                     ANSIBLE_HOME=os.path.join(work, "ansible-home"), ANSIBLE_CONFIG=os.path.join(work, "ansible.cfg"),
                     ANSIBLE_LOCAL_TEMP=os.path.join(work, "ansible-tmp")))
        answer = facts.stdout.split("=>", 1)[-1]
        try:
            gathered = json.loads(answer)["ansible_facts"]
        except (ValueError, KeyError):
            gathered = {}
            print(facts.stdout, facts.stderr)
        check([m.get("address") for m in gathered.get("kestrix_modules", [])] == [0, 1, 2, 255],
              "facts: the scan finds addresses 0, 1, 2 and 255")
        check(gathered.get("kestrix_system", {}).get("版本") == "RTU-1.53",
              "facts: the system information")

        r, recap = plant.playbook("restore.yml")
        check(r.returncode == 0, "restore: the playbook succeeds")
        check(hosts_where(recap, "changed", 1) == names, "restore: every controller changed back")
        first_file = os.path.join(work, "first.par")
        check(all(holds(n, first_file) for n in names), "restore: every controller is as at first")

        # One controller stays silent from now on.
        silent = names[SILENT - 1]
        plant.stop(silent)
        plant.start(silent, "--fault", "silent@1")
        r, recap = plant.playbook("plant.yml", *pf)
        others = [n for n in names if n != silent]
        check(r.returncode != 0, "fault: the playbook reports the failed host")
        check(hosts_where(recap, "failed", 1) == [silent], "fault: only the silent controller failed")
        check(hosts_where(recap, "changed", 1) == others, "fault: every other controller changed")
        check(all(holds(n, parameter_file) for n in others), "fault: the others hold the file")
    finally:
        plant.stop_all()
        shutil.rmtree(work, ignore_errors=True)

    print("%d passed, %d failed" % (len(passes), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
