"""Writes botocore's throttling and transient error codes and unsigned headers as a C++ header.

    botocore_lists.py OUTPUT

The tests check the client's own tables against botocore's, read from the installed botocore
rather than copied, so the two cannot drift apart unseen. Prints the botocore source files it
read, one per line, for CMake to reconfigure when they change.
"""

import re
import sys

import botocore
import botocore.auth
import botocore.retries.standard

# The standard retry mode's throttling codes. The legacy mode's data (botocore/data/_retry.json)
# is no source for them: it mixes in transient codes (RequestTimeout, BadDigest, ...) and lacks
# SlowDown.
THROTTLING = botocore.retries.standard.ThrottledRetryableChecker._THROTTLED_ERROR_CODES
# The standard retry mode's codes for a failure that may pass on another attempt.
TRANSIENT = botocore.retries.standard.TransientRetryableChecker._TRANSIENT_ERROR_CODES
UNSIGNED = botocore.auth.SIGNED_HEADERS_BLACKLIST


def array(name, values):
    for value in values:
        if not re.fullmatch(r"[A-Za-z0-9-]+", value):
            sys.exit(f"unexpected entry in botocore's list for {name}: {value!r}")
    items = "".join(f'    "{value}",\n' for value in values)
    return f"inline constexpr std::string_view {name}[] = {{\n{items}}};\n"


def main():
    header = (
        f"// Generated from botocore {botocore.__version__} by tests/aws/botocore_lists.py.\n"
        "#pragma once\n\n#include <string_view>\n\nnamespace botocore_lists {\n\n"
        "// botocore.retries.standard.ThrottledRetryableChecker._THROTTLED_ERROR_CODES\n"
        + array("kThrottlingErrorCodes", THROTTLING)
        + "\n// botocore.retries.standard.TransientRetryableChecker._TRANSIENT_ERROR_CODES\n"
        + array("kTransientErrorCodes", TRANSIENT)
        + "\n// botocore.auth.SIGNED_HEADERS_BLACKLIST\n"
        + array("kUnsignedHeaders", UNSIGNED)
        + "\n}  // namespace botocore_lists\n"
    )
    with open(sys.argv[1], "w", encoding="ascii") as out:
        out.write(header)
    for module in (botocore.retries.standard, botocore.auth):
        print(module.__file__)


main()
