"""A stand-in for Amazon Rekognition DetectLabels (JSON 1.1 protocol), bound to 127.0.0.1:0.

Every request's Signature Version 4 is checked by recomputing it with botocore's own signer from
the headers the request says it signed (region eu-central-1, service rekognition), so the
function's signer is checked by an independent implementation. A bad signature, a wrong key, a
date outside the allowed skew or a missing session token is answered as the service does: 403
with the JSON error InvalidSignatureException.

    with Rekognition() as rek:                # Rekognition(session_token="...") to require one
        env["AWS_ENDPOINT_URL_REKOGNITION"] = rek.url
        rek.script(labels=["Animal", "Cat"])  # answers, one per request, in order
        rek.script(error="ThrottlingException")
        rek.script(error="AccessDeniedException", message="text")  # a message of its own
        rek.script(status=500)                # InternalServerError
        rek.default = {"labels": []}          # once the script is used up
        rek.delay = 0.2                       # seconds each answer waits, like the service's
        rek.hold = threading.Event()          # requests are taken in, answers wait until it is set
        rek.labeller = lambda image: [...]    # instead of the default: labels by the picture
        rek.labeller = by_dominant_colour     # judges the whole picture, as the service does
        rek.requests                          # every request: Call(headers, body, image, verdict)
                                              # (header names in lower case)

Scripted errors: InvalidImageFormatException, AccessDeniedException, ThrottlingException,
ImageTooLargeException (all 400), or any status (500: InternalServerError).

The service's limits on inline images are enforced before any script: more than 5,242,880 image
bytes is a ValidationException (the model's constraint on Image.Bytes, as the service's input
validation words it); a PNG or JPEG whose header gives a side over 10,000 pixels is
ImageTooLargeException, under 80 pixels InvalidParameterException. Bytes that are no picture
Pillow knows are left to the script.

Standalone: `python3 rekognition.py` prints "127.0.0.1:PORT" and answers no labels until killed.
"""

import base64
import binascii
import datetime
import hmac
import io
import json
import threading
import time
import uuid
from dataclasses import dataclass, field

from botocore.auth import SigV4Auth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
from PIL import Image

import loopback

ACCESS_KEY = "AKIDEXAMPLE"
SECRET_KEY = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY"
REGION = "eu-central-1"
SERVICE = "rekognition"
TARGET = "RekognitionService.DetectLabels"
CONTENT_TYPE = "application/x-amz-json-1.1"

ERRORS = {
    "InvalidImageFormatException": (400, "Request has invalid image format"),
    "AccessDeniedException": (400, "User is not authorized to perform rekognition:DetectLabels"),
    "ThrottlingException": (400, "Rate exceeded"),
    "ImageTooLargeException": (400, "Image size is too large"),
    "InternalServerError": (500, "Internal server error"),
    "InvalidParameterException": (400, "Request has invalid parameters"),
    "ValidationException": (400, "1 validation error detected: Value at 'image.bytes' failed to "
                                 "satisfy constraint: Member must have length less than or equal "
                                 "to 5242880"),
}
MAX_BYTES, MAX_SIDE, MIN_SIDE = 5_242_880, 10_000, 80
Image.MAX_IMAGE_PIXELS = None  # only the header is read


def _limit_error(image):
    """The error the service answers for an image beyond its limits, or None."""
    if len(image) > MAX_BYTES:
        return "ValidationException"
    try:
        sides = Image.open(io.BytesIO(image)).size
    except Exception:  # not a picture Pillow knows: the script decides
        return None
    if max(sides) > MAX_SIDE:
        return "ImageTooLargeException"
    if min(sides) < MIN_SIDE:
        return "InvalidParameterException"
    return None


# What by_dominant_colour sees: a cat is orange, anything else a person.
CAT_LABELS, PERSON_LABELS = ["Animal", "Cat"], ["Person", "Face"]


def is_orange(rgb):
    r, g, b = rgb
    return r >= 170 and 80 <= g <= 190 and b <= 110


def by_dominant_colour(image):
    """Labels a picture as a whole, as the service does, whatever the pixels a thumbnail would
    sample: each cell of its 16 x 16 box-filtered view (every pixel averaged in) is orange or
    not, and a picture a fifth or more of whose cells are orange is a cat."""
    with Image.open(io.BytesIO(image)) as picture:
        picture.draft("RGB", (256, 256))  # a JPEG decoded at a reduced scale, still averaged
        background = Image.new("RGBA", picture.size, "white")
        view = Image.alpha_composite(background, picture.convert("RGBA")).convert("RGB")
        cells = list(view.resize((16, 16), Image.BOX).getdata())
    orange = sum(1 for cell in cells if is_orange(cell))
    return CAT_LABELS if orange * 5 >= len(cells) else PERSON_LABELS


@dataclass
class Call:
    headers: dict  # lower-case names
    body: bytes
    image: bytes = None  # the decoded Image.Bytes when the request was well formed
    verdict: str = ""    # "ok", or the error code it was answered with
    signed_headers: list = field(default_factory=list)


class SignatureError(Exception):
    pass


def _check_signature(headers, body, key, secret, token, skew):
    auth = headers.get("authorization", "")
    if not auth.startswith("AWS4-HMAC-SHA256 "):
        raise SignatureError("Missing or unsupported Authorization")
    parts = dict(p.strip().split("=", 1) for p in auth[len("AWS4-HMAC-SHA256 "):].split(","))
    try:
        akid, date, region, service, terminal = parts["Credential"].split("/")
        signed = parts["SignedHeaders"].split(";")
        signature = parts["Signature"]
    except (KeyError, ValueError):
        raise SignatureError("Authorization header is malformed") from None
    if akid != key:
        raise SignatureError("The security token included in the request is invalid.")
    if (region, service, terminal) != (REGION, SERVICE, "aws4_request"):
        raise SignatureError(f"Credential should be scoped to {REGION}/{SERVICE}")
    amz_date = headers.get("x-amz-date", "")
    try:
        when = datetime.datetime.strptime(amz_date, "%Y%m%dT%H%M%SZ").replace(
            tzinfo=datetime.timezone.utc)
    except ValueError:
        raise SignatureError("X-Amz-Date is missing or malformed") from None
    if date != amz_date[:8]:
        raise SignatureError("Credential date does not match X-Amz-Date")
    now = datetime.datetime.now(datetime.timezone.utc)
    if abs((now - when).total_seconds()) > skew:
        raise SignatureError("Signature expired: the request time is too far from the server time")
    for required in ("host", "x-amz-date", "x-amz-target", "content-type"):
        if required not in signed:
            raise SignatureError(f"{required} must be signed")
    if token is not None:
        if headers.get("x-amz-security-token") != token or "x-amz-security-token" not in signed:
            raise SignatureError("The security token included in the request is invalid.")
    missing = [h for h in signed if h not in headers]
    if missing:
        raise SignatureError(f"signed headers not in the request: {missing}")

    # botocore signs what it is given: exactly the headers the request names as signed.
    request = AWSRequest(method="POST", url=f"http://{headers['host']}/", data=body,
                         headers={h: headers[h] for h in signed})
    request.context["timestamp"] = amz_date
    signer = SigV4Auth(Credentials(key, secret, token), SERVICE, REGION)
    canonical = signer.canonical_request(request)
    expected = signer.signature(signer.string_to_sign(request, canonical), request)
    if signer.signed_headers(signer.headers_to_sign(request)) != parts["SignedHeaders"]:
        raise SignatureError("SignedHeaders are not in canonical order")
    if not hmac.compare_digest(expected, signature):
        raise SignatureError("The request signature we calculated does not match the signature "
                             "you provided. Check your AWS Secret Access Key and signing method.")
    return signed


class _Handler(loopback.Handler):
    def _send(self, status, document):
        body = json.dumps(document).encode()
        self.send_response(status)
        self.send_header("Content-Type", CONTENT_TYPE)
        self.send_header("x-amzn-RequestId", str(uuid.uuid4()))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def _error(self, call, code, message=None, status=None):
        default_status, default_message = ERRORS.get(code, (400, code))
        call.verdict = code
        self._send(status or default_status, {"__type": code, "message": message or default_message})

    def do_POST(self):
        fake = self.server.fake
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        time.sleep(fake.delay)
        headers = {k.lower(): v for k, v in self.headers.items()}
        call = Call(headers, body)
        with fake.lock:
            fake.requests.append(call)
        if fake.hold is not None:
            fake.hold.wait()
        try:
            call.signed_headers = _check_signature(headers, body, fake.access_key, fake.secret_key,
                                                   fake.session_token, fake.skew)
        except SignatureError as e:
            self._error(call, "InvalidSignatureException", str(e), 403)
            return
        if self.path != "/" or headers.get("x-amz-target") != TARGET or \
                headers.get("content-type") != CONTENT_TYPE:
            self._error(call, "UnknownOperationException", "not DetectLabels", 400)
            return
        try:
            document = json.loads(body)
            if list(document) != ["Image"] or list(document["Image"]) != ["Bytes"]:
                raise ValueError("the request holds more than Image.Bytes")
            call.image = base64.b64decode(document["Image"]["Bytes"], validate=True)
        except (ValueError, TypeError, KeyError, AttributeError, binascii.Error) as e:
            self._error(call, "SerializationException", str(e), 400)
            return
        if limit := _limit_error(call.image):
            self._error(call, limit)
            return
        with fake.lock:
            answer = fake._script.pop(0) if fake._script else None
        if answer is None:
            answer = {"labels": fake.labeller(call.image)} if fake.labeller else fake.default
        if "error" in answer:
            self._error(call, answer["error"], answer.get("message"))
        elif "status" in answer:
            self._error(call, "InternalServerError", status=answer["status"])
        else:
            call.verdict = "ok"
            self._send(200, {"Labels": [{"Name": n, "Confidence": 99.0, "Instances": [],
                                         "Parents": []} for n in answer["labels"]],
                             "LabelModelVersion": "3.0"})


class Rekognition(loopback.Running):
    def __init__(self, *, access_key=ACCESS_KEY, secret_key=SECRET_KEY, session_token=None,
                 skew=300):
        self.access_key, self.secret_key = access_key, secret_key
        self.session_token, self.skew = session_token, skew
        self.lock = threading.Lock()
        self.requests = []
        self.default = {"labels": []}
        self.delay = 0
        self.hold = None
        self.labeller = None
        self._script = []
        server = loopback.Server(("127.0.0.1", 0), _Handler)
        server.fake = self
        self.port = server.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}"
        self._start(server)

    def script(self, *, labels=None, error=None, message=None, status=None):
        if error:
            answer = {"error": error, "message": message}
        elif status:
            answer = {"status": status}
        else:
            answer = {"labels": list(labels or [])}
        with self.lock:
            self._script.append(answer)


def main():
    fake = Rekognition()
    print(f"127.0.0.1:{fake.port}", flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
