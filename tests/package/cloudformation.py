"""Reads deploy/template.yaml, CloudFormation's short-form tags included, for the tests that check
it."""

import os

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


def load_template():
    with open(TEMPLATE) as f:
        return yaml.load(f, Loader=CloudFormationLoader)
