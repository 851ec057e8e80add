#!/usr/bin/env python3
"""How long a transfer takes to say that its server stopped answering, with
the program's real time limits, too slow for the tests: one file through
the real worker and job runner (the tests' headless driver,
tests/sftp/transfer_driver.cpp) against sshd on loopback.

  stall-down, stall-up  OpenSSH's sftp-server behind the relay that stops
                        answering once 16 MiB (down) or 40 MiB (up) of file
                        data have passed in a session, every session
                        (tests/sftp/peers/stall_after.py)
  silent-down           internal-sftp reached through a TCP relay whose
                        first connection goes silent after 16 MiB
                        (tests/sftp/peers/quiet_link.py)

Prints, for each build given, the seconds from the stall to each
"disconnected"/"error" line of the driver and to its end, the sessions the
server saw and the resume records left; asserts nothing.

  bench/sftp-stall.py [BUILD_DIR...]   (default: build; needs root for sshd)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(HERE, "tests", "sftp", "peers")
FIXTURE = os.path.join(HERE, "tests", "support", "sshd-fixture.sh")
FILE_SIZE = 200 << 20


def start_sshd(work, subsystem):
    out = subprocess.run(["bash", FIXTURE, "--sftp", subsystem, os.path.join(work, "sshd"), "0"],
                         capture_output=True, text=True, check=True).stdout.split()
    return out[0], int(out[1])


def run_case(driver, case):
    work = tempfile.mkdtemp(prefix="qv-sftp-stall.")
    os.chmod(work, 0o755)
    for folder in ("in", "srv", "journals"):
        os.makedirs(os.path.join(work, folder))
    upload = case.endswith("-up")
    log = os.path.join(work, "relay.log")
    switch = os.path.join(work, "switch")
    open(switch, "w").close()
    relay = None
    stall_moments = []
    if case.startswith("stall"):
        script = os.path.join(work, "sftp-stalling.sh")
        with open(script, "w") as out:
            out.write("#!/bin/sh\nexec /usr/bin/python3 -B %s/stall_after.py %d %s %s /usr/lib/openssh/sftp-server\n"
                      % (PEERS, (40 if upload else 16) << 20, switch, log))
        os.chmod(script, 0o755)
        port, sshd = start_sshd(work, script)
        target = port
    else:
        port, sshd = start_sshd(work, "internal-sftp")
        relay = subprocess.Popen([sys.executable, "-B", os.path.join(PEERS, "quiet_link.py"), port, str(16 << 20)],
                                 stdout=subprocess.PIPE, text=True)
        target = relay.stdout.readline().strip()

        def note_silence():
            if relay.stdout.readline().strip() == "silent":
                stall_moments.append(time.time())
        threading.Thread(target=note_silence, daemon=True).start()
    with open(os.path.join(work, "known_hosts"), "w") as out:
        out.write("[127.0.0.1]:%s %s" % (target, open(os.path.join(work, "sshd", "host_ed25519.pub")).read()))
    source = os.path.join(work, "big.bin") if upload else os.path.join(work, "srv", "big.bin")
    with open(source, "wb") as out:
        out.write(os.urandom(FILE_SIZE))
    destination = os.path.join(work, "srv", "big.bin") if upload else os.path.join(work, "in", "big.bin")
    driven = subprocess.Popen([driver, "up" if upload else "down", target, "root",
                               os.path.join(work, "sshd", "id_ed25519"), os.path.join(work, "known_hosts"),
                               os.path.join(work, "journals"), source, destination],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    said = [(time.time(), line.strip()) for line in driven.stderr]
    driven.wait()
    ended = time.time()
    sessions = 0
    if os.path.exists(log):
        for line in open(log):
            kind, value = line.split()
            if kind == "STALLED":
                stall_moments.append(int(value) / 1000)
            else:
                sessions += 1
    journal = os.path.join(work, "journals", "upload-resume" if upload else "download-resume")
    records = len(os.listdir(journal)) if os.path.isdir(journal) else 0
    if relay:
        relay.kill()
    os.kill(sshd, 15)
    shutil.rmtree(work, ignore_errors=True)
    if not stall_moments:
        print("  %-12s did not stall (exit %d)" % (case, driven.returncode))
        return
    origin = min(stall_moments)
    print("  %-12s exit %d, stalls at %s s, %s, ended at %.1f s, %s sessions, %d resume records kept"
          % (case, driven.returncode, [round(t - origin, 1) for t in sorted(stall_moments)],
             "; ".join("%.1f s %s" % (t - origin, text) for t, text in said), ended - origin,
             sessions if sessions else "-", records))


def main():
    builds = sys.argv[1:] or [os.path.join(HERE, "build")]
    for build in builds:
        driver = os.path.join(os.path.abspath(build), "tests", "sftp", "sftp_transfer_driver")
        if not os.access(driver, os.X_OK):
            sys.exit("build the driver first: cmake --build %s --target sftp_transfer_driver" % build)
        print(build)
        for case in ("stall-down", "stall-up", "silent-down"):
            run_case(driver, case)


main()
