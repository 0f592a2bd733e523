"""Checks the batch state machine of deploy/template.yaml: made only when asked for, its
definition valid for asl-validator (pinned in tests/statemachine/package-lock.json) and shaped as
the README says, a safe concurrency default, and the least privilege of its role. (Its local run
against the real bootstrap is tests/integration/test_batch_map.py.)"""

import os
import shutil
import subprocess
import sys
import warnings

import pytest

from cloudformation import ROOT, TEMPLATE, load_template

sys.path.insert(0, os.path.join(ROOT, "tests", "statemachine"))
import machine  # noqa: E402

BATCH = {"BatchStateMachine", "BatchRole"}
LAMBDA_TRANSIENT = ["Lambda.TooManyRequestsException", "Lambda.ServiceException",
                    "Lambda.SdkClientException", "Lambda.AWSLambdaException"]


@pytest.fixture(scope="module")
def template():
    return load_template()


@pytest.fixture(scope="module")
def definition(template):
    return machine.definition(template=template)


def test_a_plain_deploy_makes_no_state_machine(template):
    parameter = template["Parameters"]["BatchBucketName"]
    assert parameter["Default"] == ""
    assert template["Conditions"]["HasBatch"] == \
        {"Fn::Not": [{"Fn::Equals": [{"Ref": "BatchBucketName"}, ""]}]}
    conditional = {name for name, r in template["Resources"].items()
                   if r.get("Condition") == "HasBatch"}
    assert conditional == BATCH
    assert all(template["Resources"][name]["Condition"] == "HasBatch" for name in BATCH)
    batch_outputs = {name for name in template["Outputs"] if name.startswith("Batch")}
    assert batch_outputs == {"BatchStateMachineArn", "BatchManifests", "BatchResults"}
    assert all(template["Outputs"][name]["Condition"] == "HasBatch" for name in batch_outputs)


def test_definition_passes_the_states_language_validator(definition):
    assert machine.node("validate.mjs", definition) == {"isValid": True, "errors": []}


@pytest.mark.parametrize("damage, message", [
    (lambda d: d["States"]["Concurrency"].update(Default="Nowhere"), "MISSING_TRANSITION_TARGET"),
    (lambda d: d["States"]["Pictures"]["ItemProcessor"]["ProcessorConfig"].update(
        ExecutionType="FAST"), "ExecutionType is invalid"),
    (lambda d: d["States"]["Pictures"].update(ToleratedFailurePercentage=101),
     "ToleratedFailurePercentage is invalid"),
], ids=["dangling-transition", "unknown-execution-type", "share-over-100"])
def test_validator_finds_a_damaged_definition(definition, damage, message):
    damaged = machine.definition()
    damage(damaged)
    report = machine.node("validate.mjs", damaged)
    assert not report["isValid"] and any(message in e for e in report["errors"]), report


def test_every_substitution_is_known(template):
    # machine.definition fails on a ${...} that is no parameter, pseudo parameter or attribute;
    # the numbers must come out as JSON numbers.
    values = machine.definition({"BatchMaxConcurrency": "7",
                                 "BatchToleratedFailurePercentage": "12"}, template)
    assert values["States"]["Stack concurrency"]["Parameters"]["MaxConcurrency"] == 7
    assert values["States"]["Pictures"]["ToleratedFailurePercentage"] == 12


def test_the_map_reads_the_manifest_and_writes_results_under_the_stacks_prefixes(definition):
    pictures = definition["States"]["Pictures"]
    assert pictures["Type"] == "Map"
    assert pictures["ItemReader"] == {
        "Resource": "arn:aws:states:::s3:getObject",
        "ReaderConfig": {"InputType": "JSON"},
        "Parameters": {"Bucket": "batch-bucket", "Key.$": "$.ManifestKey"}}
    assert pictures["ItemSelector"] == {"Image.$": "$$.Map.Item.Value.Image",
                                        "Bucket.$": "$$.Map.Item.Value.Bucket"}
    assert pictures["ResultWriter"] == {
        "Resource": "arn:aws:states:::s3:putObject",
        "Parameters": {"Bucket": "batch-bucket", "Prefix": "image-pipeline/results"}}
    assert pictures["ItemProcessor"]["ProcessorConfig"] == {"Mode": "DISTRIBUTED",
                                                            "ExecutionType": "EXPRESS"}
    assert pictures["MaxConcurrencyPath"] == "$.MaxConcurrency"
    assert "MaxConcurrency" not in pictures


def test_only_lambdas_transient_errors_are_retried_with_backoff_and_full_jitter(definition):
    invoke = definition["States"]["Pictures"]["ItemProcessor"]["States"]["Invoke"]
    assert invoke["Resource"] == "arn:aws:states:::lambda:invoke"
    assert invoke["Parameters"] == {"FunctionName": machine.FUNCTION_ARN, "Payload.$": "$"}
    (retry,) = invoke["Retry"]
    assert retry["ErrorEquals"] == LAMBDA_TRANSIENT
    assert retry["JitterStrategy"] == "FULL"
    assert retry["BackoffRate"] > 1 and retry["IntervalSeconds"] >= 1
    # The waits add up to well under an EXPRESS child's five minutes.
    waits = sum(min(retry["IntervalSeconds"] * retry["BackoffRate"] ** n,
                    retry["MaxDelaySeconds"]) for n in range(retry["MaxAttempts"]))
    assert waits <= 120
    assert "Catch" not in invoke, "a function error fails its item"


def test_concurrency_default_is_safe(template):
    parameter = template["Parameters"]["BatchMaxConcurrency"]
    # 0 is Step Functions' "no limit": never a value of the parameter.
    assert parameter["MinValue"] >= 1
    # The README's arithmetic: concurrency = transactions per second x seconds per invocation.
    # At the 5 DetectLabels transactions per second assumed for a new account and a quick
    # invocation of 0.25 s, more than 1 at a time would reach the quota; a new account's Lambda
    # concurrency can be as low as 10.
    assert parameter["Default"] <= 5 * 0.25 < 10
    share = template["Parameters"]["BatchToleratedFailurePercentage"]
    assert 0 <= share["MinValue"] <= share["Default"] <= share["MaxValue"] == 100


def _grants(role):
    (policy,) = role["Properties"]["Policies"]
    granted = []
    for statement in policy["PolicyDocument"]["Statement"]:
        assert set(statement) == {"Effect", "Action", "Resource"}, statement
        assert statement["Effect"] == "Allow"
        actions = statement["Action"] if isinstance(statement["Action"], list) else \
            [statement["Action"]]
        granted += [(action, statement["Resource"]) for action in actions]
    return granted


def test_batch_role_has_least_privilege(template):
    role = template["Resources"]["BatchRole"]
    assert role["Type"] == "AWS::IAM::Role"
    assert set(role["Properties"]) == {"AssumeRolePolicyDocument", "Policies"}, \
        "no managed policies"
    (trust,) = role["Properties"]["AssumeRolePolicyDocument"]["Statement"]
    assert trust == {"Effect": "Allow", "Principal": {"Service": "states.amazonaws.com"},
                     "Action": "sts:AssumeRole",
                     "Condition": {"StringEquals": {"aws:SourceAccount":
                                                    {"Ref": "AWS::AccountId"}}}}
    manifests = {"Fn::Sub": "arn:aws:s3:::${BatchBucketName}/${AWS::StackName}/manifests/*"}
    results = {"Fn::Sub": "arn:aws:s3:::${BatchBucketName}/${AWS::StackName}/results/*"}
    itself = {"Fn::Sub": "arn:aws:states:${AWS::Region}:${AWS::AccountId}:stateMachine:"
                         "${AWS::StackName}-batch"}
    children = {"Fn::Sub": "arn:aws:states:${AWS::Region}:${AWS::AccountId}:execution:"
                           "${AWS::StackName}-batch/*"}
    expected = [
        ("lambda:InvokeFunction", {"Fn::GetAtt": ["Function", "Arn"]}),
        ("s3:GetObject", manifests),
        ("s3:PutObject", results), ("s3:GetObject", results),
        ("s3:ListMultipartUploadParts", results), ("s3:AbortMultipartUpload", results),
        ("states:StartExecution", itself),
        ("states:DescribeExecution", children), ("states:StopExecution", children),
    ]
    assert sorted(_grants(role), key=repr) == sorted(expected, key=repr)


def test_role_outputs_and_definition_name_the_same_places(template, definition):
    props = template["Resources"]["BatchStateMachine"]["Properties"]
    assert props["StateMachineName"] == {"Fn::Sub": "${AWS::StackName}-batch"}
    assert props["StateMachineType"] == "STANDARD", "a Distributed Map runs in STANDARD"
    assert props["RoleArn"] == {"Fn::GetAtt": ["BatchRole", "Arn"]}
    outputs = template["Outputs"]
    assert outputs["BatchManifests"]["Value"] == \
        {"Fn::Sub": "s3://${BatchBucketName}/${AWS::StackName}/manifests/"}
    assert outputs["BatchResults"]["Value"] == \
        {"Fn::Sub": "s3://${BatchBucketName}/${AWS::StackName}/results/"}
    assert outputs["BatchStateMachineArn"]["Value"] == {"Ref": "BatchStateMachine"}
    # What the role grants covers what the definition and scripts/batch (from the outputs) use.
    grants = [(action, machine.substitute(resource["Fn::Sub"], template=template))
              for action, resource in _grants(template["Resources"]["BatchRole"])
              if "Fn::Sub" in resource]

    def granted(action, arn):
        assert any(a == action and (arn == p or p.endswith("/*") and arn.startswith(p[:-1]))
                   for a, p in grants), (action, arn)

    def object_arn(s3_url):
        return "arn:aws:s3:::" + s3_url[len("s3://"):]

    def output(name):
        return machine.substitute(outputs[name]["Value"]["Fn::Sub"], template=template)

    pictures = definition["States"]["Pictures"]
    writer = pictures["ResultWriter"]["Parameters"]
    for action in ("s3:PutObject", "s3:GetObject", "s3:ListMultipartUploadParts",
                   "s3:AbortMultipartUpload"):
        granted(action, f"arn:aws:s3:::{writer['Bucket']}/{writer['Prefix']}/run/SUCCEEDED_0.json")
        granted(action, object_arn(output("BatchResults")) + "run/manifest.json")
    assert pictures["ItemReader"]["Parameters"]["Bucket"] == "batch-bucket"
    granted("s3:GetObject", object_arn(output("BatchManifests")) + "pictures.json")
    name = machine.substitute(props["StateMachineName"]["Fn::Sub"], template=template)
    granted("states:StartExecution",
            f"arn:aws:states:eu-central-1:123456789012:stateMachine:{name}")
    for action in ("states:DescribeExecution", "states:StopExecution"):
        granted(action, f"arn:aws:states:eu-central-1:123456789012:execution:{name}/Pictures:id")


def test_cfn_lint_where_installed():
    lint = shutil.which("cfn-lint")
    if lint is None:
        message = ("cfn-lint is not installed (Debian 12 has no package of it): "
                   "deploy/template.yaml was not linted")
        warnings.warn(message)
        pytest.skip(message)
    done = subprocess.run([lint, TEMPLATE, "--regions", "eu-central-1"], capture_output=True,
                          text=True)
    assert done.returncode == 0, done.stdout + done.stderr
