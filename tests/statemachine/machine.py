"""The batch state machine's definition as deploy/template.yaml makes it, and the Node.js tools
that check and run it (asl-validator, aws-local-stepfunctions; pinned in package-lock.json).

    definition(values=None) -> dict   the definition with the template's ${...} filled in
    node(script, job) -> dict         runs validate.mjs or run_map.mjs with `job` as JSON on
                                      standard input and gives its JSON report
"""

import fcntl
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "package"))

from cloudformation import load_template  # noqa: E402

FUNCTION_ARN = "arn:aws:lambda:eu-central-1:123456789012:function:image-pipeline"
# What CloudFormation would put in for a stack "image-pipeline" with the batch bucket
# "batch-bucket" and the parameters' defaults.
VALUES = {
    "AWS::StackName": "image-pipeline",
    "AWS::Region": "eu-central-1",
    "AWS::AccountId": "123456789012",
    "Function.Arn": FUNCTION_ARN,
    "BatchBucketName": "batch-bucket",
}


def definition_text(template=None):
    template = template or load_template()
    sub = template["Resources"]["BatchStateMachine"]["Properties"]["DefinitionString"]["Fn::Sub"]
    assert isinstance(sub, str), "DefinitionString is a plain !Sub of the JSON text"
    return sub


def substitute(text, values=None, template=None):
    """`text` as CloudFormation's Fn::Sub would make it: every ${Name} is a parameter of the
    template (its default unless `values` names it), a pseudo parameter or Resource.Attr from
    VALUES."""
    template = template or load_template()
    known = {name: str(p["Default"]) for name, p in template["Parameters"].items()
             if "Default" in p}
    known.update(VALUES)
    known.update(values or {})

    def fill(match):
        name = match.group(1)
        assert name in known, f"${{{name}}} is not a parameter, pseudo parameter or resource " \
                              "attribute the test knows"
        return known[name]

    assert "${!" not in text, "no escaped ${"
    return re.sub(r"\$\{([^}]*)\}", fill, text)


def definition(values=None, template=None):
    """The state machine's definition as CloudFormation makes it (see substitute)."""
    template = template or load_template()
    return json.loads(substitute(definition_text(template), values, template))


def _npm_ci():
    """Installs the pinned packages into node_modules once for the lock file as it stands
    (npm ci, install scripts off); parallel test processes wait on a lock file."""
    lock = os.path.join(HERE, "package-lock.json")
    modules = os.path.join(HERE, "node_modules")
    stamp = os.path.join(modules, ".installed-from-lock")
    with open(os.path.join(HERE, ".npm-ci.lock"), "w") as guard:
        fcntl.flock(guard, fcntl.LOCK_EX)
        with open(lock, "rb") as f:
            wanted = f.read()
        try:
            with open(stamp, "rb") as f:
                if f.read() == wanted:
                    return
        except FileNotFoundError:
            pass
        npm = shutil.which("npm")
        assert npm, "npm is missing: scripts/install-deps tests installs Node.js and npm"
        done = subprocess.run([npm, "ci", "--ignore-scripts", "--no-audit", "--no-fund"],
                              cwd=HERE, capture_output=True, text=True)
        assert done.returncode == 0, f"npm ci failed ({done.returncode}):\n{done.stderr}"
        with open(stamp, "wb") as f:
            f.write(wanted)


def node(script, job, timeout=120):
    _npm_ci()
    node_binary = shutil.which("node") or shutil.which("nodejs")
    assert node_binary, "node is missing: scripts/install-deps tests installs Node.js"
    # No AWS settings reach the interpreter: every Task is bound to a local handler, and its
    # SDK must have nothing to call with if one were not.
    env = {k: v for k, v in os.environ.items() if not k.startswith("AWS_")}
    env.update({"AWS_EC2_METADATA_DISABLED": "true", "AWS_CONFIG_FILE": os.devnull,
                "AWS_SHARED_CREDENTIALS_FILE": os.devnull})
    done = subprocess.run([node_binary, os.path.join(HERE, script)], input=json.dumps(job),
                          capture_output=True, text=True, timeout=timeout, cwd=HERE, env=env)
    assert done.returncode == 0, f"{script} failed ({done.returncode}):\n{done.stderr}"
    return json.loads(done.stdout)
