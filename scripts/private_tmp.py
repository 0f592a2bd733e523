"""Runs a program with a /tmp of its own, in a new mount namespace; the local runs
(scripts/local_run.py) and the integration tests' harness start the function through it.

    command = private_tmp.command([PROGRAM, ARG...], size="64m")
    subprocess.Popen(command, ...)   # its pid becomes the program's own

The command is `unshare` (a private mount namespace) and this file run by Python inside it,
which mounts a fresh tmpfs on /tmp (or binds a given folder there), applies the optional
descriptor limit and shell setup, and executes the program in its own place. The program is
opened before the mount and executed through that descriptor, so it also runs from a checkout
under /tmp, which the mount hides; the descriptor is close-on-exec, so the program starts with
nothing of the machine's /tmp open, and with its own path as argv[0].
"""

import os
import sys

PYTHON = "/usr/bin/python3"


def command(program_and_args, *, size="64m", bind=None, read_only=False, open_files=None,
            setup=None):
    """The command line that runs `program_and_args` (its first item a path) with a private
    /tmp: a tmpfs of `size`, or the host folder `bind` (read-only if asked); `open_files` sets
    RLIMIT_NOFILE; `setup` is a shell command run in the namespace once /tmp is mounted."""
    unshare = ["unshare", "-m"] if os.geteuid() == 0 else ["unshare", "-rm"]
    options = ["--bind", bind] if bind is not None else ["--size", size]
    if read_only:
        options.append("--read-only")
    if open_files is not None:
        options += ["--open-files", str(int(open_files))]
    if setup is not None:
        options += ["--setup", setup]
    # -I -S: none of the caller's PYTHON* variables, no site packages: the program's environment
    # is passed on untouched, and the start stays short.
    return unshare + ["--propagation", "private", PYTHON, "-I", "-S", os.path.abspath(__file__),
                      *options, "--", *program_and_args]


def _run(argv):
    # posix_spawnp, waitpid: no subprocess import, which would double the start-up time.
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status = os.waitpid(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"private_tmp: {' '.join(argv)} failed")


def main(args):
    size, bind, read_only, open_files, setup = "64m", None, False, None, None
    while args[0] != "--":
        option, args = args[0], args[1:]
        if option == "--read-only":
            read_only = True
            continue
        value, args = args[0], args[1:]
        if option == "--size":
            size = value
        elif option == "--bind":
            bind = value
        elif option == "--open-files":
            open_files = int(value)
        elif option == "--setup":
            setup = value
        else:
            sys.exit(f"private_tmp: unknown option {option}")
    program_and_args = args[1:]
    program = os.open(program_and_args[0], os.O_RDONLY | os.O_CLOEXEC)
    if bind is None:
        _run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=1777", "tmpfs", "/tmp"])
    else:
        _run(["mount", "--bind", bind, "/tmp"])
        if read_only:
            _run(["mount", "-o", "remount,bind,ro", "/tmp"])
    if open_files is not None:
        import resource
        resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
    if setup is not None:
        _run(["sh", "-c", setup])
    os.execv(f"/proc/self/fd/{program}", program_and_args)


if __name__ == "__main__":
    main(sys.argv[1:])
