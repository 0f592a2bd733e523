"""Checks deploy/template.yaml: one function for either architecture, the region rule, the
outputs, and the least privilege of its execution role."""

import os
import re

import pytest
import yaml

from cloudformation import ROOT, CloudFormationLoader, load_template


@pytest.fixture(scope="module")
def template():
    return load_template()


def test_loader_reads_the_short_forms():
    doc = yaml.load("a: !Ref B\nb: !GetAtt R.Arn\nc: !Sub x-${B}\nd: !Equals [!Ref B, v]\n",
                    Loader=CloudFormationLoader)
    assert doc == {"a": {"Ref": "B"}, "b": {"Fn::GetAtt": ["R", "Arn"]},
                   "c": {"Fn::Sub": "x-${B}"},
                   "d": {"Fn::Equals": [{"Ref": "B"}, "v"]}}


def test_one_function_whose_architecture_is_the_parameter(template):
    # One resource for both architectures: switching the parameter updates the function in place
    # instead of creating a second one of the same name.
    assert template["Transform"] == "AWS::Serverless-2016-10-31"
    assert template["Parameters"]["Architecture"]["AllowedValues"] == ["arm64", "x86_64"]
    functions = [name for name, r in template["Resources"].items()
                 if r["Type"] == "AWS::Serverless::Function"]
    assert functions == ["Function"]
    props = template["Resources"]["Function"]["Properties"]
    assert props["Architectures"] == [{"Ref": "Architecture"}]
    assert props["CodeUri"] == "../build/deploy/function.zip"
    assert props["Role"] == {"Fn::GetAtt": ["FunctionRole", "Arn"]}
    assert props["FunctionName"] == {"Ref": "AWS::StackName"}
    assert props["Runtime"] == "provided.al2023"
    assert props["Handler"] == "bootstrap"
    assert props["MemorySize"] == {"Ref": "MemorySize"}
    assert props["Timeout"] == {"Ref": "Timeout"}
    assert 128 <= template["Parameters"]["MemorySize"]["Default"] <= 10240
    assert 3 <= template["Parameters"]["Timeout"]["Default"] <= 900


def test_deploy_script_hands_the_one_package_to_the_template():
    with open(os.path.join(ROOT, "scripts", "deploy")) as f:
        script = f.read()
    assert 'cp "build/$arch/function.zip" build/deploy/function.zip' in script
    assert '"Architecture=$arch"' in script
    assert "--template-file deploy/template.yaml" in script


def test_only_eu_central_1_with_a_reason(template):
    (rule,) = template["Rules"].values()
    (assertion,) = rule["Assertions"]
    assert assertion["Assert"] == {"Fn::Equals": [{"Ref": "AWS::Region"}, "eu-central-1"]}
    reason = assertion["AssertDescription"]
    assert "eu-central-1" in reason and "bucket" in reason and "cross-region" in reason


def test_outputs_name_the_function_its_role_and_its_log(template):
    # (the batch state machine's outputs, made only with it, are checked in test_batch_template)
    outputs = {name: o["Value"] for name, o in template["Outputs"].items()
               if "Condition" not in o}
    assert outputs == {
        "FunctionName": {"Ref": "Function"},
        "FunctionArn": {"Fn::GetAtt": ["Function", "Arn"]},
        "RoleArn": {"Fn::GetAtt": ["FunctionRole", "Arn"]},
        "LogGroup": {"Ref": "LogGroup"},
        "UnscreenedAlarm": {"Ref": "UnscreenedAlarm"},
    }


def test_log_group_is_the_functions_own_with_a_retention(template):
    group = template["Resources"]["LogGroup"]
    assert group["Type"] == "AWS::Logs::LogGroup"
    assert group["Properties"]["LogGroupName"] == {"Fn::Sub": "/aws/lambda/${AWS::StackName}"}
    assert group["Properties"]["RetentionInDays"] == {"Ref": "LogRetentionDays"}
    assert template["Parameters"]["LogRetentionDays"]["Default"] in \
        template["Parameters"]["LogRetentionDays"]["AllowedValues"]


def _as_list(value):
    return value if isinstance(value, list) else [value]


def _statements(template):
    (policy,) = template["Resources"]["FunctionRole"]["Properties"]["Policies"]
    return policy["PolicyDocument"]["Statement"]


def test_role_has_least_privilege(template):
    role = template["Resources"]["FunctionRole"]
    assert role["Type"] == "AWS::IAM::Role"
    props = role["Properties"]
    assert set(props) == {"AssumeRolePolicyDocument", "Policies"}, "no managed policies"
    (trust,) = props["AssumeRolePolicyDocument"]["Statement"]
    assert trust == {"Effect": "Allow", "Principal": {"Service": "lambda.amazonaws.com"},
                     "Action": "sts:AssumeRole"}
    granted = []
    for statement in _statements(template):
        if "Fn::If" in statement:
            continue  # the optional KMS grant, checked below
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


def test_kms_grant_only_for_a_given_key(template):
    parameter = template["Parameters"]["BucketKmsKeyArn"]
    assert parameter["Default"] == ""
    pattern = re.compile(parameter["AllowedPattern"])
    assert pattern.fullmatch("")
    assert pattern.fullmatch("arn:aws:kms:eu-central-1:123456789012:key/"
                             "1234abcd-12ab-34cd-56ef-1234567890ab")
    assert not pattern.fullmatch("*")
    assert template["Conditions"]["HasBucketKmsKey"] == \
        {"Fn::Not": [{"Fn::Equals": [{"Ref": "BucketKmsKeyArn"}, ""]}]}
    (conditional,) = [s for s in _statements(template) if "Fn::If" in s]
    condition, granted, otherwise = conditional["Fn::If"]
    assert condition == "HasBucketKmsKey"
    assert granted == {"Effect": "Allow", "Action": "kms:GenerateDataKey",
                       "Resource": {"Ref": "BucketKmsKeyArn"}}
    assert otherwise == {"Ref": "AWS::NoValue"}


def test_metrics_on_and_the_json_level_keeps_their_entries(template):
    props = template["Resources"]["Function"]["Properties"]
    assert props["Environment"]["Variables"]["PIPELINE_METRICS_NAMESPACE"] == "ImagePipeline"
    logging = props["LoggingConfig"]
    assert logging["LogFormat"] == {"Ref": "LogFormat"}
    assert template["Parameters"]["LogFormat"]["AllowedValues"] == ["Text", "JSON"]
    assert template["Parameters"]["LogFormat"]["Default"] == "Text"
    assert template["Conditions"]["HasJsonLog"] == {"Fn::Equals": [{"Ref": "LogFormat"}, "JSON"]}
    # A metric entry has no level, which Lambda takes as INFO: a level above it would drop it.
    for level in ("ApplicationLogLevel", "SystemLogLevel"):
        assert logging[level] == {"Fn::If": ["HasJsonLog", "INFO", {"Ref": "AWS::NoValue"}]}


def test_alarm_on_pictures_passed_on_unscreened(template):
    alarm = template["Resources"]["UnscreenedAlarm"]
    assert alarm["Type"] == "AWS::CloudWatch::Alarm" and "Condition" not in alarm
    props = alarm["Properties"]
    function_env = template["Resources"]["Function"]["Properties"]["Environment"]["Variables"]
    assert props["Namespace"] == function_env["PIPELINE_METRICS_NAMESPACE"]
    assert props["MetricName"] == "PassedOnUnscreened"
    # The function writes its name (AWS_LAMBDA_FUNCTION_NAME) as the dimension's value.
    assert props["Dimensions"] == [{"Name": "FunctionName", "Value": {"Ref": "Function"}}]
    assert (props["Statistic"], props["Period"], props["EvaluationPeriods"]) == ("Sum", 300, 1)
    assert (props["ComparisonOperator"], props["Threshold"]) == \
        ("GreaterThanOrEqualToThreshold", 1)
    assert props["TreatMissingData"] == "notBreaching"
    assert "DetectLabels" in props["AlarmDescription"]
    assert props["AlarmActions"] == \
        {"Fn::If": ["HasAlarmEmail", [{"Ref": "AlarmTopic"}], {"Ref": "AWS::NoValue"}]}


def test_alarm_mails_only_a_given_address(template):
    parameter = template["Parameters"]["AlarmEmail"]
    assert parameter["Default"] == ""
    pattern = re.compile(parameter["AllowedPattern"])
    assert pattern.fullmatch("") and pattern.fullmatch("ops@example.org")
    assert not pattern.fullmatch("ops") and not pattern.fullmatch("a b@example.org")
    assert template["Conditions"]["HasAlarmEmail"] == \
        {"Fn::Not": [{"Fn::Equals": [{"Ref": "AlarmEmail"}, ""]}]}
    topic = template["Resources"]["AlarmTopic"]
    assert (topic["Type"], topic["Condition"]) == ("AWS::SNS::Topic", "HasAlarmEmail")
    assert topic["Properties"]["Subscription"] == \
        [{"Protocol": "email", "Endpoint": {"Ref": "AlarmEmail"}}]
