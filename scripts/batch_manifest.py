"""The manifests of scripts/batch: reading them, checking them before anything is uploaded, the
one JSON form the state machine reads, and counting a run's results.

A manifest is a CSV file whose first line is the header `Image,Bucket`, or a JSON array of
events. Names (the CSV's column names, the events' member names) are matched as the function
matches its event's members: without regard to ASCII letter case, with the KELVIN SIGN standing
for the letter k. The checks are the function's own rules, so a row they let through is one the
function takes: a URL that its download and libcurl's URL parser accept (held to the function's
own answers by the tests), and a bucket name S3 accepts; in addition only the bucket the
function's role may write, and no two rows whose objects would replace each other's (the same
bucket and base name).
"""

import csv
import io
import json
import re
import socket
from dataclasses import dataclass, field

REFUSED = "The image cannot be published."
FIELDS = ("Image", "Bucket")


@dataclass
class Item:
    where: str  # "line 3" of a CSV file, "item 2" of a JSON array
    image: str
    bucket: str


class ManifestError(Exception):
    """The manifest cannot be read at all (not UTF-8, neither form, a broken CSV or JSON text)."""


def _fold(name):
    return "".join(c.lower() if "A" <= c <= "Z" else "k" if c == "\u212a" else c for c in name)


def field_of(name):
    """The event field a member or column name fills, or None."""
    folded = _fold(name)
    return next((f for f in FIELDS if folded == f.lower()), None)


# URL texts as the function reads them (scheme up to the first ':', authority after "//" up to
# the first '/', '?' or '#', user information up to its last '@').
def _scheme_length(url):
    if not url or not url[0].isascii() or not url[0].isalpha():
        return 0
    for i, c in enumerate(url[1:], 1):
        if c == ":":
            return i + 1
        if not (c.isascii() and (c.isalnum() or c in "+-.")):
            return 0
    return 0


def _authority_span(url):
    start = _scheme_length(url)
    if start == 0 or url[start:start + 2] != "//":
        return None
    start += 2
    ends = [i for i in (url.find(c, start) for c in "/?#") if i >= 0]
    return start, min(ends, default=len(url))


def _password_span(url):
    span = _authority_span(url)
    if span is None:
        return None
    at = url.rfind("@", span[0], span[1])
    if at < 0:
        return None
    colon = url.find(":", span[0], at)
    return None if colon < 0 else (colon + 1, at)


def redact_password(url):
    span = _password_span(url)
    return url if span is None else url[:span[0]] + "***" + url[span[1]:]


def _is_control(c):
    return ord(c) < 0x20 or ord(c) == 0x7F


def shown(text):
    """Text for a message: control characters escaped as the function's log lines do."""
    named = {"\n": "\\n", "\r": "\\r", "\t": "\\t"}
    return "".join(named.get(c, "\\x%02x" % ord(c)) if _is_control(c) else c for c in text)


# What the function answers for the URLs it refuses before it connects (src/intake/download.cpp,
# src/net/transfer.cpp), and libcurl's reasons from its URL parser (src/net/url.cpp), whose rules
# for http and https URLs are written out below.
CONTROL = "invalid control character in URL"
SCHEME = "unsupported protocol scheme"
NO_HOST = "no Host in request URL"
NO_HOST_PART = "No host part in the URL"
BAD_HOSTNAME = "Bad hostname"
BAD_IPV6 = "Bad IPv6 address"
BAD_PORT = "Port number was not a decimal number between 0 and 65535"
BAD_PATH, BAD_QUERY, BAD_FRAGMENT = "Bad path", "Bad query", "Bad fragment"
NOT_ASCII_HOST = "URL using bad/illegal format or missing URL"  # no IDN: the transfer's refusal

# Characters libcurl refuses in a host name once its percent escapes are decoded.
_HOST_REFUSES = frozenset(" /:#?!@{}[]\\$'\"^`*<>=;,+&()")
_HEX = "0123456789abcdefABCDEF"


def _percent_decoded(text):
    """%XX escapes decoded (as UTF-8 bytes, so a non-ASCII one stays non-ASCII); a '%' that
    starts none stays as it is."""
    data = re.sub(rb"%([0-9A-Fa-f]{2})", lambda m: bytes([int(m[1], 16)]), text.encode())
    return data.decode("utf-8", "replace")


def _ipv6_problem(inside):
    """The text between the brackets: an IPv6 address, optionally a '%' and a zone."""
    address, percent, zone = inside.partition("%")
    if percent and not zone:
        return BAD_IPV6
    if not address or any(c not in _HEX + ":." for c in address):
        return BAD_IPV6
    try:
        socket.inet_pton(socket.AF_INET6, address)
    except OSError:
        return BAD_IPV6
    return None


def _host_port_problem(host_port):
    if host_port.startswith("["):
        close = host_port.find("]")
        if close < 0:
            return BAD_IPV6
        host, after = host_port[:close + 1], host_port[close + 1:]
        if after and not after.startswith(":"):
            return BAD_PORT
        port = after[1:]
    else:
        host, _, port = host_port.partition(":")
    if port and not (port.isascii() and port.isdigit() and int(port) <= 65535):
        return BAD_PORT
    if not host:
        return NO_HOST_PART
    if " " in host:
        return BAD_HOSTNAME
    if host.startswith("["):
        return _ipv6_problem(host[1:-1])
    decoded = _percent_decoded(host)
    if any(c in _HOST_REFUSES or _is_control(c) for c in decoded):
        return BAD_HOSTNAME
    return None


def url_problem(url):
    """Why the function refuses `url` before it connects, in its own words (the text after
    'Get "URL": ' in its error message), or None. tests/package/test_batch_script.py holds
    these rules to the function's answers over a table of URLs."""
    if any(_is_control(c) for c in url):
        return CONTROL
    length = _scheme_length(url)
    if length == 0 or url[:length - 1].lower() not in ("http", "https"):
        return SCHEME
    span = _authority_span(url)
    authority = "" if span is None else url[span[0]:span[1]]
    host_port = authority[authority.rfind("@") + 1:]
    if not host_port:
        return NO_HOST
    if (why := _host_port_problem(host_port)) is not None:
        return why
    rest = url[span[1]:]
    rest, _, fragment = rest.partition("#")
    path, _, query = rest.partition("?")
    for part, why in ((path, BAD_PATH), (query, BAD_QUERY), (fragment, BAD_FRAGMENT)):
        if " " in part:
            return why
    host = host_port[:host_port.find("]") + 1] if host_port.startswith("[") else \
        host_port.partition(":")[0]
    if not _percent_decoded(host).isascii():
        return NOT_ASCII_HOST
    return None


_BUCKET = re.compile(r"[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]")
_IP_ADDRESS = re.compile(r"[0-9]+\.[0-9]+\.[0-9]+\.[0-9]+")
_RESERVED_PREFIXES = ("xn--", "sthree-", "amzn-s3-demo-")
_RESERVED_SUFFIXES = ("-s3alias", "--ol-s3", ".mrap", "--x-s3", "--table-s3")


def bucket_problem(name):
    """Why S3 refuses `name` as a bucket name, or None: 3 to 63 lower-case letters, digits, dots
    and hyphens, starting and ending with a letter or digit, no two dots in a row, not an IP
    address, none of the reserved prefixes and suffixes."""
    if (not _BUCKET.fullmatch(name) or ".." in name or _IP_ADDRESS.fullmatch(name)
            or name.startswith(_RESERVED_PREFIXES) or name.endswith(_RESERVED_SUFFIXES)):
        return "not a valid S3 bucket name"
    return None


def base_name(image):
    """The URL's last path element, as the function names its objects: "." for an empty text,
    trailing slashes dropped, "/" when only slashes remain, a password of the URL's user
    information in it shown as "***"."""
    if not image:
        return "."
    end = len(image.rstrip("/"))
    if end == 0:
        return "/"
    begin = image.rfind("/", 0, end) + 1
    name = image[begin:end]
    span = _password_span(image)
    if span is not None and span[0] >= begin and span[1] <= end:
        name = name[:span[0] - begin] + "***" + name[span[1] - begin:]
    return name


def _read_csv(text):
    rows = csv.reader(io.StringIO(text, newline=""), strict=True)
    try:
        header = next(rows, None)
        fields = [field_of(name) for name in header or []]
        if sorted(f for f in fields if f) != sorted(FIELDS) or len(fields) != 2:
            raise ManifestError("the first line must be the header Image,Bucket")
        items = []
        for row in rows:
            if not row:
                continue
            where = f"line {rows.line_num}"
            if len(row) != 2:
                raise ManifestError(f"{where}: {len(row)} fields where the header has 2")
            values = dict(zip(fields, row))
            items.append(Item(where, values["Image"], values["Bucket"]))
        return items
    except csv.Error as e:
        raise ManifestError(f"line {rows.line_num}: {e}") from None


class _Object(list):
    """A JSON object as its (name, value) pairs, in order, repeated names kept."""


def _reject_constant(name):
    raise ValueError(f"{name} is not JSON")


def _read_json(text):
    try:
        events = json.loads(text, object_pairs_hook=_Object, parse_constant=_reject_constant)
    except ValueError as e:
        raise ManifestError(f"not a JSON text: {e}") from None
    if not isinstance(events, list) or isinstance(events, _Object):
        raise ManifestError("a JSON manifest is an array of events")
    items, problems = [], []
    for n, event in enumerate(events, 1):
        where = f"item {n}"
        values = {"Image": "", "Bucket": ""}
        # The function takes the literal null as an event with both fields empty.
        if event is not None and not isinstance(event, _Object):
            problems.append(f"{where}: not a JSON object")
            continue
        for name, value in event or []:
            target = field_of(name)
            if target is None or value is None:
                continue  # other members are ignored; null leaves the field as it is
            if not isinstance(value, str):
                problems.append(f'{where}: member "{shown(name)}" is not a string: the '
                                "function would refuse the event")
                continue
            values[target] = value  # a later member replaces an earlier one
        items.append(Item(where, values["Image"], values["Bucket"]))
    if problems:
        raise ManifestError("\n".join(problems))
    return items


def read(data):
    """The items of a manifest (bytes), in order; raises ManifestError."""
    try:
        text = data.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise ManifestError(f"not UTF-8 text (byte {e.start})") from None
    if not text.strip():
        raise ManifestError("it names no pictures (the file is empty)")
    items = _read_json(text) if text.lstrip()[0] in "[{" else _read_csv(text)
    for item in items:
        for value in (item.image, item.bucket):
            try:
                value.encode("utf-8")
            except UnicodeEncodeError:
                raise ManifestError(f"{item.where}: a lone surrogate escape, not text") from None
    if not items:
        raise ManifestError("it names no pictures")
    return items


def problems(items, *, writable_bucket=None, allow_duplicates=False):
    """What stops the run, one text per row: the function's refusals, a bucket other than
    `writable_bucket` (when given), and rows whose objects would replace an earlier row's."""
    found = []
    first = {}
    for item in items:
        quoted = f'"{shown(redact_password(item.image))}"'
        if (why := url_problem(item.image)) is not None:
            found.append(f"{item.where}: {quoted}: {why}")
        if (why := bucket_problem(item.bucket)) is not None:
            found.append(f'{item.where}: "{shown(item.bucket)}": {why}')
        elif writable_bucket is not None and item.bucket != writable_bucket:
            found.append(f'{item.where}: bucket "{item.bucket}": the function may write only '
                         f'into "{writable_bucket}"')
        key = (item.bucket, base_name(item.image))
        if key in first and not allow_duplicates:
            found.append(f'{item.where}: {quoted} has the base name "{shown(key[1])}" of '
                         f'{first[key]} in the same bucket: their objects would replace each '
                         "other's (--allow-duplicates to run it anyway)")
        first.setdefault(key, item.where)
    return found


def to_json(items):
    """The one form the state machine reads: a JSON array of {"Image", "Bucket"} events."""
    lines = [json.dumps({"Image": i.image, "Bucket": i.bucket}) for i in items]
    return ("[\n" + ",\n".join(lines) + "\n]\n").encode("ascii")


@dataclass
class Summary:
    done: int = 0
    refused: int = 0
    failed: int = 0
    not_run: int = 0  # PENDING: items the run never started (it stopped first)
    failures: list = field(default_factory=list)  # [(event, error, cause)], in file order


def summarize(files):
    """Counts a run's results from its ResultWriter files: `files` maps each file's status
    (SUCCEEDED, FAILED, PENDING) to the lists of records the files hold."""
    summary = Summary()
    for status, records in files.items():
        for record in records:
            if status == "SUCCEEDED":
                output = json.loads(record["Output"])
                if output.get("Outcome") == "refused":
                    summary.refused += 1
                else:
                    summary.done += 1
            elif status == "PENDING":
                summary.not_run += 1
            else:
                summary.failed += 1
                event = json.loads(record["Input"]) if record.get("Input") else {}
                summary.failures.append((event, record.get("Error", ""), record.get("Cause", "")))
    return summary
