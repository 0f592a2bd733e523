"""Control groups made for one run (cgroup v2 or v1), for the tests and benchmarks that hold the
function to Lambda's memory or a share of one core.

    mount, version = controller("memory")    # the hierarchy with that controller; (None, None)
    path = make(mount, version, "memory", "pipeline-memory-test")   # OSError when refused
    write(f"{path}/memory.max", "134217728"); read(f"{path}/memory.peak")
    remove(path)                             # once its last member has been reaped
"""

import errno
import os
import time


def read(path):
    """The file's text, or "" where there is none (a knob this kernel lacks)."""
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return ""


def write(path, text):
    with open(path, "w") as f:
        f.write(text)


def controller(name):
    """(mount point, version) of the hierarchy that has the controller `name`, v2 first."""
    with open("/proc/mounts") as f:
        mounts = [line.split()[1:4] for line in f]
    for path, fstype, _ in mounts:
        if fstype == "cgroup2" and name in read(f"{path}/cgroup.controllers").split():
            return path, 2
    for path, fstype, options in mounts:
        if fstype == "cgroup" and name in options.split(","):
            return path, 1
    return None, None


def make(mount, version, name, prefix):
    """A new cgroup `prefix`-PID at the top of the hierarchy, with the controller `name` on for
    it (v2 hands a controller down only where the parent's subtree_control names it)."""
    if version == 2 and name not in read(f"{mount}/cgroup.subtree_control").split():
        write(f"{mount}/cgroup.subtree_control", f"+{name}")
    path = f"{mount}/{prefix}-{os.getpid()}"
    os.mkdir(path)
    return path


def remove(path):
    # The last member leaves the cgroup only once it has been reaped.
    for _ in range(100):
        try:
            os.rmdir(path)
            return
        except OSError as e:
            if e.errno != errno.EBUSY:
                raise
            time.sleep(0.05)
