"""Checks deploy/template.yaml: the function for each architecture and the least privilege of
its execution role."""

import os

import pytest
import yaml

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TEMPLATE = os.path.join(ROOT, "deploy", "template.yaml")


class CloudFormationLoader(yaml.SafeLoader):
    """Reads CloudFormation's short-form tags (!Ref X, !Sub s, !GetAtt A.B, ...) as the long
    form ({"Ref": "X"}, {"Fn::Sub": "s"}, {"Fn::GetAtt": ["A", "B"]})."""


def _intrinsic(loader, suffix, node):
    if isinstance(node, yaml.ScalarNode):
        value = loader.construct_scalar(node)
    elif isinstance(node, yaml.SequenceNode):
        value = loader.construct_sequence(node, deep=True)
    else:
        value = loader.construct_mapping(node, deep=True)
    if suffix == "Ref":
        return {"Ref": value}
    if suffix == "GetAtt" and isinstance(value, str):
        value = value.split(".", 1)
    return {"Fn::" + suffix: value}


CloudFormationLoader.add_multi_constructor("!", _intrinsic)


@pytest.fixture(scope="module")
def template():
    with open(TEMPLATE) as f:
        return yaml.load(f, Loader=CloudFormationLoader)


def test_loader_reads_the_short_forms():
    doc = yaml.load("a: !Ref B\nb: !GetAtt R.Arn\nc: !Sub x-${B}\nd: !Equals [!Ref B, v]\n",
                    Loader=CloudFormationLoader)
    assert doc == {"a": {"Ref": "B"}, "b": {"Fn::GetAtt": ["R", "Arn"]},
                   "c": {"Fn::Sub": "x-${B}"},
                   "d": {"Fn::Equals": [{"Ref": "B"}, "v"]}}


def _functions(template):
    return {name: r for name, r in template["Resources"].items()
            if r["Type"] == "AWS::Serverless::Function"}


def test_one_function_per_architecture_chosen_by_the_parameter(template):
    assert template["Transform"] == "AWS::Serverless-2016-10-31"
    assert template["Parameters"]["Architecture"]["AllowedValues"] == ["arm64", "x86_64"]
    functions = _functions(template)
    by_arch = {}
    for name, resource in functions.items():
        props = resource["Properties"]
        (arch,) = props["Architectures"]
        by_arch[arch] = (name, resource)
        condition = template["Conditions"][resource["Condition"]]
        assert condition == {"Fn::Equals": [{"Ref": "Architecture"}, arch]}, name
        assert props["CodeUri"] == f"../build/{arch}/function.zip", name
        assert props["Role"] == {"Fn::GetAtt": ["FunctionRole", "Arn"]}, name
        assert props["FunctionName"] == {"Ref": "AWS::StackName"}, name
    assert sorted(by_arch) == ["arm64", "x86_64"]


def test_runtime_handler_memory_and_timeout(template):
    glob = template["Globals"]["Function"]
    for name, resource in _functions(template).items():
        props = {**glob, **resource["Properties"]}
        assert props["Runtime"] == "provided.al2023", name
        assert props["Handler"] == "bootstrap", name
        assert props["MemorySize"] == {"Ref": "MemorySize"}, name
        assert props["Timeout"] == {"Ref": "Timeout"}, name
    assert 128 <= template["Parameters"]["MemorySize"]["Default"] <= 10240
    assert 3 <= template["Parameters"]["Timeout"]["Default"] <= 900


def test_log_group_is_the_functions_own_with_a_retention(template):
    group = template["Resources"]["LogGroup"]
    assert group["Type"] == "AWS::Logs::LogGroup"
    assert group["Properties"]["LogGroupName"] == {"Fn::Sub": "/aws/lambda/${AWS::StackName}"}
    assert group["Properties"]["RetentionInDays"] == {"Ref": "LogRetentionDays"}
    assert template["Parameters"]["LogRetentionDays"]["Default"] in \
        template["Parameters"]["LogRetentionDays"]["AllowedValues"]


def _as_list(value):
    return value if isinstance(value, list) else [value]


def test_role_has_least_privilege(template):
    role = template["Resources"]["FunctionRole"]
    assert role["Type"] == "AWS::IAM::Role"
    props = role["Properties"]
    assert set(props) == {"AssumeRolePolicyDocument", "Policies"}, "no managed policies"
    (trust,) = props["AssumeRolePolicyDocument"]["Statement"]
    assert trust == {"Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"},
                     "Action": "sts:AssumeRole"}
    granted = []
    for policy in props["Policies"]:
        for statement in policy["PolicyDocument"]["Statement"]:
            assert set(statement) == {"Effect", "Action", "Resource"}, statement
            assert statement["Effect"] == "Allow"
            for action in _as_list(statement["Action"]):
                for resource in _as_list(statement["Resource"]):
                    granted.append((action, resource))
    bucket_objects = {"Fn::Sub": "arn:aws:s3:::${BucketName}/*"}
    log_group = {"Fn::GetAtt": ["LogGroup", "Arn"]}
    expected = [
        ("rekognition:DetectLabels", "*"),
        ("s3:PutObject", bucket_objects),
        ("s3:AbortMultipartUpload", bucket_objects),
        ("logs:CreateLogStream", log_group),
        ("logs:PutLogEvents", log_group),
    ]
    key = repr
    assert sorted(granted, key=key) == sorted(expected, key=key)
