"""The README's way to AWS, checked where it can be without AWS: the scripts' argument checks,
scripts/deploy's hand-over to SAM (a stand-in `sam` on PATH), the JSON documents the reader
copies (the event; the role's trust policy and permissions, in docs/deploying.md), and the AWS
CLI's bucket, invoke and copy commands run on the local peers."""

import json
import os
import re
import shlex
import shutil
import subprocess

import pytest

import local_runs
from local_runs import running  # noqa: F401  (the fixture)

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEPLOY = os.path.join(ROOT, "scripts", "deploy")
PACKAGE = os.path.join(ROOT, "scripts", "package")


def readme_blocks(name="README.md"):
    """The indented code blocks (runs of lines indented by 4 or more) of the README, or of
    another text of the project's documentation, each one text."""
    with open(os.path.join(ROOT, name)) as f:
        text = f.read()
    return [re.sub(r"(?m)^ +", "", block)
            for block in re.findall(r"(?m)(?:^    .*\S.*\n)+", text)]


def readme_commands(start):
    """Each README command line starting with `start`, its continuation lines joined."""
    commands = []
    for block in readme_blocks():
        joined = re.sub(r"\\\n\s*", "", block)
        commands += [line for line in joined.splitlines() if line.startswith(start)]
    return commands


@pytest.mark.parametrize("script, args, message", [
    (DEPLOY, [], "usage: scripts/deploy x86_64|arm64 [sam deploy options...]"),
    (DEPLOY, ["riscv64", "--stack-name", "x"], "usage: scripts/deploy x86_64|arm64"),
    (PACKAGE, ["riscv64"], "package: unknown architecture 'riscv64' (x86_64 or arm64)"),
])
def test_scripts_refuse_an_unknown_architecture_before_building(script, args, message):
    run = subprocess.run([script, *args], capture_output=True, text=True, timeout=30)
    assert run.returncode == 2, run
    assert run.stderr.startswith(message), run.stderr


def test_deploy_without_the_sam_cli_says_so_before_building(tmp_path):
    # The tools the script needs up to its check, and no sam among them.
    for tool in ("bash", "dirname"):
        os.symlink(shutil.which(tool), tmp_path / tool)
    run = subprocess.run([DEPLOY, "x86_64", "--stack-name", "image-pipeline"],
                         capture_output=True, text=True, timeout=30,
                         env={"PATH": str(tmp_path)})
    assert run.returncode == 2, run
    assert run.stderr == ("deploy: the AWS SAM CLI (sam) is not on PATH: install it with AWS's "
                          'installer, as README.md\'s "Deploying" shows (Debian does not '
                          "package it)\n")
    assert run.stdout == ""
    # The section it names.
    with open(os.path.join(ROOT, "README.md")) as f:
        assert any(line.startswith("## Deploying") for line in f)


@pytest.mark.skipif(not os.environ.get("PACKAGE_ZIPS"),
                    reason="packages the function: run by scripts/test after both packages")
def test_the_readme_deploy_commands_hand_sam_the_package_the_template_and_the_buckets(tmp_path):
    # The plain deploy, and the one that also makes the batch state machine.
    commands = sorted({c for c in readme_commands("scripts/deploy arm64 --stack-name")})
    assert len(commands) == 2, commands
    for command in commands:
        args = shlex.split(command)[2:]
        overrides = args[args.index("--parameter-overrides") + 1:]
        assert "BucketName=my-pictures" in overrides, command
        # The x86_64 package: scripts/test has just built it the way scripts/deploy builds it.
        sam = tmp_path / "sam"
        sam.write_text('#!/bin/sh\nprintf "%s\\n" "$@" >"$0.args"\n')
        sam.chmod(0o755)
        run = subprocess.run([DEPLOY, "x86_64", *args], capture_output=True, text=True,
                             timeout=600, cwd=tmp_path,
                             env=dict(os.environ, PATH=f"{tmp_path}:{os.environ['PATH']}"))
        assert run.returncode == 0, run
        assert (tmp_path / "sam.args").read_text().splitlines() == [
            "deploy", "--template-file", "deploy/template.yaml", "--region", "eu-central-1",
            "--capabilities", "CAPABILITY_IAM", "--stack-name", "image-pipeline", "--resolve-s3",
            "--parameter-overrides", "Architecture=x86_64", *overrides], command
        with open(os.path.join(ROOT, "build", "deploy", "function.zip"), "rb") as deployed, \
                open(os.path.join(ROOT, "build", "x86_64", "function.zip"), "rb") as packaged:
            assert deployed.read() == packaged.read()


def test_the_readme_events_are_events_for_the_bucket_it_makes():
    (made,) = {c for c in readme_commands("aws s3 mb ")}
    bucket = re.search(r"s3://([^ ]+)", made).group(1)
    payloads = [shlex.split(c)[shlex.split(c).index("--payload") + 1]
                for c in readme_commands("aws lambda invoke ")]
    assert payloads
    for payload in payloads:
        event = json.loads(payload)
        assert sorted(event) == ["Bucket", "Image"]
        assert event["Bucket"] == bucket
        assert re.match(r"https?://[^/]+/", event["Image"])
    # The objects it names for the results are the ones the function stores for that event.
    base = json.loads(payloads[0])["Image"].rsplit("/", 1)[1]
    copied = {shlex.split(c)[3] for c in readme_commands("aws s3 cp ")}
    assert copied == {f"s3://{bucket}/{base}-thumb.png", f"s3://{bucket}/{base}-gray.png"}


def test_the_deploying_by_hand_role_documents_are_json_for_lambda_and_the_bucket():
    documents = [json.loads(b) for b in readme_blocks(os.path.join("docs", "deploying.md"))
                 if b.startswith('{"Version"')]
    trust, permissions = documents
    assert trust["Statement"][0]["Principal"] == {"Service": "lambda.amazonaws.com"}
    assert trust["Statement"][0]["Action"] == "sts:AssumeRole"
    resources = {s["Resource"] for s in permissions["Statement"]}
    assert "arn:aws:s3:::my-pictures/*" in resources
    assert any(r.endswith(":log-group:/aws/lambda/image-pipeline:*") for r in resources)


def test_the_readme_aws_commands_on_the_local_peers(running, tmp_path):
    """Debian's AWS CLI runs the README's bucket, invoke and copy commands as they stand, pointed
    at scripts/serve's Swift and function (the local endpoint answers Lambda's Invoke path for
    the function named "function"), with the README's picture URL served there."""
    folder = tmp_path / "pictures"
    (folder / "pics").mkdir(parents=True)
    with open("/usr/lib/python3/dist-packages/skimage/data/rocket.jpg", "rb") as f:
        picture = f.read()
    (folder / "pics" / "dog.jpg").write_bytes(picture)
    (folder / "dog.jpg").write_bytes(picture)
    run = running("serve_run.py", str(folder))
    run.wait_for("Serving until Ctrl-C.")
    text = "\n".join(run.lines)
    s3, key, secret = re.search(r"S3 API at (\S+) \(access key (\S+), secret key (\S+)\)",
                                text).groups()
    invoke_url = re.search(r"^  (http://\S+)/2015-03-31/functions/function/invocations$", text,
                           re.M).group(1)
    pictures = re.search(r"are at (http://\S+)/NAME", text).group(1)
    env = {"PATH": "/usr/bin:/bin", "HOME": str(tmp_path), "AWS_ACCESS_KEY_ID": key,
           "AWS_SECRET_ACCESS_KEY": secret, "AWS_EC2_METADATA_DISABLED": "true"}

    def aws(command, endpoint):
        words = shlex.split(command)
        assert words[0] == "aws"
        done = subprocess.run(["/usr/bin/aws", *words[1:], "--endpoint-url", endpoint],
                              capture_output=True, text=True, timeout=60, env=env, cwd=tmp_path)
        assert done.returncode == 0, done
        return done

    (make,) = set(readme_commands("aws s3 mb "))
    aws(make, s3)
    (invoke,) = set(readme_commands("aws lambda invoke "))
    invoke = invoke.replace("--function-name image-pipeline", "--function-name function")
    done = aws(invoke.replace("https://example.org", pictures), invoke_url)
    assert (tmp_path / "answer.json").read_text() == '"Done: dog.jpg"'
    assert json.loads(done.stdout) == {"StatusCode": 200}
    # A failed stage answers its error document, marked as the README's table says.
    done = aws(invoke.replace("https://example.org/pics/dog.jpg", pictures + "/missing.jpg"),
               invoke_url)
    assert json.loads(done.stdout) == {"StatusCode": 200, "FunctionError": "Unhandled"}
    assert list(json.loads((tmp_path / "answer.json").read_text())) == \
        ["errorMessage", "errorType"]
    for copy in sorted(set(readme_commands("aws s3 cp "))):
        aws(copy, s3)
    for name in ("dog.jpg-thumb.png", "dog.jpg-gray.png"):
        assert (tmp_path / name).read_bytes()[12:24] == b"IHDR" + (400).to_bytes(4, "big") * 2
    (remove,) = set(readme_commands("aws s3 rb "))
    aws(remove, s3)
    assert "my-pictures" not in aws("aws s3 ls --region eu-central-1", s3).stdout
    assert run.interrupt() < 2
