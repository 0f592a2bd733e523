"""Cold start and idle memory of the packaged function (build/<arch>/function.zip).

    /usr/bin/python3 bench/cold_start.py [--runs 200] [--arch x86_64|arm64] [ZIP]

The zip is unpacked into an empty folder, and its bootstrap is started RUNS times with a
Lambda-like environment. Each run measures the time from just before the exec until the
process's first GET of "next" reaches a loopback socket standing in for the Runtime API, and
then, with the process blocked in that GET, its resident memory (VmRSS, and its anonymous and
file-backed parts). The floor line is the same spawn of /bin/true until it exits, the part of
the figure that is this script's own (fork, exec, Python).

arm64 runs under qemu-aarch64-static: its figures show that the package starts, not how fast.
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import tempfile
import time
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# Without -L: qemu finds the multiarch libc6:arm64 by itself (with the cross toolchain's copy,
# QEMU 7.2 hangs in the first pthread_create).
QEMU = ["qemu-aarch64-static"]
NEXT = b"GET /2018-06-01/runtime/invocation/next "


def unpack(zip_path):
    folder = tempfile.mkdtemp(prefix="cold-start-", dir="/var/tmp")
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(folder)
        for info in z.infolist():
            os.chmod(os.path.join(folder, info.filename), (info.external_attr >> 16) & 0o777)
    return folder


def lambda_env(address, folder):
    return {
        "PATH": "/usr/local/bin:/usr/bin:/bin",
        "LAMBDA_TASK_ROOT": folder,
        "_HANDLER": "bootstrap",
        "AWS_LAMBDA_RUNTIME_API": address,
        "AWS_REGION": "eu-central-1",
        "AWS_DEFAULT_REGION": "eu-central-1",
        "AWS_ACCESS_KEY_ID": "AKIDEXAMPLE",
        "AWS_SECRET_ACCESS_KEY": "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
        "AWS_SESSION_TOKEN": "session-token",
        "AWS_LAMBDA_FUNCTION_NAME": "image-pipeline",
        "AWS_LAMBDA_FUNCTION_MEMORY_SIZE": "512",
        "TZ": ":UTC",
    }


def memory(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            if name in ("VmRSS", "RssAnon", "RssFile"):
                fields[name] = int(value.split()[0])  # kB
    return fields


def one_run(listener, command, env):
    start = time.perf_counter_ns()
    proc = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        listener.settimeout(30)
        conn, _ = listener.accept()
        with conn:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                head += chunk
            elapsed = time.perf_counter_ns() - start
            if not head.startswith(NEXT):
                raise RuntimeError(f"first request is not a GET of next: {head[:80]!r}")
            # Blocked in the GET: the process is idle, as between invocations.
            alive = proc.poll() is None
            rss = memory(proc.pid) if alive else None
            proc.kill()  # before the connection closes, which would end the GET
    finally:
        proc.kill()
        _, err = proc.communicate()
    if not alive:
        raise RuntimeError(f"bootstrap ended with {proc.returncode}: {err.decode()}")
    return elapsed, rss


def floor_run():
    start = time.perf_counter_ns()
    subprocess.run(["/bin/true"], check=True)
    return time.perf_counter_ns() - start


def summary(label, values, unit, scale):
    values = sorted(values)
    q = statistics.quantiles(values, n=10)
    print(f"{label:<28} median {statistics.median(values) / scale:8.2f} {unit}   "
          f"p10 {q[0] / scale:8.2f}   p90 {q[-1] / scale:8.2f}   (n={len(values)})")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("zip", nargs="?")
    parser.add_argument("--arch", default="x86_64", choices=["x86_64", "arm64"])
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()
    zip_path = args.zip or os.path.join(ROOT, "build", args.arch, "function.zip")

    folder = unpack(zip_path)
    try:
        program = os.path.join(folder, "bootstrap")
        command = (QEMU if args.arch == "arm64" else []) + [program]
        with socket.socket() as listener:
            listener.bind(("127.0.0.1", 0))
            listener.listen(1)
            address = "%s:%d" % listener.getsockname()
            env = lambda_env(address, folder)
            one_run(listener, command, env)  # warms the page cache
            starts, rss, anon, files = [], [], [], []
            for _ in range(args.runs):
                elapsed, mem = one_run(listener, command, env)
                starts.append(elapsed)
                rss.append(mem["VmRSS"])
                anon.append(mem["RssAnon"])
                files.append(mem["RssFile"])
        floors = [floor_run() for _ in range(args.runs)]
        size = os.path.getsize(zip_path)
        unpacked = sum(os.path.getsize(os.path.join(r, f))
                       for r, _, fs in os.walk(folder) for f in fs)
        print(f"package {zip_path}: zip {size / 1e6:.2f} MB, unpacked {unpacked / 1e6:.2f} MB"
              f"{' (arm64 under QEMU)' if args.arch == 'arm64' else ''}")
        summary("cold start (exec to next)", starts, "ms", 1e6)
        summary("floor (spawn /bin/true)", floors, "ms", 1e6)
        summary("idle VmRSS", rss, "MiB", 1024)
        summary("  of which anonymous", anon, "MiB", 1024)
        summary("  of which file-backed", files, "MiB", 1024)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
