#!/usr/bin/python3
"""Counts the test cases of a scripts/test run and prints "N passed, N failed" (", N skipped").

    count_tests.py RESULTS       RESULTS/STAGE/*.xml: JUnit files of ctest and pytest

A ctest test that runs a pytest file (one per integration test file) counts as that file's own
cases, read from the JUnit file it wrote beside ctest's; every other ctest test (a GoogleTest
case, a fuzzer) is one case. Exit status 1 when a case failed or no case ran.
"""

import os
import sys
import xml.etree.ElementTree as ET


def cases(path):
    for case in ET.parse(path).getroot().iter("testcase"):
        outcome = "passed"
        for child in case:
            if child.tag in ("failure", "error"):
                outcome = "failed"
            elif child.tag == "skipped" and outcome == "passed":
                outcome = "skipped"
        # ctest marks a test it did not run as <skipped>, also when its status is "notrun".
        if case.get("status") in ("fail", "failed"):
            outcome = "failed"
        yield case.get("name"), outcome


def main():
    results = sys.argv[1]
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    for stage in sorted(os.listdir(results)):
        folder = os.path.join(results, stage)
        files = sorted(f for f in os.listdir(folder) if f.endswith(".xml"))
        pytest_files = {f[:-4] for f in files if f != "ctest.xml"}
        for f in files:
            for name, outcome in cases(os.path.join(folder, f)):
                # The ctest entry of a pytest file stands for the cases counted from its file,
                # unless that file is missing (the run died before writing it).
                if f == "ctest.xml" and name in pytest_files:
                    continue
                counts[outcome] += 1
    line = f"{counts['passed']} passed, {counts['failed']} failed"
    if counts["skipped"]:
        line += f", {counts['skipped']} skipped"
    print(line)
    return 0 if counts["failed"] == 0 and counts["passed"] > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
