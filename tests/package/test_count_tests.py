"""scripts/count_tests.py, which prints the closing line of scripts/test: it counts test cases,
a pytest file run by ctest as the cases of its own JUnit file."""

import os
import subprocess

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
COUNT = os.path.join(ROOT, "scripts", "count_tests.py")

CTEST = """<?xml version="1.0" encoding="UTF-8"?>
<testsuite name="Linux" tests="4" failures="1" disabled="0" skipped="0">
  <testcase name="Base64.Vectors" classname="Base64.Vectors" time="0.01" status="run"/>
  <testcase name="Retry.ByKind" classname="Retry.ByKind" time="0.01" status="fail">
    <failure message="Failed"/>
  </testcase>
  <testcase name="integration.test_handler" classname="integration.test_handler" status="run"/>
  <testcase name="integration.test_gone" classname="integration.test_gone" status="fail">
    <failure message="Failed"/>
  </testcase>
</testsuite>
"""

PYTEST = """<?xml version="1.0" encoding="utf-8"?>
<testsuites><testsuite name="pytest" tests="4">
  <testcase classname="test_handler" name="test_a"/>
  <testcase classname="test_handler" name="test_b"/>
  <testcase classname="test_handler" name="test_c"><skipped message="no QEMU"/></testcase>
  <testcase classname="test_handler" name="test_d"><failure message="assert"/></testcase>
</testsuite></testsuites>
"""


def count(results):
    return subprocess.run(["/usr/bin/python3", COUNT, str(results)], capture_output=True,
                          text=True, timeout=30)


def test_counts_cases_with_each_pytest_file_as_its_own_cases(tmp_path):
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "ctest.xml").write_text(CTEST)
    (tmp_path / "tests" / "integration.test_handler.xml").write_text(PYTEST)
    (tmp_path / "packages").mkdir()
    (tmp_path / "packages" / "package-checks.xml").write_text(PYTEST)
    run = count(tmp_path)
    # tests: a passed and a failed GoogleTest case, the handler file's 2 passed, 1 skipped and
    # 1 failed, and the file whose JUnit file is missing as 1 failed; packages: 2, 1 and 1.
    assert run.stdout == "5 passed, 4 failed, 2 skipped\n"
    assert run.returncode == 1


def test_all_passed_is_success_and_nothing_run_is_not(tmp_path):
    (tmp_path / "tests").mkdir()
    (tmp_path / "tests" / "ctest.xml").write_text(
        '<testsuite><testcase name="A.b" status="run"/></testsuite>')
    run = count(tmp_path)
    assert (run.stdout, run.returncode) == ("1 passed, 0 failed\n", 0)
    (tmp_path / "tests" / "ctest.xml").write_text("<testsuite/>")
    run = count(tmp_path)
    assert (run.stdout, run.returncode) == ("0 passed, 0 failed\n", 1)
